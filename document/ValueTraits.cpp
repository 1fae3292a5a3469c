/*
 * Text conversions for the traits of bool, int, int64_t, float and double: all but int64_t go
 * through the shared ToString and FromString helpers with a printf-style format, while int64_t
 * formats with snprintf and parses with strtoll directly.
 */
#include "document/ValueTraits.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

TString TValueTraits<bool>::ToString(bool value)
{
  return ::ToString(value);
}

bool TValueTraits<bool>::FromString(bool& value, const TString& text)
{
  return ::FromString(value, text);
}

TString TValueTraits<int>::ToString(int value)
{
  return ::ToString(value, TString("%d"));
}

bool TValueTraits<int>::FromString(int& value, const TString& text)
{
  return ::FromString(value, text, TString("%d"));
}

TString TValueTraits<int64_t>::ToString(int64_t value)
{
  char buffer[32];
  // PRId64 expands to the right conversion for int64_t on each platform, and 32 bytes hold its
  // longest text, 20 characters with the sign.
  std::snprintf(buffer, sizeof(buffer), "%" PRId64, value);
  return TString(buffer);
}

bool TValueTraits<int64_t>::FromString(int64_t& value, const TString& text)
{
  // strtoll rather than sscanf: a number beyond the 64-bit range is defined
  // to saturate, and the leading number is taken as before.
  const char* pText = text.CString(1);
  char* pEnd = nullptr;
  const long long read = std::strtoll(pText, &pEnd, 10);
  // strtoll leaves the end at the start when it reads no digits, as for "" or "abc"; the value is
  // then left unchanged.
  if (pEnd == pText)
  {
    return false;
  }
  value = int64_t(read);
  return true;
}

TString TValueTraits<float>::ToString(float value)
{
  // Nine significant digits are enough for any float to read back to the same bits, as seventeen
  // are for a double below.
  return ::ToString(value, TString("%.9g"));
}

bool TValueTraits<float>::FromString(float& value, const TString& text)
{
  return ::FromString(value, text, TString("%g"));
}

bool TValueTraits<float>::Equal(float a, float b)
{
  uint32_t bitsA;
  uint32_t bitsB;
  std::memcpy(&bitsA, &a, sizeof(bitsA));
  std::memcpy(&bitsB, &b, sizeof(bitsB));
  return bitsA == bitsB;
}

TString TValueTraits<double>::ToString(double value)
{
  return ::ToString(value, TString("%.17lg"));
}

bool TValueTraits<double>::FromString(double& value, const TString& text)
{
  return ::FromString(value, text, TString("%lg"));
}
