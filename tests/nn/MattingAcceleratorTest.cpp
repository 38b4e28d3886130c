#include "nn/MattingAccelerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/algorithms/AlgorithmTestSupport.h"
#include "tests/nn/MattingModels.h"

namespace {

struct Photo {
  ImageBGRA16 photo, dest;
  ImageMask8 inside, object;
  // Inside left of |bandStart|, unknown up to |bandEnd|, background beyond.
  Photo(int32_t w, int32_t h, int32_t bandStart, int32_t bandEnd) {
    // A photo as opened: opaque; the working image starts as its copy.
    FillRandomPhoto(photo, w, h, 41);
    for (int32_t i = 0; i < w * h; ++i) photo.Pixels()[4 * i + 3] = 65535;
    dest.CopyFrom(&photo);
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

int RunAccelerator(Photo& p, uint8_t method, ImageMask8* inside = nullptr, ImageMask8* object = nullptr) {
  InOutMattingParams record;
  record.method = method;
  record.inside = inside ? inside : &p.inside;
  record.object = object ? object : &p.object;
  CMattingAccelerator alg;
  alg.m_pSource = &p.photo;
  alg.m_pDest = &p.dest;
  alg.m_pParams = &record;
  return alg.Run();
}

// An accelerator ready for EnlargeMatte: a full-size photo of w x h, factor f, the reduced
// photo and result filled by |reduced| (x, y, pixel of the photo, pixel of the result) and the
// full-size colours by |full|.
struct Enlarger {
  CMattingAccelerator alg;
  ImageBGRA16 photo, dest;
  Enlarger(int32_t w, int32_t h, int32_t f, const std::function<void(int32_t, int32_t, uint16_t*, uint16_t*)>& reduced,
           const std::function<void(int32_t, int32_t, uint16_t*)>& full) {
    photo.Create(w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint16_t* p = photo.Pixel(x, y);
        p[3] = 65535;
        full(x, y, p);
      }
    const int32_t rw = (w + f - 1) / f, rh = (h + f - 1) / f;
    alg.m_nFactor = f;
    alg.m_reducedPhoto.Create(rw, rh);
    alg.m_reducedResult.Create(rw, rh);
    for (int32_t y = 0; y < rh; ++y)
      for (int32_t x = 0; x < rw; ++x) reduced(x, y, alg.m_reducedPhoto.Pixel(x, y), alg.m_reducedResult.Pixel(x, y));
    alg.m_pSource = &photo;
    alg.m_pDest = &dest;
  }
  ~Enlarger() { photo.Free(), dest.Free(); }
};

}  // namespace

TEST(MattingAccelerator, ReductionFactorByLongSide) {
  const int32_t cases[][2] = {{1999, 1}, {2000, 2}, {4001, 2}, {4002, 3}, {6002, 3}, {6003, 4}, {8004, 4}, {9000, 4}};
  for (const auto& c : cases) {
    ImageBGRA16 wide, tall;
    ASSERT_EQ(wide.Create(c[0], 1), 1);
    ASSERT_EQ(tall.Create(1, c[0]), 1);
    EXPECT_EQ(CMattingAccelerator::ReductionFactor(&wide), c[1]) << c[0];
    EXPECT_EQ(CMattingAccelerator::ReductionFactor(&tall), c[1]) << c[0];
    wide.Free(), tall.Free();
  }
}

// Blocks cut by the right and bottom border average only their own pixels, in the photo and
// both masks; the reduced result starts as the reduced photo.
TEST(MattingAccelerator, ReduceByBlocksAveragesExistingPixels) {
  Photo p(5, 5, 0, 0);
  FillRandomMask(p.inside, 5, 5, 1);
  FillRandomMask(p.object, 5, 5, 2);
  InOutMattingParams record;
  record.inside = &p.inside;
  record.object = &p.object;
  CMattingAccelerator alg;
  alg.m_pSource = &p.photo;
  alg.m_params = record;
  alg.m_nFactor = 2;
  ASSERT_EQ(alg.ReduceByBlocks(3, 3), 1);
  for (int32_t ry = 0; ry < 3; ++ry)
    for (int32_t rx = 0; rx < 3; ++rx) {
      SCOPED_TRACE(testing::Message() << rx << "," << ry);
      uint64_t sum[6] = {};
      int32_t n = 0;
      for (int32_t y = 2 * ry; y < std::min(5, 2 * ry + 2); ++y)
        for (int32_t x = 2 * rx; x < std::min(5, 2 * rx + 2); ++x, ++n) {
          for (int c = 0; c < 4; ++c) sum[c] += p.photo.Pixel(x, y)[c];
          sum[4] += *p.inside.Pixel(x, y);
          sum[5] += *p.object.Pixel(x, y);
        }
      for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(alg.m_reducedPhoto.Pixel(rx, ry)[c], sum[c] / n);
        EXPECT_EQ(alg.m_reducedResult.Pixel(rx, ry)[c], sum[c] / n);
      }
      EXPECT_EQ(*alg.m_reducedInside.Pixel(rx, ry), sum[4] / n);
      EXPECT_EQ(*alg.m_reducedObject.Pixel(rx, ry), sum[5] / n);
    }
  EXPECT_EQ(alg.m_reducedPhoto.Pixel(2, 2)[1], p.photo.Pixel(4, 4)[1]);
}

// Where the window's alpha varies, the alpha is a plane over the two colour channels that vary
// most, evaluated on each pixel's own colours; the channel that varies least is left out.
TEST(MattingAccelerator, EnlargeMatteFitsAPlaneOverTwoChannels) {
  // The channel held constant: 0 B, 1 G, 2 R.
  for (const int flat : {0, 1, 2}) {
    SCOPED_TRACE(flat);
    int u = -1, v = -1;
    for (int c = 2; c >= 0; --c)
      if (c != flat) (u < 0 ? u : v) = c;
    const auto alphaOf = [&](const uint16_t* p) { return 2.0 * p[u] + 3.0 * p[v] - 1000.0; };
    const int32_t f = 3;
    Enlarger e(
        11, 10, f,
        [&](int32_t x, int32_t y, uint16_t* photo, uint16_t* result) {
          photo[flat] = 9000;
          photo[u] = (uint16_t)(1000 + 700 * x + 90 * y);
          photo[v] = (uint16_t)(2000 + 50 * x + 800 * y);
          photo[3] = 65535;
          result[3] = (uint16_t)alphaOf(photo);
        },
        [&](int32_t x, int32_t y, uint16_t* p) {
          // Full-size colours between the reduced ones, and one channel off the plane's range.
          p[flat] = (uint16_t)(100 * x);
          p[u] = (uint16_t)(1000 + 700 * x / f + 31 * (x % f) + 90 * y / f);
          p[v] = (uint16_t)(2000 + 50 * x / f + 800 * y / f + 17 * (y % f));
        });
    ASSERT_EQ(e.alg.EnlargeMatte(), 1);
    ASSERT_EQ(e.dest.width, 11);
    ASSERT_EQ(e.dest.height, 10);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 11; ++x) {
        const double want = std::clamp(alphaOf(e.photo.Pixel(x, y)), 0.0, 65535.0);
        EXPECT_NEAR(e.dest.Pixel(x, y)[3], want, 1.0) << x << "," << y;
        for (int c = 0; c < 3; ++c) EXPECT_EQ(e.dest.Pixel(x, y)[c], e.photo.Pixel(x, y)[c]);
      }
  }
}

