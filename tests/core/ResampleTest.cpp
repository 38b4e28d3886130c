/*
 * Compares the resizing, shrinking and blurring routines with values worked out by hand or by
 * plain loops, including how each one truncates. Empty outputs are sized by most of the calls, but
 * ResampleBilinearBGRA8 and ShrinkAreaAverage need a destination already created at the requested
 * size. The routines return 1 on success and 0 when they refuse their input. The tests release
 * their images by hand through FreeAll. The last test repeats the operations under a parallel
 * limit of one and demands identical bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/PixelConvert.h"
#include "core/Resample.h"
#include "platform/Parallel.h"

namespace {

ImageBGRA8 Random8(int w, int h, uint32_t seed) {
  ImageBGRA8 img;
  img.Create(w, h);
  // The standard fixes the output of mt19937 for a given seed, so the pixels are the same on every
  // platform.
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < img.byteSize; ++i) img.data[i] = (uint8_t)rng();
  return img;
}

ImageMask8 Uniform(int w, int h, uint8_t v) {
  ImageMask8 m;
  m.Create(w, h);
  std::memset(m.data, v, m.byteSize);
  return m;
}

// The sizes are compared first, so memcmp runs only when both buffers hold the same number of
// bytes.
bool SameBytes(const ImageBuffer& a, const ImageBuffer& b) {
  return a.width == b.width && a.height == b.height && a.byteSize == b.byteSize &&
         std::memcmp(a.data, b.data, a.byteSize) == 0;
}

// Takes base-class pointers so that 8-bit, 16-bit and mask images can share one list.
void FreeAll(std::initializer_list<ImageBuffer*> list) {
  for (ImageBuffer* b : list) b->Free();
}

}  // namespace

TEST(Resample, OwnSizeIsAPlainCopyWhateverTheRectangle) {
  ImageBGRA8 src = Random8(5, 4, 1), dst;
  ImageRect r{1, 1, 3, 2};
  // The rectangle covers just columns 1 to 2 of row 1, yet it is ignored, as is the block size 3,
  // because the requested size equals the source size.
  ASSERT_EQ(src.ResampleTo(&dst, 5, 4, 3, &r), 1);
  EXPECT_TRUE(SameBytes(src, dst));

  ImageBGRA16 wide;
  wide.FromBGRA8(&src, 1);
  ImageBGRA8 viaResample, viaConvert;
  // The 16-bit path has the same shortcut, where the copy becomes a plain conversion of the whole
  // image.
  ASSERT_EQ(wide.ResampleToBGRA8(&viaResample, 5, 4, 2, &r), 1);
  ASSERT_EQ(wide.ToBGRA8(&viaConvert), 1);
  EXPECT_TRUE(SameBytes(viaResample, viaConvert));
  FreeAll({&src, &dst, &wide, &viaResample, &viaConvert});
}

TEST(Resample, FourByFourToTwoByTwo) {
  ImageBGRA8 src;
  src.Create(4, 4);
  // Channel c of pixel n holds 10n + 3c, at most 159, so each byte fits and names its origin. The
  // extra 1 at (1,0) makes one block sum indivisible by 4; without it no block would show how the
  // average is rounded.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 4; ++c) src.Pixel(x, y)[c] = (uint8_t)(10 * (y * 4 + x) + c * 3 + (x == 1 && y == 0));
  ImageBGRA8 avg, near;
  // The last number is the side of the block averaged for each output pixel: 2 takes the mean of 2
  // x 2 pixels, 1 copies the block's top-left pixel.
  ASSERT_EQ(src.ResampleTo(&avg, 2, 2, 2), 1);
  ASSERT_EQ(src.ResampleTo(&near, 2, 2, 1), 1);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int b = 0; b < 2; ++b)
          for (int a = 0; a < 2; ++a) sum += src.Pixel(2 * x + a, 2 * y + b)[c];
        EXPECT_EQ(avg.Pixel(x, y)[c], sum / 4) << x << "," << y << " ch " << c;
        EXPECT_EQ(near.Pixel(x, y)[c], src.Pixel(2 * x, 2 * y)[c]);
      }
  EXPECT_EQ(avg.Pixel(0, 0)[0], (0 + 11 + 40 + 50) / 4);  // truncating: 101 / 4

  // A rectangle: columns 1..2, row 3 only.
  ImageRect r{1, 3, 3, 4};
  ImageBGRA8 part;
  ASSERT_EQ(src.ResampleTo(&part, 2, 1, 1, &r), 1);
  // Right and bottom are exclusive, so the rectangle is 2 x 1 pixels; at the same output size they
  // are copied as they are, 8 bytes in all.
  EXPECT_EQ(std::memcmp(part.data, src.Pixel(1, 3), 8), 0);
  // Rectangles reaching outside are clipped; one wholly outside is refused.
  ImageRect wide{-5, -5, 100, 100};
  ASSERT_EQ(src.ResampleTo(&part, 2, 2, 1, &wide), 1);
  // After clipping to 4 x 4 the step is 2, so output (1,1) comes from source (2,2). Steps taken
  // from the unclipped rectangle would land elsewhere.
  EXPECT_EQ(std::memcmp(part.Pixel(1, 1), src.Pixel(2, 2), 4), 0);
  ImageRect outside{10, 10, 20, 20};
  EXPECT_EQ(src.ResampleTo(&part, 2, 2, 1, &outside), 0);

  // Into itself.
  ImageBGRA8 self;
  self.CopyFrom(&src);
  // Source and destination are the same object, so the averages must be taken from the old pixels
  // before they are replaced.
  ASSERT_EQ(self.ResampleTo(&self, 2, 2, 2), 1);
  EXPECT_TRUE(SameBytes(self, avg));

  // 0 counts as 1.
  ASSERT_EQ(src.ResampleTo(&part, 0, 0, 1), 1);
  EXPECT_EQ(part.width, 1);
  EXPECT_EQ(std::memcmp(part.data, src.data, 4), 0);
  ImageBGRA8 empty;
  EXPECT_EQ(empty.ResampleTo(&part, 2, 2, 1), 0);
  FreeAll({&src, &avg, &near, &part, &self});
}

TEST(Resample, SixteenBitAveragesBeforeConverting) {
  ImageBGRA16 src;
  src.Create(4, 4);
  std::mt19937 rng(9);
  for (uint32_t i = 0; i < src.pixelCount * 4; ++i) src.Pixels()[i] = (uint16_t)rng();
  ImageBGRA8 dst;
  ASSERT_EQ(src.ResampleToBGRA8(&dst, 2, 2, 2), 1);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      uint16_t mean[4];
      for (int c = 0; c < 4; ++c) {
        // Four 16-bit values can add up to 262140, which needs more than 16 bits.
        uint32_t sum = 0;
        for (int b = 0; b < 2; ++b)
          for (int a = 0; a < 2; ++a) sum += src.Pixel(2 * x + a, 2 * y + b)[c];
        mean[c] = (uint16_t)(sum / 4);
      }
      uint8_t want[4];
      // The reference converts the truncated 16-bit mean once. Converting four pixels first and
      // averaging the bytes afterwards could give a different low bit.
      ConvertBGRA16PixelsToBGRA8(mean, want, 1);
      EXPECT_EQ(std::memcmp(dst.Pixel(x, y), want, 4), 0) << x << "," << y;
    }
  ImageBGRA16 empty;
  EXPECT_EQ(empty.ResampleToBGRA8(&dst, 2, 2, 1), 0);
  FreeAll({&src, &dst});
}

TEST(Resample, BilinearMaskEnlargement) {
  ImageMask8 m;
  m.Create(2, 2);
  const uint8_t v[4] = {0, 100, 200, 255};  // (0,0) (1,0) (0,1) (1,1)
  std::memcpy(m.data, v, 4);
  ImageMask8 big;
  ASSERT_EQ(m.ResizeBilinear(&big, 3, 3), 1);
  ASSERT_EQ(big.width, 3);
  // Corners: value * 255 * 255 >> 16.
  EXPECT_EQ(big.Row(0)[0], 0);
  // The two weights on an axis add up to 255, but the shift divides by 65536, so values shrink
  // slightly: 100 becomes 99, 200 becomes 198 and 255 becomes 253.
  EXPECT_EQ(big.Row(0)[2], 100 * 255 * 255 >> 16);
  EXPECT_EQ(big.Row(2)[0], 200 * 255 * 255 >> 16);
  EXPECT_EQ(big.Row(2)[2], 253);
  // Middle: fraction 128 both ways.
  const int top = 0 * 127 + 100 * 128, bottom = 200 * 127 + 255 * 128;
  // The two rows are shifted separately before they are added: 24 + 113 = 137. Adding first and
  // shifting once would give 138, so the order of these steps is part of the expected result.
  EXPECT_EQ(big.Row(1)[1], (top * 127 >> 16) + (bottom * 128 >> 16));
  EXPECT_EQ(big.Row(0)[1], (top * 255 >> 16));

  ImageMask8 white = Uniform(2, 2, 255), w3;
  ASSERT_EQ(white.ResizeBilinear(&w3, 3, 3), 1);
  // The middle row also reaches 253, as its two truncated halves are 126 and 127.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(w3.data[i], 253);
  ImageMask8 one;
  ASSERT_EQ(m.ResizeBilinear(&one, 1, 5), 1);  // a 1-wide result samples column 0
  EXPECT_EQ(one.data[0], 0);
  // The last output row lands on source row 1, so 200 comes out as 198.
  EXPECT_EQ(one.data[4], 200 * 255 * 255 >> 16);
  FreeAll({&m, &big, &white, &w3, &one});
}

TEST(Resample, BilinearBGRA8UsesTheRegion) {
  ImageBGRA8 src;
  src.Create(4, 4);
  // Everything outside the top-left 2 x 2 region is 255, so a sample taken beyond it would show up
  // as too bright.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 4; ++c) src.Pixel(x, y)[c] = (uint8_t)(x < 2 && y < 2 ? 40 * (x + 2 * y) + c : 255);
  ImageBGRA8 dst;
  dst.Create(3, 3);
  // The last two arguments give the region's width and height, measured from the top-left corner;
  // -1 for both, as used below, means the whole source.
  ASSERT_EQ(ResampleBilinearBGRA8(&src, &dst, 3, 3, 2, 2), 1);
  for (int c = 0; c < 4; ++c) {
    // 65025 is 255 * 255, the full weight on both axes. Channels 0 to 3 therefore give 0, 0, 1 and
    // 2 here, and 120 gives 119 in the opposite corner.
    EXPECT_EQ(dst.Pixel(0, 0)[c], c * 65025 >> 16);
    EXPECT_EQ(dst.Pixel(2, 2)[c], (120 + c) * 65025 >> 16);  // bottom-right of the region
  }
  ImageBGRA8 whole;
  whole.Create(7, 7);
  ASSERT_EQ(ResampleBilinearBGRA8(&src, &whole, 7, 7, -1, -1), 1);
  EXPECT_EQ(whole.Pixel(6, 6)[0], 253);
  EXPECT_EQ(ResampleBilinearBGRA8(&src, &whole, 5, 5, -1, -1), 0);  // not created at 5 x 5
  FreeAll({&src, &dst, &whole});
}

TEST(Resample, AreaAverageShrink) {
  // 3 -> 2 columns: the middle pixel is split in halves.
  ImageMask8 row;
  row.Create(3, 1);
  const uint8_t v[3] = {0, 90, 180};
  std::memcpy(row.data, v, 3);
  ImageMask8 out;
  out.Create(2, 1);
  ASSERT_EQ(row.ShrinkAreaAverage(&out, 2, 1, 3, 1), 1);
  // Each output pixel covers 1.5 source pixels, counted in 1024ths as 1536. The results are 46080
  // / 1536 = 30 and 230400 / 1536 = 150.
  EXPECT_EQ(out.data[0], (1024 * 0 + 512 * 90) / 1536);
  EXPECT_EQ(out.data[1], (512 * 90 + 1024 * 180) / 1536);

  // Exact 2 x 2 blocks.
  ImageMask8 sq;
  sq.Create(4, 4);
  // Each 2 x 2 sum leaves a remainder of 2 when divided by 4, so rounding up would be noticed: the
  // first block is 1 + 14 + 53 + 66 = 134, giving 33.
  for (int i = 0; i < 16; ++i) sq.data[i] = (uint8_t)(i * 13 + 1);
  ImageMask8 half;
  ASSERT_EQ(sq.ResizeBilinear(&half, 2, 2), 1);  // a reduction goes through the area average
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      int sum = 0;
      for (int b = 0; b < 2; ++b)
        for (int a = 0; a < 2; ++a) sum += sq.Row(2 * y + b)[2 * x + a];
      EXPECT_EQ(half.Row(y)[x], sum / 4);
    }

  // A uniform mask stays v or v - 1 for any factor.
  for (uint8_t level : {1, 77, 128, 254, 255}) {
    // 101 and 67 are prime, so a side shrunk to anything but 1 has to split source pixels between
    // neighbours. Some of the sizes below keep one side unchanged.
    ImageMask8 u = Uniform(101, 67, level);
    for (auto [w, h] : {std::pair{100, 66}, {50, 33}, {7, 3}, {1, 1}, {33, 67}, {101, 1}, {13, 29}}) {
      ImageMask8 s;
      ASSERT_EQ(u.ResizeBilinear(&s, w, h), 1);
      ASSERT_EQ(s.width, w);
      for (uint32_t i = 0; i < s.byteSize; ++i)
        ASSERT_TRUE(s.data[i] == level || s.data[i] == level - 1)
            << (int)level << " " << w << "x" << h << " got " << (int)s.data[i];
      s.Free();
    }
    u.Free();
  }

  // Top-left region only, into a destination of the given size.
  ImageMask8 region = Uniform(6, 6, 200);
  // Twelve bytes clear two whole rows of six. Reading past row 3 would then pull an average below
  // 200.
  std::memset(region.Row(4), 0, 12);  // rows 4 and 5 are outside the 4 x 4 region
  ImageMask8 small;
  small.Create(2, 2);
  ASSERT_EQ(region.ShrinkAreaAverage(&small, 2, 2, 4, 4), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(small.data[i], 200);
  EXPECT_EQ(region.ShrinkAreaAverage(&small, 3, 3, 4, 4), 0);  // destination not 3 x 3
  EXPECT_EQ(region.ShrinkAreaAverage(&small, 2, 2, 7, 4), 0);  // region beyond the mask
  FreeAll({&row, &out, &sq, &half, &region, &small});
}

TEST(Resample, MixedResizeStaysInRange) {
  // Narrower but taller: not an area reduction, so the bilinear pass serves.
  ImageMask8 u = Uniform(40, 10, 200), s;
  ASSERT_EQ(u.ResizeBilinear(&s, 20, 30), 1);
  ASSERT_EQ(s.width, 20);
  ASSERT_EQ(s.height, 30);
  // The weights take 200 down to 198.4, and truncating the two rows separately can cost one more,
  // hence 197. A value above 200 would mean that the weights add up to too much.
  for (uint32_t i = 0; i < s.byteSize; ++i) ASSERT_TRUE(s.data[i] >= 197 && s.data[i] <= 200) << i;
  FreeAll({&u, &s});
}

TEST(Resample, GaussianSigmaOneSpreadsAColumn) {
  ImageBGRA8 src;
  src.Create(21, 21);
  // Opaque black with one white pixel in the middle. Alpha is 255 everywhere, so the comparison
  // below uses a colour channel, where the background is 0.
  for (uint32_t i = 0; i < src.pixelCount; ++i) {
    uint8_t* p = src.data + i * 4;
    p[0] = p[1] = p[2] = 0;
    p[3] = 255;
  }
  std::memset(src.Pixel(10, 10), 255, 4);
  ImageBGRA8 dst;
  ASSERT_EQ(GaussianBlurNarrowRowsBGRA8(&src, &dst, 1), 1);
  // Horizontal: only the centre tap, 255 * 817 >> 11 = 101. Vertical: 817, 496, 110, 8.
  const int column[7] = {0, 5, 24, 40, 24, 5, 0};
  // Weights are in 2048ths. From 101, the taps 817, 496, 110 and 8 give 40, 24, 5 and 0, which is
  // the column above. Zeros beside column 10 show that sigma 1 does not spread sideways.
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 21; ++x) {
      const int want = x == 10 && y >= 7 && y <= 13 ? column[y - 7] : 0;
      ASSERT_EQ(dst.Pixel(x, y)[2], want) << x << "," << y;
    }
  // Uniform level: 200 -> 79 across, then 79 * 2045 >> 11 inside, 79 where the window is cut.
  ImageBGRA8 flat;
  flat.Create(9, 12);
  std::memset(flat.data, 200, flat.byteSize);
  ASSERT_EQ(GaussianBlurNarrowRowsBGRA8(&flat, &flat, 1), 1);  // in place
  // Inside, the taps add up to 817 + 2 * (496 + 110 + 8) = 2045, just short of 2048, so 79 drops
  // to 78. At the top and bottom rows the cut window is normalised by its own weights and 79
  // survives.
  EXPECT_EQ(flat.Pixel(4, 6)[0], 78);
  EXPECT_EQ(flat.Pixel(4, 0)[0], 79);
  EXPECT_EQ(flat.Pixel(0, 11)[3], 79);
  ImageBGRA8 empty;
  EXPECT_EQ(GaussianBlurNarrowRowsBGRA8(&empty, &dst, 1), 0);
  FreeAll({&src, &dst, &flat});
}

TEST(Resample, GaussianSigmaTwoHorizontalWindow) {
  // One row: the vertical pass is cut at both ends and keeps values. Across, the centre and
  // its two neighbours (409 + 2 * 360) inside, a normalised average at the two edge pixels.
  ImageBGRA8 row;
  row.Create(10, 1);
  std::memset(row.data, 200, row.byteSize);
  ImageBGRA8 out;
  ASSERT_EQ(GaussianBlurNarrowRowsBGRA8(&row, &out, 2), 1);
  EXPECT_EQ(out.Pixel(0, 0)[1], 200);
  EXPECT_EQ(out.Pixel(9, 0)[1], 200);
  // The three taps add up to 409 + 720 = 1129 out of 2048 and are not normalised, so 200 falls to
  // 110 inside while both edge pixels keep 200. Normalising the inner pixels too would break this
  // expectation.
  for (int x = 1; x < 9; ++x) EXPECT_EQ(out.Pixel(x, 0)[1], 200 * 1129 >> 11) << x;
  FreeAll({&row, &out});
}

TEST(Resample, CubicWeight) {
  // The weights are not scaled to a sum of 1: at whole offsets they add up to 5.34 + 2 * 0.33 = 6.
  EXPECT_FLOAT_EQ(CubicWeight(0.0f, 1.0f), 5.34f);
  EXPECT_EQ(CubicWeight(2.0f, 1.0f), 0.0f);
  EXPECT_EQ(CubicWeight(-7.5f, 1.0f), 0.0f);
  // The curve has one formula below distance 1 and another above it; both must meet at 0.33 so
  // that there is no jump.
  EXPECT_NEAR(CubicWeight(0.99999f, 1.0f), 0.33f, 1e-3);
  EXPECT_NEAR(CubicWeight(1.0f, 1.0f), 0.33f, 1e-3);
  EXPECT_NEAR(CubicWeight(1.99999f, 1.0f), 0.0f, 1e-3);
  EXPECT_FLOAT_EQ(CubicWeight(-1.5f, 1.0f), CubicWeight(1.5f, 1.0f));
  // The second argument stretches the curve: distance 3 at scale 2 is the same as 1.5 at scale 1.
  EXPECT_FLOAT_EQ(CubicWeight(3.0f, 2.0f), CubicWeight(1.5f, 1.0f));
  EXPECT_NEAR(CubicWeight(0.5f, 1.0f), 4.65f * 0.125f - 9.66f * 0.25f + 5.34f, 1e-5);
}

TEST(Resample, ParallelRunsEqualSerialRuns) {
  ImageBGRA8 src = Random8(1500, 900, 7);
  ImageBGRA16 wide;
  wide.FromBGRA8(&src, 1);
  ImageMask8 mask;
  mask.FromChannel(&src, 1);
  struct Out {
    ImageBGRA8 point, fromWide, bilinear, blur;
    ImageMask8 shrink, grow;
  };
  // Runs each operation once into the given set. The bilinear output is created first because that
  // call does not size it, and the two mask sizes take both routes of ResizeBilinear, area average
  // and interpolation.
  auto runAll = [&](Out& o) {
    ImageRect r{13, 7, 1400, 880};
    src.ResampleTo(&o.point, 700, 333, 3, &r);
    wide.ResampleToBGRA8(&o.fromWide, 640, 480, 2);
    o.bilinear.Create(1700, 1000);
    ResampleBilinearBGRA8(&src, &o.bilinear, 1700, 1000, -1, -1);
    GaussianBlurNarrowRowsBGRA8(&src, &o.blur, 2);
    mask.ResizeBilinear(&o.shrink, 611, 377);
    mask.ResizeBilinear(&o.grow, 1900, 1200);
  };
  Out a, b;
  runAll(a);
  {
    // Built in a block of its own so that the limit is in place for the second run and not for the
    // first.
    platform::ParallelLimit serial(1);
    runAll(b);
  }
  // Exact equality is required, so splitting the work must not change rounding or leave seams
  // where the parts meet.
  EXPECT_TRUE(SameBytes(a.point, b.point));
  EXPECT_TRUE(SameBytes(a.fromWide, b.fromWide));
  EXPECT_TRUE(SameBytes(a.bilinear, b.bilinear));
  EXPECT_TRUE(SameBytes(a.blur, b.blur));
  EXPECT_TRUE(SameBytes(a.shrink, b.shrink));
  EXPECT_TRUE(SameBytes(a.grow, b.grow));
  for (Out* o : {&a, &b}) FreeAll({&o->point, &o->fromWide, &o->bilinear, &o->blur, &o->shrink, &o->grow});
  FreeAll({&src, &wide, &mask});
}
