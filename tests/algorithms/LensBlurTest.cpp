#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "AlgorithmTestSupport.h"
#include "algorithms/filters/LensBlur.h"
#include "platform/Parallel.h"
#include "platform/Text.h"

namespace {

// A regular hexagon (corners at the sides) of the given circumradius in pixels, anti-aliased
// with 4 x 4 samples, in a 128 x 128 aperture picture.
ImageMask8 Hexagon(double radius = 60) {
  ImageMask8 m;
  m.Create(128, 128);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      int inside = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          const double px = std::fabs(x + (sx + 0.5) / 4 - 64), py = std::fabs(y + (sy + 0.5) / 4 - 64);
          // Flat top and bottom edges at radius sin 60, slanted edges through the side corners.
          const double h = radius * std::sqrt(3.0) / 2;
          inside += py <= h && std::sqrt(3.0) * px + py <= std::sqrt(3.0) * radius;
        }
      m.Row(y)[x] = (uint8_t)(inside * 255 / 16);
    }
  return m;
}

void Fill(ImageBGRA16& image, int32_t w, int32_t h, uint16_t b, uint16_t g, uint16_t r, uint16_t a) {
  image.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = image.Pixel(x, y);
      p[0] = b, p[1] = g, p[2] = r, p[3] = a;
    }
}

void RandomPicture(ImageBGRA16& image, int32_t w, int32_t h, unsigned seed) {
  std::mt19937 rng(seed);
  image.Create(w, h);
  for (uint32_t i = 0; i < image.pixelCount * 4; ++i) image.Pixels()[i] = (uint16_t)rng();
}

struct Lens {
  LensBlurParams params;
  ImageMask8 aperture = Hexagon();
  ImageMask8 map;
  ~Lens() {
    aperture.Free();
    map.Free();
  }
  Lens(double radius, int32_t highlight = 0) {
    params.aperture = &aperture;
    params.radius = radius;
    params.highlight = highlight;
  }
  void Map(int32_t w, int32_t h, uint8_t value) {
    map.Create(w, h);
    std::memset(map.data, value, (size_t)w * h);
    params.diameterMap = &map;
  }
};

// The blur as the rules state it, one pixel after the other over the whole picture, from the
// algorithm's kernel table.
ImageBGRA16 Reference(const ImageBGRA16& src, const ImageMask8* map, const ImageMask8& kernels, int32_t L,
                      int32_t highlight) {
  std::vector<uint16_t> t(65536);
  CLensBlur::BuildHighlightTable(highlight, t.data());
  const int32_t w = src.width, h = src.height;
  ImageBGRA16 out;
  out.CopyFrom(&src);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int32_t d = map ? map->Row(y)[x] : L;
      if (d & 1) ++d;
      d = std::min(d, L);
      if (d <= 1) continue;
      uint16_t* o = out.Pixel(x, y);
      if (d >= 33 && (x & 1)) {
        std::memcpy(o, out.Pixel(x - 1, y), 8);
        continue;
      }
      if (d >= 33 && (y & 1)) {
        std::memcpy(o, out.Pixel(x, y - 1), 8);
        continue;
      }
      const int32_t step = d >= 65 ? 2 : 1, half = d / 2;
      const int32_t row0 = (128 - d) / 2 + (L - d) / 2 * 128, col0 = (128 - d) / 2;
      uint64_t sum[4] = {}, weights = 0;
      for (int32_t u = 0; u < d; u += step)
        for (int32_t v = 0; v < d; v += step) {
          const uint8_t k = kernels.Row(row0 + u)[col0 + v];
          const int32_t sx = x - half + v, sy = y - half + u;
          if (!k || sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
          const uint16_t* s = src.Pixel(sx, sy);
          for (int c = 0; c < 3; ++c) sum[c] += (uint64_t)k * t[s[c]];
          sum[3] += (uint64_t)k * s[3];
          weights += k;
        }
      if (weights > 128)
        for (int c = 0; c < 4; ++c) o[c] = (uint16_t)std::min<uint64_t>(sum[c] / weights, 65535);
    }
  return out;
}

TEST(LensBlur, RadiusBelowOneCopiesTheSource) {
  ImageBGRA16 src, dst;
  FillPattern(src, 40, 30);
  for (double radius : {0.0, 0.99, -5.0, std::numeric_limits<double>::quiet_NaN()}) {
    Lens lens(radius, 100);
    Fill(dst, 3, 3, 1, 2, 3, 4);
    EXPECT_EQ(RunAlgorithmOnce<CLensBlur>(lens.params, src, dst), 1) << radius;
    EXPECT_TRUE(SameImage(src, dst)) << radius;
  }
  src.Free();
  dst.Free();
}

