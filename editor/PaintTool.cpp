/*
 * Turns mouse movement over the edited picture into brush strokes on the layer that was current at
 * activation. Activate loads the stored brush and allocates the coverage map; a stroke then runs
 * StartStroke, StampLine for each swept segment, with ApplyDab at its end, and FinishStroke, which
 * has the derived tool record the step. The layer is remembered by id and looked up again before
 * painting or recording, so a deleted layer shows up as null. The brush and its cursor picture
 * change under the view's lock, because DrawOverlay reads them. Deactivate closes an open stroke
 * before it stores settings and releases the buffers.
 */
#include "editor/PaintTool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/Registry.h"
#include "core/HistoryJournal.h"
#include "core/PixelConvert.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "editor/CoverageSweep.h"
#include "editor/EditPage.h"
#include "editor/EditView.h"
#include "platform/KeyCodes.h"
#include "platform/Parallel.h"
#include "ui/host/SpriteHost.h"
#include "ui/sprite/LiveObjectRegistry.h"

namespace {
constexpr char16_t kPaintSection[] = u"PaintSettings";
constexpr char16_t kFreePaintSection[] = u"FreePaintTool";
// Rows per piece of the parallel loops.
constexpr int64_t kRowGrain = 8;

// Joins a setting's prefix to the tool's registry name, so brush tools with different names keep
// separate settings in one section.
std::u16string ValueName(const char16_t* prefix, const char16_t* registryName) {
  return std::u16string(prefix) + registryName;
}

// Right and bottom are exclusive, so a rectangle with equal edges holds no pixel and counts as
// empty.
bool InsideRect(const ImageRect& r) { return r.right > r.left && r.bottom > r.top; }

// The sweep of one mouse event is small: pieces of fewer pixels than this cost more to hand to
// the pool than they take.
constexpr int64_t kSweepPiecePixels = 1 << 15;
// Picks the rows per piece so that a piece holds about 32768 pixels, but at least 8 rows: a
// rectangle 100 wide gets 327 rows, one 8192 wide would get 4 and is raised to 8. An empty width
// counts as 1, which avoids a division by zero.
int64_t SweepRowGrain(const ImageRect& r) {
  return std::max<int64_t>(kRowGrain, kSweepPiecePixels / std::max<int64_t>(1, r.right - r.left));
}
}  // namespace

CToolOptionBar::~CToolOptionBar() {
  // A bar never released (the tool replaced in the list, say) dies at exit after its window
  // and view: it must not reach either. A view only ever borrows the bar as a child.
  m_parent = nullptr;
  // The host is kept only if it is still the current window. The test compares addresses and does
  // not read through the old pointer.
  if (m_renderWindow && m_renderWindow != CurrentWindowHost()) m_renderWindow = nullptr;
}

// The base releases first, then the bar leaves its host and the live registry. The key is swapped
// for 0 and the host pointer is cleared, so a repeated Destroy finds nothing to unregister;
// CreateToolWithBar relies on this when it destroys the bar before each build.
void CToolOptionBar::Destroy(int flag) {
  CPanelSprite::Destroy(flag);
  if (CSpriteHost* host = m_renderWindow) {
    host->RemoveAccelerators(this);
    host->ForgetSprite(this);
  }
  if (int32_t key = m_liveKey.exchange(0)) UnregisterLiveObject(key);
  // Only forgotten, never followed: the view may be gone already.
  m_parent = nullptr;
  m_renderWindow = nullptr;
}

int CreateToolWithBar(CTool& tool, CToolOptionBar& bar, int32_t id, ImageBGRA8* icon, const char16_t* caption,
                      int width, int rows) {
  // The qualified name calls the base version directly. CPaintTool::Create comes here from its own
  // override, so a virtual call would recurse without end.
  if (!tool.CTool::Create(id, icon, caption)) return 0;
  bar.Destroy(0);
  // Stays null until the caller has added its buttons: CPaintTool::Create sets it last, so a bar
  // that failed half way is not left attached to the tool.
  tool.m_optionBar = nullptr;
  return bar.Create(nullptr, CurrentWindowHost(), kOptionBarIdBase + id, RECT{0, 0, width, 40}, rows) ? 1 : 0;
}

