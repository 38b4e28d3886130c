#include <gtest/gtest.h>

#include <cstring>

#include "core/ColorTables.h"
#include "core/QWDoc.h"

namespace {

void RoundTrip(ImageBGRA8& p) {
  p.RGBToYCbCr();
  p.YCbCrToRGB();
}

}  // namespace

TEST(DocLoadTest, SmoothJpegChromaInterpolatesReplicatedChroma) {
  // Chroma constant over 2 x 2 cells with a steep change from cell to cell.
  ImageBGRA8 pic, expect;
  pic.Create(7, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 7; ++x) {
      uint8_t* p = pic.Pixel(x, y);
      p[0] = (uint8_t)(x / 2 * 60), p[1] = (uint8_t)(100 + x), p[2] = (uint8_t)(y / 2 * 70), p[3] = 9;
    }
  expect.CopyFrom(&pic);
  expect.RGBToYCbCr();
  for (int y = 0; y <= 6 - 3; y += 2)
    for (int x = 0; x <= 7 - 3; x += 2)
      for (int c : {0, 1}) {
        auto v = [&](int dx, int dy) { return (int)expect.Pixel(x + dx, y + dy)[c]; };
        expect.Pixel(x + 1, y)[c] = (uint8_t)((v(0, 0) + v(2, 0)) >> 1);
        expect.Pixel(x, y + 1)[c] = (uint8_t)((v(0, 0) + v(0, 2)) >> 1);
        expect.Pixel(x + 1, y + 1)[c] = (uint8_t)((v(0, 0) + v(2, 0) + v(0, 2) + v(2, 2)) >> 2);
      }
  expect.YCbCrToRGB();
  SmoothJpegChroma(&pic);
  EXPECT_EQ(std::memcmp(pic.data, expect.data, pic.byteSize), 0);
  EXPECT_EQ(pic.Pixel(3, 3)[3], 9);
  pic.Free();
  expect.Free();
}

TEST(DocLoadTest, SmoothJpegChromaLeavesVaryingChromaAndTinyPictures) {
  for (auto [w, h] : {std::pair{8, 8}, std::pair{2, 9}, std::pair{9, 2}}) {
    ImageBGRA8 pic, expect;
    pic.Create(w, h);
    for (int i = 0; i < w * h; ++i) {
      uint8_t* p = pic.data + i * 4;
      p[0] = (uint8_t)(i % 2 ? 250 : 10), p[1] = (uint8_t)(i * 3), p[2] = (uint8_t)(i % 3 * 90), p[3] = 255;
    }
    expect.CopyFrom(&pic);
    RoundTrip(expect);
    SmoothJpegChroma(&pic);
    EXPECT_EQ(std::memcmp(pic.data, expect.data, pic.byteSize), 0) << w << "x" << h;
    pic.Free();
    expect.Free();
  }
}
