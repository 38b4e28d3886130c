// A page-sized dialog that shows the current layer beside three variants of it in a 2 x 2
// grid of views at one common amount, and lets the user pick one by clicking its view. The
// variants are computed on small copies (at most 1280 pixels on the long side), one job at a
// time, chained by the job ends and restarted from the first on every amount change; only
// the chosen variant is rendered at full size, on OK. Subclasses say what the variants are.
//
// Window thread, except Draw (render thread, under the lock).
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"
#include "dialogs/AlgorithmDialog.h"
#include "ui/controls/Overlay.h"
#include "ui/controls/PicView.h"
#include "ui/controls/Slider.h"
#include "ui/controls/StaticText.h"

constexpr int32_t kCompareTemplate = 160;
constexpr int32_t kCompareMargin = 50;
constexpr int32_t kCompareFirstViewId = 9990;
constexpr int32_t kCompareCheckMarkId = 9995;
constexpr int32_t kCompareAmountId = 9996;
constexpr int32_t kCompareFinalJob = 5;
constexpr int32_t kCompareMaxThumb = 1280;
constexpr int32_t kCompareVariants = 4;

// The thumbnail size for a picture of w x h: at most kCompareMaxThumb on the long side, the
// picture's own size when it fits.
struct CompareSize {
  int32_t cx = 0, cy = 0;
};
CompareSize CompareThumbnailSize(int32_t w, int32_t h);

class CCompareDlg : public CAlgorithmDialog {
 public:
  CCompareDlg();
  ~CCompareDlg() override;

  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;
  void RunAlgorithm() override;
  void OnAlgorithmDone(int32_t jobId, int64_t result) override;

  // n = 1..3: a thumbnail variant (job n); n = kCompareFinalJob: the chosen variant on the
  // whole layer into m_resultImage.
  virtual void ComputeVariant(int32_t n) { (void)n; }
  // After the chosen variant reached the layer: records it and ends the dialog.
  virtual void FinishVariant() {}
  // The title key of variant n.
  virtual const char16_t* VariantTitle(int32_t n) const;

  int PrepareThumbnails();
  void PlaceCheckMark();
  // The amount as the records take it: slider value / scale, truncated.
  int32_t Amount() const;

  CSPicView m_views[kCompareVariants];
  ImageBGRA16 m_thumbs[kCompareVariants];
  ImageBGRA16 m_resultImage;  // the chosen variant at full size
  CSOverlay m_checkMark;
  ImageBGRA8 m_checkPicture;
  int32_t m_nSelected = 0;
  CSliderSprite m_amount;
  CSStaticText m_amountLabel;
  ImageBGRA16* m_pLayerPicture = nullptr;
  // The full-size render runs: the amount and the choice are frozen.
  int32_t m_bFinalRun = 0;

 protected:
  void EnableOk(int enabled);
};
