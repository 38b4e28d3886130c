/*
 * Runs the inpainting filter on small synthetic pictures and checks what it writes, what it
 * refuses and what progress it reports. The tests share one pattern: paint a picture, mark the
 * hole in a mask of the same size, run the filter through a small wrapper, then compare pixels
 * inside and outside the mark. One test compares against a separately written reference, and
 * another sets up the filter's block list by hand to examine the choice of blocks alone. The last
 * test runs the filter as a background job and cancels it from the progress sink. Images and masks
 * are released by explicit Free calls at the end of a test or loop pass.
 */
#include "algorithms/filters/ImageInpainting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "algorithms/AlgorithmTestSupport.h"
#include "algorithms/InpaintingReference.h"
#include "algorithms/RetouchScenes.h"
#include "platform/Parallel.h"

using retouch_test::Bricks;
using retouch_test::Disc;
using retouch_test::Noise;

namespace {

// Create is not relied on to clear the buffer. Zeroing all byteSize bytes gives every test a mask
// with nothing marked, and lets whole-buffer comparisons of two masks work.
void ClearMask(ImageMask8& m, int32_t w, int32_t h) {
  m.Create(w, h);
  std::memset(m.data, 0, m.byteSize);
}

// The right and bottom edges are exclusive, so a caller with an inclusive rectangle passes x1 + 1
// and y1 + 1. Nothing is clipped: the rectangle has to lie inside the mask.
void FillRect(ImageMask8& m, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t v) {
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) *m.Pixel(x, y) = v;
}

// The parameter record lives on this stack frame, which is enough because Run is called directly
// and finishes before the return. With feather set the run writes the feathered mask back into the
// caller's mask, so a mask needed twice has to be copied first.
int Inpaint(ImageBGRA16* src, ImageBGRA16* dst, ImageMask8* mask, int32_t s, int32_t edgeOnly = 0, int32_t feather = 0) {
  InpaintingParams p;
  p.mask = mask;
  p.blockSize = s;
  p.edgeOnly = edgeOnly;
  p.featherMask = feather;
  CImageInpainting fill;
  fill.m_pSource = src;
  fill.m_pDest = dst;
  fill.m_pParams = &p;
  return fill.Run();
}

// Vertical stripes of two greys, 6 pixels each, with a little grain: every column offset has
// many exact matches, so fills are easy to judge.
void Stripes(ImageBGRA16& img, int32_t w, int32_t h) {
  img.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      // Columns 0 to 5 get 12000 and columns 6 to 11 get 40000, repeating every 12. The grain adds
      // at most 299, so no stripe value falls below 12000; the tests' thresholds of 1000 and 10000
      // depend on that.
      const uint16_t v = (x / 6) % 2 ? 40000 : 12000;
      p[0] = p[1] = p[2] = (uint16_t)(v + retouch_test::Hash(x, y, 3) % 300);
      p[3] = 0xFFFF;
    }
}

}  // namespace

