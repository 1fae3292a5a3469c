#pragma once

#include "core/String.h"

// THsvColor: hue (0..1 is one full turn), saturation and value, each 0..1.
// A plain value; any thread.
struct THsvColor
{
  THsvColor() = default;
  THsvColor(float hue, float saturation, float value)
    : mHue(hue), mSaturation(saturation), mValue(value) {}

  float mHue = 0.0f;
  float mSaturation = 0.0f;
  float mValue = 0.0f;
};

// TColor: an RGB colour with 0..255 channels, passed by value. The channels
// are public and the type does not enforce their range; the operations clamp
// as each one states. Any thread.
struct TColor
{
  TColor() = default;
  TColor(int red, int green, int blue) : r(red), g(green), b(blue) {}
  TColor(const THsvColor& hsv);

  // 255 - c on every channel, in place.
  TColor& Invert();
  // (r + g + b) / 3.
  int Brightness() const;

  // Channel-wise sum, each capped at 255.
  TColor operator+(const TColor& other) const;
  // Lightens for factors above 1: c = (int(factor * 255) * c) >> 8, clamped.
  // int(factor * 255) saturates at the ends of int and is 0 for a factor
  // that is not a number, here and in operator/.
  TColor operator*(float factor) const;
  TColor& operator*=(float factor);
  // Darkens for factors above 1: c = c * 256 / int(factor * 255), clamped;
  // white when int(factor * 255) is 0.
  TColor operator/(float factor) const;

  bool IsDarkerThan(const TColor& other) const;
  bool operator==(const TColor& other) const;
  bool operator!=(const TColor& other) const;

  // "r,g,b" in decimal.
  TString ToString() const;
  // Reads "r,g,b" (each clamped to 0..255); false leaves the colour as it was.
  bool FromString(const TString& text);

  int r = 0;
  int g = 0;
  int b = 0;
};
