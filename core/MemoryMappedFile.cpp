#include "core/MemoryMappedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
  constexpr int kUtf8 = 1;

  // Closes the descriptor on every way out of the mapping calls.
  class TFileDescriptorScope
  {
  public:
    explicit TFileDescriptorScope(int fd) : mFd(fd) {}
    ~TFileDescriptorScope()
    {
      if (mFd >= 0)
      {
        ::close(mFd);
      }
    }
    TFileDescriptorScope(const TFileDescriptorScope&) = delete;
    TFileDescriptorScope& operator=(const TFileDescriptorScope&) = delete;

  private:
    int mFd;
  };

  bool WriteAll(int fd, const char* bytes, size_t count)
  {
    while (count > 0)
    {
      const ssize_t written = ::write(fd, bytes, count);
      if (written < 0 && errno == EINTR)
      {
        continue;
      }
      if (written <= 0)
      {
        return false;
      }
      bytes += written;
      count -= size_t(written);
    }
    return true;
  }

  // Zero blocks of 1024 bytes and then the rest: the file's blocks are
  // really allocated, so a full disk shows up here and not as a fault when
  // the peer later touches the memory.
  bool ZeroFill(int fd, std::uint64_t size)
  {
    static const char sZeros[1024] = {};
    for (std::uint64_t block = 0; block < size / 1024; ++block)
    {
      if (!WriteAll(fd, sZeros, sizeof(sZeros)))
      {
        return false;
      }
    }
    return WriteAll(fd, sZeros, size_t(size % 1024));
  }
}

TMemoryMappedFile::TMemoryMappedFile(const TString& path)
  : mPath(path), mpMemory(nullptr), mWritable(0), mSize(0)
{
}

TMemoryMappedFile::~TMemoryMappedFile()
{
  Unmap();
}

void TMemoryMappedFile::SetPath(const TString& path)
{
  mPath = path;
}

TString TMemoryMappedFile::Path() const
{
  return mPath;
}

bool TMemoryMappedFile::Map(int writable, std::uint64_t size)
{
  Unmap();

  struct stat info;
  if (::lstat(mPath.CString(kUtf8), &info) != 0)
  {
    if (errno != ENOENT)
    {
      return false;
    }
    return CreateAndMap(writable, size);
  }
  return MapExisting(writable, size);
}

bool TMemoryMappedFile::MapExisting(int writable, std::uint64_t size)
{
  Unmap();

  // No O_CREAT: a missing file fails here and nothing is made. O_NOFOLLOW
  // refuses a link; O_NONBLOCK keeps a FIFO at the path from blocking us
  // until the fstat below turns it down.
  const int fd = ::open(mPath.CString(kUtf8),
    (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
  {
    return false;
  }
  TFileDescriptorScope closeAtEnd(fd);

  // Checked on the open descriptor, so the file cannot be swapped between
  // the test and the mapping.
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
  {
    return false;
  }
  const std::uint64_t fileSize = std::uint64_t(info.st_size);
  if (size != kSizeOfExistingFile && size != fileSize)
  {
    return false;
  }
  return MapOpenedFile(fd, writable, fileSize);
}

bool TMemoryMappedFile::CreateAndMap(int writable, std::uint64_t size)
{
  if (size == kSizeOfExistingFile || size == 0)
  {
    return false;
  }

  const int fd = ::open(mPath.CString(kUtf8),
    O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
  {
    return false;
  }
  TFileDescriptorScope closeAtEnd(fd);

  if (!ZeroFill(fd, size) || !MapOpenedFile(fd, writable, size))
  {
    // Ours alone, made a moment ago: a half-filled file must not stay
    // behind for a peer to map.
    ::unlink(mPath.CString(kUtf8));
    return false;
  }
  return true;
}

bool TMemoryMappedFile::MapOpenedFile(int fd, int writable, std::uint64_t size)
{
  if (size == 0 || size > std::uint64_t(SIZE_MAX))
  {
    return false;
  }
  void* memory = ::mmap(nullptr, size_t(size),
    writable ? (PROT_READ | PROT_WRITE) : PROT_READ, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED)
  {
    return false;
  }
  mpMemory = memory;
  mWritable = writable;
  mSize = size;
  return true;
}

void TMemoryMappedFile::Unmap()
{
  if (mpMemory != nullptr)
  {
    ::munmap(mpMemory, size_t(mSize));
    mpMemory = nullptr;
    mSize = 0;
  }
}

bool TMemoryMappedFile::IsMapped() const
{
  return mpMemory != nullptr;
}

void* TMemoryMappedFile::Memory() const
{
  return mpMemory;
}

std::uint64_t TMemoryMappedFile::Size() const
{
  return mSize;
}

bool TMemoryMappedFile::FileExists() const
{
  return ::access(mPath.CString(kUtf8), R_OK) == 0;
}

bool TMemoryMappedFile::PathIsTaken() const
{
  struct stat info;
  return ::lstat(mPath.CString(kUtf8), &info) == 0;
}

bool TMemoryMappedFile::DeleteFile() const
{
  return ::unlink(mPath.CString(kUtf8)) == 0;
}
