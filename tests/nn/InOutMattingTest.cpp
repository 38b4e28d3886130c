#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algorithms/AlgorithmTestSupport.h"
#include "core/ColorTables.h"
#include "nn/InOutMatting.h"
#include "platform/Parallel.h"
#include "platform/Text.h"

namespace {

// A photo, the two masks and a destination.
struct Scene {
  ImageBGRA16 photo, dest;
  ImageMask8 inside, object;
  Scene(int32_t w, int32_t h) {
    photo.Create(w, h);
    dest.Create(w, h);
    inside.Create(w, h);
    object.Create(w, h);
    std::memset(inside.data, 0, inside.byteSize);
    std::memset(object.data, 0, object.byteSize);
    for (int32_t i = 0; i < w * h; ++i) {
      uint16_t* d = dest.Pixels() + 4 * (size_t)i;
      d[0] = 111;
      d[1] = 222;
      d[2] = 333;
      d[3] = 444;
    }
  }
  ~Scene() {
    photo.Free();
    dest.Free();
    inside.Free();
    object.Free();
  }
  void Set(int32_t x, int32_t y, uint16_t b, uint16_t g, uint16_t r) {
    uint16_t* p = photo.Pixel(x, y);
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 65535;
  }
  // Inside where in(x, y), may belong where may(x, y).
  template <class In, class May>
  void Masks(In in, May may) {
    for (int32_t y = 0; y < photo.height; ++y)
      for (int32_t x = 0; x < photo.width; ++x) {
        *inside.Pixel(x, y) = in(x, y) ? 255 : 0;
        *object.Pixel(x, y) = may(x, y) ? 255 : 0;
      }
  }
  InOutMattingParams Params(uint8_t reduced = 0, int32_t sweeps = 2) {
    InOutMattingParams p;
    p.inside = &inside;
    p.object = &object;
    p.reduced = reduced;
    p.sweeps = sweeps;
    return p;
  }
  int Run(CInOutMatting& m, const InOutMattingParams& p) {
    m.m_pSource = &photo;
    m.m_pDest = &dest;
    m.m_pParams = &p;
    return m.Run();
  }
  std::vector<uint8_t> Dest() const { return std::vector<uint8_t>(dest.data, dest.data + dest.byteSize); }
  uint16_t Alpha(int32_t x, int32_t y) const { return dest.Pixel(x, y)[3]; }
};

TEST(InOutMatting, RecordLayoutAndDefaults) {
  InOutMattingParams p;
  EXPECT_EQ(sizeof p, 40u);
  EXPECT_EQ(p.size, 40);
  EXPECT_EQ(p.unused, 2);
  EXPECT_EQ(p.sweeps, 2);
  EXPECT_EQ(p.reduced, 0);
}

TEST(InOutMatting, RefusesWithoutUnknownOrWithMismatchedMasks) {
  struct Case {
    const char* name;
    bool in, may;
  };
  // All inside; all background; inside yet outside the object (undecided, but not counted).
  const Case cases[] = {{"all inside", true, true}, {"all background", false, false}, {"contradiction", true, false}};
  for (const Case& c : cases) {
    Scene s(20, 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 20; ++x) s.Set(x, y, (uint16_t)(x * 3000), 20000, (uint16_t)(y * 4000));
    s.Masks([&](int, int) { return c.in; }, [&](int, int) { return c.may; });
    const std::vector<uint8_t> before = s.Dest();
    CInOutMatting m;
    const InOutMattingParams p = s.Params();
    EXPECT_EQ(s.Run(m, p), 0) << c.name;
    EXPECT_EQ(m.m_bNoUnknown, 1) << c.name;
    EXPECT_EQ(s.Dest(), before) << c.name;
  }

  Scene s(20, 16);
  s.Masks([](int x, int) { return x < 5; }, [](int x, int) { return x < 10; });
  ImageMask8 small;
  small.Create(19, 16);
  std::memset(small.data, 0, small.byteSize);
  const std::vector<uint8_t> before = s.Dest();
  InOutMattingParams p = s.Params();
  p.object = &small;
  CInOutMatting m;
  EXPECT_EQ(s.Run(m, p), 0);
  EXPECT_EQ(m.m_bNoUnknown, 0);
  p = s.Params();
  p.inside = nullptr;
  EXPECT_EQ(s.Run(m, p), 0);
  EXPECT_EQ(s.Dest(), before);
  small.Free();
}

TEST(InOutMatting, GeodesicDistanceAndPrior) {
  // Yellow everywhere; the object is the left part, the background the right part, the
  // undecided band between them holds a blue island that no wave can enter (blue and yellow lie
  // 290 apart, the last round admits steps below 249), and a black strip beside a white one.
  Scene s(40, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) s.Set(x, y, 0, 64955, 64955);
  for (int y = 8; y < 12; ++y)
    for (int x = 18; x < 22; ++x) s.Set(x, y, 64955, 0, 0);
  for (int y = 1; y < 19; ++y) s.Set(30, y, 0, 0, 0);
  for (int y = 0; y < 20; ++y) s.Set(31, y, 65535, 65535, 65535);
  s.Masks([](int x, int) { return x < 10; }, [](int x, int) { return x < 31; });
  CInOutMatting m;
  const InOutMattingParams p = s.Params();
  m.m_pSource = &s.photo;
  m.m_pDest = &s.dest;
  m.m_pParams = &p;
  m.CopyParams(m.m_params);
  ASSERT_EQ(m.BuildTrimap(), 1);
  EXPECT_EQ(*m.m_trimap.Pixel(0, 0), kTrimapForeground);
  EXPECT_EQ(*m.m_trimap.Pixel(15, 0), kTrimapUnknown);
  EXPECT_EQ(*m.m_trimap.Pixel(35, 0), kTrimapBackground);

  ImageGray16 fromBackground;
  ASSERT_EQ(m.GeodesicDistance(kTrimapBackground, &fromBackground), 1);
  // White to black is 127.5: reached in round 128 at distance 127; the island never.
  EXPECT_EQ(fromBackground.Row(5)[30], 127);
  EXPECT_EQ(fromBackground.Row(8)[18], 65535);
  EXPECT_EQ(fromBackground.Row(5)[31], 0);
  fromBackground.Free();

  ASSERT_EQ(m.BuildPrior(), 1);
  EXPECT_EQ(*m.m_prior.Pixel(19, 9), 128);  // the island: reached by neither wave
  EXPECT_EQ(*m.m_prior.Pixel(5, 5), 255);   // known foreground
  EXPECT_EQ(*m.m_prior.Pixel(35, 5), 0);    // known background
  // Yellow undecided pixels: the foreground wave arrives at 0, the background wave only through
  // the black strip (127 + 179).
  EXPECT_EQ(*m.m_prior.Pixel(14, 5), 255);
}

TEST(InOutMatting, RarityFilterReachesTheEndsOfTheCube) {
  // 80 x 80 foreground of one light grey with a single black pixel (cube bin 0): the black bin
  // holds 1 of 6400 (below 6400 / 2000) and its one neighbour is empty, so it is dropped.
  Scene s(90, 80);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 90; ++x) s.Set(x, y, 40000, 40000, 40000);
  s.Set(7, 7, 0, 0, 0);
  s.Set(9, 9, 65535, 65535, 65535);
  s.Masks([](int x, int) { return x < 80; }, [](int x, int) { return x < 85; });
  CInOutMatting m;
  const InOutMattingParams p = s.Params();
  m.m_pSource = &s.photo;
  m.m_pDest = &s.dest;
  m.m_pParams = &p;
  m.CopyParams(m.m_params);
  ASSERT_EQ(m.BuildTrimap(), 1);
  ASSERT_EQ(m.BuildCellColorSets(), 1);
  EXPECT_EQ(m.m_nCellSize, 16);
  const CInOutMatting::Cell& cell = m.m_cells[0];
  ASSERT_NE(cell.colours, nullptr);
  EXPECT_EQ(cell.x1, 16);
  const int grey = (SrgbEncodeTable[40000] >> 3) * (1024 + 32 + 1);
  EXPECT_EQ(cell.colours[grey], kSeenForeground);
  EXPECT_EQ(cell.colours[0], 0);
  EXPECT_EQ(cell.colours[65535], 0);
  // Cells beyond the photo have no colour set.
  EXPECT_NE(m.m_cells[5].colours, nullptr);
  EXPECT_EQ(m.m_cells[6].colours, nullptr);
  EXPECT_EQ(m.m_cells[kCellGrid * 5].colours, nullptr);
}

