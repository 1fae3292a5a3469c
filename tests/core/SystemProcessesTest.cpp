#include "core/System.h"

#include "tests/core/SystemTestSupport.h"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <vector>

namespace
{
  TList<TString> Arguments(std::initializer_list<std::string> words)
  {
    TList<TString> list;
    for (const std::string& word : words)
    {
      list.Append(FromUtf8Text(word));
    }
    return list;
  }

  // Blocks until the child has ended, without reaping it.
  void WaitUntilEnded(pid_t pid)
  {
    siginfo_t info;
    std::memset(&info, 0, sizeof(info));
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
      errno == EINTR)
    {
    }
  }

  std::string StatusField(const std::string& status, const std::string& name)
  {
    const size_t at = status.find("\n" + name + ":");
    if (at == std::string::npos)
    {
      return "";
    }
    const size_t begin = status.find_first_not_of(" \t", at + name.size() + 2);
    return status.substr(begin, status.find('\n', begin) - begin);
  }
}

class SystemProcessesTest : public TScratchFolderTest
{
protected:
  // A child that runs until the returned fifo is opened for writing and
  // closed again.
  pid_t LaunchBlockedChild()
  {
    const std::string fifo = Path("fifo");
    if (!PathExists(fifo) && ::mkfifo(fifo.c_str(), 0600) != 0)
    {
      return 0;
    }
    // exec: one process, so that killing it leaves no cat behind that holds
    // the test's output open and makes the runner wait for it.
    return TSystem::LaunchProcess(TString("/bin/sh"),
      Arguments({"-c", "exec cat \"$0\" > /dev/null", fifo}), false);
  }

  // Opens without blocking, retrying while the child's cat has not opened
  // its end yet: a blocking open would hang the test if the child died.
  void ReleaseBlockedChild()
  {
    int fd = -1;
    for (int attempt = 0; attempt < 3000 && fd < 0; ++attempt)
    {
      fd = ::open(Path("fifo").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0)
      {
        ASSERT_EQ(errno, ENXIO);
        ::usleep(10 * 1000);
      }
    }
    ASSERT_GE(fd, 0) << "the child never opened its fifo";
    ::close(fd);
  }
};

TEST_F(SystemProcessesTest, ArgumentsReachTheChildUnchanged)
{
  const std::string out = Path("args");
  const pid_t pid = TSystem::LaunchProcess(TString("/bin/sh"), Arguments({"-c",
    "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0\"", out,
    "a b", "it's", "$HOME", "", "\xC3\xBC"}), true);
  EXPECT_GT(pid, 0);
  EXPECT_EQ(ReadWholeFile(out), "[a b]\n[it's]\n[$HOME]\n[]\n[\xC3\xBC]\n");
}

TEST_F(SystemProcessesTest, MissingExecutableStartsNothing)
{
  EXPECT_EQ(TSystem::LaunchProcess(FromUtf8Text(Path("missing")), TList<TString>(), false), 0);
}

TEST_F(SystemProcessesTest, FailedExecEndsTheChild)
{
  WriteWholeFile(Path("not-executable"), "data");
  const pid_t pid = TSystem::LaunchProcess(FromUtf8Text(Path("not-executable")),
    TList<TString>(), false);
  ASSERT_GT(pid, 0);
  WaitUntilEnded(pid);
  EXPECT_FALSE(TSystem::IsProcessAlive(pid));
}

TEST_F(SystemProcessesTest, EndedChildIsNotAliveAndIsReaped)
{
  EXPECT_TRUE(TSystem::IsProcessAlive(TSystem::CurrentProcessId()));
  EXPECT_FALSE(TSystem::IsProcessAlive(0));
  EXPECT_FALSE(TSystem::IsProcessAlive(0x7ffffff0));

  const pid_t pid = LaunchBlockedChild();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(TSystem::IsProcessAlive(pid));
  ReleaseBlockedChild();
  WaitUntilEnded(pid);
  // The child is a zombie now: its /proc entry is still there.
  EXPECT_FALSE(TSystem::IsProcessAlive(pid));
  EXPECT_FALSE(PathExists("/proc/" + std::to_string(pid)));

  const pid_t killed = LaunchBlockedChild();
  ASSERT_GT(killed, 0);
  EXPECT_TRUE(TSystem::KillProcess(killed));
  WaitUntilEnded(killed);
  EXPECT_FALSE(TSystem::IsProcessAlive(killed));
  EXPECT_FALSE(TSystem::KillProcess(killed));
}

TEST_F(SystemProcessesTest, KillProcessRefusesIdsThatNameProcessGroups)
{
  // kill(0, ...) would end the caller's own group: run in a child with a
  // group of its own, so that a mistake ends only that child. (-1, every
  // process of the user, is refused by the same test but not tried here.)
  EXPECT_EQ(RunInChild([]
  {
    return TSystem::KillProcess(0) ? 1 : 0;
  }), 0);
}

