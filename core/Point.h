#pragma once

#include "core/String.h"

// TPoint: an integer point, passed by value. Any thread.
struct TPoint
{
  TPoint() = default;
  TPoint(int xValue, int yValue) : x(xValue), y(yValue) {}

  bool operator==(const TPoint& other) const
  {
    return x == other.x && y == other.y;
  }
  bool operator!=(const TPoint& other) const { return !(*this == other); }

  // "x,y" in decimal.
  TString ToString() const;
  // Reads "x,y"; false leaves the point as it was.
  bool FromString(const TString& text);

  int x = 0;
  int y = 0;
};
