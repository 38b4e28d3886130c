/*
 * Checks the two bit planes of the hand cursor and the way they reach the window layer. The first
 * test reads the planes pixel by pixel; the second puts in a fake factory that copies what it is
 * given, then compares the copy with the planes. g_made and g_handCursor are shared state, so the
 * cursor must be destroyed before the test ends.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "app/HandCursor.h"

namespace {

// A row is 4 bytes and its leftmost pixel is the top bit of the first. For x=10, y=2 that is byte
// 2*4+1=9, shifted right by 5. The coordinates are not checked here.
int Bit(const uint8_t* plane, int x, int y) { return (plane[y * 4 + x / 8] >> (7 - x % 8)) & 1; }

TEST(HandCursorTest, PlanesDrawAWhiteHandWithABlackOutline) {
  uint8_t shape[kHandCursorPlaneBytes], mask[kHandCursorPlaneBytes];
  GetHandCursorPlanes(shape, mask);
  int white = 0, black = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      ASSERT_LE(Bit(shape, x, y), Bit(mask, x, y)) << "white outside the mask at " << x << "," << y;
      if (!Bit(mask, x, y)) continue;
      if (Bit(shape, x, y)) {
        ++white;
        // Every white pixel is enclosed: its four neighbours are covered.
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          const int nx = x + dx, ny = y + dy;
          // The range is tested before Bit reads the neighbour, so a white pixel on the border
          // fails instead of reading outside the plane.
          ASSERT_TRUE(nx >= 0 && ny >= 0 && nx < 32 && ny < 32 && Bit(mask, nx, ny)) << x << "," << y;
        }
      } else {
        ++black;
      }
    }
  }
  // Empty planes would pass the loop above, so a least number of pixels of both colours is asked
  // for.
  EXPECT_GT(white, 150);
  EXPECT_GT(black, 60);
  EXPECT_TRUE(Bit(mask, kHandCursorHotX, kHandCursorHotY));
}

struct Made {
  uint8_t andPlane[kHandCursorPlaneBytes], xorPlane[kHandCursorPlaneBytes];
  int w, h, hx, hy, calls = 0, destroyed = 0;
} g_made;
int g_token;

void* FakeFactory(const uint8_t* a, const uint8_t* x, int w, int h, int hx, int hy) {
  std::memcpy(g_made.andPlane, a, kHandCursorPlaneBytes);
  std::memcpy(g_made.xorPlane, x, kHandCursorPlaneBytes);
  g_made.w = w, g_made.h = h, g_made.hx = hx, g_made.hy = hy;
  ++g_made.calls;
  return &g_token;
}
// Counts a call only if it brings back the pointer that the factory handed out.
void FakeDestroy(void* c) { g_made.destroyed += c == &g_token; }

TEST(HandCursorTest, CreationGoesThroughTheWindowLayer) {
  ASSERT_EQ(g_handCursor, nullptr);
  {
    CursorFactoryScope none(nullptr, nullptr);
    EXPECT_EQ(CreateHandCursor(), 0);  // no window layer yet
  }

  CursorFactoryScope fake(FakeFactory, FakeDestroy);
  ASSERT_EQ(CreateHandCursor(), 1);
  EXPECT_EQ(g_handCursor, &g_token);
  uint8_t shape[kHandCursorPlaneBytes], mask[kHandCursorPlaneBytes];
  GetHandCursorPlanes(shape, mask);
  for (int i = 0; i < kHandCursorPlaneBytes; ++i) {
    // The complement is computed as an int, so the cast is needed: for mask F0 it leaves 0F.
    EXPECT_EQ(g_made.andPlane[i], uint8_t(~mask[i]));  // 1 where the screen shows through
    EXPECT_EQ(g_made.xorPlane[i], shape[i]);
  }
  EXPECT_EQ(g_made.w, 32);
  EXPECT_EQ(g_made.hx, 15);
  EXPECT_EQ(g_made.hy, 15);
  DestroyHandCursor();
  EXPECT_EQ(g_made.destroyed, 1);
  EXPECT_EQ(g_handCursor, nullptr);
}

}  // namespace
