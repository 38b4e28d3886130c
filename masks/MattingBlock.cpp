/*
 * Packs a cut-out into one byte block and applies such a block to the working picture again.
 * SaveMatting compares the working picture with the original and stores a header, a compressed map
 * of changed pixels, one 32-bit colour word per changed pixel, the compressed alpha and then the
 * compressed masks. LoadMatting reads the parts in that same order, so the two must change
 * together. Both turn per-row counts of changed pixels into running sums, which lets row bands
 * work in parallel on one stream of words. Colours and alpha lose precision on the way, while
 * masks are kept byte for byte.
 */
#include "masks/MattingBlock.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/ByteStream.h"
#include "core/ImageParallel.h"
#include "core/PixelStream.h"
#include "masks/MaskImageSet.h"
#include "platform/Compress.h"
#include "platform/Failure.h"
#include "platform/Sync.h"

namespace {

inline int Clamp16(int v) { return v < 0 ? 0 : v > 65535 ? 65535 : v; }
inline int Clamp10(int v) { return v < 0 ? 0 : v > 1023 ? 1023 : v; }

// One packed plane in a buffer of zlib's bound, so every picture encodes however small.
struct PackedPlane {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};

int PackPlane(const uint8_t* src, size_t n, PackedPlane& out) {
  const size_t bound = platform::CompressBound(n);
  out.bytes.reset(new (std::nothrow) uint8_t[bound]);
  if (!out.bytes) return platform::Fail("memory", "no memory to pack the cut-out", ENOMEM);
  out.size = bound;
  if (!platform::Compress(src, n, out.bytes.get(), &out.size)) return 0;
  // The header holds part sizes that LoadMatting reads as signed 32-bit numbers, so a larger plane
  // would come back negative.
  if (out.size > 0x7FFFFFFF) return platform::Fail("document", "packed cut-out plane too large");
  return 1;
}

// The block as outside input: a cursor that never moves past its end.
struct BlockReader {
  const uint8_t* data;
  uint32_t size;
  uint32_t pos = kMattingHeadSize;
  uint32_t Remaining() const { return size - pos; }
  // A part of |n| bytes when it is all there.
  const uint8_t* Take(uint32_t n) {
    // Comparing with what remains, instead of adding n to pos, cannot overflow. This relies on
    // size being at least kMattingHeadSize, which LoadMatting checks before it makes a reader. A
    // refused part leaves pos where it was.
    if (n > Remaining()) return nullptr;
    const uint8_t* p = data + pos;
    pos += n;
    return p;
  }
};

}  // namespace

// Packs brightness into 12 bits and two colour differences into 10 bits each, centred on 512. The
// weights add up to 1024, so a grey keeps its value as y: 32768 in all three channels gives
// 0x80080200. The differences are scaled as magnitudes and get their sign back afterwards, so both
// directions round towards zero.
uint32_t EncodeMattingWord(const uint16_t* bgr) {
  const int b = bgr[0], g = bgr[1], r = bgr[2];
  const int y = (601 * g + 306 * r + 117 * b) >> 10;
  int cb = (int)(((uint32_t)std::abs(b - y) * 579u) >> 16);
  if (b < y) cb = -cb;
  int cr = (int)(((uint32_t)std::abs(r - y) * 730u) >> 16);
  if (r < y) cr = -cr;
  // The clamp is needed at the extremes: pure blue (65535, 0, 0) has y = 7487 and cb = 512, and
  // 1024 would spill into the brightness bits.
  return ((uint32_t)(y >> 4) << 20) | ((uint32_t)Clamp10(cb + 512) << 10) | (uint32_t)Clamp10(cr + 512);
}

// Undoes EncodeMattingWord up to rounding and leaves alpha to the caller. Brightness returns with
// its low four bits zero, so white comes back as 65520. Pure red decodes to y = 19568, rp = 32704
// and bp = -11072, which gives red 65462, green 28 and a blue of -25 that the clamp lifts to 0.
void DecodeMattingWord(uint32_t word, uint16_t* bgra) {
  const int y = (int)((word >> 16) & 0xFFF0u);
  const int rp = ((int)(word & 0x3FFu) - 512) * 64;
  const int bp = ((int)((word >> 10) & 0x3FFu) - 512) * 64;
  bgra[2] = (uint16_t)Clamp16(y + ((rp * 1437) >> 10));
  bgra[1] = (uint16_t)Clamp16(y - ((rp * 731 + bp * 352) >> 10));
  bgra[0] = (uint16_t)Clamp16(y + ((bp * 1812) >> 10));
}

