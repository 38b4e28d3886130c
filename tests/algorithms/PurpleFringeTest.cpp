#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "AlgorithmTestSupport.h"
#include "algorithms/colour/PurpleFringe.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "core/ColorTables.h"
#include "core/PixelConvert.h"
#include "platform/Parallel.h"

namespace {

constexpr uint16_t kMagentaHue = 54613;  // 300 degrees

void SetHsl(uint16_t* px, uint16_t hue, uint16_t saturation, uint16_t lightness) {
  px[0] = lightness;
  px[1] = saturation;
  px[2] = hue;
  px[3] = 65535;
  ConvertHSLToBGRA16(px, 1);
}

uint16_t SaturationOf(const uint16_t* px) {
  uint16_t hsl[4];
  std::memcpy(hsl, px, sizeof hsl);
  ConvertBGRA16ToHSL(hsl, 1);
  return hsl[1];
}

// The pixel after one trip to H, S, L and back: what mode 0 leaves where the mask is 0.
void RoundTrip(const uint16_t* px, uint16_t* out) {
  std::memcpy(out, px, 4 * sizeof(uint16_t));
  ConvertBGRA16ToHSL(out, 1);
  ConvertHSLToBGRA16(out, 1);
}

PurpleFringeParams Record(int32_t mode, int32_t red = 0, int32_t blue = 0) {
  PurpleFringeParams p;
  p.mode = mode;
  p.redScale = red;
  p.blueScale = blue;
  return p;
}

int RunFringe(const PurpleFringeParams& p, ImageBGRA16& src, ImageBGRA16& dst) {
  return RunAlgorithmOnce<CPurpleFringe>(p, src, dst);
}

// A dark vertical bar (columns kBarLeft..kBarRight-1) on a bright ground, with a two-pixel fringe
// on the ground side of both its edges. Ground and bar carry the given colours.
constexpr int32_t kW = 80, kH = 60, kBarLeft = 30, kBarRight = 50;
void BarPicture(ImageBGRA16& image, const uint16_t ground[4], const uint16_t bar[4], const uint16_t fringe[4]) {
  image.Create(kW, kH);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const uint16_t* c = ground;
      if (x >= kBarLeft && x < kBarRight)
        c = bar;
      else if (x >= kBarLeft - 2 && x < kBarRight + 2)
        c = fringe;
      std::memcpy(image.Pixel(x, y), c, 4 * sizeof(uint16_t));
    }
}

bool IsFringeColumn(int32_t x) {
  return x == kBarLeft - 2 || x == kBarLeft - 1 || x == kBarRight || x == kBarRight + 1;
}

TEST(PurpleFringe, RecordLayoutAndDefaults) {
  PurpleFringeParams p;
  EXPECT_EQ(p.size, 24);
  EXPECT_EQ(p.mode, 0);
  const uint16_t colour[4] = {40000, 0, 20000, 65535};
  EXPECT_EQ(std::memcmp(p.fringe, colour, sizeof colour), 0);
}

TEST(PurpleFringe, HueTableMeasuresRoundTheCircle) {
  std::vector<uint8_t> t(65536);
  struct Case {
    uint16_t h0, hue;
    uint8_t weight;
  };
  const Case cases[] = {
      {20000, 20000, 255}, {20000, 52768, 255},  // the hue and its opposite
      {20000, 23999, 255}, {20000, 24000, 255}, {20000, 26000, 127}, {20000, 27999, 0},
      {20000, 28000, 0},   {20000, 36384, 0},    // a quarter turn away
      {20000, 46768, 127}, {20000, 16000, 255},
      // Across the wrap, measured round the circle.
      {300, 65400, 255},   {300, 59836, 127},    {300, 33068, 255}, {65400, 300, 255},
      {65400, 32632, 255}, {0, 65535, 255},      {0, 32768, 255},   {0, 16384, 0},
  };
  for (const Case& c : cases) {
    CPurpleFringe::BuildHueTable(c.h0, t.data());
    EXPECT_EQ(t[c.hue], c.weight) << c.h0 << " " << c.hue;
  }
  // Steps down monotonically from the hue to a quarter turn away, on both sides.
  CPurpleFringe::BuildHueTable(300, t.data());
  for (int32_t d = 0; d < 16384; ++d) {
    ASSERT_GE(t[(300 + d) & 0xFFFF], t[(300 + d + 1) & 0xFFFF]) << d;
    ASSERT_GE(t[(300 - d) & 0xFFFF], t[(300 - d - 1) & 0xFFFF]) << d;
  }
}

