#include "core/CommandQueue.h"
#include "core/CoreRuntime.h"
#include "core/Log.h"
#include "core/Memory.h"
#include "core/SocketException.h"
#include "core/SocketServer.h"
#include "core/StopWatch.h"
#include "core/System.h"
#include "core/ThreadCommandQueues.h"
#include "core/ThreadManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const int kGuiThread = TThreadManager::kGuiThread;
// A kind no thread of the test acts as: its commands wait until the test
// runs them itself.
const int kIdleKind = TThreadManager::kFileThread;

class SocketServerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    InitCoreRuntime();
    TSocketBase::EnableSockets();
  }
  void TearDown() override
  {
    TSocketBase::DisableSockets();
    ExitCoreRuntime();
  }

  TMemory::TAssumeMainRunningScope mAssumeMainRunning;
};

// Records what its handlers are told, with the thread kind they ran on.
class TRecordingServer : public TSocketServer
{
public:
  using TSocketServer::TSocketServer;

  ~TRecordingServer() override
  {
    // Direct delivery calls this object's handlers from the server thread.
    if (IsRunning())
    {
      Stop();
    }
  }

  void OnSocketError(const TSocketException& exception) override
  {
    Record(std::string("error ") + exception.what(), nullptr);
  }
  void OnSocketAccepted(TSocketClient* pClient) override
  {
    Record("accepted", pClient);
  }
  void OnSocketMessage(TSocketClient* pClient, TSocketMessageBuffer* pMessage) override
  {
    const std::string bytes(pMessage->Data().Buffer(), size_t(pMessage->Size()));
    if (mRecordSizesOnly)
    {
      std::lock_guard<std::mutex> lock(mLock);
      mSizes.push_back(std::make_pair(pClient, bytes.size()));
    }
    else
    {
      Record("message " + bytes, pClient);
    }
    if (bytes == "hold")
    {
      // Keeps the server thread here until the test lets it go on.
      std::unique_lock<std::mutex> lock(mLock);
      mHolding = true;
      mHoldChanged.notify_all();
      mHoldChanged.wait(lock, [this] { return !mHolding; });
    }
    if (mThrowFromMessages)
    {
      throw TReadableException(TString("boom"));
    }
    if (mStopOnMessage && bytes == "stop")
    {
      try
      {
        Stop();
        Record("stopped", nullptr);
      }
      catch (const TSocketException& exception)
      {
        Record(std::string("stop failed ") + exception.what(), nullptr);
      }
    }
  }

  void WaitUntilHolding()
  {
    std::unique_lock<std::mutex> lock(mLock);
    mHoldChanged.wait(lock, [this] { return mHolding; });
  }
  void ReleaseHold()
  {
    std::lock_guard<std::mutex> lock(mLock);
    mHolding = false;
    mHoldChanged.notify_all();
  }
  std::vector<std::pair<TSocketClient*, size_t>> Sizes() const
  {
    std::lock_guard<std::mutex> lock(mLock);
    return mSizes;
  }

  std::vector<std::string> Events() const
  {
    std::lock_guard<std::mutex> lock(mLock);
    return mEvents;
  }
  size_t EventCount() const
  {
    std::lock_guard<std::mutex> lock(mLock);
    return mEvents.size();
  }
  std::vector<TSocketClient*> Clients() const
  {
    std::lock_guard<std::mutex> lock(mLock);
    std::vector<TSocketClient*> clients;
    for (const TPtr<TSocketClient>& pClient : mClients)
    {
      clients.push_back(pClient);
    }
    return clients;
  }
  std::vector<int> Kinds() const
  {
    std::lock_guard<std::mutex> lock(mLock);
    return mKinds;
  }
  bool RanOnThisThread() const
  {
    std::lock_guard<std::mutex> lock(mLock);
    return mRanOnThisThread;
  }

  bool mThrowFromMessages = false;
  bool mStopOnMessage = false;
  bool mRecordSizesOnly = false;

private:
  void Record(const std::string& event, TSocketClient* pClient)
  {
    std::lock_guard<std::mutex> lock(mLock);
    mEvents.push_back(event);
    mClients.push_back(pClient);
    mKinds.push_back(TThreadManager::CurrentThreadKind());
    mRanOnThisThread = mRanOnThisThread || pthread_equal(pthread_self(), mTestThread);
  }

