#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "algorithms/AlgorithmTestSupport.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "core/ColorTables.h"
#include "nn/NNAlgorithm.h"
#include "nn/NNFilterNets.h"
#include "nn/PoolLayer.h"

namespace {

// A grey photo (B = G = R) whose 8-bit levels vary in both directions.
void GreyPhoto(ImageBGRA16& image, int w, int h) {
  image.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int level = (x * 7 + y * 13 + (x * y) % 29) % 256;
      uint16_t* p = image.Pixel(x, y);
      p[0] = p[1] = p[2] = SrgbDecodeTable[level];
      p[3] = 65535;
    }
}

// Runs the filter with |build|'s network; the algorithm stays for inspection.
struct FilterRun {
  CNNAlgorithm alg;
  int result = -1;
  FilterRun(ImageBGRA16& src, ImageBGRA16& dst, const std::function<void(CNNet&)>& build) {
    build(alg.m_net);
    alg.m_pSource = &src;
    alg.m_pDest = &dst;
    result = alg.Run();
  }
};

bool SamePlane(const ImageMask8& a, const ImageMask8& b) {
  return a.width == b.width && a.height == b.height && a.data && b.data &&
         std::memcmp(a.data, b.data, (size_t)a.width * a.height) == 0;
}

}  // namespace

TEST(NNAlgorithm, TileChoice) {
  struct Case {
    int w, h, first, last, step, tile;
  } cases[] = {
      {1000, 1000, 120, 130, 1, 126},  // 118 / 126 beats 120's 40 / 120
      {4000, 3000, 120, 130, 1, 126},
      {1000, 1000, 100, 140, 4, 112},  // the plane pass: 104 / 112; 100 fits exactly
      {60, 500, 120, 130, 1, 60},      // narrower than a tile: the width
      {60, 500, 100, 140, 4, 60},
      {1200, 1200, 100, 140, 4, 136},  // 1200 mod 136 = 112
      {120, 120, 120, 130, 1, 120},    // every side fits once or leaves a large part
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.tile, CNNAlgorithm::ChooseTileSize(c.w, c.h, c.first, c.last, c.step)) << c.w << " x " << c.h;
  // Bands always keep output rows, even when the tile is not above twice the overlap.
  EXPECT_EQ(126, CNNAlgorithm::BandRows(126, 3));
  EXPECT_EQ(2 * 40 + 16, CNNAlgorithm::BandRows(60, 40));
  EXPECT_EQ(2 * 30 + 16, CNNAlgorithm::BandRows(60, 30));
}

TEST(NNAlgorithm, BoxAverageMatchesTheWholePlaneAcrossSeams) {
  ImageBGRA16 src, dst;
  GreyPhoto(src, 700, 530);  // several tile columns and many bands
  FilterRun run(src, dst, BoxAverage);
  ASSERT_EQ(1, run.result);
  const CNNAlgorithm& a = run.alg;
  EXPECT_EQ(1, a.m_nOverlap);
  EXPECT_GT(a.m_nBands, 3);
  const int w = src.width, h = src.height;
  // The filter computed directly on the grey plane with clamped edges.
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          sum += *a.m_input.Pixel(std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1));
      const int got = *a.m_output.Pixel(x, y);
      worst = std::max(worst, std::abs(got - sum / 9));
      ASSERT_LE(std::abs(got - sum / 9), 1) << x << ", " << y;
    }
  // The grey photo comes back as the filtered grey.
  for (int y = 0; y < h; y += 37)
    for (int x = 0; x < w; x += 41) {
      const uint16_t* p = dst.Pixel(x, y);
      EXPECT_NEAR(p[1], SrgbDecodeTable[*a.m_output.Pixel(x, y)], 2) << x << ", " << y;
    }
  src.Free(), dst.Free();
}

