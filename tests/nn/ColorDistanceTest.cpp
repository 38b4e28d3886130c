#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/ColorTables.h"
#include "nn/ColorDistance.h"

namespace {

// The smallest linear 16-bit level that encodes to the 8-bit sRGB level.
uint16_t Lin(int level) {
  for (uint32_t v = 0; v < 65536; ++v)
    if (SrgbEncodeTable[v] == level) return (uint16_t)v;
  ADD_FAILURE() << "no linear level for " << level;
  return 0;
}

// A 16-bit pixel from 8-bit sRGB levels.
uint64_t Px(int r, int g, int b, uint16_t a = 65535) { return PackPixel16(Lin(b), Lin(g), Lin(r), a); }
uint64_t Grey(int level) { return Px(level, level, level); }

TEST(ColorDistance, OpponentDistances) {
  struct Case {
    const char* name;
    uint32_t a, b;
    double want;
  };
  // Greys differ in the halved luma only; pure blue moves C1 by 0.17, luma by 0.0722 / 2 and
  // C3 by -0.5 of its level.
  const double blue = std::sqrt(43.35 * 43.35 + 9.2055 * 9.2055 + 127.5 * 127.5);
  const double red = std::sqrt(84.15 * 84.15 + 27.1065 * 27.1065 + 30.6 * 30.6);
  const Case cases[] = {
      {"same", PackPixel8(10, 200, 30, 255), PackPixel8(10, 200, 30, 0), 0},
      {"black-white", PackPixel8(0, 0, 0, 255), PackPixel8(255, 255, 255, 255), 127.5},
      {"grey step", PackPixel8(100, 100, 100, 0), PackPixel8(124, 124, 124, 0), 12},
      {"blue", PackPixel8(255, 0, 0, 0), PackPixel8(0, 0, 0, 0), blue},
      {"red", PackPixel8(0, 0, 255, 0), PackPixel8(0, 0, 0, 0), red},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ColorDistance8(c.a, c.b), c.want, 1e-9) << c.name;
    EXPECT_NEAR(ColorDistance8(c.b, c.a), c.want, 1e-9) << c.name;
  }
  // 16-bit pixels are encoded channel by channel first, without the primaries move.
  EXPECT_EQ(ColorDistance(PackPixel16(1, 2, 3, 0), PackPixel16(1, 2, 3, 65535)), 0);
  EXPECT_NEAR(ColorDistance(PackPixel16(0, 0, 0, 0), PackPixel16(65535, 65535, 65535, 0)), 127.5, 1e-9);
  EXPECT_NEAR(ColorDistance(Px(0, 0, 255), Px(0, 0, 0)), blue, 1e-9);
  EXPECT_NEAR(ColorDistance(Px(0, 0, 255), Px(0, 0, 0)),
              ColorDistance8(PackPixel8(255, 0, 0, 0), PackPixel8(0, 0, 0, 0)), 1e-12);
}

