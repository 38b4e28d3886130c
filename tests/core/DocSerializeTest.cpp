/*
 * Checks the binary form of a document and its layers, along with deep copying. BuildSample fills
 * a document, Serialize writes it to a MemoryStream or a file when its second argument is 0 and
 * reads it when that is 1, and the helpers compare the results. The third argument chooses between
 * a full block and a snapshot without selections. The block runs from header and path through any
 * selection data and the layers to the extra block. A failed read must leave the target as it was,
 * which the tests check by serializing the target before and after.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "core/MaskBlock.h"
#include "core/PixelStream.h"
#include "core/QWDoc.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "platform/ScratchDir.h"

using TestDir = ScratchDir;

namespace {

// Samples depend on position and seed, so misplaced pixels and pixels from another sample show up
// in a comparison. Translucent alpha is a byte times 257, which puts the same value in both halves
// of the 16 bits; storing drops the low half.
void FillPattern(ImageBGRA16& img, int w, int h, int seed, bool translucent) {
  img.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      p[0] = (uint16_t)(x * 5000 + seed);
      p[1] = (uint16_t)(y * 7000 + seed * 3);
      p[2] = (uint16_t)((x + y) * 3000);
      p[3] = translucent ? (uint16_t)((x * 13 + y * 29 + seed) * 257) : 0xFFFF;
    }
}

// Background, a translucent floating layer with a mask, a text layer, a selection, two stored
// selections, a path and an extra block.
void BuildSample(CQWDoc& doc, int seed = 0) {
  // Expects a fresh document: the strings below are copied without a terminator and end correctly
  // only because the arrays start out zeroed. A different seed gives a sample with other pixels
  // and another selection but the same structure.
  ImageBGRA16 img;
  FillPattern(img, 12, 9, seed, false);
  doc.AddLayer(&img, u"background", -1);
  FillPattern(img, 5, 4, seed + 1, true);
  int idx = doc.AddLayer(&img, u"float", -1);
  // AddLayer returns the index plus one.
  CQWLayer* f = doc.GetLayer(idx - 1);
  f->x = -3, f->y = 7, f->opacity = 100, f->blendMode = BlendOverlay;
  // Masks are not stored in the block, but the header tells that there was one and CopyFrom does
  // copy it.
  f->mask.Create(5, 4);
  auto t = std::make_unique<CTextLayer>();
  FillPattern(img, 6, 2, seed + 2, true);
  t->pixels.CopyFrom(&img);
  std::u16string words = u"Hello\rWorld";
  std::memcpy(t->text, words.data(), words.size() * 2);
  std::u16string face = u"DejaVu Sans";
  std::memcpy(t->style.font, face.data(), face.size() * 2);
  t->style.size = 20, t->style.bold = 1, t->style.alignment = 2, t->style.lineSpacing = -10;
  t->style.color[0] = 1, t->style.color[1] = 2, t->style.color[2] = 3, t->style.color[3] = 65535;
  t->style.antiAlias = 1, t->style.charset = 0x86, t->style.reserved2[63] = 0xAB;
  doc.InsertLayer(std::move(t), -1, 4, -2);
  img.Free();

  doc.selection.Create(12, 9);
  for (uint32_t i = 0; i < doc.selection.byteSize; ++i) doc.selection.data[i] = (uint8_t)(i * 3 + seed);
  for (int k = 0; k < 2; ++k) {
    // The two differ in every checked respect: S0 is 3 x 2 filled with 200 at x = -1, S1 is 4 x 2
    // filled with 201 at x = 0.
    auto e = std::make_unique<NamedMask>();
    e->mask.Create(3 + k, 2);
    std::memset(e->mask.data, 200 + k, e->mask.byteSize);
    e->name[0] = u'S', e->name[1] = (char16_t)(u'0' + k);
    e->x = k - 1, e->y = 2, e->docWidth = 12, e->docHeight = 9;
    // Lets the tests show that this picture is dropped by storing and kept by copying.
    e->picture.Create(2, 2);
    doc.namedMasks.push_back(std::move(e));
  }
  std::vector<uint8_t> extra(37);
  for (size_t i = 0; i < extra.size(); ++i) extra[i] = (uint8_t)(i ^ 0x5A);
  extra[0] = 1;
  doc.SetExtraBlock(extra.data(), (uint32_t)extra.size());
  std::u16string path = u"/home/user/Pictures/photo.jpg";
  std::memcpy(doc.path, path.data(), path.size() * 2);
  doc.SetCurrentLayer(1);
  // Last, because adding and selecting layers set the flag.
  doc.changed = 0;
}

// Serializes to memory. Comparing two such byte vectors is also how the tests decide that a
// document has not changed, so what the block leaves out, such as layer masks, is not covered by
// that comparison.
std::vector<uint8_t> Block(CQWDoc& doc, int full = 1) {
  MemoryStream s;
  EXPECT_EQ(doc.Serialize(s, 0, full), 1);
  return s.Bytes();
}

// Storing loses precision, so b is compared with what a's pixels become after one encoding and
// decoding, not with a itself.
bool SamePixelsAfterCoding(const ImageBGRA16& a, const ImageBGRA16& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (uint32_t i = 0; i < a.pixelCount; ++i) {
    const uint16_t* p = a.Pixels() + i * 4;
    uint16_t want[4];
    DecodePixelWord(EncodePixelWord(p), want);
    // Only the high byte of alpha survives: 0x1234 becomes 0x1200. A high byte of 255 reads back
    // as 0xFFFF, so opaque pixels stay fully opaque.
    want[3] = (p[3] >> 8) == 255 ? 0xFFFF : (uint16_t)(p[3] & 0xFF00);
    if (std::memcmp(want, b.Pixels() + i * 4, 8)) return false;
  }
  return true;
}

// a is the document that was written and b the one read back; the order matters for masks and
// pixels. An ASSERT in here ends only this function, and the calling test carries on.
void ExpectSameDocument(const CQWDoc& a, const CQWDoc& b, bool full) {
  ASSERT_EQ(a.LayerCount(), b.LayerCount());
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.currentLayer, b.currentLayer);
  EXPECT_EQ(std::u16string(a.path), std::u16string(b.path));
  ASSERT_EQ(a.extraSize, b.extraSize);
  if (a.extraSize) {
    EXPECT_EQ(std::memcmp(a.extraBlock.get(), b.extraBlock.get(), a.extraSize), 0);
  }
  for (int i = 0; i < a.LayerCount(); ++i) {
    const CQWLayer* la = a.GetLayer(i);
    const CQWLayer* lb = b.GetLayer(i);
    EXPECT_EQ(la->x, lb->x);
    EXPECT_EQ(la->y, lb->y);
    EXPECT_EQ(std::u16string(la->name), std::u16string(lb->name));
    EXPECT_EQ(la->opacity, lb->opacity);
    EXPECT_EQ(la->blendMode, lb->blendMode);
    EXPECT_EQ(la->visible, lb->visible);
    EXPECT_EQ(la->floating, lb->floating);
    EXPECT_EQ(la->flags, lb->flags);
    EXPECT_TRUE(lb->mask.IsEmpty()) << "masks are not stored";
    EXPECT_TRUE(SamePixelsAfterCoding(la->pixels, lb->pixels)) << "layer " << i;
    auto* ta = dynamic_cast<const CTextLayer*>(la);
    auto* tb = dynamic_cast<const CTextLayer*>(lb);
    // Both must be text layers or neither, since the pointers themselves always differ.
    ASSERT_EQ(!ta, !tb);
    if (ta) {
      EXPECT_EQ(std::memcmp(ta->text, tb->text, sizeof ta->text), 0);
      EXPECT_EQ(std::memcmp(&ta->style, &tb->style, sizeof ta->style), 0);
    }
  }
  if (!full) return;
  ASSERT_EQ(a.selection.IsEmpty(), b.selection.IsEmpty());
  if (!a.selection.IsEmpty()) {
    EXPECT_EQ(std::memcmp(a.selection.data, b.selection.data, a.selection.byteSize), 0);
  }
  ASSERT_EQ(a.namedMasks.size(), b.namedMasks.size());
  for (size_t k = 0; k < a.namedMasks.size(); ++k) {
    const NamedMask& ea = *a.namedMasks[k];
    const NamedMask& eb = *b.namedMasks[k];
    EXPECT_EQ(std::u16string(ea.name), std::u16string(eb.name));
    EXPECT_EQ(ea.x, eb.x);
    EXPECT_EQ(ea.docWidth, eb.docWidth);
    ASSERT_EQ(ea.mask.byteSize, eb.mask.byteSize);
    EXPECT_EQ(std::memcmp(ea.mask.data, eb.mask.data, ea.mask.byteSize), 0);
    EXPECT_TRUE(eb.picture.IsEmpty());
  }
}

// Offset of layer |n|'s kind word in a block without selection data, for the sample's sizes.
size_t LayerStart(const std::vector<uint8_t>& block, int n) {
  // Walks the block by reading, because the length of the pixel data is not fixed. Selection data
  // would sit between the path and the first layer and put the start off, so callers remove it
  // first.
  MemoryStream s(block);
  s.Seek(kDocHeaderSize + 2048);
  for (int i = 0; i < n; ++i) {
    uint32_t kind = 0;
    EXPECT_TRUE(s.ReadU32(kind));
    EXPECT_TRUE(s.Skip(kLayerHeaderSize));
    ImageBGRA16 tmp;
    EXPECT_TRUE(ReadLayerPixels(s, &tmp));
    tmp.Free();
    // A text layer is followed by 1025 text units of two bytes, which is 2050, and a style of 224
    // bytes.
    if (kind == 1) {
      EXPECT_TRUE(s.Skip(2050 + 224));
    }
  }
  return s.Position();
}

}  // namespace

TEST(DocSerializeTest, FullBlockRoundTripsThroughAFile) {
  TestDir dir;
  CQWDoc doc;
  BuildSample(doc);
  platform::File f;
  ASSERT_EQ(f.Open(dir / u"doc.qwoc", platform::File::ModeCreateTruncate), 1);
  ASSERT_EQ(doc.Serialize(f, 0, 1), 1);
  const uint64_t end = f.Position();

  f.Seek(0);
  uint8_t h[16];
  f.ReadExact(h, 16);
  // In order: version 2, header size 16, 3 layers, 2 stored selections, a selection present,
  // current layer 1, then width 12 and height 9 as 16-bit numbers, low byte first. The extra
  // block's size, 37, starts at offset 12.
  EXPECT_EQ(std::vector<uint8_t>(h, h + 16),
            (std::vector<uint8_t>{2, 16, 3, 2, 1, 1, 12, 0, 9, 0, 0, 0, 37, 0, 0, 0}));
  char16_t path[1024];
  uint8_t pathBytes[2048];
  f.ReadExact(pathBytes, 2048);
  GetUnits(pathBytes, path, 1024);
  EXPECT_EQ(std::u16string(path), std::u16string(u"/home/user/Pictures/photo.jpg"));

  f.Seek(0);
  CQWDoc back;
  ASSERT_EQ(back.Serialize(f, 1, 1), 1);
  // The reader must stop exactly where the writer did, or data stored behind the block could not
  // be read.
  EXPECT_EQ(f.Position(), end);
  // A freshly read document counts as changed, although the sample was written with the flag
  // clear.
  EXPECT_EQ(back.changed, 1);
  ExpectSameDocument(doc, back, true);
  // Reading restores the stored id, while CopyFrom gives the copies ids of their own.
  EXPECT_EQ(back.GetLayer(1)->id, doc.GetLayer(1)->id);
}

TEST(DocSerializeTest, LayerKindWordsAndHeaders) {
  CQWDoc doc;
  BuildSample(doc);
  // LayerStart works only on a block without selection data.
  doc.selection.Free();
  doc.namedMasks.clear();
  auto bytes = Block(doc);
  size_t at1 = LayerStart(bytes, 1), at2 = LayerStart(bytes, 2);
  EXPECT_EQ(GetU32(bytes.data() + LayerStart(bytes, 0)), 0u);
  EXPECT_EQ(GetU32(bytes.data() + at2), 1u);
  // Steps over the 4-byte kind word; offsets below count from the layer header.
  const uint8_t* h = bytes.data() + at1 + 4;
  EXPECT_EQ(h[0], 1);
  EXPECT_EQ(h[1], 78);
  // Positions are signed 16-bit numbers, so -3 has to be cast back from its unsigned form.
  EXPECT_EQ((int16_t)GetU16(h + 2), -3);
  EXPECT_EQ((int16_t)GetU16(h + 4), 7);
  EXPECT_EQ(h[6], 1) << "has-mask byte";
  EXPECT_EQ(h[8], 'f');
  EXPECT_EQ(h[72], 100);
  EXPECT_EQ(h[73], BlendOverlay);
  EXPECT_EQ(h[74], 1);
  EXPECT_EQ(h[75], 1);
  EXPECT_EQ(GetU32(h + 76), doc.GetLayer(1)->id);
  // The extra block closes the document block.
  EXPECT_EQ(std::memcmp(bytes.data() + bytes.size() - 37, doc.extraBlock.get(), 37), 0);
}

TEST(DocSerializeTest, SnapshotLeavesSelectionsOutAndKeepsTheReadersOwn) {
  CQWDoc doc;
  BuildSample(doc);
  auto snap = Block(doc, 0);
  // Both the count of stored selections and the selection flag are 0, although doc has them.
  EXPECT_EQ(snap[3], 0);
  EXPECT_EQ(snap[4], 0);

  CQWDoc other;
  // Seed 7 makes this selection differ from doc's: byte 5 is 5 * 3 + 7 = 22 here and 15 there.
  // Together with the fourth layer below, this shows what the read replaces and what it keeps.
  BuildSample(other, 7);
  ImageBGRA16 extraLayer;
  FillPattern(extraLayer, 2, 2, 0, false);
  other.AddLayer(&extraLayer, u"x", -1);
  extraLayer.Free();
  const uint8_t selByte = other.selection.data[5];
  MemoryStream s(snap);
  ASSERT_EQ(other.Serialize(s, 1, 0), 1);
  EXPECT_EQ(other.LayerCount(), 3);
  EXPECT_EQ(other.selection.data[5], selByte);
  EXPECT_EQ(other.namedMasks.size(), 2u);
  ExpectSameDocument(doc, other, false);
}

TEST(DocSerializeTest, HeaderVersions) {
  CQWDoc doc;
  BuildSample(doc);
  doc.selection.Free();
  doc.namedMasks.clear();
  auto v2 = Block(doc);

  // Version 1: 12-byte header, no extra-block size and no extra block.
  std::vector<uint8_t> v1(v2.begin(), v2.begin() + 12);
  // Joins the path and layers to the short header, leaving out bytes 12 to 15, which hold the
  // extra block's size, and the 37 bytes of the block itself.
  v1.insert(v1.end(), v2.begin() + 16, v2.end() - 37);
  v1[0] = 1;
  v1.push_back(0xEE);  // whatever follows the block is not read
  CQWDoc a;
  MemoryStream s1(v1);
  ASSERT_EQ(a.Serialize(s1, 1, 1), 1);
  EXPECT_EQ(a.extraSize, 0u);
  EXPECT_FALSE(a.extraBlock);
  EXPECT_EQ(a.LayerCount(), 3);
  EXPECT_EQ(s1.Remaining(), 1u);

  // Any other version reads as the 16-byte header; the header-size byte is ignored.
  for (uint8_t version : {0, 3, 200}) {
    auto v = v2;
    v[0] = version;
    v[1] = 99;
    CQWDoc b;
    MemoryStream s(v);
    ASSERT_EQ(b.Serialize(s, 1, 1), 1) << (int)version;
    // The full comparison works because the selections were removed from doc before writing.
    ExpectSameDocument(doc, b, true);
  }
}

TEST(DocSerializeTest, LayerHeaderLengthByte) {
  CQWLayer l;
  ImageBGRA16 img;
  FillPattern(img, 3, 3, 1, true);
  l.pixels.CopyFrom(&img);
  img.Free();
  MemoryStream s;
  ASSERT_EQ(l.Serialize(s, 0), 1);
  // The header takes 80 bytes, and a length byte up to that is accepted, including the 78 that the
  // writer stores. Anything larger fails before the layer receives pixels.
  for (int len : {78, 80, 81, 255}) {
    auto bytes = s.Bytes();
    bytes[1] = (uint8_t)len;
    MemoryStream r(bytes);
    CQWLayer back;
    EXPECT_EQ(back.Serialize(r, 1), len <= 80 ? 1 : 0) << len;
    EXPECT_EQ(back.pixels.IsEmpty(), len > 80);
  }
}

TEST(DocSerializeTest, ReadingRaisesNextLayerId) {
  CQWLayer l;
  ImageBGRA16 img;
  FillPattern(img, 1, 1, 0, false);
  l.pixels.CopyFrom(&img);
  img.Free();
  l.id = 1000;
  MemoryStream s;
  ASSERT_EQ(l.Serialize(s, 0), 1);
  // After reading id 1000 the counter must be at least 1001, so that new layers cannot repeat it.
  // 5 is raised to 1001; 2000 and 1001 are high enough and stay.
  for (auto [before, after] : {std::pair<uint32_t, uint32_t>{5, 1001}, {2000, 2000}, {1001, 1001}}) {
    CQWLayer back;
    NextLayerId = before;
    MemoryStream r(s.Bytes());
    ASSERT_EQ(back.Serialize(r, 1), 1);
    EXPECT_EQ(back.id, 1000u);
    EXPECT_EQ(NextLayerId.load(), after) << before;
  }
  // The largest id leaves the counter alone rather than wrapping it to 0.
  l.id = 0xFFFFFFFFu;
  MemoryStream s2;
  ASSERT_EQ(l.Serialize(s2, 0), 1);
  CQWLayer back;
  NextLayerId = 77;
  MemoryStream r2(s2.Bytes());
  ASSERT_EQ(back.Serialize(r2, 1), 1);
  EXPECT_EQ(NextLayerId.load(), 77u);
}

TEST(DocSerializeTest, WritersRefuseWhatTheBlockCannotHold) {
  struct Case {
    const char* what;
    // Plain function pointers are enough, since none of the lambdas captures anything.
    void (*spoil)(CQWDoc&);
    int full;
  };
  // Positions must fit a signed 16-bit number, sides an unsigned one, and counts a single byte.
  // The stored selections need a full block to fail, because a snapshot does not write them; the
  // other limits hold for snapshots as well.
  const Case cases[] = {
      {"x 32768", [](CQWDoc& d) { d.GetLayer(1)->x = 32768; }, 1},
      {"y -32769", [](CQWDoc& d) { d.GetLayer(2)->y = -32769; }, 0},
      {"width 65536", [](CQWDoc& d) { d.width = 65536; }, 0},
      {"layer side 65536",
       [](CQWDoc& d) {
         d.GetLayer(1)->pixels.Free();
         d.GetLayer(1)->pixels.Create(65536, 1);
       },
       0},
      {"layer without pixels", [](CQWDoc& d) { d.GetLayer(1)->pixels.Free(); }, 0},
      {"256 layers",
       [](CQWDoc& d) {
         ImageBGRA16 one;
         FillPattern(one, 1, 1, 0, false);
         while (d.LayerCount() < 256) d.AddLayer(&one, u"n", -1);
         one.Free();
       },
       0},
      {"256 stored selections",
       [](CQWDoc& d) {
         while (d.namedMasks.size() < 256) d.namedMasks.push_back(std::make_unique<NamedMask>());
       },
       1},
      {"text flag on a plain layer", [](CQWDoc& d) { d.GetLayer(1)->flags = 1; }, 0},
      {"plain flag on a text layer", [](CQWDoc& d) { d.GetLayer(2)->flags = 0; }, 0},
      {"other flag bits", [](CQWDoc& d) { d.GetLayer(0)->flags = 2; }, 0},
  };
  for (const Case& c : cases) {
    CQWDoc doc;
    BuildSample(doc);
    c.spoil(doc);
    MemoryStream s;
    EXPECT_EQ(doc.Serialize(s, 0, c.full), 0) << c.what;
    // All checks come before the first byte is written, so a refusal cannot leave half a block in
    // the stream.
    EXPECT_TRUE(s.Bytes().empty()) << c.what;
  }
  // The limits themselves are storable; so are 256 stored selections in a snapshot.
  CQWDoc doc;
  BuildSample(doc);
  doc.GetLayer(1)->x = -32768;
  doc.GetLayer(2)->y = 32767;
  while (doc.namedMasks.size() < 256) doc.namedMasks.push_back(std::make_unique<NamedMask>());
  MemoryStream s;
  EXPECT_EQ(doc.Serialize(s, 0, 0), 1);
  CQWDoc back;
  s.Seek(0);
  ASSERT_EQ(back.Serialize(s, 1, 0), 1);
  EXPECT_EQ(back.GetLayer(1)->x, -32768);
  EXPECT_EQ(back.GetLayer(2)->y, 32767);
}

TEST(DocSerializeTest, TextLayerTerminatorsAndLimits) {
  CTextLayer t;
  ImageBGRA16 img;
  FillPattern(img, 2, 2, 0, false);
  t.pixels.CopyFrom(&img);
  img.Free();
  for (int i = 0; i < 1024; ++i) t.text[i] = (char16_t)(u'a' + i % 26);
  for (int i = 0; i < 64; ++i) t.style.font[i] = u'F';  // no terminator stored
  MemoryStream s;
  ASSERT_EQ(t.Serialize(s, 0), 1);
  auto bytes = s.Bytes();
  // Layer header, picture size, four pixels of 4 bytes, one byte that ends the pixel data of this
  // opaque picture, then text and style: 2375 bytes in all.
  ASSERT_EQ(bytes.size(), 80u + 4 + 16 + 1 + 2050 + 224);
  // Fill the stored terminator units too; a reader must still end the strings.
  PutU16(bytes.data() + bytes.size() - 224 - 2, u'Z');
  CTextLayer back;
  MemoryStream r(bytes);
  ASSERT_EQ(back.Serialize(r, 1), 1);
  EXPECT_EQ(back.text[1023], t.text[1023]);
  EXPECT_EQ(back.text[1024], 0);
  EXPECT_EQ(back.style.font[62], u'F');
  // The font name has 64 units and no spare one, so the reader gives up the last for the
  // terminator. The text has a 1025th unit and keeps all 1024 characters.
  EXPECT_EQ(back.style.font[63], 0);

  // A block cut inside the text or the style fails and leaves the layer as it was.
  for (size_t cut : {bytes.size() - 1, bytes.size() - 224, bytes.size() - 1000}) {
    MemoryStream c(bytes.data(), cut);
    back.text[0] = u'Q';
    EXPECT_EQ(back.Serialize(c, 1), 0);
    EXPECT_EQ(back.text[0], u'Q');
    EXPECT_EQ(back.pixels.width, 2);
  }
}

TEST(DocSerializeTest, CopyFromIsDeepAndKeepsKinds) {
  CQWDoc doc;
  BuildSample(doc);
  CQWDoc copy;
  // The target starts with another seed, so anything the copy fails to replace would show.
  BuildSample(copy, 3);
  copy.changed = 1;
  ASSERT_EQ(copy.CopyFrom(&doc), 1);
  EXPECT_EQ(copy.changed, 0);
  ASSERT_EQ(copy.LayerCount(), 3);
  // Unlike a stored block, a copy in memory includes the masks and, further down, the pictures of
  // the stored selections.
  EXPECT_FALSE(copy.GetLayer(1)->mask.IsEmpty());
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(copy.GetLayer(i), doc.GetLayer(i));
    EXPECT_NE(copy.GetLayer(i)->id, doc.GetLayer(i)->id);
    EXPECT_EQ(std::memcmp(copy.GetLayer(i)->pixels.data, doc.GetLayer(i)->pixels.data,
                          doc.GetLayer(i)->pixels.byteSize), 0);
  }
  auto* t = dynamic_cast<CTextLayer*>(copy.GetLayer(2));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->flags, 1u);
  EXPECT_EQ(std::u16string(t->text), u"Hello\rWorld");
  EXPECT_EQ(t->style.reserved2[63], 0xAB);
  ASSERT_EQ(copy.extraSize, 37u);
  EXPECT_NE(copy.extraBlock.get(), doc.extraBlock.get());
  EXPECT_EQ(std::memcmp(copy.extraBlock.get(), doc.extraBlock.get(), 37), 0);
  ASSERT_EQ(copy.namedMasks.size(), 2u);
  EXPECT_FALSE(copy.namedMasks[1]->picture.IsEmpty());
  EXPECT_EQ(copy.namedMasks[1]->mask.data[0], 201);
  EXPECT_EQ(copy.selection.data[4], doc.selection.data[4]);
  EXPECT_EQ(copy.currentLayer, 1);
  EXPECT_EQ(std::u16string(copy.path), std::u16string(doc.path));

  // A layer of an unknown kind fails the copy, which then leaves an empty document.
  doc.GetLayer(1)->flags = 4;
  // A failed copy empties the target. This differs from a failed Serialize, which keeps the old
  // content, so a caller that still needs the target must not rely on CopyFrom to preserve it.
  EXPECT_EQ(copy.CopyFrom(&doc), 0);
  EXPECT_EQ(copy.LayerCount(), 0);
  EXPECT_TRUE(copy.selection.IsEmpty());
}

TEST(DocSerializeTest, DamagedBlocksAreRefused) {
  CQWDoc doc;
  BuildSample(doc);
  doc.selection.Free();
  doc.namedMasks.clear();
  auto good = Block(doc);
  struct Case {
    const char* what;
    void (*spoil)(std::vector<uint8_t>&);
  };
  // Each case damages its own copy of the good block. The size 38 asks for one byte more than the
  // 37 that remain, and a layer count of 4 makes the reader take the extra block for a layer.
  const Case cases[] = {
      {"layer kind 2", [](std::vector<uint8_t>& b) { PutU32(b.data() + LayerStart(b, 1), 2); }},
      {"extra block larger than the rest", [](std::vector<uint8_t>& b) { PutU32(b.data() + 12, 38); }},
      {"more layers than stored", [](std::vector<uint8_t>& b) { b[2] = 4; }},
      {"a selection that is not canvas-sized",
       [](std::vector<uint8_t>& b) {
         ImageMask8 m;
         m.Create(3, 3);
         std::memset(m.data, 1, 9);
         MemoryStream s;
         EXPECT_EQ(WriteMaskBlock(&m, s), 1);
         m.Free();
         b[4] = 1;
         // The place where a selection belongs, straight behind the header and the path. Its 3 x 3
         // size does not match the 12 x 9 canvas.
         b.insert(b.begin() + kDocHeaderSize + 2048, s.Bytes().begin(), s.Bytes().end());
       }},
  };
  for (const Case& c : cases) {
    auto bad = good;
    c.spoil(bad);
    CQWDoc target;
    MemoryStream s(bad);
    EXPECT_EQ(target.Serialize(s, 1, 1), 0) << c.what;
    EXPECT_EQ(target.LayerCount(), 0) << c.what;
  }
  // A current-layer byte past the layers is clamped to the top layer.
  auto b = good;
  b[5] = 9;
  CQWDoc target;
  MemoryStream s(b);
  ASSERT_EQ(target.Serialize(s, 1, 1), 1);
  EXPECT_EQ(target.currentLayer, 2);
}

TEST(DocSerializeTest, TruncatedBlocksNeverHalfLoad) {
  CQWDoc doc;
  BuildSample(doc);
  auto good = Block(doc);
  for (int full : {1, 0}) {
    CQWDoc target;
    BuildSample(target, 11);
    const auto before = Block(target);
    // Every cut short of the whole block fails and leaves the target exactly as it was.
    for (size_t cut = 0; cut < good.size(); ++cut) {
      MemoryStream s(good.data(), cut);
      ASSERT_EQ(target.Serialize(s, 1, full), 0) << cut;
      ASSERT_EQ(target.LayerCount(), 3);
      // Serializing after every cut would be slow, so only each 97th is compared in full. The
      // comparison after the loop covers the rest, as any damage done on the way would still be
      // there.
      if (cut % 97 == 0) {
        ASSERT_EQ(Block(target), before) << cut;
      }
    }
    EXPECT_EQ(Block(target), before);
  }
}

TEST(DocSerializeTest, FuzzedBlocksLoadWholeOrNotAtAll) {
  CQWDoc doc;
  BuildSample(doc);
  const auto good = Block(doc);
  CQWDoc target;
  BuildSample(target, 5);
  // A fixed seed makes each run try the same damage, so a failing iter can be repeated.
  std::mt19937 rng(1234);
  int loaded = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    auto bad = good;
    int edits = 1 + (int)(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      size_t at = rng() % bad.size();
      // Favour the header and the structure fields, where damage changes lengths and counts.
      if (rng() % 2) at = rng() % std::min<size_t>(bad.size(), 24);
      bad[at] = (uint8_t)rng();
    }
    // About a quarter of the blocks are also cut short, possibly to nothing.
    if (rng() % 4 == 0) bad.resize(rng() % bad.size());
    CQWDoc probe;
    // A new copy each time, since a successful load replaces the content and would change the
    // starting point of the next round.
    probe.CopyFrom(&target);
    // Taken from probe and not from target, because the copied layers have new ids and the ids are
    // part of the block.
    const auto before = Block(probe);
    MemoryStream s(bad);
    if (probe.Serialize(s, 1, 1)) {
      ++loaded;
      // Whatever loaded is consistent and can be stored again.
      EXPECT_TRUE(probe.currentLayer < probe.LayerCount());
      EXPECT_TRUE(probe.selection.IsEmpty() ||
                  (probe.selection.width == probe.width && probe.selection.height == probe.height));
      for (int i = 0; i < probe.LayerCount(); ++i) ASSERT_FALSE(probe.GetLayer(i)->pixels.IsEmpty());
      MemoryStream again;
      EXPECT_EQ(probe.Serialize(again, 0, 1), 1) << iter;
    } else {
      ASSERT_EQ(Block(probe), before) << iter;
    }
  }
  // Without at least one successful load, the consistency checks above would never have run.
  EXPECT_GT(loaded, 0);
}

TEST(DocSerializeTest, FileErrorsPassThroughAndReleaseTheLocks) {
  TestDir dir;
  const std::u16string path = dir / u"doc.bin";
  CQWDoc doc;
  BuildSample(doc);
  {
    // The inner scope closes the file before it is opened again in another mode.
    platform::File f;
    ASSERT_EQ(f.Open(path, platform::File::ModeCreateTruncate), 1);
    ASSERT_EQ(doc.Serialize(f, 0, 1), 1);
  }
  CQWDoc target;
  BuildSample(target, 2);
  const auto before = Block(target);
  platform::File wo;
  ASSERT_EQ(wo.Open(path, platform::File::ModeWrite), 1);  // reading it fails with an error
  // Errors of the file itself come out as exceptions, whereas a damaged block returns 0. Either
  // way the target must keep its content.
  EXPECT_THROW((void)target.Serialize(wo, 1, 1), platform::FileError);
  EXPECT_EQ(Block(target), before);
  // Both locks are free again for another thread.
  bool free = false;
  // Needs a second thread: the mutexes are recursive, so this one could lock them again even if
  // Serialize had left them held. try_to_lock reports a held lock at once where a plain lock would
  // hang the test.
  std::thread([&] {
    std::unique_lock<std::recursive_mutex> a(target.lock, std::try_to_lock);
    std::unique_lock<std::recursive_mutex> b(target.GetLayer(1)->lock, std::try_to_lock);
    free = a.owns_lock() && b.owns_lock();
  }).join();
  EXPECT_TRUE(free);

  platform::File ro;
  ASSERT_EQ(ro.Open(path, platform::File::ModeRead), 1);
  // The writing direction passes file errors on in the same way, here from a file opened only for
  // reading.
  EXPECT_THROW((void)doc.Serialize(ro, 0, 1), platform::FileError);
}
