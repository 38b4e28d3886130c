// The window frame: zones, sizing cursors, moving and resizing by drags with the minimum size,
// the title band's double click and the three buttons; the keyboard-focus mark.
#include <gtest/gtest.h>

#include <cstring>

#include "InputTestSupport.h"
#include "platform/Text.h"
#include "ui/skin/SkinRenderer.h"

using K = platform::WindowEventKind;

namespace {

struct Picture : ImageBGRA8 {
  ~Picture() { Free(); }
};

bool SamePixels(const ImageBGRA8& a, const ImageBGRA8& b) {
  return !a.IsEmpty() && a.width == b.width && a.height == b.height && std::memcmp(a.data, b.data, a.byteSize) == 0;
}

// The skin's picture |name| as the frame's buttons load it.
void LoadSkinPicture(Picture& out, const char16_t* name) {
  out.LoadFile((std::u16string(GetSkinRenderer().SkinFolder()) + name).c_str());
}

// A render window whose frame shows a restored window at its normal place.
struct RestoredWindow : InputWindow {
  RestoredWindow() : InputWindow(1600, 1000) {
    window->m_frame->ToggleMaximise();
    Pump();
    Frame();
  }
  platform::WindowRect Rect() const { return headless->GetWindowRect(); }
  // Presses at frame point |p|, moves the cursor by (dx, dy) screen pixels and releases.
  void Drag(POINT p, int32_t dx, int32_t dy) {
    headless->SetCursorPosValue(p.x, p.y);
    Mouse(K::MouseMove, p.x, p.y);
    Mouse(K::ButtonDown, p.x, p.y, 1, platform::MK_LBUTTON);
    headless->SetCursorPosValue(p.x + dx, p.y + dy);
    Mouse(K::MouseMove, p.x + dx, p.y + dy, 0, platform::MK_LBUTTON);
    // The window moved under the cursor: from now on the cursor is where it was on screen.
    Mouse(K::ButtonUp, p.x + dx, p.y + dy, 1, 0);
    Frame();
  }
};

}  // namespace

TEST(FrameZones, BordersOfEightPixelsMakeNineZones) {
  const struct {
    int32_t x, y, zone;
  } cases[] = {
      {0, 0, 0},      {7, 7, 0},     {8, 7, 1},      {992, 0, 1},    {993, 0, 2},  {999, 5, 2},
      {0, 8, 4},  {500, 350, 5}, {993, 300, 6},  {3, 693, 8},    {500, 699, 9}, {999, 699, 10},
      {992, 692, 5},  {-5, -5, 0},   {2000, 2000, 10},
  };
  for (const auto& c : cases) EXPECT_EQ(c.zone, CFrame::ZoneAt(1000, 700, POINT{c.x, c.y})) << c.x << "," << c.y;
}

TEST(FrameZones, DragStepsKeepTheMinimumSize) {
  const platform::WindowRect r{100, 50, 1100, 750};  // 1000 x 700
  const POINT grab{300, 10};
  const struct {
    int32_t mode, cx, cy;
    platform::WindowRect expect;
  } cases[] = {
      {4, 130, 400, r},                         // the left edge 30 to the right: 970 wide, stays
      {4, 119, 400, {119, 50, 1100, 750}},      // 981 wide: follows
      {4, 60, 400, {60, 50, 1100, 750}},
      {6, 1079, 400, r},                        // 979 wide: stays
      {6, 1081, 400, {100, 50, 1081, 750}},
      {1, 500, 140, r},                         // 610 high: not above the minimum
      {1, 500, 139, {100, 139, 1100, 750}},
      {9, 500, 700, {100, 50, 1100, 700}},
      {0, 20, 10, {20, 10, 1100, 750}},         // a corner moves both edges
      {10, 1090, 600, {100, 50, 1090, 750}},    // 990 wide follows, 550 high does not
      {2, 1300, 100, {100, 100, 1300, 750}},
      {8, 0, 900, {0, 50, 1100, 900}},
      {FRAME_ZONE_MOVE, 700, 300, {400, 290, 1400, 990}},
      {FRAME_ZONE_NONE, 0, 0, r},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expect, CFrame::DragRect(c.mode, r, c.cx, c.cy, grab)) << c.mode << " " << c.cx << "," << c.cy;
}

