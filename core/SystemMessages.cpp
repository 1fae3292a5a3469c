/*
 * Shows questions, warnings and errors either through an installed hook or by running an external
 * message program, and routes general messages to a replaceable handler. Each box function first
 * checks the suppression counters, then prefers the hook. Without a hook it builds a shell command
 * for the tool that MessageBoxTool picks once and maps the exit status to an answer. ShowMessage
 * downgrades or drops messages by suppression state, then calls the current handler, by default
 * DefaultMessageHandler. Handler, tool choice and suspend callbacks share one mutex; the hook and
 * the counters are atomics.
 */
#include "core/System.h"

#include "core/Log.h"
#include "core/ThreadManager.h"

#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace
{
  const int kGuiThreadKind = 3;

  enum TBoxKind
  {
    kQuestionBox = 0,
    kWarningBox = 1,
    kErrorBox = 2
  };

  std::atomic<TSystem::TMessageBoxHook> spMessageBoxHook{nullptr};
  std::atomic<int> sMessageBoxSuppressionCount{0};
  std::atomic<int> sInfoSuppressionCount{0};

  std::mutex& MessagesMutex()
  {
    // Allocated once and never deleted, so it stays usable while other static objects are
    // destroyed.
    static std::mutex* spMutex = new std::mutex;
    return *spMutex;
  }

  // Chosen on the first box shown without a hook; empty until then.
  std::string sToolName;
  bool sToolTakesTitle = false;

  // Handler and context change together under MessagesMutex and are always read as a pair.
  TSystem::TMessageHandler spMessageHandler = &TSystem::DefaultMessageHandler;
  void* spMessageHandlerContext = nullptr;

  std::vector<TSystem::TSuspendModeCallback>& SuspendModeCallbacks()
  {
    static std::vector<TSystem::TSuspendModeCallback>* spCallbacks =
      new std::vector<TSystem::TSuspendModeCallback>;
    return *spCallbacks;
  }

  // The status of a shell command, or -1 when it did not end normally.
  int ExitStatus(const std::string& command)
  {
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status))
    {
      return -1;
    }
    return WEXITSTATUS(status);
  }

  bool ToolRuns(const char* pProbe)
  {
    // The probe's output is discarded. Only a successful probe reaches exit 1, so a missing
    // program or a failed shell reads as absent.
    return ExitStatus(std::string("if ") + pProbe +
      " > /dev/null; then exit 1; fi") == 1;
  }

  // Lines are tested trimmed when asked but logged as written; with trimmed false only empty lines
  // are skipped. Nothing is logged while no log exists.
  void LogEachLine(const char* pCategory, const TString& message, bool trimmed)
  {
    if (!TLog::Exists())
    {
      return;
    }
    const TList<TString> lines = message.SplitLines();
    for (int i = 0; i < lines.Size(); ++i)
    {
      TString test(lines[i]);
      if (trimmed)
      {
        test.Trim();
      }
      if (!test.IsEmpty())
      {
        TLog::Instance()->Printf(pCategory, "%s", lines[i].CString(0));
      }
    }
  }

  // The text as one shell word that the program never reads as an option:
  // toolkits pick their options from anywhere on the command line (GTK loads
  // the module that "--gtk-module=" names), so a leading '-' is shielded by
  // a blank.
  TString ArgumentWord(const TString& text)
  {
    // For example -x becomes ' -x' in quotes.
    if (text.Length() > 0 && text[0] == '-')
    {
      return TSystem::ShellQuote(TString(" ") + text);
    }
    return TSystem::ShellQuote(text);
  }

  // Runs the message program; its exit status, or -1 when it failed.
  int RunMessageProgram(const TString& message, const TString& title,
    const char* pButtons)
  {
    ConsolePrintf(">> XMessage: %s", message.CString(0));
    bool takesTitle = false;
    // Only kmessage and gmessage are recorded as taking -title; xmessage gets no title.
    TString command = TSystem::MessageBoxTool(&takesTitle);
    if (takesTitle)
    {
      command += TString(" -title ") + ArgumentWord(title);
    }
    // The command reads like xmessage -center -buttons 'OK:1' 'Saved'; its exit status is the
    // number after the label of the pressed button.
    command += TString(" -center ") + TString(pButtons) + TString(" ") +
      ArgumentWord(message);
    return ExitStatus(std::string(command.CString(0)));
  }

  void ShowOkBox(int kind, const TString& message, const TString& hookMessage,
    const TString& title, const TString& extraText)
  {
    if (TSystem::TMessageBoxHook pHook = spMessageBoxHook.load())
    {
      // The hook gets hookMessage, which for errors may carry the report footer, while the program
      // shows the plain message.
      pHook(kind, hookMessage, title, TList<TString>(TString("Ok")),
        extraText);
      return;
    }
    RunMessageProgram(message, title, "-buttons 'OK:1'");
  }
}

