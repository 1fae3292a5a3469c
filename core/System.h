#pragma once

#include "core/Directory.h"
#include "core/List.h"
#include "core/String.h"

#include <cstdint>
#include <sys/types.h>

// TSystem: the operating-system services of the framework, as static
// functions. Its parts live in several source files (process entry, paths
// and folders, files, processes, message boxes); each section below names
// what it covers. Thread rules are given per function.
class TSystem
{
public:
  // ---- Process entry (SystemProcessEntry.cpp) ----

  // True while `main` runs. Static constructors and destructors see false.
  // Any thread.
  static bool IsMainRunning();

  // True when the parent process is the debugger "gdb" (its command line's
  // first word is exactly "gdb" or "/usr/bin/gdb"). Tested once, on the
  // first call (which main makes before any other thread exists); any
  // thread.
  static bool IsDebuggerParent();

  // The first command-line word exactly as main received it; null before
  // main. Written once before any signal handler is installed, so signal
  // handlers may read it. Any thread.
  static const char* ProgramName();

  // main's first and last acts: count main as running and keep the program
  // name, then count it out again. Only main calls them (through its scope
  // object); nesting is allowed for tests.
  static void EnterMain(const char* programName);
  static void LeaveMain();

  // ---- end of process entry ----

  // ---- Paths and folders (SystemPaths.cpp) ----
  // Paths reach the system as UTF-8; names read from it are decoded as
  // UTF-8. Caches and counters are guarded: any thread.

  static char PathSeparator();
  static char ForeignPathSeparator();
  static TString PathSeparatorString();
  static TString ForeignPathSeparatorString();

  // The text after the last '/' or '\' that stands before the final unit
  // (/a/b/ gives b/); the whole text when there is none.
  static TString FileName(const TString& path);
  // FileName without its extension; .profile and names ending in a
  // separator stay whole.
  static TString FileNameWithoutExtension(const TString& path);
  // Strips "file://localhost", "file://" or "file:" and decodes %XX escapes
  // as bytes of the UTF-8 form.
  static TString FileUrlToPath(const TString& text);

  // The running executable's path, found once. Throws TReadableException
  // when /proc cannot tell it.
  static TString ApplicationPath();
  // Test seam: pretend the executable lies at the given path (empty: find
  // it again). Also forgets the installation kind and the resource folder.
  static void SetApplicationPathForTests(const TString& path);
  static TDirectory ApplicationDirectory();
  // The application folder moved up twice + "Projects" (development tree).
  static TDirectory ProjectsDirectory();
  // 0 development tree, 1 in /usr/bin/, 2 in /usr/local/bin/, 3 elsewhere;
  // found once and logged under "System".
  static int InstallationKind();
  static bool IsRunningInDevEnvironment();
  static TDirectory ResourceDirectory();
  // HOME, else the password entry's folder, else "/home/" + login name,
  // else realpath of "~", else the application folder.
  static TDirectory HomeDirectory();
  // Home + "." + the lower-case product name + the version folder ("V2.8.1"),
  // made when missing. The first call migrates the preferences of the
  // newest older version folder when the current one holds none.
  static TDirectory PreferencesDirectory();
  // Where "Log.txt" lives: the preference folder.
  static TDirectory LogDirectory();
  // Test seam: let the next PreferencesDirectory migrate again.
  static void ResetPreferencesMigrationForTests();

  // The process's own temporary folder "/tmp/<product>-<pid>/", made on
  // first use with mode 0700. An existing folder of that name is used only
  // when it is a real folder (not a link) owned by this user with mode 0700.
  // Throws TReadableException when no such folder can be had: it never hands
  // out another folder in its place. Files made inside it should be created
  // exclusively (TFile::kCreateExclusive, or O_CREAT | O_EXCL | O_NOFOLLOW).
  static TDirectory TempDirectory();
  // Shutdown step: deletes the temporary folder, but only when this process
  // created it; forgets it either way. Main thread.
  static void DeleteTempDirectory();

  // A new folder base + product + "_TmpPath-" + counter, made (mode 0755)
  // with its parents. Throws TReadableException when it cannot be made.
  static TDirectory CreateUniqueTempDirectory(const TDirectory& base);
  // A path folder + product + "_TmpFile-" + counter + suffix under which
  // nothing exists yet. The file is not created.
  static TString UniqueTempFileName(const TDirectory& folder,
    const TString& suffix);
  // Deletes the folder with everything in it. Links are removed, never
  // followed. Refuses the root and /mnt/<volume>/ itself, also when written
  // as "//" or "/./", and any path still holding a ".." component.
  static bool DeleteDirectoryRecursively(const TDirectory& folder);

  static TDirectory CurrentDirectory();
  static void SetCurrentDirectory(const TDirectory& folder);
  // Adds the owner-write bit; true when it was set already or chmod worked.
  static bool MakeFileWritable(const TString& path);

