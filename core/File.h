#pragma once

#include "core/List.h"
#include "core/String.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// TFile: the one file class, a thin wrapper of a stdio stream with a path,
// an open mode and a byte order for 32-bit values (1: as in memory, that is
// little-endian; anything else: byte-swapped, big-endian). Reads and writes
// throw TReadableException on short transfers; the stream stays open.
// A TFile belongs to one thread at a time.
class TFile
{
public:
  enum TMode
  {
    kRead = 0,         // "rb"
    kWrite = 1,        // "wb"
    kAppend = 2,       // "ab"
    kReadWrite = 3,    // "wb+"
    kAppendRead = 4,   // "ab+"
    // "wb" on a file that must not exist yet; a link in its place is not
    // followed. For files in shared folders such as the temporary folder.
    kCreateExclusive = 5
  };

  explicit TFile(const TString& path = TString(), int byteOrder = 1);
  ~TFile();

  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // Stored with every '\' replaced by '/'.
  void SetPath(const TString& path);
  const TString& Path() const { return mPath; }

  void SetByteOrder(int byteOrder) { mByteOrder = byteOrder; }
  int ByteOrder() const { return mByteOrder; }

  // Opens the closed file in the given mode; false for an empty path or
  // when the system refuses.
  bool Open(int mode);
  bool IsOpen() const { return mpStream != nullptr; }
  bool IsOpenForWriting() const;
  void Close();

  // fopen of the path (UTF-8); refuses folders. Failures leave errno set.
  static FILE* OpenStream(const TString& path, const char* mode);

  // The path opens for reading.
  bool Exists() const;
  static bool FileExists(const TString& path);
  // unlink of the path.
  bool Delete() const;

  // Length in bytes; 0 when the path cannot be opened.
  uint64_t Size() const;
  // Absolute position; true on success.
  bool Seek(uint64_t offset);
  // Current position, -1 when closed.
  int64_t Position() const;
  // st_mtime in seconds; 0 when stat fails.
  uint32_t ModificationTime() const;

  void Flush();
  // Flush, then fsync.
  void FlushToDisk();

  void ReadBytes(void* pBuffer, size_t count);
  void WriteBytes(const void* pData, size_t count);

  void ReadInt(int32_t& value);
  void ReadUnsignedInt(uint32_t& value);
  void WriteInt(int32_t value);
  void WriteUnsignedInt(uint32_t value);
  void ReadUnsignedInts(uint32_t* pValues, size_t count);
  void WriteUnsignedInts(const uint32_t* pValues, size_t count);

  // One fread or fwrite; count becomes the number transferred. No exception.
  bool TryRead(void* pBuffer, size_t& count);
  bool TryWrite(const void* pData, size_t& count);

  // 32-bit byte count in the file's byte order, then the bytes of the text
  // in the given conversion mode (0 locale, 1 and 3 UTF-8, 2 ASCII).
  void WriteString(const TString& text, int conversionMode);
  void ReadString(TString& text, int conversionMode);

  // Text files: see the source for the byte-order-mark and "auto" rules.
  // An empty encoding name means the locale's character set.
  void ReadLines(TList<TString>& lines, const TString& encoding);
  void WriteLines(const TList<TString>& lines, const TString& encoding,
    const TString& lineSeparator);

  FILE* Stream() const { return mpStream; }

private:
  void ThrowUnexpectedEnd() const;
  void ThrowWriteError() const;
  uint32_t Swapped(uint32_t value) const;

  FILE* mpStream;
  TString mPath;
  int mMode;
  int mByteOrder;
};

// Measures how many bytes were written to a file since it was made (or since
// the last Mark). Same thread as its file.
class TFilePositionMarker
{
public:
  explicit TFilePositionMarker(TFile& file);

  void Mark();
  int64_t BytesSinceMark() const;

private:
  TFile& mFile;
  int64_t mPosition;
};
