#include "algorithms/geometry/ContentAwareScale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "algorithms/AlgorithmTestSupport.h"
#include "algorithms/RetouchScenes.h"
#include "bench/SeamOrderReference.h"
#include "platform/Parallel.h"

using retouch_test::Noise;

namespace {

ContentAwareScaleParams Prepare(const ImageMask8* mask = nullptr) {
  ContentAwareScaleParams p;
  p.prepare = 1;
  p.protectMask = mask;
  return p;
}

ContentAwareScaleParams Target(int32_t w, int32_t h) {
  ContentAwareScaleParams p;
  p.targetWidth = w;
  p.targetHeight = h;
  return p;
}

int RunWith(CContentAwareScale& s, ImageBGRA16* src, ImageBGRA16* dst, const ContentAwareScaleParams& p) {
  s.m_pSource = src;
  s.m_pDest = dst;
  s.m_pParams = &p;
  return s.Run();
}

std::vector<uint16_t> MapCopy(const std::unique_ptr<uint16_t[]>& map, const CContentAwareScale& s) {
  if (!map) return {};
  return std::vector<uint16_t>(map.get(), map.get() + (size_t)s.m_nHalfWidth * s.m_nHalfHeight);
}

// Opaque picture with a flat patch inside textured noise.
void Blotched(ImageBGRA16& img, int32_t w, int32_t h, uint32_t seed) {
  Noise(img, w, h, seed, 0, 65536);
  for (int32_t y = h / 4; y < h * 3 / 4; ++y)
    for (int32_t x = w / 3; x < w / 2; ++x) {
      uint16_t* p = img.Pixel(x, y);
      p[0] = p[1] = p[2] = 30000;
    }
}

}  // namespace

TEST(ContentAwareScale, MapsEqualThePlainOrdering) {
  struct Case {
    const char* name;
    int32_t w, h;
    int kind;  // 0 noise, 1 flat (ties everywhere), 2 blotched, 3 blotched with a protect mask
  } cases[] = {
      {"noise", 96, 70, 0}, {"flat", 40, 30, 1},      {"blotched", 130, 90, 2},
      {"protected", 90, 128, 3}, {"odd sides", 67, 41, 0}, {"smallest", 6, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBGRA16 src;
    ImageMask8 mask;
    if (c.kind == 1)
      Noise(src, c.w, c.h, 1, 20000, 1);
    else if (c.kind == 0)
      Noise(src, c.w, c.h, 7, 0, 65536);
    else
      Blotched(src, c.w, c.h, 3);
    if (c.kind == 3) {
      mask.Create(c.w, c.h);
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) *mask.Pixel(x, y) = (uint8_t)((x * 7 + y * 3) % 256);
    }
    const seam_reference::Maps ref = seam_reference::Prepare(src, c.kind == 3 ? &mask : nullptr);
    CContentAwareScale scale;
    const auto p = Prepare(c.kind == 3 ? &mask : nullptr);
    ASSERT_EQ(RunWith(scale, &src, nullptr, p), 1);
    EXPECT_EQ(MapCopy(scale.m_pWidthMap, scale), ref.width);
    EXPECT_EQ(MapCopy(scale.m_pHeightMap, scale), ref.height);
    EXPECT_EQ(scale.m_nWidthSeams, c.w / 2 - 1);
    EXPECT_EQ(scale.m_nHeightSeams, c.h / 2 - 1);
    src.Free(), mask.Free();
  }
}

TEST(ContentAwareScale, TiesStartLeftmostAndBacktrackTowardsTheRight) {
  // Flat picture: every cumulative value is 0, so the first seam starts at column 0 of the last
  // row and moves one to the right per row upward until it meets the right edge.
  ImageBGRA16 src;
  Noise(src, 40, 20, 1, 5000, 1);
  CContentAwareScale scale;
  ASSERT_EQ(RunWith(scale, &src, nullptr, Prepare()), 1);
  const int32_t w2 = 20, h2 = 10;
  for (int32_t y = 0; y < h2; ++y) {
    int32_t at = -1;
    for (int32_t x = 0; x < w2; ++x)
      if (scale.m_pWidthMap[(size_t)y * w2 + x] == 1) at = x;
    EXPECT_EQ(at, h2 - 1 - y) << "row " << y;
  }
  // Row seams: topmost start in the last column, moving down one per column leftward, then staying
  // on the bottom row.
  for (int32_t x = 0; x < w2; ++x) {
    int32_t at = -1;
    for (int32_t y = 0; y < h2; ++y)
      if (scale.m_pHeightMap[(size_t)y * w2 + x] == 1) at = y;
    EXPECT_EQ(at, std::min(w2 - 1 - x, h2 - 1)) << "column " << x;
  }
  src.Free();
}

