#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AlgorithmTestSupport.h"
#include "MergeScenes.h"
#include "algorithms/filters/GaussBlur.h"
#include "algorithms/merge/HDRMerge.h"
#include "algorithms/tone/AutoLevel.h"
#include "core/ColorTables.h"
#include "platform/CpuFeatures.h"
#include "platform/Parallel.h"
#include "platform/Text.h"

namespace {

using Linear = std::array<uint32_t, 3>;  // B, G, R

// 8-bit sRGB to linear light with the Adobe primaries.
Linear ToLinear(const uint8_t* p) {
  const uint32_t g = SrgbDecodeTable[p[1]];
  return {(uint32_t)(0.958839 * SrgbDecodeTable[p[0]] + 0.041166 * g), g,
          (uint32_t)(0.715146 * SrgbDecodeTable[p[2]] + 0.284856 * g)};
}

void Solid(ImageBGRA8& img, int32_t w, int32_t h, uint8_t b, uint8_t g, uint8_t r) {
  img.Create(w, h);
  for (int32_t i = 0; i < w * h; ++i) {
    uint8_t* p = img.data + 4 * i;
    p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
  }
}

// A grey ramp across the columns, 0 at the left to 255 at the right.
void GuideRamp(ImageBGRA8& img, int32_t w, int32_t h) {
  img.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = img.Pixel(x, y);
      p[0] = p[1] = p[2] = (uint8_t)(x * 255 / (w - 1));
      p[3] = 255;
    }
}

// Three flat exposures of w x h moved 8 pixels by their transforms, so that the last 9 columns
// (and the last row) of the output are not covered; there the source holds black above and white below, which
// pins the final contrast stretch. The source's alpha varies.
struct Merge {
  int32_t w = 64, h = 40;
  ImageBGRA16 src, dst;
  ImageBGRA8 photos[3], guide;
  HdrMergeParams p{};

  Merge() {
    src.Create(w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint16_t* q = src.Pixel(x, y);
        const uint16_t v = x >= w - 9 ? (y < h / 2 ? 0 : 65535) : 30000;
        q[0] = q[1] = q[2] = v;
        q[3] = (uint16_t)(1000 * x + y);
      }
    Solid(photos[0], w, h, 40, 50, 60);
    Solid(photos[1], w, h, 110, 120, 140);
    Solid(photos[2], w, h, 200, 230, 250);
    GuideRamp(guide, w, h);
    InitHdrMergeParams(&p);
    p.photoCount = 3;
    for (int k = 0; k < 3; ++k) {
      p.photos[k] = &photos[k];
      p.transforms[k].m2 = 8;
    }
    p.guide = &guide;
    p.weight0 = p.weight1 = p.weight2 = 85;
  }
  ~Merge() {
    src.Free(), dst.Free(), guide.Free();
    for (ImageBGRA8& ph : photos) ph.Free();
  }
  int Run() {
    CHDRMerge merge;
    merge.m_pSource = &src;
    merge.m_pDest = &dst;
    merge.m_pParams = &p;
    return merge.Run();
  }
};

// The merge straight from its definition, one pixel at a time, with the guide's map given (or
// the unblurred guide), then the contrast stretch of the program.
ImageBGRA16 Reference(const HdrMergeParams& p, const ImageBGRA16& src, const ImageGray16* guideMap = nullptr) {
  std::vector<uint8_t> t1(65536), t2(65536);
  CHDRMerge::BuildWeightTables(p.contrast, p.weight0, p.weight2, t1.data(), t2.data());
  ImageBGRA16 out;
  out.CopyFrom(&src);
  for (int32_t y = 0; y < src.height; ++y)
    for (int32_t x = 0; x < src.width; ++x) {
      const uint8_t* g = p.guide->Pixel(x, y);
      const int32_t o = guideMap ? guideMap->Row(y)[x] : SrgbDecodeTable[(6 * g[1] + 3 * g[2] + g[0]) / 10];
      const int32_t weight[3] = {t1[o], std::max(t2[o] - t1[o], 0), 256 - t2[o]};
      uint32_t sum[3] = {0, 0, 0}, total = 0;
      for (int k = 0; k < 3; ++k) {
        if (k == 1 && p.photoCount == 2) continue;
        uint8_t s[4];
        if (!SampleAffineBilinear(p.photos[k], x, y, &p.transforms[k], s)) continue;
        const Linear lin = ToLinear(s);
        for (int c = 0; c < 3; ++c) sum[c] += weight[k] * lin[c];
        total += weight[k];
      }
      if (total)
        for (int c = 0; c < 3; ++c) out.Pixel(x, y)[c] = (uint16_t)(sum[c] / total);
    }
  CAutoLevel::AutoContrast(&out, &out, 1);
  return out;
}

