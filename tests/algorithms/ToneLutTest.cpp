/*
 * Checks operations on 16-bit lookup tables with one output per possible sample. The scaling and
 * sine tests begin with an identity table, so an entry's index is its input value, and change it
 * in place. The levels test has the whole table filled for it, and the compact curve test goes
 * from table to samples to bytes and back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "algorithms/framework/ToneLut.h"

namespace {

std::vector<uint16_t> Identity() {
  std::vector<uint16_t> lut(TONE_LUT_SIZE);
  for (int32_t i = 0; i < TONE_LUT_SIZE; ++i) lut[i] = (uint16_t)i;
  return lut;
}

TEST(ToneLut, ScaleWithKnee) {
  std::vector<uint16_t> lut = Identity();
  ScaleLutWithKnee(lut.data(), 2.0, 0);
  EXPECT_EQ(lut[1000], 2000);
  EXPECT_EQ(lut[40000], 65535);

  lut = Identity();
  ScaleLutWithKnee(lut.data(), 1.1, 20000);
  EXPECT_EQ(lut[30000], 33000);
  EXPECT_EQ(lut[55535], 58312);  // half-way into the knee
  EXPECT_EQ(lut[65535], 65535);

  lut = Identity();
  ScaleLutWithKnee(lut.data(), -1.0, 0);  // nothing goes below black
  EXPECT_EQ(lut[30000], 0);
}

TEST(ToneLut, ScaleAroundMid) {
  std::vector<uint16_t> lut = Identity();
  ScaleLutAroundMid(lut.data(), 1.0, 20000);
  for (int32_t i = 1; i < TONE_LUT_SIZE; ++i) ASSERT_EQ(lut[i], i);
  EXPECT_EQ(lut[0], 1);  // the distance 32768 is held to 32767

  // Factor 0 pulls 40000 onto the middle because its distance, 7232, lies below the knee's start
  // at 32768 - 20000 = 12768. At 65535 the distance 32767 * 255 / 256 is 32639, which gives 65407.
  lut = Identity();
  ScaleLutAroundMid(lut.data(), 0.0, 20000);
  EXPECT_EQ(lut[0], 1);
  EXPECT_EQ(lut[40000], 32768);
  EXPECT_EQ(lut[65535], 65407);  // w = 255: almost back to the unscaled distance
}

// One full sine period spans the table. A quarter of the way in, the sine is 1 and adds about
// 3276.8 to 16384, cut to 19660. The negative amplitude pushes entries near both ends out of
// range, where they are held.
TEST(ToneLut, SineCurve) {
  std::vector<uint16_t> lut = Identity();
  ApplySineCurve(lut.data(), 0.05);
  EXPECT_EQ(lut[16384], 19660);
  EXPECT_EQ(lut[0], 0);

  lut = Identity();
  ApplySineCurve(lut.data(), -0.5);
  EXPECT_EQ(lut[100], 0);
  EXPECT_EQ(lut[62259], 65535);
}

TEST(ToneLut, LevelsStretch) {
  std::vector<uint16_t> lut(TONE_LUT_SIZE);
  MakeLevelsLut(lut.data(), 0, 65535);
  for (int32_t i = 0; i < TONE_LUT_SIZE; ++i) ASSERT_LE(std::abs(lut[i] - i), 1) << i;
  EXPECT_EQ(lut[0], 0);
  EXPECT_EQ(lut[65535], 65535);

  MakeLevelsLut(lut.data(), 1000, 60000);
  for (int32_t i : {0, 500, 1000}) EXPECT_EQ(lut[i], 0) << i;
  for (int32_t i : {60000, 65535}) EXPECT_EQ(lut[i], 65535) << i;
  for (int32_t i = 1; i < TONE_LUT_SIZE; ++i) ASSERT_GE(lut[i], lut[i - 1]) << i;
}

TEST(ToneLut, CompactCurve) {
  // 264 bytes hold 132 samples of 16 bits, indices 0 to 131. From index 5 the levels are 512
  // apart: 1024 + 125 * 512 = 65024 at index 130, and the last one is held to 65535 instead of
  // 65536.
  EXPECT_EQ(sizeof(CompactCurve), 264u);
  EXPECT_EQ(3 * sizeof(CompactCurve), 792u);
  const std::pair<int32_t, int32_t> levels[] = {{0, 0},       {1, 128},     {2, 300},   {3, 512},
                                                {5, 1024},    {6, 1536},    {7, 2048},  {130, 65024},
                                                {131, 65535}};
  for (auto [i, x] : levels) EXPECT_EQ(CompactCurveLevel(i), x) << i;

  // The target is filled with 7 so that entries the expansion fails to write show up in the
  // comparison.
  std::vector<uint16_t> id = Identity(), back(TONE_LUT_SIZE, 7);
  CompactCurve c;
  CompactCurveFromLut(id.data(), &c);
  EXPECT_EQ(c.samples[2], 300);
  LutFromCompactCurve(back.data(), &c);
  EXPECT_EQ(back, id);

  // Segments interpolate with truncation toward zero, rising and falling.
  CompactCurve bump{};
  // The lone sample sits at level 128 between zeros at 0 and 300, so the rise is 128 wide and the
  // fall 172. At 127 the rise gives 992.19, cut to 992.
  bump.samples[1] = 1000;
  LutFromCompactCurve(back.data(), &bump);
  EXPECT_EQ(back[64], 500);
  EXPECT_EQ(back[127], 992);
  EXPECT_EQ(back[128], 1000);
  EXPECT_EQ(back[129], 995);  // 1000 + (-1000 / 172) truncated to -5
  EXPECT_EQ(back[300], 0);

  uint8_t bytes[264];
  c.samples[0] = 0x1234;
  CompactCurveToBytes(&c, bytes);
  EXPECT_EQ(bytes[0], 0x34);
  EXPECT_EQ(bytes[1], 0x12);
  CompactCurve again;
  CompactCurveFromBytes(bytes, &again);
  EXPECT_EQ(std::memcmp(&again, &c, sizeof c), 0);
}

}  // namespace
