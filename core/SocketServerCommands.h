#pragma once

#include "core/Command.h"
#include "core/Ptr.h"
#include "core/SocketClient.h"
#include "core/SocketException.h"
#include "core/SocketMessageBuffer.h"

// The notifications a socket server posts from its thread to its
// notification thread kind. Each names the server by id and keeps its client
// and bytes alive until it has run; a server that is gone or stopped by then
// is not touched (TSocketServer::DeliverAccepted and friends).

class TSocketAcceptedCommand : public TCommand
{
public:
  TSocketAcceptedCommand(int serverId, const TPtr<TSocketClient>& pClient);
  void Execute() override;

private:
  int mServerId;
  TPtr<TSocketClient> mpClient;
};

class TSocketMessageCommand : public TCommand
{
public:
  TSocketMessageCommand(int serverId, const TPtr<TSocketClient>& pClient,
    const TPtr<TSocketMessageBuffer>& pMessage);
  void Execute() override;

private:
  int mServerId;
  TPtr<TSocketClient> mpClient;
  TPtr<TSocketMessageBuffer> mpMessage;
};

class TSocketErrorCommand : public TCommand
{
public:
  // The copy of the exception is not logged again.
  TSocketErrorCommand(int serverId, const TSocketException& exception);
  void Execute() override;

private:
  int mServerId;
  TSocketException mException;
};
