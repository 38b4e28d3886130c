/*
 * Draws the skinned border and title, and turns mouse input there into window moves, resizes and
 * button actions. OnSetCursor runs before a press and leaves the zone in m_dragMode; the press
 * starts a drag, and OnMouseMove applies it through DragRect until the button is released or the
 * capture lost. Clicks on the three buttons come back through OnNotify. m_maximised must stay in
 * step with the window and the middle button's picture, so ToggleMaximise changes the three
 * together.
 */
#include "ui/host/Frame.h"

#include <string>

#include "ui/skin/Draw.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/SkinRenderer.h"

CFrame::CFrame() = default;

CFrame::~CFrame() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_title.Free();
}

platform::Window* CFrame::PlatformWindow() const {
  CWindowHost* w = WindowHostOf(this);
  return w ? w->PlatformWindow() : nullptr;
}

void CFrame::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
  CSprite::SetBounds(x, y, width, height);
  CSButton* buttons[] = {&m_closeButton, &m_maxButton, &m_minButton};
  // At width 1000 the left edges are 975 for close, 950 for maximise and 925 for minimise.
  for (int i = 0; i < 3; i++)
    buttons[i]->SetBounds(width - FRAME_BUTTON_SIZE * (i + 1), 0, FRAME_BUTTON_SIZE, FRAME_BUTTON_SIZE);
}

int CFrame::OnCreate() {
  const std::u16string title = std::u16string(GetSkinRenderer().SkinFolder()) + u"title.png";
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_title.LoadFile(title.c_str())) return 0;
  }
  const struct {
    CSButton* button;
    int32_t id;
    const char16_t* picture;
  } buttons[] = {{&m_closeButton, FRAME_CLOSE_ID, u"close.png"},
                 {&m_maxButton, FRAME_MAXIMISE_ID, m_maximised ? u"restore.png" : u"maximal.png"},
                 {&m_minButton, FRAME_MINIMISE_ID, u"minimal.png"}};
  for (const auto& b : buttons) {
    // The rectangle here is only a starting place; SetBounds puts the buttons in the top-right
    // corner.
    if (!b.button->Create(this, m_renderWindow, b.id, RECT{100, 10, 121, 25}, 2, nullptr, b.picture, 0)) return 0;
    AddChild(b.button);
  }
  return 1;
}

int CFrame::HasContentIn(const RECT& r) {
  if (m_canvas.IsEmpty()) return 0;
  const int32_t w = Width(), h = Height();
  // Only a rectangle wholly inside the interior counts as hollow. One that touches the border or
  // the top 64 rows still needs the frame composed.
  const bool hollow = r.left >= FRAME_BORDER && r.right <= w - FRAME_BORDER && r.top >= FRAME_HOLLOW_TOP &&
                      r.bottom <= h - FRAME_BORDER;
  return hollow ? 0 : 1;
}

int CFrame::Draw(uint32_t) {
  if (!m_fullRedraw) return 0;
  SkinRenderer& skin = GetSkinRenderer();
  StretchNineSlice(m_canvas, skin.framePicture);
  BlendImage(m_canvas, m_title, -1, -1, 1, nullptr, 256);
  return 1;
}

void CFrame::Destroy(int flag) {
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_title.Free();
  }
  CSprite::Destroy(flag);
}

int32_t CFrame::ZoneAt(int32_t width, int32_t height, POINT pt) {
  // In a 1000 x 700 frame the point (995, 695) is column 2, row 2, so zone 10, the bottom-right
  // corner. Column never reaches 3, which leaves 3 free to stand for moving.
  const int32_t column = pt.x < FRAME_BORDER ? 0 : pt.x > width - FRAME_BORDER ? 2 : 1;
  const int32_t row = pt.y < FRAME_BORDER ? 0 : pt.y > height - FRAME_BORDER ? 2 : 1;
  return column + 4 * row;
}

platform::WindowRect CFrame::DragRect(int32_t mode, const platform::WindowRect& rect, int32_t cx, int32_t cy,
                                      POINT grab) {
  platform::WindowRect r = rect;
  switch (mode) {
    case FRAME_ZONE_MOVE:
      // Keeps the size and holds the grabbed point under the cursor: cursor (500, 300) with grab
      // (40, 10) puts the corner at (460, 290).
      return platform::WindowRect{cx - grab.x, cy - grab.y, cx - grab.x + rect.Width(), cy - grab.y + rect.Height()};
    case FRAME_ZONE_NONE:
      return r;
    default:
      break;
  }
  // Each edge follows the cursor only while the window stays above its minimum size.
  if ((mode == 0 || mode == 4 || mode == 8) && r.right - cx > FRAME_MIN_WIDTH) r.left = cx;
  // A corner mode passes one horizontal and one vertical test, so each edge is held by itself.
  // With left at 0, cx = 981 is taken, while 980 leaves the right edge where it was.
  if ((mode == 2 || mode == 6 || mode == 10) && cx - r.left > FRAME_MIN_WIDTH) r.right = cx;
  if ((mode == 0 || mode == 1 || mode == 2) && r.bottom - cy > FRAME_MIN_HEIGHT) r.top = cy;
  if ((mode == 8 || mode == 9 || mode == 10) && cy - r.top > FRAME_MIN_HEIGHT) r.bottom = cy;
  return r;
}

