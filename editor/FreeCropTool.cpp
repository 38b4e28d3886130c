/*
 * Lets the user frame part of the picture with four corners and warps that quadrilateral into the
 * new document. A move without a drag runs HitTest, which leaves its finding in m_handle; the next
 * press acts on that value, and moves during the drag go to DragTo. The corners stay in image
 * pixels throughout: ToImage brings pointer positions in, and ToOverlay takes the corners out for
 * drawing. DrawOverlay also records where the OK button landed, which HitTest needs to find it.
 * Apply hands the corners to the warp, and its callers then drop the frame.
 */
#include "editor/FreeCropTool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/AppResources.h"
#include "app/PicDemo.h"
#include "core/DocGeometry.h"
#include "core/HistoryJournal.h"
#include "core/QWDoc.h"
#include "editor/EditView.h"
#include "app/AppMessages.h"
#include "ui/host/RenderWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {
constexpr uint32_t kFrameColour = 0xFFE6E6E6;
constexpr int kAnswerYes = 6;
constexpr int kButtonsOk = 4, kButtonsYesNo = 5;
constexpr int kIconInfo = 0, kIconQuestion = 1, kIconWarning = 2;
constexpr int32_t kHandleOk = 9, kHandleNew = 10;
constexpr int32_t kCursorMove = 4, kCursorHand = 9, kCursorCrop = 10;

RECT Normalised(RECT r) {
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}
}  // namespace

CFreeCropTool::CFreeCropTool() = default;
CFreeCropTool::~CFreeCropTool() = default;

int CFreeCropTool::Create(int32_t id, ImageBGRA8* icon, const char16_t* caption) {
  if (!CreateToolWithBar(*this, m_bar, id, icon, caption, 100, 5)) return 0;
  m_pictures.Clear();
  const std::u16string ok = GetSkinRenderer().MakeSkinFilePath(u"cropok.png");
  // Creation fails without the OK picture, because that picture also defines the clickable area.
  if (ok.empty() || !m_pictures.LoadStrip(ok.c_str(), 24) || m_pictures.Count() < 1) return 0;
  if (!m_bar.AddItem(kFreeCropDemoItemId, RECT{0, 5, 100, 35}, 1, LookupString(u"demonstration"), nullptr, nullptr,
                     nullptr))
    return 0;
  m_optionBar = &m_bar;
  return 1;
}

POINT CFreeCropTool::ToImage(POINT p) const { return m_view ? MapToolPoint(m_view, p).image : p; }

// The offset from the visible part's origin is scaled and rounded, then moved from picture to
// overlay coordinates. With zoom 2, visible left 100, picture left 30 and area left 10, image x
// 150 gives 50 * 2 + 30 - 10 = 120.
POINT CFreeCropTool::ToOverlay(POINT p) const {
  if (!m_view) return p;
  const RECT pic = m_view->PictureRect();
  const double z = m_view->m_zoom > 0 ? m_view->m_zoom : 1.0;
  return POINT{(int32_t)((p.x - m_view->m_visible.left) * z + 0.5) + pic.left - m_view->m_area.left,
               (int32_t)((p.y - m_view->m_visible.top) * z + 0.5) + pic.top - m_view->m_area.top};
}

void CFreeCropTool::Redraw() {
  if (m_view) m_view->m_overlay.m_fullRedraw = 1;
}

int CFreeCropTool::Activate() {
  CQWDoc* doc = Document();
  if (!doc || !m_view) return 0;
  size_t layers, stored;
  bool selection;
  {
    // The counts are copied under the lock, which is released before a message box can open, so
    // the document isn't held while the user decides.
    std::lock_guard<std::recursive_mutex> g(doc->lock);
    layers = doc->layers.size();
    stored = doc->namedMasks.size();
    selection = !doc->selection.IsEmpty();
  }
  if (layers >= 2) {
    (void)AppShowMessage(LookupString(u"freecropnolayer"), kIconInfo, kButtonsOk);
    return 0;
  }
  // A refused activation leaves no tool current.
  if ((selection || stored > 0) &&
      AppShowMessage(LookupString(u"freecropwarning"), kIconWarning, kButtonsYesNo) != kAnswerYes)
    return 0;
  m_view->BestFit();
  m_bar.m_baseGrey = m_view->m_toolBar.m_baseGrey;
  m_dragging = 0;
  {
    std::lock_guard<std::recursive_mutex> g(m_view->m_lock);
    m_frameShown = 0;
    // An empty rectangle marks "none yet": SetRectangle refuses empty ones, so no usable drag can
    // compare equal to it in DragTo.
    m_frameRect = RECT{-1, -1, -1, -1};
  }
  m_handle = -1;
  Redraw();
  return 1;
}

