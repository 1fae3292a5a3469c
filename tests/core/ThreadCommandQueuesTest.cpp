/*
 * Tests how commands posted from one thread kind to another are queued, run and released:
 * TThreadCommandQueues keeps a queue per sender and receiver kind, ProcessPendingCommands runs the
 * current kind's incoming queues, and FlushCommandsTo either waits for a receiver thread or runs
 * the commands on the calling thread as that receiver. Each command is a TFunctionCommand wrapping
 * a lambda that writes to a TRunLog or to atomics, so order, kind and deletion can be checked
 * afterwards. Threads take on a kind through TThreadKindScope; outside any scope, the test thread
 * counts as the GUI kind.
 */
#include "core/Command.h"
#include "core/CommandQueueBlocker.h"
#include "core/DecRefCommand.h"
#include "core/Ptr.h"
#include "core/ThreadCommandQueues.h"
#include "core/ThreadEvent.h"
#include "core/ThreadManager.h"
#include "tests/core/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
  // Runs a function on the receiving thread and counts its own deletion.
  class TFunctionCommand : public TCommand
  {
  public:
    // pDeletions may be null. When it is set, the counter is atomic because a command can be
    // deleted on whichever thread drops its last reference.
    explicit TFunctionCommand(std::function<void()> function,
      std::atomic<int>* pDeletions = nullptr)
      : mFunction(std::move(function)), mpDeletions(pDeletions)
    {
    }
    ~TFunctionCommand() override
    {
      if (mpDeletions)
        ++*mpDeletions;
    }
    // Exceptions thrown by the function pass straight out of Execute; the throwing-command test
    // expects the queue to absorb them and still delete the command.
    void Execute() override { mFunction(); }

  private:
    std::function<void()> mFunction;
    std::atomic<int>* mpDeletions;
  };

  // What the commands saw, in the order they ran.
  class TRunLog
  {
  public:
    // The mutex is needed because commands in these tests run on several threads, sometimes while
    // the test body is reading.
    void Add(const std::string& entry)
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mEntries.push_back(entry);
    }
    // Returns a copy taken under the lock, so callers can compare it while commands go on adding
    // entries.
    std::vector<std::string> Entries()
    {
      std::lock_guard<std::mutex> lock(mMutex);
      return mEntries;
    }

  private:
    std::mutex mMutex;
    std::vector<std::string> mEntries;
  };

  // The lambda captures the log by reference and the name by value, so the log must outlive the
  // command's run, while the caller's string may be destroyed before the command runs.
  void PostRecording(int receiver, TRunLog& log, const std::string& name)
  {
    TThreadCommandQueues::Post(receiver,
      new TFunctionCommand([&log, name] { log.Add(name); }));
  }

  // The scope makes the calling thread act as the sender for this one post, so the command goes
  // into that sender's queue toward the receiver; the previous kind returns when the scope ends.
  void PostFrom(int sender, int receiver, TRunLog& log, const std::string& name)
  {
    TThreadManager::TThreadKindScope scope(sender, -1);
    PostRecording(receiver, log, name);
  }

  class ThreadCommandQueuesTest : public ::testing::Test
  {
  protected:
    // The flush timeout is shared state across tests, so setting it in both the constructor and
    // the destructor undoes any test that lowers it, such as the 50 ms timeout test.
    ThreadCommandQueuesTest() { TThreadCommandQueues::SetFlushTimeoutMs(10000); }
    ~ThreadCommandQueuesTest() override
    {
      TThreadCommandQueues::SetFlushTimeoutMs(10000);
    }

    TThreadRuntimeScope mRuntime;
  };

  const int kGui = TThreadManager::kGuiThread;

  // Expected order: all posts from kind 0 (B1 to B3) run before those from kind 5 (A1, A2),
  // although A1 was posted first. Each sender keeps its posting order, and C1, posted by a plain
  // thread with no kind scope, comes last.
  TEST_F(ThreadCommandQueuesTest, PostingOrderPerSenderAndSendersInKindOrder)
  {
    TRunLog log;
    PostFrom(5, kGui, log, "A1");
    PostFrom(0, kGui, log, "B1");
    PostFrom(0, kGui, log, "B2");
    std::thread([&] { PostRecording(kGui, log, "C1"); }).join();
    PostFrom(0, kGui, log, "B3");
    PostFrom(5, kGui, log, "A2");

    TThreadCommandQueues::ProcessPendingCommands();
    EXPECT_EQ(log.Entries(),
      (std::vector<std::string>{"B1", "B2", "B3", "A1", "A2", "C1"}));
  }

  // ProcessPendingCommands takes only what was queued when it started, so the command posted from
  // inside the run waits for the second call.
  TEST_F(ThreadCommandQueuesTest, CommandPostedWhileRunningRunsNextTime)
  {
    TRunLog log;
    TThreadCommandQueues::Post(kGui, new TFunctionCommand([&log] {
      log.Add("first");
      PostRecording(kGui, log, "posted inside");
    }));
    TThreadCommandQueues::ProcessPendingCommands();
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"first"});
    TThreadCommandQueues::ProcessPendingCommands();
    EXPECT_EQ(log.Entries(),
      (std::vector<std::string>{"first", "posted inside"}));
  }

  struct TCallbackLog
  {
    TRunLog* mpLog;
  };

  void BeforeCallback(void* pContext)
  {
    static_cast<TRunLog*>(pContext)->Add("before");
  }

  void AfterCallback(void* pContext)
  {
    static_cast<TRunLog*>(pContext)->Add("after");
  }

  TEST_F(ThreadCommandQueuesTest, CallbacksSurroundProcessingOnlyWhenSomethingIsPending)
  {
    TRunLog log;
    TThreadCommandQueues::SetCallbacks(kGui, &BeforeCallback, &AfterCallback,
      &log);
    // With nothing queued, neither callback fires.
    TThreadCommandQueues::ProcessPendingCommands();
    EXPECT_TRUE(log.Entries().empty());

    PostRecording(kGui, log, "command");
    TThreadCommandQueues::ProcessPendingCommands();
    EXPECT_EQ(log.Entries(),
      (std::vector<std::string>{"before", "command", "after"}));

    // Once the callbacks are reset, this run adds only "again", which gives four entries in all.
    TThreadCommandQueues::ResetCallbacks(kGui);
    PostRecording(kGui, log, "again");
    TThreadCommandQueues::ProcessPendingCommands();
    EXPECT_EQ(log.Entries().back(), "again");
    EXPECT_EQ(log.Entries().size(), 4u);
  }

  // Both a std::exception and a plain int thrown by commands are absorbed: "next" still runs, and
  // all three commands are deleted, the throwing ones included.
  TEST_F(ThreadCommandQueuesTest, ThrowingCommandIsReleasedAndTheNextRuns)
  {
    TRunLog log;
    std::atomic<int> deletions{0};
    TThreadCommandQueues::Post(kGui, new TFunctionCommand(
      [] { throw std::runtime_error("broken"); }, &deletions));
    TThreadCommandQueues::Post(kGui, new TFunctionCommand(
      [] { throw 42; }, &deletions));
    TThreadCommandQueues::Post(kGui, new TFunctionCommand(
      [&log] { log.Add("next"); }, &deletions));
    TThreadCommandQueues::ProcessPendingCommands();
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"next"});
    EXPECT_EQ(deletions.load(), 3);
  }

  TEST_F(ThreadCommandQueuesTest, PostingToNoKindDoesNothing)
  {
    std::atomic<int> deletions{0};
    TPtr<TCommand> command(new TFunctionCommand([] {}, &deletions));
    // Posting toward kind -1 takes no reference: the count stays 1 while the TPtr holds the
    // command, and dropping the TPtr deletes it at once.
    TThreadCommandQueues::Post(-1, command.Object());
    EXPECT_EQ(command->ReferenceCount(), 1);
    command = TPtr<TCommand>();
    EXPECT_EQ(deletions.load(), 1);
  }

  TEST_F(ThreadCommandQueuesTest, BlockedSenderQueuesStayUntilTheBlockerEnds)
  {
    TRunLog log;
    {
      // A blocker for the audio kind holds back the queue that IsBlocked(2, kGui) reports, but not
      // kind 0's queue. Blockers nest by count, so the inner one ending leaves the block in place.
      TCommandQueueBlocker blocker(TThreadManager::kAudioThread);
      EXPECT_TRUE(TThreadCommandQueues::IsBlocked(2, kGui));
      EXPECT_FALSE(TThreadCommandQueues::IsBlocked(0, kGui));
      {
        TCommandQueueBlocker nested(TThreadManager::kAudioThread);
      }
      EXPECT_TRUE(TThreadCommandQueues::IsBlocked(2, kGui));

      // A command posted while the block is on stays queued: neither a GUI run nor a flush from
      // kind 2 delivers it.
      PostFrom(2, kGui, log, "from audio");
      TThreadCommandQueues::ProcessPendingCommands();
      EXPECT_TRUE(log.Entries().empty());
      {
        // A flush toward a blocked queue returns at once.
        TThreadManager::TThreadKindScope audio(2, -1);
        TThreadCommandQueues::FlushCommandsTo(kGui);
      }
      EXPECT_TRUE(log.Entries().empty());
    }
    EXPECT_FALSE(TThreadCommandQueues::IsBlocked(2, kGui));
    // After the outer blocker ends, the next run delivers the held command.
    TThreadCommandQueues::ProcessPendingCommands();
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"from audio"});
    EXPECT_FALSE(TThreadCommandQueues::IsBlocked(-1, kGui));
  }

  // Nobody acts as "FILE": the flush runs its commands right here, as
  // "FILE", and its own kind stays busy meanwhile, so that no other thread
  // takes over its commands while it is away.
  TEST_F(ThreadCommandQueuesTest, FlushToIdleReceiverRunsHereAsTheReceiver)
  {
    TThreadManager::TThreadKindScope midi(TThreadManager::kMidiThread, -1);
    std::atomic<int> kindInside{-99};
    std::atomic<bool> ownKindBusyInside{false};
    std::atomic<bool> receiverBusyInside{false};
    TThreadCommandQueues::Post(TThreadManager::kFileThread,
      new TFunctionCommand([&] {
        kindInside = TThreadManager::CurrentThreadKind();
        ownKindBusyInside = TThreadManager::IsThreadKindBusy(0);
        receiverBusyInside = TThreadManager::IsThreadKindBusy(5);
      }));
    TThreadCommandQueues::FlushCommandsTo(TThreadManager::kFileThread);

    EXPECT_EQ(kindInside.load(), TThreadManager::kFileThread);
    EXPECT_TRUE(ownKindBusyInside.load());
    EXPECT_TRUE(receiverBusyInside.load());
    // After the flush, the thread is back in its MIDI scope and the receiver's busy mark is gone
    // again.
    EXPECT_EQ(TThreadManager::CurrentThreadKind(), TThreadManager::kMidiThread);
    EXPECT_TRUE(TThreadManager::IsThreadKindBusy(0));
    EXPECT_FALSE(TThreadManager::IsThreadKindBusy(5));
  }

  TEST_F(ThreadCommandQueuesTest, FlushToIdleAudioRunsHereAfterItsGraceSpin)
  {
    std::atomic<int> kindInside{-99};
    TThreadCommandQueues::Post(TThreadManager::kAudioThread,
      new TFunctionCommand([&] {
        kindInside = TThreadManager::CurrentThreadKind();
      }));
    // With no thread acting as audio, the flush still runs the command here as kAudioThread, and
    // afterwards the test thread is back to its GUI kind.
    TThreadCommandQueues::FlushCommandsTo(TThreadManager::kAudioThread);
    EXPECT_EQ(kindInside.load(), TThreadManager::kAudioThread);
    EXPECT_EQ(TThreadManager::CurrentThreadKind(), kGui);
  }

  // A flush that runs "Audio" commands because no thread acted as "Audio"
  // (a parameter update on the request thread between two blocks) keeps
  // them out of the audio thread's work: a block that starts meanwhile
  // enters "Audio" only once the flush is done.
  TEST_F(ThreadCommandQueuesTest, EnteringAKindWaitsForAFlushActingForIt)
  {
    // commandRunning makes the audio thread try to enter only while the command is running;
    // audioEntering lets the command start its wait for a wrongly admitted audio thread only once
    // that attempt is under way.
    TThreadEvent commandRunning, audioEntering;
    std::atomic<bool> audioEntered{false};
    std::atomic<bool> enteredWhileCommandRan{false};
    std::atomic<bool> commandDone{false};
    std::atomic<bool> commandDoneWhenEntered{false};
    std::atomic<int> kindInCommand{-99};

    std::thread request([&] {
      TThreadManager::TThreadKindScope scope(TThreadManager::kMidiThread);
      TThreadCommandQueues::Post(TThreadManager::kAudioThread,
        new TFunctionCommand([&] {
          kindInCommand = TThreadManager::CurrentThreadKind();
          commandRunning.Set();
          audioEntering.Wait(0);
          // Give a wrongly admitted audio thread every chance to get in.
          for (int i = 0; i < 20000 && !audioEntered; ++i)
            std::this_thread::yield();
          enteredWhileCommandRan = audioEntered.load();
          commandDone = true;
        }));
      TThreadCommandQueues::FlushCommandsTo(TThreadManager::kAudioThread);
    });
    std::thread audio([&] {
      commandRunning.Wait(0);
      audioEntering.Set();
      // This scope must block until the request thread's flush has stopped acting as audio;
      // commandDoneWhenEntered records whether it did.
      TThreadManager::TThreadKindScope block(TThreadManager::kAudioThread);
      audioEntered = true;
      commandDoneWhenEntered = commandDone.load();
    });
    request.join();
    audio.join();

    EXPECT_EQ(kindInCommand.load(), TThreadManager::kAudioThread);
    EXPECT_FALSE(enteredWhileCommandRan.load());
    EXPECT_TRUE(commandDoneWhenEntered.load());
    // Once both threads have left, no audio busy mark may remain.
    EXPECT_FALSE(TThreadManager::IsThreadKindBusy(TThreadManager::kAudioThread));
  }

  // A command run by such a flush may itself enter the kind it runs for.
  TEST_F(ThreadCommandQueuesTest, CommandOfAFlushMayEnterItsOwnKind)
  {
    TThreadManager::TThreadKindScope midi(TThreadManager::kMidiThread);
    std::atomic<int> kindInside{-99};
    TThreadCommandQueues::Post(TThreadManager::kFileThread,
      new TFunctionCommand([&] {
        // The command enters GUI and then the file kind while the flush is acting as file.
        // Entering must not wait on the flush the command is part of, or the test would hang.
        TThreadManager::TThreadKindScope gui(kGui);
        TThreadManager::TThreadKindScope file(TThreadManager::kFileThread);
        kindInside = TThreadManager::CurrentThreadKind();
      }));
    TThreadCommandQueues::FlushCommandsTo(TThreadManager::kFileThread);
    EXPECT_EQ(kindInside.load(), TThreadManager::kFileThread);
    // After the flush, the file kind is no longer busy.
    EXPECT_FALSE(TThreadManager::IsThreadKindBusy(TThreadManager::kFileThread));
  }

  // A thread that steps out of its kind (a scope without kind) lets a flush
  // run the kind's commands for it; stepping back in waits for that flush
  // like entering does, or the kind's commands would run on two threads.
  TEST_F(ThreadCommandQueuesTest, ComingBackToAKindWaitsForAFlushActingForIt)
  {
    const int kFile = TThreadManager::kFileThread;
    TThreadEvent away, commandRunning, comingBack;
    std::atomic<bool> back{false};
    std::atomic<bool> backWhileCommandRan{false};
    std::atomic<bool> commandDone{false};
    std::atomic<bool> commandDoneWhenBack{false};

    std::thread file([&] {
      TThreadManager::TThreadKindScope fileScope(kFile);
      {
        TThreadManager::TThreadKindScope noKind(-1);
        away.Set();
        commandRunning.Wait(0);
        // comingBack is set just before the inner scope ends, so the return into kFile starts
        // while the command may still be spinning.
        comingBack.Set();
      }
      back = true;
      // This must read true: the return into kFile may only complete after the flushed command has
      // finished.
      commandDoneWhenBack = commandDone.load();
    });
    std::thread request([&] {
      TThreadManager::TThreadKindScope midi(TThreadManager::kMidiThread);
      away.Wait(0);
      TThreadCommandQueues::Post(kFile, new TFunctionCommand([&] {
        commandRunning.Set();
        comingBack.Wait(0);
        // Give a wrongly admitted thread every chance to get back in.
        for (int i = 0; i < 20000 && !back; ++i)
          std::this_thread::yield();
        backWhileCommandRan = back.load();
        commandDone = true;
      }));
      TThreadCommandQueues::FlushCommandsTo(kFile);
    });
    request.join();
    file.join();

    EXPECT_TRUE(commandDone.load());
    EXPECT_FALSE(backWhileCommandRan.load());
    EXPECT_TRUE(commandDoneWhenBack.load());
    EXPECT_FALSE(TThreadManager::IsThreadKindBusy(kFile));
  }

  // Many senders post to one kind and flush toward it while its thread
  // comes and goes (a scope per round, and steps out of the kind within
  // one): every command runs once, as that kind, in posting order per
  // sender, and never two at the same time.
  TEST_F(ThreadCommandQueuesTest, ConcurrentPostsAndFlushesToAComingAndGoingReceiver)
  {
    const int kFile = TThreadManager::kFileThread;
    const int kPerSender = 5000;
    // Sender -1 posts with no kind, and the others post as kind numbers, with one poster thread
    // for each.
    const std::vector<int> senders{0, 1, 4, 6, -1};
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> wrongKind{0};
    std::atomic<int> outOfOrder{0};
    std::atomic<int> executed{0};
    // lastSeen is a plain vector used only inside commands. It stays correct only because commands
    // never overlap, which the inside counter checks.
    std::vector<int> lastSeen(senders.size(), -1);
    std::atomic<bool> stop{false};

    // The receiver enters kFile again each round and, on even rounds, steps out of it for a yield,
    // which gives the posters' flushes chances to run file commands on their own threads.
    std::thread receiver([&] {
      for (int round = 0; !stop; ++round)
      {
        TThreadManager::TThreadKindScope file(kFile, -1);
        TThreadCommandQueues::ProcessPendingCommands();
        if (round % 2 == 0)
        {
          TThreadManager::TThreadKindScope away(-1, -1);
          std::this_thread::yield();
        }
        TThreadCommandQueues::ProcessPendingCommands();
      }
    });
    std::vector<std::thread> posters;
    for (size_t s = 0; s < senders.size(); ++s)
    {
      posters.emplace_back([&, s] {
        TThreadManager::TThreadKindScope scope(senders[s], -1);
        for (int i = 0; i < kPerSender; ++i)
        {
          TThreadCommandQueues::Post(kFile, new TFunctionCommand([&, s, i] {
            if (inside.fetch_add(1) != 0)
              ++overlaps;
            if (TThreadManager::CurrentThreadKind() != kFile)
              ++wrongKind;
            if (lastSeen[s] != i - 1)
              ++outOfOrder;
            lastSeen[s] = i;
            ++executed;
            inside.fetch_sub(1);
          }));
          // Every 100th post also flushes toward kFile, so commands run both on the receiver and
          // on posters acting as file.
          if (i % 100 == 0)
            TThreadCommandQueues::FlushCommandsTo(kFile);
        }
      });
    }
    for (std::thread& poster : posters)
      poster.join();
    stop = true;
    receiver.join();
    {
      // Posts that arrive after the receiver's last round are drained here, so executed can reach
      // the full 5 x 5000 = 25000.
      TThreadManager::TThreadKindScope file(kFile, -1);
      TThreadCommandQueues::ProcessPendingCommands();
    }

    EXPECT_EQ(executed.load(), kPerSender * static_cast<int>(senders.size()));
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(wrongKind.load(), 0);
    EXPECT_EQ(outOfOrder.load(), 0);
  }

  // A receiver thread that processes its queue whenever it is woken.
  class TReceiverThread
  {
  public:
    // The thread enters its kind before it sets mStarted, and the constructor waits for that
    // signal, so the kind is already taken when construction returns.
    explicit TReceiverThread(int kind)
      : mThread([this, kind] {
          TThreadManager::TThreadKindScope scope(kind, -1);
          mStarted.Set();
          for (;;)
          {
            mWake.Wait(0);
            if (mStop)
              break;
            TThreadCommandQueues::ProcessPendingCommands();
          }
        })
    {
      mStarted.Wait(0);
    }
    ~TReceiverThread()
    {
      // mStop must be set before the wake; otherwise the thread would process, wait again, and the
      // join would never return.
      mStop = true;
      mWake.Set();
      mThread.join();
    }
    void Wake() { mWake.Set(); }

  private:
    TThreadEvent mStarted, mWake;
    std::atomic<bool> mStop{false};
    // Declared last because members are built in declaration order, so the events and mStop
    // already exist when the thread starts using them.
    std::thread mThread;
  };

  TEST_F(ThreadCommandQueuesTest, FlushToBusyReceiverWaitsUntilItRan)
  {
    TReceiverThread receiver(TThreadManager::kFileThread);
    std::atomic<bool> ran{false};
    std::atomic<int> kindInside{-99};
    TThreadCommandQueues::Post(TThreadManager::kFileThread,
      new TFunctionCommand([&] {
        kindInside = TThreadManager::CurrentThreadKind();
        ran = true;
      }));
    receiver.Wake();
    // The receiver holds the file kind, so the flush waits until the woken receiver has run the
    // command, and kindInside confirms it ran as file.
    TThreadCommandQueues::FlushCommandsTo(TThreadManager::kFileThread);
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(kindInside.load(), TThreadManager::kFileThread);
  }

  TEST_F(ThreadCommandQueuesTest, FlushToBusyReceiverThatNeverRunsTimesOut)
  {
    TTestLogScope log;
    TThreadCommandQueues::SetFlushTimeoutMs(50);
    TReceiverThread receiver(TThreadManager::kFileThread);
    std::atomic<bool> ran{false};
    TThreadCommandQueues::Post(TThreadManager::kFileThread,
      new TFunctionCommand([&] { ran = true; }));
    // The receiver is never woken, so the flush gives up after 50 ms and logs the timeout. The
    // command stays queued rather than being dropped.
    TThreadCommandQueues::FlushCommandsTo(TThreadManager::kFileThread);
    EXPECT_FALSE(ran.load());
    EXPECT_TRUE(log.Contains(
      "Threads: Timeout while waiting for Thread5 to finish its commands!!"));

    // Delivered once the receiver processes after all.
    receiver.Wake();
    TThreadCommandQueues::SetFlushTimeoutMs(10000);
    TThreadCommandQueues::FlushCommandsTo(TThreadManager::kFileThread);
    // Only the woken receiver or this second flush can set ran, which shows that the timed-out
    // command was kept.
    EXPECT_TRUE(ran.load());
  }

  TEST_F(ThreadCommandQueuesTest, FlushFromOwnKindRunsForEveryIdleReceiver)
  {
    TRunLog log;
    TThreadManager::TThreadKindScope midi(TThreadManager::kMidiThread, -1);
    PostRecording(TThreadManager::kFileThread, log, "file");
    PostRecording(TThreadManager::kFilePreloadThread, log, "preload");
    PostRecording(TThreadManager::kGuiIdleThread, log, "idle");
    // A flush from the caller's own kind runs that kind's commands toward each idle receiver right
    // here. They come back in the order idle, file, preload, which is not the order they were
    // posted.
    TThreadCommandQueues::FlushCommandsFrom(TThreadManager::kMidiThread);
    EXPECT_EQ(log.Entries(),
      (std::vector<std::string>{"idle", "file", "preload"}));
  }

  TEST_F(ThreadCommandQueuesTest, FlushFromOtherKindRunsWhatItSentToUs)
  {
    TRunLog log;
    PostFrom(TThreadManager::kMidiThread, kGui, log, "to gui");
    TThreadCommandQueues::FlushCommandsFrom(TThreadManager::kMidiThread);
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"to gui"});
    // A flush from no kind only has to return; nothing is checked after it.
    TThreadCommandQueues::FlushCommandsFrom(-1);
  }

  // While one thread runs a queue, a second one must not start a run of it:
  // the commands of one sender would otherwise run at once and out of order.
  TEST_F(ThreadCommandQueuesTest, SecondRunOfABusyQueueReturnsAtOnce)
  {
    TThreadEvent insideFirst, releaseFirst;
    TRunLog log;
    TThreadCommandQueues::Post(kGui, new TFunctionCommand([&] {
      insideFirst.Set();
      releaseFirst.Wait(0);
      log.Add("first");
    }));
    // Queue(kGui, kGui) is the queue that the test's posts to the GUI fill, because the test
    // thread counts as GUI.
    TCommandQueue* pQueue = TThreadCommandQueues::Queue(kGui, kGui);
    // runner starts a Run and blocks inside the first command until releaseFirst is set, which
    // keeps the queue marked as running.
    std::thread runner([pQueue] { pQueue->Run(); });
    insideFirst.Wait(0);

    PostRecording(kGui, log, "second");
    // This second Run must return without taking "second"; otherwise "second" would run alongside
    // "first" and out of order.
    pQueue->Run();
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_TRUE(pQueue->IsRunning());

    releaseFirst.Set();
    runner.join();
    // Only a new Run, started after the first one ended, delivers "second".
    pQueue->Run();
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"first", "second"}));
  }

  // Two threads acting as "Audio" at once (the request loop and the audio
  // thread) process the same queues: every command runs once, one at a
  // time per queue, in posting order.
  TEST_F(ThreadCommandQueuesTest, TwoThreadsOfOneKindShareItsQueuesSafely)
  {
    const int kCommands = 2000;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> order;
    std::atomic<bool> posting{true};

    auto process = [&] {
      TThreadManager::TThreadKindScope audio(TThreadManager::kAudioThread, -1);
      // Both threads loop until posting has ended and the queue from the GUI sender toward kind 2,
      // which these posts fill, is idle, so neither thread stops while commands are left.
      while (posting || !TThreadCommandQueues::Queue(kGui, 2)->IsIdle())
        TThreadCommandQueues::ProcessPendingCommands();
    };
    std::thread first(process), second(process);
    for (int i = 0; i < kCommands; ++i)
    {
      TThreadCommandQueues::Post(TThreadManager::kAudioThread,
        new TFunctionCommand([&, i] {
          if (inside.fetch_add(1) != 0)
            overlapped = true;
          // order is not synchronised; it stays consistent only because commands of one queue
          // never run at the same time.
          order.push_back(i);
          inside.fetch_sub(1);
        }));
    }
    posting = false;
    first.join();
    second.join();

    EXPECT_FALSE(overlapped.load());
    ASSERT_EQ(order.size(), static_cast<size_t>(kCommands));
    for (int i = 0; i < kCommands; ++i)
      ASSERT_EQ(order[i], i);
  }

  // A counted object that notes on which kind it died.
  class TWitness : public TReferenceCountable
  {
  public:
    explicit TWitness(std::atomic<int>* pDeathKind) : mpDeathKind(pDeathKind) {}
    // Records the thread kind that is current when the destructor runs, so tests can see where the
    // last reference was dropped.
    ~TWitness() override { *mpDeathKind = TThreadManager::CurrentThreadKind(); }

  private:
    std::atomic<int>* mpDeathKind;
  };

  TEST_F(ThreadCommandQueuesTest, DecRefCommandDropsTheReferenceOnTheReceiver)
  {
    std::atomic<int> deathKind{-99};
    TWitness* pWitness = new TWitness(&deathKind);
    pWitness->AddReference();
    {
      TThreadManager::TThreadKindScope midi(TThreadManager::kMidiThread, -1);
      TPtr<TCommand> command(new TDecRefCommand(pWitness));
      TThreadCommandQueues::Post(kGui, command.Object());
    }
    // Dropping the command's TPtr at scope end leaves the queue's reference, so the witness lives
    // until the GUI run executes the command, which drops the witness there.
    EXPECT_EQ(deathKind.load(), -99);
    TThreadCommandQueues::ProcessPendingCommands();
    EXPECT_EQ(deathKind.load(), kGui);
  }

  TEST_F(ThreadCommandQueuesTest, LastReferenceOffTheGuiThreadDiesOnTheGuiThread)
  {
    // Releasing the last reference on the audio kind or on no kind defers the deletion: the
    // witness lives on, with ReferenceCount reporting -1, until the next GUI run deletes it as
    // kGui.
    for (int kind : {static_cast<int>(TThreadManager::kAudioThread), -1})
    {
      std::atomic<int> deathKind{-99};
      TWitness* pWitness = new TWitness(&deathKind);
      pWitness->AddReference();
      std::thread([pWitness, kind] {
        TThreadManager::TThreadKindScope scope(kind, -1);
        pWitness->ReleaseReference();
      }).join();
      EXPECT_EQ(deathKind.load(), -99);
      EXPECT_EQ(pWitness->ReferenceCount(), -1);
      TThreadCommandQueues::ProcessPendingCommands();
      EXPECT_EQ(deathKind.load(), kGui);
    }

    std::atomic<int> deathKind{-99};
    TWitness* pWitness = new TWitness(&deathKind);
    pWitness->AddReference();
    // Released on the GUI thread itself, the witness dies at once.
    pWitness->ReleaseReference();
    EXPECT_EQ(deathKind.load(), kGui);
  }

  TEST_F(ThreadCommandQueuesTest, CommandsDieOnTheThreadThatDropsThem)
  {
    std::atomic<int> deletions{0};
    TCommand* pCommand = new TFunctionCommand([] {}, &deletions);
    pCommand->AddReference();
    std::thread([pCommand] {
      TThreadManager::TThreadKindScope audio(TThreadManager::kAudioThread, -1);
      pCommand->ReleaseReference();
    }).join();
    // Commands are not deferred that way: released on the audio kind, this one is deleted right
    // away.
    EXPECT_EQ(deletions.load(), 1);
  }

  TEST_F(ThreadCommandQueuesTest, FirstEmergencyAllocationPostsOneWarning)
  {
    // Resetting the emergency heap before and after the test keeps its one-warning state from
    // carrying over between tests.
    TMemory::ResetEmergencyHeapForTesting();
    TCommandQueue* pGuiToGui = TThreadCommandQueues::Queue(kGui, kGui);
    void* pFirst = nullptr;
    void* pSecond = nullptr;
    {
      TMemory::TCAllocatorFailureScope failingMalloc;
      // While C allocation fails, the block comes from the emergency heap, and a warning command
      // is posted into the GUI-to-GUI queue.
      pFirst = TMemory::Allocate("test", 64);
      EXPECT_TRUE(TMemory::IsEmergencyBlock(pFirst));
      EXPECT_FALSE(pGuiToGui->IsEmpty());
      TThreadCommandQueues::ProcessPendingCommands();

      // After the first warning has run, a second emergency block posts nothing more.
      pSecond = TMemory::Allocate("test", 64);
      EXPECT_TRUE(pGuiToGui->IsEmpty());
    }
    TMemory::Free(pFirst);
    TMemory::Free(pSecond);
    TMemory::ResetEmergencyHeapForTesting();
  }
}
