/*
 * Drives the segmentation of a photo into labelled regions, both step by step and through Run.
 * Colour differences become a gradient map, flat areas of it become numbered seeds, flooding grows
 * the seeds level by level until fronts meet in boundary pixels, and regions that are too small
 * are dissolved. The tests set the segmenter's public fields directly: m_pSource for the photo,
 * m_pParams for the label map that Run fills, m_gradient and m_pLabels for single steps. Images
 * are released by hand with Free.
 */
#include "nn/ImageSegment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "core/ColorTables.h"

namespace {

ImageBGRA8 Flat8(int w, int h, uint8_t v) {
  ImageBGRA8 p;
  p.Create(w, h);
  std::memset(p.data, v, p.byteSize);
  return p;
}

// A label map and gradient of w x h for the flood steps: outermost pixels boundary, the rest as
// set by the caller; every gradient |level|.
struct FloodMap {
  CImageSegment seg;
  ImageGray16 labels;

  // The segmenter keeps a pointer to this object's own |labels|, so a FloodMap must stay where it
  // was built; a copy would still point at the first one's map.
  FloodMap(int w, int h, uint8_t level) {
    labels.Create(w, h);
    std::memset(labels.data, 0, labels.byteSize);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (x == 0 || y == 0 || x == w - 1 || y == h - 1) labels.Row(y)[x] = kSegmentBoundary;
    seg.m_gradient.Create(w, h);
    std::memset(seg.m_gradient.data, level, (size_t)w * h);
    seg.m_pLabels = &labels;
  }
  ~FloodMap() { labels.Free(); }
  uint16_t& At(int x, int y) { return labels.Row(y)[x]; }
  void Fill(int x0, int y0, int x1, int y1, uint16_t v) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) At(x, y) = v;
  }
  int Count(uint16_t v) const {
    int n = 0;
    for (int i = 0; i < labels.width * labels.height; ++i) n += labels.Pixels()[i] == v;
    return n;
  }
};

// Blobs of colour with a little noise: several regions, boundaries and small specks.
ImageBGRA16 Blobs(int w, int h, unsigned seed) {
  ImageBGRA16 p;
  p.Create(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t* px = p.Pixel(x, y);
      const double a = std::sin(x * 0.05) + std::cos(y * 0.07), b = std::sin((x + y) * 0.031);
      // The noise stays below 900 and the highest base is 40000, so no sum leaves 16 bits.
      px[0] = (uint16_t)(a > 0.3 ? 40000 : 9000) + rng() % 900;
      px[1] = (uint16_t)(b > 0 ? 30000 : 12000) + rng() % 900;
      px[2] = (uint16_t)((x / 37 + y / 29) % 3 * 15000 + 5000) + rng() % 900;
      px[3] = 0xFFFF;
    }
  return p;
}

}  // namespace

TEST(ImageSegment, GradientIsTheLargerOfTheMeanDifferences) {
  // Odd widths leave every vector path a tail.
  for (int w : {3, 21, 37}) {
    ImageBGRA8 picture, work;
    picture.Create(w, 9);
    std::mt19937 rng(w);
    // About a quarter of the bytes are 0 or 255, which gives steep edges that run into the 255
    // limit.
    for (uint32_t i = 0; i < picture.byteSize; ++i) picture.data[i] = (uint8_t)(rng() % 4 ? rng() : 255 * (rng() & 1));
    // GradientMap writes the grey value into the fourth channel of its input, so it works on a
    // copy and |picture| stays intact for computing the expected values.
    ASSERT_EQ(1, work.CopyFrom(&picture));
    CImageSegment seg;
    ImageMask8 gradient;
    ASSERT_EQ(1, seg.GradientMap(&work, &gradient));
    auto byte = [&](int x, int y, int k) {
      const uint8_t* p = picture.Pixel(x, y);
      return k == 3 ? (3 * p[2] + 6 * p[1] + p[0]) / 10 : (int)p[k];
    };
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < w; ++x) {
        int want = 255;
        if (x > 0 && y > 0 && x < w - 1 && y < 8) {
          int dh = 0, dv = 0;
          for (int k = 0; k < 4; ++k) {
            // Each mean of three is truncated before the subtraction: 10, 10 and 12 give 32 / 3 =
            // 10. Subtracting the sums first could give other results.
            auto mean = [&](int x0, int y0, int dx, int dy) {
              return (byte(x0, y0, k) + byte(x0 + dx, y0 + dy, k) + byte(x0 + 2 * dx, y0 + 2 * dy, k)) / 3;
            };
            dh += std::abs(mean(x - 1, y - 1, 0, 1) - mean(x + 1, y - 1, 0, 1));
            dv += std::abs(mean(x - 1, y - 1, 1, 0) - mean(x - 1, y + 1, 1, 0));
          }
          // Four channels, grey included, can add up to 4 * 255 = 1020, so the larger direction is
          // capped at 255.
          want = std::min(255, std::max(dh, dv));
        }
        ASSERT_EQ(want, gradient.Row(y)[x]) << w << ": " << x << "," << y;
        ASSERT_EQ(byte(x, y, 3), work.Pixel(x, y)[3]);
      }
    picture.Free();
    work.Free();
    gradient.Free();
  }
}

