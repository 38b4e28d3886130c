#include "nn/InOutMattingV2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/ColorTables.h"
#include "tests/nn/MattingModels.h"

namespace {

// Channel |pick| of the network input at a level pixel: 0 the trimap value, 1 R, 2 G, 3 B.
int32_t InputLevel(const MattingLevel& level, int32_t x, int32_t y, int32_t pick) {
  static const int kByte[4] = {3, 2, 1, 0};
  return level.picture.Pixel(x, y)[kByte[pick]];
}

// A network output of |v| / 255 read back as a level: v, or v - 1 when the float product falls
// just short.
bool LevelMatches(int32_t got, int32_t v) { return got == v || got == v - 1; }

// A photo whose left part is inside, then an unknown band, then background.
struct BandPhoto {
  ImageBGRA16 photo, dest;
  ImageMask8 inside, object;
  BandPhoto(int32_t w, int32_t h, int32_t bandStart, int32_t bandEnd, uint32_t seed = 5) {
    FillRandomPhoto(photo, w, h, seed);
    inside.Create(w, h);
    object.Create(w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        *inside.Pixel(x, y) = x < bandStart ? 200 : 0;
        *object.Pixel(x, y) = x < bandEnd ? 9 : 0;
      }
  }
  ~BandPhoto() {
    photo.Free(), dest.Free();
    inside.Free(), object.Free();
  }
  InOutMattingV2Params Record(ImageMask8* limit = nullptr) {
    InOutMattingV2Params p;
    p.inside = &inside;
    p.object = &object;
    p.limit = limit;
    return p;
  }
};

int RunV2(BandPhoto& b, InOutMattingV2Params& p) {
  CInOutMattingV2 alg;
  alg.m_pSource = &b.photo;
  alg.m_pDest = &b.dest;
  alg.m_pParams = &p;
  return alg.Run();
}

// The confidence the run gives each pixel of the finest level, with the matting kernel of the
// test models.
void FinestConfidence(BandPhoto& b, InOutMattingV2Params& p, ImageMask8& out) {
  CInOutMattingV2 alg;
  AddConstant(alg.m_matting, kMattingKernel, 0.0f);
  alg.m_pSource = &b.photo;
  alg.m_params = p;
  MattingLevel level;
  ASSERT_EQ(alg.PrepareLevel(level), 1);
  ASSERT_GE(alg.BuildConfidence(level), 0);
  ASSERT_EQ(out.CopyFrom(&level.confidence), 1);
}

void RandomLevel(MattingLevel& level, int32_t w, int32_t h, uint32_t seed) {
  ASSERT_EQ(level.Create(w, h), 1);
  std::mt19937 rng(seed);
  for (int32_t i = 0; i < 4 * w * h; ++i) level.picture.data[i] = (uint8_t)rng();
  for (int32_t i = 0; i < w * h; ++i) {
    level.matte.data[i] = (uint8_t)rng();
    level.trimap.data[i] = level.picture.data[4 * i + 3];
    level.compute.data[i] = rng() % 4 ? 255 : 0;
  }
}

}  // namespace

TEST(InOutMattingV2, FirstScaleFactorByLongSide) {
  const int32_t cases[][2] = {{1, 1}, {1999, 1}, {2000, 2}, {4001, 2}, {4002, 3}, {9000, 3}};
  for (const auto& c : cases) EXPECT_EQ(CInOutMattingV2::FirstScaleFactor(c[0]), c[1]) << c[0];
}