TEST(NNAlgorithm, SameBytesForAnyWorkersBandsAndInnerParallelism) {
  ImageBGRA16 src;
  GreyPhoto(src, 523, 611);
  std::vector<ImageBGRA16> results;
  ImageMask8 planes[4];
  int i = 0;
  for (int workers : {1, 8}) {
    for (int inner : {1, 0}) {
      ThreadScope threads(workers);
      ASSERT_EQ(1, threads.started);
      ImageBGRA16 dst;
      FilterRun run(src, dst, [inner](CNNet& n) {
        AddConv(n, 3, 1, 4, [](int f, int y, int x, int) { return 0.05f * (float)(f + 1) * (float)(y - x + 2); });
        AddConv(n, 3, 4, 1, [](int f, int y, int x, int c) { return 0.03f * (float)(c + 1) * (float)(x + y - f); });
        n.parallel = inner;
      });
      ASSERT_EQ(1, run.result);
      EXPECT_GT(run.alg.m_nBands, 1);
      planes[i++].CopyFrom(&run.alg.m_output);
      results.push_back(dst);
    }
  }
  for (size_t k = 1; k < results.size(); ++k) {
    EXPECT_TRUE(SameImage(results[0], results[k])) << k;
    EXPECT_TRUE(SamePlane(planes[0], planes[k])) << k;
  }

  // One untiled pass of the network over the whole plane gives the same bytes as the bands.
  CNNet net;
  AddConv(net, 3, 1, 4, [](int f, int y, int x, int) { return 0.05f * (float)(f + 1) * (float)(y - x + 2); });
  AddConv(net, 3, 4, 1, [](int f, int y, int x, int c) { return 0.03f * (float)(c + 1) * (float)(x + y - f); });
  ImageMask8 grey;
  ASSERT_EQ(1, src.ToGray8(&grey));
  CNNImage whole;
  ASSERT_EQ(1, whole.FromGray8(grey, NNRect{-2, -2, src.width + 2, src.height + 2}));
  ASSERT_EQ(1, net.Forward(whole));
  const CNNImage* out = net.GetOutput();
  ASSERT_EQ(src.width, out->width);
  int differ = 0;
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      const uint8_t v = (uint8_t)std::clamp(*out->PixelPtr(x, y) * 255.0f, 0.0f, 255.0f);
      differ += v != *planes[0].Pixel(x, y);
    }
  EXPECT_EQ(0, differ);
  for (ImageBGRA16& r : results) r.Free();
  src.Free();
}

TEST(NNAlgorithm, ThreeChannelOutputStoresTheMean) {
  ImageBGRA16 src, dst;
  GreyPhoto(src, 150, 90);
  // Channels 0, v and 1.5 v: the mean is v / 2, the first channel would be 0.
  FilterRun run(src, dst, [](CNNet& n) {
    AddConv(n, 1, 1, 3, [](int f, int, int, int) { return f == 0 ? 0.0f : f == 1 ? 1.0f : 1.5f; });
  });
  ASSERT_EQ(1, run.result);
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x)
      ASSERT_NEAR(*run.alg.m_output.Pixel(x, y), *run.alg.m_input.Pixel(x, y) * 2.5 / 3, 1) << x << ", " << y;
  src.Free(), dst.Free();
}

TEST(NNAlgorithm, IdentityKeepsAlphaAndChromaAndRoundTripsTheLuma) {
  ImageBGRA16 src, dst;
  Colourful(src, 301, 257);
  FilterRun run(src, dst, [](CNNet& n) { Identity(n, 3, 1); });
  ASSERT_EQ(1, run.result);
  ImageMask8 grey;
  ASSERT_EQ(1, src.ToGray8(&grey));
  EXPECT_TRUE(SamePlane(grey, run.alg.m_input));
  // Expected: the source in YCbCr with the luma through 8 bits and back.
  ImageBGRA16 want;
  want.CopyFrom(&src);
  want.RGBToYCbCr();
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x)
      want.Pixel(x, y)[2] = SrgbDecodeTable[ThroughNetwork(*grey.Pixel(x, y))];
  want.YCbCrToRGB();
  EXPECT_TRUE(SameImage(want, dst));
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) ASSERT_EQ(src.Pixel(x, y)[3], dst.Pixel(x, y)[3]);
  src.Free(), dst.Free(), want.Free();
}

TEST(NNAlgorithm, NarrowAndShortPhotos) {
  struct Case {
    int w, h;
    int tile;
    int bands;
  } cases[] = {
      {60, 300, 60, 0},    // one tile per band row, several bands
      {500, 100, 126, 1},  // not higher than a tile: one band over all rows
      {3, 200, 3, 0},      // narrower than twice the overlap of a 7 x 7 network
  };
  for (const Case& c : cases) {
    ImageBGRA16 src, dst;
    GreyPhoto(src, c.w, c.h);
    FilterRun run(src, dst, [&](CNNet& n) {
      if (c.w == 3) AddConv(n, 7, 1, 1, [](int, int, int, int) { return 1.0f / 49.0f; });
      else BoxAverage(n);
    });
    ASSERT_EQ(1, run.result) << c.w;
    EXPECT_EQ(c.tile, run.alg.m_nTileSize) << c.w;
    if (c.bands) EXPECT_EQ(c.bands, run.alg.m_nBands) << c.w;
    else EXPECT_GT(run.alg.m_nBands, 1) << c.w;
    // Every output row was computed: a flat column profile averages to itself.
    const int k = c.w == 3 ? 3 : 1;
    for (int y = 0; y < c.h; ++y) {
      int sum = 0, n = 0;
      for (int dy = -k; dy <= k; ++dy)
        for (int dx = -k; dx <= k; ++dx, ++n)
          sum += *run.alg.m_input.Pixel(std::clamp(dx, 0, c.w - 1), std::clamp(y + dy, 0, c.h - 1));
      ASSERT_NEAR(*run.alg.m_output.Pixel(0, y), sum / n, 1) << c.w << " row " << y;
    }
    src.Free(), dst.Free();
  }
}