TEST(LensBlur, HighlightTableEnds) {
  std::vector<uint16_t> t(65536);
  CLensBlur::BuildHighlightTable(0, t.data());
  for (int i = 0; i < 65536; ++i) ASSERT_EQ(t[i], i) << i;
  CLensBlur::BuildHighlightTable(100, t.data());
  EXPECT_EQ(t[32767], 32767);
  EXPECT_EQ(t[32768], 32768);
  EXPECT_EQ(t[40000], 32768 + 32767 * (40000 - 32768) / (45535 - 32768));
  EXPECT_LT(t[45534], 65535);
  for (int i = 45535; i < 65536; ++i) ASSERT_EQ(t[i], 65535) << i;
  for (int i = 1; i < 65536; ++i) ASSERT_GE(t[i], t[i - 1]) << i;
}

TEST(LensBlur, KernelOfFullSideIsTheApertureAndRotationTurnsIt) {
  // Side 128 samples every aperture pixel four times; rotation 0 is exact.
  ImageMask8 hex = Hexagon(), rotated, table;
  ASSERT_EQ(RotateApertureMask(&hex, &rotated, 0.0), 1);
  ASSERT_EQ(CLensBlur::BuildKernelTable(&rotated, 128, 2, &table), 1);
  EXPECT_EQ(table.height, 256);
  EXPECT_EQ(std::memcmp(table.data, hex.data, 128 * 128), 0);
  // The second kernel (side 126) sits one pixel in from every side of its cell.
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(table.Row(128)[i], 0);
    EXPECT_EQ(table.Row(128 + i)[0], 0);
    EXPECT_EQ(table.Row(255)[i], 0);
  }
  EXPECT_EQ(table.Row(128 + 64)[64], 255);

  // A bar across the middle stands upright after a quarter turn.
  ImageMask8 bar;
  bar.Create(128, 128);
  std::memset(bar.data, 0, 128 * 128);
  for (int x = 10; x < 118; ++x)
    for (int y = 60; y < 68; ++y) bar.Row(y)[x] = 255;
  ASSERT_EQ(RotateApertureMask(&bar, &rotated, M_PI / 2), 1);
  EXPECT_GE(rotated.Row(20)[64], 254);
  EXPECT_GE(rotated.Row(100)[64], 254);
  EXPECT_EQ(rotated.Row(64)[20], 0);
  EXPECT_EQ(rotated.Row(64)[100], 0);
  hex.Free();
  rotated.Free();
  table.Free();
  bar.Free();
}

// A bright point on black becomes the kernel's picture: out = kernel x T(v) / kernel weight.
TEST(LensBlur, BrightPointTakesTheApertureShapeAtTheDiameter) {
  struct Case {
    double radius;
    int map;       // -1: uniform
    int side;      // kernel side expected
  };
  const Case cases[] = {{10, -1, 20}, {10, 7, 8}, {10, 200, 20}, {10, 1, 2}, {15.7, 12, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "radius " << c.radius << " map " << c.map);
    const int32_t w = 61, h = 57, px = 30, py = 27;
    ImageBGRA16 src, dst;
    Fill(src, w, h, 0, 0, 0, 65535);
    uint16_t* p = src.Pixel(px, py);
    p[0] = 50000, p[1] = 20000, p[2] = 65535;
    Lens lens(c.radius, 100);
    if (c.map >= 0) lens.Map(w, h, (uint8_t)c.map);
    CLensBlur blur;
    blur.m_pSource = &src;
    blur.m_pDest = &dst;
    blur.m_pParams = &lens.params;
    ASSERT_EQ(blur.Run(), 1);
    const int32_t L = blur.m_nLargest, d = c.side, half = d / 2;
    const int32_t row0 = (128 - d) / 2 + (L - d) / 2 * 128, col0 = (128 - d) / 2;
    uint64_t total = 0;
    for (int u = 0; u < d; ++u)
      for (int v = 0; v < d; ++v) total += blur.m_kernels.Row(row0 + u)[col0 + v];
    ASSERT_GT(total, 128u);
    std::vector<uint16_t> t(65536);
    CLensBlur::BuildHighlightTable(100, t.data());
    int lit = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // Pixel (x, y) sees the point through kernel tap (py - y + half, px - x + half).
        const int32_t u = py - y + half, v = px - x + half;
        const uint64_t k = u >= 0 && v >= 0 && u < d && v < d ? blur.m_kernels.Row(row0 + u)[col0 + v] : 0;
        const uint16_t* o = dst.Pixel(x, y);
        ASSERT_EQ(o[0], k * t[50000] / total) << x << "," << y;
        ASSERT_EQ(o[1], k * t[20000] / total) << x << "," << y;
        ASSERT_EQ(o[2], k * 65535 / total) << x << "," << y;
        ASSERT_EQ(o[3], 65535);
        lit += k > 0;
      }
    // The disc is as wide as the diameter: the hexagon's flat top spans most of it.
    EXPECT_GT(lit, d * d / 2);
    EXPECT_LE(lit, d * d);
    src.Free();
    dst.Free();
  }
}