TEST(InOutMattingV2, PrepareLevelBuildsTheTrimap) {
  BandPhoto b(6, 2, 2, 4);
  *b.inside.Pixel(3, 1) = 1;  // any non-zero inside value is foreground
  ImageMask8 limit;
  ASSERT_EQ(limit.Create(6, 2), 1);
  std::memset(limit.data, 0, 12);
  *limit.Pixel(2, 0) = 1;
  CInOutMattingV2 alg;
  alg.m_pSource = &b.photo;
  alg.m_params = b.Record(&limit);
  MattingLevel level;
  ASSERT_EQ(alg.PrepareLevel(level), 1);
  const uint8_t trimap[2][6] = {{255, 255, 128, 128, 0, 0}, {255, 255, 128, 255, 0, 0}};
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      EXPECT_EQ(level.picture.Pixel(x, y)[3], trimap[y][x]);
      EXPECT_EQ(*level.trimap.Pixel(x, y), trimap[y][x]);
      EXPECT_EQ(*level.matte.Pixel(x, y), trimap[y][x]);
      EXPECT_EQ(*level.compute.Pixel(x, y), x == 2 && y == 0 ? 255 : 0);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(level.picture.Pixel(x, y)[c], SrgbEncodeTable[b.photo.Pixel(x, y)[c]]);
    }
  limit.Free();
}

// Window counts at every position, borders included, against a direct count; a window holding
// only one kind gives 0.
TEST(InOutMattingV2, ConfidenceCountsBothKindsInTheWindow) {
  CInOutMattingV2 alg;
  AddConstant(alg.m_matting, kMattingKernel, 0.0f);  // R = 7, K = 3, D = 36
  const int32_t w = 45, h = 31, k = 3;
  MattingLevel level;
  RandomLevel(level, w, h, 3);
  std::mt19937 rng(4);
  for (int32_t i = 0; i < w * h; ++i) {
    // Sparse known pixels: the counts stay small, where every step of the formula shows.
    const uint32_t r = rng() % 16;
    level.trimap.data[i] = r == 0   ? (uint8_t)(251 + rng() % 5)
                           : r == 1 ? (uint8_t)(rng() % 4)
                                    : (uint8_t)(4 + rng() % 247);
  }
  // Rows 0..9: foreground only, so their unknown pixels far from row 10 see one kind.
  for (int32_t y = 0; y < 10; ++y) std::memset(level.trimap.Row(y), 255, w);
  const int64_t q = alg.BuildConfidence(level);
  int64_t nonZero = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int64_t fg = 0, bg = 0;
      for (int32_t v = std::max(0, y - k); v <= std::min(h - 1, y + k); ++v)
        for (int32_t u = std::max(0, x - k); u <= std::min(w - 1, x + k); ++u) {
          fg += *level.trimap.Pixel(u, v) > 250;
          bg += *level.trimap.Pixel(u, v) < 4;
        }
      const int64_t F = std::clamp<int64_t>((fg - 2) * 3000 / 36, 0, 255);
      const int64_t B = std::clamp<int64_t>((bg - 2) * 3000 / 36, 0, 255);
      const int32_t expected = *level.compute.Pixel(x, y) ? (int32_t)(F * B / 255) : 0;
      ASSERT_EQ(*level.confidence.Pixel(x, y), expected) << x << "," << y;
      if (y < 10 - k) {
        ASSERT_EQ(expected, 0);
      }
      nonZero += expected != 0;
    }
  EXPECT_GT(nonZero, 100);
  EXPECT_LT(nonZero, w * h);
  EXPECT_EQ(q, nonZero);
}

// A network that hands back one input channel from an offset in its window shows where each
// tile's tensor was cut, which channel is which, and how the edges are read. Sizes that do not
// divide by 16 put partial tiles on the right and bottom borders.
TEST(InOutMattingV2, MatteFromNetworkLinesTilesUp) {
  struct Case {
    int32_t pick, dx, dy;
  };
  for (const Case c : {Case{0, 0, 0}, Case{1, 0, 0}, Case{3, 0, 0}, Case{0, -7, -7}, Case{2, 7, 5}}) {
    SCOPED_TRACE(testing::Message() << "pick " << c.pick << " at " << c.dx << "," << c.dy);
    CInOutMattingV2 alg;
    AddTap(alg.m_matting, kMattingKernel, c.pick, c.dx, c.dy);
    const int32_t w = 53, h = 37;
    MattingLevel level;
    RandomLevel(level, w, h, 7);
    ASSERT_EQ(level.confidence.Create(w, h), 1);
    std::mt19937 rng(8);
    for (int32_t i = 0; i < w * h; ++i) level.confidence.data[i] = rng() % 3 ? (uint8_t)(1 + rng() % 255) : 0;
    ImageMask8 before;
    ASSERT_EQ(before.CopyFrom(&level.matte), 1);
    ASSERT_EQ(alg.MatteFromNetwork(level), 1);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t got = *level.matte.Pixel(x, y);
        if (!*level.confidence.Pixel(x, y)) {
          ASSERT_EQ(got, *before.Pixel(x, y)) << x << "," << y;
          continue;
        }
        const int32_t v = InputLevel(level, std::clamp(x + c.dx, 0, w - 1), std::clamp(y + c.dy, 0, h - 1), c.pick);
        ASSERT_TRUE(LevelMatches(got, v)) << x << "," << y << ": " << got << " for " << v;
      }
    before.Free();
  }
}

