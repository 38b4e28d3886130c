/*
 * Drives a chain of preview jobs and one full-size job over the current layer. Opening the dialog
 * makes the thumbnails and sets the amount, which starts job 1; OnAlgorithmDone then starts jobs 2
 * and 3, or begins again at 1 if the amount changed meanwhile. OnOK waits for the previews, sets
 * m_bFinalRun to freeze the controls and renders into m_resultImage. The layer is written only
 * after that job succeeds, and FinishVariant follows.
 */
#include "dialogs/CompareDlg.h"

#include <algorithm>
#include <mutex>

#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/geometry/ImageSize.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "core/QWDoc.h"
#include "platform/Window.h"
#include "ui/host/RenderWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/SkinRenderer.h"

namespace {
constexpr int32_t kCheckSize = 64;
const char16_t* const kTitles[kCompareVariants] = {u"Original", u"ColorContrasty", u"SaturateImprove", u"PaintRGB"};
}  // namespace

CompareSize CompareThumbnailSize(int32_t w, int32_t h) {
  if (w <= kCompareMaxThumb && h <= kCompareMaxThumb) return CompareSize{w, h};
  // A picture of 4000 x 3000 becomes 1280 x 960, from 3000 * 1280 / 4000. The product is formed in
  // 64 bits so that a very long side cannot overflow it.
  if (h < w) return CompareSize{kCompareMaxThumb, (int32_t)((int64_t)h * kCompareMaxThumb / w)};
  return CompareSize{(int32_t)((int64_t)w * kCompareMaxThumb / h), kCompareMaxThumb};
}

CCompareDlg::CCompareDlg() = default;

CCompareDlg::~CCompareDlg() {
  // The render thread draws from these pictures under the same lock, so they are freed while it is
  // held.
  std::lock_guard<std::recursive_mutex> g(Lock());
  for (ImageBGRA16& t : m_thumbs) t.Free();
  m_resultImage.Free();
  m_checkPicture.Free();
}

const char16_t* CCompareDlg::VariantTitle(int32_t n) const {
  return n >= 0 && n < kCompareVariants ? kTitles[n] : u"";
}

int32_t CCompareDlg::Amount() const {
  // A scale below 1 is taken as 1, which rules out a division by zero. A value of 505 at scale 10
  // gives 50.
  const int32_t scale = std::max<int32_t>(1, m_amount.m_scale.load());
  return m_amount.m_value.load() / scale;
}