// Red object on the left, blue background on the right, the edge at column 20; undecided
// columns 10 to 24.
void RedBlue(Scene& s) {
  for (int y = 0; y < s.photo.height; ++y)
    for (int x = 0; x < s.photo.width; ++x) {
      if (x < 20) s.Set(x, y, 3000, 5000, 60000);
      else s.Set(x, y, 60000, 8000, 2000);
    }
  s.Masks([](int x, int) { return x < 10; }, [](int x, int) { return x < 25; });
}

TEST(InOutMatting, PixelsMatchingTheForegroundStayOpaque) {
  Scene s(40, 24);
  RedBlue(s);
  CInOutMatting m;
  const InOutMattingParams p = s.Params(0, 5);
  ASSERT_EQ(s.Run(m, p), 1);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 20; ++x) EXPECT_EQ(s.Alpha(x, y), 65535) << x << "," << y;
    for (int x = 20; x < 40; ++x) EXPECT_EQ(s.Alpha(x, y), 0) << x << "," << y;
  }
  // Known foreground takes the photo's pixel whole; background keeps the caller's colour.
  EXPECT_EQ(std::memcmp(s.dest.Pixel(3, 3), s.photo.Pixel(3, 3), 8), 0);
  EXPECT_EQ(s.dest.Pixel(30, 3)[0], 111);
  EXPECT_EQ(m.m_bNoUnknown, 0);
}