TEST(NNAlgorithm, BadModelsAndRunsLeaveTheDestination) {
  ImageBGRA16 src, marker;
  GreyPhoto(src, 200, 150);
  Colourful(marker, 20, 10);
  struct Case {
    const char* what;
    std::function<void(CNNet&)> build;
  } cases[] = {
      {"no network", [](CNNet&) {}},
      {"three input channels", [](CNNet& n) { Identity(n, 3, 3); }},
      {"output smaller than the tile", [](CNNet& n) { AddConv(n, 3, 1, 1, [](int, int, int, int) { return 0.1f; }, 2); }},
      {"scale not kept", [](CNNet& n) {
         Identity(n, 3, 1);
         n.AddLayer(NN_LAYER_POOL);
       }},
  };
  for (const Case& c : cases) {
    ImageBGRA16 dst;
    dst.CopyFrom(&marker);
    FilterRun run(src, dst, c.build);
    EXPECT_EQ(0, run.result) << c.what;
    EXPECT_TRUE(SameImage(marker, dst)) << c.what;
    dst.Free();
  }
  src.Free(), marker.Free();
}

TEST(NNAlgorithm, ReplayLoadsTheNamedModel) {
  ModelFolder folder;
  CNNet box;
  BoxAverage(box);
  folder.Store("focus.nnm", box);
  ImageBGRA16 src, direct, replayed;
  Colourful(src, 180, 140);
  FilterRun run(src, direct, BoxAverage);
  ASSERT_EQ(1, run.result);

  NeuralFilterParams record;
  std::memcpy(record.model, u"focus.nnm", sizeof(u"focus.nnm"));
  const std::u16string program = folder.Program();
  ReplayTarget target;
  target.source = &src;
  target.dest = &replayed;
  target.programFolder = program.c_str();
  ASSERT_EQ(1, ReplayAlgorithmStep(ALG_NEURAL_FILTER, reinterpret_cast<const uint8_t*>(&record), 64, target));
  EXPECT_TRUE(SameImage(direct, replayed));

  // An absent model fails the step and leaves the destination.
  std::memcpy(record.model, u"jpeg.nnm", sizeof(u"jpeg.nnm"));
  ImageBGRA16 before;
  before.CopyFrom(&replayed);
  EXPECT_EQ(0, ReplayAlgorithmStep(ALG_NEURAL_FILTER, reinterpret_cast<const uint8_t*>(&record), 64, target));
  EXPECT_TRUE(SameImage(before, replayed));
  src.Free(), direct.Free(), replayed.Free(), before.Free();
}

namespace {

// Asks for a cancel from inside the first band it works.
class CancelInBand : public CNNAlgorithm {
 public:
  int ProcessBand(AlgorithmBand* band) override {
    const int ok = CNNAlgorithm::ProcessBand(band);
    g_algorithmThread.RequestCancel();
    return ok;
  }
  int Run() override {
    result = CNNAlgorithm::Run();
    return result;
  }
  std::atomic<int> result{-1};
};

}  // namespace

TEST(NNAlgorithm, CancelledBandsLeaveTheInputRows) {
  ThreadScope threads(1);
  ASSERT_EQ(1, threads.started);
  SinkScope scope;
  ImageBGRA16 src, dst;
  GreyPhoto(src, 300, 1500);
  CancelInBand job;
  AddConv(job.m_net, 3, 1, 1, [](int, int, int, int) { return 0.02f; });  // darkens every level
  ASSERT_EQ(1, StartAlgorithm(&job, &src, &dst, nullptr, 9));
  ASSERT_TRUE(scope.sink.WaitFor(ALGORITHM_DONE_BASE + 9));
  g_algorithmThread.WaitWhileBusy();
  ASSERT_GT(job.m_nBands, 4);
  // Each row is either worked (dark) or the unchanged input; skipped bands hold no stray bytes.
  int worked = 0, skipped = 0;
  for (int y = 0; y < src.height; ++y) {
    const bool same = std::memcmp(job.m_output.Row(y), job.m_input.Row(y), (size_t)src.width) == 0;
    skipped += same;
    if (!same) {
      ++worked;
      for (int x = 0; x < src.width; ++x) ASSERT_LE(*job.m_output.Pixel(x, y), 46) << y;  // 9 x 0.02 x 255
    }
  }
  EXPECT_GT(worked, 0);
  EXPECT_GT(skipped, 0);
  src.Free(), dst.Free();
}