std::unique_ptr<uint8_t[]> MaskImageSet::SaveMatting(uint32_t* outSize) const {
  if (outSize) *outSize = 0;
  const ImageBGRA16& work = m_working;
  const ImageBGRA16& orig = m_original;
  if (work.IsEmpty() || orig.IsEmpty() || work.width != orig.width || work.height != orig.height) {
    platform::Fail("document", "cut-out pictures missing or of different sizes");
    return nullptr;
  }
  const int w = work.width, h = work.height;
  const size_t n = (size_t)w * h;
  std::unique_ptr<uint8_t[]> map(new (std::nothrow) uint8_t[n]);
  std::unique_ptr<uint8_t[]> alpha(new (std::nothrow) uint8_t[n]);
  // Entry y + 1 first takes row y's own count, so bands write to separate entries. After the
  // running sum, entry y is the number of changed pixels above row y and the last entry is the
  // total: counts 2, 0, 3 become 0, 2, 2, 5.
  std::vector<uint32_t> rowChanged;
  if (!map || !alpha || !platform::TryResize(rowChanged, (size_t)h + 1, 0u)) {
    platform::Fail("memory", "no memory to encode the cut-out", ENOMEM);
    return nullptr;
  }
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* a = work.Row(y);
      const uint16_t* o = orig.Row(y);
      uint8_t* m = map.get() + (size_t)y * w;
      uint8_t* al = alpha.get() + (size_t)y * w;
      uint32_t count = 0;
      for (int x = 0; x < w; ++x, a += 4, o += 4) {
        // Alpha is left out of the comparison because its plane is stored for the whole picture.
        const uint8_t changed = a[0] != o[0] || a[1] != o[1] || a[2] != o[2];
        m[x] = changed;
        count += changed;
        // Dividing by 257 maps 65535 to 255, and LoadMatting multiplies by 257 to get back; values
        // between two multiples round down.
        al[x] = (uint8_t)(a[3] / 257);
      }
      rowChanged[(size_t)y + 1] = count;
    }
  });
  for (int y = 0; y < h; ++y) rowChanged[(size_t)y + 1] += rowChanged[(size_t)y];
  const uint64_t changed = rowChanged[(size_t)h];
  if (changed * 4 > 0x7FFFFFFFull) {
    platform::Fail("document", "too many changed colours for a cut-out block");
    return nullptr;
  }
  std::unique_ptr<uint8_t[]> words(new (std::nothrow) uint8_t[changed * 4 + 1]);
  if (!words) {
    platform::Fail("memory", "no memory for the cut-out colours", ENOMEM);
    return nullptr;
  }
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      // Each row starts at its own offset in the word stream, so the bands need no order among
      // themselves and never write the same bytes.
      uint8_t* out = words.get() + (size_t)rowChanged[(size_t)y] * 4;
      const uint8_t* m = map.get() + (size_t)y * w;
      const uint16_t* a = work.Row(y);
      for (int x = 0; x < w; ++x)
        if (m[x]) {
          PutU32(out, EncodeMattingWord(a + x * 4));
          out += 4;
        }
    }
  });

  PackedPlane packedMap, packedAlpha, packedMask[kMattingMaskSlots];
  int32_t maskSize[kMattingMaskSlots];
  if (!PackPlane(map.get(), n, packedMap) || !PackPlane(alpha.get(), n, packedAlpha)) return nullptr;
  for (int i = 0; i < kMattingMaskSlots; ++i) {
    const ImageMask8* mask = Mask(i);
    if (!mask) {
      // The size also tells the states of a slot apart: -1 for no mask, 0 for a mask without
      // pixels, and a positive number for packed data. Only the last adds bytes to the block.
      maskSize[i] = -1;
    } else if (mask->IsEmpty()) {
      maskSize[i] = 0;
    } else {
      if (mask->width != w || mask->height != h) {
        platform::Fail("document", "a mask does not have the photo's size");
        return nullptr;
      }
      if (!PackPlane(mask->data, n, packedMask[i])) return nullptr;
      maskSize[i] = (int32_t)packedMask[i].size;
    }
  }

  uint64_t total = kMattingHeadSize + packedMap.size + changed * 4 + packedAlpha.size;
  for (int i = 0; i < kMattingMaskSlots; ++i)
    if (maskSize[i] > 0) total += (uint64_t)maskSize[i];
  if (total > 0xFFFFFFFFull) {
    platform::Fail("document", "cut-out block too large");
    return nullptr;
  }
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[total]);
  if (!block) {
    platform::Fail("memory", "no memory for the cut-out block", ENOMEM);
    return nullptr;
  }
  uint8_t* p = block.get();
  p[kMattingVersionOffset] = kMattingVersion;
  PutU32(p + kMattingWidthOffset, (uint32_t)w);
  PutU32(p + kMattingHeightOffset, (uint32_t)h);
  PutU32(p + kMattingChangedOffset, (uint32_t)changed);
  PutU32(p + kMattingMapSizeOffset, (uint32_t)packedMap.size);
  PutU32(p + kMattingAlphaSizeOffset, (uint32_t)packedAlpha.size);
  for (int i = 0; i < kMattingMaskSlots; ++i) PutU32(p + kMattingMaskSizeOffset + 4 * i, (uint32_t)maskSize[i]);
  p += kMattingHeadSize;
  std::memcpy(p, packedMap.bytes.get(), packedMap.size);
  p += packedMap.size;
  std::memcpy(p, words.get(), changed * 4);
  p += changed * 4;
  std::memcpy(p, packedAlpha.bytes.get(), packedAlpha.size);
  p += packedAlpha.size;
  for (int i = 0; i < kMattingMaskSlots; ++i)
    if (maskSize[i] > 0) {
      std::memcpy(p, packedMask[i].bytes.get(), (size_t)maskSize[i]);
      p += maskSize[i];
    }
  if (outSize) *outSize = (uint32_t)total;
  return block;
}

