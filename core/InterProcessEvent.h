#pragma once

#include "core/String.h"

#include <semaphore.h>

// TInterProcessEvent: one named POSIX semaphore, the wake-up half of a
// process pipe. One side posts, the other waits.
//
// An event that Create made owns its name and unlinks it when closed; an
// event that Open found never unlinks anything on its own.
//
// Threads: Create, Open, Close and Unlink by one thread at a time while no
// other thread uses the event. Post and Wait from any thread; they neither
// allocate nor take locks, so the audio thread may use them.
class TInterProcessEvent
{
public:
  // Closed, not created, empty name.
  TInterProcessEvent();
  // Closes when open (and so unlinks a name that this object created).
  ~TInterProcessEvent();

  TInterProcessEvent(const TInterProcessEvent&) = delete;
  TInterProcessEvent& operator=(const TInterProcessEvent&) = delete;

  // A new semaphore (mode 0644, count 0) under a name that must not exist
  // yet. The name is kept also on failure; a failure leaves any semaphore of
  // that name alone, since it is not ours.
  bool Create(const TString& name);
  // An existing semaphore made by someone else.
  bool Open(const TString& name);

  bool IsOpen() const;
  // True when Create made the semaphore that this object holds or held.
  bool IsCreator() const;

  // Wakes one waiter. Does nothing while closed.
  void Post();
  // -1 waits without limit, 0 only takes a post that is already there, any
  // other positive count waits that many milliseconds on the monotonic
  // clock. True when a post was taken; a time-out, a signal, a closed event
  // or another negative count give false.
  bool Wait(int milliseconds);

  // sem_close; unlinks the name when this object created the semaphore.
  void Close();
  // sem_unlink of the name, whoever made it. True on success.
  bool Unlink();

  TString Name() const;

private:
  sem_t* mpSemaphore;
  bool mCreated;
  TString mName;
};