void CFreeCropTool::DropFrame() {
  std::unique_lock<std::recursive_mutex> g;
  if (m_view) g = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
  m_frameShown = 0;
  m_frameRect = RECT{-1, -1, -1, -1};
  Redraw();
}

void CFreeCropTool::Deactivate() {
  if (m_capturing) {
    m_capturing = 0;
    if (CWindowHost* host = m_view ? WindowHostOf(m_view) : nullptr) host->ReleaseCapture(m_view);
  }
  m_dragging = 0;
  // The OK press and the double click both drop the frame before LeaveSelf, so if leaving leads
  // here, m_frameShown is 0 and the question isn't asked again.
  if (m_frameShown && AppShowMessage(LookupString(u"Cropwarning"), kIconQuestion, kButtonsYesNo) == kAnswerYes) (void)Apply();
  DropFrame();
}

void CFreeCropTool::OnNotify(const SpriteMessage& msg) {
  if (msg.id != SM_PANEL_ITEM_CLICKED || (int32_t)msg.wParam != kFreeCropDemoItemId) return;
  const std::u16string path = GetSkinRenderer().MakeSkinFilePath(u"freecropdemo.jpg");
  const char16_t* caption = LookupString(u"demonstration");
  if (m_showDemo) (void)m_showDemo(path.c_str(), caption);
  else (void)ShowPicDemo(path.c_str(), caption, nullptr);
}

void CFreeCropTool::HitTest(POINT p) {
  CWindowHost* host = m_view ? WindowHostOf(m_view) : nullptr;
  if (!m_frameShown) {
    m_handle = kHandleNew;
    SetToolCursor(kCursorCrop);
    return;
  }
  const double zoom = m_view && m_view->m_zoom > 0 ? m_view->m_zoom : 1.0;
  // The reach is about 6 screen pixels, but at least 3 image pixels: zoom 0.5 gives 12 image
  // pixels, zoom 1 gives 6, and zoom 4 gives 3 instead of 1. Corners are tested before the OK
  // button, so a corner wins where they overlap.
  const int32_t r = std::max(3, (int32_t)(6 / zoom));
  for (int i = 0; i < 4; ++i)
    if (std::abs(p.x - m_corner[i].x) < r && std::abs(p.y - m_corner[i].y) < r) {
      m_handle = i;
      SetToolCursor(kCursorMove);
      return;
    }
  // m_okRect is in overlay pixels, unlike the corners, so the point is converted back before the
  // test.
  const POINT o = ToOverlay(p);
  if (o.x >= m_okRect.left && o.x < m_okRect.right && o.y >= m_okRect.top && o.y < m_okRect.bottom) {
    m_handle = kHandleOk;
    SetToolCursor(kCursorHand);
    return;
  }
  m_handle = -1;
  if (host) host->SetCursor(platform::StandardCursor::Arrow);
}

