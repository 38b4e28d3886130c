/*
 * Checks the pixel conversions between 8-bit and 16-bit images, the dithering, and the YCbCr and
 * HSL forms. Expected values come from worked numbers, from the same rule written plainly in
 * double or int arithmetic, and from round trips that must restore the input exactly or within a
 * stated tolerance. Small helpers build images from pixel lists and read single pixels back. Image
 * buffers are released by explicit Free calls at the end of a test, including those that the
 * helpers return.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/ImageCodec.h"
#include "core/PixelConvert.h"
#include "platform/Parallel.h"

namespace {

// Members stand in the memory order of the image, B, G, R, A, so a vector of these can be copied
// into a buffer as it is. Px16 does the same for 16-bit samples.
struct Px8 {
  uint8_t b, g, r, a;
};
struct Px16 {
  uint16_t b, g, r, a;
};

// The copy takes as many bytes as the image holds, so |px| needs at least w * h entries. Make16
// has the same rule.
ImageBGRA8 Make8(int w, int h, const std::vector<Px8>& px) {
  ImageBGRA8 img;
  img.Create(w, h);
  std::memcpy(img.data, px.data(), img.byteSize);
  return img;
}

ImageBGRA16 Make16(int w, int h, const std::vector<Px16>& px) {
  ImageBGRA16 img;
  img.Create(w, h);
  std::memcpy(img.data, px.data(), img.byteSize);
  return img;
}

// |i| counts pixels from the start of the buffer, running on from one row to the next.
Px8 At8(const ImageBGRA8& img, int i) {
  const uint8_t* p = img.data + i * 4;
  return {p[0], p[1], p[2], p[3]};
}
Px16 At16(const ImageBGRA16& img, int i) {
  const uint16_t* p = img.Pixels() + i * 4;
  return {p[0], p[1], p[2], p[3]};
}

// The argument is evaluated once, and the do/while makes the four checks one statement, so the
// macro can be the body of a loop without braces. EXPECT rather than ASSERT lets all four channels
// report.
#define EXPECT_PX(px, B, G, R, A)    \
  do {                               \
    auto _p = (px);                  \
    EXPECT_EQ(_p.b, B);              \
    EXPECT_EQ(_p.g, G);              \
    EXPECT_EQ(_p.r, R);              \
    EXPECT_EQ(_p.a, A);              \
  } while (0)

// Fills alpha with random values too. The same seed gives the same picture, so a failure can be
// repeated.
ImageBGRA16 Random16(int w, int h, uint32_t seed) {
  ImageBGRA16 img;
  img.Create(w, h);
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < img.pixelCount * 4; ++i) img.Pixels()[i] = (uint16_t)rng();
  return img;
}

// The diffusion rule written out plainly: a full copy of the samples, visited in order.
void DitherReference(const ImageBGRA16& src, ImageBGRA8& dst) {
  const int w = src.width, h = src.height;
  // Working in int on a copy leaves |src| untouched and gives the sums room to leave the 16-bit
  // range before they are clamped.
  std::vector<int> s(src.Pixels(), src.Pixels() + (size_t)w * h * 4);
  dst.Create(w, h);
  auto add = [&](int x, int y, int c, int e) {
    // Clamping happens at each addition and not once at the end, so the order in which neighbours
    // deliver their errors can change the result. An implementation has to keep this order to
    // match byte for byte.
    int& v = s[((size_t)y * w + x) * 4 + c];
    v = std::clamp(v + e, 0, 65535);
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int* p = &s[((size_t)y * w + x) * 4];
      // The green mix is undone here, after the errors have arrived: they were added to the stored
      // samples, not to the unmixed ones. The casts cut off the fraction.
      int lin[3] = {std::clamp((int)(p[0] + 0.0429289 * (p[0] - p[1])), 0, 65535), p[1],
                    std::clamp((int)(p[2] + 0.39832 * (p[2] - p[1])), 0, 65535)};
      uint8_t* o = dst.Pixel(x, y);
      for (int c = 0; c < 3; ++c) o[c] = SrgbEncodeTable[lin[c]];
      o[3] = (uint8_t)(p[3] >> 8);
      // Pixels in the last column or row take errors but pass none on, not even to the neighbour
      // they still have.
      if (x == w - 1 || y == h - 1) continue;
      for (int c = 0; c < 3; ++c) {
        // The error is measured in linear light, between the wanted level and the level the chosen
        // code decodes to. Two fifths go right, two fifths down and one fifth diagonally, each cut
        // toward zero: an error of 7 sends 2, 2 and 1, and the other 2 are dropped.
        int e = lin[c] - SrgbDecodeTable[o[c]];
        add(x + 1, y, c, 2 * e / 5);
        add(x, y + 1, c, 2 * e / 5);
        add(x + 1, y + 1, c, e / 5);
      }
    }
}

}  // namespace

TEST(ColorConvert, WhiteBothModesAndBack) {
  ImageBGRA8 white = Make8(1, 1, {{255, 255, 255, 255}});
  for (int mode : {1, 2, 3}) {
    ImageBGRA16 wide;
    ASSERT_EQ(wide.FromBGRA8(&white, mode), 1);
    // Code 255 decodes to 64955, not 65535. The mix weights add up to a hair over one, so
    // truncation keeps 64955, and the encoder gives 255 for it again.
    EXPECT_PX(At16(wide, 0), 64955, 64955, 64955, 0xFFFF);
    ImageBGRA8 back;
    ASSERT_EQ(wide.ToBGRA8(&back), 1);
    EXPECT_PX(At8(back, 0), 255, 255, 255, 255);
    wide.Free();
    back.Free();
  }
  white.Free();
}

TEST(ColorConvert, EightBitToSixteenMixesGreenIntoRedAndBlue) {
  // B, G, R = 10, 128, 200: decoded 198, 14027, 46452-ish, then the green mix.
  ImageBGRA8 src = Make8(3, 1, {{10, 128, 200, 254}, {0, 0, 255, 0}, {0, 255, 0, 255}});
  ImageBGRA16 mode1, mode2, mode7;
  ASSERT_EQ(mode1.FromBGRA8(&src, 1), 1);
  // Blue is 0.958839 * 198 + 0.041166 * 14027 = 767.29, cut to 767.
  EXPECT_PX(At16(mode1, 0), 767, 14027, 30829, 65024);  // alpha 254 -> 254 * 256
  EXPECT_PX(At16(mode1, 1), 0, 0, 46452, 0);
  // Pure green leaks into both neighbours: 0.041166 * 64955 gives 2673 in blue and 0.284856 *
  // 64955 gives 18502 in red. Alpha 255 becomes 0xFFFF and not 255 * 256.
  EXPECT_PX(At16(mode1, 2), 2673, 64955, 18502, 0xFFFF);
  ASSERT_EQ(mode2.FromBGRA8(&src, 2), 1);  // Adobe codes: decode only
  // In mode 2 red and blue are the plain table entries, with no green added.
  EXPECT_PX(At16(mode2, 0), SrgbDecodeTable[10], 14027, SrgbDecodeTable[200], 65024);
  ASSERT_EQ(mode7.FromBGRA8(&src, 7), 1);  // modes other than 2 read sRGB
  EXPECT_EQ(std::memcmp(mode7.data, mode1.data, mode1.byteSize), 0);

  ImageBGRA8 back;
  ASSERT_EQ(mode1.ToBGRA8(&back), 1);
  EXPECT_EQ(At8(back, 0).a, 254);
  // Red held 46452; adding 0.39832 times its distance from green gives 64954, which encodes to
  // 255.
  EXPECT_PX(At8(back, 1), 0, 0, 255, 0);

  ImageBGRA8 empty;
  EXPECT_EQ(mode1.FromBGRA8(&empty, 1), 0);
  ImageBGRA16 wrong;
  wrong.Create(2, 2);
  EXPECT_EQ(ConvertBGRA8ToBGRA16(&src, &wrong), 0);  // sizes must match
  // The casts to the common base let images of both depths share one list.
  for (ImageBuffer* b : {(ImageBuffer*)&src, (ImageBuffer*)&mode1, (ImageBuffer*)&mode2,
                         (ImageBuffer*)&mode7, (ImageBuffer*)&back, (ImageBuffer*)&wrong})
    b->Free();
}

// In a grey all three channels decode to the same level, so the mix must give that level back.
// Using the same value for alpha covers its 256 codes in the same pass: they are widened by 256,
// except that 255 becomes 0xFFFF, and the high byte returns each of them.
TEST(ColorConvert, EveryGreyLevelAndAlphaSurvivesRoundTrip) {
  std::vector<Px8> px;
  for (int v = 0; v < 256; ++v) px.push_back({(uint8_t)v, (uint8_t)v, (uint8_t)v, (uint8_t)v});
  ImageBGRA8 src = Make8(16, 16, px), back;
  ImageBGRA16 wide;
  ASSERT_EQ(wide.FromBGRA8(&src, 1), 1);
  ASSERT_EQ(wide.ToBGRA8(&back), 1);
  EXPECT_EQ(std::memcmp(back.data, src.data, src.byteSize), 0);
  EXPECT_EQ(At16(wide, 254).a, 65024);
  EXPECT_EQ(At16(wide, 255).a, 0xFFFF);
  src.Free();
  back.Free();
  wide.Free();
}

TEST(ColorConvert, SixteenToEightClampsTheInverseMix) {
  // Alpha keeps its high byte only, so 0x00FF in the second pixel ends as 0. In the third, blue is
  // 1000 - 42.9 = 957, code 32, and red is 3000 + 398.3 = 3398, code 65.
  std::vector<Px16> px = {{0, 0, 65535, 0xFFFF},    // R' overshoots: clamped to 255
                          {0, 65535, 0, 0x00FF},    // B' and R' undershoot: clamped to 0
                          {1000, 2000, 3000, 0x8000}};
  ImageBGRA16 src = Make16(3, 1, px);
  ImageBGRA8 dst;
  ASSERT_EQ(src.ToBGRA8(&dst), 1);
  EXPECT_PX(At8(dst, 0), 0, 0, 255, 255);
  EXPECT_PX(At8(dst, 1), 0, 255, 0, 0);
  EXPECT_PX(At8(dst, 2), 32, 49, 65, 128);

  // The run form, with a count that is not a multiple of four.
  ImageBGRA16 rnd = Random16(7, 1, 5);
  ImageBGRA8 whole;
  ASSERT_EQ(rnd.ToBGRA8(&whole), 1);
  uint8_t run[7 * 4 + 4];
  // A guard byte just behind the seventh pixel: code that works on four pixels at a time and
  // rounds the count up to eight would overwrite it.
  run[28] = 0xAB;
  ConvertBGRA16PixelsToBGRA8(rnd.Pixels(), run, 7);
  EXPECT_EQ(std::memcmp(run, whole.data, 28), 0);
  EXPECT_EQ(run[28], 0xAB);

  ImageMask8 grey;
  ASSERT_EQ(src.ToGray8(&grey), 1);
  // Grey weighs the stored samples 6 : 3 : 1 for green, red and blue, without undoing the green
  // mix: 22000 / 10 = 2200, which encodes to 52.
  EXPECT_EQ(grey.data[2], SrgbEncodeTable[(6 * 2000 + 3 * 3000 + 1000) / 10]);
  EXPECT_EQ(grey.data[2], 52);
  ImageBGRA16 empty;
  EXPECT_EQ(empty.ToBGRA8(&dst), 0);
  EXPECT_EQ(empty.ToGray8(&grey), 0);
  src.Free();
  dst.Free();
  rnd.Free();
  whole.Free();
  grey.Free();
}

TEST(ColorConvert, DitherFollowsTheDiffusionRuleAndKeepsSource) {
  // One column, one row, the smallest picture that diffuses at all, and two larger ones. Naming
  // the type of the first pair lets the others be bare braces.
  for (auto [w, h] : {std::pair{1, 9}, {9, 1}, {2, 2}, {37, 23}, {300, 251}}) {
    ImageBGRA16 src = Random16(w, h, w * 100 + h);
    ImageBGRA16 before;
    before.CopyFrom(&src);
    ImageBGRA8 got, want, plain;
    ASSERT_EQ(src.ToBGRA8Dithered(&got), 1);
    DitherReference(src, want);
    EXPECT_EQ(std::memcmp(got.data, want.data, want.byteSize), 0) << w << "x" << h;
    EXPECT_EQ(std::memcmp(src.data, before.data, src.byteSize), 0) << "source changed";
    // Every pixel then lies in the last column or row, so the dithered result must equal the plain
    // conversion.
    if (w == 1 || h == 1) {  // nothing to diffuse into
      src.ToBGRA8(&plain);
      EXPECT_EQ(std::memcmp(got.data, plain.data, plain.byteSize), 0);
    }
    // |plain| is filled only for the one-pixel-wide or one-pixel-high sizes, so for the others
    // Free is called on an empty image.
    for (ImageBuffer* b : {(ImageBuffer*)&src, (ImageBuffer*)&before, (ImageBuffer*)&got,
                           (ImageBuffer*)&want, (ImageBuffer*)&plain})
      b->Free();
  }
}

TEST(ColorConvert, DitherKeepsTheAverageLevel) {
  // A flat linear level between two codes: plain conversion rounds it, dithering mixes codes.
  const uint16_t level = (SrgbDecodeTable[100] * 3 + SrgbDecodeTable[101]) / 4;
  ImageBGRA16 flat;
  flat.Create(64, 64);
  for (uint32_t i = 0; i < flat.pixelCount; ++i) {
    uint16_t* p = flat.Pixels() + i * 4;
    // Equal channels keep the green mix out of it.
    p[0] = p[1] = p[2] = level;
    p[3] = 0xFFFF;
  }
  ImageBGRA8 d;
  ASSERT_EQ(flat.ToBGRA8Dithered(&d), 1);
  double sum = 0;
  int n = 0, codes101 = 0;
  // Leaves out a border of 8 pixels, where the pattern is still settling or errors are not passed
  // on. 48 x 48 = 2304 pixels remain.
  for (int y = 8; y < 56; ++y)
    for (int x = 8; x < 56; ++x) {
      // Averages decoded levels, because the codes themselves are not proportional to light.
      sum += SrgbDecodeTable[d.Pixel(x, y)[1]];
      codes101 += d.Pixel(x, y)[1] == 101;
      ++n;
    }
  EXPECT_NEAR(sum / n, level, 20);
  // The ideal count is 576; anything between 288 and 1152 passes, which rules out plain rounding
  // to a single code but leaves the pattern free.
  EXPECT_GT(codes101, n / 8);
  EXPECT_LT(codes101, n / 2);
  flat.Free();
  d.Free();
}

TEST(ColorConvert, ParallelRunsEqualSerialRuns) {
  ImageBGRA16 src = Random16(1024, 700, 42);
  // The wide image is made from the 8-bit result, so a difference in the first conversion would
  // also show in the second.
  auto runAll = [&](ImageBGRA8& eight, ImageBGRA16& wide, ImageBGRA8& dith) {
    src.ToBGRA8(&eight);
    wide.FromBGRA8(&eight, 1);
    src.ToBGRA8Dithered(&dith);
  };
  ImageBGRA8 e1, d1, e2, d2;
  ImageBGRA16 w1, w2;
  runAll(e1, w1, d1);
  {
    // The braces end the life of this limit with the second pass; the first pass ran without it.
    platform::ParallelLimit serial(1);
    runAll(e2, w2, d2);
  }
  EXPECT_EQ(std::memcmp(e1.data, e2.data, e1.byteSize), 0);
  EXPECT_EQ(std::memcmp(w1.data, w2.data, w1.byteSize), 0);
  EXPECT_EQ(std::memcmp(d1.data, d2.data, d1.byteSize), 0);
  for (ImageBuffer* b : {(ImageBuffer*)&src, (ImageBuffer*)&e1, (ImageBuffer*)&d1, (ImageBuffer*)&e2,
                         (ImageBuffer*)&d2, (ImageBuffer*)&w1, (ImageBuffer*)&w2})
    b->Free();
}

TEST(ColorConvert, AdobeRGBToSRGB) {
  ImageBGRA8 img = Make8(5, 1, {{255, 255, 255, 7}, {128, 128, 128, 0}, {0, 255, 0, 9},
                               {50, 100, 200, 255}, {200, 30, 90, 1}});
  img.AdobeRGBToSRGB();
  EXPECT_PX(At8(img, 0), 255, 255, 255, 7);
  // Grey moves from 128 to 129 because the two curves differ: code 128 stands for a slightly
  // higher level in the Adobe table than in the sRGB one. The odd alpha values must pass through
  // unchanged.
  EXPECT_PX(At8(img, 1), 129, 129, 129, 0);
  EXPECT_PX(At8(img, 2), 0, 255, 0, 9);  // outside sRGB: red and blue clamp to 0
  EXPECT_PX(At8(img, 3), 42, 100, 227, 255);
  EXPECT_PX(At8(img, 4), 205, 24, 104, 1);
  img.Free();
}

TEST(ColorConvert, YCbCr8) {
  std::vector<Px8> px;
  for (int v = 0; v < 256; ++v) px.push_back({(uint8_t)v, (uint8_t)v, (uint8_t)v, (uint8_t)(255 - v)});
  ImageBGRA8 grey = Make8(256, 1, px);
  grey.RGBToYCbCr();
  // Grey has no colour difference, so both chroma bytes sit at their middle, 128, and the third
  // byte is the grey level itself.
  for (int v = 0; v < 256; ++v) EXPECT_PX(At8(grey, v), 128, 128, v, 255 - v);
  grey.YCbCrToRGB();
  EXPECT_EQ(std::memcmp(grey.data, px.data(), grey.byteSize), 0);

  // Primaries: the negative chroma terms floor (-44004 >> 10 is -43).
  ImageBGRA8 prim = Make8(3, 1, {{0, 0, 255, 1}, {0, 255, 0, 2}, {255, 0, 0, 3}});
  prim.RGBToYCbCr();
  EXPECT_PX(At8(prim, 0), 255, 85, 76, 1);  // stored Cr, Cb, Y
  EXPECT_PX(At8(prim, 1), 21, 43, 149, 2);
  EXPECT_PX(At8(prim, 2), 107, 255, 29, 3);
  prim.YCbCrToRGB();
  // Primaries lose a level to rounding and to the clamp of Cr at 255: red returns as 76 + 1.402 *
  // (255 - 128) = 254.05, cut to 254. Only the greys above are expected back exactly.
  EXPECT_PX(At8(prim, 0), 0, 1, 254, 1);
  EXPECT_PX(At8(prim, 1), 0, 255, 0, 2);
  EXPECT_PX(At8(prim, 2), 253, 1, 0, 3);
  grey.Free();
  prim.Free();
}

TEST(ColorConvert, YCbCr16) {
  std::vector<Px16> px;
  // Steps of 257 land on both 0 and 65535, in 256 values. The counter is an int, so it can pass
  // 65535 and end the loop.
  for (int v = 0; v < 65536; v += 257) px.push_back({(uint16_t)v, (uint16_t)v, (uint16_t)v, 0x1234});
  ImageBGRA16 grey = Make16((int)px.size(), 1, px);
  grey.RGBToYCbCr();
  for (size_t i = 0; i < px.size(); ++i) EXPECT_PX(At16(grey, (int)i), 0x8000, 0x8000, px[i].r, 0x1234);
  grey.YCbCrToRGB();
  EXPECT_EQ(std::memcmp(grey.data, px.data(), grey.byteSize), 0);

  ImageBGRA16 red = Make16(1, 1, {{0, 0, 65535, 0xFFFF}});
  red.RGBToYCbCr();
  EXPECT_PX(At16(red, 0), 65526, 21695, 19583, 0xFFFF);
  red.YCbCrToRGB();
  // Five units of green are left over from rounding, hence the exact comparison is kept to greys
  // here too.
  EXPECT_PX(At16(red, 0), 0, 5, 65535, 0xFFFF);
  grey.Free();
  red.Free();
}

TEST(ColorConvert, HSLOfGreysAndPrimaries) {
  // The last three entries are greys, which the exact loop further down relies on when it starts
  // at index 3.
  std::vector<Px16> px = {{0, 0, 65535, 1}, {0, 65535, 0, 2}, {65535, 0, 0, 3}, {0, 0, 0, 4},
                          {30000, 30000, 30000, 5}, {65535, 65535, 65535, 6}};
  ImageBGRA16 img = Make16((int)px.size(), 1, px);
  ConvertBGRA16ToHSL(img.Pixels(), img.pixelCount);
  // Stored lightness, saturation, hue in B, G, R.
  EXPECT_PX(At16(img, 0), 32767, 65535, 0, 1);
  // The hue circle is spread over 65535, so green, a third of the way round, is at 21845 and blue
  // at 43690. Lightness is the mean of largest and smallest channel, 32767.5, cut to 32767.
  EXPECT_PX(At16(img, 1), 32767, 65535, 21845, 2);
  EXPECT_PX(At16(img, 2), 32767, 65535, 43690, 3);
  EXPECT_PX(At16(img, 3), 0, 0, 0, 4);
  EXPECT_PX(At16(img, 4), 30000, 0, 0, 5);
  EXPECT_PX(At16(img, 5), 65535, 0, 0, 6);
  ConvertHSLToBGRA16(img.Pixels(), img.pixelCount);
  for (size_t i = 0; i < px.size(); ++i) {
    Px16 p = At16(img, (int)i);
    // The half unit of lightness lost above keeps primaries from returning exactly.
    EXPECT_NEAR(p.b, px[i].b, 2) << i;
    EXPECT_NEAR(p.g, px[i].g, 2) << i;
    EXPECT_NEAR(p.r, px[i].r, 2) << i;
    EXPECT_EQ(p.a, px[i].a);
  }
  // Greys come back exactly.
  for (size_t i = 3; i < px.size(); ++i) EXPECT_PX(At16(img, (int)i), px[i].b, px[i].g, px[i].r, px[i].a);

  // Mixed colours survive the round trip within the truncations: a hue step of 1/65535
  // moves a channel by up to 6 units, lightness and saturation by about one each.
  ImageBGRA16 rnd = Random16(200, 1, 11), copy;
  copy.CopyFrom(&rnd);
  ConvertBGRA16ToHSL(rnd.Pixels(), rnd.pixelCount);
  ConvertHSLToBGRA16(rnd.Pixels(), rnd.pixelCount);
  for (uint32_t i = 0; i < rnd.pixelCount * 4; ++i) ASSERT_NEAR(rnd.Pixels()[i], copy.Pixels()[i], 8) << i;
  img.Free();
  rnd.Free();
  copy.Free();
}

TEST(ColorConvert, HueToChannelSegments) {
  // The four pieces of the curve between a low value of 0.2 and a high one of 0.8: rising up to
  // 1/6, flat high up to 1/2, falling up to 2/3, then flat low. At 0.1 the result is 0.56, at 0.6
  // it is 0.44.
  EXPECT_DOUBLE_EQ(HueToChannel(0.2, 0.8, 0.1), 0.2 + 0.6 * 6 * 0.1);
  EXPECT_DOUBLE_EQ(HueToChannel(0.2, 0.8, 0.4), 0.8);
  EXPECT_DOUBLE_EQ(HueToChannel(0.2, 0.8, 0.6), 0.2 + 0.6 * (2.0 / 3 - 0.6) * 6);
  EXPECT_DOUBLE_EQ(HueToChannel(0.2, 0.8, 0.9), 0.2);
  EXPECT_DOUBLE_EQ(HueToChannel(0.2, 0.8, -0.6), 0.8);  // wraps to 0.4
  EXPECT_DOUBLE_EQ(HueToChannel(0.2, 0.8, 1.9), 0.2);   // wraps to 0.9
}

TEST(ColorConvert, BGRA8ToHSLIntegerFormula) {
  struct Case {
    uint8_t r, g, b;
    uint8_t h, s, l;
  };
  // Columns are R, G, B and then H, S, L. Greys have hue 170 here, where the 16-bit form gives 0;
  // with saturation 0 the hue has no effect. For 200, 180, 190 the lightness is 380 / 2 = 190 and
  // the saturation 255 * 20 / (510 - 380) = 39.
  const Case cases[] = {
      {255, 0, 0, 0, 255, 128},    {128, 128, 128, 170, 0, 128}, {0, 0, 255, 170, 255, 128},
      {0, 255, 0, 85, 255, 128},   {255, 0, 128, 235, 255, 128}, {100, 50, 0, 21, 255, 50},
      {0, 0, 0, 170, 0, 0},        {255, 255, 255, 170, 0, 255}, {200, 180, 190, 235, 39, 190},
  };
  for (const Case& c : cases) {
    // The conversion works in place: B, G, R go in, and L, S, H come out in the same three bytes.
    uint8_t p[4] = {c.b, c.g, c.r, 77};
    ConvertBGRA8ToHSL(p, 1);
    EXPECT_EQ(p[0], c.l) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(p[1], c.s) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(p[2], c.h) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(p[3], 77);
  }
  // A large array (split over threads) gives what one pixel at a time gives.
  std::vector<uint8_t> many(4 * 300001), single;
  std::mt19937 rng(5);
  for (auto& b : many) b = (uint8_t)rng();
  single = many;
  ConvertBGRA8ToHSL(many.data(), 300001);
  for (size_t i = 0; i < 300001; ++i) ConvertBGRA8ToHSL(single.data() + i * 4, 1);
  EXPECT_EQ(many, single);
}

// The conversions mix green in fixed point; both directions must equal the double-precision
// rule: every pair of 8-bit codes upward, and downward every green difference (with the ends
// of its range) plus whole ranges where 0.39832 x difference is an exact integer.
TEST(ColorConvert, GreenMixMatchesTheDoubleRule) {
  ImageBGRA8 pairs;
  pairs.Create(256, 256);
  for (int g = 0; g < 256; ++g)
    for (int x = 0; x < 256; ++x) {
      uint8_t* p = pairs.Pixel(x, g);
      // Seven is odd, so x * 7 modulo 256 visits each code once per row. Red thus meets every
      // green code as well, while differing from blue in most pixels.
      p[0] = (uint8_t)x, p[1] = (uint8_t)g, p[2] = (uint8_t)(x * 7), p[3] = 255;
    }
  ImageBGRA16 wide;
  wide.Create(256, 256);
  ASSERT_EQ(ConvertBGRA8ToBGRA16(&pairs, &wide), 1);
  for (int g = 0; g < 256; ++g)
    for (int x = 0; x < 256; ++x) {
      const uint16_t* q = wide.Pixel(x, g);
      const double dg = SrgbDecodeTable[g];
      ASSERT_EQ(q[0], (uint16_t)(0.958839 * SrgbDecodeTable[x] + 0.041166 * dg)) << x << "," << g;
      ASSERT_EQ(q[2], (uint16_t)(0.715146 * SrgbDecodeTable[(uint8_t)(x * 7)] + 0.284856 * dg)) << x << "," << g;
    }

  std::vector<uint16_t> in;
  auto add = [&](int v, int g) {
    // Blue and red get the same value, so one entry tests both channels against the same
    // difference from green.
    in.insert(in.end(), {(uint16_t)v, (uint16_t)g, (uint16_t)v, 0xFFFF});
  };
  for (int d = -65535; d <= 65535; ++d) {
    // The range of values for which green, v - d, stays within 16 bits: for d = 100 it is 100 to
    // 65535. At the extremes it shrinks to one value, and the test inside the loop drops lo + 1
    // and hi - 1 where they fall outside.
    const int lo = std::max(0, d), hi = std::min(65535, 65535 + d);
    for (int v : {lo, lo + 1, (lo + hi) / 2, hi - 1, hi})
      if (v >= lo && v <= hi) add(v, v - d);
  }
  // 0.39832 * 12500 is exactly 4979. On such exact integers the smallest rounding error tips the
  // truncation to the next lower number, so every possible value is tried.
  for (int d = -62500; d <= 62500; d += 12500)
    for (int v = std::max(0, d); v <= std::min(65535, 65535 + d); ++v) add(v, v - d);
  const int64_t n = (int64_t)in.size() / 4;
  std::vector<uint8_t> out((size_t)n * 4);
  ConvertBGRA16PixelsToBGRA8(in.data(), out.data(), n);
  for (int64_t i = 0; i < n; ++i) {
    const int v = in[i * 4], g = in[i * 4 + 1];
    const int red = std::clamp((int)(v + 0.39832 * (v - g)), 0, 65535);
    const int blue = std::clamp((int)(v + 0.0429289 * (v - g)), 0, 65535);
    ASSERT_EQ(out[i * 4 + 2], SrgbEncodeTable[red]) << v << "," << g;
    ASSERT_EQ(out[i * 4], SrgbEncodeTable[blue]) << v << "," << g;
  }
  pairs.Free();
  wide.Free();
}

// The 8-bit HSL inverse: greys come back exactly, colours within 4 levels (one hue step moves a
// saturated colour's middle channel by about 6, so 4 is what the rounding of both ways allows).
TEST(ColorConvert, HSLToBGRA8InvertsTheForwardConversion) {
  for (int v = 0; v < 256; ++v) {
    uint8_t p[4] = {(uint8_t)v, (uint8_t)v, (uint8_t)v, 9};
    ConvertBGRA8ToHSL(p, 1);
    ConvertHSLToBGRA8(p, 1);
    ASSERT_EQ(p[0], v);
    ASSERT_EQ(p[1], v);
    ASSERT_EQ(p[2], v);
    ASSERT_EQ(p[3], 9);
  }
  std::vector<uint8_t> grid;
  // Steps of 15 include both 0 and 255: 18 values per channel, 5832 colours.
  for (int r = 0; r < 256; r += 15)
    for (int g = 0; g < 256; g += 15)
      for (int b = 0; b < 256; b += 15) grid.insert(grid.end(), {(uint8_t)b, (uint8_t)g, (uint8_t)r, 200});
  std::vector<uint8_t> back = grid;
  const uint32_t n = (uint32_t)(grid.size() / 4);
  ConvertBGRA8ToHSL(back.data(), n);
  ConvertHSLToBGRA8(back.data(), n);
  for (size_t i = 0; i < grid.size(); ++i) ASSERT_NEAR(back[i], grid[i], 4) << "pixel " << i / 4 << " byte " << i % 4;
  // Pure hues at full saturation and middle lightness.
  struct Case {
    uint8_t h, b, g, r;
  };
  // Lightness 128 lies just above the true middle of 127.5, so the low channels come out as 2 *
  // 128 - 255 = 1 and not 0.
  for (const Case& c : {Case{0, 1, 1, 255}, Case{85, 1, 255, 1}, Case{170, 255, 1, 1}}) {
    uint8_t p[4] = {128, 255, c.h, 0};
    ConvertHSLToBGRA8(p, 1);
    EXPECT_EQ(p[0], c.b) << int(c.h);
    EXPECT_EQ(p[1], c.g) << int(c.h);
    EXPECT_EQ(p[2], c.r) << int(c.h);
  }
}
