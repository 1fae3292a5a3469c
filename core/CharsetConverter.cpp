#include "core/CharsetConverter.h"

#include "core/ReadableException.h"
#include "core/String.h"

#include <cerrno>

namespace
{
  const iconv_t kClosed = reinterpret_cast<iconv_t>(-1);

  // Set while this thread makes the exception of a conversion that could
  // not be opened. Making it logs it, and the log writes in the locale's
  // character set: when that is the conversion iconv does not know, the
  // report would fail the same way and start over without end. A failed
  // open inside the report gives a closed converter instead, which
  // converts nothing, so that line of the log stays empty.
  thread_local bool tReportingOpenFailure = false;

  class TReportingOpenFailureScope
  {
  public:
    TReportingOpenFailureScope() { tReportingOpenFailure = true; }
    ~TReportingOpenFailureScope() { tReportingOpenFailure = false; }
    TReportingOpenFailureScope(const TReportingOpenFailureScope&) = delete;
    TReportingOpenFailureScope& operator=(const TReportingOpenFailureScope&) = delete;
  };
}

TCharsetConverter::TCharsetConverter(const char* pFromCharSet, const char* pToCharSet)
  : mHandle(::iconv_open(pToCharSet, pFromCharSet))
{
  if (mHandle == kClosed && !tReportingOpenFailure)
  {
    const TReportingOpenFailureScope Reporting;
    throw TReadableException(TString::Format(
      TString("Unable to convert a string from encoding '%s' to '%s'"),
      TString(pFromCharSet, 1), TString(pToCharSet, 1)));
  }
}

TCharsetConverter::~TCharsetConverter()
{
  Close();
}

size_t TCharsetConverter::Convert(
  char** ppInput, size_t* pInputLeft, char** ppOutput, size_t* pOutputLeft)
{
  if (mHandle == kClosed)
  {
    errno = EBADF;
    return size_t(-1);
  }
  return ::iconv(mHandle, ppInput, pInputLeft, ppOutput, pOutputLeft);
}

void TCharsetConverter::Close()
{
  if (mHandle != kClosed)
  {
    const int SavedErrno = errno;
    ::iconv_close(mHandle);
    mHandle = kClosed;
    errno = SavedErrno;
  }
}
