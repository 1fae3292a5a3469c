/*
 * Keeps the monotonic clock reading taken at construction or Reset, and reports the milliseconds
 * since then.
 */
#include "core/StopWatch.h"

#include <ctime>

TStopWatch::TStopWatch()
  : mStartSeconds(0), mStartNanoseconds(0)
{
  Reset();
}

void TStopWatch::Reset()
{
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  mStartSeconds = now.tv_sec;
  mStartNanoseconds = now.tv_nsec;
}

float TStopWatch::ElapsedMs() const
{
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // A negative nanosecond difference is balanced by the seconds term: 1 s and -800000000 ns give
  // 200 ms.
  const double ms =
    static_cast<double>(now.tv_sec - mStartSeconds) * 1000.0 +
    static_cast<double>(now.tv_nsec - mStartNanoseconds) / 1000000.0;
  return static_cast<float>(ms);
}
