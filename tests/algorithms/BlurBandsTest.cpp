// The banded filters give the same picture however the work is split: any band height, any
// number of workers, byte for byte the one-band result, which itself stays what it always was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AlgorithmTestSupport.h"
#include "algorithms/colour/ColorAdjust.h"
#include "algorithms/colour/ColorContrast.h"
#include "algorithms/colour/FilmAdjust.h"
#include "algorithms/filters/DiffuseFilter.h"
#include "algorithms/filters/GaussBlur.h"
#include "algorithms/filters/GradientFilter.h"
#include "algorithms/filters/ResEnhance.h"
#include "algorithms/filters/Sharpen.h"
#include "algorithms/tone/Defog.h"
#include "algorithms/tone/EnhanceDynamic.h"

namespace {

// Gradients, hard edges and noise: every blur leaves its mark on it.
void FillScene(ImageBGRA16& image, int32_t w, int32_t h) {
  image.Create(w, h);
  // The seed is fixed and one generator runs through channels, columns and rows in that order.
  // Changing the loop order or the number of draws gives another picture, and the stored checksums
  // no longer match.
  uint32_t s = 12345;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = image.Pixel(x, y);
      // Tiles of 9 x 11 pixels, one diagonal in three raised: tile (0, 0) is bright, (1, 0) and
      // (2, 0) are not, (3, 0) is again.
      const bool edge = ((x / 9) + (y / 11)) % 3 == 0;
      for (int c = 0; c < 4; ++c) {
        s = s * 1664525u + 1013904223u;
        // Alpha has a level base of 50000. The colour ramps climb at a different rate per channel
        // down the rows, so a mix-up of channels shows.
        const int32_t base = c == 3 ? 50000 : (x * 400 + y * 150 * (c + 1)) % 50000;
        // The noise is the top 12 bits, 0..4095, moved to -2048..2047. The sum peaks at 64047, so
        // only the dark end is ever cut by the clamp.
        const int32_t v = base + (edge ? 12000 : 0) + (int32_t)(s >> 20) - 2048;
        p[c] = (uint16_t)std::clamp(v, 0, 65535);
      }
    }
}

