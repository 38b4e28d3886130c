#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/AlgorithmTestSupport.h"
#include "algorithms/filters/GaussBlur.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "core/ColorTables.h"
#include "core/PixelConvert.h"
#include "nn/Chromakey.h"
#include "nn/ChromakeyPhoto.h"
#include "nn/ColorDistance.h"
#include "platform/Parallel.h"
#include "platform/Text.h"

namespace {

int32_t Luma(int32_t b, int32_t g, int32_t r) { return (6 * g + 3 * r + b) / 10; }

ChromakeyParams OneKey(uint16_t b, uint16_t g, uint16_t r) {
  ChromakeyParams p;
  p.keyCount = 1;
  p.keys[0][0] = b;
  p.keys[0][1] = g;
  p.keys[0][2] = r;
  p.keys[0][3] = 65535;
  return p;
}

ChromakeyParams GreenKey() { return OneKey(kGreenScreenB, kGreenScreenG, kGreenScreenR); }

uint16_t HueOf(uint16_t b, uint16_t g, uint16_t r) {
  uint16_t px[4] = {b, g, r, 0};
  ConvertBGRA16ToHSL(px, 1);
  return px[2];
}

// A photo of one colour with a block of another.
struct TwoColours {
  ImageBGRA16 photo, dest;
  TwoColours(int32_t w, int32_t h, const uint16_t back[3], const uint16_t block[3], int32_t x0, int32_t y0,
             int32_t x1, int32_t y1) {
    photo.Create(w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint16_t* c = x >= x0 && x < x1 && y >= y0 && y < y1 ? block : back;
        uint16_t* p = photo.Pixel(x, y);
        p[0] = c[0];
        p[1] = c[1];
        p[2] = c[2];
        p[3] = 65535;
      }
  }
  ~TwoColours() {
    photo.Free();
    dest.Free();
  }
};

struct GreenScreen {
  ImageBGRA16 photo, dest;
  ImageGray16 known;
  GreenScreen(int32_t w, int32_t h) { MakeGreenScreen(w, h, &photo, &known); }
  ~GreenScreen() {
    photo.Free();
    dest.Free();
    known.Free();
  }
  // Mean |alpha - known| in 8-bit levels.
  double Sad() const {
    double sum = 0;
    for (int32_t y = 0; y < photo.height; ++y)
      for (int32_t x = 0; x < photo.width; ++x) sum += std::abs(dest.Pixel(x, y)[3] - known.Row(y)[x]) / 257.0;
    return sum / ((double)photo.width * photo.height);
  }
};

// Sets a chroma key up as Run does, up to the tables, for checking one step.
struct Prepared {
  CChromakey key;
  explicit Prepared(const ChromakeyParams& p, ImageBGRA16* src = nullptr, ImageBGRA16* dst = nullptr) {
    key.m_pParams = &p;
    key.m_pSource = src;
    key.m_pDest = dst;
    EXPECT_EQ(key.TakeParams(), 1);
    key.ChooseKeyColor();
    EXPECT_EQ(key.PrepareTables(), 1);
  }
};

TEST(Chromakey, RecordDefaults) {
  const ChromakeyParams p;
  EXPECT_EQ(p.size, 360);
  EXPECT_EQ(p.keyCount, 0);
  EXPECT_EQ(p.hueToleranceBelow, 2000);
  EXPECT_EQ(p.hueToleranceAbove, 2000);
  EXPECT_EQ(p.edgeRadius, 2);
  EXPECT_EQ(p.relativeShare + p.reflection + p.feather + p.levelFlag, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(p.levelTable[i], 0);
  for (int i = 0; i < kChromakeyMaxKeys; ++i)
    for (int c = 0; c < 4; ++c) ASSERT_EQ(p.keys[i][c], 0);
}

// Keys whose distance from grey is exactly 999 and 1000: the first is judged by colour distance,
// the second by hue.
TEST(Chromakey, GreyKeyThreshold) {
  for (int32_t wanted : {999, 1000}) {
    uint16_t key[3] = {0, 0, 0};
    bool found = false;
    for (int32_t db = 0; db < 1200 && !found; ++db)
      for (int32_t dr = 0; dr < 200 && !found; ++dr) {
        const int32_t b = 20000 + db, g = 20000, r = 20000 + dr, y = Luma(b, g, r);
        if (std::abs(b - y) + std::abs(r - y) + std::abs(g - y) == wanted) {
          key[0] = (uint16_t)b;
          key[1] = (uint16_t)g;
          key[2] = (uint16_t)r;
          found = true;
        }
      }
    ASSERT_TRUE(found) << wanted;
    const uint16_t block[3] = {40000, 9000, 2000};
    TwoColours t(48, 40, key, block, 14, 10, 34, 30);
    const ChromakeyParams p = OneKey(key[0], key[1], key[2]);
    CChromakey alg;
    alg.m_pSource = &t.photo;
    alg.m_pDest = &t.dest;
    alg.m_pParams = &p;
    alg.Run();
    EXPECT_EQ(alg.GreyKey(), wanted < 1000 ? 1 : 0) << wanted;
    // The hue path computes a matte; the grey path hands the photo over without one.
    EXPECT_EQ(alg.m_matte.IsEmpty(), wanted < 1000) << wanted;
  }
}

TEST(Chromakey, GreyKeyWithoutNearColoursFails) {
  const uint16_t grey[3] = {30000, 30000, 30000}, red[3] = {0, 0, 60000};
  TwoColours t(20, 20, red, red, 0, 0, 0, 0);
  const ChromakeyParams p = OneKey(grey[0], grey[1], grey[2]);
  CChromakey alg;
  alg.m_pSource = &t.photo;
  alg.m_pDest = &t.dest;
  alg.m_pParams = &p;
  EXPECT_EQ(alg.Run(), 0);
  EXPECT_EQ(alg.GreyKey(), 1);
}

TEST(Chromakey, GreyKeyCutsOutAnObject) {
  // A white backdrop with a dark red square: the inside/outside matting keeps the square.
  const uint16_t white[3] = {60000, 60000, 60000}, red[3] = {3000, 3000, 30000};
  TwoColours t(300, 300, white, red, 100, 100, 200, 200);
  const ChromakeyParams p = OneKey(white[0], white[1], white[2]);
  CChromakey alg;
  alg.m_pSource = &t.photo;
  alg.m_pDest = &t.dest;
  alg.m_pParams = &p;
  ASSERT_EQ(alg.Run(), 1);
  EXPECT_EQ(alg.GreyKey(), 1);
  EXPECT_GT(t.dest.Pixel(150, 150)[3], 60000);
  EXPECT_LT(t.dest.Pixel(20, 20)[3], 5000);
}

TEST(Chromakey, HueWeights) {
  struct Case {
    uint16_t below, above;
    int32_t offset;  // from the key hue
    uint16_t weight;
  };
  // trunc(65535 x 2.7188282^-0.5) = 39744 one tolerance away; a tolerance of 0 counts as 1.
  const Case cases[] = {
      {2000, 2000, 0, 65535},     {2000, 2000, 2000, 39744}, {2000, 2000, -2000, 39744},
      {1000, 4000, -1000, 39744}, {1000, 4000, 4000, 39744}, {1000, 4000, 1000, 63518},
      {0, 0, 0, 65535},           {0, 0, 1, 39744},          {0, 0, -1, 39744},
      {2000, 2000, 20000, 0},
  };
  const ChromakeyParams green = GreenKey();
  const int32_t keyHue = HueOf(kGreenScreenB, kGreenScreenG, kGreenScreenR);
  for (const Case& c : cases) {
    ChromakeyParams p = green;
    p.hueToleranceBelow = c.below;
    p.hueToleranceAbove = c.above;
    Prepared k(p);
    EXPECT_EQ(k.key.HueWeights()[keyHue + c.offset], c.weight) << c.below << " " << c.above << " " << c.offset;
  }
  // Hue wraps round: a red key (hue 0) takes hues just below the full turn as below it.
  ChromakeyParams red = OneKey(0, 0, 40000);
  red.hueToleranceBelow = 1000;
  red.hueToleranceAbove = 3000;
  Prepared r(red);
  EXPECT_EQ(HueOf(0, 0, 40000), 0);
  EXPECT_EQ(r.key.HueWeights()[65535 - 1000], 39744);
  EXPECT_EQ(r.key.HueWeights()[3000], 39744);
  // Several keys: the nearest decides.
  ChromakeyParams two = green;
  two.keyCount = 2;
  two.keys[1][0] = 40000;  // blue
  two.keys[1][1] = 3000;
  two.keys[1][2] = 3000;
  const int32_t blueHue = HueOf(40000, 3000, 3000);
  Prepared t(two);
  EXPECT_EQ(t.key.HueWeights()[blueHue + 2000], 39744);
  EXPECT_EQ(t.key.HueWeights()[keyHue - 2000], 39744);
}

TEST(Chromakey, DarkestKeyIsChosen) {
  ChromakeyParams p = GreenKey();
  p.keyCount = 3;
  const uint16_t keys[3][3] = {{7000, 30000, 5000}, {5000, 20000, 4000}, {5003, 20000, 3999}};
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) p.keys[i][c] = keys[i][c];
  Prepared k(p);
  // Keys 1 and 2 have the same brightness: the earlier stays.
  EXPECT_EQ(Luma(5000, 20000, 4000), Luma(5003, 20000, 3999));
  EXPECT_EQ(k.key.KeyColor() & 0xFFFFFFFFFFFFull, PackPixel16(5000, 20000, 4000, 0));
}

TEST(Chromakey, ReflectionRemovalTables) {
  ChromakeyParams p = GreenKey();
  Prepared off(p);
  for (int t = 0; t < 3; ++t)
    for (int32_t n : {0, 1, 5000, 30000, 65535}) EXPECT_EQ(off.key.ChannelTable(t)[n], n);
  p.reflection = 90;
  Prepared on(p);
  // The green channel stands above the key's brightness, so its gain drops; red and blue rise.
  EXPECT_LT(on.key.ChannelTable(1)[30000], 30000);
  EXPECT_GT(on.key.ChannelTable(0)[5000], 5000);
  EXPECT_GT(on.key.ChannelTable(2)[7000], 7000);
  EXPECT_EQ(on.key.ChannelTable(1)[0], 0);
}

// The first band step on chosen matte values: transparent black at or below 256, the squared
// matte above, 65535 kept; the backdrop's hue pulled towards grey by its weight.
TEST(Chromakey, MatteStep) {
  const uint16_t key[3] = {kGreenScreenB, kGreenScreenG, kGreenScreenR};
  const uint16_t far[3] = {9000, 12000, 40000};
  struct Case {
    uint16_t matte;
    const uint16_t* colour;
    uint16_t alpha;
  };
  const Case cases[] = {{0, key, 0},         {256, key, 0},       {257, key, 1},      {1000, far, 15},
                        {40000, key, 24414}, {65534, far, 65532}, {65535, key, 65535}, {65535, far, 65535}};
  const int32_t n = (int32_t)std::size(cases);
  ImageBGRA16 src, dst;
  src.Create(n, 1);
  for (int32_t x = 0; x < n; ++x) {
    uint16_t* q = src.Pixel(x, 0);
    for (int c = 0; c < 3; ++c) q[c] = cases[x].colour[c];
    q[3] = 65535;
  }
  dst.CopyFrom(&src);
  const ChromakeyParams p = GreenKey();
  Prepared k(p, &src, &dst);
  ASSERT_EQ(k.key.ComputeMatte(), 1);
  for (int32_t x = 0; x < n; ++x) k.key.m_matte.Row(0)[x] = cases[x].matte;
  AlgorithmBand band;
  band.endRow = band.endOutputRow = 1;
  ASSERT_EQ(k.key.ApplyMatteBand(&band), 1);
  const int32_t y = Luma(key[0], key[1], key[2]);
  for (int32_t x = 0; x < n; ++x) {
    const Case& c = cases[x];
    const uint16_t* d = dst.Pixel(x, 0);
    EXPECT_EQ(d[3], c.alpha) << x;
    EXPECT_EQ(k.key.m_matte.Row(0)[x], c.alpha) << x;
    if (c.matte <= 256) {
      EXPECT_EQ(d[0] + d[1] + d[2], 0) << x;
    } else if (c.colour == key) {  // weight 65535: grey at the pixel's brightness
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(d[ch], y) << x;
    } else {  // weight 0: untouched
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(d[ch], c.colour[ch]) << x;
    }
  }
  src.Free();
  dst.Free();
}

TEST(Chromakey, TransferChromaKeepsLuma) {
  const auto luma = [](uint64_t p) {
    return (306 * (int32_t)Channel16(p, 2) + 601 * (int32_t)Channel16(p, 1) + 117 * (int32_t)Channel16(p, 0)) >> 10;
  };
  const uint64_t cases[][2] = {
      {PackPixel16(20000, 30000, 40000, 1234), PackPixel16(5000, 5000, 5000, 65535)},
      {PackPixel16(30000, 30000, 30000, 65535), PackPixel16(10000, 20000, 40000, 0)},
      {PackPixel16(12000, 25000, 8000, 77), PackPixel16(30000, 9000, 12000, 65535)},
      {PackPixel16(0, 0, 0, 0), PackPixel16(0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    const uint64_t out = TransferChroma(c[0], c[1]);
    EXPECT_EQ(Channel16(out, 3), Channel16(c[0], 3));
    EXPECT_NEAR(luma(out), luma(c[0]), 8);
  }
  // A grey source of chroma gives grey at a's luma.
  const uint64_t a = PackPixel16(20000, 30000, 40000, 9);
  const uint64_t grey = TransferChroma(a, PackPixel16(5000, 5000, 5000, 0));
  EXPECT_EQ(Channel16(grey, 0), luma(a));
  EXPECT_EQ(Channel16(grey, 1), luma(a));
  EXPECT_EQ(Channel16(grey, 2), luma(a));
  // b's chroma: red stays the strongest channel of a grey pixel given a red chroma.
  const uint64_t reddened = TransferChroma(PackPixel16(30000, 30000, 30000, 0), PackPixel16(2000, 2000, 20000, 0));
  EXPECT_GT(Channel16(reddened, 2), Channel16(reddened, 1));
  EXPECT_LT(Channel16(reddened, 1), 30000);
  // Clamped at white.
  const uint64_t white = TransferChroma(PackPixel16(65535, 65535, 65535, 0), PackPixel16(0, 0, 65535, 0));
  EXPECT_EQ(Channel16(white, 2), 65535);
}

TEST(Chromakey, LevelExpansion) {
  ImageBGRA16 img;
  ASSERT_EQ(img.Create(256, 256), 1);
  const auto run = [&](const uint8_t* table) {
    for (int32_t i = 0; i < 65536; ++i) img.Pixels()[4 * i + 3] = (uint16_t)i;
    ChromakeyParams p = GreenKey();
    std::memcpy(p.levelTable, table, 256);
    CChromakey k;
    k.m_pParams = &p;
    k.m_pDest = &img;
    EXPECT_EQ(k.TakeParams(), 1);
    k.ApplyLevelTable();
    std::vector<uint16_t> out(65536);
    for (int32_t i = 0; i < 65536; ++i) out[i] = img.Pixels()[4 * i + 3];
    return out;
  };
  uint8_t identity[256], falling[256], steps[256];
  for (int i = 0; i < 256; ++i) {
    identity[i] = (uint8_t)i;
    falling[i] = (uint8_t)(255 - i);
    steps[i] = (uint8_t)(i / 64 * 80);
  }
  // Segments of 257 steps whose ends meet: the identity table is the identity everywhere.
  const std::vector<uint16_t> id = run(identity), down = run(falling), st = run(steps);
  for (int32_t a = 0; a < 65536; ++a) {
    ASSERT_EQ(id[a], a);
    ASSERT_EQ(down[a], 65535 - a);
  }
  for (int32_t i = 0; i < 256; ++i) EXPECT_EQ(st[257 * i], steps[i] * 257);
  EXPECT_EQ(st[257 * 63 + 100], (uint16_t)(80 * 100));
  img.Free();
}

TEST(Chromakey, FarHueKeepsItsColoursAndBackdropTurnsTransparentBlack) {
  const uint16_t key[3] = {kGreenScreenB, kGreenScreenG, kGreenScreenR};
  const uint16_t red[3] = {9000, 12000, 40000};
  TwoColours t(60, 40, key, red, 30, 0, 60, 40);
  const ChromakeyParams p = GreenKey();  // edge radius 2
  ASSERT_EQ(RunAlgorithmOnce<CChromakey>(p, t.photo, t.dest), 1);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 60; ++x) {
      const uint16_t* d = t.dest.Pixel(x, y);
      if (x < 30) {
        ASSERT_EQ(d[0] + d[1] + d[2] + d[3], 0) << x << "," << y;
      } else if (x >= 33) {  // no backdrop pixel within two columns
        ASSERT_EQ(std::memcmp(d, t.photo.Pixel(x, y), 8), 0) << x << "," << y;
      }
    }
}

// A clean key leaves nothing for the margin refinement: the run still succeeds.
TEST(Chromakey, NothingToRefineSucceeds) {
  const uint16_t key[3] = {kGreenScreenB, kGreenScreenG, kGreenScreenR};
  const uint16_t red[3] = {9000, 12000, 40000};
  TwoColours t(50, 30, key, red, 10, 5, 40, 25);
  ChromakeyParams p = GreenKey();
  p.edgeRadius = 0;
  ASSERT_EQ(RunAlgorithmOnce<CChromakey>(p, t.photo, t.dest), 1);
  for (int32_t i = 0; i < 50 * 30; ++i) {
    const uint16_t a = t.dest.Pixels()[4 * i + 3];
    ASSERT_TRUE(a == 0 || a == 65535) << i;
  }
}

TEST(Chromakey, RecordsWithoutKeysChangeNothing) {
  GreenScreen g(40, 30);
  for (int count : {0, 11, 255}) {
    ChromakeyParams p = GreenKey();
    p.keyCount = (uint8_t)count;
    ImageBGRA16 dst;
    FillPattern(dst, 40, 30);
    ImageBGRA16 before;
    before.CopyFrom(&dst);
    CChromakey alg;
    alg.m_pSource = &g.photo;
    alg.m_pDest = &dst;
    alg.m_pParams = &p;
    EXPECT_EQ(alg.Run(), 0) << count;
    EXPECT_TRUE(SameImage(dst, before)) << count;
    dst.Free();
    before.Free();
  }
  // No record at all: no key either.
  ImageBGRA16 dst;
  CChromakey alg;
  alg.m_pSource = &g.photo;
  alg.m_pDest = &dst;
  EXPECT_EQ(alg.Run(), 0);
  EXPECT_TRUE(dst.IsEmpty());
}

TEST(Chromakey, GreenScreenMatchesTheKnownMatte) {
  GreenScreen g(400, 300);
  ChromakeyParams p = GreenKey();
  ASSERT_EQ(RunAlgorithmOnce<CChromakey>(p, g.photo, g.dest), 1);
  // Mean difference in 8-bit levels; a matte of the wrong sign or all opaque is off by over 100.
  EXPECT_LT(g.Sad(), 1.5);
  // The same with feathering: softer, still close.
  p.feather = 1;
  ASSERT_EQ(RunAlgorithmOnce<CChromakey>(p, g.photo, g.dest), 1);
  EXPECT_LT(g.Sad(), 3.0);

  // The cut-out over a checkerboard for a person to look at: <build>/chromakey-cutout.png.
  p.feather = 0;
  ASSERT_EQ(RunAlgorithmOnce<CChromakey>(p, g.photo, g.dest), 1);
  const int32_t w = g.photo.width, h = g.photo.height;
  ImageBGRA8 picture;
  ASSERT_EQ(picture.Create(w * 2, h), 1);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint16_t* s = g.photo.Pixel(x, y);
      const uint16_t* d = g.dest.Pixel(x, y);
      uint8_t* left = picture.Pixel(x, y);
      uint8_t* right = picture.Pixel(w + x, y);
      const int32_t a = d[3] >> 8;
      const int check = ((x / 10 + y / 10) & 1) ? 200 : 140;
      for (int c = 0; c < 3; ++c) {
        left[c] = SrgbEncodeTable[s[c]];
        right[c] = (uint8_t)((SrgbEncodeTable[d[c]] * a + check * (255 - a)) / 255);
      }
      left[3] = right[3] = 255;
    }
  const std::string path = std::string(QV_BIN_DIR) + "/../chromakey-cutout.png";
  EXPECT_EQ(picture.SaveFile(platform::FromUtf8(path).c_str(), 0), 1);
  picture.Free();
}

// With feather and edge radius 0 only the matte and the cast removal touch the photo: the colours
// are those of the first band step, and so is every alpha the margin refinement leaves alone.
TEST(Chromakey, WithoutEdgeAndFeatherOnlyTheMatteStepApplies) {
  GreenScreen g(160, 120);
  ChromakeyParams p = GreenKey();
  p.edgeRadius = 0;
  ImageBGRA16 expected;
  expected.CopyFrom(&g.photo);
  {
    Prepared k(p, &g.photo, &expected);
    ASSERT_EQ(k.key.ComputeMatte(), 1);
    AlgorithmBand band;
    band.endRow = band.endOutputRow = g.photo.height;
    ASSERT_EQ(k.key.ApplyMatteBand(&band), 1);
  }
  ASSERT_EQ(RunAlgorithmOnce<CChromakey>(p, g.photo, g.dest), 1);
  int64_t margin = 0;
  for (int32_t i = 0; i < 160 * 120; ++i) {
    const uint16_t* e = expected.Pixels() + 4 * i;
    const uint16_t* d = g.dest.Pixels() + 4 * i;
    ASSERT_EQ(std::memcmp(e, d, 6), 0) << i;
    if (e[3] >= 16 && e[3] <= 240)
      ++margin;
    else
      ASSERT_EQ(e[3], d[3]) << i;
  }
  EXPECT_GT(margin, 0);  // the refinement had work, and only there
  // The edge refinement does change colours.
  p.edgeRadius = 2;
  ASSERT_EQ(RunAlgorithmOnce<CChromakey>(p, g.photo, g.dest), 1);
  bool changed = false;
  for (int32_t i = 0; i < 160 * 120 && !changed; ++i)
    changed = std::memcmp(expected.Pixels() + 4 * i, g.dest.Pixels() + 4 * i, 6) != 0;
  EXPECT_TRUE(changed);
  expected.Free();
}

TEST(Chromakey, LevelTableOfAllWhiteMakesEverythingOpaque) {
  GreenScreen g(80, 60);
  ChromakeyParams p = GreenKey();
  p.levelFlag = 1;
  std::memset(p.levelTable, 255, 256);
  ASSERT_EQ(RunAlgorithmOnce<CChromakey>(p, g.photo, g.dest), 1);
  for (int32_t i = 0; i < 80 * 60; ++i) ASSERT_EQ(g.dest.Pixels()[4 * i + 3], 65535) << i;
}

TEST(Chromakey, LevelFlagSnapsTheKeyToThePhoto) {
  GreenScreen g(80, 60);
  // A key off the backdrop by a little: the photo's nearest pixel takes its place.
  ChromakeyParams p = OneKey(kGreenScreenB + 3000, kGreenScreenG + 6000, kGreenScreenR + 3000);
  p.levelFlag = 1;
  Prepared k(p, &g.photo, &g.dest);
  const uint64_t key = k.key.KeyColor();
  bool inPhoto = false;
  for (int32_t i = 0; i < 80 * 60 && !inPhoto; ++i) {
    const uint16_t* q = g.photo.Pixels() + 4 * i;
    inPhoto = key == PackPixel16(q[0], q[1], q[2], q[3]);
  }
  EXPECT_TRUE(inPhoto);
  EXPECT_NE(key & 0xFFFFFFFFFFFFull, PackPixel16(p.keys[0][0], p.keys[0][1], p.keys[0][2], 0));
}

// Stored values beyond the sliders: the edge radius stops at 8.
TEST(Chromakey, EdgeRadiusIsCapped) {
  GreenScreen g(60, 50);
  ChromakeyParams p = GreenKey();
  p.edgeRadius = 255;
  CChromakey k;
  k.m_pParams = &p;
  ASSERT_EQ(k.TakeParams(), 1);
  EXPECT_EQ(k.m_params.edgeRadius, 8);
  ImageBGRA16 capped;
  ASSERT_EQ(RunAlgorithmOnce<CChromakey>(p, g.photo, g.dest), 1);
  p.edgeRadius = 8;
  ASSERT_EQ(RunAlgorithmOnce<CChromakey>(p, g.photo, capped), 1);
  EXPECT_TRUE(SameImage(capped, g.dest));
  capped.Free();
}

TEST(Chromakey, ShortRecordTakesDefaultsForTheRest) {
  GreenScreen g(120, 90);
  ChromakeyParams full = GreenKey();
  full.reflection = 60;
  full.feather = 3;
  full.levelFlag = 1;
  std::memset(full.levelTable, 128, 256);
  ChromakeyParams shortRecord = full;
  shortRecord.size = 96;  // up to the edge radius
  ChromakeyParams defaults = GreenKey();
  ImageBGRA16 a, b, c;
  ASSERT_EQ(RunAlgorithmOnce<CChromakey>(shortRecord, g.photo, a), 1);
  ASSERT_EQ(RunAlgorithmOnce<CChromakey>(defaults, g.photo, b), 1);
  ASSERT_EQ(RunAlgorithmOnce<CChromakey>(full, g.photo, c), 1);
  EXPECT_TRUE(SameImage(a, b));
  EXPECT_FALSE(SameImage(a, c));
  a.Free();
  b.Free();
  c.Free();
}

TEST(Chromakey, ReplayEqualsADirectRun) {
  EXPECT_TRUE(IsReplayable(ALG_CHROMAKEY));
  GreenScreen g(150, 100);
  ChromakeyParams p = GreenKey();
  p.feather = 2;
  p.reflection = 30;
  ImageBGRA16 direct, replayed;
  ASSERT_EQ(RunAlgorithmOnce<CChromakey>(p, g.photo, direct), 1);
  std::vector<uint8_t> stored(sizeof p);
  std::memcpy(stored.data(), &p, sizeof p);
  ReplayTarget target;
  target.source = &g.photo;
  target.dest = &replayed;
  ASSERT_EQ(ReplayAlgorithmStep(ALG_CHROMAKEY, stored.data(), (uint32_t)stored.size(), target), 1);
  EXPECT_TRUE(SameImage(direct, replayed));
  // A stored record without keys is refused.
  stored[88] = 0;
  EXPECT_EQ(ReplayAlgorithmStep(ALG_CHROMAKEY, stored.data(), (uint32_t)stored.size(), target), 0);
  direct.Free();
  replayed.Free();
}

// Large enough for the band phase to be cut; the same bytes with any number of workers. The tall
// one is where a split that followed the workers would change the edge refinement's seed rule.
TEST(Chromakey, SameBytesWithAnyNumberOfWorkers) {
  for (auto [w, h] : {std::pair{1200, 800}, std::pair{480, 2100}}) {
    GreenScreen g(w, h);
    ChromakeyParams p = GreenKey();
    p.feather = 2;
    ImageBGRA16 alone;
    {
      platform::ParallelLimit serial(1);
      ASSERT_EQ(RunAlgorithmOnce<CChromakey>(p, g.photo, alone), 1);
    }
    for (int32_t workers : {1, 8}) {
      ThreadScope threads(workers);
      ASSERT_EQ(threads.started, 1);
      ImageBGRA16 out;
      ASSERT_EQ(RunAlgorithmOnce<CChromakey>(p, g.photo, out), 1);
      EXPECT_TRUE(SameImage(out, alone)) << w << " x " << h << ", " << workers << " workers";
      out.Free();
    }
    alone.Free();
  }
}

// The matte's hue and lightness must be those of the HSL conversion, on greys, on ties between
// the largest channels, at the extremes and on noise, in runs that end in a remainder.
TEST(Chromakey, HueAndLightnessFollowTheHslConversion) {
  std::vector<uint16_t> pixels;
  const uint16_t levels[] = {0, 1, 2, 255, 256, 257, 1000, 32767, 32768, 65534, 65535};
  for (uint16_t b : levels)
    for (uint16_t g : levels)
      for (uint16_t r : levels) pixels.insert(pixels.end(), {b, g, r, 65535});
  for (uint32_t i = 0; i < 200003; ++i)
    for (int k = 0; k < 4; ++k) pixels.push_back((uint16_t)GreenScreenHash(i, (uint32_t)k, 21));
  const int32_t count = (int32_t)(pixels.size() / 4);
  std::vector<uint16_t> hsl = pixels;
  ConvertBGRA16ToHSL(hsl.data(), count);
  for (bool vector : {true, false}) {
    std::vector<uint16_t> hue(count), light(count);
    HueLightness16(pixels.data(), count, hue.data(), light.data(), vector);
    for (int32_t i = 0; i < count; ++i) {
      ASSERT_EQ(hue[i], hsl[4 * i + 2]) << i << (vector ? "" : " plain");
      ASSERT_EQ(light[i], hsl[4 * i]) << i << (vector ? "" : " plain");
    }
  }
}

// The matte levels four at a time must be those of the plain formula: weights from 0 to full,
// every 8-bit level, each saturation share the record allows, in runs that end in a remainder.
TEST(Chromakey, MatteLevelsFollowThePlainFormula) {
  const int32_t count = 100003;
  std::vector<int32_t> columns[5];
  for (int k = 0; k < 5; ++k) {
    columns[k].resize(count);
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t n = GreenScreenHash((uint32_t)i, (uint32_t)k, 31);
      columns[k][i] = k == 0 ? (int32_t)(n % 7 == 0 ? 0 : n % 11 == 0 ? 65535 : n) : (int32_t)(n & 0xFF);
    }
  }
  const int32_t* const in[5] = {columns[0].data(), columns[1].data(), columns[2].data(), columns[3].data(), columns[4].data()};
  for (double share : {0.0, 30.0, 100.0}) {
    std::vector<int32_t> fast(count), plain(count);
    MatteLevels(in, count, share, fast.data(), true);
    MatteLevels(in, count, share, plain.data(), false);
    int32_t zero = 0, partial = 0;
    for (int32_t i = 0; i < count; ++i) {
      ASSERT_EQ(fast[i], plain[i]) << i << " share " << share;
      zero += plain[i] == 0;
      partial += plain[i] > 0 && plain[i] < 255;
    }
    EXPECT_GT(zero + partial, count / 4);  // the table reaches the interesting levels
  }
}

