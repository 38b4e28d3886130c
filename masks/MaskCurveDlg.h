// The matte curve: a curve over the matte values inside the re-matte tool's soft region, applied
// live while the view shows the matte. OK keeps the curve's matte; Cancel gives every pixel of
// the region's box its alpha back. Window thread only.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"
#include "dialogs/CurveBox.h"
#include "ui/dialogs/DialogSprite.h"

class CMaskView;
struct MaskImageSet;

constexpr int32_t kMaskCurveTemplate = 230;
constexpr int32_t kMaskCurveBoxId = 1001;
constexpr int32_t kMaskCurvePlaceId = 1123;

class CMaskCurveDlg : public CDialogSprite {
 public:
  ~CMaskCurveDlg() override;

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnOK() override;
  void OnCancel() override;

  // The box of the selection's non-zero bytes, and a copy of the working picture inside it.
  // 0 for an empty selection or missing memory.
  int BackupSelectedArea();
  // The box's alphas as a grey picture for the curve box's histogram.
  void FillHistogramImage();
  // alpha = ((255 - m) x b + m x L[b]) / 255 inside the selection, b the backup's alpha.
  void ApplyCurve();

  CCurveBox m_curveBox;
  int32_t m_x0 = 0, m_y0 = 0, m_x1 = 0, m_y1 = 0;
  ImageBGRA16 m_histogramImage;
  ImageBGRA16 m_backup;
  CMaskView* m_pView = nullptr;          // set by the caller
  ImageMask8* m_pSelection = nullptr;    // photo-sized; set by the caller
  ImageBGRA16* m_pWorking = nullptr;     // set by the caller
  int32_t m_nSavedViewMode = 0;
  int32_t m_bViewModeSet = 0;

 private:
  void RestoreViewMode();
  MaskImageSet* ImageSet() const;
};
