#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AlgorithmTestSupport.h"
#include "algorithms/filters/AntiShakeBlur.h"
#include "algorithms/geometry/ImageSize.h"
#include "core/ColorTables.h"
#include "platform/Parallel.h"
#include "platform/Text.h"

namespace {

// A textured scene in linear light with small point lights and dark points. The lights are far
// brighter than white, as street lights at night are: their blurred trails still clip.
struct Scene {
  int32_t w, h;
  std::vector<double> light[3];  // B, G, R, linear; 1 = white
  Scene(int32_t width, int32_t height, bool dots) : w(width), h(height) {
    for (auto& l : light) l.assign((size_t)w * h, 0.0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const double t = 120 + 20 * std::sin(x * 0.045) * std::cos(y * 0.037) + kA1 * std::sin(x * 0.25 + y * 0.13) +
                         kA2 * std::sin(x * 0.38 - y * 0.21);
        const double sRgb[3] = {t - 20, t, t + 25};
        for (int c = 0; c < 3; ++c) light[c][(size_t)y * w + x] = Linear(sRgb[c]);
      }
    if (!dots) return;
    // Lamps on dark plates, at the same place within the reduced copies' pixels, so that every
    // spot is refined to the same point of its trail.
    for (int32_t cy = kFirst; cy < h - kFirst; cy += kSpaceY)
      for (int32_t cx = kFirst + (cy / kSpaceY % 2) * kSpaceX / 2; cx < w - kFirst; cx += kSpaceX) {
        for (int32_t y = std::max(cy - kPlate, 0); y <= std::min(cy + kPlate, h - 1); ++y)
          for (int32_t x = std::max(cx - kPlate, 0); x <= std::min(cx + kPlate, w - 1); ++x) {
            const double r = std::hypot(x - cx, y - cy);
            const double u = std::clamp((kPlate - r) / (kPlate - kFlat), 0.0, 1.0);
            const double weight = u * u * (3 - 2 * u);
            for (auto& l : light) l[(size_t)y * w + x] = (1 - weight) * l[(size_t)y * w + x] + weight * Linear(30);
          }
        for (auto& l : light) l[(size_t)cy * w + cx] = kLight;
      }
  }
  static double Linear(double level) {
    const double v = level / 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  }
  // Horizontal motion over `length` pixels, centred, as the sensor integrates it.
  Scene Blurred(int32_t length) const {
    Scene b = *this;
    for (int c = 0; c < 3; ++c)
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          double s = 0;
          for (int32_t i = -length / 2; i <= length / 2; ++i) s += light[c][(size_t)y * w + std::clamp(x + i, 0, w - 1)];
          b.light[c][(size_t)y * w + x] = s / length;
        }
    return b;
  }
  double Level(int c, int32_t x, int32_t y) const {
    return SrgbEncodeTable[(int32_t)std::lround(std::min(light[c][(size_t)y * w + x], 1.0) * 65535)];
  }
  void ToImage(ImageBGRA16& image) const {
    image.Create(w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint16_t* p = image.Pixel(x, y);
        for (int c = 0; c < 3; ++c) p[c] = (uint16_t)std::lround(std::min(light[c][(size_t)y * w + x], 1.0) * 65535);
        p[3] = (uint16_t)(40000 + x % 100);
      }
  }
  static constexpr int32_t kFirst = 39, kSpaceX = 144, kSpaceY = 132;
  static constexpr double kLight = 12.0;
  static constexpr double kA1 = 20.0, kA2 = 20.0;
  // The plates are flat within kFlat pixels, where the refinement looks, and fade out by kPlate.
  static constexpr int32_t kPlate = 30, kFlat = 18;
};

// PSNR of the green channel's 8-bit levels against the sharp scene, away from the borders.
double Psnr(const ImageBGRA16& image, const Scene& sharp) {
  double se = 0;
  int64_t n = 0;
  for (int32_t y = 30; y < sharp.h - 30; ++y)
    for (int32_t x = 30; x < sharp.w - 30; ++x) {
      const double d = SrgbEncodeTable[image.Pixel(x, y)[1]] - sharp.Level(1, x, y);
      se += d * d;
      ++n;
    }
  return 10 * std::log10(255.0 * 255.0 / (se / n));
}