// Compares every pixel; the alpha must be the source's everywhere.
void ExpectImage(const ImageBGRA16& got, const ImageBGRA16& want, const ImageBGRA16& src) {
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  int32_t wrong = 0;
  for (int32_t y = 0; y < got.height; ++y)
    for (int32_t x = 0; x < got.width; ++x) {
      const uint16_t* a = got.Pixel(x, y);
      const uint16_t* b = want.Pixel(x, y);
      if (a[3] != src.Pixel(x, y)[3] || std::memcmp(a, b, 6) != 0) {
        if (++wrong <= 5)
          ADD_FAILURE() << "(" << x << "," << y << ") got " << a[0] << " " << a[1] << " " << a[2] << " " << a[3]
                        << ", want " << b[0] << " " << b[1] << " " << b[2] << " " << src.Pixel(x, y)[3];
      }
    }
  EXPECT_EQ(wrong, 0);
}

TEST(HDRMerge, RecordLayout) {
  EXPECT_EQ(sizeof(HdrMergeParams), 280u);
  EXPECT_EQ(offsetof(HdrMergeParams, transforms[1]), 128u);
  EXPECT_EQ(offsetof(HdrMergeParams, transforms[2]), 200u);
  HdrMergeParams p;
  std::memset(&p, 0x33, sizeof p);
  EXPECT_EQ(InitHdrMergeParams(&p), &p);
  for (const AlignTransform& t : p.transforms) {
    EXPECT_EQ(t.m0, 1.0);
    EXPECT_EQ(t.m2, 0.0);
    EXPECT_EQ(t.valid, 1);
  }
  EXPECT_EQ(p.contrast, 0x33333333);  // the rest is left alone
  EXPECT_EQ(p.guideBlur, 0x33333333);
}

TEST(HDRMerge, WeightTables) {
  struct Case {
    int32_t contrast, weight0, weight2, index;
    int32_t t1, t2;
  };
  const Case cases[] = {
      {0, 100, 60, 0, 100, 196},
      {0, 100, 60, 65535, 100, 196},
      {0, 300, 0, 5, 255, 255},           // clamped to 255
      {0, 0, 300, 5, 0, 0},               // clamped to 0
      {20000, 100, 60, 32768, 100, 196},  // the middle gives the shares
      {20000, 100, 60, 32868, 200, 255},
      {20000, 100, 60, 32618, 0, 46},
      {1000, 85, 85, 0, 0, 0},  // d = -1638
      {1000, 85, 85, 65535, 255, 255},
      {3, 85, 85, 32768 - 10000, 84, 170},  // d = -1.5 is cut toward zero
      {3, 85, 85, 32768 + 10000, 86, 172},
      {-300, 85, 85, 65535, 0, 0},  // a negative slope turns the ramps round
  };
  std::vector<uint8_t> t1(65536), t2(65536);
  for (const Case& c : cases) {
    CHDRMerge::BuildWeightTables(c.contrast, c.weight0, c.weight2, t1.data(), t2.data());
    EXPECT_EQ(t1[c.index], c.t1) << c.contrast << " " << c.weight0 << " " << c.weight2 << " " << c.index;
    EXPECT_EQ(t2[c.index], c.t2) << c.contrast << " " << c.weight0 << " " << c.weight2 << " " << c.index;
  }
}

