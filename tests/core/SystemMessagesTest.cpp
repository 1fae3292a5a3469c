/*
 * Tests how TSystem reports messages on a POSIX system, turning message boxes into recorded
 * process calls instead of windows. Each test points PATH at a scratch bin folder that holds
 * copies of a shell stub named kmessage, gmessage or xmessage. The stub appends its own name and
 * its bracketed arguments to the file named by SANDHAVEN_STUB_LOG, then exits with STUB_EXIT,
 * which is how a test picks the user's answer. BoxCalls reads those lines back, and captured
 * stdout and the log file show what was printed and logged. Some tests swap the program for a
 * recording hook or handler, and SetUp and TearDown reset the cached tool choice and the hook so
 * that no test inherits another's state.
 */
#include "core/Directory.h"
#include "core/Log.h"
#include "core/ProductIdentity.h"
#include "core/System.h"
#include "core/ThreadManager.h"

#include "tests/core/SystemTestSupport.h"

#include <sys/stat.h>

#include <thread>
#include <vector>

namespace
{
  // A message program that records its arguments, one call a line, and
  // answers with $STUB_EXIT (the probes always succeed).
  const char* const kStubScript =
    "#!/bin/sh\n"
    "PATH=/usr/bin:/bin\n"
    "printf '%s' \"$(basename \"$0\")\" >> \"$SANDHAVEN_STUB_LOG\"\n"
    "for a in \"$@\"; do printf ' [%s]' \"$a\" >> \"$SANDHAVEN_STUB_LOG\"; done\n"
    "printf '\\n' >> \"$SANDHAVEN_STUB_LOG\"\n"
    "case \"$1\" in --help-all|-version) exit 0;; esac\n"
    "exit ${STUB_EXIT:-0}\n";

  // Last arguments the hook received, turned into UTF-8 so tests compare plain strings; mKind
  // starts at -1 so a hook that was never called cannot pass for kind 0.
  struct THookCall
  {
    int mKind = -1;
    std::string mMessage;
    std::string mTitle;
    std::string mButtons;
    std::string mExtra;
  };
  // Each hook call overwrites this one shared record, so a test must read it right after the call
  // it checks.
  THookCall sHookCall;
  // Button text the hook hands back as the user's choice; the test sets it before each call.
  std::string sHookAnswer;

  // Stands in for the box while installed: it records the call and answers with sHookAnswer, so
  // the stub program never runs.
  TString RecordingHook(int kind, const TString& message, const TString& title,
    const TList<TString>& buttons, const TString& extraText)
  {
    sHookCall.mKind = kind;
    sHookCall.mMessage = Utf8Of(message);
    sHookCall.mTitle = Utf8Of(title);
    sHookCall.mButtons.clear();
    for (int i = 0; i < buttons.Size(); ++i)
    {
      // Joins labels with commas and no leading comma, e.g. Yes, No, Cancel gives "Yes,No,Cancel".
      sHookCall.mButtons += (i ? "," : "") + Utf8Of(buttons[i]);
    }
    sHookCall.mExtra = Utf8Of(extraText);
    return FromUtf8Text(sHookAnswer);
  }

  struct THandlerCall
  {
    void* mpContext = nullptr;
    std::string mMessage;
    int mType = -1;
  };

  void RecordingHandler(void* pContext, const TString& message, int type)
  {
    // The context is the THandlerCall the test passed to SetMessageHandler; storing the pointer
    // itself lets the test check that it came through unchanged.
    THandlerCall* pCall = static_cast<THandlerCall*>(pContext);
    pCall->mpContext = pContext;
    pCall->mMessage = Utf8Of(message);
    pCall->mType = type;
  }
}

class SystemMessagesTest : public TScratchFolderTest
{
protected:
  void SetUp() override
  {
    TScratchFolderTest::SetUp();
    // The folder must exist before PATH names it, and as the only PATH entry it means only the
    // tools a test installs can be found.
    ASSERT_EQ(::mkdir(Path("bin").c_str(), 0755), 0);
    mpPath.reset(new TScopedEnvironment("PATH", Path("bin").c_str()));
    mpStubLog.reset(new TScopedEnvironment("SANDHAVEN_STUB_LOG", Path("calls").c_str()));
    // HOME is the scratch folder, so the log file LogText reads is written below it.
    mpHome.reset(new TScopedEnvironment("HOME", mFolder.c_str()));
    mpExit.reset(new TScopedEnvironment("STUB_EXIT", "0"));
    // The chosen tool is cached; resetting it makes the first box of this test probe the current
    // bin folder again.
    TSystem::ResetMessageBoxToolForTests();
  }