int RunAntiShake(CAntiShakeBlur& alg, ImageBGRA16& src, ImageBGRA16& dst) {
  alg.m_pSource = &src;
  alg.m_pDest = &dst;
  return alg.Run();
}

TEST(AntiShakeBlur, PhotoWithoutSpotsIsLeftAlone) {
  const Scene scene(420, 300, false);
  ImageBGRA16 src, dst;
  scene.ToImage(src);
  dst.CopyFrom(&src);
  CAntiShakeBlur alg;
  EXPECT_EQ(RunAntiShake(alg, src, dst), 0);
  EXPECT_TRUE(alg.m_spots.empty());
  EXPECT_TRUE(SameImage(src, dst));
  // Too small to reduce at all.
  ImageBGRA16 tiny, tinyDst;
  tiny.Create(5, 5);
  EXPECT_EQ(RunAntiShake(alg, tiny, tinyDst), 0);
  for (ImageBGRA16* i : {&src, &dst, &tiny, &tinyDst}) i->Free();
}

TEST(AntiShakeBlur, DetectsIsolatedExtremesAtOneSixth) {
  ImageMask8 grey;
  grey.Create(30, 20);
  std::memset(grey.data, 100, (size_t)30 * 20);
  *grey.Pixel(7, 9) = 220;   // bright spot
  *grey.Pixel(20, 5) = 10;   // dark spot
  *grey.Pixel(0, 12) = 255;   // on the border: never a centre
  *grey.Pixel(14, 15) = 220;  // a neighbour halfway between rejects it
  *grey.Pixel(15, 15) = 160;
  *grey.Pixel(25, 15) = 112;  // too faint for its surroundings
  CAntiShakeBlur alg;
  ASSERT_EQ(alg.DetectSpots(grey), 2);
  EXPECT_EQ(alg.m_spots[0].x, 20 * 6 + 3);
  EXPECT_EQ(alg.m_spots[0].y, 5 * 6 + 3);
  EXPECT_EQ(alg.m_spots[0].bright, 0);
  EXPECT_EQ(alg.m_spots[1].x, 7 * 6 + 3);
  EXPECT_EQ(alg.m_spots[1].y, 9 * 6 + 3);
  EXPECT_EQ(alg.m_spots[1].bright, 1);
  grey.Free();
}

TEST(AntiShakeBlur, RefinementDropsSpotsNearTheBorders) {
  // A 200 x 160 photo: its half-size grey is 100 x 80; a kept spot lies 27 or more pixels inside.
  struct Case {
    int32_t a, b;  // the dot at half size
    bool kept;
  };
  const Case cases[] = {{13, 40, true},  {12, 40, false}, {86, 40, true},  {87, 40, false},
                        {50, 13, true},  {50, 12, false}, {50, 66, true},  {50, 67, false}};
  for (bool bright : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.a << ", " << c.b << (bright ? " bright" : " dark"));
      ImageMask8 half;
      half.Create(100, 80);
      std::memset(half.data, bright ? 50 : 200, (size_t)100 * 80);
      *half.Pixel(c.a, c.b) = bright ? 255 : 20;
      CAntiShakeBlur alg;
      alg.m_spots = {{2 * c.a + 1 + 6, 2 * c.b + 1 - 4, 0}};  // the coarse position is a little off
      ASSERT_EQ(alg.RefineSpots(half, 200, 160), c.kept ? 1 : 0);
      if (c.kept) {
        EXPECT_EQ(alg.m_spots[0].x, 2 * c.a + 1);
        EXPECT_EQ(alg.m_spots[0].y, 2 * c.b + 1);
        EXPECT_EQ(alg.m_spots[0].bright, bright ? 1 : 0);
      }
      half.Free();
    }
  }
}