// With contrast 0 every covered pixel is the shares' mean of the three colours, whatever the
// guide; uncovered pixels keep the source, alpha is the source's. Shares that sum above 256 give
// photo 1 nothing; with two photos the two weights are normalised by their sum.
TEST(HDRMerge, ContrastZeroUsesTheShares) {
  struct Case {
    int32_t count, weight0, weight2;
    uint32_t w0, w1, w2;
  };
  const Case cases[] = {
      {3, 100, 60, 100, 96, 60}, {3, 85, 85, 85, 86, 85},    {3, 0, 0, 0, 255, 1},
      {3, 256, 0, 255, 0, 1},    {3, 200, 150, 200, 0, 150}, {3, 256, 256, 255, 0, 256},
      {2, 100, 60, 100, 0, 60},  {2, 0, 0, 0, 0, 1},         {2, 0, 256, 0, 0, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " photos, shares " << c.weight0 << " " << c.weight2);
    Merge m;
    m.p.photoCount = c.count;
    if (c.count == 2) m.p.photos[1] = nullptr;  // entry 1 is not used with two photos
    m.p.contrast = 0;
    m.p.weight0 = c.weight0, m.p.weight2 = c.weight2;
    m.p.weight1 = 9999;  // not read
    ASSERT_EQ(m.Run(), 1);
    const Linear l0 = ToLinear(m.photos[0].data), l1 = ToLinear(m.photos[1].data), l2 = ToLinear(m.photos[2].data);
    ImageBGRA16 want;
    want.CopyFrom(&m.src);
    const uint32_t total = c.w0 + c.w1 + c.w2;
    for (int32_t y = 0; y < m.h - 1; ++y)  // the last row and 9 columns are not covered
      for (int32_t x = 0; x < m.w - 9; ++x)
        for (int ch = 0; ch < 3; ++ch)
          want.Pixel(x, y)[ch] = (uint16_t)((c.w0 * l0[ch] + c.w1 * l1[ch] + c.w2 * l2[ch]) / total);
    CAutoLevel::AutoContrast(&want, &want, 1);
    ExpectImage(m.dst, want, m.src);
    ImageBGRA16 reference = Reference(m.p, m.src);
    ExpectImage(m.dst, reference, m.src);
    want.Free();
    reference.Free();
  }
}

// A positive contrast moves weight to the darkest photo where the guide is bright and to the
// brightest where it is dark; a negative one the other way.
TEST(HDRMerge, GuideBrightnessMovesTheWeights) {
  struct Case {
    int32_t count, contrast;
  };
  for (const Case& c : {Case{3, 300}, Case{3, 60}, Case{2, 150}, Case{3, -200}}) {
    SCOPED_TRACE(testing::Message() << c.count << " photos, contrast " << c.contrast);
    Merge m;
    m.p.photoCount = c.count;
    if (c.count == 2) m.p.photos[1] = nullptr;
    m.p.contrast = c.contrast;
    m.p.weight0 = 80, m.p.weight2 = 90;
    ASSERT_EQ(m.Run(), 1);
    ImageBGRA16 reference = Reference(m.p, m.src);
    ExpectImage(m.dst, reference, m.src);
    reference.Free();
    // Along the ramp the result darkens toward the bright end (or brightens, turned round).
    const int32_t y = 3;
    const int32_t dark = m.dst.Pixel(2, y)[1], bright = m.dst.Pixel(m.w - 12, y)[1];
    if (c.contrast > 0) {
      EXPECT_GT(dark, bright + 1000);
    } else {
      EXPECT_LT(dark + 1000, bright);
    }
  }
}

