#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>
#include <memory>

#include "AlgorithmTestSupport.h"
#include "NoiseTestImages.h"
#include "algorithms/noise/NoiseReduction.h"
#include "platform/Parallel.h"

namespace {

NoiseReductionParams Record(int32_t strength, uint8_t mode, int32_t colourPass = 0, int32_t skipBlocks = 0) {
  NoiseReductionParams p;
  p.strength = strength;
  p.mode = mode;
  p.colourPass = colourPass;
  p.skipBlocks = skipBlocks;
  return p;
}

// Runs a fresh object and keeps it, so tests can look at its working image.
std::unique_ptr<CNoiseReduction> RunKept(const NoiseReductionParams& p, ImageBGRA16& src, ImageBGRA16& dst,
                                         int32_t bandRows = 0, bool plain = false) {
  auto nr = std::make_unique<CNoiseReduction>();
  nr->m_bPlainBlocks = plain;
  nr->m_pSource = &src;
  nr->m_pDest = &dst;
  nr->m_pParams = &p;
  nr->m_nAutoBandRows = bandRows;
  EXPECT_EQ(nr->Run(), 1);
  return nr;
}

TEST(NoiseReduction, OnlyPicturesWithASideAbove255AreFiltered) {
  struct Case {
    int32_t w, h;
    bool filtered;
  };
  for (const Case& c : {Case{255, 255, false}, Case{40, 10, false}, Case{256, 10, true}, Case{10, 256, true}}) {
    ImageBGRA16 src, dst;
    MakeCleanTexture(src, c.w, c.h);
    AddNoise(src, 2000, 3);
    ASSERT_EQ(RunAlgorithmOnce<CNoiseReduction>(Record(90, 0, 1), src, dst), 1);
    EXPECT_EQ(!SameImage(src, dst), c.filtered) << c.w << "x" << c.h;
    src.Free();
    dst.Free();
  }
}

TEST(NoiseReduction, ModeZeroInOneBandFiltersEachInnerPixel) {
  const int32_t w = 300, h = 40;
  ImageBGRA16 src, dst;
  MakeCleanTexture(src, w, h);
  AddNoise(src, 3000, 8);
  auto edgesOnly = RunKept(Record(90, 0, 0, 1), src, dst, 1000);
  auto blocks = RunKept(Record(90, 0), src, dst, 1000);
  int32_t inside = 0, changed = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const bool in = x >= 2 && x <= w - 4 && y >= 2 && y <= h - 4;
      const bool differs = blocks->m_work.Pixel(x, y)[2] != edgesOnly->m_work.Pixel(x, y)[2];
      if (!in) {
        ASSERT_FALSE(differs) << x << "," << y;
      }
      inside += in;
      changed += in && differs;
    }
  EXPECT_GT(changed, inside * 9 / 10);
  src.Free();
  dst.Free();
}

// A working image and planes for FilterBlock alone: Y a ramp of 100 per column and 700 per row
// (so SADs grow with the offset, columns cheaper than rows), edges 0.
class BlockScene : public testing::Test {
 protected:
  static int32_t Ramp(int32_t x, int32_t y) { return 1000 + 100 * x + 700 * y; }

  void Build(uint8_t mode, int32_t kept, uint16_t centreEdge) {
    nr.m_params.mode = mode;
    nr.m_nKept = kept;
    nr.m_nInnerMargin = mode == 1 ? 1 : 2;
    nr.m_nExclusion = mode == 2 ? 0 : 1;
    nr.m_nSearch = mode == 0 ? 3 : mode == 1 ? 4 : 2;
    nr.m_nEdgeFloor = 94;
    nr.m_nStartThreshold = 0x7FFFFFFF;
    ASSERT_TRUE(nr.m_work.Create(32, 32));
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 32; ++x) {
        uint16_t* p = nr.m_work.Pixel(x, y);
        p[0] = p[1] = 0x8000;
        p[2] = (uint16_t)Ramp(x, y);
        p[3] = 0;
      }
    nr.m_work.Pixel(12, 12)[3] = centreEdge;
    // Half-size planes in mode 2 hold the ramp as seen from the block at (10, 10): plane (u, v)
    // matches working (u + 5, v + 5), so offsets mean the same in every mode.
    const int32_t n = mode == 2 ? 16 : 32, shift = mode == 2 ? 5 : 0;
    ASSERT_TRUE(nr.m_lumaPlane.Create(n, n));
    ASSERT_TRUE(nr.m_edgePlane.Create(n, n));
    for (int32_t y = 0; y < n; ++y)
      for (int32_t x = 0; x < n; ++x) {
        nr.m_lumaPlane.Row(y)[x] = (uint16_t)Ramp(x + shift, y + shift);
        nr.m_edgePlane.Row(y)[x] = 0;
      }
    ASSERT_TRUE(nr.BuildPairs());
  }
  CNoiseReduction nr;
};

