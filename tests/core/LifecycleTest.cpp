// The process from start to exit: the framework's `main` with a stand-in
// main routine (LifecycleTestServer.cpp) runs as a child process in its own
// process group, and the tests read its output, exit code and folders.

#include "core/CoreRuntime.h"
#include "core/CrashSignalHandler.h"
#include "core/Directory.h"
#include "core/ProductIdentity.h"
#include "core/System.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{
  std::string Utf8(const TString& text)
  {
    // Converts a framework string to a std::string for gtest comparisons and messages, passing 1
    // to CString as the server's own helper does.
    return text.CString(1);
  }

  bool FolderExists(const std::string& path)
  {
    struct stat info;
    // True only for an existing directory. A missing path and a plain file both give false, so
    // tests can assert that a folder is gone.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  class TLifecycleEnvironment : public ::testing::Environment
  {
  public:
    // Runs once after every test has finished, removing this process's temp directory together
    // with the home folders RunServer made inside it.
    void TearDown() override { TSystem::DeleteTempDirectory(); }
  };

  // gtest takes ownership of the environment. The static only makes the registration happen before
  // the tests run.
  const ::testing::Environment* const sEnvironment =
    ::testing::AddGlobalTestEnvironment(new TLifecycleEnvironment);

  // What a finished child left: its pid, how it ended, all of stdout and stderr, and the home
  // folder it ran with.
  struct TServerRun
  {
    pid_t mPid = 0;
    int mExitCode = -1; // -1 when the process did not exit normally
    int mSignal = 0;    // the signal that ended it, 0 when it exited
    std::string mOut;
    std::string mErr;
    // Lies inside this process's temp directory and is removed with it at the end of the test run.
    std::string mHome;

    // Splits stdout at newlines and keeps the lines starting with prefix. The empty default keeps
    // every line, and a last line without a newline is kept too.
    std::vector<std::string> OutLines(const std::string& prefix = std::string()) const
    {
      std::vector<std::string> lines;
      std::istringstream stream(mOut);
      std::string line;
      while (std::getline(stream, line))
      {
        if (line.compare(0, prefix.size(), prefix) == 0)
          lines.push_back(line);
      }
      return lines;
    }

    bool OutHasLine(const std::string& line) const
    {
      // Compares whole lines, so a line that merely starts with the given text does not count.
      for (const std::string& each : OutLines())
      {
        if (each == line)
          return true;
      }
      return false;
    }
  };

  // Runs the stand-in server with argv (argv[0] included) in a fresh home
  // folder and its own process group; extra environment as "NAME=value".
  TServerRun RunServer(const std::vector<std::string>& argv,
    const std::vector<std::string>& environment = {})
  {
    // The fields keep their defaults (pid 0, exit code -1) when setup fails, so the caller's
    // exit-code checks fail too.
    TServerRun run;
    // mkdtemp replaces the trailing six Xs in place, which is why it writes through &home[0] of a
    // mutable string.
    std::string home = Utf8(TSystem::TempDirectory().Path()) + "home-XXXXXX";
    if (::mkdtemp(&home[0]) == nullptr)
    {
      ADD_FAILURE() << "no home folder";
      return run;
    }
    run.mHome = home;

    int out[2];
    int err[2];
    // One pipe per stream keeps stdout and stderr apart in the result.
    if (::pipe(out) != 0 || ::pipe(err) != 0)
    {
      ADD_FAILURE() << "no pipes";
      return run;
    }

    const pid_t child = ::fork();
    // In the child: its own process group, the pipes' write ends as stdout and stderr, and all
    // four pipe descriptors closed. The parent sees end-of-file only once every process holding a
    // write end has exited.
    if (child == 0)
    {
      ::setpgid(0, 0);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::close(err[0]);
      ::close(err[1]);
      // No core files from the runs that end in a signal, such as an uncaught SIGTRAP.
      const rlimit noCoreFiles = {0, 0};
      ::setrlimit(RLIMIT_CORE, &noCoreFiles);
      ::setenv("HOME", home.c_str(), 1);
      // Under the sanitizers the crash signals must reach the framework's
      // own handler, as they do in a normal build.
      std::string sanitizer = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
      // Appended to any inherited options instead of replacing them.
      sanitizer += ":handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigtrap=0";
      ::setenv("ASAN_OPTIONS", sanitizer.c_str(), 1);
      for (const std::string& variable : environment)
      {
        // Splits at the first '=' only, so a value may itself contain '='.
        const size_t equals = variable.find('=');
        ::setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
      }
      // execv wants mutable char pointers ending in null. The strings stay alive in argv until
      // execv replaces the process, and argv[0] is whatever the test chose.
      std::vector<char*> words;
      for (const std::string& word : argv)
        words.push_back(const_cast<char*>(word.c_str()));
      words.push_back(nullptr);
      ::execv(SANDHAVEN_LIFECYCLE_SERVER, words.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // fork returned -1, so there is no child to read from or wait for.
    if (child < 0)
    {
      ADD_FAILURE() << "fork failed";
      return run;
    }
    run.mPid = child;

    // Both pipes are drained together. Reading one to its end first could block a child that fills
    // the other pipe's buffer.
    pollfd readers[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&run.mOut, &run.mErr};
    int open = 2;
    // Runs until both streams reach end-of-file. poll waits with no timeout (-1), so a child that
    // never exits blocks the test.
    while (open > 0 && ::poll(readers, 2, -1) > 0)
    {
      for (int index = 0; index < 2; ++index)
      {
        // poll ignores a closed stream's fd of -1, and revents 0 means this stream has nothing
        // ready.
        if (readers[index].fd < 0 || readers[index].revents == 0)
          continue;
        char buffer[4096];
        const ssize_t count = ::read(readers[index].fd, buffer, sizeof(buffer));
        // A read of 0 is end-of-file, which a hang-up also leads to. A failed read is handled the
        // same way, so the loop cannot spin on a broken descriptor.
        if (count > 0)
        {
          texts[index]->append(buffer, size_t(count));
        }
        else
        {
          ::close(readers[index].fd);
          readers[index].fd = -1;
          --open;
        }
      }
    }

    // Waits only after both streams have closed. A normal exit fills mExitCode and a fatal signal
    // fills mSignal; only one of them applies.
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status))
      run.mExitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
      run.mSignal = WTERMSIG(status);
    return run;
  }

  std::string PreferenceFolderOf(const TServerRun& run)
  {
    // Builds the folder the framework is expected to make: for a product "Xy" at version 1.2.3,
    // home/.xy/V1.2.3.
    std::string product = Utf8(ProductString());
    // The cast to unsigned char is needed because std::tolower on a negative char is undefined.
    for (char& letter : product)
      letter = char(std::tolower(static_cast<unsigned char>(letter)));
    return run.mHome + "/." + product + "/V" + std::to_string(ProductVersionMajor()) + "." +
      std::to_string(ProductVersionMinor()) + "." + std::to_string(ProductVersionRevision());
  }

  std::string TempFolderOf(const TServerRun& run)
  {
    // Named after the product, not lower-cased, and the child's pid, so each run has its own
    // folder. There is no trailing slash, unlike the server's TEMP= line.
    return "/tmp/" + Utf8(ProductString()) + "-" + std::to_string(run.mPid);
  }

  std::string Joined(const std::vector<std::string>& lines)
  {
    // Every line ends in a newline, so the result compares directly with the expected multi-line
    // literals.
    std::string text;
    for (const std::string& line : lines)
      text += line + "\n";
    return text;
  }
}