TEST(LensBlur, FlatPictureKeepsItsLevelUpToTheBorders) {
  for (double radius : {3.0, 12.0, 20.0, 40.0}) {
    for (bool withMap : {false, true}) {
      SCOPED_TRACE(testing::Message() << "radius " << radius << (withMap ? " map" : ""));
      ImageBGRA16 src, dst;
      Fill(src, 90, 70, 12000, 30000, 60000, 65535);
      Lens lens(radius, 50);
      if (withMap) lens.Map(90, 70, 255);
      ASSERT_EQ(RunAlgorithmOnce<CLensBlur>(lens.params, src, dst), 1);
      std::vector<uint16_t> t(65536);
      CLensBlur::BuildHighlightTable(50, t.data());
      for (int32_t y = 0; y < 70; ++y)
        for (int32_t x = 0; x < 90; ++x) {
          const uint16_t* o = dst.Pixel(x, y);
          ASSERT_EQ(o[0], 12000);
          ASSERT_EQ(o[1], 30000);
          ASSERT_EQ(o[2], t[60000]) << x << "," << y;
          ASSERT_EQ(o[3], 65535);
        }
      src.Free();
      dst.Free();
    }
  }
}

// Every path (small, halved from 33 and sparse from 65 diameters, the border, a map of all
// diameters) against the plain rules, with one worker or eight, one band or many that start at
// odd and even rows.
TEST(LensBlur, MatchesTheRulesWhateverTheBandsAndThreads) {
  const int32_t w = 97, h = 83;
  ImageBGRA16 src;
  RandomPicture(src, w, h, 3);
  struct Case {
    double radius;
    bool map;
  };
  for (const Case& c : {Case{6, false}, Case{20, false}, Case{40, false}, Case{40, true}, Case{64, true}}) {
    SCOPED_TRACE(testing::Message() << "radius " << c.radius << (c.map ? " map" : ""));
    Lens lens(c.radius, 70);
    lens.params.rotation = 0.4;
    if (c.map) {
      lens.Map(w, h, 0);
      std::mt19937 rng(9);
      for (int32_t i = 0; i < w * h; ++i) lens.map.data[i] = (uint8_t)(rng() % 140);
    }
    ImageBGRA16 expected;
    bool haveExpected = false;
    for (int workers : {1, 8})
      for (int32_t bandRows : {0, 7, 16}) {
        SCOPED_TRACE(testing::Message() << workers << " workers, band rows " << bandRows);
        ThreadScope scope(workers);
        platform::ParallelLimit limit(workers);
        ImageBGRA16 dst;
        CLensBlur blur;
        blur.m_nAutoBandRows = bandRows;
        blur.m_pSource = &src;
        blur.m_pDest = &dst;
        blur.m_pParams = &lens.params;
        ASSERT_EQ(blur.Run(), 1);
        if (!haveExpected) {
          expected = Reference(src, c.map ? &lens.map : nullptr, blur.m_kernels, blur.m_nLargest, 70);
          haveExpected = true;
        }
        ASSERT_TRUE(SameImage(dst, expected));
        dst.Free();
      }
    expected.Free();
  }
  src.Free();
}

