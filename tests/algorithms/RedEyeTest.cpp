#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AlgorithmTestSupport.h"
#include "algorithms/colour/RedEye.h"
#include "core/PixelConvert.h"
#include "platform/Parallel.h"
#include "platform/Text.h"

namespace {

// Pupil red: hue near 0, saturation about 0.8, lightness about 6600.
constexpr uint16_t kPupil[4] = {1500, 1200, 12000, 65535};
constexpr int32_t kW = 64, kH = 64;

void Fill(ImageBGRA16& image, int32_t w, int32_t h, const uint16_t colour[4]) {
  image.Create(w, h);
  for (int32_t i = 0; i < w * h; ++i) std::memcpy(image.Pixels() + 4 * i, colour, 4 * sizeof(uint16_t));
}

// A mask of w x h with the rectangle painted at the value.
void Painted(ImageMask8& mask, int32_t w, int32_t h, ImageRect r, uint8_t value) {
  mask.Create(w, h);
  std::memset(mask.data, 0, (size_t)w * h);
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) mask.Pixel(x, y)[0] = value;
}

int RunRedEye(ImageBGRA16& src, ImageBGRA16& dst, const ImageMask8* mask) {
  CRedEye alg;
  alg.m_pSource = &src;
  alg.m_pDest = &dst;
  alg.m_pParams = mask;
  return alg.Run();
}

bool Inside(const ImageRect& r, int32_t x, int32_t y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

TEST(RedEye, WeightTables) {
  std::vector<uint8_t> hue(65536), sat(65536), light(65536);
  CRedEye::BuildWeightTables(hue.data(), sat.data(), light.data());
  struct Case {
    const std::vector<uint8_t>* table;
    int32_t index;
    uint8_t weight;
  };
  // The lightness ramp from 1000 climbs by 255 per 3000 and jumps to full weight at 3000.
  const Case cases[] = {
      {&hue, 0, 255},     {&hue, 7999, 255},   {&hue, 8000, 255},  {&hue, 10000, 128}, {&hue, 11999, 1},
      {&hue, 12000, 0},   {&hue, 32768, 0},    {&hue, 65535, 255}, {&hue, 55536, 128}, {&hue, 53537, 1},
      {&sat, 11999, 0},   {&sat, 12000, 0},    {&sat, 17000, 127}, {&sat, 22000, 255}, {&sat, 65535, 255},
      {&light, 999, 0},   {&light, 1000, 0},   {&light, 2000, 85}, {&light, 2999, 169}, {&light, 3000, 255},
      {&light, 19999, 255}, {&light, 20000, 255}, {&light, 27500, 127}, {&light, 35000, 0}, {&light, 65535, 0},
  };
  for (const Case& c : cases) {
    const char* name = c.table == &hue ? "hue" : c.table == &sat ? "saturation" : "lightness";
    EXPECT_EQ((*c.table)[c.index], c.weight) << name << " " << c.index;
  }
}

// A uniformly painted red area: the redness equals the paint, and the pull follows it. Pixels
// outside the painted box stay as they were, red as they are.
TEST(RedEye, RednessFollowsThePaintAndStaysInTheBox) {
  const ImageRect box{20, 18, 40, 34};
  const int32_t target = std::max(kPupil[0], kPupil[1]);
  struct Case {
    uint8_t paint;
    uint16_t red;
  };
  // c = min(2 m, 255): 128 and above replace R; 64 moves it about half way.
  const Case cases[] = {
      {255, (uint16_t)target},
      {128, (uint16_t)target},
      {200, (uint16_t)target},
      {64, (uint16_t)((128 * target + 127 * kPupil[2]) / 255)},
      {32, (uint16_t)((64 * target + 191 * kPupil[2]) / 255)},
  };
  ImageBGRA16 src, dst;
  Fill(src, kW, kH, kPupil);
  for (const Case& c : cases) {
    SCOPED_TRACE((int)c.paint);
    ImageMask8 mask;
    Painted(mask, kW, kH, box, c.paint);
    ASSERT_EQ(RunRedEye(src, dst, &mask), 1);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const uint16_t* d = dst.Pixel(x, y);
        const uint16_t expectedRed = Inside(box, x, y) ? c.red : kPupil[2];
        ASSERT_EQ(d[2], expectedRed) << x << "," << y;
        ASSERT_EQ(d[0], kPupil[0]);
        ASSERT_EQ(d[1], kPupil[1]);
        ASSERT_EQ(d[3], kPupil[3]);
      }
    mask.Free();
  }
  EXPECT_NEAR(cases[3].red, (target + kPupil[2]) / 2.0, 0.01 * kPupil[2]);
  src.Free();
  dst.Free();
}

// Grey and very dark pixels rate 0: they keep their values except within the blur's reach of a
// red pixel.
TEST(RedEye, GreyAndDarkPixelsKeepTheirValues) {
  const uint16_t greyish[4] = {10000, 10000, 11000, 65535};  // saturation about 3100
  const uint16_t darkRed[4] = {100, 100, 1800, 65535};       // lightness 950
  const ImageRect box{10, 10, 30, 30};
  for (const uint16_t* colour : {greyish, darkRed}) {
    SCOPED_TRACE(colour[2]);
    ImageBGRA16 src, dst;
    Fill(src, kW, kH, colour);
    const int32_t cx = 20, cy = 20;
    std::memcpy(src.Pixel(cx, cy), kPupil, sizeof kPupil);
    ImageMask8 mask;
    Painted(mask, kW, kH, box, 255);
    ASSERT_EQ(RunRedEye(src, dst, &mask), 1);
    int32_t moved = 0;
    for (int32_t y = box.top; y < box.bottom; ++y)
      for (int32_t x = box.left; x < box.right; ++x) {
        if (x == cx && y == cy) continue;
        const bool changed = std::memcmp(src.Pixel(x, y), dst.Pixel(x, y), 8) != 0;
        if (std::abs(x - cx) > 4 || std::abs(y - cy) > 4) {
          ASSERT_FALSE(changed) << x << "," << y;
        }
        moved += changed;
      }
    // The neighbours of the red pixel took some of its redness through the blur.
    EXPECT_LT(dst.Pixel(cx + 1, cy)[2], colour[2]);
    EXPECT_GT(moved, 0);
    EXPECT_LT(dst.Pixel(cx, cy)[2], kPupil[2]);
    mask.Free();
    src.Free();
    dst.Free();
  }
}