TEST(InOutMatting, EqualEstimatesTakeThePrior) {
  // One grey everywhere: both waves flood the band at distance 0 (prior 128), both estimates
  // are that grey, so the alpha is the prior and the pixels are left to the Laplacian step.
  Scene s(30, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) s.Set(x, y, 30000, 30000, 30000);
  s.Masks([](int x, int) { return x < 10; }, [](int x, int) { return x < 20; });
  const uint16_t prior = (uint16_t)std::trunc(128 / 255.0 * 65535);
  CInOutMatting reduced;
  const InOutMattingParams pr = s.Params(1);
  ASSERT_EQ(s.Run(reduced, pr), 1);
  for (int y = 0; y < 20; ++y)
    for (int x = 10; x < 20; ++x) {
      EXPECT_EQ(s.Alpha(x, y), prior) << x << "," << y;
      EXPECT_EQ(*reduced.m_known.Pixel(x, y), 0);
    }

  CInOutMatting full;
  const InOutMattingParams pf = s.Params(0, 50);
  ASSERT_EQ(s.Run(full, pf), 1);
  // Solved between the opaque left and the clear right: falling across the band.
  for (int y = 0; y < 20; ++y) {
    EXPECT_GT(s.Alpha(10, y), prior);
    EXPECT_LT(s.Alpha(19, y), prior);
    for (int x = 10; x < 19; ++x) EXPECT_GE(s.Alpha(x, y), s.Alpha(x + 1, y));
  }
}

TEST(InOutMatting, ReducedRunEndsAtSixtyUnsmoothed) {
  Scene s(48, 32);
  std::mt19937 rng(9);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) {
      const int t = x + (int)(rng() % 6);
      s.Set(x, y, (uint16_t)(2000 + 1200 * t), (uint16_t)(9000 + rng() % 4000), (uint16_t)(60000 - 1100 * t));
    }
  s.Masks([](int x, int) { return x < 14; }, [](int x, int) { return x < 34; });

  // The alpha of the colour step alone, through the steps.
  CInOutMatting steps;
  const InOutMattingParams p0 = s.Params();
  steps.m_pSource = &s.photo;
  steps.m_pDest = &s.dest;
  steps.m_pParams = &p0;
  steps.CopyParams(steps.m_params);
  ASSERT_EQ(steps.BuildTrimap() && steps.EstimateColors() && steps.ComputeAlpha(), 1);
  std::vector<uint16_t> colourStep;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) colourStep.push_back(s.Alpha(x, y));

  SinkScope scope;
  const auto progress = [&] {
    std::vector<uint64_t> v;
    for (const PostedMessage& m : scope.sink.Messages()) v.push_back(m.wParam);
    scope.sink.Clear();
    return v;
  };
  CInOutMatting reduced;
  const InOutMattingParams pr = s.Params(1);
  ASSERT_EQ(s.Run(reduced, pr), 1);
  EXPECT_EQ(progress(), (std::vector<uint64_t>{4, 10, 20, 40, 60}));
  std::vector<uint16_t> got;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) got.push_back(s.Alpha(x, y));
  EXPECT_EQ(got, colourStep);

  CInOutMatting full;
  const InOutMattingParams pf = s.Params(0, 4);
  ASSERT_EQ(s.Run(full, pf), 1);
  const std::vector<uint64_t> all = progress();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), 100u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_GT(std::count_if(all.begin(), all.end(), [](uint64_t v) { return v > 60 && v < 100; }), 0);
  got.clear();
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) got.push_back(s.Alpha(x, y));
  EXPECT_NE(got, colourStep);
}

