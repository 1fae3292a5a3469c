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
  // the socket and throws "Socket was disconnected by server"; on UDP an
  // empty datagram is no end and is skipped.
  bool ReceiveAll(TPtr<TSocketMessageBuffer>& result, int timeoutMs);
  // Exactly count bytes, or fewer when no new byte came within one wait.
  bool ReceiveBytes(TPtr<TSocketMessageBuffer>& result, int count, int timeoutMs);
  // The bytes up to the next CR, LF or CR LF (dropped), or a partial line
  // when no new byte came within one wait. A line longer than
  // kMaxLineLength comes in pieces of that length, so that a peer that never
  // ends its line cannot grow the pending bytes without bound.
  bool ReceiveLine(TPtr<TSocketMessageBuffer>& result, int timeoutMs);

  // The base close, then the peer and the pending bytes are forgotten.
  void CloseSocket() override;

  // The most bytes one ReceiveAll reads from the system; the rest stays
  // there for the next call, so a peer that never pauses cannot make one
  // call read forever.
  static constexpr int kMaxBytesPerReceive = 1024 * 1024;
  static constexpr int kMaxLineLength = 1024 * 1024;

private:
  enum TMoreBytes
  {
    kNoBytes,    // nothing was pending and nothing came
    kNoNewBytes, // nothing came: the pending bytes were handed over
    kNewBytes    // new bytes were added to the pending ones
  };
  // One wait for bytes after the pending ones (the short run and partial
  // line rules of ReceiveBytes and ReceiveLine).
  TMoreBytes ReceiveMoreBytes(TPtr<TSocketMessageBuffer>& result, int timeoutMs);
  // Hands over the first length pending bytes and keeps those after them
  // and skip more (a line end) pending.
  void HandOverPendingFront(TPtr<TSocketMessageBuffer>& result, int length, int skip);

  TPtr<TSocketMessageBuffer> mpPendingData;
  bool mConnected;
  TString mPeerAddress;
  unsigned short mPeerPort;
};
