/*
 * Finds where the EXIF block sits in JPEG and PNG bytes, rebuilds those bytes with another block
 * in its place, and reads the directories of a plain TIFF through a callback. Each rebuild takes
 * the layout its parser filled from the very same bytes: the parser sets the sound flag only once
 * the walk reaches the scan or the end chunk, and the rebuild refuses a layout without it. An
 * empty new block removes the old one. The TIFF reader holds no whole file; it fetches ranges on
 * demand and gives up on anything out of the ordinary, so that a fuller reader can take over.
 */
#include "platform/MetadataContainers.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/Compress.h"

#include "platform/Failure.h"

namespace platform::metadata {
namespace {

uint16_t Be16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }
// The casts come before the shifts because a byte of 0x80 or more shifted left by 24 as an int
// would not fit.
uint32_t Be32(const uint8_t* p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}

// 0xC4, 0xC8 and 0xCC lie inside the range but are not frame headers, so their payload holds no
// picture size.
bool IsSof(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

const uint8_t kExifSignature[6] = {'E', 'x', 'i', 'f', 0, 0};
const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Text chunks that carry an EXIF profile in the form other tools write.
bool IsLegacyExifChunk(const uint8_t* type, const uint8_t* payload, size_t n) {
  // memcmp gives nonzero on a difference, so this leaves only when the type matches none of the
  // three.
  if (std::memcmp(type, "tEXt", 4) && std::memcmp(type, "zTXt", 4) && std::memcmp(type, "iTXt", 4)) return false;
  static const char* const kKeys[] = {"Raw profile type exif", "Raw profile type APP1"};
  for (const char* key : kKeys) {
    const size_t k = std::strlen(key);
    // The keyword must end in its NUL right after the match, so a longer keyword with the same
    // start is not taken; n > k keeps that byte inside the payload.
    if (n > k && std::memcmp(payload, key, k) == 0 && payload[k] == 0) return true;
  }
  return false;
}

}  // namespace

// Walks segment by segment and stops at the first scan, since entropy-coded data has no lengths to
// follow. An early return keeps what was found so far, such as the size, but leaves the layout
// unsound.
JpegLayout ParseJpeg(const uint8_t* d, size_t size) {
  JpegLayout L;
  if (!d || size < 4 || d[0] != 0xFF || d[1] != 0xD8) return L;
  size_t pos = 2;
  bool leadingApp0 = true;
  while (pos < size) {
    if (d[pos] != 0xFF) return L;
    size_t m = pos;
    while (m < size && d[m] == 0xFF) ++m;  // fill bytes
    if (m >= size) return L;
    const uint8_t marker = d[m];
    // These markers stand alone without a length field; reading one would take the following bytes
    // for a size.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      pos = m + 1;
      leadingApp0 = false;
      continue;
    }
    if (marker == 0xD9 || m + 3 > size) return L;
    // The length counts its own two bytes but not the marker. With the marker byte at 3 and a
    // length of 16, the payload starts at 6, holds 14 bytes and the next segment starts at 20.
    const size_t len = Be16(d + m + 1);
    if (len < 2 || m + 1 + len > size) return L;
    const uint8_t* payload = d + m + 3;
    const size_t n = len - 2;
    const size_t end = m + 1 + len;
    if (marker == 0xDA) {
      L.sound = true;
      return L;
    }
    // Moves the insertion point past the unbroken run of APP0 segments at the start, so a new EXIF
    // segment follows them. An APP0 after any other segment no longer counts.
    if (marker == 0xE0 && leadingApp0) {
      L.insertAt = end;
    } else {
      leadingApp0 = false;
    }
    // Only the first APP1 with the EXIF signature is taken; APP1 segments with other content pass
    // through. The start is pos, not m, so fill bytes before the marker are cut along with the
    // segment.
    if (marker == 0xE1 && L.exifStart == kNone && n >= 6 && std::memcmp(payload, kExifSignature, 6) == 0) {
      L.exifStart = pos;
      L.exifEnd = end;
      L.tiffStart = m + 3 + 6;
    }
    // A frame header starts with one byte of sample precision, then height, then width.
    if (IsSof(marker) && L.width == 0 && n >= 5) {
      L.height = Be16(payload + 1);
      L.width = Be16(payload + 3);
    }
    pos = end;
  }
  return L;
}

