// The colour-range selection: hue and tone weights, the membership of single pixels, the
// selection built row-parallel with its edge filter, and the dialog on an editor page (checks,
// presets, preview, and what OK does to the document's selection and "Lastarea").
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "algorithms/colour/ColorAdjust.h"
#include "app/AppResources.h"
#include "core/ColorTables.h"
#include "editor/EditorTestSupport.h"
#include "editor/SelectTools.h"
#include "masks/SelColorDlg.h"
#include "platform/CpuFeatures.h"
#include "platform/Parallel.h"
#include "ui/controls/CheckBox.h"

namespace {

// The range is centred on 20000, and the offset of 20000 is added to a hue before the lookup,
// modulo 65536. Red, hue 0, therefore lands in the middle of the plateau 15904..24096, and hue
// 61440 lands at 81440 - 65536 = 15904, its lower end. The outer handles lie 8192 beyond the
// plateau on either side.
constexpr int32_t kRedHandles[4] = {7712, 15904, 24096, 32288};
constexpr int32_t kRedOffset = 20000;
// Both ramps have no width and the plateau spans the full circle, so each hue weighs 255 whatever
// the offset. Tests use it to take the hue range out of the result.
constexpr int32_t kEverywhere[4] = {0, 0, 65536, 65536};

// Channels are stored blue, green, red, alpha, and the arguments follow that order. The picture is
// opaque unless told otherwise, and the caller frees it.
ImageBGRA16 Flat(int32_t w, int32_t h, uint16_t b, uint16_t g, uint16_t r, uint16_t a = 0xFFFF) {
  ImageBGRA16 img;
  img.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      p[0] = b, p[1] = g, p[2] = r, p[3] = a;
    }
  return img;
}

// Colourful noise over broad gradients, with greys and hard steps mixed in.
ImageBGRA16 Busy(int32_t w, int32_t h, uint32_t seed) {
  // A fixed seed gives the same picture on each run, so a failing coordinate can be looked up
  // again.
  std::mt19937 rng(seed);
  ImageBGRA16 img;
  img.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      // Each channel climbs at its own slope (97, 194 and 291 per column), so the hue drifts
      // across the picture. The remainder by 65536 makes the hard steps once a gradient passes the
      // top. The noise runs from -4500 to 4499, and the clamp keeps it from wrapping around at the
      // ends.
      for (int c = 0; c < 3; ++c) p[c] = (uint16_t)std::clamp<int>((x * (c + 1) * 97 + y * 211) % 65536 + (int)(rng() % 9000) - 4500, 0, 65535);
      // Blue and green take the red value, which gives exact greys with no hue at all. The cells
      // are 17 by 13 pixels, and the one at the top left corner is grey.
      if ((x / 17 + y / 13) % 7 == 0) p[0] = p[1] = p[2];  // grey patches
      p[3] = 0xFFFF;
    }
  return img;
}

// Copies the whole buffer, so two masks compare equal only if every byte agrees.
std::vector<uint8_t> Bytes(const ImageMask8& m) { return std::vector<uint8_t>(m.data, m.data + m.byteSize); }

// ---------------------------------------------------------------------------------------
// Weights and single pixels

TEST(ColourRangeWeights, TheIntegerHueIsTheReferenceHue) {
  // The fixed list holds black, white, the pure and mixed primaries and pixels with almost no
  // spread; the random ones follow it. Hue divides by the spread between the channels, so exact
  // equality depends on both functions rounding negative quotients alike: -1 / 2 is 0 toward zero
  // but -1 toward minus infinity.
  std::mt19937 rng(5);
  std::vector<std::array<int32_t, 3>> pixels = {{0, 0, 0},         {65535, 65535, 65535}, {65535, 0, 0},
                                                {0, 65535, 0},     {0, 0, 65535},         {65535, 65535, 0},
                                                {0, 65535, 65535}, {65535, 0, 65535},     {1, 0, 2},
                                                {40000, 40000, 3}, {3, 40000, 40000},     {40000, 3, 40000}};
  for (int i = 0; i < 300000; ++i) {
    // Small spreads too, where rounding toward zero and toward minus infinity part ways.
    const int32_t base = (int32_t)(rng() % 65536), spread = 1 + (int32_t)(rng() % (i % 2 ? 40 : 65536));
    // Every second pixel has a spread of at most 40, so its channels lie within -20..19 of the
    // base before clamping. The others may differ over the full range.
    pixels.push_back({std::clamp<int32_t>(base + (int32_t)(rng() % spread) - spread / 2, 0, 65535),
                      std::clamp<int32_t>(base + (int32_t)(rng() % spread) - spread / 2, 0, 65535),
                      std::clamp<int32_t>(base + (int32_t)(rng() % spread) - spread / 2, 0, 65535)});
  }
  for (const auto& [r, g, b] : pixels) {
    // The word has the memory layout of a 16-bit pixel: blue in the lowest bits, then green, red
    // and an opaque alpha.
    const uint64_t word = (uint64_t)b | (uint64_t)g << 16 | (uint64_t)r << 32 | 0xFFFFull << 48;
    ASSERT_EQ(ColourRangeHue(r, g, b), RGBToHueLightness(word, nullptr)) << r << " " << g << " " << b;
  }
}