TEST(AntiShakeBlur, ReducedGreyAndRefinementMatchTheWholePictures) {
  // Whole and fractional factors along either side, and odd sizes; extreme levels included.
  struct Case {
    int32_t sw, sh, w, h;
  };
  const Case cases[] = {{64, 48, 32, 24}, {65, 49, 32, 24}, {64, 49, 32, 24}, {65, 48, 32, 24}, {61, 47, 10, 7},
                        {60, 42, 10, 7},  {7, 9, 3, 4},     {200, 160, 100, 80}, {401, 301, 66, 50}, {6, 6, 1, 1}};
  std::mt19937 rng(11);
  size_t kept = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h);
    ImageBGRA16 src, reduced;
    src.Create(c.sw, c.sh);
    for (uint32_t i = 0; i < 4 * src.pixelCount; ++i)
      src.Pixels()[i] = rng() % 4 == 0 ? (rng() % 2 ? 65535 : 0) : (uint16_t)rng();
    CImageSize size;
    size.m_params.sharpness = 100;
    ImageMask8 expected, grey;
    ASSERT_EQ(size.ResampleArea(&src, &reduced, c.w, c.h), 1);
    ASSERT_EQ(reduced.ToGray8(&expected), 1);
    // The whole picture in one pass, with the luminance levels of every source pixel.
    std::vector<uint8_t> levels(src.pixelCount, 0);
    ASSERT_EQ(CAntiShakeBlur::ReduceWithLevels(src, c.w, c.h, &grey, levels.data()), 1);
    EXPECT_EQ(std::memcmp(grey.data, expected.data, (size_t)c.w * c.h), 0);
    ImageBGRA16 ycc;
    ycc.CopyFrom(&src);
    ycc.RGBToYCbCr();
    for (uint32_t i = 0; i < src.pixelCount; ++i)
      ASSERT_EQ(levels[i], SrgbEncodeTable[ycc.Pixels()[4 * i + 2]]) << i % c.sw << ", " << i / c.sw;
    ycc.Free();

    // Refined and summed in one pass, with half-size grey values only where the refinement
    // reads, the spots and the kernel are those of the whole grey images: spots by the borders,
    // overlapping and apart.
    if (c.w == c.sw / 2 && c.h == c.sh / 2) {
      CAntiShakeBlur whole, merged;
      whole.m_spots = {{3, 3, 1},          {c.sw / 2, c.sh / 2, 1}, {c.sw / 2 + 5, c.sh / 2 - 3, 0},
                       {c.sw - 2, c.sh - 4, 0}, {c.sw / 3, c.sh / 3, 1}, {2 * c.sw / 3, c.sh / 2, 0}};
      merged.m_spots = whole.m_spots;
      ImageMask8 full;
      ASSERT_EQ(src.ToGray8(&full), 1);
      const int32_t count = whole.RefineSpots(expected, c.sw, c.sh);
      ASSERT_EQ(merged.RefineAndEstimate(src), count);
      kept += whole.m_spots.size();
      for (size_t i = 0; i < whole.m_spots.size(); ++i) {
        EXPECT_EQ(merged.m_spots[i].x, whole.m_spots[i].x);
        EXPECT_EQ(merged.m_spots[i].y, whole.m_spots[i].y);
        EXPECT_EQ(merged.m_spots[i].bright, whole.m_spots[i].bright);
      }
      if (count > 0) {
        ASSERT_EQ(whole.EstimateKernel(full), 1);
        EXPECT_EQ(std::memcmp(merged.m_kernel.data, whole.m_kernel.data, 128 * 128 * sizeof(double)), 0);
      }
      full.Free();
    }
    for (ImageBGRA16* i : {&src, &reduced}) i->Free();
    expected.Free();
    grey.Free();
  }
  EXPECT_GE(kept, 3u);
}

