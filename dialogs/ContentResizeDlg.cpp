/*
 * Shrinks the current layer by content-aware scaling inside a modal dialog. An analysis job first
 * prepares m_scale for the chosen protect mask; after that, preview jobs carve the target size
 * into m_resultPicture. A drag or a preset moves m_ptCorner, UpdateTargetFromCorner turns the
 * corner into a pixel size and requests a run, and OnAlgorithmDone scales the finished result into
 * m_display for Draw. OnJobEnded notes which target the result fully holds, and OK copies the
 * result into the layer only when that matches the current target. Corner, frame and display are
 * shared with drawing, so writers take Lock(); a mask may be replaced only after CancelAndWait.
 */
#include "dialogs/ContentResizeDlg.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "algorithms/framework/AlgorithmThread.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "core/HistoryJournal.h"
#include "core/QWDoc.h"
#include "dialogs/FilterDialog.h"
#include "platform/Failure.h"
#include "platform/Window.h"
#include "ui/controls/Button.h"
#include "ui/dialogs/MessageDlg.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {
constexpr uint32_t kLineGrey = 0xFFE6E6E6u;  // (230, 230, 230)
constexpr uint32_t kLineBlack = 0xFF000000u;
constexpr int kIconQuestion = 1;
constexpr int32_t kCaptionUnits = 256;

bool HasSelection(const CQWDoc* doc) { return doc && !doc->selection.IsEmpty(); }

// The rectangle is clipped to the image first, so one that lies partly or wholly outside writes no
// stray pixel, and an empty one skips the loops. Alpha is set to 255 to make the area opaque.
void FillBlack(ImageBGRA8& img, RECT r) {
  r.left = std::max<int32_t>(r.left, 0);
  r.top = std::max<int32_t>(r.top, 0);
  r.right = std::min<int32_t>(r.right, img.width);
  r.bottom = std::min<int32_t>(r.bottom, img.height);
  for (int32_t y = r.top; y < r.bottom; y++) {
    uint8_t* p = img.Pixel(r.left, y);
    for (int32_t x = r.left; x < r.right; x++, p += 4) p[0] = p[1] = p[2] = 0, p[3] = 255;
  }
}

// Tests the square up and left of the corner, with the corner's own row and column excluded. For a
// corner at (100, 100) and a 24 pixel handle, x and y from 76 to 99 hit and 100 misses.
bool InHandle(POINT corner, POINT pt) {
  return pt.x >= corner.x - kContentResizeHandle && pt.x < corner.x && pt.y >= corner.y - kContentResizeHandle &&
         pt.y < corner.y;
}
}  // namespace

CContentResizeDlg::CContentResizeDlg() {
  m_params.size = sizeof(ContentAwareScaleParams);
  m_scale.m_params.size = sizeof(ContentAwareScaleParams);
}

CContentResizeDlg::~CContentResizeDlg() {
  m_cornerPicture.Free();
  m_scale.FreeMaps();
  {
    // Draw reads m_display on the render thread, so it is released under the same lock that
    // DrawPreview takes.
    std::lock_guard<std::recursive_mutex> g(Lock());
    m_display.Free();
  }
  m_resultPicture.Free();
  m_ownMask.Free();
}

void CContentResizeDlg::Destroy(int flag) {
  m_menu.Destroy(flag);
  CAlgorithmDialog::Destroy(flag);
}

// ---------------------------------------------------------------------------------------
// Opening and layout