// Moves the point from the area to the view, measures it from the picture's corner, divides by the
// zoom and adds the first visible document pixel. With area.left 10, pic.left 30, zoom 2 and
// m_visible.left 100, p.x = 120 gives (120 + 10 - 30) / 2 + 0.5 = 50.5, cut to 50, so column 150.
// A zoom of 0 or less counts as 1.
ToolPoint MapToolPoint(const CSEditView* view, POINT p) {
  ToolPoint out;
  if (!view) return out;
  const RECT pic = view->PictureRect();
  const RECT& area = view->m_area;
  const double zoom = view->m_zoom > 0 ? view->m_zoom : 1.0;
  out.image.x = (int32_t)((p.x + area.left - pic.left) / zoom + 0.5) + view->m_visible.left;
  out.image.y = (int32_t)((p.y + area.top - pic.top) / zoom + 0.5) + view->m_visible.top;
  const CQWDoc* doc = view->Document();
  // Without a document both sizes are 0, so every point counts as outside.
  const int32_t w = doc ? doc->width : 0, h = doc ? doc->height : 0;
  const POINT viewPoint{p.x + area.left, p.y + area.top};
  const bool outside = out.image.x < 0 || out.image.y < 0 || out.image.x >= w || out.image.y >= h;
  const bool offArea = p.y < 0 || p.y >= area.bottom - area.top;
  const bool onBars = viewPoint.y < kEditToolBarHeight ||
                      (view->m_selectionBar.IsVisibleInTree() && PtInRect(view->m_selectionBar.Bounds(), viewPoint));
  out.offPicture = outside || offArea || onBars;
  return out;
}

HistoryJournal* ToolJournal(const CSEditView* view) {
  CSEditPage* page = view ? view->Page() : nullptr;
  return page ? &page->m_history : nullptr;
}

// The index holds only as long as the layer list stays unchanged. The lock is released on return,
// so use the index at once and keep the id instead.
int32_t LayerIndexById(CQWDoc* doc, uint32_t id) {
  if (!doc) return -1;
  std::lock_guard<std::recursive_mutex> g(doc->lock);
  for (size_t i = 0; i < doc->layers.size(); ++i)
    if (doc->layers[i] && doc->layers[i]->id == id) return (int32_t)i;
  return -1;
}

// ---------------------------------------------------------------------------------------
// CPaintTool

CPaintTool::CPaintTool() = default;

CPaintTool::~CPaintTool() {
  m_cursor.Free();
  m_backup.Free();
  m_coverage.Free();
}

int CPaintTool::Create(int32_t id, ImageBGRA8* icon, const char16_t* caption) {
  if (!CreateToolWithBar(*this, m_bar, id, icon, caption, 250, 4)) return 0;
  // The button is given the address of the brush's own preview, so the picture is built before the
  // button is added, and later rebuilds go into the same member.
  m_brush.BuildPreview(kBrushButtonPreview);
  if (!m_bar.AddItem(kBrushButtonId, RECT{0, 2, 120, 38}, 1, LookupString(u"setbrushshort"), LookupString(u"setbrush"),
                     &m_brush.preview, nullptr))
    return 0;
  m_optionBar = &m_bar;
  return 1;
}

// The second term helps long, narrow pictures: 4000 x 3000 gives max(375, 200) = 375, while 10000
// x 1000 gives max(125, 500) = 500. Without a document the limit is 1.
int32_t CPaintTool::SizeLimit() const {
  const CQWDoc* doc = Document();
  if (!doc) return 1;
  const int32_t w = doc->width, h = doc->height;
  return std::max(std::min(w, h) / 8, std::max(w, h) / 20);
}

void CPaintTool::SetBrushButtonPicture() {
  m_bar.SetItemImage(kBrushButtonId, &m_brush.preview);
  m_bar.m_fullRedraw = 1;
  m_bar.InvalidateRect(RECT{}, 1);
}

void CPaintTool::RequestOverlayRedraw() {
  if (m_view) m_view->m_overlay.m_fullRedraw = 1;
}

