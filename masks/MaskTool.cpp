/*
 * Provides the shared tool base and the brush that paints strokes into a coverage mask. A stroke
 * begins in StartStroke, which clears the coverage and copies the working image to the backup;
 * StampLine then raises the coverage along each mouse segment and hands the stroke's rectangle to
 * ApplyDab, where a derived tool changes the image. StopStroke runs EndStroke and records the
 * rectangle in the history. Activate must succeed before painting, as it builds the brush tip and
 * the coverage, and Deactivate saves the brush settings. The cursor picture is guarded by the
 * view's lock.
 */
#include "masks/MaskTool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "app/AppResources.h"
#include "app/Registry.h"
#include "editor/EditView.h"
#include "masks/MaskHistory.h"
#include "masks/MaskImageSet.h"
#include "masks/MaskView.h"
#include "platform/Parallel.h"
#include "ui/host/SpriteHost.h"

namespace {
constexpr char16_t kPaintSection[] = u"PaintSettings";
constexpr int64_t kRowGrain = 8;

// Activate reads and Deactivate writes through this function, so a long tool name is cut the same
// way for both.
std::u16string ValueName(const char16_t* prefix, const char16_t* name) {
  std::u16string s = std::u16string(prefix) + name;
  if (s.size() > 63) s.resize(63);
  return s;
}

// Tests for equal edges only, so an inverted rectangle would count as filled; ClampTo never
// returns one.
bool RectEmpty(const ImageRect& r) { return r.left == r.right || r.top == r.bottom; }

// An empty rectangle gets no special treatment: uniting with {0, 0, 0, 0} would stretch the result
// to the origin, so StampLine tests RectEmpty first.
ImageRect Unite(const ImageRect& a, const ImageRect& b) {
  return ImageRect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                   std::max(a.bottom, b.bottom)};
}

// A rectangle wholly outside collapses to no width or height at the border: left -10 and right -2
// both become 0.
ImageRect ClampTo(const ImageRect& r, int32_t w, int32_t h) {
  ImageRect c{std::clamp(r.left, 0, w), std::clamp(r.top, 0, h), std::clamp(r.right, 0, w), std::clamp(r.bottom, 0, h)};
  if (c.right < c.left) c.right = c.left;
  if (c.bottom < c.top) c.bottom = c.top;
  return c;
}

// Distance from (x, y) to the closed segment a-b (to a when a = b).
inline double SegmentDistance(double x, double y, double ax, double ay, double dx, double dy, double len2) {
  double px = x - ax, py = y - ay;
  if (len2 > 0) {
    // t is where the point projects onto the segment, 0 at a and 1 at b; clamping it gives the
    // stroke round ends. With a = (0, 0), direction (10, 0) and the point (13, 4), t is 1.3,
    // clamped to 1, and the distance is 5.
    const double t = std::clamp((px * dx + py * dy) / len2, 0.0, 1.0);
    px -= t * dx;
    py -= t * dy;
  }
  return std::sqrt(px * px + py * py);
}
}  // namespace

int CMaskTool::Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption) {
  m_nToolId = id;
  // Only the address is kept, so the picture must live as long as the tool uses it; the caption is
  // copied.
  m_pIcon = icon;
  CopyStringCut(m_szCaption, 256, caption ? caption : u"");
  return 1;
}

// Without a view the answer is (-1, -1), which PixelInPhoto refuses. With the image area at 50,
// placement at 60, zoom 2 and the visible part starting at 100, a view x of 30 gives (30 + 50 -
// 60) / 2 + 100 = 110.
POINT MaskToolPixel(const CMaskView* view, POINT p) {
  if (!view) return POINT{-1, -1};
  const RECT place = view->Placement();
  const double zoom = view->m_dZoom > 0 ? view->m_dZoom : 1.0;
  return POINT{(int32_t)((p.x + view->m_rcImageArea.left - place.left) / zoom + 0.5) + view->m_rcVisible.left,
               (int32_t)((p.y + view->m_rcImageArea.top - place.top) / zoom + 0.5) + view->m_rcVisible.top};
}

// ---------------------------------------------------------------------------------------

CMaskPaintTool::CMaskPaintTool() = default;

CMaskPaintTool::~CMaskPaintTool() {
  m_cursorImage.Free();
  m_coverage.Free();
  m_backup.Free();
}