// ---- the command line ----

TEST(LifecycleTest, CommandLineBecomesStringsWithTheFirstFileMarkerRemoved)
{
  struct TCase
  {
    const char* mArgument;
    const char* mExpected;
  };
  const TCase cases[] = {
    {"file:///tmp/a b", "/tmp/a b"},
    {"FILE:///x", "/x"},
    {"fIlE://y", "y"},
    {"pre-file://post", "pre-post"},
    {"file://one file://two", "one file://two"},
    {"file:/not-a-marker", "file:/not-a-marker"},
    {"plain", "plain"},
    {"", ""},
    {"gr\xC3\xBC\xC3\x9F" "e", "gr\xC3\xBC\xC3\x9F" "e"},
  };
  // argv[0] is included and must come back as given, so the list is one longer than the cases.
  std::vector<const char*> argv = {"program"};
  for (const TCase& each : cases)
    argv.push_back(each.mArgument);

  const TList<TString> arguments = CommandLineArguments(int(argv.size()), argv.data());
  ASSERT_EQ(arguments.Size(), int(argv.size()));
  EXPECT_EQ(Utf8(arguments[0]), "program");
  for (size_t index = 0; index < sizeof(cases) / sizeof(cases[0]); ++index)
  {
    EXPECT_EQ(Utf8(arguments[int(index) + 1]), cases[index].mExpected) << cases[index].mArgument;
  }
}