TEST(ContentAwareScale, TargetSizeDecidesWhatChanges) {
  // Horizontal stripes (constant along each row) and vertical stripes (constant down each column):
  // dropping columns keeps every row's value, dropping rows keeps every column's.
  ImageBGRA16 rowsPic, colsPic;
  rowsPic.Create(60, 44), colsPic.Create(60, 44);
  for (int32_t y = 0; y < 44; ++y)
    for (int32_t x = 0; x < 60; ++x) {
      uint16_t* a = rowsPic.Pixel(x, y);
      uint16_t* b = colsPic.Pixel(x, y);
      a[0] = (uint16_t)(y * 1400), a[1] = (uint16_t)(y * 97 % 60000), a[2] = 100, a[3] = 0xFFFF;
      b[0] = (uint16_t)(x * 1000), b[1] = (uint16_t)(x * 577 % 60000), b[2] = 200, b[3] = 0xFFFF;
    }
  struct Case {
    int32_t tw, th;
    int32_t ew, eh;  // expected size
  } cases[] = {{40, 30, 40, 44}, {41, 44, 41, 44}, {60, 30, 60, 30}, {60, 3, 60, 3}, {70, 31, 60, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tw << " x " << c.th);
    ImageBGRA16* src = c.ew < 60 ? &rowsPic : &colsPic;
    CContentAwareScale scale;
    ImageBGRA16 dst;
    ASSERT_EQ(RunWith(scale, src, &dst, Target(c.tw, c.th)), 1);
    ASSERT_EQ(dst.width, c.ew);
    ASSERT_EQ(dst.height, c.eh);
    for (int32_t y = 0; y < dst.height; ++y)
      for (int32_t x = 0; x < dst.width; ++x) {
        const uint16_t* want = c.ew < 60 ? rowsPic.Pixel(0, y) : colsPic.Pixel(x, 0);
        ASSERT_EQ(0, std::memcmp(dst.Pixel(x, y), want, 8)) << x << "," << y;
      }
    dst.Free();
  }
  rowsPic.Free(), colsPic.Free();
}

TEST(ContentAwareScale, SameSizeCopiesAndBadTargetsLeaveTheDestinationAlone) {
  ImageBGRA16 src, dst;
  Noise(src, 30, 20, 4);
  CContentAwareScale scale;
  ASSERT_EQ(RunWith(scale, &src, &dst, Target(30, 20)), 1);
  EXPECT_TRUE(SameImage(src, dst));
  EXPECT_FALSE(scale.HasWidthMap()) << "a copy needs no preparation";

  // Narrower than 2, a taller target when the width is kept, a height below 2.
  const int32_t bad[][2] = {{1, 20}, {0, 10}, {30, 21}, {40, 25}, {30, 1}};
  for (const auto& t : bad) {
    SCOPED_TRACE(testing::Message() << t[0] << " x " << t[1]);
    ImageBGRA16 untouched;
    Noise(untouched, 9, 7, 11);
    ImageBGRA16 before;
    before.CopyFrom(&untouched);
    EXPECT_EQ(RunWith(scale, &src, &untouched, Target(t[0], t[1])), 0);
    EXPECT_TRUE(SameImage(before, untouched));
    untouched.Free(), before.Free();
  }
  src.Free(), dst.Free();
}

