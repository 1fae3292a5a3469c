/*
 * Checks which thread destroys a counted object when its last reference is dropped on a thread
 * marked as the audio thread. TCounted records, in two shared atomics, how many destructors ran
 * and whether the last one ran on the GUI thread, and the fixture resets both before each test. An
 * object that asks for GUI deletion outlives the drop and dies only when the test drains the
 * command queues on its own thread. Other objects die on the dropping thread, and one whose
 * MayBeDeleted returns false is left alive with a count of -1.
 */
#include "core/Ptr.h"
#include "core/ReferenceCountable.h"
#include "core/ThreadCommandQueues.h"
#include "core/ThreadManager.h"

#include "tests/core/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// The counted-object protocol together with the thread layer: deletions off
// the GUI thread travel to it through its command queue.
namespace
{
  std::atomic<int> sDeleted{0};
  std::atomic<bool> sDeletedOnGui{false};

  class TCounted : public TReferenceCountable
  {
  public:
    explicit TCounted(bool DeleteInGui = true, bool MayBeDeleted = true)
      : mDeleteInGui(DeleteInGui), mMayBeDeleted(MayBeDeleted)
    {
    }
    ~TCounted() override
    {
      // Records the kind of thread running the destructor, so a test can tell whether the deletion
      // was queued or done in place.
      sDeletedOnGui = TThreadManager::IsCurrentThreadKind(TThreadManager::kGuiThread);
      ++sDeleted;
    }
    bool DeleteInGuiThread() override { return mDeleteInGui; }
    bool MayBeDeleted() override { return mMayBeDeleted; }

  private:
    bool mDeleteInGui;
    bool mMayBeDeleted;
  };

  // Drops the only reference on a thread acting as "Audio".
  void DropOnAudioThread(TPtr<TCounted>& rpObject)
  {
    std::thread Audio([&rpObject]() {
      // The drop happens inside this scope, so the release sees an audio thread.
      TThreadManager::TThreadKindScope Kind(TThreadManager::kAudioThread, -1);
      rpObject = nullptr;
    });
    // Joining before returning means the release has finished before the test reads the counters.
    Audio.join();
  }

  class TReferenceCountableHandOffTest : public testing::Test
  {
  protected:
    void SetUp() override
    {
      sDeleted = 0;
      sDeletedOnGui = false;
    }
    // The calling thread becomes the GUI thread.
    TThreadRuntimeScope mRuntime;
  };
}

TEST_F(TReferenceCountableHandOffTest, LastReferenceOnTheAudioThreadDiesOnTheGuiThread)
{
  TCounted* pObject = new TCounted();
  TPtr<TCounted> pHolder(pObject);
  DropOnAudioThread(pHolder);
  EXPECT_EQ(0, sDeleted.load());
  // Still alive after the hand-off: -1 marks it as unreferenced and waiting for the GUI thread.
  EXPECT_EQ(-1, pObject->ReferenceCount());
  // Runs the queued deletion on the calling thread, which the fixture made the GUI thread.
  TThreadCommandQueues::ProcessPendingCommands();
  EXPECT_EQ(1, sDeleted.load());
  EXPECT_TRUE(sDeletedOnGui.load());
}

TEST_F(TReferenceCountableHandOffTest, LastReferenceOnTheGuiThreadDiesAtOnce)
{
  TPtr<TCounted> pHolder(new TCounted());
  pHolder = nullptr;
  EXPECT_EQ(1, sDeleted.load());
}

TEST_F(TReferenceCountableHandOffTest, ObjectsThatMayDieAnywhereDieOnTheAudioThread)
{
  // DeleteInGui is false here, so the audio thread deletes it directly and no queue processing is
  // needed.
  TPtr<TCounted> pHolder(new TCounted(false));
  DropOnAudioThread(pHolder);
  EXPECT_EQ(1, sDeleted.load());
  EXPECT_FALSE(sDeletedOnGui.load());
}

TEST_F(TReferenceCountableHandOffTest, GuiThreadAsksWhetherTheObjectMayBeDeleted)
{
  TCounted* pObject = new TCounted(true, false);
  TPtr<TCounted> pHolder(pObject);
  DropOnAudioThread(pHolder);
  TThreadCommandQueues::ProcessPendingCommands();
  EXPECT_EQ(0, sDeleted.load());
  EXPECT_EQ(-1, pObject->ReferenceCount());
  // MayBeDeleted returned false, so the test itself frees the object.
  delete pObject;
}
