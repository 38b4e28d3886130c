/*
 * Lets the user turn the current layer by a slider's angle, or correct barrel distortion with the
 * same window and a different algorithm supplied through virtual hooks. A slider change leads to
 * RunAlgorithm, whose preview job reads the layer's picture and writes m_work; OnAlgorithmDone
 * converts that to m_display, and Draw scales it into m_shown for the screen. OK first waits for
 * previews, because they share m_work with the final job, and TakeResult then copies m_work into
 * the layer. m_display and m_shown are shared with the drawing side, so code that touches them
 * holds Lock().
 */
#include "dialogs/FreeRotateDlg.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "core/HistoryJournal.h"
#include "core/QWDoc.h"
#include "platform/Window.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {
// Distance in pixels on either side of a guide within which a press picks it up.
constexpr int32_t kGuideGrab = 4;
constexpr uint8_t kGuideGrey = 230;
// The value of pi the angle is computed with, so that stored steps replay the same turn.
constexpr double kPi = 3.1415926;

// Clips the rectangle to the image before writing, so callers may pass areas that hang over an
// edge. A rectangle that is empty after clipping writes nothing.
void FillOpaque(ImageBGRA8& img, RECT r, uint8_t grey) {
  r.left = std::max<int32_t>(r.left, 0);
  r.top = std::max<int32_t>(r.top, 0);
  r.right = std::min<int32_t>(r.right, img.width);
  r.bottom = std::min<int32_t>(r.bottom, img.height);
  for (int32_t y = r.top; y < r.bottom; y++) {
    uint8_t* p = img.Pixel(r.left, y);
    for (int32_t x = r.left; x < r.right; x++, p += 4) p[0] = p[1] = p[2] = grey, p[3] = 255;
  }
}

// A missing control is ignored. Changing the input flag does not by itself repaint anything, hence
// the explicit redraw request.
void EnableButton(CDialogSprite* dlg, int32_t id, int enabled) {
  CDialogControl* c = dlg->GetControl(id);
  if (!c) return;
  c->m_acceptsInput = enabled ? 1 : 0;
  c->m_fullRedraw = 1;
  c->InvalidateRect(RECT{}, 1);
}
}  // namespace

CFreeRotateDlg::CFreeRotateDlg() {
  m_params.size = sizeof(RotateParams);
  m_rotate.m_params.size = sizeof(RotateParams);
}

CFreeRotateDlg::~CFreeRotateDlg() {
  m_icons.Free();
  // The pictures go under the lock because drawing reads them from another thread.
  std::lock_guard<std::recursive_mutex> g(Lock());
  m_display.Free();
  m_shown.Free();
  m_work.Free();
}

// Returns 0 as soon as a needed piece is missing: a layer with pixels, the icon strip or the
// slider. The working copy is converted for display here, so the unturned picture can be shown
// before a first preview has run.
int CFreeRotateDlg::OnInitDialog() {
  if (!CAlgorithmDialog::OnInitDialog()) return 0;
  BindCurrentImage();
  CQWDoc* doc = GetCurrentImage();
  m_pDoc = doc;
  CQWLayer* layer = doc ? doc->GetLayer(doc->currentLayer) : nullptr;
  if (!layer || layer->pixels.IsEmpty()) return 0;
  // Borrowed from the document's layer, not owned. TakeResult compares this address with the
  // current layer before it writes.
  m_pLayerPicture = &layer->pixels;
  if (!m_work.CopyFrom(m_pLayerPicture)) return 0;
  SkinRenderer& skin = GetSkinRenderer();
  const std::u16string icons = skin.MakeSkinFilePath(u"rotateandbarrel.png");
  // Two neighbouring icons are used, starting at m_nIconBase: 0 and 1 for rotation, 2 and 3 for
  // barrel correction, so the latter needs at least four in the strip.
  if (icons.empty() || !m_icons.LoadStrip(icons.c_str(), 24) || m_icons.Count() < m_nIconBase + 2) return 0;
  {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!m_work.ToBGRA8(&m_display)) return 0;
    m_bShownStale = 1;
  }
  m_slider = dynamic_cast<CSliderSprite*>(GetControl(kFreeRotateSliderId));
  if (!m_slider) return 0;
  // The slider counts tenths of a degree with a scale of 10, so -1800..1800 means -180.0 to 180.0
  // degrees.
  m_slider->SetRange(-1800, 1800, 0, 10, u"");
  BindControl(kFreeRotateAutoCropId, &m_bAutoCrop);
  UpdateData(0);
  // Lays the controls out now that they exist.
  FitToPageArea(kFreeRotateMargin);
  return 1;
}