  // File dialogs, offered by a GUI layer through hooks. Without a hook they
  // show an error message and return an empty result. GUI thread.
  typedef TString (*TBrowseForFilenameToReadHook)(const TList<TString>& filters,
    const TDirectory& initialFolder, const TString& title);
  typedef TString (*TBrowseForFilenameToWriteHook)(const TList<TString>& filters,
    const TDirectory& initialFolder, const TString& proposedName,
    const TString& title);
  typedef TList<TString> (*TBrowseForMultipleFilenamesToReadHook)(
    const TList<TString>& filters, const TDirectory& initialFolder,
    const TString& title);
  typedef TDirectory (*TBrowseForDirectoryHook)(const TString& first,
    const TString& second);
  static void SetFileDialogHooks(TBrowseForFilenameToReadHook pToRead,
    TBrowseForFilenameToWriteHook pToWrite,
    TBrowseForMultipleFilenamesToReadHook pMultipleToRead,
    TBrowseForDirectoryHook pDirectory);

  // Filters have the form "*." + extension.
  static TString BrowseForFilenameToRead(const TList<TString>& filters,
    const TDirectory& initialFolder, const TString& title);
  static TString BrowseForFilenameToWrite(const TList<TString>& filters,
    const TDirectory& initialFolder, const TString& proposedName,
    const TString& title);
  static TList<TString> BrowseForMultipleFilenamesToRead(
    const TList<TString>& filters, const TDirectory& initialFolder,
    const TString& title);
  static TDirectory BrowseForDirectory(const TString& first,
    const TString& second);

  // ---- end of paths and folders ----

  // ---- Files (SystemFiles.cpp) ----

  struct TDate
  {
    int mYear = 0;
    int mMonth = 0; // 1..12
    int mDay = 0;
  };

  struct TTime
  {
    int mHour = 0;
    int mMinute = 0;
    int mSecond = 0;
  };

  // One architecture slice of an executable file.
  struct TArchInfo
  {
    enum TArchitecture
    {
      kUnknown = -1,
      kPowerPc = 0,
      kX86 = 1,
      kX86_64 = 2
    };

    int mArchitecture = kUnknown;
    int64_t mOffset = 0;
    int64_t mSize = 0;
  };

  // The text as one single-quoted shell word.
  static TString ShellQuote(const TString& text);
  // rename, else "mv -f --" through the shell. True on success.
  static bool MoveFileOrDirectory(const TString& source,
    const TString& destination);
  // A plain file onto a new name is copied directly; anything else goes
  // through "cp -rf --" ("-rdf" when links are preserved). True on success.
  static bool CopyFileOrDirectory(const TString& source,
    const TString& destination, bool preserveLinks);
  // Copies a file (UTF-8 paths); 0 on success, -1 when anything failed.
  static int CopyFile(const char* pSource, const char* pDestination);

  // Local calendar date and time of day; all 0 when unknown. One thread at
  // a time (localtime).
  static TDate CurrentDate();
  static TTime CurrentTime();

  // The processor architecture of an ELF file: one entry, or none when the
  // file cannot be read.
  static TList<TArchInfo> ExecutableArchitectures(const TString& path);

  // ---- end of files ----

  // ---- Processes and system information (SystemProcesses.cpp) ----
  // Any thread unless said otherwise.

  // Starts the executable with the arguments (each one reaches the child
  // unchanged, no shell). Returns the child's process id, or 0 when the
  // executable is missing or fork failed. With wait, waits for the child to
  // end and returns waitpid's result. The process's SIGCHLD handling is left
  // alone: children are reaped by IsProcessAlive and by later launches. The
  // child runs in a session of its own with default signal handling.
  static pid_t LaunchProcess(const TString& path,
    const TList<TString>& arguments, bool wait = false);
  // SIGKILL to the process; true when kill succeeded. Ids of 0 and below,
  // which kill(2) reads as process groups, are refused (false).
  static bool KillProcess(pid_t pid);
  // Runs the kill handlers, then SIGKILL to the own process group, this
  // process included.
  [[noreturn]] static void KillProcessGroup();
  typedef void (*TKillHandler)();
  static void AddKillHandler(TKillHandler pHandler);
  // False for an id not in use and for a process that has ended but not yet
  // been reaped (a zombie): an ended child of LaunchProcess is reaped here.
  static bool IsProcessAlive(pid_t pid);
  // The executables of all running processes that /proc lets us read.
  static TList<TString> RunningExecutablePaths();
  static pid_t CurrentProcessId();
  // 0 yields; otherwise sleeps, returning early on a signal.
  static void Sleep(int milliseconds);
  static bool YieldThread();
  // Start-up step: counts the logical processors this process may run on.
  // Main thread, before other threads exist.
  static void CountProcessors();
  // The count; counted on first use when the start-up step did not run.
  static int NumberOfProcessors();
  // The system page size, asked once and cached; any thread.
  static size_t PageSize();
  // The text of /proc/version, or "Unknown Linux Version ".
  static TString OperatingSystemVersion();

