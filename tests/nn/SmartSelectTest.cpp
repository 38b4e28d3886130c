#include "nn/SmartSelect.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/Parallel.h"
#include "tests/nn/MaskUpsamplerModels.h"

namespace {

void FillPhoto(ImageBGRA16& img, int32_t w, int32_t h, uint32_t seed) {
  ASSERT_EQ(img.Create(w, h), 1);
  std::mt19937 rng(seed);
  for (int32_t i = 0; i < w * h * 4; ++i) img.Pixels()[i] = (uint16_t)rng();
}

// Rough selection of W x H with 255 inside [x0, x1) x [y0, y1).
void FillBox(ImageMask8& m, int32_t W, int32_t H, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  ASSERT_EQ(m.Create(W, H), 1);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) *m.Pixel(x, y) = (x >= x0 && x < x1 && y >= y0 && y < y1) ? 255 : 0;
}

// Both models hand back their alpha input.
struct PassThroughModels {
  PassThroughModels() {
    CNNet a, b;
    MakePassThrough(a);
    MakePassThrough(b);
    folder.Save("coarsemat.nnm", a);
    folder.Save("maskup.nnm", b);
  }
  ModelFolder folder;
};

// Pixels of |a| and |b| that differ, outside a frame of |slack| pixels around the box edges.
int32_t DiffAwayFromEdges(const ImageMask8& a, const ImageMask8& b, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                          int32_t slack) {
  int32_t n = 0;
  for (int32_t y = 0; y < a.height; ++y)
    for (int32_t x = 0; x < a.width; ++x) {
      const bool nearEdge = (std::abs(x - x0) <= slack || std::abs(x - x1) <= slack) ||
                            (std::abs(y - y0) <= slack || std::abs(y - y1) <= slack);
      if (!nearEdge && *a.Pixel(x, y) != *b.Pixel(x, y)) ++n;
    }
  return n;
}

}  // namespace

// The region grows by a quarter on each side; at most 399 pixels it is worked at full size,
// otherwise the longer side comes down to 400 (or, beyond 6400 pixels, by sixteen rounded up).
TEST(SmartSelect, RegionSizesAndSteps) {
  PassThroughModels models;
  struct Case {
    int32_t W, H, x0, y0, x1, y1;  // photo and selection box
    int32_t regionW, regionH, smallW, smallH;
  };
  const Case cases[] = {
      {500, 400, 100, 100, 300, 260, 300, 240, 300, 240},   // grown 300 x 240: not reduced
      {800, 400, 100, 50, 700, 350, 800, 400, 400, 200},    // ratio 2, one step
      {4000, 1000, 500, 125, 3500, 875, 4000, 1000, 400, 100},  // ratio 10, two steps
      {600, 900, 100, 100, 500, 700, 600, 850, 282, 400},  // portrait
      {7010, 40, 0, 8, 7010, 32, 7010, 36, 439, 3},        // longer than 6400: sixteenth rounded up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << " x " << c.H);
    ImageBGRA16 photo;
    FillPhoto(photo, c.W, c.H, 1);
    ImageMask8 rough;
    FillBox(rough, c.W, c.H, c.x0, c.y0, c.x1, c.y1);
    CSmartSelect s;
    s.m_pSource = &photo;
    s.m_pRough = &rough;
    ASSERT_EQ(s.Run(), 1);
    EXPECT_EQ(s.m_region.width, c.regionW);
    EXPECT_EQ(s.m_region.height, c.regionH);
    EXPECT_EQ(s.m_small.width, c.smallW);
    EXPECT_EQ(s.m_small.height, c.smallH);
    ASSERT_EQ(s.m_result.width, c.W);
    ASSERT_EQ(s.m_result.height, c.H);
    if (c.smallW == c.regionW) {
      // Ratio 1: the cleaned small matte pasted as it is, the rough selection outside the box.
      EXPECT_EQ(DiffAwayFromEdges(s.m_result, rough, c.x0, c.y0, c.x1, c.y1, -1), 0);
    } else {
      // The pass-through networks give the selection back up to the sampling along its edge.
      const int32_t slack = 2 * ((c.regionW + c.smallW - 1) / c.smallW);
      EXPECT_EQ(DiffAwayFromEdges(s.m_result, rough, c.x0, c.y0, c.x1, c.y1, slack), 0);
    }
  }
}

