// The cost of one audio round trip between host and server: one 256-frame
// stereo block written into a process pipe, the peer woken, the peer
// copying the inputs to the outputs and waking us back, the outputs read.
// Beside it the same exchange with two bare process-shared semaphores, the
// floor that the pipe can at best reach; the ratio of the two is printed at
// the end.

#include "core/Directory.h"
#include "core/ProcessPipe.h"
#include "core/System.h"

#include <benchmark/benchmark.h>

#include <semaphore.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace
{
  const int kFrames = 256;
  const int kChannels = 2;
  // The host writes one of these codes into mCode before waking the peer: kProcess asks for one
  // block to be copied through, and kQuit ends the peer's loop with no reply.
  const std::int32_t kProcess = 1;
  const std::int32_t kQuit = -1;

  // The whole shared region of one exchange. With 4-byte floats each sample array is 2 x 256 x 4 =
  // 2048 bytes, so the block is 8 + 4096 = 4104 bytes.
  struct TAudioBlock
  {
    std::int32_t mCode;
    std::int32_t mFrames;
    float mInputs[kChannels][kFrames];
    float mOutputs[kChannels][kFrames];
  };

  // Both benchmarks run this same plain copy in the peer, so they differ only in how the two
  // processes wake each other.
  void Process(TAudioBlock& block)
  {
    std::memcpy(block.mOutputs, block.mInputs, sizeof(block.mInputs));
  }

  struct THostBuffers
  {
    THostBuffers()
    {
      // Frame f of channel c gets f / 256 - 0.5 c, so frame 128 gives 0.5 on channel 0 and 0 on
      // channel 1.
      for (int channel = 0; channel < kChannels; ++channel)
        for (int frame = 0; frame < kFrames; ++frame)
          mInputs[channel][frame] = float(frame) / float(kFrames) - 0.5f * float(channel);
    }
    float mInputs[kChannels][kFrames];
    float mOutputs[kChannels][kFrames];
  };

  // ---- through the process pipe ----

  [[noreturn]] void ServePipe(const TProcessPipe::TNames& names)
  {
    TProcessPipe pipe;
    // This runs in the forked child, which opens the parent's pipe by name with the same block
    // size. _exit skips the atexit handlers and stdio flushing inherited from the parent.
    if (!pipe.Open(names, int(sizeof(TAudioBlock))))
      ::_exit(1);
    TAudioBlock& block = *static_cast<TAudioBlock*>(pipe.Memory());
    for (;;)
    {
      // A failed wait is retried, and the block is read only after a successful wake.
      if (!pipe.Wait(-1))
        continue;
      // kQuit is checked before Process and gets no Trigger, so the host must not wait after
      // sending it; it reaps the child instead.
      if (block.mCode == kQuit)
        break;
      Process(block);
      pipe.Trigger();
    }
    pipe.Close();
    ::_exit(0);
  }

  void BM_ProcessPipeRoundTrip(benchmark::State& state)
  {
    TProcessPipe pipe;
    if (!pipe.Create(int(sizeof(TAudioBlock))))
    {
      state.SkipWithError("could not create the pipe");
      return;
    }
    // fork returns 0 in the child, which is handed only the pipe's names and never returns from
    // ServePipe.
    const pid_t peer = ::fork();
    if (peer == 0)
      ServePipe(pipe.Names());

    TAudioBlock& block = *static_cast<TAudioBlock*>(pipe.Memory());
    THostBuffers host;
    for (auto _ : state)
    {
      // Each iteration writes the header and inputs, wakes the peer and waits for its Trigger, so
      // both block copies and both wake-ups are timed.
      block.mCode = kProcess;
      block.mFrames = kFrames;
      std::memcpy(block.mInputs, host.mInputs, sizeof(host.mInputs));
      pipe.Trigger();
      while (!pipe.Wait(-1))
      {
      }
      std::memcpy(host.mOutputs, block.mOutputs, sizeof(host.mOutputs));
      benchmark::DoNotOptimize(host.mOutputs);
    }

    // The peer is stopped and reaped before the pipe is closed and unlinked.
    block.mCode = kQuit;
    pipe.Trigger();
    ::waitpid(peer, nullptr, 0);
    pipe.Close();
    pipe.Unlink();
  }

  // ---- with bare semaphores ----

  struct TRawChannel
  {
    sem_t mToPeer;
    sem_t mToHost;
    TAudioBlock mBlock;
  };

  void BM_RawSemaphorePingPong(benchmark::State& state)
  {
    // One anonymous MAP_SHARED mapping holds both semaphores and the block, so it stays shared
    // with the child after fork. A pshared argument of 1 and a start count of 0 make each side
    // block until the other posts.
    void* memory = ::mmap(nullptr, sizeof(TRawChannel), PROT_READ | PROT_WRITE,
      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
    {
      state.SkipWithError("no shared memory");
      return;
    }
    TRawChannel& channel = *static_cast<TRawChannel*>(memory);
    ::sem_init(&channel.mToPeer, 1, 0);
    ::sem_init(&channel.mToHost, 1, 0);

    const pid_t peer = ::fork();
    if (peer == 0)
    {
      for (;;)
      {
        // A failed sem_wait, such as one interrupted with EINTR, is retried without touching the
        // block.
        if (::sem_wait(&channel.mToPeer) != 0)
          continue;
        if (channel.mBlock.mCode == kQuit)
          break;
        Process(channel.mBlock);
        ::sem_post(&channel.mToHost);
      }
      ::_exit(0);
    }

    THostBuffers host;
    for (auto _ : state)
    {
      channel.mBlock.mCode = kProcess;
      channel.mBlock.mFrames = kFrames;
      std::memcpy(channel.mBlock.mInputs, host.mInputs, sizeof(host.mInputs));
      ::sem_post(&channel.mToPeer);
      while (::sem_wait(&channel.mToHost) != 0)
      {
      }
      std::memcpy(host.mOutputs, channel.mBlock.mOutputs, sizeof(host.mOutputs));
      benchmark::DoNotOptimize(host.mOutputs);
    }

    // kQuit wakes the child without a reply. The semaphores and the mapping are released only
    // after waitpid has reaped it.
    channel.mBlock.mCode = kQuit;
    ::sem_post(&channel.mToPeer);
    ::waitpid(peer, nullptr, 0);
    ::sem_destroy(&channel.mToPeer);
    ::sem_destroy(&channel.mToHost);
    ::munmap(memory, sizeof(TRawChannel));
  }

  // The work happens in two processes: wall-clock time is what counts.
  BENCHMARK(BM_ProcessPipeRoundTrip)->UseRealTime();
  BENCHMARK(BM_RawSemaphorePingPong)->UseRealTime();

  // The console report, plus each benchmark's time per round trip for the
  // closing comparison.
  class TComparingReporter : public benchmark::ConsoleReporter
  {
  public:
    // Keeps the console output unchanged and records the wall time per iteration for each function
    // name. For example, 0.5 s over 100000 iterations gives 5000 ns.
    void ReportRuns(const std::vector<Run>& runs) override
    {
      ConsoleReporter::ReportRuns(runs);
      for (const Run& run : runs)
      {
        // Aggregates, empty runs and runs that ended in an error are skipped. A later run of the
        // same function overwrites the earlier one.
        if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
          mNanoseconds[run.run_name.function_name] =
            run.real_accumulated_time * 1e9 / double(run.iterations);
      }
    }

    void PrintComparison() const
    {
      const auto pipe = mNanoseconds.find("BM_ProcessPipeRoundTrip");
      const auto raw = mNanoseconds.find("BM_RawSemaphorePingPong");
      // Prints nothing unless both benchmarks were recorded and the raw time is positive, so the
      // ratio never divides by zero.
      if (pipe == mNanoseconds.end() || raw == mNanoseconds.end() || raw->second <= 0)
        return;
      std::printf("\nRound trip of one %d-frame stereo block:\n", kFrames);
      std::printf("  process pipe            %10.0f ns\n", pipe->second);
      std::printf("  raw semaphore ping-pong %10.0f ns\n", raw->second);
      std::printf("  ratio pipe / raw        %10.2f\n", pipe->second / raw->second);
    }

  private:
    std::map<std::string, double> mNanoseconds;
  };
}

// A custom main, so that the comparing reporter can be passed in and its summary printed after
// every benchmark has run.
int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  TComparingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintComparison();
  benchmark::Shutdown();
  TSystem::DeleteTempDirectory();
  return 0;
}