// Both implementations get equal inputs and must agree byte for byte, in the picture and in the
// mask. The cases cover the three coarse scales, feathering, partly marked pixels and edge-only
// mode.
TEST(ImageInpainting, SameBytesAsThePlainMethod) {
  struct Case {
    const char* name;
    int32_t s, edgeOnly, feather;
    bool soft;  // a ring of mask value 100 around the disc
  } cases[] = {
      {"scale 1", 8, 0, 0, false},          {"scale 2, feathered", 16, 0, 1, false},
      {"scale 3", 30, 0, 0, false},         {"soft ring", 10, 0, 0, true},
      {"edge only", 16, 1, 0, false},       {"edge only, scale 3", 26, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBGRA16 src, dst, ref;
    Bricks(src, 170, 140);
    ImageMask8 mask, refMask;
    ClearMask(mask, 170, 140);
    // The soft area is a full disc of radius 30, written before the hard disc of radius 24 is
    // marked. In the opposite order the 100s would overwrite the hole itself.
    if (c.soft)
      for (int32_t y = 0; y < 140; ++y)
        for (int32_t x = 0; x < 170; ++x)
          if ((x - 84) * (x - 84) + (y - 70) * (y - 70) <= 30 * 30) *mask.Pixel(x, y) = 100;
    const uint16_t blue[3] = {60000, 20000, 5000};
    Disc(src, &mask, 84, 70, 24, blue);
    // Taken before either run, because a feathered run changes its mask. Sharing one mask would
    // hand the second implementation a different input.
    refMask.CopyFrom(&mask);
    ASSERT_EQ(inpaint_reference::Run(src, ref, refMask, c.s, c.edgeOnly, c.feather), 1);
    ASSERT_EQ(Inpaint(&src, &dst, &mask, c.s, c.edgeOnly, c.feather), 1);
    EXPECT_TRUE(SameImage(dst, ref));
    EXPECT_EQ(0, std::memcmp(mask.data, refMask.data, mask.byteSize)) << "the feathered mask goes back";
    src.Free(), dst.Free(), ref.Free(), mask.Free(), refMask.Free();
  }
}

TEST(ImageInpainting, OnlyRegionsNearTheBorderRunPadded) {
  // s = 10: d = 2 + 5 = 7. The padded run reports 10 first, the direct run 1.
  const int32_t w = 90, h = 70;
  // The pairs sit on either side of the limit. On the left 7 passes and 6 pads. On the right the
  // inclusive edge counts: 83 + 7 = 90 still fits the width, 84 + 7 = 91 does not. Vertically 63 +
  // 7 = 70 fits and 64 + 7 = 71 does not.
  struct Case {
    int32_t x0, y0, x1, y1;  // marked rectangle, inclusive
    bool padded;
  } cases[] = {
      {7, 7, 20, 20, false},     {6, 30, 20, 40, true},     {30, 6, 40, 20, true},
      {70, 50, 83, 63, false},   {70, 50, 84, 60, true},    {40, 40, 50, 64, true},
      {0, 0, 3, 3, true},        {80, 60, 89, 69, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " .. " << c.x1 << "," << c.y1);
    SinkScope scope;
    ImageBGRA16 src, dst;
    Stripes(src, w, h);
    ImageMask8 mask;
    ClearMask(mask, w, h);
    FillRect(mask, c.x0, c.y0, c.x1 + 1, c.y1 + 1, 255);
    // Green 1000 is far below any stripe value, so a pixel that was left unfilled can be
    // recognised afterwards.
    for (int32_t y = c.y0; y <= c.y1; ++y)
      for (int32_t x = c.x0; x <= c.x1; ++x) src.Pixel(x, y)[1] = 1000;
    ASSERT_EQ(Inpaint(&src, &dst, &mask, 10), 1);
    const auto msgs = scope.sink.Messages();
    ASSERT_FALSE(msgs.empty());
    // The first progress value is the only outside sign of which path ran; the resulting picture
    // has the same size either way.
    EXPECT_EQ(msgs.front().wParam, c.padded ? 10u : 1u);
    EXPECT_EQ(msgs.back().wParam, 100u);
    ASSERT_EQ(dst.width, w);
    ASSERT_EQ(dst.height, h);
    // Outside the mask nothing changes; the region is filled, and unless it touches the edge
    // (where the black margin is part of what it is matched with) from the stripes alone.
    const bool touches = c.x0 == 0 || c.y0 == 0 || c.x1 == w - 1 || c.y1 == h - 1;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        if (*mask.Pixel(x, y)) {
          ASSERT_NE(dst.Pixel(x, y)[1], 1000) << x << "," << y;
          // Stripes start at 12000, so a green value above 10000 means that no black from the
          // padding was mixed in.
          if (!touches) {
            ASSERT_GT(dst.Pixel(x, y)[1], 10000) << x << "," << y;
          }
          continue;
        }
        // Eight bytes are all four channels, so alpha has to survive as well.
        ASSERT_EQ(0, std::memcmp(dst.Pixel(x, y), src.Pixel(x, y), 8)) << x << "," << y;
      }
    src.Free(), dst.Free(), mask.Free();
  }
}

