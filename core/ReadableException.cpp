#include "core/ReadableException.h"

#include "core/Log.h"

namespace
{
  // Set while this thread writes an exception to the log. Writing needs
  // memory; when there is none, the out-of-memory exception made on the way
  // would log itself again, and so on until the stack is gone.
  thread_local bool tLoggingException = false;
}

TReadableException::TReadableException(const TString& Message)
  : mMessage(Message)
{
  Log(*this);
}

TReadableException::~TReadableException() = default;

const char* TReadableException::what() const noexcept
{
  try
  {
    return mMessage.CString(0);
  }
  catch (...)
  {
    return "";
  }
}

void TReadableException::Log(const TReadableException& Exception)
{
  if (tLoggingException || !TLog::Exists())
    return;
  tLoggingException = true;
  try
  {
    TLog::Instance()->Write("Exception", Exception.mMessage);
  }
  catch (...)
  {
    // Failing to log must not replace the exception being made.
  }
  tLoggingException = false;
}
