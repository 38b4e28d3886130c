#include "nn/NNMatting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/algorithms/AlgorithmTestSupport.h"
#include "tests/nn/MattingModels.h"

namespace {

struct Photo {
  ImageBGRA16 photo, dest;
  ImageMask8 inside, object;
  // Inside left of |bandStart|, unknown up to |bandEnd|, background beyond.
  Photo(int32_t w, int32_t h, int32_t bandStart, int32_t bandEnd) {
    FillRandomPhoto(photo, w, h, 31);
    inside.Create(w, h);
    object.Create(w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        *inside.Pixel(x, y) = x < bandStart ? 255 : 0;
        *object.Pixel(x, y) = x < bandEnd ? 255 : 0;
      }
  }
  ~Photo() {
    photo.Free(), dest.Free();
    inside.Free(), object.Free();
  }
};

int RunNN(Photo& p, ImageMask8* inside, ImageMask8* object) {
  NNMattingParams record;
  record.inside = inside;
  record.object = object;
  CNNMatting alg;
  alg.m_pSource = &p.photo;
  alg.m_pDest = &p.dest;
  alg.m_pParams = &record;
  return alg.Run();
}

std::vector<int64_t> Progress(RecordingSink& sink) {
  std::vector<int64_t> v;
  for (const PostedMessage& m : sink.Messages())
    if (m.message == SM_ALGORITHM_PROGRESS && m.wParam < 1000) v.push_back((int64_t)m.wParam);
  return v;
}

}  // namespace

TEST(NNMatting, ReducedSizeKeepsTheAspect) {
  const int32_t cases[][4] = {
      {401, 300, 200, 149}, {300, 401, 149, 200}, {500, 500, 200, 200}, {1000, 2, 200, 1}, {2, 1000, 1, 200}};
  for (const auto& c : cases) {
    int32_t rw = 0, rh = 0;
    CNNMatting::ReducedSize(c[0], c[1], &rw, &rh);
    EXPECT_EQ(rw, c[2]) << c[0] << "x" << c[1];
    EXPECT_EQ(rh, c[3]) << c[0] << "x" << c[1];
  }
}