// The limit is inclusive: 20 rows are 1200 pixels, exactly a third, and pass, while 21 rows are
// 1260 and are refused. Edge-only mode accepts even 40 rows, two thirds of the picture.
TEST(ImageInpainting, NormalModeRefusesMoreThanAThirdEdgeOnlyDoesNot) {
  const int32_t w = 60, h = 60;  // 3600 pixels: 1200 is a third
  struct Case {
    int32_t rows;  // marked full rows of 60
    int32_t edgeOnly;
    int result;
  } cases[] = {{20, 0, 1}, {21, 0, 0}, {21, 1, 1}, {40, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, edge only " << c.edgeOnly);
    ImageBGRA16 src, dst, before;
    Stripes(src, w, h);
    // The destination starts as an unrelated 5 x 5 picture, so a refused run that merely resized
    // it would be noticed too.
    Noise(dst, 5, 5, 1);
    before.CopyFrom(&dst);
    ImageMask8 mask;
    ClearMask(mask, w, h);
    FillRect(mask, 0, 20, w, 20 + c.rows, 255);
    EXPECT_EQ(Inpaint(&src, &dst, &mask, 8, c.edgeOnly), c.result);
    if (!c.result) {
      EXPECT_TRUE(SameImage(dst, before)) << "a refused run writes nothing";
    }
    src.Free(), dst.Free(), before.Free(), mask.Free();
  }
}

TEST(ImageInpainting, BlockWithoutAWholeKnownWindowFailsOnlyInNormalMode) {
  // Hole dots every 10 pixels: every 14 x 14 window (s = 10) holds one, so no source is usable.
  ImageBGRA16 src;
  Stripes(src, 200, 200);
  ImageMask8 mask;
  ClearMask(mask, 200, 200);
  // The dots run from 10 to 190, so windows at the borders hold one as well: 0..13 contains 10 and
  // 186..199 contains 190. They are only 19 x 19 = 361 of 40000 pixels, so the one-third limit is
  // not what makes normal mode fail.
  for (int32_t y = 10; y <= 190; y += 10)
    for (int32_t x = 10; x <= 190; x += 10) *mask.Pixel(x, y) = 255;
  for (int32_t edgeOnly : {0, 1}) {
    SCOPED_TRACE(edgeOnly);
    ImageBGRA16 dst;
    // The expected result equals the mode: 0 for the failing normal run, 1 for edge-only.
    EXPECT_EQ(Inpaint(&src, &dst, &mask, 10, edgeOnly), edgeOnly);
    ASSERT_EQ(dst.width, 200);
    // Normal mode stops with the picture as it was; edge-only skips the blocks and blackens what
    // stayed unknown.
    const uint16_t* dot = dst.Pixel(100, 100);
    if (edgeOnly)
      EXPECT_EQ(dot[1], 0);
    else
      EXPECT_EQ(0, std::memcmp(dot, src.Pixel(100, 100), 8));
    dst.Free();
  }
  src.Free(), mask.Free();
}

// Separates three kinds of pixel by mask value: 0 must stay identical, 100 may change in colour
// but not in alpha, and 255 must be replaced.
TEST(ImageInpainting, LowMaskValuesAreSourcesThatTakeWeightedPastes) {
  ImageBGRA16 src, dst;
  Noise(src, 120, 100, 12);
  ImageMask8 mask;
  ClearMask(mask, 120, 100);
  FillRect(mask, 40, 30, 80, 70, 100);   // a soft surround: known, blended into
  FillRect(mask, 50, 40, 70, 60, 255);   // the hole
  ASSERT_EQ(Inpaint(&src, &dst, &mask, 10), 1);
  int32_t softChanged = 0, softTotal = 0;
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 120; ++x) {
      const uint8_t u = *mask.Pixel(x, y);
      const uint16_t* a = src.Pixel(x, y);
      const uint16_t* b = dst.Pixel(x, y);
      if (u == 0) {
        ASSERT_EQ(0, std::memcmp(a, b, 8)) << "unmarked pixel changed at " << x << "," << y;
      } else if (u == 100) {
        ++softTotal;
        // Six bytes compare the three colours only; alpha has its own check below.
        softChanged += std::memcmp(a, b, 6) != 0;
        ASSERT_EQ(a[3], b[3]) << "alpha is never pasted";
      }
    }
  // The surround has 40 x 40 - 20 x 20 = 1200 pixels, so more than 300 of them must differ.
  EXPECT_GT(softChanged, softTotal / 4) << "pastes blend into the soft surround";
  // The hole itself is replaced.
  int32_t holeSame = 0;
  for (int32_t y = 40; y < 60; ++y)
    for (int32_t x = 50; x < 70; ++x) holeSame += std::memcmp(src.Pixel(x, y), dst.Pixel(x, y), 6) == 0;
  // Of the 400 hole pixels a few may match their old colour by chance, so the check leaves a small
  // allowance instead of demanding zero.
  EXPECT_LT(holeSame, 20);
  src.Free(), dst.Free(), mask.Free();
}

