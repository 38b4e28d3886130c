/*
 * Checks how a tree of sprites is blended into a target picture, comparing exact bytes with
 * hand-computed results. Tests fill sprite canvases directly, call ComposeTo on the root with a
 * window rectangle, and read the target back. The blend tables are shared by the whole suite and
 * have to be built before the first composition. Sprite rectangles are relative to the parent,
 * while the window rectangle and the target share one coordinate system.
 */
#include <gtest/gtest.h>

#include <array>

#include "SpriteTestSupport.h"
#include "ui/sprite/BlendTables.h"

namespace {

using Bgra = std::array<uint8_t, 4>;

// The tables are built once, before the first test of the suite, and are only read afterwards.
class SpriteCompose : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(1, BuildBlendTables()); }
};

// Writes the four bytes as given, in blue, green, red, alpha order, with no blending.
void Fill(ImageBGRA8& img, Bgra c) {
  for (int y = 0; y < img.height; y++)
    for (int x = 0; x < img.width; x++)
      for (int i = 0; i < 4; i++) img.Pixel(x, y)[i] = c[i];
}

Bgra At(const ImageBGRA8& img, int x, int y) {
  const uint8_t* p = img.Pixel(x, y);
  return Bgra{p[0], p[1], p[2], p[3]};
}

}  // namespace

// The first index is the weight: the mul table holds weight * value / 255 and the inv table (255 -
// weight) * value / 255. The last entry tells rounding from truncation: 1 * 200 / 255 = 0.78 must
// give 1, not 0.
TEST_F(SpriteCompose, TableEntriesRoundToNearest) {
  EXPECT_EQ(64, BlendMulTable[64][255]);
  EXPECT_EQ(50, BlendMulTable[64][200]);
  EXPECT_EQ(30, BlendInvTable[64][40]);
  EXPECT_EQ(255, BlendMulTable[255][255]);
  EXPECT_EQ(0, BlendInvTable[255][255]);
  EXPECT_EQ(1, BlendInvTable[254][200]);
}

TEST_F(SpriteCompose, ChildAlphaMultipliesDownTheTree) {
  TestHost host;
  CMessageSprite parent, child;
  Make(parent, nullptr, &host, RECT{0, 0, 4, 4});
  Make(child, &parent, nullptr, RECT{1, 1, 3, 3});
  parent.m_alpha = 128;
  child.m_alpha = 128;
  // 128 * 128 / 255 = 64.25, rounded to 64.
  EXPECT_EQ(64, child.GetEffectiveAlpha());
  Fill(child.m_canvas, {200, 100, 0, 255});  // the parent stays transparent

  ImageBGRA8 target;
  ASSERT_EQ(1, target.Create(4, 4));
  Fill(target, {40, 80, 120, 33});
  parent.ComposeTo(target, RECT{0, 0, 4, 4}, 1, RECT{});
  // F = 64: each colour is mul[64][src] + inv[64][dst]; the target keeps its alpha.
  EXPECT_EQ((Bgra{80, 85, 90, 33}), At(target, 1, 1));
  EXPECT_EQ((Bgra{80, 85, 90, 33}), At(target, 2, 2));
  EXPECT_EQ((Bgra{40, 80, 120, 33}), At(target, 0, 0));
  EXPECT_EQ((Bgra{40, 80, 120, 33}), At(target, 3, 3));
  target.Free();
}

TEST_F(SpriteCompose, OpaquePixelsAreCopiedAndOthersBlendedOverTheTargetAlpha) {
  // The weight is pixel alpha times sprite alpha. At 255 the pixel is copied with its alpha; below
  // that the colours are blended and the target's alpha of 7 stays. Weight 254 gives 10 + 1 = 11,
  // whichever of the two factors is the 254. Weight 0 leaves the target as it was.
  const struct {
    Bgra src;
    int alpha;
    Bgra dst, expect;
  } cases[] = {
      {{10, 20, 30, 255}, 255, {1, 2, 3, 7}, {10, 20, 30, 255}},
      {{10, 20, 30, 254}, 255, {200, 200, 200, 7}, {11, 21, 31, 7}},
      {{10, 20, 30, 255}, 254, {200, 200, 200, 7}, {11, 21, 31, 7}},
      {{10, 20, 30, 0}, 255, {5, 6, 7, 8}, {5, 6, 7, 8}},
      {{10, 20, 30, 255}, 0, {5, 6, 7, 8}, {5, 6, 7, 8}},
  };
  TestHost host;
  CSprite s;
  Make(s, nullptr, &host, RECT{0, 0, 1, 1});
  ImageBGRA8 target;
  ASSERT_EQ(1, target.Create(1, 1));
  for (const auto& c : cases) {
    Fill(s.m_canvas, c.src);
    s.m_alpha = c.alpha;
    Fill(target, c.dst);
    s.ComposeTo(target, RECT{0, 0, 1, 1}, 1, RECT{});
    EXPECT_EQ(c.expect, At(target, 0, 0)) << int(c.src[3]) << "/" << c.alpha;
  }
  target.Free();
}

