/*
 * Renders frames on a headless window and compares what is presented: which tiles go out, where
 * they land and which colours the screen shows. Back-buffer tiles are 64 pixels square and are
 * enlarged by the DPI factor, so expected numbers move between buffer pixels and client pixels.
 * Tests call Frame themselves, without a render thread; a frame clears the tile marks, and
 * TakePresents empties the record, which lets the next check see only its own blocks. The scaling
 * tests at the end feed small hand-made pictures to the enlarging routines.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "RenderWindowTestSupport.h"
#include "ui/sprite/BlendTables.h"

namespace {

// Four single bytes in the picture's memory order, so a pixel can be copied to and from it whole.
struct Px {
  uint8_t b, g, r, a;
  bool operator==(const Px&) const = default;
};

// A picture that frees itself.
struct Picture : ImageBGRA8 {
  ~Picture() { Free(); }
};

void Put(ImageBGRA8& img, int x, int y, Px p) { std::memcpy(img.Pixel(x, y), &p, 4); }
Px Get(const ImageBGRA8& img, int x, int y) {
  Px p;
  std::memcpy(&p, img.Pixel(x, y), 4);
  return p;
}

// Prints channels as numbers, since a uint8_t would go out as a character. It sits in the
// namespace of Px, where gtest's printing finds it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const Px& p) {
  return os << "(" << int(p.b) << "," << int(p.g) << "," << int(p.r) << "," << int(p.a) << ")";
}

// Every presented block inside the client area, together covering each pixel exactly once.
void ExpectExactCover(const std::vector<platform::PresentedBlock>& blocks, int32_t w, int32_t h) {
  std::vector<uint8_t> hits((size_t)w * h, 0);
  for (const auto& b : blocks) {
    // These checks leave the helper at the first bad block, before its coordinates could index
    // outside hits.
    ASSERT_GE(b.x, 0);
    ASSERT_GE(b.y, 0);
    ASSERT_LE(b.x + b.width, w);
    ASSERT_LE(b.y + b.height, h);
    for (int32_t y = b.y; y < b.y + b.height; y++)
      for (int32_t x = b.x; x < b.x + b.width; x++) hits[(size_t)y * w + x]++;
  }
  size_t wrong = 0;
  for (uint8_t n : hits) wrong += n != 1;
  EXPECT_EQ(0u, wrong) << "pixels presented never or more than once";
}

}  // namespace

TEST(RenderWindowDpi, ResolutionThresholdsPickTheFactor) {
  DpiEnv env;
  const struct {
    int dpi;
    double factor;
  } cases[] = {{96, 1.0}, {129, 1.0}, {130, 1.5}, {144, 1.5}, {174, 1.5}, {175, 2.0}, {288, 2.0}};
  for (const auto& c : cases) EXPECT_EQ(c.factor, DpiFactorForDpi(c.dpi)) << c.dpi;

  for (int dpi : {129, 144, 175}) {
    HeadlessRenderWindow w(1200, 800, dpi);
    ASSERT_EQ(1, w.created);
    EXPECT_EQ(DpiFactorForDpi(dpi), w->DpiFactor()) << dpi;
  }
}

TEST(RenderWindowDpi, EnvironmentOverridesTheDisplay) {
  DpiEnv env("192");
  HeadlessRenderWindow w(1200, 800, 96);
  EXPECT_EQ(2.0, w->DpiFactor());
}

TEST(RenderWindowFrame, FullHdAtFactorTwoHas15By9TilesCoveringTheClient) {
  DpiEnv env;
  HeadlessRenderWindow w(1920, 1080, 192);
  w.Frame();
  EXPECT_EQ(960, w->BackBufferWidth());
  EXPECT_EQ(540, w->BackBufferHeight());
  auto blocks = w.headless->TakePresents();
  ASSERT_EQ(15u * 9u, blocks.size());
  int lastRow = 0;
  for (const auto& b : blocks) {
    if (b.y == 1024) {
      lastRow++;
      EXPECT_EQ(56, b.height);  // 28 back-buffer rows
    }
  }
  EXPECT_EQ(15, lastRow);
  ExpectExactCover(blocks, 1920, 1080);
  // The page reached the screen (averaged pixels carry no alpha).
  EXPECT_EQ(kFrameColour & 0xFFFFFF, w.headless->PixelAt(960, 540) & 0xFFFFFF);
}

TEST(RenderWindowFrame, UnevenClientSizesStillMeetWithoutGapOrOverlap) {
  DpiEnv env;
  // Whole back-buffer pixels may not reach the client edge: 1921 / 1.5 is cut to 1280, and 1280 *
  // 1.5 covers only 1920 columns, so the last tile has to stretch over the rest.
  const struct {
    int32_t w, h;
    int dpi;
  } cases[] = {{1921, 1081, 144}, {1603, 999, 144}, {1601, 1001, 192}, {999, 641, 96}};
  for (const auto& c : cases) {
    HeadlessRenderWindow w(c.w, c.h, c.dpi);
    w.Frame();
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.dpi);
    ExpectExactCover(w.headless->TakePresents(), c.w, c.h);
    int32_t pw, ph;
    auto pixels = w.headless->Pixels(&pw, &ph);
    size_t unpainted = 0;
    // Only colour counts: averaged pixels have alpha 0 even when painted, and the grey page does
    // not yield black.
    for (uint32_t p : pixels) unpainted += (p & 0xFFFFFF) == 0;
    EXPECT_EQ(0u, unpainted);
  }
}

TEST(RenderWindowFrame, NothingIsCopiedWhileNoTileIsMarked) {
  DpiEnv env;
  HeadlessRenderWindow w(1000, 700, 96);
  w.Frame();
  EXPECT_FALSE(w.headless->TakePresents().empty());
  w.Frame();
  EXPECT_TRUE(w.headless->TakePresents().empty());
  // At factor 1.0 columns 70 to 129 fall in tiles 70 / 64 = 1 and 129 / 64 = 2; the right edge 130
  // is exclusive.
  w->InvalidateWindowRect(RECT{70, 10, 130, 20});
  w.Frame();
  auto blocks = w.headless->TakePresents();
  ASSERT_EQ(2u, blocks.size());  // tiles (1, 0) and (2, 0)
  EXPECT_EQ(64, blocks[0].x);
  EXPECT_EQ(128, blocks[1].x);
}

TEST(RenderWindowFrame, HidingASpriteIsComposedAtTheNextFrame) {
  DpiEnv env;
  HeadlessRenderWindow w(640, 480, 96);
  SolidRoot block(0xFFFF0000);
  ASSERT_EQ(1, block.Create(nullptr, w.window.get(), 7, RECT{100, 100, 150, 150}, 5));
  w->AppendRootSprite(&block);
  w.Frame();
  EXPECT_EQ(0xFFFF0000u, w.headless->PixelAt(120, 120));
  w.Frame();
  w.headless->TakePresents();

  // No root changes and the first tile stays clean: the hidden sprite's tiles still go out.
  block.ShowSprite(0);
  EXPECT_FALSE(w->IsTileMarked(0, 0));
  w.Frame();
  EXPECT_EQ(kFrameColour, w.headless->PixelAt(120, 120));
  EXPECT_EQ(4u, w.headless->TakePresents().size());  // (1, 1), (2, 1), (1, 2), (2, 2)
}

TEST(RenderWindowFrame, TileLoopsStayInsideTheMapForAHugeBackBuffer) {
  DpiEnv env;
  HeadlessRenderWindow w(13000, 70, 96);
  w.Frame();
  EXPECT_EQ(13000, w->BackBufferWidth());
  auto blocks = w.headless->TakePresents();
  // 13000 / 64 would need 204 columns, but the map has 200, so the tiles stop at 200 * 64 = 12800;
  // 70 lines make two rows.
  EXPECT_EQ(2u * RENDER_TILE_COLUMNS, blocks.size());
  for (const auto& b : blocks) EXPECT_LT(b.x, 12800);
  w->InvalidateWindowRect(RECT{12700, 0, 20000, 70});
  EXPECT_TRUE(w->IsTileMarked(199, 1));
}

TEST(RenderWindowTiles, InvalidateWindowRectMarksTheTouchedTiles) {
  DpiEnv env;
  // Frames clear every tile of the two tile rows of this back buffer.
  HeadlessRenderWindow w(12800, 128, 96);
  // At factor 1.0 a rectangle's first tile is left / 64 and its last (right - 1) / 64: 63 to 65
  // touches tiles 0 and 1, and 12700 starts in 198. Parts outside the map are cut off, and an
  // empty remainder marks nothing.
  const struct {
    RECT r;
    int32_t c0, r0, c1, r1;  // the marked range within rows 0 and 1, exclusive ends
  } cases[] = {
      {{0, 0, 1, 1}, 0, 0, 1, 1},
      {{63, 63, 65, 65}, 0, 0, 2, 2},
      {{-500, -500, 10, 10}, 0, 0, 1, 1},
      {{-200, 0, -100, 10}, 0, 0, 0, 0},    // ends before the map
      {{12800, 0, 13000, 10}, 0, 0, 0, 0},  // starts beyond it
      {{12700, 64, 99999, 99999}, 198, 1, 200, 2},
      {{0, 0, 0, 0}, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    w.Frame();
    w->InvalidateWindowRect(c.r);
    for (int32_t row = 0; row < 2; row++) {
      for (int32_t col = 0; col < RENDER_TILE_COLUMNS; col++) {
        const bool inRange = col >= c.c0 && col < c.c1 && row >= c.r0 && row < c.r1;
        ASSERT_EQ(inRange, (bool)w->IsTileMarked(col, row))
            << "rect " << c.r.left << "," << c.r.top << " tile " << col << "," << row;
      }
    }
  }
}

TEST(RenderWindowCompose, RootsComposeInZOrderAndSkipThoseUnderAHiddenParent) {
  DpiEnv env;
  HeadlessRenderWindow w(640, 480, 96);
  SolidRoot red(0xFFFF0000), blue(0xFF0000FF), green(0xFF00FF00), parent(0xFF000000);
  red.Create(nullptr, w.window.get(), 1, RECT{10, 10, 60, 60}, 10);
  blue.Create(nullptr, w.window.get(), 2, RECT{30, 30, 90, 90}, 5);
  parent.Create(nullptr, w.window.get(), 3, RECT{0, 0, 0, 0}, 1);
  // Green hangs below a parent that is not appended as a root, so the parent is not drawn itself
  // and serves to test inherited visibility.
  green.Create(&parent, w.window.get(), 4, RECT{200, 200, 220, 220}, 20);
  w->AppendRootSprite(&red);  // listed first, drawn last (higher z)
  w->AppendRootSprite(&blue);
  w->AppendRootSprite(&green);
  w.Frame();
  EXPECT_EQ(0xFFFF0000u, w.headless->PixelAt(40, 40));
  EXPECT_EQ(0xFF0000FFu, w.headless->PixelAt(80, 80));
  EXPECT_EQ(0xFF00FF00u, w.headless->PixelAt(205, 205));
  auto snapshot = w->HitTestSnapshot();
  ASSERT_GE(snapshot.size(), 3u);
  for (size_t i = 1; i < snapshot.size(); i++)
    EXPECT_LE(snapshot[i - 1]->m_zOrder.load(), snapshot[i]->m_zOrder.load());

  parent.ShowSprite(0);
  // Marks everything so that the result depends on composing alone and not on which tiles hiding
  // the parent marked.
  w->InvalidateAll();
  w.Frame();
  EXPECT_EQ(kFrameColour, w.headless->PixelAt(205, 205));
}

TEST(RenderWindowCompose, ClosedRootsLeaveAtTheNextFrameAndAutoDeleteOnesAreDeleted) {
  DpiEnv env;
  HeadlessRenderWindow w(640, 480, 96);
  bool deleted = false;
  // Comes from new because the window deletes it. The destructor sets the flag, as wave itself
  // must not be touched after the purge.
  auto* wave = new SolidRoot(0xFFFF0000, &deleted);
  wave->m_autoDelete = 1;
  wave->Create(nullptr, w.window.get(), 0, RECT{10, 10, 40, 40}, 205);
  SolidRoot kept(0xFF0000FF);
  kept.Create(nullptr, w.window.get(), 0, RECT{300, 300, 340, 340}, 205);
  w->AppendRootSprite(wave);
  w->AppendRootSprite(&kept);
  w.Frame();
  ASSERT_EQ(0xFFFF0000u, w.headless->PixelAt(20, 20));

  w->CloseRootSprite(wave);
  w->CloseRootSprite(&kept);
  w.Frame();  // still drawn this frame, then purged
  EXPECT_TRUE(deleted);
  auto roots = w->RootSprites();
  EXPECT_EQ(roots.end(), std::find(roots.begin(), roots.end(), &kept));
  EXPECT_EQ(6u, roots.size());  // the built-in five and the page
  w.Frame();  // their places are repainted without them
  EXPECT_EQ(kFrameColour, w.headless->PixelAt(20, 20));
  EXPECT_EQ(kFrameColour, w.headless->PixelAt(320, 320));
}

TEST(RenderWindowCompose, DestroyedRootLeavesEveryList) {
  DpiEnv env;
  HeadlessRenderWindow w(640, 480, 96);
  auto* root = new CMessageSprite();
  root->Create(nullptr, w.window.get(), 0, RECT{0, 0, 50, 50}, 3);
  auto* child = new SolidRoot(0xFF00FF00);
  child->Create(root, w.window.get(), 0, RECT{0, 0, 10, 10}, 4);
  w->AppendRootSprite(root);
  w->AppendRootSprite(child);  // a root with a parent
  // Puts references to root in the focus, the capture list and the accelerator table; the frame
  // after them adds one to the hit-test snapshot. Deleting root has to remove them, or later input
  // and frames would use freed memory.
  w->SetFocusSprite(root, 0);
  w->SetCapture(root);
  w->AddAccelerator(root, 'V', 0, 1);
  w.Frame();
  delete root;
  auto roots = w->RootSprites();
  EXPECT_EQ(roots.end(), std::find(roots.begin(), roots.end(), root));
  auto snap = w->HitTestSnapshot();
  EXPECT_EQ(snap.end(), std::find(snap.begin(), snap.end(), root));
  EXPECT_EQ(nullptr, w->FocusSprite());
  EXPECT_TRUE(w->CaptureList().empty());
  EXPECT_TRUE(w->Accelerators().empty());
  EXPECT_EQ(nullptr, child->Parent());
  w.Frame();  // the orphan is composed on its own, nothing dangles
  EXPECT_EQ(0xFF00FF00u, w.headless->PixelAt(5, 5));
  delete child;
}

TEST(RenderWindowBusy, DefaultRectangleIsCentredAndReturned) {
  DpiEnv env;
  HeadlessRenderWindow w(1000, 700, 96);
  w.Frame();
  RECT r{};
  // An all-zero rectangle asks for the default: a 140-pixel square about the centre (500, 350), so
  // left is 500 - 70 = 430 and top 350 - 70 = 280. The result is written back.
  w->ShowBusy(&r);
  EXPECT_EQ((RECT{430, 280, 570, 420}), r);
  EXPECT_EQ(r, w->m_busyIndicator->Bounds());
  EXPECT_TRUE(w->m_busyIndicator->m_visible);
  EXPECT_EQ(platform::StandardCursor::Wait, w.headless->ShownCursor());

  RECT given{10, 20, 50, 60};
  w->ShowBusy(&given);
  EXPECT_EQ((RECT{10, 20, 50, 60}), given);
  EXPECT_EQ(given, w->m_busyIndicator->Bounds());

  // One hide hides the indicator; the platform still counts the second wait cursor.
  w->HideBusy();
  EXPECT_FALSE(w->m_busyIndicator->m_visible);
  // Two shows raised the count to 2 although there is one indicator, so the arrow returns only
  // with the second hide.
  EXPECT_EQ(1, w.headless->WaitCursorCount());
  w->HideBusy();
  EXPECT_EQ(platform::StandardCursor::Arrow, w.headless->ShownCursor());
}

TEST(RenderWindowLayout, ResizeLaysOutUnlessMinimisedAndRepaintsEverything) {
  DpiEnv env;
  HeadlessRenderWindow w(1500, 900, 144);
  w.Frame();
  EXPECT_EQ((RECT{0, 0, 1000, 600}), w->m_frame->Bounds());
  w.Frame();
  ASSERT_FALSE(w->IsTileMarked(0, 0));

  platform::WindowEvent e;
  e.kind = platform::WindowEventKind::Resize;
  e.state = platform::WindowShowState::Minimized;
  e.width = 300;
  e.height = 300;
  w.headless->Inject(e);
  w.Pump();
  EXPECT_EQ((RECT{0, 0, 1000, 600}), w->m_frame->Bounds());
  EXPECT_FALSE(w->IsTileMarked(0, 0));

  e.state = platform::WindowShowState::Normal;
  // 1201 / 1.5 = 800.67 and 800 / 1.5 = 533.33 are both cut down, giving 800 x 533.
  e.width = 1201;
  e.height = 800;
  w.headless->Inject(e);
  w.Pump();
  EXPECT_EQ((RECT{0, 0, 800, 533}), w->m_frame->Bounds());
  EXPECT_EQ((RECT{0, 0, 800, 533}), w->m_dimmingLayer->Bounds());
  EXPECT_TRUE(w->IsTileMarked(0, 0));
  EXPECT_TRUE(w->IsTileMarked(12, 8));
  w.Frame();
  EXPECT_EQ(800, w->BackBufferWidth());
  EXPECT_EQ(533, w->BackBufferHeight());
}

TEST(RenderWindowLayout, ActivationMarksEverythingAndTakesTheFocus) {
  DpiEnv env;
  HeadlessRenderWindow w(640, 480, 96);
  EXPECT_EQ(1, w->m_active.load());  // showing the window activated it
  // Clears the marks left from showing the window; otherwise the last check would pass without the
  // event.
  w.Frame();
  platform::WindowEvent e;
  e.kind = platform::WindowEventKind::Activate;
  e.active = 0;
  w.headless->Inject(e);
  w.Pump();
  EXPECT_EQ(0, w->m_active.load());
  EXPECT_TRUE(w->IsTileMarked(9, 7));
}

TEST(RenderWindowScaling, TwoByTwoBecomesThreeByThree) {
  Picture src, out;
  ASSERT_TRUE(src.Create(2, 2));
  ASSERT_TRUE(out.Create(6, 6));
  std::memset(out.data, 0xEE, out.byteSize);
  const Px a0{10, 20, 30, 255}, a1{50, 61, 90, 200}, b0{100, 7, 0, 128}, b1{3, 255, 41, 77};
  Put(src, 0, 0, a0);
  Put(src, 1, 0, a1);
  Put(src, 0, 1, b0);
  Put(src, 1, 1, b1);
  // Corners are copied with their alpha; pixels between are averages rounded down with alpha 0.
  // The centre blends all four: blue (10 + 50 + 100 + 3) / 4 = 40.75 gives 40, green 343 / 4 gives
  // 85.
  EnlargeTileThreeHalves(src, 0, 0, 3, 3, out);
  const Px expected[3][3] = {
      {a0, {30, 40, 60, 0}, a1},
      {{55, 13, 15, 0}, {40, 85, 40, 0}, {26, 158, 65, 0}},
      {b0, {51, 131, 20, 0}, b1},
  };
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 3; x++) EXPECT_EQ(expected[y][x], Get(out, x, y)) << x << "," << y;
  EXPECT_EQ((Px{0xEE, 0xEE, 0xEE, 0xEE}), Get(out, 3, 0));  // nothing beyond the group

  // At the right edge of an odd-width buffer the last pixel pairs with itself.
  Picture odd;
  ASSERT_TRUE(odd.Create(3, 1));
  Put(odd, 2, 0, Px{8, 9, 10, 255});
  // Column 2 has no right neighbour and the only row none below, so averages of the pixel with
  // itself keep its colour and lose only the alpha.
  EnlargeTileThreeHalves(odd, 2, 0, 3, 3, out);
  EXPECT_EQ((Px{8, 9, 10, 255}), Get(out, 2, 2));
  EXPECT_EQ((Px{8, 9, 10, 0}), Get(out, 1, 1));
}

TEST(RenderWindowScaling, DoublingBlendsWithTheUpperAndLeftNeighbours) {
  Picture src, out;
  ASSERT_TRUE(src.Create(3, 2));
  ASSERT_TRUE(out.Create(4, 4));
  Put(src, 0, 0, Px{10, 20, 30, 255});
  Put(src, 1, 0, Px{50, 60, 70, 255});
  Put(src, 2, 0, Px{90, 100, 110, 255});
  Put(src, 0, 1, Px{20, 40, 60, 255});
  Put(src, 1, 1, Px{200, 100, 0, 255});
  Put(src, 2, 1, Px{1, 3, 5, 9});
  // The tile starts at column 1: its left neighbours come from column 0 of the buffer.
  EnlargeTileDouble(src, 1, 0, 4, 4, out);
  // A source pixel fills 2 x 2: itself at the lower right, its average with the left neighbour at
  // the lower left, with the upper one at the upper right, and with both and the diagonal at the
  // upper left. For source pixel (1, 1) the blue of that last corner is (10 + 50 + 20 + 200) / 4 =
  // 70.
  const Px expected[4][4] = {
      {{30, 40, 50, 0}, {50, 60, 70, 0}, {70, 80, 90, 0}, {90, 100, 110, 0}},
      {{30, 40, 50, 0}, {50, 60, 70, 255}, {70, 80, 90, 0}, {90, 100, 110, 255}},
      {{70, 55, 40, 0}, {125, 80, 35, 0}, {85, 65, 46, 0}, {45, 51, 57, 0}},
      {{110, 70, 30, 0}, {200, 100, 0, 255}, {100, 51, 2, 0}, {1, 3, 5, 9}},
  };
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) EXPECT_EQ(expected[y][x], Get(out, x, y)) << x << "," << y;

  // In row 0 and column 0 the missing neighbours are the pixel itself.
  EnlargeTileDouble(src, 0, 0, 2, 2, out);
  EXPECT_EQ((Px{10, 20, 30, 0}), Get(out, 0, 0));
}

TEST(RenderWindowScaling, BlitTileEnlargesThroughThePresenter) {
  DpiEnv env;
  HeadlessRenderWindow w(3, 3, 144);
  w.Frame();  // takes the 3 x 3 client size
  Picture bb;
  ASSERT_TRUE(bb.Create(2, 2));
  const Px a0{10, 20, 30, 255}, a1{50, 61, 90, 200}, b0{100, 7, 0, 128}, b1{3, 255, 41, 77};
  Put(bb, 0, 0, a0);
  Put(bb, 1, 0, a1);
  Put(bb, 0, 1, b0);
  Put(bb, 1, 1, b1);
  auto presenter = w.headless->CreatePresenter();
  w.headless->TakePresents();
  w->BlitTile(*presenter, 0, 0, 2, 2, bb);
  auto blocks = w.headless->TakePresents();
  ASSERT_EQ(1u, blocks.size());
  EXPECT_EQ(3, blocks[0].width);
  EXPECT_EQ(3, blocks[0].height);
  // Same centre as in the direct test, so the values pass through the presenter unchanged. The
  // word is copied into Px bytes, which puts blue first on a little-endian machine.
  const uint32_t centre = w.headless->PixelAt(1, 1);
  Px c;
  std::memcpy(&c, &centre, 4);
  EXPECT_EQ((Px{40, 85, 40, 0}), c);
}