// Calls ChooseBlock directly on hand-filled members, without Run. The margin of 2 widens the area
// that must be known around a block: for block 0 it is columns 3 to 16, which the nearest unknown
// pixel, at column 22, does not reach.
TEST(ImageInpainting, ChoosingBlocksRetiresKnownOnesAndTakesTheMostBand) {
  // Hand-built state: 60 x 40 picture, g = 2, four 10 x 10 blocks in a row at y 10..20.
  CImageInpainting fill;
  fill.m_nMargin = 2;
  ClearMask(fill.m_band, 60, 40);
  fill.m_known.Create(60, 40);
  std::memset(fill.m_known.data, 255, fill.m_known.byteSize);
  for (int32_t i = 0; i < 4; ++i) {
    InpaintBlock b;
    // The left edges are 5, 17, 29 and 41. Right and bottom are exclusive, so each block covers 10
    // x 10 pixels.
    b.left = 5 + i * 12, b.right = b.left + 10, b.top = 10, b.bottom = 20;
    fill.m_blocks.push_back(b);
  }
  fill.m_blocks.push_back({50, 32, 60, 42, 0, 0, 0});  // reaches beyond the picture's bottom
  // Block 0 all known; block 1 with 30 band pixels and one unknown; blocks 2 and 3 with 40 each
  // and unknown pixels; block 4 known inside the picture but partly outside it.
  FillRect(fill.m_band, 17, 10, 20, 20, 255);
  *fill.m_known.Pixel(22, 15) = 0;
  FillRect(fill.m_band, 29, 10, 33, 20, 255);
  *fill.m_known.Pixel(34, 15) = 0;
  FillRect(fill.m_band, 42, 10, 46, 20, 255);
  *fill.m_known.Pixel(46, 15) = 0;
  ASSERT_EQ(fill.ChooseBlock(true), 2) << "the most band pixels; the first of equals";
  EXPECT_EQ(fill.m_blocks[0].done, 1) << "known surroundings retire a block without a search";
  EXPECT_EQ(fill.m_blocks[0].bandCount, 0);
  EXPECT_EQ(fill.m_blocks[1].bandCount, 30);
  EXPECT_EQ(fill.m_blocks[3].bandCount, 40);
  EXPECT_EQ(fill.m_blocks[4].done, 0) << "beyond the picture counts as not known";
  // Without a recount the old counts decide; a skipped block is passed over.
  fill.m_blocks[2].done = 1;
  // Block 4 now has 10 x 8 = 80 band pixels inside the picture, more than any other. The calls
  // without a recount must still not see them; the final call with one must pick block 4.
  FillRect(fill.m_band, 5, 30, 60, 40, 255);  // would change block 4's count at a recount
  EXPECT_EQ(fill.ChooseBlock(false), 3);
  fill.m_blocks[3].skipped = 1;
  EXPECT_EQ(fill.ChooseBlock(false), 1);
  EXPECT_EQ(fill.ChooseBlock(true), 4);
}