// Without reduction the cleaned small matte is pasted as it is: here a ring of 100 that the
// network writes along the border, kept because it touches the sure inside and outside.
TEST(SmartSelect, UnreducedMatteIsPastedAsItIs) {
  ModelFolder folder;
  CNNet coarse, up;
  ASSERT_NE(AddPickConv(coarse, 3, 4, 0, 0.0f, 100.5f / 255.0f), nullptr);
  MakePassThrough(up);
  folder.Save("coarsemat.nnm", coarse);
  folder.Save("maskup.nnm", up);
  ImageBGRA16 photo;
  FillPhoto(photo, 200, 150, 3);
  ImageMask8 rough;
  FillBox(rough, 200, 150, 50, 40, 110, 80);
  CSmartSelect s;
  s.m_pSource = &photo;
  s.m_pRough = &rough;
  ASSERT_EQ(s.Run(), 1);
  ASSERT_EQ(s.m_small.width, s.m_region.width);
  int32_t ring = 0;
  for (int32_t y = 0; y < 150; ++y)
    for (int32_t x = 0; x < 200; ++x) {
      const bool inRegion = x >= s.m_x0 && x < s.m_x1 && y >= s.m_y0 && y < s.m_y1;
      const uint8_t expected = inRegion ? *s.m_smallMatte.Pixel(x - s.m_x0, y - s.m_y0) : *rough.Pixel(x, y);
      ASSERT_EQ(*s.m_result.Pixel(x, y), expected) << x << "," << y;
      ring += *s.m_result.Pixel(x, y) == 100;
    }
  EXPECT_EQ(*s.m_result.Pixel(50, 60), 100);
  EXPECT_EQ(*s.m_result.Pixel(49, 60), 100);
  EXPECT_EQ(ring, 2 * (62 + 42) + 2 * (58 + 38));
}

// The band is where a pixel's square holds a value on the other side of 128: 128 itself is
// inside for its own test and on neither side for its neighbours'.
TEST(SmartSelect, UncertainBandAroundOneTwentyEight) {
  CSmartSelect s;
  // Margin 2: the square reaches one pixel; the network writes 100 wherever it is asked to.
  ASSERT_NE(AddPickConv(s.m_net, 3, 4, 0, 0.0f, 100.5f / 255.0f), nullptr);
  struct Case {
    uint8_t left, right;
    bool leftBand, rightBand;
  };
  const Case cases[] = {
      {128, 0, true, false},     // 128 sees a value below; 0 sees nothing above 128
      {128, 255, false, false},  // 255 sees nothing below 128
      {127, 128, false, true},   // 127 sees nothing above 128; 128 sees 127
      {129, 127, true, true},
      {0, 255, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (int)c.left << " | " << (int)c.right);
    ASSERT_EQ(s.m_small.Create(6, 3), 1);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 6; ++x) s.m_small.Pixel(x, y)[3] = x < 3 ? c.left : c.right;
    ASSERT_EQ(s.CoarseMatte(), 1);
    for (int32_t y = 0; y < 3; ++y) {
      EXPECT_EQ(*s.m_smallMatte.Pixel(2, y), c.leftBand ? 100 : c.left);
      EXPECT_EQ(*s.m_smallMatte.Pixel(3, y), c.rightBand ? 100 : c.right);
      EXPECT_EQ(*s.m_smallMatte.Pixel(0, y), c.left);  // beyond the square
      EXPECT_EQ(*s.m_smallMatte.Pixel(5, y), c.right);
    }
  }
}