TEST(LifecycleTest, MainRoutineGetsTheProgramPathFirstAndEveryArgument)
{
  // Runs the framework's real main in a child. argv[0] reaches the main routine exactly as passed,
  // not as the executable's path.
  const TServerRun run = RunServer({"lifecycle-server", "arguments", "FILE:///tmp/a b",
    "gr\xC3\xBC\xC3\x9F" "e"});
  EXPECT_EQ(run.mExitCode, 0) << run.mOut << run.mErr;
  EXPECT_EQ(Joined(run.OutLines("ARG")),
    "ARG0=lifecycle-server\nARG1=arguments\nARG2=/tmp/a b\nARG3=gr\xC3\xBC\xC3\x9F" "e\n");
}

// ---- exit codes ----

TEST(LifecycleTest, ExitCodeIsTheMainRoutinesResultOrOneAfterAnEscapedException)
{
  struct TCase
  {
    std::vector<std::string> mArguments;
    int mExitCode;
  };
  // exit-code returns its number. Both a TReadableException and a thrown int escape the main
  // routine and give 1.
  const TCase cases[] = {
    {{"exit-code", "0"}, 0},
    {{"exit-code", "1"}, 1},
    {{"throw-readable"}, 1},
    {{"throw-other"}, 1},
  };
  for (const TCase& each : cases)
  {
    std::vector<std::string> argv = {"lifecycle-server"};
    argv.insert(argv.end(), each.mArguments.begin(), each.mArguments.end());
    // With tracing on, each run must also show that shutdown reached step 13 with only the thread
    // manager left, and that atexit handlers ran after main stopped, even after an exception.
    const TServerRun run = RunServer(argv, {"LIFECYCLE_TRACE=1"});
    EXPECT_EQ(run.mExitCode, each.mExitCode) << each.mArguments[0] << "\n" << run.mOut << run.mErr;
    EXPECT_TRUE(run.OutHasLine("STOP 13 T-----")) << "the shutdown must run to its end\n"
      << run.mOut;
    EXPECT_TRUE(run.OutHasLine("AFTER main=0 ------")) << run.mOut;
  }
}

// ---- start-up and shutdown ----

