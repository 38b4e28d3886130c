/*
 * Checks how a document and its layers behave in memory, without reading or writing files. Small
 * pictures with known samples are added, inserted, selected, trimmed and copied, and the tests
 * then look at positions, return values, the current layer and the changed flag. Adding and
 * inserting return the new layer's index plus one, with 0 for a refusal, while GetLayer and
 * currentLayer count from zero. Layer ids come from the shared counter NextLayerId, which advances
 * whenever a layer is constructed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/QWDoc.h"

namespace {

// Owns its picture and frees it at the end of the scope. The first sample of each pixel is the
// pixel's index, so a test can tell which pixel it is looking at after a copy: (7, 0) holds 7.
struct Pic {
  ImageBGRA16 img;
  Pic(int w, int h, uint16_t a = 0xFFFF) {
    img.Create(w, h);
    for (uint32_t i = 0; i < img.pixelCount; ++i) {
      uint16_t* p = img.Pixels() + i * 4;
      p[0] = (uint16_t)i, p[1] = 2, p[2] = 3, p[3] = a;
    }
  }
  ~Pic() { img.Free(); }
};

}  // namespace

TEST(DocLayerTest, FirstLayerIsTheBackgroundAndLaterOnesAreCentred) {
  CQWDoc doc;
  // A leftover path, which the first layer must clear because it starts a new picture.
  doc.path[0] = u'x';
  Pic bg(40, 40), big(100, 50);
  ASSERT_EQ(doc.AddLayer(&bg.img, u"background", -1), 1);
  EXPECT_EQ(doc.changed, 0);
  EXPECT_EQ(doc.path[0], 0);
  EXPECT_EQ(doc.width, 40);
  EXPECT_EQ(doc.GetLayer(0)->floating, 0);

  ASSERT_EQ(doc.AddLayer(&big.img, u"big", -1), 2);
  CQWLayer* l = doc.GetLayer(1);
  // Centring may give negative positions: (40 - 100) / 2 = -30 across and (40 - 50) / 2 = -5 down.
  EXPECT_EQ(l->x, -30);
  EXPECT_EQ(l->y, -5);
  EXPECT_EQ(l->floating, 1);
  EXPECT_EQ(doc.currentLayer, 1);
  EXPECT_EQ(doc.changed, 1);
  EXPECT_NE(&l->pixels, &big.img);
  EXPECT_EQ(l->pixels.Pixel(7, 0)[0], 7);

  // Positions: above the given layer; beyond the top and negative values other than -1 go on top.
  Pic small(2, 2);
  // Above layer 0 means index 1, so the call returns 2 and pushes "big" up to index 2. The order
  // at the end of these three calls is background, a, big, b, c.
  EXPECT_EQ(doc.AddLayer(&small.img, u"a", 0), 2);
  EXPECT_EQ(doc.currentLayer, 1);
  EXPECT_EQ(doc.AddLayer(&small.img, u"b", 99), 4);
  EXPECT_EQ(doc.AddLayer(&small.img, u"c", -7), 5);
  EXPECT_EQ(doc.GetLayer(4)->name[0], u'c');
  EXPECT_EQ(doc.GetLayer(1)->name[0], u'a');
  EXPECT_EQ(doc.GetLayer(3)->name[0], u'b');

  // A name too long for its 32 units keeps 29 and "..".
  std::u16string longName(40, u'n');
  EXPECT_EQ(doc.AddLayer(&small.img, longName.c_str(), -1), 6);
  const char16_t* n = doc.GetLayer(5)->name;
  // 29 units, two dots and the terminator fill the 32 exactly.
  EXPECT_EQ(std::u16string(n), std::u16string(29, u'n') + u"..");
}

TEST(DocLayerTest, CurrentLayerRules) {
  CQWDoc doc;
  Pic p(4, 4);
  for (int i = 0; i < 4; ++i) doc.AddLayer(&p.img, u"l", -1);
  ASSERT_EQ(doc.currentLayer, 3);
  doc.changed = 0;
  // Choosing the layer that is already current is not a change, so the flag stays clear. Indices
  // out of range are clamped: 42 gives the top layer, 3, and -5 gives 0.
  EXPECT_EQ(doc.SetCurrentLayer(3), 3);
  EXPECT_EQ(doc.changed, 0);
  EXPECT_EQ(doc.SetCurrentLayer(42), 3);
  EXPECT_EQ(doc.SetCurrentLayer(-5), 0);
  EXPECT_EQ(doc.changed, 1);

  CQWLayer* third = doc.GetLayer(2);
  doc.SetCurrentLayer(2);
  // Every layer above the removed one moves down, so the current index must drop from 2 to 1 to
  // keep naming the same layer.
  doc.RemoveLayer(0);  // below the current one
  EXPECT_EQ(doc.currentLayer, 1);
  EXPECT_EQ(doc.GetCurrentLayer(), third);
  doc.RemoveLayer(2);  // the top, not current
  EXPECT_EQ(doc.currentLayer, 1);
  doc.RemoveLayer(1);  // the current top: the new top becomes current
  EXPECT_EQ(doc.currentLayer, 0);
  // No such index: the call does nothing and the one remaining layer stays.
  doc.RemoveLayer(7);
  EXPECT_EQ(doc.LayerCount(), 1);
  doc.RemoveLayer(0);
  EXPECT_EQ(doc.currentLayer, -1);
  EXPECT_EQ(doc.GetCurrentLayer(), nullptr);
  // With no layers there is nothing to clamp to, so the result is -1.
  EXPECT_EQ(doc.SetCurrentLayer(0), -1);
}

TEST(DocLayerTest, FindLayerByImageIsByIdentity) {
  CQWDoc doc;
  Pic p(3, 3);
  EXPECT_EQ(doc.FindLayerByImage(&p.img), -1);
  doc.AddLayer(&p.img, u"a", -1);
  doc.AddLayer(&p.img, u"b", -1);
  // Both layers hold equal pixels, so only the address can tell them apart. The picture passed to
  // AddLayer was copied and is therefore not found.
  EXPECT_EQ(doc.FindLayerByImage(&doc.GetLayer(1)->pixels), 1);
  EXPECT_EQ(doc.FindLayerByImage(&p.img), -1);
}

TEST(DocLayerTest, IdsAreUnique) {
  CQWLayer a, b;
  // Holds only while no other thread constructs a layer between these lines, since the counter is
  // shared.
  EXPECT_EQ(b.id, a.id + 1);
  EXPECT_EQ(NextLayerId.load(), b.id + 1);
}

TEST(DocLayerTest, TrimToContent) {
  CQWLayer l;
  Pic clear(100, 100, 0);
  l.pixels.CopyFrom(&clear.img);
  l.x = l.y = 10;
  // A fully transparent layer has no content box. It is left at its full size and place, and the
  // call still succeeds.
  EXPECT_EQ(l.TrimToContent(), 1);
  EXPECT_EQ(l.pixels.width, 100);
  EXPECT_EQ(l.x, 10);

  l.pixels.Pixel(40, 60)[3] = 0x0100;
  l.pixels.Pixel(40, 60)[0] = 777;
  EXPECT_EQ(l.TrimToContent(), 1);
  ASSERT_EQ(l.pixels.width, 1);
  ASSERT_EQ(l.pixels.height, 1);
  // The box's corner is added to the layer's position, so the pixel stays put on the canvas: 10 +
  // 40 = 50 and 10 + 60 = 70.
  EXPECT_EQ(l.x, 50);
  EXPECT_EQ(l.y, 70);
  EXPECT_EQ(l.pixels.Pixel(0, 0)[0], 777);

  // A box covering the whole layer, the background, and a layer without pixels.
  EXPECT_EQ(l.TrimToContent(), 1);
  EXPECT_EQ(l.x, 50);
  CQWLayer bg;
  bg.floating = 0;
  bg.pixels.CopyFrom(&clear.img);
  EXPECT_EQ(bg.TrimToContent(), 1);
  EXPECT_EQ(bg.pixels.width, 100);
  CQWLayer none;
  EXPECT_EQ(none.TrimToContent(), 0);

  Pic shape(10, 8, 0);
  shape.img.Pixel(2, 3)[3] = 5;
  shape.img.Pixel(7, 5)[3] = 5;
  CQWLayer s;
  s.pixels.CopyFrom(&shape.img);
  ASSERT_EQ(s.TrimToContent(), 1);
  // Any nonzero alpha counts as content, even 5. The box takes in both end pixels: 7 - 2 + 1 = 6
  // wide and 5 - 3 + 1 = 3 high, which puts the second one at (5, 2).
  EXPECT_EQ(s.pixels.width, 6);
  EXPECT_EQ(s.pixels.height, 3);
  EXPECT_EQ(s.x, 2);
  EXPECT_EQ(s.y, 3);
  EXPECT_EQ(s.pixels.Pixel(5, 2)[3], 5);
}

TEST(DocLayerTest, InsertReadyLayer) {
  CQWDoc doc;
  // Refused while the document has no layers. The last insertion of this test succeeds without
  // pixels too, so missing pixels alone are no reason for a refusal.
  EXPECT_EQ(doc.InsertLayer(std::make_unique<CTextLayer>(), 1, 5, 6), 0);
  EXPECT_EQ(doc.LayerCount(), 0);

  auto t = std::make_unique<CTextLayer>();
  Pic p(8, 8);
  doc.AddLayer(&p.img, u"bg", -1);
  doc.AddLayer(&p.img, u"top", -1);
  // Kept because ownership moves into the document below, after which t is null.
  CTextLayer* raw = t.get();
  raw->pixels.CopyFrom(&p.img);
  doc.changed = 0;
  EXPECT_EQ(doc.InsertLayer(std::move(t), 0, 5, -6), 2);  // never below the background
  EXPECT_FALSE(t);
  EXPECT_EQ(doc.GetLayer(1), raw);
  EXPECT_EQ(raw->x, 5);
  EXPECT_EQ(raw->y, -6);
  EXPECT_EQ(doc.currentLayer, 1);
  EXPECT_EQ(doc.changed, 1);
  EXPECT_EQ(doc.InsertLayer(std::make_unique<CQWLayer>(), -1, 0, 0), 4);
}

TEST(DocLayerTest, FromNamedMaskClipsOnEverySide) {
  ImageMask8 sel;
  sel.Create(6, 5);
  // A nonzero fill shows whether the parts outside the stored mask are really cleared.
  std::memset(sel.data, 9, sel.byteSize);
  NamedMask e;
  e.mask.Create(4, 4);
  for (int i = 0; i < 16; ++i) e.mask.data[i] = (uint8_t)(100 + i);
  e.x = -1, e.y = 3;
  ASSERT_EQ(FromNamedMask(&sel, &e), 1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      // The mask's column 0 falls off the left edge and its rows 2 and 3 off the bottom. mx is at
      // least 1 here, so it needs no lower check. Canvas (0, 3) is mask (1, 0) and holds 101.
      int mx = x + 1, my = y - 3;
      int expect = (mx < 4 && my >= 0 && my < 4) ? 100 + my * 4 + mx : 0;
      EXPECT_EQ(*sel.Pixel(x, y), expect) << x << "," << y;
    }
  // Wholly outside the 6 wide canvas: still a success, with an empty selection as the result.
  e.x = 50;
  ASSERT_EQ(FromNamedMask(&sel, &e), 1);
  for (uint32_t i = 0; i < sel.byteSize; ++i) EXPECT_EQ(sel.data[i], 0);
  ImageMask8 none;
  EXPECT_EQ(FromNamedMask(&none, &e), 0);
  sel.Free();
}

TEST(DocLayerTest, LayerCopyKeepsIdAndFlagsAndTextOnlyFromText) {
  Pic p(3, 2);
  CTextLayer text;
  text.pixels.CopyFrom(&p.img);
  text.text[0] = u'H';
  text.style.size = 20;
  std::memset(text.style.reserved3, 7, 4);
  CQWLayer plain;
  plain.pixels.CopyFrom(&p.img);
  plain.mask.Create(3, 2);
  plain.x = -4, plain.opacity = 9, plain.blendMode = 6, plain.visible = 0, plain.floating = 0;
  plain.name[0] = u'P';

  CTextLayer copy;
  ASSERT_EQ(copy.CopyFrom(&plain), 1);
  // The kind and the id belong to the target and survive the copy; a text layer stays a text layer
  // even when its source is plain.
  EXPECT_EQ(copy.flags, 1u);
  EXPECT_NE(copy.id, plain.id);
  EXPECT_EQ(copy.x, -4);
  EXPECT_EQ(copy.opacity, 9);
  EXPECT_EQ(copy.blendMode, 6);
  EXPECT_EQ(copy.visible, 0);
  EXPECT_EQ(copy.floating, 0);
  EXPECT_EQ(copy.name[0], u'P');
  EXPECT_FALSE(copy.mask.IsEmpty());
  copy.text[0] = u'K';
  ASSERT_EQ(copy.CopyFrom(&plain), 1);
  EXPECT_EQ(copy.text[0], u'K') << "a plain source leaves the text alone";

  ASSERT_EQ(copy.CopyFrom(&text), 1);
  EXPECT_EQ(copy.text[0], u'H');
  EXPECT_EQ(copy.style.size, 20);
  EXPECT_EQ(copy.style.reserved3[0], 0) << "the last four reserved bytes are not copied";

  CQWLayer empty;
  EXPECT_EQ(copy.CopyFrom(&empty), 0);
}
