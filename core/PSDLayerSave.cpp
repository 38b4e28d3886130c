#include "core/PSDLayerSave.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "core/ImageParallel.h"
#include "core/PixelConvert.h"
#include "platform/File.h"

namespace {

constexpr uint32_t kPsdLayerSectionOffset = 38;  // the layer information starts here
constexpr uint32_t kPsdLayerHeaderBytes = 124;   // from there to the first channel's data
constexpr uint32_t kPsdBlockSpare = 374;         // block bytes beyond 4 per pixel

// Stored bytes of one layer channel: the 2-byte compression code and n pixels, made even.
uint64_t ChannelBytes(uint64_t n) { return (n + 2) + ((n + 2) & 1); }

void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}
void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}

// Colour c at alpha a composited over white, rounded to nearest.
inline uint8_t MatteOverWhite(uint32_t c, uint32_t a) {
  return (uint8_t)((c * a + 255 * (255 - a) + 127) / 255);
}

// Calls fn(begin, end) over [0, count) in pieces of 64K, in parallel when count is large.
template <class F>
void ForEachPixelRange(int64_t count, F&& fn) {
  constexpr int64_t kRun = 1 << 16;
  const int32_t runs = (int32_t)((count + kRun - 1) / kRun);
  ForEachRowBand(runs, kRun, [&](int32_t r0, int32_t r1) { fn(r0 * kRun, std::min<int64_t>(count, (int64_t)r1 * kRun)); });
}

// The whole file must stay within 32-bit section lengths.
constexpr uint64_t kMaxPixels = (UINT32_MAX - 400) / 8;

}  // namespace

namespace {

// The layer information block of a w x h picture with its channel planes left to fill: zeroed
// elsewhere, header written. planeA receives the first plane (R, G and B follow, b bytes apart).
std::unique_ptr<uint8_t[]> LayerSectionBlock(uint32_t w, uint32_t h, uint32_t* length, uint8_t** planeA, uint32_t* planeStep);

}  // namespace

std::unique_ptr<uint8_t[]> CPSDLayerSave::WriteLayerSection(const ImageBGRA8* picture, uint32_t* length) {
  if (length) *length = 0;
  if (!picture || picture->IsEmpty() || picture->width <= 0 || picture->height <= 0) { platform::Fail("document", "no picture for the layer section"); return nullptr; }
  const uint32_t w = (uint32_t)picture->width, h = (uint32_t)picture->height;
  uint8_t* planeA = nullptr;
  uint32_t b = 0;
  std::unique_ptr<uint8_t[]> block = LayerSectionBlock(w, h, length, &planeA, &b);
  if (!block) return nullptr;
  // Channel planes: transparency, red, green, blue, each after its 2-byte compression code.
  uint8_t* planeR = planeA + b;
  uint8_t* planeG = planeA + 2 * (size_t)b;
  uint8_t* planeB = planeA + 3 * (size_t)b;
  ForEachRowBand((int32_t)h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* s = picture->Row(y);
      const size_t base = (size_t)y * w;
      for (uint32_t x = 0; x < w; ++x, s += 4) {
        planeA[base + x] = s[3];
        planeR[base + x] = s[2];
        planeG[base + x] = s[1];
        planeB[base + x] = s[0];
      }
    }
  });
  return block;
}

namespace {

std::unique_ptr<uint8_t[]> LayerSectionBlock(uint32_t w, uint32_t h, uint32_t* length, uint8_t** planeA, uint32_t* planeStep) {
  if (length) *length = 0;
  const uint64_t n = (uint64_t)w * h;
  if (n > kMaxPixels) { platform::Fail("document", "picture too large for the layer section"); return nullptr; }
  const uint32_t b = (uint32_t)ChannelBytes(n);
  const size_t blockSize = (size_t)n * 4 + kPsdBlockSpare;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[blockSize]);
  if (!block) { platform::Fail("memory", "no memory for the layer section"); return nullptr; }
  // Zero only what the planes do not cover (header, compression codes, pad bytes, the spare
  // tail): clearing all of a large block first would touch it twice.
  const size_t firstPlane = kPsdLayerHeaderBytes + 2;
  std::memset(block.get(), 0, firstPlane);
  for (int c = 0; c < 4; ++c) {
    const size_t planeEnd = firstPlane + (size_t)c * b + n;
    const size_t next = c < 3 ? planeEnd + (b - n) : blockSize;
    std::memset(block.get() + planeEnd, 0, next - planeEnd);
  }
  *planeA = block.get() + firstPlane;
  *planeStep = b;