// A textured disc with a 6-pixel soft edge composited over another texture, the true alpha
// known.
struct Composite {
  static constexpr int kW = 240, kH = 180;
  static constexpr double kCx = 118.3, kCy = 91.7, kRadius = 56;
  Scene scene{kW, kH};
  std::vector<double> truth;
  Composite() {
    std::mt19937 rng(4);
    truth.resize((size_t)kW * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const double d = std::hypot(x - kCx, y - kCy);
        const double a = std::clamp((kRadius + 3 - d) / 6, 0.0, 1.0);
        truth[(size_t)y * kW + x] = a;
        // Warm, finely striped object; cool, blotchy background.
        const double fb = 4000 + 1500 * std::sin(x * 0.9) + rng() % 1500;
        const double fg = 18000 + 3000 * std::sin((x + y) * 0.45) + rng() % 2000;
        const double fr = 52000 + rng() % 6000;
        const double bb = 40000 + 8000 * std::sin(x * 0.07) * std::cos(y * 0.09) + rng() % 3000;
        const double bgc = 30000 + 5000 * std::cos(y * 0.05) + rng() % 3000;
        const double br = 6000 + rng() % 2500;
        scene.Set(x, y, (uint16_t)(a * fb + (1 - a) * bb), (uint16_t)(a * fg + (1 - a) * bgc),
                  (uint16_t)(a * fr + (1 - a) * br));
      }
    // Certain inside 4 pixels within the soft edge, possible object 4 pixels beyond it.
    scene.Masks([](int x, int y) { return std::hypot(x - kCx, y - kCy) < kRadius - 7; },
                [](int x, int y) { return std::hypot(x - kCx, y - kCy) < kRadius + 7; });
  }
  bool Unknown(int x, int y) const { return *scene.object.Pixel(x, y) && !*scene.inside.Pixel(x, y); }
};

TEST(InOutMatting, CompositeMatteBeatsAFlatGuess) {
  Composite c;
  CInOutMatting m;
  const InOutMattingParams p = c.scene.Params(0, 2);
  ASSERT_EQ(c.scene.Run(m, p), 1);
  double sad = 0, flat = 0;
  int band = 0;
  for (int y = 0; y < Composite::kH; ++y)
    for (int x = 0; x < Composite::kW; ++x) {
      const double t = c.truth[(size_t)y * Composite::kW + x];
      if (!c.Unknown(x, y)) {
        EXPECT_EQ(c.scene.Alpha(x, y), *c.scene.inside.Pixel(x, y) ? 65535 : 0);
        continue;
      }
      ++band;
      sad += std::abs(c.scene.Alpha(x, y) / 65535.0 - t);
      flat += std::abs(0.5 - t);
    }
  ASSERT_GT(band, 4000);
  EXPECT_LT(sad, 0.2 * flat) << "matte SAD " << sad << ", flat " << flat;
  RecordProperty("sad", std::to_string(sad));
  RecordProperty("flat", std::to_string(flat));

  // The matte as a grey picture for a person to look at: <build>/inout-matte.png.
  ImageBGRA8 picture;
  ASSERT_EQ(picture.Create(Composite::kW * 2, Composite::kH), 1);
  for (int y = 0; y < Composite::kH; ++y)
    for (int x = 0; x < Composite::kW; ++x) {
      const uint8_t a = (uint8_t)(c.scene.Alpha(x, y) >> 8);
      uint8_t* left = picture.Pixel(x, y);
      left[0] = left[1] = left[2] = a;
      left[3] = 255;
      // Beside it the cut-out over a checkerboard.
      uint8_t* right = picture.Pixel(Composite::kW + x, y);
      const uint16_t* d = c.scene.dest.Pixel(x, y);
      const int check = ((x / 8 + y / 8) & 1) ? 200 : 140;
      for (int ch = 0; ch < 3; ++ch) right[ch] = (uint8_t)((SrgbEncodeTable[d[ch]] * a + check * (255 - a)) / 255);
      right[3] = 255;
    }
  const std::string path = std::string(QV_BIN_DIR) + "/../inout-matte.png";
  EXPECT_EQ(picture.SaveFile(platform::FromUtf8(path).c_str(), 0), 1);
  picture.Free();
}

TEST(InOutMatting, SameBytesOnOneThreadAndMany) {
  Composite many, one;
  CInOutMatting a, b;
  const InOutMattingParams pa = many.scene.Params(0, 3), pb = one.scene.Params(0, 3);
  ASSERT_EQ(many.scene.Run(a, pa), 1);
  {
    platform::ParallelLimit serial(1);
    ASSERT_EQ(one.scene.Run(b, pb), 1);
  }
  EXPECT_EQ(many.scene.Dest(), one.scene.Dest());
}

}  // namespace