TEST(ColourRangeWeights, TheRedPresetCoversHuesWithin4096OfZeroAcrossTheWrap) {
  std::vector<uint8_t> w(65536);
  BuildHueWeights(kRedHandles, kRedOffset, w.data());
  // The two ends of the plateau belong to it: 4096 + 20000 is 24096, the third handle, which still
  // weighs 255.
  for (int32_t h : {0, 1, 4096, 65535, 65536 - 4096}) EXPECT_EQ(w[h], 255) << h;
  // One step outside is already below full weight, because the ramp truncates: 255 x 8191 / 8192
  // becomes 254. At 64 steps out it is 255 x 8128 / 8192, about 253, so the ramp must be gentle as
  // well.
  for (int32_t h : {4096 + 64, 65536 - 4097}) EXPECT_LT(w[h], 255) << h;
  EXPECT_GT(w[4096 + 64], 240);
  // The outer ramps end 8192 further out; green and blue are out.
  for (int32_t h : {4096 + 8192, 65536 - 4096 - 8192, 16384, 21760, 43520}) EXPECT_EQ(w[h], 0) << h;
  // Magenta-red from the negative side of the red sextant reaches the table through the wrap.
  const uint64_t purplishRed = 20000ull | 0ull << 16 | 65535ull << 32;
  const int64_t h = RGBToHueLightness(purplishRed, nullptr);
  ASSERT_LT(h, 0);
  // The mask turns a negative hue into its place on the circle, as -3000 becomes 62536. Without it
  // the index would lie before the table.
  EXPECT_EQ(w[h & 0xFFFF], 255);
}

// A rising or falling ramp of zero width must not divide by that width. The plateau then includes
// its lower handle and excludes its upper one: 1000 and 2999 weigh 255, 999 and 3000 weigh 0. When
// all four handles meet nothing is selected, yet a peak between two real ramps, as at 2000, still
// reaches 255.
TEST(ColourRangeWeights, HandlesThatMeetMakeStepsNotDivisions) {
  struct Case {
    int32_t handles[4];
    int32_t hue;
    uint8_t weight;
  } cases[] = {
      {{1000, 1000, 3000, 3000}, 999, 0},     {{1000, 1000, 3000, 3000}, 1000, 255},
      {{1000, 1000, 3000, 3000}, 2999, 255},  {{1000, 1000, 3000, 3000}, 3000, 0},
      {{1000, 2000, 2000, 3000}, 2000, 255},  {{1000, 2000, 2000, 3000}, 1500, 127},
      {{5000, 5000, 5000, 5000}, 5000, 0},    {{5000, 5000, 5000, 5000}, 4999, 0},
      {{0, 0, 65536, 65536}, 0, 255},         {{0, 0, 65536, 65536}, 65535, 255},
      {{65536, 65536, 65536, 65536}, 65535, 0},
  };
  std::vector<uint8_t> w(65536);
  for (const Case& c : cases) {
    // With offset 0 a hue is its own position among the handles, so the cases can name positions
    // directly. For 1500 between 1000 and 2000 the ramp gives 255 x 500 / 1000 = 127, truncated.
    BuildHueWeights(c.handles, 0, w.data());
    EXPECT_EQ(w[c.hue], c.weight) << c.handles[0] << "/" << c.handles[1] << "/" << c.handles[2] << "/"
                                  << c.handles[3] << " at " << c.hue;
  }
}

TEST(ColourRangeWeights, GreyNeverEntersAndBlackAndNearWhiteFadeOut) {
  std::vector<uint8_t> w(65536);
  // With every hue at 255, whatever falls below 255 here comes from the pixel's own greyness or
  // lightness.
  BuildHueWeights(kEverywhere, 0, w.data());
  // A saturated colour of middle lightness is fully in.
  EXPECT_EQ(HueMembership(65535, 0, 0, w.data()), 255u);
  EXPECT_EQ(HueMembership(0, 40000, 20000, w.data()), 255u);
  // Equal channels have no hue, so the result is 0 at any lightness, even though the table would
  // admit every hue.
  for (int32_t v : {0, 1, 200, 32768, 60000, 65535}) EXPECT_EQ(HueMembership(v, v, v, w.data()), 0u) << v;
  // Lightness below 256 and above 60000 scales the membership down toward 0.
  const uint32_t dark = HueMembership(120, 0, 0, w.data()), darker = HueMembership(20, 0, 0, w.data());
  // The assertions fix the order and not the values: the darker pixel must weigh less than the
  // dark one, which itself is no longer full.
  EXPECT_LT(dark, 255u);
  EXPECT_LT(darker, dark);
  const uint32_t pale = HueMembership(65535, 62000, 62000, w.data()), paler = HueMembership(65535, 65000, 65000, w.data());
  EXPECT_LT(pale, 255u);
  EXPECT_LT(paler, pale);
  // A spread of one unit still yields a hue, so here it is the fade near white that has to bring
  // the result to 0.
  EXPECT_EQ(HueMembership(65535, 65534, 65534, w.data()), 0u);
}