  mutable std::mutex mLock;
  std::vector<std::string> mEvents;
  std::vector<TPtr<TSocketClient>> mClients;
  std::vector<int> mKinds;
  pthread_t mTestThread = pthread_self();
  bool mRanOnThisThread = false;
  std::condition_variable mHoldChanged;
  bool mHolding = false;
  std::vector<std::pair<TSocketClient*, size_t>> mSizes;
};

// Runs the test thread's commands until done() holds; false after 5 s.
bool PumpUntil(const std::function<bool()>& done)
{
  TStopWatch watch;
  while (!done())
  {
    if (watch.ElapsedMs() > 5000)
    {
      return false;
    }
    TSocketServer::PollNotifications();
  }
  return true;
}

TPtr<TRecordingServer> MakeServer(int kind, int protocol)
{
  return new TRecordingServer(kind, TString("127.0.0.1"), 0, protocol, 5);
}

TPtr<TSocketClient> MakeClient(const TSocketServer& server, int protocol)
{
  return new TSocketClient("127.0.0.1", server.LocalPort(), protocol, 1000);
}

void SendEmptyDatagram(const TSocketClient& client)
{
  ASSERT_EQ(0, send(client.Descriptor(), "", 0, 0));
}

// The loopback address and port of a server, for raw peer sockets.
sockaddr_in ServerAddress(const TSocketServer& server)
{
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(server.LocalPort());
  return address;
}

bool WaitForQueuedCommand(int receiverKind)
{
  TStopWatch watch;
  while (TThreadCommandQueues::Queue(-1, receiverKind)->IsEmpty())
  {
    if (watch.ElapsedMs() > 5000)
    {
      return false;
    }
    TSystem::Sleep(1);
  }
  return true;
}

// Waits until a socket has count bytes ready to read, at most 2 s; the
// bytes ready then.
size_t WaitForQueuedBytes(int descriptor, size_t count)
{
  TStopWatch watch;
  int queued = 0;
  while (ioctl(descriptor, FIONREAD, &queued) == 0 && size_t(queued) < count &&
         watch.ElapsedMs() < 2000)
  {
    TSystem::Sleep(1);
  }
  return size_t(queued);
}

std::string LogContents()
{
  std::string contents;
  const std::string path = TLog::Instance()->FilePath().CString(1);
  if (FILE* pFile = std::fopen(path.c_str(), "rb"))
  {
    char chunk[4096];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof(chunk), pFile)) > 0)
    {
      contents.append(chunk, count);
    }
    std::fclose(pFile);
  }
  return contents;
}

}

TEST_F(SocketServerTest, UdpServerReportsEachDatagramWithItsSender)
{
  TPtr<TRecordingServer> pServer = MakeServer(kGuiThread, TSocketBase::kProtocolUdp);
  EXPECT_EQ("127.0.0.1", std::string(pServer->LocalAddress().CString(2)));
  ASSERT_NE(0, pServer->LocalPort());
  ASSERT_TRUE(pServer->Run(0));
  EXPECT_TRUE(pServer->IsRunning());

  TPtr<TSocketClient> pSender = MakeClient(*pServer, TSocketBase::kProtocolUdp);
  pSender->Send("one", 3);
  pSender->Send("two", 3);
  SendEmptyDatagram(*pSender);
  ASSERT_TRUE(PumpUntil([&] { return pServer->EventCount() == 3; }));

  EXPECT_EQ((std::vector<std::string>{"message one", "message two", "message "}),
    pServer->Events());
  EXPECT_EQ((std::vector<int>{kGuiThread, kGuiThread, kGuiThread}), pServer->Kinds());
  const std::vector<TSocketClient*> clients = pServer->Clients();
  EXPECT_EQ(clients[0], clients[1]);
  EXPECT_EQ(clients[0], clients[2]);
  EXPECT_EQ("127.0.0.1", std::string(clients[0]->PeerAddress().CString(2)));
  EXPECT_EQ(pSender->LocalPort(), clients[0]->PeerPort());
  // A sender is a record without a socket of its own: replies go through a
  // connecting client, and a send on the record fails cleanly.
  EXPECT_FALSE(clients[0]->IsOpen());
  EXPECT_THROW(clients[0]->Send("r", 1), TSocketException);
  EXPECT_EQ(1, pServer->ClientCount());
  EXPECT_EQ(clients[0], pServer->FindClient(TString("127.0.0.1"), pSender->LocalPort()));
  EXPECT_EQ(nullptr, pServer->FindClient(TString("127.0.0.2"), pSender->LocalPort()));

  pServer->Stop();
  EXPECT_FALSE(pServer->IsRunning());
  EXPECT_EQ(0, pServer->ClientCount());
}

