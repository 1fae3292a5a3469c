#include "core/CoreRuntime.h"
#include "core/Log.h"
#include "core/Memory.h"
#include "core/SocketClient.h"
#include "core/SocketException.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The framework for one test, with `main` taken as running so that
// deletions and frees behave as in the program.
class SocketClientTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    InitCoreRuntime();
  }
  void TearDown() override
  {
    ExitCoreRuntime();
  }

  TMemory::TAssumeMainRunningScope mAssumeMainRunning;
};

sockaddr_in LoopbackAddress(int port)
{
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons((unsigned short)port);
  return address;
}

// Binds a raw socket to a free loopback port; that port.
int BindToLoopback(int descriptor)
{
  sockaddr_in address = LoopbackAddress(0);
  EXPECT_EQ(0, bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  socklen_t length = sizeof(address);
  getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A plain listening TCP socket on the loopback address: the peer of the
// client under test, driven directly through the system calls.
class TLoopbackListener
{
public:
  explicit TLoopbackListener(int backlog = 4)
  {
    mDescriptor = socket(AF_INET, SOCK_STREAM, 0);
    mPort = BindToLoopback(mDescriptor);
    EXPECT_EQ(0, listen(mDescriptor, backlog));
  }
  ~TLoopbackListener() { close(mDescriptor); }

  int Port() const { return mPort; }
  int Descriptor() const { return mDescriptor; }

  // The next connection; the caller closes it.
  int Accept() const { return accept(mDescriptor, nullptr, nullptr); }

private:
  int mDescriptor;
  int mPort;
};

void SendRaw(int descriptor, const std::string& bytes)
{
  ASSERT_EQ(ssize_t(bytes.size()), send(descriptor, bytes.data(), bytes.size(), 0));
}

std::string Text(const TPtr<TSocketMessageBuffer>& pBuffer)
{
  if (pBuffer.IsNull())
  {
    return "<null>";
  }
  return std::string(pBuffer->Data().Buffer(), size_t(pBuffer->Size()));
}

std::string MessageOf(const std::function<void()>& action)
{
  try
  {
    action();
  }
  catch (const TSocketException& exception)
  {
    return exception.what();
  }
  return "<no exception>";
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The log opens its file on the first line (every socket exception writes
// one), so a line is written first to keep that file out of the count.
int OpenDescriptorCount()
{
  TLog::Instance()->Write("Test", "counting descriptors");
  int count = 0;
  DIR* pDirectory = opendir("/proc/self/fd");
  while (readdir(pDirectory))
  {
    ++count;
  }
  closedir(pDirectory);
  return count;
}

// A connected pair: the client under test and the raw peer descriptor.
struct TConnection
{
  explicit TConnection(const TLoopbackListener& listener)
    : mpClient(new TSocketClient("127.0.0.1", listener.Port(), TSocketBase::kProtocolTcp, 1000)),
      mPeer(listener.Accept())
  {
  }
  ~TConnection()
  {
    if (mPeer != -1)
    {
      close(mPeer);
    }
  }
  void ClosePeer()
  {
    close(mPeer);
    mPeer = -1;
  }

  TPtr<TSocketClient> mpClient;
  int mPeer;
};

}

TEST_F(SocketClientTest, ConnectsAndKnowsBothSides)
{
  TLoopbackListener listener;
  TConnection connection(listener);
  TSocketClient& client = *connection.mpClient;
  ASSERT_NE(-1, connection.mPeer);
  EXPECT_TRUE(client.IsOpen());
  EXPECT_TRUE(client.IsConnected());
  EXPECT_EQ("127.0.0.1", std::string(client.PeerAddress().CString(2)));
  EXPECT_EQ(listener.Port(), client.PeerPort());
  EXPECT_EQ("127.0.0.1", std::string(client.LocalAddress().CString(2)));
  EXPECT_NE(0xFFFF, client.LocalPort());

  client.CloseSocket();
  EXPECT_FALSE(client.IsOpen());
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(0, client.PeerAddress().Length());
  EXPECT_EQ(0xFFFF, client.PeerPort());
  EXPECT_EQ(0xFFFF, client.LocalPort());
}

TEST_F(SocketClientTest, ResolvesHostNames)
{
  TLoopbackListener listener;
  TPtr<TSocketClient> pClient =
    new TSocketClient("localhost", listener.Port(), TSocketBase::kProtocolTcp, 1000);
  EXPECT_EQ("127.0.0.1", std::string(pClient->PeerAddress().CString(2)));
  const int peer = listener.Accept();
  close(peer);

  EXPECT_EQ("Socket failed to resolve host name", MessageOf([&] {
    TSocketClient client("", listener.Port(), TSocketBase::kProtocolTcp, 100);
  }));
}

TEST_F(SocketClientTest, SendAndReceiveAll)
{
  TLoopbackListener listener;
  TConnection connection(listener);
  TSocketClient& client = *connection.mpClient;

  client.Send("hello", 5);
  client.Send("", 0);
  char received[8] = {};
  ASSERT_EQ(5, recv(connection.mPeer, received, sizeof(received), 0));
  EXPECT_EQ("hello", std::string(received, 5));

  TPtr<TSocketMessageBuffer> pResult;
  // Nothing there: a zero timeout only polls.
  EXPECT_FALSE(client.ReceiveAll(pResult, 0));
  EXPECT_TRUE(pResult.IsNull());

  SendRaw(connection.mPeer, "abc");
  SendRaw(connection.mPeer, "def");
  ASSERT_TRUE(client.ReceiveAll(pResult, 1000));
  // Both sends were there before the call, so one call takes them both.
  EXPECT_EQ("abcdef", Text(pResult));
}

TEST_F(SocketClientTest, WaitsOnDescriptorsBeyondTheFirst1024)
{
  rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  const int highDescriptor = 1500;
  if (limit.rlim_cur <= rlim_t(highDescriptor))
  {
    GTEST_SKIP() << "descriptor limit " << limit.rlim_cur;
  }

  TLoopbackListener listener;
  const int connector = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = LoopbackAddress(listener.Port());
  ASSERT_EQ(0, connect(connector, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
  const int accepted = listener.Accept();
  ASSERT_EQ(highDescriptor, dup2(accepted, highDescriptor));
  close(accepted);

  // The client takes over the high descriptor, as it does one from accept.
  TPtr<TSocketClient> pClient = new TSocketClient(TSocketBase::kProtocolTcp, highDescriptor);
  EXPECT_TRUE(pClient->IsConnected());
  SendRaw(connector, "far");
  TPtr<TSocketMessageBuffer> pResult;
  ASSERT_TRUE(pClient->ReceiveAll(pResult, 1000));
  EXPECT_EQ("far", Text(pResult));
  close(connector);
}

TEST_F(SocketClientTest, PeerSendsThreeBytesAndCloses)
{
  TLoopbackListener listener;
  TConnection connection(listener);
  TSocketClient& client = *connection.mpClient;

  SendRaw(connection.mPeer, "xyz");
  connection.ClosePeer();

  TPtr<TSocketMessageBuffer> pResult;
  ASSERT_TRUE(client.ReceiveAll(pResult, 1000));
  EXPECT_EQ("xyz", Text(pResult));

  EXPECT_EQ("Socket was disconnected by server",
    MessageOf([&] { client.ReceiveAll(pResult, 1000); }));
  EXPECT_TRUE(pResult.IsNull());
  EXPECT_FALSE(client.IsOpen());
}

TEST_F(SocketClientTest, ReceiveLineSplitsAtCrLfAndLf)
{
  TLoopbackListener listener;
  TConnection connection(listener);
  TSocketClient& client = *connection.mpClient;
  TPtr<TSocketMessageBuffer> pLine;

  SendRaw(connection.mPeer, "one\r\ntwo\n");
  ASSERT_TRUE(client.ReceiveLine(pLine, 1000));
  EXPECT_EQ("one", Text(pLine));
  ASSERT_TRUE(client.ReceiveLine(pLine, 0));
  EXPECT_EQ("two", Text(pLine));

  // x CR y: the line x, and y stays pending; with nothing more coming it is
  // handed over as a line without its end.
  SendRaw(connection.mPeer, "x\ry");
  ASSERT_TRUE(client.ReceiveLine(pLine, 1000));
  EXPECT_EQ("x", Text(pLine));
  ASSERT_TRUE(client.ReceiveLine(pLine, 0));
  EXPECT_EQ("y", Text(pLine));

  // A CR that is the last byte received ends the line at once; the LF that
  // follows later gives an empty line.
  SendRaw(connection.mPeer, "a\r");
  ASSERT_TRUE(client.ReceiveLine(pLine, 1000));
  EXPECT_EQ("a", Text(pLine));
  SendRaw(connection.mPeer, "\nb\n");
  ASSERT_TRUE(client.ReceiveLine(pLine, 1000));
  EXPECT_EQ("", Text(pLine));
  ASSERT_TRUE(client.ReceiveLine(pLine, 0));
  EXPECT_EQ("b", Text(pLine));

  // Nothing pending and nothing coming.
  EXPECT_FALSE(client.ReceiveLine(pLine, 0));
  EXPECT_TRUE(pLine.IsNull());
}

TEST_F(SocketClientTest, PartialLineAfterOneSilentTimeout)
{
  TLoopbackListener listener;
  TConnection connection(listener);
  TPtr<TSocketMessageBuffer> pLine;

  SendRaw(connection.mPeer, "par");
  ASSERT_TRUE(connection.mpClient->ReceiveLine(pLine, 50));
  EXPECT_EQ("par", Text(pLine));
}

TEST_F(SocketClientTest, OverlongLinesComeInPiecesOfTheLongestLine)
{
  TLoopbackListener listener;
  TConnection connection(listener);
  const int longest = TSocketClient::kMaxLineLength;
  // A line end after more than the longest line, then a line of exactly
  // the longest length: the first is cut, the second comes whole.
  const std::string bytes = std::string(size_t(longest) + 10, 'x') + "\nrest\n" +
    std::string(size_t(longest), 'y') + "\r\nz\n";
  // Blocking sends from a thread of their own, as the client reads.
  std::thread peer([&] {
    size_t sent = 0;
    while (sent < bytes.size())
    {
      const ssize_t count = send(connection.mPeer, bytes.data() + sent, bytes.size() - sent, 0);
      if (count <= 0)
      {
        return;
      }
      sent += size_t(count);
    }
  });

  std::vector<std::string> lines;
  TPtr<TSocketMessageBuffer> pLine;
  while (lines.size() < 5 && connection.mpClient->ReceiveLine(pLine, 5000))
  {
    lines.push_back(Text(pLine));
  }
  peer.join();

  ASSERT_EQ(5u, lines.size());
  EXPECT_EQ(std::string(size_t(longest), 'x'), lines[0]);
  EXPECT_EQ(std::string(10, 'x'), lines[1]);
  EXPECT_EQ("rest", lines[2]);
  EXPECT_EQ(std::string(size_t(longest), 'y'), lines[3]);
  EXPECT_EQ("z", lines[4]);
}

TEST_F(SocketClientTest, ReceiveBytesKeepsTheSurplusPending)
{
  TLoopbackListener listener;
  TConnection connection(listener);
  TSocketClient& client = *connection.mpClient;
  TPtr<TSocketMessageBuffer> pBytes;

  SendRaw(connection.mPeer, "0123456789");
  ASSERT_TRUE(client.ReceiveBytes(pBytes, 4, 1000));
  EXPECT_EQ("0123", Text(pBytes));
  // The rest is pending: no wait is needed.
  ASSERT_TRUE(client.ReceiveBytes(pBytes, 6, 0));
  EXPECT_EQ("456789", Text(pBytes));

  // Fewer bytes than asked and then silence: what came is handed over.
  SendRaw(connection.mPeer, "abc");
  ASSERT_TRUE(client.ReceiveBytes(pBytes, 10, 50));
  EXPECT_EQ("abc", Text(pBytes));

  EXPECT_FALSE(client.ReceiveBytes(pBytes, 3, 0));
  EXPECT_TRUE(pBytes.IsNull());
}

TEST_F(SocketClientTest, PendingBytesComeFirstInReceiveAll)
{
  TLoopbackListener listener;
  TConnection connection(listener);
  TSocketClient& client = *connection.mpClient;
  TPtr<TSocketMessageBuffer> pBytes;

  SendRaw(connection.mPeer, "12345");
  ASSERT_TRUE(client.ReceiveBytes(pBytes, 2, 1000));
  // With pending bytes and no new data, ReceiveAll hands over the pending.
  ASSERT_TRUE(client.ReceiveAll(pBytes, 0));
  EXPECT_EQ("345", Text(pBytes));

  ASSERT_TRUE(client.ReceiveBytes(pBytes, 0, 0) == false);
  SendRaw(connection.mPeer, "67");
  ASSERT_TRUE(client.ReceiveLine(pBytes, 50));
  EXPECT_EQ("67", Text(pBytes));
}

TEST_F(SocketClientTest, OneReceiveAllReadsABoundedAmount)
{
  TLoopbackListener listener;
  TConnection connection(listener);
  TSocketClient& client = *connection.mpClient;
  const int receiveBuffer = 8 * 1024 * 1024;
  setsockopt(client.Descriptor(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));

  // The peer queues more than two calls may take, as far as the buffers let it.
  const std::string chunk(64 * 1024, 'x');
  size_t sent = 0;
  while (sent < 3 * size_t(TSocketClient::kMaxBytesPerReceive))
  {
    const ssize_t count = send(connection.mPeer, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (count <= 0)
    {
      break;
    }
    sent += size_t(count);
  }
  int queued = 0;
  for (int i = 0; i < 2000 && ioctl(client.Descriptor(), FIONREAD, &queued) == 0 &&
       size_t(queued) < sent; ++i)
  {
    usleep(1000);
  }
  if (size_t(queued) < 2 * size_t(TSocketClient::kMaxBytesPerReceive))
  {
    GTEST_SKIP() << "the system's socket buffers hold only " << queued << " bytes";
  }

  TPtr<TSocketMessageBuffer> pResult;
  ASSERT_TRUE(client.ReceiveAll(pResult, 1000));
  // The bound is checked before each read of at most one chunk.
  EXPECT_GE(pResult->Size(), TSocketClient::kMaxBytesPerReceive);
  EXPECT_LT(pResult->Size(), TSocketClient::kMaxBytesPerReceive + 1024 * 1024);
  size_t received = size_t(pResult->Size());
  while (received < sent && client.ReceiveAll(pResult, 1000))
  {
    received += size_t(pResult->Size());
  }
  EXPECT_EQ(sent, received);
}

TEST_F(SocketClientTest, SendToAClosedPeerFailsWithoutSigpipe)
{
  // The default action of SIGPIPE ends the process: the send must not raise it.
  struct sigaction defaultAction = {};
  defaultAction.sa_handler = SIG_DFL;
  struct sigaction oldAction;
  sigaction(SIGPIPE, &defaultAction, &oldAction);

  TLoopbackListener listener;
  TConnection connection(listener);
  TSocketClient& client = *connection.mpClient;
  connection.ClosePeer();

  // The first send after the peer's close draws its reset; wait for it.
  client.Send("x", 1);
  pollfd entry = {client.Descriptor(), 0, 0};
  ASSERT_EQ(1, poll(&entry, 1, 5000));

  const std::string message = MessageOf([&] {
    client.Send("y", 1);
    client.Send("z", 1);
  });
  EXPECT_TRUE(StartsWith(message, "Socket send failed (")) << message;

  sigaction(SIGPIPE, &oldAction, nullptr);
}

TEST_F(SocketClientTest, RefusedConnection)
{
  // A bound socket that does not listen refuses connections.
  const int bound = socket(AF_INET, SOCK_STREAM, 0);
  const int port = BindToLoopback(bound);

  const int descriptorsBefore = OpenDescriptorCount();
  const std::string message = MessageOf([&] {
    TSocketClient client("127.0.0.1", port, TSocketBase::kProtocolTcp, 1000);
  });
  // Refused at once, or during the wait for the connection.
  EXPECT_TRUE(message == "Socket connect failed (111: 'Connection refused')" ||
    message == "Socket fetch of foreign address failed (107: 'Transport endpoint is not connected')")
    << message;
  // The failed constructor released its socket.
  EXPECT_EQ(descriptorsBefore, OpenDescriptorCount());
  close(bound);
}

TEST_F(SocketClientTest, ConnectionTimesOut)
{
  // With its accept queue full, a listener drops further connection
  // requests, so the next connect gets no answer at all.
  TLoopbackListener listener(0);
  int fillers[2];
  for (int& filler : fillers)
  {
    filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const sockaddr_in address = LoopbackAddress(listener.Port());
    connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  }

  EXPECT_EQ("Socket connection timed out", MessageOf([&] {
    TSocketClient client("127.0.0.1", listener.Port(), TSocketBase::kProtocolTcp, 100);
  }));
  for (int filler : fillers)
  {
    close(filler);
  }
}

TEST_F(SocketClientTest, UdpClientConnectsWithoutAPeer)
{
  TPtr<TSocketClient> pClient =
    new TSocketClient("127.0.0.1", 9, TSocketBase::kProtocolUdp, 100);
  EXPECT_TRUE(pClient->IsConnected());
  EXPECT_EQ(9, pClient->PeerPort());
  EXPECT_EQ("127.0.0.1", std::string(pClient->PeerAddress().CString(2)));
}

// A datagram socket has no end of stream: an empty datagram from the peer
// is no disconnection, in any of the receive modes.
TEST_F(SocketClientTest, EmptyDatagramDoesNotEndAUdpClient)
{
  const int peer = socket(AF_INET, SOCK_DGRAM, 0);
  const int peerPort = BindToLoopback(peer);
  TPtr<TSocketClient> pClient =
    new TSocketClient("127.0.0.1", peerPort, TSocketBase::kProtocolUdp, 100);
  const sockaddr_in clientAddress = LoopbackAddress(pClient->LocalPort());
  auto sendToClient = [&](const std::string& bytes) {
    ASSERT_EQ(ssize_t(bytes.size()), sendto(peer, bytes.data(), bytes.size(), 0,
      reinterpret_cast<const sockaddr*>(&clientAddress), sizeof(clientAddress)));
  };

  const std::vector<std::function<bool(TPtr<TSocketMessageBuffer>&)>> receives = {
    [&](TPtr<TSocketMessageBuffer>& result) { return pClient->ReceiveAll(result, 1000); },
    [&](TPtr<TSocketMessageBuffer>& result) { return pClient->ReceiveBytes(result, 3, 1000); },
    [&](TPtr<TSocketMessageBuffer>& result) { return pClient->ReceiveLine(result, 1000); },
  };
  for (size_t i = 0; i < receives.size(); ++i)
  {
    sendToClient("");
    sendToClient("abc\n");
    TPtr<TSocketMessageBuffer> pResult;
    std::string failure;
    bool received = false;
    try
    {
      // Both datagrams are queued already; the empty one may take a call of
      // its own.
      received = receives[i](pResult) || receives[i](pResult);
    }
    catch (const TSocketException& exception)
    {
      failure = exception.what();
    }
    EXPECT_EQ("", failure) << "receive mode " << i;
    EXPECT_TRUE(received) << "receive mode " << i;
    EXPECT_EQ(i == 0 ? "abc\n" : "abc", Text(pResult)) << "receive mode " << i;
    ASSERT_TRUE(pClient->IsOpen()) << "receive mode " << i;
    // What a counted receive left pending.
    TPtr<TSocketMessageBuffer> pRest;
    while (pClient->ReceiveAll(pRest, 0))
    {
    }
  }
  close(peer);
}

TEST_F(SocketClientTest, NegativeTimeoutFailsTheWait)
{
  TLoopbackListener listener;
  TConnection connection(listener);
  TPtr<TSocketMessageBuffer> pResult;
  EXPECT_EQ("Socket select failed (22: 'Invalid argument')",
    MessageOf([&] { connection.mpClient->ReceiveAll(pResult, -1); }));
  EXPECT_TRUE(pResult.IsNull());
}

TEST_F(SocketClientTest, ClosingTwiceFailsAndDestroyingAClosedSocketLogsNothing)
{
  TPtr<TSocketClient> pClient = new TSocketClient(TSocketBase::kProtocolUdp);
  EXPECT_TRUE(pClient->IsOpen());
  pClient->Close();
  EXPECT_EQ("Socket shut down failed (9: 'Bad file descriptor')",
    MessageOf([&] { pClient->Close(); }));

  const std::string logPath = TLog::Instance()->FilePath().CString(1);
  TLog::Instance()->Write("Test", "marker");
  pClient = nullptr;
  TLog::Instance()->Write("Test", "after");
  std::string log;
  if (FILE* pFile = fopen(logPath.c_str(), "rb"))
  {
    char chunk[4096];
    size_t count;
    while ((count = fread(chunk, 1, sizeof(chunk), pFile)) > 0)
    {
      log.append(chunk, count);
    }
    fclose(pFile);
  }
  const size_t marker = log.find("marker");
  ASSERT_NE(std::string::npos, marker);
  EXPECT_EQ(std::string::npos, log.find("Unhandled socket error", marker));
}

TEST_F(SocketClientTest, SplitIntoStrings)
{
  struct TCase
  {
    std::string mBytes;
    std::vector<std::string> mStrings;
  };
  const TCase cases[] = {
    {std::string("a\0\0b", 4), {"a", "", "b"}},
    {std::string("a\0", 2), {"a"}},
    {std::string("ab", 2), {"ab"}},
    {std::string("\0", 1), {""}},
    {std::string(), {}},
  };
  for (const TCase& test : cases)
  {
    TPtr<TSocketMessageBuffer> pBuffer =
      new TSocketMessageBuffer(test.mBytes.data(), int(test.mBytes.size()));
    const TList<TString> strings = pBuffer->SplitIntoStrings(1);
    std::vector<std::string> texts;
    for (int i = 0; i < strings.Count(); ++i)
    {
      texts.push_back(strings[i].CString(1));
    }
    EXPECT_EQ(test.mStrings, texts);
  }
}

TEST_F(SocketClientTest, IsPortInUse)
{
  const int udp = socket(AF_INET, SOCK_DGRAM, 0);
  const int port = BindToLoopback(udp);

  const int descriptorsBefore = OpenDescriptorCount();
  EXPECT_TRUE(TSocketBase::IsPortInUse("127.0.0.1", port, TSocketBase::kProtocolUdp));
  EXPECT_TRUE(TSocketBase::IsPortInUse("", port, TSocketBase::kProtocolUdp));
  close(udp);
  EXPECT_FALSE(TSocketBase::IsPortInUse("127.0.0.1", port, TSocketBase::kProtocolUdp));
  // The probe leaves no socket open, whatever its answer.
  EXPECT_EQ(descriptorsBefore - 1, OpenDescriptorCount());
}