TEST(ColourRangeWeights, TonalBandsFollowTheLevelsAndUnite) {
  // The table turns 8-bit levels into 16-bit linear luminance, which is what indexes the weights.
  // Shadows are full below a and gone at b, midtones are full from b to c and gone below a and
  // from d on, and highlights start at c and are full from d.
  const int32_t a = SrgbDecodeTable[64], b = SrgbDecodeTable[100], c = SrgbDecodeTable[160], d = SrgbDecodeTable[192];
  struct Case {
    int highlight, midtone, shadow;
    int32_t luminance;
    uint8_t weight;
  } cases[] = {
      {1, 0, 0, c - 1, 0},   {1, 0, 0, d, 255},     {1, 0, 0, 65535, 255}, {0, 1, 0, a - 1, 0},
      {0, 1, 0, b, 255},     {0, 1, 0, c - 1, 255}, {0, 1, 0, d, 0},       {0, 0, 1, 0, 255},
      {0, 0, 1, a - 1, 255}, {0, 0, 1, b, 0},       {1, 0, 1, 0, 255},     {1, 0, 1, 65535, 255},
      {1, 0, 1, (b + c) / 2, 0},
  };
  std::vector<uint8_t> w(65536);
  for (const Case& k : cases) {
    BuildToneWeights(k.highlight, k.midtone, k.shadow, w.data());
    EXPECT_EQ(w[k.luminance], k.weight) << k.highlight << k.midtone << k.shadow << " at " << k.luminance;
  }
  // Halfway up a ramp is about half; united bands take u + e - u e / 255.
  BuildToneWeights(1, 0, 0, w.data());
  // w now holds the highlight weights alone and stays so for the union check below. The tolerance
  // covers the rounding of the midpoint and of the ramp.
  EXPECT_NEAR(w[(c + d) / 2], 127, 2);
  std::vector<uint8_t> mid(65536), all(65536);
  BuildToneWeights(0, 1, 0, mid.data());
  BuildToneWeights(1, 1, 0, all.data());
  // A third of the way from c to d both bands are partial, which tells the union from a sum or a
  // maximum. With highlights near 85 and midtones near 170 the union is 85 + 170 - 56 = 199, where
  // a sum would give 255 and a maximum 170.
  const int32_t y = c + (d - c) / 3;
  EXPECT_EQ(all[y], w[y] + mid[y] - w[y] * mid[y] / 255);
}

// ---------------------------------------------------------------------------------------
// The selection

// The edge filter written plainly over a whole box of values.
void ReferenceEdgeFilter(const ImageBGRA16& layer, int32_t x0, int32_t y0, int32_t bw, int32_t bh, ImageMask8& m) {
  // The layer is read at box coordinates, so the box's top left corner must be the layer's own:
  // the layer may not be cut off at the left or top. Brightness is the luminance (6 green + 3 red
  // + blue) / 10, encoded to an 8-bit level.
  auto bright = [&](int32_t x, int32_t y) {
    const uint16_t* p = layer.Pixel(x, y);
    return (int32_t)SrgbEncodeTable[(6 * p[1] + 3 * p[2] + p[0]) / 10];
  };
  // Starting from a copy keeps the bytes outside the box as they were. The indexing below relies
  // on mask rows lying one after another without padding.
  std::vector<uint8_t> out(Bytes(m));
  for (int32_t y = 0; y < bh; ++y)
    for (int32_t x = 0; x < bw; ++x) {
      uint8_t& v = out[(size_t)(y0 + y) * m.width + x0 + x];
      // A border pixel lacks some of its eight neighbours, so it is set to 0 instead of being
      // filtered.
      if (x == 0 || y == 0 || x == bw - 1 || y == bh - 1) {
        v = 0;
        continue;
      }
      // The row above minus the row below gives the vertical difference; gx does the same with the
      // columns to the left and right.
      const int32_t gy = bright(x - 1, y - 1) + bright(x, y - 1) + bright(x + 1, y - 1) - bright(x - 1, y + 1) -
                         bright(x, y + 1) - bright(x + 1, y + 1);
      const int32_t gx = bright(x - 1, y - 1) + bright(x - 1, y) + bright(x - 1, y + 1) - bright(x + 1, y - 1) -
                         bright(x + 1, y) - bright(x + 1, y + 1);
      // The stronger of the two differences scales the value. Three neighbours can add up to 765,
      // hence the cap at 255. A value of 200 with a difference of 51 becomes 200 x 51 / 255 = 40.
      v = (uint8_t)(v * std::min(255, std::max(std::abs(gx), std::abs(gy))) / 255);
    }
  std::memcpy(m.data, out.data(), out.size());
}

TEST(ColourRangeSelection, EachPixelIsHueTimesToneInsideTheLayerAndZeroOutside) {
  ImageBGRA16 layer = Busy(60, 40, 3);
  ColourRangeSpec spec;
  spec.hue = 1;
  // Leaving the midtones out puts a gap in the tone table, so hue and tone both have to reject
  // pixels.
  spec.shadow = spec.highlight = 1;
  std::copy(std::begin(kRedHandles), std::end(kRedHandles), spec.handles);
  spec.offset = kRedOffset;
  ImageMask8 m;
  // The layer hangs over the canvas's left and bottom edges.
  ASSERT_EQ(CSelColorDlg::BuildSelection(spec, layer, -10, 20, 80, 50, &m), 1);
  ASSERT_EQ(m.width, 80);
  ASSERT_EQ(m.height, 50);
  std::vector<uint8_t> hw(65536), tw(65536);
  BuildHueWeights(spec.handles, spec.offset, hw.data());
  BuildToneWeights(1, 0, 1, tw.data());
  int selected = 0;
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x = 0; x < 80; ++x) {
      // Canvas column 0 shows layer column 10, and canvas row 20 shows layer row 0. On this canvas
      // lx is at least 10 and ly at most 29, so the right end and the top of the layer are the two
      // limits left to test.
      const int32_t lx = x + 10, ly = y - 20;
      uint32_t want = 0;
      if (lx < 60 && ly >= 0) {
        const uint16_t* p = layer.Pixel(lx, ly);
        // The two weights multiply and the division truncates: 200 and 128 give 25600 / 255 = 100.
        want = HueMembership(p[2], p[1], p[0], hw.data()) * tw[(6 * p[1] + 3 * p[2] + p[0]) / 10] / 255;
      }
      ASSERT_EQ(m.Pixel(x, y)[0], want) << x << "," << y;
      selected += want > 0;
    }
  // Two masks full of zeros would also agree, so the comparison counts for something only if
  // enough pixels are selected.
  EXPECT_GT(selected, 20) << "the fixture selects something";
  // Nothing checked builds nothing.
  EXPECT_EQ(CSelColorDlg::BuildSelection(ColourRangeSpec{}, layer, 0, 0, 80, 50, &m), 0);
  m.Free();
  layer.Free();
}

