#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "nn/ChromakeyPhoto.h"
#include "nn/PureBackground.h"

namespace {

using Paint = std::function<void(int32_t x, int32_t y, uint16_t* p)>;

ImageBGRA16 Photo(int32_t w, int32_t h, const Paint& paint) {
  ImageBGRA16 img;
  img.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      paint(x, y, p);
      p[3] = 65535;
    }
  return img;
}

void Set(uint16_t* p, uint16_t b, uint16_t g, uint16_t r) {
  p[0] = b;
  p[1] = g;
  p[2] = r;
}
void White(uint16_t* p) { Set(p, 60000, 60000, 60000); }
void Green(uint16_t* p) { Set(p, 7000, 30000, 5000); }
void Blue(uint16_t* p) { Set(p, 30000, 8000, 2000); }
void Red(uint16_t* p) { Set(p, 3000, 4000, 30000); }
// Black and white 2 x 2 blocks: every reduced pixel lies far from its blurred surroundings.
void Checker(int32_t x, int32_t y, uint16_t* p) {
  const uint16_t v = ((x / 2 + y / 2) & 1) ? 60000 : 0;
  Set(p, v, v, v);
}

// The part of a 640 x 480 photo that its 320 x 240 reduction sees as border (40 reduced pixels).
bool InBorder(int32_t x, int32_t y) { return x < 80 || y < 80 || x >= 560 || y >= 400; }

TEST(PureBackground, BlockSize) {
  const struct {
    int32_t w, h, block;
  } cases[] = {{1279, 40, 2}, {40, 1279, 2}, {1280, 40, 2}, {1920, 40, 3},
               {12800, 64, 20}, {20479, 64, 31}, {20480, 64, 32}, {30000, 64, 32}};
  for (const auto& c : cases) {
    ImageBGRA16 img = Photo(c.w, c.h, [](int32_t, int32_t, uint16_t* p) { White(p); });
    CPureBackgroundMatting d;
    d.m_pSource = &img;
    d.Detect();
    EXPECT_EQ(d.m_nBlock, c.block) << c.w << " x " << c.h;
    EXPECT_EQ(d.m_reduced.width, c.w / c.block);
    EXPECT_EQ(d.m_reduced.height, c.h / c.block);
    img.Free();
  }
}

TEST(PureBackground, ClassRule) {
  const struct {
    int64_t border, neutral, saturated;
    int32_t kind;
  } cases[] = {
      {100, 30, 30, 0},  {100, 0, 0, 0},  {100, 20, 26, 32}, {100, 20, 25, 0},  {101, 0, 26, 32},
      {100, 51, 0, 64},  {100, 50, 0, 0}, {100, 51, 51, 0},  {100, 60, 59, 64}, {100, 26, 27, 32},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BackgroundClassOf(c.border, c.neutral, c.saturated), c.kind)
        << c.border << " " << c.neutral << " " << c.saturated;
}

TEST(PureBackground, PhotoClasses) {
  const struct {
    const char* name;
    Paint paint;
    int32_t kind;
  } cases[] = {
      {"white border", [](int32_t x, int32_t y, uint16_t* p) { InBorder(x, y) ? White(p) : Checker(x, y, p); }, 64},
      {"green border", [](int32_t x, int32_t y, uint16_t* p) { InBorder(x, y) ? Green(p) : Checker(x, y, p); }, 32},
      {"blue border", [](int32_t x, int32_t y, uint16_t* p) { InBorder(x, y) ? Blue(p) : White(p); }, 32},
      {"red border", [](int32_t x, int32_t y, uint16_t* p) { InBorder(x, y) ? Red(p) : White(p); }, 0},
      {"textured border", [](int32_t x, int32_t y, uint16_t* p) { InBorder(x, y) ? Checker(x, y, p) : White(p); }, 0},
      // White over three quarters of the border band, texture on the rest.
      {"mostly white",
       [](int32_t x, int32_t y, uint16_t* p) { InBorder(x, y) && x < 480 ? White(p) : Checker(x, y, p); }, 64},
  };
  for (const auto& c : cases) {
    ImageBGRA16 img = Photo(640, 480, c.paint);
    EXPECT_EQ(ClassifyBackground(&img), c.kind) << c.name;
    img.Free();
  }
}

