#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "AlgorithmTestSupport.h"
#include "NoiseTestImages.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/noise/NoiseReductionNLM.h"
#include "platform/CpuFeatures.h"

namespace {

NoiseReductionNLMParams Record(int32_t strength, int32_t colourPass, int32_t colourOnly) {
  NoiseReductionNLMParams p;
  p.strength = strength;
  p.colourPass = colourPass;
  p.colourOnly = colourOnly;
  return p;
}

void FillFlat(ImageBGRA16& image, int32_t w, int32_t h, uint16_t b, uint16_t g, uint16_t r) {
  image.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = image.Pixel(x, y);
      p[0] = b;
      p[1] = g;
      p[2] = r;
      p[3] = 65535;
    }
}

TEST(NoiseReductionNLM, SizesFollowTheStrength) {
  struct Case {
    int32_t strength, longSide;
    int32_t patch, search, block;
    double spread;
  };
  const Case cases[] = {
      {1, 100, 2, 2, 1, 15.9},      {20, 100, 2, 3, 1, 14.0},     {100, 100, 3, 7, 1, 6.0},
      {50, 3000, 2, 4, 2, 11.0},    {30, 3000, 2, 3, 1, 13.0},    {100, 1001, 3, 7, 2, 6.0},
      {100, 1000, 3, 7, 1, 6.0},
      // Stored strengths outside the dialog's range run as its ends; 0 would divide nothing but
      // 1000 would make the spread negative.
      {0, 100, 2, 2, 1, 15.9},      {1000, 100, 3, 7, 1, 6.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "s " << c.strength << " side " << c.longSide);
    int32_t p = 0, s = 0, b = 0;
    double d = 0;
    CNoiseReductionNLM::DeriveSizes(c.strength, c.longSide, &p, &s, &b, &d);
    EXPECT_EQ(p, c.patch);
    EXPECT_EQ(s, c.search);
    EXPECT_EQ(b, c.block);
    EXPECT_DOUBLE_EQ(d, c.spread);
    EXPECT_LE(b + 2 * p, 8);
  }
}

TEST(NoiseReductionNLM, RunTakesItsBlockSizeFromThePicture) {
  // At strength 100 sides above 1000 pixels switch to 2 x 2 blocks.
  for (int32_t w : {1000, 1001}) {
    ImageBGRA16 src, dst;
    MakeCleanTexture(src, w, 6);
    CNoiseReductionNLM nr;
    EXPECT_EQ(nr.m_nBlockSize, 4);  // until a run sets it
    const auto p = Record(100, 0, 0);
    nr.m_pSource = &src;
    nr.m_pDest = &dst;
    nr.m_pParams = &p;
    ASSERT_EQ(nr.Run(), 1);
    EXPECT_EQ(nr.m_nBlockSize, w > 1000 ? 2 : 1) << w;
    EXPECT_EQ(nr.m_nPatchRadius, 3);
    EXPECT_EQ(nr.m_nSearchRadius, 7);
    src.Free();
    dst.Free();
  }
}

TEST(NoiseReductionNLM, FlatColourComesBackAsItsLumaWithTheConvertedChroma) {
  // Neither flag: Cb and Cr stay as converted and Y becomes the filtered L, which on a flat
  // picture is L itself: (3 (R + 2 G) + B) / 10 = 22000, not the converted Y of 21845.
  ImageBGRA16 src, dst, conv;
  FillFlat(src, 40, 30, 10000, 20000, 30000);
  conv.CopyFrom(&src);
  conv.RGBToYCbCr();
  const uint16_t* c = conv.Pixel(0, 0);
  ASSERT_EQ(c[2], 21845);
  uint16_t expected[3];
  FromYCbCr(22000, c[1], c[0], expected);
  ASSERT_EQ(RunAlgorithmOnce<CNoiseReductionNLM>(Record(40, 0, 0), src, dst), 1);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const uint16_t* p = dst.Pixel(x, y);
      ASSERT_TRUE(p[0] == expected[0] && p[1] == expected[1] && p[2] == expected[2]) << x << "," << y;
      ASSERT_EQ(p[3], 65535);
    }
  src.Free();
  dst.Free();
  conv.Free();
}

TEST(NoiseReductionNLM, NoisyTextureComesCloserToTheCleanOne) {
  ImageBGRA16 clean, noisy, dst;
  MakeCleanTexture(clean, 160, 120);
  noisy.CopyFrom(&clean);
  AddNoise(noisy, 2500, 5);
  for (int32_t s : {20, 50, 100}) {
    ASSERT_EQ(RunAlgorithmOnce<CNoiseReductionNLM>(Record(s, 1, 0), noisy, dst), 1);
    EXPECT_LT(SquaredError(dst, clean), 0.6 * SquaredError(noisy, clean)) << s;
  }
  clean.Free();
  noisy.Free();
  dst.Free();
}