TEST(ColourRangeSelection, TheEdgeFilterMatchesItsPlainFormAndOneThread) {
  // Tall enough for many bands; the layer is offset so the box starts inside the canvas.
  ImageBGRA16 layer = Busy(301, 700, 9);
  ColourRangeSpec spec;
  spec.hue = spec.highlight = spec.midtone = spec.edge = 1;
  std::copy(std::begin(kEverywhere), std::end(kEverywhere), spec.handles);
  ImageMask8 plain, filtered, single;
  ColourRangeSpec noEdge = spec;
  noEdge.edge = 0;
  // The expected mask is built in two steps, hue and tone first and then the plain filter over the
  // layer's box. The layer lies wholly inside the canvas (5 + 301 <= 310 and 3 + 700 <= 705), as
  // the plain filter needs.
  ASSERT_EQ(CSelColorDlg::BuildSelection(noEdge, layer, 5, 3, 310, 705, &plain), 1);
  ReferenceEdgeFilter(layer, 5, 3, 301, 700, plain);
  ASSERT_EQ(CSelColorDlg::BuildSelection(spec, layer, 5, 3, 310, 705, &filtered), 1);
  EXPECT_TRUE(Bytes(filtered) == Bytes(plain));
  {
    // The limit holds for this scope. The filter reads the rows above and below each pixel, so a
    // band that mishandled its neighbours' rows would show up as a difference between the threaded
    // mask and this one.
    platform::ParallelLimit one(1);
    ASSERT_EQ(CSelColorDlg::BuildSelection(spec, layer, 5, 3, 310, 705, &single), 1);
  }
  EXPECT_TRUE(Bytes(filtered) == Bytes(single));
  plain.Free();
  filtered.Free();
  single.Free();
  layer.Free();
}

TEST(ColourRangeSelection, TheVectorRowsGiveThePlainRowsBytes) {
  // Every kind of pixel: random over the whole range, greys, near black, near white, and
  // channels that tie for the largest.
  std::mt19937 rng(17);
  ImageBGRA16 layer;
  // The odd width of 203 leaves pixels over after whole groups of 4, 8 or 16, so the end of each
  // row is compared as well.
  ASSERT_EQ(layer.Create(203, 61), 1);
  for (int32_t y = 0; y < 61; ++y)
    for (int32_t x = 0; x < 203; ++x) {
      uint16_t* p = layer.Pixel(x, y);
      const uint32_t kind = rng() % 6, base = rng() % 65536;
      for (int c = 0; c < 3; ++c) {
        // A value is drawn even for the kinds that do not use it, which keeps the random sequence
        // in step for the following pixels.
        const uint32_t v = rng();
        // The last kind sets blue to the base and the other two to its complement. A base of 20000
        // makes green and red tie for the largest at 45535, and a base of 50000 makes them tie for
        // the smallest at 15535.
        p[c] = kind == 0 ? (uint16_t)v
               : kind == 1 ? (uint16_t)base
               : kind == 2 ? (uint16_t)(v % 300)
               : kind == 3 ? (uint16_t)(65535 - v % 6000)
               : kind == 4 ? (uint16_t)std::clamp<int64_t>((int64_t)base + (int64_t)(v % 64) - 32, 0, 65535)
                           : (uint16_t)(c == 0 ? base : 65535 - base);
      }
      p[3] = 0xFFFF;
    }
  // Every feature not named here stays 0, so code that asks for wider vector instructions finds
  // none.
  CpuFeatures plain{};
  plain.sse2 = 1;
  plain.processorCount = 1;
  plain.vectorWidth = 4;
  for (int variant = 0; variant < 5; ++variant) {
    SCOPED_TRACE(variant);
    ColourRangeSpec spec;
    spec.hue = 1;
    // The variants are hue alone, hue with highlights and shadows, hue with midtones, hue with
    // edges, and hue with highlights and edges.
    spec.highlight = variant == 1 || variant == 4;
    spec.midtone = variant == 2;
    spec.shadow = variant == 1;
    spec.edge = variant >= 3;
    const int32_t skin[4] = {14563, 16803, 24925, 29966};
    // Odd variants take every hue and even ones the skin range, so the comparison covers both a
    // flat table and one with ramps and a wrapping offset.
    std::copy(variant % 2 ? std::begin(kEverywhere) : skin, (variant % 2 ? std::begin(kEverywhere) : skin) + 4,
              spec.handles);
    spec.offset = variant % 2 ? 0 : 18204;
    ImageMask8 vector, scalar;
    ASSERT_EQ(CSelColorDlg::BuildSelection(spec, layer, 0, 0, 203, 61, &vector), 1);
    {
      // The override must end with this block; otherwise the next variant's first run would also
      // be plain and the comparison would prove nothing.
      CpuFeaturesOverrideScope noVectors(&plain);
      ASSERT_EQ(CSelColorDlg::BuildSelection(spec, layer, 0, 0, 203, 61, &scalar), 1);
    }
    EXPECT_TRUE(Bytes(vector) == Bytes(scalar));
    vector.Free();
    scalar.Free();
  }
  layer.Free();
}

