#pragma once

// TRect: an integer rectangle (origin and size), passed by value. The view
// toolkit adds its geometry; this is the shared value. Any thread.
struct TRect
{
  TRect() = default;
  TRect(int xValue, int yValue, int widthValue, int heightValue)
    : x(xValue), y(yValue), width(widthValue), height(heightValue) {}

  bool operator==(const TRect& other) const
  {
    return x == other.x && y == other.y && width == other.width &&
      height == other.height;
  }
  bool operator!=(const TRect& other) const { return !(*this == other); }

  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