// Photos sampled through their own transforms: photo 2 alone has weight, turned and moved by
// fractions of a pixel; where it does not reach, the others' zero weights leave the source.
TEST(HDRMerge, SamplesEachPhotoThroughItsTransform) {
  Merge m;
  const TexturedScene scene(m.w, m.h, 4);
  RenderScene(scene, m.photos[2], m.w, m.h);
  m.p.contrast = 0;
  m.p.weight0 = 0, m.p.weight2 = 256;
  for (int k = 0; k < 3; ++k) InitAlignTransform(&m.p.transforms[k]);
  const double a = 7 * M_PI / 180;
  m.p.transforms[2] = AlignTransform{1, std::cos(a), -std::sin(a), 3.3, std::sin(a), std::cos(a), -5.7, 256, 0.9};
  ASSERT_EQ(m.Run(), 1);
  ImageBGRA16 reference = Reference(m.p, m.src);
  ExpectImage(m.dst, reference, m.src);
  reference.Free();
  // Some of the output lies beyond photo 2, and keeps the source.
  uint8_t s[4];
  EXPECT_EQ(SampleAffineBilinear(&m.photos[2], 0, 0, &m.p.transforms[2], s), 0);
}

// A photo over 2^23 pixels wide, where 256 times a position leaves 32 bits, is still sampled
// exactly.
TEST(HDRMerge, SamplesAPhotoWiderThanFixedPointPositions) {
  Merge m;
  const int32_t wide = (1 << 23) + 64;
  ImageBGRA8& strip = m.photos[2];
  ASSERT_EQ(strip.Create(wide, 2), 1);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < wide; ++x) {
      uint8_t* p = strip.Pixel(x, y);
      p[0] = (uint8_t)(x * 7 + y * 50), p[1] = (uint8_t)(x >> 5), p[2] = (uint8_t)(x >> 13), p[3] = 255;
    }
  m.p.contrast = 0;
  m.p.weight0 = 0, m.p.weight2 = 256;  // photo 2 alone has weight
  m.p.transforms[2] = AlignTransform{1, 20.5, 0, 8388000.75, 0, 0.02, 0.3, 256, 1};
  ASSERT_EQ(m.Run(), 1);
  ImageBGRA16 reference = Reference(m.p, m.src);
  ExpectImage(m.dst, reference, m.src);
  reference.Free();
  uint8_t s[4];
  EXPECT_EQ(SampleAffineBilinear(&strip, 32, 0, &m.p.transforms[2], s), 1);  // x' = 8388656.75 lies inside
  EXPECT_EQ(SampleAffineBilinear(&strip, 33, 0, &m.p.transforms[2], s), 0);  // 8388677.25 beyond
}