TEST(ContentAwareScale, PicturesTooSmallOrTooLargeForTheMapsCannotBePrepared) {
  struct Case {
    int32_t w, h, result;
  } cases[] = {{5, 5, 0}, {6, 5, 0}, {5, 40, 0}, {6, 6, 1}, {131071, 6, 0}, {6, 131072, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    ImageBGRA16 src;
    ASSERT_EQ(src.Create(c.w, c.h), 1);
    std::memset(src.data, 0x40, src.byteSize);
    CContentAwareScale scale;
    EXPECT_EQ(RunWith(scale, &src, nullptr, Prepare()), c.result);
    EXPECT_EQ(scale.HasWidthMap(), c.result == 1);
    // An application on a picture that cannot be prepared fails without writing.
    ImageBGRA16 dst;
    if (!c.result && c.w < 100 && c.h < 100) {
      EXPECT_EQ(RunWith(scale, &src, &dst, Target(2, c.h)), c.w / 2 - 2 > 0 ? 0 : 1) << "no seam needed, no map read";
    }
    src.Free(), dst.Free();
  }
  // A protect mask of another size than the picture is refused rather than read out of bounds.
  ImageBGRA16 src;
  Noise(src, 40, 30, 3);
  ImageMask8 mask;
  mask.Create(40, 29);
  CContentAwareScale scale;
  EXPECT_EQ(RunWith(scale, &src, nullptr, Prepare(&mask)), 0);
  src.Free(), mask.Free();
}

TEST(ContentAwareScale, RemovedRunsBlendHalfIntoEachNeighbour) {
  // 12 x 4 source, half size 6 x 2, maps set by hand. For width 6 (e = 3) the half-columns of
  // order 1 and 2 go: in row pair 0 the map {1, 0, 2, 3, 0, 5} keeps 1, 3, 4, 5.
  ImageBGRA16 src, dst;
  src.Create(12, 4);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      uint16_t* p = src.Pixel(x, y);
      p[0] = (uint16_t)(x * 1000 + y), p[1] = (uint16_t)(x * 10), p[2] = 7, p[3] = (uint16_t)(60000 + x);
    }
  CContentAwareScale scale;
  scale.m_nHalfWidth = 6, scale.m_nHalfHeight = 2;
  scale.m_pWidthMap.reset(new uint16_t[12]{1, 0, 2, 3, 0, 5, /* row pair 1 */ 0, 0, 0, 0, 4, 1});
  scale.m_nWidthSeams = 5;
  ASSERT_EQ(RunWith(scale, &src, &dst, Target(6, 4)), 1);
  ASSERT_EQ(dst.width, 6);
  // Row 0: kept 1 (with one removed before, one after), 3 (one before), 4, 5 (none).
  const uint16_t row0[6] = {1500, 3500, 5500, 7000, 8000, 9000};
  // Row pair 1: only half-column 5 (order 1) goes; half-columns 0..4 copy, the last kept one is 4.
  const uint16_t row2[6] = {2, 1002, 2002, 3002, 4002, 5002};
  for (int32_t x = 0; x < 6; ++x) {
    EXPECT_EQ(dst.Pixel(x, 0)[0], row0[x]) << x;
    EXPECT_EQ(dst.Pixel(x, 1)[0], row0[x] + 1) << x;
    EXPECT_EQ(dst.Pixel(x, 2)[0], row2[x]) << x;
    EXPECT_EQ(dst.Pixel(x, 0)[3], 60000 + row0[x] / 1000) << "alpha averages too, " << x;
  }
  // Width 4 (e = 4): order 3 goes too. Row pair 0 keeps 1 (one removed before, two after) and 4
  // (two before, none after); the surplus of the kept pairs is not used.
  ASSERT_EQ(RunWith(scale, &src, &dst, Target(4, 4)), 1);
  const uint16_t narrow[4] = {1500, (3000 + 4000 + 5000) / 3, (6000 + 7000 + 8000) / 3, 9000};
  for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(dst.Pixel(x, 0)[0], narrow[x]) << x;
  src.Free(), dst.Free();
}