// Refuses with 0 when there is no document, the layer is hidden or the coverage map cannot be
// allocated; m_active is set last, after everything that can fail. A document without a current
// layer is accepted here, and StartStroke then makes the tool leave itself at the first press.
int CPaintTool::Activate() {
  CQWDoc* doc = Document();
  if (!doc) return 0;
  CQWLayer* layer;
  {
    std::lock_guard<std::recursive_mutex> g(doc->lock);
    layer = doc->GetLayer(doc->currentLayer);
    m_layerAtActivation = doc->currentLayer;
  }
  if (layer && !layer->visible) {
    AppShowMessage(LookupString(u"paintinvisible"), 3, 4);
    return 0;
  }
  const int32_t limit = SizeLimit();
  // These serve a tool without a registry name. A named tool with nothing stored yet gets size 8,
  // softness 50 and opacity 100, with the size cut to the limit.
  int32_t size = 6, softness = 40, opacity = 100;
  if (m_registryName[0]) {
    const uint32_t stored = ReadRegDword(kPaintSection, ValueName(u"PaintSize_", m_registryName).c_str(), 8);
    // Compared unsigned: a value with the top bit set is too large, not negative.
    size = stored <= (uint32_t)limit ? (int32_t)stored : limit;
    opacity = (int32_t)ReadRegDword(kPaintSection, ValueName(u"PaintOpacity_", m_registryName).c_str(), 100);
    softness = (int32_t)ReadRegDword(kPaintSection, ValueName(u"PaintSoft_", m_registryName).c_str(), 50);
    // Out-of-range values would wrap the 8-bit coverage.
    opacity = std::clamp(opacity, 1, 100);
    softness = std::clamp(softness, 0, 100);
  }
  {
    // DrawOverlay can rebuild the cursor from this tip, so settings, tip and preview change
    // together under the view's lock.
    std::lock_guard<std::recursive_mutex> g(m_view->m_lock);
    m_brush.size = size;
    m_brush.softness = softness;
    m_brush.opacity = opacity;
    m_brush.BuildTip();
    m_brush.BuildPreview(kBrushButtonPreview);
  }
  // The bar sits in the view's tool bar and takes its ground.
  m_bar.m_baseGrey = m_view->m_toolBar.m_baseGrey;
  SetBrushButtonPicture();
  m_hasPaintedLayer = layer ? 1 : 0;
  m_paintedLayerId = layer ? layer->id : 0;
  if (!m_coverage.Create(doc->width, doc->height)) return 0;
  std::memset(m_coverage.data, 0, m_coverage.byteSize);
  HistoryJournal* journal = ToolJournal(m_view);
  // The step Deactivate returns to when it merges large-tip strokes.
  m_stepAtActivation = journal ? journal->currentStep : -1;
  m_strokeActive = 0;
  m_lastX = -1;
  m_lastY = -1;
  m_cursorKind = kCursorCross;
  BuildBrushCursor(0);
  m_active = 1;
  return 1;
}

// Reached from a button release, a lost capture, a move without the button and Deactivate.
// Whichever comes first clears the flag and the others return at once, so one stroke is recorded
// once.
void CPaintTool::FinishStroke() {
  if (!m_strokeActive.load()) return;
  m_strokeActive = 0;
  EndStroke();
}

// The order matters: an open stroke is recorded before the journal may be moved back, and m_active
// is saved before it is cleared, because both the settings and the merge below depend on it.
void CPaintTool::Deactivate() {
  FinishStroke();
  // The view keeps no mouse capture for a tool that is gone: the next click may be elsewhere.
  if (m_capturing) {
    m_capturing = 0;
    if (CWindowHost* host = m_view ? WindowHostOf(m_view) : nullptr) host->ReleaseCapture(m_view);
  }
  if (m_view) {
    std::lock_guard<std::recursive_mutex> g(m_view->m_lock);
    m_cursor.Free();
    m_cursorZoom = -1.0;
  }
  const int32_t wasActive = m_active;
  m_active = 0;
  if (wasActive && m_registryName[0]) {
    WriteRegDword(kPaintSection, ValueName(u"PaintSize_", m_registryName).c_str(), (uint32_t)m_brush.size);
    WriteRegDword(kPaintSection, ValueName(u"PaintOpacity_", m_registryName).c_str(), (uint32_t)m_brush.opacity);
    WriteRegDword(kPaintSection, ValueName(u"PaintSoft_", m_registryName).c_str(), (uint32_t)m_brush.softness);
  }
  CQWDoc* doc = Document();
  HistoryJournal* journal = ToolJournal(m_view);
  if (wasActive && m_largeTip && doc && journal) {
    // The activation's strokes become one whole-layer step: keep the painted pixels, go back
    // to the step before them and record the layer once.
    CQWLayer* layer = PaintedLayer();
    int copied = 0;
    if (layer) {
      std::lock_guard<std::recursive_mutex> g(layer->lock);
      copied = m_backup.CopyFrom(&layer->pixels);
    }
    if (copied) {
      (void)journal->GoTo(m_stepAtActivation, 1);
      // Looked up by id again, since the earlier pointer was taken before the journal moved. If
      // the layer does not exist at that step, nothing is recorded.
      if (CQWLayer* again = PaintedLayer()) {
        {
          std::lock_guard<std::recursive_mutex> g(again->lock);
          again->pixels.Free();
          again->pixels = m_backup;
          // Emptying m_backup here keeps the Free further down away from the pixels the layer has
          // just received.
          m_backup = ImageBGRA16{};
        }
        CommitStroke();
      }
      doc->changed = 1;
    }
  }
  m_backup.Free();
  m_coverage.Free();
  m_lastX = -1;
  m_lastY = -1;
}

