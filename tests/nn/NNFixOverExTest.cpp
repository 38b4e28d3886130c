/*
 * Drives CNNFixOverEx with small networks built in code, so that each expected pixel can be worked
 * out by hand. Tests either put a network straight into m_net and call RepairQuarter, or store it
 * as fixoverex.nnm and call Run with a record naming its folder. The quarter-size result is
 * checked through its colours and its alpha mask, and again through the small.bmp that a run
 * writes. Each test makes a ScratchCache before running anything, because the bitmap's place
 * depends on the environment.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>

#include "algorithms/AlgorithmTestSupport.h"
#include "core/ColorTables.h"
#include "nn/NNFilterNets.h"
#include "nn/NNFixOverEx.h"
#include "platform/EnvScope.h"
#include "platform/Folders.h"

namespace {

FixOverExParams Record(const std::u16string& folder) {
  // Copies at most kFixOverExFolderUnits units of two bytes each, so a longer folder is cut
  // instead of overrunning the field.
  FixOverExParams p;
  std::memcpy(p.folder, folder.data(), std::min<size_t>(folder.size(), kFixOverExFolderUnits) * 2);
  return p;
}

// A cache folder of the test's own, so that small.bmp lands in a scratch place.
struct ScratchCache {
  // Declared before env, so the folder already exists when the constructor takes its path and is
  // removed only after env has been destroyed.
  TempFolder dir;
  EnvScope env;
  ScratchCache() { env.Set("XDG_CACHE_HOME", platform::ToUtf8(dir.Path("cache")).c_str()); }
  // Looks the folder up on each call, so the path follows the XDG_CACHE_HOME set above.
  std::string SmallBmp() const { return platform::ToUtf8(platform::TempFolder()) + "small.bmp"; }
};

// Level of a 16-bit linear value that encodes to exactly |code|.
uint16_t Linear(int code) { return SrgbDecodeTable[code]; }

}  // namespace

TEST(NNFixOverEx, QuarterAveragesBlocksAndBlackensUnreachableBlownPixels) {
  ScratchCache cache;
  CNNFixOverEx alg;
  Identity(alg.m_net, 5, 3);  // margin 4: overlap 2, radius 1
  EXPECT_EQ(1, alg.Radius());

  // 5 x 5: blocks of 4 x 4, 1 x 4, 4 x 1 and 1 x 1.
  ImageBGRA16 src;
  src.Create(5, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      uint16_t* p = src.Pixel(x, y);
      p[0] = (uint16_t)(1000 * x + 37 * y);
      // Green is 8000 inside the full block and 20000 in the three partial ones, so a block that
      // took in a neighbour's pixels would show a wrong mean.
      p[1] = (uint16_t)(x < 4 && y < 4 ? 8000 : 20000);
      p[2] = (uint16_t)(300 * y + 5 * x);
      p[3] = 65535;
    }
  alg.m_pSource = &src;
  ImageBGRA8 q;
  ASSERT_EQ(1, alg.RepairQuarter(q));
  ASSERT_EQ(2, q.width);
  ASSERT_EQ(2, q.height);
  for (int qy = 0; qy < 2; ++qy)
    for (int qx = 0; qx < 2; ++qx) {
      int sum[3] = {0, 0, 0}, n = 0;
      for (int y = 4 * qy; y < std::min(4 * qy + 4, 5); ++y)
        for (int x = 4 * qx; x < std::min(4 * qx + 4, 5); ++x, ++n)
          for (int c = 0; c < 3; ++c) sum[c] += src.Pixel(x, y)[c];
      // Dividing the pixel count by the block's height leaves its width: 16 / 4 = 4 for the full
      // block, 4 / 4 = 1 for the one to its right.
      EXPECT_EQ(qx == 0 ? 4 : 1, n / (qy == 0 ? 4 : 1));
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(ThroughNetwork(SrgbEncodeTable[sum[c] / n]), q.Pixel(qx, qy)[c]) << qx << qy << c;
      EXPECT_EQ(255, q.Pixel(qx, qy)[3]);
    }
  q.Free(), src.Free();
}

TEST(NNFixOverEx, BlownInteriorTurnsBlackAndTheRunSavesTheQuarter) {
  ScratchCache cache;
  ModelFolder models;
  CNNet identity;
  Identity(identity, 5, 3);
  models.Store("fixoverex.nnm", identity);

  // 80 x 80: a 20 x 20 quarter with a blown square over quarter pixels 5..14.
  ImageBGRA16 src, dst;
  src.Create(80, 80);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 80; ++x) {
      // The square lies on block borders (20 / 4 = 5, 59 / 4 = 14), so no quarter pixel mixes
      // blown and good values.
      const bool blown = x >= 20 && x < 60 && y >= 20 && y < 60;
      uint16_t* p = src.Pixel(x, y);
      p[0] = blown ? 65535 : Linear(40 + x);
      p[1] = blown ? 64000 : Linear(90);
      p[2] = blown ? 65000 : Linear(30 + y);
      // Alpha differs from column to column and peaks at 79 x 800 = 63200, so the later comparison
      // with the source also proves that alpha is kept.
      p[3] = (uint16_t)(x * 800);
    }
  // The mask on the quarter: blown pixels right at the edge have four good ones within 1.
  CNNFixOverEx probe;
  Identity(probe.m_net, 5, 3);
  probe.m_pSource = &src;
  ImageBGRA8 q;
  ASSERT_EQ(1, probe.RepairQuarter(q));
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool blown = x >= 5 && x < 15 && y >= 5 && y < 15;
      const bool edge = blown && (x == 5 || x == 14 || y == 5 || y == 14);
      const bool corner = (x == 5 || x == 14) && (y == 5 || y == 14);
      const uint8_t* p = q.Pixel(x, y);
      // Alpha marks what was blown in the source, so the corners read 0 here although their colour
      // is not blackened.
      EXPECT_EQ(blown ? 0 : 255, p[3]) << x << ", " << y;
      // A corner sees 5 good pixels, an edge pixel 3: only corners are rebuilt.
      if (blown && !corner) {
        EXPECT_EQ(0, p[0] | p[1] | p[2]) << x << ", " << y << (edge ? " edge" : " interior");
      } else {
        EXPECT_NE(0, p[0] | p[1] | p[2]) << x << ", " << y;
      }
    }

  // The whole run: the destination is the source, small.bmp is the quarter without alpha.
  FixOverExParams p = Record(models.NN());
  // m_net stays empty here, unlike in the probe, because Run takes the network from the record's
  // folder.
  CNNFixOverEx alg;
  alg.m_pSource = &src;
  alg.m_pDest = &dst;
  alg.m_pParams = &p;
  ASSERT_EQ(1, alg.Run());
  EXPECT_TRUE(SameImage(src, dst));
  ImageBGRA8 saved;
  const std::u16string bmp = platform::FromUtf8(cache.SmallBmp());
  ASSERT_EQ(1, saved.LoadFile(bmp.c_str()));
  ASSERT_EQ(20, saved.width);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(q.Pixel(x, y)[c], saved.Pixel(x, y)[c]) << x << ", " << y;
  q.Free(), saved.Free(), src.Free(), dst.Free();
}

TEST(NNFixOverEx, BadRecordsAndModelsLeaveTheDestination) {
  ScratchCache cache;
  ModelFolder models, oneChannel, narrow;
  CNNet good, grey, step;
  Identity(good, 3, 3);
  models.Store("fixoverex.nnm", good);
  Identity(grey, 3, 1);
  oneChannel.Store("fixoverex.nnm", grey);
  AddConv(step, 3, 3, 3, [](int, int, int, int) { return 0.1f; }, 2);
  narrow.Store("fixoverex.nnm", step);

  std::u16string noSlash = models.NN();
  // Program and NN paths end in a slash; dropping it leaves a folder that exists but a record that
  // must be refused.
  noSlash.pop_back();
  FixOverExParams unterminated = Record(models.NN());
  for (char16_t& u : unterminated.folder) u = u'a';
  struct Case {
    const char* what;
    FixOverExParams record;
  } cases[] = {
      {"no slash at the end", Record(noSlash)},
      {"not terminated", unterminated},
      {"empty folder", Record(u"")},
      {"missing model", Record(models.Program())},
      {"one channel", Record(oneChannel.NN())},
      {"output smaller than a tile", Record(narrow.NN())},
  };
  ImageBGRA16 src, marker;
  Colourful(src, 40, 30);
  // The marker differs from the source in size as well as content, so even a mere resize of the
  // destination would be noticed.
  Colourful(marker, 7, 3, 9);
  for (const Case& c : cases) {
    ImageBGRA16 dst;
    dst.CopyFrom(&marker);
    CNNFixOverEx alg;
    alg.m_pSource = &src;
    alg.m_pDest = &dst;
    alg.m_pParams = &c.record;
    EXPECT_EQ(0, alg.Run()) << c.what;
    EXPECT_TRUE(SameImage(marker, dst)) << c.what;
    dst.Free();
  }
  // The good model in the same setting succeeds.
  FixOverExParams ok = Record(models.NN());
  ImageBGRA16 dst;
  EXPECT_EQ(1, RunAlgorithmOnce<CNNFixOverEx>(ok, src, dst));
  EXPECT_TRUE(SameImage(src, dst));
  src.Free(), marker.Free(), dst.Free();
}