  // Platform constants of this build.
  static bool Is64BitBuild() { return sizeof(void*) == 8; }
  static unsigned long DialogParentWindow() { return 0; }
  static unsigned long ClipboardOwnerWindow() { return 0; }
  static bool WindowButtonsOnLeft() { return false; }
  static int DefaultTextInsertMode() { return 0; }

  // ---- end of processes and system information ----

  // ---- Message boxes and user messages (SystemMessages.cpp) ----
  // Boxes block the calling thread until answered. Without a GUI hook they
  // run kmessage, else gmessage, else xmessage through the shell.

  enum TMessageType
  {
    kInformationMessage = 0,
    kWarningMessage = 1,
    kErrorMessage = 2
  };

  // 1 yes, 0 no, -1 cancel; -1 at once while boxes are suppressed.
  static int ShowYesNoCancelMessageBox(const TString& message,
    const TString& title, const TString& extraText = TString());
  // 1 yes, 0 no; -1 at once while boxes are suppressed.
  static int ShowYesNoMessageBox(const TString& message, const TString& title,
    const TString& extraText = TString());
  // Each non-empty line is logged under "Warning Message" / "Error Message";
  // then the box is shown unless boxes are suppressed.
  static void ShowWarningMessageBox(const TString& message,
    const TString& title, const TString& extraText = TString());
  static void ShowErrorMessageBox(const TString& message, const TString& title,
    bool withReportFooter = false, const TString& extraText = TString());

  // Hands a user message (TMessageType) to the message handler. Any thread:
  // boxes appear only on the GUI thread, other threads log the message.
  static void ShowMessage(const TString& message, int type);
  typedef void (*TMessageHandler)(void* pContext, const TString& message,
    int type);
  static void DefaultMessageHandler(void* pContext, const TString& message,
    int type);
  static void SetMessageHandler(TMessageHandler pHandler, void* pContext);

  // The "please report this problem" text with the bug-report address.
  static TString ReportFooter();

  // The message program (chosen once per process) and whether it takes a
  // title.
  static TString MessageBoxTool(bool* pTakesTitle = nullptr);
  // Test seam: choose the message program again on the next box.
  static void ResetMessageBoxToolForTests();

  // A GUI layer may show the boxes itself: kind 0 question, 1 warning,
  // 2 error; it returns the label of the pressed button.
  typedef TString (*TMessageBoxHook)(int kind, const TString& message,
    const TString& title, const TList<TString>& buttons,
    const TString& extraText);
  static void SetMessageBoxHook(TMessageBoxHook pHook);

  // While one exists no message box is shown; warnings and errors sent
  // through ShowMessage are logged and passed on as information.
  class TSuppressMessageBoxes
  {
  public:
    TSuppressMessageBoxes();
    ~TSuppressMessageBoxes();
    TSuppressMessageBoxes(const TSuppressMessageBoxes&) = delete;
    TSuppressMessageBoxes& operator=(const TSuppressMessageBoxes&) = delete;
  };

  // While one exists information messages are dropped.
  class TSuppressInfoMessages
  {
  public:
    TSuppressInfoMessages();
    ~TSuppressInfoMessages();
    TSuppressInfoMessages(const TSuppressInfoMessages&) = delete;
    TSuppressInfoMessages& operator=(const TSuppressInfoMessages&) = delete;
  };

  static bool AreMessageBoxesSuppressed();
  static bool AreInfoMessagesSuppressed();

  // System suspend and resume; nothing in this program reports them yet.
  enum TSuspendMode
  {
    kSuspending = 0,
    kResuming = 1
  };
  typedef void (*TSuspendModeCallback)(TSuspendMode mode);
  static void AddSuspendModeCallback(TSuspendModeCallback pCallback);

  // ---- end of message boxes and user messages ----

  // ---- Threads: start-up floating-point words, backtraces (SystemThreads.cpp) ----

  // The x87 control word and the SSE MXCSR as they were at process start
  // (captured before main; see InitialFloatingPointState). Any thread.
  static uint16_t StartupFpuControlWord();
  static uint32_t StartupMxcsr();

  // Appends the calling thread's return addresses (up to 100 are captured)
  // from index skip up to, not including, the smaller of limit (-1: no
  // limit) and the number captured: limit is an end index. Any thread.
  static void CaptureBacktrace(TList<void*>& addresses, int limit, int skip);
  // Appends one text line per address; nothing when there is no address or
  // the symbols cannot be had. Any thread.
  static void BacktraceSymbols(const TList<void*>& addresses,
    TList<TString>& lines);

  // ---- end of threads ----
};

// "YYYY-MM-DD"; empty for the all-zero date.
TString ToString(const TSystem::TDate& date);
// "hh:mm:ss"; empty for the all-zero time.
TString ToString(const TSystem::TTime& time);
