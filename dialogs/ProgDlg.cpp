/*
 * Runs one algorithm modally and settles what the target picture holds afterwards. OnInitDialog
 * shapes the box, picks the target and copies it into m_backup before requesting the run; the
 * algorithm then reads the backup and writes the target. On success the backup is blended back
 * where the document's selection calls for it, and on failure or cancel it is copied back whole.
 * m_backup must therefore stay unchanged from the start of the job until the box has ended.
 */
#include "dialogs/ProgDlg.h"

#include <algorithm>

#include "algorithms/framework/AlgorithmThread.h"
#include "core/ImageParallel.h"
#include "core/QWDoc.h"
#include "platform/Sync.h"
#include "ui/skin/SkinRenderer.h"

// The pointers are only stored: the caption is copied in OnInitDialog and the parameters are
// passed on in RunAlgorithm, so the caller's data must outlive this constructor.
CProgDlg::CProgDlg(CAlgorithm* algorithm, const void* params, const char16_t* caption, ImageBGRA16* target)
    : m_pAlgorithm(algorithm), m_pParams(params), m_pszCaption(caption), m_pGivenTarget(target) {
  m_nProgress = 0;
  m_bRecordHistory = 1;
}

CProgDlg::~CProgDlg() { m_backup.Free(); }

int CProgDlg::OnInitDialog() {
  if (!CAlgorithmDialog::OnInitDialog()) return 0;
  BindCurrentImage();
  // A box of its own size around the template's centre.
  const RECT b = Bounds();
  const int32_t cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
  // For a template spanning 0 to 400 across and 0 to 200 down, the centre is (200, 100) and the
  // box goes to (50, 60).
  SetBounds(cx - kProgWidth / 2, cy - 40, kProgWidth, kProgHeight);
  m_width = kProgWidth;
  m_height = kProgHeight;
  m_closeButton.SetBounds(kProgWidth - 32, 1, 31, 31);
  for (int32_t id : {1, 2})
    if (CDialogControl* c = GetControl(id)) c->ShowSprite(0);
  m_progressRect = RECT{10, 40, 290, 60};
  if (m_pszCaption) {
    CopyStringCut(m_caption, 256, m_pszCaption);
    ImageBGRA8 text;
    // The text is drawn into a local picture first, so m_lock is held just for the exchange.
    if (!GetSkinRenderer().RenderTextLocked(m_caption, &text, nullptr, 0, kProgCaptionWidth)) return 0;
    platform::CriticalLock g(m_lock);
    m_captionImage.Free();
    m_captionImage = text;
  } else {
    platform::CriticalLock g(m_lock);
    m_caption[0] = 0;
    m_captionImage.Free();
  }
  m_fullRedraw = 1;
  m_pTarget = m_pGivenTarget;
  if (!m_pTarget && m_pDoc) {
    if (CQWLayer* layer = m_pDoc->GetCurrentLayer()) m_pTarget = &layer->pixels;
  }
  // The copy has to be complete before the run is requested, since it is both the job's input and
  // the way back; if it fails, the box does not open.
  if (m_pTarget && !m_backup.CopyFrom(m_pTarget)) return 0;
  // Nothing to run: the box does not open.
  if (!m_pAlgorithm) return 0;
  RequestRun();
  return 1;
}

void CProgDlg::RunAlgorithm() {
  if (IsClosing() || !m_pAlgorithm) return;
  // Without a target the algorithm works on the pictures its owner gave it.
  ImageBGRA16* source = m_pTarget ? &m_backup : m_pAlgorithm->m_pSource;
  ImageBGRA16* dest = m_pTarget ? m_pTarget : m_pAlgorithm->m_pDest;
  if (StartJob(m_pAlgorithm, source, dest, m_pParams, 0)) return;
  // No thread to run it: nothing changed, the box ends as cancelled.
  StopTakingJobEnds();
  g_algorithmClient.Clear();
  // RunProgressDialog turns every result other than 1 into 0, so the caller sees a failed run.
  m_result = 2;
}

