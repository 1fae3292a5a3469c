#include "core/SocketServer.h"

#include "core/Log.h"
#include "core/Pair.h"
#include "core/SocketException.h"
#include "core/SocketServerCommands.h"
#include "core/System.h"
#include "core/ThreadCommandQueues.h"
#include "core/ThreadManager.h"

#include <cerrno>
#include <chrono>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace {

// The registry of live servers by id. Made on first use and never destroyed,
// so that a server released during static destruction still finds it.
TMutex& RegistryLock()
{
  static TMutex* pLock = new TMutex();
  return *pLock;
}

std::map<int, TSocketServer*>& RegisteredServers()
{
  static std::map<int, TSocketServer*>* pServers = new std::map<int, TSocketServer*>();
  return *pServers;
}

std::atomic<int> sLastServerId(0);

void LogUnhandledSocketError(const char* pMessage)
{
  TLog::Instance()->Printf("Socket", "Unhandled socket error: %s", pMessage);
}

// A handler called on the server thread: a socket failure it raises is
// handled like one of the loop's own; anything else is logged, so that the
// thread goes on.
template <class TCall>
void CallHandlerDirectly(const TCall& call)
{
  try
  {
    call();
  }
  catch (const TSocketException&)
  {
    throw;
  }
  catch (const std::exception& exception)
  {
    LogUnhandledSocketError(exception.what());
  }
}

}

// ---- construction and destruction ----

TSocketServer::TSocketServer(int notificationThreadKind, const TString& address,
  int port, int protocol, int listenBacklog)
  : TSocketBase(protocol),
    mRunning(0),
    mStopRequested(false),
    mThreadState(kThreadNone),
    mNotificationThreadKind(notificationThreadKind),
    mServerId(0)
{
  Construct(&address, port, listenBacklog);
}

TSocketServer::TSocketServer(int notificationThreadKind, int port, int protocol,
  int listenBacklog)
  : TSocketBase(protocol),
    mRunning(0),
    mStopRequested(false),
    mThreadState(kThreadNone),
    mNotificationThreadKind(notificationThreadKind),
    mServerId(0)
{
  Construct(nullptr, port, listenBacklog);
}

void TSocketServer::Construct(const TString* pAddress, int port, int listenBacklog)
{
  Register();
  try
  {
    // Only a TCP listener may share its port with connections in TIME_WAIT.
    // A UDP socket with SO_REUSEADDR would let another local socket bind the
    // same port and take its datagrams.
    if (IsTcp())
    {
      SetReusable(true);
    }
    SetBlocking(false);
    if (pAddress)
    {
      Bind(*pAddress, port);
    }
    else
    {
      Bind(port);
    }
    if (IsTcp() && listen(Descriptor(), listenBacklog) == -1)
    {
      TSocketException::ThrowWithSystemError("Socket set listening failed");
    }
  }
  catch (...)
  {
    Unregister();
    throw;
  }
}

TSocketServer::~TSocketServer()
{
  if (IsRunning())
  {
    try
    {
      Stop();
    }
    catch (const TSocketException& exception)
    {
      LogUnhandledSocketError(exception.what());
    }
  }
  else
  {
    // A thread that ended on a failure, or one that started after Run gave
    // up on it, may still be on its way out.
    mStopRequested.store(true);
    WaitForThreadEnd(5000);
  }
  Unregister();
}

void TSocketServer::Register()
{
  TMutexLock lock(RegistryLock());
  mServerId = sLastServerId.fetch_add(1) + 1;
  RegisteredServers()[mServerId] = this;
}

void TSocketServer::Unregister()
{
  TMutexLock lock(RegistryLock());
  RegisteredServers().erase(mServerId);
}

// ---- running and stopping ----

bool TSocketServer::IsRunning() const
{
  return mRunning.load() == 1;
}

bool TSocketServer::IsThreadAlive() const
{
  std::lock_guard<std::mutex> lock(mThreadStateLock);
  return mThreadState != kThreadNone;
}

bool TSocketServer::Run(int priorityLevel)
{
  // A thread that ended on a failure may still be finishing.
  if (!WaitForThreadEnd(5000))
  {
    TSocketException::Throw("Failed to start a socket server thread");
  }

  mStopRequested.store(false);
  mRunning.store(1);
  SetThreadState(kThreadStarting);
  if (TThreadManager::CreateThread(&TSocketServer::ThreadMain, this, -1, priorityLevel) == 0)
  {
    mRunning.store(0);
    SetThreadState(kThreadNone);
    TSocketException::Throw("Failed to create a socket server thread");
  }
  if (!WaitWhileThreadState(kThreadStarting, 5000))
  {
    // The thread, should it start later, sees running 0 and ends at once.
    mRunning.store(0);
    TSocketException::Throw("Failed to start a socket server thread");
  }
  return true;
}

