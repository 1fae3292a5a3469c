#include "core/SocketServer.h"

#include "core/SocketException.h"
#include "core/SocketServerCommands.h"
#include "core/ThreadCommandQueues.h"
#include "core/ThreadManager.h"

namespace {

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
    TSocketServer::LogUnhandledError(exception.what());
  }
}

}

bool TSocketServer::DeliversDirectly() const
{
  return mNotificationThreadKind < 0 ||
    mNotificationThreadKind >= TThreadManager::kNumberOfThreadKinds;
}

void TSocketServer::NotifyAccepted(const TPtr<TSocketClient>& pClient)
{
  if (DeliversDirectly())
  {
    // A handler that stopped the server gets nothing more.
    if (!mStopRequested.load())
    {
      CallHandlerDirectly([&] { OnSocketAccepted(pClient); });
    }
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
    // A handler that stopped the server gets nothing more.
    if (!mStopRequested.load())
    {
      CallHandlerDirectly([&] { OnSocketMessage(pClient, pMessage); });
    }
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
      if (!mStopRequested.load())
      {
        OnSocketError(exception);
      }
      return;
    }
    TPtr<TCommand> pCommand(new TSocketErrorCommand(mServerId, exception));
    TThreadCommandQueues::Post(mNotificationThreadKind, pCommand);
  }
  catch (const std::exception& failure)
  {
    LogUnhandledError(failure.what());
  }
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
    LogUnhandledError(exception.what());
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
    LogUnhandledError(exception.what());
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
    LogUnhandledError(failure.what());
  }
}