TEST(LifecycleTest, StartupAndShutdownBringTheFrameworkUpAndDownInOrder)
{
  // The expected trace comes from the server's hooks: START after each start-up step, one RUN line
  // from the main routine, STOP before each shutdown step, and the atexit AFTER line. The missing
  // step numbers must stay absent.
  const TServerRun run = RunServer({"lifecycle-server", "state"}, {"LIFECYCLE_TRACE=1"});
  ASSERT_EQ(run.mExitCode, 0) << run.mOut << run.mErr;

  // Letters: thread manager, command queues, weak references, dictionaries
  // folder, command pools, log.
  const char* const expected =
    "START 1 ------\n"
    "START 2 ------\n"
    "START 4 ------\n"
    "START 5 T-----\n"
    "START 6 TQ----\n"
    "START 7 TQW---\n"
    "START 8 TQW---\n"
    "START 9 TQWD--\n"
    "START 10 TQWD--\n"
    "START 11 TQWD--\n"
    "START 12 TQWD--\n"
    "START 13 TQWD--\n"
    "START 15 TQWDP-\n"
    "START 16 TQWDPL\n"
    "START 17 TQWDPL\n"
    "RUN main=1 kind=3 lua-hook=1 finalizers=1 TQWDPL\n"
    "STOP 1 TQWDPL\n"
    "STOP 2 TQWDPL\n"
    "STOP 3 TQWDPL\n"
    "STOP 5 TQWDP-\n"
    "STOP 6 TQWDP-\n"
    "STOP 7 TQWD--\n"
    "STOP 8 TQWD--\n"
    "STOP 9 TQWD--\n"
    "STOP 10 TQW---\n"
    "STOP 11 TQW---\n"
    "STOP 12 TQ----\n"
    "STOP 13 T-----\n"
    "AFTER main=0 ------\n";
  std::vector<std::string> trace;
  // Other output is dropped, so only the hook lines are compared, in their order.
  for (const std::string& line : run.OutLines())
  {
    if (line.rfind("START", 0) == 0 || line.rfind("STOP", 0) == 0 ||
        line.rfind("RUN", 0) == 0 || line.rfind("AFTER", 0) == 0)
      trace.push_back(line);
  }
  EXPECT_EQ(Joined(trace), expected);
}

TEST(LifecycleTest, FailedStartupUndoesOnlyTheStepsThatWereMade)
{
  struct TCase
  {
    // The step whose hook throws. The first STOP line shows which objects the aborted start-up had
    // made.
    int mFailAfter;
    const char* mFirstShutdownLine;
    bool mPreferenceFolderMade;
  };
  // Step 4 fails where the thread manager would be made, before any string
  // constant exists.
  const TCase cases[] = {
    {4, "STOP 1 ------", false},
    {8, "STOP 1 TQW---", false},
    {9, "STOP 1 TQWD--", true},
    {15, "STOP 1 TQWDP-", true},
  };
  for (const TCase& each : cases)
  {
    const TServerRun run = RunServer({"lifecycle-server", "state"},
      {"LIFECYCLE_TRACE=1", "LIFECYCLE_FAIL_AFTER=" + std::to_string(each.mFailAfter)});
    // A failed start-up gives exit code 1 and never reaches the main routine.
    EXPECT_EQ(run.mExitCode, 1) << each.mFailAfter << "\n" << run.mOut << run.mErr;
    EXPECT_TRUE(run.OutLines("RUN").empty()) << each.mFailAfter;
    EXPECT_TRUE(run.OutHasLine(each.mFirstShutdownLine)) << each.mFailAfter << "\n" << run.mOut;
    // Shutdown still runs to step 13. The thread manager is left there only if it was made, which
    // happens from step 5 on.
    EXPECT_TRUE(run.OutHasLine(each.mFailAfter >= 5 ? "STOP 13 T-----" : "STOP 13 ------"))
      << each.mFailAfter << "\n" << run.mOut;
    EXPECT_TRUE(run.OutHasLine("AFTER main=0 ------")) << each.mFailAfter << "\n" << run.mOut;
    // The preference folder exists only once start-up passed step 8, and no temp folder is ever
    // left behind.
    EXPECT_EQ(FolderExists(PreferenceFolderOf(run)), each.mPreferenceFolderMade) << each.mFailAfter;
    EXPECT_FALSE(FolderExists(TempFolderOf(run))) << each.mFailAfter;
  }
}