// Positions i / (dh / sh), not centred on pixels: the last output columns repeat the edge.
TEST(NNMatting, EnlargeMaskBilinearSamplesUncentred) {
  struct Case {
    int32_t sw, sh;
    std::vector<uint8_t> source;
    int32_t dw, dh;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {2, 1, {0, 100}, 4, 1, {0, 50, 100, 100}},
      {1, 2, {10, 250}, 1, 4, {10, 130, 250, 250}},
      {2, 2, {0, 100, 200, 40}, 4, 4, {0, 50, 100, 100, 100, 85, 70, 70, 200, 120, 40, 40, 200, 120, 40, 40}},
      {3, 1, {7, 8, 9}, 3, 1, {7, 8, 9}},
      {2, 1, {0, 250}, 5, 1, {0, 100, 200, 250, 250}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out((size_t)c.dw * c.dh, 1);
    ASSERT_EQ(EnlargeMaskBilinear(c.source.data(), c.sw, c.sh, out.data(), c.dw, c.dh), 1);
    EXPECT_EQ(out, c.expected) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
  }
  uint8_t one = 0;
  EXPECT_EQ(EnlargeMaskBilinear(&one, 0, 1, &one, 1, 1), 0);
}

// The rough matte's maximum M and minimum m set the thresholds: inside from M - 2 down in steps
// of 32, the object above m + 8 or 32 times the value.
TEST(NNMatting, MasksFromTheReducedMatte) {
  const uint8_t values[] = {0, 5, 7, 8, 9, 190, 191, 197, 198, 199, 200};
  const uint8_t inside[] = {0, 0, 0, 0, 0, 0, 31, 223, 255, 255, 255};
  const uint8_t object[] = {0, 160, 224, 255, 255, 255, 255, 255, 255, 255, 255};
  const int32_t n = (int32_t)std::size(values);
  ImageMask8 callerInside, callerObject;
  FillRandomMask(callerInside, n, 1, 1);
  FillRandomMask(callerObject, n, 1, 2);
  ImageMask8 keepInside, keepObject;
  keepInside.CopyFrom(&callerInside);
  keepObject.CopyFrom(&callerObject);
  NNMattingParams record;
  record.inside = &callerInside;
  record.object = &callerObject;
  CNNMatting alg;
  alg.m_params = record;
  ASSERT_EQ(alg.m_reducedResult.Create(n, 1), 1);
  for (int32_t x = 0; x < n; ++x) alg.m_reducedResult.Pixel(x, 0)[3] = (uint16_t)(values[x] * 257);
  ASSERT_EQ(alg.MasksFromReducedMatte(), 1);
  EXPECT_FALSE(alg.m_bUseCallerMasks);
  for (int32_t x = 0; x < n; ++x) {
    EXPECT_EQ(*alg.m_inside.Pixel(x, 0), inside[x]) << (int)values[x];
    EXPECT_EQ(*alg.m_object.Pixel(x, 0), object[x]) << (int)values[x];
  }
  EXPECT_TRUE(SameBytes(callerInside, keepInside));
  EXPECT_TRUE(SameBytes(callerObject, keepObject));

  // A rough matte without any of the object would mark every pixel inside: the caller's own
  // masks serve instead.
  for (int32_t x = 0; x < n; ++x) alg.m_reducedResult.Pixel(x, 0)[3] = 255;  // high byte 0
  ASSERT_EQ(alg.MasksFromReducedMatte(), 1);
  EXPECT_TRUE(alg.m_bUseCallerMasks);
  callerInside.Free(), callerObject.Free(), keepInside.Free(), keepObject.Free();
}

// 400 pixels are matted directly (progress from 20 on); 401 go through the 200-pixel pre-pass,
// whose progress reaches the client unmapped before the full-size pass reports from 20 again.
// Either way the caller's masks stay as they were.
TEST(NNMatting, PrePassAbove400Pixels) {
  ModelFolder folder;
  SaveConstantMattingModels(folder, 0.2f, 0.8f, 0.6f);
  for (const int32_t w : {400, 401}) {
    SCOPED_TRACE(w);
    Photo p(w, 60, w / 2 - 6, w / 2 + 6);
    ImageMask8 inside, object;
    inside.CopyFrom(&p.inside);
    object.CopyFrom(&p.object);
    SinkScope scope;
    ASSERT_EQ(RunNN(p, &p.inside, &p.object), 1);
    const std::vector<int64_t> progress = Progress(scope.sink);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    // The pre-pass ends with its own 100; the full-size pass then starts again from 20.
    const auto first100 = std::find(progress.begin(), progress.end(), 100);
    const bool prePass = first100 != progress.end() - 1;
    EXPECT_EQ(prePass, w > 400);
    const auto full = prePass ? first100 + 1 : progress.begin();
    EXPECT_EQ(*full, 20);
    EXPECT_TRUE(std::all_of(full, progress.end(), [](int64_t v) { return v >= 20; }));
    EXPECT_TRUE(SameBytes(inside, p.inside));
    EXPECT_TRUE(SameBytes(object, p.object));
    ASSERT_EQ(p.dest.width, w);
    for (int32_t y = 0; y < 60; ++y) {
      EXPECT_EQ(p.dest.Pixel(0, y)[3], 65535);
      EXPECT_EQ(p.dest.Pixel(w - 1, y)[3], 0);
    }
    inside.Free(), object.Free();
  }
}

TEST(NNMatting, FailuresLeaveTheMasksAlone) {
  enum Fault { kNoModels, kWrongSize, kNoObject };
  for (const Fault fault : {kNoModels, kWrongSize, kNoObject}) {
    SCOPED_TRACE(fault);
    ModelFolder folder;
    if (fault != kNoModels) SaveConstantMattingModels(folder, 0.2f, 0.8f, 0.6f);
    Photo p(401, 30, 190, 210);
    ImageMask8 small, inside;
    FillRandomMask(small, 400, 30, 3);
    inside.CopyFrom(&p.inside);
    EXPECT_EQ(RunNN(p, &p.inside, fault == kWrongSize ? &small : fault == kNoObject ? nullptr : &p.object), 0);
    EXPECT_TRUE(SameBytes(inside, p.inside));
    small.Free(), inside.Free();
  }
}

// A pre-pass that finds nothing of the object (rough matte 0 everywhere) leaves the caller's
// masks in charge: the background stays transparent rather than every pixel turning inside.
TEST(NNMatting, EmptyRoughMatteKeepsTheCallerMasks) {
  ModelFolder folder;
  CNNet matting, up2, up3;
  // Trimap value - 0.5: the unknown value 128 gives level 0.
  AddTap(matting, kMattingKernel, 0, 0, 0, 1.0f, -0.5f);
  AddTap(up2, 3, 0, 0, 0, 1.0f, -0.5f);
  AddTap(up3, 3, 0, 0, 0, 1.0f, -0.5f);
  folder.Save("matting.nnm", matting);
  folder.Save("mask2x.nnm", up2);
  folder.Save("mask3x.nnm", up3);
  Photo p(500, 40, 0, 260);  // nothing inside, the object's left half unknown
  NNMattingParams record;
  record.inside = &p.inside;
  record.object = &p.object;
  CNNMatting alg;
  alg.m_pSource = &p.photo;
  alg.m_pDest = &p.dest;
  alg.m_pParams = &record;
  ASSERT_EQ(alg.Run(), 1);
  EXPECT_TRUE(alg.m_bUseCallerMasks);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 500; x += 7) ASSERT_EQ(p.dest.Pixel(x, y)[3], 0) << x << "," << y;
}
