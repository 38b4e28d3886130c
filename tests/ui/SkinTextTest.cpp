#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/Font.h"
#include "platform/Text.h"
#include "ui/skin/Draw.h"
#include "ui/skin/DrawText.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// One rendered image, freed with the holder.
struct Img : ImageBGRA8 {
  ~Img() { Free(); }
};

int32_t Width(const char16_t* text, int size) {
  platform::Font f;
  f.Create(u"Tahoma", size);
  return f.MeasureWidth(text);
}

bool AllZero(const ImageBGRA8& img, int fromX = 0) {
  for (int y = 0; y < img.height; ++y)
    for (int x = fromX; x < img.width; ++x)
      if (std::memcmp(img.Pixel(x, y), "\0\0\0\0", 4) != 0) return false;
  return true;
}

// The first |w| columns of |a| equal those of |b|.
bool SameColumns(const ImageBGRA8& a, const ImageBGRA8& b, int w, int offsetY = 0) {
  for (int y = 0; y < b.height; ++y)
    if (std::memcmp(a.Row(y + offsetY), b.Row(y), (size_t)w * 4) != 0) return false;
  return true;
}

class SkinTextTest : public ::testing::Test {
 protected:
  int Render(const char16_t* text, ImageBGRA8* out, int size, int maxWidth, int* flag) {
    return skin.RenderTextLocked(text, out, nullptr, size, maxWidth, flag);
  }
  SkinRenderer skin;
};

}  // namespace

TEST_F(SkinTextTest, EmptyTextIsOneColumnAsHighAsTheSize) {
  for (int size : {0, 1, 14, 20}) {
    Img img;
    int flag = 42;
    ASSERT_EQ(Render(u"", &img, size, 100, &flag), 1);
    EXPECT_EQ(img.width, 1);
    EXPECT_EQ(img.height, size > 0 ? size : 1);
    EXPECT_TRUE(AllZero(img));
    EXPECT_EQ(flag, 42);  // not touched
  }
  Img null;
  EXPECT_EQ(Render(nullptr, &null, 0, 0, nullptr), 1);
  EXPECT_EQ(null.height, 1);
}

TEST_F(SkinTextTest, TextIsWhiteCoverageOfItsMeasuredSize) {
  Img img;
  ASSERT_EQ(Render(u"Tahoma", &img, 0, 0, nullptr), 1);
  EXPECT_EQ(img.width, Width(u"Tahoma", 14));
  EXPECT_EQ(img.height, 14);
  int ink = 0;
  for (uint32_t i = 0; i < img.pixelCount; ++i) {
    const uint8_t* p = img.data + i * 4;
    ASSERT_TRUE(p[0] == p[2] && p[1] == p[2] && p[3] == p[2]);
    ink += p[3] != 0;
  }
  EXPECT_GT(ink, 50);
}