TEST(NoiseReductionNLM, FlagsDecideWhichChannelsChange) {
  ImageBGRA16 src, dst, conv;
  MakeCleanTexture(src, 64, 48);
  AddNoise(src, 1500, 9);
  conv.CopyFrom(&src);
  conv.RGBToYCbCr();

  // Colour only: the luminance is the converted one, only Cb and Cr move.
  ASSERT_EQ(RunAlgorithmOnce<CNoiseReductionNLM>(Record(50, 0, 1), src, dst), 1);
  int32_t chromaMoved = 0;
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const uint16_t* c = conv.Pixel(x, y);
      ASSERT_TRUE(DecodesWithLuma(dst.Pixel(x, y), c[2])) << x << "," << y;
      uint16_t same[3];
      FromYCbCr(c[2], c[1], c[0], same);
      if (std::memcmp(same, dst.Pixel(x, y), sizeof same) != 0) ++chromaMoved;
    }
  EXPECT_GT(chromaMoved, 64 * 48 / 2);

  // Neither flag: Cb and Cr are exactly the converted ones; Y is filtered.
  ASSERT_EQ(RunAlgorithmOnce<CNoiseReductionNLM>(Record(50, 0, 0), src, dst), 1);
  int32_t lumaMoved = 0;
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const uint16_t* c = conv.Pixel(x, y);
      const uint16_t* p = dst.Pixel(x, y);
      // Y from R (R depends on Y and Cr only), then all three must agree.
      uint16_t probe[3];
      FromYCbCr(32768, c[1], c[0], probe);
      const int32_t yy = 32768 + (int32_t)p[2] - probe[2];
      uint16_t back[3];
      FromYCbCr(yy, c[1], c[0], back);
      ASSERT_TRUE(back[0] == p[0] && back[1] == p[1] && back[2] == p[2]) << x << "," << y;
      if (yy != c[2]) ++lumaMoved;
    }
  EXPECT_GT(lumaMoved, 64 * 48 / 2);
  src.Free();
  dst.Free();
  conv.Free();
}

// One half-size pixel among neighbours: |centre| and |around| are (Y, Cb, Cr).
struct ChromaCase {
  const char* what;
  uint16_t centre[3], around[3];
  bool keepsOwn;
};

TEST(NoiseReductionNLM, ChromaAveragingAcceptsOnlyCloseNeighbours) {
  const ChromaCase cases[] = {
      {"close luma and chroma are averaged", {1000, 30000, 30000}, {1010, 31000, 31000}, false},
      {"luma below 20 accepts nothing, not even an equal neighbour", {19, 30000, 30000}, {19, 30000, 31000}, true},
      {"luma 20 off by 1 of 1 allowed is refused", {20, 30000, 30000}, {21, 30000, 31000}, true},
      {"luma 40 accepts its equal", {40, 30000, 30000}, {40, 30000, 31000}, false},
      // Cb 1999 above grey is compared as grey: a neighbour 11000 below grey is 11000 away.
      {"near-grey chroma is compared with grey", {1000, 0x8000 + 1999, 0x8000}, {1000, 0x8000 - 11000, 0x8000}, false},
      // 2000 above grey is its own reference: the same neighbour is 13000 away.
      {"chroma 2000 off grey is compared with itself", {1000, 0x8000 + 2000, 0x8000}, {1000, 0x8000 - 11000, 0x8000},
       true},
      {"chroma distance sums both channels", {1000, 20000, 20000}, {1000, 26000, 26000}, true},
  };
  for (const ChromaCase& c : cases) {
    SCOPED_TRACE(c.what);
    ImageBGRA16 half;
    ImageGray16 cb, cr;
    half.Create(5, 5);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 5; ++x) {
        const uint16_t* v = x == 2 && y == 2 ? c.centre : c.around;
        uint16_t* p = half.Pixel(x, y);
        p[2] = v[0];
        p[1] = v[1];
        p[0] = v[2];
        p[3] = 65535;
      }
    ASSERT_TRUE(cb.FromChannel(&half, 1));
    ASSERT_TRUE(cr.FromChannel(&half, 0));
    SmoothChromaRows(&half, &cb, &cr, 8, 12000, 2, 3);
    const uint16_t* p = half.Pixel(2, 2);
    EXPECT_EQ(p[2], c.centre[0]);
    if (c.keepsOwn) {
      EXPECT_EQ(p[1], c.centre[1]);
      EXPECT_EQ(p[0], c.centre[2]);
    } else {
      // Every second row and column of the 5 x 5 window: 9 samples, the centre among them, so
      // the centre counts twice.
      const uint32_t own = 2, n = own + 8;
      EXPECT_EQ(p[1], (uint16_t)((own * c.centre[1] + 8u * c.around[1]) / n));
      EXPECT_EQ(p[0], (uint16_t)((own * c.centre[2] + 8u * c.around[2]) / n));
    }
    // Rows outside the range are untouched.
    EXPECT_EQ(half.Pixel(2, 1)[1], c.around[1]);
    half.Free();
    cb.Free();
    cr.Free();
  }
}

