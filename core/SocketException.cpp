/*
 * Builds socket-layer exception messages, optionally appending an errno code and its text, and
 * throws them through static helpers.
 */
#include "core/SocketException.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

TSocketException::TSocketException(const TString& message, bool withSystemError)
  : TReadableException(withSystemError ? MessageWithSystemError(message, errno) : message)
{
}

void TSocketException::Throw(const char* pMessage)
{
  throw TSocketException(TString(pMessage), false);
}

void TSocketException::ThrowWithSystemError(const char* pMessage)
{
  // errno is read as the argument, before any other call can change it.
  ThrowWithSystemError(pMessage, errno);
}

void TSocketException::ThrowWithSystemError(const char* pMessage, int systemError)
{
  // The flag is false because the suffix is already in the message; true would append errno a
  // second time.
  throw TSocketException(MessageWithSystemError(TString(pMessage), systemError), false);
}

TString TSocketException::MessageWithSystemError(const TString& message, int systemError)
{
  // strerror_r, since several socket threads may fail at once.
  char errorText[256];
  const char* pErrorText = strerror_r(systemError, errorText, sizeof(errorText));
  char suffix[320];
  std::snprintf(suffix, sizeof(suffix), " (%d: '%s')", systemError, pErrorText);
  return message + TString(suffix);
}