// A missing layer makes the tool leave itself, while failed memory only refuses this stroke. The
// stroke flag is set after the backup has succeeded, so no later move can paint without one.
int CPaintTool::StartStroke() {
  CQWLayer* layer = PaintedLayer();
  if (!layer) {
    LeaveSelf();
    return 0;
  }
  CQWDoc* doc = Document();
  if (!doc || m_coverage.IsEmpty() || m_coverage.width != doc->width || m_coverage.height != doc->height) {
    // The document changed its size under the tool: start over on the new size.
    if (!doc || !m_coverage.Create(doc->width, doc->height)) return 0;
  }
  {
    std::lock_guard<std::recursive_mutex> g(layer->lock);
    if (!m_backup.CopyFrom(&layer->pixels)) return 0;
  }
  m_strokeActive = 1;
  std::memset(m_coverage.data, 0, m_coverage.byteSize);
  // A rectangle whose left equals its right tells StampLine that no segment has been recorded yet.
  m_segmentRect = ImageRect{};
  m_strokeRect = ImageRect{};
  return 1;
}

// Fills the coverage map in one of two ways. Tips below 1024 pixels are swept along the segment
// from their profile; larger ones are stamped whole at each pixel step. Both leave the touched
// area in m_segmentRect, which ApplyDab then reads.
void CPaintTool::StampLine(POINT a, POINT b) {
  const ImageMask8& tip = m_brush.tip;
  if (tip.IsEmpty() || m_coverage.IsEmpty()) return;
  const int32_t n = tip.width, W = m_coverage.width, H = m_coverage.height;
  const int32_t opacity = m_brush.opacity;
  if (n < kLargeTipSide) {
    const int32_t g = n / 2, c = n - g;
    int32_t P[kLargeTipSide + 2] = {};
    const uint8_t* middle = tip.Row(n / 2);
    // P[k] is the strength k pixels right of the centre; one half row is enough because the tip is
    // round. For n = 5, g is 2 and c is 3, so P takes columns 2, 3 and 4 and the rest stays 0.
    // With n at most 1023, c is at most 512 and fits the array.
    for (int32_t k = 0; k < c; ++k) P[k] = middle[g + k];
    // The segment's bounds, widened by the tip and cut to the map. A line from x = 10 to x = 20
    // with n = 5 gives left 8 and an exclusive right of 24.
    ImageRect seg{std::max(0, std::min(a.x, b.x) - g), std::max(0, std::min(a.y, b.y) - g),
                  std::min(W, std::max(a.x, b.x) + 1 + c), std::min(H, std::max(a.y, b.y) + 1 + c)};
    m_segmentRect = seg;
    if (m_strokeRect.left == m_strokeRect.right) {
      m_strokeRect = seg;
    } else {
      m_strokeRect.left = std::min(m_strokeRect.left, seg.left);
      m_strokeRect.top = std::min(m_strokeRect.top, seg.top);
      m_strokeRect.right = std::max(m_strokeRect.right, seg.right);
      m_strokeRect.bottom = std::max(m_strokeRect.bottom, seg.bottom);
    }
    if (InsideRect(seg)) {
      const SegmentSweep sweep = MakeSegmentSweep(a, b, P, c, opacity);
      platform::ParallelFor(seg.top, seg.bottom, SweepRowGrain(seg), [&](int64_t y0, int64_t y1) {
        SweepCoverageRows(sweep, m_coverage.data, m_coverage.width, (int32_t)y0, (int32_t)y1, seg.left, seg.right);
      });
    }
  } else {
    // Tells Deactivate to merge the strokes. m_strokeRect is not filled on this path, which makes
    // PushStrokeHistory record the whole layer.
    m_largeTip = 1;
    if (m_segmentRect.left == m_segmentRect.right)
      m_segmentRect = ImageRect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1};
    // One stamp per pixel of the longer axis leaves no gaps: from (0, 0) to (10, 4) N is 10, and k
    // = 5 stamps at (5, 2). A click has N = 0 and stamps once at a, without the division.
    const int32_t N = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
    for (int32_t k = 0; k <= N; ++k) {
      const POINT centre = N == 0 ? a : POINT{a.x + (b.x - a.x) * k / N, a.y + (b.y - a.y) * k / N};
      if (centre.x < 0 || centre.y < 0 || centre.x >= W || centre.y >= H) continue;
      const int32_t left = centre.x - n / 2, top = centre.y - n / 2;
      const int32_t y0 = std::max(0, top), y1 = std::min(H, top + n);
      const int32_t x0 = std::max(0, left), x1 = std::min(W, left + n);
      if (x1 <= x0 || y1 <= y0) continue;
      // The bounds start crossed, so top stays above bottom when no row changes and the rectangle
      // is not widened. The pieces run in parallel and share these two values; a failed exchange
      // reloads cur, and the loop repeats until the row no longer improves the bound.
      std::atomic<int32_t> changedTop{INT32_MAX}, changedBottom{INT32_MIN};
      platform::ParallelFor(y0, y1, kRowGrain, [&](int64_t r0, int64_t r1) {
        for (int32_t y = (int32_t)r0; y < (int32_t)r1; ++y) {
          uint8_t* row = m_coverage.Row(y);
          const uint8_t* t = tip.Row(y - top);
          bool any = false;
          for (int32_t x = x0; x < x1; ++x) {
            const int32_t m = row[x];
            if (m >= 255) continue;
            // Opacity caps the strength and only a higher value is written, so overlapping stamps
            // do not add up. At opacity 50 a full tip pixel gives 255 * 50 / 100 = 127, however
            // often the stroke crosses it.
            const int32_t v = t[x - left] * opacity / 100;
            if (v > m) {
              row[x] = (uint8_t)std::min(v, 255);
              any = true;
            }
          }
          if (any) {
            int32_t cur = changedTop.load();
            while (y < cur && !changedTop.compare_exchange_weak(cur, y)) {
            }
            cur = changedBottom.load();
            while (y > cur && !changedBottom.compare_exchange_weak(cur, y)) {
            }
          }
        }
      });
      if (changedTop.load() <= changedBottom.load()) {
        m_segmentRect.left = std::min(m_segmentRect.left, x0);
        m_segmentRect.right = std::max(m_segmentRect.right, x1);
        m_segmentRect.top = std::min(m_segmentRect.top, changedTop.load());
        m_segmentRect.bottom = std::max(m_segmentRect.bottom, changedBottom.load() + 1);
      }
    }
  }
  ApplyDab();
}

