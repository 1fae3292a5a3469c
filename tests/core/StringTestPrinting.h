#pragma once

#include "core/String.h"

#include <cstdio>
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
