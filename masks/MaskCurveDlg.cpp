/*
 * Bends the alpha of the working picture by a curve, inside a soft selection, while the view shows
 * the result. OnInitDialog sets up a straight curve, copies the selection's box into m_backup and
 * switches the view to the matte. Each curve change then runs ApplyCurve, which computes from that
 * copy and writes into the working picture. OnOK therefore has no pixels to copy, while OnCancel
 * writes the saved alphas back.
 */
#include "masks/MaskCurveDlg.h"

#include <algorithm>
#include <mutex>

#include "core/ImageParallel.h"
#include "masks/MaskImageSet.h"
#include "masks/MaskView.h"
#include "masks/ModifySelectTool.h"

CMaskCurveDlg::~CMaskCurveDlg() {
  m_histogramImage.Free();
  m_backup.Free();
}

MaskImageSet* CMaskCurveDlg::ImageSet() const { return m_pView ? m_pView->m_pImageSet : nullptr; }

int CMaskCurveDlg::OnInitDialog() {
  if (!m_pView || !m_pSelection || !m_pWorking) return 0;
  if (!CDialogSprite::OnInitDialog()) return 0;
  CDialogControl* place = GetControl(kMaskCurvePlaceId);
  if (!place || !m_curveBox.Create(this, nullptr, kMaskCurveBoxId, place->Bounds(), 2)) return 0;
  AddChild(&m_curveBox);
  {
    std::lock_guard<std::recursive_mutex> g(m_curveBox.m_lock);
    m_curveBox.m_nCurveMode = kCurveMode16;
    m_curveBox.m_nAxisKind = kCurveAxis16;
    m_curveBox.m_nRangeMin = 0;
    m_curveBox.m_nRangeMax = 65535;
    m_curveBox.m_points.clear();
    // End points at (0, 0) and (65535, 65535) make the starting curve a straight diagonal, which
    // maps an alpha to itself.
    for (int32_t v : {0, 65535}) {
      CurvePoint p;
      InitCurvePoint(&p);
      p.x = p.y = v;
      p.kind = kCurvePointEnd;
      m_curveBox.m_points.push_back(p);
    }
  }
  m_curveBox.BuildHistogram();
  m_curveBox.BuildCurveLut(1);
  // The backup comes before the view mode is touched, so an empty selection or missing memory
  // leaves the view as it was.
  if (!BackupSelectedArea()) return 0;
  FillHistogramImage();
  m_nSavedViewMode = m_pView->m_nViewMode.load();
  m_bViewModeSet = 1;
  m_pView->m_nViewMode = kMaskViewMatte;
  m_pView->Refresh();
  return 1;
}

int CMaskCurveDlg::BackupSelectedArea() {
  const ImageMask8* sel = m_pSelection;
  if (!sel || sel->IsEmpty() || !m_pWorking || m_pWorking->IsEmpty() || sel->width != m_pWorking->width ||
      sel->height != m_pWorking->height)
    return 0;
  ImageRect box{};
  if (!MaskBounds(*sel, &box)) return 0;
  m_x0 = box.left, m_y0 = box.top, m_x1 = box.right, m_y1 = box.bottom;
  const int32_t w = m_x1 - m_x0, h = m_y1 - m_y0;
  if (!m_histogramImage.Create(w, h) || !m_backup.Create(w, h)) return 0;
  for (int32_t y = 0; y < h; ++y)
    std::copy_n(m_pWorking->Pixel(m_x0, m_y0 + y), (size_t)w * 4, m_backup.Row(y));
  return 1;
}

void CMaskCurveDlg::FillHistogramImage() {
  const int32_t w = m_histogramImage.width, h = m_histogramImage.height;
  for (int32_t y = 0; y < h; ++y) {
    const uint16_t* s = m_pWorking->Pixel(m_x0, m_y0 + y);
    uint16_t* d = m_histogramImage.Row(y);
    // Alpha goes into all four channels, so the histogram shows the matte whichever channel it
    // counts.
    for (int32_t x = 0; x < w; ++x, s += 4, d += 4) d[0] = d[1] = d[2] = d[3] = s[3];
  }
  m_curveBox.m_pHistogramImage = &m_histogramImage;
  {
    std::lock_guard<std::recursive_mutex> g(m_curveBox.m_lock);
    m_curveBox.BuildHistogram();
  }
  m_curveBox.m_fullRedraw = 1;
}

void CMaskCurveDlg::ApplyCurve() {
  if (!m_pWorking || m_backup.IsEmpty()) return;
  std::vector<uint16_t> lut;
  {
    // The table is copied under the curve box's lock, which is released before the image set's
    // lock is taken, so this method never holds both.
    std::lock_guard<std::recursive_mutex> g(m_curveBox.m_lock);
    lut = m_curveBox.m_lut;
  }
  if (lut.size() < (size_t)kCurveLutSize) return;
  const int32_t w = m_backup.width;
  MaskImageSet* set = ImageSet();
  {
    std::unique_lock<std::recursive_mutex> g;
    if (set) g = std::unique_lock<std::recursive_mutex>(set->m_lock);
    ForEachRowBand(m_backup.height, w, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* m = m_pSelection->Row(m_y0 + y) + m_x0;
        const uint16_t* b = m_backup.Row(y);
        uint16_t* d = m_pWorking->Pixel(m_x0, m_y0 + y);
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t mv = m[x];
          if (!mv) continue;
          // Starting from the backup's alpha keeps successive curve changes from piling up. With m
          // = 51, b = 10000 and L[b] = 20000 the result is (204 x 10000 + 51 x 20000) / 255 =
          // 12000; the largest sum, 255 x 65535, fits 32 bits.
          const uint32_t bv = b[(size_t)x * 4 + 3];
          d[(size_t)x * 4 + 3] = (uint16_t)(((255 - mv) * bv + mv * lut[bv]) / 255);
        }
      }
    });
  }
  if (set) set->m_bRedraw = 1;
}

int CMaskCurveDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_CURVE_CHANGED && msg.sender == &m_curveBox) {
    ApplyCurve();
    return 1;
  }
  return CDialogSprite::OnNotify(msg);
}

void CMaskCurveDlg::RestoreViewMode() {
  // The flag lets the saved mode be put back only once, and not at all when the dialog never got
  // as far as changing it.
  if (!m_pView || !m_bViewModeSet) return;
  m_bViewModeSet = 0;
  m_pView->m_nViewMode = m_nSavedViewMode;
  m_pView->Refresh();
}

void CMaskCurveDlg::OnOK() {
  RestoreViewMode();
  if (UpdateData(1)) m_result = 1;
}

void CMaskCurveDlg::OnCancel() {
  // Without a backup ApplyCurve changed nothing, so there is nothing to undo. Alpha alone is
  // written back because the curve touches no other channel.
  if (m_pWorking && !m_backup.IsEmpty()) {
    MaskImageSet* set = ImageSet();
    {
      std::unique_lock<std::recursive_mutex> g;
      if (set) g = std::unique_lock<std::recursive_mutex>(set->m_lock);
      for (int32_t y = 0; y < m_backup.height; ++y) {
        const uint16_t* b = m_backup.Row(y);
        uint16_t* d = m_pWorking->Pixel(m_x0, m_y0 + y);
        for (int32_t x = 0; x < m_backup.width; ++x) d[(size_t)x * 4 + 3] = b[(size_t)x * 4 + 3];
      }
    }
    if (set) set->m_bRedraw = 1;
  }
  RestoreViewMode();
  m_result = 2;
}
