#include "core/SocketServer.h"

#include "core/Log.h"
#include "core/SocketException.h"
#include "core/System.h"
#include "core/ThreadCommandQueues.h"
#include "core/ThreadManager.h"

#include <chrono>
#include <map>
#include <sys/socket.h>

// The construction, lifetime and client list of a socket server; its thread
// lives in SocketServerThread.cpp, its notifications in
// SocketServerNotifications.cpp.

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

}

void TSocketServer::LogUnhandledError(const char* pMessage)
{
  TLog::Instance()->Printf("Socket", "Unhandled socket error: %s", pMessage);
}

// ---- construction and destruction ----

TSocketServer::TSocketServer(int notificationThreadKind, const TString& address,
  int port, int protocol, int listenBacklog)
  : TSocketServer(notificationThreadKind, &address, port, protocol, listenBacklog)
{
}

TSocketServer::TSocketServer(int notificationThreadKind, int port, int protocol,
  int listenBacklog)
  : TSocketServer(notificationThreadKind, static_cast<const TString*>(nullptr), port,
      protocol, listenBacklog)
{
}

// pAddress null binds to every local address.
TSocketServer::TSocketServer(int notificationThreadKind, const TString* pAddress, int port,
  int protocol, int listenBacklog)
  : TSocketBase(protocol),
    mRunning(0),
    mStopRequested(false),
    mThreadState(kThreadNone),
    mServerThread(),
    mNotificationThreadKind(notificationThreadKind),
    mServerId(0)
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
      LogUnhandledError(exception.what());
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

// ---- running and stopping ----

bool TSocketServer::IsRunning() const
{
  return mRunning.load() == 1;
}

bool TSocketServer::IsServerThread() const
{
  std::lock_guard<std::mutex> lock(mThreadStateLock);
  return mThreadState == kThreadRunning && pthread_equal(mServerThread, pthread_self());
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
  if (IsServerThread())
  {
    // Waiting here would wait for this very call to return.
    TMutexLock lock(mClientsLock);
    mClients.Empty();
    return;
  }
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
    if (!IsServerThread())
    {
      WaitForThreadEnd(5000);
    }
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
