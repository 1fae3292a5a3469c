/*
 * Converts between dB levels and fader positions 0..1 for the two fader laws, and builds the
 * shared curve table. The linear law maps through gain factors. The square-root law splits the
 * travel at z, the position of 0 dB given by ZeroDbPosition, and runs a square root of the dB
 * distance on each side, so DbToFader and FaderToDb invert each other within the range.
 */
#include "core/FaderDbRange.h"

#include <cmath>

const TFaderDbRange kFaderRange0Db(0.0f, 0.0f, TFaderDbRange::kSquareRoot);
const TFaderDbRange kFaderRange24Db(-24.0f, 0.0f, TFaderDbRange::kSquareRoot);
const TFaderDbRange kFaderRange48Db(-48.0f, 0.0f, TFaderDbRange::kSquareRoot);
const TFaderDbRange kFaderRange96Db(-96.0f, 0.0f, TFaderDbRange::kSquareRoot);

namespace
{
  // Filled once at start-up on the main thread, read-only afterwards.
  double sFaderCurveTable[kFaderCurveTableSize];
  bool sFaderCurveTableBuilt = false;

  float Gain(float db)
  {
    if (db == 0.0f)
    {
      return 1.0f;
    }
    if (db <= -200.0f)
    {
      return 0.0f;
    }
    // Computes exp(db * ln10 / 20), which is 10^(db / 20); anything at or below -200 dB counts as
    // silence.
    return static_cast<float>(std::exp(static_cast<double>(db) *
      0.11512925464970229));
  }

  float GainToDb(float gain)
  {
    if (gain == 1.0f)
    {
      return 0.0f;
    }
    if (gain > 1e-12f)
    {
      // Multiplies ln(gain) by 20 / ln10, the inverse of Gain; gains of 1e-12 or less give the
      // -200 dB floor.
      return static_cast<float>(std::log(static_cast<double>(gain)) *
        8.685889638065035);
    }
    return -200.0f;
  }

  // The fader position of 0 dB under the square-root law.
  float ZeroDbPosition(float minDb, float maxDb)
  {
    const float s = std::sqrt(-minDb);
    // With -24..0 dB, z = √24 / (√24 + 0) = 1, so 0 dB sits at the top; with -48..12 dB, z ≈ 6.93
    // / 10.39 ≈ 0.67.
    return s / (s + std::sqrt(maxDb));
  }
}

float TFaderDbRange::DbToFader(float db) const
{
  if (mCurve == kLinearGain)
  {
    const float low = Gain(mMinDb);
    float position = (Gain(db) - low) / (Gain(mMaxDb) - low);
    if (position > 1.0f)
    {
      position = 1.0f;
    }
    if (position < 0.0f)
    {
      position = 0.0f;
    }
    return position;
  }
  if (mCurve == kSquareRoot)
  {
    const float z = ZeroDbPosition(mMinDb, mMaxDb);
    if (db >= 0.0f)
    {
      const float added = (mMaxDb == 0.0f) ? 0.0f :
        std::sqrt(db) * (1.0f - z) / std::sqrt(mMaxDb);
      const float position = z + added;
      return position > 1.0f ? 1.0f : position;
    }
    // For -24..0 dB and -6 dB this gives 1 - (1 / √24) * √6 = 0.5, and FaderToDb maps 0.5 back to
    // -(0.5 * √24)² = -6.
    const float position = z - (z / std::sqrt(-mMinDb)) * std::sqrt(-db);
    return position < 0.0f ? 0.0f : position;
  }
  return 0.0f;
}

float TFaderDbRange::FaderToDb(float position) const
{
  if (mCurve == kLinearGain)
  {
    const float low = Gain(mMinDb);
    const float gain = low + (Gain(mMaxDb) - low) * position;
    float db = GainToDb(gain);
    if (db > mMaxDb)
    {
      db = mMaxDb;
    }
    if (db < mMinDb)
    {
      db = mMinDb;
    }
    return db;
  }
  if (mCurve == kSquareRoot)
  {
    if (position < 0.0f)
    {
      position = 0.0f;
    }
    if (position > 1.0f)
    {
      position = 1.0f;
    }
    const float z = ZeroDbPosition(mMinDb, mMaxDb);
    if (z > position)
    {
      const float root = (z - position) * std::sqrt(-mMinDb) / z;
      const float db = -(root * root);
      return db < mMinDb ? mMinDb : db;
    }
    const float k = (mMaxDb == 0.0f) ? 0.0f :
      (1.0f - z) / std::sqrt(mMaxDb);
    const float root = (position - z) / k;
    const float db = root * root;
    // Not a number (0 / 0 for a max of 0 dB) gives the max as well.
    return (db > mMaxDb || std::isnan(db)) ? mMaxDb : db;
  }
  return 0.0f;
}

void InitFaderCurveTable()
{
  if (sFaderCurveTableBuilt)
  {
    return;
  }
  sFaderCurveTableBuilt = true;
  for (int i = 0; i < kFaderCurveTableSize; ++i)
  {
    double entry = 0.0;
    if (i != 0)
    {
      // For i = 2048 this is (10² - 1) / 99 = 1, and for i = 1024 it is (10 - 1) / 99 ≈ 0.091;
      // entry 0 stays 0.
      entry = (std::pow(10.0, static_cast<double>(i) / 1024.0) - 1.0) *
        0.010101010101010102;
      if (entry > 1.0)
      {
        entry = 1.0;
      }
      if (entry < 0.0)
      {
        entry = 0.0;
      }
    }
    sFaderCurveTable[i] = entry;
  }
}

const double* FaderCurveTable()
{
  return sFaderCurveTable;
}
