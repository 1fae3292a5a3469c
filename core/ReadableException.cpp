#include "core/ReadableException.h"

#include "core/Log.h"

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
  if (!TLog::Exists())
    return;
  try
  {
    TLog::Instance()->Write("Exception", Exception.mMessage);
  }
  catch (...)
  {
    // Failing to log must not replace the exception being made.
  }
}