TEST(ColorDistance, NearestPaletteIndex) {
  const uint64_t pixel = Grey(100);
  struct Case {
    const char* name;
    std::vector<uint64_t> palette;
    int want;
  };
  const Case cases[] = {
      {"empty", {}, -1},
      {"all at 12 or more", {Grey(124), Grey(76), Grey(200)}, -1},
      {"just inside 12", {Grey(200), Grey(123)}, 1},
      {"nearest wins", {Grey(110), Grey(104), Grey(90)}, 1},
      {"first of equals", {Grey(200), Grey(106), Grey(94), Grey(106)}, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NearestPaletteIndex(pixel, c.palette.data(), (int32_t)c.palette.size()), c.want) << c.name;
  const uint64_t one = Grey(100);
  EXPECT_EQ(NearestPaletteIndex(pixel, &one, 0), -1);
}

TEST(ColorDistance, OffLineWeight) {
  // Greys lie on one line (only C2 changes); a colour's distance from it is the length of its
  // (C1, C3) shift. (-26, -35, -22) is 7.4973 off it.
  const uint64_t b = Grey(60), c = Grey(200);
  struct Case {
    const char* name;
    uint64_t a, b, c;
    double want, tolerance;
  };
  const Case cases[] = {
      {"on the line", Grey(120), b, c, 0, 0},
      {"beyond an end, on the line", Grey(230), b, c, 0, 0},
      {"at an end", Grey(60), b, c, 0, 0},
      {"2.6 off", Px(128, 128, 133), b, c, 0, 0},
      {"7.5 off", Px(102, 93, 106), b, c, 0.5, 0.001},
      {"15.8 off", Px(128, 128, 158), b, c, 1, 0},
      {"degenerate line", Px(128, 128, 158), b, b, 1, 0},
  };
  for (const Case& k : cases) EXPECT_NEAR(ColorOffLineWeight(k.a, k.b, k.c), k.want, k.tolerance) << k.name;
  // Between 3 and 12 the weight grows linearly with the distance.
  const double w1 = ColorOffLineWeight(Px(128, 128, 140), b, c);
  const double w2 = ColorOffLineWeight(Px(128, 128, 148), b, c);
  EXPECT_NEAR(12 * 0.52810984 / 9 * 1 - 3.0 / 9, w1, 1e-6);
  EXPECT_NEAR(20 * 0.52810984 / 9 * 1 - 3.0 / 9, w2, 1e-6);
}

TEST(ColorDistance, Decontaminate) {
  const uint64_t pixel = PackPixel16(11111, 22222, 33333, 44444);
  const uint16_t white[3] = {60000, 60000, 60000};
  // Nearly opaque: the pixel as given, its alpha included.
  EXPECT_EQ(DecontaminatePixel(white, pixel, 0.97), pixel);
  // Nearly transparent: only the alpha.
  EXPECT_EQ(DecontaminatePixel(white, pixel, 0.02), PackPixel16(11111, 22222, 33333, 1310));

  struct Case {
    const char* name;
    uint64_t pixel;
    uint16_t background[3];
    double a;
    uint64_t want;
  };
  const Case cases[] = {
      // A grey shift from a grey background: the step is equal in all three channels, and the
      // colour becomes the foreground (F = (30000 - 60000) / 0.6 + 60000).
      {"grey over grey", PackPixel16(30000, 30000, 30000, 9), {60000, 60000, 60000}, 0.6,
       PackPixel16(10000, 10000, 10000, 39321)},
      {"equal step, clamped", PackPixel16(20000, 20000, 20000, 9), {60000, 60000, 60000}, 0.5,
       PackPixel16(0, 0, 0, 32767)},
      // A grey pixel before a coloured background: M vanishes, s is infinite: F.
      {"grey over colour", PackPixel16(30000, 30000, 30000, 0), {10000, 30000, 50000}, 0.5,
       PackPixel16(50000, 30000, 10000, 32767)},
      // Redder than a grey background: un-mixing would push it further (s < 0): colour kept.
      {"red over grey", PackPixel16(20000, 20000, 40000, 0), {20000, 20000, 20000}, 0.5,
       PackPixel16(20000, 20000, 40000, 32767)},
  };
  for (const Case& c : cases) EXPECT_EQ(DecontaminatePixel(c.background, c.pixel, c.a), c.want) << c.name;

  // The limited form holds the divisor at 0.3 but tests the thresholds on a itself.
  const uint64_t grey = PackPixel16(50000, 50000, 50000, 0);
  const uint64_t bg = PackPixel16(60000, 60000, 60000, 0);
  EXPECT_EQ(DecontaminatePixelLimited(bg, grey, 0.2), PackPixel16(26666, 26666, 26666, 13107));
  EXPECT_EQ(DecontaminatePixel(white, grey, 0.2), PackPixel16(10000, 10000, 10000, 13107));
  EXPECT_EQ(DecontaminatePixelLimited(bg, grey, 0.5), DecontaminatePixel(white, grey, 0.5));
  EXPECT_EQ(DecontaminatePixelLimited(bg, grey, 0.04), PackPixel16(50000, 50000, 50000, 2621));
}

// A two-row estimate: known columns 0 (B = 0) and 1 (B = 100), unknown columns 2 to 8.
ImageBGRA8 Strip() {
  ImageBGRA8 e;
  e.Create(9, 2);
  std::memset(e.data, 0, e.byteSize);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x) {
      uint8_t* p = e.Pixel(x, y);
      p[0] = x == 1 ? 100 : 0;
      p[1] = 7;
      p[3] = x < 2 ? kEstimateKnown : kEstimateUnknown;
    }
  return e;
}