int CMaskPaintTool::PixelInPhoto(POINT p) const {
  return m_pImageSet && p.x >= 0 && p.y >= 0 && p.x < m_pImageSet->m_working.width &&
         p.y < m_pImageSet->m_working.height;
}

int32_t CMaskPaintTool::SizeLimit() const {
  if (!m_pImageSet) return 1;
  const int32_t w = m_pImageSet->m_working.width, h = m_pImageSet->m_working.height;
  // A 4000 x 3000 photo allows max(3000 / 8, 4000 / 20) = 375. The second term helps long, narrow
  // photos: 6000 x 400 gives 300 rather than 50.
  return std::max(1, std::max(std::min(w, h) / 8, std::max(w, h) / 20));
}

// Destroying the bar first lets this run again on the same tool. m_pOptionBar stays null until the
// bar has its brush button, so a failure leaves no half-built bar behind that pointer.
int CMaskPaintTool::Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption) {
  CMaskTool::Create(id, icon, caption);
  m_optionBar.Destroy(0);
  m_pOptionBar = nullptr;
  if (!m_optionBar.Create(nullptr, CurrentWindowHost(), kMaskOptionBarIdBase + id, RECT{0, 0, 700, kMaskBarHeight}, 5))
    return 0;
  m_brush.BuildPreview(kMaskBrushPreview);
  const char16_t* caption30001 = LookupString(u"setbrushshort");
  const char16_t* tip = LookupString(u"setbrush");
  if (!m_optionBar.AddItem(kMaskBrushButtonId, RECT{0, 2, 120, 38}, 1, caption30001 ? caption30001 : u"",
                           tip ? tip : u"", &m_brush.preview, nullptr))
    return 0;
  m_pOptionBar = &m_optionBar;
  return 1;
}

void CMaskPaintTool::PutPreviewOnBar() {
  m_optionBar.SetItemImage(kMaskBrushButtonId, &m_brush.preview);
  m_optionBar.m_fullRedraw = 1;
}

int CMaskPaintTool::Activate() {
  if (!m_pImageSet || m_pImageSet->m_working.IsEmpty()) return 0;
  // These values serve a tool without a registry name. A named tool reads stored ones, whose own
  // fallbacks are 8 for size, 100 for opacity and 50 for softness.
  int32_t size = 6, softness = 40, opacity = 100;
  if (m_szRegName[0]) {
    const int32_t limit = SizeLimit();
    const uint32_t stored = ReadRegDword(kPaintSection, ValueName(u"PaintSize_", m_szRegName).c_str(), 8);
    // Compared unsigned: a value with the top bit set is too large, not negative.
    size = stored <= (uint32_t)limit ? std::max<int32_t>(1, (int32_t)stored) : limit;
    // The cast turns a stored value with the top bit set into a negative number, which the clamp
    // brings to the lower bound.
    opacity = std::clamp((int32_t)ReadRegDword(kPaintSection, ValueName(u"PaintOpacity_", m_szRegName).c_str(), 100), 1, 100);
    softness = std::clamp((int32_t)ReadRegDword(kPaintSection, ValueName(u"PaintSoft_", m_szRegName).c_str(), 50), 0, 100);
  }
  m_brush.size = size;
  m_brush.softness = softness;
  m_brush.opacity = opacity;
  m_brush.BuildTip();
  m_brush.BuildPreview(kMaskBrushPreview);
  PutPreviewOnBar();
  // The coverage has the size of the working image, so one pair of coordinates serves both.
  if (!m_coverage.Create(m_pImageSet->m_working.width, m_pImageSet->m_working.height)) return 0;
  std::memset(m_coverage.data, 0, m_coverage.byteSize);
  m_bStroking = 0;
  // Set last, because Deactivate writes the brush settings only for a tool marked active.
  m_bActive = 1;
  return 1;
}