// One band reports every hundredth row and then the end; cut bands report by band.
TEST(LensBlur, ProgressOfOneBandAndOfMany) {
  ImageBGRA16 src, dst;
  FillPattern(src, 50, 300);
  Lens lens(4);
  for (int32_t bandRows : {0, 100}) {
    SinkScope scope;
    CLensBlur blur;
    blur.m_nAutoBandRows = bandRows;
    blur.m_pSource = &src;
    blur.m_pDest = &dst;
    blur.m_pParams = &lens.params;
    ASSERT_EQ(blur.Run(), 1);
    std::vector<uint64_t> values;
    for (const PostedMessage& m : scope.sink.Messages()) values.push_back(m.wParam);
    if (bandRows == 0) {
      EXPECT_EQ(values, (std::vector<uint64_t>{33, 66, 100}));
    } else {
      ASSERT_FALSE(values.empty());
      EXPECT_EQ(values.back(), 100u);
    }
  }
  src.Free();
  dst.Free();
}

TEST(LensBlur, RefusesWrongApertureOrMapSizes) {
  ImageBGRA16 src, dst;
  FillPattern(src, 40, 30);
  Lens small(5);
  small.aperture.Free();
  small.aperture.Create(64, 64);
  std::memset(small.aperture.data, 255, 64 * 64);
  EXPECT_EQ(RunAlgorithmOnce<CLensBlur>(small.params, src, dst), 0);
  Lens none(5);
  none.params.aperture = nullptr;
  EXPECT_EQ(RunAlgorithmOnce<CLensBlur>(none.params, src, dst), 0);
  Lens mapped(5);
  mapped.Map(40, 29, 10);
  EXPECT_EQ(RunAlgorithmOnce<CLensBlur>(mapped.params, src, dst), 0);
  src.Free();
  dst.Free();
}

bool SavePicture(const ImageBGRA16& image, const std::string& name) {
  ImageBGRA8 picture;
  const std::string path = std::string(QV_BIN_DIR) + "/../" + name + ".png";
  const int ok = image.ToBGRA8(&picture) && picture.SaveFile(platform::FromUtf8(path).c_str(), 0);
  picture.Free();
  return ok;
}

// City lights at dusk through a hexagonal aperture, written beside the build for a look; an
// isolated light in the corner shows the hexagon: corners left and right, flat top and bottom.
TEST(LensBlur, HexagonalBokehOfLightsAtDusk) {
  const int32_t w = 640, h = 420;
  ImageBGRA16 src, dst;
  src.Create(w, h);
  std::mt19937 rng(17);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = src.Pixel(x, y);
      const int32_t n = (int32_t)(rng() % 300);
      p[0] = (uint16_t)(9000 - y * 12 + n), p[1] = (uint16_t)(2500 + y * 4 + n), p[2] = (uint16_t)(1500 + y * 10 + n);
      p[3] = 65535;
    }
  const uint16_t colours[][3] = {{20000, 50000, 65535}, {65535, 60000, 40000}, {30000, 65535, 45000}, {60000, 60000, 60000}};
  auto light = [&](int32_t x, int32_t y, int32_t side, const uint16_t* c) {
    for (int32_t dy = 0; dy < side; ++dy)
      for (int32_t dx = 0; dx < side; ++dx) std::memcpy(src.Pixel(x + dx, y + dy), c, 6);
  };
  for (int i = 0; i < 60; ++i) {
    const int32_t x = 40 + (int32_t)(rng() % 470), y = 60 + (int32_t)(rng() % 320);
    light(x, y, 4 + (int32_t)(rng() % 5), colours[rng() % 4]);
  }
  const int32_t lx = 590, ly = 45;  // the isolated light, 6 pixels square around (lx, ly)
  light(lx - 3, ly - 3, 6, colours[3]);
  Lens lens(20, 80);
  ASSERT_EQ(RunAlgorithmOnce<CLensBlur>(lens.params, src, dst), 1);
  ASSERT_TRUE(SavePicture(dst, "lensblur-hexagon-dusk"));
  // Hexagon of circumradius 18.75 (flat edges at 16.2), widened by the light's 3 pixels.
  const int32_t background = dst.Pixel(lx, ly + 35)[1];
  EXPECT_GT(dst.Pixel(lx + 12, ly)[1], background + 2000);  // inside: lit
  EXPECT_GT(dst.Pixel(lx, ly + 12)[1], background + 2000);
  EXPECT_GT(dst.Pixel(lx + 19, ly)[1], background + 500);   // towards a corner: still lit
  EXPECT_LT(dst.Pixel(lx, ly + 19)[1], background + 100);   // beyond the flat edge: dark
  src.Free();
  dst.Free();
}

}  // namespace