TEST(ImageSegment, SeedsAtFullSizeUpTo640AndOnA512CopyAbove) {
  for (int w : {640, 641}) {
    ImageBGRA8 picture = Flat8(w, 48, 90), work;
    ImageGray16 labels;
    CImageSegment seg;
    ASSERT_EQ(1, work.CopyFrom(&picture));
    ASSERT_EQ(1, seg.GradientMap(&work, &seg.m_gradient));
    ASSERT_EQ(1, seg.SeedRegions(&picture, &labels));
    ASSERT_EQ(w, labels.width);
    EXPECT_EQ(1, seg.m_nRegionCount);
    // The 512 copy's border column stands for the first two photo columns.
    EXPECT_EQ(w == 640 ? 1 : kSegmentBoundary, labels.Row(20)[1]) << w;
    // Column 2 falls on 2 * 512 / 641 = 1.6, inside the copy's column 1; column 1 falls on 0.8,
    // still the border column.
    EXPECT_EQ(1, labels.Row(20)[2]);
    EXPECT_EQ(kSegmentBoundary, labels.Row(20)[0]);
    picture.Free();
    work.Free();
    labels.Free();
  }
}

TEST(ImageSegment, FlatPhotoIsOneRegionInsideTheBorder) {
  ImageBGRA16 photo;
  photo.Create(50, 40);
  for (uint32_t i = 0; i < photo.pixelCount; ++i) {
    uint16_t* p = photo.Pixels() + (size_t)i * 4;
    p[0] = 20000, p[1] = 30000, p[2] = 10000, p[3] = 0xFFFF;
  }
  ImageGray16 labels;
  CImageSegment seg;
  seg.m_pSource = &photo;
  seg.m_pParams = &labels;
  ASSERT_EQ(1, seg.Run());
  std::set<uint16_t> inside;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) {
      const uint16_t v = labels.Row(y)[x];
      if (x == 0 || y == 0 || x == 49 || y == 39)
        EXPECT_EQ(kSegmentBoundary, v);
      else
        inside.insert(v);
    }
  ASSERT_EQ(1u, inside.size());
  EXPECT_NE(0, *inside.begin());
  EXPECT_NE(kSegmentBoundary, *inside.begin());
  photo.Free();
  labels.Free();
}

TEST(ImageSegment, RunRefusesWhatItCannotSegment) {
  ImageBGRA16 photo, empty;
  photo.Create(8, 8);
  ImageGray16 labels;
  CImageSegment seg;
  seg.m_pSource = &photo;
  EXPECT_EQ(0, seg.Run());  // no label map
  seg.m_pParams = &labels;
  seg.m_pSource = &empty;
  EXPECT_EQ(0, seg.Run());
  photo.Free();
}

TEST(ImageSegment, RegionsUnder64PixelsAreDissolved) {
  struct Case {
    int w, h;
    bool stays;
  } cases[] = {{9, 7, false}, {8, 8, true}};
  for (const Case& c : cases) {
    FloodMap m(40, 30, 20);
    m.Fill(1, 1, 38, 28, 1);
    m.Fill(10, 10, 10 + c.w - 1, 10 + c.h - 1, 3);
    m.At(30, 5) = kSegmentBoundary;  // a stray boundary inside region 1 is redrawn as well
    ASSERT_EQ(1, m.seg.RemoveSmallRegions());
    EXPECT_EQ(c.stays ? c.w * c.h : 0, m.Count(3)) << c.w << "x" << c.h;
    EXPECT_EQ(1, m.At(30, 5));
    if (!c.stays) {
      EXPECT_EQ(38 * 28, m.Count(1));
    }
  }
}

