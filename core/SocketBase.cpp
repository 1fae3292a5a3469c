/*
 * Wraps one IPv4 socket descriptor: the constructors open or adopt it and size the receive scratch
 * buffer from SO_RCVBUF, the setters change blocking and address-reuse modes only when they differ
 * from the cached flags, and Bind resolves the address and then reads back the bound address and
 * port. CloseSocket releases the descriptor and resets the cached fields to the values the
 * delegated constructor starts with. Converting local or peer addresses to text runs under one
 * process-wide lock. WaitForDescriptor uses poll, retrying after signals, for the timed waits of
 * derived classes. Each failed system call shown here, except getpeername, throws a
 * TSocketException carrying errno.
 */
#include "core/SocketBase.h"

#include "core/Log.h"
#include "core/Mutex.h"
#include "core/SocketClient.h"
#include "core/SocketException.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Atomic loads and stores let any thread switch or test the flag without a lock.
std::atomic<bool> sSocketsEnabled(false);

// Serialises every fetch of a socket's local or peer address together with
// its conversion to text.
TMutex& AddressLock()
{
  // A function-local static is built once on first call, thread-safely under C++11 rules.
  static TMutex sLock;
  return sLock;
}

}

// The other constructors delegate to this one, so that once they run their
// own bodies the destructor closes what they opened should they throw.
TSocketBase::TSocketBase(int protocol, TNoDescriptor)
  : mProtocol(protocol),
    mDescriptor(-1),
    mBlocking(true),
    mReusable(false),
    mLocalPort(0xFFFF),
    mReceiveChunkSize(0)
{
}

TSocketBase::TSocketBase(int protocol)
  : TSocketBase(protocol, TNoDescriptor())
{
  // Any protocol code other than kProtocolUdp gives a TCP stream socket.
  if (protocol == kProtocolUdp)
  {
    mDescriptor = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  }
  else
  {
    mDescriptor = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  }
  if (mDescriptor == -1)
  {
    // The destructor runs after this throw, but it skips the close because the descriptor is still
    // -1.
    TSocketException::ThrowWithSystemError("Socket creation failed");
  }
  // If this query throws, the destructor closes the new descriptor, since the delegated
  // constructor has already finished.
  QueryReceiveChunkSize();
}

TSocketBase::TSocketBase(int protocol, int descriptor)
  : TSocketBase(protocol, TNoDescriptor())
{
  // From here on the descriptor belongs to this object: a throw from either call below runs the
  // destructor, which closes it.
  mDescriptor = descriptor;
  FetchLocalAddress();
  QueryReceiveChunkSize();
}

TSocketBase::~TSocketBase()
{
  // A closed socket is skipped, since closing -1 would fail and throw.
  if (mDescriptor != -1)
  {
    try
    {
      TSocketBase::CloseSocket();
    }
    catch (const TSocketException& exception)
    {
      // A destructor must not throw, so a failed close is only logged.
      TLog::Instance()->Printf("Socket", "Unhandled socket error: %s", exception.what());
    }
  }
}

void TSocketBase::QueryReceiveChunkSize()
{
  int size = 0;
  socklen_t length = sizeof(size);
  if (getsockopt(mDescriptor, SOL_SOCKET, SO_RCVBUF, &size, &length) == -1)
  {
    TSocketException::ThrowWithSystemError("Socket message length query failed");
  }
  // A reported size below 1 falls back to 8192, so ReceiveBuffer never sizes the scratch space to
  // zero; a report of 212992 is used as it stands.
  mReceiveChunkSize = size < 1 ? 8192 : size;
}

void TSocketBase::Close()
{
  CloseSocket();
}

void TSocketBase::CloseSocket()
{
  // A failed close throws before any field is reset, so the object still counts as open.
  if (close(mDescriptor) == -1)
  {
    TSocketException::ThrowWithSystemError("Socket shut down failed");
  }
  mDescriptor = -1;
  mBlocking = true;
  mReusable = false;
  mLocalPort = 0xFFFF;
  // The chunk size is not reset; it stays as measured for this object.
  mLocalAddress.Clear();
  mReceiveBuffer.Empty();
}

void TSocketBase::SetBlocking(bool blocking)
{
  // Comparing with the cached flag saves both fcntl calls when nothing would change.
  if (blocking == mBlocking)
  {
    return;
  }
  const int flags = fcntl(mDescriptor, F_GETFL);
  if (flags == -1)
  {
    TSocketException::ThrowWithSystemError("Socket failed to change blocking mode");
  }
  // Only O_NONBLOCK is toggled; the other status flags are written back as read.
  const int newFlags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (fcntl(mDescriptor, F_SETFL, newFlags) == -1)
  {
    TSocketException::ThrowWithSystemError("Socket failed to change blocking mode");
  }
  // Updated only after both calls succeed, so a throw leaves the cache as it was.
  mBlocking = blocking;
}

void TSocketBase::SetReusable(bool reusable)
{
  if (reusable == mReusable)
  {
    return;
  }
  const int value = reusable ? 1 : 0;
  if (setsockopt(mDescriptor, SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value)) == -1)
  {
    TSocketException::ThrowWithSystemError("Socket set port reusable failed");
  }
  // Cached only on success, like the blocking mode.
  mReusable = reusable;
}

void TSocketBase::Bind(const TString& address, int port)
{
  // A name that does not resolve throws before the descriptor is touched.
  const sockaddr_in resolved = ResolveAddress(address, port);
  if (bind(mDescriptor, reinterpret_cast<const sockaddr*>(&resolved), sizeof(resolved)) == -1)
  {
    TSocketException::ThrowWithSystemError("Socket set of local address and port failed");
  }
  // Read back rather than copied from the request, so a port of 0 shows as the port the system
  // chose.
  FetchLocalAddress();
}