// The disc's radius of 80 is large against the block size of 32, so blocks along the outline leave
// the centre unknown. That core must come out black but opaque.
TEST(ImageInpainting, EdgeOnlyFillsTheOutlineAndBlackensTheCore) {
  ImageBGRA16 src, dst;
  Bricks(src, 400, 300);
  ImageMask8 mask;
  ClearMask(mask, 400, 300);
  const uint16_t blue[3] = {60000, 20000, 5000};
  Disc(src, &mask, 200, 150, 80, blue);
  ASSERT_EQ(Inpaint(&src, &dst, &mask, 32, 1), 1);
  const uint16_t* core = dst.Pixel(200, 150);
  EXPECT_EQ(core[0], 0);
  EXPECT_EQ(core[1], 0);
  EXPECT_EQ(core[2], 0);
  EXPECT_EQ(core[3], 0xFFFF);
  // Just inside the outline: filled from the bricks, neither black nor blue.
  int32_t filled = 0, total = 0;
  for (int32_t a = 0; a < 360; a += 10) {
    const double t = a * 3.14159265 / 180;
    // Samples 36 points at radius 76, four pixels inside the outline.
    const int32_t x = 200 + (int32_t)(76 * std::cos(t)), y = 150 + (int32_t)(76 * std::sin(t));
    const uint16_t* p = dst.Pixel(x, y);
    ++total;
    // Black fails the first condition and the disc's blue (60000 in channel 0, 5000 in channel 2)
    // fails both.
    filled += p[2] > 10000 && p[0] < 30000;
  }
  EXPECT_EQ(filled, total);
  src.Free(), dst.Free(), mask.Free();
}

// Checks ranges instead of exact widths for the larger shapes, and that the width never falls from
// one case to the next. The stroke and the small disc both have to give exactly 8.
TEST(ImageInpainting, MeasureRegionWidth) {
  struct Case {
    const char* name;
    int kind;  // 0 thin stroke, 1 disc
    int32_t radius;
    int32_t lo, hi;
  } cases[] = {
      {"thin stroke", 0, 2, 8, 8},
      {"small disc", 1, 12, 8, 8},
      {"medium disc", 1, 40, 17, 31},
      {"large disc", 1, 300, 60, 63},
  };
  int32_t last = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageMask8 mask;
    ClearMask(mask, 800, 800);
    if (c.kind == 0) {
      // A stroke five pixels high that drops one row every four columns. It is marked with 200,
      // not 255, so it also shows that marks below the maximum are measured.
      for (int32_t x = 100; x < 700; ++x)
        for (int32_t y = 300 + x / 4 - c.radius; y <= 300 + x / 4 + c.radius; ++y) *mask.Pixel(x, y) = 200;
    } else {
      for (int32_t y = 0; y < 800; ++y)
        for (int32_t x = 0; x < 800; ++x)
          if ((x - 400) * (x - 400) + (y - 400) * (y - 400) <= c.radius * c.radius) *mask.Pixel(x, y) = 255;
    }
    const int32_t width = CImageInpainting::MeasureRegionWidth(&mask);
    EXPECT_GE(width, c.lo);
    EXPECT_LE(width, c.hi);
    EXPECT_GE(width, last);
    last = width;
    mask.Free();
  }
}

