/*
 * Checks how image lists cut strips into cells and how 16-bit grey planes are saved, by writing
 * files to a scratch directory and reading them back. WriteStrip paints each pixel with its own
 * coordinates, and ExpectCell works out from a cell's number which columns it must show, so a
 * shifted or swapped cell fails. Failed list calls are checked for their zero return and for
 * leaving the list as it was.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/ColorTables.h"
#include "core/ImageBuffer.h"
#include "platform/ScratchDir.h"

namespace {

// A strip whose every pixel tells its column: B = x, G = y, R = 7, A = 255.
std::u16string WriteStrip(const ScratchDir& dir, const char16_t* name, int w, int h) {
  ImageBGRA8 strip;
  strip.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = strip.Pixel(x, y);
      // The column is cut to one byte while ExpectCell compares with the full number, so a strip
      // may be at most 256 pixels wide.
      p[0] = (uint8_t)x, p[1] = (uint8_t)y, p[2] = 7, p[3] = 255;
    }
  std::u16string path = dir / name;
  EXPECT_EQ(strip.SaveFile(path.c_str(), 1), 1);
  strip.Free();
  return path;
}

// A failed ASSERT returns from this helper only, and the calling test runs on. The first column
// comes from k: cell 3 of width 24 starts at B = 72.
void ExpectCell(const ImageBGRA8* cell, int k, int cellWidth, int h) {
  ASSERT_NE(cell, nullptr);
  ASSERT_EQ(cell->width, cellWidth);
  ASSERT_EQ(cell->height, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < cellWidth; ++x) {
      const uint8_t* p = cell->Pixel(x, y);
      ASSERT_EQ(p[0], k * cellWidth + x) << "cell " << k;
      ASSERT_EQ(p[1], y);
      ASSERT_EQ(p[2], 7);
    }
}

}  // namespace

TEST(ImageFiles, LoadStripCutsCellsAndDropsTheRest) {
  ScratchDir dir;
  const std::u16string path = WriteStrip(dir, u"strip.png", 100, 5);
  ImageList list;
  ASSERT_EQ(list.LoadStrip(path.c_str(), 24), 1);
  ASSERT_EQ(list.Count(), 4);  // columns 96 .. 99 are dropped
  for (int k = 0; k < 4; ++k) ExpectCell(list[k], k, 24, 5);

  // A list that already holds pictures keeps them; the new cells get the strip.
  ImageBGRA8 first;
  first.Create(2, 2);
  std::memset(first.data, 0xEE, first.byteSize);
  ImageList held;
  held.AppendCopy(&first);
  ASSERT_EQ(held.LoadStrip(path.c_str(), 50), 1);
  ASSERT_EQ(held.Count(), 3);
  EXPECT_EQ(held[0]->width, 2);
  EXPECT_EQ(held[0]->data[0], 0xEE);
  ExpectCell(held[1], 0, 50, 5);
  ExpectCell(held[2], 1, 50, 5);

  ImageList none;
  // A width of 101 fits into 100 columns zero times, which counts as success with no cells,
  // whereas a cell width of 0 is refused.
  EXPECT_EQ(none.LoadStrip(path.c_str(), 101), 1);  // narrower than one cell
  EXPECT_EQ(none.Count(), 0);
  EXPECT_EQ(none.LoadStrip(path.c_str(), 0), 0);
  EXPECT_EQ(none.LoadStrip((dir / u"missing.png").c_str(), 10), 0);
  EXPECT_EQ(none.Count(), 0);
  first.Free();
}

TEST(ImageFiles, AppendStripAndAppendFile) {
  ScratchDir dir;
  const std::u16string strip = WriteStrip(dir, u"digits.bmp", 30, 4);
  ImageList list;
  ASSERT_EQ(list.AppendFile(strip.c_str()), 1);
  ASSERT_EQ(list.AppendStrip(strip.c_str(), 10), 1);
  ASSERT_EQ(list.Count(), 4);
  ExpectCell(list[0], 0, 30, 4);
  for (int k = 0; k < 3; ++k) ExpectCell(list[k + 1], k, 10, 4);

  EXPECT_EQ(list.AppendStrip((dir / u"nope.bmp").c_str(), 10), 0);
  EXPECT_EQ(list.AppendFile((dir / u"nope.bmp").c_str()), 0);
  EXPECT_EQ(list.Count(), 4);
}

TEST(ImageFiles, Gray16SavesEncodedGrey) {
  ScratchDir dir;
  ImageGray16 plane;
  ASSERT_EQ(plane.Create(4, 3), 1);
  const uint16_t values[12] = {0, 20, 100, 205, 1000, 14027, 32768, 40000, 64665, 64666, 65535, 7};
  std::memcpy(plane.data, values, sizeof values);
  const std::u16string path = dir / u"plane.png";
  ASSERT_EQ(plane.SaveFile(path.c_str()), 1);
  ImageBGRA8 back;
  ASSERT_EQ(back.LoadFile(path.c_str()), 1);
  ASSERT_EQ(back.width, 4);
  ASSERT_EQ(back.height, 3);
  for (int i = 0; i < 12; ++i) {
    const uint8_t* p = back.data + i * 4;
    // The 16-bit value itself is the table index, and all three colour channels must carry the
    // same code.
    EXPECT_EQ(p[0], SrgbEncodeTable[values[i]]) << i;
    EXPECT_EQ(p[1], p[0]);
    EXPECT_EQ(p[2], p[0]);
    EXPECT_EQ(p[3], 255);
  }
  ImageGray16 empty, flat;
  EXPECT_EQ(empty.SaveFile((dir / u"empty.png").c_str()), 0);
  ASSERT_EQ(flat.Create(0, 5), 1);
  EXPECT_EQ(flat.SaveFile((dir / u"flat.png").c_str()), 0);  // no pixels to save
  plane.Free();
  flat.Free();
  back.Free();
}