TEST(LifecycleTest, StartupMakesThePreferenceFolderAndShutdownRemovesTheTempFolder)
{
  // touch-temp writes a file into the temp folder, so shutdown must remove a folder that is not
  // empty.
  const TServerRun run = RunServer({"lifecycle-server", "touch-temp"});
  ASSERT_EQ(run.mExitCode, 0) << run.mOut << run.mErr;
  EXPECT_TRUE(FolderExists(PreferenceFolderOf(run))) << PreferenceFolderOf(run);
  const std::vector<std::string> temp = run.OutLines("TEMP=");
  ASSERT_EQ(temp.size(), 1u) << run.mOut;
  EXPECT_EQ(temp[0], "TEMP=" + TempFolderOf(run) + "/");
  EXPECT_FALSE(FolderExists(TempFolderOf(run)));
}

TEST(LifecycleTest, ShutdownMakesNoTempFolderThatNobodyAskedFor)
{
  // exit-code never asks for the temp folder, so none may exist afterwards. The preference folder
  // is still made at start-up.
  const TServerRun run = RunServer({"lifecycle-server", "exit-code", "0"});
  ASSERT_EQ(run.mExitCode, 0) << run.mOut << run.mErr;
  EXPECT_TRUE(FolderExists(PreferenceFolderOf(run)));
  EXPECT_FALSE(FolderExists(TempFolderOf(run)));
}

// ---- signals ----

TEST(LifecycleTest, CrashOutsideAGuardPrintsTheMessageAndExitsWithOne)
{
  // Four ways to raise SIGSEGV: a write to a PROT_NONE page on the main thread or on a
  // std::thread, and a stack overflow on the main thread or on a framework thread.
  for (const char* mode : {"crash", "crash-on-thread", "overflow-stack",
         "overflow-stack-on-framework-thread"})
  {
    const TServerRun run = RunServer({"lifecycle-server", mode}, {"LIFECYCLE_TRACE=1"});
    // A signal of 0 means the handler caught the crash and exited with 1 itself, instead of the
    // default action killing the child.
    EXPECT_EQ(run.mSignal, 0) << mode << " was not caught\n" << run.mOut << run.mErr;
    EXPECT_EQ(run.mExitCode, 1) << mode << "\n" << run.mOut << run.mErr;
    EXPECT_TRUE(run.OutHasLine("lifecycle-server: Caught signal 11. Terminating..."))
      << mode << "\n" << run.mOut;
    // The process ends at once: neither the framework shutdown nor
    // exit-time code (atexit handlers, static destructors) runs on the state
    // that the crash left behind.
    EXPECT_TRUE(run.OutLines("AFTER").empty()) << mode << "\n" << run.mOut;
    EXPECT_TRUE(run.OutLines("STOP").empty()) << mode << "\n" << run.mOut;
  }
}

// Runs in the test process itself. A nested TAlternateSignalStack installs a different stack, and
// each destructor brings back the stack that was in place before it.
TEST(LifecycleTest, AlternateSignalStackIsInPlaceForItsScopeAndTheOldOneComesBack)
{
  stack_t before;
  ASSERT_EQ(::sigaltstack(nullptr, &before), 0);
  {
    TAlternateSignalStack outer;
    ASSERT_TRUE(outer.IsInstalled());
    stack_t current;
    ASSERT_EQ(::sigaltstack(nullptr, &current), 0);
    EXPECT_EQ(current.ss_flags & SS_DISABLE, 0);
    EXPECT_GE(current.ss_size, size_t(64 * 1024));
    const void* outerStack = current.ss_sp;
    {
      TAlternateSignalStack inner;
      ASSERT_EQ(::sigaltstack(nullptr, &current), 0);
      EXPECT_NE(current.ss_sp, outerStack);
    }
    ASSERT_EQ(::sigaltstack(nullptr, &current), 0);
    EXPECT_EQ(current.ss_sp, outerStack);
  }
  stack_t after;
  ASSERT_EQ(::sigaltstack(nullptr, &after), 0);
  // The original state comes back: a disabled stack stays disabled, and an enabled one keeps its
  // address.
  EXPECT_EQ(after.ss_flags & SS_DISABLE, before.ss_flags & SS_DISABLE);
  if (!(before.ss_flags & SS_DISABLE))
  {
    EXPECT_EQ(after.ss_sp, before.ss_sp);
  }
}