TEST(NoiseReductionNLM, EstimateMeasuresTheImageItIsGiven) {
  ImageBGRA16 shortOne, grey, light, heavy, dst;
  MakeCleanTexture(shortOne, 200, 16);
  AddNoise(shortOne, 3000, 1);
  FillFlat(grey, 200, 100, 32768, 32768, 32768);
  // The estimate trusts flat regions only (block means alike), so the noise sits on grey.
  FillFlat(light, 200, 100, 30000, 30000, 30000);
  heavy.CopyFrom(&light);
  AddNoise(light, 300, 2);
  AddNoise(heavy, 1200, 3);

  EXPECT_EQ(CNoiseReductionNLM().EstimateNoise(&shortOne), 0.0);
  EXPECT_EQ(CNoiseReductionNLM().EstimateNoise(&grey), 0.0);
  const double lightLevel = CNoiseReductionNLM().EstimateNoise(&light);
  const double heavyLevel = CNoiseReductionNLM().EstimateNoise(&heavy);
  EXPECT_GT(lightLevel, 0.0);
  EXPECT_GT(heavyLevel, 3 * lightLevel);

  // One object, as the dialog keeps it: each call measures its own picture, also after a run.
  CNoiseReductionNLM nr;
  EXPECT_EQ(nr.EstimateNoise(&light), lightLevel);
  EXPECT_EQ(nr.EstimateNoise(&heavy), heavyLevel);
  const auto p = Record(30, 1, 0);
  nr.m_pSource = &light;
  nr.m_pDest = &dst;
  nr.m_pParams = &p;
  ASSERT_EQ(nr.Run(), 1);
  EXPECT_EQ(nr.EstimateNoise(&heavy), heavyLevel);
  EXPECT_EQ(nr.EstimateNoise(&light), lightLevel);
  // Nothing measurable keeps the last level.
  EXPECT_EQ(nr.EstimateNoise(&grey), lightLevel);
  for (ImageBGRA16* i : {&shortOne, &grey, &light, &heavy, &dst}) i->Free();
}

TEST(NoiseReductionNLM, SameBytesForAnyBandsWorkersAndVectorPath) {
  ImageBGRA16 src;
  MakeCleanTexture(src, 1030, 37);  // 2 x 2 blocks at strength 100, and an odd height
  AddNoise(src, 2000, 11);
  struct Config {
    const char* what;
    int32_t workers;  // 0: no algorithm thread
    int32_t bandRows;
    bool plain;
  };
  const Config configs[] = {
      {"one band, no workers", 0, 0, false},  {"odd bands, 1 worker", 1, 7, false},
      {"odd bands, 8 workers", 8, 5, false},  {"row bands, 8 workers", 8, 1, false},
      {"plain path, 8 workers", 8, 3, true},  {"plain path, one band", 0, 0, true},
  };
  for (int32_t strength : {100, 20}) {
    ImageBGRA16 reference;
    for (const Config& c : configs) {
      SCOPED_TRACE(testing::Message() << c.what << " s " << strength);
      CpuFeatures plain{};
      ProbeCpuFeatures(plain);
      plain.sse2 = 0;
      plain.vectorWidth = 1;
      CpuFeaturesOverrideScope cpu(c.plain ? &plain : nullptr);
      std::unique_ptr<ThreadScope> threads;
      if (c.workers > 0) threads = std::make_unique<ThreadScope>(c.workers);
      CNoiseReductionNLM nr;
      if (c.plain) {
        ASSERT_EQ(nr.m_cpu.sse2, 0);
      }
      ImageBGRA16 dst;
      const auto p = Record(strength, 1, 0);
      nr.m_pSource = &src;
      nr.m_pDest = &dst;
      nr.m_pParams = &p;
      nr.m_nAutoBandRows = c.bandRows;
      ASSERT_EQ(nr.Run(), 1);
      if (reference.IsEmpty())
        reference.CopyFrom(&dst);
      else
        EXPECT_TRUE(SameImage(dst, reference));
      dst.Free();
    }
    reference.Free();
  }
  src.Free();
}

