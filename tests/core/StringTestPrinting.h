#pragma once

#include "core/String.h"

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

// Shows strings in test failures as their units: ASCII as it is, anything
// else as \uXXXX, so that '?' from a conversion and a real '?' differ.
inline void PrintTo(const TString& Text, std::ostream* pStream)
{
  *pStream << '"';
  for (int i = 0; i < Text.Length(); ++i)
  {
    const unsigned short Unit = Text[i];
    if (Unit >= 0x20 && Unit < 0x7F)
    {
      *pStream << char(Unit);
    }
    else
    {
      char Escape[8];
      std::snprintf(Escape, sizeof(Escape), "\\u%04X", unsigned(Unit));
      *pStream << Escape;
    }
  }
  *pStream << '"';
}

// A string from a UTF-16 literal (u"...").
inline TString U16(const char16_t* pText)
{
  return TString(reinterpret_cast<const unsigned short*>(pText));
}

inline std::u16string Units(const TString& Text)
{
  return std::u16string(reinterpret_cast<const char16_t*>(Text.Units()), size_t(Text.Length()));
}

// Exactly the given bytes, without a terminator behind them, so that a read
// past the end shows up under the address sanitizer.
inline TArray<char> Bytes(const std::string& Text)
{
  TArray<char> Array(int(Text.size()));
  if (!Text.empty())
  {
    std::memcpy(Array.Buffer(), Text.data(), Text.size());
  }
  return Array;
}

inline std::string Text(const TArray<char>& Array)
{
  return std::string(Array.Buffer() ? Array.Buffer() : "", size_t(Array.Size()));
}