TEST(ContentAwareScale, OnePreparationServesSeveralWidths) {
  ImageBGRA16 src, at90, at60;
  Blotched(src, 200, 120, 21);
  CContentAwareScale scale;
  ASSERT_EQ(RunWith(scale, &src, nullptr, Prepare()), 1);
  const uint16_t* mapBefore = scale.m_pWidthMap.get();
  const std::vector<uint16_t> widthMap = MapCopy(scale.m_pWidthMap, scale);
  ASSERT_EQ(RunWith(scale, &src, &at90, Target(180, 120)), 1);
  ASSERT_EQ(RunWith(scale, &src, &at60, Target(120, 120)), 1);
  EXPECT_EQ(scale.m_pWidthMap.get(), mapBefore) << "the maps were rebuilt";
  EXPECT_EQ(MapCopy(scale.m_pWidthMap, scale), widthMap);
  ASSERT_EQ(at90.width, 180);
  ASSERT_EQ(at60.width, 120);
  const uint16_t e90 = 100 - 90, e60 = 100 - 60;
  for (int32_t y = 0; y < 60; ++y) {
    int32_t dropped90 = 0, dropped60 = 0;
    for (int32_t x = 0; x < 100; ++x) {
      const uint16_t v = widthMap[(size_t)y * 100 + x];
      const bool gone90 = v > 0 && v < e90, gone60 = v > 0 && v < e60;
      EXPECT_TRUE(!gone90 || gone60) << "60 % keeps a half-column 90 % dropped";
      dropped90 += gone90, dropped60 += gone60;
    }
    EXPECT_EQ(dropped90, e90 - 1);
    EXPECT_EQ(dropped60, e60 - 1);
  }
  // Neither result has an unfilled (black, transparent) pixel.
  for (const ImageBGRA16* r : {&at90, &at60})
    for (int32_t y = 0; y < r->height; ++y)
      for (int32_t x = 0; x < r->width; ++x) ASSERT_EQ(r->Pixel(x, y)[3], 0xFFFF) << x << "," << y;
  // Freed maps (the picture changed) are built again by the next application.
  scale.FreeMaps();
  EXPECT_FALSE(scale.HasWidthMap());
  ImageBGRA16 again;
  ASSERT_EQ(RunWith(scale, &src, &again, Target(120, 120)), 1);
  EXPECT_TRUE(scale.HasWidthMap());
  EXPECT_TRUE(SameImage(again, at60));
  again.Free();
  src.Free(), at90.Free(), at60.Free();
}

TEST(ContentAwareScale, ProtectedAreaKeepsOutOfSeams) {
  // Two flat bands in textured noise, both free paths; the left one takes the seams first, unless
  // it is protected. (The boost is not renewed where a seam passes beside the area, so it only
  // holds while the cheaper paths lie elsewhere.)
  ImageBGRA16 src, dst;
  Noise(src, 240, 120, 5);
  for (int32_t y = 0; y < 120; ++y)
    for (int32_t x : {80, 170})
      for (int32_t i = x; i < x + (x == 80 ? 40 : 60); ++i) {
        uint16_t* p = src.Pixel(i, y);
        p[0] = p[1] = p[2] = 30000;
      }
  ImageMask8 mask;
  mask.Create(240, 120);
  std::memset(mask.data, 0, mask.byteSize);
  for (int32_t y = 0; y < 120; ++y)
    for (int32_t x = 80; x < 120; ++x) *mask.Pixel(x, y) = 255;
  const uint16_t e = 120 - 200 / 2;  // a target of 200 columns: 19 seams
  auto removedIn = [&](const CContentAwareScale& s, int32_t x0, int32_t x1) {
    int32_t n = 0;
    for (int32_t y = 0; y < 60; ++y)
      for (int32_t x = x0; x < x1; ++x) {
        const uint16_t v = s.m_pWidthMap[(size_t)y * 120 + x];
        n += v > 0 && v < e;
      }
    return n;
  };
  CContentAwareScale plain, guarded;
  ASSERT_EQ(RunWith(plain, &src, nullptr, Prepare()), 1);
  ASSERT_EQ(RunWith(guarded, &src, nullptr, Prepare(&mask)), 1);
  EXPECT_GT(removedIn(plain, 40, 60), 0) << "without protection the left band is cut";
  EXPECT_EQ(removedIn(guarded, 40, 60), 0);
  auto p = Target(200, 120);
  p.protectMask = &mask;
  ASSERT_EQ(RunWith(guarded, &src, &dst, p), 1);
  EXPECT_EQ(dst.width, 200);
  src.Free(), dst.Free(), mask.Free();
}