TEST(PurpleFringe, EdgeStrengthSkipsTheBorderAndScales) {
  ImageMask8 grey, edges;
  ASSERT_TRUE(grey.Create(9, 7));
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 9; ++x) grey.Pixel(x, y)[0] = (uint8_t)((x * 37 + y * 91 + x * y * 13) & 255);
  for (double divisor : {1.0, 2.5}) {
    SCOPED_TRACE(divisor);
    ASSERT_EQ(CPurpleFringe::EdgeStrength(grey, &edges, divisor), 1);
    ASSERT_EQ(edges.width, 9);
    ASSERT_EQ(edges.height, 7);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 9; ++x) {
        const uint8_t e = edges.Pixel(x, y)[0];
        if (x == 0 || y == 0 || x == 8 || y == 6) {
          EXPECT_EQ(e, 0) << x << "," << y;
          continue;
        }
        auto g = [&](int32_t dx, int32_t dy) { return (int32_t)grey.Pixel(x + dx, y + dy)[0]; };
        const int32_t lr = std::abs(g(-1, -1) + g(-1, 0) + g(-1, 1) - g(1, -1) - g(1, 0) - g(1, 1));
        const int32_t tb = std::abs(g(-1, -1) + g(0, -1) + g(1, -1) - g(-1, 1) - g(0, 1) - g(1, 1));
        EXPECT_EQ(e, std::min(255, (int32_t)(std::max(lr, tb) / divisor))) << x << "," << y;
      }
  }
  // A difference of 7 across a step at divisor 2.5 truncates to 2; pictures under 3 wide have no
  // interior.
  ImageMask8 step;
  ASSERT_TRUE(step.Create(4, 3));
  const uint8_t rows[3][4] = {{0, 0, 3, 3}, {0, 0, 2, 2}, {0, 0, 2, 2}};
  for (int32_t y = 0; y < 3; ++y) std::memcpy(step.Row(y), rows[y], 4);
  ASSERT_EQ(CPurpleFringe::EdgeStrength(step, &edges, 2.5), 1);
  EXPECT_EQ(edges.Pixel(1, 1)[0], 2);
  EXPECT_EQ(edges.Pixel(2, 1)[0], 2);
  ImageMask8 narrow;
  ASSERT_TRUE(narrow.Create(2, 5));
  std::memset(narrow.data, 200, 10);
  narrow.Pixel(0, 2)[0] = 0;
  ASSERT_EQ(CPurpleFringe::EdgeStrength(narrow, &edges, 1.0), 1);
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(edges.data[i], 0) << i;
  for (ImageMask8* m : {&grey, &edges, &step, &narrow}) m->Free();
}

// The fringe along a dark bar loses most of its colour; ground and bar away from the edges keep
// theirs (up to the HSL round trip), though they carry the fringe hue and its opposite.
TEST(PurpleFringe, FringeAlongABarLosesItsColour) {
  uint16_t ground[4], bar[4], fringe[4];
  SetHsl(ground, kMagentaHue, 9000, 45000);
  SetHsl(bar, kMagentaHue - 32768, 9000, 3000);
  SetHsl(fringe, kMagentaHue, 50000, 30000);
  ImageBGRA16 src, dst;
  BarPicture(src, ground, bar, fringe);
  PurpleFringeParams p = Record(0);
  std::memcpy(p.fringe, fringe, sizeof fringe);
  ASSERT_EQ(RunFringe(p, src, dst), 1);
  ASSERT_EQ(dst.width, kW);
  ASSERT_EQ(dst.height, kH);
  for (int32_t y = 1; y < kH - 1; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const uint16_t* s = src.Pixel(x, y);
      const uint16_t* d = dst.Pixel(x, y);
      EXPECT_EQ(d[3], 65535);
      if (IsFringeColumn(x)) {
        EXPECT_LT(SaturationOf(d), SaturationOf(s) / 4) << x << "," << y;
      } else if (std::abs(x - kBarLeft) >= 12 && std::abs(x - kBarRight) >= 12) {
        uint16_t expected[4];
        RoundTrip(s, expected);
        ASSERT_EQ(std::memcmp(d, expected, sizeof expected), 0) << x << "," << y;
      }
    }
  // The ground right beside the fringe has the fringe hue and is desaturated too.
  EXPECT_LT(SaturationOf(dst.Pixel(kBarLeft - 3, kH / 2)), SaturationOf(src.Pixel(kBarLeft - 3, kH / 2)));
  src.Free();
  dst.Free();
}