TEST(FrameCursor, MaximisedOnlyTheTitleBandMovesAndNoEdgeSizes) {
  DpiEnv env;
  InputWindow w(1200, 800);
  CFrame& f = *w->m_frame;
  ASSERT_EQ(1, f.m_maximised.load());
  const int32_t width = f.Width();
  w.headless->SetCursor(platform::StandardCursor::Hand);
  EXPECT_EQ(0, f.OnSetCursor(POINT{width - 3, 300}));  // right edge: no sizing cursor
  EXPECT_EQ(FRAME_ZONE_NONE, f.m_dragMode.load());
  EXPECT_EQ(0, f.OnSetCursor(POINT{300, 20}));
  EXPECT_EQ(FRAME_ZONE_MOVE, f.m_dragMode.load());
  EXPECT_EQ(0, f.OnSetCursor(POINT{300, 400}));  // other zones leave the mode as it was
  EXPECT_EQ(FRAME_ZONE_MOVE, f.m_dragMode.load());
}

TEST(FrameCursor, RestoredEachBorderShowsItsSizingCursor) {
  DpiEnv env;
  RestoredWindow w;
  CFrame& f = *w->m_frame;
  const int32_t W = f.Width(), H = f.Height();
  const struct {
    POINT p;
    int32_t mode;
    int set;
    platform::StandardCursor cursor;
  } cases[] = {
      {{2, 2}, 0, 1, platform::StandardCursor::SizeNWSE},
      {{W - 2, H - 2}, 10, 1, platform::StandardCursor::SizeNWSE},
      {{2, H - 2}, 8, 1, platform::StandardCursor::SizeNESW},
      // The top-right corner lies under the close button, which answers with its hand.
      {{W - 2, 2}, 8, 1, platform::StandardCursor::Hand},
      {{300, 2}, 1, 1, platform::StandardCursor::SizeNS},
      {{300, H - 2}, 9, 1, platform::StandardCursor::SizeNS},
      {{2, 300}, 4, 1, platform::StandardCursor::SizeWE},
      {{W - 2, 300}, 6, 1, platform::StandardCursor::SizeWE},
      {{300, 20}, FRAME_ZONE_MOVE, 0, platform::StandardCursor::Arrow},
      {{300, 300}, FRAME_ZONE_NONE, 0, platform::StandardCursor::Arrow},
  };
  for (const auto& c : cases) {
    w.headless->SetCursor(platform::StandardCursor::Arrow);
    EXPECT_EQ(c.set, f.OnSetCursor(c.p)) << c.p.x << "," << c.p.y;
    EXPECT_EQ(c.mode, f.m_dragMode.load()) << c.p.x << "," << c.p.y;
    EXPECT_EQ(c.cursor, w.headless->ShownCursor()) << c.p.x << "," << c.p.y;
  }
}

TEST(FrameDrag, EdgesResizeAndTheTitleBandMovesTheWindow) {
  DpiEnv env;
  RestoredWindow w;
  const platform::WindowRect start = w.Rect();
  ASSERT_EQ(1280, start.Width());
  ASSERT_EQ(800, start.Height());
  CFrame& f = *w->m_frame;

  // The right edge follows the cursor, 100 to the right of where it was pressed.
  w.Drag(POINT{f.Width() - 3, 400}, 100, 0);
  EXPECT_EQ((platform::WindowRect{start.left, start.top, start.right + 97, start.bottom}), w.Rect());
  EXPECT_EQ(0, f.m_dragging.load());
  EXPECT_TRUE(w->CaptureList().empty());
  EXPECT_EQ(0, w.headless->HasMouseCapture());
  EXPECT_EQ(1377, w->BackBufferWidth());

  // The bottom edge far up: stops above the minimum height.
  platform::WindowRect before = w.Rect();
  w.Drag(POINT{400, f.Height() - 3}, 0, -500);
  EXPECT_EQ(before, w.Rect());
  w.Drag(POINT{400, f.Height() - 3}, 0, -180);
  EXPECT_EQ(before.bottom - 183, w.Rect().bottom);
  EXPECT_GT(w.Rect().Height(), FRAME_MIN_HEIGHT);

  // The title band: the window follows the cursor.
  before = w.Rect();
  w.Drag(POINT{400, 15}, -60, -40);
  EXPECT_EQ((platform::WindowRect{before.left - 60, before.top - 40, before.right - 60, before.bottom - 40}), w.Rect());
}

