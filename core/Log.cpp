#include "core/Log.h"

#include "core/Directory.h"
#include "core/File.h"
#include "core/OutOfMemoryException.h"
#include "core/ProductIdentity.h"
#include "core/Ptr.h"
#include "core/ReadableException.h"
#include "core/StopWatch.h"
#include "core/String.h"
#include "core/System.h"
#include "core/SystemStringUnits.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

using SystemStringUnits::Locale;

namespace
{
  const uint64_t kMaxLogFileBytes = 4194304;  // cut when above 4 MB ...
  const uint64_t kKeptLogFileBytes = 1048576; // ... to its last 1 MB
  const float kLineGroupGapMs = 2000.0f;
  const size_t kFormatBufferBytes = 4096;

  // Set while the calling thread writes a line: a line caused by writing
  // one (an exception that logs itself) is dropped instead of recursing or
  // waiting for the lock this thread already holds.
  thread_local bool tWritingLine = false;

  class TWritingScope
  {
  public:
    TWritingScope() { tWritingLine = true; }
    ~TWritingScope() { tWritingLine = false; }
  };

  TPtr<TLog>& InstanceReference()
  {
    static TPtr<TLog>* spInstance = new TPtr<TLog>();
    return *spInstance;
  }

  std::atomic<TLog*> spInstance{nullptr};

  // Drops the process-wide log at exit when the shutdown did not.
  struct TExitLogAtExit
  {
    ~TExitLogAtExit() { ExitLog(); }
  } sExitLogAtExit;
}

struct TLog::TState
{
  TState(const TDirectory& folder, const TString& fileName, bool newFile,
    bool consoleEcho)
    : mFolder(folder), mFileName(fileName), mNewFile(newFile),
      mConsoleEcho(consoleEcho), mHeaderEnabled(true),
      mFile(folder.Path() + fileName, 1), mFailureReported(false),
      mLineGroupGapMs(kLineGroupGapMs)
  {
  }

  TDirectory mFolder;
  TString mFileName;
  TString mLastCategory;
  TStopWatch mLineTimer;
  bool mNewFile;
  bool mConsoleEcho;
  bool mHeaderEnabled;
  TFile mFile;
  bool mFailureReported;
  float mLineGroupGapMs;
  // Serialises every line and the state above; every thread writes.
  std::mutex mMutex;
};

TLog* TLog::Instance()
{
  TLog* pLog = spInstance.load(std::memory_order_acquire);
  if (pLog)
  {
    return pLog;
  }
  // Never destroyed, so that calls from static destructors stay harmless.
  static TLog* spInertLog = new TLog(TInertTag());
  return spInertLog;
}

bool TLog::Exists()
{
  return spInstance.load(std::memory_order_acquire) != nullptr;
}

TLog::TLog(const TDirectory& folder, const TString& fileName, bool newFile,
  bool consoleEcho)
  : mpState(new TState(folder, fileName, newFile, consoleEcho))
{
}

TLog::TLog(TInertTag)
{
}

TLog::~TLog()
{
  if (!mpState || !mpState->mFile.IsOpen())
  {
    return;
  }
  const bool wasWriting = tWritingLine;
  tWritingLine = true;
  try
  {
    std::lock_guard<std::mutex> lock(mpState->mMutex);
    WriteLine("", "Closing log file...");
    mpState->mFile.Close();
  }
  catch (...)
  {
    // A log that cannot be closed cleanly has nothing left to tell.
  }
  tWritingLine = wasWriting;
}

bool TLog::DeleteInGuiThread()
{
  return false;
}

void TLog::SetHeaderEnabled(bool enabled)
{
  if (mpState)
  {
    std::lock_guard<std::mutex> lock(mpState->mMutex);
    mpState->mHeaderEnabled = enabled;
  }
}

TString TLog::FilePath() const
{
  return mpState ? mpState->mFile.Path() : TString();
}

void TLog::SetLineGroupGapMsForTests(float milliseconds)
{
  if (mpState)
  {
    std::lock_guard<std::mutex> lock(mpState->mMutex);
    mpState->mLineGroupGapMs = milliseconds;
  }
}

void TLog::Write(const char* category, const char* message)
{
  if (!mpState || tWritingLine)
  {
    return;
  }
  TWritingScope writing;
  try
  {
    std::lock_guard<std::mutex> lock(mpState->mMutex);
    WriteLocked(category ? category : "", message ? message : "");
  }
  catch (...)
  {
    // Locking or memory failed: the line is dropped; callers log from
    // destructors and must never see the log throw.
  }
}

void TLog::Write(const char* category, const TString& message)
{
  if (!mpState || tWritingLine)
  {
    return;
  }
  std::string text;
  try
  {
    text = Locale(message);
  }
  catch (...)
  {
    return;
  }
  Write(category, text.c_str());
}

void TLog::Printf(const char* category, const char* format, ...)
{
  if (!mpState || tWritingLine || !format)
  {
    return;
  }
  char buffer[kFormatBufferBytes];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof(buffer), format, arguments);
  va_end(arguments);
  Write(category, buffer);
}

void TLog::WriteLocked(const char* category, const char* message)
{
  try
  {
    if (!mpState->mFile.IsOpen())
    {
      OpenFile();
    }
  }
  catch (const TOutOfMemoryException&)
  {
    return;
  }
  catch (const std::exception& exception)
  {
    ReportFailure(exception.what());
  }
  WriteLine(category, message);
}

