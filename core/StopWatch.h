#pragma once

#include <cstdint>

// TStopWatch: measures elapsed time on the monotonic clock. Starts when made.
// Not shared between threads (each user keeps its own).
class TStopWatch
{
public:
  TStopWatch();

  // Restarts the watch at the current time.
  void Reset();
  // Milliseconds since the start.
  float ElapsedMs() const;

private:
  int64_t mStartSeconds;
  int64_t mStartNanoseconds;
};
