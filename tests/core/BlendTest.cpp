/*
 * Exercises pixel blending, flattening and merging on small documents whose results can be worked
 * out by hand. Blend1() drives BlendPixel() alone; MakeDoc() lays a background and AddFilled()
 * puts single-colour layers above it, which the tests move, hide or fade before composing. An
 * operation number is the layer's blend mode minus one. AddLayer() returns the new layer's index
 * plus one, whereas GetLayer() and MergeLayerDown() take the index itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "core/QWDoc.h"

namespace {

uint16_t Blend1(int op, uint16_t b, uint16_t l) {
  uint16_t base[4] = {b, b, b, 0x1111}, layer[4] = {l, l, l, 0x2222}, out[4] = {0, 0, 0, 0x3333};
  BlendPixel(base, layer, out, op);
  EXPECT_EQ(out[0], out[2]);
  EXPECT_EQ(out[3], 0x3333) << "alpha is not written";
  return out[0];
}

void Fill(ImageBGRA16& img, int w, int h, uint16_t b, uint16_t g, uint16_t r, uint16_t a) {
  img.Create(w, h);
  for (uint32_t i = 0; i < img.pixelCount; ++i) {
    uint16_t* p = img.Pixels() + i * 4;
    p[0] = b, p[1] = g, p[2] = r, p[3] = a;
  }
}

// A document of |w| x |h| with an opaque background of grey |bg|.
void MakeDoc(CQWDoc& doc, int w, int h, uint16_t bg) {
  ImageBGRA16 img;
  Fill(img, w, h, bg, bg, bg, 0xFFFF);
  ASSERT_EQ(doc.AddLayer(&img, u"bg", -1), 1);
  img.Free();
}

CQWLayer* AddFilled(CQWDoc& doc, int w, int h, uint16_t v, uint16_t a, int x, int y) {
  ImageBGRA16 img;
  Fill(img, w, h, v, v, v, a);
  // The document keeps its own pixels, so img can be freed before the layer is used. The returned
  // pointer belongs to the document.
  int idx = doc.AddLayer(&img, u"l", -1);
  img.Free();
  CQWLayer* l = doc.GetLayer(idx - 1);
  l->x = x, l->y = y;
  return l;
}

}  // namespace

TEST(BlendTest, PixelOperations) {
  struct Case {
    int op;
    uint16_t b, l, expect;
  };
  // Operation 4 is (b l + 0x7FFF) >> 16, so white on white loses one: 65534. Operation 6 gives
  // 0x4000 x 0x4000 >> 15 = 0x2000, and 7 does the same with both values inverted, then inverts
  // the result. Operation 9 is the mean, tried in both orders.
  const Case cases[] = {
      {0, 1000, 2000, 1000},  {1, 1000, 2000, 2000},   {4, 65535, 65535, 65534},
      {5, 0, 0, 0},           {5, 1234, 65535, 65535}, {5, 65535, 7, 65535},
      {6, 0x4000, 0x4000, 0x2000},
      {7, 0x4000, 0xC000, (uint16_t)(0xFFFF - ((0x3FFF * 0xBFFF) >> 15))},
      {9, 1000, 3000, 2000},  {9, 3000, 1000, 2000},
  };
  for (const Case& c : cases) EXPECT_EQ(Blend1(c.op, c.b, c.l), c.expect) << "op " << c.op;

  // Operation 8 yields the layer itself over a base of 0 and its square root over a base of
  // 0x8000. The step of 97 samples the range instead of running all 65536 values.
  for (int l = 0; l <= 65535; l += 97) {
    EXPECT_NEAR(Blend1(8, 0, (uint16_t)l), l, 1) << "soft light over black";
    if (l >= 4096) {
      EXPECT_EQ(Blend1(8, 0x8000, (uint16_t)l), (uint16_t)(std::sqrt(l / 65535.0) * 65535)) << l;
    }
  }
  EXPECT_DOUBLE_EQ(SoftLightCurve(0.5), 0.5);
  EXPECT_DOUBLE_EQ(SoftLightCurve(0.25), 0.5);
}

TEST(BlendTest, CopyingOperationsTakeTheWholeLayerPixel) {
  // Unlike the blending operations above, these write the fourth value too. By the minus-one rule,
  // modes 0, 3 and 4 map to -1, 2 and 3.
  for (int op : {2, 3, 11, -1}) {
    uint16_t base[4] = {1, 2, 3, 4}, layer[4] = {5, 6, 7, 8}, out[4] = {};
    BlendPixel(base, layer, out, op);
    EXPECT_EQ(std::memcmp(out, layer, 8), 0) << op;
  }
}

TEST(BlendTest, LayerWeightsAndModes) {
  struct Case {
    uint8_t mode, opacity;
    uint16_t alpha, layer, base, expect;
  };
  // The weight is opacity x (alpha >> 8) / 255 in whole numbers, and a channel moves by
  // (difference x weight) >> 8. Opacity 200 and alpha 0x8000 give 200 x 128 / 255 = 100, then
  // -6000000 >> 8 = -23438, so 60000 becomes 36562: the shift rounds down for negative differences
  // too. Normal mode skips this rule at opacity 255 with alpha 0xFFFF, which is why 0xFF80 gives
  // 65279 and not 65535.
  const Case cases[] = {
      {0, 255, 0xFFFF, 65535, 0, 65535},   // full weight takes the layer exactly
      {3, 255, 0xFFFF, 65535, 0, 65535},   // 3 and 4 compose as normal
      {4, 255, 0xFFFF, 40000, 9, 40000},
      {0, 255, 0xFF80, 65535, 0, 65279},   // alpha below 0xFFFF keeps the 255/256 rule
      {0, 254, 0xFFFF, 65535, 0, (uint16_t)((65535 * 254) >> 8)},
      {6, 255, 0xFFFF, 65535, 0, 65279},   // screen at full weight: 255/256 of the way
      {0, 128, 0xFFFF, 65535, 1000, (uint16_t)(1000 + ((64535 * 128) >> 8))},
      {0, 200, 0x8000, 0, 60000, (uint16_t)(60000 + ((-60000 * (200 * 128 / 255)) >> 8))},
      {0, 0, 0xFFFF, 65535, 1234, 1234},   // opacity 0
      {0, 255, 0x00FF, 65535, 1234, 1234}, // alpha below 0x100
      {5, 255, 0xFFFF, 65535, 30000, (uint16_t)(30000 + (((30000 - 30000) * 255) >> 8))},
  };
  for (const Case& c : cases) {
    CQWDoc doc;
    MakeDoc(doc, 4, 3, c.base);
    CQWLayer* l = AddFilled(doc, 4, 3, c.layer, c.alpha, 0, 0);
    l->blendMode = c.mode;
    l->opacity = c.opacity;
    ImageBGRA16 comp;
    Fill(comp, 4, 3, c.base, c.base, c.base, 0x4321);
    doc.BlendLayer(&comp, l);
    EXPECT_EQ(comp.Pixel(2, 1)[1], c.expect) << "mode " << (int)c.mode << " opacity " << (int)c.opacity;
    EXPECT_EQ(comp.Pixel(2, 1)[3], 0x4321);
    comp.Free();
  }
}

TEST(BlendTest, LayerOutsideTheCanvasIsClipped) {
  CQWDoc doc;
  MakeDoc(doc, 10, 8, 0);
  // The layer spans x -3 to 2 and y 5 to 10, so columns 0 to 2 of rows 5 to 7 remain on the 10 x 8
  // canvas.
  CQWLayer* l = AddFilled(doc, 6, 6, 50000, 0xFFFF, -3, 5);
  ImageBGRA16 comp;
  Fill(comp, 10, 8, 0, 0, 0, 0xFFFF);
  doc.BlendLayer(&comp, l);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(comp.Pixel(x, y)[0], (x < 3 && y >= 5) ? 50000 : 0) << x << "," << y;
  l->x = 20;  // entirely off the canvas
  doc.BlendLayer(&comp, l);
  comp.Free();
}

TEST(BlendTest, FlattenFillsAndSkipsHiddenLayers) {
  CQWDoc doc;
  MakeDoc(doc, 5, 5, 1000);
  doc.GetLayer(0)->visible = 0;
  AddFilled(doc, 2, 2, 7000, 0xFFFF, 0, 0);
  CQWLayer* hidden = AddFilled(doc, 5, 5, 9, 0xFFFF, 0, 0);
  hidden->visible = 0;
  ImageBGRA16 out;
  // The top 16 bits of the fill are its alpha. With the background hidden the fill shows at (4,
  // 4), and its alpha also survives under the 2 x 2 layer, because blending leaves alpha alone.
  ASSERT_EQ(doc.Flatten(&out, 0x1234FFFFFFFFFFFFull), 1);
  ASSERT_EQ(out.width, 5);
  EXPECT_EQ(out.Pixel(0, 0)[0], 7000);
  EXPECT_EQ(out.Pixel(0, 0)[3], 0x1234);
  EXPECT_EQ(out.Pixel(4, 4)[0], 0xFFFF);
  EXPECT_EQ(out.Pixel(4, 4)[3], 0x1234);
  out.Free();
}

TEST(BlendTest, LargeFlattenMatchesPerPixelComposition) {
  // Big enough to be split over threads; every pixel must equal the one-pixel rule.
  const int w = 701, h = 257;
  CQWDoc doc;
  ImageBGRA16 bg;
  bg.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t* p = bg.Pixel(x, y);
      p[0] = (uint16_t)(x * 93), p[1] = (uint16_t)(y * 255), p[2] = (uint16_t)(x * y), p[3] = 0xFFFF;
    }
  ASSERT_EQ(doc.AddLayer(&bg, u"bg", -1), 1);
  ImageBGRA16 top;
  // Moved to (30, -10), this covers columns 30 to 680 and all 257 rows. Uncovered strips remain
  // left and right, and the check below needs no test on ly.
  top.Create(w - 50, h + 20);
  for (int y = 0; y < top.height; ++y)
    for (int x = 0; x < top.width; ++x) {
      uint16_t* p = top.Pixel(x, y);
      p[0] = (uint16_t)(y * 211), p[1] = (uint16_t)(x * 37), p[2] = 40000, p[3] = (uint16_t)((x * 131 + y) * 7);
    }
  int idx = doc.AddLayer(&top, u"top", -1);
  CQWLayer* l = doc.GetLayer(idx - 1);
  l->x = 30, l->y = -10, l->blendMode = BlendOverlay, l->opacity = 200;

  ImageBGRA16 out;
  ASSERT_EQ(doc.Flatten(&out, ~0ull), 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t s[4];
      std::memcpy(s, bg.Pixel(x, y), 8);
      int lx = x - 30, ly = y + 10;
      if (lx >= 0 && lx < top.width) {
        const uint16_t* r = top.Pixel(lx, ly);
        uint16_t e[4];
        BlendPixel(s, r, e, BlendOverlay - 1);
        // At most 200 x 255 / 255 = 200, so the full-weight copy never applies here.
        int wgt = 200 * (r[3] >> 8) / 255;
        for (int c = 0; c < 3; ++c) s[c] = (uint16_t)(s[c] + (((e[c] - s[c]) * wgt) >> 8));
      }
      // Six bytes: the three colours without alpha.
      ASSERT_EQ(std::memcmp(out.Pixel(x, y), s, 6), 0) << x << "," << y;
    }
  out.Free();
  bg.Free();
  top.Free();
}

TEST(BlendTest, MergeDownRemovesEmptyLayers) {
  CQWDoc doc;
  MakeDoc(doc, 8, 8, 500);
  CQWLayer* low = AddFilled(doc, 4, 4, 3000, 0xFFFF, 1, 1);
  uint32_t lowId = low->id;
  AddFilled(doc, 4, 4, 9000, 0, 2, 2);  // fully transparent
  // The argument is the upper layer's index. An upper layer without content disappears and the
  // lower one stays, which the id saved before the merge proves.
  ASSERT_EQ(doc.MergeLayerDown(2), 1);
  ASSERT_EQ(doc.LayerCount(), 2);
  EXPECT_EQ(doc.GetLayer(1)->id, lowId);
  EXPECT_EQ(doc.GetLayer(1)->pixels.Pixel(0, 0)[0], 3000);

  // Onto an empty floating layer: the empty lower layer goes instead.
  CQWLayer* empty = doc.GetLayer(1);
  std::memset(empty->pixels.data, 0, empty->pixels.byteSize);
  CQWLayer* up = AddFilled(doc, 2, 2, 7000, 0xFFFF, 0, 0);
  uint32_t upId = up->id;
  ASSERT_EQ(doc.MergeLayerDown(2), 1);
  ASSERT_EQ(doc.LayerCount(), 2);
  EXPECT_EQ(doc.GetLayer(1)->id, upId);

  // The bottom layer has nothing beneath it and index 5 does not exist: both calls report 1 and
  // leave the layer count alone.
  EXPECT_EQ(doc.MergeLayerDown(0), 1);
  EXPECT_EQ(doc.MergeLayerDown(5), 1);
  EXPECT_EQ(doc.LayerCount(), 2);
}

TEST(BlendTest, MergeOntoBackgroundIsCutToTheCanvas) {
  CQWDoc doc;
  MakeDoc(doc, 6, 4, 1000);
  CQWLayer* bg = doc.GetLayer(0);
  bg->name[0] = u'B';
  uint32_t bgId = bg->id;
  // The layer spans x 4 to 7 and y -2 to 1, so columns 4 and 5 of rows 0 and 1 overlap the
  // background.
  CQWLayer* up = AddFilled(doc, 4, 4, 60000, 0xFFFF, 4, -2);
  up->opacity = 128;
  up->blendMode = BlendMultiply;
  ASSERT_EQ(doc.MergeLayerDown(1), 1);
  ASSERT_EQ(doc.LayerCount(), 1);
  CQWLayer* m = doc.GetLayer(0);
  EXPECT_EQ(m->id, bgId);
  EXPECT_EQ(m->floating, 0);
  EXPECT_EQ(m->name[0], u'B');
  ASSERT_EQ(m->pixels.width, 6);
  ASSERT_EQ(m->pixels.height, 4);
  EXPECT_EQ(m->x, 0);
  EXPECT_EQ(doc.currentLayer, 0);
  // Both cover (5, 1): aU = 128 x 65535 / 255, aL = 65535, so A = 65535.
  const int64_t aU = 128LL * 65535 / 255, A = (aU * 65535 + 65535 * (65535 - aU)) / 65535;
  // In numbers: aU = sU = 32896, sL = 32639 and the product k = 916, so the pixel is (32639000 +
  // 30132736 + 32767) / 65535 = 958.
  const int64_t sU = aU * 65535 / A, sL = 65535 - sU;
  const int64_t k = (60000LL * 1000 + 0x7FFF) >> 16;
  EXPECT_EQ(m->pixels.Pixel(5, 1)[0], (sL * 1000 + sU * k + 0x7FFF) / 65535);
  EXPECT_EQ(m->pixels.Pixel(5, 1)[3], A);
  EXPECT_EQ(m->pixels.Pixel(3, 1)[0], 1000);
  EXPECT_EQ(m->pixels.Pixel(5, 2)[0], 1000);
}

TEST(BlendTest, MergingTwoFloatingLayersCoversBoth) {
  CQWDoc doc;
  MakeDoc(doc, 20, 20, 0);
  CQWLayer* low = AddFilled(doc, 3, 3, 1000, 0xFFFF, 2, 2);
  uint32_t lowId = low->id;
  // The result must span both boxes, x 2 to 13 and y 2 to 13, hence 12 x 12 at (2, 2). Merged
  // pixel (9, 11) is canvas (11, 13).
  CQWLayer* up = AddFilled(doc, 4, 2, 5000, 0xFFFF, 10, 12);
  up->pixels.Pixel(0, 0)[3] = 0;  // the content box still starts at the layer's corner row
  ASSERT_EQ(doc.MergeLayerDown(2), 1);
  ASSERT_EQ(doc.LayerCount(), 2);
  CQWLayer* m = doc.GetLayer(1);
  EXPECT_EQ(m->id, lowId);
  EXPECT_EQ(m->floating, 1);
  EXPECT_EQ(m->x, 2);
  EXPECT_EQ(m->y, 2);
  ASSERT_EQ(m->pixels.width, 12);
  ASSERT_EQ(m->pixels.height, 12);
  EXPECT_EQ(m->pixels.Pixel(0, 0)[0], 1000);          // only the lower layer
  EXPECT_EQ(m->pixels.Pixel(9, 11)[0], 5000);         // only the upper one
  EXPECT_EQ(m->pixels.Pixel(8, 10)[3], 0);            // the upper layer's transparent pixel
  const uint16_t* gap = m->pixels.Pixel(5, 5);        // neither
  EXPECT_EQ(gap[0] | gap[1] | gap[2] | gap[3], 0);
  EXPECT_EQ(doc.currentLayer, 1);
}
