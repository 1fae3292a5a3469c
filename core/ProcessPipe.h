#pragma once

#include "core/InterProcessEvent.h"
#include "core/MemoryMappedFile.h"
#include "core/String.h"

// TProcessPipe: a block of shared memory and two named semaphores between
// two processes. One side creates the pipe and hands its three names to the
// other, which opens it by them. A side writes into the memory, posts its
// trigger event to wake the peer and waits on its wait event for the answer;
// the two events are used crosswise, so the creator's trigger ends the
// opener's wait and the opener's trigger ends the creator's wait. What the
// bytes mean is the business of the layer above.
//
// Every failure is written to the log under "ProcessPipe" and answered with
// false; nothing here throws.
//
// Threads: Trigger, Wait and CancelWait from any thread, without allocating
// or locking (fit for the audio thread). Create, Open, Close and Unlink only
// while no other thread uses the pipe: stop the serving thread first
// (CancelWait, then wait for it to end). Pipes may be created on several
// threads at once.
class TProcessPipe
{
public:
  // The three names a peer needs, always as seen from the creating side.
  class TNames
  {
  public:
    TNames();
    TNames(const TString& memoryFilePath, const TString& triggerEventName,
      const TString& waitEventName);

    TString MemoryFilePath() const { return mMemoryFilePath; }
    TString TriggerEventName() const { return mTriggerEventName; }
    TString WaitEventName() const { return mWaitEventName; }

  private:
    TString mMemoryFilePath;
    TString mTriggerEventName;
    TString mWaitEventName;
  };

  // A closed pipe.
  TProcessPipe();
  // Closes what is still open; a semaphore that this side created loses its
  // name. The memory file itself stays (see Unlink).
  ~TProcessPipe();

  TProcessPipe(const TProcessPipe&) = delete;
  TProcessPipe& operator=(const TProcessPipe&) = delete;

  // A new pipe of size bytes (above 0) under fresh names: the memory file
  // "PipeMemory-<n>" in the process's temporary folder and the semaphores
  // "TVL_PipeTrigger-<pid>-<n>" and "TVL_PipeWait-<pid>-<n>".
  bool Create(int size);
  // Opens a pipe that another process created. The memory file must be a
  // regular file of exactly expectedSize bytes, the size the two sides
  // agreed on. A failure closes what this call opened and removes nothing.
  bool Open(const TNames& names, int expectedSize);

  // The names to hand to the peer; meaningful on the creating side.
  TNames Names() const;

  // Unmaps the memory, closes the trigger event, then the wait event.
  void Close();
  // Deletes the memory file, then unlinks the trigger event's name, then the
  // wait event's name; stops at the first that fails. The creating side
  // calls it after Close (which already unlinked its semaphores, so the
  // result is false then; it is for tidiness only).
  bool Unlink();

  // True while the memory is mapped.
  bool IsOpen() const;
  // The mapped bytes, or null when closed.
  void* Memory() const;
  // Length of the mapped bytes, 0 when closed.
  int Size() const;

  // Wakes the peer.
  void Trigger();
  // Waits for the peer: -1 without limit, 0 takes only a wake-up that is
  // already there, else milliseconds. True when woken.
  bool Wait(int milliseconds);
  // Posts this side's own wait event: a thread of this process blocked in
  // Wait on this pipe returns true at once, or the next Wait does.
  void CancelWait();

private:
  bool CreateNamed(int size);
  bool OpenNamed(const TNames& names, int expectedSize);

  TMemoryMappedFile mMemory;
  TInterProcessEvent mTriggerEvent;
  TInterProcessEvent mWaitEvent;
};