// The fringe colour's hue, its opposite and the hues across the wrap count as fringe; a quarter
// turn away does not.
TEST(PurpleFringe, FringeHuesTheOppositeAndAcrossTheWrap) {
  struct Case {
    uint16_t fringeHue, pixelHue;
    bool caught;
  };
  const Case cases[] = {
      {kMagentaHue, kMagentaHue, true},
      {kMagentaHue, (uint16_t)(kMagentaHue - 32768), true},
      {kMagentaHue, (uint16_t)(kMagentaHue + 32768 + 1500), true},
      {kMagentaHue, (uint16_t)(kMagentaHue - 16384), false},
      {300, 65400, true},
      {300, 33068, true},
      {65400, 300, true},
      {300, 16684, false},
  };
  uint16_t ground[4] = {45000, 45000, 45000, 65535}, bar[4] = {3000, 3000, 3000, 65535};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fringeHue << " " << c.pixelHue);
    uint16_t fringe[4];
    SetHsl(fringe, c.pixelHue, 50000, 30000);
    ImageBGRA16 src, dst;
    BarPicture(src, ground, bar, fringe);
    PurpleFringeParams p = Record(0);
    SetHsl(p.fringe, c.fringeHue, 40000, 25000);
    ASSERT_EQ(RunFringe(p, src, dst), 1);
    const uint16_t* s = src.Pixel(kBarRight, kH / 2);
    const uint16_t* d = dst.Pixel(kBarRight, kH / 2);
    if (c.caught) {
      EXPECT_LT(SaturationOf(d), SaturationOf(s) / 4);
    } else {
      uint16_t expected[4];
      RoundTrip(s, expected);
      EXPECT_EQ(std::memcmp(d, expected, sizeof expected), 0);
    }
    src.Free();
    dst.Free();
  }
}