TEST(ColorDistance, FillUnknownByLocalMean) {
  ImageBGRA8 e = Strip();
  ASSERT_EQ(FillUnknownByLocalMean(&e), 1);
  // Pass 1: columns 2 and 3 see the four known pixels (mean 50). Column 4 sees two known ones
  // only: pixels filled in the same pass do not count, so it waits for pass 2 and then takes
  // columns 1 to 3 of both rows: (100 + 50 + 50) x 2 / 6.
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(e.Pixel(2, y)[0], 50);
    EXPECT_EQ(e.Pixel(3, y)[0], 50);
    EXPECT_EQ(e.Pixel(4, y)[0], 66);
    for (int x = 0; x < 9; ++x) {
      EXPECT_EQ(e.Pixel(x, y)[3], kEstimateKnown) << x;
      EXPECT_EQ(e.Pixel(x, y)[1], 7) << x;
    }
  }
  e.Free();

  // Three known pixels can never fill anything; pixels not concerned stay as they are.
  e = Strip();
  e.Pixel(0, 1)[3] = kEstimateNone;
  EXPECT_EQ(FillUnknownByLocalMean(&e), 0);
  EXPECT_EQ(e.Pixel(5, 0)[3], kEstimateUnknown);
  EXPECT_EQ(e.Pixel(0, 1)[3], kEstimateNone);
  e.Free();
}

TEST(ColorDistance, FillUnknownByPaletteMean) {
  ImageBGRA8 e = Strip();
  e.Pixel(8, 1)[3] = kEstimateNone;
  const uint64_t palette[2] = {PackPixel16(1000, 30000, 65535, 0), PackPixel16(3000, 10000, 0, 0)};
  FillUnknownByPaletteMean(&e, palette, 2);
  EXPECT_EQ(e.Pixel(5, 0)[0], SrgbEncodeTable[2000]);
  EXPECT_EQ(e.Pixel(5, 0)[1], SrgbEncodeTable[20000]);
  EXPECT_EQ(e.Pixel(5, 0)[2], SrgbEncodeTable[32767]);
  EXPECT_EQ(e.Pixel(5, 0)[3], kEstimateKnown);
  EXPECT_EQ(e.Pixel(1, 0)[0], 100);
  EXPECT_EQ(e.Pixel(8, 1)[3], kEstimateNone);
  e.Free();
}

// Pictures for the re-matting brush: greys of the given linear levels.
struct ReMatte {
  ImageBGRA16 source, output, alpha;
  ImageMask8 coverage;
  ReMatte(int32_t w, int32_t h) {
    source.Create(w, h);
    output.Create(w, h);
    alpha.Create(w, h);
    coverage.Create(w, h);
    std::memset(coverage.data, 0, coverage.byteSize);
    for (int32_t i = 0; i < w * h; ++i) {
      const uint64_t out = PackPixel16(1, 2, 3, 4444), old = PackPixel16(0, 0, 0, 65535);
      std::memcpy(output.data + 8 * (size_t)i, &out, 8);
      std::memcpy(alpha.data + 8 * (size_t)i, &old, 8);
    }
  }
  ~ReMatte() {
    source.Free();
    output.Free();
    alpha.Free();
    coverage.Free();
  }
  void SetGrey(int32_t x, int32_t y, uint16_t v) {
    uint16_t* p = source.Pixel(x, y);
    p[0] = p[1] = p[2] = v;
    p[3] = 65535;
  }
};