int CCompareDlg::OnInitDialog() {
  if (!CAlgorithmDialog::OnInitDialog()) return 0;
  BindCurrentImage();
  CQWLayer* layer = m_pDoc ? m_pDoc->GetLayer(m_pDoc->currentLayer) : nullptr;
  if (!layer || layer->pixels.IsEmpty()) return 0;
  // Points into the layer and is not owned; OnAlgorithmDone checks that it still belongs to the
  // current layer before writing through it.
  m_pLayerPicture = &layer->pixels;

  // Has to come before the layout below, which is computed from the dialog's width and height.
  FitToPageArea(kCompareMargin);
  CopyStringCut(m_caption, 256, LookupString(u"dlgVividColor"));
  if (!RenderCaption()) return 0;

  const int32_t W = m_width, H = m_height;
  if (CDialogControl* c = GetControl(1)) c->SetBounds(W / 2 - 110, H - 35, 100, 25);
  if (CDialogControl* c = GetControl(2)) c->SetBounds(W / 2 + 10, H - 35, 100, 25);
  if (!m_amountLabel.Create(this, kCompareAmountId, RECT{30, H - 38, 100, H - 15}, LookupString(u"dlgAmount"))) return 0;
  AddChild(&m_amountLabel);
  if (!m_amount.Create(this, nullptr, kCompareAmountId, RECT{100, H - 35, 300, H - 10}, 2)) return 0;
  AddChild(&m_amount);

  m_progressRect = RECT{10, H - 45, W - 10, H - 40};
  // With W = 1000 and H = 700 each view is 450 x 280: the columns start at 30 and 520, the rows at
  // 50 and 360. The lower row ends at 640, above the progress bar at 655.
  const int32_t vw = (W - 20) / 2 - 40, vh = (H - 80) / 2 - 30;
  const POINT at[kCompareVariants] = {{30, 50}, {W / 2 + 20, 50}, {30, (H - 10) / 2 + 15}, {W / 2 + 20, (H - 10) / 2 + 15}};
  for (int32_t i = 0; i < kCompareVariants; i++) {
    CSPicView& v = m_views[i];
    if (!v.Create(this, nullptr, kCompareFirstViewId + i, RECT{at[i].x, at[i].y, at[i].x + vw, at[i].y + vh}, 2))
      return 0;
    AddChild(&v);
    v.m_pictureCursor = (int32_t)platform::StandardCursor::Hand;
    v.m_clickNotify = 1;
  }

  auto* window = dynamic_cast<CRenderWindow*>(WindowHostOf(this));
  if (window) window->ShowBusy(nullptr);
  const int prepared = PrepareThumbnails();
  // The busy display is taken down before the result is checked, so a failure does not leave it on
  // screen.
  if (window) window->HideBusy();
  if (!prepared) return 0;

  {
    std::lock_guard<std::recursive_mutex> g(Lock());
    const char16_t* path = GetSkinRenderer().MakeSkinFilePath(u"bigcheck.png");
    if (!path[0] || !m_checkPicture.LoadFile(path)) return 0;
  }
  // Placed at level 5 against 2 for the views, so that the mark lies over the chosen picture.
  if (!m_checkMark.Create(this, nullptr, kCompareCheckMarkId, RECT{0, 0, kCheckSize, kCheckSize}, 5)) return 0;
  AddChild(&m_checkMark);
  m_checkMark.SetContent(&m_checkPicture, nullptr);
  PlaceCheckMark();
  // Setting the amount with notification starts the chain of thumbnail runs.
  m_amount.SetPosition(50, 1);
  return 1;
}

int CCompareDlg::PrepareThumbnails() {
  if (!m_pLayerPicture || m_pLayerPicture->IsEmpty()) return 0;
  const ImageBGRA16& src = *m_pLayerPicture;
  const CompareSize s = CompareThumbnailSize(src.width, src.height);
  {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (s.cx != src.width || s.cy != src.height) {
      CImageSize resizer;
      if (!resizer.ResampleBicubic(&src, &m_thumbs[0], s.cx, s.cy)) return 0;
    } else if (!m_thumbs[0].CopyFrom(&src)) {
      return 0;
    }
    // The variants start as copies of the original, so every view has a picture of the right size
    // before its job ends.
    for (int32_t i = 1; i < kCompareVariants; i++)
      if (!m_thumbs[i].CopyFrom(&m_thumbs[0])) return 0;
  }
  for (int32_t i = 0; i < kCompareVariants; i++) m_views[i].SetImage16(&m_thumbs[i], LookupString(VariantTitle(i)));
  return 1;
}

