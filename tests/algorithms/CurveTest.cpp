#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "AlgorithmTestSupport.h"
#include "CurveTestImages.h"
#include "algorithms/tone/Curve.h"
#include "algorithms/framework/CurveTables.h"
#include "algorithms/tone/HSBCurve.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/framework/ToneLut.h"
#include "algorithms/colour/ToneMaker.h"
#include "core/ColorTables.h"
#include "core/PixelConvert.h"

namespace {

std::vector<uint16_t> Identity(int tables = 1) {
  std::vector<uint16_t> t((size_t)tables * TONE_LUT_SIZE);
  for (int i = 0; i < tables; ++i) FillIdentityLut(t.data() + (size_t)i * TONE_LUT_SIZE);
  return t;
}

TEST(Curve, IdentityAndPerChannelTables) {
  Pictures p;
  FillNoise(p.src, 31, 17, 4);
  std::vector<uint16_t> id = Identity(3);
  CurveParams rec;
  rec.entries = 65536;
  rec.tables = id.data();
  CCurve curve;
  ASSERT_EQ(RunOn(curve, p.src, p.dst, &rec), 1);
  EXPECT_TRUE(SamePixels(p.dst, p.src));

  // Modes 1 to 3: R through the first table, G the second, B the third.
  std::vector<uint16_t> three = id;
  for (int i = 0; i < TONE_LUT_SIZE; ++i) {
    three[i] = (uint16_t)(65535 - i);
    three[TONE_LUT_SIZE + i] = (uint16_t)(i / 2);
    three[2 * TONE_LUT_SIZE + i] = 1234;
  }
  rec.mode = 2;
  rec.entries = 196608;
  rec.tables = three.data();
  ASSERT_EQ(RunOn(curve, p.src, p.dst, &rec), 1);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 31; ++x) {
      const uint16_t* s = p.src.Pixel(x, y);
      const uint16_t* d = p.dst.Pixel(x, y);
      ASSERT_EQ(d[2], 65535 - s[2]);
      ASSERT_EQ(d[1], s[1] / 2);
      ASSERT_EQ(d[0], 1234);
      ASSERT_EQ(d[3], s[3]);
    }

  // Missing or short tables fail; a mode above 4 copies.
  rec.entries = 65536;
  EXPECT_EQ(RunOn(curve, p.src, p.dst, &rec), 0);
  rec.tables = nullptr;
  rec.mode = 0;
  EXPECT_EQ(RunOn(curve, p.src, p.dst, &rec), 0);
  rec.mode = 7;
  ASSERT_EQ(RunOn(curve, p.src, p.dst, &rec), 1);
  EXPECT_TRUE(SamePixels(p.dst, p.src));
}

TEST(Curve, LumaModeKeepsTheChroma) {
  Pictures p;
  FillNoise(p.src, 40, 30, 9);
  for (size_t i = 0; i < (size_t)40 * 30 * 4; ++i)
    if (i % 4 != 3) p.src.Pixels()[i] = (uint16_t)(20000 + p.src.Pixels()[i] % 10000);
  std::vector<uint16_t> lut = Identity();
  ScaleLutWithKnee(lut.data(), 1.25, 0);
  CurveParams rec;
  rec.mode = CURVE_MODE_LUMA;
  rec.entries = 65536;
  rec.tables = lut.data();
  CCurve curve;
  ASSERT_EQ(RunOn(curve, p.src, p.dst, &rec), 1);
  ASSERT_TRUE(p.other.CopyFrom(&p.dst));
  ImageBGRA16 before;
  ASSERT_TRUE(before.CopyFrom(&p.src));
  before.RGBToYCbCr();
  p.other.RGBToYCbCr();
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const uint16_t* s = before.Pixel(x, y);
      const uint16_t* d = p.other.Pixel(x, y);
      EXPECT_NEAR(d[0], s[0], 3);
      EXPECT_NEAR(d[1], s[1], 3);
      EXPECT_NEAR(d[2], lut[s[2]], 3);
      EXPECT_EQ(d[3], s[3]);
    }
  before.Free();
}

