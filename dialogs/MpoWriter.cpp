/*
 * Cuts two pictures to their rectangles, compresses each to JPEG in memory and splices the streams
 * into one file. WriteMpoFile drives the chain: EncodeRegionJpeg for each eye, then
 * ReadMpoTemplate, then BuildMpo, and the disk is written only once the whole file exists in
 * memory. BuildMpo depends on the exact layout of its inputs, so it checks them before it writes
 * any byte at a fixed position.
 */
#include "dialogs/MpoWriter.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "core/ImageCodec.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace {
// Least significant byte first: 0x01020304 is stored as 04 03 02 01.
void PutU32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8), p[2] = (uint8_t)(v >> 16), p[3] = (uint8_t)(v >> 24);
}

// SOI, then an APP0 marker whose length field says 16.
bool HasJfifHead(const std::vector<uint8_t>& j) {
  // The 20 kept bytes are 2 for SOI, 2 for the marker and 16 for the segment. The size test comes
  // first so that the indexing after it stays inside the vector.
  return j.size() > kMpoJpegHead && j[0] == 0xFF && j[1] == 0xD8 && j[2] == 0xFF && j[3] == 0xE0 && j[4] == 0 &&
         j[5] == 16;
}

// Offset of the first 0xFF 0xDB, or npos.
size_t FirstQuantTable(const std::vector<uint8_t>& j) {
  // A plain byte search from the end of the kept head. Whatever lies between the head and the
  // first table is left out of the finished file.
  for (size_t i = kMpoJpegHead; i + 1 < j.size(); i++)
    if (j[i] == 0xFF && j[i + 1] == 0xDB) return i;
  return std::string::npos;
}
}  // namespace

int EncodeRegionJpeg(const ImageBGRA8& picture, const ImageRect& rect, std::vector<uint8_t>* out) {
  out->clear();
  const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  // Right and bottom are exclusive, so they may equal the picture's width and height.
  if (picture.IsEmpty() || w <= 0 || h <= 0 || rect.left < 0 || rect.top < 0 || rect.right > picture.width ||
      rect.bottom > picture.height)
    return 0;
  ImageBGRA8 part;
  if (!part.Create(w, h)) return 0;
  for (int32_t y = 0; y < h; y++) std::memcpy(part.Pixel(0, y), picture.Pixel(rect.left, rect.top + y), (size_t)w * 4);
  platform::CodecEncodeOptions options;
  options.jpegQuality = kMpoJpegQuality;
  const int ok = EncodeImageMemory(part, platform::kCodecJpeg, options, out);
  part.Free();
  if (!ok) out->clear();
  return ok;
}

int BuildMpo(const std::vector<uint8_t>& j1, const std::vector<uint8_t>& j2, const uint8_t* tmpl, size_t tmplSize,
             std::vector<uint8_t>* out) {
  out->clear();
  if (!tmpl || tmplSize == 0 || !HasJfifHead(j1) || !HasJfifHead(j2)) return 0;
  tmplSize = std::min(tmplSize, kMpoTemplateMax);
  // Starts at 1 to step over the 0xFF that opens the first segment; the next 0xFF is taken as the
  // start of the second. A template's first segment must therefore hold no other 0xFF byte.
  size_t split = 1;
  while (split < tmplSize && tmpl[split] != 0xFF) split++;
  // The last patched field takes bytes 82 to 85, so the first segment needs at least 86 bytes.
  if (split >= tmplSize || split < kMpoImage2OffsetAt + 4) return 0;
  const size_t q1 = FirstQuantTable(j1), q2 = FirstQuantTable(j2);
  if (q1 == std::string::npos || q2 == std::string::npos) return 0;
  const size_t c1 = j1.size() - q1, c2 = j2.size() - q2;
  std::vector<uint8_t> seg1(tmpl, tmpl + split);
  const size_t seg2Size = tmplSize - split;
  // With a 100-byte first segment and 50000 bytes from the table on, size1 is 20 + 100 + 50000 =
  // 50120, and the stored offset of image 2 is 50120 - 28 = 50092.
  const uint64_t size1 = kMpoJpegHead + seg1.size() + c1, size2 = kMpoJpegHead + seg2Size + c2;
  if (size1 + size2 > 0xFFFFFFFFull) return 0;
  PutU32(&seg1[kMpoImage1SizeAt], (uint32_t)size1);
  PutU32(&seg1[kMpoImage2SizeAt], (uint32_t)size2);
  PutU32(&seg1[kMpoImage2OffsetAt], (uint32_t)(size1 - kMpoHeaderOffset));
  out->reserve(size1 + size2);
  auto head = [&](const std::vector<uint8_t>& j) {
    // Byte 3 of the copied head is the second marker byte, so 0xE0 becomes 0xE1 while the length
    // of 16 stays valid.
    out->insert(out->end(), j.begin(), j.begin() + kMpoJpegHead);
    (*out)[out->size() - kMpoJpegHead + 3] = 0xE1;
  };
  head(j1);
  out->insert(out->end(), seg1.begin(), seg1.end());
  out->insert(out->end(), j1.begin() + (ptrdiff_t)q1, j1.end());
  head(j2);
  out->insert(out->end(), tmpl + split, tmpl + tmplSize);
  out->insert(out->end(), j2.begin() + (ptrdiff_t)q2, j2.end());
  return 1;
}

int ReadMpoTemplate(const std::u16string& path, std::vector<uint8_t>* out) {
  out->clear();
  std::ifstream f(platform::ToUtf8(path), std::ios::binary);
  if (!f) return 0;
  out->resize(kMpoTemplateMax);
  f.read(reinterpret_cast<char*>(out->data()), (std::streamsize)kMpoTemplateMax);
  // A template shorter than the limit ends the read early, and gcount gives the bytes really read.
  out->resize((size_t)std::max<std::streamsize>(0, f.gcount()));
  return out->empty() ? 0 : 1;
}

int WriteMpoFile(const std::u16string& path, const ImageBGRA8& left, const ImageRect& rect1, const ImageBGRA8& right,
                 const ImageRect& rect2, const std::u16string& templatePath) {
  std::vector<uint8_t> j1, j2, tmpl, file;
  if (!EncodeRegionJpeg(left, rect1, &j1) || !EncodeRegionJpeg(right, rect2, &j2)) return 0;
  if (!ReadMpoTemplate(templatePath, &tmpl)) return 0;
  if (!BuildMpo(j1, j2, tmpl.data(), tmpl.size(), &file)) return 0;
  return platform::ReplaceFileAtomic(path, file.data(), file.size());
}
