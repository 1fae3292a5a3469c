/*
 * Checks the floating-point control words recorded at startup against the live ones, that Apply
 * changes them only on the thread that calls it, and how CaptureBacktrace and BacktraceSymbols
 * handle limit, skip and empty input.
 */
#include "core/FloatingPointState.h"
#include "core/System.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
  TEST(FloatingPointStateTest, StartupWordsAreTheProcessorsWordsAtStart)
  {
    // Nothing in this program changes the control words.
    const TFloatingPointState now = TFloatingPointState::Current();
    EXPECT_EQ(InitialFloatingPointState().mFpuControlWord, now.mFpuControlWord);
    // The mask drops MXCSR's low six bits, the sticky exception flags, which arithmetic run before
    // this point may already have set.
    EXPECT_EQ(InitialFloatingPointState().mMxcsr & 0xFFC0u, now.mMxcsr & 0xFFC0u);
    EXPECT_EQ(TSystem::StartupFpuControlWord(), now.mFpuControlWord);
    EXPECT_EQ(TSystem::StartupMxcsr(), InitialFloatingPointState().mMxcsr);
#if defined(__i386__) || defined(__x86_64__)
    // The Linux defaults: all exceptions masked, round to nearest.
    EXPECT_EQ(TSystem::StartupFpuControlWord(), 0x037F);
    EXPECT_EQ(TSystem::StartupMxcsr() & 0xFFC0u, 0x1F80u);
#endif
  }

  TEST(FloatingPointStateTest, ApplyLoadsTheWordsOnTheCallingThread)
  {
    // A separate thread keeps the flush-to-zero change away from the test runner's thread, and the
    // thread restores the initial words before it ends.
    std::thread([] {
      TFloatingPointState flushToZero = InitialFloatingPointState();
      flushToZero.mMxcsr |= 0x8000;
      flushToZero.Apply();
#if defined(__i386__) || defined(__x86_64__)
      EXPECT_EQ(TFloatingPointState::Current().mMxcsr & 0x8000u, 0x8000u);
#endif
      InitialFloatingPointState().Apply();
      EXPECT_EQ(TFloatingPointState::Current().mMxcsr & 0x8000u,
        InitialFloatingPointState().mMxcsr & 0x8000u);
    }).join();
  }

  // noinline keeps this function's own frame on the stack, so its capture is exactly one frame
  // longer than a capture taken directly in the test body.
  __attribute__((noinline)) int CountFrames()
  {
    TList<void*> all;
    TSystem::CaptureBacktrace(all, -1, 0);
    return all.Size();
  }

  TEST(BacktraceTest, SkipAndLimitAreIndices)
  {
    TList<void*> all, skipped, limited, nothing;
    TSystem::CaptureBacktrace(all, -1, 0);
    TSystem::CaptureBacktrace(skipped, -1, 2);
    // Skip and limit act as frame indices: limit 3 with skip 1 keeps frames 1 and 2, so two
    // addresses, and a skip beyond the stack depth gives none.
    TSystem::CaptureBacktrace(limited, 3, 1);
    TSystem::CaptureBacktrace(nothing, -1, 1000);
    ASSERT_GT(all.Size(), 2);
    EXPECT_EQ(skipped.Size(), all.Size() - 2);
    EXPECT_EQ(limited.Size(), 2);
    EXPECT_EQ(nothing.Size(), 0);
    EXPECT_EQ(CountFrames(), all.Size() + 1);
  }

  TEST(BacktraceTest, SymbolsGiveOneLinePerAddress)
  {
    TList<void*> addresses;
    TSystem::CaptureBacktrace(addresses, -1, 0);
    TList<TString> lines;
    TSystem::BacktraceSymbols(addresses, lines);
    EXPECT_EQ(lines.Size(), addresses.Size());

    TList<void*> none;
    TList<TString> noLines;
    TSystem::BacktraceSymbols(none, noLines);
    EXPECT_EQ(noLines.Size(), 0);
  }
}