TEST_F(BlockScene, CandidatesWeightsAndEdgesShapeTheCorrection) {
  struct Case {
    const char* what;
    uint8_t mode;
    int32_t kept;
    uint16_t edge;
    int32_t delta;  // of the centre pixel (12, 12)
  };
  const Case cases[] = {
      // The block itself (SAD 0) and its four neighbours (SAD 2500 for a column step) would win;
      // the best allowed is two columns left (SAD 5000, Y 200 lower): halfway there.
      {"own place and neighbours excluded", 0, 1, 0, -100},
      {"own place and neighbours excluded, mode 1", 1, 1, 0, -100},
      // Mode 2 excludes only the block itself: one column left.
      {"only own place excluded on half planes", 2, 1, 0, -50},
      // Best three: SAD 5000 at -200 and +200, SAD 7500 at -300. Weights (7500 + 5000 - SAD + 1)
      // / 100 + 1 = 76, 76, 51 and the centre 76: mean V - 15300 / 279, truncated.
      {"weights by SAD", 0, 3, 0, -55},
      // Edge 10240 and above keep the edge-floor share (94 %), half of it about halfway.
      {"strong edge", 0, 1, 10240, -94},
      {"stronger edge", 0, 1, 60000, -94},
      {"medium edge", 0, 1, 5120, -97},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(c.mode, c.kept, c.edge);
    const int32_t v = nr.m_work.Pixel(12, 12)[2];
    nr.FilterBlock(10, 10);
    EXPECT_EQ(nr.m_work.Pixel(12, 12)[2] - v, c.delta);
    // Only the inner part of the block moves.
    EXPECT_EQ(nr.m_work.Pixel(10, 10)[2], Ramp(10, 10));
    EXPECT_EQ(nr.m_work.Pixel(11, 11)[2] != Ramp(11, 11), c.mode == 1);
  }
}

TEST(NoiseReduction, CandidateWeightsFollowTheSadSpread) {
  struct Case {
    std::vector<int32_t> sads;
    std::vector<uint32_t> weights;
  };
  const Case cases[] = {
      {{0}, {1}},
      {{4999, 4999, 4999}, {51, 51, 51}},  // all equal: (SAD + 1) / 100 + 1
      {{98, 98}, {1, 1}},
      {{99, 99}, {2, 2}},
      {{0, 1000}, {11, 1}},
      {{5000, 5000, 7500}, {76, 76, 51}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> w(c.sads.size());
    CNoiseReduction::CandidateWeights(c.sads.data(), (int32_t)c.sads.size(), w.data());
    EXPECT_EQ(w, c.weights) << c.sads.front() << ".." << c.sads.back();
  }
}

TEST(NoiseReduction, EdgesAreFoundAndSmoothedAlong) {
  CNoiseReduction nr;
  const int32_t w = 12, h = 8;
  ASSERT_TRUE(nr.m_work.Create(w, h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = nr.m_work.Pixel(x, y);
      p[0] = p[1] = 0x8000;
      p[2] = x < 6 ? 10000 : 30000;
      p[3] = 777;
    }
  // A speck beside the step: smoothed with the pixels above and below it, along the edge, and
  // they with it; nothing is mixed across the step.
  nr.m_work.Pixel(5, 3)[2] = 10600;
  ASSERT_TRUE(nr.m_lumaPlane.FromChannel(&nr.m_work, 2));
  ASSERT_TRUE(nr.DetectEdges());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      const uint16_t e = nr.m_edgePlane.Row(y)[x];
      const uint16_t* p = nr.m_work.Pixel(x, y);
      EXPECT_EQ(p[3], border ? 777 : e);
      if (border) {
        EXPECT_EQ(e, 0);
      } else if (y == 1 || y == h - 2) {
        EXPECT_EQ(e, x == 5 || x == 6 ? 60000 : 0);
      }
      const bool smoothed = x == 5 && y >= 2 && y <= 4;
      EXPECT_EQ(p[2], smoothed ? (10000 + 10600 + 10000) / 3 : x < 6 ? 10000 : 30000);
      EXPECT_EQ(nr.m_lumaPlane.Row(y)[x], p[2]);
    }
}

TEST(NoiseReduction, HalvingAveragesBlocksOfFour) {
  ImageGray16 plane;
  ASSERT_TRUE(plane.Create(5, 3));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) plane.Row(y)[x] = (uint16_t)(1 + x + 10 * y);
  ASSERT_TRUE(HalveGray16(&plane));
  ASSERT_EQ(plane.width, 2);
  ASSERT_EQ(plane.height, 1);
  EXPECT_EQ(plane.Row(0)[0], (1 + 2 + 11 + 12) >> 2);
  EXPECT_EQ(plane.Row(0)[1], (3 + 4 + 13 + 14) >> 2);
  plane.Free();
}

