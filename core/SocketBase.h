#pragma once

#include "core/Array.h"
#include "core/ReferenceCountable.h"
#include "core/String.h"

#include <netinet/in.h>

// TSocketBase: one IPv4 socket of the operating system, TCP or UDP, and its
// bound local side. Always held by counted pointer. Every failure throws
// TSocketException. Waits never use select, so descriptor numbers are not
// limited to the first 1024.
//
// The process-wide socket enable flag (false at start) lets socket server
// threads run; the scripting bridge's socket module switches it on at start
// and off at stop.
//
// Threads: a socket belongs to one thread at a time (its mode flags and
// receive buffer have no lock). The class operations (IsPortInUse, the
// enable flag) may be called from any thread.
class TSocketBase : public TReferenceCountable
{
public:
  // The protocol codes the constructors take: 0 UDP, anything else TCP.
  enum
  {
    kProtocolUdp = 0,
    kProtocolTcp = 1
  };

  // A new socket of the protocol (descriptor in blocking mode,
  // SO_REUSEADDR off).
  explicit TSocketBase(int protocol);
  // Takes over a connected descriptor (one returned by accept). When the
  // constructor throws, the descriptor is closed.
  TSocketBase(int protocol, int descriptor);
  ~TSocketBase() override;

  TSocketBase(const TSocketBase&) = delete;
  TSocketBase& operator=(const TSocketBase&) = delete;

  int Protocol() const { return mProtocol; }
  bool IsTcp() const { return mProtocol != kProtocolUdp; }
  bool IsOpen() const { return mDescriptor != -1; }
  int Descriptor() const { return mDescriptor; }

  // The bound local address in dotted text (empty before binding and after
  // close) and port (0xFFFF then).
  TString LocalAddress() const { return mLocalAddress; }
  unsigned short LocalPort() const { return mLocalPort; }

  // Closes through the virtual CloseSocket.
  void Close();
  // Closes the descriptor and resets the fields; closing a closed socket
  // throws "Socket shut down failed".
  virtual void CloseSocket();

  // Nothing happens when the mode is already as asked.
  void SetBlocking(bool blocking);
  void SetReusable(bool reusable);

  // Binds to an address (host name or dotted text) and port, or to every
  // local address, then fetches the bound address and port.
  void Bind(const TString& address, int port);
  void Bind(int port);

  // True when a fresh socket of the protocol cannot be bound there (without
  // SO_REUSEADDR); a name that cannot be resolved counts as in use. No
  // socket stays open.
  static bool IsPortInUse(const TString& address, int port, int protocol);

  // The process-wide socket enable flag. Any thread.
  static void EnableSockets();
  static void DisableSockets();
  static bool SocketsEnabled();

protected:
  // A socket object that never gets a descriptor of its own (the record of
  // a UDP server's sender).
  struct TNoDescriptor {};
  TSocketBase(int protocol, TNoDescriptor);

  // Resolves a host name or dotted address (the first IPv4 address found).
  static sockaddr_in ResolveAddress(const TString& address, int port);
  static TString AddressText(const sockaddr_in& address);

  // getsockname into the local address and port.
  void FetchLocalAddress();
  // getpeername into address and port; 0, or the errno of the failure.
  int FetchPeerAddress(TString& address, unsigned short& port) const;

  // The scratch space for one receive call, made on first use.
  char* ReceiveBuffer();
  int ReceiveChunkSize() const { return mReceiveChunkSize; }

  // Waits until the descriptor has one of the events or the timeout passes:
  // >0 ready, 0 timeout, <0 failure with errno set. A negative timeout is
  // refused (EINVAL) rather than waiting without limit.
  static int WaitForDescriptor(int descriptor, short events, int timeoutMs);

private:
  void QueryReceiveChunkSize();

  int mProtocol;
  int mDescriptor;
  bool mBlocking;
  bool mReusable;
  TString mLocalAddress;
  unsigned short mLocalPort;
  int mReceiveChunkSize;
  TArray<char> mReceiveBuffer;
};