TEST(ContentAwareScale, SameBytesOnOneThreadAndMany) {
  ImageBGRA16 src, one, many;
  Blotched(src, 260, 220, 8);
  std::vector<uint16_t> w1, h1;
  {
    platform::ParallelLimit limit(1);
    CContentAwareScale s;
    ASSERT_EQ(RunWith(s, &src, &one, Target(150, 220)), 1);
    ContentAwareScaleParams p = Prepare();
    ASSERT_EQ(RunWith(s, &src, nullptr, p), 1);
    w1 = MapCopy(s.m_pWidthMap, s), h1 = MapCopy(s.m_pHeightMap, s);
  }
  CContentAwareScale s;
  ASSERT_EQ(RunWith(s, &src, &many, Target(150, 220)), 1);
  EXPECT_TRUE(SameImage(one, many));
  ASSERT_EQ(RunWith(s, &src, nullptr, Prepare()), 1);
  EXPECT_EQ(MapCopy(s.m_pWidthMap, s), w1);
  EXPECT_EQ(MapCopy(s.m_pHeightMap, s), h1);
  // Rows too.
  {
    platform::ParallelLimit limit(1);
    CContentAwareScale t;
    ASSERT_EQ(RunWith(t, &src, &one, Target(260, 100)), 1);
  }
  ASSERT_EQ(RunWith(s, &src, &many, Target(260, 100)), 1);
  EXPECT_TRUE(SameImage(one, many));
  src.Free(), one.Free(), many.Free();
}

namespace {

// Asks the algorithm thread to cancel when the run reports a chosen progress value.
class CancelAtSink : public AlgorithmProgressSink {
 public:
  void Post(const AlgorithmClient& client, int32_t message, uint64_t wParam, int64_t lParam) override {
    if (wParam == cancelAt) g_algorithmThread.RequestCancel();
    inner.Post(client, message, wParam, lParam);
  }
  uint64_t cancelAt = 0;
  RecordingSink inner;
};

class CancelledPrepare : public CContentAwareScale {
 public:
  int Run() override {
    if (cancelFirst) g_algorithmThread.RequestCancel();
    result = CContentAwareScale::Run();
    return result;
  }
  bool cancelFirst = false;
  std::atomic<int> result{-1};
};

}  // namespace

TEST(ContentAwareScale, CancelledPreparationKeepsNoPartialMap) {
  ThreadScope threads(2);
  ASSERT_EQ(threads.started, 1);
  CancelAtSink sink;
  SetAlgorithmProgressSink(&sink);
  int clientObject = 0;
  g_algorithmClient.Set(&clientObject, 5);
  ImageBGRA16 src, dst, fresh;
  Blotched(src, 520, 60, 13);  // 260 half-columns: a report at 200 and 100 left
  const ContentAwareScaleParams prepare = Prepare();

  // Cancelled inside the column ordering (its first report, 55 - 200 * 45 / 260 = 21).
  CancelledPrepare job;
  sink.cancelAt = 21;
  ASSERT_EQ(StartAlgorithm(&job, &src, nullptr, &prepare, 100), 1);
  ASSERT_TRUE(sink.inner.WaitFor(ALGORITHM_DONE_BASE + 100));
  g_algorithmThread.WaitWhileBusy();
  EXPECT_EQ(job.result.load(), 0);
  EXPECT_FALSE(job.HasWidthMap()) << "a partly ordered map must not be kept";
  EXPECT_FALSE(job.HasHeightMap());

  // Cancelled before any ordering: success, no maps.
  CancelledPrepare early;
  early.cancelFirst = true;
  sink.cancelAt = 0;
  sink.inner.Clear();
  ASSERT_EQ(StartAlgorithm(&early, &src, nullptr, &prepare, 100), 1);
  ASSERT_TRUE(sink.inner.WaitFor(ALGORITHM_DONE_BASE + 100));
  g_algorithmThread.WaitWhileBusy();
  EXPECT_EQ(early.result.load(), 1);
  EXPECT_FALSE(early.HasWidthMap());
  SetAlgorithmProgressSink(nullptr);
  g_algorithmClient.Clear();

  // The next application builds what is missing: the whole picture, nothing cut off.
  for (CContentAwareScale* s : {static_cast<CContentAwareScale*>(&job), static_cast<CContentAwareScale*>(&early)}) {
    ASSERT_EQ(RunWith(*s, &src, &dst, Target(300, 60)), 1);
    CContentAwareScale clean;
    ASSERT_EQ(RunWith(clean, &src, &fresh, Target(300, 60)), 1);
    EXPECT_TRUE(SameImage(dst, fresh));
  }
  src.Free(), dst.Free(), fresh.Free();
}

