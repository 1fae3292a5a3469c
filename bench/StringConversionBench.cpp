#include "core/Memory.h"
#include "core/String.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

// The 8-bit edges of strings. Texts in the locale's character set go to the
// log and the console line by line, so their cost per line matters.
namespace
{
  // Frees really free in a program without the framework's main.
  TMemory::TAssumeMainRunningScope sMainRunning;

  // A UTF-8 environment: its character tables are data the C library loads
  // from disk, unlike those of the "C" locale.
  struct TUtf8Environment
  {
    TUtf8Environment() { ::setenv("LC_ALL", "C.UTF-8", 1); }
  } sUtf8Environment;

  const TString& LogLine()
  {
    static const TString sLine("VstPlugs: Loaded '/usr/lib/vst/Some Plugin.so' in 12 ms");
    return sLine;
  }

  void LocaleText(benchmark::State& State)
  {
    for (auto _ : State)
    {
      benchmark::DoNotOptimize(LogLine().CString(0));
    }
  }
  BENCHMARK(LocaleText);

  void Utf8Text(benchmark::State& State)
  {
    for (auto _ : State)
    {
      benchmark::DoNotOptimize(LogLine().CString(1));
    }
  }
  BENCHMARK(Utf8Text);

  void FromLocaleText(benchmark::State& State)
  {
    for (auto _ : State)
    {
      const TString Text("Loaded '/usr/lib/vst/Some Plugin.so' in 12 ms", 0);
      benchmark::DoNotOptimize(Text.Units());
    }
  }
  BENCHMARK(FromLocaleText);

  // Bytes from a damaged file that iconv rejects one by one: the cost has to
  // grow with the length, not with its square.
  void FromRejectedBytes(benchmark::State& State)
  {
    TArray<char> Bytes(int(State.range(0)));
    for (int i = 0; i < Bytes.Size(); ++i)
    {
      Bytes[i] = char(0xFF);
    }
    for (auto _ : State)
    {
      TString Text;
      Text.SetFromBytes(Bytes, 1);
      benchmark::DoNotOptimize(Text.Units());
    }
    State.SetComplexityN(State.range(0));
  }
  BENCHMARK(FromRejectedBytes)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();
}
