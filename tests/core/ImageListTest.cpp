/*
 * Checks that an image list keeps deep copies of the pictures given to it and scales a half-open
 * range of its entries to a width. Each picture is filled with a single value, so one byte shows
 * whose pixels an entry holds, even after resampling. The list and the source pictures own
 * separate pixels, which is why both are released.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/ImageBuffer.h"

namespace {

// Sets alpha to v as well as the colours. The caller must Free the result.
ImageBGRA8 Filled(int w, int h, uint8_t v) {
  ImageBGRA8 img;
  img.Create(w, h);
  std::memset(img.data, v, img.byteSize);
  return img;
}

}  // namespace

TEST(ImageList, CopiesAreOwnedAndIndependent) {
  ImageBGRA8 a = Filled(3, 2, 10), b = Filled(1, 4, 20), empty;
  ImageList list;
  ASSERT_EQ(list.AppendCopy(&a), 1);
  ASSERT_EQ(list.AppendCopy(&empty), 1);  // an empty source appends an empty image
  ASSERT_EQ(list.AppendCopy(&b), 1);
  ASSERT_EQ(list.Count(), 3);
  a.data[0] = 99;  // the list holds its own pixels
  EXPECT_EQ(list[0]->data[0], 10);
  EXPECT_NE(list[0]->data, a.data);
  EXPECT_TRUE(list[1]->IsEmpty());
  EXPECT_EQ(list[2]->height, 4);
  EXPECT_EQ(list.Get(3), nullptr);
  EXPECT_EQ(list.Get(-1), nullptr);

  ImageList more;
  ASSERT_EQ(more.AppendCopy(&b), 1);
  // The copies go after what the list already has: b stays at 0 and the three entries of the other
  // list land at 1 to 3.
  ASSERT_EQ(more.AppendCopies(&list), 1);
  ASSERT_EQ(more.Count(), 4);
  EXPECT_EQ(more[1]->width, 3);
  EXPECT_TRUE(more[2]->IsEmpty());
  EXPECT_NE(more[1]->data, list[0]->data);

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  ASSERT_EQ(list.AppendCopy(&b), 1);  // still usable after Clear
  EXPECT_EQ(list.Count(), 1);
  list.Free();
  more.Free();
  a.Free();
  b.Free();
}

TEST(ImageList, ScaleToWidthKeepsTheAspect) {
  ImageBGRA8 big = Filled(64, 48, 30), tiny = Filled(3, 2, 40), wide = Filled(8, 1, 50), empty;
  ImageList list;
  list.AppendCopy(&big);
  list.AppendCopy(&tiny);
  list.AppendCopy(&empty);
  list.AppendCopy(&wide);
  // The range 0, 2 covers entries 0 and 1. The height is cut to a whole number, 48 * 32 / 64 = 24,
  // and the smaller picture is enlarged.
  ASSERT_EQ(list.ScaleToWidth(32, 0, 2), 1);
  EXPECT_EQ(list[0]->width, 32);
  EXPECT_EQ(list[0]->height, 24);
  EXPECT_EQ(list[0]->data[0], 30);
  EXPECT_EQ(list[1]->width, 32);  // 3 x 2 -> 32 x 21
  EXPECT_EQ(list[1]->height, 21);
  EXPECT_EQ(list[3]->width, 8);  // outside first .. last - 1

  ImageList two;
  two.AppendCopy(&tiny);
  two.AppendCopy(&wide);
  ASSERT_EQ(two.ScaleToWidth(2, 0, -1), 1);  // -1: to the end
  EXPECT_EQ(two[0]->width, 2);
  EXPECT_EQ(two[0]->height, 1);
  EXPECT_EQ(two[0]->data[0], 40);
  EXPECT_EQ(two[1]->width, 2);
  EXPECT_EQ(two[1]->height, 1);  // 2 * 1 / 8 = 0, and a side of 0 counts as 1
  ASSERT_EQ(list.ScaleToWidth(4, 2, 3), 1);  // an empty cell has nothing to scale
  EXPECT_TRUE(list[2]->IsEmpty());
  // A width of 0 is refused.
  EXPECT_EQ(list.ScaleToWidth(0, 0, -1), 0);
  big.Free();
  tiny.Free();
  wide.Free();
}