// The guard starts unlocked and takes the lock only for a caller that does not hold it. When a
// build after a zoom change fails, m_cursorZoom keeps its old value, so the next DrawOverlay sees
// the difference and tries again.
void CPaintTool::BuildBrushCursor(int callerHoldsLock) {
  if (!m_view) return;
  std::unique_lock<std::recursive_mutex> g(m_view->m_lock, std::defer_lock);
  if (!callerHoldsLock) g.lock();
  const double zoom = m_view->m_zoom;
  if (BuildBrushCursorPicture(m_brush.tip, zoom, &m_cursor)) m_cursorZoom = zoom;
}

// Expects the caller to hold the view's lock, as the 1 passed below states. The footprint is
// halved during a stroke: a full cursor pixel gets alpha 64 * 255 / 256 = 63 between strokes and
// 31 while painting.
int CPaintTool::DrawOverlay(ImageBGRA8& canvas, uint32_t) {
  std::memset(canvas.data, 0, canvas.byteSize);
  if (m_view && m_view->m_zoom != m_cursorZoom) BuildBrushCursor(1);
  const POINT last{m_lastX.load(), m_lastY.load()};
  if (last.x > 0) DrawBrushFootprint(canvas, m_cursor, last, m_strokeActive.load() ? 32 : 64);
  return 1;
}