void TSocketServer::Stop()
{
  mStopRequested.store(true);
  mRunning.store(0);
  if (!WaitForThreadEnd(5000))
  {
    TSocketException::Throw("Timeout while stopping the server socket");
  }
  if (TThreadCommandQueues::Exists())
  {
    TThreadCommandQueues::ProcessPendingCommands();
  }
  TMutexLock lock(mClientsLock);
  mClients.Empty();
}

void TSocketServer::CloseSocket()
{
  if (IsRunning())
  {
    Stop();
  }
  else
  {
    mStopRequested.store(true);
    WaitForThreadEnd(5000);
  }
  TSocketBase::CloseSocket();
  TMutexLock lock(mClientsLock);
  mClients.Empty();
}

void TSocketServer::PollNotifications()
{
  if (TThreadCommandQueues::Exists())
  {
    TThreadCommandQueues::ProcessPendingCommands();
  }
  TSystem::Sleep(1);
}

void TSocketServer::SetThreadState(TThreadState state)
{
  std::lock_guard<std::mutex> lock(mThreadStateLock);
  mThreadState = state;
  mThreadStateChanged.notify_all();
}

bool TSocketServer::WaitWhileThreadState(TThreadState state, int timeoutMs)
{
  std::unique_lock<std::mutex> lock(mThreadStateLock);
  return mThreadStateChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
    [this, state] { return mThreadState != state; });
}

bool TSocketServer::WaitForThreadEnd(int timeoutMs)
{
  std::unique_lock<std::mutex> lock(mThreadStateLock);
  return mThreadStateChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
    [this] { return mThreadState == kThreadNone; });
}

// ---- clients ----

TSocketClient* TSocketServer::FindClient(const TString& address, unsigned short port) const
{
  TMutexLock lock(mClientsLock);
  for (int i = 0; i < mClients.Count(); ++i)
  {
    TSocketClient* pClient = mClients[i];
    if (pClient->PeerPort() == port && pClient->PeerAddress() == address)
    {
      return pClient;
    }
  }
  return nullptr;
}

int TSocketServer::ClientCount() const
{
  TMutexLock lock(mClientsLock);
  return mClients.Count();
}

void TSocketServer::DropEndedClient(const TPtr<TSocketClient>& pClient)
{
  try
  {
    // The base close keeps the peer's address readable for the handlers of
    // the client's last messages, which may still be queued.
    if (pClient->IsOpen())
    {
      pClient->TSocketBase::CloseSocket();
    }
  }
  catch (const TSocketException& exception)
  {
    NotifyError(exception);
  }
  TMutexLock lock(mClientsLock);
  for (int i = 0; i < mClients.Count(); ++i)
  {
    if (mClients[i].Object() == pClient.Object())
    {
      mClients.Remove(i);
      break;
    }
  }
}

// ---- the server thread ----

int TSocketServer::ThreadMain(void* pServer)
{
  TSocketServer* pThis = static_cast<TSocketServer*>(pServer);
  pThis->SetThreadState(kThreadRunning);
  pThis->ThreadLoop();
  // The last touch of the server: Stop and the destructor may proceed as
  // soon as this state is seen.
  pThis->SetThreadState(kThreadNone);
  return 1;
}

void TSocketServer::ThreadLoop()
{
  try
  {
    if (IsTcp())
    {
      TcpLoop();
    }
    else
    {
      UdpLoop();
    }
  }
  catch (const TSocketException& exception)
  {
    mRunning.store(0);
    NotifyError(exception);
  }
  catch (const TReadableException& exception)
  {
    mRunning.store(0);
    LogUnhandledSocketError(exception.what());
  }
  catch (const std::exception& exception)
  {
    mRunning.store(0);
    LogUnhandledSocketError(exception.what());
  }
  catch (...)
  {
    mRunning.store(0);
    LogUnhandledSocketError("unknown exception");
  }
}

bool TSocketServer::ShouldLoopEnd() const
{
  return mRunning.load() != 1 || !SocketsEnabled();
}

