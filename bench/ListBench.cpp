/*
 * Times how a TList grows three ways: appending ints, appending counted pointers that all share
 * one object, and inserting strings at index 0. Each iteration builds a fresh list of
 * State.range(0) elements and passes its buffer to DoNotOptimize so the work is kept.
 */
#include "core/List.h"
#include "core/Memory.h"
#include "core/Ptr.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
  // Frees really free in a program without the framework's main.
  TMemory::TAssumeMainRunningScope sMainRunning;

  class TCounted : public TReferenceCountable
  {
  };

  void AppendInts(benchmark::State& State)
  {
    for (auto _ : State)
    {
      TList<int> List;
      for (int i = 0; i < State.range(0); ++i)
      {
        List.Append(i);
      }
      benchmark::DoNotOptimize(List.Buffer());
    }
  }
  BENCHMARK(AppendInts)->Arg(100)->Arg(10000);

  void AppendCountedPointers(benchmark::State& State)
  {
    // One object is made outside the timed loop and shared by every element, so each Append copies
    // a TPtr to the same TCounted rather than making a new object.
    TPtr<TCounted> pShared(new TCounted());
    for (auto _ : State)
    {
      TList<TPtr<TCounted>> List;
      for (int i = 0; i < State.range(0); ++i)
      {
        List.Append(pShared);
      }
      benchmark::DoNotOptimize(List.Buffer());
    }
  }
  BENCHMARK(AppendCountedPointers)->Arg(100)->Arg(10000);

  void InsertAtFront(benchmark::State& State)
  {
    for (auto _ : State)
    {
      TList<std::string> List;
      for (int i = 0; i < State.range(0); ++i)
      {
        List.Insert(std::string("x"), 0);
      }
      benchmark::DoNotOptimize(List.Buffer());
    }
  }
  BENCHMARK(InsertAtFront)->Arg(100)->Arg(1000);
}