// Places everything relative to the new size, then refits the picture. Controls are looked up one
// by one and skipped when absent, so a call before they exist does no harm to the layout. At w =
// 1200, k is 800 and the slider runs from x = 200 to 750.
void CFreeRotateDlg::SetBounds(int32_t x, int32_t y, int32_t w, int32_t h) {
  CAlgorithmDialog::SetBounds(x, y, w, h);
  const int32_t k = 2 * w / 3;
  const RECT slider{(w - k) / 2, h - 70, (w - k) / 2 + k - 250, h - 50};
  if (CDialogControl* c = GetControl(kFreeRotateSliderId)) c->SetBounds(slider.left, slider.top, k - 250, 20);
  if (CDialogControl* c = GetControl(kFreeRotateAutoCropId)) c->SetBounds(w - (w - k) / 2 - 200, h - 70, 200, 25);
  if (CDialogControl* c = GetControl(kFreeRotateSeparatorId)) c->SetBounds(10, h - 40, w - 20, 2);
  // Sits just under the slider and is 4 pixels high: from h - 45 to h - 41.
  m_progressRect = RECT{slider.left, slider.top + 25, slider.right - 40, slider.bottom - 16 + 25};
  if (CDialogControl* c = GetControl(1)) c->SetBounds((w - 220) / 2, h - 30, 100, 25);
  if (CDialogControl* c = GetControl(2)) c->SetBounds((w - 220) / 2 + 110, h - 30, 100, 25);
  m_closeButton.SetBounds(w - 32, 1, 31, 31);
  m_rcPreviewArea = RECT{10, 40, w - 10, h - 80};
  const RECT& a = m_rcPreviewArea;
  // Twice the midpoint is left + right, so this puts the guide a third of the way in. With edges
  // 10 and 1190 the midpoint is 600 and the guide lands at (10 + 1200) / 3 = 403.
  m_nGuideX = (a.left + 2 * ((a.left + a.right) / 2)) / 3;
  m_nGuideY = (a.top + 2 * ((a.top + a.bottom) / 2)) / 3;
  {
    std::lock_guard<std::recursive_mutex> g(Lock());
    // The picture's place depends on m_rcPreviewArea, so it must be worked out after that has been
    // set.
    m_rcPicture = FitPicture(m_display.width, m_display.height);
    m_bShownStale = 1;
  }
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

// Gives the largest centred rectangle with the picture's proportions, inside a margin of 10
// pixels; small pictures are enlarged too. A 400 x 100 picture in 800 x 400 of free space becomes
// 800 x 200, with 100 pixels left above and below.
RECT CFreeRotateDlg::FitPicture(int32_t w, int32_t h) const {
  RECT r{m_rcPreviewArea.left + 10, m_rcPreviewArea.top + 10, m_rcPreviewArea.right - 10, m_rcPreviewArea.bottom - 10};
  const int64_t W = std::max<int64_t>(0, r.right - r.left), H = std::max<int64_t>(0, r.bottom - r.top);
  // An empty picture or area gives a rectangle of no size, which DrawPicture and the hit tests
  // treat as nothing there. It also keeps the divisions below from meeting a zero.
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return RECT{r.left, r.top, r.left, r.top};
  // Compares the proportions by cross-multiplying, which avoids rounding; the 64-bit products
  // cannot overflow for 32-bit sizes.
  if ((int64_t)h * W < (int64_t)w * H) {
    const int64_t nh = (int64_t)h * W / w;
    r.top += (int32_t)((H - nh) / 2);
    r.bottom = r.top + (int32_t)nh;
  } else {
    const int64_t nw = (int64_t)w * H / h;
    r.left += (int32_t)((W - nw) / 2);
    r.right = r.left + (int32_t)nw;
  }
  return r;
}

double CFreeRotateDlg::SliderValue() const {
  if (!m_slider) return 0;
  // A scale below 1 is raised to 1, so the division is defined whatever the slider holds. A value
  // of 455 at scale 10 gives 45.5.
  const int32_t scale = std::max<int32_t>(1, m_slider->m_scale.load());
  return (double)m_slider->m_value.load() / scale;
}

// ---------------------------------------------------------------------------------------
// Drawing

int CFreeRotateDlg::Draw(uint32_t tick) {
  // Read before the base class draws, so the decision below rests on the state in which this frame
  // began.
  const int full = m_fullRedraw.load();
  int changed = CAlgorithmDialog::Draw(tick);
  if (!full || m_canvas.IsEmpty()) return changed;
  // Blackening the whole area first wipes the previous picture and guides, which may have covered
  // other pixels. The picture must therefore be drawn after it.
  FillOpaque(m_canvas, m_rcPreviewArea, 0);
  if (m_slider) {
    const RECT s = m_slider->Bounds();
    if (const ImageBGRA8* i = m_icons.Get(m_nIconBase)) BlendImage(m_canvas, *i, s.left - 30, s.top - 2, 1, nullptr, 256);
    if (const ImageBGRA8* i = m_icons.Get(m_nIconBase + 1)) BlendImage(m_canvas, *i, s.right + 6, s.top - 2, 1, nullptr, 256);
  }
  DrawPicture();
  DrawProgress();
  return 1;
}

void CFreeRotateDlg::DrawPicture() {
  std::lock_guard<std::recursive_mutex> g(Lock());
  const RECT p = m_rcPicture;
  const int32_t w = p.right - p.left, h = p.bottom - p.top;
  if (w <= 0 || h <= 0 || m_display.IsEmpty()) return;
  // Resampling is costly, so the scaled picture is kept until its source or its size on screen
  // changes. If resampling fails the stale mark stays set, and the next full draw tries again.
  if (m_bShownStale || m_shown.width != w || m_shown.height != h) {
    if (!m_display.ResampleTo(&m_shown, w, h, 2)) return;
    m_bShownStale = 0;
  }
  BlendImage(m_canvas, m_shown, p.left, p.top, 1, nullptr, 256);
  // The guides, with the skin's marker where they cross the picture's middle.
  const RECT vertical{m_nGuideX, p.top, m_nGuideX + 1, p.bottom};
  const RECT horizontal{p.left, m_nGuideY, p.right, m_nGuideY + 1};
  FillOpaque(m_canvas, vertical, kGuideGrey);
  FillOpaque(m_canvas, horizontal, kGuideGrey);
  if (const ImageBGRA8* marker = GetSkinRenderer().SkinIcons.Get(kIconIndicator)) {
    BlendImage(m_canvas, *marker, m_nGuideX - 5, (p.top + p.bottom) / 2 - 5, 1, nullptr, 256);
    BlendImage(m_canvas, *marker, (p.left + p.right) / 2 - 5, m_nGuideY - 5, 1, nullptr, 256);
  }
}

// ---------------------------------------------------------------------------------------
// Guides

void CFreeRotateDlg::OnMouseMove(POINT pt, uint32_t flags) {
  CWindowHost* window = WindowHostOf(this);
  const RECT p = m_rcPicture;
  if (m_nDragGuide) {
    // 1 is the vertical guide and 2 the horizontal one. The inner max keeps the upper bound from
    // falling below the lower when the picture is empty, which std::clamp does not allow.
    if (m_nDragGuide == 1) m_nGuideX = std::clamp<int32_t>(pt.x, p.left, std::max(p.left, p.right - 1));
    else m_nGuideY = std::clamp<int32_t>(pt.y, p.top, std::max(p.top, p.bottom - 1));
    m_fullRedraw = 1;
    InvalidateRect(m_rcPreviewArea, 1);
    if (window)
      window->SetCursor(m_nDragGuide == 1 ? platform::StandardCursor::SizeWE : platform::StandardCursor::SizeNS);
    return;
  }
  // Outside the picture, and with no drag going on, the base class handles the movement.
  if (!PtInRect(p, pt)) return CAlgorithmDialog::OnMouseMove(pt, flags);
  if (!window) return;
  // The horizontal guide is tested first, in the same order as in OnLButtonDown, so where the
  // guides cross the cursor shows the one a press would take.
  if (std::abs(pt.y - m_nGuideY) <= kGuideGrab) window->SetCursor(platform::StandardCursor::SizeNS);
  else if (std::abs(pt.x - m_nGuideX) <= kGuideGrab) window->SetCursor(platform::StandardCursor::SizeWE);
  else window->SetArrowCursor();
}

void CFreeRotateDlg::OnLButtonDown(POINT pt, uint32_t flags) {
  if (!m_nDragGuide && PtInRect(m_rcPicture, pt)) {
    if (std::abs(pt.y - m_nGuideY) <= kGuideGrab) m_nDragGuide = 2;
    else if (std::abs(pt.x - m_nGuideX) <= kGuideGrab) m_nDragGuide = 1;
    if (m_nDragGuide) {
      // Capturing the mouse lets the drag go on when the pointer leaves the picture; OnMouseMove
      // clamps the guide to the edge meanwhile.
      if (CWindowHost* window = WindowHostOf(this)) window->SetCapture(this);
      return;
    }
  }
  if (m_nDragGuide) return;
  CAlgorithmDialog::OnLButtonDown(pt, flags);
}

void CFreeRotateDlg::OnLButtonUp(POINT pt, uint32_t flags) {
  if (!m_nDragGuide) return CAlgorithmDialog::OnLButtonUp(pt, flags);
  m_nDragGuide = 0;
  if (CWindowHost* window = WindowHostOf(this)) window->ReleaseCapture(this);
}

// Ends a drag that did not finish with a button release. The guide stays where it was last moved.
void CFreeRotateDlg::OnCaptureLost() {
  m_nDragGuide = 0;
  CAlgorithmDialog::OnCaptureLost();
}

// ---------------------------------------------------------------------------------------
// Runs

int CFreeRotateDlg::OnNotify(const SpriteMessage& msg) {
  // The slider stays live during the final run, but that run is never cancelled for it.
  if (msg.id == SM_VALUE_CHANGED && msg.sender == m_slider && !m_bFinalRun) RequestRun();
  // Slider messages are passed on as well; asking for a run does not consume them.
  return CAlgorithmDialog::OnNotify(msg);
}

// Fills the record that Record() points to and returns the algorithm to run with it, so it has to
// come before StartJob. The angle is converted to radians: 45.5 degrees becomes 45.5 * 3.1415926 /
// 180, about 0.794.
CAlgorithm* CFreeRotateDlg::PrepareRun(int32_t crop) {
  m_params = RotateParams{};
  m_params.size = sizeof(RotateParams);
  m_params.angle = SliderValue() * kPi / 180;
  m_params.crop = crop;
  return &m_rotate;
}

int CFreeRotateDlg::HistoryKind() const { return kHistoryLayer; }
uint16_t CFreeRotateDlg::AlgorithmIdOf() const { return ALG_ROTATE; }

// Previews the whole turned picture, without cropping. Each run starts from the layer's own
// picture and not from the last preview, so turns do not add up and quality is not lost step by
// step.
void CFreeRotateDlg::RunAlgorithm() {
  UpdateData(1);
  if (!m_pLayerPicture || m_bFinalRun) return;
  CAlgorithm* a = PrepareRun(0);
  (void)StartJob(a, m_pLayerPicture, &m_work, Record(), kFreeRotatePreviewJob);
}

void CFreeRotateDlg::OnOK() {
  UpdateData(1);
  EnableButton(this, 1, 0);
  // A preview still running would write m_work at the same time as the final job. The pending mark
  // is cleared afterwards so that no further preview follows.
  WaitForRuns(0);
  m_bRerunPending = 0;
  // No turn means no change, so the dialog closes as if cancelled and the layer and history stay
  // as they are. The exact comparison works because a slider at 0 divides to exactly 0.
  if (SliderValue() == 0 || !m_pLayerPicture) {
    CAlgorithmDialog::OnCancel();
    return;
  }
  CAlgorithm* a = PrepareRun((int32_t)(m_bAutoCrop ? 1 : 0));
  // Set before the job starts, so that slider changes from here on do not request previews. It is
  // taken back if the job cannot start, which leaves the dialog usable.
  m_bFinalRun = 1;
  if (!StartJob(a, m_pLayerPicture, &m_work, Record(), kFreeRotateFinalJob)) {
    m_bFinalRun = 0;
    AppShowMessage(LookupString(u"algorithmerror"), 0, 4);
    EnableButton(this, 1, 1);
  }
}

int CFreeRotateDlg::TakeResult() {
  CQWDoc* doc = m_pDoc;
  if (!doc || !m_pLayerPicture || m_work.IsEmpty()) return 0;
  // The document is locked first and its layer second. Keep that order when adding code that needs
  // both.
  std::lock_guard<std::recursive_mutex> docLock(doc->lock);
  CQWLayer* layer = doc->GetLayer(doc->currentLayer);
  // The picture is replaced only if the current layer is still the one the dialog was opened on.
  if (!layer || &layer->pixels != m_pLayerPicture) return 0;
  {
    std::lock_guard<std::recursive_mutex> layerLock(layer->lock);
    if (!m_pLayerPicture->CopyFrom(&m_work)) return 0;
    // The corners a turn leaves empty become opaque black.
    uint16_t* p = m_pLayerPicture->Pixels();
    for (uint32_t i = 0; i < m_pLayerPicture->pixelCount; i++) p[i * 4 + 3] = 0xFFFF;
  }
  // A turn or crop changes the picture's dimensions, so the document follows, and the selection
  // and named masks, which belonged to the old geometry, are dropped.
  doc->width = m_pLayerPicture->width;
  doc->height = m_pLayerPicture->height;
  doc->selection.Free();
  doc->namedMasks.clear();
  doc->changed = 1;
  return 1;
}

// Handles both kinds of job. A final job either commits and ends the dialog or reports the error
// and leaves it open; a preview refreshes the display and may start the next one.
void CFreeRotateDlg::OnAlgorithmDone(int32_t jobId, int64_t result) {
  if (jobId == kFreeRotateFinalJob) {
    m_bFinalRun = 0;
    if (!result || !TakeResult()) {
      // The layer keeps its picture; the user may try again or cancel.
      AppShowMessage(LookupString(u"algorithmerror"), 0, 4);
      EnableButton(this, 1, 1);
      std::lock_guard<std::recursive_mutex> g(Lock());
      // m_work may hold an unfinished result, so it is filled from the layer again and the screen
      // returns to the unturned picture.
      if (m_work.CopyFrom(m_pLayerPicture)) m_display.Free(), (void)m_work.ToBGRA8(&m_display);
      m_rcPicture = FitPicture(m_display.width, m_display.height);
      m_bShownStale = 1;
      m_fullRedraw = 1;
      InvalidateRect(RECT{}, 1);
      return;
    }
    if (m_bRecordHistory && m_pHistory)
      (void)m_pHistory->Push(HistoryKind(), -1, LookupString(HistoryKey()), 1, AlgorithmIdOf(), Record(), 24);
    // The dialog stops waiting for and receiving job ends before m_result is set, so nothing
    // arrives for it while it closes.
    WaitForRuns(0);
    g_algorithmClient.Clear();
    if (UpdateData(1)) {
      StopTakingJobEnds();
      m_result = 1;
    }
    return;
  }
  // A failed preview leaves the last good picture on display.
  if (result) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    // Turning changes the picture's size, so the display buffer is made anew and the fit
    // recomputed. The guides are then pulled back inside the new rectangle.
    if (m_display.Create(m_work.width, m_work.height) && m_work.ToBGRA8(&m_display)) {
      m_rcPicture = FitPicture(m_display.width, m_display.height);
      m_nGuideX = std::clamp<int32_t>(m_nGuideX, m_rcPicture.left, std::max(m_rcPicture.left, m_rcPicture.right - 1));
      m_nGuideY = std::clamp<int32_t>(m_nGuideY, m_rcPicture.top, std::max(m_rcPicture.top, m_rcPicture.bottom - 1));
      m_bShownStale = 1;
    }
  }
  // The mark holds one request however many slider moves came in. RunAlgorithm reads the slider
  // afresh, so a single run catches up with the latest value.
  if (m_bRerunPending && !IsClosing()) {
    m_bRerunPending = 0;
    g_algorithmClient.Set(this, (uint64_t)(uint32_t)m_liveKey.load());
    RunAlgorithm();
  }
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

// ---------------------------------------------------------------------------------------
// Barrel

CBarrelDistortDlg::CBarrelDistortDlg() {
  // Must be set before OnInitDialog, which uses it to check that the icon strip is long enough.
  m_nIconBase = 2;
  m_barrelParams.size = sizeof(BarrelDistortParams);
  m_barrel.m_params.size = sizeof(BarrelDistortParams);
}

CBarrelDistortDlg::~CBarrelDistortDlg() = default;

int CBarrelDistortDlg::OnInitDialog() {
  if (!CFreeRotateDlg::OnInitDialog()) return 0;
  // The base class has already failed if there is no slider, so the pointer is good here. This
  // replaces the range in tenths of a degree with whole steps.
  m_slider->SetRange(-100, 100, 0, 1, u"");
  CopyStringCut(m_caption, 256, LookupString(u"Correct Barrel Distort"));
  (void)RenderCaption();
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
  return 1;
}

// Fills its own record and leaves m_params alone; the base class reaches it through Record(). A
// slider value of 40 is stored as -0.4.
CAlgorithm* CBarrelDistortDlg::PrepareRun(int32_t crop) {
  m_barrelParams = BarrelDistortParams{};
  m_barrelParams.size = sizeof(BarrelDistortParams);
  // The slider's +100 is a full barrel correction, stored as -1.0.
  m_barrelParams.amount = SliderValue() / -100;
  m_barrelParams.crop = crop;
  return &m_barrel;
}

int CBarrelDistortDlg::HistoryKind() const { return kHistoryDocument; }
uint16_t CBarrelDistortDlg::AlgorithmIdOf() const { return ALG_BARREL_DISTORT; }

int RunFreeRotateDialog() { return RunModalDialog<CFreeRotateDlg>(kFreeRotateTemplate); }

// Uses the same template as the rotation dialog; OnInitDialog adapts the range and caption.
int RunBarrelDistortDialog() { return RunModalDialog<CBarrelDistortDlg>(kFreeRotateTemplate); }