int CFrame::OnSetCursor(POINT pt) {
  // A button under the point answers for itself and m_dragMode keeps its value.
  if (CMessageSprite* c = ChildFromPoint(pt)) {
    const RECT b = c->Bounds();
    return c->OnSetCursor(POINT{pt.x - b.left, pt.y - b.top});
  }
  const int32_t zone = ZoneAt(Width(), Height(), pt);
  if (m_maximised) {
    // A maximised window is not sized: only the title band moves it.
    if (pt.y < FRAME_TITLE_HEIGHT && zone == FRAME_ZONE_NONE) m_dragMode = FRAME_ZONE_MOVE;
    return 0;
  }
  // Stored for the press that follows, which does not work out the zone again.
  m_dragMode = zone;
  platform::StandardCursor cursor;
  switch (zone) {
    case 0:
    case 10: cursor = platform::StandardCursor::SizeNWSE; break;
    case 2:
    case 8: cursor = platform::StandardCursor::SizeNESW; break;
    case 1:
    case 9: cursor = platform::StandardCursor::SizeNS; break;
    case 4:
    case 6: cursor = platform::StandardCursor::SizeWE; break;
    default:
      // Zone 5 starts below the 8-pixel border, so rows 8 to 31 of it are the title band and move
      // the window. The result 0 lets the window show its arrow.
      if (pt.y < FRAME_TITLE_HEIGHT) m_dragMode = FRAME_ZONE_MOVE;
      return 0;
  }
  if (CWindowHost* w = WindowHostOf(this)) w->SetCursor(cursor);
  return 1;
}

void CFrame::OnLButtonDown(POINT pt, uint32_t flags) {
  if (ChildFromPoint(pt)) {
    CMessageSprite::OnLButtonDown(pt, flags);
    return;
  }
  // While the window holds the mouse capture it does not ask for the cursor, so m_dragMode cannot
  // change in the middle of a drag.
  if (CWindowHost* w = WindowHostOf(this)) w->SetCapture(this);
  m_dragging = 1;
  m_grab = pt;
}

void CFrame::OnMouseMove(POINT pt, uint32_t flags) {
  if (!m_dragging) {
    CMessageSprite::OnMouseMove(pt, flags);
    return;
  }
  CWindowHost* rw = WindowHostOf(this);
  platform::Window* w = PlatformWindow();
  if (!rw || !w) return;
  int32_t cx = 0, cy = 0;
  // Screen coordinates are used because |pt| is relative to the frame, which itself moves during
  // the drag.
  if (!w->GetScreenCursorPos(&cx, &cy)) return;
  // The grab point is in back-buffer pixels; the window moves in screen pixels.
  POINT grab = m_grab;
  const int32_t bw = rw->BackBufferWidth(), bh = rw->BackBufferHeight();
  // With a back buffer 1600 wide over a client area of 800, a grab at 100 becomes 50. A zero size
  // would divide by zero, so the grab is then left unscaled.
  if (bw > 0 && bh > 0) {
    grab.x = (int32_t)((int64_t)grab.x * rw->ClientWidth() / bw);
    grab.y = (int32_t)((int64_t)grab.y * rw->ClientHeight() / bh);
  }
  const platform::WindowRect now = w->GetWindowRect();
  const platform::WindowRect next = DragRect(m_dragMode, now, cx, cy, grab);
  // Nothing changes while an edge is held at the minimum size, and the window is spared a move and
  // a full repaint.
  if (next == now) return;
  w->MoveResize(next);
  rw->InvalidateAll();
}

void CFrame::OnLButtonUp(POINT pt, uint32_t flags) {
  if (!m_dragging) {
    CMessageSprite::OnLButtonUp(pt, flags);
    return;
  }
  // Cleared before the release, which calls OnCaptureLost in turn; that clears it again without
  // effect.
  m_dragging = 0;
  if (CWindowHost* w = WindowHostOf(this)) w->ReleaseCapture(this);
}

void CFrame::OnCaptureLost() { m_dragging = 0; }

void CFrame::OnLButtonDblClk(POINT pt, uint32_t flags) {
  if (CMessageSprite* c = ChildFromPoint(pt)) {
    // A button takes the second click of a double click as a plain release.
    const RECT b = c->Bounds();
    c->OnLButtonUp(POINT{pt.x - b.left, pt.y - b.top}, flags);
    return;
  }
  // Relies on the cursor request that comes before a double click having set the mode for this
  // point.
  if (m_dragMode == FRAME_ZONE_MOVE) ToggleMaximise();
}

// The picture shows what the next click will do. It and the flag change even when there is no
// platform window to show.
void CFrame::ToggleMaximise() {
  platform::Window* w = PlatformWindow();
  if (m_maximised) {
    if (w) w->Show(platform::WindowShowState::Normal);
    m_maxButton.SetImage(u"maximal.png");
    m_maximised = 0;
  } else {
    if (w) w->Show(platform::WindowShowState::Maximized);
    m_maxButton.SetImage(u"restore.png");
    m_maximised = 1;
  }
}

int CFrame::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_BUTTON_CLICKED) {
    switch (msg.wParam) {
      case FRAME_MINIMISE_ID:
        if (platform::Window* w = PlatformWindow()) w->Show(platform::WindowShowState::Minimized);
        break;
      case FRAME_MAXIMISE_ID:
        ToggleMaximise();
        break;
      case FRAME_CLOSE_ID:
        if (CWindowHost* w = WindowHostOf(this)) w->OnClose();
        break;
      default:
        break;
    }
  }
  // Clicks handled above are passed to the base class as well.
  return CMessageSprite::OnNotify(msg);
}