TEST_F(SkinTextTest, ShorteningStartsAtExactlyTheMaximumWidth) {
  const char16_t* text = u"Adjust the colour balance";
  const int32_t w = Width(text, 14);
  Img fits, exact;
  int flag = -1;
  ASSERT_EQ(Render(text, &fits, 14, w + 1, &flag), 1);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(fits.width, w);
  ASSERT_EQ(Render(text, &exact, 14, w, &flag), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_LT(exact.width, w);
  // The longest start of the text that fits with "..".
  std::u16string t(text);
  size_t n = t.size() - 2;
  while (Width((t.substr(0, n) + u"..").c_str(), 14) >= w) --n;
  Img expected;
  Render((t.substr(0, n) + u"..").c_str(), &expected, 14, 0, nullptr);
  ASSERT_EQ(exact.width, expected.width);
  EXPECT_EQ(std::memcmp(exact.data, expected.data, exact.byteSize), 0);
}

TEST_F(SkinTextTest, LargeSizesRetryAtTwelveBeforeShortening) {
  const char16_t* text = u"Remove red eyes";
  const int32_t w12 = Width(text, 12), w16 = Width(text, 16);
  ASSERT_LT(w12, w16);
  Img img;
  int flag = -1;
  // Too wide at 16, fits at 12: drawn at 12, not shortened.
  ASSERT_EQ(Render(text, &img, 16, w12 + 1, &flag), 1);
  EXPECT_EQ(img.height, 12);
  EXPECT_EQ(img.width, w12);
  EXPECT_EQ(flag, 0);
  // Too wide even at 12: shortened at 12.
  ASSERT_EQ(Render(text, &img, 16, w12 - 10, &flag), 1);
  EXPECT_EQ(img.height, 12);
  EXPECT_EQ(flag, 1);
  EXPECT_LT(img.width, w12 - 10);
  // 14 is no retry size: shortened at 14.
  ASSERT_EQ(Render(text, &img, 14, Width(text, 14) - 1, &flag), 1);
  EXPECT_EQ(img.height, 14);
  EXPECT_EQ(flag, 1);
}

TEST_F(SkinTextTest, NarrowMaximumsGiveDotsOrASpace) {
  const char16_t* text = u"A long caption";
  Img dots, ref;
  int flag = 0;
  ASSERT_EQ(Render(text, &dots, 0, 20, &flag), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(dots.width, Width(text, 14));  // keeps the full text's size
  Render(u"..", &ref, 0, 0, nullptr);
  EXPECT_TRUE(SameColumns(dots, ref, ref.width));
  EXPECT_TRUE(AllZero(dots, ref.width));

  // Two wide units over a maximum of 32 or more: a space in an image the size of "..".
  const char16_t* wide = u"\u2031\u2031";
  ASSERT_GE(Width(wide, 14), 40);
  Img space;
  ASSERT_EQ(Render(wide, &space, 0, 40, &flag), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(space.width, ref.width);
  EXPECT_EQ(space.height, 14);
  EXPECT_TRUE(AllZero(space));
}

TEST_F(SkinTextTest, OverlongTextKeeps1021UnitsAndDots) {
  std::u16string text(1021, u'a');
  text += std::u16string(479, u'W');
  Img img, ref;
  ASSERT_EQ(Render(text.c_str(), &img, 0, 0, nullptr), 1);
  EXPECT_EQ(img.width, Width(text.c_str(), 14));  // sized by the whole text
  const std::u16string kept = std::u16string(1021, u'a') + u"..";
  ASSERT_EQ(Render(kept.c_str(), &ref, 0, 0, nullptr), 1);
  ASSERT_LT(ref.width, img.width);
  EXPECT_TRUE(SameColumns(img, ref, ref.width));
  EXPECT_TRUE(AllZero(img, ref.width));
  // Shortened against a maximum, the candidates come from the same 1021 units.
  int flag = 0;
  ASSERT_EQ(Render(text.c_str(), &img, 0, 300, &flag), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_LT(img.width, 300);
  EXPECT_GT(img.width, 300 - 2 * Width(u"a", 14));
}

TEST_F(SkinTextTest, TextInACallersFont) {
  platform::Font regular, bold, italic;
  ASSERT_EQ(regular.Create(u"Tahoma", 20), 1);
  ASSERT_EQ(bold.Create(u"Tahoma", 20, 700), 1);
  ASSERT_EQ(italic.Create(u"Tahoma", 20, 400, true), 1);
  const char16_t* text = u"Text tool";
  Img r, b, i, empty, cut;
  ASSERT_EQ(skin.RenderTextWithFont(&regular, text, &r, 0), 1);
  EXPECT_EQ(r.width, regular.MeasureWidth(text));
  EXPECT_EQ(r.height, 20);
  ASSERT_EQ(skin.RenderTextWithFont(&bold, text, &b, 0), 1);
  EXPECT_EQ(b.width, bold.MeasureWidth(text) + 9);  // a pixel per unit
  ASSERT_EQ(skin.RenderTextWithFont(&italic, text, &i, 0), 1);
  const int32_t iw = italic.MeasureWidth(text);
  EXPECT_EQ(i.width, iw + iw / 3);  // a third wider
  ASSERT_EQ(skin.RenderTextWithFont(&regular, nullptr, &empty, 0), 1);
  EXPECT_EQ(empty.width, 1);
  // Shortened without the size retry: still 20 high.
  ASSERT_EQ(skin.RenderTextWithFont(&regular, text, &cut, 60), 1);
  EXPECT_EQ(cut.height, 20);
  EXPECT_LT(cut.width, 60);
  EXPECT_EQ(skin.RenderTextWithFont(nullptr, text, &cut, 0), 0);
}

TEST_F(SkinTextTest, WrappedTextEscapesAndLineBreakRuns) {
  struct Case {
    const char16_t* text;
    int lines;
  };
  const Case cases[] = {
      {u"a\\nb", 2},        // escaped line feed
      {u"a\n\n\nb", 2},     // a run of breaks counts once
      {u"a\r\n\r\nb", 2},
      {u"\rab", 2},         // leading carriage return: an empty first line
      {u"one line", 1},
      {u"a\\rb\\qc", 2},    // \r breaks, \q is a space
  };
  for (const Case& c : cases) {
    Img img;
    ASSERT_EQ(skin.RenderWrappedText(&img, c.text, 0, 16), 1);
    EXPECT_EQ(img.height, 16 * c.lines) << platform::ToUtf8(c.text);
  }
  Img lead;
  skin.RenderWrappedText(&lead, u"\rab", 0, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < lead.width; ++x) ASSERT_EQ(lead.Pixel(x, y)[3], 0);

  // Escapes become their units; a backslash at the end ends the text.
  Img esc, ref;
  skin.RenderWrappedText(&esc, u"a\\\\b\\q\\", 0, 0);
  skin.RenderTextLocked(u"a\\b ", &ref, nullptr, 0, 0, nullptr);
  ASSERT_EQ(esc.width, ref.width);
  EXPECT_EQ(std::memcmp(esc.data, ref.data, ref.byteSize), 0);

  // Null and empty give a transparent 1 x 1; a text of a lone escape leaves the output as it was.
  Img none;
  ASSERT_EQ(skin.RenderWrappedText(&none, nullptr, 0, 0), 1);
  EXPECT_TRUE(none.width == 1 && none.height == 1 && AllZero(none));
  ASSERT_EQ(skin.RenderWrappedText(&esc, u"\\", 100, 0), 1);
  EXPECT_EQ(esc.width, ref.width);
}

TEST_F(SkinTextTest, WrappingBreaksBeforeTheSpaceAndDropsIt) {
  const char16_t* text = u"hello world";
  const int32_t max = Width(u"hello w", 14);  // "hello " fits, "hello w" does not
  Img img, first, second;
  ASSERT_EQ(skin.RenderWrappedText(&img, text, max, 0), 1);
  ASSERT_EQ(img.height, 28);
  skin.RenderTextLocked(u"hello", &first, nullptr, 0, 0, nullptr);
  skin.RenderTextLocked(u"world", &second, nullptr, 0, 0, nullptr);
  EXPECT_EQ(img.width, std::max(first.width, second.width));
  EXPECT_TRUE(SameColumns(img, first, first.width));
  EXPECT_TRUE(SameColumns(img, second, second.width, 14));

  // Narrower than a word: "abcd" reaches the width, so the cut falls one unit before the
  // last unit that fitted.
  Img narrow;
  ASSERT_EQ(skin.RenderWrappedText(&narrow, u"abcdefgh", Width(u"abcd", 14), 0), 1);
  Img part;
  skin.RenderTextLocked(u"ab", &part, nullptr, 0, 0, nullptr);
  EXPECT_TRUE(SameColumns(narrow, part, part.width));
}

TEST_F(SkinTextTest, LongFittingLinesLoseNothing) {
  // Every unit fits, but a segment holds at most 255 units: the rest follows on new lines.
  const std::u16string text(600, u'i');
  Img img;
  ASSERT_EQ(skin.RenderWrappedText(&img, text.c_str(), 100000, 0), 1);
  EXPECT_EQ(img.height, 3 * 14);
}

TEST_F(SkinTextTest, DrawTextInRectAlignsAndClips) {
  const RECT rect{10, 10, 110, 40};
  const char16_t* text = u"Fix it";
  const uint32_t color = MakeColorWord(140, 140, 140);
  auto inkBox = [](const ImageBGRA8& img, RECT* box) {
    *box = RECT{INT32_MAX, INT32_MAX, -1, -1};
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x)
        if (img.Pixel(x, y)[3]) {
          box->left = std::min(box->left, x);
          box->top = std::min(box->top, y);
          box->right = std::max(box->right, x + 1);
          box->bottom = std::max(box->bottom, y + 1);
        }
  };
  RECT boxes[3][3];
  for (int h = 0; h < 3; ++h)
    for (int v = 0; v < 3; ++v) {
      Img canvas;
      canvas.Create(130, 60);
      std::memset(canvas.data, 0, canvas.byteSize);
      ASSERT_EQ(DrawTextInRect(canvas, text, 0, rect, color, h, v), 1);
      inkBox(canvas, &boxes[h][v]);
      const RECT& b = boxes[h][v];
      EXPECT_TRUE(b.left >= rect.left && b.right <= rect.right && b.top >= rect.top && b.bottom <= rect.bottom);
    }
  const int32_t tw = Width(text, 14);
  EXPECT_EQ(boxes[2][0].left - boxes[0][0].left, 100 - tw);
  EXPECT_EQ(boxes[1][0].left - boxes[0][0].left, (100 - tw) / 2);
  EXPECT_EQ(boxes[0][2].top - boxes[0][0].top, 30 - 14);
  EXPECT_EQ(boxes[0][1].top - boxes[0][0].top, (30 - 14) / 2);

  // A text longer than the rectangle is cut to it and never drawn outside.
  Img canvas;
  canvas.Create(60, 30);
  std::memset(canvas.data, 0, canvas.byteSize);
  const RECT small{5, 5, 45, 12};
  ASSERT_EQ(DrawTextInRect(canvas, u"A rather long label", 0, small, color, 1, 1), 1);
  RECT b;
  inkBox(canvas, &b);
  EXPECT_TRUE(b.left >= 5 && b.right <= 45 && b.top >= 5 && b.bottom <= 12);
}