int RebuildJpeg(const uint8_t* d, size_t size, const JpegLayout& L, const uint8_t* tiff, size_t tiffSize,
                std::vector<uint8_t>* out) {
  if (!d || !out || !L.sound) return Fail("exif", "JPEG structure unreadable");
  // The 16-bit segment length also covers itself and the signature, which leaves at most 65527
  // bytes for the block.
  if (tiffSize > 0xFFFF - 2 - 6 || (tiffSize && !tiff)) return Fail("exif", "EXIF block too large for JPEG");
  // Without an EXIF segment the new one goes in at the insertion point.
  const size_t cutStart = L.exifStart != kNone ? L.exifStart : L.insertAt;
  // Without an old segment both ends are equal, so nothing is cut and the same copying serves
  // insertion and replacement.
  const size_t cutEnd = L.exifStart != kNone ? L.exifEnd : L.insertAt;
  if (cutStart > cutEnd || cutEnd > size) return Fail("exif", "JPEG EXIF segment out of bounds");
  return TryRun([&] {
    std::vector<uint8_t> r;
    r.reserve(size - (cutEnd - cutStart) + tiffSize + 10);
    r.insert(r.end(), d, d + cutStart);
    if (tiffSize) {
      const size_t len = 2 + 6 + tiffSize;
      // The length goes high byte first: a block of 1000 bytes gives 1008, written as 03 F0.
      const uint8_t head[4] = {0xFF, 0xE1, (uint8_t)(len >> 8), (uint8_t)len};
      r.insert(r.end(), head, head + 4);
      r.insert(r.end(), kExifSignature, kExifSignature + 6);
      r.insert(r.end(), tiff, tiff + tiffSize);
    }
    r.insert(r.end(), d + cutEnd, d + size);
    // The result is handed over only when complete, so an exception during the copying leaves the
    // caller's buffer as it was.
    out->swap(r);
  }) ? 1 : 0;
}

// Walks the chunks from IHDR, which must come first, to IEND. The layout is sound only if an IDAT
// came before IEND. Chunk checksums are not compared.
PngLayout ParsePng(const uint8_t* d, size_t size) {
  PngLayout L;
  if (!d || size < 8 + 12 || std::memcmp(d, kPngSignature, 8) != 0) return L;
  size_t pos = 8;
  bool first = true, idat = false;
  while (pos + 12 <= size) {
    const uint32_t len = Be32(d + pos);
    // The sum is taken in 64 bits so that a large length cannot wrap past the size check.
    if (len > 0x7FFFFFFFu || (uint64_t)pos + 12 + len > size) return L;
    const uint8_t* type = d + pos + 4;
    const uint8_t* payload = d + pos + 8;
    if (first) {
      if (std::memcmp(type, "IHDR", 4) != 0 || len < 8) return L;
      const uint32_t w = Be32(payload), h = Be32(payload + 4);
      L.width = w > 0x7FFFFFFFu ? 0 : (int32_t)w;
      L.height = h > 0x7FFFFFFFu ? 0 : (int32_t)h;
      first = false;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      if (!idat) L.firstIdat = pos;
      idat = true;
    } else if (std::memcmp(type, "eXIf", 4) == 0) {
      // The first eXIf chunk supplies the data; later ones are ignored here, though a rebuild
      // drops them too.
      if (L.exifData == kNone) {
        L.exifData = pos + 8;
        L.exifSize = len;
      }
    } else if (IsLegacyExifChunk(type, payload, len)) {
      L.legacyExif = true;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      L.sound = idat;
      return L;
    }
    // Twelve bytes surround each payload: length, type and checksum. A 13-byte IHDR at 8 puts the
    // next chunk at 33.
    pos += 12 + (size_t)len;
  }
  return L;
}