// The feather blurs the alpha alone: it must be the alpha of the whole picture's blur, at every
// sigma taken in one pass, on pictures narrower and lower than the kernel too.
TEST(Chromakey, AlphaBlurEqualsTheWholePictureBlur) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 7}, std::pair{5, 3}, std::pair{64, 33}, std::pair{301, 207}}) {
    ImageBGRA16 photo, mine, whole;
    photo.Create(w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint16_t* p = photo.Pixel(x, y);
        const uint32_t n = GreenScreenHash((uint32_t)x, (uint32_t)y, 4);
        for (int k = 0; k < 4; ++k) p[k] = (uint16_t)GreenScreenHash((uint32_t)x, (uint32_t)y, 5 + k);
        if (n % 5 == 0) p[3] = (n & 1) ? 65535 : 0;  // the extremes, in runs
      }
    for (auto [sigma, vector] : {std::pair{0.5, true}, std::pair{1.0, true}, std::pair{2.0, true}, std::pair{2.5, true},
                                 std::pair{1.0, false}, std::pair{2.0, false}}) {
      ASSERT_EQ(mine.CopyFrom(&photo), 1);
      ASSERT_EQ(BlurAlpha16(&mine, sigma, vector), 1);
      CGaussBlur blur;
      ASSERT_EQ(blur.BlurBGRA16(&photo, &whole, sigma), 1);
      for (int32_t i = 0; i < w * h; ++i) {
        ASSERT_EQ(mine.Pixels()[4 * i + 3], whole.Pixels()[4 * i + 3]) << w << " x " << h << " sigma " << sigma << (vector ? "" : " plain") << " at " << i;
        ASSERT_EQ(std::memcmp(mine.Pixels() + 4 * i, photo.Pixels() + 4 * i, 6), 0);
      }
    }
    // Larger sigmas go through a reduced copy: not this blur's work.
    EXPECT_EQ(BlurAlpha16(&mine, 3.0), 0);
    photo.Free();
    mine.Free();
    whole.Free();
  }
}