TEST(ColourRangeSelection, EdgeAloneSelectsTheLayersEdgesAtFullStrength) {
  // Dark left half, light right half: one vertical edge.
  ImageBGRA16 layer = Flat(40, 30, 2000, 2000, 2000);
  // Levels 2000 and 60000 encode to about 49 and 245. Three neighbours on each side differ by some
  // 588 in all, which is capped at 255, so the edge comes out at full strength.
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 20; x < 40; ++x) std::fill(layer.Pixel(x, y), layer.Pixel(x, y) + 3, 60000);
  ColourRangeSpec spec;
  spec.edge = 1;
  ImageMask8 m;
  ASSERT_EQ(CSelColorDlg::BuildSelection(spec, layer, 0, 0, 40, 30, &m), 1);
  for (int32_t y = 1; y < 29; ++y) {
    // Columns 19 and 20 both have neighbours on either side of the step, so the edge is two pixels
    // wide. Columns 10 and 30 see equal neighbours and drop to 0.
    EXPECT_EQ(m.Pixel(19, y)[0], 255) << y;
    EXPECT_EQ(m.Pixel(20, y)[0], 255) << y;
    EXPECT_EQ(m.Pixel(10, y)[0], 0) << y;
    EXPECT_EQ(m.Pixel(30, y)[0], 0) << y;
  }
  // The box's border rows and columns are 0.
  EXPECT_EQ(m.Pixel(19, 0)[0], 0);
  EXPECT_EQ(m.Pixel(20, 29)[0], 0);
  // A layer of two columns has no inside to filter: edge alone keeps it whole.
  ImageBGRA16 thin = Flat(2, 30, 100, 200, 300);
  // The layer covers canvas columns 3 and 4. The plain filter above would zero both as border
  // columns, while here the filter is left out and they keep 255. The same mask object is reused
  // at the new canvas size.
  ASSERT_EQ(CSelColorDlg::BuildSelection(spec, thin, 3, 0, 10, 30, &m), 1);
  EXPECT_EQ(m.Pixel(3, 10)[0], 255);
  EXPECT_EQ(m.Pixel(5, 10)[0], 0);
  m.Free();
  thin.Free();
  layer.Free();
}

// ---------------------------------------------------------------------------------------
// The dialog on an editor page

class SelColorDlgTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    // A skip in the base class returns from the base's SetUp alone, so this one has to stop by
    // itself.
    if (IsSkipped()) return;
    InitColorTables();
  }
  // An editor page on a picture: red left third, grey middle, blue right third.
  CSEditPage* OpenStripes(int32_t w = 90, int32_t h = 40) {
    // At the default width the red columns are 0..29, the grey ones 30..59 and the blue ones
    // 60..89. The tests below pick their sample columns from these ranges.
    ImageBGRA16 img = Flat(w, h, 30000, 30000, 30000);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint16_t* p = img.Pixel(x, y);
        if (x < w / 3) p[0] = 0, p[1] = 0, p[2] = 60000;
        else if (x >= 2 * w / 3) p[0] = 60000, p[1] = 0, p[2] = 0;
      }
    CQWDoc doc;
    MakeDocument(doc, img);
    return OpenDocument(doc);
  }
  // Initialises the dialog without DoModal, so no message loop runs and the test delivers each
  // message itself, timer ticks included. A failed assertion here leaves this helper, not the
  // calling test.
  void OpenDialog(CSelColorDlg& d) {
    RECT r{};
    ASSERT_EQ(d.Create(kSelColorTemplate, &r), 1);
    ASSERT_EQ(d.OnInitDialog(), 1);
  }
  static void Send(CSelColorDlg& d, int32_t id, uint64_t wParam, CSprite* sender = nullptr) {
    d.OnNotify(SpriteMessage{sender, &d, id, 0, wParam, 0});
  }
  // Checks or unchecks |id| as a click does, and tells the dialog.
  static void SetCheck(CSelColorDlg& d, int32_t id, int on) {
    auto* box = dynamic_cast<CSCheckBox*>(d.GetControl(id));
    ASSERT_NE(box, nullptr) << id;
    // The new state goes in before the message, which carries the control's id but not its state.
    box->m_checkState = on;
    Send(d, SM_CHECK_CHANGED, (uint64_t)id, box);
  }
  static int Checked(CSelColorDlg& d, int32_t id) {
    auto* box = dynamic_cast<CSCheckBox*>(d.GetControl(id));
    // A control that is missing or is no check box counts as unchecked.
    return box && box->m_checkState.load() ? 1 : 0;
  }
  // Replaces the document's selection with the columns from |from| up to but not including |to|,
  // over the full height.
  static void SelectColumns(CQWDoc& doc, int32_t from, int32_t to, uint8_t value = 255) {
    ASSERT_EQ(doc.selection.Create(doc.width, doc.height), 1);
    std::memset(doc.selection.data, 0, doc.selection.byteSize);
    for (int32_t y = 0; y < doc.height; ++y) std::memset(doc.selection.Row(y) + from, value, (size_t)(to - from));
  }
  static int LastAreaCount(const CQWDoc& doc) {
    // The stored name is the looked-up text for the key, so the count compares against the same
    // lookup, by content.
    const std::u16string name = LookupString(u"Lastarea");
    return (int)std::count_if(doc.namedMasks.begin(), doc.namedMasks.end(),
                              [&](const auto& m) { return std::u16string(m->name) == name; });
  }
};