TEST(NoiseReductionNLM, ReplaysWithDefaultsForAShortRecord) {
  ASSERT_TRUE(IsReplayable(ALG_NOISE_REDUCTION));
  ImageBGRA16 src, dst, direct;
  MakeCleanTexture(src, 48, 40);
  AddNoise(src, 1500, 4);
  ReplayTarget target;
  target.source = &src;
  target.dest = &dst;
  // Size 0 (a step without data): strength 20 with the colour pass.
  const uint8_t empty[16] = {};
  ASSERT_EQ(ReplayAlgorithmStep(ALG_NOISE_REDUCTION, empty, 0, target), 1);
  ASSERT_EQ(RunAlgorithmOnce<CNoiseReductionNLM>(Record(20, 1, 0), src, direct), 1);
  EXPECT_TRUE(SameImage(dst, direct));
  // A huge stored strength runs as 100.
  auto huge = Record(1 << 30, 1, 0);
  ASSERT_EQ(ReplayAlgorithmStep(ALG_NOISE_REDUCTION, reinterpret_cast<const uint8_t*>(&huge), 16, target), 1);
  ASSERT_EQ(RunAlgorithmOnce<CNoiseReductionNLM>(Record(100, 1, 0), src, direct), 1);
  EXPECT_TRUE(SameImage(dst, direct));
  src.Free();
  dst.Free();
  direct.Free();
}

TEST(NoiseReductionNLM, ProgressClimbsToTheEnd) {
  SinkScope scope;
  ImageBGRA16 src, dst;
  MakeCleanTexture(src, 300, 200);
  AddNoise(src, 1500, 6);
  ASSERT_EQ(RunAlgorithmOnce<CNoiseReductionNLM>(Record(50, 1, 0), src, dst), 1);
  const auto messages = scope.sink.Messages();
  ASSERT_FALSE(messages.empty());
  std::vector<uint64_t> values;
  for (const PostedMessage& m : messages) {
    EXPECT_EQ(m.message, SM_ALGORITHM_PROGRESS);
    if (!values.empty()) {
      EXPECT_GE(m.wParam, values.back());
    }
    values.push_back(m.wParam);
  }
  for (uint64_t v : {2u, 70u, 90u}) EXPECT_NE(std::find(values.begin(), values.end(), v), values.end()) << v;
  EXPECT_EQ(values.back(), 100u);
  src.Free();
  dst.Free();
}

// A cancelled job leaves the destination unfinished, still in Y, Cb, Cr, for the caller to drop.
TEST(NoiseReductionNLM, CancelEndsTheRunEarly) {
  ThreadScope threads(2);
  ASSERT_EQ(threads.started, 1);
  SinkScope scope;
  ImageBGRA16 src, dst, converted;
  MakeCleanTexture(src, 1200, 900);  // several bands
  AddNoise(src, 1500, 2);
  converted.CopyFrom(&src);
  converted.RGBToYCbCr();
  CancelledAtStart<CNoiseReductionNLM> job;
  const auto p = Record(60, 1, 0);
  ASSERT_EQ(StartAlgorithm(&job, &src, &dst, &p, 71), 1);
  ASSERT_TRUE(scope.sink.WaitFor(ALGORITHM_DONE_BASE + 71));
  g_algorithmThread.WaitWhileBusy();
  EXPECT_EQ(job.result.load(), 1);
  EXPECT_TRUE(SameImage(dst, converted));
  for (ImageBGRA16* i : {&src, &dst, &converted}) i->Free();
}

TEST(NoiseReductionNLM, TinyPicturesRun) {
  // A side of 1 skips the colour pass; 1 x 1 has only itself to compare with.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}, std::pair{2, 2}}) {
    ImageBGRA16 src, dst;
    MakeCleanTexture(src, w, h);
    ASSERT_EQ(RunAlgorithmOnce<CNoiseReductionNLM>(Record(60, 1, 0), src, dst), 1) << w << "x" << h;
    EXPECT_EQ(dst.width, w);
    EXPECT_EQ(dst.height, h);
    src.Free();
    dst.Free();
  }
}

}  // namespace