  void TearDown() override
  {
    // Removes the hook and the cached tool before the environment is put back, then drops the
    // scoped variables in the reverse order of SetUp.
    TSystem::SetMessageBoxHook(nullptr);
    TSystem::ResetMessageBoxToolForTests();
    if (TLog::Exists())
    {
      // Closes a log opened by StartLog so that the next test begins without one.
      ExitLog();
    }
    mpExit.reset();
    mpHome.reset();
    mpStubLog.reset();
    mpPath.reset();
    TScratchFolderTest::TearDown();
  }

  void InstallTools(std::initializer_list<const char*> tools)
  {
    for (const char* pTool : tools)
    {
      const std::string path = Path(std::string("bin/") + pTool);
      // Every tool is the same stub; because the stub logs its own basename, the calls file still
      // shows which tool ran.
      WriteWholeFile(path, kStubScript);
      ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }
  }

  // Later stub runs exit with this status, which the box code reads as the pressed button, e.g. 1
  // for Yes in "Yes:1,No:2".
  void Answer(int status)
  {
    ::setenv("STUB_EXIT", std::to_string(status).c_str(), 1);
  }

  // The recorded calls of the message program, without the probes.
  std::vector<std::string> BoxCalls() const
  {
    std::vector<std::string> calls;
    std::istringstream lines(ReadWholeFile(Path("calls")));
    for (std::string line; std::getline(lines, line);)
    {
      // Probe runs carry --help-all or -version, which the stub always answers with 0; dropping
      // them leaves only real boxes.
      if (line.find("[--help-all]") == std::string::npos &&
        line.find("[-version]") == std::string::npos)
      {
        calls.push_back(line);
      }
    }
    return calls;
  }

  void StartLog()
  {
    InitLog();
    // Without the header the log holds only message lines, so tests can compare its whole text.
    TLog::Instance()->SetHeaderEnabled(false);
  }

  std::string LogText() const
  {
    return ReadWholeFile(Path(".trelvane plugin server/V2.8.1/Log.txt"));
  }

  std::unique_ptr<TScopedEnvironment> mpPath, mpStubLog, mpHome, mpExit;
};

TEST_F(SystemMessagesTest, ProbesKmessageThenGmessageThenXmessage)
{
  struct TCase
  {
    std::initializer_list<const char*> tools;
    const char* pChosen;
    bool takesTitle;
  };
  const TCase cases[] = {
    {{"kmessage", "gmessage", "xmessage"}, "kmessage", true},
    {{"gmessage", "xmessage"}, "gmessage", true},
    {{"xmessage"}, "xmessage", false},
  };
  for (const TCase& c : cases)
  {
    const std::string bin = Path("bin/");
    for (const char* pTool : {"kmessage", "gmessage", "xmessage"})
    {
      ::unlink((bin + pTool).c_str());
    }
    InstallTools(c.tools);
    TSystem::ResetMessageBoxToolForTests();
    // Starts at the opposite of the expected value, so the check proves MessageBoxTool wrote it.
    bool takesTitle = !c.takesTitle;
    // With all three tools installed kmessage wins; without it gmessage; xmessage is last and
    // takes no title.
    EXPECT_EQ(Utf8Of(TSystem::MessageBoxTool(&takesTitle)), c.pChosen);
    EXPECT_EQ(takesTitle, c.takesTitle);
  }
}

TEST_F(SystemMessagesTest, CommandCarriesTitleButtonsAndMessageAsSingleWords)
{
  InstallTools({"kmessage"});
  // Status 1 is the Yes button, so the call returns 1 and the console shows " > YES".
  Answer(1);
  ::testing::internal::CaptureStdout();
  // Shell syntax in the text reaches the stub as one unexpanded argument, so no shell read the
  // command line.
  EXPECT_EQ(TSystem::ShowYesNoMessageBox(FromUtf8Text("it's $(rm -rf /) `x`"),
    FromUtf8Text("T'itle")), 1);
  std::fflush(stdout);
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(BoxCalls(), std::vector<std::string>{
    "kmessage [-title] [T'itle] [-center] [-buttons] [Yes:1,No:2] [it's $(rm -rf /) `x`]"});
  EXPECT_EQ(console, ">> XMessage: it's $(rm -rf /) `x`\n > YES\n");
}

