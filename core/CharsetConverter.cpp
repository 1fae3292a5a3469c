#include "core/CharsetConverter.h"

#include "core/ReadableException.h"
#include "core/String.h"

#include <cerrno>

namespace
{
  const iconv_t kClosed = reinterpret_cast<iconv_t>(-1);
}

TCharsetConverter::TCharsetConverter(const char* pFromCharSet, const char* pToCharSet)
  : mHandle(::iconv_open(pToCharSet, pFromCharSet))
{
  if (mHandle == kClosed)
  {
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
