/*
 * Wraps a stdio stream together with a path, an open mode and a byte order. Integers pass through
 * Swapped on the way in and out, and strings are stored as a 32-bit count followed by their bytes.
 * Every short read or failed write throws a TReadableException with a placeholder-expanded
 * message. Text files are read whole: a byte-order mark, the given name or a guess picks the
 * encoding, iconv turns other encodings into UTF-8, and the bytes are then cut into lines.
 * TFilePositionMarker records a position and measures how far the file has moved since.
 */
#include "core/File.h"

#include "core/Array.h"
#include "core/ReadableException.h"
#include "core/SystemStringUnits.h"

#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using namespace SystemStringUnits;

namespace
{
  // Indexed by the mode given to Open; "wbx" fails when the file already exists.
  const char* const skModeStrings[] = {"rb", "wb", "ab", "wb+", "ab+", "wbx"};
  const int kNumberOfModes = 6;

  [[noreturn]] void ThrowMessage(const char* pMessage)
  {
    throw TReadableException(ExpandPlaceholders(TString(pMessage)));
  }

  uint32_t ByteSwapped(uint32_t value)
  {
    // For example, 0x11223344 becomes 0x44332211.
    return ((value & 0x000000ffu) << 24) | ((value & 0x0000ff00u) << 8) |
      ((value & 0x00ff0000u) >> 8) | ((value & 0xff000000u) >> 24);
  }

  bool StartsWithBytes(const std::vector<char>& data, const char* pPrefix,
    size_t length, size_t minimumSize)
  {
    // Every caller asks for one byte more than the mark, so a file that holds nothing but a mark
    // is not recognised by it.
    return data.size() >= minimumSize &&
      std::memcmp(data.data(), pPrefix, length) == 0;
  }

  // The byte-order mark decides the encoding; the mark stays in the data.
  std::string EncodingFromByteOrderMark(const std::vector<char>& data,
    const std::string& given)
  {
    if (StartsWithBytes(data, "\xEF\xBB\xBF", 3, 4))
    {
      return "UTF-8";
    }
    // Tested before the UTF-16LE mark, whose two bytes begin this one.
    if (StartsWithBytes(data, "\xFF\xFE\x00\x00", 4, 5))
    {
      return "UTF-32LE";
    }
    if (StartsWithBytes(data, "\xFE\xFF", 2, 3))
    {
      return "UTF-16BE";
    }
    if (StartsWithBytes(data, "\xFF\xFE", 2, 3))
    {
      return "UTF-16LE";
    }
    if (StartsWithBytes(data, "\x00\x00\xFE\xFF", 4, 5))
    {
      return "UTF-32BE";
    }
    return given;
  }

  // "auto": UTF-8 when the first byte above 127 can start a UTF-8 sequence,
  // else the locale's character set.
  std::string GuessedEncoding(const std::vector<char>& data)
  {
    for (const char byte : data)
    {
      const unsigned char value = static_cast<unsigned char>(byte);
      if (value & 0x80)
      {
        // Only the first byte with the top bit set decides; text without such bytes, or with a
        // lead byte outside 0xC0..0xFD, falls back to the locale, shown by the empty name.
        return (value >= 0xC0 && value <= 0xFD) ? "UTF-8" : "";
      }
    }
    return "";
  }

