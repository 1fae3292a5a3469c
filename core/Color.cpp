/*
 * Implements TColor's HSV conversion, arithmetic and text form on 0..255 channels. HSV input is
 * clamped to 0..1 and mapped to RGB by sextant. Scaling by a float goes through FactorTimes255,
 * which saturates the factor into an int64 so that channel products cannot overflow; each result
 * is then clamped. The text form is "r,g,b" in decimal, and reading it back clamps each channel.
 */
#include "core/Color.h"

#include "core/List.h"

#include <algorithm>
#include <cstdint>

namespace
{
  int Clamped(int value)
  {
    return std::min(255, std::max(0, value));
  }

  float Clamped01(float value)
  {
    return std::min(1.0f, std::max(0.0f, value));
  }

  // int(factor * 255) truncated toward zero, saturated at the ends of int
  // and 0 for a factor that is not a number: a huge or broken factor must
  // not make the conversion or the channel products overflow.
  int64_t FactorTimes255(float factor)
  {
    const float scaled = factor * 255.0f;
    if (scaled != scaled)
    {
      return 0;
    }
    if (scaled >= 2147483647.0f)
    {
      return 2147483647;
    }
    if (scaled <= -2147483648.0f)
    {
      return -2147483647 - 1;
    }
    return static_cast<int64_t>(static_cast<int>(scaled));
  }

  int Clamped64(int64_t value)
  {
    return static_cast<int>(std::min<int64_t>(255, std::max<int64_t>(0, value)));
  }

  // x * 255 rounded half away from zero, without clamping.
  int ToChannel(float x)
  {
    const float scaled = x * 255.0f;
    return static_cast<int>(scaled + (scaled < 0.0f ? -0.5f : 0.5f));
  }
}

TColor::TColor(const THsvColor& hsv)
{
  const float h = Clamped01(hsv.mHue);
  const float s = Clamped01(hsv.mSaturation);
  const float v = Clamped01(hsv.mValue);

  float red = v, green = v, blue = v;
  // A saturation below 1e-8 gives grey, with v on all three channels.
  if (!(s < 1e-8f))
  {
    const float h6 = h * 6.0f;
    // Sextant index: hue 0.5 gives h6 = 3, i = 3 and f = 0, so q = v, and red = p, green = v, blue
    // = v; at full saturation p is 0, which gives cyan.
    const int i = static_cast<int>(h6);
    const float f = h6 - static_cast<float>(i);
    const float p = v * (1.0f - s);
    const float q = v * (1.0f - s * f);
    const float t = v * (1.0f - s * (1.0f - f));
    switch (i)
    {
      case 1: red = q; green = v; blue = p; break;
      case 2: red = p; green = v; blue = t; break;
      case 3: red = p; green = q; blue = v; break;
      case 4: red = t; green = p; blue = v; break;
      case 5: red = v; green = p; blue = q; break;
      default: red = v; green = t; blue = p; break; // 0, and 6 for hue 1
    }
  }
  // A value of 0.5 gives 127.5, which rounds to 128.
  r = ToChannel(red);
  g = ToChannel(green);
  b = ToChannel(blue);
}

TColor& TColor::Invert()
{
  r = 255 - r;
  g = 255 - g;
  b = 255 - b;
  return *this;
}

int TColor::Brightness() const
{
  return (r + g + b) / 3;
}

TColor TColor::operator+(const TColor& other) const
{
  return TColor(std::min(255, r + other.r), std::min(255, g + other.g),
    std::min(255, b + other.b));
}

TColor TColor::operator*(float factor) const
{
  TColor result(*this);
  result *= factor;
  return result;
}

TColor& TColor::operator*=(float factor)
{
  const int64_t f = FactorTimes255(factor);
  // A factor of 2 gives f = 510, so a channel of 100 becomes 51000 >> 8 = 199. A factor of 1 gives
  // 255, so 100 becomes 25500 >> 8 = 99.
  r = Clamped64((f * r) >> 8);
  g = Clamped64((f * g) >> 8);
  b = Clamped64((f * b) >> 8);
  return *this;
}

TColor TColor::operator/(float factor) const
{
  const int64_t d = FactorTimes255(factor);
  // Any factor for which int(factor * 255) is 0 returns white before the division: 0, anything
  // below 1/255, and NaN.
  if (d == 0)
  {
    return TColor(255, 255, 255);
  }
  // A factor of 2 gives d = 510, so a channel of 200 becomes 51200 / 510 = 100.
  return TColor(Clamped64(int64_t(r) * 256 / d), Clamped64(int64_t(g) * 256 / d),
    Clamped64(int64_t(b) * 256 / d));
}

bool TColor::IsDarkerThan(const TColor& other) const
{
  // Compares channel sums without Brightness's division, so sums of 3 and 5 differ here although
  // both have Brightness 1.
  return r + g + b < other.r + other.g + other.b;
}

bool TColor::operator==(const TColor& other) const
{
  return r == other.r && g == other.g && b == other.b;
}

bool TColor::operator!=(const TColor& other) const
{
  return !(*this == other);
}

TString TColor::ToString() const
{
  const TString comma(",");
  return ::ToString(r, "%d") + comma + ::ToString(g, "%d") + comma +
    ::ToString(b, "%d");
}

bool TColor::FromString(const TString& text)
{
  const TList<TString> pieces = text.Split(TString(","));
  // Input with two pieces or with four returns false and leaves the colour unchanged.
  if (pieces.Size() != 3)
  {
    return false;
  }
  int channels[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i)
  {
    if (!::FromString(channels[i], pieces[i], "%d"))
    {
      return false;
    }
  }
  // Channels are written only after all three parse, so "300,-5,7" gives 255,0,7.
  r = Clamped(channels[0]);
  g = Clamped(channels[1]);
  b = Clamped(channels[2]);
  return true;
}