// The upsampling network sees the coarse matte sampled nearest at (x / f, y / f); its output
// is blended with the fine estimate by the fine confidence, for the pixels still to compute.
TEST(InOutMattingV2, UpsampleLevelBlendsTheCoarseMatteIn) {
  struct Case {
    int32_t factor, pick, dx, dy;
  };
  for (const Case c : {Case{2, 0, 0, 0}, Case{3, 0, 0, 0}, Case{2, 0, -1, 1}, Case{3, 0, 1, -1}, Case{2, 1, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << "factor " << c.factor << " pick " << c.pick << " at " << c.dx << "," << c.dy);
    CInOutMattingV2 alg;
    CNNet net;
    AddTap(net, 3, c.pick, c.dx, c.dy);
    const int32_t w = 53, h = 37, f = c.factor;
    MattingLevel fine, coarse;
    RandomLevel(fine, w, h, 11);
    RandomLevel(coarse, (w + f - 1) / f, (h + f - 1) / f, 12);
    ASSERT_EQ(fine.confidence.Create(w, h), 1);
    std::mt19937 rng(13);
    for (int32_t i = 0; i < w * h; ++i) {
      const uint32_t r = rng() % 4;
      fine.confidence.data[i] = r == 0 ? 0 : r == 1 ? 255 : (uint8_t)(rng() % 255);
    }
    // The coarse pixels under the first tile are done: that tile is left alone.
    const int32_t under = (16 + f - 1) / f;
    for (int32_t y = 0; y < under; ++y) std::memset(coarse.compute.Row(y), 0, under);
    ImageMask8 before;
    ASSERT_EQ(before.CopyFrom(&fine.matte), 1);
    ASSERT_EQ(alg.UpsampleLevel(fine, coarse, f, net), 1);
    int64_t blended = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t got = *fine.matte.Pixel(x, y), a = *before.Pixel(x, y), conf = *fine.confidence.Pixel(x, y);
        if (!*fine.compute.Pixel(x, y) || conf == 255 || (x < 16 && y < 16)) {
          ASSERT_EQ(got, a) << x << "," << y;
          continue;
        }
        const int32_t sx = std::clamp(x + c.dx, 0, w - 1), sy = std::clamp(y + c.dy, 0, h - 1);
        const int32_t n = c.pick == 0 ? *coarse.matte.Pixel(sx / f, sy / f) : InputLevel(fine, sx, sy, c.pick);
        const int32_t expect = ((255 - conf) * n + conf * a) / 255;
        const int32_t expectLow = ((255 - conf) * std::max(0, n - 1) + conf * a) / 255;
        ASSERT_TRUE(got == expect || got == expectLow) << x << "," << y << ": " << got << " for " << expect;
        ++blended;
      }
    EXPECT_GT(blended, w * h / 4);
    before.Free();
  }
}