void CMaskPaintTool::Deactivate() {
  // The stroke ends first, while the backup that EndStroke may need still exists.
  if (m_bStroking.load()) StopStroke();
  if (m_bHasMouse) {
    m_bHasMouse = 0;
    if (CWindowHost* host = m_pView ? WindowHostOf(m_pView) : nullptr) host->ReleaseCapture(m_pView);
  }
  if (m_pView) {
    // DrawOverlay uses this picture, so it is freed under the view's lock. A zoom of -1 matches no
    // real zoom, which makes the next DrawOverlay build the picture again.
    std::lock_guard<std::recursive_mutex> g(m_pView->m_lock);
    m_cursorImage.Free();
    m_dCursorZoom = -1.0;
  } else {
    m_cursorImage.Free();
  }
  const int32_t wasActive = m_bActive;
  m_bActive = 0;
  if (wasActive && m_szRegName[0]) {
    WriteRegDword(kPaintSection, ValueName(u"PaintSize_", m_szRegName).c_str(), (uint32_t)m_brush.size);
    WriteRegDword(kPaintSection, ValueName(u"PaintOpacity_", m_szRegName).c_str(), (uint32_t)m_brush.opacity);
    WriteRegDword(kPaintSection, ValueName(u"PaintSoft_", m_szRegName).c_str(), (uint32_t)m_brush.softness);
  }
  m_backup.Free();
}

void CMaskPaintTool::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_PANEL_ITEM_CLICKED && (int32_t)msg.wParam == kMaskBrushButtonId) ShowBrushPopup();
}

void CMaskPaintTool::UpdateCursor() { SetToolCursor(kMaskBrushCursor); }

int CMaskPaintTool::OnButtonDown(int isLeft, POINT point, uint32_t) {
  if (!isLeft || m_bStroking.load()) return 1;
  const POINT p = MaskToolPixel(m_pView, point);
  StartStroke();
  // Both ends are equal, so a click without any movement still leaves one dab.
  StampLine(p, p);
  return 1;
}

int CMaskPaintTool::OnButtonUp(int, POINT, uint32_t) {
  if (m_bStroking.load()) StopStroke();
  return 1;
}

int CMaskPaintTool::OnMouseMove(int leftHeld, POINT previousPoint, POINT point) {
  if (!m_pView) return 1;
  const POINT p = MaskToolPixel(m_pView, point);
  // Outside the photo the pointer is still recorded, but nothing is stamped and a running stroke
  // is not ended.
  if (!PixelInPhoto(p) || point.y < 0 || point.y >= m_pView->AreaHeight()) {
    m_ptPointerX = point.x;
    m_ptPointerY = point.y;
    return 1;
  }
  UpdateCursor();
  // OnCaptureLost sets this to -1, so the next move over the photo takes the capture again.
  if (m_ptPointerX.load() == -1) {
    m_bHasMouse = 1;
    if (CWindowHost* host = WindowHostOf(m_pView)) host->SetCapture(m_pView);
  }
  const POINT q = MaskToolPixel(m_pView, previousPoint);
  m_ptPointerX = point.x;
  m_ptPointerY = point.y;
  m_pView->m_overlay.m_fullRedraw = 1;
  // A segment that starts outside the photo is not drawn. If the left button is no longer held,
  // the stroke is ended here without waiting for a button-up.
  if (m_bStroking.load() && PixelInPhoto(q)) {
    if (leftHeld) StampLine(q, p);
    else StopStroke();
  }
  return 1;
}

int CMaskPaintTool::OnKey(uint32_t code, int isVirtualKey, uint32_t) {
  if (isVirtualKey) return 0;
  // On common keyboard layouts '=' is the plus key without Shift, so both enlarge the brush.
  if (code == '+' || code == '=') StepBrushSize(1);
  else if (code == '-') StepBrushSize(-1);
  return 0;
}

void CMaskPaintTool::OnCaptureLost() {
  if (m_bStroking.load()) StopStroke();
  m_ptPointerX = -1;
}

// The backup must be copied before the first dab, since derived tools mix from it for the whole
// stroke. Clearing the coverage and both rectangles keeps the previous stroke from being applied
// again.
void CMaskPaintTool::StartStroke() {
  m_bStroking = 1;
  if (!m_coverage.IsEmpty()) std::memset(m_coverage.data, 0, m_coverage.byteSize);
  m_rcDirty = ImageRect{};
  m_rcSegment = ImageRect{};
  if (m_pImageSet) (void)m_backup.CopyFrom(&m_pImageSet->m_working);
  MaskHistory* history = m_pView ? m_pView->m_pHistory : nullptr;
  // An empty history gets a full step first, so that the state before the first stroke is there to
  // return to. It has to be pushed before any pixel changes.
  if (history && history->StepCount() == 0 && m_bRecordHistory) (void)history->Push(kMaskStepFull, 0, nullptr);
  OnStrokeBegin();
}