int MaskImageSet::LoadMatting(const uint8_t* block, uint32_t size, const ImageBGRA16* photo) {
  if (!block || size < (uint32_t)kMattingHeadSize) return platform::Fail("document", "cut-out block cut short");
  if (!photo || photo->IsEmpty()) return platform::Fail("document", "no photo for the cut-out block");
  const int32_t w = (int32_t)GetU32(block + kMattingWidthOffset);
  const int32_t h = (int32_t)GetU32(block + kMattingHeightOffset);
  if (w < 1 || h < 1 || w != photo->width || h != photo->height)
    return platform::Fail("document", "cut-out block of another picture size");
  // The photo only serves to check the size. Pixels that the map does not mark keep the colours
  // m_working already holds, so the caller must have filled it beforehand.
  if (m_working.IsEmpty() || m_working.width != w || m_working.height != h)
    return platform::Fail("document", "no working picture of the block's size");
  const int32_t changed = (int32_t)GetU32(block + kMattingChangedOffset);
  const int32_t mapSize = (int32_t)GetU32(block + kMattingMapSizeOffset);
  const int32_t alphaSize = (int32_t)GetU32(block + kMattingAlphaSizeOffset);
  if (changed < 0 || mapSize <= 0 || alphaSize <= 0) return platform::Fail("document", "cut-out block with impossible sizes");

  const size_t n = (size_t)w * h;
  BlockReader rd{block, size};
  const uint8_t* packedMap = rd.Take((uint32_t)mapSize);
  // This test has to come before the product below, which is computed in 32 bits: a count of
  // 0x40000000 times 4 would wrap to 0 and pass as an empty part.
  if ((uint64_t)changed * 4 > 0x7FFFFFFFull) return platform::Fail("document", "cut-out block with impossible sizes");
  const uint8_t* words = packedMap ? rd.Take((uint32_t)changed * 4u) : nullptr;
  const uint8_t* packedAlpha = words ? rd.Take((uint32_t)alphaSize) : nullptr;
  if (!packedAlpha) return platform::Fail("document", "cut-out block cut short");

  // Every part that colours and alpha need is checked before a pixel changes.
  std::unique_ptr<uint8_t[]> map(new (std::nothrow) uint8_t[n]);
  std::unique_ptr<uint8_t[]> alpha(new (std::nothrow) uint8_t[n]);
  std::vector<uint32_t> rowChanged;
  if (!map || !alpha || !platform::TryResize(rowChanged, (size_t)h + 1, 0u))
    return platform::Fail("memory", "no memory to decode the cut-out", ENOMEM);
  if (!PlausibleInflate((uint64_t)mapSize, n) || !UncompressExact(packedMap, (size_t)mapSize, map.get(), n))
    return platform::Fail("document", "damaged change map in the cut-out block");
  if (!PlausibleInflate((uint64_t)alphaSize, n) || !UncompressExact(packedAlpha, (size_t)alphaSize, alpha.get(), n))
    return platform::Fail("document", "damaged alpha plane in the cut-out block");
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* m = map.get() + (size_t)y * w;
      uint32_t count = 0;
      // Only the value 1 counts as changed, exactly as in the decoding loop below; if the two
      // tests differed, the word offsets of the rows would no longer fit.
      for (int x = 0; x < w; ++x) count += m[x] == 1;
      rowChanged[(size_t)y + 1] = count;
    }
  });
  for (int y = 0; y < h; ++y) rowChanged[(size_t)y + 1] += rowChanged[(size_t)y];
  // Without this check a map with too many marks would make the loop below read past the colour
  // words. Fewer marks than words are accepted, and the surplus is skipped.
  if (rowChanged[(size_t)h] > (uint32_t)changed)
    return platform::Fail("document", "cut-out change map names more pixels than the block holds");

  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* word = words + (size_t)rowChanged[(size_t)y] * 4;
      const uint8_t* m = map.get() + (size_t)y * w;
      const uint8_t* al = alpha.get() + (size_t)y * w;
      uint16_t* px = m_working.Row(y);
      for (int x = 0; x < w; ++x, px += 4) {
        if (m[x] == 1) {
          DecodeMattingWord(GetU32(word), px);
          word += 4;
        }
        px[3] = (uint16_t)(al[x] * 257);
      }
    }
  });

  int32_t maskSize[kMattingMaskSlots];
  int needed = 0;
  for (int i = 0; i < kMattingMaskSlots; ++i) {
    maskSize[i] = (int32_t)GetU32(block + kMattingMaskSizeOffset + 4 * i);
    // Slots are grown up to the highest one in use, empty masks included: sizes 500, -1, 0
    // followed by -1 give needed = 3.
    if (maskSize[i] >= 0) needed = i + 1;
  }
  // The lock is held to the end, over both growing the list and filling the masks. Colours and
  // alpha are already written here, so a 0 returned from now on does not undo them.
  platform::CriticalLock hold(m_lock);
  if (!GrowMasks(needed)) return 0;
  std::unique_ptr<uint8_t[]> plane;
  for (int i = 0; i < kMattingMaskSlots; ++i) {
    if (maskSize[i] <= 0) continue;
    // Taking the part before unpacking it moves the reader on by the stored size, so the next mask
    // is found even when this one is damaged.
    const uint8_t* packed = rd.Take((uint32_t)maskSize[i]);
    if (!packed) break;  // the rest of the block is missing
    // One scratch plane serves all masks. Unpacking into it first means a mask is touched only
    // once its data has proved complete.
    if (!plane) plane.reset(new (std::nothrow) uint8_t[n]);
    if (!plane) return platform::Fail("memory", "no memory for a cut-out mask", ENOMEM);
    // A damaged mask part leaves that mask as it was and the others still load.
    if (!PlausibleInflate((uint64_t)maskSize[i], n) || !UncompressExact(packed, (size_t)maskSize[i], plane.get(), n)) continue;
    ImageMask8* mask = Mask(i);
    if (!mask->Create(w, h)) return platform::Fail("memory", "no memory for a cut-out mask", ENOMEM);
    std::memcpy(mask->data, plane.get(), n);
  }
  return 1;
}