void TSocketBase::Bind(int port)
{
  sockaddr_in any = {};
  any.sin_family = AF_INET;
  // Host and port go into network byte order, as bind expects.
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons((unsigned short)port);
  if (bind(mDescriptor, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) == -1)
  {
    TSocketException::ThrowWithSystemError("Socket set of local port failed");
  }
  FetchLocalAddress();
}

bool TSocketBase::IsPortInUse(const TString& address, int port, int protocol)
{
  TPtr<TSocketClient> pProbe;
  try
  {
    pProbe = new TSocketClient(protocol);
    // The probe's constructor turns SO_REUSEADDR on; it is turned off again so the bind test runs
    // without it.
    pProbe->SetReusable(false);
    pProbe->Bind(address, port);
    pProbe->Close();
    // The bind succeeded, so the port counts as free, and the probe is already closed.
    return false;
  }
  catch (const TSocketException&)
  {
    // Closed here rather than with the last reference, which may be
    // handed to another thread for deletion.
    if (pProbe && pProbe->IsOpen())
    {
      try
      {
        pProbe->Close();
      }
      catch (const TSocketException&)
      {
      }
    }
    // Any socket failure, a failed lookup or probe creation included, counts as in use.
    return true;
  }
}

void TSocketBase::EnableSockets()
{
  sSocketsEnabled.store(true);
}

void TSocketBase::DisableSockets()
{
  sSocketsEnabled.store(false);
}

bool TSocketBase::SocketsEnabled()
{
  return sSocketsEnabled.load();
}

sockaddr_in TSocketBase::ResolveAddress(const TString& address, int port)
{
  // getaddrinfo, unlike gethostbyname, may run on several threads at once.
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  addrinfo* pResult = nullptr;
  const int error = getaddrinfo(address.CString(3), nullptr, &hints, &pResult);
  // A nonzero code or an empty list is a failure; a list that was returned must still be freed.
  if (error != 0 || !pResult)
  {
    if (pResult)
    {
      freeaddrinfo(pResult);
    }
    TSocketException::Throw("Socket failed to resolve host name");
  }
  sockaddr_in resolved = {};
  for (const addrinfo* pEntry = pResult; pEntry; pEntry = pEntry->ai_next)
  {
    // The first IPv4 entry large enough to hold a sockaddr_in is taken.
    if (pEntry->ai_family == AF_INET && pEntry->ai_addrlen >= sizeof(sockaddr_in))
    {
      resolved = *reinterpret_cast<const sockaddr_in*>(pEntry->ai_addr);
      break;
    }
  }
  freeaddrinfo(pResult);
  // resolved was zeroed, so an unset family means no entry qualified.
  if (resolved.sin_family != AF_INET)
  {
    TSocketException::Throw("Socket failed to resolve host name");
  }
  // No service was asked of the lookup, so the port is set here.
  resolved.sin_port = htons((unsigned short)port);
  return resolved;
}

TString TSocketBase::AddressText(const sockaddr_in& address)
{
  char text[INET_ADDRSTRLEN] = {};
  // INET_ADDRSTRLEN fits the longest dotted text plus its terminator; the zeroed buffer gives
  // empty text should inet_ntop fail.
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
  // Each byte of the dotted text is one character.
  return TString(text);
}

void TSocketBase::FetchLocalAddress()
{
  // The lock covers the system call and the text conversion together, across all sockets.
  TMutexLock lock(AddressLock());
  sockaddr_in local = {};
  socklen_t length = sizeof(local);
  if (getsockname(mDescriptor, reinterpret_cast<sockaddr*>(&local), &length) == -1)
  {
    TSocketException::ThrowWithSystemError("Socket fetch of foreign address failed");
  }
  mLocalAddress = AddressText(local);
  mLocalPort = ntohs(local.sin_port);
}

int TSocketBase::FetchPeerAddress(TString& address, unsigned short& port) const
{
  TMutexLock lock(AddressLock());
  sockaddr_in peer = {};
  socklen_t length = sizeof(peer);
  if (getpeername(mDescriptor, reinterpret_cast<sockaddr*>(&peer), &length) == -1)
  {
    // Failure is returned as the errno value rather than thrown, and address and port are left
    // unchanged.
    return errno;
  }
  address = AddressText(peer);
  port = ntohs(peer.sin_port);
  return 0;
}

char* TSocketBase::ReceiveBuffer()
{
  // Resized only when the size differs from the chunk size, so the first call allocates and later
  // calls reuse the buffer, until a close empties it.
  if (mReceiveBuffer.Size() != mReceiveChunkSize)
  {
    mReceiveBuffer.SetSize(mReceiveChunkSize);
  }
  return mReceiveBuffer.Buffer();
}

int TSocketBase::WaitForDescriptor(int descriptor, short events, int timeoutMs)
{
  if (timeoutMs < 0)
  {
    errno = EINVAL;
    return -1;
  }
  // poll would silently ignore a closed socket's -1 and just time out.
  if (descriptor < 0)
  {
    errno = EBADF;
    return -1;
  }
  pollfd entry = {};
  entry.fd = descriptor;
  entry.events = events;
  for (;;)
  {
    // An error or hang-up on the descriptor also makes poll return 1, so a positive result does
    // not prove the asked event occurred.
    const int result = poll(&entry, 1, timeoutMs);
    // A signal that interrupts the wait is no failure of the socket.
    if (result == -1 && errno == EINTR)
    {
      continue;
    }
    return result;
  }
}