// Blocks cut by the right and bottom border average only their own pixels; a block is to be
// computed when one of its pixels is and is not fully confident.
TEST(InOutMattingV2, ShrinkLevelAveragesExistingPixels) {
  CInOutMattingV2 alg;
  MattingLevel fine, coarse;
  RandomLevel(fine, 5, 5, 21);
  ASSERT_EQ(fine.confidence.Create(5, 5), 1);
  std::memset(fine.compute.data, 0, 25);
  std::memset(fine.confidence.data, 255, 25);
  *fine.compute.Pixel(1, 1) = 255;  // block (0, 0): fully confident, done
  *fine.compute.Pixel(4, 0) = 255;  // block (2, 0): not confident
  *fine.confidence.Pixel(4, 0) = 254;
  *fine.confidence.Pixel(0, 4) = 0;  // block (0, 2): not confident but nothing to compute
  ASSERT_EQ(alg.ShrinkLevel(fine, coarse, 2), 1);
  ASSERT_EQ(coarse.Width(), 3);
  ASSERT_EQ(coarse.Height(), 3);
  const auto mean = [&](const ImageMask8& m, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    int32_t s = 0;
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) s += *m.Pixel(x, y);
    return s / ((x1 - x0) * (y1 - y0));
  };
  for (int32_t cy = 0; cy < 3; ++cy)
    for (int32_t cx = 0; cx < 3; ++cx) {
      const int32_t x0 = 2 * cx, y0 = 2 * cy, x1 = std::min(5, x0 + 2), y1 = std::min(5, y0 + 2);
      EXPECT_EQ(*coarse.trimap.Pixel(cx, cy), mean(fine.trimap, x0, y0, x1, y1));
      EXPECT_EQ(*coarse.matte.Pixel(cx, cy), mean(fine.matte, x0, y0, x1, y1));
      for (int c = 0; c < 4; ++c) {
        int32_t s = 0;
        for (int32_t y = y0; y < y1; ++y)
          for (int32_t x = x0; x < x1; ++x) s += fine.picture.Pixel(x, y)[c];
        EXPECT_EQ(coarse.picture.Pixel(cx, cy)[c], s / ((x1 - x0) * (y1 - y0))) << cx << "," << cy;
      }
      EXPECT_EQ(*coarse.compute.Pixel(cx, cy), cx == 2 && cy == 0 ? 255 : 0) << cx << "," << cy;
    }
  EXPECT_EQ(*coarse.matte.Pixel(2, 2), *fine.matte.Pixel(4, 4));
}

// The whole run with constant networks: confident pixels take the matting network's value,
// pixels without confidence the upsampling network's, the rest a blend by confidence; a limit
// mask keeps the unknown pixels outside it at the trimap value. Alpha is the matte x 257.
TEST(InOutMattingV2, RunSolvesEveryUnknownPixel) {
  ModelFolder folder;
  SaveConstantMattingModels(folder, 0.2f, 0.8f, 0.6f);
  const int32_t direct = LevelOf(0.2f), upsampled = LevelOf(0.8f);
  for (const bool limited : {false, true}) {
    SCOPED_TRACE(limited ? "limit mask" : "no limit mask");
    BandPhoto b(64, 48, 28, 32);
    ImageMask8 limit;
    ASSERT_EQ(limit.Create(64, 48), 1);
    for (int32_t y = 0; y < 48; ++y) std::memset(limit.Row(y), y < 24 ? 3 : 0, 64);
    InOutMattingV2Params p = b.Record(limited ? &limit : nullptr);
    ImageMask8 conf;
    FinestConfidence(b, p, conf);
    ASSERT_EQ(RunV2(b, p), 1);
    ASSERT_EQ(b.dest.width, 64);
    ASSERT_EQ(b.dest.height, 48);
    int seen[3] = {};
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        const uint16_t* d = b.dest.Pixel(x, y);
        const uint16_t* s = b.photo.Pixel(x, y);
        ASSERT_TRUE(d[0] == s[0] && d[1] == s[1] && d[2] == s[2]);
        int32_t matte;
        if (x < 28)
          matte = 255;
        else if (x >= 32)
          matte = 0;
        else if (limited && y >= 24)
          matte = 128;
        else {
          const int32_t c = *conf.Pixel(x, y);
          matte = ((255 - c) * upsampled + c * direct) / 255;
          ++seen[c == 0 ? 0 : c == 255 ? 2 : 1];
        }
        ASSERT_EQ(d[3], matte * 257) << x << "," << y;
      }
    // The band holds all three kinds of pixel.
    for (int k = 0; k < 3; ++k) EXPECT_GT(seen[k], 0) << k;
    limit.Free();
    conf.Free();
  }
}