// The block takes its reduced pixel's alpha as it is: in a window whose alpha hardly varies, in a
// window where a fit would be singular (two channels constant), and at the borders, where
// blocks are cut. Below an alpha of 220 the colours move to the reduced result's colour.
TEST(MattingAccelerator, EnlargeMatteUniformBlocks) {
  struct Case {
    const char* name;
    uint16_t alpha0, alphaStep;  // reduced alpha = alpha0 + alphaStep x (x + y)
    bool onlyRed;                // only R varies in the reduced photo
  };
  const Case cases[] = {
      {"flat transparent", 0, 0, false},
      {"nearly flat", 30000, 150, false},
      {"singular fit", 0, 9000, true},
      {"colour pull", 219, 0, false},
      {"no pull from 220", 220, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t f = 2, w = 7, h = 5;
    Enlarger e(
        w, h, f,
        [&](int32_t x, int32_t y, uint16_t* photo, uint16_t* result) {
          photo[0] = c.onlyRed ? 4000 : (uint16_t)(500 + 300 * x);
          photo[1] = c.onlyRed ? 5000 : (uint16_t)(800 + 200 * y);
          photo[2] = (uint16_t)(600 + 400 * x + 100 * y);
          photo[3] = 65535;
          result[0] = (uint16_t)(11 + x), result[1] = (uint16_t)(22 + y), result[2] = 33;
          result[3] = (uint16_t)(c.alpha0 + c.alphaStep * (x + y));
        },
        [&](int32_t x, int32_t y, uint16_t* p) {
          p[0] = (uint16_t)(40000 + x), p[1] = (uint16_t)(30000 + y), p[2] = (uint16_t)(20000 + x * y);
        });
    ASSERT_EQ(e.alg.EnlargeMatte(), 1);
    ASSERT_EQ(e.dest.width, w);
    ASSERT_EQ(e.dest.height, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        const uint16_t* own = e.alg.m_reducedResult.Pixel(x / f, y / f);
        const uint16_t* s = e.photo.Pixel(x, y);
        const uint16_t* d = e.dest.Pixel(x, y);
        const int32_t a = own[3];
        ASSERT_EQ(d[3], a);
        for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(d[ch], a < 220 ? (own[ch] * (255 - a) + s[ch] * a) / 255 : s[ch]);
      }
  }
}

// Method 3 is the network matting, every other value the colour models: without model files
// only the network fails, and with them the network's value shows in the band.
TEST(MattingAccelerator, MethodSelectsTheMatting) {
  for (const bool models : {false, true}) {
    ModelFolder folder;
    if (models) SaveConstantMattingModels(folder, 0.2f, 0.8f, 0.6f);
    for (const uint8_t method : {0, 1, 2, 3, 4}) {
      SCOPED_TRACE(testing::Message() << "method " << (int)method << (models ? " with models" : " without models"));
      Photo p(60, 40, 28, 30);
      const int ok = RunAccelerator(p, method);
      EXPECT_EQ(ok, method != 3 || models);
      if (!ok) continue;
      EXPECT_EQ(p.dest.Pixel(0, 0)[3], 65535);
      EXPECT_EQ(p.dest.Pixel(59, 39)[3], 0);
      if (method == 3) {
        for (int32_t y = 0; y < 40; ++y) EXPECT_EQ(p.dest.Pixel(28, y)[3], LevelOf(0.2f) * 257) << y;
      }
    }
  }
}

// From 2000 pixels on, both mattings run on the reduced copy (within 0 to 70 of the progress)
// and the result comes back at full size.
TEST(MattingAccelerator, LargePhotosAreMattedReduced) {
  ModelFolder folder;
  SaveConstantMattingModels(folder, 0.2f, 0.8f, 0.6f);
  for (const uint8_t method : {2, 3}) {
    SCOPED_TRACE((int)method);
    Photo p(4002, 7, 1990, 2010);
    SinkScope scope;
    ASSERT_EQ(RunAccelerator(p, method), 1);
    ASSERT_EQ(p.dest.width, 4002);
    ASSERT_EQ(p.dest.height, 7);
    for (int32_t y = 0; y < 7; ++y) {
      EXPECT_EQ(p.dest.Pixel(0, y)[3], 65535);
      EXPECT_EQ(p.dest.Pixel(1900, y)[3], 65535);
      EXPECT_EQ(p.dest.Pixel(2100, y)[3], 0);
      EXPECT_EQ(p.dest.Pixel(4001, y)[3], 0);
    }
    // The network matting's 200-pixel pre-pass reports unmapped; the colour models stay inside.
    if (method == 2)
      for (const PostedMessage& m : scope.sink.Messages())
        if (m.wParam < 1000) {
          EXPECT_LE(m.wParam, 70u);
        }
  }
}

TEST(MattingAccelerator, FailuresGiveZero) {
  ModelFolder folder;
  SaveConstantMattingModels(folder, 0.2f, 0.8f, 0.6f);
  for (const uint8_t method : {2, 3}) {
    SCOPED_TRACE((int)method);
    Photo p(30, 20, 10, 15);
    ImageMask8 other, empty;
    FillRandomMask(other, 30, 21, 5);
    ImageMask8 inside;
    inside.CopyFrom(&p.inside);
    EXPECT_EQ(RunAccelerator(p, method, nullptr, &other), 0);
    EXPECT_EQ(RunAccelerator(p, method, &other, nullptr), 0);
    EXPECT_EQ(RunAccelerator(p, method, &empty, nullptr), 0);
    InOutMattingParams record;
    record.method = method;
    CMattingAccelerator alg;  // no masks at all
    alg.m_pSource = &p.photo;
    alg.m_pDest = &p.dest;
    alg.m_pParams = &record;
    EXPECT_EQ(alg.Run(), 0);
    EXPECT_TRUE(SameBytes(inside, p.inside));
    other.Free(), inside.Free();
  }
}