// A mark one pixel wide has equal first and last coordinates in one direction, the smallest region
// that can be filled. The scratch is 65000, so a result below 40000 shows that it was replaced.
TEST(ImageInpainting, SingleColumnAndSingleRowScratchesAreFilled) {
  for (bool column : {true, false}) {
    SCOPED_TRACE(column ? "column" : "row");
    ImageBGRA16 src, dst;
    Noise(src, 100, 100, 21, 10000, 20000);
    ImageMask8 mask;
    ClearMask(mask, 100, 100);
    for (int32_t i = 20; i < 80; ++i) {
      uint16_t* p = column ? src.Pixel(50, i) : src.Pixel(i, 50);
      p[0] = p[1] = p[2] = 65000;
      *(column ? mask.Pixel(50, i) : mask.Pixel(i, 50)) = 255;
    }
    ASSERT_EQ(Inpaint(&src, &dst, &mask, 8), 1);
    for (int32_t i = 20; i < 80; ++i) {
      const uint16_t* p = column ? dst.Pixel(50, i) : dst.Pixel(i, 50);
      EXPECT_LT(p[1], 40000) << i;
    }
    src.Free(), dst.Free(), mask.Free();
  }
}

// Guards against results that depend on the order in which threads finish. Feathering is on, so
// each run needs its own copy of the mask.
TEST(ImageInpainting, SameBytesOnOneThreadAndMany) {
  // One run per coarse scale: s 8 (1), 16 (2), 40 (3).
  for (int32_t s : {8, 16, 40}) {
    SCOPED_TRACE(s);
    ImageBGRA16 src, one, many;
    Bricks(src, 360, 300);
    ImageMask8 mask, maskCopy;
    ClearMask(mask, 360, 300);
    const uint16_t blue[3] = {60000, 20000, 5000};
    Disc(src, &mask, 180, 150, 50, blue);
    maskCopy.CopyFrom(&mask);
    {
      // The limit lasts only for this inner scope; the second run happens after it has ended.
      platform::ParallelLimit limit(1);
      ASSERT_EQ(Inpaint(&src, &one, &mask, s, 0, 1), 1);
    }
    ASSERT_EQ(Inpaint(&src, &many, &maskCopy, s, 0, 1), 1);
    EXPECT_TRUE(SameImage(one, many));
    src.Free(), one.Free(), many.Free(), mask.Free(), maskCopy.Free();
  }
}

// The mask is one row taller than the picture. The run must fail before it creates the
// destination, unlike the run without usable sources, which fails with a full-size picture in
// place.
TEST(ImageInpainting, MismatchedMaskFailsAtOnce) {
  ImageBGRA16 src, dst;
  Noise(src, 40, 30, 2);
  ImageMask8 mask;
  ClearMask(mask, 40, 31);
  FillRect(mask, 10, 10, 20, 20, 255);
  EXPECT_EQ(Inpaint(&src, &dst, &mask, 8), 0);
  EXPECT_TRUE(dst.IsEmpty());
  src.Free(), mask.Free();
}

TEST(ImageInpainting, GeneratedSceneLeavesNoTraceOfTheDiscs) {
  ImageBGRA16 src, dst;
  Bricks(src, 640, 480);
  ImageMask8 mask;
  ClearMask(mask, 640, 480);
  const uint16_t blue[3] = {60000, 30000, 4000};
  Disc(src, &mask, 300, 220, 45, blue);
  Disc(src, &mask, 610, 420, 40, blue);  // crosses the right and bottom border
  // Smart erase hands over a copy of the selection, grown a little and feathered by the run.
  ImageMask8 grown;
  grown.CopyFrom(&mask);
  for (int32_t y = 0; y < 480; ++y)
    for (int32_t x = 0; x < 640; ++x)
      for (int32_t d = -2; d <= 2 && !*grown.Pixel(x, y); ++d)
        for (int32_t e = -2; e <= 2; ++e) {
          const int32_t xx = x + d, yy = y + e;
          if (xx >= 0 && yy >= 0 && xx < 640 && yy < 480 && *mask.Pixel(xx, yy)) {
            *grown.Pixel(x, y) = 255;
            break;
          }
        }
  const int32_t s = CImageInpainting::MeasureRegionWidth(&grown);
  EXPECT_GT(s, 8);
  ASSERT_EQ(Inpaint(&src, &dst, &grown, s, 0, 1), 1);
  int32_t blueish = 0;
  for (int32_t y = 0; y < 480; ++y)
    for (int32_t x = 0; x < 640; ++x) {
      const uint16_t* p = dst.Pixel(x, y);
      // Looks at the whole picture, not just the holes, so it also relies on the bricks never
      // having more of channel 0 than of channel 2.
      blueish += p[0] > 25000 || p[0] > p[2];
    }
  EXPECT_EQ(blueish, 0);
  EXPECT_TRUE(retouch_test::WriteForViewing(dst, "inpaint_scene"));
  retouch_test::WriteForViewing(src, "inpaint_source_scene");
  src.Free(), dst.Free(), mask.Free(), grown.Free();
}