void CMaskPaintTool::StopStroke() {
  m_bStroking = 0;
  EndStroke();
  MaskHistory* history = m_pView ? m_pView->m_pHistory : nullptr;
  if (!history || !m_bRecordHistory || RectEmpty(m_rcDirty)) return;
  // Right and bottom are exclusive, so for a rectangle that reaches the photo's far corner that
  // point lies outside; the top left corner then passes the test.
  if (PixelInPhoto(POINT{m_rcDirty.left, m_rcDirty.top}) || PixelInPhoto(POINT{m_rcDirty.right, m_rcDirty.bottom}))
    (void)history->Push(kMaskStepRect, 0, &m_rcDirty);
}

// Coverage is raised to the larger of the old and the new value, never summed, so overlapping dabs
// of one stroke stay within the brush opacity. Small tips are computed from the distance to the
// segment, large ones are laid down as pictures along it.
void CMaskPaintTool::StampLine(POINT a, POINT b) {
  const ImageMask8& tip = m_brush.tip;
  if (tip.IsEmpty() || m_coverage.IsEmpty()) return;
  const int32_t tw = tip.width, th = tip.height, W = m_coverage.width, H = m_coverage.height;
  const int32_t o = m_brush.opacity;
  if (tw < kMaskLargeTip) {
    const int32_t h = tw / 2, r = tw - h;
    const ImageRect segment{std::min(a.x, b.x) - h, std::min(a.y, b.y) - h, std::max(a.x, b.x) + 1 + r,
                            std::max(a.y, b.y) + 1 + r};
    m_rcDirty = ClampTo(RectEmpty(m_rcDirty) ? segment : Unite(m_rcDirty, segment), W, H);
    // Pixels outside the segment's own rectangle lie beyond the profile, so they would get 0:
    // only that part of the dirty rectangle is walked.
    m_rcSegment = ClampTo(segment, W, H);
    // Holds the tip's middle row from the centre outwards: a tip 9 wide has h = 4 and r = 5, so
    // profile[0..4] comes from middle[4..8]. The entries behind stay 0, which lets the
    // interpolation read profile[k + 1] past the edge and fade to nothing.
    uint8_t profile[kMaskLargeTip + 2] = {};
    const uint8_t* middle = tip.Row(th / 2);
    for (int32_t k = 0; k < r; ++k) profile[k] = middle[h + k];
    const double ax = a.x, ay = a.y, dx = (double)b.x - a.x, dy = (double)b.y - a.y, len2 = dx * dx + dy * dy;
    const ImageRect s = m_rcSegment;
    platform::ParallelFor(s.top, s.bottom, kRowGrain, [&](int64_t y0, int64_t y1) {
      for (int32_t y = (int32_t)y0; y < (int32_t)y1; ++y) {
        uint8_t* row = m_coverage.Row(y);
        for (int32_t x = s.left; x < s.right; ++x) {
          const int32_t c = row[x];
          // A full pixel cannot rise further, so the distance need not be computed.
          if (c >= 255) continue;
          const double e = SegmentDistance(x, y, ax, ay, dx, dy, len2);
          const int32_t k = (int32_t)e;
          if (k > r + 1) continue;
          const double f = e - k;
          // Interpolates between two profile entries, then applies the opacity. With e = 3.25,
          // profile[3] = 200, profile[4] = 100 and opacity 50, the value is 175, then 175 * 50 /
          // 100 = 87.
          const int32_t v = (int32_t)(profile[k] * (1 - f) + profile[k + 1] * f + 0.5) * o / 100;
          if (v > c) row[x] = (uint8_t)v;
        }
      }
    });
  } else {
    const int32_t n = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
    // The first segment starts the rectangle from its own end points; uniting with the empty one
    // would pull in the origin.
    if (RectEmpty(m_rcDirty))
      m_rcDirty = ImageRect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1};
    ImageRect laidAll{};
    for (int32_t i = 0; i <= n; ++i) {
      // One dab per pixel step along the longer axis: from (0, 0) to (10, 4), n is 10 and i = 5
      // gives (5, 2). A single point has n = 0 and is taken directly, which avoids dividing by
      // zero.
      const POINT c = n == 0 ? a : POINT{a.x + (b.x - a.x) * i / n, a.y + (b.y - a.y) * i / n};
      if (c.x < 0 || c.y < 0 || c.x >= W || c.y >= H) continue;
      const int32_t left = c.x - tw / 2, top = c.y - th / 2;
      const ImageRect laid = ClampTo(ImageRect{left, top, left + tw, top + th}, W, H);
      if (RectEmpty(laid)) continue;
      platform::ParallelFor(laid.top, laid.bottom, kRowGrain, [&](int64_t y0, int64_t y1) {
        for (int32_t y = (int32_t)y0; y < (int32_t)y1; ++y) {
          uint8_t* row = m_coverage.Row(y);
          const uint8_t* t = tip.Row(y - top);
          for (int32_t x = laid.left; x < laid.right; ++x) {
            const int32_t v = t[x - left] * o / 100;
            if (v > row[x]) row[x] = (uint8_t)v;
          }
        }
      });
      m_rcDirty = Unite(m_rcDirty, laid);
      laidAll = RectEmpty(laidAll) ? laid : Unite(laidAll, laid);
    }
    m_rcDirty = ClampTo(m_rcDirty, W, H);
    // Covers the dabs of this call alone, whereas m_rcDirty keeps growing over the whole stroke.
    m_rcSegment = laidAll;
  }
  ApplyDab(m_rcDirty);
}