TEST_F(SocketServerTest, UdpServerDoesNotShareItsPort)
{
  TPtr<TRecordingServer> pServer = MakeServer(kGuiThread, TSocketBase::kProtocolUdp);
  EXPECT_TRUE(TSocketBase::IsPortInUse(TString("127.0.0.1"), pServer->LocalPort(),
    TSocketBase::kProtocolUdp));

  // Even a socket that asks to share the port cannot take the datagrams.
  const int intruder = socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  setsockopt(intruder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  const sockaddr_in address = ServerAddress(*pServer);
  EXPECT_EQ(-1, bind(intruder, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
  close(intruder);
}

TEST_F(SocketServerTest, UdpSenderRecordsAreBounded)
{
  TPtr<TRecordingServer> pServer = MakeServer(kGuiThread, TSocketBase::kProtocolUdp);
  ASSERT_TRUE(pServer->Run(0));

  // Each sender from an address of its own in 127/8, so that no two share
  // an address and port even when the system reuses a port.
  const int senderCount = TSocketServer::kMaxUdpSenders + 6;
  const sockaddr_in server = ServerAddress(*pServer);
  std::string firstAddress;
  std::string lastAddress;
  int sent = 0;
  while (sent < senderCount)
  {
    // In batches, so that the receive buffer never overflows.
    for (int i = 0; i < 64 && sent < senderCount; ++i, ++sent)
    {
      const int sender = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in local = {};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | unsigned(sent + 1));
      ASSERT_EQ(0, bind(sender, reinterpret_cast<sockaddr*>(&local), sizeof(local)));
      ASSERT_EQ(1, sendto(sender, "x", 1, 0, reinterpret_cast<const sockaddr*>(&server), sizeof(server)));
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text));
      (sent == 0 ? firstAddress : lastAddress) = text;
      close(sender);
    }
    ASSERT_TRUE(PumpUntil([&] { return pServer->EventCount() == size_t(sent); }));
  }

  EXPECT_EQ(TSocketServer::kMaxUdpSenders, pServer->ClientCount());
  const std::vector<TSocketClient*> clients = pServer->Clients();
  EXPECT_EQ(firstAddress, std::string(clients.front()->PeerAddress().CString(2)));
  EXPECT_EQ(nullptr, pServer->FindClient(TString(firstAddress.c_str()), clients.front()->PeerPort()));
  EXPECT_EQ(lastAddress, std::string(clients.back()->PeerAddress().CString(2)));
  EXPECT_EQ(clients.back(),
    pServer->FindClient(TString(lastAddress.c_str()), clients.back()->PeerPort()));
}

TEST_F(SocketServerTest, TcpServerAcceptsAndReportsEachChunk)
{
  TPtr<TRecordingServer> pServer = MakeServer(kGuiThread, TSocketBase::kProtocolTcp);
  ASSERT_TRUE(pServer->Run(0));

  TPtr<TSocketClient> pClient = MakeClient(*pServer, TSocketBase::kProtocolTcp);
  const unsigned short clientPort = pClient->LocalPort();
  ASSERT_TRUE(PumpUntil([&] { return pServer->EventCount() == 1; }));
  EXPECT_EQ(1, pServer->ClientCount());

  pClient->Send("first", 5);
  ASSERT_TRUE(PumpUntil([&] { return pServer->EventCount() == 2; }));
  pClient->Send("second", 6);
  ASSERT_TRUE(PumpUntil([&] { return pServer->EventCount() == 3; }));

  // The end of the connection is not reported; the client leaves the list.
  pClient->Close();
  ASSERT_TRUE(PumpUntil([&] { return pServer->ClientCount() == 0; }));
  for (int i = 0; i < 20; ++i)
  {
    TSocketServer::PollNotifications();
  }

  EXPECT_EQ((std::vector<std::string>{"accepted", "message first", "message second"}),
    pServer->Events());
  const std::vector<TSocketClient*> clients = pServer->Clients();
  EXPECT_EQ(clients[0], clients[1]);
  EXPECT_EQ(clients[0], clients[2]);
  EXPECT_EQ(clientPort, clients[0]->PeerPort());
  EXPECT_EQ("127.0.0.1", std::string(clients[0]->PeerAddress().CString(2)));
  EXPECT_FALSE(clients[0]->IsOpen());
}