  // The whole buffer from the named encoding to UTF-8. Bytes that cannot be
  // converted become '?'.
  std::vector<char> ConvertedToUtf8(const std::vector<char>& data,
    const std::string& encoding)
  {
    iconv_t converter = ::iconv_open("UTF-8", encoding.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
    {
      throw TReadableException(TString::Format(ExpandPlaceholders(TString(
        "Unable to convert a string from encoding '%s' to '%s'")),
        FromUtf8(encoding), TString("UTF-8")));
    }
    std::vector<char> result;
    // iconv takes non-const input pointers, hence the copy.
    std::vector<char> input(data);
    char* pIn = input.data();
    size_t inLeft = input.size();
    // Allows four output bytes per input byte plus one; when that still runs short, E2BIG sends
    // the loop round again after the buffer has been emptied into result.
    std::vector<char> output(std::max<size_t>(16, input.size() * 4 + 1));
    while (inLeft > 0)
    {
      char* pOut = output.data();
      size_t outLeft = output.size();
      const size_t converted = ::iconv(converter, &pIn, &inLeft, &pOut, &outLeft);
      const int error = errno;
      result.insert(result.end(), output.data(), pOut);
      if (converted != static_cast<size_t>(-1))
      {
        break;
      }
      if (error == EILSEQ || error == EINVAL)
      {
        // Writes one '?' for each byte skipped, so a broken multi-byte sequence can give several.
        result.push_back('?');
        ++pIn;
        --inLeft;
      }
      else if (error != E2BIG)
      {
        break;
      }
    }
    char* pOut = output.data();
    size_t outLeft = output.size();
    ::iconv(converter, nullptr, nullptr, &pOut, &outLeft);
    result.insert(result.end(), output.data(), pOut);
    ::iconv_close(converter);
    return result;
  }
}

TFile::TFile(const TString& path, int byteOrder)
  : mpStream(nullptr), mMode(kReadWrite), mByteOrder(byteOrder)
{
  SetPath(path);
}

TFile::~TFile()
{
  Close();
}

void TFile::SetPath(const TString& path)
{
  mPath = path;
  mPath.Replace('\\', '/');
}

bool TFile::Open(int mode)
{
  if (mPath.IsEmpty())
  {
    return false;
  }
  // The mode is stored even when it is out of range or a stream is already open; in the latter
  // case the old stream is kept and true is returned.
  mMode = mode;
  if (mode >= 0 && mode < kNumberOfModes && !mpStream)
  {
    mpStream = OpenStream(mPath, skModeStrings[mode]);
  }
  return IsOpen();
}

bool TFile::IsOpenForWriting() const
{
  return IsOpen() && mMode != kRead;
}

void TFile::Close()
{
  if (mpStream)
  {
    std::fclose(mpStream);
    mpStream = nullptr;
  }
}

FILE* TFile::OpenStream(const TString& path, const char* mode)
{
  const std::string bytes = Utf8(path);
  struct stat info;
  if (::stat(bytes.c_str(), &info) == 0)
  {
    if (S_ISDIR(info.st_mode))
    {
      errno = EISDIR;
      return nullptr;
    }
    // Opening a named pipe waits for its other end, for ever: a fifo
    // planted where a file is expected would hang the caller.
    if (S_ISFIFO(info.st_mode))
    {
      errno = ENXIO;
      return nullptr;
    }
  }
  // When stat fails, as for a file not yet there, fopen still runs so that writing modes can
  // create the file.
  return std::fopen(bytes.c_str(), mode);
}

bool TFile::Exists() const
{
  if (mPath.IsEmpty())
  {
    return false;
  }
  // An existing file that cannot be opened for reading counts as absent, as do folders and fifos.
  FILE* pStream = OpenStream(mPath, "rb");
  if (!pStream)
  {
    return false;
  }
  std::fclose(pStream);
  return true;
}

bool TFile::FileExists(const TString& path)
{
  return TFile(path, 1).Exists();
}

bool TFile::Delete() const
{
  return !mPath.IsEmpty() && ::unlink(Utf8(mPath).c_str()) == 0;
}

uint64_t TFile::Size() const
{
  if (mpStream)
  {
    // Seeks to the end and back, so the stream's position is unchanged for the caller.
    const off_t position = ::ftello(mpStream);
    ::fseeko(mpStream, 0, SEEK_END);
    const off_t end = ::ftello(mpStream);
    ::fseeko(mpStream, position, SEEK_SET);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
  }
  // Without an open stream, a temporary reading handle measures the file; the result is 0 when it
  // cannot be opened.
  TFile file(mPath, 1);
  if (!file.Open(kRead))
  {
    return 0;
  }
  return file.Size();
}

bool TFile::Seek(uint64_t offset)
{
  return mpStream && ::fseeko(mpStream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

int64_t TFile::Position() const
{
  return mpStream ? static_cast<int64_t>(::ftello(mpStream)) : -1;
}

uint32_t TFile::ModificationTime() const
{
  struct stat info;
  if (mPath.IsEmpty() || ::stat(Utf8(mPath).c_str(), &info) != 0)
  {
    return 0;
  }
  // Whole seconds, cut to 32 bits.
  return static_cast<uint32_t>(info.st_mtime);
}

void TFile::Flush()
{
  if (!mpStream || std::fflush(mpStream) != 0)
  {
    ThrowMessage("Failed to flush the file to disk. Probably the disk is full.");
  }
}

void TFile::FlushToDisk()
{
  Flush();
  ::fsync(::fileno(mpStream));
}

void TFile::ThrowUnexpectedEnd() const
{
  ThrowMessage("Unexpected end of file!");
}

void TFile::ThrowWriteError() const
{
  ThrowMessage("File I/O error: Please make sure that there is enough space "
    "available on the device!");
}

uint32_t TFile::Swapped(uint32_t value) const
{
  // Byte order 1 keeps values as they are in memory; any other value reverses their bytes.
  return mByteOrder == 1 ? value : ByteSwapped(value);
}

void TFile::ReadBytes(void* pBuffer, size_t count)
{
  // A count of 0 succeeds even with no stream open.
  if (count == 0)
  {
    return;
  }
  if (!mpStream || std::fread(pBuffer, 1, count, mpStream) != count)
  {
    ThrowUnexpectedEnd();
  }
}

void TFile::WriteBytes(const void* pData, size_t count)
{
  if (count == 0)
  {
    return;
  }
  if (!mpStream || std::fwrite(pData, 1, count, mpStream) != count)
  {
    ThrowWriteError();
  }
}

void TFile::ReadInt(int32_t& value)
{
  uint32_t raw = 0;
  ReadUnsignedInt(raw);
  value = static_cast<int32_t>(raw);
}

void TFile::ReadUnsignedInt(uint32_t& value)
{
  uint32_t raw = 0;
  ReadBytes(&raw, sizeof(raw));
  value = Swapped(raw);
}

void TFile::WriteInt(int32_t value)
{
  WriteUnsignedInt(static_cast<uint32_t>(value));
}

void TFile::WriteUnsignedInt(uint32_t value)
{
  const uint32_t raw = Swapped(value);
  WriteBytes(&raw, sizeof(raw));
}

void TFile::ReadUnsignedInts(uint32_t* pValues, size_t count)
{
  ReadBytes(pValues, count * sizeof(uint32_t));
  for (size_t i = 0; i < count; ++i)
  {
    pValues[i] = Swapped(pValues[i]);
  }
}

void TFile::WriteUnsignedInts(const uint32_t* pValues, size_t count)
{
  // Swapped in a copy, so the caller's values are left alone.
  std::vector<uint32_t> raw(pValues, pValues + count);
  for (uint32_t& value : raw)
  {
    value = Swapped(value);
  }
  WriteBytes(raw.data(), count * sizeof(uint32_t));
}

bool TFile::TryRead(void* pBuffer, size_t& count)
{
  // Unlike ReadBytes this never throws: count comes back as the number of bytes actually moved,
  // and the result is false when none were.
  count = mpStream ? std::fread(pBuffer, 1, count, mpStream) : 0;
  return count != 0;
}

bool TFile::TryWrite(const void* pData, size_t& count)
{
  count = mpStream ? std::fwrite(pData, 1, count, mpStream) : 0;
  return count != 0;
}

void TFile::WriteString(const TString& text, int conversionMode)
{
  const std::string bytes(text.CString(conversionMode));
  WriteInt(static_cast<int32_t>(bytes.size()));
  WriteBytes(bytes.data(), bytes.size());
}

void TFile::ReadString(TString& text, int conversionMode)
{
  int32_t count = 0;
  ReadInt(count);
  if (count < 0)
  {
    ThrowMessage("Error while loading a string.");
  }
  // The count comes from the file: a damaged one must not make us allocate
  // more than the file can still deliver.
  const int64_t position = Position();
  const uint64_t size = Size();
  if (position < 0 || static_cast<uint64_t>(position) > size ||
    static_cast<uint64_t>(count) > size - static_cast<uint64_t>(position))
  {
    ThrowUnexpectedEnd();
  }
  TArray<char> bytes(count);
  ReadBytes(bytes.Buffer(), static_cast<size_t>(count));
  text.SetFromBytes(bytes, conversionMode);
}

void TFile::ReadLines(TList<TString>& lines, const TString& encoding)
{
  lines.Empty();
  const uint64_t size = Size();
  std::vector<char> data(static_cast<size_t>(size));
  // Reads Size() bytes from the current position, so the stream must stand at its start or
  // ReadBytes throws.
  ReadBytes(data.data(), data.size());

  std::string name = EncodingFromByteOrderMark(data, Utf8(encoding));
  if (name == "auto")
  {
    name = GuessedEncoding(data);
  }
  // An empty name, given or guessed, sends each line through FromLocale.
  const bool locale = name.empty();
  if (!locale && name != "UTF-8")
  {
    data = ConvertedToUtf8(data, name);
  }

  const auto appendLine = [&](size_t begin, size_t end)
  {
    const std::string line(data.data() + begin, end - begin);
    lines.Append(locale ? FromLocale(line) : FromUtf8(line));
  };
  size_t lineStart = 0;
  size_t i = 0;
  while (i < data.size())
  {
    if (data[i] == '\n' || data[i] == '\r')
    {
      appendLine(lineStart, i);
      // Each of \n, \r and \r\n ends one line: "a\r\nb\n\nc" gives "a", "b", "" and "c", and a
      // final separator adds no empty line.
      if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
      {
        ++i;
      }
      lineStart = i + 1;
    }
    ++i;
  }
  if (lineStart < data.size())
  {
    appendLine(lineStart, data.size());
  }
}

void TFile::WriteLines(const TList<TString>& lines, const TString& encoding,
  const TString& lineSeparator)
{
  const std::string separator(lineSeparator.CString(2));
  const std::string name = Utf8(encoding);
  for (int i = 0; i < lines.Size(); ++i)
  {
    // Lines go through CString(0) when no encoding is named, else through ToEncodedBytes with that
    // name.
    if (name.empty())
    {
      const std::string bytes(lines[i].CString(0));
      WriteBytes(bytes.data(), bytes.size());
    }
    else
    {
      TArray<char> bytes;
      lines[i].ToEncodedBytes(bytes, name.c_str());
      WriteBytes(bytes.Buffer(), static_cast<size_t>(bytes.Size()));
    }
    // The separator is written after every line, the last one included.
    WriteBytes(separator.data(), separator.size());
  }
}

TFilePositionMarker::TFilePositionMarker(TFile& file)
  : mFile(file), mPosition(0)
{
  Mark();
}

void TFilePositionMarker::Mark()
{
  mPosition = mFile.Position();
}

int64_t TFilePositionMarker::BytesSinceMark() const
{
  // When the file is closed, Position gives -1 and the difference is taken from that.
  return mFile.Position() - mPosition;
}
