// The processor count where the system refuses to pin the process to any
// processor (a sandbox): this program puts its own sched_setaffinity in
// front of the C library's.

#include "core/System.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sched.h>

extern "C" int sched_setaffinity(pid_t, size_t, const cpu_set_t*)
{
  errno = EPERM;
  return -1;
}

TEST(SystemProcessorCountTest, RefusedPinningStillCountsOneProcessor)
{
  TSystem::CountProcessors();
  EXPECT_EQ(TSystem::NumberOfProcessors(), 1);
}
