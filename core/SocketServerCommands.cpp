/*
 * Each command's Execute hands its server id and the pointers it holds to the matching
 * TSocketServer::Deliver function on the notification thread. The server lookup by id decides
 * whether any handler runs.
 */
#include "core/SocketServerCommands.h"

#include "core/SocketServer.h"

TSocketAcceptedCommand::TSocketAcceptedCommand(int serverId,
  const TPtr<TSocketClient>& pClient)
  : mServerId(serverId),
    mpClient(pClient)
{
}

void TSocketAcceptedCommand::Execute()
{
  // mpClient stays held by this command until it is destroyed, so the raw pointer passed here
  // outlives the handler call.
  TSocketServer::DeliverAccepted(mServerId, mpClient);
}

TSocketMessageCommand::TSocketMessageCommand(int serverId,
  const TPtr<TSocketClient>& pClient, const TPtr<TSocketMessageBuffer>& pMessage)
  : mServerId(serverId),
    mpClient(pClient),
    mpMessage(pMessage)
{
}

void TSocketMessageCommand::Execute()
{
  TSocketServer::DeliverMessage(mServerId, mpClient, mpMessage);
}

TSocketErrorCommand::TSocketErrorCommand(int serverId, const TSocketException& exception)
  : mServerId(serverId),
    mException(exception)
{
}

void TSocketErrorCommand::Execute()
{
  TSocketServer::DeliverError(mServerId, mException);
}
