// Picture copy and paste: what a copy puts on the clipboard, how bitmap blocks are read, and
// the pasted layer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "EditorTestSupport.h"
#include "core/Clipboard.h"
#include "core/ClipboardTestSupport.h"
#include "core/ImageCodec.h"
#include "app/AppText.h"
#include "editor/EditClipboard.h"
#include "platform/Codec.h"

namespace {

// A bitmap block: |header| bytes (size field 40 or more), the rows as given, |sizeImage| in
// the header.
std::vector<uint8_t> Block(int32_t width, int32_t height, uint16_t bits, const std::vector<uint8_t>& rows,
                           uint32_t sizeImage = 0, uint32_t compression = 0, uint32_t header = 40) {
  // Fields not set below stay zero. The last one written ends at byte 24, so a header shorter than
  // that would be overrun.
  std::vector<uint8_t> b(header, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    // Lowest byte first, as the block format wants on any host: 40 becomes 28 00 00 00.
    for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
  };
  put32(0, header);
  put32(4, (uint32_t)width);
  // A negative height goes in as its two's complement bits, so -2 is stored as FE FF FF FF and
  // marks rows that run from the top down.
  put32(8, (uint32_t)height);
  b[12] = 1;
  b[14] = (uint8_t)bits;
  b[15] = (uint8_t)(bits >> 8);
  put32(16, compression);
  put32(20, sizeImage);
  // The rows go in unchecked against the width, height and |sizeImage|, which lets a test declare
  // more than the block holds.
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

// A 2 x 2 picture's rows, top row first: 32 bits with the given fourth bytes.
std::vector<uint8_t> Rows32(uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3) {
  // Each pixel is blue, green, red, fourth byte. Every blue value is different, so one blue byte
  // tells which pixel was read.
  return {10, 20, 30, a0, 11, 21, 31, a1,   // top
          12, 22, 32, a2, 13, 23, 33, a3};  // bottom
}

// Top left blue shows the row order: 10 when the first stored row ends up on top, 12 when it ends
// up at the bottom. The two alphas show whether the fourth bytes were kept or replaced by 255.
TEST(ClipboardDibTest, RowsEitherWayUpAndTheAlphaRules) {
  const struct {
    const char* what;
    std::vector<uint8_t> block;
    uint8_t topLeftB, topLeftA, bottomRightA;
  } cases[] = {
      // Bottom-up: the block's first row is the picture's bottom row.
      {"bottom-up 32", Block(2, 2, 32, Rows32(9, 9, 9, 9)), 12, 255, 255},
      {"top-down 32", Block(2, -2, 32, Rows32(9, 9, 9, 9)), 10, 255, 255},
      {"varying alpha kept", Block(2, -2, 32, Rows32(0, 128, 255, 7)), 10, 0, 7},
      {"all alpha 0 opaque", Block(2, -2, 32, Rows32(0, 0, 0, 0)), 10, 255, 255},
      {"bit fields opaque", Block(2, -2, 32, Rows32(0, 128, 255, 7), 0, 3), 10, 255, 255},
      // 24 bits: rows of 6 bytes padded to 8.
      {"bottom-up 24", Block(2, 2, 24, {12, 22, 32, 13, 23, 33, 0, 0, 10, 20, 30, 11, 21, 31, 0, 0}), 10, 255, 255},
      // biSizeImage: the pixels are that many bytes before the end (16 stray bytes between).
      {"size image", Block(2, -2, 32, [] {
         // The block is 40 + 16 + 16 = 72 bytes, so the pixels start at 72 - 16 = 56. Reading
         // straight after the header would give blue 0xEE instead of 10.
         std::vector<uint8_t> r(16, 0xEE);
         const auto p = Rows32(1, 2, 3, 4);
         r.insert(r.end(), p.begin(), p.end());
         return r;
       }(), 16), 10, 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ImageBGRA8 out;
    ASSERT_EQ(ReadClipboardDib(c.block.data(), c.block.size(), 0, &out), ClipboardDibResult::kPicture);
    ASSERT_EQ(out.width, 2);
    ASSERT_EQ(out.height, 2);
    EXPECT_EQ(out.Pixel(0, 0)[0], c.topLeftB);
    EXPECT_EQ(out.Pixel(0, 0)[3], c.topLeftA);
    EXPECT_EQ(out.Pixel(1, 1)[3], c.bottomRightA);
    out.Free();
  }
}

// The sizes are picked to break careless arithmetic. Three rows of 8 bytes need 24 where 16 exist;
// 0x40000000 rows of 8 bytes wrap to 0 in 32 bits; and the lowest height has no positive
// counterpart in int32_t.
TEST(ClipboardDibTest, OtherDepthsAndDamagedBlocksAreRefusedWithTheOutputUntouched) {
  const std::vector<uint8_t> rows = Rows32(1, 2, 3, 4);
  std::vector<uint8_t> shortHeader = Block(2, 2, 32, rows);
  // One byte less than the 40 that the size field still declares.
  shortHeader.resize(39);
  std::vector<uint8_t> headerPastEnd = Block(2, 2, 32, {});
  // The lowest byte of the size field: the header now claims 200 bytes in a block of 40.
  headerPastEnd[0] = 200;
  const struct {
    const char* what;
    std::vector<uint8_t> block;
    ClipboardDibResult result;
  } cases[] = {
      {"16 bits", Block(2, 2, 16, rows), ClipboardDibResult::kUnsupported},
      {"8 bits", Block(2, 2, 8, rows), ClipboardDibResult::kUnsupported},
      {"header cut short", shortHeader, ClipboardDibResult::kDamaged},
      {"header past the end", headerPastEnd, ClipboardDibResult::kDamaged},
      {"rows past the end", Block(2, 3, 32, rows), ClipboardDibResult::kDamaged},
      {"huge height", Block(2, 0x40000000, 32, rows), ClipboardDibResult::kDamaged},
      {"lowest height", Block(2, (int32_t)0x80000000, 32, rows), ClipboardDibResult::kDamaged},
      {"size image past the start", Block(2, 2, 32, rows, 1000), ClipboardDibResult::kDamaged},
      {"zero width", Block(0, 2, 32, rows), ClipboardDibResult::kDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ImageBGRA8 out;
    // 3 x 3 matches no case's width, so a picture replaced before the refusal would show in the
    // width, and overwritten pixels in the 0x5A fill.
    ASSERT_EQ(out.Create(3, 3), 1);
    std::memset(out.data, 0x5A, out.byteSize);
    EXPECT_EQ(ReadClipboardDib(c.block.data(), c.block.size(), 0, &out), c.result);
    EXPECT_EQ(out.width, 3);
    EXPECT_EQ(out.data[0], 0x5A);
    out.Free();
  }
}

// Stands a headless clipboard in front of the page, so that a test can read what a copy left there
// or offer data for a paste.
class ClipboardPageTest : public EditorTest {
 protected:
  // The clipboard's picture as another program reads it (PNG).
  ImageBGRA8 ClipboardPng() {
    std::vector<uint8_t> png;
    // If there is no PNG or it fails to decode, the caller finds out from the size it checks. The
    // caller also frees the picture.
    ImageBGRA8 picture;
    if (board.Board().GetData("image/png", png, 1 << 26))
      (void)DecodeImageMemory(png.data(), (uint32_t)png.size(), platform::kCodecPng, 20000, &picture);
    return picture;
  }
  HeadlessClipboardScope board;
};

TEST_F(ClipboardPageTest, CopyPutsTheLayerOrItsSelectedPart) {
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(60, 40));
  ImageBGRA16 upper = PatternPicture(20, 10, 0xFFFF, 3);
  ASSERT_GT(doc.AddLayer(&upper, u"Upper", -1), 0);
  upper.Free();
  CSEditPage* page = OpenDocument(doc);
  ASSERT_NE(page, nullptr);
  CQWLayer* layer = page->m_doc.GetCurrentLayer();
  // The new layer is centred: (60 - 20) / 2 = 20 and (40 - 10) / 2 = 15. The selection points
  // below rely on it covering x 20 to 39 and y 15 to 24.
  ASSERT_EQ(layer->x, 20);
  ASSERT_EQ(layer->y, 15);
  ImageBGRA16 before;
  ASSERT_EQ(before.CopyFrom(&layer->pixels), 1);
  // Cleared after the setup, so that the check at the end sees only what the copies do.
  page->m_doc.changed = 0;

  // No selection: the whole layer.
  page->CopyToClipboard();
  ImageBGRA8 got = ClipboardPng();
  EXPECT_EQ(got.width, 20);
  EXPECT_EQ(got.height, 10);
  got.Free();

  // A selection beside the layer: still the whole layer.
  ImageMask8& sel = page->m_doc.selection;
  ASSERT_EQ(sel.Create(60, 40), 1);
  // The mask has the document's size and coordinates, not the layer's, so (2, 2) lies outside the
  // layer.
  std::memset(sel.data, 0, sel.byteSize);
  *sel.Pixel(2, 2) = 255;
  page->CopyToClipboard();
  got = ClipboardPng();
  EXPECT_EQ(got.width, 20);
  got.Free();

  // A soft selection over the layer: its box, the alpha scaled by the selection.
  *sel.Pixel(25, 16) = 255;
  *sel.Pixel(27, 18) = 51;
  page->CopyToClipboard();
  got = ClipboardPng();
  // Columns 25 to 27 and rows 16 to 18 make 3 x 3. The point at (2, 2) is still selected but does
  // not widen the box, as only the part over the layer counts.
  ASSERT_EQ(got.width, 3);
  ASSERT_EQ(got.height, 3);
  EXPECT_EQ(got.Pixel(0, 0)[3], 255);
  EXPECT_EQ(got.Pixel(2, 2)[3], 51);
  // This is (26, 17) in the document, inside the box but not selected, so it comes out fully
  // transparent.
  EXPECT_EQ(got.Pixel(1, 1)[3], 0);
  got.Free();
  // The layer is not touched and nothing is recorded.
  EXPECT_EQ(0, std::memcmp(layer->pixels.data, before.data, before.byteSize));
  EXPECT_EQ(page->m_doc.changed.load(), 0);
  // The one step was there before the copies.
  EXPECT_EQ(page->m_history.steps.size(), 1u);
  before.Free();
}

TEST_F(ClipboardPageTest, PasteAddsALayerAboveTheCurrentOneAndAFileListPastesNothing) {
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(60, 40));
  CSEditPage* page = OpenDocument(doc);
  ASSERT_NE(page, nullptr);

  board.Offer("text/uri-list", "file:///tmp/a.jpg\r\n");
  page->PasteAsLayer();
  EXPECT_EQ(page->m_doc.LayerCount(), 1);

  ImageBGRA8 red;
  ASSERT_EQ(red.Create(7, 5), 1);
  for (uint32_t i = 0; i < red.pixelCount; i++) {
    uint8_t* p = red.data + i * 4;
    p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
  }
  std::vector<uint8_t> png;
  ASSERT_EQ(EncodeImageMemory(red, platform::kCodecPng, {}, &png), 1);
  red.Free();
  // Built from iterators because PNG data holds zero bytes, at which a string made from a plain
  // pointer would end.
  board.Offer("image/png", std::string(png.begin(), png.end()));
  page->PasteAsLayer();
  ASSERT_EQ(page->m_doc.LayerCount(), 2);
  EXPECT_EQ(page->m_doc.currentLayer, 1);
  const CQWLayer* pasted = page->m_doc.GetCurrentLayer();
  EXPECT_EQ(pasted->pixels.width, 7);
  // sRGB red in the layer's linear Adobe primaries.
  EXPECT_GT(pasted->pixels.Pixel(3, 2)[2], 40000);
  // Both colour spaces share the red primary, so green stays 0 while red drops to about 0.715 of
  // full scale, near 46,900 of 65,535.
  EXPECT_EQ(pasted->pixels.Pixel(3, 2)[1], 0);
  EXPECT_EQ(pasted->pixels.Pixel(3, 2)[3], 0xFFFF);
  // The opening step plus one for the picture; the refused file list added none.
  ASSERT_EQ(page->m_history.steps.size(), 2u);
  const HistoryStep& step = page->m_history.steps.back();
  EXPECT_EQ(step.kind, kHistoryDocument);
  EXPECT_EQ(step.automatable, 0);
  // Compared with the looked-up text, so the check holds whatever language the strings are in.
  EXPECT_EQ(std::u16string(FixedText(step.caption, 32)), LookupString(u"hisPaste"));
}

}  // namespace