TEST(Curve, StoredStepsReplay) {
  Pictures p;
  FillNoise(p.src, 16, 12, 8);
  ReplayTarget target;
  target.source = &p.src;
  target.dest = &p.dst;
  // An identity compact curve in mode 0, and three neutral HSB curves.
  std::vector<uint16_t> id = Identity();
  CompactCurve compact;
  CompactCurveFromLut(id.data(), &compact);
  std::vector<uint8_t> bytes(1 + 264);
  CompactCurveToBytes(&compact, bytes.data() + 1);
  ASSERT_EQ(ReplayAlgorithmStep(ALG_CURVE, bytes.data(), (uint32_t)bytes.size(), target), 1);
  EXPECT_TRUE(SamePixels(p.dst, p.src));

  std::vector<uint16_t> neutral(TONE_LUT_SIZE, HSB_CURVE_NEUTRAL);
  CompactCurveFromLut(neutral.data(), &compact);
  std::vector<uint8_t> hsb(3 * 264);
  for (int i = 0; i < 3; ++i) CompactCurveToBytes(&compact, hsb.data() + 264 * i);
  ASSERT_EQ(ReplayAlgorithmStep(ALG_HSB_CURVE, hsb.data(), (uint32_t)hsb.size(), target), 1);
  ASSERT_TRUE(p.other.CopyFrom(&p.src));
  ConvertBGRA16ToHSL(p.other.Pixels(), p.other.pixelCount);
  ConvertHSLToBGRA16(p.other.Pixels(), p.other.pixelCount);
  EXPECT_TRUE(SamePixels(p.dst, p.other));
}

TEST(HSBCurve, NeutralTablesAndDesaturation) {
  Pictures p;
  FillNoise(p.src, 23, 11, 6);
  std::vector<uint16_t> tables(3 * (size_t)TONE_LUT_SIZE, HSB_CURVE_NEUTRAL);
  CHSBCurve hsb;
  ASSERT_EQ(RunOn(hsb, p.src, p.dst, tables.data()), 1);
  // Neutral tables give exactly the HSL round trip.
  ASSERT_TRUE(p.other.CopyFrom(&p.src));
  ConvertBGRA16ToHSL(p.other.Pixels(), p.other.pixelCount);
  ConvertHSLToBGRA16(p.other.Pixels(), p.other.pixelCount);
  EXPECT_TRUE(SamePixels(p.dst, p.other));

  // Saturation 0 % turns everything grey; the brightness of greys stays.
  std::fill(tables.begin() + TONE_LUT_SIZE, tables.begin() + 2 * TONE_LUT_SIZE, 0);
  std::fill(tables.begin() + 2 * TONE_LUT_SIZE, tables.end(), 65535);  // brightness 199 %
  ASSERT_EQ(RunOn(hsb, p.src, p.dst, tables.data()), 1);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 23; ++x) {
      const uint16_t* d = p.dst.Pixel(x, y);
      const uint16_t* s = p.src.Pixel(x, y);
      const int32_t lightness = (std::max({s[0], s[1], s[2]}) + std::min({s[0], s[1], s[2]})) / 2;
      EXPECT_EQ(d[0], d[1]);
      EXPECT_EQ(d[1], d[2]);
      EXPECT_NEAR(d[0], lightness, 2);
      EXPECT_EQ(d[3], s[3]);
    }
  EXPECT_EQ(RunOn(hsb, p.src, p.dst, nullptr), 0);
}

TEST(ToneMaker, CopyGreyAndTints) {
  Pictures p;
  FillNoise(p.src, 19, 13, 12);
  ToneMakerParams rec;  // d = 0, e = 0
  CToneMaker tone;
  ASSERT_EQ(RunOn(tone, p.src, p.dst, &rec), 1);
  EXPECT_TRUE(SamePixels(p.dst, p.src));

  rec.desaturation = 100;
  ASSERT_EQ(RunOn(tone, p.src, p.dst, &rec), 1);
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 19; ++x) {
      const uint16_t* s = p.src.Pixel(x, y);
      const uint16_t* d = p.dst.Pixel(x, y);
      const uint16_t grey = (uint16_t)((30 * s[2] + 59 * s[1] + 11 * s[0]) / 100);
      ASSERT_EQ(d[0], grey);
      ASSERT_EQ(d[1], grey);
      ASSERT_EQ(d[2], grey);
      ASSERT_EQ(d[3], s[3]);
    }

  // Black tints (luma 0) are the identity, so full tint strength changes nothing.
  rec.desaturation = 0;
  rec.tint = 100;
  ASSERT_EQ(RunOn(tone, p.src, p.dst, &rec), 1);
  EXPECT_TRUE(SamePixels(p.dst, p.src));

  // A red shadow tint lifts R and lowers G and B in the shadows only.
  const uint16_t red[4] = {10000, 10000, 40000, 65535};
  std::memcpy(rec.shadow, red, sizeof red);
  ASSERT_EQ(RunOn(tone, p.src, p.dst, &rec), 1);
  tone.m_params = rec;
  ASSERT_EQ(tone.BuildToneTables(), 1);
  for (int x = 0; x < 19; ++x)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(p.dst.Pixel(x, 5)[c], tone.Table(2 - c)[p.src.Pixel(x, 5)[c]]);
  const int32_t lo = 1000, hi = 60000;
  EXPECT_GT(tone.Table(0)[lo], lo);
  EXPECT_LT(tone.Table(1)[lo], lo);
  EXPECT_LT(tone.Table(2)[lo], lo);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(tone.Table(c)[hi], hi);
  // Y = (60000 + 120000 + 10000) / 10 = 19000; kR = 40000 / 19000, its target bends back above
  // Q = trunc(65536 / (2 kR)) = 15564, so level 1000 (below L64, full shadow weight) is 2105.
  EXPECT_EQ(tone.Table(0)[lo], 2105);
  EXPECT_EQ(SrgbDecodeTable[64], 3334);
}

}  // namespace

