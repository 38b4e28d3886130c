/*
 * Stores an 8-bit picture as an uncompressed file and reads it back: eight header bytes, then
 * tightly packed rows of three bytes per pixel. Saving drops each pixel's fourth byte, and loading
 * fills it with 255. Both directions go through a buffer of one row, so the extra memory stays
 * small. Loading builds the result in a temporary picture and hands it over only after the last
 * row.
 */
#include "core/RawDump.h"

#include <memory>
#include <new>
#include <utility>

#include "core/ByteStream.h"
#include "core/PixelStream.h"
#include "platform/File.h"

int SaveRawDump(const ImageBGRA8* picture, const char16_t* path) {
  if (!picture || picture->IsEmpty() || picture->width > 65535 || picture->height > 65535) return platform::Fail("document", "no picture or picture too large to dump");
  const int w = picture->width, h = picture->height;
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[(size_t)w * 3]);
  if (!row) return platform::Fail("memory", "no memory for a dump row");
  platform::File f;
  if (!f.Open(path, platform::File::ModeCreateTruncate)) return 0;
  uint8_t head[8];
  PutU32(head, (uint32_t)w);
  PutU32(head + 4, (uint32_t)h);
  f.Write(head, sizeof head);
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = picture->Row(y);
    for (int x = 0; x < w; ++x) {
      row[x * 3] = p[x * 4];
      row[x * 3 + 1] = p[x * 4 + 1];
      row[x * 3 + 2] = p[x * 4 + 2];
    }
    f.Write(row.get(), (size_t)w * 3);
  }
  f.Close();
  return 1;
}

int LoadRawDump(ImageBGRA8* picture, const char16_t* path) {
  if (!picture) return platform::Fail("document", "no picture to load into");
  platform::File f;
  if (!f.Open(path, platform::File::ModeRead)) return 0;
  FileStream s(f);
  uint32_t w, h;
  if (!s.ReadU32(w) || !s.ReadU32(h)) return 0;
  if (!w || !h || w > 65535 || h > 65535) return platform::Fail("document", "dump size out of range");
  // Checked before the pixel allocation, so a short file with a huge header costs no memory. The
  // product needs 64 bits: 65535 x 65535 x 3 is about 12.9 billion. Bytes beyond the last row are
  // accepted.
  if ((uint64_t)w * h * 3 > s.Remaining()) return platform::Fail("document", "dump pixels cut short");
  ScopedImage<ImageBGRA8> tmp;
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[(size_t)w * 3]);
  if (!row || !tmp.img.Create((int32_t)w, (int32_t)h)) return platform::Fail("memory", "no memory for the dumped picture");
  for (uint32_t y = 0; y < h; ++y) {
    if (!s.ReadExact(row.get(), (size_t)w * 3)) return 0;
    uint8_t* p = tmp.img.Row((int)y);
    for (uint32_t x = 0; x < w; ++x) {
      p[x * 4] = row[x * 3];
      p[x * 4 + 1] = row[x * 3 + 1];
      p[x * 4 + 2] = row[x * 3 + 2];
      p[x * 4 + 3] = 255;
    }
  }
  // All failing returns lie above this swap.
  std::swap(*picture, tmp.img);
  return 1;
}