TEST(AntiShakeBlur, KernelSumsToOneOrIsEmpty) {
  const Scene scene(300, 240, true);
  ImageBGRA16 image;
  scene.Blurred(9).ToImage(image);
  ImageMask8 grey;
  ASSERT_EQ(image.ToGray8(&grey), 1);
  CAntiShakeBlur alg;
  alg.m_spots = {{110, 110, 1}, {145, 180, 1}};
  ASSERT_EQ(alg.EstimateKernel(grey), 1);
  ASSERT_EQ(alg.m_kernel.N, 128);
  double sum = 0, outside = 0;
  int32_t nonzero = 0;
  for (int32_t r = 0; r < 128; ++r)
    for (int32_t c = 0; c < 128; ++c) {
      const double v = alg.m_kernel.data[r * 128 + c];
      EXPECT_GE(v, 0.0);
      sum += v;
      nonzero += v > 0;
      if (r < 40 || r > 87 || c < 40 || c > 87) outside += std::fabs(v);
    }
  EXPECT_NEAR(sum, 1.0, 1e-12);
  EXPECT_EQ(outside, 0.0);
  // About 76 entries stay; equal sums at the threshold may keep a few more.
  EXPECT_GT(nonzero, 60);
  EXPECT_LE(nonzero, 120);
  EXPECT_NEAR(alg.m_pSpectrum[0], 1.0, 1e-9);  // the DC gain of a normalised kernel

  // Flat surroundings give no positive response: no kernel, so every frequency passes.
  ImageMask8 flat;
  flat.Create(200, 200);
  std::memset(flat.data, 90, (size_t)200 * 200);
  alg.m_spots = {{100, 100, 1}};
  ASSERT_EQ(alg.EstimateKernel(flat), 1);
  for (int32_t i = 0; i < 2 * 128 * 128; ++i) ASSERT_EQ(alg.m_pSpectrum[i], 0.0) << i;
  grey.Free();
  flat.Free();
  image.Free();
}

TEST(AntiShakeBlur, OnlyGainsAboveTheLimitAreDividedOut) {
  struct Case {
    double re, im, factor;
  };
  const Case cases[] = {{0.3, 0.0, 1.0}, {0.2, -0.1, 1.0}, {0.0, 0.0, 1.0}, {0.5, 0.0, 2.0}, {0.3, -0.4, 2.0},
                        {-0.25, 0.0, 1.0}};
  std::mt19937 rng(3);
  std::vector<double> block(128 * 128);
  for (double& v : block) v = (double)(rng() % 256);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.re << " " << c.im);
    CAntiShakeBlur alg;
    alg.m_pSpectrum.reset(new double[2 * 128 * 128]);
    for (int32_t i = 0; i < 128 * 128; ++i) {
      alg.m_pSpectrum[2 * i] = c.re;
      alg.m_pSpectrum[2 * i + 1] = c.im;
    }
    alg.SetSpectrumGains();
    FftSquare plane;
    ASSERT_EQ(plane.Allocate(7), 1);
    std::memcpy(plane.data, block.data(), block.size() * sizeof(double));
    ASSERT_EQ(alg.Deconvolve(plane), 1);
    double err = 0;
    for (int32_t i = 0; i < 128 * 128; ++i) err = std::max(err, std::fabs(plane.data[i] - c.factor * block[i]));
    EXPECT_LT(err, 1e-6);
  }
}

TEST(AntiShakeBlur, NeighbouringTileSharesAddToOne) {
  // Tile t's column c is tile t + 1's column c - 96.
  for (int32_t c = 0; c < 128; ++c) {
    const double next = c >= 96 ? CAntiShakeBlur::TileColumnWeight(c - 96) : 0.0;
    const double previous = c < 32 ? CAntiShakeBlur::TileColumnWeight(c + 96) : 0.0;
    EXPECT_DOUBLE_EQ(CAntiShakeBlur::TileColumnWeight(c) + next + previous, 1.0) << c;
  }
  EXPECT_EQ(CAntiShakeBlur::TileColumnWeight(7), 0.0);
  EXPECT_EQ(CAntiShakeBlur::TileColumnWeight(120), 0.0);
  EXPECT_EQ(CAntiShakeBlur::TileColumnWeight(64), 1.0);
}