TEST(FrameDrag, ACaptureTakenAwayEndsTheDrag) {
  DpiEnv env;
  RestoredWindow w;
  CFrame& f = *w->m_frame;
  w.headless->SetCursorPosValue(400, 15);
  w.Mouse(K::MouseMove, 400, 15);
  w.Mouse(K::ButtonDown, 400, 15, 1, platform::MK_LBUTTON);
  ASSERT_EQ(1, f.m_dragging.load());
  // The one-second check finds the cursor far outside the window.
  w.headless->SetCursorPosValue(-500, -500);
  w->CheckCaptureAndTip();
  EXPECT_EQ(0, f.m_dragging.load());
  const platform::WindowRect before = w.Rect();
  w.Mouse(K::MouseMove, 300, 300);
  EXPECT_EQ(before, w.Rect());
}

TEST(FrameTitle, DoubleClickOnTheBandTogglesMaximisedAndTheButtonPicture) {
  DpiEnv env;
  InputWindow w(1600, 1000);
  CFrame& f = *w->m_frame;
  Picture restore, maximal;
  LoadSkinPicture(restore, u"restore.png");
  LoadSkinPicture(maximal, u"maximal.png");
  ASSERT_FALSE(restore.IsEmpty());
  EXPECT_TRUE(SamePixels(restore, f.m_maxButton.m_picture));

  const auto doubleClick = [&](int32_t x, int32_t y) {
    w.Mouse(K::MouseMove, x, y);
    w.Mouse(K::ButtonDown, x, y, 1, platform::MK_LBUTTON);
    w.Mouse(K::ButtonUp, x, y, 1, 0);
    w.Mouse(K::ButtonDoubleClick, x, y, 1, platform::MK_LBUTTON);
    w.Mouse(K::ButtonUp, x, y, 1, 0);
    w.Frame();
  };
  doubleClick(400, 15);
  EXPECT_EQ(0, f.m_maximised.load());
  EXPECT_EQ(platform::WindowShowState::Normal, w.headless->ShowState());
  EXPECT_TRUE(SamePixels(maximal, f.m_maxButton.m_picture));
  // Below the band nothing toggles.
  doubleClick(400, 300);
  EXPECT_EQ(0, f.m_maximised.load());
  doubleClick(400, 15);
  EXPECT_EQ(1, f.m_maximised.load());
  EXPECT_EQ(platform::WindowShowState::Maximized, w.headless->ShowState());
  EXPECT_TRUE(SamePixels(restore, f.m_maxButton.m_picture));
}

TEST(FrameButtons, SitAtTheTopRightAndActOnTheWindow) {
  DpiEnv env;
  InputWindow w(1600, 1000);
  CFrame& f = *w->m_frame;
  const int32_t W = f.Width();
  EXPECT_EQ((RECT{W - 25, 0, W, 25}), f.m_closeButton.Bounds());
  EXPECT_EQ((RECT{W - 50, 0, W - 25, 25}), f.m_maxButton.Bounds());
  EXPECT_EQ((RECT{W - 75, 0, W - 50, 25}), f.m_minButton.Bounds());
  EXPECT_EQ(FRAME_CLOSE_ID, f.m_closeButton.m_id);

  // A real click on the maximise button restores the window.
  w.Mouse(K::MouseMove, W - 40, 10);
  w.Mouse(K::ButtonDown, W - 40, 10, 1, platform::MK_LBUTTON);
  w.Mouse(K::ButtonUp, W - 40, 10, 1, 0);
  w.Deliver();
  EXPECT_EQ(0, f.m_maximised.load());
  EXPECT_EQ(platform::WindowShowState::Normal, w.headless->ShowState());
  EXPECT_EQ(0, f.m_dragging.load());  // a press on a button starts no drag

  PostSpriteMessage(&f, SM_BUTTON_CLICKED, FRAME_MINIMISE_ID, 0, &f.m_minButton);
  w.Deliver();
  EXPECT_EQ(platform::WindowShowState::Minimized, w.headless->ShowState());

  // Close goes the way of the user's close request: the modal run ends with Cancel.
  PostSpriteMessage(&f, SM_BUTTON_CLICKED, FRAME_CLOSE_ID, 0, &f.m_closeButton);
  EXPECT_EQ(2, w->RunModalLoop());
}