void CFreeCropTool::SetRectangle(RECT r) {
  r = Normalised(r);
  if (r.right == r.left || r.bottom == r.top) return;
  const CQWDoc* doc = Document();
  const int32_t w = doc ? doc->width : 0, h = doc ? doc->height : 0;
  std::unique_lock<std::recursive_mutex> g;
  if (m_view) g = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
  // Corner order is top left, top right, bottom left, bottom right. In an 800 x 600 picture, a
  // drag from (900, -20) to (300, 200) gives left 300, top 0, right 799 and bottom 200.
  const int32_t left = std::max(0, r.left), top = std::max(0, r.top);
  const int32_t right = std::min(w - 1, r.right), bottom = std::min(h - 1, r.bottom);
  m_corner[0] = POINT{left, top};
  m_corner[1] = POINT{right, top};
  m_corner[2] = POINT{left, bottom};
  m_corner[3] = POINT{right, bottom};
  m_frameShown = 1;
  // The unclamped rectangle is kept because DragTo compares it with the raw pointer rectangle.
  m_frameRect = r;
  Redraw();
}

// Pushes corners apart, in index order, against their neighbours and the opposite corner. With
// corner 1 at x 400 and corner 3 at x 420, corner 0 dragged to x 500 is brought back to 390.
// DragTo holds the view's lock around this call.
void CFreeCropTool::ConstrainQuad() {
  POINT* c = m_corner;
  auto atMost = [](int32_t& v, int32_t limit) { v = std::min(v, limit); };
  auto atLeast = [](int32_t& v, int32_t limit) { v = std::max(v, limit); };
  const int32_t m = kFreeCropMinSide;
  atMost(c[0].x, c[1].x - m), atMost(c[0].x, c[3].x - m);
  atMost(c[0].y, c[2].y - m), atMost(c[0].y, c[3].y - m);
  atLeast(c[1].x, c[2].x + m), atLeast(c[1].x, c[0].x + m);
  atMost(c[1].y, c[2].y - m), atMost(c[1].y, c[3].y - m);
  atMost(c[2].x, c[1].x - m), atMost(c[2].x, c[3].x - m);
  atLeast(c[2].y, c[0].y + m), atLeast(c[2].y, c[1].y + m);
  atLeast(c[3].x, c[0].x + m), atLeast(c[3].x, c[2].x + m);
  atLeast(c[3].y, c[0].y + m), atLeast(c[3].y, c[1].y + m);
  const CQWDoc* doc = Document();
  const int32_t w = doc ? doc->width : 2, h = doc ? doc->height : 2;
  for (int i = 0; i < 4; ++i) {
    // The picture bounds are applied last and so have the final word. The inner max keeps the
    // upper bound from falling below 1, which std::clamp requires.
    c[i].x = std::clamp(c[i].x, 1, std::max(1, w - 1));
    c[i].y = std::clamp(c[i].y, 1, std::max(1, h - 1));
  }
}

void CFreeCropTool::DragTo(POINT p) {
  m_frameRect = Normalised(m_frameRect);
  if (m_handle < 0) return;
  if (m_handle <= 3) {
    std::unique_lock<std::recursive_mutex> g;
    if (m_view) g = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
    m_corner[m_handle] = p;
    ConstrainQuad();
    Redraw();
  } else if (m_handle == kHandleNew) {
    const RECT r = Normalised(RECT{m_dragStart.x, m_dragStart.y, p.x, p.y});
    // A move that leaves the rectangle unchanged causes no redraw.
    if (std::memcmp(&r, &m_frameRect, sizeof r) != 0) SetRectangle(r);
  }
}

int CFreeCropTool::OnButtonDown(int isLeft, POINT point, uint32_t) {
  if (!isLeft || !m_view) return 1;
  if (m_handle == kHandleOk) {
    (void)Apply();
    DropFrame();
    LeaveSelf();
    return 1;
  }
  // A press on nothing starts no drag; its release then drops the frame in OnButtonUp.
  if (m_dragging || m_handle == -1) return 1;
  m_capturing = 1;
  if (CWindowHost* host = WindowHostOf(m_view)) host->SetCapture(m_view);
  m_dragging = 1;
  if (m_handle == kHandleNew) m_dragStart = ToImage(point);
  return 1;
}

int CFreeCropTool::OnMouseMove(int, POINT, POINT point) {
  if (!m_view) return 0;
  const POINT p = ToImage(point);
  if (m_dragging) DragTo(p);
  else HitTest(p);
  return 1;
}