// The guide's map: the grey decoded to linear light, blurred first from guideBlur 1 on. The
// sigmas take the blur's direct pass (1), its reduced copy by 2 and by 3 (which leaves part
// blocks at the right and bottom), and a reduction wider than the picture (300).
TEST(HDRMerge, GuideMapAndItsBlur) {
  for (int32_t blurSigma : {0, 1, 4, 7, 300}) {
    SCOPED_TRACE(blurSigma);
    Merge m;
    // A sharp-edged guide, so that the blur shows.
    for (int32_t y = 0; y < m.h; ++y)
      for (int32_t x = 0; x < m.w; ++x) {
        uint8_t* p = m.guide.Pixel(x, y);
        p[0] = (uint8_t)(x < 30 ? 20 : 240), p[1] = (uint8_t)(y < 20 ? 30 : 220), p[2] = 128;
      }
    m.p.guideBlur = blurSigma;
    m.p.contrast = 200;
    CHDRMerge merge;
    merge.m_pSource = &m.src;
    merge.m_pDest = &m.dst;
    merge.m_pParams = &m.p;
    ASSERT_EQ(merge.Run(), 1);
    ImageMask8 grey, blurred;
    grey.Create(m.w, m.h);
    for (int32_t y = 0; y < m.h; ++y)
      for (int32_t x = 0; x < m.w; ++x) {
        const uint8_t* p = m.guide.Pixel(x, y);
        grey.Pixel(x, y)[0] = (uint8_t)((6 * p[1] + 3 * p[2] + p[0]) / 10);
      }
    CGaussBlur blur;
    if (blurSigma >= 1) {
      ASSERT_EQ(blur.BlurMask8(&grey, &blurred, blurSigma), 1);
    }
    const ImageMask8& levels = blurSigma >= 1 ? blurred : grey;
    ASSERT_EQ(merge.m_guideMap.width, m.w);
    int32_t wrong = 0, softened = 0;
    for (int32_t y = 0; y < m.h; ++y)
      for (int32_t x = 0; x < m.w; ++x) {
        wrong += merge.m_guideMap.Row(y)[x] != SrgbDecodeTable[levels.Pixel(x, y)[0]];
        softened += levels.Pixel(x, y)[0] != grey.Pixel(x, y)[0];
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(softened > 0, blurSigma >= 1);
    ImageBGRA16 reference = Reference(m.p, m.src, &merge.m_guideMap);
    ExpectImage(m.dst, reference, m.src);
    reference.Free();
    grey.Free();
    blurred.Free();
  }
}

// A record pointing at a missing photo or a guide of another size, a photo count other than 2
// or 3 and a source without pixels give 0 and leave the destination as it was.
TEST(HDRMerge, RefusesABadRecordBeforeTouchingPixels) {
  enum Fault {
    kNullPhoto0,
    kNullPhoto1,
    kNullPhoto2Of2,
    kNoGuide,
    kWideGuide,
    kShortGuide,
    kCount1,
    kCount4,
    kNoSource
  };
  for (Fault f :
       {kNullPhoto0, kNullPhoto1, kNullPhoto2Of2, kNoGuide, kWideGuide, kShortGuide, kCount1, kCount4, kNoSource}) {
    SCOPED_TRACE((int)f);
    Merge m;
    ImageBGRA8 other;
    switch (f) {
      case kNullPhoto0:
        m.p.photos[0] = nullptr;
        break;
      case kNullPhoto1:
        m.p.photos[1] = nullptr;
        break;
      case kNullPhoto2Of2:
        m.p.photoCount = 2, m.p.photos[2] = nullptr;
        break;
      case kNoGuide:
        m.p.guide = nullptr;
        break;
      case kWideGuide:
        Solid(other, m.w + 1, m.h, 1, 2, 3), m.p.guide = &other;
        break;
      case kShortGuide:
        Solid(other, m.w, m.h - 1, 1, 2, 3), m.p.guide = &other;
        break;
      case kCount1:
        m.p.photoCount = 1;
        break;
      case kCount4:
        m.p.photoCount = 4;
        break;
      case kNoSource:
        m.src.Free();
        break;
    }
    FillPattern(m.dst, 5, 3);
    ImageBGRA16 before;
    before.CopyFrom(&m.dst);
    EXPECT_EQ(m.Run(), 0);
    EXPECT_TRUE(SameImage(m.dst, before));
    before.Free();
    other.Free();
  }
}

// One thread and many, plain loops and vector ones give the same bytes; progress passes the
// 200-row marks once each, in order.
TEST(HDRMerge, SameOnOneThreadAndManyWithOrderedProgress) {
  const int32_t w = 300, h = 1000;
  const TexturedScene scene(w, h, 8);
  ImageBGRA8 photos[3], guide;
  const ScenePlacement places[3] = {{0.4, 1.5, -2.25}, {0, 0, 0}, {-0.3, -3.5, 1.75}};
  for (int k = 0; k < 3; ++k) RenderScene(scene, photos[k], w, h, places[k], 60 * k - 60);
  RenderScene(scene, guide, w, h);
  ImageBGRA16 src;
  src.Create(w, h);
  for (int32_t i = 0; i < w * h; ++i) src.Pixels()[4 * i + 3] = 65535;
  HdrMergeParams p{};
  InitHdrMergeParams(&p);
  p.photoCount = 3;
  for (int k = 0; k < 3; ++k) {
    p.photos[k] = &photos[k];
    double m[6];
    PlacementTransform(places[k], w, h, m);
    p.transforms[k] = AlignTransform{1, m[0], m[1], m[2], m[3], m[4], m[5], 256, 1};
  }
  p.guide = &guide;
  p.contrast = 150;
  p.weight0 = 90, p.weight2 = 70;
  p.guideBlur = 3;

  ImageBGRA16 many, one;
  SinkScope scope;
  ASSERT_EQ(RunAlgorithmOnce<CHDRMerge>(p, src, many), 1);
  std::vector<uint64_t> values;
  for (const PostedMessage& msg : scope.sink.Messages()) values.push_back(msg.wParam);
  EXPECT_EQ(values, (std::vector<uint64_t>{20, 40, 60, 80}));
  {
    platform::ParallelLimit limit(1);
    ASSERT_EQ(RunAlgorithmOnce<CHDRMerge>(p, src, one), 1);
  }
  EXPECT_TRUE(SameImage(one, many));
  // The plain loops give the bytes of the vector ones.
  CpuFeatures f;
  ProbeCpuFeatures(f);
  f.avx = f.avx512 = 0;
  {
    CpuFeaturesOverrideScope plainLoops(&f);
    ASSERT_EQ(RunAlgorithmOnce<CHDRMerge>(p, src, one), 1);
  }
  EXPECT_TRUE(SameImage(one, many));
  many.Free(), one.Free(), src.Free(), guide.Free();
  for (ImageBGRA8& ph : photos) ph.Free();
}

}  // namespace