TEST(InOutMattingV2, FullyKnownTrimapKeepsTheMasks) {
  ModelFolder folder;
  SaveConstantMattingModels(folder, 0.2f, 0.8f, 0.6f);
  BandPhoto b(40, 20, 17, 17);
  InOutMattingV2Params p = b.Record();
  ASSERT_EQ(RunV2(b, p), 1);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(b.dest.Pixel(x, y)[3], x < 17 ? 65535 : 0) << x << "," << y;
}

// The long side picks where the solving starts: the full size below 2000 (the matting network
// decides the confident band), else half or a third of it, where the matting network never runs
// at the top and the band comes from the 2x or the 3x network.
TEST(InOutMattingV2, LongSideChoosesTheFirstScale) {
  ModelFolder folder;
  SaveConstantMattingModels(folder, 0.2f, 0.8f, 0.6f);
  const int32_t cases[][2] = {{1999, LevelOf(0.2f)}, {2000, LevelOf(0.8f)}, {4001, LevelOf(0.8f)}, {4002, LevelOf(0.6f)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    BandPhoto b(c[0], 4, 1000, 1002);
    InOutMattingV2Params p = b.Record();
    ASSERT_EQ(RunV2(b, p), 1);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 1000; x < 1002; ++x) EXPECT_EQ(b.dest.Pixel(x, y)[3], c[1] * 257) << x << "," << y;
  }
}

// Whatever fails, the run gives 0 and the caller's masks are as they were.
TEST(InOutMattingV2, FailuresLeaveTheMasksAlone) {
  enum Fault { kNoMatting, kNoMask2x, kNoMask3x, kThreeChannels, kSmallMargin, kSmallOutput, kOddMargin, kWrongSize,
    kNoInside, kEmptyObject };
  for (const Fault fault : {kNoMatting, kNoMask2x, kNoMask3x, kThreeChannels, kSmallMargin, kSmallOutput, kOddMargin, kWrongSize,
                            kNoInside, kEmptyObject}) {
    SCOPED_TRACE(fault);
    ModelFolder folder;
    CNNet matting, up2, up3;
    if (fault == kThreeChannels)
      ASSERT_NE(AddPickConv(matting, kMattingKernel, 3, 0), nullptr);
    else
      AddConstant(matting, fault == kSmallMargin ? 9 : kMattingKernel, 0.5f);
    if (fault == kSmallOutput) {  // half a tile out
      ASSERT_NE(matting.AddLayer(NN_LAYER_POOL), nullptr);
    }
    AddConstant(up2, fault == kOddMargin ? 4 : 3, 0.5f);
    AddConstant(up3, 3, 0.5f);
    if (fault != kNoMatting) folder.Save("matting.nnm", matting);
    if (fault != kNoMask2x) folder.Save("mask2x.nnm", up2);
    if (fault != kNoMask3x) folder.Save("mask3x.nnm", up3);
    BandPhoto b(2100, 3, 900, 910);
    ImageMask8 small;
    ASSERT_EQ(small.Create(2099, 3), 1);
    InOutMattingV2Params p = b.Record();
    if (fault == kWrongSize) p.object = &small;
    if (fault == kNoInside) p.inside = nullptr;
    if (fault == kEmptyObject) b.object.Free();
    ImageMask8 inside, object;
    ASSERT_EQ(inside.CopyFrom(&b.inside), 1);
    object.CopyFrom(&b.object);
    EXPECT_EQ(RunV2(b, p), 0);
    EXPECT_TRUE(SameBytes(inside, b.inside));
    if (fault != kEmptyObject) {
      EXPECT_TRUE(SameBytes(object, b.object));
    }
    small.Free(), inside.Free(), object.Free();
  }
}