TEST_F(SocketServerTest, ABusyTcpPeerCannotStarveTheOthers)
{
  TPtr<TRecordingServer> pServer = MakeServer(-1, TSocketBase::kProtocolTcp);
  pServer->mRecordSizesOnly = true;
  // Room for a long run of bytes in each accepted connection.
  const int receiveBuffer = 4 * 1024 * 1024;
  setsockopt(pServer->Descriptor(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
  ASSERT_TRUE(pServer->Run(0));

  TPtr<TSocketClient> pBusy = MakeClient(*pServer, TSocketBase::kProtocolTcp);
  ASSERT_TRUE(PumpUntil([&] { return pServer->EventCount() == 1; }));
  TPtr<TSocketClient> pQuiet = MakeClient(*pServer, TSocketBase::kProtocolTcp);
  ASSERT_TRUE(PumpUntil([&] { return pServer->EventCount() == 2; }));
  TPtr<TSocketClient> pHolder = MakeClient(*pServer, TSocketBase::kProtocolTcp);
  ASSERT_TRUE(PumpUntil([&] { return pServer->EventCount() == 3; }));

  // While the server thread is held, the busy peer queues far more than one
  // visit may read, and the quiet peer one byte; both wait in the server's
  // sockets when it goes on.
  pHolder->Send("hold", 4);
  pServer->WaitUntilHolding();
  const std::vector<TSocketClient*> accepted = pServer->Clients();
  const size_t wanted = 4 * size_t(TSocketServer::kMaxBytesPerVisit);
  const std::string chunk(64 * 1024, 'x');
  size_t busyBytes = 0;
  while (busyBytes < wanted)
  {
    const ssize_t sent = send(pBusy->Descriptor(), chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (sent <= 0)
    {
      break;
    }
    busyBytes += size_t(sent);
  }
  pQuiet->Send("q", 1);
  // What does not fit the server's socket follows as the server reads.
  const size_t busyQueued = WaitForQueuedBytes(accepted[0]->Descriptor(), busyBytes);
  ASSERT_EQ(1u, WaitForQueuedBytes(accepted[1]->Descriptor(), 1));
  pServer->ReleaseHold();
  if (busyQueued < 2 * size_t(TSocketServer::kMaxBytesPerVisit))
  {
    pServer->Stop();
    GTEST_SKIP() << "the system's socket buffers hold only " << busyQueued << " bytes";
  }

  size_t busyReceived = 0;
  ASSERT_TRUE(PumpUntil([&] {
    busyReceived = 0;
    bool quietSeen = false;
    for (const std::pair<TSocketClient*, size_t>& message : pServer->Sizes())
    {
      busyReceived += message.first == accepted[0] ? message.second : 0;
      quietSeen = quietSeen || message.first == accepted[1];
    }
    return quietSeen && busyReceived == busyBytes;
  }));

  // The quiet peer's byte came before all of the busy peer's bytes.
  size_t busyBeforeQuiet = 0;
  for (const std::pair<TSocketClient*, size_t>& message : pServer->Sizes())
  {
    if (message.first == accepted[1])
    {
      break;
    }
    busyBeforeQuiet += message.first == accepted[0] ? message.second : 0;
  }
  EXPECT_LT(busyBeforeQuiet, busyBytes);
  pServer->Stop();
}

TEST_F(SocketServerTest, TcpClientResetIsReportedAsAnError)
{
  TPtr<TRecordingServer> pServer = MakeServer(kGuiThread, TSocketBase::kProtocolTcp);
  ASSERT_TRUE(pServer->Run(0));
  TPtr<TSocketClient> pClient = MakeClient(*pServer, TSocketBase::kProtocolTcp);
  ASSERT_TRUE(PumpUntil([&] { return pServer->EventCount() == 1; }));

  // Closing with a zero linger time resets the connection.
  const linger abort = {1, 0};
  setsockopt(pClient->Descriptor(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
  pClient->Close();
  ASSERT_TRUE(PumpUntil([&] {
    return pServer->EventCount() == 2 && pServer->ClientCount() == 0;
  }));
  EXPECT_EQ("error Socket receive call failed (104: 'Connection reset by peer')",
    pServer->Events()[1]);
  EXPECT_TRUE(pServer->IsRunning());
}

TEST_F(SocketServerTest, FailureThatEndsTheThreadStillReachesTheHandler)
{
  TPtr<TRecordingServer> pServer = MakeServer(kGuiThread, TSocketBase::kProtocolTcp);
  ASSERT_TRUE(pServer->Run(0));
  // A listener shut down under the server makes its next accept fail.
  ASSERT_EQ(0, shutdown(pServer->Descriptor(), SHUT_RDWR));
  ASSERT_TRUE(PumpUntil([&] { return pServer->EventCount() == 1; }));
  EXPECT_EQ("error Socket accept call failed (22: 'Invalid argument')", pServer->Events()[0]);
  EXPECT_FALSE(pServer->IsRunning());
  ASSERT_TRUE(PumpUntil([&] { return !pServer->IsThreadAlive(); }));
}

TEST_F(SocketServerTest, NotificationsOfAStoppedOrDestroyedServerAreDropped)
{
  TPtr<TRecordingServer> pStopped = MakeServer(kIdleKind, TSocketBase::kProtocolUdp);
  TPtr<TRecordingServer> pDestroyed = MakeServer(kIdleKind, TSocketBase::kProtocolUdp);
  ASSERT_TRUE(pStopped->Run(0));
  ASSERT_TRUE(pDestroyed->Run(0));

  MakeClient(*pStopped, TSocketBase::kProtocolUdp)->Send("late", 4);
  ASSERT_TRUE(WaitForQueuedCommand(kIdleKind));
  pStopped->Stop();

  TCommandQueue* pQueue = TThreadCommandQueues::Queue(-1, kIdleKind);
  {
    TThreadManager::TThreadKindScope scope(kIdleKind);
    TThreadCommandQueues::ProcessPendingCommands();
  }
  ASSERT_TRUE(pQueue->IsEmpty());
  EXPECT_EQ(0u, pStopped->EventCount());

  MakeClient(*pDestroyed, TSocketBase::kProtocolUdp)->Send("later", 5);
  ASSERT_TRUE(WaitForQueuedCommand(kIdleKind));
  pDestroyed = nullptr;
  {
    TThreadManager::TThreadKindScope scope(kIdleKind);
    TThreadCommandQueues::ProcessPendingCommands();
  }
  EXPECT_TRUE(pQueue->IsEmpty());
}

TEST_F(SocketServerTest, DisabledSocketsEndTheServerThread)
{
  TSocketBase::DisableSockets();
  TPtr<TRecordingServer> pServer = MakeServer(kGuiThread, TSocketBase::kProtocolUdp);
  ASSERT_TRUE(pServer->Run(0));
  ASSERT_TRUE(PumpUntil([&] { return !pServer->IsThreadAlive(); }));
  EXPECT_TRUE(pServer->IsRunning());
  pServer->Stop();
  EXPECT_FALSE(pServer->IsRunning());

  // Switching the flag off under a running server ends its thread as well.
  TSocketBase::EnableSockets();
  ASSERT_TRUE(pServer->Run(0));
  ASSERT_TRUE(pServer->IsThreadAlive());
  TSocketBase::DisableSockets();
  ASSERT_TRUE(PumpUntil([&] { return !pServer->IsThreadAlive(); }));
  EXPECT_TRUE(pServer->IsRunning());
  pServer->Stop();
  // A second stop of a server without a thread returns at once.
  pServer->Stop();
}

TEST_F(SocketServerTest, RunsAgainAfterStop)
{
  TPtr<TRecordingServer> pServer = MakeServer(kGuiThread, TSocketBase::kProtocolUdp);
  ASSERT_TRUE(pServer->Run(0));
  pServer->Stop();
  ASSERT_TRUE(pServer->Run(0));
  MakeClient(*pServer, TSocketBase::kProtocolUdp)->Send("again", 5);
  ASSERT_TRUE(PumpUntil([&] { return pServer->EventCount() == 1; }));
  EXPECT_EQ("message again", pServer->Events()[0]);

  pServer->Close();
  EXPECT_FALSE(pServer->IsRunning());
  EXPECT_FALSE(pServer->IsOpen());
  EXPECT_EQ(0, pServer->ClientCount());
}

TEST_F(SocketServerTest, ServerIdsFollowEachOther)
{
  TPtr<TRecordingServer> pFirst = MakeServer(kGuiThread, TSocketBase::kProtocolUdp);
  TPtr<TRecordingServer> pSecond = MakeServer(kGuiThread, TSocketBase::kProtocolTcp);
  EXPECT_GE(pFirst->ServerId(), 1);
  EXPECT_EQ(pFirst->ServerId() + 1, pSecond->ServerId());
}

TEST_F(SocketServerTest, HandlerFailureIsLoggedAndTheServerGoesOn)
{
  TPtr<TRecordingServer> pServer = MakeServer(kGuiThread, TSocketBase::kProtocolUdp);
  pServer->mThrowFromMessages = true;
  ASSERT_TRUE(pServer->Run(0));
  TPtr<TSocketClient> pSender = MakeClient(*pServer, TSocketBase::kProtocolUdp);
  pSender->Send("a", 1);
  ASSERT_TRUE(PumpUntil([&] { return pServer->EventCount() == 1; }));
  pSender->Send("b", 1);
  ASSERT_TRUE(PumpUntil([&] { return pServer->EventCount() == 2; }));
  EXPECT_NE(std::string::npos, LogContents().find("Socket: Unhandled socket error: boom"));
}

TEST_F(SocketServerTest, DirectDeliveryRunsOnTheServerThread)
{
  for (int kind : {-1, -2})
  {
    TPtr<TRecordingServer> pServer = MakeServer(kind, TSocketBase::kProtocolTcp);
    ASSERT_TRUE(pServer->Run(0));
    TPtr<TSocketClient> pClient = MakeClient(*pServer, TSocketBase::kProtocolTcp);
    ASSERT_TRUE(PumpUntil([&] { return pServer->EventCount() == 1; }));
    pClient->Send("direct", 6);
    ASSERT_TRUE(PumpUntil([&] { return pServer->EventCount() == 2; }));
    pServer->Stop();

    EXPECT_EQ((std::vector<std::string>{"accepted", "message direct"}), pServer->Events());
    EXPECT_EQ((std::vector<int>{-1, -1}), pServer->Kinds());
    EXPECT_FALSE(pServer->RanOnThisThread());
  }
}

TEST_F(SocketServerTest, BindFailures)
{
  TPtr<TRecordingServer> pServer = MakeServer(kGuiThread, TSocketBase::kProtocolTcp);
  const int port = pServer->LocalPort();
  try
  {
    TPtr<TRecordingServer> pSecond =
      new TRecordingServer(kGuiThread, TString("127.0.0.1"), port, TSocketBase::kProtocolTcp, 5);
    FAIL() << "bound a port that is listened on";
  }
  catch (const TSocketException& exception)
  {
    EXPECT_STREQ("Socket set of local address and port failed (98: 'Address already in use')",
      exception.what());
  }
  try
  {
    TPtr<TRecordingServer> pAny =
      new TRecordingServer(kGuiThread, port, TSocketBase::kProtocolTcp, 5);
    FAIL() << "bound a port that is listened on";
  }
  catch (const TSocketException& exception)
  {
    EXPECT_STREQ("Socket set of local port failed (98: 'Address already in use')",
      exception.what());
  }
  // The failed servers gave their ids back; the next one still gets a new id.
  TPtr<TRecordingServer> pNext = MakeServer(kGuiThread, TSocketBase::kProtocolUdp);
  EXPECT_EQ(pServer->ServerId() + 3, pNext->ServerId());
}

TEST_F(SocketServerTest, AHandlerOnTheServerThreadMayStopTheServer)
{
  TPtr<TRecordingServer> pServer = MakeServer(-1, TSocketBase::kProtocolUdp);
  pServer->mStopOnMessage = true;
  ASSERT_TRUE(pServer->Run(0));
  TPtr<TSocketClient> pSender = MakeClient(*pServer, TSocketBase::kProtocolUdp);

  // While the thread is held, two datagrams queue up, to be read in one go:
  // the one after "stop" must not reach the handler.
  pSender->Send("hold", 4);
  pServer->WaitUntilHolding();
  pSender->Send("stop", 4);
  // A loopback datagram is queued at the receiver when its send returns.
  pSender->Send("after", 5);
  pServer->ReleaseHold();

  ASSERT_TRUE(PumpUntil([&] { return pServer->EventCount() >= 3 && !pServer->IsThreadAlive(); }));
  EXPECT_EQ((std::vector<std::string>{"message hold", "message stop", "stopped"}),
    pServer->Events());
  EXPECT_FALSE(pServer->IsRunning());
  EXPECT_EQ(0, pServer->ClientCount());
}

TEST_F(SocketServerTest, RunningOutOfDescriptorsDoesNotEndATcpServer)
{
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' run-time checks open pipes of their own, and take a
  // process without a free descriptor for one with corrupted memory.
  GTEST_SKIP() << "needs descriptors that the sanitizers' checks use";
#endif
  TPtr<TRecordingServer> pServer = MakeServer(kGuiThread, TSocketBase::kProtocolTcp);
  ASSERT_TRUE(pServer->Run(0));
  const int connector = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = ServerAddress(*pServer);
  // The log keeps its file open once it has written a line.
  TLog::Instance()->Write("Test", "before the descriptor limit");

  // No new descriptor can be made below the lowest free one.
  rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  const int lowestFree = dup(connector);
  ASSERT_NE(-1, lowestFree);
  close(lowestFree);
  rlimit lowered = saved;
  lowered.rlim_cur = rlim_t(lowestFree);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &lowered));

  // The connection waits in the backlog; the failed accept is reported.
  const bool connected =
    connect(connector, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  const bool reported = PumpUntil([&] { return pServer->EventCount() == 1; });
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(connected);
  ASSERT_TRUE(reported);
  EXPECT_EQ("error Socket accept call failed (24: 'Too many open files')", pServer->Events()[0]);
  EXPECT_TRUE(pServer->IsRunning());

  // With descriptors free again, the waiting connection is taken.
  ASSERT_TRUE(PumpUntil([&] { return pServer->EventCount() == 2; }));
  EXPECT_EQ("accepted", pServer->Events()[1]);
  EXPECT_EQ(1, pServer->ClientCount());
  close(connector);
}

TEST_F(SocketServerTest, TcpClientsAreBounded)
{
  // Both ends of every connection live in this process.
  const int connections = TSocketServer::kMaxTcpClients + 1;
  rlimit limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  const rlim_t needed = rlim_t(2 * connections + 64);
  const rlimit saved = limit;
  if (limit.rlim_cur < needed)
  {
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed)
    {
      GTEST_SKIP() << "descriptor limit " << limit.rlim_max;
    }
    limit.rlim_cur = needed;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
  }

  // Direct delivery, so that the hold below keeps the server thread itself.
  TPtr<TRecordingServer> pServer =
    new TRecordingServer(-1, TString("127.0.0.1"), 0, TSocketBase::kProtocolTcp, 64);
  ASSERT_TRUE(pServer->Run(0));
  const sockaddr_in address = ServerAddress(*pServer);
  std::vector<int> connectors;
  for (int i = 0; i < connections; ++i)
  {
    connectors.push_back(socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(0, connect(connectors.back(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
    // Accepted as they come, so that the backlog never overflows.
    if (i % 32 == 31)
    {
      ASSERT_TRUE(PumpUntil([&] {
        return pServer->EventCount() >= size_t(std::min(i + 1, connections - 1));
      }));
    }
  }
  ASSERT_TRUE(PumpUntil([&] { return pServer->EventCount() == size_t(connections - 1); }));

  // Between two holds of the server thread lies at least one full round of
  // its loop, with the last connection ready to be taken all along.
  TRecordingServer& server = *pServer;
  for (int round = 0; round < 2; ++round)
  {
    ASSERT_EQ(4, send(connectors[0], "hold", 4, 0));
    server.WaitUntilHolding();
    server.ReleaseHold();
  }
  const std::vector<std::string> events = server.Events();
  EXPECT_EQ(TSocketServer::kMaxTcpClients,
    int(std::count(events.begin(), events.end(), std::string("accepted"))));
  EXPECT_EQ(TSocketServer::kMaxTcpClients, pServer->ClientCount());

  // A client that leaves makes room for the one waiting.
  close(connectors[1]);
  ASSERT_TRUE(PumpUntil([&] { return server.EventCount() == size_t(connections + 2); }));
  EXPECT_EQ("accepted", server.Events().back());
  EXPECT_EQ(TSocketServer::kMaxTcpClients, pServer->ClientCount());

  pServer->Stop();
  for (int i = 0; i < connections; ++i)
  {
    if (i != 1)
    {
      close(connectors[i]);
    }
  }
  pServer = nullptr;
  setrlimit(RLIMIT_NOFILE, &saved);
}
