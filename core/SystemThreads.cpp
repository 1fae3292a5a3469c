/*
 * Reports the floating-point control state recorded at startup and captures or symbolizes the
 * current call stack through the C library's backtrace functions.
 */
#include "core/System.h"

#include "core/FloatingPointState.h"

#include <cstdlib>
#include <execinfo.h>

namespace
{
  const int kMaxBacktraceFrames = 100;
}

uint16_t TSystem::StartupFpuControlWord()
{
  return InitialFloatingPointState().mFpuControlWord;
}

uint32_t TSystem::StartupMxcsr()
{
  return InitialFloatingPointState().mMxcsr;
}

// At most 100 frames are captured. The limit counts from frame 0, skipped frames included, and -1
// means every captured frame; a negative skip counts as 0. With 12 frames, limit 5 and skip 2,
// frames 2 to 4 are appended.
void TSystem::CaptureBacktrace(TList<void*>& addresses, int limit, int skip)
{
  void* frames[kMaxBacktraceFrames];
  const int count = ::backtrace(frames, kMaxBacktraceFrames);
  const int end = (limit == -1 || limit > count) ? count : limit;
  for (int i = skip < 0 ? 0 : skip; i < end; ++i)
    addresses.Append(frames[i]);
}

void TSystem::BacktraceSymbols(const TList<void*>& addresses,
  TList<TString>& lines)
{
  const int count = addresses.Size();
  if (count == 0)
    return;
  // backtrace_symbols returns one allocated block, so it is freed once, after each line has been
  // copied into a TString.
  char** ppSymbols = ::backtrace_symbols(&addresses[0], count);
  if (!ppSymbols)
    return;
  for (int i = 0; i < count; ++i)
    lines.Append(TString(ppSymbols[i]));
  std::free(ppSymbols);
}
