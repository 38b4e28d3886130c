/*
 * Turns mouse input on the picture into a selection mask. A press starts a shape, moves extend its
 * outline in image pixels, and MergeIntoSelection asks BuildShapeMask for the shape's pixels, then
 * replaces, extends or cuts the document's selection with them. The outline, m_points and
 * m_lastPoint, is changed under the view's lock because DrawOverlay reads it under that lock.
 * m_drawing marks a shape under way and makes key-driven mode changes wait until it has been
 * merged. The colour range tool stands apart: it runs a dialog and draws no shape.
 */
#include "editor/SelectTools.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "algorithms/masks/PolygonMask.h"
#include "app/AppResources.h"
#include "core/ImageParallel.h"
#include "core/QWDoc.h"
#include "editor/EditView.h"
#include "masks/SelColorDlg.h"
#include "platform/KeyCodes.h"
#include "platform/Sync.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"

namespace {

bool HasNonZero(const ImageMask8& mask) {
  if (mask.IsEmpty()) return false;
  std::atomic<bool> found{false};
  ForEachRowBand(mask.height, mask.width, [&](int32_t y0, int32_t y1) {
    // The flag is looked at once per row, so the other bands stop soon after one finds a set
    // pixel. Relaxed order is enough, as the flag guards no other data.
    for (int32_t y = y0; y < y1 && !found.load(std::memory_order_relaxed); ++y) {
      const uint8_t* r = mask.Row(y);
      for (int32_t x = 0; x < mask.width; ++x)
        if (r[x]) {
          found = true;
          return;
        }
    }
  });
  return found.load();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CSelectTool

CSelectTool::CSelectTool() = default;

CSelectTool::~CSelectTool() { m_signs.Free(); }

int CSelectTool::Create(int32_t id, ImageBGRA8* icon, const char16_t* caption) {
  m_hasCombineButtons = 0;
  if (!CreateToolWithBar(*this, m_bar, id, icon, caption, 250, 5)) return 0;
  m_bar.m_items.reserve(32);
  m_optionBar = &m_bar;
  return 1;
}

// m_hasCombineButtons becomes 1 after both buttons are in place; until then UpdateCombineButtons
// leaves the bar alone. The strip's first cell is the add sign, its second the subtract sign.
int CSelectTool::AddCombineButtons() {
  m_hasCombineButtons = 0;
  const std::u16string path = std::u16string(AppResources.skinFolder) + u"sign.png";
  m_signs.Clear();
  if (!m_signs.LoadStrip(path.c_str(), kSignCell) || m_signs.Count() < 2) return 0;
  if (!m_bar.AddItem(kCombineAddButtonId, RECT{0, 2, 36, 38}, 2, nullptr, nullptr, m_signs.Get(0), nullptr)) return 0;
  if (!m_bar.AddItem(kCombineSubtractButtonId, RECT{36, 2, 72, 38}, 2, nullptr, nullptr, m_signs.Get(1), nullptr))
    return 0;
  m_hasCombineButtons = 1;
  return 1;
}

int CSelectTool::Activate() {
  // The bar takes the ground of the view's tool bar it sits on.
  if (m_view) m_bar.m_baseGrey = m_view->m_toolBar.m_baseGrey;
  m_combineMode = kCombineReplace;
  // -1 means that no mode is waiting for the end of a shape.
  m_pendingMode = -1;
  m_drawing = 0;
  UpdateCombineButtons();
  return 1;
}

void CSelectTool::UpdateCombineButtons() {
  if (!m_hasCombineButtons || !m_view) return;
  CQWDoc* doc = Document();
  // Adding and subtracting need something to work on, so both buttons are disabled while the
  // document has no selection.
  const int enabled = doc && !doc->selection.IsEmpty() ? 1 : 0;
  m_bar.EnableItem(kCombineAddButtonId, enabled);
  m_bar.EnableItem(kCombineSubtractButtonId, enabled);
  m_bar.SetItemChecked(kCombineAddButtonId, m_combineMode == kCombineAdd);
  m_bar.SetItemChecked(kCombineSubtractButtonId, m_combineMode == kCombineSubtract);
  m_bar.m_fullRedraw = 1;
}

// Clicking the button of the current mode returns to replacing; clicking the other one switches
// straight over. m_combineMode is written directly here, past the waiting that SetCombineMode
// imposes.
void CSelectTool::OnNotify(const SpriteMessage& msg) {
  if (msg.id != SM_PANEL_ITEM_CLICKED || msg.sender != &m_bar) return;
  // The buttons set the mode at once, also for the shape under way.
  if (msg.wParam == (uint64_t)kCombineAddButtonId)
    m_combineMode = m_combineMode == kCombineAdd ? kCombineReplace : kCombineAdd;
  else if (msg.wParam == (uint64_t)kCombineSubtractButtonId)
    m_combineMode = m_combineMode == kCombineSubtract ? kCombineReplace : kCombineSubtract;
  else
    return;
  UpdateCombineButtons();
}

int CSelectTool::KeyHeld(uint32_t vk) const {
  CWindowHost* host = m_view ? WindowHostOf(m_view) : CurrentWindowHost();
  return host && host->IsKeyPressed(vk) ? 1 : 0;
}

// Shift adds, Ctrl subtracts, neither replaces; with both held the mode stays as it is.
int CSelectTool::OnModifierKey(uint32_t, uint32_t, uint32_t) {
  const int shift = KeyHeld(platform::VK_SHIFT), ctrl = KeyHeld(platform::VK_CONTROL);
  if (!shift && !ctrl) SetCombineMode(kCombineReplace);
  else if (ctrl && !shift) SetCombineMode(kCombineSubtract);
  else if (shift && !ctrl) SetCombineMode(kCombineAdd);
  UpdateCursor();
  UpdateCombineButtons();
  return 1;
}

// During a shape the mode is parked, the latest request winning, and MergeIntoSelection applies it
// afterwards. So Shift pressed halfway can constrain the shape without changing how that shape is
// merged.
void CSelectTool::SetCombineMode(int32_t mode) {
  if (m_drawing) m_pendingMode = mode;
  else m_combineMode = mode;
}

// The mode is used as an offset, so the cursor numbers must follow the order of the combine modes.
void CSelectTool::UpdateCursor() { SetToolCursor(kCursorSelectCorner + m_combineMode); }

int CSelectTool::OnMouseMove(int, POINT, POINT point) {
  if (m_view) m_view->AutoScrollAtEdge(POINT{point.x + m_view->m_area.left, point.y + m_view->m_area.top});
  return 0;
}

// Draws the fixed points as a connected line and then a last segment to m_lastPoint, the loose end
// that follows the mouse. Shape code must therefore set m_lastPoint along with the points, or a
// stray line appears.
int CSelectTool::DrawOverlay(ImageBGRA8& canvas, uint32_t) {
  if (!m_view || canvas.IsEmpty()) return 0;
  platform::CriticalLock g(m_view->m_lock);
  if (m_points.empty()) return 0;
  POINT pen = ToArea(m_points[0]);
  for (size_t i = 1; i < m_points.size(); ++i) {
    const POINT p = ToArea(m_points[i]);
    DrawLineAA(canvas, pen, p.x, p.y, 0xFFFFFFFFu, 10, 0, 255);
  }
  const POINT last = ToArea(m_lastPoint);
  DrawLineAA(canvas, pen, last.x, last.y, 0xFFFFFFFFu, 10, 0, 255);
  return 1;
}

POINT CSelectTool::ToImage(POINT p) const { return MapToolPoint(m_view, p).image; }

// Maps an image point to tool-area pixels, rounding after the zoom. With zoom 2, visible left 100,
// picture left 20 and area left 0, x 130 becomes (130 - 100) * 2 + 20 = 80. A zoom that is not
// positive counts as 1.
POINT CSelectTool::ToArea(POINT p) const {
  if (!m_view) return p;
  const RECT pic = m_view->PictureRect();
  const RECT& area = m_view->m_area;
  const double zoom = m_view->m_zoom > 0 ? m_view->m_zoom : 1.0;
  return POINT{(int32_t)((p.x - m_view->m_visible.left) * zoom + 0.5) + pic.left - area.left,
               (int32_t)((p.y - m_view->m_visible.top) * zoom + 0.5) + pic.top - area.top};
}

void CSelectTool::RequestOverlayRedraw() {
  if (m_view) m_view->m_overlay.m_fullRedraw = 1;
}

void CSelectTool::ClearPoints() {
  if (m_view) {
    platform::CriticalLock g(m_view->m_lock);
    m_points.clear();
  } else {
    m_points.clear();
  }
  RequestOverlayRedraw();
}

void CSelectTool::AppendPoint(POINT p) {
  if (m_view) {
    platform::CriticalLock g(m_view->m_lock);
    m_points.push_back(p);
  } else {
    m_points.push_back(p);
  }
  RequestOverlayRedraw();
}

void CSelectTool::SetLastPoint(POINT p) {
  if (m_view) {
    platform::CriticalLock g(m_view->m_lock);
    m_lastPoint = p;
  } else {
    m_lastPoint = p;
  }
  RequestOverlayRedraw();
}

void CSelectTool::SetWheelBlock(int on) {
  if (m_view) m_view->m_wheelBlock = on;
}

void CSelectTool::StartShape() {
  if (!m_view) return;
  // In replace mode the old selection is dropped at the first point, not at the merge, so a shape
  // that is abandoned does not bring it back.
  if (m_combineMode == kCombineReplace) {
    m_view->SelectNone();
    m_view->RenderView();
  }
  m_drawing = 1;
  m_capturing = 1;
  if (CWindowHost* host = WindowHostOf(m_view)) host->SetCapture(m_view);
}

// The flags fall before the release, so a capture-lost call arriving from inside it already finds
// the drawing over.
void CSelectTool::EndCapture() {
  m_drawing = 0;
  m_capturing = 0;
  if (m_view)
    if (CWindowHost* host = WindowHostOf(m_view)) host->ReleaseCapture(m_view);
}

void CSelectTool::MergeIntoSelection() {
  CQWDoc* doc = Document();
  ImageMask8 shape;
  // A shape that could not be built, or that covers no pixel, leaves the selection and the changed
  // flag untouched; the clean-up below still runs.
  if (doc && BuildShapeMask(&shape) && HasNonZero(shape)) {
    ImageMask8& sel = doc->selection;
    // Combining needs an existing selection of the same size as the shape; otherwise the shape
    // replaces whatever is there, in any mode.
    const bool combine = m_combineMode != kCombineReplace && !sel.IsEmpty() && sel.width == shape.width &&
                         sel.height == shape.height;
    // The render thread draws from the selection under the view's lock.
    platform::CriticalLock g(m_view->m_lock);
    if (!combine) {
      // The shape mask itself becomes the selection.
      sel.Free();
      sel = shape;
      // The pixels now belong to the selection; without this reset the Free below would release
      // them.
      shape = ImageMask8{};
    } else if (m_combineMode == kCombineAdd) {
      (void)sel.Union(&shape);
    } else {
      (void)sel.Subtract(&shape);
    }
    doc->changed = 1;
  }
  shape.Free();
  // The shape is finished whatever became of it.
  ClearPoints();
  // A release inside this merge comes back through OnCaptureLost: with no points left it
  // changes nothing, and its own release returns at once.
  EndCapture();
  // This must follow EndCapture: while m_drawing is still set, SetCombineMode would only park the
  // mode again.
  if (m_pendingMode >= 0) {
    const int32_t mode = m_pendingMode;
    m_pendingMode = -1;
    SetCombineMode(mode);
  }
  UpdateCombineButtons();
}

// Losing the capture finishes the shape as a release would, instead of discarding it.
void CSelectTool::OnCaptureLost() { MergeIntoSelection(); }

// The base tool has no shape of its own; 0 makes the merge change nothing.
int CSelectTool::BuildShapeMask(ImageMask8*) { return 0; }

// ---------------------------------------------------------------------------------------
// CPolygonSelTool

int CPolygonSelTool::Create(int32_t id, ImageBGRA8* icon, const char16_t* caption) {
  if (!CSelectTool::Create(id, icon, caption)) return 0;
  // Without the buttons Shift and Ctrl still switch the mode.
  (void)AddCombineButtons();
  return 1;
}

void CPolygonSelTool::Deactivate() {
  // The points go first, so that a capture-lost call caused by EndCapture has nothing left to
  // merge.
  ClearPoints();
  if (m_freeHand) SetWheelBlock(0);
  m_freeHand = 0;
  EndCapture();
}

// Fewer than three points enclose no area and give 0. Otherwise the filler gets a closed copy of
// the outline: corners (0,0), (10,0), (10,10) are passed as four points, the first repeated at the
// end. An outline that already ends where it began is passed as it is.
int CPolygonSelTool::BuildShapeMask(ImageMask8* out) {
  CQWDoc* doc = Document();
  if (m_points.size() < 3 || !doc || !out) {
    ClearPoints();
    return 0;
  }
  std::vector<PolygonPoint> closed;
  closed.reserve(m_points.size() + 1);
  for (const POINT& p : m_points) closed.push_back(PolygonPoint{p.x, p.y});
  if (closed.back().x != closed.front().x || closed.back().y != closed.front().y) closed.push_back(closed.front());
  // FillPolygonMask clears the whole mask itself, row bands in parallel.
  if (!out->Create(doc->width, doc->height)) return 0;
  // Here 0 means success, the reverse of the other calls in this method.
  if (FillPolygonMask(closed.data(), (int32_t)closed.size(), out) != 0) return 0;
  ClearPoints();
  return 1;
}

// With Shift held, the segment from the last corner becomes horizontal, vertical or diagonal. From
// (0,0), the point (90,20) has dy 20 below 90 / 3 and becomes (90,0); (40,60) passes neither test
// and becomes (40,40), keeping its x.
POINT CPolygonSelTool::SnapPoint(POINT p) const {
  if (m_points.empty() || !KeyHeld(platform::VK_SHIFT)) return p;
  const POINT l = m_points.back();
  const int32_t dx = std::abs(p.x - l.x), dy = std::abs(p.y - l.y);
  if (dy < dx / 3) p.y = l.y;
  else if (dx < dy / 3) p.x = l.x;
  else p.y = p.y < l.y ? l.y - dx : l.y + dx;
  return p;
}

// Measured in area pixels rather than image pixels, so the closing target is equally large on
// screen at any zoom.
int CPolygonSelTool::NearFirstCorner(POINT areaPoint) const {
  if (m_points.empty()) return 0;
  const POINT first = ToArea(m_points.front());
  return std::abs(areaPoint.x - first.x) < kCloseDistance && std::abs(areaPoint.y - first.y) < kCloseDistance;
}

void CPolygonSelTool::UpdateCursor() {
  SetToolCursor((m_freeHand ? kCursorSelectDrawn : kCursorSelectCorner) + m_combineMode);
}

// The left button sets corners, and a press near the first corner closes the shape. The right
// button starts a freehand outline when there are no points, and otherwise takes back the last
// corner.
int CPolygonSelTool::OnButtonDown(int isLeft, POINT point, uint32_t) {
  if (!m_view) return 1;
  const POINT p = ToImage(point);
  if (isLeft) {
    if (m_points.empty()) {
      StartShape();
      AppendPoint(p);
      SetLastPoint(p);
      m_freeHand = 0;
      return 1;
    }
    // With fewer than three points this ends the shape without selecting anything, since
    // BuildShapeMask refuses it.
    if (NearFirstCorner(point)) {
      MergeIntoSelection();
      return 1;
    }
    // Snapping is limited to replace mode because Shift also chooses adding. Shift held before the
    // first corner gives an unsnapped, added shape; Shift pressed later leaves the mode parked and
    // snaps.
    const POINT q = m_combineMode == kCombineReplace ? SnapPoint(p) : p;
    AppendPoint(q);
    SetLastPoint(q);
    return 1;
  }
  if (m_points.empty()) {
    m_freeHand = 1;
    StartShape();
    SetWheelBlock(1);
    AppendPoint(p);
    UpdateCursor();
    SetLastPoint(p);
    return 1;
  }
  {
    platform::CriticalLock g(m_view->m_lock);
    m_points.pop_back();
  }
  RequestOverlayRedraw();
  if (m_points.empty()) EndCapture();  // the shape ends without a merge
  // The loose end is snapped again because it now starts from an earlier corner. With no corner
  // left, SnapPoint returns the point unchanged.
  SetLastPoint(m_combineMode == kCombineReplace ? SnapPoint(p) : p);
  return 1;
}

// Releasing the right button merges a freehand outline. After a press that took back a corner
// m_freeHand is 0, so nothing is merged and the polygon goes on.
int CPolygonSelTool::OnButtonUp(int isLeft, POINT, uint32_t) {
  if (!isLeft && m_freeHand) {
    MergeIntoSelection();
    SetWheelBlock(0);
  }
  m_freeHand = 0;
  UpdateCursor();
  return 1;
}

int CPolygonSelTool::OnDoubleClick(int, POINT, uint32_t) {
  if (!m_points.empty()) MergeIntoSelection();
  return 1;
}

int CPolygonSelTool::OnMouseMove(int leftHeld, POINT previousPoint, POINT point) {
  (void)CSelectTool::OnMouseMove(leftHeld, previousPoint, point);
  if (leftHeld || !m_view) return 1;
  if (m_points.empty()) {
    UpdateCursor();
    return 1;
  }
  const POINT p = ToImage(point);
  if (m_freeHand) {
    SetLastPoint(p);
    const POINT l = m_points.back();
    // Steps of one pixel are skipped to keep the outline short: from (10,10), the point (11,11) is
    // not stored but (12,10) is. m_lastPoint still follows the mouse exactly.
    if (std::abs(p.x - l.x) > 1 || std::abs(p.y - l.y) > 1) AppendPoint(p);
    UpdateCursor();
    return 1;
  }
  SetLastPoint(m_combineMode == kCombineReplace ? SnapPoint(p) : p);
  if (NearFirstCorner(point)) SetToolCursor(kCursorCloseShape);
  else UpdateCursor();
  return 1;
}

// ---------------------------------------------------------------------------------------
// CFreeSelTool

void CFreeSelTool::UpdateCursor() { SetToolCursor(kCursorSelectDrawn + m_combineMode); }

int CFreeSelTool::OnButtonDown(int, POINT point, uint32_t) {
  // A second button pressed during the drag must not restart the outline.
  if (m_drawing || !m_view) return 1;
  const POINT p = ToImage(point);
  ClearPoints();
  StartShape();
  SetWheelBlock(1);
  AppendPoint(p);
  SetLastPoint(p);
  return 1;
}

int CFreeSelTool::OnMouseMove(int leftHeld, POINT previousPoint, POINT point) {
  (void)CSelectTool::OnMouseMove(leftHeld, previousPoint, point);
  UpdateCursor();
  if (!m_drawing || !m_view) return 1;
  const POINT p = ToImage(point);
  // The empty test comes first because back() needs a point.
  if (m_points.empty() || std::abs(p.x - m_points.back().x) > 1 || std::abs(p.y - m_points.back().y) > 1)
    AppendPoint(p);
  SetLastPoint(p);
  return 1;
}

int CFreeSelTool::OnButtonUp(int, POINT, uint32_t) {
  if (!m_drawing) return 1;
  MergeIntoSelection();
  SetWheelBlock(0);
  EndCapture();
  return 1;
}

// ---------------------------------------------------------------------------------------
// CRectSelTool

void CRectSelTool::UpdateCursor() { SetToolCursor(kCursorSelectDrawn + m_combineMode); }

// Shift makes a square only while the document has no selection, since with one it means adding.
// The longer side shrinks to the shorter and the direction is kept: anchor (10,10) and corner
// (50,30) give (30,30).
POINT CRectSelTool::ConstrainToSquare(POINT q) const {
  const CQWDoc* doc = Document();
  if (!doc || !doc->selection.IsEmpty() || !KeyHeld(platform::VK_SHIFT)) return q;
  const POINT a = m_anchor;
  const int32_t dx = std::abs(q.x - a.x), dy = std::abs(q.y - a.y);
  if (dx > dy) q.x = q.x > a.x ? a.x + dy : a.x - dy;
  else q.y = q.y > a.y ? a.y + dx : a.y - dx;
  return q;
}

// Rebuilds the whole outline from the anchor and the given corner, in whatever direction the mouse
// went. The new points are made before the lock is taken and then swapped in, so the drawing side
// waits only briefly. A box without width or height leaves no points.
void CRectSelTool::SetShapeCorner(POINT q) {
  q = ConstrainToSquare(q);
  std::vector<POINT> made;
  POINT last = q;
  if (q.x != m_anchor.x || q.y != m_anchor.y) {
    const int32_t l = std::min(q.x, m_anchor.x), r = std::max(q.x, m_anchor.x);
    const int32_t t = std::min(q.y, m_anchor.y), b = std::max(q.y, m_anchor.y);
    if (r > l && b > t) {
      made = {POINT{l, t}, POINT{r, t}, POINT{r, b}, POINT{l, b}, POINT{l, t}};
      // The outline is already closed, so the loose end is put on its last point and adds no
      // visible line.
      last = POINT{l, t};
    }
  }
  if (m_view) {
    platform::CriticalLock g(m_view->m_lock);
    m_points.swap(made);
    m_lastPoint = last;
  } else {
    m_points.swap(made);
    m_lastPoint = last;
  }
  RequestOverlayRedraw();
}

int CRectSelTool::OnButtonDown(int, POINT point, uint32_t) {
  if (m_drawing || !m_view) return 1;
  ClearPoints();
  m_anchor = ToImage(point);
  StartShape();
  // With the anchor as both corners the outline is empty, and m_lastPoint leaves the place of the
  // previous shape.
  SetShapeCorner(m_anchor);
  return 1;
}

int CRectSelTool::OnMouseMove(int leftHeld, POINT previousPoint, POINT point) {
  (void)CSelectTool::OnMouseMove(leftHeld, previousPoint, point);
  UpdateCursor();
  if (m_drawing && m_view) SetShapeCorner(ToImage(point));
  return 1;
}

int CRectSelTool::OnButtonUp(int, POINT, uint32_t) {
  // If losing the capture has already merged the shape, the release that follows does nothing.
  if (!m_drawing) return 1;
  MergeIntoSelection();
  EndCapture();
  return 1;
}

// ---------------------------------------------------------------------------------------
// CRoundSelTool

void CRoundSelTool::SetShapeCorner(POINT q) {
  q = ConstrainToSquare(q);
  std::vector<POINT> made;
  POINT last = q;
  // The box is kept whatever its extents: a flat one then selects nothing, never an earlier one.
  RECT box{m_anchor.x, m_anchor.y, q.x, q.y};
  if (q.x != m_anchor.x || q.y != m_anchor.y) {
    box = RECT{std::min(q.x, m_anchor.x), std::min(q.y, m_anchor.y), std::max(q.x, m_anchor.x),
               std::max(q.y, m_anchor.y)};
    const int32_t w = box.right - box.left, h = box.bottom - box.top;
    if (w > 0 && h > 0) {
      // The number of points grows with the box, so large ellipses stay smooth: 100 by 60 gives
      // 162 points.
      const int32_t n = w + h + 2;
      made.reserve((size_t)n);
      for (int32_t i = 0; i < n; ++i) {
        const double theta = i * 2 * 3.14159265 / n;
        made.push_back(POINT{(int32_t)((std::cos(theta) + 1) * w * 0.5 + box.left + 0.5),
                             (int32_t)((std::sin(theta) + 1) * h * 0.5 + box.top + 0.5)});
      }
      // The first point is not repeated in the list; the loose end placed on it draws the closing
      // segment.
      last = made.front();
    }
  }
  // BuildShapeMask fills from this box; the points serve the overlay alone.
  m_ellipse = box;
  if (m_view) {
    platform::CriticalLock g(m_view->m_lock);
    m_points.swap(made);
    m_lastPoint = last;
  } else {
    m_points.swap(made);
    m_lastPoint = last;
  }
  RequestOverlayRedraw();
}

int CRoundSelTool::BuildShapeMask(ImageMask8* out) {
  ClearPoints();
  const CQWDoc* doc = Document();
  if (!doc || !out) return 0;
  return FillEllipseMask(m_ellipse, doc->width, doc->height, out);
}

// Fills the ellipse inscribed in the box with soft edges, testing nine samples per pixel against
// the unit circle. The box may reach beyond the mask: the loops are clipped, while positions are
// still measured from the box, so the ellipse keeps its form. A box without extent gives 0; one
// wholly outside gives an empty mask and 1.
int FillEllipseMask(const RECT& box, int32_t width, int32_t height, ImageMask8* mask) {
  const int32_t w = box.right - box.left, h = box.bottom - box.top;
  if (w < 1 || h < 1 || !mask || width <= 0 || height <= 0) return 0;
  if (!mask->Create(width, height)) return 0;
  // Outside [left, right] x [top, bottom] every sample lies beyond the unit circle.
  const int32_t x0 = std::max(box.left, 0), x1 = std::min(box.right, width - 1);
  const int32_t y0 = std::max(box.top, 0), y1 = std::min(box.bottom, height - 1);
  // The box is two units wide in circle coordinates, so a pixel step is 2 / w and 1 / w is half a
  // pixel. The samples lie at the pixel's position and half a pixel to either side.
  const double a = 1.0 / w, b = 1.0 / h;
  // Per column and row the squares of the three sample offsets, as the pixel loop would
  // compute them.
  std::vector<double> uu, vv;
  try {
    uu.resize(x1 >= x0 ? (size_t)(x1 - x0 + 1) * 3 : 0);
    vv.resize(y1 >= y0 ? (size_t)(y1 - y0 + 1) * 3 : 0);
  } catch (const std::bad_alloc&) {
    mask->Free();
    return 0;
  }
  for (int32_t x = x0; x <= x1; ++x) {
    // Maps box.left to -1 and box.right to 1: with left 0 and w 4, x 2 gives 0. This is why the
    // column at box.right is included above.
    const double u = (x - box.left) * 2.0 / w - 1;
    for (int i = -1; i <= 1; ++i) {
      const double s = u + i * a;
      uu[(size_t)(x - x0) * 3 + (size_t)(i + 1)] = s * s;
    }
  }
  for (int32_t y = y0; y <= y1; ++y) {
    const double v = (y - box.top) * 2.0 / h - 1;
    for (int j = -1; j <= 1; ++j) {
      const double s = v + j * b;
      vv[(size_t)(y - y0) * 3 + (size_t)(j + 1)] = s * s;
    }
  }
  ForEachRowBand(height, width, [&](int32_t r0, int32_t r1) {
    for (int32_t y = r0; y < r1; ++y) {
      uint8_t* row = mask->Row(y);
      // Rows outside the box are cleared here too, so the mask is fully written whatever the
      // clipping leaves.
      std::memset(row, 0, (size_t)width);
      if (y < y0 || y > y1 || x1 < x0) continue;
      const double* v = &vv[(size_t)(y - y0) * 3];
      // Near the middle the smallest square may belong to any of the three offsets, so both
      // extremes are searched for.
      const double vLow = std::min({v[0], v[1], v[2]}), vHigh = std::max({v[0], v[1], v[2]});
      for (int32_t x = x0; x <= x1; ++x) {
        const double* u = &uu[(size_t)(x - x0) * 3];
        // Sums round monotonically: when the farthest sample is inside, all nine are; when the
        // nearest is outside, none is. Only the rim needs the nine tests.
        if (std::sqrt(std::max({u[0], u[1], u[2]}) + vHigh) <= 1.0) {
          row[x] = 255;
          continue;
        }
        if (!(std::sqrt(std::min({u[0], u[1], u[2]}) + vLow) <= 1.0)) continue;
        int count = 0;
        for (int j = 0; j < 3; ++j)
          for (int i = 0; i < 3; ++i) count += std::sqrt(u[i] + v[j]) <= 1.0;
        // Nine hits give 255 and four give 4 * 255 / 9 = 113.
        row[x] = (uint8_t)(count * 255 / 9);
      }
    }
  });
  return 1;
}

// ---------------------------------------------------------------------------------------
// CColorRangeTool

int CColorRangeTool::Activate() {
  // The dialog's answer is not looked at: OK has already changed the selection.
  (void)(m_runDialog ? m_runDialog() : RunSelColorDialog());
  // Returns 0 where CSelectTool::Activate returns 1: the work ends with the dialog, and there is
  // no shape to draw.
  return 0;
}
