#pragma once

#include <wctype.h>

// Plain loops over zero-terminated UTF-16 units, shared by the string
// sources. Any thread.
namespace StringUnits
{
  inline int Length(const unsigned short* pUnits)
  {
    int Length = 0;
    while (pUnits[Length] != 0)
    {
      ++Length;
    }
    return Length;
  }

  // The difference of the first differing units; -1 when A is a proper
  // prefix of B (so B's first extra unit never decides the sign alone).
  inline int Compare(const unsigned short* pA, const unsigned short* pB)
  {
    for (int i = 0;; ++i)
    {
      if (pA[i] != pB[i])
      {
        return (pA[i] == 0) ? -1 : int(pA[i]) - int(pB[i]);
      }
      if (pA[i] == 0)
      {
        return 0;
      }
    }
  }

  inline int CompareIgnoreCase(const unsigned short* pA, const unsigned short* pB)
  {
    for (int i = 0;; ++i)
    {
      const int A = int(static_cast<unsigned short>(::towupper(pA[i])));
      const int B = int(static_cast<unsigned short>(::towupper(pB[i])));
      if (A != B)
      {
        return (A == 0) ? -1 : A - B;
      }
      if (A == 0)
      {
        return 0;
      }
    }
  }
}