namespace {

// Turns a progress value into a cancel request, which stops a run at a known stage without timing.
// The message is still passed on, so the test can wait for the end of the job on the inner sink.
class CancelAtSink : public AlgorithmProgressSink {
 public:
  void Post(const AlgorithmClient& client, int32_t message, uint64_t wParam, int64_t lParam) override {
    // Values from 100 up never cancel, so the final messages are unaffected. The default
    // cancelFrom of 1000 therefore means no cancel at all.
    if (wParam >= cancelFrom && wParam < 100) g_algorithmThread.RequestCancel();
    inner.Post(client, message, wParam, lParam);
  }
  uint64_t cancelFrom = 1000;
  RecordingSink inner;
};

// Keeps the value Run returned, since StartAlgorithm's own result is checked before the job has
// ended. It is atomic because the job's thread writes it and the test reads it; -1 means not
// finished yet.
class JobInpainting : public CImageInpainting {
 public:
  int Run() override {
    result = CImageInpainting::Run();
    return result;
  }
  std::atomic<int> result{-1};
};

}  // namespace

TEST(ImageInpainting, CancelEndsWithTheBlocksFilledSoFar) {
  ThreadScope threads(2);
  ASSERT_EQ(threads.started, 1);
  CancelAtSink sink;
  SetAlgorithmProgressSink(&sink);
  int clientObject = 0;
  g_algorithmClient.Set(&clientObject, 6);
  ImageBGRA16 src, dst;
  Stripes(src, 200, 200);
  ImageMask8 mask;
  ClearMask(mask, 200, 200);
  FillRect(mask, 60, 60, 140, 140, 255);
  for (int32_t y = 60; y < 140; ++y)
    for (int32_t x = 60; x < 140; ++x) src.Pixel(x, y)[1] = 65535;
  InpaintingParams p;
  p.mask = &mask;
  p.blockSize = 10;
  sink.cancelFrom = 6;  // after the first block
  JobInpainting job;
  ASSERT_EQ(StartAlgorithm(&job, &src, &dst, &p, 3), 1);
  ASSERT_TRUE(sink.inner.WaitFor(ALGORITHM_DONE_BASE + 3));
  // The done message can arrive while the job is still winding down. Waiting here keeps the job,
  // the parameters and the sink, all locals of this test, alive until the thread has let go of
  // them.
  g_algorithmThread.WaitWhileBusy();
  SetAlgorithmProgressSink(nullptr);
  g_algorithmClient.Clear();
  // A cancelled run still counts as a success and keeps the blocks it has filled.
  EXPECT_EQ(job.result.load(), 1);
  int32_t unfilled = 0;
  for (int32_t y = 60; y < 140; ++y)
    for (int32_t x = 60; x < 140; ++x) unfilled += dst.Pixel(x, y)[1] == 65535;
  EXPECT_GT(unfilled, 80 * 80 / 2) << "the run stopped after its first block";
  EXPECT_LT(unfilled, 80 * 80) << "the first block was filled";
  src.Free(), dst.Free(), mask.Free();
}
