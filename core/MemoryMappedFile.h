#pragma once

#include "core/String.h"

#include <cstdint>

// TMemoryMappedFile: a file mapped shared into memory, the byte block of a
// process pipe that two processes see at once.
//
// A file is only ever created exclusively (never through a link, never over
// an existing file) and only ever mapped when it is a regular file, so a
// planted link or a FIFO at the path cannot redirect or block the mapping,
// and a file shorter than the caller expects cannot fault on access.
//
// Threads: one thread at a time per object; the mapped memory itself may be
// read and written from any thread and process.
class TMemoryMappedFile
{
public:
  // The size argument of Map and MapExisting that asks for the size of the
  // file found at the path.
  static constexpr std::uint64_t kSizeOfExistingFile = ~std::uint64_t(0);

  explicit TMemoryMappedFile(const TString& path = TString());
  // Unmaps when mapped; the file stays.
  ~TMemoryMappedFile();

  TMemoryMappedFile(const TMemoryMappedFile&) = delete;
  TMemoryMappedFile& operator=(const TMemoryMappedFile&) = delete;

  void SetPath(const TString& path);
  TString Path() const;

  // Maps the file, creating it zero-filled (mode 0600) when nothing is at
  // the path. An existing file must be a regular file whose size equals
  // size (or any size with kSizeOfExistingFile); a missing one cannot be
  // made with kSizeOfExistingFile or an empty size. A file that this call
  // created and then failed to fill or map is removed again.
  bool Map(int writable, std::uint64_t size);
  // As Map, but never creates anything: fails when nothing is at the path.
  bool MapExisting(int writable, std::uint64_t size);
  void Unmap();

  bool IsMapped() const;
  void* Memory() const;
  // Length of the mapping in bytes, 0 when not mapped.
  std::uint64_t Size() const;

  // A file at the path can be opened for reading.
  bool FileExists() const;
  // Something (a file, a link, ...) exists at the path.
  bool PathIsTaken() const;
  bool DeleteFile() const;

private:
  bool MapOpenedFile(int fd, int writable, std::uint64_t size);
  bool CreateAndMap(int writable, std::uint64_t size);

  TString mPath;
  void* mpMemory;
  int mWritable;
  std::uint64_t mSize;
};