// Two colours side by side with a third down the left column: with both scales 0 only the pixels
// either side of the interior steps move toward grey, by the edge strength.
TEST(PurpleFringe, AberrationWithScalesZeroOnlyDesaturatesEdges) {
  const uint16_t a[4] = {10000, 20000, 40000, 65535}, b[4] = {50000, 45000, 30000, 65535};
  const int32_t w = 16, h = 12;
  ImageBGRA16 src, dst;
  ASSERT_TRUE(src.Create(w, h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) std::memcpy(src.Pixel(x, y), (x == 0 || x >= 8) ? b : a, sizeof a);
  ASSERT_EQ(RunFringe(Record(1), src, dst), 1);
  auto grey8 = [](const uint16_t* c) { return (int32_t)SrgbEncodeTable[(6 * c[1] + 3 * c[2] + c[0]) / 10]; };
  const int32_t k = std::min(255, (int32_t)(3 * std::abs(grey8(a) - grey8(b)) / 2.5));
  ASSERT_GT(k, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      const uint16_t* s = src.Pixel(x, y);
      const uint16_t* d = dst.Pixel(x, y);
      const bool edge = y > 0 && y < h - 1 && (x == 1 || x == 7 || x == 8);
      if (!edge) {
        EXPECT_EQ(std::memcmp(s, d, 8), 0);
        continue;
      }
      const int32_t g = (s[0] + 6 * s[1] + 3 * s[2]) / 10;
      for (int c = 0; c < 3; ++c) EXPECT_EQ(d[c], (g * k + s[c] * (255 - k)) / 255) << c;
      EXPECT_EQ(d[3], 65535);
    }
  src.Free();
  dst.Free();
}

// Red rises with the distance from the centre: a radial scale then shows as a change of red by
// the sample's radial displacement times the slope.
TEST(PurpleFringe, RadialScaleMovesRedOutwardAndBlueInward) {
  const int32_t w = 400, h = 300;  // half-diagonal 250
  const double slope = 200, cx = w / 2.0, cy = h / 2.0, diag = 500;
  ImageBGRA16 src, dst;
  ASSERT_TRUE(src.Create(w, h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = src.Pixel(x, y);
      const uint16_t v = (uint16_t)std::lround(slope * std::hypot(x - cx, y - cy));
      p[0] = p[2] = v;
      p[1] = (uint16_t)(x * 100);
      p[3] = 65535;
    }
  ASSERT_TRUE(dst.CopyFrom(&src));
  CPurpleFringe alg;
  alg.m_pSource = &src;
  alg.m_pDest = &dst;
  alg.m_params = Record(1, 100, -100);
  alg.ShiftChannels();
  // Along the diagonal toward the top-left corner, out to 98 % of the half-diagonal.
  for (int32_t x : {40, 120, 8}) {
    const int32_t y = (int32_t)std::lround(cy - (cx - x) * cy / cx);
    SCOPED_TRACE(testing::Message() << x << "," << y);
    const double dist = std::hypot(x - cx, y - cy);
    const double expected = 0.01 * std::pow(dist / diag, 0.6) * dist;
    const uint16_t* s = src.Pixel(x, y);
    const uint16_t* d = dst.Pixel(x, y);
    EXPECT_NEAR((d[2] - s[2]) / slope, expected, 0.03);
    EXPECT_NEAR((s[0] - d[0]) / slope, expected, 0.03);
    EXPECT_EQ(d[1], s[1]);
    // Relative to the pixel's own radius the move is 1 % times r, which nears 0.5^0.6 = 0.66 at
    // the corner.
    if (x == 8) {
      EXPECT_NEAR((d[2] - s[2]) / slope / dist / 0.01, std::pow(0.5, 0.6), 0.02);
    }
  }
  // Scale 0 leaves its channel alone; the centre never moves.
  ASSERT_TRUE(dst.CopyFrom(&src));
  alg.m_params = Record(1, 0, 100);
  alg.ShiftChannels();
  for (int32_t i = 0; i < w * h; i += 7) ASSERT_EQ(dst.Pixels()[4 * i + 2], src.Pixels()[4 * i + 2]) << i;
  EXPECT_EQ(dst.Pixel(200, 150)[0], src.Pixel(200, 150)[0]);
  src.Free();
  dst.Free();
}

// A busy coloured texture with edges, large enough for several bands.
void Texture(ImageBGRA16& image, int32_t w, int32_t h) {
  image.Create(w, h);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      uint16_t* p = image.Pixel(x, y);
      const bool block = ((x / 37) + (y / 23)) & 1;
      p[0] = (uint16_t)((block ? 40000 : 9000) + (seed >> 22));
      p[1] = (uint16_t)((block ? 5000 : 30000) + ((seed >> 12) & 1023));
      p[2] = (uint16_t)((block ? 38000 : 12000) + (x * 13 % 2000));
      p[3] = (uint16_t)(60000 + (x + y) % 5000);
    }
}

TEST(PurpleFringe, OneOrEightWorkersGiveTheSameBytes) {
  ImageBGRA16 src;
  Texture(src, 1200, 800);
  for (const PurpleFringeParams& p : {Record(0), Record(1, 60, -40)}) {
    SCOPED_TRACE(p.mode);
    ImageBGRA16 alone, one, eight;
    {
      ThreadScope scope(1);
      g_algorithmThread.Stop();
      platform::ParallelLimit serial(1);
      ASSERT_EQ(RunFringe(p, src, alone), 1);
    }
    {
      ThreadScope scope(1);
      ASSERT_EQ(scope.started, 1);
      ASSERT_EQ(RunFringe(p, src, one), 1);
    }
    {
      ThreadScope scope(8);
      ASSERT_EQ(scope.started, 1);
      CPurpleFringe probe;
      probe.m_pSource = &src;
      probe.m_pDest = &eight;
      ASSERT_GT(probe.SplitIntoBands(0, 0), 1);
      ASSERT_EQ(RunFringe(p, src, eight), 1);
    }
    EXPECT_TRUE(SameImage(alone, one));
    EXPECT_TRUE(SameImage(alone, eight));
    EXPECT_FALSE(SameImage(alone, src));
    for (ImageBGRA16* i : {&alone, &one, &eight}) i->Free();
  }
  src.Free();
}

// Mode 0 reports its mask stages and hands 30..100 to the bands (one band here, which reports
// nothing); the shift reports every 200 rows over 0..80 for both channels, then the edges 90, 100.
TEST(PurpleFringe, ProgressOfBothModes) {
  SinkScope scope;
  ImageBGRA16 src, dst;
  Texture(src, 40, 450);
  struct Case {
    PurpleFringeParams record;
    std::vector<uint64_t> progress;
  };
  const Case cases[] = {
      {Record(0), {5, 10, 15, 20, 30}},
      {Record(1, 20, 20), {35, 71, 90, 100}},
      {Record(1, 20, 0), {17, 35, 90, 100}},
      {Record(1, 0, 20), {40, 57, 75, 90, 100}},
      {Record(1), {90, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.record.mode << " " << c.record.redScale << " " << c.record.blueScale);
    scope.sink.Clear();
    ASSERT_EQ(RunFringe(c.record, src, dst), 1);
    std::vector<uint64_t> seen;
    for (const PostedMessage& m : scope.sink.Messages()) seen.push_back(m.wParam);
    EXPECT_EQ(seen, c.progress);
  }
  src.Free();
  dst.Free();
}

// A destination that is the source itself gives the same picture as a separate one.
TEST(PurpleFringe, InPlaceRunsMatchSeparateOnes) {
  ImageBGRA16 src, separate, inPlace;
  Texture(src, 150, 100);
  for (const PurpleFringeParams& p : {Record(0), Record(1, 80, -50)}) {
    SCOPED_TRACE(p.mode);
    ASSERT_EQ(RunFringe(p, src, separate), 1);
    ASSERT_TRUE(inPlace.CopyFrom(&src));
    ASSERT_EQ(RunFringe(p, inPlace, inPlace), 1);
    EXPECT_TRUE(SameImage(separate, inPlace));
  }
  for (ImageBGRA16* i : {&src, &separate, &inPlace}) i->Free();
}

// Asks for its own cancel as the job starts.
class CancelledFringe : public CPurpleFringe {
 public:
  int Run() override {
    g_algorithmThread.RequestCancel();
    result = CPurpleFringe::Run();
    return result;
  }
  std::atomic<int> result{-1};
};

// Cancelled in the mask stage, mode 0 leaves the destination alone; cancelled in the shift, the
// other modes still take the colour out of the edges of the unshifted picture.
TEST(PurpleFringe, CancelStopsTheMaskStageOrTheShift) {
  ThreadScope threads(2);
  ASSERT_EQ(threads.started, 1);
  SinkScope scope;
  ImageBGRA16 src, dst, expected;
  Texture(src, 300, 200);
  int32_t jobId = 60;
  for (const PurpleFringeParams& p : {Record(0), Record(1, 60, -60)}) {
    SCOPED_TRACE(p.mode);
    const uint16_t sentinel[4] = {1, 2, 3, 4};
    dst.Create(7, 5);
    for (int32_t i = 0; i < 35; ++i) std::memcpy(dst.Pixels() + 4 * i, sentinel, 8);
    CancelledFringe job;
    scope.sink.Clear();
    ASSERT_EQ(StartAlgorithm(&job, &src, &dst, &p, jobId), 1);
    ASSERT_TRUE(scope.sink.WaitFor(ALGORITHM_DONE_BASE + jobId));
    g_algorithmThread.WaitWhileBusy();
    ++jobId;
    EXPECT_EQ(job.result.load(), 1);
    if (p.mode == 0) {
      ASSERT_EQ(dst.width, 7);
      for (int32_t i = 0; i < 35; ++i) EXPECT_EQ(std::memcmp(dst.Pixels() + 4 * i, sentinel, 8), 0) << i;
    } else {
      ASSERT_EQ(RunFringe(Record(1), src, expected), 1);
      EXPECT_TRUE(SameImage(dst, expected));
    }
  }
  for (ImageBGRA16* i : {&src, &dst, &expected}) i->Free();
}

TEST(PurpleFringe, ReplayRunsTheStoredRecordAndRefusesWildScales) {
  ImageBGRA16 src, direct, replayed;
  Texture(src, 120, 90);
  const PurpleFringeParams p = Record(1, 100, -100);
  ASSERT_EQ(RunFringe(p, src, direct), 1);
  ReplayTarget target;
  target.source = &src;
  target.dest = &replayed;
  uint8_t bytes[sizeof p];
  std::memcpy(bytes, &p, sizeof p);
  ASSERT_EQ(ReplayAlgorithmStep(ALG_PURPLE_FRINGE, bytes, sizeof bytes, target), 1);
  EXPECT_TRUE(SameImage(direct, replayed));
  for (int32_t offset : {8, 12}) {
    uint8_t bad[sizeof p];
    std::memcpy(bad, &p, sizeof p);
    const int32_t wild = 101;
    std::memcpy(bad + offset, &wild, 4);
    EXPECT_EQ(ReplayAlgorithmStep(ALG_PURPLE_FRINGE, bad, sizeof bad, target), 0) << offset;
  }
  for (ImageBGRA16* i : {&src, &direct, &replayed}) i->Free();
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_SKIP_ADDRESS_LIMIT 1
#endif

// Virtual memory of this process in bytes, from /proc.
int64_t VirtualSize() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::atoll(line.c_str() + 7) * 1024;
  return 0;
}

// Takes every block of |bytes| that the heap can still give without new address space (free
// blocks kept from earlier tests, in any thread's arena), so that the next one must fail.
std::vector<void*> HoldFreeBlocks(size_t bytes) {
  std::vector<void*> held;
  for (int i = 0; i < 4096; ++i) {
    void* block = std::malloc(bytes);
    if (!block) break;
    held.push_back(block);
  }
  return held;
}

// When the edge planes cannot be allocated, the run fails rather than hand back coloured edges.
TEST(PurpleFringe, MissingMemoryForTheEdgePlanesFailsTheRun) {
#ifdef QV_SKIP_ADDRESS_LIMIT
  GTEST_SKIP() << "the sanitizers reserve address space of their own";
#else
  const int32_t w = 4096, h = 2048;  // 8 MB grey and edge planes
  ImageBGRA16 src, dst;
  Texture(src, w, h);
  for (const PurpleFringeParams& p : {Record(0), Record(1)}) {
    SCOPED_TRACE(p.mode);
    // With memory the run succeeds; it also starts the pool's threads and sizes the destination.
    ASSERT_EQ(RunFringe(p, src, dst), 1);
    std::vector<void*> held;
    int result = -1;
    {
      platform::ParallelLimit serial(1);  // no pool thread to start under the limit
      rlimit old;
      ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
      const int64_t used = VirtualSize();
      ASSERT_GT(used, 0);
      rlimit tight = old;
      tight.rlim_cur = (rlim_t)(used + (4 << 20));
      ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
      held = HoldFreeBlocks((size_t)w * h + 16);
      result = RunFringe(p, src, dst);
      setrlimit(RLIMIT_AS, &old);
    }
    for (void* block : held) std::free(block);
    EXPECT_EQ(result, 0);
  }
  src.Free();
  dst.Free();
#endif
}

}  // namespace