int TSystem::ShowYesNoCancelMessageBox(const TString& message,
  const TString& title, const TString& extraText)
{
  // Returns -1, the same value as Cancel, when boxes are suppressed.
  if (AreMessageBoxesSuppressed())
  {
    return -1;
  }
  if (TMessageBoxHook pHook = spMessageBoxHook.load())
  {
    TList<TString> buttons(TString("Yes"), TString("No"));
    buttons.Append(TString("Cancel"));
    const TString answer = pHook(kQuestionBox, message, title,
      buttons, extraText);
    // Any answer other than Yes or No, an empty one included, counts as Cancel.
    return answer == "Yes" ? 1 : (answer == "No" ? 0 : -1);
  }
  switch (RunMessageProgram(message, title, "-buttons 'Yes:1,No:2,Cancel:3'"))
  {
    case 1:
      ConsolePrint(" > YES");
      return 1;
    case 2:
      ConsolePrint(" > NO");
      return 0;
    case 3:
      ConsolePrint(" > CANCEL");
      return -1;
    // A failed program run (-1) or an unexpected status is treated as Cancel.
    default:
      ConsolePrint(" > CANCEL (xmessage failed)");
      return -1;
  }
}

int TSystem::ShowYesNoMessageBox(const TString& message, const TString& title,
  const TString& extraText)
{
  if (AreMessageBoxesSuppressed())
  {
    return -1;
  }
  if (TMessageBoxHook pHook = spMessageBoxHook.load())
  {
    const TString answer = pHook(kQuestionBox, message, title,
      TList<TString>(TString("Yes"), TString("No")), extraText);
    // Any answer but Yes counts as No here, although suppression returns -1 rather than 0.
    return answer == "Yes" ? 1 : 0;
  }
  switch (RunMessageProgram(message, title, "-buttons 'Yes:1,No:2'"))
  {
    case 1:
      ConsolePrint(" > YES");
      return 1;
    case 2:
      ConsolePrint(" > NO");
      return 0;
    default:
      ConsolePrint(" > NO (xmessage failed)");
      return 0;
  }
}

void TSystem::ShowWarningMessageBox(const TString& message,
  const TString& title, const TString& extraText)
{
  // Logged before the suppression test, so suppressed warnings still reach the log.
  LogEachLine("Warning Message", message, false);
  if (AreMessageBoxesSuppressed())
  {
    return;
  }
  ShowOkBox(kWarningBox, message, message, title, extraText);
}

void TSystem::ShowErrorMessageBox(const TString& message, const TString& title,
  bool withReportFooter, const TString& extraText)
{
  LogEachLine("Error Message", message, false);
  if (AreMessageBoxesSuppressed())
  {
    return;
  }
  // The footer is added for the hook only; the message program always shows the message without
  // it.
  const TString hookMessage = withReportFooter ? message + ReportFooter() :
    message;
  ShowOkBox(kErrorBox, message, hookMessage, title, extraText);
}

void TSystem::ShowMessage(const TString& message, int type)
{
  // While boxes are suppressed, a warning or error is logged with blank-only lines skipped and
  // then passed on as information. The info suppression below may then drop it.
  if (AreMessageBoxesSuppressed() && type != kInformationMessage)
  {
    LogEachLine(type == kErrorMessage ? "Error Message" : "Warning Message",
      message, true);
    type = kInformationMessage;
  }
  if (AreInfoMessagesSuppressed() && type == kInformationMessage)
  {
    return;
  }
  // The pair is read under the lock and called after the lock is released, so a handler may call
  // SetMessageHandler without deadlocking on the non-recursive mutex.
  TMessageHandler pHandler;
  void* pContext;
  {
    std::lock_guard<std::mutex> lock(MessagesMutex());
    pHandler = spMessageHandler;
    pContext = spMessageHandlerContext;
  }
  pHandler(pContext, message, type);
}