// The press stamps a line of zero length, so a click without movement still leaves a dab. A press
// during a running stroke is ignored, which keeps the backup from being replaced by half-painted
// pixels.
int CPaintTool::OnButtonDown(int isLeft, POINT point, uint32_t) {
  if (!isLeft) return 1;
  if (m_strokeActive.load() || !m_view) return 1;
  if (!StartStroke()) return 1;
  const POINT p = MapToolPoint(m_view, point).image;
  StampLine(p, p);
  return 1;
}

int CPaintTool::OnButtonUp(int, POINT, uint32_t) {
  FinishStroke();
  return 1;
}

void CPaintTool::OnCaptureLost() {
  FinishStroke();
  m_lastX = -1;
  m_lastY = -1;
}

// Capture starts with the first move over the picture, before a button is pressed, and is given
// back off the picture only between strokes. A stroke that leaves the picture keeps it, so the
// view still gets the release.
int CPaintTool::OnMouseMove(int leftHeld, POINT previous, POINT point) {
  if (!leftHeld && previous.x == point.x && previous.y == point.y) return 0;
  if (!m_view) return 0;
  const ToolPoint at = MapToolPoint(m_view, point);
  CWindowHost* host = WindowHostOf(m_view);
  if (at.offPicture) {
    if (!m_strokeActive.load() && m_capturing) {
      // Off the picture between strokes the view's own children (the option bar above all)
      // take the mouse again.
      m_capturing = 0;
      if (host) host->ReleaseCapture(m_view);
      m_lastX = -1;
      m_lastY = -1;
      RequestOverlayRedraw();
    } else {
      m_lastX = point.x;
      m_lastY = point.y;
    }
    return 0;
  }
  SetToolCursor(m_cursorKind);
  if (m_lastX.load() == -1 || !m_capturing) {
    m_capturing = 1;
    if (host) host->SetCapture(m_view);
  }
  m_lastX = point.x;
  m_lastY = point.y;
  RequestOverlayRedraw();
  if (m_strokeActive.load()) {
    const ToolPoint from = MapToolPoint(m_view, previous);
    const CQWDoc* doc = Document();
    const bool previousInside = doc && from.image.x >= 0 && from.image.y >= 0 && from.image.x < doc->width &&
                                from.image.y < doc->height;
    // A line is drawn only from a point inside the document. When the pointer returns from
    // outside, that first move paints nothing and the next one goes on from there. If the button
    // is no longer held, the stroke is closed here.
    if (previousInside) {
      if (leftHeld) StampLine(from.image, at.image);
      else FinishStroke();
    }
  }
  return 1;
}

int CPaintTool::OnKey(uint32_t code, int isVirtualKey, uint32_t) {
  if (isVirtualKey) return 0;
  if (code == u'+' || code == u'=') StepBrushSize(1);
  else if (code == u'-') StepBrushSize(-1);
  return 0;
}

// Shrinks by a third and grows by a third rounded up: 10 becomes 6 or 14. The added 2 lets size 1
// grow to 2, where plain division would keep it at 1. Shrinking stops at 1.
void CPaintTool::StepBrushSize(int32_t direction) {
  const int32_t limit = std::min(kBrushMaxSize, SizeLimit());
  {
    std::unique_lock<std::recursive_mutex> g;
    if (m_view) g = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
    if (direction < 0) m_brush.size = std::max(1, 2 * m_brush.size / 3);
    else m_brush.size = std::min(limit, (4 * m_brush.size + 2) / 3);
    m_brush.BuildTip();
    m_brush.BuildPreview(kBrushButtonPreview);
    BuildBrushCursor(1);
  }
  SetBrushButtonPicture();
  RequestOverlayRedraw();
}

// The dialog works on a copy with no lock taken here, so the view can go on drawing the old brush
// while it is open. Only the take-over locks, so that settings, tip, preview and cursor change
// together.
void CPaintTool::ShowBrushPopup() {
  RECT bar = m_bar.Bounds();
  if (CSprite* parent = m_bar.Parent()) bar = parent->ClientToWindowRect(bar);
  PaintBrush edited;
  edited.CopySettingsFrom(m_brush);
  if (!edited.EditInDialog(SizeLimit(), POINT{bar.left + 38, bar.top + 38}, 0)) return;
  {
    std::unique_lock<std::recursive_mutex> g;
    if (m_view) g = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
    m_brush.CopySettingsFrom(edited);
    m_brush.BuildTip();
    m_brush.BuildPreview(kBrushButtonPreview);
    BuildBrushCursor(1);
  }
  SetBrushButtonPicture();
  RequestOverlayRedraw();
}

