/*
 * Grows regions from painted strokes on generated photos and checks the two masks that result:
 * inside is 255 on the kept side clear of the border band, object is 255 there and across the band
 * as well. The band test fills m_labels and m_edges by hand and calls WriteMasks alone; the other
 * tests go through GrowFromStrokes, some also reading the label map it leaves in m_labels. Both
 * calls return 1 on success, and GrowFromStrokes returns 0 for input it refuses.
 */
#include "nn/StrokeGrow.h"

#include <gtest/gtest.h>

#include <cstring>

#include "StrokeScene.h"

namespace {

// Reads the mask as one run of width * height bytes, so it relies on rows without padding. A mask
// of no pixels passes for any v.
bool AllEqual(const ImageMask8& m, uint8_t v) {
  for (int i = 0; i < m.width * m.height; ++i)
    if (m.data[i] != v) return false;
  return true;
}

}  // namespace

TEST(StrokeGrow, GrowsAlongTheColourEdgeFromFewStrokes) {
  StrokeScene s(240, 180);
  s.Paint(110, 88, 130, 90, kStrokeKeep);
  s.Paint(20, 20, 40, 22, kStrokeDrop);
  ImageMask8 inside, object;
  CStrokeGrow grow;
  ASSERT_EQ(1, grow.GrowFromStrokes(&s.strokes, &inside, &object, &s.photo));
  ASSERT_EQ(240, inside.width);
  ASSERT_EQ(180, object.height);
  // Depth scales by the shorter side, 0.28 * 180 = 50.4, so a margin of 20 leaves the ring between
  // radius 0.60 and 1.40 unjudged: 20 pixels either side of the outline vertically, about 28
  // horizontally.
  EXPECT_EQ(0, s.Misplaced(inside, object, 20.0));
  inside.Free();
  object.Free();
}

TEST(StrokeGrow, WorksAtFullSizeUpTo2000PixelsAndAt1024Above) {
  struct Case {
    int w, workW, workH;
  } cases[] = {{2000, 2000, 12}, {2001, 1024, 6}};
  for (const Case& c : cases) {
    StrokeScene s(c.w, 12);
    s.Paint(c.w / 2, 3, c.w / 2 + 40, 8, kStrokeKeep);
    ImageMask8 inside, object;
    CStrokeGrow grow;
    ASSERT_EQ(1, grow.GrowFromStrokes(&s.strokes, &inside, &object, &s.photo));
    // The label map stays at working size, while the masks come back at photo size: 2001 x 12 is
    // grown at 1024 x 6, as 12 * 1024 / 2001 = 6.1.
    EXPECT_EQ(c.workW, grow.m_labels.width) << c.w;
    EXPECT_EQ(c.workH, grow.m_labels.height) << c.w;
    EXPECT_EQ(c.w, inside.width);
    EXPECT_EQ(12, object.height);
    inside.Free();
    object.Free();
  }
}

TEST(StrokeGrow, OnlyKeepStrokesSurvive) {
  // On a flat photo every region spreads over the whole interior at the first threshold.
  struct Case {
    uint8_t code;
    bool kept;
  } cases[] = {{kStrokeNone, false}, {kStrokeUnsure, false}, {kStrokeDrop, false}, {kStrokeKeep, true}};
  for (const Case& c : cases) {
    StrokeScene s(60, 40);
    for (uint32_t i = 0; i < s.photo.pixelCount; ++i) std::memcpy(s.photo.Pixels() + i * 4, s.photo.Pixel(0, 0), 8);
    s.Paint(30, 20, 31, 21, c.code);
    s.Paint(10, 0, 20, 0, c.code);  // on the outermost row: keeps its own label
    ImageMask8 inside, object;
    CStrokeGrow grow;
    ASSERT_EQ(1, grow.GrowFromStrokes(&s.strokes, &inside, &object, &s.photo));
    // An int prints as a number in a failure message, a uint8_t as a raw character.
    const int code = c.code;
    if (!c.kept) {
      EXPECT_TRUE(AllEqual(inside, 0)) << code;
      EXPECT_TRUE(AllEqual(object, 0)) << code;
      continue;
    }
    for (int x = 0; x < 60; ++x) {
      // Growth fills the interior but does not enter the outermost rows: row 0 holds just its 11
      // painted pixels and row 39 none.
      EXPECT_EQ(x >= 10 && x <= 20 ? 255 : 0, grow.m_labels.Row(0)[x]) << x;
      EXPECT_EQ(0, grow.m_labels.Row(39)[x]) << x;
    }
    EXPECT_EQ(255, grow.m_labels.Row(20)[1]);
    // The outermost pixels keep the photo's opaque alpha as their texture, which makes a
    // strong edge one pixel in: a band of 5 around the boundary at x = 1.
    EXPECT_EQ(255, inside.Row(20)[30]);
    EXPECT_EQ(0, inside.Row(20)[6]);
    EXPECT_EQ(255, inside.Row(20)[7]);
    EXPECT_TRUE(AllEqual(object, 255));
    inside.Free();
    object.Free();
  }
}