// Raises count only when connected to the sure inside, lowerings only when connected to the
// sure outside; the rest are undone (cleared to 0, filled with 255).
TEST(SmartSelect, KeepsOnlyConnectedChanges) {
  constexpr int32_t W = 40, H = 30;
  CSmartSelect s;
  ASSERT_EQ(s.m_small.Create(W, H), 1);
  ASSERT_EQ(s.m_smallMatte.Create(W, H), 1);
  auto rough = [&](int32_t x, int32_t y) -> uint16_t& { return s.m_small.Pixel(x, y)[3]; };
  auto matte = [&](int32_t x, int32_t y) -> uint8_t& { return *s.m_smallMatte.Pixel(x, y); };
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) rough(x, y) = (x >= 10 && x < 20 && y >= 10 && y < 20) ? 255 : 0;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) matte(x, y) = (uint8_t)rough(x, y);
  // A stray blob far away, a hook grown from the box that bends back up and left (several
  // in-order passes needed), a hole inside, and a bite from the outside.
  for (int32_t y = 2; y < 5; ++y)
    for (int32_t x = 32; x < 36; ++x) matte(x, y) = 200;
  for (int32_t x = 20; x < 30; ++x) matte(x, 19) = 220;  // right along the bottom row
  for (int32_t y = 3; y < 19; ++y) matte(29, y) = 220;   // up
  for (int32_t x = 22; x < 29; ++x) matte(x, 3) = 220;   // back left
  for (int32_t y = 13; y < 16; ++y)
    for (int32_t x = 13; x < 16; ++x) matte(x, y) = 10;
  for (int32_t y = 10; y < 13; ++y) matte(10, y) = 30;
  // Within 8 levels: not a change at all.
  matte(0, 0) = 8;

  ASSERT_EQ(s.KeepConnectedChanges(), 1);
  for (int32_t y = 2; y < 5; ++y)
    for (int32_t x = 32; x < 36; ++x) EXPECT_EQ(matte(x, y), 0) << x << "," << y;
  for (int32_t x = 22; x < 29; ++x) EXPECT_EQ(matte(x, 3), 220) << x;
  EXPECT_EQ(matte(29, 3), 220);
  for (int32_t y = 13; y < 16; ++y)
    for (int32_t x = 13; x < 16; ++x) EXPECT_EQ(matte(x, y), 255) << x << "," << y;
  for (int32_t y = 10; y < 13; ++y) EXPECT_EQ(matte(10, y), 30);
  EXPECT_EQ(matte(0, 0), 8);
}

TEST(SmartSelect, FailuresLeaveNoResult) {
  ImageBGRA16 photo;
  FillPhoto(photo, 120, 80, 2);
  ImageMask8 rough, empty;
  FillBox(rough, 120, 80, 30, 20, 90, 60);
  FillBox(empty, 120, 80, 0, 0, 0, 0);
  auto run = [&](const ImageMask8* r) {
    CSmartSelect s;
    s.m_pSource = &photo;
    s.m_pRough = r;
    const int ok = s.Run();
    EXPECT_TRUE(s.m_result.IsEmpty());
    return ok;
  };
  ModelFolder folder;
  EXPECT_EQ(run(&rough), 0) << "no models";
  CNNet good;
  MakePassThrough(good);
  folder.Save("coarsemat.nnm", good);
  EXPECT_EQ(run(&rough), 0) << "no maskup.nnm";
  folder.Save("maskup.nnm", good);
  EXPECT_EQ(run(nullptr), 0);
  EXPECT_EQ(run(&empty), 0);
  CNNet threeInputs;
  AddPickConv(threeInputs, 3, 3, 0);
  folder.Save("coarsemat.nnm", threeInputs);
  EXPECT_EQ(run(&rough), 0) << "unsound coarsemat.nnm";
}

// The whole run with a network that changes values gives the same bytes on one thread.
TEST(SmartSelect, SameResultOnOneThread) {
  ModelFolder folder;
  CNNet a, b;
  for (CNNet* n : {&a, &b}) {
    auto* l = static_cast<CConvLayer*>(n->AddLayer(NN_LAYER_CONV));
    ASSERT_EQ(l->Create(1, 5, 4, 1, NN_ACT_LOGISTIC), 1);
    RandomizeWeights(*l, n == &a ? 3 : 4);
  }
  folder.Save("coarsemat.nnm", a);
  folder.Save("maskup.nnm", b);
  ImageBGRA16 photo;
  FillPhoto(photo, 1200, 700, 5);
  ImageMask8 rough;
  FillBox(rough, 1200, 700, 200, 150, 1000, 550);
  CSmartSelect many;
  many.m_pSource = &photo;
  many.m_pRough = &rough;
  ASSERT_EQ(many.Run(), 1);
  platform::ParallelLimit limit(1);
  CSmartSelect one;
  one.m_pSource = &photo;
  one.m_pRough = &rough;
  ASSERT_EQ(one.Run(), 1);
  EXPECT_EQ(0, std::memcmp(many.m_result.data, one.m_result.data, (size_t)1200 * 700));
}
