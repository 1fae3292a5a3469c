/*
 * Tests TReadableException and its out-of-memory subclass. A readable exception carries its text
 * in what() and Message(), and writes "Exception: <message>" to the log when it is constructed,
 * but only while a log exists. The out-of-memory message is a shared text that PrepareText fills
 * and ClearText empties. The last test exhausts the emergency heap to show that the exception is
 * still thrown when even logging it needs memory, and that logging works again once the memory is
 * freed.
 */
#include "core/OutOfMemoryException.h"
#include "core/ReadableException.h"
#include "tests/core/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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
    // Made before TTestLogScope exists, so its text must not show up in the log checked below.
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
    // With the shared text cleared, what() returns an empty string.
    TOutOfMemoryException::ClearText();
    EXPECT_STREQ(TOutOfMemoryException().what(), "");

    TOutOfMemoryException::PrepareText();
    const std::string text = TOutOfMemoryException().what();
    // rfind(prefix, 0) == 0 is a starts-with test.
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
  TEST(OutOfMemoryExceptionTest, ThrownWhenEvenLoggingItHasNoMemory)
  {
    TMemory::TAssumeMainRunningScope assumeMainRunning;
    // Starts from an empty emergency heap, so earlier tests' use cannot change the block sizes
    // needed to fill it.
    TMemory::ResetEmergencyHeapForTesting();
    TOutOfMemoryException::PrepareText();
    TTestLogScope log;
    std::vector<void*> blocks;
    bool thrown = false;
    // A fresh thread: its text conversions have no buffers yet, so writing
    // the message to the log needs memory as well.
    std::thread exhausted([&blocks, &thrown]
    {
      TMemory::TCAllocatorFailureScope failing;
      // Three of the largest emergency blocks and the rest take the whole
      // emergency heap.
      for (size_t size : {1048575, 1048575, 1048575, 1048524})
        blocks.push_back(TMemory::Allocate("Test", size));
      try
      {
        // One more byte fails even for the emergency heap, and the exception must still arrive as
        // TOutOfMemoryException although logging it needs memory too.
        TMemory::Allocate("Test", 1);
      }
      catch (const TOutOfMemoryException&)
      {
        thrown = true;
      }
    });
    exhausted.join();
    EXPECT_TRUE(thrown);
    // Freed on the main thread after join, which makes the thread's pushes to the vector visible
    // here.
    for (void* pBlock : blocks)
      TMemory::Free(pBlock);

    // With memory back, exceptions are logged again.
    const TReadableException later(TString("logged after memory came back"));
    EXPECT_TRUE(log.Contains("Exception: logged after memory came back"));
    TOutOfMemoryException::ClearText();
    // Resets the heap again so later tests get it whole.
    TMemory::ResetEmergencyHeapForTesting();
  }
}
