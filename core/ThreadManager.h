#pragma once

#include "core/Mutex.h"

#include <pthread.h>

template <typename T> class TThreadLocalRegistry;

// TThreadManager: which role ("thread kind") each thread of the process plays,
// and the one routine that creates threads.
//
// A thread may act as one of seven kinds; command queues are addressed by
// kind, command pools chosen by it, observers live on a kind. A thread has at
// most one kind at a time; entering a kind or a kind scope changes it, the
// scope puts the old one back. Several threads may act as the same kind at
// once (the server's request loop takes the kind of the request it executes
// while the audio thread acts as "Audio"): everything kept per kind copes
// with that; a kind counts as busy while at least one thread acts as it.
//
// Entering a kind takes no lock: it waits only while a command-queue flush
// runs that kind's commands on another thread because no thread acted as
// the kind (TActForKindScope), so that such commands never overlap the
// kind's own work (the audio thread's block, say). Threads that enter or
// act as the same kind never wait for each other.
//
// Threads: every static function works on the calling thread's own record
// and may be called from any thread between CreateInstance and
// DestroyInstance (both on the main thread, while no other thread of the
// system runs). CreateThread works at any time. Without an instance every
// thread reports no kind and entering a kind does nothing.
class TThreadManager
{
public:
  enum TThreadKind
  {
    kNoThreadKind = -1,
    kMidiThread = 0,        // "MIDI"
    kMidiServerThread = 1,  // "MIDI Server"
    kAudioThread = 2,       // "Audio"
    kGuiThread = 3,         // "GUI"
    kGuiIdleThread = 4,     // "GUI Idle"
    kFileThread = 5,        // "FILE"
    kFilePreloadThread = 6, // "FILE Preload"

    kNumberOfThreadKinds = 7
  };

  // Priority levels of CreateThread: 0 lowest .. 4 highest of the default
  // policy; 5 asks for real-time scheduling.
  enum
  {
    kLowestPriority = 0,
    kRealTimePriority = 5
  };

  // Real-time priorities never go above this, whatever the policy allows.
  static constexpr int kMaxRealTimePriority = 95;

  // The calling thread's role: kind and slave index, both -1 when none.
  struct TLocalThreadInfo
  {
    int mKind;
    int mSlaveIndex;
  };

  typedef int (*TThreadFunction)(void* pUserData);

  // Start-up and shutdown of the process-wide instance. CreateInstance makes
  // the calling thread the GUI thread. Main thread only.
  static void CreateInstance();
  static void DestroyInstance();
  static bool Exists();

  // The calling thread's kind 0..6; -1 without a kind or for a slave.
  static int CurrentThreadKind();
  static bool IsCurrentThreadKind(int kind);
  // The slave index, -1 when the thread is no slave.
  static int CurrentSlaveIndex();
  // The kind a slave works for; -1 when the thread is no slave.
  static int CurrentSlaveThreadKind();
  static bool IsCurrentThreadSlaveOf(int kind);
  // The kind's name; "AUDIO Slaves" for slaves of "Audio", else "???".
  static const char* CurrentThreadName();
  // The name of a kind 0..6, "???" for anything else.
  static const char* ThreadKindName(int kind);

  // The calling thread becomes that kind 0..6 (waiting, like a kind scope,
  // only for a flush that acts for the kind).
  static void EnterThreadKind(int kind);
  // The calling thread stops acting as any kind (the kind it really acts
  // as stops being counted busy, whatever kind is named).
  static void LeaveThreadKind(int kind);

  // True while at least one thread acts as the kind (not as its slave).
  static bool IsThreadKindBusy(int kind);
  // The mutex that a command-queue flush holds while it decides whether to
  // act for an idle kind and for as long as it does; it serialises those
  // flushes. Entering the kind does not take it. Null without an instance
  // or for an invalid kind.
  static TMutex* ThreadKindMutex(int kind);

  // Creates a detached thread that runs function(pUserData) acting as kind
  // (-1: none), at priority level 0..5. Returns the thread, 0 on failure.
  static pthread_t CreateThread(TThreadFunction function, void* pUserData,
    int kind, int priorityLevel);

  // The priority of a level for a scheduling policy.
  static int PriorityForLevel(int policy, int level);
  // The priority a real-time thread asks for under SCHED_RR or SCHED_FIFO:
  // the policy's highest, but never above kMaxRealTimePriority.
  static int RealTimePriority(int policy);
  // Applies a level's priority to a thread within its own policy.
  static void SetThreadPriority(pthread_t thread, int level);

  // Lets the calling thread act as (kind, slave index) until the scope ends,
  // then puts its previous role back. Either may be -1. Takes no lock; it
  // waits only while a flush acts on another thread for the kind it takes
  // (when it begins) or takes back (when it ends).
  class TThreadKindScope
  {
  public:
    TThreadKindScope(int kind, int slaveIndex = -1);
    ~TThreadKindScope();

    TThreadKindScope(const TThreadKindScope&) = delete;
    TThreadKindScope& operator=(const TThreadKindScope&) = delete;

  private:
    TLocalThreadInfo mOld;
    TLocalThreadInfo mNew;
  };

  // Lets the calling thread act as an idle kind on its behalf (the command
  // queue flushes), while its own kind stays marked busy: nobody else may
  // run its own kind's commands meanwhile. The caller holds the kind's mutex
  // for the whole scope. The kind is taken over only when no thread acts as
  // it (IsActing); threads that enter it meanwhile wait until the scope has
  // ended.
  class TActForKindScope
  {
  public:
    explicit TActForKindScope(int kind);
    ~TActForKindScope();

    TActForKindScope(const TActForKindScope&) = delete;
    TActForKindScope& operator=(const TActForKindScope&) = delete;

    // False when some thread acted as the kind already: nothing changed.
    bool IsActing() const { return mActing; }

  private:
    TLocalThreadInfo mOld;
    int mKind;
    bool mActing;
  };

private:
  TThreadManager();
  ~TThreadManager();

  static TLocalThreadInfo* LocalInfo();
  // Counts the calling thread in as acting as the kind, first waiting for a
  // flush that acts for it on another thread.
  static void JoinKind(int kind);
  static void MarkIdle(int kind);

  static bool IsPlainKind(const TLocalThreadInfo& info)
  {
    return info.mSlaveIndex == -1 && info.mKind >= 0 &&
      info.mKind < kNumberOfThreadKinds;
  }

  struct TImpl;
  TImpl* mpImpl;
};