int RebuildPng(const uint8_t* d, size_t size, const PngLayout& L, const uint8_t* tiff, size_t tiffSize,
               std::vector<uint8_t>* out) {
  if (!d || !out || !L.sound || L.firstIdat == kNone) return Fail("exif", "PNG structure unreadable");
  if (tiffSize > 0x7FFFFFFFu || (tiffSize && !tiff)) return Fail("exif", "EXIF block too large for PNG");
  return TryRun([&] {
    std::vector<uint8_t> r;
    r.reserve(size + tiffSize + 12);
    r.insert(r.end(), d, d + 8);
    size_t pos = 8;
    while (pos + 12 <= size) {
      const uint32_t len = Be32(d + pos);
      const size_t end = pos + 12 + (size_t)len;  // inside the file: the layout is sound
      const uint8_t* type = d + pos + 4;
      // The new chunk goes right before the first IDAT, where a reader that stops at the picture
      // data still meets it.
      if (pos == L.firstIdat && tiffSize) {
        uint8_t head[8];
        PutBe32(head, (uint32_t)tiffSize);
        std::memcpy(head + 4, "eXIf", 4);
        // The checksum covers the type and the data but not the length, so it runs on from the
        // type into the block.
        const uint32_t crc = Crc32(Crc32(0, head + 4, 4), tiff, tiffSize);
        uint8_t tail[4];
        PutBe32(tail, crc);
        r.insert(r.end(), head, head + 8);
        r.insert(r.end(), tiff, tiff + tiffSize);
        r.insert(r.end(), tail, tail + 4);
      }
      // Text chunks with an EXIF profile go as well, or they would still carry the old items
      // beside the new block.
      const bool drop = std::memcmp(type, "eXIf", 4) == 0 || IsLegacyExifChunk(type, d + pos + 8, len);
      if (!drop) r.insert(r.end(), d + pos, d + end);
      pos = end;
      if (std::memcmp(type, "IEND", 4) == 0) break;
    }
    // Anything after IEND stays as it was.
    if (pos < size) r.insert(r.end(), d + pos, d + size);
    out->swap(r);
  }) ? 1 : 0;
}

namespace {

// TIFF value sizes by type (1..12, and 13 for a directory pointer).
uint32_t TiffTypeSize(uint16_t type) {
  static const uint8_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < sizeof kSizes ? kSizes[type] : 0;
}

// Holds the callback by reference, so it must not outlive the call that made it. One instance
// reads one file, as the directory count is never reset.
class TiffInfoReader {
 public:
  TiffInfoReader(const std::function<bool(uint64_t, size_t, uint8_t*)>& read, uint64_t fileSize, size_t maxValue,
                 bool little, TiffInfo* out)
      : m_read(read), m_fileSize(fileSize), m_maxValue(maxValue), m_little(little), m_out(out) {}

