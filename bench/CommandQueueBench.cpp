// Cost of handing work between thread kinds: posting and running commands,
// and making commands from the audio pool (lock-free) and the shared pool.

#include "core/Command.h"
#include "core/CommandPoolAllocator.h"
#include "core/Memory.h"
#include "core/ThreadCommandQueues.h"
#include "core/ThreadManager.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
  class TCountingCommand : public TCommand
  {
  public:
    explicit TCountingCommand(std::atomic<int64_t>* pCounter)
      : mpCounter(pCounter)
    {
    }
    void Execute() override { mpCounter->fetch_add(1, std::memory_order_relaxed); }

  private:
    std::atomic<int64_t>* mpCounter;
  };

  class TEmptyCommand : public TCommand
  {
  public:
    void Execute() override {}
    unsigned char mPayload[32] = {};
  };

  // The runtime pieces the commands need, for one benchmark run.
  class TRuntime
  {
  public:
    TRuntime()
    {
      TThreadManager::CreateInstance();
      TThreadCommandQueues::CreateInstance();
      TCommandPoolAllocator::CreatePools();
    }
    ~TRuntime()
    {
      TCommandPoolAllocator::DestroyPools();
      TThreadCommandQueues::DestroyInstance();
      TThreadManager::DestroyInstance();
    }

  private:
    TMemory::TAssumeMainRunningScope mAssumeMainRunning;
  };

  // Posts a batch from the GUI kind to the audio kind, then runs it as the
  // audio kind on the same thread.
  void BM_PostAndRunGuiToAudio(benchmark::State& state)
  {
    TRuntime runtime;
    std::atomic<int64_t> counter{0};
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
      for (int i = 0; i < batch; ++i)
        TThreadCommandQueues::Post(TThreadManager::kAudioThread,
          new TCountingCommand(&counter));
      TThreadManager::TThreadKindScope audio(TThreadManager::kAudioThread, -1);
      TThreadCommandQueues::ProcessPendingCommands();
    }
    state.SetItemsProcessed(state.iterations() * batch);
  }
  BENCHMARK(BM_PostAndRunGuiToAudio)->Arg(1)->Arg(64);

  // Posts from an audio thread (commands from its lock-free pool) to the
  // GUI kind, which a second thread runs as they come.
  void BM_PostFromAudioThreadToGuiThread(benchmark::State& state)
  {
    TRuntime runtime;
    std::atomic<int64_t> executed{0};
    std::atomic<bool> stop{false};
    std::thread gui([&] {
      TThreadManager::TThreadKindScope scope(TThreadManager::kGuiThread, -1);
      while (!stop.load(std::memory_order_relaxed))
        TThreadCommandQueues::ProcessPendingCommands();
      TThreadCommandQueues::ProcessPendingCommands();
    });

    TThreadManager::TThreadKindScope audio(TThreadManager::kAudioThread, -1);
    int64_t posted = 0;
    for (auto _ : state)
    {
      TThreadCommandQueues::Post(TThreadManager::kGuiThread,
        new TCountingCommand(&executed));
      ++posted;
    }
    while (executed.load() < posted)
      std::this_thread::yield();
    stop = true;
    gui.join();
    state.SetItemsProcessed(posted);
  }
  BENCHMARK(BM_PostFromAudioThreadToGuiThread)->UseRealTime();

  void MakeAndDropCommands(benchmark::State& state, int kind)
  {
    TRuntime runtime;
    TThreadManager::TThreadKindScope scope(kind, -1);
    const int alive = static_cast<int>(state.range(0));
    std::vector<TCommand*> commands(alive);
    for (auto _ : state)
    {
      for (int i = 0; i < alive; ++i)
        commands[i] = new TEmptyCommand();
      for (int i = 0; i < alive; ++i)
        delete commands[i];
    }
    state.SetItemsProcessed(state.iterations() * alive);
  }

  void BM_AllocateFromAudioPool(benchmark::State& state)
  {
    MakeAndDropCommands(state, TThreadManager::kAudioThread);
  }
  BENCHMARK(BM_AllocateFromAudioPool)->Arg(1)->Arg(256);

  void BM_AllocateFromSharedPool(benchmark::State& state)
  {
    MakeAndDropCommands(state, TThreadManager::kGuiThread);
  }
  BENCHMARK(BM_AllocateFromSharedPool)->Arg(1)->Arg(256);
}