TEST(ColorDistance, ReMatteRegionRefusesEmptyAndMismatched) {
  ReMatte r(6, 4);
  const uint64_t fg = PackPixel16(50000, 50000, 50000, 0), bg = PackPixel16(0, 0, 0, 0);
  std::vector<uint8_t> before(r.output.data, r.output.data + r.output.byteSize);
  std::vector<uint8_t> alphaBefore(r.alpha.data, r.alpha.data + r.alpha.byteSize);
  EXPECT_EQ(ReMatteRegion(&r.source, &r.coverage, &fg, 1, &bg, 1, &r.output, &r.alpha), 0);

  ImageMask8 small;
  small.Create(5, 4);
  std::memset(small.data, 255, small.byteSize);
  EXPECT_EQ(ReMatteRegion(&r.source, &small, &fg, 1, &bg, 1, &r.output, &r.alpha), 0);
  small.Free();
  std::memset(r.coverage.data, 255, r.coverage.byteSize);
  EXPECT_EQ(ReMatteRegion(&r.source, &r.coverage, &fg, 0, &bg, 1, &r.output, &r.alpha), 0);
  EXPECT_EQ(std::vector<uint8_t>(r.output.data, r.output.data + r.output.byteSize), before);
  EXPECT_EQ(std::vector<uint8_t>(r.alpha.data, r.alpha.data + r.alpha.byteSize), alphaBefore);
}

TEST(ColorDistance, ReMatteRegionWithoutBackgroundMatch) {
  // Columns 0-3 light grey (the picked foreground), column 4 mid grey, column 5 the dark grey
  // that is the mean of the two picked background colours (neither of which occurs).
  ReMatte r(8, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) r.SetGrey(x, y, x < 4 ? 50000 : x == 4 ? 35000 : 20000);
  for (int y = 1; y < 6; ++y)
    for (int x = 0; x < 7; ++x) *r.coverage.Pixel(x, y) = 255;
  *r.coverage.Pixel(5, 2) = 128;
  const uint64_t fg = PackPixel16(50000, 50000, 50000, 0);
  const uint64_t bg[2] = {PackPixel16(40000, 20000, 20000, 0), PackPixel16(0, 20000, 20000, 0)};
  ASSERT_EQ(ReMatteRegion(&r.source, &r.coverage, &fg, 1, bg, 2, &r.output, &r.alpha), 1);

  // The background estimate is the palette mean, grey 20000: the dark pixels sit on it, alpha
  // 0 (slope 1.1 pushes t = 0 below zero), and take the foreground colour.
  const uint16_t* dark = r.output.Pixel(5, 3);
  EXPECT_EQ(dark[3], 0);
  EXPECT_EQ(dark[0], SrgbDecodeTable[SrgbEncodeTable[50000]]);
  // Half coverage mixes with the old alpha: (127 x 65535 + 128 x 0) / 255.
  EXPECT_EQ(r.output.Pixel(5, 2)[3], 32639);
  // Foreground pixels: alpha 65535 and their own colour.
  const uint16_t* light = r.output.Pixel(1, 3);
  EXPECT_EQ(light[3], 65535);
  EXPECT_EQ(light[0], 50000);
  EXPECT_EQ(light[2], 50000);
  // In between: in between.
  EXPECT_GT(r.output.Pixel(4, 3)[3], 0);
  EXPECT_LT(r.output.Pixel(4, 3)[3], 65535);
  // Uncovered pixels (row 0, column 7) are not written.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(r.output.Pixel(x, 0)[3], 4444);
  EXPECT_EQ(r.output.Pixel(7, 3)[3], 4444);
}

TEST(ColorDistance, ReMatteRegionKeepsPixelsWhereEstimatesAgree) {
  // Both palettes hold the same grey: every pixel matches both, both estimates become that
  // grey, and no pixel has a place between them.
  ReMatte r(5, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) r.SetGrey(x, y, (uint16_t)(10000 * x));
  std::memset(r.coverage.data, 255, r.coverage.byteSize);
  const uint64_t grey = PackPixel16(30000, 30000, 30000, 0);
  std::vector<uint8_t> before(r.output.data, r.output.data + r.output.byteSize);
  ASSERT_EQ(ReMatteRegion(&r.source, &r.coverage, &grey, 1, &grey, 1, &r.output, &r.alpha), 1);
  EXPECT_EQ(std::vector<uint8_t>(r.output.data, r.output.data + r.output.byteSize), before);
}

}  // namespace