int CFreeCropTool::OnButtonUp(int isLeft, POINT point, uint32_t) {
  if (!isLeft) return 1;
  if (m_dragging) {
    if (m_handle == kHandleNew) {
      const POINT p = ToImage(point);
      SetRectangle(RECT{m_dragStart.x, m_dragStart.y, p.x, p.y});
    }
    // The drag state is cleared before the capture is released, so an OnCaptureLost arriving
    // during the release returns at once. m_handle stays -1 until the next move runs HitTest.
    m_handle = -1;
    m_dragging = 0;
    m_capturing = 0;
    if (CWindowHost* host = m_view ? WindowHostOf(m_view) : nullptr) host->ReleaseCapture(m_view);
  } else if (m_handle == -1 && m_frameShown) {
    // A click beside the corners and the OK button: the next press starts a new rectangle.
    DropFrame();
  }
  return 1;
}

// The corners stay where the last move put them; only the drag ends.
void CFreeCropTool::OnCaptureLost() {
  if (!m_dragging) return;
  m_handle = -1;
  m_dragging = 0;
  m_capturing = 0;
}

int CFreeCropTool::OnDoubleClick(int, POINT, uint32_t) {
  if (!m_frameShown) return 1;
  (void)Apply();
  DropFrame();
  if (m_view && m_view->CurrentTool() == this && !IsBusy()) LeaveSelf();
  return 1;
}

int CFreeCropTool::Apply() {
  return ChangeWholeDocument(u"hisfreecrop", [this](CQWDoc* doc) {
    QuadWarp warp;
    QuadPoint q[4];
    for (int i = 0; i < 4; ++i) q[i] = QuadPoint{m_corner[i].x, m_corner[i].y};
    return WarpDocumentPerspective(&warp, doc, q);
  });
}

int CFreeCropTool::DrawOverlay(ImageBGRA8& canvas, uint32_t) {
  // Cleared to the frame colour at alpha 0, so that the outline's soft edges (laid over the view
  // as straight alpha) fade from its own colour instead of darkening to black.
  std::fill_n(reinterpret_cast<uint32_t*>(canvas.data), canvas.pixelCount, kFrameColour & 0x00FFFFFF);
  // Emptied first, so HitTest can't find a button that this pass doesn't draw.
  m_okRect = RECT{0, 0, 0, 0};
  if (!m_frameShown || !m_view) return 1;
  POINT o[4];
  for (int i = 0; i < 4; ++i) o[i] = ToOverlay(m_corner[i]);
  // The outline runs 0, 1, 3, 2, 0; taking the corners in index order would cross the shape
  // diagonally.
  POINT pen = o[0];
  DrawLineAA(canvas, pen, o[1].x, o[1].y, kFrameColour, 10, 0, 255);
  DrawLineAA(canvas, pen, o[3].x, o[3].y, kFrameColour, 10, 0, 255);
  DrawLineAA(canvas, pen, o[2].x, o[2].y, kFrameColour, 10, 0, 255);
  DrawLineAA(canvas, pen, o[0].x, o[0].y, kFrameColour, 10, 0, 255);
  if (const ImageBGRA8* mark = GetSkinRenderer().SkinIcons.Get(kIconIndicator))
    for (const POINT& c : o) BlendImage(canvas, *mark, c.x - 5, c.y - 5, 1, nullptr, 256);
  // The OK picture's top left goes at the mean of the corners: (100,100), (300,120), (80,400) and
  // (320,420) give (200,260).
  const POINT centre{(m_corner[0].x + m_corner[1].x + m_corner[2].x + m_corner[3].x) / 4,
                     (m_corner[0].y + m_corner[1].y + m_corner[2].y + m_corner[3].y) / 4};
  const POINT mc = ToOverlay(centre);
  if (const ImageBGRA8* ok = m_pictures.Get(0)) {
    BlendImage(canvas, *ok, mc.x, mc.y, 1, nullptr, 256);
    m_okRect = RECT{mc.x, mc.y, mc.x + ok->width, mc.y + ok->height};
  }
  return 1;
}