namespace {

// A room in linear light: a textured wall, a bright window with dark bars, a dark corner, and a
// dark frame on the wall. Radiance 1 is the white of the middle exposure.
class Room {
 public:
  static constexpr int32_t kSide = 1024;
  Room() : m_wall(kSide, kSide, 31), m_glass(kSide, kSide, 32), m_shade(kSide, kSide, 33) {}

  double Radiance(int32_t x, int32_t y) const {
    if (x >= 600 && x < 900 && y >= 120 && y < 420) {
      if ((x >= 745 && x < 757) || (y >= 265 && y < 277)) return 0.02;  // window bars
      return 1.3 * std::pow(2.0, 1.6 * m_glass.At(x, y) / 255);
    }
    if (x < 300 && y >= 724) return 0.0002 * std::pow(2.0, 6 * m_shade.At(x, y) / 255);
    const bool frame = x >= 150 && x < 450 && y >= 150 && y < 450 && !(x >= 160 && x < 440 && y >= 160 && y < 440);
    if (frame) return 0.01;
    return 0.003 * std::pow(2.0, 7 * m_wall.At(x, y) / 255);
  }

  // The exposure of the scene moved by (dx, dy), as an 8-bit grey sRGB photo.
  void Expose(ImageBGRA8& photo, double exposure, int32_t dx = 0, int32_t dy = 0) const {
    photo.Create(kSide, kSide);
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) {
        const double v = std::min(1.0, Radiance(x - dx, y - dy) * exposure);
        const double e = v < 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        uint8_t* p = photo.Pixel(x, y);
        p[0] = p[1] = p[2] = (uint8_t)std::lround(255 * e);
        p[3] = 255;
      }
  }

 private:
  TexturedScene m_wall, m_glass, m_shade;
};

// Standard deviation of the grey levels of an 8-bit photo inside a rectangle.
double LocalContrast(const ImageBGRA8& photo, const ImageRect& r) {
  double sum = 0, squares = 0;
  const double n = (double)(r.right - r.left) * (r.bottom - r.top);
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      const double v = photo.Pixel(x, y)[1];
      sum += v, squares += v * v;
    }
  return std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
}

int32_t LargestDifference(const ImageBGRA8& a, const ImageBGRA8& b, int32_t margin) {
  int32_t worst = 0;
  for (int32_t y = margin; y < a.height - margin; ++y)
    for (int32_t x = margin; x < a.width - margin; ++x)
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a.Pixel(x, y)[c] - b.Pixel(x, y)[c]));
  return worst;
}

