/*
 * Checks CGraphicMaker fills and gradients against the blend formula, and CSimpleShadowMaker
 * shadows against a mask built and blurred in the test. Gradient supplies records with points in
 * percent of the picture, and ExpectBlend turns a gradient factor into expected channels. Subject
 * draws the rectangle whose alpha casts the shadow; its position and size fix the expected shadow
 * origin and dimensions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "AlgorithmTestSupport.h"
#include "algorithms/filters/GaussBlur.h"
#include "algorithms/filters/GraphicMaker.h"

namespace {

GraphicMakerParams Gradient(int32_t style, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  GraphicMakerParams p;
  p.style = style;
  p.x1 = x1, p.y1 = y1, p.x2 = x2, p.y2 = y2;
  // The alphas 4000 and 5000 tell a fill, which writes the colour's alpha, from a gradient, which
  // keeps the source's.
  const uint16_t c1[4] = {1000, 2000, 3000, 4000}, c2[4] = {61000, 41000, 21000, 5000};
  std::memcpy(p.color1, c1, 8);
  std::memcpy(p.color2, c2, 8);
  return p;
}

// What a pixel becomes at gradient factor k.
void ExpectBlend(const uint16_t* px, const GraphicMakerParams& p, double k, uint16_t alpha, const char* where) {
  // Exact comparison works because the factors used are quarters: at k = 0.25 channel 0 is 750 +
  // 15250 = 16000, with no fraction to cut.
  for (int c = 0; c < 3; ++c)
    EXPECT_EQ(px[c], (uint16_t)std::trunc(p.color1[c] * (1 - k) + p.color2[c] * k)) << where << " channel " << c;
  EXPECT_EQ(px[3], alpha) << where;
}

TEST(GraphicMaker, PlainAndCoincidingPointsFillWithTheFirstColour) {
  ImageBGRA16 src, dst;
  FillPattern(src, 30, 20);
  // Plain gets distinct points, to show that it ignores them. The others get a gradient of zero
  // length, which has no direction and nothing to divide by.
  for (int32_t style : {GRAPHIC_PLAIN, GRAPHIC_LINEAR, GRAPHIC_RADIAL, GRAPHIC_MIRRORED}) {
    // Points 40/41 percent of 30 pixels both land on pixel 12.
    const GraphicMakerParams p = Gradient(style, 40, 50, style == GRAPHIC_PLAIN ? 90 : 41, 50);
    ASSERT_EQ(RunAlgorithmOnce<CGraphicMaker>(p, src, dst), 1);
    ASSERT_EQ(dst.width, 30);
    for (uint32_t i = 0; i < dst.pixelCount; ++i)
      ASSERT_EQ(std::memcmp(dst.Pixels() + 4 * i, p.color1, 8), 0) << "style " << style << " pixel " << i;
  }
  src.Free();
  dst.Free();
}

TEST(GraphicMaker, GradientsClampBeyondTheirPoints) {
  ImageBGRA16 src, dst;
  FillPattern(src, 200, 100);
  struct Case {
    int32_t style;
    int32_t x;
    double k;
  };
  // Points at x = 50 and x = 150 on the middle row.
  const Case cases[] = {
      {GRAPHIC_LINEAR, 0, 0},      {GRAPHIC_LINEAR, 50, 0},     {GRAPHIC_LINEAR, 100, 0.5},
      {GRAPHIC_LINEAR, 125, 0.75}, {GRAPHIC_LINEAR, 150, 1},    {GRAPHIC_LINEAR, 199, 1},
      {GRAPHIC_RADIAL, 50, 0},     {GRAPHIC_RADIAL, 0, 0.5},    {GRAPHIC_RADIAL, 75, 0.25},
      {GRAPHIC_RADIAL, 199, 1},    {GRAPHIC_MIRRORED, 50, 0},   {GRAPHIC_MIRRORED, 25, 0.25},
      {GRAPHIC_MIRRORED, 75, 0.25}, {GRAPHIC_MIRRORED, 0, 0.5}, {GRAPHIC_MIRRORED, 199, 1},
  };
  for (const Case& c : cases) {
    // 25 and 75 percent of 200 give the columns 50 and 150. The linear k is (x - 50) / 100 held to
    // 0..1, so 125 gives 0.75; the other two styles use the distance from 50, so 0 gives 0.5.
    const GraphicMakerParams p = Gradient(c.style, 25, 50, 75, 50);
    ASSERT_EQ(RunAlgorithmOnce<CGraphicMaker>(p, src, dst), 1);
    const std::string where = "style " + std::to_string(c.style) + " x " + std::to_string(c.x);
    // The linear gradients run along the rows; the radial one is checked on the points' row.
    for (int32_t y : {0, 50, 99}) {
      // Off that row the vertical distance counts too: (50, 0) is 50 pixels from the centre, not
      // 0.
      if (c.style == GRAPHIC_RADIAL && y != 50) continue;
      ExpectBlend(dst.Pixel(c.x, y), p, c.k, src.Pixel(c.x, y)[3], where.c_str());
    }
  }
  src.Free();
  dst.Free();
}

TEST(GraphicMaker, MirroredGradientIsSymmetricAboutTheFirstLine) {
  ImageBGRA16 src, dst;
  FillPattern(src, 120, 90);
  const GraphicMakerParams p = Gradient(GRAPHIC_MIRRORED, 50, 50, 80, 70);  // (60, 45) to (96, 63)
  // Mirroring a pixel through the first point only flips the sign of its distance along the
  // gradient: (96, 63) and (24, 27) must match.
  ASSERT_EQ(RunAlgorithmOnce<CGraphicMaker>(p, src, dst), 1);
  for (int32_t y = 0; y < 90; ++y)
    for (int32_t x = 0; x < 120; ++x) {
      const int32_t mx = 120 - x, my = 90 - y;  // the point mirrored through (60, 45)
      // Column 0 and row 0 mirror to 120 and 90, just outside the picture.
      if (mx >= 120 || my >= 90) continue;
      for (int c = 0; c < 3; ++c) ASSERT_EQ(dst.Pixel(x, y)[c], dst.Pixel(mx, my)[c]) << x << "," << y;
    }
  src.Free();
  dst.Free();
}

// 50000 pixels wide: squared distances pass 32 bits.
TEST(GraphicMaker, WidePicturesKeepTheirGradient) {
  ImageBGRA16 src, dst;
  FillPattern(src, 50000, 2);
  // The full width squared is 2500000000, more than a signed 32-bit integer holds.
  const GraphicMakerParams p = Gradient(GRAPHIC_LINEAR, 0, 0, 100, 0);
  ASSERT_EQ(RunAlgorithmOnce<CGraphicMaker>(p, src, dst), 1);
  for (int32_t x : {0, 12500, 25000, 49999}) {
    // The tolerance of 1 covers the cut fraction: at 49999 channel 0 is 60998.8.
    const double k = x / 50000.0;
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(dst.Pixel(x, 0)[c], p.color1[c] * (1 - k) + p.color2[c] * k, 1.0) << x;
  }
  src.Free();
  dst.Free();
}

// A subject with an opaque rectangle of 100 x 80 at (150, 100).
ImageBGRA16 Subject(int32_t w, int32_t h, uint16_t alpha = 65535) {
  // The picture must be at least 250 x 180 to hold the rectangle. The caller frees the result.
  ImageBGRA16 s;
  s.Create(w, h);
  std::memset(s.data, 0, s.byteSize);
  for (int32_t y = 100; y < 180; ++y)
    for (int32_t x = 150; x < 250; ++x) {
      uint16_t* p = s.Pixel(x, y);
      p[0] = p[1] = p[2] = 30000;
      p[3] = alpha;
    }
  return s;
}

TEST(SimpleShadowMaker, OffsetAndSoftnessFollowTheReferenceLength) {
  struct Case {
    int32_t w, h;
    int32_t move, sigma;
  };
  // A picture five times as large only doubles the move and the sigma.
  for (const Case& c : {Case{600, 400, 20, 2}, Case{3000, 2000, 40, 4}}) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    ImageBGRA16 subject = Subject(c.w, c.h), shadow;
    ShadowMakerParams p;
    p.blur = 10;
    p.offsetX = 20;
    p.offsetY = -20;
    p.opacity = 50;
    // The position is added in whole pixels and, unlike the offset, does not grow with the
    // picture.
    p.positionX = 7;
    p.positionY = 9;
    CSimpleShadowMaker maker;
    maker.m_pSource = &subject;
    maker.m_pDest = &shadow;
    maker.m_pParams = &p;
    ASSERT_EQ(maker.Run(), 1);
    // For 600 x 400 the margin is 6, so the shadow starts at (171, 83) and measures 112 x 92.
    const int32_t margin = 3 * c.sigma;
    EXPECT_EQ(maker.shadowX, 150 + 7 + c.move - margin);
    EXPECT_EQ(maker.shadowY, 100 + 9 - c.move - margin);
    ASSERT_EQ(shadow.width, 100 + 2 * margin);
    ASSERT_EQ(shadow.height, 80 + 2 * margin);
    // The alpha is the box blurred at the sigma, at half strength; the colour is black.
    ImageMask8 box, blurred;
    box.Create(shadow.width, shadow.height);
    std::memset(box.data, 0, (size_t)shadow.width * shadow.height);
    for (int32_t y = margin; y < margin + 80; ++y) std::memset(box.Row(y) + margin, 255, 100);
    CGaussBlur blur;
    ASSERT_EQ(blur.BlurMask8(&box, &blurred, c.sigma), 1);
    for (int32_t y = 0; y < shadow.height; ++y)
      for (int32_t x = 0; x < shadow.width; ++x) {
        const uint16_t* s = shadow.Pixel(x, y);
        ASSERT_EQ(s[0] | s[1] | s[2], 0);
        // The factor 257 widens 8 bits to 16 (255 * 257 = 65535). Dividing last keeps precision: a
        // full 255 gives 32767.
        ASSERT_EQ(s[3], blurred.Row(y)[x] * 50 * 257 / 100) << x << "," << y;
      }
    // Halfway into the margin is 1.5 sigma outside the box.
    EXPECT_GT(shadow.Pixel(margin / 2, shadow.height / 2)[3], 0);  // the margin catches the soft edge
    subject.Free();
    shadow.Free();
    box.Free();
    blurred.Free();
  }
}

TEST(SimpleShadowMaker, BlurZeroGivesTheSharpSilhouette) {
  for (int32_t opacity : {100, 150, 30}) {
    ImageBGRA16 subject = Subject(600, 400, 0x80FF), shadow;
    // The rest of row 100 and column 150 keeps its alpha, so the bounding box stays 100 x 80.
    subject.Pixel(150, 100)[3] = 0;  // a transparent corner pixel inside the box
    ShadowMakerParams p;
    p.blur = 0;
    p.opacity = opacity;
    ASSERT_EQ(RunAlgorithmOnce<CSimpleShadowMaker>(p, subject, shadow), 1);
    ASSERT_EQ(shadow.width, 100);
    ASSERT_EQ(shadow.height, 80);
    // Opacity above 100 counts as 100, so 150 must give the same shadow.
    const int32_t o = std::min(opacity, 100);
    EXPECT_EQ(shadow.Pixel(0, 0)[3], 0);
    // Only the high byte of 0x80FF survives: at full opacity the result is 128 * 257 = 32896, not
    // 33023.
    EXPECT_EQ(shadow.Pixel(1, 0)[3], 0x80 * o * 257 / 100) << opacity;
    EXPECT_EQ(shadow.Pixel(99, 79)[3], 0x80 * o * 257 / 100) << opacity;
    subject.Free();
    shadow.Free();
  }
}

TEST(SimpleShadowMaker, SubjectWithoutAlphaGivesNoShadow) {
  ImageBGRA16 subject = Subject(300, 200, 0), shadow;
  // Starts non-empty, so that IsEmpty below proves the failed run cleared it.
  shadow.Create(5, 5);
  ShadowMakerParams p;
  p.blur = 10;
  p.offsetX = 5;
  CSimpleShadowMaker maker;
  maker.m_pSource = &subject;
  maker.m_pDest = &shadow;
  maker.m_pParams = &p;
  // The rectangle still has colour 30000, so alpha alone decides whether there is a shadow. The
  // origin stays 0 despite the offset of 5.
  EXPECT_EQ(maker.Run(), 0);
  EXPECT_TRUE(shadow.IsEmpty());
  EXPECT_EQ(maker.shadowX, 0);
  EXPECT_EQ(maker.shadowY, 0);
  subject.Free();
}

}  // namespace
