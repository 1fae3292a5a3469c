/*
 * Tests value types: TColor text form, integer arithmetic, saturation and HSV conversion; TPoint
 * text form; TRect inequality; and how four-character codes are packed. Malformed text must return
 * false and leave the value unchanged.
 */
#include "core/Color.h"
#include "core/FourCharCode.h"
#include "core/Point.h"
#include "core/Rect.h"

#include "tests/core/SystemTestSupport.h"

#include <cstring>
#include <limits>

namespace
{
  ::testing::AssertionResult IsColor(const TColor& color, int r, int g, int b)
  {
    // On a mismatch, the failure message prints both channel triples.
    if (color.r == r && color.g == g && color.b == b)
    {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "(" << color.r << ", " << color.g
      << ", " << color.b << ") is not (" << r << ", " << g << ", " << b << ")";
  }
}

TEST(ColorTest, TextFormRoundTripsAndClampsOnReading)
{
  // The text form is three decimal channels separated by commas.
  EXPECT_EQ(Utf8Of(TColor(255, 128, 0).ToString()), "255,128,0");

  for (const TColor original : {TColor(0, 0, 0), TColor(255, 255, 255)})
  {
    TColor read(7, 7, 7);
    ASSERT_TRUE(read.FromString(original.ToString()));
    EXPECT_TRUE(read == original);
  }

  TColor clamped;
  // Values read out of range clamp to 0 to 255: 300 becomes 255 and -4 becomes 0.
  ASSERT_TRUE(clamped.FromString(TString("300,-4,17")));
  EXPECT_TRUE(IsColor(clamped, 255, 0, 17));
  ASSERT_TRUE(clamped.FromString(TString("256,256,256")));
  EXPECT_TRUE(IsColor(clamped, 255, 255, 255));
}

TEST(ColorTest, MalformedTextLeavesTheColourUnchanged)
{
  // A wrong field count, an empty field or a non-number each makes FromString return false.
  for (const char* pText : {"", "1,2", "1,2,3,4", "1,,3", "a,b,c", "1,2,x"})
  {
    TColor color(10, 20, 30);
    EXPECT_FALSE(color.FromString(TString(pText))) << pText;
    EXPECT_TRUE(IsColor(color, 10, 20, 30)) << pText;
  }
}

TEST(ColorTest, ArithmeticFollowsTheIntegerRules)
{
  // f = 255, so 255 becomes (255 * 255) >> 8 = 254: multiplying by one
  // does not keep the colour.
  EXPECT_TRUE(IsColor(TColor(255, 128, 0) * 1.0f, 254, 127, 0));
  // With factor 2, f = 510: 200*510 >> 8 = 398, clamped to 255; 100*510 >> 8 = 199; 10*510 >> 8 =
  // 19.
  EXPECT_TRUE(IsColor(TColor(200, 100, 10) * 2.0f, 255, 199, 19));
  TColor scaled(100, 100, 100);
  scaled *= 0.5f;
  // For 0.5, f = 127, and 100*127 >> 8 = 49.
  EXPECT_TRUE(IsColor(scaled, 49, 49, 49));

  EXPECT_TRUE(IsColor(TColor(10, 20, 30) / 0.001f, 255, 255, 255));
  EXPECT_TRUE(IsColor(TColor(100, 200, 0) / 2.0f, 50, 100, 0));
  // Division does not mirror multiplication: 100 / 0.5 gives 201, while 100 * 2 gives 199.
  EXPECT_TRUE(IsColor(TColor(200, 100, 0) / 0.5f, 255, 201, 0));

  // Addition caps at 255 (300 becomes 255) but keeps the negative sum -50 + 10 = -40.
  EXPECT_TRUE(IsColor(TColor(200, 100, -50) + TColor(100, 100, 10), 255, 200, -40));
  TColor inverted(0, 100, 255);
  // Invert maps each channel to 255 minus the channel.
  EXPECT_TRUE(IsColor(inverted.Invert(), 255, 155, 0));
  EXPECT_EQ(TColor(1, 1, 2).Brightness(), 1);
  EXPECT_TRUE(TColor(1, 1, 1).IsDarkerThan(TColor(0, 0, 4)));
  EXPECT_FALSE(TColor(2, 1, 1).IsDarkerThan(TColor(0, 0, 4)));
  EXPECT_TRUE(TColor(1, 2, 3) != TColor(1, 2, 4));
}

TEST(ColorTest, OutOfRangeFactorsSaturateInsteadOfOverflowing)
{
  const float notANumber = std::numeric_limits<float>::quiet_NaN();
  // Huge factors saturate at 255. Negative factors and NaN give 0 when multiplying, but NaN gives
  // 255 when dividing.
  EXPECT_TRUE(IsColor(TColor(10, 20, 30) * 1e10f, 255, 255, 255));
  EXPECT_TRUE(IsColor(TColor(10, 20, 30) * -1e10f, 0, 0, 0));
  EXPECT_TRUE(IsColor(TColor(10, 20, 30) * -1.0f, 0, 0, 0));
  EXPECT_TRUE(IsColor(TColor(10, 20, 30) * notANumber, 0, 0, 0));
  EXPECT_TRUE(IsColor(TColor(10, 20, 30) / 1e10f, 0, 0, 0));
  EXPECT_TRUE(IsColor(TColor(10, 20, 30) / notANumber, 255, 255, 255));
  // Channels outside 0..255 (the type allows them) do not overflow either.
  EXPECT_TRUE(IsColor(TColor(40000000, 0, 0) * 1000.0f, 255, 0, 0));
  EXPECT_TRUE(IsColor(TColor(40000000, 0, 0) / 0.5f, 255, 0, 0));
}

TEST(ColorTest, HsvToRgb)
{
  struct TCase
  {
    float h, s, v;
    int r, g, b;
  };
  // Hue is a fraction of a full turn, so 1.0 is red again. A value of 0.5 gives 128 grey.
  // Out-of-range saturation and value clamp, so (1.5, -1, 2) is white.
  const TCase cases[] = {
    {0.0f, 0.0f, 0.5f, 128, 128, 128},
    {1.0f, 1.0f, 1.0f, 255, 0, 0},
    {0.0f, 1.0f, 1.0f, 255, 0, 0},
    {1.0f / 3.0f, 1.0f, 1.0f, 0, 255, 0},
    {2.0f / 3.0f, 1.0f, 1.0f, 0, 0, 255},
    {0.5f, 0.5f, 1.0f, 128, 255, 255},
    {1.5f, -1.0f, 2.0f, 255, 255, 255},
  };
  for (const TCase& c : cases)
  {
    EXPECT_TRUE(IsColor(TColor(THsvColor(c.h, c.s, c.v)), c.r, c.g, c.b))
      << c.h << " " << c.s << " " << c.v;
  }
}

TEST(PointTest, TextForm)
{
  EXPECT_EQ(Utf8Of(TPoint(-5, 12).ToString()), "-5,12");

  TPoint point(1, 2);
  ASSERT_TRUE(point.FromString(TString("-100000,7")));
  EXPECT_EQ(point.x, -100000);
  EXPECT_EQ(point.y, 7);

  for (const char* pText : {"", "1", "1,2,3", ",2", "x,1"})
  {
    TPoint unchanged(3, 4);
    EXPECT_FALSE(unchanged.FromString(TString(pText))) << pText;
    EXPECT_TRUE(unchanged == TPoint(3, 4)) << pText;
  }
}

TEST(RectTest, InequalityLooksAtEveryField)
{
  // Changing any one field alone makes the rectangles unequal.
  const TRect rect(1, 2, 3, 4);
  EXPECT_FALSE(rect != TRect(1, 2, 3, 4));
  EXPECT_TRUE(rect != TRect(0, 2, 3, 4));
  EXPECT_TRUE(rect != TRect(1, 0, 3, 4));
  EXPECT_TRUE(rect != TRect(1, 2, 0, 4));
  EXPECT_TRUE(rect != TRect(1, 2, 3, 0));
}

TEST(FourCharCodeTest, FirstCharacterIsTheLowestByteAndShortTextsArePadded)
{
  // bytesOf gives the code's bytes in memory order. The last check pins 'F' as the lowest byte.
  // Short text is padded with spaces, and longer text keeps only its first four characters.
  const auto bytesOf = [](uint32_t code)
  {
    char bytes[5] = {0, 0, 0, 0, 0};
    std::memcpy(bytes, &code, 4);
    return std::string(bytes, 4);
  };
  EXPECT_EQ(bytesOf(FourCharCodeFromString(TString("FxBk"))), "FxBk");
  EXPECT_EQ(bytesOf(FourCharCodeFromString(TString("ab"))), "ab  ");
  EXPECT_EQ(bytesOf(FourCharCodeFromString(TString("CcnKmore"))), "CcnK");
  EXPECT_EQ(bytesOf(FourCharCodeFromString(TString())), "    ");
  EXPECT_EQ(FourCharCodeFromString(TString("FxBk")),
    uint32_t('F') | uint32_t('x') << 8 | uint32_t('B') << 16 | uint32_t('k') << 24);
}