// A bracketed series of one room, the bright photo moved by a few pixels and aligned first:
// the merge keeps detail in the window and in the dark corner, which no single exposure does,
// and shows no double edges where the moved photo was aligned.
TEST(HDRMerge, EndToEndBracketedRoom) {
  const Room room;
  ImageBGRA8 photos[3];
  room.Expose(photos[0], 1.0 / 8);
  room.Expose(photos[1], 1.0);
  room.Expose(photos[2], 8.0, 3, -2);

  ShakeMapParams sp{};
  sp.reserved0 = 1, sp.reserved1 = 0, sp.reserved2 = 1;
  sp.brightnessTolerant = 1;
  sp.reference = &photos[1];
  sp.moving = &photos[2];
  CShakeMap map;
  map.m_pParams = &sp;
  ASSERT_EQ(map.Run(), 1);
  EXPECT_NEAR(map.m_transform.m2, 3, 0.25);
  EXPECT_NEAR(map.m_transform.m5, -2, 0.25);

  ImageBGRA16 source;
  ASSERT_EQ(source.FromBGRA8(&photos[1], 0), 1);
  HdrMergeParams p{};
  InitHdrMergeParams(&p);
  p.photoCount = 3;
  for (int k = 0; k < 3; ++k) p.photos[k] = &photos[k];
  p.guide = &photos[1];
  p.contrast = 300;
  p.weight0 = 85, p.weight1 = 86, p.weight2 = 85;
  p.guideBlur = 8;
  auto merge = [&](const AlignTransform& bright, ImageBGRA8* out) {
    p.transforms[2] = bright;
    ImageBGRA16 merged;
    ASSERT_EQ(RunAlgorithmOnce<CHDRMerge>(p, source, merged), 1);
    ASSERT_EQ(merged.ToBGRA8(out), 1);
    merged.Free();
  };
  ImageBGRA8 aligned, exact, unaligned;
  merge(map.m_transform, &aligned);
  AlignTransform t;
  InitAlignTransform(&t);
  merge(t, &unaligned);
  t.m2 = 3, t.m5 = -2;
  merge(t, &exact);

  const ImageRect window{620, 140, 730, 250}, corner{20, 744, 280, 1004};
  const double mergedWindow = LocalContrast(aligned, window), mergedCorner = LocalContrast(aligned, corner);
  // Only the dark exposure shows the window (about 11 levels), only the bright one the corner
  // (about 11 levels; the middle one has less than 4).
  EXPECT_GT(mergedWindow, 8);
  EXPECT_GT(mergedCorner, 8);
  for (int k = 0; k < 3; ++k) {
    const double w = LocalContrast(photos[k], window), c = LocalContrast(photos[k], corner);
    SCOPED_TRACE(testing::Message() << "exposure " << k << ": window " << w << ", corner " << c << "; merged "
                                    << mergedWindow << ", " << mergedCorner);
    EXPECT_TRUE(w < mergedWindow / 3 || c < mergedCorner / 3);
    EXPECT_GT(mergedWindow, 0.8 * w);
    EXPECT_GT(mergedCorner, 0.8 * c);
  }
  // No double edges: the aligned merge is the merge with the true move, within a level or two;
  // without the alignment the bars and frame show twice.
  EXPECT_LE(LargestDifference(aligned, exact, 8), 3);
  EXPECT_GT(LargestDifference(unaligned, exact, 8), 40);

  // A sheet for a person to look at: dark, middle / bright, merged, at half size.
  ImageBGRA8 sheet, half;
  sheet.Create(Room::kSide, Room::kSide);
  const ImageBGRA8* tiles[4] = {&photos[0], &photos[1], &photos[2], &aligned};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(tiles[i]->ResampleTo(&half, Room::kSide / 2, Room::kSide / 2, 2), 1);
    for (int32_t y = 0; y < Room::kSide / 2; ++y)
      std::memcpy(sheet.Pixel(i % 2 * Room::kSide / 2, i / 2 * Room::kSide / 2 + y), half.Row(y),
                  (size_t)Room::kSide / 2 * 4);
  }
  const std::string path = std::string(QV_BIN_DIR) + "/../hdr_merge_room.png";
  EXPECT_EQ(sheet.SaveFile(platform::FromUtf8(path).c_str(), 0), 1);
  sheet.Free(), half.Free(), aligned.Free(), exact.Free(), unaligned.Free(), source.Free();
  for (ImageBGRA8& ph : photos) ph.Free();
}

}  // namespace
