#include "core/CrashSignalHandler.h"

#include "core/StructuredExceptionHandler.h"
#include "core/System.h"

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
  // "<program>: Caught signal ", made before the handler is installed so
  // that the handler itself only copies bytes and writes them.
  char sMessagePrefix[1024];
  std::size_t sMessagePrefixLength = 0;

  const char kMessageSuffix[] = ". Terminating...\n";

  void PrepareCrashMessage()
  {
    const char* programName = TSystem::ProgramName();
    if (programName == nullptr)
    {
      programName = "";
    }
    const char kMiddle[] = ": Caught signal ";
    const std::size_t room = sizeof(sMessagePrefix) - (sizeof(kMiddle) - 1);
    const std::size_t nameLength = std::min(std::strlen(programName), room);
    std::memcpy(sMessagePrefix, programName, nameLength);
    std::memcpy(sMessagePrefix + nameLength, kMiddle, sizeof(kMiddle) - 1);
    sMessagePrefixLength = nameLength + sizeof(kMiddle) - 1;
  }

  // Only memcpy, integer arithmetic and one write(2): all safe in a signal
  // handler. Returns the number of bytes placed in buffer.
  std::size_t FormatCrashMessage(char* buffer, int signal)
  {
    std::size_t length = sMessagePrefixLength;
    std::memcpy(buffer, sMessagePrefix, length);

    char digits[16];
    int digitCount = 0;
    unsigned int value = signal < 0 ? 0u - unsigned(signal) : unsigned(signal);
    do
    {
      digits[digitCount++] = char('0' + value % 10);
      value /= 10;
    } while (value != 0);
    if (signal < 0)
    {
      buffer[length++] = '-';
    }
    while (digitCount > 0)
    {
      buffer[length++] = digits[--digitCount];
    }

    std::memcpy(buffer + length, kMessageSuffix, sizeof(kMessageSuffix) - 1);
    return length + sizeof(kMessageSuffix) - 1;
  }

  void WriteAllToStandardOutput(const char* bytes, std::size_t count)
  {
    while (count > 0)
    {
      const ssize_t written = ::write(STDOUT_FILENO, bytes, count);
      if (written < 0 && errno == EINTR)
      {
        // Another signal landed mid-write; the message is still worth it.
        continue;
      }
      if (written <= 0)
      {
        return;
      }
      bytes += written;
      count -= std::size_t(written);
    }
  }

  void Install(int signal, void (*handler)(int), int flags)
  {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    ::sigaction(signal, &action, nullptr);
  }

  // Enough for the handler's own frames (and a sanitizer's, which runs its
  // reports on the same stack) with room to spare.
  std::size_t AlternateStackSize()
  {
    const long minimum = ::sysconf(_SC_MINSIGSTKSZ);
    return std::max<std::size_t>(64 * 1024, minimum > 0 ? std::size_t(minimum) * 4 : 0);
  }
}

void CrashSignalHandler(int signal)
{
  if (TStructuredExceptionHandler::IsActive())
  {
    TStructuredExceptionHandler::JumpToInnermost();
  }

  char message[sizeof(sMessagePrefix) + 32];
  WriteAllToStandardOutput(message, FormatCrashMessage(message, signal));
  // Not exit(): atexit handlers and static destructors could deadlock or
  // fault again on the state that the crash left behind.
  ::_exit(1);
}

void EmptySignalHandler(int)
{
}

void InstallEntryCrashSignalHandler()
{
  PrepareCrashMessage();
  Install(SIGSEGV, &CrashSignalHandler, SA_NODEFER | SA_ONSTACK);
  Install(SIGBUS, &CrashSignalHandler, SA_NODEFER | SA_ONSTACK);
  Install(SIGILL, &CrashSignalHandler, SA_NODEFER | SA_ONSTACK);
}

void InstallEmptyTrapSignalHandler()
{
  Install(SIGTRAP, &EmptySignalHandler, SA_NODEFER);
}

// -------------------------------------------------------------------------

TAlternateSignalStack::TAlternateSignalStack()
  : mpMapping(nullptr), mMappingSize(0), mInstalled(false),
    mpPreviousStack(nullptr), mPreviousSize(0), mPreviousFlags(SS_DISABLE)
{
  const std::size_t pageSize = std::size_t(::sysconf(_SC_PAGESIZE));
  const std::size_t stackSize = (AlternateStackSize() + pageSize - 1) / pageSize * pageSize;
  mMappingSize = stackSize + pageSize;

  void* mapping = ::mmap(nullptr, mMappingSize, PROT_READ | PROT_WRITE,
    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED)
  {
    mMappingSize = 0;
    return;
  }
  mpMapping = mapping;
  // Stacks grow downwards: the guard page lies below the stack.
  ::mprotect(mapping, pageSize, PROT_NONE);

  stack_t previous;
  stack_t stack;
  stack.ss_sp = static_cast<char*>(mapping) + pageSize;
  stack.ss_size = stackSize;
  stack.ss_flags = 0;
  if (::sigaltstack(&stack, &previous) == 0)
  {
    mInstalled = true;
    mpPreviousStack = previous.ss_sp;
    mPreviousSize = previous.ss_size;
    mPreviousFlags = previous.ss_flags & SS_DISABLE;
  }
}

TAlternateSignalStack::~TAlternateSignalStack()
{
  if (mInstalled)
  {
    stack_t previous;
    previous.ss_sp = mpPreviousStack;
    previous.ss_size = mPreviousSize;
    previous.ss_flags = mPreviousFlags;
    if (mPreviousFlags & SS_DISABLE)
    {
      previous.ss_sp = nullptr;
      previous.ss_size = 0;
    }
    ::sigaltstack(&previous, nullptr);
  }
  if (mpMapping != nullptr)
  {
    ::munmap(mpMapping, mMappingSize);
  }
}

bool TAlternateSignalStack::IsInstalled() const
{
  return mInstalled;
}