  uint16_t Get16(const uint8_t* p) const { return m_little ? (uint16_t)(p[0] | p[1] << 8) : (uint16_t)(p[0] << 8 | p[1]); }
  uint32_t Get32(const uint8_t* p) const {
    return m_little ? (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24
                    : (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
  }
  // Comparing against the remaining bytes avoids a sum that could overflow.
  bool Read(uint64_t at, size_t n, uint8_t* to) { return at <= m_fileSize && n <= m_fileSize - at && m_read(at, n, to); }

  // Reads the directory at |at| (0 IFD0, 1 Exif, 2 GPS); its entries join the list in file
  // order, a sub-directory's where its pointer stands. False on anything unusual, which the
  // caller leaves to the full reader.
  bool ReadIfd(uint64_t at, uint8_t ifd) {
    if (++m_directories > 3) return false;
    uint8_t countBytes[2];
    if (!Read(at, 2, countBytes)) return false;
    const uint16_t count = Get16(countBytes);
    if (count == 0 || count > 1024) return false;
    // The four extra bytes hold the offset of the next directory; the limit of 1024 entries keeps
    // this buffer to 12292 bytes.
    std::vector<uint8_t> entries((size_t)count * 12 + 4);
    if (!Read(at + 2, entries.size(), entries.data())) return false;
    // A second image (IFD1: a thumbnail or a page) is left to the full reader.
    if (ifd == 0 && Get32(entries.data() + (size_t)count * 12) != 0) return false;
    // Starting at -1 lets tag 0, which GPS directories use, pass the ascending check.
    int32_t lastTag = -1;
    for (uint16_t i = 0; i < count; ++i) {
      const uint8_t* e = entries.data() + (size_t)i * 12;
      const uint16_t tag = Get16(e), type = Get16(e + 2);
      const uint32_t n = Get32(e + 4);
      // Entries out of order, repeated, empty or of an unknown type are left to the full reader.
      if ((int32_t)tag <= lastTag || n == 0) return false;
      lastTag = tag;
      const uint32_t unit = TiffTypeSize(type);
      if (unit == 0) return false;
      if (ifd == 1 && tag == 0x927C) return false;  // a maker note's offsets may point anywhere
      if (ifd == 0 && (tag == 0x100 || tag == 0x101)) {
        // A SHORT fills the first two bytes of the value field in either byte order. Other types
        // give 0, which makes ReadTiffInfo fail.
        const int64_t v = type == 3 ? Get16(e + 8) : type == 4 ? Get32(e + 8) : 0;
        (tag == 0x100 ? m_out->width : m_out->height) = v;
      }
      const uint8_t sub = (ifd == 0 && tag == 0x8769) ? 1 : (ifd == 0 && tag == 0x8825) ? 2 : 0;
      if (sub) {
        if (n != 1 || (type != 4 && type != 13)) return false;
        if (!ReadIfd(Get32(e + 8), sub)) return false;
        continue;
      }
      if (type == 13) return false;
      switch (tag) {
        case 0x111: case 0x117: case 0x144: case 0x145:                   // pixel layout arrays
        case 0xA005: case 0x014A: case 0x02BC: case 0x83BB: case 0x8649: case 0x8773:  // containers
          continue;
        default:
          break;
      }
      // In 64 bits, as eight-byte units times a 32-bit count can exceed 32 bits.
      const uint64_t bytes = (uint64_t)unit * n;
      // A value outside the file is the full reader's to judge, even one left out here.
      if (bytes > 4 && (Get32(e + 8) > m_fileSize || bytes > m_fileSize - Get32(e + 8))) return false;
      if (bytes >= m_maxValue) continue;
      TiffInfoEntry entry;
      entry.ifd = ifd;
      entry.tag = tag;
      entry.type = type;
      entry.count = n;
      entry.value.resize((size_t)bytes);
      // Up to four bytes sit in the entry itself; longer values sit at the offset stored there.
      // Three SHORTs make 6 bytes and are fetched. The bytes keep the file's order, which
      // littleEndian tells.
      if (bytes <= 4) std::memcpy(entry.value.data(), e + 8, (size_t)bytes);
      else if (!Read(Get32(e + 8), (size_t)bytes, entry.value.data())) return false;
      // Text without its closing NUL is left to the full reader, which adds one.
      if (type == 2 && entry.value.back() != 0) return false;
      m_out->entries.push_back(std::move(entry));
    }
    return true;
  }

 private:
  const std::function<bool(uint64_t, size_t, uint8_t*)>& m_read;
  uint64_t m_fileSize;
  size_t m_maxValue;
  bool m_little;
  TiffInfo* m_out;
  int m_directories = 0;
};

}  // namespace

// On failure a non-null out is left empty, never half filled. Running out of memory counts as
// failure too.
bool ReadTiffInfo(const std::function<bool(uint64_t at, size_t n, uint8_t* to)>& read, uint64_t fileSize,
                  size_t maxValue, TiffInfo* out) {
  if (!out) return false;
  *out = TiffInfo{};
  uint8_t head[8];
  if (fileSize < 8 || !read(0, 8, head)) return false;
  if (std::memcmp(head, "II*\0", 4) == 0) out->littleEndian = true;
  else if (std::memcmp(head, "MM\0*", 4) == 0) out->littleEndian = false;
  else return false;  // BigTIFF and anything else
  try {
    TiffInfoReader r(read, fileSize, maxValue, out->littleEndian, out);
    const uint32_t ifd0 = r.Get32(head + 4);
    // An offset below 8 would point into the header itself. Both dimensions must have been found
    // in IFD0.
    if (ifd0 >= 8 && r.ReadIfd(ifd0, 0) && out->width > 0 && out->height > 0) return true;
  } catch (const std::bad_alloc&) {
  }
  *out = TiffInfo{};
  return false;
}

}  // namespace platform::metadata
