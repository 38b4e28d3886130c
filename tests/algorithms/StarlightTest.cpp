/*
 * Checks CStarlight against slow references that apply its rules pixel by pixel. ReferenceMaxima
 * repeats the thinning of scores, and ReferenceStars stamps a star for each point a run has found,
 * with a kernel built by the same object, so finding points and drawing them are tested apart. The
 * destination must be prepared before a run: its size has to match the source, its alpha must
 * survive and its colour gets replaced. FillAlpha does this for most tests, with marker values
 * that show what was written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "AlgorithmTestSupport.h"
#include "algorithms/filters/Starlight.h"
#include "core/ImageCodec.h"
#include "platform/Parallel.h"
#include "platform/Text.h"

namespace {

// The in-place rule as stated: a score survives only when it is the last maximum of its window,
// zeroed scores counting as 0 for the windows after.
void ReferenceMaxima(std::vector<uint8_t>& s, int32_t w, int32_t h, int32_t r) {
  // Scores are zeroed in the array being scanned, so row order is part of the rule. In a row 7, 6,
  // 5 with r = 1, the 6 falls to the 7; then the 5 sees a 0 on its left and stays, although the
  // untouched 6 would have beaten it.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (!s[(size_t)y * w + x]) continue;
      int32_t best = -1, last = -1;
      for (int32_t yy = std::max(y - r, 0); yy <= std::min(y + r, h - 1); ++yy)
        for (int32_t xx = std::max(x - r, 0); xx <= std::min(x + r, w - 1); ++xx) {
          const int32_t v = s[(size_t)yy * w + xx];
          // With >= the last of several equal scores wins, so of two equal neighbours the earlier
          // one is zeroed.
          if (v >= best) best = v, last = yy * w + xx;
        }
      if (last != y * w + x) s[(size_t)y * w + x] = 0;
    }
}

// A four-armed star: two thin crossing bars with soft ends.
ImageMask8 Cross(int32_t side = 65) {
  ImageMask8 m;
  m.Create(side, side);
  const int32_t c = side / 2;
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x) {
      const int32_t dx = std::abs(x - c), dy = std::abs(y - c);
      const int32_t along = std::max(dx, dy), across = std::min(dx, dy);
      // Dividing by c + 1 keeps the tips of the arms above zero: for side 65, c is 32, the centre
      // is 255 and the tip is 255 - 247 = 8. Each bar is three pixels wide.
      m.Row(y)[x] = across <= 1 ? (uint8_t)(255 - along * 255 / (c + 1)) : 0;
    }
  return m;
}

// A dark, grainy sky with small bright points, one of them in the top-left corner.
ImageBGRA16 NightScene(int32_t w, int32_t h) {
  ImageBGRA16 img;
  img.Create(w, h);
  std::mt19937 rng(4);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      const uint16_t n = (uint16_t)(1500 + rng() % 800);
      p[0] = (uint16_t)(n + 600), p[1] = n, p[2] = n, p[3] = 65535;
    }
  const int32_t pts[][5] = {{0, 0, 65535, 65535, 65535},      {w / 3, h / 4, 65535, 60000, 40000},
                            {w / 2, h / 2, 50000, 62000, 65535}, {w - 4, h - 3, 65535, 65535, 65535},
                            {w / 5, 3 * h / 4, 65535, 65535, 52000}};
  for (const auto& q : pts)
    for (int32_t y = q[1]; y < std::min(q[1] + 3, h); ++y)
      for (int32_t x = q[0]; x < std::min(q[0] + 3, w); ++x) {
        uint16_t* p = img.Pixel(x, y);
        p[0] = (uint16_t)q[2], p[1] = (uint16_t)q[3], p[2] = (uint16_t)q[4];
      }
  return img;
}

// params.starShape points at this object's own mask, which the destructor frees. The parameters
// are therefore good for as long as the Star lives, and a Star is used where it was built and not
// copied.
struct Star {
  StarlightParams params;
  ImageMask8 shape = Cross();
  Star() {
    params.starShape = &shape;
    params.radius = 12;
    params.amount = 20;
    params.highlight = 60;
  }
  ~Star() { shape.Free(); }
};

// The overlay stamped point after point and added, as the rules state it.
ImageBGRA16 ReferenceStars(const ImageBGRA16& src, const CStarlight& alg, const ImageBGRA8& kernel, int32_t amount) {
  const int32_t W = src.width, H = src.height, R = kernel.width / 2;
  std::vector<uint16_t> overlay((size_t)W * H * 4, 0);
  auto stamp = [&](int32_t x, int32_t y, int32_t v) {
    // A neighbour stamp of a border point can fall outside, where there is no source pixel to take
    // the colour from. Quarter stamps of values below 4 are 0.
    if (x < 0 || y < 0 || x >= W || y >= H || v == 0) return;
    const uint16_t* S = src.Pixel(x, y);
    for (int32_t dy = -R; dy <= R; ++dy)
      for (int32_t dx = -R; dx <= R; ++dx) {
        if (x + dx < 0 || y + dy < 0 || x + dx >= W || y + dy >= H) continue;
        const uint8_t* K = kernel.Pixel(dx + R, dy + R);
        const int64_t kb = v * K[0] / 100, kg = v * K[1] / 100, kr = v * K[2] / 100;
        if (kb + kg + kr == 0) continue;
        uint16_t* o = &overlay[((size_t)(y + dy) * W + x + dx) * 4];
        // The star takes its colour from the source pixel under its centre, S, not from the pixel
        // it covers. With v = 200, K = 255 and S = 65535 this adds 510 * 65535 / 30000 = 1114.
        // Each stamp is truncated by itself, so summing first and dividing once would give other
        // bytes.
        o[2] = (uint16_t)std::min<int64_t>(o[2] + kr * S[2] / 30000, 65535);
        o[1] = (uint16_t)std::min<int64_t>(o[1] + kg * S[1] / 30000, 65535);
        o[0] = (uint16_t)std::min<int64_t>(o[0] + kb * S[0] / 30000, 65535);
      }
  };
  // A point leaves up to nine stamps: its full value at the centre, half at the four direct
  // neighbours and a quarter at the diagonals.
  for (const StarPoint& p : alg.m_points) {
    stamp(p.x, p.y, p.value);
    stamp(p.x - 1, p.y, p.value / 2);
    stamp(p.x, p.y - 1, p.value / 2);
    stamp(p.x + 1, p.y, p.value / 2);
    stamp(p.x, p.y + 1, p.value / 2);
    for (int dy : {-1, 1})
      for (int dx : {-1, 1}) stamp(p.x + dx, p.y + dy, p.value / 4);
  }
  ImageBGRA16 out;
  out.CopyFrom(&src);
  // amount counts in tenths: 20 adds the overlay twice, so the 1114 above becomes 2228 before the
  // clamp to 16 bits.
  for (size_t i = 0; i < (size_t)W * H; ++i)
    for (int c = 0; c < 3; ++c)
      out.Pixels()[i * 4 + c] =
          (uint16_t)std::clamp<int64_t>(src.Pixels()[i * 4 + c] + amount * overlay[i * 4 + c] / 10, 0, 65535);
  return out;
}

// Colour 7 marks pixels that a run has not written. Callers pick an alpha unlike the source's, so
// a run that copies whole pixels is noticed.
void FillAlpha(ImageBGRA16& img, const ImageBGRA16& like, uint16_t alpha) {
  img.Create(like.width, like.height);
  for (uint32_t i = 0; i < img.pixelCount; ++i) {
    uint16_t* p = img.Pixels() + i * 4;
    p[0] = p[1] = p[2] = 7;
    p[3] = alpha;
  }
}

TEST(Starlight, WindowFollowsTheHighlight) {
  EXPECT_EQ(CStarlight::WindowRadius(100), 5);  // 11 x 11
  EXPECT_EQ(CStarlight::WindowRadius(0), 30);   // 61 x 61
  // All three values fit 30 - highlight / 4.
  EXPECT_EQ(CStarlight::WindowRadius(60), 15);
  // Two equal points: the later survives alone inside one window, both when just out of reach.
  for (int32_t gap : {5, 6, 30, 31}) {
    const int32_t r = gap <= 6 ? 5 : 30;
    std::vector<uint8_t> s(80 * 40, 0);
    s[20 * 80 + 10] = 90;
    s[20 * 80 + 10 + gap] = 90;
    ASSERT_EQ(CStarlight::KeepLocalMaxima(s.data(), 80, 40, r), 1);
    // At gap 5 with r = 5 the later point is still inside the earlier one's window, so the earlier
    // is zeroed. At gap 6 neither sees the other and both stay; 30 and 31 repeat this for the
    // largest window.
    EXPECT_EQ(s[20 * 80 + 10], gap > r ? 90 : 0) << gap;
    EXPECT_EQ(s[20 * 80 + 10 + gap], 90) << gap;
  }
}

TEST(Starlight, LocalMaximaMatchTheInPlaceRule) {
  std::mt19937 rng(21);
  for (int density : {3, 30, 100})
    for (int32_t r : {0, 1, 3, 5, 9}) {
      const int32_t w = 70, h = 45;
      std::vector<uint8_t> s((size_t)w * h);
      // Scores run from 1 to 12, so ties are frequent and the choice of the last one is put to
      // use. With r = 0 a window holds just its own score, so nothing may change.
      for (auto& v : s) v = (int)(rng() % 100) < density ? (uint8_t)(1 + rng() % 12) : 0;
      std::vector<uint8_t> expected = s;
      ReferenceMaxima(expected, w, h, r);
      ASSERT_EQ(CStarlight::KeepLocalMaxima(s.data(), w, h, r), 1);
      ASSERT_EQ(s, expected) << "density " << density << " r " << r;
    }
}

TEST(Starlight, PicturesWithoutStandingOutPointsStayTheSame) {
  struct Case {
    const char* name;
    uint16_t background, point;
  };
  // Bright but flat; standing out but not above 40000; above 40000 but less than 10000 above
  // the surroundings.
  for (const Case& c : {Case{"flat", 60000, 60000}, Case{"dim", 0, 39000}, Case{"low", 38000, 47000}}) {
    ImageBGRA16 src, dst;
    src.Create(200, 150);
    for (uint32_t i = 0; i < src.pixelCount; ++i) {
      uint16_t* p = src.Pixels() + i * 4;
      p[0] = p[1] = p[2] = c.background;
      p[3] = 65535;
    }
    // In the last case this 2 x 2 block stands 9000 above its surroundings, 1000 short of the
    // limit.
    for (int32_t y = 70; y < 72; ++y)
      for (int32_t x = 90; x < 92; ++x) {
        uint16_t* p = src.Pixel(x, y);
        p[0] = p[1] = p[2] = c.point;
      }
    FillAlpha(dst, src, 1234);
    Star star;
    CStarlight alg;
    alg.m_nSeed = 1;
    alg.m_pSource = &src;
    alg.m_pDest = &dst;
    alg.m_pParams = &star.params;
    ASSERT_EQ(alg.Run(), 1) << c.name;
    EXPECT_TRUE(alg.m_points.empty()) << c.name;
    for (uint32_t i = 0; i < src.pixelCount; ++i) {
      ASSERT_EQ(std::memcmp(dst.Pixels() + i * 4, src.Pixels() + i * 4, 6), 0) << c.name << " " << i;
      ASSERT_EQ(dst.Pixels()[i * 4 + 3], 1234);
    }
    src.Free();
    dst.Free();
  }
}

// A night scene gets its stars as the rules stamp them, the corner point's star clipped to the
// picture; the same seed gives the same bytes with one thread or many.
TEST(Starlight, StarsFollowTheRulesAndTheSeed) {
  ImageBGRA16 src = NightScene(300, 200);
  for (uint8_t colorful : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "colorful " << (int)colorful);
    Star star;
    star.params.colorful = colorful;
    star.params.rotation = colorful ? 0.3 : 0.0;
    ImageBGRA16 first;
    std::vector<StarPoint> points;
    // The single-thread run has to come first: it is checked against the reference and then kept
    // in first and points, which the run with eight threads is compared with.
    for (int threads : {1, 8}) {
      platform::ParallelLimit limit(threads);
      ImageBGRA16 dst;
      FillAlpha(dst, src, 999);
      CStarlight alg;
      alg.m_nSeed = 42;
      alg.m_pSource = &src;
      alg.m_pDest = &dst;
      alg.m_pParams = &star.params;
      ASSERT_EQ(alg.Run(), 1);
      ASSERT_GE(alg.m_points.size(), 4u);
      if (threads == 1) {
        // Every planted point is found, the corner one at the corner.
        EXPECT_LE(alg.m_points.front().x, 2);
        EXPECT_LE(alg.m_points.front().y, 2);
        ImageBGRA8 kernel;
        ASSERT_EQ(alg.BuildStarKernel(&kernel), 1);
        ImageBGRA16 expected = ReferenceStars(src, alg, kernel, star.params.amount);
        for (uint32_t i = 0; i < src.pixelCount; ++i) {
          ASSERT_EQ(std::memcmp(dst.Pixels() + i * 4, expected.Pixels() + i * 4, 6), 0) << i;
          ASSERT_EQ(dst.Pixels()[i * 4 + 3], 999);
        }
        // The upright corner star shows along the picture's edges.
        const StarPoint corner = alg.m_points.front();
        // With radius 12 a pixel 8 steps from the centre lies on an arm. The rotation of 0.3 turns
        // the arms away from the edges, so the colourful star is not checked here.
        if (!colorful) {
          EXPECT_GT(dst.Pixel(corner.x + 8, corner.y)[1], src.Pixel(corner.x + 8, corner.y)[1] + 1000);
          EXPECT_GT(dst.Pixel(corner.x, corner.y + 8)[1], src.Pixel(corner.x, corner.y + 8)[1] + 1000);
        }
        first.CopyFrom(&dst);
        points = alg.m_points;
        expected.Free();
        kernel.Free();
      } else {
        EXPECT_TRUE(SameImage(dst, first));
        ASSERT_EQ(alg.m_points.size(), points.size());
        for (size_t i = 0; i < points.size(); ++i) {
          EXPECT_EQ(alg.m_points[i].x, points[i].x);
          EXPECT_EQ(alg.m_points[i].y, points[i].y);
          EXPECT_EQ(alg.m_points[i].value, points[i].value);
        }
      }
      dst.Free();
    }
    first.Free();
  }
  src.Free();
}

TEST(Starlight, AmountZeroReturnsTheSource) {
  ImageBGRA16 src = NightScene(120, 90), dst;
  FillAlpha(dst, src, 5);
  Star star;
  star.params.amount = 0;
  ASSERT_EQ(RunAlgorithmOnce<CStarlight>(star.params, src, dst), 1);
  for (uint32_t i = 0; i < src.pixelCount; ++i) {
    ASSERT_EQ(std::memcmp(dst.Pixels() + i * 4, src.Pixels() + i * 4, 6), 0) << i;
    ASSERT_EQ(dst.Pixels()[i * 4 + 3], 5);
  }
  src.Free();
  dst.Free();
}

TEST(Starlight, ColorfulKernelHasHueRings) {
  Star star;
  // A solid square lights the whole kernel, so each pixel can show its ring colour. The mask
  // object stays the same through Free and Create, so the pointer in params still holds.
  star.shape.Free();
  star.shape.Create(40, 40);
  std::memset(star.shape.data, 255, 40 * 40);
  star.params.radius = 20;
  star.params.colorful = 1;
  CStarlight alg;
  alg.m_params = star.params;
  ImageBGRA8 kernel;
  ASSERT_EQ(alg.BuildStarKernel(&kernel), 1);
  ASSERT_EQ(kernel.width, 41);
  ASSERT_EQ(kernel.height, 41);
  for (int32_t y = 0; y < 41; ++y)
    for (int32_t x = 0; x < 41; ++x) {
      uint8_t p[4];
      std::memcpy(p, kernel.Pixel(x, y), 4);
      ConvertBGRA8ToHSL(p, 1);
      // d is 1 at the middle of an edge, where the hue is 400 % 256 = 144, and about 1.414 in a
      // corner, where it is 565 % 256 = 53. The hues start over at 0.64 of the radius.
      const double d = std::sqrt((double)(x - 20) * (x - 20) + (double)(y - 20) * (y - 20)) / 20;
      const int expectedHue = (int)std::trunc(400 * d) % 256;
      // Hue is a circle, so the shorter way round counts: 254 and 1 are 253 apart one way and 2
      // the other. The tolerance covers 8-bit rounding.
      const int diff = std::abs((int)p[2] - expectedHue) % 255;
      EXPECT_LE(std::min(diff, 255 - diff), 3) << x << "," << y;
      EXPECT_NEAR(p[0], 170, 2) << x << "," << y;
    }
  // Without the rings the kernel keeps the star's grey.
  alg.m_params.colorful = 0;
  ASSERT_EQ(alg.BuildStarKernel(&kernel), 1);
  for (int32_t y = 0; y < 41; ++y)
    for (int32_t x = 0; x < 41; ++x) {
      const uint8_t* p = kernel.Pixel(x, y);
      ASSERT_EQ(p[0], 255);
      ASSERT_EQ(p[1], 255);
      ASSERT_EQ(p[2], 255);
    }
  kernel.Free();
}

TEST(Starlight, RefusesAMisfitDestinationOrNoStar) {
  ImageBGRA16 src = NightScene(120, 90), dst;
  Star star;
  // One column too narrow. The byte pattern fills alpha as well, so a refused run that still wrote
  // something would show.
  dst.Create(119, 90);
  std::memset(dst.data, 0x5A, dst.byteSize);
  EXPECT_EQ(RunAlgorithmOnce<CStarlight>(star.params, src, dst), 0);
  for (uint32_t i = 0; i < dst.byteSize; ++i) ASSERT_EQ(dst.data[i], 0x5A);
  dst.Free();
  EXPECT_EQ(RunAlgorithmOnce<CStarlight>(star.params, src, dst), 0);  // no pixels at all
  FillAlpha(dst, src, 3);
  star.params.starShape = nullptr;
  EXPECT_EQ(RunAlgorithmOnce<CStarlight>(star.params, src, dst), 0);
  EXPECT_EQ(dst.Pixels()[0], 7);
  src.Free();
  dst.Free();
}

bool SavePicture(const ImageBGRA16& image, const std::string& name) {
  ImageBGRA8 picture;
  const std::string path = std::string(QV_BIN_DIR) + "/../" + name + ".png";
  // The file is written only if the conversion worked; the picture is freed either way.
  const int ok = image.ToBGRA8(&picture) && picture.SaveFile(platform::FromUtf8(path).c_str(), 0);
  picture.Free();
  return ok;
}

// A night street with lamps and lit windows, with grey and with rainbow stars, written beside
// the build for a look.
TEST(Starlight, NightSceneForALook) {
  const int32_t w = 720, h = 480;
  ImageBGRA16 src;
  src.Create(w, h);
  std::mt19937 rng(8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = src.Pixel(x, y);
      const int32_t n = (int32_t)(rng() % 400);
      const bool building = y > 200 && (x / 90) % 2 == 0 && y > 200 + (x % 90) / 3;
      // The sky darkens downwards. On the last row blue is still 5000 - 2874 = 2126 before the
      // grain, so the value cannot drop below zero and wrap in the cast.
      p[0] = (uint16_t)((building ? 1500 : 5000 - y * 6) + n);
      p[1] = (uint16_t)((building ? 1300 : 2500 - y * 2) + n);
      p[2] = (uint16_t)((building ? 1200 : 1200) + n);
      p[3] = 65535;
    }
  const uint16_t lamps[][3] = {{30000, 55000, 65535}, {65535, 65535, 65535}, {65535, 50000, 30000}};
  for (int i = 0; i < 24; ++i) {
    // The largest start is column 699 and row 449, so the 3 x 3 lamps fit without clipping.
    const int32_t x = 20 + (int32_t)(rng() % 680), y = 30 + (int32_t)(rng() % 420);
    const uint16_t* c = lamps[rng() % 3];
    for (int32_t dy = 0; dy < 3; ++dy)
      for (int32_t dx = 0; dx < 3; ++dx) std::memcpy(src.Pixel(x + dx, y + dy), c, 6);
  }
  for (uint8_t colorful : {0, 1}) {
    Star star;
    star.params.radius = 40;
    star.params.amount = 25;
    star.params.rotation = 0.35;
    star.params.colorful = colorful;
    ImageBGRA16 dst;
    dst.CopyFrom(&src);
    CStarlight alg;
    alg.m_nSeed = 3;
    alg.m_pSource = &src;
    alg.m_pDest = &dst;
    alg.m_pParams = &star.params;
    ASSERT_EQ(alg.Run(), 1);
    // Lamps at random places can overlap or share a window, whose radius is 15 at highlight 60.
    // Fewer points than lamps are therefore accepted, but not more than the 24 placed.
    EXPECT_GE(alg.m_points.size(), 15u);
    EXPECT_LE(alg.m_points.size(), 24u);
    ASSERT_TRUE(SavePicture(dst, colorful ? "starlight-night-colorful" : "starlight-night"));
    dst.Free();
  }
  src.Free();
}

}  // namespace
