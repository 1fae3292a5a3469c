/*
 * Tests TFaderDbRange, which maps decibels to a fader position in [0,1] and back by either the
 * square-root law or linear gain. Values outside the range clamp to its ends, and an unknown curve
 * value gives 0 both ways. The predefined 24, 48 and 96 dB ranges use the square-root law up to 0
 * dB. A separate fader curve table is filled by InitFaderCurveTable and read through
 * FaderCurveTable.
 */
#include "core/FaderDbRange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(FaderDbRangeTest, SquareRootLawPutsZeroDbAtItsPositionAndClampsBeyondTheRange)
{
  const TFaderDbRange range(-48.0f, 6.0f, TFaderDbRange::kSquareRoot);
  // Position of 0 dB for -48..+6: sqrt(48)/(sqrt(48)+sqrt(6)) ≈ 6.928/9.377 ≈ 0.739.
  const float z = std::sqrt(48.0f) / (std::sqrt(48.0f) + std::sqrt(6.0f));

  EXPECT_FLOAT_EQ(range.DbToFader(0.0f), z);
  EXPECT_FLOAT_EQ(range.DbToFader(-48.0f), 0.0f);
  EXPECT_FLOAT_EQ(range.DbToFader(6.0f), 1.0f);
  // -12 dB is expected at half the 0 dB position, since sqrt(12/48) = 0.5.
  EXPECT_FLOAT_EQ(range.DbToFader(-12.0f), z / 2.0f);
  EXPECT_EQ(range.DbToFader(-100.0f), 0.0f);
  EXPECT_EQ(range.DbToFader(20.0f), 1.0f);

  EXPECT_FLOAT_EQ(range.FaderToDb(0.0f), -48.0f);
  EXPECT_FLOAT_EQ(range.FaderToDb(z), 0.0f);
  EXPECT_FLOAT_EQ(range.FaderToDb(1.0f), 6.0f);
  // Positions below 0 or above 1 clamp to the range ends.
  EXPECT_FLOAT_EQ(range.FaderToDb(-0.5f), -48.0f);
  EXPECT_FLOAT_EQ(range.FaderToDb(2.0f), 6.0f);
}

TEST(FaderDbRangeTest, SquareRootLawConversionsAreInverse)
{
  const TFaderDbRange range(-48.0f, 6.0f, TFaderDbRange::kSquareRoot);
  for (const float db : {-47.0f, -30.0f, -6.0f, -0.5f, 0.25f, 3.0f, 5.5f})
  {
    EXPECT_NEAR(range.FaderToDb(range.DbToFader(db)), db, 1e-3f) << db;
  }
}

TEST(FaderDbRangeTest, SquareRootLawWithoutHeadroom)
{
  // With a maximum of 0 dB the 0 dB position is the top of the fader, 1.0.
  const TFaderDbRange range(-24.0f, 0.0f, TFaderDbRange::kSquareRoot);
  EXPECT_EQ(range.DbToFader(0.0f), 1.0f);
  EXPECT_EQ(range.DbToFader(5.0f), 1.0f);
  // 0 / 0 above the 0 dB position yields the max.
  EXPECT_EQ(range.FaderToDb(1.0f), 0.0f);
  // With 0 dB at 1.0, position 0.5 gives -6 dB, since sqrt(6/24) = 0.5.
  EXPECT_FLOAT_EQ(range.FaderToDb(0.5f), -6.0f);
}

TEST(FaderDbRangeTest, LinearGainLawRunsFromSilenceWhenMinIsMinus200)
{
  // Position here is the amplitude ratio: -6.0206 dB ≈ 20·log10(0.5) lands at 0.5. With a minimum
  // of -200, position 0 maps back to -200.
  const TFaderDbRange range(-200.0f, 0.0f, TFaderDbRange::kLinearGain);
  EXPECT_EQ(range.DbToFader(0.0f), 1.0f);
  EXPECT_NEAR(range.DbToFader(-6.0206f), 0.5f, 1e-4f);
  EXPECT_EQ(range.DbToFader(-300.0f), 0.0f);
  EXPECT_NEAR(range.FaderToDb(0.5f), -6.0206f, 1e-3f);
  EXPECT_EQ(range.FaderToDb(0.0f), -200.0f);
  EXPECT_EQ(range.FaderToDb(1.0f), 0.0f);

  // With a -60 dB floor, -60 and anything below map to 0, and 0 maps back to -60.
  const TFaderDbRange bounded(-60.0f, 0.0f, TFaderDbRange::kLinearGain);
  EXPECT_EQ(bounded.DbToFader(-60.0f), 0.0f);
  EXPECT_EQ(bounded.DbToFader(-90.0f), 0.0f);
  EXPECT_FLOAT_EQ(bounded.FaderToDb(0.0f), -60.0f);
}

TEST(FaderDbRangeTest, UnknownCurveGivesZero)
{
  const TFaderDbRange range(-48.0f, 6.0f, 2);
  EXPECT_EQ(range.DbToFader(-12.0f), 0.0f);
  EXPECT_EQ(range.FaderToDb(0.5f), 0.0f);
}

TEST(FaderDbRangeTest, ConstantRangesUseTheSquareRootLaw)
{
  for (const TFaderDbRange* pRange :
    {&kFaderRange24Db, &kFaderRange48Db, &kFaderRange96Db})
  {
    EXPECT_EQ(pRange->mCurve, TFaderDbRange::kSquareRoot);
    EXPECT_EQ(pRange->mMaxDb, 0.0f);
    EXPECT_FLOAT_EQ(pRange->FaderToDb(0.0f), pRange->mMinDb);
  }
  EXPECT_EQ(kFaderRange96Db.mMinDb, -96.0f);
}

TEST(FaderCurveTableTest, EntriesFollowTheCurveAndASecondInitChangesNothing)
{
  // The expected entries fit (100^(i/2048) − 1)/99. For example, index 1024 gives (10 − 1)/99 and
  // index 2048 gives 1.
  InitFaderCurveTable();
  const double* pTable = FaderCurveTable();
  EXPECT_EQ(pTable[0], 0.0);
  EXPECT_DOUBLE_EQ(pTable[1024], 9.0 / 99.0);
  EXPECT_DOUBLE_EQ(pTable[2048], 1.0);
  EXPECT_DOUBLE_EQ(pTable[512], (std::pow(100.0, 0.25) - 1.0) / 99.0);

  // The whole table is copied and then initialised again, so a second call must leave every entry
  // unchanged.
  const std::vector<double> before(pTable, pTable + kFaderCurveTableSize);
  InitFaderCurveTable();
  EXPECT_EQ(std::vector<double>(pTable, pTable + kFaderCurveTableSize), before);
}
