#pragma once

#include "core/String.h"

#include <string>
#include <vector>

// Small bridges between TString and the standard strings that the system
// layer hands to the C library. Paths go to the system as UTF-8 and names
// read from it are decoded as UTF-8; the path rules work on 16-bit units.
namespace SystemStringUnits
{
  inline std::u16string Units(const TString& text)
  {
    std::u16string units;
    const int length = text.Length();
    units.reserve(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
    {
      units.push_back(static_cast<char16_t>(text[i]));
    }
    return units;
  }

  inline TString FromUnits(const std::u16string& units)
  {
    std::vector<unsigned short> buffer(units.begin(), units.end());
    buffer.push_back(0);
    return TString(buffer.data());
  }

  // Copied at once: CString's buffer is reused by later conversions.
  inline std::string Utf8(const TString& text)
  {
    return std::string(text.CString(1));
  }

  inline TString FromUtf8(const std::string& bytes)
  {
    return TString(bytes.c_str(), 1);
  }

  inline std::string Locale(const TString& text)
  {
    return std::string(text.CString(0));
  }

  inline TString FromLocale(const std::string& bytes)
  {
    return TString(bytes.c_str(), 0);
  }
}
