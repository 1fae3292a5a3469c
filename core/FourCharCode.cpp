#include "core/FourCharCode.h"

#include "core/String.h"

#include <cstring>

uint32_t FourCharCodeFromString(const TString& text)
{
  unsigned char bytes[4] = {' ', ' ', ' ', ' '};
  const int length = text.Length();
  for (int i = 0; i < 4 && i < length; ++i)
  {
    const unsigned short unit = text[i];
    if (unit == 0)
    {
      break;
    }
    bytes[i] = static_cast<unsigned char>(unit & 0xff);
  }
  // The bytes in memory order: the first character is the lowest byte on
  // the little-endian machines this runs on.
  uint32_t code = 0;
  std::memcpy(&code, bytes, 4);
  return code;
}