// Unsuitable areas and foreign masks: 0 and the destination untouched. The limits themselves pass.
TEST(RedEye, UnsuitableAreasChangeNothing) {
  ImageBGRA16 src, dst;
  Fill(src, kW, kH, kPupil);
  struct Case {
    const char* what;
    int32_t maskW, maskH;
    ImageRect area;  // left == right: nothing painted
    bool nullMask, ok;
  };
  const Case cases[] = {
      {"empty mask", kW, kH, {5, 5, 5, 5}, false, false},
      {"3 wide", kW, kH, {10, 10, 13, 20}, false, false},
      {"3 high", kW, kH, {10, 10, 20, 13}, false, false},
      {"just over half the width", kW, kH, {0, 10, 33, 20}, false, false},
      {"just over half the height", kW, kH, {10, 20, 20, 53}, false, false},
      {"null mask", kW, kH, {10, 10, 20, 20}, true, false},
      {"narrower mask", kW - 1, kH, {10, 10, 20, 20}, false, false},
      {"lower mask", kW, kH + 1, {10, 10, 20, 20}, false, false},
      {"4 x 4", kW, kH, {10, 10, 14, 14}, false, true},
      {"half the picture", kW, kH, {32, 32, 64, 64}, false, true},
  };
  const uint16_t sentinel[4] = {7, 8, 9, 10};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fill(dst, 5, 3, sentinel);
    ImageMask8 mask;
    Painted(mask, c.maskW, c.maskH, c.area, 255);
    ASSERT_EQ(RunRedEye(src, dst, c.nullMask ? nullptr : &mask), c.ok ? 1 : 0);
    if (c.ok) {
      EXPECT_EQ(dst.width, kW);
      EXPECT_EQ(dst.Pixel(c.area.left, c.area.top)[2], kPupil[0]);
    } else {
      ASSERT_EQ(dst.width, 5);
      ASSERT_EQ(dst.height, 3);
      for (int32_t i = 0; i < 15; ++i) EXPECT_EQ(std::memcmp(dst.Pixels() + 4 * i, sentinel, 8), 0) << i;
    }
    mask.Free();
  }
  // A mask without pixels counts as nothing painted.
  ImageMask8 released;
  Painted(released, kW, kH, {10, 10, 20, 20}, 255);
  released.Free();
  EXPECT_EQ(RunRedEye(src, dst, &released), 0);
  src.Free();
  dst.Free();
}

bool SavePicture(const ImageBGRA16& image, const std::string& name) {
  ImageBGRA8 picture;
  const std::string path = std::string(QV_BIN_DIR) + "/../" + name + ".png";
  const int ok = image.ToBGRA8(&picture) && picture.SaveFile(platform::FromUtf8(path).c_str(), 0);
  picture.Free();
  return ok;
}

// An eye: a red pupil inside a dark grey iris ring on skin, painted over pupil and ring only.
TEST(RedEye, GeneratedEyeLosesItsRedPupilOnly) {
  const uint16_t skin[4] = {15000, 22000, 40000, 65535};
  const uint16_t ring[4] = {3500, 3500, 3500, 65535};
  const uint16_t pupil[4] = {2000, 1800, 14000, 65535};
  const int32_t w = 160, h = 120, cx = 80, cy = 60;
  const double pupilRadius = 12, ringRadius = 20, paintRadius = 19.5;
  ImageBGRA16 src, dst;
  Fill(src, w, h, skin);
  ImageMask8 mask;
  Painted(mask, w, h, {0, 0, 0, 0}, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const double r = std::hypot(x - cx, y - cy);
      if (r <= ringRadius) std::memcpy(src.Pixel(x, y), r <= pupilRadius ? pupil : ring, sizeof ring);
      if (r <= paintRadius) mask.Pixel(x, y)[0] = 255;
    }
  ImageBGRA16 again;
  {
    platform::ParallelLimit serial(1);
    ASSERT_EQ(RunRedEye(src, again, &mask), 1);
  }
  ASSERT_EQ(RunRedEye(src, dst, &mask), 1);
  EXPECT_TRUE(SameImage(dst, again));
  EXPECT_TRUE(SavePicture(src, "redeye-before"));
  EXPECT_TRUE(SavePicture(dst, "redeye-after"));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      const double r = std::hypot(x - cx, y - cy);
      const uint16_t* s = src.Pixel(x, y);
      const uint16_t* d = dst.Pixel(x, y);
      if (r <= pupilRadius - 2) {
        // Dark and neutral: red no higher than the larger of green and blue.
        ASSERT_EQ(d[2], std::max(pupil[0], pupil[1]));
        ASSERT_EQ(d[0], pupil[0]);
      } else if (r <= pupilRadius) {
        ASSERT_LE(d[2], (pupil[2] + std::max(pupil[0], pupil[1])) / 2);  // at least half way
      } else {
        ASSERT_EQ(std::memcmp(s, d, 8), 0);  // ring, skin in and out of the box
      }
    }
  for (ImageBGRA16* i : {&src, &dst, &again}) i->Free();
  mask.Free();
}

}  // namespace
