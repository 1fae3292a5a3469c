#include "core/OutOfMemoryException.h"
#include "core/ReadableException.h"
#include "tests/core/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
  TEST(ReadableExceptionTest, CarriesItsMessage)
  {
    const TReadableException exception(TString("Something went wrong"));
    EXPECT_STREQ(exception.what(), "Something went wrong");
    EXPECT_STREQ(exception.Message().CString(1), "Something went wrong");
  }

  TEST(ReadableExceptionTest, IsLoggedWhenMadeOnlyWhileTheLogExists)
  {
    TMemory::TAssumeMainRunningScope assumeMainRunning;
    const TReadableException early(TString("made before the log"));
    EXPECT_STREQ(early.what(), "made before the log");

    TTestLogScope log;
    try
    {
      throw TReadableException(TString("made with the log"));
    }
    catch (const TReadableException&)
    {
    }
    EXPECT_TRUE(log.Contains("Exception: made with the log"));
    EXPECT_FALSE(log.Contains("made before the log"));
  }

  TEST(OutOfMemoryExceptionTest, MessageFollowsTheSharedText)
  {
    TMemory::TAssumeMainRunningScope assumeMainRunning;
    TOutOfMemoryException::ClearText();
    EXPECT_STREQ(TOutOfMemoryException().what(), "");

    TOutOfMemoryException::PrepareText();
    const std::string text = TOutOfMemoryException().what();
    EXPECT_EQ(text.rfind("Out of Memory! Please try to free up some memory", 0),
      0u);
    EXPECT_NE(text.find("allowed locked memory."), std::string::npos);

    TOutOfMemoryException::ClearText();
    EXPECT_STREQ(TOutOfMemoryException().what(), "");
  }

  TEST(OutOfMemoryExceptionTest, IsAReadableExceptionAndIsLogged)
  {
    TMemory::TAssumeMainRunningScope assumeMainRunning;
    TOutOfMemoryException::PrepareText();
    TTestLogScope log;
    try
    {
      throw TOutOfMemoryException();
    }
    catch (const TReadableException& exception)
    {
      EXPECT_NE(std::string(exception.what()).find("Out of Memory!"),
        std::string::npos);
    }
    EXPECT_TRUE(log.Contains("Exception: Out of Memory!"));
    TOutOfMemoryException::ClearText();
  }
}