  uint8_t* p = block.get();
  PutBE32(p + 0, 120 + 4 * b);      // layer information length
  PutBE16(p + 4, 0xFFFF);           // -1: one layer, its transparency is the merged image's
  PutBE32(p + 6, 0);                // top
  PutBE32(p + 10, 0);               // left
  PutBE32(p + 14, h);               // bottom
  PutBE32(p + 18, w);               // right
  PutBE16(p + 22, 4);               // channels
  const int16_t ids[4] = {-1, 0, 1, 2};
  for (int c = 0; c < 4; ++c) {
    PutBE16(p + 24 + 6 * c, (uint16_t)ids[c]);
    PutBE32(p + 26 + 6 * c, b);
  }
  std::memcpy(p + 48, "8BIM", 4);
  std::memcpy(p + 52, "norm", 4);
  p[56] = 255;   // opacity
  p[57] = 0;     // clipping
  p[58] = 0x20;  // flags
  p[59] = 0;
  PutBE32(p + 60, 60);  // extra data
  PutBE32(p + 64, 0);   // no layer mask
  PutBE32(p + 68, 40);  // blending ranges: ten full ranges
  for (int k = 0; k < 10; ++k) {
    uint8_t* r = p + 72 + 4 * k;
    r[0] = 0;
    r[1] = 0;
    r[2] = 0xFF;
    r[3] = 0xFF;
  }
  p[112] = 5;
  std::memcpy(p + 113, "Layer", 5);
  // 118..123 stay zero: name padding and the end of the extra data.

  if (length) *length = kPsdLayerHeaderBytes + 4 * b;
  return block;
}

}  // namespace

int CPSDLayerSave::Save(const char16_t* path, const ImageBGRA16* picture) {
  if (!path || !*path || !picture || picture->IsEmpty()) return platform::Fail("document", "no file name or no picture to save");
  // The block comes first so that a missing block never leaves a file behind. The dither writes
  // the layer's planes straight into it, with no 8-bit picture in between.
  const uint32_t w = (uint32_t)picture->width, h = (uint32_t)picture->height;
  const size_t n = (size_t)w * h;
  uint32_t length = 0, b = 0;
  uint8_t* planeA = nullptr;
  std::unique_ptr<uint8_t[]> block = LayerSectionBlock(w, h, &length, &planeA, &b);
  if (!block) return 0;
  uint8_t* planeR = planeA + b;
  uint8_t* planeG = planeA + 2 * (size_t)b;
  uint8_t* planeB = planeA + 3 * (size_t)b;
  if (!DitherBGRA16ToPlanes(picture, planeB, planeG, planeR, planeA))
    return platform::Fail("memory", "no memory for the 8-bit picture");

  uint8_t head[kPsdLayerSectionOffset] = {};
  std::memcpy(head, "8BPS", 4);
  PutBE16(head + 4, 1);    // version
  PutBE16(head + 12, 4);   // channels
  PutBE32(head + 14, h);
  PutBE32(head + 18, w);
  PutBE16(head + 22, 8);   // bits per channel
  PutBE16(head + 24, 3);   // RGB
  // 26: colour mode data length 0, 30: image resources length 0.
  PutBE32(head + 34, length + 4);
  const uint8_t tail[6] = {};  // global layer mask length 0, merged image compression 0 (raw)

  // The merged planes (red, green, blue, alpha) go out in pieces of a few megabytes from one
  // small buffer. Readers of the merged image expect its colour matted over white where the
  // picture is transparent; the layer above keeps the straight colour. Its alpha is the layer's.
  constexpr size_t kPiece = (size_t)4 << 20;
  std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[std::min(n, kPiece)]);
  if (!piece) return platform::Fail("memory", "no memory for the merged image");
  auto writer = [&](platform::File& file) -> int {
    file.Write(head, sizeof head);
    file.Write(block.get(), length);
    file.Write(tail, sizeof tail);
    for (const uint8_t* plane : {planeR, planeG, planeB}) {
      for (size_t at = 0; at < n; at += kPiece) {
        const size_t count = std::min(kPiece, n - at);
        ForEachPixelRange((int64_t)count, [&](int64_t i0, int64_t i1) {
          for (int64_t i = i0; i < i1; ++i) piece[i] = MatteOverWhite(plane[at + i], planeA[at + i]);
        });
        file.Write(piece.get(), count);
      }
    }
    file.Write(planeA, n);
    return 1;
  };
  return platform::ReplaceFileAtomic(std::u16string_view(path), writer) ? 1 : 0;
}