int CContentResizeDlg::OnInitDialog() {
  // The steps depend on each other: LoadPresets and StartAnalysis read m_pLayerPicture, so the
  // layer is bound before them, and the menu and the handle picture must exist before the first
  // job starts. Each failure returns 0 with no job running.
  if (!CAlgorithmDialog::OnInitDialog()) return 0;
  BindCurrentImage();
  CQWDoc* doc = m_pDoc;
  CQWLayer* layer = doc ? doc->GetLayer(doc->currentLayer) : nullptr;
  if (!layer || layer->pixels.IsEmpty()) return platform::Fail("dialog", "content-aware resize without a layer");
  m_pLayerPicture = &layer->pixels;
  // The target starts at the full layer size, which OnOK treats as no change.
  m_nTargetWidth = m_pLayerPicture->width;
  m_nTargetHeight = m_pLayerPicture->height;
  FitToPageArea(kContentResizeMargin);
  LoadPresets();
  if (!m_menu.Create(nullptr, m_renderWindow, kContentResizeMenuId, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;
  const std::u16string corner = GetSkinRenderer().MakeSkinFilePath(u"corner.png");
  if (corner.empty() || !m_cornerPicture.LoadFile(corner.c_str()))
    return platform::Fail("dialog", "the skin has no corner.png");
  if (CDialogControl* c = GetControl(kContentResizeAnalyseTextId)) c->ShowSprite(0);
  for (int32_t id : {kContentResizeMaskId, kContentResizePresetId})
    if (auto* b = dynamic_cast<CSButton*>(GetControl(id))) b->m_dropDownArrow = 1;
  StartAnalysis();
  return 1;
}

// Filters the loaded presets once for the ShowPresetMenu list. A failed load clears the list,
// which leaves only the custom entry in the menu.
void CContentResizeDlg::LoadPresets() {
  m_fittingPresets.clear();
  if (!m_presets.Load()) m_presets.presets.clear();
  const int32_t w = m_pLayerPicture ? m_pLayerPicture->width : 0, h = m_pLayerPicture ? m_pLayerPicture->height : 0;
  const int32_t dw = m_pDoc ? m_pDoc->width : w, dh = m_pDoc ? m_pDoc->height : h;
  for (const RatioPreset& p : m_presets.presets) {
    // A square document takes every preset; otherwise the preset must lean the same way or be
    // square. A 1200 x 800 document keeps 3:2 and 1:1 but drops 2:3.
    const bool fits = dw == dh || (dw > dh && p.width >= p.height) || (dh > dw && p.height >= p.width);
    if (fits) m_fittingPresets.push_back(p);
  }
}

// Lays out a column of controls left of the separator and the preview right of it. The separator's
// edges s and s2 drive all widths; without that control both stay 0.
void CContentResizeDlg::SetBounds(int32_t x, int32_t y, int32_t w, int32_t h) {
  CAlgorithmDialog::SetBounds(x, y, w, h);
  int32_t s = 0, s2 = 0;
  if (CDialogControl* sep = GetControl(kContentResizeSeparatorId)) {
    const RECT b = sep->Bounds();
    s = b.left, s2 = b.right;
    sep->SetBounds(b.left, b.top, std::max<int32_t>(1, b.right - b.left), std::max<int32_t>(1, h - 40 - b.top));
  }
  const int32_t bh = 25;
  if (CDialogControl* c = GetControl(1)) c->SetBounds(1, h - bh, s / 2 - 2, bh);
  if (CDialogControl* c = GetControl(2)) c->SetBounds(s / 2, h - bh, s / 2 - 2, bh);
  m_closeButton.SetBounds(w - 32, 1, 31, 31);
  if (CDialogControl* c = GetControl(kContentResizeAnalyseTextId)) c->SetBounds(10, h - 90, s - 20, 20);
  m_progressRect = RECT{10, h - 60, s - 10, h - 45};
  m_rcPreviewArea = RECT{s2 + 10, 40, w - 10, h - 10};
  // The previous frame is kept because the corner is stored in window coordinates and has to be
  // rescaled from the old frame to the new one.
  const RECT old = m_rcFrame;
  {
    // Frame and corner change together under the lock, so a drawing pass cannot combine a new
    // frame with an old corner.
    std::lock_guard<std::recursive_mutex> g(Lock());
    m_rcFrame = FrameRect();
    if (m_ptCorner.x >= 0 && old.right > old.left && old.bottom > old.top) {
      // The corner keeps its place relative to the frame.
      const int64_t fw = m_rcFrame.right - m_rcFrame.left, fh = m_rcFrame.bottom - m_rcFrame.top;
      // With a frame going from 100..500 to 100..900, a corner at 300 moves to 100 + 200 * 800 /
      // 400 = 500. The test above keeps an unplaced corner at -1 and rules out a division by zero.
      m_ptCorner.x = m_rcFrame.left + (int32_t)((m_ptCorner.x - old.left) * fw / (old.right - old.left));
      m_ptCorner.y = m_rcFrame.top + (int32_t)((m_ptCorner.y - old.top) * fh / (old.bottom - old.top));
    }
  }
  // Must follow the new m_rcFrame, since ResultRect places the result from it.
  MakeDisplay();
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

// Fits the layer into the area by comparing cross products instead of ratios. An 800 x 400 layer
// in a 400 x 300 area gives 160000 < 240000, so the width is the limit: the height becomes 400 *
// 400 / 800 = 200 and the top moves down by 50. With no layer or no room the result is an empty
// rectangle.
RECT CContentResizeDlg::FrameRect() const {
  RECT r{m_rcPreviewArea.left + 10, m_rcPreviewArea.top + 10, m_rcPreviewArea.right - 10, m_rcPreviewArea.bottom - 10};
  const int64_t W = std::max<int64_t>(0, r.right - r.left), H = std::max<int64_t>(0, r.bottom - r.top);
  const int64_t w = m_pLayerPicture ? m_pLayerPicture->width : 0, h = m_pLayerPicture ? m_pLayerPicture->height : 0;
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return RECT{r.left, r.top, r.left, r.top};
  // The smaller half of the spare room goes before the frame.
  if (h * W < w * H) {
    const int64_t nh = std::max<int64_t>(1, h * W / w);
    r.top += (int32_t)((H - nh) / 2);
    r.bottom = r.top + (int32_t)nh;
  } else {
    const int64_t nw = std::max<int64_t>(1, w * H / h);
    r.left += (int32_t)((W - nw) / 2);
    r.right = r.left + (int32_t)nw;
  }
  return r;
}

// Keeps the top-left fixed, so the carved picture sits where the target rectangle starts. A 400 x
// 400 result in a 400 x 200 frame becomes 200 x 200. An extremely thin result can round down to 0
// pixels, which MakeDisplay handles by showing nothing.
RECT CContentResizeDlg::ResultRect(int32_t w, int32_t h) const {
  RECT r = m_rcFrame;
  const int64_t fw = r.right - r.left, fh = r.bottom - r.top;
  if (w <= 0 || h <= 0 || fw <= 0 || fh <= 0) return RECT{r.left, r.top, r.left, r.top};
  if ((int64_t)h * fw < (int64_t)w * fh) r.bottom = r.top + (int32_t)((int64_t)h * fw / w);
  else r.right = r.left + (int32_t)((int64_t)w * fh / h);
  return r;
}

void CContentResizeDlg::MakeDisplay() {
  // A run of ours may be writing the result; its end makes the display.
  if (JobsInFlight() > 0) return;
  std::lock_guard<std::recursive_mutex> g(Lock());
  if (m_resultPicture.IsEmpty() || !m_bShown) return;
  const RECT r = ResultRect(m_resultPicture.width, m_resultPicture.height);
  m_rcResult = r;
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  // If scaling fails or the place is empty, the old display is dropped so that DrawPreview does
  // not paint a picture that no longer fits m_rcResult.
  if (w <= 0 || h <= 0 || !m_resultPicture.ResampleToBGRA8(&m_display, w, h, 2)) m_display.Free();
}

// ---------------------------------------------------------------------------------------
// Drawing

int CContentResizeDlg::Draw(uint32_t tick) {
  // Read before the base class draws, so the decision below does not depend on what that call
  // leaves in the flag.
  const int full = m_fullRedraw.load();
  const int changed = CAlgorithmDialog::Draw(tick);
  if (!full || m_canvas.IsEmpty()) return changed;
  // The preview area is blacked out first because outlines and handle are painted straight onto
  // the canvas; their previous positions would otherwise remain after a drag.
  FillBlack(m_canvas, m_rcPreviewArea);
  DrawPreview();
  DrawProgress();
  return 1;
}

void CContentResizeDlg::DrawPreview() {
  std::lock_guard<std::recursive_mutex> g(Lock());
  if (m_display.IsEmpty()) return;
  BlendImage(m_canvas, m_display, m_rcResult.left, m_rcResult.top, 1, nullptr, 256);
  const RECT f = m_rcFrame;
  POINT pen{0, 0};
  DrawRectOutline(m_canvas, pen, RECT{f.left - 5, f.top - 5, f.right + 5, f.bottom + 5}, kLineGrey, 5, 0);
  // A negative x means that no preview has been shown yet, so there is no target rectangle to
  // draw.
  if (m_ptCorner.x < 0) return;
  const POINT c = m_ptCorner;
  DrawRectOutline(m_canvas, pen, RECT{f.left, f.top, c.x, c.y}, kLineGrey, 10, 0);
  // The black line runs one pixel inside the grey one. At a size of 2 or less the inset rectangle
  // would be empty or inverted.
  if (c.x - f.left > 2 && c.y - f.top > 2)
    DrawRectOutline(m_canvas, pen, RECT{f.left + 1, f.top + 1, c.x - 1, c.y - 1}, kLineBlack, 5, 0);
  BlendImage(m_canvas, m_cornerPicture, c.x - kContentResizeHandle, c.y - kContentResizeHandle, 1, nullptr, 256);
}

// ---------------------------------------------------------------------------------------
// The corner handle

void CContentResizeDlg::DragCornerTo(POINT pt) {
  const RECT f = m_rcFrame;
  // Only one dimension shrinks per drag: the edge with the larger distance from the pointer gives
  // way, and a tie changes the height. With the frame ending at (500, 400), a pointer at (480,
  // 300) is 100 above the bottom and 20 left of the right edge, so the corner becomes (500, 300).
  // The target size stays as it was until the drag ends, so moving the mouse starts no runs.
  POINT c = std::abs(f.bottom - pt.y) >= std::abs(f.right - pt.x) ? POINT{f.right, pt.y} : POINT{pt.x, f.bottom};
  // Inside the frame, and at least a pixel from its top-left so the target never vanishes.
  c.x = std::max<int32_t>(std::min<int32_t>(c.x, f.right), std::min<int32_t>(f.left + 1, f.right));
  c.y = std::max<int32_t>(std::min<int32_t>(c.y, f.bottom), std::min<int32_t>(f.top + 1, f.bottom));
  {
    std::lock_guard<std::recursive_mutex> g(Lock());
    m_ptCorner = c;
  }
  m_fullRedraw = 1;
  InvalidateRect(m_rcPreviewArea, 1);
}

void CContentResizeDlg::OnMouseMove(POINT pt, uint32_t flags) {
  CWindowHost* window = WindowHostOf(this);
  if (m_bDragCorner) {
    // During an analysis the drag remains active but the corner keeps its place.
    if (!m_bAnalysing) DragCornerTo(pt);
    if (window) window->SetCursor(platform::StandardCursor::SizeNWSE);
    return;
  }
  if (m_ptCorner.x >= 0 && InHandle(m_ptCorner, pt)) {
    if (window) window->SetCursor(platform::StandardCursor::SizeNWSE);
    return;
  }
  CAlgorithmDialog::OnMouseMove(pt, flags);
}

void CContentResizeDlg::OnLButtonDown(POINT pt, uint32_t flags) {
  // A drag starts only on a placed corner, and not while the maps are being rebuilt or OK waits
  // for its run, since both rely on a target that holds still.
  if (!m_bAnalysing && !m_bDragCorner && !m_bOkPending && m_ptCorner.x >= 0 && InHandle(m_ptCorner, pt)) {
    m_bDragCorner = 1;
    if (CWindowHost* window = WindowHostOf(this)) window->SetCapture(this);
    return;
  }
  if (m_bDragCorner) return;
  CAlgorithmDialog::OnLButtonDown(pt, flags);
}

void CContentResizeDlg::OnLButtonUp(POINT pt, uint32_t flags) {
  if (!m_bDragCorner) return CAlgorithmDialog::OnLButtonUp(pt, flags);
  if (m_bAnalysing) return;
  // Cleared before the capture is released: should the release report a lost capture,
  // OnCaptureLost finds no drag and requests no second run.
  m_bDragCorner = 0;
  UpdateTargetFromCorner();
  if (CWindowHost* window = WindowHostOf(this)) window->ReleaseCapture(this);
}

// Losing the capture ends a drag like a release does: the corner stays where it was last put and
// its size is previewed.
void CContentResizeDlg::OnCaptureLost() {
  if (m_bDragCorner) {
    m_bDragCorner = 0;
    UpdateTargetFromCorner();
  }
  CAlgorithmDialog::OnCaptureLost();
}

// ---------------------------------------------------------------------------------------
// Runs

void CContentResizeDlg::UpdateTargetFromCorner() {
  // Converts the corner from frame pixels to layer pixels, rounding to nearest. In a 400 pixel
  // frame for a 1000 pixel layer, a corner 333 in gives (333000 + 200) / 400 = 833. A corner on
  // the frame's edge gives exactly the full size, which OnOK needs to recognise an unchanged
  // target. Before the first preview the target is the full layer.
  if (!m_pLayerPicture) return;
  const int32_t W = m_pLayerPicture->width, H = m_pLayerPicture->height;
  const RECT f = m_rcFrame;
  const int64_t fw = f.right - f.left, fh = f.bottom - f.top;
  int32_t tw = W, th = H;
  if (m_ptCorner.x >= 0 && m_bShown && fw > 0 && fh > 0) {
    tw = (int32_t)(((int64_t)(m_ptCorner.x - f.left) * W + fw / 2) / fw);
    th = (int32_t)(((int64_t)(m_ptCorner.y - f.top) * H + fh / 2) / fh);
    // Seams come in pairs of pixels: two is the narrowest picture the carving makes.
    tw = std::clamp<int32_t>(tw, std::min<int32_t>(2, W), W);
    // The inner minimum keeps the lower bound from exceeding the upper one for a layer that is a
    // single pixel high.
    th = std::clamp<int32_t>(th, std::min<int32_t>(2, H), H);
  }
  m_nTargetWidth = tw;
  m_nTargetHeight = th;
  // A new analysis previews the target itself when it ends.
  if (m_bAnalysing) return;
  // Marks the run in flight as outdated, so OnJobEnded does not record it as complete and
  // OnAlgorithmDone shows no error if it fails.
  if (JobsInFlight() > 0) m_bRunCancelled = 1;
  RequestRun();
}

void CContentResizeDlg::RunAlgorithm() {
  // Starts a preview with the maps left by the last analysis, hence prepare = 0. Nothing is
  // started without a layer or once the dialog is closing.
  if (!m_pLayerPicture || IsClosing()) return;
  m_params = ContentAwareScaleParams{};
  m_params.size = sizeof(ContentAwareScaleParams);
  m_params.targetWidth = m_nTargetWidth;
  m_params.targetHeight = m_nTargetHeight;
  m_params.prepare = 0;
  m_params.protectMask = m_pProtectMask;
  // The run keeps its own copy of the size, because the user can move the target while the job
  // works.
  m_nRunWidth = m_nTargetWidth;
  m_nRunHeight = m_nTargetHeight;
  // Reset before the job starts, so that any later mark belongs to this run.
  m_bRunCancelled = 0;
  (void)StartJob(&m_scale, m_pLayerPicture, &m_resultPicture, &m_params, kContentResizePreviewJob);
}

// After this returns, m_pProtectMask and m_ownMask can be replaced, as no job of the dialog is
// still reading them. The flag goes up before the cancel request, so a job that ends in between
// also counts as stopped.
void CContentResizeDlg::CancelAndWait() {
  if (JobsInFlight() > 0) {
    m_bRunCancelled = 1;
    g_algorithmThread.RequestCancel();
  }
  WaitForRuns(0);
}

void CContentResizeDlg::StartAnalysis() {
  // Set before the wait, so that a target change arriving meanwhile requests no preview.
  m_bAnalysing = 1;
  CancelAndWait();
  // A queued preview is dropped; the end of the analysis requests one for the current target.
  m_bRerunPending = 0;
  // Set again because an earlier analysis that ends during the wait clears it in OnJobEnded.
  m_bAnalysing = 1;
  // The maps change, so no earlier result stands for the target any more.
  m_nDoneWidth = m_nDoneHeight = -1;
  if (CDialogControl* c = GetControl(kContentResizeAnalyseTextId)) c->ShowSprite(1);
  EnableButton(kContentResizePresetId, 0);
  EnableButton(kContentResizeMaskId, 0);
  m_params = ContentAwareScaleParams{};
  m_params.size = sizeof(ContentAwareScaleParams);
  m_params.protectMask = m_pProtectMask;
  m_params.prepare = 1;
  // When the job cannot start, no end will be delivered. OnJobEnded is therefore called by hand to
  // clear m_bAnalysing, hide the text and enable the buttons again.
  if (!StartJob(&m_scale, m_pLayerPicture, &m_resultPicture, &m_params, kContentResizeAnalyseJob)) {
    OnJobEnded(kContentResizeAnalyseJob, 0, 1);
    AppShowMessage(LookupString(u"algorithmerror"), 0, kMessageOk);
  }
}

void CContentResizeDlg::OnJobEnded(int32_t jobId, int64_t result, int settled) {
  // The controls come back whether the analysis succeeded or not; otherwise a failure would leave
  // the dialog locked.
  if (jobId == kContentResizeAnalyseJob) {
    m_bAnalysing = 0;
    if (CDialogControl* c = GetControl(kContentResizeAnalyseTextId)) c->ShowSprite(0);
    EnableButton(kContentResizePresetId, 1);
    EnableButton(kContentResizeMaskId, 1);
    return;
  }
  // Only a delivered, successful run that nobody stopped is known to hold its whole target.
  if (result && !settled && !m_bRunCancelled) {
    // The size of the run is recorded, not the current target, which may have moved on since the
    // start.
    m_nDoneWidth = m_nRunWidth;
    m_nDoneHeight = m_nRunHeight;
  } else {
    // A failed or stopped run may have left m_resultPicture half written, so it counts for no
    // target.
    m_nDoneWidth = m_nDoneHeight = -1;
  }
}

void CContentResizeDlg::OnAlgorithmDone(int32_t jobId, int64_t result) {
  // Copied on entry, because starting another run clears the flag.
  const int stopped = m_bRunCancelled;
  if (jobId == kContentResizeAnalyseJob) {
    if (!result) AppShowMessage(LookupString(u"algorithmerror"), 0, kMessageOk);
    // The first preview, or the current target carved with the new maps.
    if (result || !m_bShown) UpdateTargetFromCorner();
  } else {
    if (result) {
      std::lock_guard<std::recursive_mutex> g(Lock());
      // The first successful preview places the corner at the frame's bottom-right, which stands
      // for the full size. From then on the handle can be dragged.
      if (!m_bShown && !m_resultPicture.IsEmpty()) {
        m_bShown = 1;
        m_ptCorner = POINT{m_rcFrame.right, m_rcFrame.bottom};
      }
      MakeDisplay();
    }
    if (m_bOkPending) {
      // OK closes only with a result made for the target as it stands now. If that fails, the wait
      // is called off and the button works again.
      if (result && m_nDoneWidth == m_nTargetWidth && m_nDoneHeight == m_nTargetHeight) {
        FinishOk();
        return;
      }
      m_bOkPending = 0;
      EnableButton(1, 1);
    }
    if (!result && !stopped) AppShowMessage(LookupString(u"algorithmerror"), 0, kMessageOk);
  }
  // A run asked for while another was in flight starts here. It reads the target at this moment,
  // so several changes during one run cost a single further run.
  if (m_bRerunPending && !IsClosing()) {
    m_bRerunPending = 0;
    g_algorithmClient.Set(this, (uint64_t)(uint32_t)m_liveKey.load());
    RunAlgorithm();
  }
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

// ---------------------------------------------------------------------------------------
// Menus

void CContentResizeDlg::SetButtonCaption(int32_t id, const char16_t* text) {
  auto* b = dynamic_cast<CSButton*>(GetControl(id));
  if (!b) return;
  char16_t cut[kCaptionUnits];
  // Preset and mask names can be of any length, so the caption is cut to fit the fixed buffer.
  CopyStringCut(cut, kCaptionUnits, text);
  b->SetCaption(cut);
}

void CContentResizeDlg::EnableButton(int32_t id, int enabled) {
  CDialogControl* c = GetControl(id);
  if (!c) return;
  c->m_acceptsInput = enabled ? 1 : 0;
  c->m_fullRedraw = 1;
  c->InvalidateRect(RECT{}, 1);
}

void CContentResizeDlg::ShowMaskMenu() {
  CQWDoc* doc = m_pDoc;
  // With neither a selection nor stored masks there is nothing to protect, so a message replaces
  // the menu.
  if (!HasSelection(doc) && (!doc || doc->namedMasks.empty())) {
    AppShowMessage(LookupString(u"nomasktoselect"), 0, kMessageOk);
    return;
  }
  CFilterDialog::FillMaskMenu(&m_menu, -1, doc);
  CWindowHost* window = WindowHostOf(this);
  CDialogControl* button = GetControl(kContentResizeMaskId);
  if (window && button) window->TrackPopupMenu(&m_menu, button->ClientToWindowPoint(POINT{button->Width(), 0}), 1, 1, this);
}

void CContentResizeDlg::ShowPresetMenu() {
  m_menu.Close(0);
  m_menu.AppendItem(nullptr, kContentResizeCustomCmd, LookupString(u"dlgCustom"));
  if (!m_fittingPresets.empty()) {
    m_menu.AppendItem(nullptr, 0, nullptr);
    // The command carries the index into m_fittingPresets and OnNotify subtracts the base again,
    // so the list must stay the same while the menu is open.
    for (size_t i = 0; i < m_fittingPresets.size(); i++)
      m_menu.AppendItem(nullptr, kContentResizePresetFirstCmd + (int32_t)i, m_fittingPresets[i].name);
  }
  CWindowHost* window = WindowHostOf(this);
  CDialogControl* button = GetControl(kContentResizePresetId);
  if (window && button) window->TrackPopupMenu(&m_menu, button->ClientToWindowPoint(POINT{button->Width(), 0}), 1, 1, this);
}

void CContentResizeDlg::OnMaskChanged() {
  // Callers have already stopped the jobs and switched the mask. The corner is not moved here; the
  // end of the analysis carves the same target with the new maps.
  SetButtonCaption(kContentResizePresetId, LookupString(u"dlgCustom"));
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
  StartAnalysis();
}

// Finds the largest rectangle of the given ratio inside the frame. In a 600 x 400 frame, 1:1
// compares 400 < 600 and gives 400 x 400 at full height; 16:9 compares 6400 with 5400 and gives
// the full width and 5400 / 16 = 337 rows. Zero or negative ratios are ignored, which also keeps
// the divisors positive.
void CContentResizeDlg::ApplyPreset(int32_t pw, int32_t ph) {
  if (pw <= 0 || ph <= 0) return;
  const RECT f = m_rcFrame;
  const int64_t fw = f.right - f.left, fh = f.bottom - f.top;
  POINT c;
  if ((int64_t)pw * fh < fw * ph) c = POINT{(int32_t)((int64_t)pw * fh / ph) + f.left, f.bottom};
  else c = POINT{f.right, (int32_t)(fw * ph / pw) + f.top};
  c.x = std::max<int32_t>(c.x, std::min<int32_t>(f.left + 1, f.right));
  c.y = std::max<int32_t>(c.y, std::min<int32_t>(f.top + 1, f.bottom));
  {
    std::lock_guard<std::recursive_mutex> g(Lock());
    m_ptCorner = c;
  }
  UpdateTargetFromCorner();
}

int CContentResizeDlg::OnNotify(const SpriteMessage& msg) {
  CQWDoc* doc = m_pDoc;
  // While locked, clicks and menu commands change nothing here, but the message still goes on to
  // the base class.
  const bool locked = m_bAnalysing || m_bOkPending || IsClosing();
  if (msg.id == SM_BUTTON_CLICKED && !locked) {
    if (msg.wParam == (uint64_t)kContentResizeMaskId) ShowMaskMenu();
    else if (msg.wParam == (uint64_t)kContentResizePresetId) ShowPresetMenu();
  } else if (msg.id == SM_MENU_COMMAND && !locked) {
    const int32_t cmd = (int32_t)msg.wParam;
    if (cmd == kMaskCmdAll) {
      // If no mask is set, choosing "all" changes nothing and spares a new analysis.
      if (m_pProtectMask) {
        CancelAndWait();
        m_pProtectMask = nullptr;
        m_ownMask.Free();
        m_nStoredSelection = -1;
        SetButtonCaption(kContentResizeMaskId, LookupString(u"dlgNone"));
        OnMaskChanged();
      }
    } else if (cmd == kMaskCmdSelection) {
      CancelAndWait();
      // This points at the document's own selection instead of a copy, so the selection has to
      // stay in place while jobs use it.
      m_pProtectMask = HasSelection(doc) ? &doc->selection : nullptr;
      m_ownMask.Free();
      m_nStoredSelection = -1;
      SetButtonCaption(kContentResizeMaskId, LookupString(u"menuMaskSelCur"));
      OnMaskChanged();
    } else if (cmd >= kMaskCmdStoredFirst && cmd <= kMaskCmdStoredLast && doc &&
               cmd - kMaskCmdStoredFirst < (int32_t)doc->namedMasks.size()) {
      const int32_t i = cmd - kMaskCmdStoredFirst;
      // Built aside: a mask that cannot be made leaves the previous protection in place.
      ImageMask8 mask;
      if (mask.Create(doc->width, doc->height) && FromNamedMask(&mask, doc->namedMasks[(size_t)i].get())) {
        CancelAndWait();
        // After the swap the local mask holds the previous protection, and the Free below releases
        // it. If the build failed, the same call releases the unfinished one.
        std::swap(m_ownMask, mask);
        m_pProtectMask = &m_ownMask;
        m_nStoredSelection = i;
        SetButtonCaption(kContentResizeMaskId, doc->namedMasks[(size_t)i]->name);
        OnMaskChanged();
      }
      mask.Free();
    } else if (cmd == kContentResizeCustomCmd) {
      SetButtonCaption(kContentResizePresetId, LookupString(u"dlgCustom"));
    } else if (cmd >= kContentResizePresetFirstCmd &&
               cmd - kContentResizePresetFirstCmd < (int32_t)m_fittingPresets.size()) {
      const RatioPreset p = m_fittingPresets[(size_t)(cmd - kContentResizePresetFirstCmd)];
      ApplyPreset(p.width, p.height);
      SetButtonCaption(kContentResizePresetId, p.name);
    }
  }
  return CAlgorithmDialog::OnNotify(msg);
}

// ---------------------------------------------------------------------------------------
// OK

void CContentResizeDlg::OnOK() {
  // A second OK while one is pending is ignored. The loop below blocks the window thread in 200 ms
  // steps and also ends when the worker goes idle with m_bAnalysing still set.
  if (m_bOkPending || IsClosing()) return;
  // An analysis is never cut short by OK.
  while (m_bAnalysing && g_algorithmThread.m_bBusy.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // An unchanged size is handled as Cancel, so the layer is not rewritten and no history step
  // appears.
  if (!m_pLayerPicture ||
      (m_nTargetWidth == m_pLayerPicture->width && m_nTargetHeight == m_pLayerPicture->height)) {
    CAlgorithmDialog::OnCancel();
    return;
  }
  // A running preview finishes; unless a complete run of the current target was delivered,
  // one more run makes it, and its end closes the dialog.
  WaitForRuns(0);
  m_bRerunPending = 0;
  if (m_nDoneWidth == m_nTargetWidth && m_nDoneHeight == m_nTargetHeight) {
    FinishOk();
    return;
  }
  // Set before the run starts, since OnAlgorithmDone looks at it to decide whether to close.
  m_bOkPending = 1;
  EnableButton(1, 0);
  g_algorithmClient.Set(this, (uint64_t)(uint32_t)m_liveKey.load());
  RunAlgorithm();
  // No job in flight means the run did not start. No end would arrive to clear the pending state,
  // so it is undone here.
  if (JobsInFlight() == 0) {
    m_bOkPending = 0;
    EnableButton(1, 1);
    AppShowMessage(LookupString(u"algorithmerror"), 0, kMessageOk);
  }
}

void CContentResizeDlg::FinishOk() {
  m_bOkPending = 0;
  CQWDoc* doc = m_pDoc;
  CQWLayer* layer = doc ? doc->GetLayer(doc->currentLayer) : nullptr;
  // The result belongs to the layer bound at the start; if the current layer is now another one,
  // nothing is written.
  if (!doc || !layer || &layer->pixels != m_pLayerPicture) {
    EnableButton(1, 1);
    return;
  }
  {
    // Document first, then layer. Both are held until pixels and document size agree, so code that
    // takes these locks does not see one without the other.
    std::lock_guard<std::recursive_mutex> docLock(doc->lock);
    std::lock_guard<std::recursive_mutex> layerLock(layer->lock);
    if (!m_pLayerPicture->CopyFrom(&m_resultPicture)) {
      EnableButton(1, 1);
      AppShowMessage(LookupString(u"algorithmerror"), 0, kMessageOk);
      return;
    }
    // The bottom layer sets the size of the document; other layers change only themselves.
    if (doc->currentLayer == 0) {
      doc->width = m_pLayerPicture->width;
      doc->height = m_pLayerPicture->height;
    }
  }
  // Selection and stored masks were made for the former document size, so the user may drop them.
  // The question is asked after the locks are released, so they are not held while the message is
  // open.
  if (doc->currentLayer == 0 && (HasSelection(doc) || !doc->namedMasks.empty())) {
    if (AppShowMessage(LookupString(u"CavasChangeToDeleteMask"), kIconQuestion, kMessageYesNo) == kAnswerYes) {
      std::lock_guard<std::recursive_mutex> docLock(doc->lock);
      doc->selection.Free();
      doc->namedMasks.clear();
    }
  }
  doc->changed = 1;
  if (m_bRecordHistory && m_pHistory)
    (void)m_pHistory->Push(kHistoryDocument, -1, LookupString(u"CAR"), 0, 0, nullptr, 0);
  WaitForRuns(0);
  g_algorithmClient.Clear();
  // If UpdateData refuses, the dialog stays open and m_result is not set here.
  if (UpdateData(1)) {
    StopTakingJobEnds();
    m_result = 1;
  }
}

int RunContentResizeDialog() { return RunModalDialog<CContentResizeDlg>(kContentResizeTemplate); }
