// The members of the image layer that read or write picture files through the codecs.
#include <algorithm>
#include <cstring>

#include "core/ColorTables.h"
#include "core/ImageBuffer.h"
#include "platform/Failure.h"

int ImageList::LoadStrip(const char16_t* path, int cellWidth) {
  if (cellWidth <= 0) return platform::Fail("codec", "strip cell width not positive");
  ImageBGRA8 strip;
  if (!strip.LoadFile(path)) return 0;
  // The division drops a partial cell at the right edge: a strip 100 pixels wide with cellWidth 32
  // gives 3 cells and leaves out the last 4 columns. A strip narrower than one cell adds nothing
  // and still counts as success.
  const int n = strip.width / cellWidth;
  // The new cells are filled, whatever the list held before.
  const int base = Count();
  for (int k = 0; k < n; ++k) {
    ImageBGRA8* cell = AppendNew();
    if (!cell || !cell->Create(cellWidth, strip.height)) {
      strip.Free();
      return platform::Fail("memory", "no memory for a strip cell");
    }
  }
  const size_t cellBytes = (size_t)cellWidth * 4;
  // Row y of cell k starts k * cellBytes into the strip's row, and the new cells start at base, so
  // entries the list already held are not written.
  for (int32_t y = 0; y < strip.height; ++y)
    for (int k = 0; k < n; ++k)
      std::memcpy(m_images[base + k]->Row(y), strip.Row(y) + k * cellBytes, cellBytes);
  strip.Free();
  return 1;
}

// The strip is cut into a temporary list first, so a file that fails to load or to split leaves
// this list as it was.
int ImageList::AppendStrip(const char16_t* path, int cellWidth) {
  ImageList cells;
  if (!cells.LoadStrip(path, cellWidth)) return 0;
  const int ok = AppendCopies(&cells);
  cells.Free();
  return ok;
}

int ImageList::AppendFile(const char16_t* path) {
  ImageBGRA8 img;
  if (!img.LoadFile(path)) return 0;
  ImageBGRA8* cell = AppendNew();
  if (!cell) {
    img.Free();
    return platform::Fail("memory", "no memory for a list entry");
  }
  *cell = img;  // the list takes the pixels over
  return 1;
}

int ImageGray16::SaveFile(const char16_t* path) const {
  if (IsEmpty() || width <= 0 || height <= 0) return platform::Fail("codec", "no picture to save");
  ImageBGRA8 out;
  if (!out.Create(width, height)) return platform::Fail("memory", "no memory for the picture");
  for (int32_t y = 0; y < height; ++y) {
    const uint16_t* s = Row(y);
    uint8_t* d = out.Row(y);
    for (int32_t x = 0; x < width; ++x, d += 4) {
      // The whole 16-bit sample is the table index; the result goes to blue, green and red alike,
      // which keeps the picture grey.
      d[0] = d[1] = d[2] = SrgbEncodeTable[s[x]];
      d[3] = 255;
    }
  }
  const int ok = out.SaveFile(path, 0);
  out.Free();
  return ok;
}
