#pragma once

#include "core/Color.h"
#include "core/Point.h"
#include "core/String.h"

#include <cstdint>

// TValueTraits: the text form and the equality of each value type that
// observable values hold. The text forms are what documents store: do not
// change them.
//
// The 64-bit integer instance is int64_t: "long" is only 32 bits on the x86
// build, and stored values must not depend on the build.
//
// Threads: pure functions; any thread.
template <class T>
struct TValueTraits;

template <>
struct TValueTraits<bool>
{
  static bool NeedsNoEscaping() { return true; }
  static TString ToString(bool value);
  static bool FromString(bool& value, const TString& text);
  static bool Equal(bool a, bool b) { return a == b; }
  static bool DefaultValue() { return false; }
};

template <>
struct TValueTraits<int>
{
  static bool NeedsNoEscaping() { return true; }
  static TString ToString(int value);
  static bool FromString(int& value, const TString& text);
  static bool Equal(int a, int b) { return a == b; }
  static int DefaultValue() { return 0; }
};

template <>
struct TValueTraits<int64_t>
{
  static bool NeedsNoEscaping() { return true; }
  // The same text as "%ld" gives for a 64-bit long.
  static TString ToString(int64_t value);
  static bool FromString(int64_t& value, const TString& text);
  static bool Equal(int64_t a, int64_t b) { return a == b; }
  static int64_t DefaultValue() { return 0; }
};

template <>
struct TValueTraits<float>
{
  static bool NeedsNoEscaping() { return true; }
  static TString ToString(float value);
  static bool FromString(float& value, const TString& text);
  // The 32-bit patterns: 0.0 and -0.0 differ, a NaN equals the same NaN.
  static bool Equal(float a, float b);
  static float DefaultValue() { return 0.0f; }
};

template <>
struct TValueTraits<double>
{
  static bool NeedsNoEscaping() { return true; }
  static TString ToString(double value);
  static bool FromString(double& value, const TString& text);
  // Floating comparison: a NaN equals nothing, 0.0 equals -0.0.
  static bool Equal(double a, double b) { return a == b; }
  static double DefaultValue() { return 0.0; }
};

template <>
struct TValueTraits<TString>
{
  static bool NeedsNoEscaping() { return false; }
  static TString ToString(const TString& value) { return value; }
  static bool FromString(TString& value, const TString& text)
  {
    value = text;
    return true;
  }
  static bool Equal(const TString& a, const TString& b) { return a == b; }
  static TString DefaultValue() { return TString(); }
};

template <>
struct TValueTraits<TColor>
{
  static bool NeedsNoEscaping() { return true; }
  static TString ToString(const TColor& value) { return value.ToString(); }
  static bool FromString(TColor& value, const TString& text) { return value.FromString(text); }
  static bool Equal(const TColor& a, const TColor& b) { return a == b; }
  static TColor DefaultValue() { return TColor(0, 0, 0); }
};

template <>
struct TValueTraits<TPoint>
{
  static bool NeedsNoEscaping() { return true; }
  static TString ToString(const TPoint& value) { return value.ToString(); }
  static bool FromString(TPoint& value, const TString& text) { return value.FromString(text); }
  static bool Equal(const TPoint& a, const TPoint& b) { return a == b; }
  static TPoint DefaultValue() { return TPoint(0, 0); }
};