TEST(ImageSegment, PixelReachedByTwoRegionsBecomesBoundary) {
  // Columns 1-2 region 1, 3-5 unlabelled, 6-7 region 2: both fronts reach column 4 in one level.
  FloodMap m(9, 6, 20);
  m.Fill(1, 1, 2, 4, 1);
  m.Fill(6, 1, 7, 4, 2);
  ASSERT_EQ(1, m.seg.Flood(1));
  for (int y = 1; y <= 4; ++y) {
    // Columns 3 and 5 touch one region each and take its label; column 4 then has region 1 on its
    // left and region 2 on its right.
    EXPECT_EQ(1, m.At(3, y));
    EXPECT_EQ(kSegmentBoundary, m.At(4, y));
    EXPECT_EQ(2, m.At(5, y));
  }
}

TEST(ImageSegment, FloodWaitsForTheGradientLevel) {
  // A ridge of gradient 200 holds region 2 back until level 200; region 1 floods the low
  // ground behind it first.
  FloodMap m(12, 5, 14);
  m.At(1, 2) = 1;
  m.At(10, 2) = 2;
  // The ridge spans all interior rows, so there is no way round it. Once level 200 is reached it
  // touches region 1 at column 8 and region 2 at column 10, hence a boundary.
  for (int y = 1; y <= 3; ++y) m.seg.m_gradient.Row(y)[9] = 200;
  ASSERT_EQ(1, m.seg.Flood(1));
  for (int x = 1; x <= 8; ++x) EXPECT_EQ(1, m.At(x, 2)) << x;
  EXPECT_EQ(kSegmentBoundary, m.At(9, 2));
}

TEST(ImageSegment, OverflowOfFlatAreasFailsTheSegmentation) {
  // Every second pixel of every second row flat: 320 x 320 isolated areas.
  CImageSegment seg;
  ImageMask8 gradient;
  ImageGray16 labels;
  gradient.Create(640, 640);
  for (int y = 0; y < 640; ++y)
    for (int x = 0; x < 640; ++x) gradient.Row(y)[x] = (x % 2 == 0 && y % 2 == 0) ? 0 : 200;
  // The 102,400 areas exceed what 16-bit labels can number. The step itself still returns 1; the
  // count of 65536 is the sign of overflow, and Run reports it as a failure.
  ASSERT_EQ(1, seg.LabelFlatAreas(&gradient, &labels));
  EXPECT_EQ(65536, seg.m_nRegionCount);
  EXPECT_NE(kSegmentBoundary, labels.Row(0)[0]);  // stopped before the border was drawn

  // A photo whose 512 copy has flat pixels wherever x + y is even: about 130,000 areas.
  const uint8_t level[4] = {0, 100, 200, 100};
  ImageBGRA16 photo;
  photo.Create(1024, 1024);
  for (int y = 0; y < 1024; ++y)
    for (int x = 0; x < 1024; ++x) {
      uint16_t* p = photo.Pixel(x, y);
      // Each level fills a 2 x 2 block so that halving keeps it exact. Adding 4 before the second
      // % lifts negative remainders: x / 2 = 0 and y / 2 = 1 give -1, then 3, level 100.
      p[0] = p[1] = p[2] = SrgbDecodeTable[level[((x / 2 - y / 2) % 4 + 4) % 4]];
      p[3] = 0xFFFF;
    }
  seg.m_pSource = &photo;
  seg.m_pParams = &labels;
  EXPECT_EQ(0, seg.Run());
  EXPECT_EQ(65536, seg.m_nRegionCount);
  gradient.Free();
  labels.Free();
  photo.Free();
}

TEST(ImageSegment, LevelBucketsFloodLikeAScanOfEveryLevel) {
  ImageBGRA16 photo = Blobs(300, 220, 5);
  ImageGray16 fast, plain;
  CImageSegment a, b;
  // |b| scans every level and serves as the reference; at 300 pixels wide both seed at full size,
  // without the 512 copy.
  b.m_bScanAllLevels = true;
  a.m_pSource = b.m_pSource = &photo;
  a.m_pParams = &fast;
  b.m_pParams = &plain;
  ASSERT_EQ(1, a.Run());
  ASSERT_EQ(1, b.Run());
  EXPECT_GT(a.m_nRegionCount, 3);
  EXPECT_EQ(0, std::memcmp(fast.data, plain.data, fast.byteSize));
  // Nothing stays unlabelled and every region that survived has 64 pixels or more.
  std::vector<int> count(65536);
  for (uint32_t i = 0; i < (uint32_t)fast.width * fast.height; ++i) ++count[fast.Pixels()[i]];
  EXPECT_EQ(0, count[0]);
  // Index 0 was checked above and 65535 is left out; numbers that no pixel carries are skipped.
  for (int k = 1; k < 65535; ++k)
    if (count[k]) {
      EXPECT_GE(count[k], 64) << k;
    }
  photo.Free();
  fast.Free();
  plain.Free();
}