void CPaintTool::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_PANEL_ITEM_CLICKED && msg.wParam == (uint64_t)kBrushButtonId) ShowBrushPopup();
}

// ---------------------------------------------------------------------------------------
// CFreePaintTool

CFreePaintTool::CFreePaintTool() = default;
CFreePaintTool::~CFreePaintTool() { m_colorPicture.Free(); }

int CFreePaintTool::Create(int32_t id, ImageBGRA8* icon, const char16_t* caption) {
  if (!CPaintTool::Create(id, icon, caption)) return 0;
  return m_bar.AddItem(kPaintColorButtonId, RECT{120, 2, 155, 38}, 1, nullptr, LookupString(u"toolSetcolor"), nullptr,
                       nullptr);
}

// The new picture is finished before the old one is freed, so a failed allocation leaves the
// button as it was.
void CFreePaintTool::UpdateColorButton() {
  ImageBGRA8 made;
  if (!made.Create(24, 24)) return;
  uint8_t c8[4];
  const uint16_t c16[4] = {m_color.b, m_color.g, m_color.r, 0xFFFF};
  ConvertBGRA16PixelsToBGRA8(c16, c8, 1);
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 24; ++x) {
      uint8_t* p = made.Pixel(x, y);
      const bool frame = x == 0 || y == 0 || x == 23 || y == 23;
      p[0] = frame ? 230 : c8[0];
      p[1] = frame ? 230 : c8[1];
      p[2] = frame ? 230 : c8[2];
      p[3] = 255;
    }
  m_colorPicture.Free();
  m_colorPicture = made;
  m_bar.SetItemImage(kPaintColorButtonId, &m_colorPicture);
  m_bar.m_fullRedraw = 1;
  m_bar.InvalidateRect(RECT{}, 1);
}

int CFreePaintTool::Activate() {
  if (!CPaintTool::Activate()) return 0;
  m_erase = 0;
  m_color.r = (uint16_t)ReadRegDword(kFreePaintSection, u"R", 65535);
  m_color.g = (uint16_t)ReadRegDword(kFreePaintSection, u"G", 65535);
  m_color.b = (uint16_t)ReadRegDword(kFreePaintSection, u"B", 65535);
  UpdateColorButton();
  return 1;
}

void CFreePaintTool::Deactivate() {
  // Read before the base call, which sets m_active to 0.
  const int32_t wasActive = m_active;
  CPaintTool::Deactivate();
  if (!wasActive) return;
  WriteRegDword(kFreePaintSection, u"R", m_color.r);
  WriteRegDword(kFreePaintSection, u"G", m_color.g);
  WriteRegDword(kFreePaintSection, u"B", m_color.b);
}

// Shift changes m_erase only on a floating layer. On another layer the flag keeps its value, and
// ApplyDab tests for floating again before it erases.
int CFreePaintTool::OnModifierKey(uint32_t, uint32_t, uint32_t) {
  CWindowHost* host = m_view ? WindowHostOf(m_view) : nullptr;
  const CQWLayer* layer = PaintedLayer();
  if (layer && layer->floating) m_erase = host && host->IsKeyPressed(platform::VK_SHIFT) ? 1 : 0;
  m_cursorKind = m_erase ? kCursorEraser : kCursorCross;
  SetToolCursor(m_cursorKind);
  return 1;
}

void CFreePaintTool::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_PANEL_ITEM_CLICKED && msg.wParam == (uint64_t)kPaintColorButtonId) {
    const ColorBGRA16 picked = m_pickColor(m_color);
    // A cancelled picker answers with alpha 0: the colour stays.
    if (picked.a != 0) m_color = picked;
    UpdateColorButton();
    return;
  }
  CPaintTool::OnNotify(msg);
}

