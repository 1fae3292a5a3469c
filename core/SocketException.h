#pragma once

#include "core/ReadableException.h"

// TSocketException: every failure of the socket layer. Its message is the
// failing step's text, with the system error (errno and its text) appended
// in the form " (111: 'Connection refused')" when the step failed in a
// system call. Like every TReadableException it is logged when made; a copy
// is not logged again.
//
// Threads: any thread.
class TSocketException : public TReadableException
{
public:
  // withSystemError appends the current errno; prefer the Throw helpers,
  // which read errno before anything else can change it.
  TSocketException(const TString& message, bool withSystemError);

  // Throws pMessage without a system error.
  [[noreturn]] static void Throw(const char* pMessage);
  // Throws pMessage with the errno of the call that just failed.
  [[noreturn]] static void ThrowWithSystemError(const char* pMessage);
  [[noreturn]] static void ThrowWithSystemError(const char* pMessage, int systemError);

private:
  static TString MessageWithSystemError(const TString& message, int systemError);
};
