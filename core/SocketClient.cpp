#include "core/SocketClient.h"

#include "core/SocketException.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

TSocketClient::TSocketClient(const TString& address, int port, int protocol,
  int connectTimeoutMs)
  : TSocketBase(protocol),
    mConnected(false),
    mPeerPort(0xFFFF)
{
  SetReusable(true);
  SetBlocking(false);

  const sockaddr_in peer = ResolveAddress(address, port);
  if (connect(Descriptor(), reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == -1)
  {
    if (errno != EINPROGRESS && errno != EAGAIN)
    {
      TSocketException::ThrowWithSystemError("Socket connect failed");
    }
    const int ready = WaitForDescriptor(Descriptor(), POLLOUT, connectTimeoutMs);
    if (ready < 0)
    {
      TSocketException::ThrowWithSystemError("Socket connect failed");
    }
    if (ready == 0)
    {
      TSocketException::Throw("Socket connection timed out");
    }
  }

  // A refused connection makes the descriptor writable too; the peer fetch
  // then reports it as not connected.
  mConnected = true;
  FetchLocalAddress();
  const int error = FetchPeerAddress(mPeerAddress, mPeerPort);
  if (error != 0)
  {
    TSocketException::ThrowWithSystemError("Socket fetch of foreign address failed", error);
  }
}

TSocketClient::TSocketClient(int protocol, int descriptor)
  : TSocketBase(protocol, descriptor),
    mConnected(false),
    mPeerPort(0xFFFF)
{
  SetReusable(true);
  SetBlocking(false);
  mConnected = FetchPeerAddress(mPeerAddress, mPeerPort) == 0;
}

TSocketClient::TSocketClient(int protocol)
  : TSocketBase(protocol),
    mConnected(false),
    mPeerPort(0xFFFF)
{
  SetReusable(true);
  SetBlocking(false);
}

TSocketClient::TSocketClient(int protocol, const TString& peerAddress,
  unsigned short peerPort)
  : TSocketBase(protocol, TNoDescriptor()),
    mConnected(false),
    mPeerAddress(peerAddress),
    mPeerPort(peerPort)
{
}

TSocketClient::~TSocketClient() = default;

void TSocketClient::CloseSocket()
{
  TSocketBase::CloseSocket();
  mConnected = false;
  mPeerAddress.Clear();
  mPeerPort = 0xFFFF;
  mpPendingData = nullptr;
}

void TSocketClient::Send(const char* pData, int length)
{
  int sent = 0;
  while (sent < length)
  {
    // MSG_NOSIGNAL: a peer that has closed must give EPIPE, not end the
    // process with SIGPIPE, whatever the signal set-up of this thread.
    const ssize_t result = send(Descriptor(), pData + sent, size_t(length - sent), MSG_NOSIGNAL);
    if (result == -1)
    {
      if (errno == EINTR)
      {
        continue;
      }
      TSocketException::ThrowWithSystemError("Socket send failed");
    }
    sent += int(result);
  }
}

bool TSocketClient::ReceiveAll(TPtr<TSocketMessageBuffer>& result, int timeoutMs)
{
  // While the pending buffer is in the result, bytes read are appended to
  // that same buffer; it stays pending when the receive fails.
  result = mpPendingData;
  try
  {
    const int ready = WaitForDescriptor(Descriptor(), POLLIN, timeoutMs);
    if (ready < 0)
    {
      TSocketException::ThrowWithSystemError("Socket select failed");
    }
    if (ready == 0)
    {
      mpPendingData = nullptr;
      return !result.IsNull();
    }

    int bytesRead = 0;
    while (bytesRead < kMaxBytesPerReceive)
    {
      char* const pBuffer = ReceiveBuffer();
      const ssize_t count = recv(Descriptor(), pBuffer, size_t(ReceiveChunkSize()), 0);
      if (count > 0)
      {
        if (result.IsNull())
        {
          result = new TSocketMessageBuffer(pBuffer, int(count));
        }
        else
        {
          result->Append(pBuffer, int(count));
        }
        bytesRead += int(count);
        continue;
      }
      if (count == 0 && !IsTcp())
      {
        // An empty datagram: a datagram socket has no end of stream, and a
        // peer must not be able to close this one. It counts towards the
        // bound so that a flood of them cannot keep this call reading.
        ++bytesRead;
        continue;
      }
      if (count == 0)
      {
        // End of stream: what is in hand goes first; the next call sees
        // the end again.
        if (!result.IsNull() && result->Size() > 0)
        {
          break;
        }
        TSocketBase::CloseSocket();
        TSocketException::Throw("Socket was disconnected by server");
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
  }
  catch (...)
  {
    result = nullptr;
    throw;
  }

  mpPendingData = nullptr;
  return !result.IsNull() && result->Size() > 0;
}

void TSocketClient::HandOverPendingFront(TPtr<TSocketMessageBuffer>& result, int length,
  int skip)
{
  const int pendingSize = mpPendingData->Size();
  if (length == pendingSize)
  {
    result = mpPendingData;
    mpPendingData = nullptr;
    return;
  }
  const char* const pBytes = mpPendingData->Data().Buffer();
  result = new TSocketMessageBuffer(pBytes, length);
  const int restStart = length + skip;
  if (restStart < pendingSize)
  {
    mpPendingData = new TSocketMessageBuffer(pBytes + restStart, pendingSize - restStart);
  }
  else
  {
    mpPendingData = nullptr;
  }
}

TSocketClient::TMoreBytes TSocketClient::ReceiveMoreBytes(TPtr<TSocketMessageBuffer>& result,
  int timeoutMs)
{
  const int notedSize = mpPendingData.IsNull() ? 0 : mpPendingData->Size();
  TPtr<TSocketMessageBuffer> received;
  if (!ReceiveAll(received, timeoutMs))
  {
    return kNoBytes;
  }
  mpPendingData = received;
  if (mpPendingData->Size() == notedSize)
  {
    // No new byte within the wait: hand over what there is.
    result = mpPendingData;
    mpPendingData = nullptr;
    return kNoNewBytes;
  }
  return kNewBytes;
}

bool TSocketClient::ReceiveBytes(TPtr<TSocketMessageBuffer>& result, int count,
  int timeoutMs)
{
  result = nullptr;
  if (count < 0)
  {
    count = 0;
  }
  for (;;)
  {
    if (!mpPendingData.IsNull() && mpPendingData->Size() >= count)
    {
      HandOverPendingFront(result, count, 0);
      return true;
    }
    const TMoreBytes more = ReceiveMoreBytes(result, timeoutMs);
    if (more != kNewBytes)
    {
      return more == kNoNewBytes;
    }
  }
}

bool TSocketClient::ReceiveLine(TPtr<TSocketMessageBuffer>& result, int timeoutMs)
{
  result = nullptr;
  for (;;)
  {
    if (!mpPendingData.IsNull())
    {
      const char* const pBytes = mpPendingData->Data().Buffer();
      const int pendingSize = mpPendingData->Size();
      // A line end further in than the longest line is not looked for: the
      // line is handed over in pieces instead.
      const int searchEnd = std::min(pendingSize, kMaxLineLength + 1);
      for (int i = 0; i < searchEnd; ++i)
      {
        if (pBytes[i] != '\r' && pBytes[i] != '\n')
        {
          continue;
        }
        const bool crLf = pBytes[i] == '\r' && i + 1 < pendingSize && pBytes[i + 1] == '\n';
        HandOverPendingFront(result, i, crLf ? 2 : 1);
        return true;
      }
      if (pendingSize > kMaxLineLength)
      {
        HandOverPendingFront(result, kMaxLineLength, 0);
        return true;
      }
    }
    const TMoreBytes more = ReceiveMoreBytes(result, timeoutMs);
    if (more != kNewBytes)
    {
      return more == kNoNewBytes;
    }
  }
}
