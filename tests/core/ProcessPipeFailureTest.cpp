// Failures of TProcessPipe::Create that the system does not produce on
// demand: the semaphores cannot be created. This program puts its own
// sem_open in front of the C library's, which refuses to create semaphores
// whose names begin with a chosen prefix and hands every other call on.
// It also watches the timed semaphore waits, whose clock cannot be seen
// from outside without setting the system's clock.

#include "core/Directory.h"
#include "core/Log.h"
#include "core/ProcessPipe.h"
#include "core/System.h"
#include "tests/core/ProcessPipeTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <semaphore.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <time.h>

namespace
{
  const char* spRefusedPrefix = nullptr;

  // The last timed wait: the clock it ran on (-1 for sem_timedwait, which
  // always uses the wall clock) and its deadline.
  int sTimedWaitClock = -2;
  timespec sTimedWaitDeadline = {0, 0};
}

extern "C" int sem_clockwait(sem_t* semaphore, clockid_t clock, const timespec* deadline)
{
  typedef int (*TSemClockWait)(sem_t*, clockid_t, const timespec*);
  static const TSemClockWait sReal =
    reinterpret_cast<TSemClockWait>(::dlsym(RTLD_NEXT, "sem_clockwait"));
  sTimedWaitClock = int(clock);
  sTimedWaitDeadline = *deadline;
  return sReal(semaphore, clock, deadline);
}

extern "C" int sem_timedwait(sem_t* semaphore, const timespec* deadline)
{
  typedef int (*TSemTimedWait)(sem_t*, const timespec*);
  static const TSemTimedWait sReal =
    reinterpret_cast<TSemTimedWait>(::dlsym(RTLD_NEXT, "sem_timedwait"));
  sTimedWaitClock = -1;
  sTimedWaitDeadline = *deadline;
  return sReal(semaphore, deadline);
}

extern "C" sem_t* sem_open(const char* name, int flags, ...)
{
  typedef sem_t* (*TSemOpen)(const char*, int, ...);
  static const TSemOpen sRealSemOpen = reinterpret_cast<TSemOpen>(::dlsym(RTLD_NEXT, "sem_open"));

  if (flags & O_CREAT)
  {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_t(va_arg(arguments, unsigned int));
    const unsigned int value = va_arg(arguments, unsigned int);
    va_end(arguments);
    if (spRefusedPrefix && std::strncmp(name, spRefusedPrefix, std::strlen(spRefusedPrefix)) == 0)
    {
      errno = EACCES;
      return SEM_FAILED;
    }
    return sRealSemOpen(name, flags, mode, value);
  }
  return sRealSemOpen(name, flags);
}

namespace
{
  const auto& Utf8 = PipeTestUtf8;
  const auto& PathExists = PipeTestPathExists;
  const auto& SemaphoreExists = PipeTestSemaphoreExists;
  const auto& LogHasLine = PipeLogHasLine;

  const ::testing::Environment* const sEnvironment =
    ::testing::AddGlobalTestEnvironment(new TPipeTestEnvironment);

  class ProcessPipeFailureTest : public ::testing::Test
  {
  protected:
    void TearDown() override { spRefusedPrefix = nullptr; }
  };
}

TEST_F(ProcessPipeFailureTest, TriggerThatCannotBeCreatedFailsTheCreateAndLeavesNothing)
{
  spRefusedPrefix = "TVL_PipeTrigger-";
  TProcessPipe pipe;
  EXPECT_FALSE(pipe.Create(64));
  EXPECT_FALSE(pipe.IsOpen());

  const TProcessPipe::TNames names = pipe.Names();
  EXPECT_TRUE(LogHasLine("Failed to create trigger event: '" + Utf8(names.TriggerEventName()) + "'"));
  EXPECT_FALSE(PathExists(Utf8(names.MemoryFilePath()))) << "the new memory file goes again";
}

TEST_F(ProcessPipeFailureTest, WaitThatCannotBeCreatedFailsTheCreateAndRemovesTheTrigger)
{
  spRefusedPrefix = "TVL_PipeWait-";
  TProcessPipe pipe;
  EXPECT_FALSE(pipe.Create(64));
  EXPECT_FALSE(pipe.IsOpen());

  const TProcessPipe::TNames names = pipe.Names();
  EXPECT_TRUE(LogHasLine("Failed to create wait event : '" + Utf8(names.WaitEventName()) + "'"));
  EXPECT_FALSE(SemaphoreExists(Utf8(names.TriggerEventName())))
    << "the trigger this create made must go again";
  EXPECT_FALSE(PathExists(Utf8(names.MemoryFilePath())));

  spRefusedPrefix = nullptr;
  EXPECT_TRUE(pipe.Create(64)) << "the pipe can be created once the semaphores can";
  pipe.Close();
  pipe.Unlink();
}

// A wall clock set back (or forward) while a wait runs must neither stretch
// nor cut it: the deadline is counted on the monotonic clock.
TEST_F(ProcessPipeFailureTest, TimedWaitRunsOnTheMonotonicClock)
{
  TProcessPipe pipe;
  ASSERT_TRUE(pipe.Create(64));

  timespec before;
  ASSERT_EQ(::clock_gettime(CLOCK_MONOTONIC, &before), 0);
  sTimedWaitClock = -2;
  EXPECT_FALSE(pipe.Wait(3));
  timespec after;
  ASSERT_EQ(::clock_gettime(CLOCK_MONOTONIC, &after), 0);

  EXPECT_EQ(sTimedWaitClock, int(CLOCK_MONOTONIC));
  const auto nanoseconds = [](const timespec& time) {
    return std::int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
  };
  const std::int64_t deadline = nanoseconds(sTimedWaitDeadline);
  EXPECT_GE(deadline, nanoseconds(before) + 3000000);
  EXPECT_LE(deadline, nanoseconds(after) + 3000000);
  EXPECT_LT(sTimedWaitDeadline.tv_nsec, 1000000000);

  pipe.Close();
  pipe.Unlink();
}