void TSocketServer::TcpLoop()
{
  std::vector<pollfd> watched;
  std::vector<TPtr<TSocketClient>> watchedClients;

  while (mRunning.load() == 1)
  {
    watched.clear();
    watchedClients.clear();
    watched.push_back(pollfd{Descriptor(), POLLIN, 0});
    std::vector<TPtr<TSocketClient>> closedClients;
    {
      TMutexLock lock(mClientsLock);
      for (int i = 0; i < mClients.Count(); ++i)
      {
        // A client its user closed would never be reported again by poll.
        if (!mClients[i]->IsOpen())
        {
          closedClients.push_back(mClients[i]);
          continue;
        }
        watched.push_back(pollfd{mClients[i]->Descriptor(), POLLIN, 0});
        watchedClients.push_back(mClients[i]);
      }
    }
    for (const TPtr<TSocketClient>& pClient : closedClients)
    {
      DropEndedClient(pClient);
    }

    const int ready = poll(watched.data(), watched.size(), 10);
    if (ShouldLoopEnd())
    {
      break;
    }
    if (ready < 0)
    {
      if (errno == EINTR)
      {
        continue;
      }
      TSocketException::ThrowWithSystemError("Socket select failed");
    }
    if (ready == 0)
    {
      continue;
    }

    if (watched[0].revents != 0)
    {
      AcceptClients();
    }
    for (size_t i = 1; i < watched.size(); ++i)
    {
      if (watched[i].revents != 0 && !VisitTcpClient(watchedClients[i - 1]))
      {
        DropEndedClient(watchedClients[i - 1]);
      }
    }
  }
}

void TSocketServer::AcceptClients()
{
  for (int accepted = 0; accepted < kMaxAcceptsPerVisit; ++accepted)
  {
    const int descriptor = accept(Descriptor(), nullptr, nullptr);
    if (descriptor == -1)
    {
      if (errno == EAGAIN || errno == EWOULDBLOCK)
      {
        return;
      }
      // A connection that was reset before it could be taken, or a signal:
      // nothing wrong with the listener.
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
      {
        continue;
      }
      TSocketException::ThrowWithSystemError("Socket accept call failed");
    }
    TPtr<TSocketClient> pClient = new TSocketClient(Protocol(), descriptor);
    {
      TMutexLock lock(mClientsLock);
      mClients.Append(pClient);
    }
    NotifyAccepted(pClient);
  }
}

bool TSocketServer::VisitTcpClient(const TPtr<TSocketClient>& pClient)
{
  bool ended = false;
  try
  {
    TList<TPtr<TSocketMessageBuffer>> messages;
    int bytesRead = 0;
    while (bytesRead < kMaxBytesPerVisit)
    {
      char* const pBuffer = ReceiveBuffer();
      const ssize_t count = recv(pClient->Descriptor(), pBuffer, size_t(ReceiveChunkSize()), 0);
      if (count > 0)
      {
        messages.Append(TPtr<TSocketMessageBuffer>(new TSocketMessageBuffer(pBuffer, int(count))));
        bytesRead += int(count);
        continue;
      }
      if (count == 0)
      {
        ended = true;
        break;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK)
      {
        break;
      }
      if (errno == EINTR)
      {
        continue;
      }
      TSocketException::ThrowWithSystemError("Socket receive call failed");
    }
    for (int i = 0; i < messages.Count(); ++i)
    {
      NotifyMessage(pClient, messages[i]);
    }
  }
  catch (const TSocketException& exception)
  {
    NotifyError(exception);
    ended = true;
  }
  return !ended;
}

void TSocketServer::UdpLoop()
{
  while (mRunning.load() == 1)
  {
    const int ready = WaitForDescriptor(Descriptor(), POLLIN, 10);
    if (ShouldLoopEnd())
    {
      break;
    }
    if (ready < 0)
    {
      TSocketException::ThrowWithSystemError("Socket select failed");
    }
    if (ready == 0)
    {
      continue;
    }
    try
    {
      ReceiveUdpDatagrams();
    }
    catch (const TSocketException& exception)
    {
      NotifyError(exception);
    }
  }
}