// Textured border pixels are counted as border and nothing else; the marks say which is which.
TEST(PureBackground, Marks) {
  ImageBGRA16 img = Photo(640, 480, [](int32_t x, int32_t y, uint16_t* p) {
    if (y < 240)
      InBorder(x, y) ? Checker(x, y, p) : White(p);
    else
      Green(p);
  });
  CPureBackgroundMatting d;
  d.m_pSource = &img;
  d.Detect();
  const int32_t rw = 320, rh = 240, f = 40;
  int64_t border = 0;
  for (int32_t y = 0; y < rh; ++y)
    for (int32_t x = 0; x < rw; ++x) border += x < f || y < f || x > rw - f || y > rh - f;
  EXPECT_EQ(d.m_nBorder, border);
  EXPECT_EQ(d.m_nNeutral, 0);
  EXPECT_GT(d.m_nSaturated, 0);
  EXPECT_EQ(d.m_reduced.Pixel(5, 5)[3], kMarkBorder);                       // textured border
  EXPECT_EQ(d.m_reduced.Pixel(160, 60)[3], kMarkNeutral);                   // white inside
  EXPECT_EQ(d.m_reduced.Pixel(5, 200)[3], kMarkBorder | kMarkSaturated);   // green border
  EXPECT_EQ(d.m_reduced.Pixel(160, 200)[3], kMarkSaturated);               // green inside
  // The right and bottom bands start one pixel further in than the left and top ones end.
  EXPECT_EQ(d.m_reduced.Pixel(rw - f + 1, 60)[3], kMarkBorder);
  EXPECT_EQ(d.m_reduced.Pixel(rw - f, 60)[3], 0);
  EXPECT_EQ(d.m_reduced.Pixel(f - 1, 100)[3], kMarkBorder);
  EXPECT_EQ(d.m_reduced.Pixel(160, rh - f + 1)[3], kMarkBorder | kMarkSaturated);
  EXPECT_EQ(d.m_reduced.Pixel(160, rh - f)[3], kMarkSaturated);
  img.Free();
}

// FNV-1a over the bytes of an 8-bit picture.
uint64_t HashPicture(const ImageBGRA8& image, uint64_t h = 1469598103934665603ull) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(image.data);
  for (uint32_t i = 0; i < image.byteSize; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

// Reductions, marks and counts recorded from the reference build, on block sizes with left-over
// columns and rows and on noise over the whole 16-bit range; any faster arrangement must match.
TEST(PureBackground, KnownReductionsStayByteIdentical) {
  const struct {
    int32_t w, h;
    bool noise;
    int64_t border, neutral, saturated;
    uint64_t hash;
  } cases[] = {
      {1283, 967, false, 153435, 0, 144927, 6917508046859116760ull},
      {3001, 2003, false, 179025, 0, 168867, 16100976968216624447ull},
      {2563, 1925, true, 152958, 31738, 33372, 1049694340658096615ull},
      {20490, 70, true, 1280, 593, 0, 10069178322620064565ull},
  };
  for (const auto& c : cases) {
    ImageBGRA16 img;
    ImageGray16 matte;
    MakeGreenScreen(c.w, c.h, &img, &matte);
    matte.Free();
    if (c.noise)
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) {
          uint16_t* p = img.Pixel(x, y);
          // Noise over the left half; flat light grey and black patches on the right.
          if (x < c.w / 2) {
            for (int k = 0; k < 3; ++k) p[k] = (uint16_t)GreenScreenHash((uint32_t)x, (uint32_t)y, 3 + k);
          } else if (y < c.h / 3) {
            Set(p, 50000, 50000, 50000);
          } else if (y < c.h / 2) {
            Set(p, 0, 0, 0);
          }
        }
    CPureBackgroundMatting d;
    d.m_pSource = &img;
    d.Detect();
    EXPECT_EQ(d.m_nBorder, c.border) << c.w << " x " << c.h;
    EXPECT_EQ(d.m_nNeutral, c.neutral) << c.w << " x " << c.h;
    EXPECT_EQ(d.m_nSaturated, c.saturated) << c.w << " x " << c.h;
    EXPECT_EQ(HashPicture(d.m_blurred, HashPicture(d.m_reduced)), c.hash) << c.w << " x " << c.h;
    img.Free();
  }
}

TEST(PureBackground, PhotosWithoutAReductionGiveNone) {
  EXPECT_EQ(ClassifyBackground(nullptr), 0);
  ImageBGRA16 empty;
  EXPECT_EQ(ClassifyBackground(&empty), 0);
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 900}, std::pair{900, 1}}) {
    ImageBGRA16 img = Photo(w, h, [](int32_t, int32_t, uint16_t* p) { Green(p); });
    EXPECT_EQ(ClassifyBackground(&img), 0) << w << " x " << h;
    img.Free();
  }
}

}  // namespace
