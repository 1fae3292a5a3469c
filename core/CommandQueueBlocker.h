#pragma once

// TCommandQueueBlocker: while it lives, no queue of the sender kind is run
// and flushes toward them return at once; commands posted meanwhile stay
// queued and run with the next processing after the blocker ends. Blocks
// nest. Sender -1 blocks nothing. Any thread; the scope ends on the thread
// that made it.
class TCommandQueueBlocker
{
public:
  explicit TCommandQueueBlocker(int senderKind);
  ~TCommandQueueBlocker();

  TCommandQueueBlocker(const TCommandQueueBlocker&) = delete;
  TCommandQueueBlocker& operator=(const TCommandQueueBlocker&) = delete;

private:
  int mSenderKind;
};