TEST_F(SelColorDlgTest, OpensWithItsDefaultsAndEdgeStartsOnItsOwn) {
  ASSERT_NE(OpenStripes(), nullptr);
  CSelColorDlg d;
  OpenDialog(d);
  EXPECT_EQ(Checked(d, kSelColorFromAllId), 1);
  EXPECT_EQ(Checked(d, kSelColorReplaceId), 1);
  EXPECT_EQ(Checked(d, kSelColorTransparentModeId), 1);
  EXPECT_EQ(Checked(d, kSelColorHueId), 0);
  EXPECT_EQ(d.m_rangeSelector.m_acceptsInput.load(), 0);
  EXPECT_FALSE(d.GetControl(kSelColorPreviewButtonId)->m_visible.load());
  // The selector lies under the hue check; the preview fills the right column.
  const RECT check = d.GetControl(kSelColorHueId)->Bounds(), sel = d.m_rangeSelector.Bounds();
  EXPECT_EQ(sel.top, check.bottom + 10);
  EXPECT_EQ(sel.bottom - sel.top, 32);
  EXPECT_EQ(d.m_previewView.Bounds().top, 40);

  SetCheck(d, kSelColorHueId, 1);
  EXPECT_EQ(d.m_bHue, 1);
  EXPECT_EQ(d.m_rangeSelector.m_acceptsInput.load(), 1);
  SetCheck(d, kSelColorShadowId, 1);
  // Checking the edges clears hue and the three tones, and with hue gone the range selector stops
  // taking input. The shadow check before it makes sure there is a tone to clear.
  SetCheck(d, kSelColorEdgeId, 1);
  EXPECT_EQ(d.m_bEdge, 1);
  for (int32_t id : {kSelColorHueId, kSelColorHighlightId, kSelColorMidtoneId, kSelColorShadowId})
    EXPECT_EQ(Checked(d, id), 0) << id;
  EXPECT_EQ(d.m_rangeSelector.m_acceptsInput.load(), 0);
  // Hue may come back beside the edges.
  SetCheck(d, kSelColorHueId, 1);
  EXPECT_EQ(d.m_bEdge, 1);
  EXPECT_EQ(d.m_bHue, 1);

  // Radios: one of each group.
  SetCheck(d, kSelColorSubtractId, 1);
  SetCheck(d, kSelColorFromSelectionId, 1);
  // Choosing in one radio group must leave the other alone, so both are changed before either is
  // checked.
  EXPECT_EQ(d.m_nCombine, kSelColorSubtract);
  EXPECT_EQ(d.m_bFromAll, 0);
  EXPECT_EQ(Checked(d, kSelColorReplaceId), 0);
  EXPECT_EQ(Checked(d, kSelColorFromAllId), 0);
}

TEST_F(SelColorDlgTest, PresetsSetTheRangeAndTheChecksAndListEachItemOnce) {
  ASSERT_NE(OpenStripes(), nullptr);
  CSelColorDlg d;
  OpenDialog(d);
  SetCheck(d, kSelColorHighlightId, 1);
  SetCheck(d, kSelColorEdgeId, 1);
  Send(d, SM_MENU_COMMAND, kColourPresetGreen, &d.m_presetMenu);
  // Green shares red's outer handle and differs by its offset: hue 21760 + 63776 = 85536, which
  // wraps to 20000, the centre of the range.
  EXPECT_EQ(d.m_rangeSelector.m_offset.load(), 63776);
  EXPECT_EQ(d.m_rangeSelector.m_handles[3].load(), 32288);
  EXPECT_EQ(d.m_bHue, 1);
  // The flags are 0 or 1, so a sum of 0 means that each one is off, including the edge check set
  // just before.
  EXPECT_EQ(d.m_bEdge + d.m_bHighlight + d.m_bShadow + d.m_bMidtone, 0);
  EXPECT_EQ(Checked(d, kSelColorHueId), 1);
  EXPECT_EQ(d.m_bPreviewDirty, 1);
  Send(d, SM_MENU_COMMAND, kColourPresetSkin, &d.m_presetMenu);
  EXPECT_EQ(d.m_bMidtone, 1);
  EXPECT_EQ(d.m_rangeSelector.m_handles[0].load(), 14563);
  EXPECT_EQ(d.m_rangeSelector.m_offset.load(), 18204);

  d.ShowPresetMenu();
  // Opening the menu a second time must not append the items again: seven presets and one
  // separator stay eight.
  d.ShowPresetMenu();
  ASSERT_EQ(d.m_presetMenu.ItemCount(), 8);
  const char16_t* letters[] = {u"R", u"Y", u"G", u"C", u"B", u"M", u"", u"S"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(std::u16string(d.m_presetMenu.Item(i)->keyText), letters[i]) << i;
    EXPECT_EQ(d.m_presetMenu.Item(i)->separator, i == 6 ? 1 : 0) << i;
  }
  EXPECT_EQ(d.m_presetMenu.Item(7)->commandId, kColourPresetSkin);
  d.m_presetMenu.Close(0);
}