// Toolkits read options anywhere on the command line (a GTK program loads
// the module that "--gtk-module=" names), so a text that begins like an
// option must reach the program as text.
TEST_F(SystemMessagesTest, TextsThatLookLikeOptionsAreNotReadAsOptions)
{
  InstallTools({"gmessage"});
  // A leading space is put before texts that begin with '-': "-display" arrives as " -display",
  // while "Error" stays as it is.
  TSystem::ShowWarningMessageBox(TString("--gtk-module=/tmp/evil.so"),
    TString("-display"));
  TSystem::ShowErrorMessageBox(TString("-"), TString("Error"));
  EXPECT_EQ(BoxCalls(), (std::vector<std::string>{
    "gmessage [-title] [ -display] [-center] [-buttons] [OK:1] [ --gtk-module=/tmp/evil.so]",
    "gmessage [-title] [Error] [-center] [-buttons] [OK:1] [ -]"}));
}

TEST_F(SystemMessagesTest, XmessageGetsNoTitle)
{
  InstallTools({"xmessage"});
  TSystem::ShowWarningMessageBox(TString("careful"), TString("Warning"));
  TSystem::ShowErrorMessageBox(TString("broken"), TString("Error"), true);
  // xmessage is called without -title and its pair, so both titles are absent.
  EXPECT_EQ(BoxCalls(), (std::vector<std::string>{
    "xmessage [-center] [-buttons] [OK:1] [careful]",
    "xmessage [-center] [-buttons] [OK:1] [broken]"}));
}

TEST_F(SystemMessagesTest, AnswersAreReadFromTheExitStatus)
{
  InstallTools({"kmessage"});
  struct TCase
  {
    int status;
    int yesNoCancel;
    const char* pYesNoCancelLine;
    int yesNo;
    const char* pYesNoLine;
  };
  // Exit status to answer: 1, 2 and 3 are Yes, No and Cancel; in the two-button box 3 is no
  // button, so it counts as a failure like 0 and 7, giving -1 with three buttons and 0 with two.
  const TCase cases[] = {
    {1, 1, " > YES", 1, " > YES"},
    {2, 0, " > NO", 0, " > NO"},
    {3, -1, " > CANCEL", 0, " > NO (xmessage failed)"},
    {0, -1, " > CANCEL (xmessage failed)", 0, " > NO (xmessage failed)"},
    {7, -1, " > CANCEL (xmessage failed)", 0, " > NO (xmessage failed)"},
  };
  for (const TCase& c : cases)
  {
    Answer(c.status);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(TSystem::ShowYesNoCancelMessageBox(TString("q"), TString("t")), c.yesNoCancel);
    EXPECT_EQ(TSystem::ShowYesNoMessageBox(TString("q"), TString("t")), c.yesNo);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
      std::string(">> XMessage: q\n") + c.pYesNoCancelLine + "\n>> XMessage: q\n" +
      c.pYesNoLine + "\n") << c.status;
  }
  // The first recorded call is the three-button box of the first case, with Cancel:3 as its last
  // button.
  EXPECT_EQ(BoxCalls().front(),
    "kmessage [-title] [t] [-center] [-buttons] [Yes:1,No:2,Cancel:3] [q]");
}

TEST_F(SystemMessagesTest, SuppressedBoxesAnswerAtOnceAndStillLog)
{
  InstallTools({"kmessage"});
  StartLog();
  ::testing::internal::CaptureStdout();
  {
    TSystem::TSuppressMessageBoxes suppress;
    EXPECT_TRUE(TSystem::AreMessageBoxesSuppressed());
    // Suppressed boxes return -1 at once without running the stub, the two-button one included.
    EXPECT_EQ(TSystem::ShowYesNoCancelMessageBox(TString("q"), TString("t")), -1);
    EXPECT_EQ(TSystem::ShowYesNoMessageBox(TString("q"), TString("t")), -1);
    // The text is split into lines and empty lines dropped, so "first\r\n\nsecond" logs two lines.
    TSystem::ShowWarningMessageBox(TString("first\r\n\nsecond"), TString("Warning"));
  }
  EXPECT_FALSE(TSystem::AreMessageBoxesSuppressed());
  std::fflush(stdout);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(BoxCalls().empty());
  EXPECT_EQ(LogText(), "\nWarning Message: first\nWarning Message: second\n");
}