void TSocketServer::ReceiveUdpDatagrams()
{
  TList<TPair<TPtr<TSocketMessageBuffer>, sockaddr_in>> datagrams;
  for (int received = 0; received < kMaxDatagramsPerVisit; ++received)
  {
    sockaddr_in sender = {};
    socklen_t senderLength = sizeof(sender);
    char* const pBuffer = ReceiveBuffer();
    const ssize_t count = recvfrom(Descriptor(), pBuffer, size_t(ReceiveChunkSize()), 0,
      reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (count >= 0)
    {
      datagrams.Append(MakePair(
        TPtr<TSocketMessageBuffer>(new TSocketMessageBuffer(pBuffer, int(count))), sender));
      if (count == 0)
      {
        break;
      }
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK)
    {
      break;
    }
    if (errno == EINTR)
    {
      continue;
    }
    TSocketException::ThrowWithSystemError("Socket receive call failed");
  }

  for (int i = 0; i < datagrams.Count(); ++i)
  {
    const sockaddr_in& sender = datagrams[i].second;
    TPtr<TSocketClient> pSender = UdpSenderRecord(AddressText(sender), ntohs(sender.sin_port));
    NotifyMessage(pSender, datagrams[i].first);
  }
}

TSocketClient* TSocketServer::UdpSenderRecord(const TString& address, unsigned short port)
{
  TMutexLock lock(mClientsLock);
  TSocketClient* pExisting = FindClient(address, port);
  if (pExisting)
  {
    return pExisting;
  }
  // Bounded, so that a peer varying its source port cannot grow the list
  // without end; the oldest sender is forgotten first.
  if (mClients.Count() >= kMaxUdpSenders)
  {
    mClients.Remove(0);
  }
  TPtr<TSocketClient> pSender = new TSocketClient(Protocol(), address, port);
  mClients.Append(pSender);
  return pSender;
}

// ---- notifications ----

bool TSocketServer::DeliversDirectly() const
{
  return mNotificationThreadKind < 0 ||
    mNotificationThreadKind >= TThreadManager::kNumberOfThreadKinds;
}

void TSocketServer::NotifyAccepted(const TPtr<TSocketClient>& pClient)
{
  if (DeliversDirectly())
  {
    CallHandlerDirectly([&] { OnSocketAccepted(pClient); });
    return;
  }
  TPtr<TCommand> pCommand(new TSocketAcceptedCommand(mServerId, pClient));
  TThreadCommandQueues::Post(mNotificationThreadKind, pCommand);
}

void TSocketServer::NotifyMessage(const TPtr<TSocketClient>& pClient,
  const TPtr<TSocketMessageBuffer>& pMessage)
{
  if (DeliversDirectly())
  {
    CallHandlerDirectly([&] { OnSocketMessage(pClient, pMessage); });
    return;
  }
  TPtr<TCommand> pCommand(new TSocketMessageCommand(mServerId, pClient, pMessage));
  TThreadCommandQueues::Post(mNotificationThreadKind, pCommand);
}

void TSocketServer::NotifyError(const TSocketException& exception)
{
  // A failure while reporting a failure can only be logged.
  try
  {
    if (DeliversDirectly())
    {
      OnSocketError(exception);
      return;
    }
    TPtr<TCommand> pCommand(new TSocketErrorCommand(mServerId, exception));
    TThreadCommandQueues::Post(mNotificationThreadKind, pCommand);
  }
  catch (const std::exception& failure)
  {
    LogUnhandledSocketError(failure.what());
  }
}

TSocketServer* TSocketServer::FindDeliverableServer(int serverId)
{
  TSocketServer* pServer = nullptr;
  {
    TMutexLock lock(RegistryLock());
    const std::map<int, TSocketServer*>::const_iterator it = RegisteredServers().find(serverId);
    if (it != RegisteredServers().end())
    {
      pServer = it->second;
    }
  }
  // A server its owner has stopped takes no more notifications. One whose
  // thread ended on a failure still gets the ones queued before, and the
  // failure itself.
  if (pServer && pServer->mStopRequested.load())
  {
    return nullptr;
  }
  return pServer;
}

void TSocketServer::DeliverAccepted(int serverId, TSocketClient* pClient)
{
  TSocketServer* pServer = FindDeliverableServer(serverId);
  if (!pServer)
  {
    return;
  }
  try
  {
    pServer->OnSocketAccepted(pClient);
  }
  catch (const TReadableException& exception)
  {
    LogUnhandledSocketError(exception.what());
  }
}

void TSocketServer::DeliverMessage(int serverId, TSocketClient* pClient,
  TSocketMessageBuffer* pMessage)
{
  TSocketServer* pServer = FindDeliverableServer(serverId);
  if (!pServer)
  {
    return;
  }
  try
  {
    pServer->OnSocketMessage(pClient, pMessage);
  }
  catch (const TReadableException& exception)
  {
    LogUnhandledSocketError(exception.what());
  }
}

void TSocketServer::DeliverError(int serverId, const TSocketException& exception)
{
  TSocketServer* pServer = FindDeliverableServer(serverId);
  if (!pServer)
  {
    return;
  }
  try
  {
    pServer->OnSocketError(exception);
  }
  catch (const TReadableException& failure)
  {
    LogUnhandledSocketError(failure.what());
  }
}
