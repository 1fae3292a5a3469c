#pragma once

#include <cstdint>

// TFloatingPointState: the processor's floating-point control words (x87
// control word and SSE MXCSR). The words the process started with are
// captured before main; plugin formats apply per-kind variants of them
// around plugin calls. Nothing in the core runtime changes them.
//
// Threads: any; Current and Apply act on the calling thread's processor
// state. On processors without these registers every word reads 0 and
// Apply does nothing.
struct TFloatingPointState
{
  uint16_t mFpuControlWord;
  uint32_t mMxcsr;

  // The calling thread's words now.
  static TFloatingPointState Current();
  // Loads the words into the calling thread's processor state.
  void Apply() const;
};

// The words as they were at process start (captured by a static
// constructor; asked earlier, they are captured on that first call).
const TFloatingPointState& InitialFloatingPointState();