// The child sits at 6 inside a root placed at 2, so it would cover 8 to 14 in the target, but the
// root ends at 10 and leaves only 8 to 10 visible.
TEST_F(SpriteCompose, ChildrenAreClippedToTheParentAndStayAligned) {
  const Bgra blue{255, 0, 0, 255}, green{0, 255, 0, 255}, none{0, 0, 0, 0};
  TestHost host;
  CMessageSprite root, child;
  Make(root, nullptr, &host, RECT{2, 2, 10, 10});
  Make(child, &root, nullptr, RECT{6, 6, 12, 12});  // reaches 4 pixels past the root
  Fill(root.m_canvas, blue);
  Fill(child.m_canvas, green);
  // Gives the colour at a target position. The child is tested first because it is drawn over its
  // parent.
  auto expected = [&](int x, int y) {
    if (x >= 8 && x < 10 && y >= 8 && y < 10) return green;
    if (x >= 2 && x < 10 && y >= 2 && y < 10) return blue;
    return none;
  };

  ImageBGRA8 target;
  ASSERT_EQ(1, target.Create(16, 16));
  Fill(target, none);
  root.ComposeTo(target, RECT{0, 0, 16, 16}, 1, RECT{});
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) ASSERT_EQ(expected(x, y), At(target, x, y)) << x << "," << y;

  // Only part of the window: nothing outside it is touched.
  const Bgra mark{1, 1, 1, 1};
  Fill(target, mark);
  // A partial window limits what is drawn but does not shift it: the pixel for (8, 8) still goes
  // to (8, 8) in the target.
  root.ComposeTo(target, RECT{8, 0, 16, 16}, 1, RECT{});
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      Bgra want = x < 8 ? mark : expected(x, y);
      if (want == none) want = mark;
      ASSERT_EQ(want, At(target, x, y)) << x << "," << y;
    }

  // A removed child is not composed; a window rectangle past the picture is cut to it.
  child.m_removed = 1;
  ImageBGRA8 small;
  ASSERT_EQ(1, small.Create(4, 4));
  Fill(small, none);
  // The window is 16 pixels wide and the picture 4, so writing past its end would corrupt memory.
  // The root starts at 2, which leaves (1, 1) empty and (3, 3) blue.
  root.ComposeTo(small, RECT{0, 0, 16, 16}, 1, RECT{});
  EXPECT_EQ(blue, At(small, 3, 3));
  EXPECT_EQ(none, At(small, 1, 1));
  target.Free();
  small.Free();
}

// 128 x 128 pixels make four tiles of 64 x 64. Composing the top left quarter may clear just that
// tile's mark, since the other three still have to be drawn.
TEST_F(SpriteCompose, ComposingClearsTheOwnTilesItCovered) {
  TestHost host;
  CMessageSprite root;
  Make(root, nullptr, &host, RECT{0, 0, 128, 128});
  root.Update(1);  // full redraw: every tile marked
  ASSERT_EQ(4, std::count(root.m_tileMap.data, root.m_tileMap.data + 4, 1));
  ImageBGRA8 target;
  ASSERT_EQ(1, target.Create(128, 128));
  // Drops whatever was reported before, so the single entry checked below comes from the
  // composition.
  host.invalidated.clear();
  root.ComposeTo(target, RECT{0, 0, 64, 64}, 1, RECT{});
  EXPECT_EQ(0, root.m_tileMap.data[0]);
  EXPECT_EQ(3, std::count(root.m_tileMap.data, root.m_tileMap.data + 4, 1));
  ASSERT_EQ(1u, host.invalidated.size());
  EXPECT_EQ((RECT{0, 0, 64, 64}), host.invalidated[0]);
  target.Free();
}

// An empty rectangle is a valid sprite: creating and composing it must work and leave the target
// alone.
TEST_F(SpriteCompose, ZeroSizedSpriteComposesNothing) {
  TestHost host;
  CSprite s;
  Make(s, nullptr, &host, RECT{0, 0, 0, 0});
  ImageBGRA8 target;
  ASSERT_EQ(1, target.Create(2, 2));
  Fill(target, {9, 9, 9, 9});
  s.ComposeTo(target, RECT{0, 0, 2, 2}, 1, RECT{});
  EXPECT_EQ((Bgra{9, 9, 9, 9}), At(target, 0, 0));
  target.Free();
}