TEST_F(SystemProcessesTest, LaunchingLeavesSigchldAloneSoSystemStillWorks)
{
  EXPECT_GT(TSystem::LaunchProcess(TString("/bin/true"), TList<TString>(), false), 0);
  struct sigaction action;
  ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &action), 0);
  EXPECT_EQ(action.sa_handler, SIG_DFL);
  EXPECT_EQ(action.sa_flags & SA_NOCLDWAIT, 0);
  const int status = std::system("exit 3");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST_F(SystemProcessesTest, ChildStartsWithDefaultSignalsInASessionOfItsOwn)
{
  const std::string out = Path("status");
  // The caller ignores SIGPIPE and blocks SIGUSR2; the child must not.
  EXPECT_EQ(RunInChild([out]
  {
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    const pid_t pid = TSystem::LaunchProcess(TString("/bin/sh"), Arguments({"-c",
      "cat /proc/self/status > \"$0\"; cut -d ' ' -f 6 /proc/$$/stat >> \"$0\"", out}),
      true);
    return pid > 0 ? 0 : 1;
  }), 0);
  const std::string status = ReadWholeFile(out);
  EXPECT_EQ(StatusField(status, "SigBlk"), "0000000000000000");
  EXPECT_EQ(StatusField(status, "SigIgn"), "0000000000000000");
  // The session id (the last line) is the launched shell's own pid.
  const std::string session = status.substr(status.rfind('\n', status.size() - 2) + 1);
  const std::string ppidLine = StatusField(status, "PPid");
  EXPECT_EQ(std::stoi(session), std::stoi(ppidLine));

  // A process-group kill inside the child reaches only the child's group.
  EXPECT_EQ(RunInChild([]
  {
    TSystem::LaunchProcess(TString("/bin/sh"), Arguments({"-c", "kill -9 0"}), true);
    return 0;
  }), 0);
}

namespace
{
  int sKillHandlerPipe = -1;

  void KillHandler()
  {
    const char mark = 'h';
    if (::write(sKillHandlerPipe, &mark, 1) != 1)
    {
      ::_exit(3);
    }
  }
}

TEST_F(SystemProcessesTest, KillProcessGroupRunsTheHandlersAndEndsTheWholeGroup)
{
  int handlerPipe[2];
  int lifePipe[2];
  ASSERT_EQ(::pipe(handlerPipe), 0);
  ASSERT_EQ(::pipe(lifePipe), 0);
  const int code = RunInChild([&]
  {
    ::close(handlerPipe[0]);
    ::close(lifePipe[0]);
    sKillHandlerPipe = handlerPipe[1];
    // A second member of the group; it holds the life pipe open until it
    // dies.
    if (::fork() == 0)
    {
      for (;;)
      {
        ::pause();
      }
    }
    TSystem::AddKillHandler(&KillHandler);
    TSystem::KillProcessGroup();
    return 0;
  });
  ::close(handlerPipe[1]);
  ::close(lifePipe[1]);
  EXPECT_EQ(code, 128 + SIGKILL);
  char mark = 0;
  EXPECT_EQ(::read(handlerPipe[0], &mark, 1), 1);
  EXPECT_EQ(mark, 'h');
  // End of file once every member of the group is gone.
  char byte;
  EXPECT_EQ(::read(lifePipe[0], &byte, 1), 0);
  ::close(handlerPipe[0]);
  ::close(lifePipe[0]);
}

TEST_F(SystemProcessesTest, RunningExecutablesIncludeThisProgram)
{
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(length, 0);
  self[length] = 0;
  const TList<TString> paths = TSystem::RunningExecutablePaths();
  bool found = false;
  for (int i = 0; i < paths.Size(); ++i)
  {
    found = found || Utf8Of(paths[i]) == self;
  }
  EXPECT_TRUE(found);
}

TEST_F(SystemProcessesTest, ProcessorsAreThoseTheAffinityMaskAllows)
{
  cpu_set_t mask;
  ASSERT_EQ(::sched_getaffinity(0, sizeof(mask), &mask), 0);
  EXPECT_EQ(TSystem::NumberOfProcessors(), CPU_COUNT(&mask));
  if (CPU_COUNT(&mask) < 2)
  {
    return;
  }
  EXPECT_EQ(RunInChild([]
  {
    cpu_set_t allowed, two;
    ::sched_getaffinity(0, sizeof(allowed), &allowed);
    CPU_ZERO(&two);
    int added = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && added < 2; ++cpu)
    {
      if (CPU_ISSET(cpu, &allowed))
      {
        CPU_SET(cpu, &two);
        ++added;
      }
    }
    ::sched_setaffinity(0, sizeof(two), &two);
    TSystem::CountProcessors();
    cpu_set_t after;
    ::sched_getaffinity(0, sizeof(after), &after);
    // The count is right and the caller's mask is back as it was.
    return TSystem::NumberOfProcessors() == 2 && CPU_EQUAL(&after, &two) ? 0 : 1;
  }), 0);
}

TEST_F(SystemProcessesTest, SystemInformation)
{
  EXPECT_EQ(Utf8Of(TSystem::OperatingSystemVersion()), ReadWholeFile("/proc/version"));
  EXPECT_EQ(TSystem::CurrentProcessId(), ::getpid());
  TSystem::Sleep(0);
  TSystem::Sleep(1);
  EXPECT_TRUE(TSystem::YieldThread());
  EXPECT_EQ(TSystem::Is64BitBuild(), sizeof(void*) == 8);
  EXPECT_EQ(TSystem::DefaultTextInsertMode(), 0);
  EXPECT_FALSE(TSystem::WindowButtonsOnLeft());
  EXPECT_EQ(TSystem::DialogParentWindow(), 0u);
  EXPECT_EQ(TSystem::ClipboardOwnerWindow(), 0u);
}
