/*
 * Checks the mask operations of CChannelOP: growing, shrinking, edge bands, small square passes
 * and blur. The larger cases compare its output byte for byte with slow reference versions written
 * straight from the definition, run on seeded random blobs. The smaller ones use shapes whose
 * result can be worked out by hand. Along the way they fix when a result keeps its buffer and when
 * it is released, which callers have to tell apart. Mask owns the pixels throughout, and the
 * references create their output anew on each call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "algorithms/masks/ChannelOP.h"
#include "algorithms/filters/GaussBlur.h"

namespace {

// Owns one mask image and frees it on leaving scope. Copying is deleted because two owners would
// free the same pixels; use CopyFrom on m for a real copy.
struct Mask {
  Mask() = default;
  Mask(int w, int h, uint8_t fill = 0) {
    m.Create(w, h);
    std::memset(m.data, fill, m.byteSize);
  }
  ~Mask() { m.Free(); }
  Mask(const Mask&) = delete;
  uint8_t& At(int x, int y) { return *m.Pixel(x, y); }
  int W() const { return m.width; }
  int H() const { return m.height; }
  // A released mask has no pixels but may still carry its width and height.
  bool Released() const { return m.data == nullptr; }
  // Reads the pixels, so check Released first where an operation may have dropped the buffer.
  bool AllZero() const {
    for (uint32_t i = 0; i < m.byteSize; ++i)
      if (m.data[i]) return false;
    return true;
  }
  ImageMask8 m;
};

// Both masks must have pixels: two released masks do not count as the same.
bool Same(const Mask& a, const Mask& b) {
  return a.m.width == b.m.width && a.m.height == b.m.height && a.m.data && b.m.data &&
         std::memcmp(a.m.data, b.m.data, a.m.byteSize) == 0;
}

// The disc operations by their definition: every pixel of the image within distance r, one
// square root per sample.
void DiscReference(Mask& src, Mask& out, int r, bool grow) {
  const int w = src.W(), h = src.H();
  out.m.Create(w, h);
  // The offsets are gathered once and reused for each pixel. Radius 2 gives 13 of them, radius 0
  // just the pixel itself.
  std::vector<std::pair<int, int>> disc;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx)
      if (std::sqrt((double)dx * dx + (double)dy * dy) <= r) disc.push_back({dx, dy});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Starts from the value that any sample can replace. The offset (0, 0) is always in the
      // disc, so at least one sample counts.
      int v = grow ? 0 : 255;
      for (const auto& d : disc) {
        const int xx = x + d.first, yy = y + d.second;
        // Samples outside are skipped, not read as black; otherwise shrinking would eat in from
        // the image border.
        if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
        v = grow ? std::max<int>(v, src.At(xx, yy)) : std::min<int>(v, src.At(xx, yy));
      }
      out.At(x, y) = (uint8_t)v;
    }
}

// Shrinking wipes out selections whose bounding box is below twice the radius in either direction.
void ShrinkReference(Mask& src, Mask& out, int r) {
  // An empty box to begin with. Right and bottom are exclusive, so rr - l is the width, and rr
  // stays -1 if no pixel is set.
  int l = src.W(), t = src.H(), rr = -1, b = -1;
  for (int y = 0; y < src.H(); ++y)
    for (int x = 0; x < src.W(); ++x)
      if (src.At(x, y)) l = std::min(l, x), t = std::min(t, y), rr = std::max(rr, x + 1), b = std::max(b, y + 1);
  // A box 18 wide survives this test at radius 9, since 18 < 18 is false, and is wiped out at
  // radius 10. A pixel of value 1 counts as much as one of 255.
  if (rr < 0 || rr - l < 2 * r || b - t < 2 * r) {
    out.m.Create(src.W(), src.H());
    std::memset(out.m.data, 0, out.m.byteSize);
    return;
  }
  DiscReference(src, out, r, false);
}

// Soft blobs on black, values all over 0..255, some touching the border.
void Blobs(Mask& m, int w, int h, unsigned seed, int count) {
  m.m.Create(w, h);
  std::memset(m.m.data, 0, m.m.byteSize);
  std::mt19937 rng(seed);
  for (int k = 0; k < count; ++k) {
    const int cx = (int)(rng() % w), cy = (int)(rng() % h), rad = 2 + (int)(rng() % 12);
    const int peak = 40 + (int)(rng() % 216);
    for (int y = std::max(0, cy - rad); y < std::min(h, cy + rad + 1); ++y)
      for (int x = std::max(0, cx - rad); x < std::min(w, cx + rad + 1); ++x) {
        // Falls by 7 per step from the peak, in a diamond. Overlaps keep the larger value, and
        // negative values fail the comparison and are dropped.
        const int v = peak - (std::abs(x - cx) + std::abs(y - cy)) * 7;
        if (v > m.At(x, y)) m.At(x, y) = (uint8_t)std::min(255, v);
      }
  }
}

TEST(ChannelOP, ExpandAndShrinkAreExactDiscs) {
  struct Case {
    int w, h, blobs;
    std::vector<int> radii;
  } cases[] = {
      {61, 47, 9, {0, 1, 2, 3, 5, 7, 12, 23, 40, 200}},
      {23, 71, 2, {1, 4, 6, 9}},
      {300, 260, 40, {9, 13}},  // large enough for several bands
  };
  // One instance and one output mask serve all radii, so leftovers from an earlier call would show
  // up as differences.
  CChannelOP op;
  unsigned seed = 1;
  for (const Case& c : cases) {
    Mask src, got, want;
    Blobs(src, c.w, c.h, seed++, c.blobs);
    for (int r : c.radii) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " radius " << r);
      ASSERT_EQ(op.ExpandMask(&src.m, &got.m, r), 1);
      DiscReference(src, want, r, true);
      EXPECT_TRUE(Same(got, want));
      // The last argument is 0 so that an emptied result keeps its buffer, which Same needs.
      ASSERT_EQ(op.ShrinkMask(&src.m, &got.m, r, 0), 1);
      ShrinkReference(src, want, r);
      EXPECT_TRUE(Same(got, want));
    }
  }
}

TEST(ChannelOP, RadiusZeroCopiesAndEmptySourcesStayAllocated) {
  CChannelOP op;
  Mask src, out;
  Blobs(src, 40, 30, 7, 5);
  ASSERT_EQ(op.ExpandMask(&src.m, &out.m, 0), 1);
  EXPECT_TRUE(Same(src, out));
  ASSERT_EQ(op.ShrinkMask(&src.m, &out.m, 0, 1), 1);
  EXPECT_TRUE(Same(src, out));

  // A source that was empty from the start gives an allocated mask of zeros even with the last
  // argument 1, unlike the ring below that shrinks to nothing.
  Mask zero(40, 30, 0);
  for (int r : {0, 3}) {
    ASSERT_EQ(op.ShrinkMask(&zero.m, &out.m, r, 1), 1);
    ASSERT_FALSE(out.Released());
    EXPECT_EQ(out.W(), 40);
    EXPECT_TRUE(out.AllZero());
    ASSERT_EQ(op.ExpandMask(&zero.m, &out.m, r), 1);
    EXPECT_TRUE(out.AllZero());
  }
}

TEST(ChannelOP, OnePixelGrowsIntoTheDiscOfItsRadius) {
  CChannelOP op;
  Mask src(9, 9, 0), out;
  src.At(4, 4) = 255;
  ASSERT_EQ(op.ExpandMask(&src.m, &out.m, 2), 1);
  int count = 0;
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) {
      const bool in = (x - 4) * (x - 4) + (y - 4) * (y - 4) <= 4;
      EXPECT_EQ(out.At(x, y), in ? 255 : 0) << x << "," << y;
      count += out.At(x, y) == 255;
    }
  // The centre, 4 neighbours at distance 1, 4 diagonal ones and 4 at distance 2.
  EXPECT_EQ(count, 13);
}

TEST(ChannelOP, TheImageBorderNeitherGrowsNorErodes) {
  CChannelOP op;
  Mask half(40, 30, 0), out;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 20; ++x) half.At(x, y) = 255;
  ASSERT_EQ(op.ShrinkMask(&half.m, &out.m, 3, 0), 1);
  // The selection fills columns 0 to 19. Column 17 reaches column 20 at distance 3 and goes black,
  // 16 stays, and column 0 stays because the border does not erode.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(out.At(x, y), x < 17 ? 255 : 0) << x << "," << y;
  ASSERT_EQ(op.ExpandMask(&half.m, &out.m, 3), 1);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(out.At(x, y), x < 23 ? 255 : 0) << x << "," << y;
}

TEST(ChannelOP, ThinRingShrinksAway) {
  CChannelOP op;
  // The ring's box is 30 x 20, well over twice the radius, so it is the erosion itself that must
  // empty it: the ring is only 2 pixels thick.
  Mask ring(40, 30, 0), out, grown;
  for (int y = 5; y < 25; ++y)
    for (int x = 5; x < 35; ++x)
      if (x < 7 || x >= 33 || y < 7 || y >= 23) ring.At(x, y) = 200;
  // With the last argument 1, a selection that vanishes releases its pixels but keeps its size.
  ASSERT_EQ(op.ShrinkMask(&ring.m, &out.m, 3, 1), 1);
  EXPECT_TRUE(out.Released());
  EXPECT_EQ(out.W(), 40);
  EXPECT_EQ(out.H(), 30);
  ASSERT_EQ(op.ShrinkMask(&ring.m, &out.m, 3, 0), 1);
  ASSERT_FALSE(out.Released());
  EXPECT_TRUE(out.AllZero());
  // The band of width 6 is then the ring grown by 3.
  ASSERT_EQ(op.EdgeMask(&ring.m, &out.m, 6), 1);
  ASSERT_EQ(op.ExpandMask(&ring.m, &grown.m, 3), 1);
  EXPECT_TRUE(Same(out, grown));
}

TEST(ChannelOP, EdgeBands) {
  CChannelOP op;
  Mask rect(30, 20, 0), out, shrunk, grown;
  for (int y = 4; y < 16; ++y)
    for (int x = 6; x < 24; ++x) rect.At(x, y) = 255;
  // Width 1: the selection's own outermost pixels.
  ASSERT_EQ(op.EdgeMask(&rect.m, &out.m, 1), 1);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool border = rect.At(x, y) && (x == 6 || x == 23 || y == 4 || y == 15);
      ASSERT_EQ(out.At(x, y), border ? 255 : 0) << x << "," << y;
    }
  // Width 5: grown by 2, less shrunk by 3.
  ASSERT_EQ(op.EdgeMask(&rect.m, &out.m, 5), 1);
  ASSERT_EQ(op.ExpandMask(&rect.m, &grown.m, 2), 1);
  ASSERT_EQ(op.ShrinkMask(&rect.m, &shrunk.m, 3, 0), 1);
  // The difference cannot go below 0, since shrinking never raises a pixel and growing never
  // lowers one.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(out.At(x, y), grown.At(x, y) - shrunk.At(x, y)) << x << "," << y;
  // Width 0 (or less): nothing differs, so nothing is kept.
  for (int w : {0, -4}) {
    ASSERT_EQ(op.EdgeMask(&rect.m, &out.m, w), 1);
    EXPECT_TRUE(out.Released());
  }
}

TEST(ChannelOP, SmallPassesAreSquareWindows) {
  CChannelOP op;
  Mask src, work, want;
  Blobs(src, 37, 29, 11, 6);
  for (int grow = 1; grow >= 0; --grow) {
    const int reach = grow ? 2 : 4;  // two passes of 3 x 3 maximum, four of minimum
    // The passes work in place, so each round needs a fresh copy of the source. Two passes of 3 x
    // 3 reach 2 pixels and equal one 5 x 5 window; four equal 9 x 9.
    work.m.CopyFrom(&src.m);
    ASSERT_EQ(grow ? op.Dilate3x3(&work.m) : op.Erode3x3(&work.m), 1);
    for (int y = 0; y < 29; ++y)
      for (int x = 0; x < 37; ++x) {
        int v = grow ? 0 : 255;
        for (int yy = std::max(0, y - reach); yy <= std::min(28, y + reach); ++yy)
          for (int xx = std::max(0, x - reach); xx <= std::min(36, x + reach); ++xx)
            v = grow ? std::max<int>(v, src.At(xx, yy)) : std::min<int>(v, src.At(xx, yy));
        ASSERT_EQ(work.At(x, y), v) << x << "," << y << (grow ? " dilate" : " erode");
      }
  }
}

TEST(ChannelOP, BlurMaskIsTheGaussianBlurOfTheMask) {
  CChannelOP op;
  Mask src(60, 40, 0), got, want;
  for (int y = 10; y < 30; ++y)
    for (int x = 20; x < 40; ++x) src.At(x, y) = 255;
  for (double sigma : {1.5, 6.0}) {
    ASSERT_EQ(op.BlurMask(&src.m, &got.m, sigma), 1);
    CGaussBlur blur;
    ASSERT_EQ(blur.BlurMask8(&src.m, &want.m, sigma), 1);
    EXPECT_TRUE(Same(got, want));
    EXPECT_GT(got.At(30, 20), got.At(20, 20));  // the edge softens on both sides
    EXPECT_GT(got.At(19, 20), 0);
  }
  // The size alone is set, and the result must still be an allocated mask of that size.
  ImageMask8 absent;  // released: counts as all zero
  absent.width = 8, absent.height = 4;
  ASSERT_EQ(op.BlurMask(&absent, &got.m, 2.0), 1);
  EXPECT_EQ(got.W(), 8);
  EXPECT_TRUE(got.AllZero());
}

TEST(ChannelOP, SourceMayAlsoBeTheDestination) {
  CChannelOP op;
  Mask src, copy, want;
  Blobs(src, 50, 40, 3, 6);
  copy.m.CopyFrom(&src.m);
  // The expected result has to be taken first, because the next call overwrites its own source.
  ASSERT_EQ(op.ExpandMask(&copy.m, &want.m, 4), 1);
  ASSERT_EQ(op.ExpandMask(&copy.m, &copy.m, 4), 1);
  EXPECT_TRUE(Same(copy, want));
  EXPECT_EQ(op.ExpandMask(nullptr, &copy.m, 4), 0);
}

}  // namespace