TEST(ContentAwareScale, PreparationReportsThroughBothOrderings) {
  // 260 x 230 half size: column reports at 200 and 100 half-columns left, row reports at 200 and
  // 100 half-rows left.
  SinkScope scope;
  ImageBGRA16 src;
  Noise(src, 520, 460, 2);
  CContentAwareScale s;
  ASSERT_EQ(RunWith(s, &src, nullptr, Prepare()), 1);
  std::vector<uint64_t> got;
  for (const PostedMessage& m : scope.sink.Messages()) got.push_back(m.wParam);
  const std::vector<uint64_t> want = {10, 55 - 200 * 45 / 260, 55 - 100 * 45 / 260, 55,
                                      100 - 200 * 45 / 230, 100 - 100 * 45 / 230, 100};
  EXPECT_EQ(got, want);
  src.Free();
}

TEST(ContentAwareScale, TooFewOrderedSeamsAreOrderedAgain) {
  // A preparation down to 80 % ordered too few seams for 50 %; the run orders them all, where the
  // kept map would have left the right side black.
  ImageBGRA16 src, dst, fresh;
  Blotched(src, 200, 80, 17);
  CContentAwareScale s;
  ContentAwareScaleParams p = Prepare();
  p.targetWidth = 160, p.targetHeight = 80;
  ASSERT_EQ(RunWith(s, &src, nullptr, p), 1);
  EXPECT_EQ(s.m_nWidthSeams, 100 - 80);
  ASSERT_EQ(RunWith(s, &src, &dst, Target(100, 80)), 1);
  EXPECT_EQ(s.m_nWidthSeams, 99);
  CContentAwareScale clean;
  ASSERT_EQ(RunWith(clean, &src, nullptr, Prepare()), 1);
  ASSERT_EQ(RunWith(clean, &src, &fresh, Target(100, 80)), 1);
  EXPECT_TRUE(SameImage(dst, fresh));
  src.Free(), dst.Free(), fresh.Free();
}

TEST(ContentAwareScale, GeneratedSceneNarrowedTo60Percent) {
  ImageBGRA16 src, dst;
  retouch_test::Bricks(src, 480, 320);
  const uint16_t sky[3] = {52000, 30000, 9000};
  // Two features that should survive: a disc and a dark post; the flat band between is cheap.
  retouch_test::Disc(src, nullptr, 120, 160, 50, sky);
  for (int32_t y = 40; y < 300; ++y)
    for (int32_t x = 360; x < 376; ++x) {
      uint16_t* p = src.Pixel(x, y);
      p[0] = p[1] = p[2] = 2000;
    }
  for (int32_t y = 0; y < 320; ++y)
    for (int32_t x = 200; x < 330; ++x) {
      uint16_t* p = src.Pixel(x, y);
      p[0] = 20000, p[1] = 24000, p[2] = 28000;
    }
  CContentAwareScale s;
  ASSERT_EQ(RunWith(s, &src, &dst, Target(288, 320)), 1);
  ASSERT_EQ(dst.width, 288);
  // The disc keeps its full width of about 100 pixels on its centre row.
  int32_t discPixels = 0;
  for (int32_t x = 0; x < dst.width; ++x) discPixels += dst.Pixel(x, 160)[0] == sky[0];
  EXPECT_GE(discPixels, 95);
  EXPECT_TRUE(retouch_test::WriteForViewing(dst, "content_aware_60_scene"));
  retouch_test::WriteForViewing(src, "content_aware_source_scene");
  src.Free(), dst.Free();
}
