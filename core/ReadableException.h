#pragma once

#include "core/String.h"

#include <exception>

// TReadableException: the framework's exception. It carries a message meant
// for the user; phase handlers catch it and show the message. Every one is
// written to the log (category "Exception") when it is made, also when it is
// caught and handled later; before the log exists or after it is gone,
// nothing is written.
//
// Threads: any thread may make, throw and read one.
class TReadableException : public std::exception
{
public:
  explicit TReadableException(const TString& Message);
  ~TReadableException() override;

  const TString& Message() const { return mMessage; }
  // The message in the locale's character set, from the calling thread's
  // conversion ring (valid until that ring wraps).
  const char* what() const noexcept override;

  // Writes the exception's message to the log, when there is one.
  static void Log(const TReadableException& Exception);

private:
  TString mMessage;
};
