/*
 * Exercises creating, measuring and drawing fonts. A successful Create with a cell height comes
 * first; MeasureWidth then tells how wide a plane has to be, and Draw puts one coverage byte per
 * pixel into it. Most expectations compare results with each other instead of with fixed glyph
 * sizes. The last test shares one font between threads.
 */
#include "platform/Font.h"

#include <gtest/gtest.h>

#include "platform/Text.h"

#include <thread>
#include <vector>

using platform::Font;

namespace {

// The plane starts zeroed so that ink can be told from untouched pixels. Rows are packed without
// padding, so pixel (x, y) is at y * w + x.
std::vector<uint8_t> DrawPlane(Font& f, std::u16string_view text, int w, int h, int x, int y) {
  std::vector<uint8_t> plane((size_t)w * h, 0);
  f.Draw(text, plane.data(), w, w, h, x, y);
  return plane;
}

}  // namespace

TEST(Font, AbsentFacesResolveToDejaVuSans) {
  for (const char16_t* name : {u"Tahoma", u"No Such Face 123", u"", u"DejaVu Sans"}) {
    Font f;
    ASSERT_EQ(f.Create(name, 14), 1);
    EXPECT_EQ(f.FamilyName(), "DejaVu Sans") << platform::ToUtf8(name);
    EXPECT_EQ(f.CellHeight(), 14);
    EXPECT_GT(f.Ascent(), 7);
    EXPECT_LT(f.Ascent(), 14);
  }
}

TEST(Font, RefusesCellHeightsOutOfRange) {
  Font f;
  // The same object is reused after each refusal, and measuring with the invalid font must give 0.
  for (int h : {0, -3, platform::kMaxFontCellHeight + 1}) {
    EXPECT_EQ(f.Create(u"Tahoma", h), 0) << h;
    EXPECT_FALSE(f.IsValid());
    EXPECT_EQ(f.MeasureWidth(u"abc"), 0);
  }
}

TEST(Font, WidthIsTheSumOfAdvancesAndHeightTheCell) {
  Font f;
  ASSERT_EQ(f.Create(u"Tahoma", 14), 1);
  const std::u16string text = u"Quorvane, 12 photos!";
  int32_t sum = 0;
  // Measuring single UTF-16 units works because the text has no surrogate pairs. Equality with the
  // whole string means no kerning and no fraction carried between characters.
  for (char16_t c : text) sum += f.MeasureWidth(std::u16string_view(&c, 1));
  int32_t w = 0, h = 0;
  f.Measure(text, &w, &h);
  EXPECT_EQ(w, sum);
  EXPECT_EQ(h, 14);
  EXPECT_GT(f.MeasureWidth(u"W"), f.MeasureWidth(u"i"));
  EXPECT_EQ(f.MeasureWidth(u""), 0);
}

TEST(Font, LargerCellsAndBoldMeasureWider) {
  Font small, big, bold;
  ASSERT_EQ(small.Create(u"Tahoma", 12), 1);
  ASSERT_EQ(big.Create(u"Tahoma", 24), 1);
  ASSERT_EQ(bold.Create(u"Tahoma", 12, 700), 1);
  const char16_t* text = u"Develop the photo";
  // Twice the cell height should give about twice the width; the factor 3 / 2 leaves room for
  // rounding of small advances.
  EXPECT_GT(big.MeasureWidth(text), small.MeasureWidth(text) * 3 / 2);
  EXPECT_GT(bold.MeasureWidth(text), small.MeasureWidth(text));
  EXPECT_EQ(bold.Weight(), 700);
}

TEST(Font, SameFontGivesTheSameResults) {
  Font a, b;
  ASSERT_EQ(a.Create(u"Tahoma", 16), 1);
  ASSERT_EQ(b.Create(u"Tahoma", 16), 1);
  const char16_t* text = u"Same text, same pixels";
  const int w = a.MeasureWidth(text);
  EXPECT_EQ(w, b.MeasureWidth(text));
  EXPECT_EQ(DrawPlane(a, text, w, 16, 0, 0), DrawPlane(b, text, w, 16, 0, 0));
}

TEST(Font, CoverageStaysInsideTheMeasuredBox) {
  Font f;
  ASSERT_EQ(f.Create(u"Tahoma", 14), 1);
  const char16_t* text = u"Hxg";
  const int w = f.MeasureWidth(text);
  // Drawn at (10, 10) into a larger plane: ink only in [10, 10 + w) x [10, 24).
  const int W = w + 20, H = 34;
  auto plane = DrawPlane(f, text, W, H, 10, 10);
  int inside = 0, outside = 0, full = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t c = plane[(size_t)y * W + x];
      // One column of slack on both sides allows for glyph edges that overhang their advance. Rows
      // get none.
      const bool in = x >= 10 - 1 && x < 10 + w + 1 && y >= 10 && y < 24;
      (in ? inside : outside) += c != 0;
      full += c == 255;
    }
  EXPECT_GT(inside, 20);
  EXPECT_EQ(outside, 0);
  EXPECT_GT(full, 0);  // stems are fully covered
}

TEST(Font, DrawingClipsToThePlane) {
  Font f;
  ASSERT_EQ(f.Create(u"Tahoma", 20), 1);
  const int w = f.MeasureWidth(u"MMMM");
  auto whole = DrawPlane(f, u"MMMM", w, 20, 0, 0);
  // Shifted up-left by (5, 7): the plane shows the rest of the same picture.
  auto shifted = DrawPlane(f, u"MMMM", w, 20, -5, -7);
  // Pixel (0, 0) of the shifted plane is (5, 7) of the whole one, which leaves 20 - 7 = 13 rows
  // and w - 5 columns to compare.
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < w - 5; ++x) ASSERT_EQ(shifted[(size_t)y * w + x], whole[(size_t)(y + 7) * w + x + 5]);
  // Entirely outside: nothing drawn, nothing written.
  auto none = DrawPlane(f, u"MMMM", w, 20, w + 3, 0);
  EXPECT_EQ(none, std::vector<uint8_t>(none.size(), 0));
}

TEST(Font, UnpairedSurrogatesMeasureAsReplacement) {
  Font f;
  ASSERT_EQ(f.Create(u"Tahoma", 14), 1);
  // The letter after the escapes must not be a hex digit, or it would become part of the escape.
  EXPECT_EQ(f.MeasureWidth(u"a\xD800z"), f.MeasureWidth(u"a\xFFFDz"));
  EXPECT_EQ(f.MeasureWidth(u"\xDC00"), f.MeasureWidth(u"\xFFFD"));
}

TEST(Font, OneFontServesSeveralThreads) {
  Font f;
  ASSERT_EQ(f.Create(u"Tahoma", 14), 1);
  const char16_t* text = u"parallel measuring";
  const int expected = f.MeasureWidth(text);
  std::vector<std::thread> threads;
  // One slot per thread, so the counters need no lock; they are read after the joins.
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Fresh characters each round so the glyph cache is written concurrently too.
        char16_t c = char16_t(0x100 + t * 200 + i);
        f.MeasureWidth(std::u16string_view(&c, 1));
        bad[t] += f.MeasureWidth(text) != expected;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}