TEST(StrokeGrow, BandFollowsTheBorderStrength) {
  // Kept region x <= 29 of a 200 x 60 map; every edge byte |edge|, so the edge sum is 4 x that.
  struct Case {
    uint8_t edge;
    int d;
  } cases[] = {{64, 5}, {32, 5}, {8, 8}, {0, 15}};  // b = 200 / 20 = 10
  for (const Case& c : cases) {
    CStrokeGrow grow;
    ASSERT_EQ(1, grow.m_labels.Create(200, 60));
    ASSERT_EQ(1, grow.m_edges.Create(200, 60));
    std::memset(grow.m_edges.data, c.edge, grow.m_edges.byteSize);
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 200; ++x) grow.m_labels.Row(y)[x] = x <= 29 ? 255 : 0;
    ImageMask8 inside, object;
    ASSERT_EQ(1, grow.WriteMasks(&inside, &object));
    for (int y : {0, 30, 59})
      for (int x = 0; x < 200; ++x) {
        // For edge 8, d = 8 and the band covers x = 21 to 37: inside is 255 up to 20, object up to
        // 37.
        const bool band = x >= 29 - c.d && x <= 29 + c.d;
        EXPECT_EQ(x <= 29 && !band ? 255 : 0, inside.Row(y)[x]) << (int)c.edge << " " << x;
        EXPECT_EQ(x <= 29 || band ? 255 : 0, object.Row(y)[x]) << (int)c.edge << " " << x;
      }
    inside.Free();
    object.Free();
  }
}

TEST(StrokeGrow, RefusesMissingOrMismatchedMaps) {
  StrokeScene s(20, 10);
  ImageMask8 inside, object, other;
  other.Create(21, 10);
  CStrokeGrow grow;
  EXPECT_EQ(0, grow.GrowFromStrokes(&other, &inside, &object, &s.photo));
  EXPECT_EQ(0, grow.GrowFromStrokes(nullptr, &inside, &object, &s.photo));
  EXPECT_EQ(0, grow.GrowFromStrokes(&s.strokes, &inside, &object, nullptr));
  other.Free();
}

TEST(StrokeGrow, ListedFrontiersGrowLikeAScanOfEveryThreshold) {
  StrokeScene s(300, 200, 5);
  s.PaintCrossAndFrame();
  s.Paint(0, 50, 0, 120, kStrokeKeep);  // on the outermost column
  s.Paint(140, 199, 180, 199, kStrokeUnsure);
  ImageMask8 inside[2], object[2];
  CStrokeGrow fast, plain;
  // Both growers get the same input, so the masks must match byte for byte; a difference means the
  // listed frontiers missed or reordered a pixel.
  plain.m_bScanEveryThreshold = true;
  ASSERT_EQ(1, fast.GrowFromStrokes(&s.strokes, &inside[0], &object[0], &s.photo));
  ASSERT_EQ(1, plain.GrowFromStrokes(&s.strokes, &inside[1], &object[1], &s.photo));
  EXPECT_EQ(0, std::memcmp(inside[0].data, inside[1].data, 300 * 200));
  EXPECT_EQ(0, std::memcmp(object[0].data, object[1].data, 300 * 200));
  for (ImageMask8* m : {&inside[0], &inside[1], &object[0], &object[1]}) m->Free();
}
