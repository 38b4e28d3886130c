/*
 * Moves pictures between the editor and the system clipboard. A copy sends the current layer
 * through MakeClipboardPicture, which reduces it to 8 bits and cuts it to the selection, and then
 * puts the result on the clipboard. A paste runs the other way: ReadClipboardImage fetches a
 * block, ReadClipboardDib checks and decodes it, and the widened picture becomes a new layer with
 * its own journal step. Image buffers are released by explicit Free calls, and a picture assigned
 * to an output is not freed afterwards.
 */
#include "editor/EditClipboard.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "core/Clipboard.h"
#include "core/HistoryJournal.h"
#include "core/ImageCodec.h"
#include "core/QWDoc.h"
#include "editor/EditPage.h"
#include "platform/Sync.h"

namespace {

constexpr int kIconError = 3;
constexpr int kButtonsOk = 4;
constexpr uint32_t kBiRgb = 0;

// Built byte by byte, low byte first, so the block needs no alignment: 28 00 00 00 gives 40.
uint32_t U32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t U16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

}  // namespace

ClipboardDibResult ReadClipboardDib(const uint8_t* block, size_t size, int v5, ImageBGRA8* out) {
  using R = ClipboardDibResult;
  // The minimum size keeps the fixed-offset header reads below inside the block.
  if (!block || !out || size < kDibHeaderSize) return R::kDamaged;
  const uint32_t header = U32(block);
  if (header < kDibHeaderSize || header > size) return R::kDamaged;
  const int32_t rawWidth = (int32_t)U32(block + 4), rawHeight = (int32_t)U32(block + 8);
  const uint16_t bits = U16(block + 14);
  const uint32_t compression = U32(block + 16), sizeImage = U32(block + 20);
  if (bits != 24 && bits != 32) return R::kUnsupported;
  // The most negative value has no positive counterpart, so it is refused before the sign is
  // dropped.
  if (rawWidth == std::numeric_limits<int32_t>::min() || rawHeight == std::numeric_limits<int32_t>::min()) return R::kDamaged;
  const int32_t width = rawWidth < 0 ? -rawWidth : rawWidth, height = rawHeight < 0 ? -rawHeight : rawHeight;
  if (width == 0 || height == 0 || width > kMaxCodecSide || height > kMaxCodecSide) return R::kDamaged;
  // 24-bit rows round up to a multiple of 4: width 5 needs 15 bytes and takes 16.
  const uint64_t rowBytes = bits == 24 ? ((3ull * (uint64_t)width + 3) / 4) * 4 : 4ull * (uint64_t)width;
  uint64_t start = header;
  // Counting back from the end skips whatever lies between header and pixels: 1064 bytes with a
  // sizeImage of 1012 start at 52, past a 40-byte header.
  if (!v5 && sizeImage) {
    if (sizeImage > size - header) return R::kDamaged;
    start = size - sizeImage;
  }
  // The first test keeps the unsigned subtraction from wrapping; the 64-bit product is then
  // compared with the bytes really left.
  if (start > size || rowBytes * (uint64_t)height > size - start) return R::kDamaged;
  const uint8_t* pixels = block + start;
  const bool bottomUp = rawHeight >= 0;
  bool alpha = bits == 32 && compression == kBiRgb;
  if (alpha) {
    // A fourth byte that is the same everywhere carries no transparency.
    const uint8_t first = pixels[3];
    bool same = true;
    for (int32_t y = 0; y < height && same; y++) {
      const uint8_t* s = pixels + rowBytes * (uint64_t)y;
      for (int32_t x = 0; x < width; x++)
        if (s[4 * x + 3] != first) {
          same = false;
          break;
        }
    }
    alpha = !same;
  }
  ImageBGRA8 picture;
  if (!picture.Create(width, height)) return R::kDamaged;
  for (int32_t y = 0; y < height; y++) {
    // The output is top-down, so for a bottom-up block of height 3 output row 0 reads stored row
    // 2.
    const uint8_t* s = pixels + rowBytes * (uint64_t)(bottomUp ? height - 1 - y : y);
    uint8_t* d = picture.Row(y);
    const int step = bits / 8;
    for (int32_t x = 0; x < width; x++, s += step, d += 4) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = alpha ? s[3] : 255;
    }
  }
  out->Free();
  *out = picture;
  return R::kPicture;
}

