// The disc average of the pickers: which positions count, and the corners of the picture.
#include <gtest/gtest.h>

#include <cstring>

#include "algorithms/tone/SampleDisc.h"

namespace {

// The ASSERT inside returns from this helper alone, so a failed Create ends the fill while the
// calling test runs on. The 8 bytes copied are one pixel, four 16-bit channels.
void Fill(ImageBGRA16& img, int32_t w, int32_t h, const uint16_t px[4]) {
  ASSERT_EQ(img.Create(w, h), 1);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) std::memcpy(img.Pixel(x, y), px, 8);
}

TEST(SampleDiscTest, CountsPositionsStrictlyInsideTheRadius) {
  const uint16_t black[4] = {0, 0, 0, 0xFFFF};
  ImageBGRA16 img;
  Fill(img, 30, 30, black);
  // Distance 5 lies on the circle and does not count; distance 4 does, as one of 69 positions.
  img.Pixel(15, 10)[0] = 65535;
  uint16_t out[4];
  SampleDiscAverage(out, img, 10, 10, 5);
  EXPECT_EQ(out[0], 0);
  // The bright pixel at distance 5 stays in place, so this sum would show it too. With the other
  // positions black, 6900 / 69 gives exactly 100.
  img.Pixel(14, 10)[0] = 6900;
  SampleDiscAverage(out, img, 10, 10, 5);
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[3], 0xFFFF);
  img.Free();
}

TEST(SampleDiscTest, AveragesOnlyWhatLiesInsideThePicture) {
  const uint16_t colour[4] = {1000, 2000, 3000, 0xFFFF};
  ImageBGRA16 img;
  Fill(img, 20, 12, colour);
  const struct {
    int32_t x, y;
  } corners[] = {{0, 0}, {19, 0}, {0, 11}, {19, 11}, {-3, 5}, {22, 5}};
  // One flat colour makes the expected mean independent of how many positions count; an outside
  // position counted as zero would lower it. Centre (-3, 5) still reaches columns 0 and 1, at
  // distances 3 and 4.
  for (const auto& c : corners) {
    uint16_t out[4];
    SampleDiscAverage(out, img, c.x, c.y, 5);
    for (int i = 0; i < 4; i++) EXPECT_EQ(out[i], colour[i]) << c.x << "," << c.y << " channel " << i;
  }
  img.Free();
}

TEST(SampleDiscTest, NothingInsideOrNoAlphaGivesZero) {
  const uint16_t clear[4] = {5000, 6000, 7000, 0};
  const uint16_t opaque[4] = {5000, 6000, 7000, 0xFFFF};
  ImageBGRA16 img;
  Fill(img, 8, 8, opaque);
  uint16_t out[4];
  SampleDiscAverage(out, img, -10, -10, 5);
  for (uint16_t v : out) EXPECT_EQ(v, 0);
  img.Free();
  Fill(img, 8, 8, clear);
  SampleDiscAverage(out, img, 4, 4, 5);
  for (uint16_t v : out) EXPECT_EQ(v, 0);
  img.Free();
}

}  // namespace
