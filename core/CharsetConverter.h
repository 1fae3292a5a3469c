#pragma once

#include <cstddef>
#include <iconv.h>

// TCharsetConverter: one open iconv conversion between two character sets
// (the empty name is the calling thread's locale character set). The string
// conversions convert piece by piece through it.
//
// Threads: one thread at a time.
class TCharsetConverter
{
public:
  // Throws TReadableException "Unable to convert a string from encoding
  // '<from>' to '<to>'" when iconv cannot open the conversion. While that
  // exception is being made (and logged) on this thread, a failed open
  // leaves the converter closed instead: it converts nothing.
  TCharsetConverter(const char* pFromCharSet, const char* pToCharSet);
  ~TCharsetConverter();

  TCharsetConverter(const TCharsetConverter&) = delete;
  TCharsetConverter& operator=(const TCharsetConverter&) = delete;

  // One iconv call: input pointer and bytes left, output pointer and room
  // left, all updated. Returns iconv's result ((size_t)-1 with errno set on
  // failure; EBADF when closed). Null input flushes a pending shift state
  // into the output.
  size_t Convert(char** ppInput, size_t* pInputLeft, char** ppOutput, size_t* pOutputLeft);

  // Closes the conversion when open; errno stays as it was.
  void Close();

private:
  iconv_t mHandle;
};