// Builds the cursor picture from the tip at the current zoom. Pass 0 to have the view's lock taken
// here, or 1 when it is already held.
void CMaskPaintTool::BuildBrush(int callerHoldsLock) {
  std::unique_lock<std::recursive_mutex> g;
  if (!callerHoldsLock && m_pView) g = std::unique_lock<std::recursive_mutex>(m_pView->m_lock);
  const double zoom = m_pView ? m_pView->m_dZoom : 1.0;
  // Recorded even if the build fails, so DrawOverlay does not try again on every call at the same
  // zoom.
  m_dCursorZoom = zoom;
  if (m_brush.tip.IsEmpty() || !BuildBrushCursorPicture(m_brush.tip, zoom, &m_cursorImage)) m_cursorImage.Free();
}

int CMaskPaintTool::DrawOverlay(ImageBGRA8& canvas, uint32_t) {
  // The 1 means that the view's lock must already be held when the overlay is drawn.
  if (m_pView && m_pView->m_dZoom != m_dCursorZoom) BuildBrush(1);
  if (!canvas.IsEmpty()) std::memset(canvas.data, 0, canvas.byteSize);
  const int32_t x = m_ptPointerX.load(), y = m_ptPointerY.load();
  // The footprint is hidden for the -1 that marks a missing pointer, and it is drawn with 32
  // instead of 64 while a stroke runs.
  if (m_bShowCursor && x > 0 && !m_cursorImage.IsEmpty())
    DrawBrushFootprint(canvas, m_cursorImage, POINT{x, y}, m_bStroking.load() ? 32 : 64);
  return 1;
}

void CMaskPaintTool::StepBrushSize(int direction) {
  const int32_t size = m_brush.size;
  // Adding 2 rounds the division up, so small sizes still grow: 1 becomes 2 and 6 becomes 8.
  // Shrinking rounds down, 8 to 5, and stops at 1.
  if (direction > 0) m_brush.size = std::min({(4 * size + 2) / 3, SizeLimit(), kBrushMaxSize});
  else m_brush.size = std::max(1, 2 * size / 3);
  m_brush.BuildTip();
  m_brush.BuildPreview(kMaskBrushPreview);
  PutPreviewOnBar();
  BuildBrush(0);
  if (m_pView) m_pView->m_overlay.m_fullRedraw = 1;
}

void CMaskPaintTool::ShowBrushPopup() {
  // The position stays (-1, -1) when the bar has no window; otherwise it lies 38 pixels right of
  // and below the bar's corner.
  POINT at{-1, -1};
  if (m_optionBar.m_renderWindow) {
    at = m_optionBar.ClientToWindowPoint(POINT{0, 0});
    at.x += 38;
    at.y += 38;
  }
  const int32_t limit = SizeLimit();
  const int ok = m_editBrush ? m_editBrush(m_brush, limit, at, m_bSizeOnly)
                             : m_brush.EditInDialog(limit, at, m_bSizeOnly);
  if (!ok) return;
  // Reached only when the edit returned non-zero. The tip is used as the editor left it; just the
  // preview and the cursor picture are rebuilt here.
  m_brush.BuildPreview(kMaskBrushPreview);
  PutPreviewOnBar();
  BuildBrush(0);
}