TEST(AntiShakeBlur, VectorRowWriteMatchesThePlainLoop) {
  // Levels around the rounding points and past both ends, saturated and grey pixels, and a
  // length that leaves a tail for the plain loop.
  constexpr int32_t kCount = 1003;
  std::mt19937 rng(7);
  std::vector<uint16_t> from(4 * kCount);
  std::vector<double> sums(kCount), weight(kCount);
  const uint16_t extremes[] = {0, 1, 0x7FFF, 0x8000, 65534, 65535};
  for (int32_t x = 0; x < kCount; ++x) {
    for (int c = 0; c < 4; ++c) from[4 * x + c] = x % 3 == 0 ? extremes[rng() % 6] : (uint16_t)rng();
    weight[x] = x % 5 == 0 ? 1.0 : 0.25 + (rng() % 1000) / 1000.0;
    const double level = x % 4 == 0 ? (double)(int32_t)(rng() % 300) - 20.5 : (rng() % 320000) / 1000.0 - 30;
    sums[x] = level * weight[x];
  }
  std::vector<uint16_t> plain(4 * kCount), fast(4 * kCount);
  CAntiShakeBlur::WriteLuminanceRow(from.data(), plain.data(), sums.data(), weight.data(), kCount, false);
  CAntiShakeBlur::WriteLuminanceRow(from.data(), fast.data(), sums.data(), weight.data(), kCount, true);
  EXPECT_EQ(plain, fast);
  // Alpha passes through, and a grey pixel takes the level's decoded value in every channel.
  for (int32_t x = 0; x < kCount; ++x) ASSERT_EQ(plain[4 * x + 3], from[4 * x + 3]) << x;
  const uint16_t grey[4] = {5000, 5000, 5000, 123};
  uint16_t out[4];
  const double sum = 130.0, one = 1.0;
  CAntiShakeBlur::WriteLuminanceRow(grey, out, &sum, &one, 1, false);
  EXPECT_NEAR(out[1], SrgbDecodeTable[130], 2);
  EXPECT_EQ(out[3], 123);
}

// The nearest 8-bit level of a linear value.
uint16_t SnapToLevel(uint16_t v) {
  const uint16_t* begin = SrgbDecodeTable;
  const uint16_t* end = begin + 256;
  const uint16_t* hi = std::lower_bound(begin, end, v);
  if (hi == end) return end[-1];
  if (hi == begin) return *hi;
  return (v - hi[-1] <= *hi - v) ? hi[-1] : *hi;
}

TEST(AntiShakeBlur, ShakenSceneComesOutSharperWithoutSeams) {
  const Scene sharp(900, 620, true);
  const Scene shaken = sharp.Blurred(9);
  ImageBGRA16 src, dst;
  shaken.ToImage(src);
  CAntiShakeBlur alg;
  ASSERT_EQ(RunAntiShake(alg, src, dst), 1);
  EXPECT_GT(alg.m_spots.size(), 5u);

  const double before = Psnr(src, sharp), after = Psnr(dst, sharp);
  EXPECT_GT(after, before + 1.0) << before << " dB before";

  // Only Y changed, and it was re-quantised to 8-bit levels: with the source's Cb and Cr and the
  // result's Y snapped to its level, the conversion gives the result again. Where a channel of
  // the result was clamped at black or white, its Y cannot be read back; those pixels are few.
  ImageBGRA16 expected, resultYcc;
  expected.CopyFrom(&src);
  expected.RGBToYCbCr();
  resultYcc.CopyFrom(&dst);
  resultYcc.RGBToYCbCr();
  for (uint32_t i = 0; i < expected.pixelCount; ++i)
    expected.Pixels()[4 * i + 2] = SnapToLevel(resultYcc.Pixels()[4 * i + 2]);
  expected.YCbCrToRGB();
  uint32_t checked = 0, differing = 0;
  for (uint32_t i = 0; i < expected.pixelCount; ++i) {
    const uint16_t* p = dst.Pixels() + 4 * i;
    if (std::min({p[0], p[1], p[2]}) < 300 || std::max({p[0], p[1], p[2]}) > 65000) continue;
    ++checked;
    differing += std::memcmp(p, expected.Pixels() + 4 * i, 8) != 0;
  }
  EXPECT_GT(checked, expected.pixelCount * 95 / 100);
  EXPECT_EQ(differing, 0u);

  // The last band holds 44 output rows and is deconvolved like the rest, not copied.
  int64_t changed = 0;
  for (int32_t y = sharp.h - 40; y < sharp.h; ++y)
    for (int32_t x = 0; x < sharp.w; ++x) changed += std::memcmp(src.Pixel(x, y), dst.Pixel(x, y), 6) != 0;
  EXPECT_GT(changed, 40 * sharp.w / 2);

  // No column step where the tiles meet: the mean jump across a tile boundary is like its
  // neighbours'.
  std::vector<double> step(sharp.w, 0.0);
  for (int32_t x = 1; x < sharp.w; ++x)
    for (int32_t y = 0; y < sharp.h; ++y) {
      const double e1 = SrgbEncodeTable[dst.Pixel(x, y)[1]] - sharp.Level(1, x, y);
      const double e0 = SrgbEncodeTable[dst.Pixel(x - 1, y)[1]] - sharp.Level(1, x - 1, y);
      step[x] += std::fabs(e1 - e0) / sharp.h;
    }
  for (int32_t x = 96; x + 8 < sharp.w; x += 96) {
    double around = 0;
    for (int32_t d = 2; d <= 6; ++d) around += (step[x - d] + step[x + d]) / 10;
    EXPECT_LT(step[x], 1.45 * around) << "column " << x;
  }

  // For a person to look at: the shaken scene and the result side by side.
  ImageBGRA16 both;
  both.Create(2 * sharp.w, sharp.h);
  for (int32_t y = 0; y < sharp.h; ++y) {
    std::memcpy(both.Row(y), src.Row(y), (size_t)sharp.w * 8);
    std::memcpy(both.Row(y) + 4 * sharp.w, dst.Row(y), (size_t)sharp.w * 8);
  }
  ImageBGRA8 png;
  ASSERT_EQ(both.ToBGRA8(&png), 1);
  EXPECT_EQ(png.SaveFile(platform::FromUtf8(std::string(QV_BIN_DIR) + "/../antishake-result.png").c_str(), 0), 1);
  for (ImageBGRA16* i : {&src, &dst, &expected, &resultYcc, &both}) i->Free();
  png.Free();
}