void CProgDlg::RestoreTarget() {
  if (!m_pTarget || m_backup.IsEmpty()) return;
  CQWLayer* layer = nullptr;
  if (m_pDoc) {
    // The layer is looked up again from the picture's address. A target that is no layer of the
    // document gives a negative index and is restored without a lock.
    const int index = m_pDoc->FindLayerByImage(m_pTarget);
    layer = index >= 0 ? m_pDoc->GetLayer(index) : nullptr;
  }
  if (layer) {
    platform::CriticalLock g(layer->lock);
    (void)m_pTarget->CopyFrom(&m_backup);
  } else {
    (void)m_pTarget->CopyFrom(&m_backup);
  }
}

void CProgDlg::OnAlgorithmDone(int32_t, int64_t result) {
  if (IsClosing()) return;
  if (result == 0) {
    RestoreTarget();
    // Calls the base version because this class's own OnCancel would restore the target a second
    // time.
    CAlgorithmDialog::OnCancel();
    return;
  }
  if (m_pDoc) {
    // An empty selection means no mask, and the result stays as the algorithm wrote it.
    if (!m_pDoc->selection.IsEmpty()) WriteBackThroughMask(&m_pDoc->selection);
    m_pDoc->changed = 1;
  }
  g_algorithmThread.WaitWhileBusy();
  g_algorithmClient.Clear();
  (void)UpdateData(1);
  StopTakingJobEnds();
  m_result = 1;
}

void CProgDlg::OnCancel() {
  // A job end still queued for the box is dropped from here on (the base stops taking them).
  CAlgorithmDialog::OnCancel();
  RestoreTarget();
}

void CProgDlg::WriteBackThroughMask(const ImageMask8* mask) {
  ImageBGRA16* result = m_pTarget;
  // The mask is indexed in document coordinates, so it must have exactly the document's size.
  if (!mask || mask->IsEmpty() || !m_pDoc || mask->width != m_pDoc->width || mask->height != m_pDoc->height) return;
  if (!result || result->IsEmpty() || m_backup.IsEmpty() || result->pixelCount != m_backup.pixelCount) return;
  int32_t ox = 0, oy = 0;
  const int index = m_pDoc->FindLayerByImage(result);
  if (CQWLayer* layer = index >= 0 ? m_pDoc->GetLayer(index) : nullptr) {
    // The layer's position turns its pixels into document coordinates: with x = 30, column 5 reads
    // mask column 35. A target that is no layer is taken to lie at (0, 0).
    ox = layer->x;
    oy = layer->y;
  }
  const int32_t w = result->width;
  // Bands can run in parallel because each writes only its own rows of the result.
  ForEachRowBand(result->height, w, [&](int32_t y0, int32_t y1) {
    for (int32_t r = y0; r < y1; r++) {
      const int32_t dy = oy + r;
      if (dy < 0 || dy >= mask->height) continue;
      uint16_t* res = result->Row(r);
      const uint16_t* bef = m_backup.Row(r);
      const uint8_t* m = mask->Row(dy);
      for (int32_t c = 0; c < w; c++) {
        const int32_t dx = ox + c;
        // Pixels that fall outside the document have no mask value and keep the result.
        if (dx < 0 || dx >= mask->width) continue;
        const int32_t v = m[dx];
        if (v == 255) continue;
        uint16_t* p = res + (size_t)c * 4;
        const uint16_t* q = bef + (size_t)c * 4;
        if (v == 0) {
          for (int k = 0; k < 4; k++) p[k] = q[k];
          continue;
        }
        // With p = 1000, q = 2020 and v = 204 this adds 1020 * 51 / 255 = 204 and gives 1204. The
        // signed arithmetic lets the colour move down as well, and the product fits 32 bits. Alpha
        // keeps the result's value here.
        for (int k = 0; k < 3; k++) p[k] = (uint16_t)((int32_t)p[k] + ((int32_t)q[k] - (int32_t)p[k]) * (255 - v) / 255);
      }
    }
  });
}

int RunProgressDialog(CProgDlg& dialog) {
  RECT rect{};
  if (!dialog.Create(kProgTemplate, &rect)) {
    dialog.Destroy(0);
    dialog.m_backup.Free();
    return 0;
  }
  // DoModal destroys the box when its loop ends.
  const int result = dialog.DoModal();
  // The backup is freed at once, because a box built by the caller may live on after the run.
  dialog.m_backup.Free();
  return result == 1 ? 1 : 0;
}

int RunWithProgress(CAlgorithm* algorithm, const void* params, const char16_t* caption, ImageBGRA16* target) {
  CProgDlg dialog(algorithm, params, caption, target);
  return RunProgressDialog(dialog);
}
