#pragma once

// An observer for tests that records every call it gets: subject, reason,
// the thread kind it ran on and the notification origin seen inside.

#include "core/ThreadManager.h"
#include "document/Observer.h"
#include "document/Subject.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class TRecordingObserver : public TObserver
{
public:
  struct TCall
  {
    TSubject* mpSubject;
    int mReason;
    int mThreadKind;
    int mOrigin;
  };

  explicit TRecordingObserver(int homeThreadKind, std::atomic<int>* pDestroyed = nullptr)
    : TObserver(homeThreadKind), mpDestroyed(pDestroyed) {}
  ~TRecordingObserver() override
  {
    if (mpDestroyed)
    {
      ++*mpDestroyed;
    }
  }

  void Changed(TSubject* pSubject, int reason)
  {
    {
      std::lock_guard<std::mutex> lock(mCallsMutex);
      mCalls.push_back(TCall{pSubject, reason, TThreadManager::CurrentThreadKind(),
        TSubject::NotificationOrigin()});
    }
    if (mOnCall)
    {
      mOnCall(pSubject, reason);
    }
  }

  // A second member function, so that one observer can hold two different
  // callbacks.
  void OtherChanged(TSubject* pSubject, int reason) { Changed(pSubject, reason); }

  TObserverCallback Callback() { return TObserverCallback(this, &TRecordingObserver::Changed); }
  TObserverCallback OtherCallback()
  {
    return TObserverCallback(this, &TRecordingObserver::OtherChanged);
  }

  std::vector<TCall> Calls()
  {
    std::lock_guard<std::mutex> lock(mCallsMutex);
    return mCalls;
  }
  std::vector<int> Reasons()
  {
    std::vector<int> reasons;
    for (const TCall& call : Calls())
    {
      reasons.push_back(call.mReason);
    }
    return reasons;
  }
  void ClearCalls()
  {
    std::lock_guard<std::mutex> lock(mCallsMutex);
    mCalls.clear();
  }

  // Runs inside every call, after it was recorded.
  std::function<void(TSubject*, int)> mOnCall;

private:
  std::atomic<int>* mpDestroyed;
  std::mutex mCallsMutex;
  std::vector<TCall> mCalls;
};