void TSystem::DefaultMessageHandler(void* /* pContext */,
  const TString& message, int type)
{
  // Boxes are shown only on the thread kind that kGuiThreadKind names, or when no thread manager
  // exists. On other threads, warnings and errors go to the log and then to the console.
  if (!TThreadManager::Exists() ||
    TThreadManager::IsCurrentThreadKind(kGuiThreadKind))
  {
    if (type == kWarningMessage)
    {
      ShowWarningMessageBox(message, TString("Warning"), TString());
      return;
    }
    if (type == kErrorMessage)
    {
      ShowErrorMessageBox(message, TString("Error"), false, TString());
      return;
    }
  }
  else if (type == kWarningMessage)
  {
    TLog::Instance()->Printf("System", "Warning: %s", message.CString(0));
  }
  else if (type == kErrorMessage)
  {
    TLog::Instance()->Printf("System", "Error: %s", message.CString(0));
  }
  // Information messages, and warnings and errors from other threads, end here on the console.
  ConsolePrint(message);
}

void TSystem::SetMessageHandler(TMessageHandler pHandler, void* pContext)
{
  std::lock_guard<std::mutex> lock(MessagesMutex());
  // A null handler restores the default and drops the context, so a leftover context is never
  // passed to the default.
  spMessageHandler = pHandler ? pHandler : &TSystem::DefaultMessageHandler;
  spMessageHandlerContext = pHandler ? pContext : nullptr;
}

TString TSystem::ReportFooter()
{
  return ExpandPlaceholders(TString(
    "\n\nPlease report this problem by sending a mail with the Log.txt,\n"
    "a detailed description of the error and your system configuration to: "
    "$MBugReportEMailAddress"));
}

TString TSystem::MessageBoxTool(bool* pTakesTitle)
{
  std::lock_guard<std::mutex> lock(MessagesMutex());
  // Probed once under the lock, so concurrent first callers wait instead of probing twice.
  // kmessage is preferred, then gmessage; xmessage is used without a probe as the last resort.
  if (sToolName.empty())
  {
    if (ToolRuns("kmessage --help-all"))
    {
      sToolName = "kmessage";
      sToolTakesTitle = true;
    }
    else if (ToolRuns("gmessage -version"))
    {
      sToolName = "gmessage";
      sToolTakesTitle = true;
    }
    else
    {
      sToolName = "xmessage";
      sToolTakesTitle = false;
    }
  }
  if (pTakesTitle)
  {
    *pTakesTitle = sToolTakesTitle;
  }
  return TString(sToolName.c_str());
}

void TSystem::ResetMessageBoxToolForTests()
{
  std::lock_guard<std::mutex> lock(MessagesMutex());
  // The next MessageBoxTool call probes again.
  sToolName.clear();
  sToolTakesTitle = false;
}

void TSystem::SetMessageBoxHook(TMessageBoxHook pHook)
{
  spMessageBoxHook.store(pHook);
}

// Counters nest: boxes stay suppressed while any instance is alive, and each destructor undoes
// exactly its own constructor.
TSystem::TSuppressMessageBoxes::TSuppressMessageBoxes()
{
  ++sMessageBoxSuppressionCount;
}

TSystem::TSuppressMessageBoxes::~TSuppressMessageBoxes()
{
  --sMessageBoxSuppressionCount;
}

TSystem::TSuppressInfoMessages::TSuppressInfoMessages()
{
  ++sInfoSuppressionCount;
}

TSystem::TSuppressInfoMessages::~TSuppressInfoMessages()
{
  --sInfoSuppressionCount;
}

bool TSystem::AreMessageBoxesSuppressed()
{
  return sMessageBoxSuppressionCount.load() != 0;
}

bool TSystem::AreInfoMessagesSuppressed()
{
  return sInfoSuppressionCount.load() != 0;
}

void TSystem::AddSuspendModeCallback(TSuspendModeCallback pCallback)
{
  std::lock_guard<std::mutex> lock(MessagesMutex());
  // Callbacks are appended in call order; duplicates are kept.
  SuspendModeCallbacks().push_back(pCallback);
}
