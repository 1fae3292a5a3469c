/*
 * Converts a point to and from the text "x,y", reading each coordinate with the same "%d" format
 * used for writing.
 */
#include "core/Point.h"

#include "core/List.h"

TString TPoint::ToString() const
{
  return ::ToString(x, "%d") + TString(",") + ::ToString(y, "%d");
}

bool TPoint::FromString(const TString& text)
{
  const TList<TString> pieces = text.Split(TString(","));
  if (pieces.Size() != 2)
  {
    return false;
  }
  // Values go to scratch storage first and are stored only after both pieces have been read.
  int coordinates[2] = {0, 0};
  for (int i = 0; i < 2; ++i)
  {
    if (!::FromString(coordinates[i], pieces[i], "%d"))
    {
      return false;
    }
  }
  x = coordinates[0];
  y = coordinates[1];
  return true;
}