// FNV-1a over the bytes of an image.
uint64_t HashImage(const ImageBGRA16& image) {
  uint64_t h = 1469598103934665603ull;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(image.data);
  for (uint32_t i = 0; i < image.byteSize; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

// Whole runs recorded from the reference build: odd sizes, every refinement switched on in turn,
// and a photo of full-range noise around the key. Any faster arrangement must give these bytes.
TEST(Chromakey, KnownOutputsStayByteIdentical) {
  struct Case {
    int32_t w, h;
    uint8_t edge, feather, reflection, share;
    bool noise;
    uint64_t hash;
  };
  const Case cases[] = {
      {641, 479, 2, 2, 0, 0, false, 7481563495198758629ull},
      {1203, 811, 2, 2, 0, 0, false, 10986230652908082479ull},
      {333, 257, 5, 0, 45, 30, false, 11780666701065181192ull},
      {97, 1301, 1, 3, 90, 0, false, 7328206070688033050ull},
      {211, 149, 3, 1, 0, 0, true, 5559527508786414835ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " edge " << (int)c.edge << " feather " << (int)c.feather);
    GreenScreen g(c.w, c.h);
    if (c.noise) {
      // Every level from black to white, the backdrop's hue and others mixed in.
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) {
          uint16_t* p = g.photo.Pixel(x, y);
          const uint32_t n = GreenScreenHash((uint32_t)x, (uint32_t)y, 9);
          if (n % 3 == 0) continue;
          for (int k = 0; k < 3; ++k) p[k] = (uint16_t)GreenScreenHash((uint32_t)x, (uint32_t)y, 10 + k);
          if (n % 7 == 0) p[0] = p[1] = p[2] = (n & 1) ? 65535 : 0;
        }
    }
    ChromakeyParams p = GreenKey();
    p.edgeRadius = c.edge;
    p.feather = c.feather;
    p.reflection = c.reflection;
    p.relativeShare = c.share;
    ASSERT_EQ(RunAlgorithmOnce<CChromakey>(p, g.photo, g.dest), 1);
    EXPECT_EQ(HashImage(g.dest), c.hash);
  }
}

// Counts the bands worked after a cancel.
class CountingChromakey : public CChromakey {
 public:
  int ProcessBand(AlgorithmBand* band) override {
    bands.fetch_add(1);
    return CChromakey::ProcessBand(band);
  }
  std::atomic<int> bands{0};
};

// Asks the algorithm thread to stop at the first progress report.
class CancellingSink : public RecordingSink {
 public:
  void Post(const AlgorithmClient& client, int32_t message, uint64_t wParam, int64_t lParam) override {
    if (wParam < 1000) g_algorithmThread.RequestCancel();
    RecordingSink::Post(client, message, wParam, lParam);
  }
};

TEST(Chromakey, CancelEndsTheRunQuickly) {
  GreenScreen g(1000, 700);
  ThreadScope threads(4);
  ASSERT_EQ(threads.started, 1);
  CancellingSink sink;
  int client = 0;
  SetAlgorithmProgressSink(&sink);
  g_algorithmClient.Set(&client, 5);
  ChromakeyParams p = GreenKey();
  p.feather = 2;
  CountingChromakey alg;
  ASSERT_EQ(StartAlgorithm(&alg, &g.photo, &g.dest, &p, 3), 1);
  EXPECT_TRUE(sink.WaitFor(1003));
  g_algorithmThread.WaitWhileBusy();
  g_algorithmClient.Clear();
  SetAlgorithmProgressSink(nullptr);
  int64_t result = -1;
  for (const PostedMessage& m : sink.Messages())
    if (m.wParam == 1003) result = m.lParam;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(alg.bands.load(), 0);
}

}  // namespace
