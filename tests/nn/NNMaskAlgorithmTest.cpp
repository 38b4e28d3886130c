/*
 * Runs CNNMaskAlgorithm on small made-up networks and checks that it rewrites only the working
 * image's alpha, and only where the region is set. A test saves a network as edgeopt.nnm, builds a
 * Stroke, copies its working image for reference, then passes the Stroke's record to RunMask. The
 * record merely points into the Stroke, which therefore has to outlive the run. Run returns 1 also
 * when there was nothing to do, so the image comparison matters as much as the result.
 */
#include "nn/NNMaskAlgorithm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "algorithms/framework/AlgorithmThread.h"
#include "core/ColorTables.h"
#include "tests/nn/MattingModels.h"

namespace {

// A photo, its working image (random alpha) and the alpha before the stroke, with a region
// that reaches every border and leaves gaps.
struct Stroke {
  ImageBGRA16 photo, working;
  ImageGray16 previous;
  ImageMask8 region;
  Stroke(int32_t w, int32_t h) {
    FillRandomPhoto(photo, w, h, 51);
    FillRandomPhoto(working, w, h, 52);
    previous.Create(w, h);
    region.Create(w, h);
    std::mt19937 rng(53);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        previous.Row(y)[x] = (uint16_t)rng();
        // A border two pixels thick, plus one pixel in seven along each row inside, such as (5, 3)
        // with 5 + 9 = 14. Set pixels take values from 1 to 255, so faint marks have to count like
        // full ones.
        const bool edge = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
        *region.Pixel(x, y) = edge || (x + 3 * y) % 7 == 0 ? (uint8_t)(1 + rng() % 255) : 0;
      }
  }
  ~Stroke() {
    photo.Free(), working.Free(), previous.Free();
    region.Free();
  }
  NNMaskParams Record(int32_t mode = kNNMaskRefine) {
    NNMaskParams p;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a record.
    EXPECT_EQ(SetNNMaskModelPath(p, NNModelPath(g_algorithmThread.m_szProgramFolder, u"edgeopt.nnm")), 1);
    p.mode = mode;
    p.region = &region;
    p.previousAlpha = &previous;
    p.photo = &photo;
    p.working = &working;
    return p;
  }
};

int RunMask(NNMaskParams& p) {
  CNNMaskAlgorithm alg;
  alg.m_pParams = &p;
  return alg.Run();
}

}  // namespace

// A network handing back one input channel from an offset shows where each 32 x 32 tile was
// cut (the photo's size leaves partial tiles on the right and bottom), which channel is which
// and that reads beyond the left and top border take the border pixels.
TEST(NNMaskAlgorithm, RefineAlphaTilesLinesTilesUp) {
  struct Case {
    int32_t pick, dx, dy;
  };
  for (const Case c : {Case{0, 0, 0}, Case{0, -2, -2}, Case{1, 0, 0}, Case{2, 2, 1}, Case{3, -1, 2}}) {
    SCOPED_TRACE(testing::Message() << "pick " << c.pick << " at " << c.dx << "," << c.dy);
    ModelFolder folder;
    CNNet net;
    // Five taps reach two pixels to each side, the largest offset in the cases.
    AddTap(net, 5, c.pick, c.dx, c.dy);
    folder.Save("edgeopt.nnm", net);
    // 70 = 2 * 32 + 6 and 45 = 32 + 13, so both directions end in a partial tile.
    const int32_t w = 70, h = 45;
    Stroke s(w, h);
    ImageBGRA16 before;
    ASSERT_EQ(before.CopyFrom(&s.working), 1);
    NNMaskParams p = s.Record();
    ASSERT_EQ(RunMask(p), 1);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint16_t* d = s.working.Pixel(x, y);
        const uint16_t* b = before.Pixel(x, y);
        ASSERT_TRUE(d[0] == b[0] && d[1] == b[1] && d[2] == b[2]) << x << "," << y;
        if (!*s.region.Pixel(x, y)) {
          ASSERT_EQ(d[3], b[3]) << x << "," << y;
          continue;
        }
        // Clamping covers all four borders: with dx = 2, x = 69 would read column 71 and takes 69.
        const int32_t sx = std::clamp(x + c.dx, 0, w - 1), sy = std::clamp(y + c.dy, 0, h - 1);
        // Channel 0 is the previous alpha; 1, 2 and 3 are the photo's red, green and blue,
        // sRGB-encoded. The factor 257 widens 8 bits to 16: 255 * 257 = 65535.
        const int32_t v =
            c.pick == 0 ? s.previous.Row(sy)[sx] : SrgbEncodeTable[s.photo.Pixel(sx, sy)[3 - c.pick]] * 257;
        // The trip through floats may land one step low, but not high.
        ASSERT_TRUE(d[3] == v || d[3] == v - 1) << x << "," << y << ": " << d[3] << " for " << v;
      }
    before.Free();
  }
}

