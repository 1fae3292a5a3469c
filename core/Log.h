#pragma once

#include "core/ReferenceCountable.h"

#include <memory>

class TString;
class TDirectory;

// TLog: the process-wide log "Log.txt" in the preference folder. Every line is
// a category and a message; each line is also echoed on standard output with
// the product name in front. The file opens on the first line and is cut to
// its last 1 MB on opening when it has grown beyond 4 MB.
//
// Threads: any thread may write at any time; one mutex serialises the lines.
// A line written while the same thread is already writing one (a failing
// write whose exception logs itself) is dropped. Writing never throws: a
// failed write or flush is reported once on standard error. A line
// allocates and takes the lock: not for the audio path. Other threads stop
// writing before ExitLog destroys the log.
//
// Callers reach the log as TLog::Instance()->Write(...) without a test: when
// no log exists (before InitLog, after ExitLog) Instance answers an inert log
// whose writes do nothing. TLog::Exists tells whether a real log is there.
class TLog : public TReferenceCountable
{
public:
  // The process-wide log, or the inert log when there is none. Never null.
  static TLog* Instance();
  // True between InitLog and ExitLog.
  static bool Exists();

  // A closed log writing into folder + fileName. newFile true truncates the
  // file on every opening, false appends. The header is enabled.
  TLog(const TDirectory& folder, const TString& fileName, bool newFile,
    bool consoleEcho);
  ~TLog() override;

  // The log may die on any thread (it holds no GUI state).
  bool DeleteInGuiThread() override;

  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  // Whether the next opening of the file writes the run header.
  void SetHeaderEnabled(bool enabled);

  // One line. Category and message are 8-bit texts in the locale's character
  // set; an empty (or null) category writes the message alone.
  void Write(const char* category, const char* message);
  void Write(const char* category, const TString& message);
  // printf into a 4096-byte buffer (longer texts are cut to 4095 bytes).
  void Printf(const char* category, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

  // The file's full path (for tests and for the crash report).
  TString FilePath() const;

  // Test seam: the pause after which the next line starts a new group
  // (2000 ms unless changed).
  void SetLineGroupGapMsForTests(float milliseconds);

private:
  struct TInertTag {};
  explicit TLog(TInertTag);

  // These run with the log's mutex held.
  void WriteLocked(const char* category, const char* message);
  void OpenFile();
  void TruncateOversizedFile(bool& existed);
  void WriteHeader(bool fileExisted);
  void WriteLine(const char* category, const char* message);
  void ReportFailure(const char* what);

  struct TState;
  std::unique_ptr<TState> mpState; // null for the inert log
};

// Start-up step: makes the process-wide log ("Log.txt" in
// TSystem::LogDirectory, appending, console echo on). Main thread.
void InitLog();
// Shutdown step: drops the process-wide log. Main thread.
void ExitLog();

// Console output (standard output), stateless; any thread.
void ConsolePrint(const char* text);
void ConsolePrint(const TString& text);
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