void TLog::ReportFailure(const char* what)
{
  if (mpState->mFailureReported)
  {
    return;
  }
  mpState->mFailureReported = true;
  std::fprintf(stderr, "%s: failed to write the log file '%s': %s\n",
    Locale(ProductString()).c_str(), Locale(mpState->mFile.Path()).c_str(),
    what ? what : "");
  std::fflush(stderr);
}

void TLog::TruncateOversizedFile(bool& existed)
{
  TFile& file = mpState->mFile;
  existed = file.Exists();
  if (mpState->mNewFile || !existed)
  {
    return;
  }
  const uint64_t size = file.Size();
  if (size <= kMaxLogFileBytes)
  {
    return;
  }
  try
  {
    // Only the kept tail is read: a log that grew huge must not be loaded
    // whole. The cut falls wherever the count puts it, also inside a line.
    std::vector<char> tail(static_cast<size_t>(kKeptLogFileBytes));
    if (!file.Open(TFile::kRead))
    {
      throw TReadableException(TString("File I/O Error"));
    }
    if (!file.Seek(size - kKeptLogFileBytes))
    {
      throw TReadableException(ExpandPlaceholders(TString("Unexpected end of file!")));
    }
    file.ReadBytes(tail.data(), tail.size());
    file.Close();
    if (!file.Open(TFile::kWrite))
    {
      throw TReadableException(TString("File I/O Error"));
    }
    file.WriteBytes(tail.data(), tail.size());
    file.Close();
  }
  catch (const TReadableException&)
  {
    file.Close();
    file.Delete();
    existed = false;
  }
}

void TLog::OpenFile()
{
  bool existed = false;
  TruncateOversizedFile(existed);

  if (!mpState->mFolder.Exists())
  {
    mpState->mFolder.Create(true);
  }
  // A failure is not reported: lines reach the console, and the next line
  // tries again.
  mpState->mFile.Open(mpState->mNewFile ? TFile::kWrite : TFile::kAppend);
  mpState->mLineTimer.Reset();

  if (mpState->mHeaderEnabled)
  {
    WriteHeader(existed);
  }
}

void TLog::WriteHeader(bool fileExisted)
{
  if (mpState->mFile.IsOpen() && !mpState->mNewFile && fileExisted)
  {
    mpState->mFile.WriteBytes("\n\n\n\n", 4);
  }
  const std::string separator(60, '=');
  const TString version = TString("Version : ") + ProductString() +
    TString(" V") + ToString(ProductVersionMajor()) + TString(".") +
    ToString(ProductVersionMinor()) + TString(".") +
    ToString(ProductVersionRevision()) + AlphaOrBetaVersionString() +
    TString(" (") + ProductBuildDate() + TString(")");
  const TString date = TString("Date    : ") + ToString(TSystem::CurrentDate());
  const TString time = TString("Time    : ") + ToString(TSystem::CurrentTime());
  const TString system = TString("OS      : ") + TSystem::OperatingSystemVersion();

  WriteLine("", separator.c_str());
  WriteLine("", Locale(version).c_str());
  WriteLine("", Locale(date).c_str());
  WriteLine("", Locale(time).c_str());
  WriteLine("", Locale(system).c_str());
  WriteLine("", separator.c_str());
}

void TLog::WriteLine(const char* category, const char* message)
{
  const TString categoryText(category, 0);
  const TString messageText(message, 0);
  const bool hasCategory = category[0] != 0;

  TFile& file = mpState->mFile;
  if (file.IsOpen())
  {
    try
    {
      const bool newGroup = categoryText != mpState->mLastCategory ||
        mpState->mLineTimer.ElapsedMs() > mpState->mLineGroupGapMs;
      TString line;
      if (newGroup)
      {
        line = TString("\n");
      }
      if (hasCategory)
      {
        line += categoryText + TString(": ");
      }
      line += messageText + TString("\n");
      const std::string bytes = Locale(line);
      file.WriteBytes(bytes.data(), bytes.size());
      // Every line reaches the disk at once, so that a crash loses none.
      file.Flush();
      mpState->mLastCategory = categoryText;
      mpState->mLineTimer.Reset();
    }
    catch (const TOutOfMemoryException&)
    {
      return;
    }
    catch (const std::exception& exception)
    {
      ReportFailure(exception.what());
    }
  }

  if (mpState->mConsoleEcho)
  {
    TString consoleLine = ProductString() + TString(" LOG> ");
    if (hasCategory)
    {
      consoleLine += categoryText + TString(": ");
    }
    consoleLine += messageText;
    ConsolePrint(consoleLine);
  }
}

void InitLog()
{
  TPtr<TLog> log(new TLog(TSystem::LogDirectory(), TString("Log.txt"), false,
    true));
  spInstance.store(log.Object(), std::memory_order_release);
  InstanceReference() = log;
}

void ExitLog()
{
  if (!spInstance.load(std::memory_order_acquire))
  {
    return;
  }
  TPtr<TLog> log;
  log = InstanceReference();
  InstanceReference() = nullptr;
  spInstance.store(nullptr, std::memory_order_release);
  // The last reference goes here, after the pointers were cleared.
  log = nullptr;
}

void ConsolePrint(const char* text)
{
  std::puts(text ? text : "");
}

void ConsolePrint(const TString& text)
{
  try
  {
    std::puts(text.CString(0));
  }
  catch (...)
  {
    // Nothing to print when the text cannot be converted.
  }
}

void ConsolePrintf(const char* format, ...)
{
  if (!format)
  {
    return;
  }
  char buffer[kFormatBufferBytes];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof(buffer), format, arguments);
  va_end(arguments);
  std::puts(buffer);
}