// Nothing to refine, nothing to do, or something broken: the working image stays as it was.
TEST(NNMaskAlgorithm, LeavesTheImageAloneUnlessItRefines) {
  enum Case { kEmptyRegion, kNothingMode, kNothingModeNoModel, kOtherMode, kNoModel, kThreeChannels, kOddMargin,
    kRegionSize, kNoPreviousAlpha, kNoWorkingImage, kUnterminatedPath };
  for (const Case c : {kEmptyRegion, kNothingMode, kNothingModeNoModel, kOtherMode, kNoModel, kThreeChannels, kOddMargin,
                       kRegionSize, kNoPreviousAlpha, kNoWorkingImage, kUnterminatedPath}) {
    SCOPED_TRACE(c);
    ModelFolder folder;
    CNNet net;
    if (c == kThreeChannels)
      ASSERT_NE(AddPickConv(net, 3, 3, 0), nullptr);
    else
      AddTap(net, c == kOddMargin ? 4 : 3, 0);
    // Mode nothing has to succeed even without a model file, while refining without one fails.
    if (c != kNoModel && c != kNothingModeNoModel) folder.Save("edgeopt.nnm", net);
    Stroke s(40, 33);
    ImageMask8 small;
    // One row shorter than the 33-row image, enough for the region to be refused.
    FillRandomMask(small, 40, 32, 1);
    ImageBGRA16 before;
    ASSERT_EQ(before.CopyFrom(&s.working), 1);
    NNMaskParams p = s.Record(c == kNothingMode || c == kNothingModeNoModel ? kNNMaskNothing : c == kOtherMode ? 5 : kNNMaskRefine);
    if (c == kEmptyRegion) std::memset(s.region.data, 0, s.region.byteSize);
    if (c == kRegionSize) p.region = &small;
    if (c == kNoPreviousAlpha) p.previousAlpha = nullptr;
    if (c == kNoWorkingImage) p.working = nullptr;
    // Leaves no terminating zero anywhere in the array, so the path has no end to find.
    if (c == kUnterminatedPath) std::fill(std::begin(p.modelPath), std::end(p.modelPath), u'a');
    const bool succeeds = c == kEmptyRegion || c == kNothingMode || c == kNothingModeNoModel || c == kOtherMode;
    EXPECT_EQ(RunMask(p), succeeds ? 1 : 0);
    EXPECT_TRUE(SameBytes(before, s.working));
    small.Free(), before.Free();
  }
}

TEST(NNMaskAlgorithm, ModelPathMustFitWithItsEnd) {
  NNMaskParams p;
  // 511 characters and the zero fill the 512 elements exactly.
  EXPECT_EQ(SetNNMaskModelPath(p, std::u16string(511, u'x')), 1);
  EXPECT_EQ(p.modelPath[510], u'x');
  EXPECT_EQ(p.modelPath[511], 0);
  EXPECT_EQ(SetNNMaskModelPath(p, std::u16string(512, u'x')), 0);
  // A refused path also clears the one stored before.
  EXPECT_EQ(p.modelPath[0], 0);
  // The explicit length keeps the inner zero, which would otherwise cut the path to "a".
  EXPECT_EQ(SetNNMaskModelPath(p, std::u16string(u"a\0b", 3)), 0);
}
