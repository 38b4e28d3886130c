/*
 * Tests CRotate and CBarrelDistort on generated images, checking size, pixel placement, alpha,
 * cropping, progress messages and replay. RunRotate and RunBarrel fill a parameter block, connect
 * the images and return the result of Run. Flat gives one colour, so changes in alpha or a single
 * marked pixel stand out, while Smooth varies with position, so misplaced pixels show. Both
 * classes are expected to treat alpha differently: a real rotation ignores the source's alpha,
 * while the barrel distortion carries it through.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/geometry/Rotate.h"
#include "tests/algorithms/AlgorithmTestSupport.h"

namespace {

void Flat(ImageBGRA16& img, int w, int h, uint16_t b, uint16_t g, uint16_t r, uint16_t a) {
  img.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      p[0] = b, p[1] = g, p[2] = r, p[3] = a;
    }
}

// Smooth opaque pattern: neighbours differ by at most 60 in any channel.
void Smooth(ImageBGRA16& img, int w, int h) {
  // Channel 0 wraps past 16 bits once x reaches 1093 (1093 * 60 = 65580), which would break the 60
  // limit, so keep the width to 1093 and, for channel 1, the height too.
  img.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      p[0] = (uint16_t)(x * 60), p[1] = (uint16_t)(y * 60), p[2] = (uint16_t)(x * 20 + y * 30), p[3] = 0xFFFF;
    }
}

int RunRotate(const ImageBGRA16& src, ImageBGRA16& dst, double angle, int crop) {
  // Zeroing the block first gives every field a defined value, and size then records its length in
  // bytes.
  RotateParams p{};
  p.size = sizeof p;
  p.angle = angle;
  p.crop = crop;
  CRotate rot;
  // The field takes a non-const pointer. Tests reuse one source for several runs, so they count on
  // the run leaving it unchanged.
  rot.m_pSource = const_cast<ImageBGRA16*>(&src);
  rot.m_pDest = &dst;
  rot.m_pParams = &p;
  return rot.Run();
}

int RunBarrel(const ImageBGRA16& src, ImageBGRA16& dst, double amount, int crop) {
  BarrelDistortParams p{};
  p.size = sizeof p;
  p.amount = amount;
  p.crop = crop;
  CBarrelDistort lens;
  lens.m_pSource = const_cast<ImageBGRA16*>(&src);
  lens.m_pDest = &dst;
  lens.m_pParams = &p;
  return lens.Run();
}

TEST(Rotate, ZeroAngleAndZeroAmountCopyExactly) {
  ImageBGRA16 src, dst;
  FillPattern(src, 37, 23);  // alpha varies, so nothing may be forced opaque
  for (int crop = 0; crop <= 1; ++crop) {
    ASSERT_EQ(RunRotate(src, dst, 0.0, crop), 1);
    EXPECT_TRUE(SameImage(src, dst));
    // Freed so that pixels left from this run cannot satisfy the next comparison.
    dst.Free();
    ASSERT_EQ(RunBarrel(src, dst, 0.0, crop), 1);
    EXPECT_TRUE(SameImage(src, dst));
    dst.Free();
  }
  src.Free();
}

TEST(Rotate, QuarterTurnSwapsTheSides) {
  ImageBGRA16 src, dst;
  Smooth(src, 300, 200);
  ASSERT_EQ(RunRotate(src, dst, M_PI / 2, 0), 1);
  ASSERT_EQ(dst.width, 200);
  ASSERT_EQ(dst.height, 300);
  // Clockwise: destination (x, y) shows source (y, 200 - x); column 0 falls just off the source.
  int worst = 0;
  // Column 1 reads source row 199 and column 199 reads row 1. Column 0 would need row 200, one
  // past the end, so it is checked separately below.
  for (int y = 0; y < 300; ++y)
    for (int x = 1; x < 200; ++x) {
      const uint16_t* d = dst.Pixel(x, y);
      const uint16_t* s = src.Pixel(y, 200 - x);
      ASSERT_EQ(d[3], 0xFFFF) << x << "," << y;
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs((int)d[c] - (int)s[c]));
    }
  // A shift of one source pixel would change channel 0 or 1 by 60, so a limit of 1 allows for
  // rounding but not for misplacement.
  EXPECT_LE(worst, 1);
  for (int y = 0; y < 300; ++y) EXPECT_LT(dst.Pixel(0, y)[3], 0x8000);
  src.Free(), dst.Free();
}

TEST(Rotate, OpaqueInsideTransparentOutsideWithSmoothEdges) {
  ImageBGRA16 src, dst;
  Flat(src, 120, 80, 1000, 30000, 65535, 1234);  // the source's own alpha is not used
  ASSERT_EQ(RunRotate(src, dst, 0.3, 0), 1);
  // The bounding box is truncated, not rounded: 114.64 + 23.64 gives 138 wide, and 76.43 + 35.46 =
  // 111.89 gives 111 high.
  EXPECT_EQ(dst.width, (int)(120 * std::cos(0.3) + 80 * std::sin(0.3)));
  EXPECT_EQ(dst.height, (int)(80 * std::cos(0.3) + 120 * std::sin(0.3)));
  // The disc of radius 35 around the centre stays inside the source at any angle, as half the
  // short side is 40. Its pixels must therefore be exact, with no edge blending.
  const int cx = dst.width / 2, cy = dst.height / 2;
  for (int y = 0; y < dst.height; ++y)
    for (int x = 0; x < dst.width; ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 35 * 35) {
        const uint16_t* p = dst.Pixel(x, y);
        ASSERT_TRUE(p[0] == 1000 && p[1] == 30000 && p[2] == 65535 && p[3] == 0xFFFF) << x << "," << y;
      }
  // Bit 0 of corner picks the right side and bit 1 the bottom, which visits all four corners.
  for (int corner = 0; corner < 4; ++corner)
    EXPECT_EQ(dst.Pixel(corner & 1 ? dst.width - 1 : 0, corner & 2 ? dst.height - 1 : 0)[3], 0);
  int partial = 0;
  for (int y = 0; y < dst.height; ++y) {
    const uint16_t a = dst.Pixel(dst.width / 4, y)[3];
    partial += a > 0 && a < 0xFFFF;
  }
  EXPECT_GE(partial, 2);  // the column crosses both slanted edges
  src.Free(), dst.Free();
}

// Finds |inner| inside |outer|; false when it is no sub-rectangle of it.
bool FindInside(const ImageBGRA16& outer, const ImageBGRA16& inner, int* left, int* top) {
  // Tries each offset from the top left and takes the first match. If inner is larger than outer
  // in either direction, no offset is tried and the result is false.
  for (int t = 0; t + inner.height <= outer.height; ++t)
    for (int l = 0; l + inner.width <= outer.width; ++l) {
      bool same = true;
      // Compares whole rows at 8 bytes per pixel, four 16-bit channels, and stops at the first row
      // that differs.
      for (int y = 0; y < inner.height && same; ++y)
        same = std::memcmp(inner.Row(y), outer.Pixel(l, t + y), (size_t)inner.width * 8) == 0;
      // The comma expression stores both offsets and then yields true; on failure left and top
      // keep their old values.
      if (same) return *left = l, *top = t, true;
    }
  return false;
}

TEST(Rotate, CropKeepsTheAspectAndOnlyVisiblePixels) {
  ImageBGRA16 src, full, crop;
  Smooth(src, 300, 200);
  // The angles cover both directions and a turn past 90 degrees, where the cosine is negative.
  for (double angle : {0.3, -1.1, 2.5}) {
    SCOPED_TRACE(angle);
    ASSERT_EQ(RunRotate(src, full, angle, 0), 1);
    ASSERT_EQ(RunRotate(src, crop, angle, 1), 1);
    ASSERT_LT(crop.width, full.width);
    // The sides are whole pixels, so the ratio can only match approximately.
    EXPECT_NEAR((double)crop.width / crop.height, (double)full.width / full.height, 0.03);
    for (int y = 0; y < crop.height; ++y)
      for (int x = 0; x < crop.width; ++x) ASSERT_NE(crop.Pixel(x, y)[3], 0) << x << "," << y;
    // It is the unrotated result's centred rectangle, and two pixels more on each side would
    // reach a transparent corner.
    int l = 0, t = 0;
    ASSERT_TRUE(FindInside(full, crop, &l, &t));
    EXPECT_LE(std::abs(l - (full.width - crop.width - l)), 1);
    EXPECT_LE(std::abs(t - (full.height - crop.height - t)), 1);
    // The last cropped column is l + crop.width - 1, so adding 1 to l + crop.width lands two
    // pixels beyond it, matching l - 2 on the other side.
    const int l2 = l - 2, t2 = t - 2, r2 = l + crop.width + 1, b2 = t + crop.height + 1;
    // Checked before the pixels are read, since a negative coordinate would lie outside the image.
    ASSERT_GE(l2, 0);
    ASSERT_GE(t2, 0);
    EXPECT_TRUE(full.Pixel(l2, t2)[3] == 0 || full.Pixel(r2, t2)[3] == 0 || full.Pixel(l2, b2)[3] == 0 ||
                full.Pixel(r2, b2)[3] == 0);
  }
  src.Free(), full.Free(), crop.Free();
}

TEST(Rotate, TinySourcesAreReadInBounds) {
  ImageBGRA16 src, dst;
  // Sources of 1 x 1 and 2 x 1 have no row below and hardly any neighbours to blend with, and even
  // a cropped result must keep at least one column.
  for (int w : {1, 2}) {
    Flat(src, w, 1, 7, 8, 9, 10);
    ASSERT_EQ(RunRotate(src, dst, 0.7, 1), 1);
    EXPECT_GE(dst.width, 1);
    ASSERT_EQ(RunBarrel(src, dst, 0.5, 1), 1);
    EXPECT_GE(dst.width, 1);
  }
  src.Free(), dst.Free();
}

TEST(BarrelDistort, KeepsTheCentreAndTheSourceAlpha) {
  ImageBGRA16 src, dst;
  Flat(src, 300, 200, 500, 600, 700, 40000);
  // Marks the centre, width / 2 and height / 2. Finding exactly 9999 there afterwards shows that
  // the point neither moved nor blended with the surrounding 500.
  src.Pixel(150, 100)[0] = 9999;
  ASSERT_EQ(RunBarrel(src, dst, 0.5, 0), 1);
  ASSERT_EQ(dst.width, 300);
  ASSERT_EQ(dst.height, 200);
  EXPECT_EQ(dst.Pixel(150, 100)[0], 9999);
  EXPECT_EQ(dst.Pixel(150, 100)[3], 40000);
  EXPECT_EQ(dst.Pixel(100, 80)[3], 40000);
  // The corners are pulled in from beyond the source.
  EXPECT_EQ(dst.Pixel(0, 0)[3], 0);
  EXPECT_EQ(dst.Pixel(299, 199)[3], 0);

  // The crop tests the corners and the edge midpoints.
  for (double amount : {0.5, -0.5}) {
    SCOPED_TRACE(amount);
    ASSERT_EQ(RunBarrel(src, dst, amount, 1), 1);
    ASSERT_LT(dst.width, 300);
    EXPECT_NEAR((double)dst.width / dst.height, 1.5, 0.03);
    const int r = dst.width - 1, b = dst.height - 1, mx = dst.width / 2, my = dst.height / 2;
    // Four corners, then the midpoints of the top, bottom, left and right edges. Depending on the
    // sign of amount, either group may be the first to leave the source.
    const int pts[8][2] = {{0, 0}, {r, 0}, {0, b}, {r, b}, {mx, 0}, {mx, b}, {0, my}, {r, my}};
    for (const auto& p : pts) EXPECT_NE(dst.Pixel(p[0], p[1])[3], 0) << p[0] << "," << p[1];
  }
  src.Free(), dst.Free();
}

TEST(BarrelDistort, ReportsEveryTenthRow) {
  SinkScope scope;
  ImageBGRA16 src, dst;
  // With 100 rows the wanted values fit row * 90 / 100: row 10 gives 9, row 90 gives 81, and a
  // closing 100 follows.
  Flat(src, 50, 100, 1, 2, 3, 0xFFFF);
  ASSERT_EQ(RunBarrel(src, dst, 0.2, 0), 1);
  std::vector<uint64_t> got;
  // Keeps the posting order, so the comparison also catches repeated, missing or swapped reports.
  for (const PostedMessage& m : scope.sink.Messages()) got.push_back(m.wParam);
  // The opening 0 equals the starting value and is not posted again.
  const std::vector<uint64_t> want = {9, 18, 27, 36, 45, 54, 63, 72, 81, 100};
  EXPECT_EQ(got, want);
  src.Free(), dst.Free();
}

TEST(Rotate, StoredStepsReplayAsADirectRun) {
  ImageBGRA16 src, direct, replayed;
  Smooth(src, 64, 48);
  ASSERT_TRUE(IsReplayable(ALG_ROTATE));
  ASSERT_TRUE(IsReplayable(ALG_BARREL_DISTORT));
  ReplayTarget target;
  target.source = &src;
  target.dest = &replayed;

  RotateParams rp{};
  // These values must equal the arguments of the direct run below, or the two images cannot be
  // compared.
  rp.size = sizeof rp, rp.angle = -0.4, rp.crop = 1;
  ASSERT_EQ(RunRotate(src, direct, -0.4, 1), 1);
  ASSERT_EQ(ReplayAlgorithmStep(ALG_ROTATE, reinterpret_cast<const uint8_t*>(&rp), sizeof rp, target), 1);
  EXPECT_TRUE(SameImage(direct, replayed));

  BarrelDistortParams bp{};
  // crop stays 0 from the initialiser, matching the last argument of RunBarrel.
  bp.size = sizeof bp, bp.amount = 0.3;
  ASSERT_EQ(RunBarrel(src, direct, 0.3, 0), 1);
  ASSERT_EQ(ReplayAlgorithmStep(ALG_BARREL_DISTORT, reinterpret_cast<const uint8_t*>(&bp), sizeof bp, target), 1);
  EXPECT_TRUE(SameImage(direct, replayed));
  // A record that claims more bytes than were stored is refused.
  EXPECT_EQ(ReplayAlgorithmStep(ALG_ROTATE, reinterpret_cast<const uint8_t*>(&rp), 12, target), 0);
  src.Free(), direct.Free(), replayed.Free();
}

}  // namespace
