/*
 * Runs one image algorithm on small pictures with 16-bit channels and compares the pixels it
 * writes with values worked out by hand for sepia, noise, marks and vignette. Tests build a source
 * with Fill or FillPattern, set fields of a default record and pass both to RunAdd, which returns
 * the algorithm's own result. Pixels hold B, G, R and alpha in that order, so index 2 is red.
 * Destinations start empty, but two tests run again into a used one, so a run has to begin from
 * the source and not from what the last run left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "AlgorithmTestSupport.h"
#include "algorithms/filters/AddSomething.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "core/ColorTables.h"

namespace {

void Fill(ImageBGRA16& image, int32_t w, int32_t h, uint16_t b, uint16_t g, uint16_t r) {
  image.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = image.Pixel(x, y);
      p[0] = b;
      p[1] = g;
      p[2] = r;
      // Alpha differs from column to column, up to 40299 in the widest picture here, so an alpha
      // that is lost or taken from another column shows up.
      p[3] = (uint16_t)(40000 + x);
    }
}

// The algorithm is handed plain pointers, so the pictures and the record must stay alive until Run
// returns. A fixed seed makes the random parts repeatable.
int RunAdd(const AddSomethingParams& params, ImageBGRA16& src, ImageBGRA16& dst, int64_t seed = 7) {
  CAddSomething alg;
  alg.m_nSeed = seed;
  alg.m_pSource = &src;
  alg.m_pDest = &dst;
  alg.m_pParams = &params;
  return alg.Run();
}

TEST(AddSomething, SepiaOnBlackGivesTheDarkEndOfEachVariant) {
  struct Case {
    int32_t oldFilm;
    uint16_t r, g, b;
  };
  // On black the luma is 0, so the slope drops out and the base colour is left: 8000 + 52000 * 0 /
  // 65535 = 8000 in red.
  for (const Case& c : {Case{0, 8000, 6000, 4000}, Case{1, 6000, 5000, 500}}) {
    SCOPED_TRACE(c.oldFilm);
    ImageBGRA16 src, dst;
    Fill(src, 5, 3, 0, 0, 0);
    AddSomethingParams p;
    p.sepia = 100;
    p.oldFilm = c.oldFilm;
    ASSERT_EQ(RunAdd(p, src, dst), 1);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 5; ++x) {
        const uint16_t* q = dst.Pixel(x, y);
        EXPECT_EQ(q[2], c.r);
        EXPECT_EQ(q[1], c.g);
        EXPECT_EQ(q[0], c.b);
        EXPECT_EQ(q[3], src.Pixel(x, y)[3]);
      }
    src.Free();
    dst.Free();
  }
}

TEST(AddSomething, HalfSepiaMixesWithTheTarget) {
  // Luma o = 30000; the lighter variant's R target is 8000 + 52000 * 30000 / 65535 = 31804.
  ImageBGRA16 src, dst;
  Fill(src, 2, 2, 30000, 30000, 30000);
  AddSomethingParams p;
  p.sepia = 50;
  ASSERT_EQ(RunAdd(p, src, dst), 1);
  EXPECT_EQ(dst.Pixel(1, 1)[2], (50 * 30000 + 50 * 31804) / 100);
  // Green: 53000 * 30000 / 65535 = 24261, target 30261, mixed result 30130. The products fit an
  // int; the largest, 54000 * 30000, is 1620000000.
  EXPECT_EQ(dst.Pixel(1, 1)[1], (50 * 30000 + 50 * (6000 + 53000 * 30000 / 65535)) / 100);
  EXPECT_EQ(dst.Pixel(1, 1)[0], (50 * 30000 + 50 * (4000 + 54000 * 30000 / 65535)) / 100);
  src.Free();
  dst.Free();
}

TEST(AddSomething, NoiseOfAmountOneOffsetsFromMinus80To78MostlySmall) {
  ImageBGRA16 src, a, b, c;
  Fill(src, 300, 300, 30000, 30000, 30000);
  AddSomethingParams p;
  p.noise = 1;
  ASSERT_EQ(RunAdd(p, src, a, 1234), 1);
  int lo = 0, hi = 0;
  int64_t small = 0;
  for (int32_t y = 0; y < 300; ++y)
    for (int32_t x = 0; x < 300; ++x) {
      const uint16_t* q = a.Pixel(x, y);
      const int off = q[0] - 30000;
      // One draw serves all three channels, so grey stays grey.
      ASSERT_EQ(q[1] - 30000, off);
      ASSERT_EQ(q[2] - 30000, off);
      lo = std::min(lo, off);
      hi = std::max(hi, off);
      if (std::abs(off) <= 20) ++small;
    }
  // These ends fit an offset of r * |r| / 80 with r from -80 to 79, as 79 * 79 / 80 = 78. Equality
  // needs both ends to be drawn at least once, which 90000 pixels make nearly certain.
  EXPECT_EQ(lo, -80);
  EXPECT_EQ(hi, 78);
  // |r| / 80 <= 0.5 gives offsets up to 20: half of the draws.
  EXPECT_GT(small, 300 * 300 * 45 / 100);

  // A fixed seed repeats the picture exactly; another seed does not.
  ASSERT_EQ(RunAdd(p, src, b, 1234), 1);
  EXPECT_TRUE(SameImage(a, b));
  ASSERT_EQ(RunAdd(p, src, c, 99), 1);
  EXPECT_FALSE(SameImage(a, c));
  for (ImageBGRA16* i : {&src, &a, &b, &c}) i->Free();
}

TEST(AddSomething, OldFilmLinesAreDarkAndVerticalScratchesAreLight) {
  ImageBGRA16 src, dst;
  Fill(src, 120, 90, 30000, 30000, 30000);
  {
    AddSomethingParams p;
    p.oldFilm = 1;
    p.marks = 100;  // 10 lines
    ASSERT_EQ(RunAdd(p, src, dst), 1);
    int64_t darker = 0;
    std::vector<bool> touched(120, false);
    for (int32_t y = 0; y < 90; ++y)
      for (int32_t x = 0; x < 120; ++x) {
        ASSERT_LE(dst.Pixel(x, y)[1], 30000);
        if (dst.Pixel(x, y)[1] < 30000) {
          ++darker;
          touched[x] = true;
        }
      }
    EXPECT_GT(darker, 0);
    // At most two columns per line.
    EXPECT_LE(std::count(touched.begin(), touched.end(), true), 20);
  }
  {
    AddSomethingParams p;
    p.marks = 100;  // 100 * 120 * 90 / 1000000 + 20 = 21 scratches
    // dst still holds the dark lines of the run before, so the lower bound below also proves that
    // they are gone.
    ASSERT_EQ(RunAdd(p, src, dst), 1);
    int64_t lighter = 0;
    for (int32_t y = 0; y < 90; ++y)
      for (int32_t x = 0; x < 120; ++x) {
        ASSERT_GE(dst.Pixel(x, y)[1], 30000);
        if (dst.Pixel(x, y)[1] > 30000) ++lighter;
      }
    EXPECT_GT(lighter, 0);
  }
  src.Free();
  dst.Free();
}

TEST(AddSomething, TinyPictureGetsNoScratches) {
  ImageBGRA16 src, dst;
  Fill(src, 14, 15, 30000, 30000, 30000);  // W + H = 29: no scratch lengths
  AddSomethingParams p;
  p.marks = 100;
  ASSERT_EQ(RunAdd(p, src, dst), 1);
  EXPECT_TRUE(SameImage(src, dst));
  src.Free();
  dst.Free();
}

TEST(AddSomething, VignetteLeavesTheInnerDiscAndDarkensTheCorners) {
  ImageBGRA16 src, dst;
  Fill(src, 100, 80, 30000, 30000, 30000);
  AddSomethingParams p;
  p.vignette = 50;
  ASSERT_EQ(RunAdd(p, src, dst), 1);
  for (int32_t y = 0; y < 80; ++y)
    for (int32_t x = 0; x < 100; ++x) {
      const double r = std::hypot(x - 50.0, y - 40.0);
      // The untouched disc has a radius of a fifth of the height, here 16.
      if (r <= 80 / 5.0) {
        ASSERT_EQ(dst.Pixel(x, y)[1], 30000) << x << "," << y;
      }
      ASSERT_LE(dst.Pixel(x, y)[1], 30000);
    }
  // Corner (0, 0): r / c = 64.03 / 32 = 2.001, t = 0.6004, k = 50 * 153 / 60 = 127, f = 129.
  const uint16_t expected = SrgbDecodeTable[SrgbEncodeTable[30000] * 129 / 256];
  EXPECT_EQ(dst.Pixel(0, 0)[0], expected);
  EXPECT_EQ(dst.Pixel(0, 0)[2], expected);
  EXPECT_EQ(dst.Pixel(0, 0)[3], src.Pixel(0, 0)[3]);

  // The darkest corners stop at 26 / 256 on the 8-bit scale.
  p.vignette = 100;
  ASSERT_EQ(RunAdd(p, src, dst), 1);
  // By the same steps k = 100 * 153 / 60 = 255 and f would be 1, so the floor of 26 takes over.
  EXPECT_EQ(dst.Pixel(0, 0)[1], SrgbDecodeTable[SrgbEncodeTable[30000] * 26 / 256]);

  // A negative strength brightens without reading past the table.
  p.vignette = -100;
  Fill(src, 100, 80, 60000, 60000, 60000);
  ASSERT_EQ(RunAdd(p, src, dst), 1);
  // With k = -255 the factor is 511 / 256, which nearly doubles the encoded value, so the index
  // has to stop at 255.
  EXPECT_EQ(dst.Pixel(0, 0)[1], SrgbDecodeTable[255]);
  src.Free();
  dst.Free();
}

TEST(AddSomething, AllZeroCopiesAndTheReplayRunsTheRecord) {
  ImageBGRA16 src, dst;
  FillPattern(src, 40, 30);
  AddSomethingParams p;
  ASSERT_EQ(RunAdd(p, src, dst), 1);
  EXPECT_TRUE(SameImage(src, dst));

  // Stored sepia record on black, replayed.
  ImageBGRA16 black, out;
  Fill(black, 3, 3, 0, 0, 0);
  p.sepia = 100;
  uint8_t bytes[32];
  // The copy reads 32 bytes of p, so the record must be at least that long.
  std::memcpy(bytes, &p, sizeof bytes);
  ReplayTarget target;
  target.source = &black;
  target.dest = &out;
  ASSERT_EQ(ReplayAlgorithmStep(ALG_ADD_NOISE, bytes, sizeof bytes, target), 1);
  // 8000 is the dark end that a direct run gives, so the replay used the stored sepia value and
  // not a default record.
  EXPECT_EQ(out.Pixel(1, 1)[2], 8000);
  for (ImageBGRA16* i : {&src, &dst, &black, &out}) i->Free();
}

}  // namespace
