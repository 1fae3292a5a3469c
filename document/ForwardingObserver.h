#pragma once

#include "document/Observer.h"
#include "document/ObserverCallback.h"

// TForwardingObserver: a small observer that passes every notification it
// receives on to one bound callback, on the thread where the notification
// is delivered. It lets an object that is not itself an observer (a list, a
// window implementation) react to subjects with a home thread of its
// choosing. T names the class it forwards for.
//
// Threads: as TObserver; attach its Relay to subjects:
//   subject.Attach(TObserverCallback(pForwarder, &TForwardingObserver<T>::Relay));
template <class T>
class TForwardingObserver : public TObserver
{
public:
  TForwardingObserver(int homeThreadKind, const TObserverCallback& callback)
    : TObserver(homeThreadKind), mCallback(callback) {}

  void Relay(TSubject* pSubject, int reason) { mCallback(pSubject, reason); }

  // The callback that attaches Relay of this forwarder.
  TObserverCallback RelayCallback()
  {
    return TObserverCallback(this, &TForwardingObserver<T>::Relay);
  }

private:
  TObserverCallback mCallback;
};
