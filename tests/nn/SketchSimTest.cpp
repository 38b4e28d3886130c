/*
 * Runs CSketchSim on small synthetic images and compares its output with values recomputed here
 * pixel by pixel. The networks are built in memory from simple kernels, such as an identity or a
 * box average, so the expected result is plain arithmetic and needs no trained weights. RunSketch
 * makes the direct runs, while the cancel and replay tests enter through StartAlgorithm and
 * ReplayAlgorithmStep. Tests that expect failure or cancellation check the destination image as
 * well as the return code.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "algorithms/AlgorithmTestSupport.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "core/ColorTables.h"
#include "nn/NNFilterNets.h"
#include "nn/SketchSim.h"

namespace {

// The parameters live only for the duration of this call, so alg.m_pParams must be set again
// before another run.
int RunSketch(CSketchSim& alg, ImageBGRA16& src, ImageBGRA16& dst, int strength, int keep) {
  SketchParams p;
  p.strength = strength;
  p.keepColor = keep;
  alg.m_pSource = &src;
  alg.m_pDest = &dst;
  alg.m_pParams = &p;
  return alg.Run();
}

// The lifted grey the network sees.
uint8_t Lifted(const ImageBGRA16& src, int x, int y, int strength) {
  const uint16_t* s = src.Pixel(x, y);
  // The weights add up to 10, so the quotient stays within the 16-bit range of the channels before
  // the table lookup.
  const int g = SrgbEncodeTable[(6 * s[1] + 3 * s[2] + s[0]) / 10];
  // Strength 40 gives c = 51: black lifts to 51 and white stays at 51 + 255 * 204 / 255 = 255.
  const int c = strength * 128 / 100;
  return (uint8_t)(c + g * (255 - c) / 255);
}

// Requests the cancel from inside the job, so it falls after the start but before the base class
// begins work.
class CancelFirst : public CSketchSim {
 public:
  int Run() override {
    g_algorithmThread.RequestCancel();
    result = CSketchSim::Run();
    return result;
  }
  // Written where the job runs and read by the test; -1 means it never finished, distinct from the
  // results 0 and 1.
  std::atomic<int> result{-1};
};

}  // namespace

TEST(SketchSim, StrengthLiftsTheGrey) {
  struct Case {
    int grey, strength, lifted;
  } cases[] = {
      {0, 0, 0}, {255, 0, 255}, {77, 0, 77},        // strength 0: the plain grey
      {0, 100, 128}, {255, 100, 255}, {100, 100, 177},  // 128 + 100 * 127 / 255
      {0, 50, 64}, {200, 50, 64 + 200 * 191 / 255},
  };
  for (const Case& c : cases) EXPECT_EQ(c.lifted, CSketchSim::Lift((uint8_t)c.grey, c.strength)) << c.grey << " " << c.strength;
}

TEST(SketchSim, GreyOrColourWithTheSourcesAlpha) {
  ImageBGRA16 src;
  Colourful(src, 230, 170);  // tiles of 100 with partial ones in both directions
  for (int keep : {0, 1}) {
    for (int strength : {0, 100}) {
      CSketchSim alg;
      Identity(alg.m_net, 3, 1);
      ImageBGRA16 dst;
      ASSERT_EQ(1, RunSketch(alg, src, dst, strength, keep));
      ASSERT_EQ(src.width, dst.width);
      ImageBGRA16 want;
      want.CopyFrom(&src);
      // With colour kept, only the luma in p[2] is replaced and the chroma survives; Lifted still
      // reads the unconverted source.
      if (keep) want.RGBToYCbCr();
      for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) {
          const uint16_t v = SrgbDecodeTable[ThroughNetwork(Lifted(src, x, y, strength))];
          uint16_t* p = want.Pixel(x, y);
          if (keep) p[2] = v;
          else p[0] = p[1] = p[2] = v;
        }
      if (keep) want.YCbCrToRGB();
      EXPECT_TRUE(SameImage(want, dst)) << keep << " " << strength;
      if (!keep) {
        for (int y = 0; y < src.height; ++y)
          for (int x = 0; x < src.width; ++x) {
            const uint16_t* p = dst.Pixel(x, y);
            ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << ", " << y;
            ASSERT_EQ(src.Pixel(x, y)[3], p[3]);
          }
      }
      want.Free(), dst.Free();
    }
  }
  src.Free();
}

TEST(SketchSim, PlaneTilesCoverEveryPixelWithTheirOwnValues) {
  // A 3 x 3 box on a 1000-pixel plane: tiles of 112, the last column and row partial.
  CSketchSim alg;
  BoxAverage(alg.m_net);
  ImageMask8 in, out;
  // With tiles of 112, 1000 = 8 * 112 + 104 and 230 = 2 * 112 + 6.
  ASSERT_EQ(1, in.Create(1000, 230));
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) *in.Pixel(x, y) = (uint8_t)((x * 11 + y * 5 + x * y) % 256);
  ASSERT_EQ(1, alg.RunOnPlane(in, out));
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      // Clamped coordinates repeat the border pixels, which is what the plane's outer margin must
      // contain.
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          sum += *in.Pixel(std::clamp(x + dx, 0, in.width - 1), std::clamp(y + dy, 0, in.height - 1));
      // The integer division drops the fraction, so the network's rounding may differ by one.
      ASSERT_NEAR(*out.Pixel(x, y), sum / 9, 1) << x << ", " << y;
    }
}

TEST(SketchSim, CancelBeforeThePassGivesAnUnchangedCopy) {
  ThreadScope threads(2);
  ASSERT_EQ(1, threads.started);
  SinkScope scope;
  ImageBGRA16 src, dst;
  Colourful(src, 90, 60);
  CancelFirst job;
  // Nine weights of 0.02 keep only 0.18 of the brightness.
  AddConv(job.m_net, 3, 1, 1, [](int, int, int, int) { return 0.02f; });  // would darken everything
  SketchParams p;
  p.strength = 40;
  ASSERT_EQ(1, StartAlgorithm(&job, &src, &dst, &p, 7));
  ASSERT_TRUE(scope.sink.WaitFor(ALGORITHM_DONE_BASE + 7));
  // The done message alone does not prove the thread has let go of job and the images, which are
  // read and freed below.
  g_algorithmThread.WaitWhileBusy();
  EXPECT_EQ(1, job.result.load());
  EXPECT_TRUE(SameImage(src, dst));
  src.Free(), dst.Free();
}

TEST(SketchSim, BadModelsLeaveTheDestination) {
  ImageBGRA16 src, marker;
  Colourful(src, 120, 80);
  // The marker's size differs from the source's, so a destination reallocated before the failure
  // would show.
  Colourful(marker, 9, 9, 5);
  struct Case {
    const char* what;
    std::function<void(CNNet&)> build;
  } cases[] = {
      {"no network", [](CNNet&) {}},
      {"odd margin", [](CNNet& n) { AddConv(n, 2, 1, 1, [](int, int, int, int) { return 0.25f; }); }},
      {"two output channels", [](CNNet& n) { AddConv(n, 3, 1, 2, [](int, int, int, int) { return 0.1f; }); }},
      {"three input channels", [](CNNet& n) { Identity(n, 3, 3); }},
  };
  for (const Case& c : cases) {
    CSketchSim alg;
    c.build(alg.m_net);
    ImageBGRA16 dst;
    dst.CopyFrom(&marker);
    EXPECT_EQ(0, RunSketch(alg, src, dst, 30, 0)) << c.what;
    EXPECT_TRUE(SameImage(marker, dst)) << c.what;
    dst.Free();
  }
  src.Free(), marker.Free();
}

TEST(SketchSim, ReplayLoadsSketchModel) {
  ModelFolder folder;
  ImageBGRA16 src, direct, replayed;
  Colourful(src, 140, 120);
  SketchParams p;
  p.strength = 35;
  p.keepColor = 1;
  // Must outlive target, which keeps only the raw pointer.
  const std::u16string program = folder.Program();
  ReplayTarget target;
  target.source = &src;
  target.dest = &replayed;
  target.programFolder = program.c_str();
  const auto* bytes = reinterpret_cast<const uint8_t*>(&p);

  // Without sketch.nnm the step fails and leaves the destination.
  replayed.CopyFrom(&src);
  // Makes the destination differ from the source, so a failed step that still copied the source
  // would be noticed.
  replayed.Pixel(0, 0)[0] ^= 0x5555;
  ImageBGRA16 before;
  before.CopyFrom(&replayed);
  EXPECT_EQ(0, ReplayAlgorithmStep(ALG_SKETCH, bytes, sizeof p, target));
  EXPECT_TRUE(SameImage(before, replayed));

  CNNet box;
  BoxAverage(box);
  folder.Store("sketch.nnm", box);
  ASSERT_EQ(1, ReplayAlgorithmStep(ALG_SKETCH, bytes, sizeof p, target));
  CSketchSim alg;
  BoxAverage(alg.m_net);
  // Uses the same strength and colour flag as the replayed bytes, so equality covers both
  // parameters and the stored model.
  ASSERT_EQ(1, RunSketch(alg, src, direct, 35, 1));
  EXPECT_TRUE(SameImage(direct, replayed));
  src.Free(), direct.Free(), replayed.Free(), before.Free();
}

TEST(SketchSim, ProgressRunsFromTenToAHundred) {
  SinkScope scope;
  ImageBGRA16 src, dst;
  Colourful(src, 200, 700);  // several tile rows
  CSketchSim alg;
  Identity(alg.m_net, 1, 1);
  ASSERT_EQ(1, RunSketch(alg, src, dst, 0, 0));
  std::vector<uint64_t> values;
  for (const PostedMessage& m : scope.sink.Messages()) values.push_back(m.wParam);
  // Stops here on too few reports, because front, back and the second-to-last index need them.
  ASSERT_GE(values.size(), 4u);
  EXPECT_EQ(10u, values.front());
  EXPECT_EQ(100u, values.back());
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  // The last report before 100 must show movement past 10 yet stay below 90, leaving the final
  // stretch for work after the tiles.
  EXPECT_GT(values[values.size() - 2], 10u);
  EXPECT_LT(values[values.size() - 2], 90u);
  src.Free(), dst.Free();
}