TEST_F(SystemMessagesTest, SuppressedErrorsAreLoggedAndPassedOnAsInformation)
{
  InstallTools({"kmessage"});
  StartLog();
  ::testing::internal::CaptureStdout();
  {
    TSystem::TSuppressMessageBoxes suppress;
    // While boxes are suppressed, an error is logged and still printed to the console, where its
    // blank line survives.
    TSystem::ShowMessage(TString("line one\n  \nline two"), TSystem::kErrorMessage);
    // From here information messages are dropped; the error that follows is logged but no longer
    // printed.
    TSystem::TSuppressInfoMessages quiet;
    TSystem::ShowMessage(TString("dropped after logging"), TSystem::kErrorMessage);
    TSystem::ShowMessage(TString("dropped"), TSystem::kInformationMessage);
  }
  std::fflush(stdout);
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(BoxCalls().empty());
  EXPECT_EQ(LogText(), "\nError Message: line one\nError Message: line two\n"
    "Error Message: dropped after logging\n");
  EXPECT_NE(console.find("\nline one\n  \nline two\n"), std::string::npos) << console;
  EXPECT_EQ(console.find("dropped\n"), std::string::npos) << console;
}

TEST_F(SystemMessagesTest, WarningsAndErrorsBecomeBoxesOnlyOnTheGuiThread)
{
  InstallTools({"kmessage"});
  StartLog();
  ::testing::internal::CaptureStdout();
  // Before the thread manager exists every thread counts as the GUI thread.
  TSystem::ShowMessage(TString("early"), TSystem::kErrorMessage);
  // The thread that creates the manager is treated as the GUI thread, so "on gui" still becomes a
  // box.
  TThreadManager::CreateInstance();
  TSystem::ShowMessage(TString("on gui"), TSystem::kWarningMessage);
  std::thread worker([]
  {
    // Off the GUI thread warnings and errors give no box; they are logged with a "System: "
    // prefix, and the warning also appears on the console.
    TSystem::ShowMessage(TString("from worker"), TSystem::kWarningMessage);
    TSystem::ShowMessage(TString("failed worker"), TSystem::kErrorMessage);
  });
  worker.join();
  TSystem::ShowMessage(TString("just so"), TSystem::kInformationMessage);
  TThreadManager::DestroyInstance();
  std::fflush(stdout);
  const std::string console = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(BoxCalls(), (std::vector<std::string>{
    "kmessage [-title] [Error] [-center] [-buttons] [OK:1] [early]",
    "kmessage [-title] [Warning] [-center] [-buttons] [OK:1] [on gui]"}));
  EXPECT_EQ(LogText(), "\nError Message: early\n\nWarning Message: on gui\n"
    "\nSystem: Warning: from worker\nSystem: Error: failed worker\n");
  EXPECT_NE(console.find("\nfrom worker\n"), std::string::npos) << console;
  EXPECT_NE(console.find("\njust so\n"), std::string::npos) << console;
}

