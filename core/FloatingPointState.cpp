#include "core/FloatingPointState.h"

namespace
{
  TFloatingPointState CaptureInitialState()
  {
    return TFloatingPointState::Current();
  }

  // Captured by this file's static construction, before main; a caller in
  // an earlier static constructor captures it on its first call.
  const TFloatingPointState& InitialState()
  {
    static const TFloatingPointState sState = CaptureInitialState();
    return sState;
  }

  struct TInitialStateCapture
  {
    TInitialStateCapture() { InitialState(); }
  } sInitialStateCapture;
}

TFloatingPointState TFloatingPointState::Current()
{
  TFloatingPointState state = {0, 0};
#if defined(__i386__) || defined(__x86_64__)
  __asm__ __volatile__("fnstcw %0" : "=m"(state.mFpuControlWord));
  __asm__ __volatile__("stmxcsr %0" : "=m"(state.mMxcsr));
#endif
  return state;
}

void TFloatingPointState::Apply() const
{
#if defined(__i386__) || defined(__x86_64__)
  uint16_t controlWord = mFpuControlWord;
  uint32_t mxcsr = mMxcsr;
  __asm__ __volatile__("fldcw %0" : : "m"(controlWord));
  __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
#endif
}

const TFloatingPointState& InitialFloatingPointState()
{
  return InitialState();
}