TEST(LifecycleTest, CrashInsideAGuardReturnsIntoTheGuard)
{
  // The write to the forbidden page happens inside CallGuarded. The call must return false, the
  // guard must be inactive afterwards, and the process must exit 0 without the crash message.
  const TServerRun run = RunServer({"lifecycle-server", "crash-guarded"});
  EXPECT_EQ(run.mExitCode, 0) << run.mOut << run.mErr;
  EXPECT_TRUE(run.OutHasLine("GUARDED returned=0 active=0")) << run.mOut;
  EXPECT_EQ(run.mOut.find("Caught signal"), std::string::npos) << run.mOut;
}

TEST(LifecycleTest, SigtrapIsIgnoredWithoutADebuggerParent)
{
  // With no debugger parent the raised SIGTRAP is ignored, so execution reaches the next printf.
  const TServerRun run = RunServer({"lifecycle-server", "sigtrap"});
  EXPECT_EQ(run.mExitCode, 0) << run.mOut << run.mErr;
  EXPECT_TRUE(run.OutHasLine("SURVIVED-SIGTRAP")) << run.mOut;
  EXPECT_EQ(run.mOut.find("Running in GDB"), std::string::npos) << run.mOut;
}

TEST(LifecycleTest, OnlyAParentNamedExactlyGdbOrUsrBinGdbIsADebugger)
{
  struct TCase
  {
    const char* mParentName;
    bool mIsDebugger;
  };
  // The parent's command line goes on with further words after its name.
  const TCase cases[] = {
    {"gdb", true},
    {"/usr/bin/gdb", true},
    {"/usr/local/bin/gdb", false},
    {"gdbserver", false},
    {"lifecycle-server", false},
  };
  for (const TCase& each : cases)
  {
    // The server runs under the case's name as argv[0] and spawns itself as lifecycle-child, which
    // reports on its parent. Both processes write into the same pipes, and the message carries the
    // child's own argv[0].
    const TServerRun run = RunServer({each.mParentName, "spawn", "lifecycle-child", "debugger-parent"});
    EXPECT_EQ(run.mExitCode, 0) << each.mParentName << "\n" << run.mOut << run.mErr;
    EXPECT_TRUE(run.OutHasLine(std::string("DEBUGGER-PARENT=") + (each.mIsDebugger ? "1" : "0")))
      << each.mParentName << "\n" << run.mOut;
    EXPECT_EQ(run.OutHasLine("lifecycle-child: Running in GDB. Will pass SIGTRAPS to the debugger..."),
      each.mIsDebugger) << each.mParentName << "\n" << run.mOut;
  }
}

TEST(LifecycleTest, SigtrapKeepsItsDefaultUnderADebuggerParent)
{
  // Under a parent named gdb the child's SIGTRAP keeps its default action and ends it. RunChild
  // reports that as CHILD-SIGNAL and returns 0, so SURVIVED-SIGTRAP is never printed.
  const TServerRun run = RunServer({"gdb", "spawn", "lifecycle-child", "sigtrap"});
  EXPECT_EQ(run.mExitCode, 0) << run.mOut << run.mErr;
  EXPECT_TRUE(run.OutHasLine("CHILD-SIGNAL=5")) << run.mOut;
  EXPECT_FALSE(run.OutHasLine("SURVIVED-SIGTRAP")) << run.mOut;
}
