/*
 * Checks that turning, cropping, warping and resizing a whole document agree with doing the same
 * to its flattened picture. Build makes a document with layers over the edges, a layer mask, a
 * selection and stored selections; Look records how it appears as plain pictures and masks. An
 * operation then runs on the document, and the result is compared with the recorded view, with
 * positions worked out by hand, or with a copy made beforehand. The changed flag is checked as
 * well: operations that alter nothing must leave it at 0. Images are freed by hand, while View
 * frees its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/DocGeometry.h"

namespace {

// Creates the image and fills it with values that depend on position, so a pixel that lands in the
// wrong place shows up. Without opaque, alpha runs from 40 * 257 to 239 * 257 and is never empty
// or full: at (1, 1) with seed 0 it is (42 + 40) * 257 = 21074. The caller frees the image.
void Pattern(ImageBGRA16& img, int w, int h, int seed, bool opaque) {
  img.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      p[0] = (uint16_t)(x * 601 + seed);
      p[1] = (uint16_t)(y * 977 + seed * 5);
      p[2] = (uint16_t)((x * 3 + y * 11) * 257);
      p[3] = opaque ? 0xFFFF : (uint16_t)(((x * 13 + y * 29 + seed) % 200 + 40) * 257);
    }
}

void AddLayerAt(CQWDoc& doc, int w, int h, int x, int y, int seed) {
  ImageBGRA16 img;
  Pattern(img, w, h, seed, false);
  // The result is one more than the new layer's index, which is why at - 1 finds the layer and
  // anything not above 0 counts as failure.
  const int at = doc.AddLayer(&img, u"layer", -1);
  ASSERT_GT(at, 0);
  doc.GetLayer(at - 1)->x = x;
  doc.GetLayer(at - 1)->y = y;
  img.Free();
}

// Appends a stored selection with its position and the canvas size it was made for. The position
// may lie partly outside the canvas.
void AddStored(CQWDoc& doc, int w, int h, int x, int y, int seed) {
  auto e = std::make_unique<NamedMask>();
  e->mask.Create(w, h);
  for (uint32_t i = 0; i < e->mask.byteSize; ++i) e->mask.data[i] = (uint8_t)(i * 7 + seed + 1);
  e->x = x, e->y = y, e->docWidth = doc.width, e->docHeight = doc.height;
  doc.namedMasks.push_back(std::move(e));
}

// A W x H document: opaque background, floating layers inside, crossing the left and bottom edges
// and one carrying its own mask, a canvas-sized selection and two stored selections.
void Build(CQWDoc& doc, int W, int H) {
  ImageBGRA16 bg;
  Pattern(bg, W, H, 0, true);
  doc.AddLayer(&bg, u"background", -1);
  bg.Free();
  AddLayerAt(doc, 9, 5, 3, 2, 1);
  AddLayerAt(doc, 6, 7, -2, H - 4, 2);
  AddLayerAt(doc, 4, 3, W - 6, 1, 3);
  // Index 3 is the third floating layer, since the background is 0. Its mask has the layer's own
  // size, 4 x 3, with values from 1 to 221.
  CQWLayer* masked = doc.GetLayer(3);
  masked->mask.Create(4, 3);
  for (int i = 0; i < 12; ++i) masked->mask.data[i] = (uint8_t)(i * 20 + 1);
  doc.selection.Create(W, H);
  for (uint32_t i = 0; i < doc.selection.byteSize; ++i) doc.selection.data[i] = (uint8_t)(i * 5 + 3);
  AddStored(doc, 5, 3, 1, 2, 10);
  AddStored(doc, 4, 6, W - 3, H - 2, 20);  // reaches past the canvas
  // Building the document may itself mark it as changed, so the flag is cleared last and later
  // checks see only the operation under test.
  doc.SetCurrentLayer(2);
  doc.changed = 0;
}

bool SameImage(const ImageBGRA16& a, const ImageBGRA16& b) {
  // Sizes are compared first, so memcmp stays inside both buffers. A pixel takes 8 bytes, four
  // channels of 16 bits.
  return a.width == b.width && a.height == b.height && !std::memcmp(a.data, b.data, (size_t)a.width * a.height * 8);
}
bool SameMask(const ImageMask8& a, const ImageMask8& b) {
  // Two empty masks count as equal and an empty one never equals a filled one; the data is
  // compared only when both have some.
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() == b.IsEmpty();
  return a.width == b.width && a.height == b.height && !std::memcmp(a.data, b.data, (size_t)a.width * a.height);
}

// Compares sizes, layer positions, pixels and masks, the selection and the stored selections.
// Layer names, ids and the current layer are not compared. The counts use ASSERT because the loops
// index both documents; a failure there leaves only this helper, not the calling test.
void ExpectSameDoc(const CQWDoc& a, const CQWDoc& b) {
  ASSERT_EQ(a.LayerCount(), b.LayerCount());
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  for (int i = 0; i < a.LayerCount(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.GetLayer(i)->x, b.GetLayer(i)->x);
    EXPECT_EQ(a.GetLayer(i)->y, b.GetLayer(i)->y);
    EXPECT_TRUE(SameImage(a.GetLayer(i)->pixels, b.GetLayer(i)->pixels));
    EXPECT_TRUE(SameMask(a.GetLayer(i)->mask, b.GetLayer(i)->mask));
  }
  EXPECT_TRUE(SameMask(a.selection, b.selection));
  ASSERT_EQ(a.namedMasks.size(), b.namedMasks.size());
  for (size_t i = 0; i < a.namedMasks.size(); ++i) {
    EXPECT_EQ(a.namedMasks[i]->x, b.namedMasks[i]->x);
    EXPECT_EQ(a.namedMasks[i]->y, b.namedMasks[i]->y);
    EXPECT_TRUE(SameMask(a.namedMasks[i]->mask, b.namedMasks[i]->mask));
  }
}

// What the user sees: the composite, and every stored selection laid onto the canvas.
struct View {
  ImageBGRA16 composite;
  std::vector<ImageMask8> stored;
  ~View() {
    composite.Free();
    for (auto& m : stored) m.Free();
  }
};
// Flattens with the same constant each time, so two views can differ only through their documents.
// Each stored selection is laid onto a mask of the document's present size, which after a quarter
// turn is the turned canvas.
void Look(const CQWDoc& doc, View& v) {
  ASSERT_EQ(doc.Flatten(&v.composite, 0x1234567890ABCDEFull), 1);
  for (const auto& e : doc.namedMasks) {
    v.stored.emplace_back();
    v.stored.back().Create(doc.width, doc.height);
    FromNamedMask(&v.stored.back(), e.get());
  }
}

// One operation in three forms: on the document, which is under test, and on a single image and a
// single mask, which produce the expected result. A row of the table must name the same turn in
// all three.
struct DocCase {
  const char* name;
  int (*doc)(CQWDoc*);
  int (*image)(ImageBGRA16*);
  int (*mask)(ImageMask8*);
};
const DocCase kDocCases[] = {
    {"right", RotateDocumentRight, RotateImageRight, RotateMaskRight},
    {"left", RotateDocumentLeft, RotateImageLeft, RotateMaskLeft},
    {"horizontal", FlipDocumentHorizontal, FlipImageHorizontal, FlipMaskHorizontal},
    {"vertical", FlipDocumentVertical, FlipImageVertical, FlipMaskVertical},
};

// Turning the document must look exactly like turning its picture: this checks the position table
// for layers and stored selections together with the pixels.
TEST(GeometryDoc, TurnedDocumentLooksLikeTheTurnedPicture) {
  for (const DocCase& c : kDocCases) {
    SCOPED_TRACE(c.name);
    CQWDoc doc;
    // Unequal odd sides make a mix-up of width and height, or a position off by one, visible.
    Build(doc, 23, 17);
    View before;
    Look(doc, before);
    // The turn works on the document in place, so the masks to compare with are copied first.
    ImageMask8 selection, layerMask;
    selection.CopyFrom(&doc.selection);
    layerMask.CopyFrom(&doc.GetLayer(3)->mask);

    ASSERT_EQ(c.doc(&doc), 1);
    EXPECT_EQ(doc.changed.load(), 1);
    EXPECT_EQ(doc.GetLayer(0)->x, 0);
    EXPECT_EQ(doc.GetLayer(0)->y, 0);
    View after;
    Look(doc, after);
    // The picture recorded before is now turned by itself and becomes the expected composite.
    ASSERT_EQ(c.image(&before.composite), 1);
    EXPECT_TRUE(SameImage(before.composite, after.composite));
    ASSERT_EQ(before.stored.size(), after.stored.size());
    for (size_t i = 0; i < before.stored.size(); ++i) {
      c.mask(&before.stored[i]);
      EXPECT_TRUE(SameMask(before.stored[i], after.stored[i])) << "stored selection " << i;
      // A quarter turn makes the canvas 17 wide, yet this stays 23.
      EXPECT_EQ(doc.namedMasks[i]->docWidth, 23);  // the stored canvas size is kept
    }
    c.mask(&selection);
    EXPECT_TRUE(SameMask(selection, doc.selection));
    c.mask(&layerMask);
    EXPECT_TRUE(SameMask(layerMask, doc.GetLayer(3)->mask));
    selection.Free(), layerMask.Free();
  }
}

TEST(GeometryDoc, TurnMovesTheLayerAndFourTurnsAreTheIdentity) {
  CQWDoc doc, original;
  ImageBGRA16 bg;
  Pattern(bg, 400, 300, 0, true);
  doc.AddLayer(&bg, u"bg", -1);
  bg.Free();
  AddLayerAt(doc, 100, 50, 10, 20, 4);
  doc.selection.Create(400, 300);
  for (uint32_t i = 0; i < doc.selection.byteSize; ++i) doc.selection.data[i] = (uint8_t)(i % 251);
  AddStored(doc, 30, 20, 5, 7, 1);
  ASSERT_EQ(original.CopyFrom(&doc), 1);

  ASSERT_EQ(RotateDocumentRight(&doc), 1);
  EXPECT_EQ(doc.width, 300);
  EXPECT_EQ(doc.height, 400);
  EXPECT_EQ(doc.GetLayer(1)->pixels.width, 50);
  EXPECT_EQ(doc.GetLayer(1)->pixels.height, 100);
  // The old bottom edge becomes the left one: x = 300 - 20 - 50 = 230, and y is the old x, 10.
  EXPECT_EQ(doc.GetLayer(1)->x, 230);
  EXPECT_EQ(doc.GetLayer(1)->y, 10);
  EXPECT_EQ(doc.namedMasks[0]->x, 300 - 7 - 20);
  EXPECT_EQ(doc.namedMasks[0]->y, 5);
  ASSERT_EQ(RotateDocumentLeft(&doc), 1);
  ExpectSameDoc(doc, original);

  for (int k = 0; k < 4; ++k) ASSERT_EQ(RotateDocumentRight(&doc), 1);
  ExpectSameDoc(doc, original);
  for (int k = 0; k < 4; ++k) ASSERT_EQ(RotateDocumentLeft(&doc), 1);
  ExpectSameDoc(doc, original);
  for (int k = 0; k < 2; ++k) ASSERT_EQ(FlipDocumentHorizontal(&doc), 1);
  for (int k = 0; k < 2; ++k) ASSERT_EQ(FlipDocumentVertical(&doc), 1);
  ExpectSameDoc(doc, original);
}

TEST(GeometryDoc, MirroringAFullWidthLayerKeepsItInPlace) {
  CQWDoc doc;
  ImageBGRA16 bg;
  Pattern(bg, 1000, 4, 0, true);
  doc.AddLayer(&bg, u"bg", -1);
  bg.Free();
  AddLayerAt(doc, 1000, 2, 0, 1, 1);
  // The mirrored position is canvas width - x - layer width, here 1000 - 0 - 1000 = 0.
  ASSERT_EQ(FlipDocumentHorizontal(&doc), 1);
  EXPECT_EQ(doc.GetLayer(1)->x, 0);
  EXPECT_EQ(doc.GetLayer(1)->y, 1);
}

TEST(GeometryDoc, CropLooksLikeTheCroppedPicture) {
  // Corners are inclusive. The second rectangle is the first with its corners swapped, the third
  // reaches past the canvas on three sides, and the last keeps a single row.
  const InclusiveRect rects[] = {{4, 3, 15, 12}, {15, 12, 4, 3}, {-5, -5, 10, 40}, {0, 0, 22, 0}};
  for (const InclusiveRect& r : rects) {
    SCOPED_TRACE(testing::Message() << r.left << "," << r.top << "," << r.right << "," << r.bottom);
    CQWDoc doc;
    Build(doc, 23, 17);
    View before;
    Look(doc, before);
    ASSERT_EQ(CropDocument(&doc, r), 1);
    InclusiveRect kept = r;
    // The rectangle is passed by pointer and read again below, so the sizes are checked against it
    // as the picture crop left it.
    ASSERT_EQ(CropImage(&before.composite, &kept), 1);
    EXPECT_EQ(doc.width, kept.right - kept.left + 1);
    EXPECT_EQ(doc.height, kept.bottom - kept.top + 1);
    View after;
    Look(doc, after);
    EXPECT_TRUE(SameImage(before.composite, after.composite));
    EXPECT_GE(doc.currentLayer, 0);
    EXPECT_LT(doc.currentLayer, doc.LayerCount());
    // Starts at 1 to skip the background. Floating layers that hung over the left or top edge, as
    // in Build, must have been trimmed to begin on the canvas.
    for (int i = 1; i < doc.LayerCount(); ++i) {
      EXPECT_GE(doc.GetLayer(i)->x, 0);
      EXPECT_GE(doc.GetLayer(i)->y, 0);
    }
  }
}

TEST(GeometryDoc, CropDeletesWhatLiesOutside) {
  CQWDoc doc;
  ImageBGRA16 bg;
  Pattern(bg, 40, 30, 0, true);
  doc.AddLayer(&bg, u"bg", -1);
  bg.Free();
  AddLayerAt(doc, 10, 4, 1, 12, 1);   // 1: its last column touches the rectangle's left
  AddLayerAt(doc, 5, 5, 30, 2, 2);    // 2: entirely outside
  AddLayerAt(doc, 6, 6, 14, 14, 3);   // 3: inside
  // Remembered by id, because the index shifts from 3 to 2 when the layer before it is removed.
  const uint32_t insideId = doc.GetLayer(3)->id;
  doc.selection.Create(40, 30);
  std::memset(doc.selection.data, 0, doc.selection.byteSize);
  *doc.selection.Pixel(2, 2) = 200;  // set only outside the rectangle
  AddStored(doc, 3, 3, 0, 0, 1);     // outside
  AddStored(doc, 3, 3, 9, 9, 2);     // overlaps the rectangle's corner
  doc.SetCurrentLayer(2);            // the layer that goes away

  // Layer 1 covers columns 1 to 10 and rows 12 to 15. Only column 10 lies inside, so it shrinks to
  // 1 x 4 at (0, 2).
  ASSERT_EQ(CropDocument(&doc, {10, 10, 19, 19}), 1);
  EXPECT_EQ(doc.width, 10);
  EXPECT_EQ(doc.height, 10);
  ASSERT_EQ(doc.LayerCount(), 3);
  const CQWLayer* edge = doc.GetLayer(1);
  EXPECT_EQ(edge->pixels.width, 1);
  EXPECT_EQ(edge->pixels.height, 4);
  EXPECT_EQ(edge->x, 0);
  EXPECT_EQ(edge->y, 2);
  EXPECT_EQ(doc.GetLayer(2)->id, insideId);
  EXPECT_EQ(doc.GetLayer(2)->x, 4);
  EXPECT_EQ(doc.GetLayer(2)->y, 4);
  EXPECT_EQ(doc.currentLayer, 2);  // kept inside the shorter list
  // Nothing selected lies inside the rectangle, so the selection is dropped instead of staying as
  // a mask of zeros.
  EXPECT_TRUE(doc.selection.IsEmpty());
  ASSERT_EQ(doc.namedMasks.size(), 1u);
  // The stored selection covered 9 to 11 in both directions; 10 and 11 remain, 2 pixels placed at
  // the new origin.
  EXPECT_EQ(doc.namedMasks[0]->mask.width, 2);
  EXPECT_EQ(doc.namedMasks[0]->x, 0);
  EXPECT_EQ(doc.namedMasks[0]->y, 0);
}

TEST(GeometryDoc, CropKeepsTheCurrentLayerWhenItRemains) {
  CQWDoc doc;
  ImageBGRA16 bg;
  Pattern(bg, 40, 30, 0, true);
  doc.AddLayer(&bg, u"bg", -1);
  bg.Free();
  AddLayerAt(doc, 3, 3, 30, 25, 1);  // removed by the crop
  AddLayerAt(doc, 4, 4, 1, 1, 2);
  AddLayerAt(doc, 4, 4, 5, 5, 3);
  doc.SetCurrentLayer(2);
  const uint32_t id = doc.GetLayer(2)->id;
  ASSERT_EQ(CropDocument(&doc, {0, 0, 20, 20}), 1);
  ASSERT_EQ(doc.LayerCount(), 3);
  // The removed layer lay below the current one, so the index drops from 2 to 1 while the id shows
  // it is still the same layer.
  EXPECT_EQ(doc.currentLayer, 1);
  EXPECT_EQ(doc.GetCurrentLayer()->id, id);
}

TEST(GeometryDoc, CropThatChangesNothingOrCannotWork) {
  CQWDoc doc, original;
  Build(doc, 23, 17);
  original.CopyFrom(&doc);
  // The full canvas, once with its corners swapped. Both count as success without marking the
  // document as changed, while a rectangle beyond column 22 is refused.
  EXPECT_EQ(CropDocument(&doc, {0, 0, 22, 16}), 1);
  EXPECT_EQ(CropDocument(&doc, {22, 16, 0, 0}), 1);
  EXPECT_EQ(doc.changed.load(), 0);
  EXPECT_EQ(CropDocument(&doc, {30, 0, 40, 5}), 0);  // off the canvas
  ExpectSameDoc(doc, original);
  EXPECT_EQ(doc.namedMasks.size(), 2u);
}

// A smooth picture whose red grows by 100 per column and green by 100 per row.
void Ramp(ImageBGRA16& img, int w, int h) {
  img.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      // Alpha is only half, so the 0xFFFF expected after a warp shows that the warp sets it. The
      // straight ramps let the expected colour be computed from the source position.
      p[0] = 1000, p[1] = (uint16_t)(100 * y), p[2] = (uint16_t)(100 * x), p[3] = 0x8000;
    }
}

TEST(GeometryDoc, WarpRefusesSmallOutputs) {
  CQWDoc doc, original;
  Build(doc, 23, 17);
  original.CopyFrom(&doc);
  QuadWarp warp;
  // The corners go top left, top right, bottom left, bottom right. The 3 x 3 output size is worked
  // out and kept in the warp even though the document is refused and stays as it was.
  const QuadPoint corners[4] = {{0, 0}, {3, 0}, {0, 3}, {3, 3}};
  EXPECT_EQ(WarpDocumentPerspective(&warp, &doc, corners), 0);
  EXPECT_EQ(warp.outputWidth, 3);
  EXPECT_EQ(warp.outputHeight, 3);
  ExpectSameDoc(doc, original);
  EXPECT_EQ(doc.changed.load(), 0);
}

TEST(GeometryDoc, WarpOfTheFullRectangleKeepsThePicture) {
  CQWDoc doc;
  ImageBGRA16 src;
  Ramp(src, 100, 50);
  doc.AddLayer(&src, u"bg", -1);
  AddLayerAt(doc, 7, 7, 3, 4, 1);
  doc.selection.Create(100, 50);
  AddStored(doc, 4, 4, 1, 1, 1);
  doc.SetCurrentLayer(0);
  QuadWarp warp;
  // Corners lie on pixel edges, so the full picture ends at 100 and 50, not at 99 and 49.
  const QuadPoint corners[4] = {{0, 0}, {100, 0}, {0, 50}, {100, 50}};
  ASSERT_EQ(WarpDocumentPerspective(&warp, &doc, corners), 1);
  EXPECT_EQ(doc.width, 100);
  EXPECT_EQ(doc.height, 50);
  const ImageBGRA16& out = doc.GetLayer(0)->pixels;
  ASSERT_EQ(out.width, 100);
  ASSERT_EQ(out.height, 50);
  const uint16_t* p = out.Pixel(50, 25);
  // Six bytes are the three colour channels; alpha is left out because it changes from 0x8000 to
  // 0xFFFF.
  EXPECT_EQ(0, std::memcmp(p, src.Pixel(50, 25), 6));
  EXPECT_EQ(p[3], 0xFFFF);
  // Everywhere else within the rounding of the 1/256 weights.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) {
      ASSERT_NEAR(out.Pixel(x, y)[2], 100 * x, 2) << x << "," << y;
      ASSERT_NEAR(out.Pixel(x, y)[1], 100 * y, 2) << x << "," << y;
    }
  // The warp discards the selection and the stored ones, while the floating layer keeps its place
  // and size.
  EXPECT_TRUE(doc.selection.IsEmpty());
  EXPECT_TRUE(doc.namedMasks.empty());
  EXPECT_EQ(doc.changed.load(), 1);
  EXPECT_EQ(doc.GetLayer(1)->x, 3);
  EXPECT_EQ(doc.GetLayer(1)->pixels.width, 7);
  src.Free();
}

TEST(GeometryDoc, WarpFollowsTheQuadrilateral) {
  // A slanted strip: top edge from (0, 0) to (30, 40), bottom edge 10 pixels lower.
  const QuadPoint corners[4] = {{0, 0}, {30, 40}, {0, 10}, {30, 50}};
  QuadWarp warp;
  warp.SetCorners(corners);
  warp.SetOutputSize(corners);
  // The output size follows the edge lengths: from (0, 0) to (30, 40) is 50, and the sides are 10
  // long.
  EXPECT_EQ(warp.outputWidth, 50);
  EXPECT_EQ(warp.outputHeight, 10);
  double x, y;
  // Takes fractions of the output, 0 to 1, and gives the source position. (1, 1) is the last
  // corner, (0.5, 0.5) the centre of the strip.
  warp.MapPoint(1, 1, &x, &y);
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, 50);
  warp.MapPoint(0.5, 0.5, &x, &y);
  EXPECT_EQ(x, 15);
  EXPECT_EQ(y, 25);

  ImageBGRA16 img;
  Ramp(img, 40, 60);
  ASSERT_EQ(warp.Apply(&img), 1);
  ASSERT_EQ(img.width, 50);
  ASSERT_EQ(img.height, 10);
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 50; ++j) {
      // The mapped position predicts the colour: for j = 25, i = 5 it is (15, 25), so red must be
      // near 1500 and green near 2500.
      warp.MapPoint((double)j / 50, (double)i / 10, &x, &y);
      ASSERT_NEAR(img.Pixel(j, i)[2], 100 * x, 2) << j << "," << i;
      ASSERT_NEAR(img.Pixel(j, i)[1], 100 * y, 2) << j << "," << i;
      ASSERT_EQ(img.Pixel(j, i)[0], 1000);  // a flat channel stays flat
      ASSERT_EQ(img.Pixel(j, i)[3], 0xFFFF);
    }
  img.Free();

  ImageBGRA16 tiny;
  Ramp(tiny, 1, 5);
  EXPECT_EQ(warp.Apply(&tiny), 0);  // no 2 x 2 neighbourhood
  EXPECT_EQ(tiny.width, 1);
  tiny.Free();
}

TEST(GeometryDoc, CanvasEnlargementCentresThePicture) {
  CQWDoc doc;
  ImageBGRA16 bg;
  Pattern(bg, 100, 100, 0, true);
  doc.AddLayer(&bg, u"bg", -1);
  AddLayerAt(doc, 10, 10, 5, 6, 1);
  AddLayerAt(doc, 10, 10, -3, 90, 2);
  doc.selection.Create(100, 100);
  for (uint32_t i = 0; i < doc.selection.byteSize; ++i) doc.selection.data[i] = (uint8_t)(i % 253 + 1);
  AddStored(doc, 4, 4, 7, 8, 1);
  // The first channel sits in the lowest 16 bits and alpha in the highest, so this fills with 1,
  // 2, 3, 0xFFFF.
  const uint64_t fill = 0xFFFFull << 48 | 3ull << 32 | 2ull << 16 | 1ull;

  ASSERT_EQ(ResizeDocumentCanvas(&doc, 200, 200, 50, 50, fill), 1);
  EXPECT_EQ(doc.width, 200);
  EXPECT_EQ(doc.height, 200);
  EXPECT_EQ(doc.changed.load(), 1);
  const ImageBGRA16& px = doc.GetLayer(0)->pixels;
  ASSERT_EQ(px.width, 200);
  ASSERT_EQ(px.height, 200);
  const uint16_t want[4] = {1, 2, 3, 0xFFFF};
  // Counts mismatches over the whole canvas, so a failure gives one number instead of a message
  // per pixel.
  int bad = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) {
      const bool inside = x >= 50 && x < 150 && y >= 50 && y < 150;
      const uint16_t* w = inside ? bg.Pixel(x - 50, y - 50) : want;
      if (std::memcmp(px.Pixel(x, y), w, 8)) ++bad;
      const uint8_t s = *doc.selection.Pixel(x, y);
      // Values inside run from 1 to 253 and are never 0, which keeps the old selection distinct
      // from the added border, where 0 is expected.
      if (s != (inside ? (uint8_t)(((y - 50) * 100 + (x - 50)) % 253 + 1) : 0)) ++bad;
    }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(doc.GetLayer(1)->x, 55);
  EXPECT_EQ(doc.GetLayer(1)->y, 56);
  EXPECT_EQ(doc.GetLayer(2)->x, 47);
  EXPECT_EQ(doc.GetLayer(2)->y, 140);
  EXPECT_EQ(doc.namedMasks[0]->x, 57);
  EXPECT_EQ(doc.namedMasks[0]->y, 58);

  // Shrinking with a negative offset takes the middle of the canvas.
  ASSERT_EQ(ResizeDocumentCanvas(&doc, 60, 40, -70, -80, 0), 1);
  // New pixel (0, 0) was (70, 80) on the larger canvas, and taking off the earlier offset of 50
  // gives (20, 30) in the first picture. Likewise (59, 39) leads to (79, 69).
  EXPECT_EQ(0, std::memcmp(doc.GetLayer(0)->pixels.Pixel(0, 0), bg.Pixel(20, 30), 8));
  EXPECT_EQ(0, std::memcmp(doc.GetLayer(0)->pixels.Pixel(59, 39), bg.Pixel(79, 69), 8));
  EXPECT_EQ(doc.selection.width, 60);
  EXPECT_EQ(*doc.selection.Pixel(0, 0), (uint8_t)((30 * 100 + 20) % 253 + 1));
  bg.Free();
}

TEST(GeometryDoc, CanvasSameSizeOrGivenPicture) {
  CQWDoc doc, original;
  Build(doc, 23, 17);
  original.CopyFrom(&doc);
  // With an unchanged size the offset of 5, 5 is ignored: nothing moves and the call still returns
  // 1.
  EXPECT_EQ(ResizeDocumentCanvas(&doc, 23, 17, 5, 5, 0), 1);
  ExpectSameDoc(doc, original);
  EXPECT_EQ(doc.changed.load(), 0);

  ImageBGRA16 picture;
  Pattern(picture, 30, 20, 9, true);
  // The given picture is 30 wide but 31 is asked for, so the call fails before touching the
  // document. With matching sizes the picture's pixels become the background, and the other layers
  // move by the offset.
  EXPECT_EQ(ResizeDocumentCanvas(&doc, 31, 20, 3, 1, 0, &picture), 0);  // wrong size
  ExpectSameDoc(doc, original);
  ASSERT_EQ(ResizeDocumentCanvas(&doc, 30, 20, 3, 1, 0, &picture), 1);
  EXPECT_TRUE(SameImage(doc.GetLayer(0)->pixels, picture));
  EXPECT_EQ(doc.GetLayer(1)->x, original.GetLayer(1)->x + 3);
  EXPECT_EQ(doc.GetLayer(1)->y, original.GetLayer(1)->y + 1);
  picture.Free();
}

}  // namespace
