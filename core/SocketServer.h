#pragma once

#include "core/List.h"
#include "core/Mutex.h"
#include "core/Ptr.h"
#include "core/SocketBase.h"
#include "core/SocketClient.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>

class TSocketException;

// TSocketServer: listens on a TCP port or receives on a UDP port with a
// thread of its own, and reports a new TCP client, each received chunk or
// datagram, and each failure through three handlers. With notification
// thread kind -1 or -2 the handlers run directly on the server thread (they
// must not block long); with any other kind they run on that kind's thread
// through posted commands, in posting order. Commands name the server by a
// process-unique id, so a notification that arrives after the server was
// stopped or destroyed is dropped without touching it.
//
// The server thread polls in slices of 10 ms and runs only while the
// process-wide socket enable flag is set. There is no framing: each chunk one
// receive returns on a TCP connection, and each UDP datagram, is one message.
//
// UDP senders are kept as records of their address and port (no socket of
// their own), at most kMaxUdpSenders of them; the oldest is forgotten first.
// A busy peer is read at most kMaxBytesPerVisit (TCP) or kMaxDatagramsPerVisit
// (UDP) per slice, so it cannot starve the others. A TCP server keeps at most
// kMaxTcpClients clients, and running out of descriptors pauses its accepting
// (with one error notification) instead of ending it: peers that open
// connections cannot stop the server.
//
// Threads: the owner's thread constructs, runs, stops, closes and destroys
// the server; the server thread runs the loops; the notification thread runs
// the commands. A server is destroyed only on its notification thread or
// after its thread has stopped and its commands have run. Subclasses that
// use direct delivery stop the server in their own destructor.
class TSocketServer : public TSocketBase
{
public:
  // Bound to an address (host name or dotted text) or to every local
  // address; TCP servers also listen with the backlog. Not running yet.
  TSocketServer(int notificationThreadKind, const TString& address, int port,
    int protocol, int listenBacklog);
  TSocketServer(int notificationThreadKind, int port, int protocol, int listenBacklog);
  ~TSocketServer() override;

  // Starts the server thread at the priority level (TThreadManager) and
  // waits up to 5000 ms for it; true when it runs, else throws. Only for a
  // server that is not running.
  bool Run(int priorityLevel);
  // Ends the server thread (waiting up to 5000 ms), runs the calling
  // thread's pending commands (whose notifications of this server then find
  // it stopped) and drops the clients. Returns at once when no server thread
  // is alive. Called from a handler on the server thread itself (direct
  // delivery), it only asks the thread to end and drops the clients: the
  // thread ends once the handler has returned, delivering nothing more.
  void Stop();
  bool IsRunning() const;
  // Whether the server thread exists (it may have ended on its own while
  // IsRunning still answers true, when the socket enable flag went off).
  bool IsThreadAlive() const;

  // One step of a caller's wait loop: runs the calling thread's pending
  // commands, then sleeps 1 ms.
  static void PollNotifications();

  // The client with exactly this peer address and port, or null. The
  // pointer stays valid while the client is in the list.
  TSocketClient* FindClient(const TString& address, unsigned short port) const;
  int ClientCount() const;

  int ServerId() const { return mServerId; }
  int NotificationThreadKind() const { return mNotificationThreadKind; }

  // Stops a running server, closes the socket and drops the clients.
  void CloseSocket() override;

  static constexpr int kMaxUdpSenders = 1024;
  static constexpr int kMaxBytesPerVisit = 256 * 1024;
  static constexpr int kMaxDatagramsPerVisit = 64;
  static constexpr int kMaxAcceptsPerVisit = 64;
  // Connections past this many TCP clients wait in the listen backlog until
  // a client leaves.
  static constexpr int kMaxTcpClients = 1024;

  // The handlers; see the class comment for the thread they run on.
  virtual void OnSocketError(const TSocketException& exception) = 0;
  virtual void OnSocketAccepted(TSocketClient* pClient) = 0;
  virtual void OnSocketMessage(TSocketClient* pClient, TSocketMessageBuffer* pMessage) = 0;

  // Runs a queued notification for the server registered under serverId:
  // nothing when that server is gone or stopped. A TReadableException from
  // the handler is logged. Called by the notification commands.
  static void DeliverAccepted(int serverId, TSocketClient* pClient);
  static void DeliverMessage(int serverId, TSocketClient* pClient,
    TSocketMessageBuffer* pMessage);
  static void DeliverError(int serverId, const TSocketException& exception);

  // Writes "Unhandled socket error: %s" under "Socket". Any thread.
  static void LogUnhandledError(const char* pMessage);

private:
  enum TThreadState
  {
    kThreadNone,     // no thread made yet, or the last one has ended
    kThreadStarting, // made, not yet running its loop
    kThreadRunning
  };

  TSocketServer(int notificationThreadKind, const TString* pAddress, int port, int protocol,
    int listenBacklog);
  void Register();
  void Unregister();
  static TSocketServer* FindDeliverableServer(int serverId);

  static int ThreadMain(void* pServer);
  void ThreadLoop();
  void TcpLoop();
  void UdpLoop();
  bool ShouldLoopEnd() const;
  // Reads one TCP client; false when it has ended and must be dropped.
  // False when the process ran out of descriptors: accepting pauses for a
  // slice, and only the first failure of a run of them is reported.
  bool AcceptClients(bool& outOfDescriptorsReported);
  bool VisitTcpClient(const TPtr<TSocketClient>& pClient);
  void ReceiveUdpDatagrams();
  TSocketClient* UdpSenderRecord(const TString& address, unsigned short port);
  void DropEndedClient(const TPtr<TSocketClient>& pClient);

  bool DeliversDirectly() const;
  bool IsServerThread() const;
  void NotifyAccepted(const TPtr<TSocketClient>& pClient);
  void NotifyMessage(const TPtr<TSocketClient>& pClient,
    const TPtr<TSocketMessageBuffer>& pMessage);
  void NotifyError(const TSocketException& exception);

  // Waits up to timeoutMs for the server thread to leave `state`.
  bool WaitWhileThreadState(TThreadState state, int timeoutMs);
  bool WaitForThreadEnd(int timeoutMs);
  void SetThreadState(TThreadState state);

  std::atomic<int64_t> mRunning;
  // Set by the owner's Stop and close: queued notifications are dropped.
  std::atomic<bool> mStopRequested;
  // Replaces a pair of auto-reset events: a state under one lock cannot be
  // left set by an earlier thread, and the thread's last touch of this
  // object is the unlock after its final state change.
  mutable std::mutex mThreadStateLock;
  std::condition_variable mThreadStateChanged;
  TThreadState mThreadState;
  pthread_t mServerThread;

  mutable TMutex mClientsLock;
  TList<TPtr<TSocketClient>> mClients;
  int mNotificationThreadKind;
  int mServerId;
};