TEST(AntiShakeBlur, WorkerCountDoesNotChangeTheBytes) {
  const Scene shaken = Scene(500, 400, true).Blurred(7);
  ImageBGRA16 src, none, eight, inPlace;
  shaken.ToImage(src);
  CAntiShakeBlur a, b;
  {
    // Everything on the calling thread: no band workers and a task pool of one.
    platform::ParallelLimit one(1);
    ASSERT_EQ(RunAntiShake(a, src, none), 1);
  }
  {
    ThreadScope scope(8);
    ASSERT_EQ(scope.started, 1);
    ASSERT_EQ(RunAntiShake(b, src, eight), 1);
    // In place, the bands read only the levels taken before any of them wrote.
    CAntiShakeBlur c;
    inPlace.CopyFrom(&src);
    ASSERT_EQ(RunAntiShake(c, inPlace, inPlace), 1);
  }
  EXPECT_TRUE(SameImage(none, eight));
  EXPECT_TRUE(SameImage(none, inPlace));
  for (ImageBGRA16* i : {&src, &none, &eight, &inPlace}) i->Free();
}

TEST(AntiShakeBlur, KnownOutputsStayByteIdentical) {
  // Fixed shaken scenes whose results were recorded from the reference build: any faster
  // arrangement of the bands must give the same bytes (a band shorter than a tile included).
  struct Case {
    int32_t w, h, length;
    uint64_t hash;
  };
  const Case cases[] = {
      {500, 400, 7, 14893235146719271277ull},
      {347, 290, 5, 7964301197189219067ull},
      {620, 110, 9, 6959998149572547243ull},
      {503, 397, 7, 1992939581974157508ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " over " << c.length);
    const Scene shaken = Scene(c.w, c.h, true).Blurred(c.length);
    ImageBGRA16 src, dst;
    shaken.ToImage(src);
    // On the calling thread (one band) and on eight band workers (bands with overlaps).
    for (int32_t workers : {0, 8}) {
      SCOPED_TRACE(workers);
      std::unique_ptr<ThreadScope> scope;
      if (workers) scope = std::make_unique<ThreadScope>(workers);
      CAntiShakeBlur alg;
      const int ok = RunAntiShake(alg, src, dst);
      uint64_t hash = 1469598103934665603ull;
      if (ok) {
        const uint8_t* bytes = dst.data;
        for (size_t i = 0; i < dst.byteSize; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
      }
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(hash, c.hash);
    }
    src.Free();
    dst.Free();
  }
}

}  // namespace
