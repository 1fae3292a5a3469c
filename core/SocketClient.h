#pragma once

#include "core/Ptr.h"
#include "core/SocketBase.h"
#include "core/SocketMessageBuffer.h"

// TSocketClient: a socket with a peer. Connects with a timeout, sends every
// byte or throws, and receives in three modes (everything ready, a counted
// run of bytes, a line); surplus bytes stay pending for the next receive.
// All sockets made here are non-blocking; every wait is bounded by a timeout
// in milliseconds (0 only polls; a negative timeout fails).
//
// Threads: a client belongs to one thread at a time. Send may also be
// called on a client that a socket server reads on its own thread; the
// receive operations must not be used on such clients.
class TSocketClient : public TSocketBase
{
public:
  // Resolves address (host name or dotted text) and connects within the
  // timeout. UDP only records the destination, which always succeeds.
  TSocketClient(const TString& address, int port, int protocol, int connectTimeoutMs);
  // A client on an accepted descriptor; unconnected when its peer cannot be
  // found any more.
  TSocketClient(int protocol, int descriptor);
  // An unconnected client with a socket of its own.
  explicit TSocketClient(int protocol);
  // The record of a UDP server's sender: its address and port, with no
  // socket of its own (replies go through a connecting client).
  TSocketClient(int protocol, const TString& peerAddress, unsigned short peerPort);
  ~TSocketClient() override;

  bool IsConnected() const { return mConnected; }
  TString PeerAddress() const { return mPeerAddress; }
  unsigned short PeerPort() const { return mPeerPort; }

  // Sends all bytes or throws "Socket send failed". A peer that has gone
  // gives an error, never SIGPIPE. A length of 0 sends nothing.
  void Send(const char* pData, int length);

  // The pending bytes and everything ready within the timeout. False when
  // nothing could be handed over. End of stream with nothing in hand closes
  // the socket and throws "Socket was disconnected by server".
  bool ReceiveAll(TPtr<TSocketMessageBuffer>& result, int timeoutMs);
  // Exactly count bytes, or fewer when no new byte came within one wait.
  bool ReceiveBytes(TPtr<TSocketMessageBuffer>& result, int count, int timeoutMs);
  // The bytes up to the next CR, LF or CR LF (dropped), or a partial line
  // when no new byte came within one wait.
  bool ReceiveLine(TPtr<TSocketMessageBuffer>& result, int timeoutMs);

  // The base close, then the peer and the pending bytes are forgotten.
  void CloseSocket() override;

  // The most bytes one ReceiveAll reads from the system; the rest stays
  // there for the next call, so a peer that never pauses cannot make one
  // call read forever.
  static constexpr int kMaxBytesPerReceive = 1024 * 1024;

private:
  TPtr<TSocketMessageBuffer> mpPendingData;
  bool mConnected;
  TString mPeerAddress;
  unsigned short mPeerPort;
};