// Xor, then multiply, byte by byte, so the order of the bytes counts as well as their values. The
// size goes in last, which tells apart pictures of equal bytes but different shape.
uint64_t Checksum(const ImageBGRA16& image) {
  uint64_t h = 1469598103934665603ull;
  const auto* b = reinterpret_cast<const uint8_t*>(image.data);
  for (size_t i = 0; i < image.byteSize; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h ^ ((uint64_t)image.width << 32) ^ (uint64_t)image.height;
}

std::vector<uint16_t> SharpenCurve() {
  std::vector<uint16_t> curve(65536);
  // The two parts join without a jump: 5999 / 3 is 1999 and 6000 gives 2000.
  for (int32_t i = 0; i < 65536; ++i) curve[i] = (uint16_t)(i < 6000 ? i / 3 : 2000);
  return curve;
}

// One algorithm with one parameter set, made afresh for every run.
struct Case {
  std::string name;
  std::function<std::unique_ptr<CAlgorithm>()> make;
  // The type is erased, but the shared pointer still destroys the record as its real type. Copies
  // of a Case share one record.
  std::shared_ptr<const void> params;
};

// GoogleTest finds this by argument lookup and prints the name in place of the raw bytes of the
// Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Copies the record alone. Whatever the record points to must live on by itself.
template <class Record>
std::shared_ptr<const void> Keep(const Record& r) {
  return std::make_shared<Record>(r);
}

const std::vector<uint16_t>& Curve() {
  // Static, because the sharpen records hold a bare pointer into this table for the whole run.
  static const std::vector<uint16_t> curve = SharpenCurve();
  return curve;
}

Case SharpenCase(double sigma) {
  SharpenParams p;
  p.sigma = sigma;
  p.amount = 60;
  p.curve = Curve().data();
  return {"sharpen " + std::to_string(sigma), [] { return std::make_unique<CSharpen>(); }, Keep(p)};
}

Case DiffuseCase(double radius, bool add) {
  DiffuseParams p;
  p.radius = radius;
  // The two blend modes come with different amounts and highlights, so one helper covers two
  // parameter sets.
  p.blendMode = add ? 1 : 0;
  p.amount = add ? 70 : 45;
  p.highlight = add ? 80 : 20;
  p.shadow = 30;
  return {std::string(add ? "diffuse add " : "diffuse mix ") + std::to_string(radius),
          [] { return std::make_unique<CDiffuseFilter>(); }, Keep(p)};
}

Case FilmCase(int32_t contrast) {
  FilmAdjustParams p;
  p.exposure = 2;
  p.saturation = 15;
  p.contrast = contrast;
  p.sharpen = 20;
  p.grain = 25;
  return {"film " + std::to_string(contrast),
          [] {
            auto a = std::make_unique<CAFilmAdjust>();
            // Each new instance gets the same seed, so that two runs can be compared byte for
            // byte.
            a->m_nSeed = 5;
            return a;
          },
          Keep(p)};
}

Case ResEnhanceCase(double s) {
  // The parameter record of this filter is the bare double.
  return {"edge " + std::to_string(s), [] { return std::make_unique<CResEnhance>(); }, Keep(s)};
}

Case ColourContrastCase() {
  ColorContrastParams p;
  p.strength = 70;
  return {"colour contrast", [] { return std::make_unique<CColorContrast>(); }, Keep(p)};
}

Case EnhanceDynamicCase() {
  EnhanceDynamicParams p;
  p.radius = 30;
  return {"dynamic", [] { return std::make_unique<CEnhanceDynamic>(); }, Keep(p)};
}

// Runs a case on a new instance, so nothing carries over from an earlier run. The parameters are
// lent from the Case, which must outlive the call. With bandRows left at 0 this is the reference
// run.
int RunCase(const Case& c, ImageBGRA16& src, ImageBGRA16& dst, int32_t bandRows = 0) {
  std::unique_ptr<CAlgorithm> alg = c.make();
  alg->m_nAutoBandRows = bandRows;
  alg->m_pSource = &src;
  alg->m_pDest = &dst;
  alg->m_pParams = c.params.get();
  return alg->Run();
}

Case DefogCase() {
  DefogParams p;
  p.strength = 70;
  return {"defog", [] { return std::make_unique<CDefog>(); }, Keep(p)};
}

Case GradientCase() {
  GradientFilterParams p;
  p.angle = 30;
  return {"gradient", [] { return std::make_unique<CGradientFilter>(); }, Keep(p)};
}

Case HslCase() {
  ColorAdjustParams p;
  p.hue = 20;
  p.saturation = 30;
  p.lightness = -10;
  return {"hsl", [] { return std::make_unique<CColorAdjust>(); }, Keep(p)};
}

// Checksums of the one-band results as they were before bands were made to agree with them.
TEST(BlurBands, OneBandResultsKeepTheirBits) {
  struct Known {
    Case c;
    uint64_t sum;
  };
  const Known known[] = {
      {SharpenCase(0.8), 0x0cedeb16d90a3921ull},        {SharpenCase(2.6), 0x280ca0466aec20bbull},
      {SharpenCase(6), 0xb269f0c6db2ecf4bull},          {SharpenCase(13), 0x129ff4ff1d25dd74ull},
      {SharpenCase(40), 0xc4c355abb5ca1e34ull},         {DiffuseCase(2, false), 0x55a35789fc8ebca0ull},
      {DiffuseCase(5, false), 0x2c68edc197d2acfaull},   {DiffuseCase(7.6, true), 0xbc0abf4afd945b33ull},
      {DiffuseCase(25, true), 0xc19edea6fcf177faull},   {FilmCase(0), 0x77d0eefc076e2d4bull},
      {FilmCase(30), 0xd029d21a7653d065ull},            {ResEnhanceCase(1.6), 0x542f0a281d47b44full},
      {ColourContrastCase(), 0x310a00ee1dd8a6ccull},    {EnhanceDynamicCase(), 0xf731caed5a35bedcull},
  };
  ImageBGRA16 src, dst;
  FillScene(src, 97, 131);
  for (const Known& k : known) {
    SCOPED_TRACE(k.c.name);
    // Starts each case without the previous result, so a filter that writes nothing cannot pass on
    // old pixels.
    dst.Free();
    ASSERT_EQ(RunCase(k.c, src, dst), 1);
    EXPECT_EQ(Checksum(dst), k.sum);
  }
  const std::pair<double, uint64_t> blurs[] = {{1.0, 0x121af488237b010eull},
                                               {2.6, 0x2c79168cfa3e5c7full},
                                               {7.6, 0x96db3a4b065ced53ull},
                                               {40.0, 0xee91c7e024b740b5ull}};
  for (const auto& [sigma, sum] : blurs) {
    // The blur is also pinned by itself, which tells a change in the blur from a change in a
    // filter.
    CGaussBlur blur;
    ASSERT_EQ(blur.BlurBGRA16(&src, &dst, sigma), 1);
    EXPECT_EQ(Checksum(dst), sum) << sigma;
  }
  src.Free();
  dst.Free();
}

// Direct and reduced blurs, factors 2 to 16, grids that do and do not meet the band starts.
constexpr double kSigmas[] = {0.5, 1.0, 2.5, 2.6, 4.0, 6.0, 7.6, 13.0, 25.0, 40.0};

std::vector<Case> BandedCases() {
  std::vector<Case> cases;
  for (double s : kSigmas) cases.push_back(SharpenCase(s));
  // Radii up to 4.0 run in mix mode, those from 6.0 on in add mode.
  for (double s : kSigmas) cases.push_back(DiffuseCase(s, s > 5));
  for (double s : {1.0, 1.6, 3.0}) cases.push_back(ResEnhanceCase(s));
  cases.push_back(FilmCase(0));
  cases.push_back(FilmCase(30));
  cases.push_back(ColourContrastCase());
  cases.push_back(DefogCase());
  cases.push_back(GradientCase());
  cases.push_back(HslCase());
  return cases;
}

class BandSplit : public testing::TestWithParam<Case> {};

// Every band height and worker count gives the one-band picture, edge rows included. The
// picture's height is prime, so no reduction grid ends on its last row.
TEST_P(BandSplit, GivesTheOneBandPicture) {
  const Case& c = GetParam();
  ImageBGRA16 src, single, banded;
  FillScene(src, 40, 389);
  // The reference has to be made with no helper threads running, before the first ThreadScope
  // below.
  ASSERT_EQ(g_algorithmThread.HelperCount(), 0);
  ASSERT_EQ(RunCase(c, src, single), 1);
  // A filter that left the picture as it was would agree with itself in any split and prove
  // nothing.
  ASSERT_FALSE(SameImage(src, single));
  for (int32_t workers : {1, 2, 3, 8}) {
    ThreadScope scope(workers);
    ASSERT_EQ(scope.started, 1);
    // Above 1, no height divides the 389 rows: 389 is 55 * 7 + 4, 6 * 64 + 5 and 333 + 56.
    for (int32_t rows : {1, 7, 64, 333}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, bands of " << rows << " rows");
      banded.Free();
      ASSERT_EQ(RunCase(c, src, banded, rows), 1);
      ASSERT_EQ(banded.width, single.width);
      ASSERT_EQ(banded.height, single.height);
      // Stays -1 while the rows agree. The loop stops at the first bad row, whose number hints at
      // the band boundary where the split went wrong.
      int32_t firstBad = -1;
      for (int32_t y = 0; y < src.height && firstBad < 0; ++y)
        if (std::memcmp(single.Row(y), banded.Row(y), (size_t)src.width * ImageBGRA16::kPixelSize) != 0) firstBad = y;
      ASSERT_EQ(firstBad, -1) << "first differing row";
    }
  }
  for (ImageBGRA16* i : {&src, &single, &banded}) i->Free();
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.name;
  // GoogleTest allows only letters, digits and underscores here, so "sharpen 2.600000" becomes
  // "sharpen_2_600000". The names must also stay distinct after this. The cast matters because
  // isalnum is undefined for negative char values.
  for (char& ch : name)
    if (!std::isalnum((unsigned char)ch)) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Filters, BandSplit, testing::ValuesIn(BandedCases()), CaseName);

}  // namespace
