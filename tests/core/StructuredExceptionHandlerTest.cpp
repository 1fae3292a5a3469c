#include "core/StructuredExceptionHandler.h"
#include "core/ThreadEvent.h"
#include "tests/core/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace
{
  const int kUnguardedCrash = 3;

  // What the process's crash handler does with a guard, and a distinct
  // exit code without one.
  void TestCrashHandler(int)
  {
    if (TStructuredExceptionHandler::IsActive())
      TStructuredExceptionHandler::JumpToInnermost();
    ::_exit(kUnguardedCrash);
  }

  void InstallTestCrashHandler()
  {
    struct sigaction action = {};
    action.sa_handler = &TestCrashHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER | SA_ONSTACK;
    for (int signal : {SIGSEGV, SIGBUS, SIGILL})
      ::sigaction(signal, &action, nullptr);
  }

  // Runs body in a child with the crash handler and the registry in place.
  int InGuardedChild(const std::function<int()>& body)
  {
    return RunInChild([&body] {
      TMemory::TAssumeMainRunningScope assumeMainRunning;
      TStructuredExceptionHandler::CreateRegistry();
      InstallTestCrashHandler();
      const int code = body();
      TStructuredExceptionHandler::DestroyRegistry();
      return code;
    });
  }

  void WriteToProtectedPage()
  {
    void* pPage = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS,
      -1, 0);
    *static_cast<volatile int*>(pPage) = 1;
  }

  TEST(StructuredExceptionHandlerTest, CrashSignalsReturnToTheGuard)
  {
    for (int signal : {SIGSEGV, SIGBUS, SIGILL})
    {
      EXPECT_EQ(InGuardedChild([signal] {
        TStructuredExceptionHandler::TGuard guard;
        if (sigsetjmp(guard.JumpBuffer(), 1) == 0)
        {
          ::raise(signal);
          return 10;
        }
        return TStructuredExceptionHandler::IsActive() ? 0 : 11;
      }), 0) << signal;
    }
  }

  TEST(StructuredExceptionHandlerTest, RealFaultReturnsAndTheGuardPops)
  {
    EXPECT_EQ(InGuardedChild([] {
      volatile bool crashed = false;
      {
        TStructuredExceptionHandler::TGuard guard;
        if (sigsetjmp(guard.JumpBuffer(), 1) != 0)
          crashed = true;
        else
          WriteToProtectedPage();
      }
      if (!crashed)
        return 10;
      if (TStructuredExceptionHandler::IsActive())
        return 11;
      // The same thread can be guarded (and crash) again.
      return TStructuredExceptionHandler::CallGuarded(&WriteToProtectedPage)
        ? 12 : 0;
    }), 0);
  }

  // Nine nested guards outgrow the first eight frames; a crash lands in
  // the innermost, and after it the next one out still works.
  int NestedGuards(int depth, int crashAt, int& landedAt)
  {
    TStructuredExceptionHandler::TGuard guard;
    if (sigsetjmp(guard.JumpBuffer(), 1) != 0)
    {
      landedAt = depth;
      return depth;
    }
    if (depth == crashAt)
      ::raise(SIGSEGV);
    else if (depth < 9)
      NestedGuards(depth + 1, crashAt, landedAt);
    return 0;
  }

  TEST(StructuredExceptionHandlerTest, NestedGuardsLandInTheInnermost)
  {
    EXPECT_EQ(InGuardedChild([] {
      int landedAt = 0;
      NestedGuards(1, 9, landedAt);
      if (landedAt != 9)
        return 10 + landedAt;
      landedAt = 0;
      NestedGuards(1, 5, landedAt);
      if (landedAt != 5)
        return 30 + landedAt;
      return TStructuredExceptionHandler::IsActive() ? 40 : 0;
    }), 0);
  }

  TEST(StructuredExceptionHandlerTest, GuardsArePerThread)
  {
    EXPECT_EQ(InGuardedChild([] {
      std::atomic<int> result{-1};
      std::thread([&result] {
        result = TStructuredExceptionHandler::CallGuarded(
          [] { ::raise(SIGSEGV); }) ? 1 : 0;
      }).join();
      return result.load();
    }), 0);
  }

  TEST(StructuredExceptionHandlerTest, UnguardedCrashIsNotCaught)
  {
    EXPECT_EQ(InGuardedChild([] {
      ::raise(SIGSEGV);
      return 0;
    }), kUnguardedCrash);
  }

  // The crash handler asks on threads that never used a guard: the answer
  // must come without making a record (no allocation, no lock).
  TEST(StructuredExceptionHandlerTest, AskingOnAnUnguardedThreadMakesNoRecord)
  {
    TMemory::TAssumeMainRunningScope assumeMainRunning;
    TStructuredExceptionHandler::CreateRegistry();
    EXPECT_EQ(TStructuredExceptionHandler::NumberOfThreadRecords(), 0);
    std::thread([] {
      EXPECT_FALSE(TStructuredExceptionHandler::IsActive());
    }).join();
    EXPECT_FALSE(TStructuredExceptionHandler::IsActive());
    EXPECT_EQ(TStructuredExceptionHandler::NumberOfThreadRecords(), 0);

    {
      TStructuredExceptionHandler::TGuard guard;
      EXPECT_TRUE(TStructuredExceptionHandler::IsActive());
    }
    EXPECT_FALSE(TStructuredExceptionHandler::IsActive());
    EXPECT_EQ(TStructuredExceptionHandler::NumberOfThreadRecords(), 1);

    // A record from an earlier registry is never trusted.
    TStructuredExceptionHandler::PushFrame();
    TStructuredExceptionHandler::DestroyRegistry();
    EXPECT_FALSE(TStructuredExceptionHandler::IsActive());
    TStructuredExceptionHandler::CreateRegistry();
    EXPECT_FALSE(TStructuredExceptionHandler::IsActive());
    TStructuredExceptionHandler::DestroyRegistry();
  }
}
