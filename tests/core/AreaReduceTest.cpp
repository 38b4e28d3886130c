/*
 * Checks ReduceAreaAverageBGRA8 against a slow reference that works in whole numbers throughout.
 * Random pictures of uneven sizes are reduced and compared byte by byte with Reference(), and a
 * second test passes arguments that must give 0. Created images are released by hand with Free().
 */
#include "core/AreaReduce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// Independent reference: for every output pixel, the two-dimensional overlap of every source
// pixel with its footprint, in units of 1 / (w h) of a source pixel, summed exactly.
uint8_t Reference(const ImageBGRA8& src, int w, int h, int ox, int oy, int c) {
  // The 64-bit sizes keep the products below in 64 bits. On the scaled axis source pixel x covers
  // [x w, (x + 1) w) and output ox covers [ox W, (ox + 1) W). For 13 -> 4, output 1 is [13, 26)
  // and takes 3, 4, 4 and 2 units from source pixels 3 to 6, 13 in all.
  const int64_t W = src.width, H = src.height;
  int64_t sum = 0;
  for (int64_t y = 0; y < H; ++y) {
    const int64_t oyLo = std::max<int64_t>(oy * H, y * h), oyHi = std::min<int64_t>((oy + 1) * H, (y + 1) * h);
    if (oyHi <= oyLo) continue;
    for (int64_t x = 0; x < W; ++x) {
      const int64_t oxLo = std::max<int64_t>(ox * W, x * w), oxHi = std::min<int64_t>((ox + 1) * W, (x + 1) * w);
      if (oxHi <= oxLo) continue;
      sum += (oxHi - oxLo) * (oyHi - oyLo) * src.Pixel((int)x, (int)y)[c];
    }
  }
  // The weights add up to W H, so adding half of that first rounds halves up.
  return (uint8_t)((sum + W * H / 2) / (W * H));
}

}  // namespace

TEST(AreaReduce, MatchesExactCoverageWeights) {
  struct Case {
    int W, H, w, h;
  } cases[] = {{37, 23, 10, 7}, {64, 48, 32, 24}, {641, 5, 512, 3}, {9, 9, 9, 9}, {13, 1, 4, 1}, {5, 11, 1, 1}};
  std::mt19937 rng(3);
  for (const Case& k : cases) {
    ImageBGRA8 src, dst;
    ASSERT_EQ(1, src.Create(k.W, k.H));
    for (uint32_t i = 0; i < src.byteSize; ++i) src.data[i] = (uint8_t)rng();
    ASSERT_EQ(1, ReduceAreaAverageBGRA8(&src, &dst, k.w, k.h));
    ASSERT_EQ(k.w, dst.width);
    ASSERT_EQ(k.h, dst.height);
    int wrong = 0;
    for (int y = 0; y < k.h; ++y)
      for (int x = 0; x < k.w; ++x)
        for (int c = 0; c < 4; ++c) wrong += dst.Pixel(x, y)[c] != Reference(src, k.w, k.h, x, y, c);
    EXPECT_EQ(0, wrong) << k.W << "x" << k.H << " -> " << k.w << "x" << k.h;
    src.Free();
    dst.Free();
  }
}

TEST(AreaReduce, RefusesWhatItCannotReduce) {
  ImageBGRA8 src, dst, empty;
  ASSERT_EQ(1, src.Create(8, 8));
  EXPECT_EQ(0, ReduceAreaAverageBGRA8(nullptr, &dst, 4, 4));
  EXPECT_EQ(0, ReduceAreaAverageBGRA8(&empty, &dst, 4, 4));
  EXPECT_EQ(0, ReduceAreaAverageBGRA8(&src, &src, 4, 4));
  EXPECT_EQ(0, ReduceAreaAverageBGRA8(&src, &dst, 0, 4));
  EXPECT_EQ(0, ReduceAreaAverageBGRA8(&src, nullptr, 4, 4));
  src.Free();
}
