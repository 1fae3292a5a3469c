/*
 * Copies, moves and inspects files, reads the local clock and formats its date and time. Moving
 * first tries a plain rename, and copying first tries an in-process byte copy. When those cannot
 * be used or fail, both build a quoted command and run it through the shell, where
 * ShellCommandSucceeded decides success. ExecutableArchitectures reads the start of a file and
 * reports one architecture entry that spans the whole file.
 */
#include "core/System.h"

#include "core/File.h"
#include "core/ReadableException.h"
#include "core/SystemStringUnits.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

using namespace SystemStringUnits;

namespace
{
  // Size of each read and write in CopyFile; the buffer is allocated once per copy.
  const size_t kCopyChunkBytes = 65536;
  const size_t kElfHeaderBytes = 52;

  // The commands answer "exit 1" exactly when the tool succeeded, so a
  // shell that could not even run is never taken for success.
  bool ShellCommandSucceeded(const TString& command)
  {
    const int status = std::system(Utf8(command).c_str());
    // -1 means the shell could not be started, and a child killed by a signal has no exit status,
    // so both count as failure.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 1;
  }
}

// Wraps the text in single quotes and turns each embedded quote into close, escaped quote, reopen:
// it's becomes 'it'\''s', so the shell reads one word whatever the text contains.
TString TSystem::ShellQuote(const TString& text)
{
  TString quoted(text);
  quoted.Replace(TString("'"), TString("'\\''"));
  return TString("'") + quoted + TString("'");
}

bool TSystem::MoveFileOrDirectory(const TString& source,
  const TString& destination)
{
  // rename works only within one file system; any failure falls through to mv, which can also move
  // across devices.
  if (std::rename(Utf8(source).c_str(), Utf8(destination).c_str()) == 0)
  {
    return true;
  }
  // "--" so that a path beginning with "-" is never read as an option.
  return ShellCommandSucceeded(TString("if mv -f -- ") + ShellQuote(source) +
    TString(" ") + ShellQuote(destination) + TString("; then exit 1; fi"));
}

bool TSystem::CopyFileOrDirectory(const TString& source,
  const TString& destination, bool preserveLinks)
{
  // The in-process copy is tried only for a plain file onto a name that does not exist yet, and
  // only without link preservation. Directories, links to keep and existing targets go to cp,
  // where -d keeps symbolic links as links.
  if (!preserveLinks && TFile::FileExists(source) &&
    !TFile::FileExists(destination) &&
    CopyFile(Utf8(source).c_str(), Utf8(destination).c_str()) == 0)
  {
    return true;
  }
  return ShellCommandSucceeded(TString("if cp ") +
    TString(preserveLinks ? "-rdf" : "-rf") + TString(" -- ") +
    ShellQuote(source) + TString(" ") + ShellQuote(destination) +
    TString("; then exit 1; fi"));
}

// Returns 0 on success and -1 when either file cannot be opened or any read, write or close fails;
// the destination is created or truncated.
int TSystem::CopyFile(const char* pSource, const char* pDestination)
{
  FILE* pIn = std::fopen(pSource, "rb");
  if (!pIn)
  {
    return -1;
  }
  FILE* pOut = std::fopen(pDestination, "wb");
  if (!pOut)
  {
    std::fclose(pIn);
    return -1;
  }
  std::string buffer(kCopyChunkBytes, '\0');
  bool ok = true;
  for (;;)
  {
    const size_t read = std::fread(&buffer[0], 1, buffer.size(), pIn);
    if (read == 0)
    {
      // The end of the file, or a read error that would truncate the copy.
      ok = !std::ferror(pIn);
      break;
    }
    if (std::fwrite(buffer.data(), 1, read, pOut) != read)
    {
      ok = false;
      break;
    }
  }
  std::fclose(pIn);
  // Buffered bytes reach the file only on closing: its failure is a
  // failed copy too.
  if (std::fclose(pOut) != 0)
  {
    ok = false;
  }
  return ok ? 0 : -1;
}

TSystem::TDate TSystem::CurrentDate()
{
  TDate date;
  const std::time_t now = std::time(nullptr);
  struct tm local;
  // If the conversion fails, the date keeps the values a new TDate starts with.
  if (::localtime_r(&now, &local))
  {
    date.mYear = local.tm_year + 1900;
    date.mMonth = local.tm_mon + 1;
    date.mDay = local.tm_mday;
  }
  return date;
}

TSystem::TTime TSystem::CurrentTime()
{
  TTime time;
  const std::time_t now = std::time(nullptr);
  struct tm local;
  if (::localtime_r(&now, &local))
  {
    time.mHour = local.tm_hour;
    time.mMinute = local.tm_min;
    time.mSecond = local.tm_sec;
  }
  return time;
}

TString ToString(const TSystem::TDate& date)
{
  // When all three fields are zero the result is empty text instead of 0000-00-00; otherwise the
  // fields are zero-padded, so month 3 and day 9 give -03-09.
  if (date.mYear == 0 && date.mMonth == 0 && date.mDay == 0)
  {
    return TString();
  }
  return ToString(date.mYear, TString("%04d")) + TString("-") +
    ToString(date.mMonth, TString("%02d")) + TString("-") +
    ToString(date.mDay, TString("%02d"));
}

TString ToString(const TSystem::TTime& time)
{
  // All three fields zero, which midnight also produces, give empty text; hour 9, minute 5, second
  // 0 give 09:05:00.
  if (time.mHour == 0 && time.mMinute == 0 && time.mSecond == 0)
  {
    return TString();
  }
  return ToString(time.mHour, TString("%02d")) + TString(":") +
    ToString(time.mMinute, TString("%02d")) + TString(":") +
    ToString(time.mSecond, TString("%02d"));
}

TList<TSystem::TArchInfo> TSystem::ExecutableArchitectures(const TString& path)
{
  TList<TArchInfo> architectures;
  TFile file(path, 1);
  const uint64_t size = file.Size();
  try
  {
    if (!file.Open(TFile::kRead))
    {
      throw TReadableException(TString("Failed to open the file!"));
    }
    unsigned char header[kElfHeaderBytes];
    file.ReadBytes(header, sizeof(header));

    TArchInfo info;
    info.mOffset = 0;
    // One entry covers the whole file from offset 0; the size is taken before the file is opened.
    info.mSize = static_cast<int64_t>(size);
    // Bytes 0 to 3 are the ELF magic and byte 4 is its class, 1 or 2; any other file keeps the
    // architecture a new TArchInfo starts with.
    const bool isElf = header[0] == 0x7f && header[1] == 'E' &&
      header[2] == 'L' && header[3] == 'F' && (header[4] == 1 || header[4] == 2);
    if (isElf)
    {
      // e_machine in the byte order that the data byte names.
      const unsigned machine = header[5] == 2 ?
        (static_cast<unsigned>(header[18]) << 8) | header[19] :
        (static_cast<unsigned>(header[19]) << 8) | header[18];
      switch (machine)
      {
        case 3: info.mArchitecture = TArchInfo::kX86; break;
        case 62: info.mArchitecture = TArchInfo::kX86_64; break;
        case 20: info.mArchitecture = TArchInfo::kPowerPc; break;
        // A machine value that is not listed leaves the architecture unset, but the entry is still
        // returned.
        default: break;
      }
    }
    architectures.Append(info);
  }
  catch (const TReadableException&)
  {
    // Any readable failure yields an empty list rather than a partial entry.
    architectures.Empty();
  }
  return architectures;
}