TEST(FrameDraw, HollowInteriorAndSkinnedBorder) {
  DpiEnv env;
  InputWindow w(1000, 700);
  CFrame& f = *w->m_frame;
  EXPECT_EQ(0, f.HasContentIn(RECT{8, 64, 992, 692}));
  EXPECT_EQ(1, f.HasContentIn(RECT{7, 64, 992, 692}));
  EXPECT_EQ(1, f.HasContentIn(RECT{8, 63, 992, 692}));
  EXPECT_EQ(1, f.HasContentIn(RECT{8, 64, 993, 692}));
  EXPECT_EQ(1, f.HasContentIn(RECT{8, 64, 992, 693}));
  // The canvas holds frame.png's corner as it is, under the title picture from (-1, -1).
  const ImageBGRA8& frame = GetSkinRenderer().framePicture;
  ASSERT_FALSE(frame.IsEmpty());
  const int32_t x = f.Width() - 1, y = f.Height() - 1;  // bottom-right: no title there
  EXPECT_EQ(0, std::memcmp(frame.Pixel(frame.width - 1, frame.height - 1), f.m_canvas.Pixel(x, y), 4));
}

// ---------------------------------------------------------------------------------------
// The focus mark

TEST(FocusMark, KeyboardFocusFadesFrom255To32InNineteenFrames) {
  DpiEnv env;
  InputWindow w(1000, 700);
  RecSprite field;
  field.focusable = 1;
  w.Add(field, RECT{100, 100, 300, 140});
  w->SetFocusSprite(&field, 1);
  CSFocusIndicate& mark = *w->m_focusIndicator;
  EXPECT_EQ((RECT{100, 100, 300, 140}), mark.Bounds());
  EXPECT_EQ(255, mark.m_alpha.load());
  std::vector<int> alphas;
  for (int i = 0; i < 21; i++) {
    w.Frame(2000 + i * 30);
    alphas.push_back(mark.m_alpha.load());
  }
  std::vector<int> expect;
  for (int a = 243; a > 32; a -= 12) expect.push_back(a);
  ASSERT_EQ(18u, expect.size());  // the 19th frame reaches 32, and there it stays
  expect.insert(expect.end(), {32, 32, 32});
  EXPECT_EQ(expect, alphas);

  // A mouse focus starts faint, a popup's is invisible.
  RecSprite other;
  other.focusable = 1;
  w.Add(other, RECT{400, 100, 500, 140});
  w->SetFocusSprite(&other, 0);
  EXPECT_EQ(32, mark.m_alpha.load());
  RecPopup menu(SPRITE_KIND_MENU);
  menu.focusable = 1;
  menu.Create(nullptr, w.window.get(), 0, RECT{0, 0, 80, 80}, 200);
  w->PushPopup(&menu);
  EXPECT_EQ(0, mark.m_alpha.load());
  EXPECT_EQ(1, mark.m_visible.load());
  w->PopPopup(&menu);
}

TEST(FocusMark, SmallRectanglesShowNoMarkerAndHiddenTargetsHideIt) {
  DpiEnv env;
  InputWindow w(1000, 700);
  RecSprite small, large;
  small.focusable = large.focusable = 1;
  w.Add(small, RECT{10, 100, 50, 140});   // 40 x 40
  w.Add(large, RECT{10, 200, 51, 241});   // 41 x 41
  CSFocusIndicate& mark = *w->m_focusIndicator;
  const auto markerAlpha = [&] {
    std::lock_guard<std::recursive_mutex> g(mark.Lock());
    return mark.m_canvas.IsEmpty() ? -1 : (int)mark.m_canvas.Pixel(1, 1)[3] + (int)mark.m_canvas.Pixel(2, 2)[3];
  };
  w->SetFocusSprite(&small, 1);
  w.Frame(3000);
  EXPECT_EQ(0, markerAlpha());
  w->SetFocusSprite(&large, 1);
  w.Frame(3030);
  EXPECT_GT(markerAlpha(), 0);
  // The focus point (below the rectangle) is the input method's spot, in client pixels.
  int32_t sx, sy;
  w.headless->ImeSpot(&sx, &sy);
  EXPECT_EQ(10, sx);
  EXPECT_EQ(241, sy);

  large.ShowSprite(0);
  w.Frame(3060);
  EXPECT_EQ(0, mark.m_visible.load());
  EXPECT_EQ(0, mark.m_alpha.load());
  // A sprite that shows no frame hides it at once.
  struct NoFrame : RecSprite {
    int ShowsFocusFrame() override { return 0; }
  } plain;
  plain.focusable = 1;
  w.Add(plain, RECT{600, 600, 700, 690});
  w->SetFocusSprite(&plain, 1);
  EXPECT_EQ(0, mark.m_visible.load());
  // Near the bottom the spot goes above the rectangle's bottom.
  w->SetFocusSprite(&small, 1);
  w->SetFocusSprite(&plain, 1);
  w.headless->ImeSpot(&sx, &sy);
  EXPECT_EQ(650, sy);
}