TEST(NoiseReduction, SameBytesForOneAndEightWorkersAndAlphaIsKept) {
  ImageBGRA16 src;
  MakeCleanTexture(src, 320, 140);
  AddNoise(src, 2500, 21);
  for (uint8_t mode : {0, 1, 2}) {
    ImageBGRA16 reference;
    for (int32_t workers : {0, 1, 8}) {
      SCOPED_TRACE(testing::Message() << "mode " << (int)mode << " workers " << workers);
      std::unique_ptr<ThreadScope> threads;
      if (workers) threads = std::make_unique<ThreadScope>(workers);
      ImageBGRA16 dst;
      // Bands of 12 rows: every band shares rows with both neighbours.
      RunKept(Record(90, mode, 1), src, dst, 12);
      for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) ASSERT_EQ(dst.Pixel(x, y)[3], src.Pixel(x, y)[3]);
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

TEST(NoiseReduction, CancelEndsTheRunEarly) {
  ThreadScope threads(2);
  ASSERT_EQ(threads.started, 1);
  SinkScope scope;
  ImageBGRA16 src, dst;
  MakeCleanTexture(src, 600, 300);
  AddNoise(src, 1500, 2);
  CancelledAtStart<CNoiseReduction> job;
  const auto p = Record(90, 0, 1);
  ASSERT_EQ(StartAlgorithm(&job, &src, &dst, &p, 72), 1);
  ASSERT_TRUE(scope.sink.WaitFor(ALGORITHM_DONE_BASE + 72));
  g_algorithmThread.WaitWhileBusy();
  EXPECT_EQ(job.result.load(), 1);
  EXPECT_TRUE(SameImage(dst, src));  // the copy made before the work began
  src.Free();
  dst.Free();
}

TEST(NoiseReduction, NoisyTextureComesCloserToTheCleanOne) {
  ImageBGRA16 clean, noisy, dst;
  MakeCleanTexture(clean, 300, 120);
  noisy.CopyFrom(&clean);
  AddNoise(noisy, 2500, 5);
  for (uint8_t mode : {0, 1, 2}) {
    ASSERT_EQ(RunAlgorithmOnce<CNoiseReduction>(Record(90, mode, 1), noisy, dst), 1);
    EXPECT_LT(SquaredError(dst, clean), 0.8 * SquaredError(noisy, clean)) << (int)mode;
  }
  clean.Free();
  noisy.Free();
  dst.Free();
}

}  // namespace

namespace {

uint64_t Checksum(const ImageBGRA16& image) {
  uint64_t h = 1469598103934665603ull;
  const auto* b = reinterpret_cast<const uint8_t*>(image.data);
  for (size_t i = 0; i < image.byteSize; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h ^ ((uint64_t)image.width << 32) ^ (uint64_t)image.height;
}

// Noise of full swing: every sample 0 or 65535, so SADs, weights and sums reach their largest.
void MakeSaltAndPepper(ImageBGRA16& image, int32_t w, int32_t h, unsigned seed) {
  image.Create(w, h);
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = image.Pixel(x, y);
      for (int c = 0; c < 4; ++c) p[c] = (rng() & 1) ? 65535 : 0;
    }
}

struct KnownCase {
  int32_t w, h, bandRows, strength;
  uint8_t mode;
  int32_t colourPass;
  bool extreme;
  uint64_t sum;
};

// Results of the block pass as they stood before it was made faster: one band and many, bands
// whose last one is short, odd widths, other strengths, full-swing noise, every mode.
const KnownCase kKnown[] = {
    {300, 41, 1000, 90, 0, 0, false, 0xc93e64b77fb0f8d5ull}, {333, 100, 12, 90, 0, 0, false, 0x11d634cad780ce62ull},
    {333, 103, 12, 90, 0, 0, false, 0xfec33ca26f8c73fbull},  {261, 90, 10, 30, 0, 0, false, 0x79ce79e395a677e4ull},
    {280, 60, 12, 100, 0, 0, true, 0x4851ea6e95d436b7ull},   {1000, 400, 0, 90, 0, 0, false, 0x0ed803d005c41e88ull},
    {320, 140, 12, 90, 0, 1, false, 0xbcb1af5dca008b4aull},  {320, 140, 12, 90, 1, 0, false, 0x80f1f094683d589full},
    {320, 140, 12, 90, 2, 0, false, 0xe6017f497fda5d00ull},  {257, 33, 0, 0, 0, 0, true, 0x8db8c1f568e049a2ull},
};

void MakeKnownSource(const KnownCase& k, ImageBGRA16& src) {
  if (k.extreme) {
    MakeSaltAndPepper(src, k.w, k.h, (unsigned)k.w);
  } else {
    MakeCleanTexture(src, k.w, k.h);
    AddNoise(src, 2500, (unsigned)k.h);
  }
}

TEST(NoiseReduction, KnownResultsKeepTheirBits) {
  for (const KnownCase& k : kKnown) {
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " bands " << k.bandRows << " s " << k.strength << " mode "
                                    << (int)k.mode);
    ImageBGRA16 src, dst;
    MakeKnownSource(k, src);
    RunKept(Record(k.strength, k.mode, k.colourPass), src, dst, k.bandRows);
    EXPECT_EQ(Checksum(dst), k.sum) << std::hex << "0x" << Checksum(dst);
    src.Free();
    dst.Free();
  }
}

// The row-parallel pass against the band-by-band one: narrow pictures with few or no blocks on
// the vector path, odd widths, last bands of one to three rows (whose neighbour must stop short
// of the picture's end), one band, full-swing noise; one pool thread and all of them.
TEST(NoiseReduction, RowParallelPassGivesTheBandByBandBytes) {
  struct Case {
    int32_t w, h, bandRows, strength;
    bool extreme;
  };
  const Case cases[] = {{10, 300, 12, 90, false},  {17, 290, 12, 90, false},   {21, 257, 10, 90, true},
                        {299, 97, 12, 90, false},  {301, 98, 12, 60, false},   {263, 99, 12, 90, true},
                        {400, 260, 0, 90, false},  {260, 30, 1000, 100, true}, {256, 12, 12, 90, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " bands " << c.bandRows);
    ImageBGRA16 src, plain, fast;
    if (c.extreme) {
      MakeSaltAndPepper(src, c.w, c.h, 7);
    } else {
      MakeCleanTexture(src, c.w, c.h);
      AddNoise(src, 3000, (unsigned)c.w);
    }
    RunKept(Record(c.strength, 0), src, plain, c.bandRows, true);
    for (int threads : {1, 0}) {
      std::unique_ptr<platform::ParallelLimit> limit;
      if (threads) limit = std::make_unique<platform::ParallelLimit>(threads);
      RunKept(Record(c.strength, 0), src, fast, c.bandRows);
      EXPECT_TRUE(SameImage(plain, fast)) << "pool threads " << threads;
    }
    src.Free();
    plain.Free();
    fast.Free();
  }
}

}  // namespace