TEST_F(SelColorDlgTest, ThePreviewFollowsTheTimerAfterAChangeAndShowsBothModes) {
  CSEditPage* page = OpenStripes();
  ASSERT_NE(page, nullptr);
  CSelColorDlg d;
  OpenDialog(d);
  // Nothing checked: a tick builds nothing.
  Send(d, SM_DIALOG_TIMER, 0, &d);
  EXPECT_TRUE(d.m_preview.IsEmpty());
  // A preset marks the preview as out of date without building it; the dialog's next own tick does
  // the work and clears the mark.
  Send(d, SM_MENU_COMMAND, kColourPresetRed, &d.m_presetMenu);
  // Ticks from elsewhere do not count.
  Send(d, SM_DIALOG_TIMER, 0, nullptr);
  EXPECT_TRUE(d.m_preview.IsEmpty());
  Send(d, SM_DIALOG_TIMER, 0, &d);
  ASSERT_FALSE(d.m_preview.IsEmpty());
  EXPECT_EQ(d.m_bPreviewDirty, 0);
  EXPECT_EQ(d.m_previewView.m_picture.load(), &d.m_preview);
  // Transparent: red shows as itself, the grey middle as the checkerboard.
  const uint8_t* red = d.m_preview.Pixel(5, 5);
  // Preview pixels are 8-bit in the order blue, green, red, alpha, so index 2 is red.
  EXPECT_GT(red[2], 200);
  EXPECT_LT(red[1], 40);
  // The two columns lie in the unselected grey stripe, eight pixels apart, on squares of different
  // shade. Alpha is 255 because the checkerboard is painted into the picture.
  for (auto [x, grey] : {std::pair<int32_t, uint8_t>{40, 160}, {48, 240}}) {
    const uint8_t* p = d.m_preview.Pixel(x, 2);
    EXPECT_EQ(p[0], grey) << x;
    EXPECT_EQ(p[1], grey) << x;
    EXPECT_EQ(p[3], 255);
  }
  // Mask mode at once: the selection as grey.
  SetCheck(d, kSelColorMaskModeId, 1);
  EXPECT_EQ(d.m_nPreviewMode, kSelColorPreviewMask);
  EXPECT_EQ(d.m_preview.Pixel(5, 5)[0], 255);
  EXPECT_EQ(d.m_preview.Pixel(45, 5)[0], 0);
  EXPECT_EQ(d.m_preview.Pixel(80, 5)[0], 0);
  // Only the current selection: the preview is limited to it at the next tick.
  SelectColumns(page->m_doc, 0, 10);
  SetCheck(d, kSelColorFromSelectionId, 1);
  EXPECT_EQ(d.m_bPreviewDirty, 1);
  Send(d, SM_DIALOG_TIMER, 0, &d);
  EXPECT_EQ(d.m_preview.Pixel(5, 5)[0], 255);
  EXPECT_EQ(d.m_preview.Pixel(15, 5)[0], 0);
}

TEST_F(SelColorDlgTest, OkWithoutAnyCheckAsksAndStays) {
  CSEditPage* page = OpenStripes();
  ASSERT_NE(page, nullptr);
  CSelColorDlg d;
  OpenDialog(d);
  // The dialog asks and stays open: the result remains 0 and the document's selection is
  // untouched.
  d.OnOK();
  EXPECT_EQ(d.m_result.load(), 0);
  ASSERT_EQ(EditorAnswers::asked.size(), 1u);
  EXPECT_EQ(EditorAnswers::asked[0], LookupString(u"atleastonesel"));
  EXPECT_TRUE(page->m_doc.selection.IsEmpty());
  // The hidden preview button asks the same.
  Send(d, SM_BUTTON_CLICKED, kSelColorPreviewButtonId);
  EXPECT_EQ(EditorAnswers::asked.size(), 2u);
}

