#pragma once

// TFaderDbRange: the range and law of one fader. Curve 0 is linear in gain,
// curve 1 a square-root law in dB on each side of 0 dB; other curves give 0.
// Pure single-precision functions; any thread.
struct TFaderDbRange
{
  enum TCurve
  {
    kLinearGain = 0,
    kSquareRoot = 1
  };

  TFaderDbRange() = default;
  TFaderDbRange(float minDb, float maxDb, int curve)
    : mMinDb(minDb), mMaxDb(maxDb), mCurve(curve) {}

  // The fader position 0..1 of a level in dB.
  float DbToFader(float db) const;
  // The level in dB of a fader position.
  float FaderToDb(float position) const;

  float mMinDb = 0.0f;
  float mMaxDb = 0.0f;
  int mCurve = kSquareRoot;
};

// The constant ranges, all square-root law, up to 0 dB.
extern const TFaderDbRange kFaderRange0Db;
extern const TFaderDbRange kFaderRange24Db;
extern const TFaderDbRange kFaderRange48Db;
extern const TFaderDbRange kFaderRange96Db;

// The process-wide fader curve table: entry i is (100^(i / 2048) - 1) / 99.
enum { kFaderCurveTableSize = 2049 };
// Fills the table once; later calls return at once. Main thread, at start-up.
void InitFaderCurveTable();
// The table (all zero before InitFaderCurveTable). Any thread after start-up.
const double* FaderCurveTable();