void CCompareDlg::PlaceCheckMark() {
  const RECT v = m_views[std::clamp(m_nSelected, 0, kCompareVariants - 1)].Bounds();
  m_checkMark.SetBounds(v.left + 30, v.top + 60, kCheckSize, kCheckSize);
  m_checkMark.m_fullRedraw = 1;
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

void CCompareDlg::EnableOk(int enabled) {
  CDialogControl* c = GetControl(1);
  if (!c) return;
  c->m_acceptsInput = enabled ? 1 : 0;
  c->m_fullRedraw = 1;
  c->InvalidateRect(RECT{}, 1);
}

int CCompareDlg::OnNotify(const SpriteMessage& msg) {
  // While the full-size render runs, clicks and amount changes are ignored here, so the choice and
  // the amount stay as they were on OK.
  if (msg.id == SM_PICVIEW_NOTIFY && !m_bFinalRun) {
    for (int32_t i = 0; i < kCompareVariants; i++) {
      if (msg.sender != &m_views[i]) continue;
      if (msg.wParam == 1) {
        m_nSelected = i;
        PlaceCheckMark();
      } else if (msg.wParam == 0) {
        // All four views show the same part at the same zoom.
        for (int32_t j = 0; j < kCompareVariants; j++) {
          // The sender already has the right zoom, and a zoom of 0 or less is not passed on to the
          // other views.
          if (j == i || m_views[i].Zoom() <= 0) continue;
          m_views[j].CopyZoomFrom(&m_views[i]);
          m_views[j].m_fullRedraw = 1;
          m_views[j].InvalidateRect(RECT{}, 1);
        }
      }
      break;
    }
  } else if (msg.id == SM_VALUE_CHANGED && msg.sender == &m_amount && !m_bFinalRun) {
    RequestRun();
  }
  return CAlgorithmDialog::OnNotify(msg);
}

void CCompareDlg::RunAlgorithm() {
  if (m_bFinalRun) return;
  ComputeVariant(1);
}

void CCompareDlg::OnAlgorithmDone(int32_t jobId, int64_t result) {
  if (jobId == kCompareFinalJob) {
    m_bFinalRun = 0;
    int taken = 0;
    if (result && m_pDoc && m_pLayerPicture) {
      // The document is locked before the layer, and it stays locked while the layer is looked up
      // and written.
      std::lock_guard<std::recursive_mutex> docLock(m_pDoc->lock);
      CQWLayer* layer = m_pDoc->GetLayer(m_pDoc->currentLayer);
      // The result is taken only if the current layer is still the one the dialog opened on and
      // has the same size; otherwise it counts as a failure.
      if (layer && &layer->pixels == m_pLayerPicture && m_resultImage.width == m_pLayerPicture->width &&
          m_resultImage.height == m_pLayerPicture->height) {
        std::lock_guard<std::recursive_mutex> layerLock(layer->lock);
        taken = m_pLayerPicture->CopyFrom(&m_resultImage);
      }
    }
    if (!taken) {
      // The layer keeps its picture; the user may try again or cancel.
      AppShowMessage(LookupString(u"algorithmerror"), 0, 4);
      EnableOk(1);
      return;
    }
    FinishVariant();
    return;
  }
  if (!result) AppShowMessage(LookupString(u"algorithmerror"), 0, 4);
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
  if (jobId >= 1 && jobId < kCompareVariants) {
    m_views[jobId].m_fullRedraw = 1;
    m_views[jobId].InvalidateRect(RECT{}, 1);
  }
  // A closing dialog or a pending final render ends the preview chain here.
  if (IsClosing() || m_bFinalRun) return;
  if (m_bRerunPending) {
    // The amount changed meanwhile: all three again, from the first.
    m_bRerunPending = 0;
    g_algorithmClient.Set(this, (uint64_t)(uint32_t)m_liveKey.load());
    RunAlgorithm();
    return;
  }
  // Job 3 ends the chain. A failed job has already shown its message and does not keep the next
  // variant from being computed.
  if (jobId == 1 || jobId == 2) ComputeVariant(jobId + 1);
}

void CCompareDlg::OnOK() {
  if (m_bFinalRun) return;
  EnableOk(0);
  // Previews must be finished before the final job starts, and clearing the pending flag
  // afterwards drops any restart they left behind.
  WaitForRuns(0);
  m_bRerunPending = 0;
  // Set before the job starts because its end clears the flag again. With the original chosen it
  // stays 0, so the check below does not take the absence of a job for an error.
  m_bFinalRun = m_nSelected != 0;
  ComputeVariant(kCompareFinalJob);
  if (m_bFinalRun && JobsInFlight() == 0) {
    // Nothing was started: no picture to take.
    m_bFinalRun = 0;
    AppShowMessage(LookupString(u"algorithmerror"), 0, 4);
    EnableOk(1);
  }
}