TEST_F(SystemMessagesTest, HookShowsTheBoxesWhenInstalled)
{
  InstallTools({"kmessage"});
  TSystem::SetMessageBoxHook(&RecordingHook);
  struct TCase
  {
    const char* pAnswer;
    int yesNoCancel;
    int yesNo;
  };
  // Answer text to result: "Yes" gives 1 in both boxes, "No" gives 0, and "Cancel" or an empty
  // answer gives -1 with three buttons but 0 with two.
  const TCase cases[] = {{"Yes", 1, 1}, {"No", 0, 0}, {"Cancel", -1, 0}, {"", -1, 0}};
  for (const TCase& c : cases)
  {
    sHookAnswer = c.pAnswer;
    EXPECT_EQ(TSystem::ShowYesNoCancelMessageBox(TString("m"), TString("t"),
      TString("extra")), c.yesNoCancel);
    EXPECT_EQ(sHookCall.mKind, 0);
    EXPECT_EQ(sHookCall.mButtons, "Yes,No,Cancel");
    EXPECT_EQ(sHookCall.mExtra, "extra");
    EXPECT_EQ(TSystem::ShowYesNoMessageBox(TString("m"), TString("t")), c.yesNo);
    EXPECT_EQ(sHookCall.mButtons, "Yes,No");
  }

  TSystem::ShowWarningMessageBox(TString("w"), TString("Warning"));
  // Kinds seen by the hook: 0 for questions, 1 for warnings, 2 for errors; warnings and errors get
  // the single button "Ok".
  EXPECT_EQ(sHookCall.mKind, 1);
  EXPECT_EQ(sHookCall.mButtons, "Ok");
  TSystem::ShowErrorMessageBox(TString("e"), TString("Error"), true);
  EXPECT_EQ(sHookCall.mKind, 2);
  // With true as the third argument the report footer is appended to the error text the hook
  // receives.
  EXPECT_EQ(sHookCall.mMessage, "e" + Utf8Of(TSystem::ReportFooter()));
  // kmessage is installed, yet no call is recorded, because the hook replaced it.
  EXPECT_TRUE(BoxCalls().empty());
}

TEST_F(SystemMessagesTest, ReportFooterNamesTheLogAndTheAddress)
{
  const std::string footer = Utf8Of(TSystem::ReportFooter());
  // The footer starts with a blank line, ends with the bug report address and leaves no "$M"
  // placeholder unreplaced.
  EXPECT_EQ(footer.substr(0, 2), "\n\n");
  EXPECT_NE(footer.find("Log.txt,\na detailed description"), std::string::npos);
  EXPECT_EQ(footer.substr(footer.size() - BugReportEMailAddress().Length()),
    Utf8Of(BugReportEMailAddress()));
  EXPECT_EQ(footer.find("$M"), std::string::npos);
}

TEST_F(SystemMessagesTest, CustomHandlerReceivesTheMessages)
{
  THandlerCall call;
  // A handler set here takes every message instead of a box; passing null pair afterwards restores
  // the default for later tests.
  TSystem::SetMessageHandler(&RecordingHandler, &call);
  TSystem::ShowMessage(TString("hello"), TSystem::kWarningMessage);
  TSystem::SetMessageHandler(nullptr, nullptr);
  EXPECT_EQ(call.mpContext, &call);
  EXPECT_EQ(call.mMessage, "hello");
  EXPECT_EQ(call.mType, TSystem::kWarningMessage);
  EXPECT_TRUE(BoxCalls().empty());
}

TEST_F(SystemMessagesTest, FileDialogsWithoutHooksReportAnError)
{
  InstallTools({"kmessage"});
  const TList<TString> filters(TString("*.fxp"));
  const TDirectory folder(FromUtf8Text(mFolder));
  ::testing::internal::CaptureStdout();
  // Without dialog hooks each browse call returns an empty result and shows one error box, the
  // texts differing per dialog as listed below.
  EXPECT_TRUE(TSystem::BrowseForFilenameToRead(filters, folder, TString("t")).IsEmpty());
  EXPECT_TRUE(TSystem::BrowseForFilenameToWrite(filters, folder, TString("a.fxp"),
    TString("t")).IsEmpty());
  EXPECT_TRUE(TSystem::BrowseForMultipleFilenamesToRead(filters, folder,
    TString("t")).IsEmpty());
  EXPECT_TRUE(TSystem::BrowseForDirectory(TString("a"), TString("b")).IsEmpty());
  std::fflush(stdout);
  ::testing::internal::GetCapturedStdout();
  const std::string prefix = "kmessage [-title] [Error] [-center] [-buttons] [OK:1] ";
  EXPECT_EQ(BoxCalls(), (std::vector<std::string>{
    prefix + "[Error: 'BrowseForFilenameToRead' Dialog is not available...]",
    prefix + "[Error: 'BrowseForFilenameToWrite' is not available...]",
    prefix + "[Error: 'BrowseForMultipleFilenamesToRead' is not available...]",
    prefix + "[Error: 'BrowseForDirectory' Dialog not available...]"}));
}