int ReadClipboardImage(ImageBGRA16& out) {
  uint32_t format = CF_DIB;
  // CF_DIBV5 is asked for only when CF_DIB is absent, and the choice also decides how the pixel
  // start is found.
  if (!GetClipboardDataSize(CF_DIB)) {
    if (!GetClipboardDataSize(CF_DIBV5)) return 0;
    format = CF_DIBV5;
  }
  uint32_t length = 0;
  std::unique_ptr<uint8_t[]> block = GetClipboardCopy(format, &length);
  if (!block || !length) return 0;
  ImageBGRA8 picture;
  const ClipboardDibResult read = ReadClipboardDib(block.get(), length, format == CF_DIBV5, &picture);
  block.reset();
  if (read == ClipboardDibResult::kUnsupported) {
    AppShowMessage(TextOrKey(u"unsupportunPatternpaste"), kIconError, kButtonsOk);
    return 0;
  }
  if (read != ClipboardDibResult::kPicture) return 0;
  ImageBGRA16 converted;
  const int ok = converted.FromBGRA8(&picture, 1);
  picture.Free();
  if (!ok) {
    converted.Free();
    return 0;
  }
  out.Free();
  out = converted;
  return 1;
}

int MakeClipboardPicture(const CQWLayer& layer, const ImageMask8* sel, ImageBGRA8* out) {
  if (!out || layer.pixels.IsEmpty()) return 0;
  ImageBGRA8 full;
  {
    // The lock covers only the conversion; everything after it works on the private 8-bit copy.
    platform::CriticalLock g(const_cast<CQWLayer&>(layer).lock);
    if (!layer.pixels.ToBGRA8Dithered(&full)) return 0;
  }
  const int32_t lw = full.width, lh = full.height;
  // The box, in document coordinates, of the selected pixels over the layer.
  int32_t left = std::numeric_limits<int32_t>::max(), top = left, right = -1, bottom = -1;
  if (sel && !sel->IsEmpty()) {
    // Clips the layer to the selection mask: a layer at x -20, 100 wide, over a mask 60 wide is
    // scanned from 0 to 59.
    const int32_t x0 = std::max(0, layer.x), x1 = std::min(sel->width, layer.x + lw);
    const int32_t y0 = std::max(0, layer.y), y1 = std::min(sel->height, layer.y + lh);
    for (int32_t y = y0; y < y1; y++) {
      const uint8_t* s = sel->Row(y);
      for (int32_t x = x0; x < x1; x++)
        if (s[x]) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = y;
        }
    }
  }
  // Still -1 when there is no selection or none of its pixels lies over the layer.
  if (right < 0) {
    out->Free();
    *out = full;
    return 1;
  }
  ImageBGRA8 part;
  if (!part.Create(right - left + 1, bottom - top + 1)) {
    full.Free();
    return 0;
  }
  // Unselected pixels inside the box are skipped below and must stay fully transparent.
  std::memset(part.data, 0, part.byteSize);
  for (int32_t y = top; y <= bottom; y++) {
    const uint8_t* s = sel->Row(y);
    uint8_t* d = part.Row(y - top);
    for (int32_t x = left; x <= right; x++) {
      const int32_t v = s[x];
      if (!v) continue;
      const uint8_t* p = full.Pixel(x - layer.x, y - layer.y);
      uint8_t* q = d + (size_t)(x - left) * 4;
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
      // Only alpha is scaled, the colours stay as they are: alpha 200 under mask 128 gives 100.
      q[3] = (uint8_t)(p[3] * v / 255);
    }
  }
  full.Free();
  out->Free();
  *out = part;
  return 1;
}

void CSEditPage::CopyToClipboard() {
  const CQWLayer* layer = m_doc.GetCurrentLayer();
  if (!layer || layer->pixels.IsEmpty()) return;
  ImageBGRA8 picture;
  if (!MakeClipboardPicture(*layer, m_doc.selection.IsEmpty() ? nullptr : &m_doc.selection, &picture)) return;
  (void)PutClipboardImage(picture);
  picture.Free();
}

void CSEditPage::PasteAsLayer() {
  ImageBGRA16 picture;
  if (!ReadClipboardImage(picture)) return;
  Shell().RefreshCurrentEditPage();
  // A step is recorded only when the layer was really added.
  if (m_doc.AddLayer(&picture, TextOrKey(u"pastelayer"), m_doc.currentLayer))
    (void)m_history.Push(kHistoryDocument, -1, TextOrKey(u"hisPaste"), 0, 0, nullptr, 0);
  picture.Free();
}