// Paints from the backup and the coverage instead of the current colours. The area may therefore
// take in pixels painted earlier in the stroke: mixing them again with the same coverage gives the
// same colour.
void CFreePaintTool::ApplyDab() {
  CQWLayer* layer = PaintedLayer();
  CQWDoc* doc = Document();
  if (!layer || !doc) return;
  ImageBGRA16& px = layer->pixels;
  // Layer and backup are addressed with the same coordinates below, so a layer whose size changed
  // since the stroke began is left alone.
  if (px.width != m_backup.width || px.height != m_backup.height || px.IsEmpty()) return;
  const int32_t half = m_brush.tip.width / 2;
  const ImageRect area{std::max(0, m_segmentRect.left - half), std::max(0, m_segmentRect.top - half),
                       std::min(m_coverage.width, m_segmentRect.right + half),
                       std::min(m_coverage.height, m_segmentRect.bottom + half)};
  // Coverage is in document pixels, the layer's rows in its own. With the layer at x = 100,
  // document column 130 is layer column 30.
  const int32_t lx0 = layer->x, ly0 = layer->y;
  const int32_t x0 = std::max(area.left, lx0), x1 = std::min(area.right, lx0 + px.width);
  const int32_t y0 = std::max(area.top, ly0), y1 = std::min(area.bottom, ly0 + px.height);
  if (x1 <= x0 || y1 <= y0) return;
  const bool erase = m_erase && layer->floating;
  const uint32_t col[3] = {m_color.b, m_color.g, m_color.r};
  platform::ParallelFor(y0, y1, kRowGrain, [&](int64_t r0, int64_t r1) {
    for (int32_t y = (int32_t)r0; y < (int32_t)r1; ++y) {
      const uint8_t* cov = m_coverage.Row(y);
      uint16_t* d = px.Pixel(x0 - lx0, y - ly0);
      const uint16_t* s = m_backup.Pixel(x0 - lx0, y - ly0);
      for (int32_t x = x0; x < x1; ++x, d += 4, s += 4) {
        const uint32_t m = cov[x];
        if (m == 0) continue;
        if (erase) {
          d[3] = (uint16_t)(d[3] * (255 - m) / 255);
        } else {
          // Coverage 128 with colour 65535 over 0 gives 128 * 65535 / 255 = 32896. The sum is at
          // most 255 * 65535, which fits 32 bits.
          for (int k = 0; k < 3; ++k) d[k] = (uint16_t)((m * col[k] + s[k] * (255 - m)) / 255);
          d[3] = (uint16_t)std::max<uint32_t>(d[3], m * 256);
        }
      }
    }
  });
  doc->changed = 1;
}

// Shifts the stroke rectangle into layer pixels and cuts it to the layer: with the layer at x =
// 100, columns 90 to 130 become 0 to 30. Right and bottom are held at or above left and top, so a
// stroke beside the layer gives an empty rectangle, not an inverted one.
void CPaintTool::PushStrokeHistory(const char16_t* captionKey) {
  CQWDoc* doc = Document();
  HistoryJournal* journal = ToolJournal(m_view);
  CQWLayer* layer = PaintedLayer();
  if (!doc || !journal || !layer) return;
  const int32_t index = LayerIndexById(doc, m_paintedLayerId);
  ImageRect r = m_strokeRect;
  r.left = std::max(0, r.left - layer->x);
  r.top = std::max(0, r.top - layer->y);
  r.right = std::max(r.left, std::min(layer->pixels.width, r.right - layer->x));
  r.bottom = std::max(r.top, std::min(layer->pixels.height, r.bottom - layer->y));
  if (InsideRect(r))
    (void)journal->Push(kHistoryRect, index, LookupString(captionKey), 0, (uint16_t)m_id, &r, sizeof r);
  else
    (void)journal->Push(kHistoryLayer, index, LookupString(captionKey), 0, (uint16_t)m_id, nullptr, 0);
}

void CPaintTool::PushLayerHistory(const char16_t* captionKey) {
  HistoryJournal* journal = ToolJournal(m_view);
  const int32_t index = LayerIndexById(Document(), m_paintedLayerId);
  if (journal && index >= 0) (void)journal->Push(kHistoryLayer, index, LookupString(captionKey), 0, 0, nullptr, 0);
}

void CFreePaintTool::EndStroke() { PushStrokeHistory(u"hisFreePaint"); }

void CFreePaintTool::CommitStroke() { PushLayerHistory(u"hisFreePaint"); }