TEST_F(SelColorDlgTest, OkCombinesWithTheSelectionAndKeepsTheOldOneAsLastArea) {
  struct Case {
    int32_t preset, combine;
    int fromAll;
    bool selection;  // columns 20..70 selected before
    // Expected at a red column (5), a grey one (40), a blue one (80) and a selected red one (25).
    uint8_t red, grey, blue, selectedRed;
  } cases[] = {
      {kColourPresetRed, kSelColorReplace, 1, false, 255, 0, 0, 255},
      {kColourPresetRed, kSelColorAdd, 1, false, 255, 0, 0, 255},
      // Nothing to subtract from: the computed selection itself.
      {kColourPresetRed, kSelColorSubtract, 1, false, 255, 0, 0, 255},
      {kColourPresetRed, kSelColorReplace, 1, true, 255, 0, 0, 255},
      {kColourPresetRed, kSelColorAdd, 1, true, 255, 255, 0, 255},
      {kColourPresetRed, kSelColorSubtract, 1, true, 0, 255, 0, 0},
      // Limited to the selection, red outside it is not taken.
      {kColourPresetRed, kSelColorReplace, 0, true, 0, 0, 0, 255},
      // No green anywhere: no selection is left, not an empty mask.
      {kColourPresetGreen, kSelColorReplace, 1, true, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "preset " << c.preset << " combine " << c.combine << " from all " << c.fromAll << " selection "
                                    << c.selection);
    CSEditPage* page = OpenStripes();
    ASSERT_NE(page, nullptr);
    CQWDoc& doc = page->m_doc;
    if (c.selection) {
      // Red in columns 20..29, grey beyond.
      for (int32_t y = 0; y < doc.height; ++y)
        for (int32_t x = 20; x < 30; ++x) {
          uint16_t* p = doc.layers[0]->pixels.Pixel(x, y);
          p[0] = p[1] = 0, p[2] = 60000;
        }
      SelectColumns(doc, 20, 70);
    }
    // The expected growth is counted from here, so masks the document already holds do not matter.
    const int storedBefore = (int)doc.namedMasks.size();
    CSelColorDlg d;
    OpenDialog(d);
    Send(d, SM_MENU_COMMAND, (uint64_t)c.preset, &d.m_presetMenu);
    // The fields are set directly, after the preset message, and OnOK works from them without any
    // radio being clicked.
    d.m_nCombine = c.combine;
    d.m_bFromAll = c.fromAll;
    d.OnOK();
    EXPECT_EQ(d.m_result.load(), 1);
    EXPECT_TRUE(EditorAnswers::asked.empty());
    EXPECT_EQ(doc.changed.load(), 1);
    // This holds for the green case alone. The selection must then be empty, not a mask of zeros.
    if (c.red + c.grey + c.blue + c.selectedRed == 0) {
      EXPECT_TRUE(doc.selection.IsEmpty());
    } else {
      ASSERT_FALSE(doc.selection.IsEmpty());
      EXPECT_EQ(doc.selection.Pixel(5, 7)[0], c.red);
      EXPECT_EQ(doc.selection.Pixel(40, 7)[0], c.grey);
      EXPECT_EQ(doc.selection.Pixel(80, 7)[0], c.blue);
      EXPECT_EQ(doc.selection.Pixel(25, 7)[0], c.selectedRed);
    }
    // "Lastarea" only when there was a selection, and it holds the old one.
    EXPECT_EQ(LastAreaCount(doc), c.selection ? 1 : 0);
    // The total has to grow by the same amount, so a mask stored under some other name would be
    // noticed too.
    EXPECT_EQ((int)doc.namedMasks.size(), storedBefore + (c.selection ? 1 : 0));
    if (c.selection) {
      ImageMask8 kept;
      ASSERT_EQ(kept.Create(doc.width, doc.height), 1);
      // The target needs the document's size before the stored mask is unpacked into it. The
      // newest entry is the last one. Column 40 was in the old selection and column 5 was not,
      // which tells it from the new red selection.
      ASSERT_EQ(FromNamedMask(&kept, doc.namedMasks.back().get()), 1);
      EXPECT_EQ(kept.Pixel(40, 7)[0], 255);
      EXPECT_EQ(kept.Pixel(5, 7)[0], 0);
      kept.Free();
    }
  }
}

TEST_F(SelColorDlgTest, TheColourRangeToolRunsTheDialogOnTheCurrentPage) {
  CSEditPage* page = OpenStripes();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(CreateEditTools());
  // A dialog that picks the red preset and confirms as soon as it runs.
  struct Confirming : CSelColorDlg {
    int OnInitDialog() override {
      if (!CSelColorDlg::OnInitDialog()) return 0;
      // Both messages are posted, so they wait until DoModal runs its loop. Their order matters:
      // the preset has to be in place before button 1 confirms, or the dialog would ask for a
      // check and stay open.
      PostSpriteMessage(this, SM_MENU_COMMAND, kColourPresetRed, 0, &m_presetMenu);
      PostSpriteMessage(this, SM_BUTTON_CLICKED, 1, 0, this);
      return 1;
    }
  };
  // A static variable can be used by the lambda without a capture. It is set to -1 each time
  // because it keeps its value between runs, and -1 shows that the dialog was not run.
  static int result;
  result = -1;
  auto* range = dynamic_cast<CColorRangeTool*>(FindEditTool(kToolColorRange));
  ASSERT_NE(range, nullptr);
  range->m_runDialog = [] {
    Confirming d;
    RECT r{};
    if (!d.Create(kSelColorTemplate, &r)) return 0;
    return result = d.DoModal();
  };
  // The tool does its work while being selected and does not stay current, which is why the call
  // returns 0 and the view has no tool afterwards.
  EXPECT_EQ(page->m_toolPage.SelectTool(range), 0);
  // The tool comes from the shared set of edit tools, so the hook is taken out again before
  // anything else can select it.
  range->m_runDialog = nullptr;
  EXPECT_EQ(result, 1);
  EXPECT_EQ(page->m_view.CurrentTool(), nullptr);
  ASSERT_FALSE(page->m_doc.selection.IsEmpty());
  EXPECT_EQ(page->m_doc.selection.Pixel(5, 5)[0], 255);
  EXPECT_EQ(page->m_doc.selection.Pixel(45, 5)[0], 0);
  ReleaseToolOptionBars();
}

}  // namespace