namespace {

uint64_t Fnv(const ImageBuffer& img) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint32_t i = 0; i < img.byteSize; ++i) h = (h ^ img.data[i]) * 0x100000001b3ull;
  return h;
}

}  // namespace

// Byte checksums of every mode taken from the copy-in, copy-out band code: however the work is
// organised, on one band or many, into a fresh or a used destination, the bytes stay these.
TEST(Curve, ChecksumsOfEveryModeInOneBandAndInBands) {
  std::vector<uint16_t> tables(3 * (size_t)TONE_LUT_SIZE);
  for (int i = 0; i < TONE_LUT_SIZE; ++i) {
    tables[i] = (uint16_t)(65535 - i / 3);
    tables[TONE_LUT_SIZE + i] = (uint16_t)((i * 7) & 0xFFFF);
    tables[2 * TONE_LUT_SIZE + i] = (uint16_t)(i / 2 + 9000);
  }
  struct Case {
    int32_t mode;
    uint64_t sum;
  };
  const Case cases[] = {{0, 11906151399375956859ull},
                        {1, 17266859320716221844ull},
                        {3, 17266859320716221844ull},
                        {4, 12322011533680768223ull},
                        {9, 4986368667004310767ull}};
  Pictures p;
  FillNoise(p.src, 1201, 803, 21);
  for (int workers = 0; workers < 2; ++workers) {
    ThreadScope scope(workers ? 4 : 1);
    for (const Case& c : cases)
      for (int fresh = 0; fresh < 2; ++fresh) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (workers ? " in bands" : " one band")
                                        << (fresh ? " fresh" : " used"));
        CurveParams rec;
        rec.mode = c.mode;
        rec.entries = 3 * TONE_LUT_SIZE;
        rec.tables = tables.data();
        // A used destination holds other pixels, alpha included, that must not show through.
        p.dst.Free();
        if (!fresh) FillNoise(p.dst, 1201, 803, 99);
        CCurve curve;
        curve.m_nAutoBandRows = workers ? 97 : 0;
        ASSERT_EQ(RunOn(curve, p.src, p.dst, &rec), 1);
        EXPECT_EQ(Fnv(p.dst), c.sum);
      }
  }
}

// The streamed writes of a tone pass into a separate picture give the plain pass's bytes, on odd
// widths (rows starting off the 16-byte grid every other row) and on one-pixel rows; in place the
// pass never streams.
TEST(Curve, StreamedTonePassGivesThePlainBytes) {
  std::vector<uint16_t> tables(3 * (size_t)TONE_LUT_SIZE);
  for (int i = 0; i < 3 * TONE_LUT_SIZE; ++i) tables[i] = (uint16_t)(i * 40503u >> 3);
  const uint16_t* t = tables.data();
  for (int32_t w : {1, 2, 33, 64}) {
    SCOPED_TRACE(w);
    Pictures p;
    FillNoise(p.src, w, 9, (uint32_t)w);
    FillNoise(p.dst, w, 9, 5);
    FillNoise(p.other, w, 9, 6);
    ApplyLutsToRows(p.src, p.dst, 0, 9, t, t + TONE_LUT_SIZE, t + 2 * TONE_LUT_SIZE, false);
    ApplyLutsToRows(p.src, p.other, 0, 9, t, t + TONE_LUT_SIZE, t + 2 * TONE_LUT_SIZE, true);
    EXPECT_TRUE(SamePixels(p.dst, p.other));
    ApplyLutsToRows(p.src, p.src, 0, 9, t, t + TONE_LUT_SIZE, t + 2 * TONE_LUT_SIZE, true);
    EXPECT_TRUE(SamePixels(p.src, p.dst));
  }
}
