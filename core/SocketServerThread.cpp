#include "core/SocketServer.h"

#include "core/Pair.h"
#include "core/SocketException.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

// The server thread: the TCP and the UDP loop. Every wait polls, so
// descriptor numbers are not limited to the first 1024, and every visit of a
// peer reads a bounded amount.

// ---- the server thread ----

int TSocketServer::ThreadMain(void* pServer)
{
  TSocketServer* pThis = static_cast<TSocketServer*>(pServer);
  {
    std::lock_guard<std::mutex> lock(pThis->mThreadStateLock);
    pThis->mServerThread = pthread_self();
  }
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
    LogUnhandledError(exception.what());
  }
  catch (const std::exception& exception)
  {
    mRunning.store(0);
    LogUnhandledError(exception.what());
  }
  catch (...)
  {
    mRunning.store(0);
    LogUnhandledError("unknown exception");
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
  bool acceptPaused = false;
  bool outOfDescriptorsReported = false;

  while (mRunning.load() == 1)
  {
    watched.clear();
    watchedClients.clear();
    std::vector<TPtr<TSocketClient>> closedClients;
    {
      TMutexLock lock(mClientsLock);
      // poll skips a negative descriptor: connections that are not taken now
      // wait in the backlog.
      const bool accepting = !acceptPaused && mClients.Count() < kMaxTcpClients;
      watched.push_back(pollfd{accepting ? Descriptor() : -1, POLLIN, 0});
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

    // A pause lasts one slice without the listener; then accepting is tried
    // again.
    acceptPaused = false;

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
      acceptPaused = !AcceptClients(outOfDescriptorsReported);
    }
    // A handler on this thread may have stopped the server, and dropped the
    // clients: the rest of this round is left undone.
    for (size_t i = 1; i < watched.size() && mRunning.load() == 1; ++i)
    {
      if (watched[i].revents != 0 && !VisitTcpClient(watchedClients[i - 1]))
      {
        DropEndedClient(watchedClients[i - 1]);
      }
    }
  }
}

bool TSocketServer::AcceptClients(bool& outOfDescriptorsReported)
{
  for (int accepted = 0;
       accepted < kMaxAcceptsPerVisit && ClientCount() < kMaxTcpClients && mRunning.load() == 1;
       ++accepted)
  {
    const int descriptor = accept(Descriptor(), nullptr, nullptr);
    if (descriptor == -1)
    {
      if (errno == EAGAIN || errno == EWOULDBLOCK)
      {
        return true;
      }
      // A connection that was reset before it could be taken, or a signal:
      // nothing wrong with the listener.
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
      {
        continue;
      }
      // Out of descriptors or memory: peers can cause this by opening
      // connections, so it must not end the server. The connection stays in
      // the backlog until a descriptor is free again.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
      {
        const int error = errno;
        if (!outOfDescriptorsReported)
        {
          outOfDescriptorsReported = true;
          try
          {
            TSocketException::ThrowWithSystemError("Socket accept call failed", error);
          }
          catch (const TSocketException& exception)
          {
            NotifyError(exception);
          }
        }
        return false;
      }
      TSocketException::ThrowWithSystemError("Socket accept call failed");
    }
    outOfDescriptorsReported = false;
    TPtr<TSocketClient> pClient = new TSocketClient(Protocol(), descriptor);
    {
      TMutexLock lock(mClientsLock);
      mClients.Append(pClient);
    }
    NotifyAccepted(pClient);
  }
  return true;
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

  // A handler on this thread may stop the server: the rest is dropped.
  for (int i = 0; i < datagrams.Count() && mRunning.load() == 1; ++i)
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
