// Free rotation (template 141) and, with another algorithm, barrel/pincushion correction: the
// whole turned or corrected picture previewed on black with two draggable straightness guides,
// an optional crop to the largest clean rectangle, and a full-size run on OK that replaces the
// layer, gives the document the new size and drops the selections.
//
// Previews write into the dialog's own working copy (job 1); the layer changes only when the
// final run (job 100) succeeded. Window thread, except Draw (render thread, under the lock).
#pragma once
#include <cstdint>

#include "algorithms/geometry/Rotate.h"
#include "core/ImageBuffer.h"
#include "dialogs/AlgorithmDialog.h"
#include "ui/controls/Slider.h"

constexpr int32_t kFreeRotateTemplate = 141;
constexpr int32_t kFreeRotateSeparatorId = 1057;
constexpr int32_t kFreeRotateSliderId = 1058;
constexpr int32_t kFreeRotateAutoCropId = 1059;
constexpr int32_t kFreeRotatePreviewJob = 1;
constexpr int32_t kFreeRotateFinalJob = 100;
constexpr int32_t kFreeRotateMargin = 50;

class CFreeRotateDlg : public CAlgorithmDialog {
 public:
  CFreeRotateDlg();
  ~CFreeRotateDlg() override;

  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int Draw(uint32_t tick) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void OnCaptureLost() override;
  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;
  void RunAlgorithm() override;
  void OnAlgorithmDone(int32_t jobId, int64_t result) override;

  // Draws m_display fitted into the preview area (render thread, under the lock).
  void DrawPicture();
  // Slider value / scale.
  double SliderValue() const;
  // The picture's place in the preview area for a picture of w x h.
  RECT FitPicture(int32_t w, int32_t h) const;

  CRotate m_rotate;
  RotateParams m_params{};
  ImageBGRA16* m_pLayerPicture = nullptr;
  ImageBGRA16 m_work;
  ImageBGRA8 m_display;  // under the lock
  ImageBGRA8 m_shown;    // m_display at the picture's size on screen; under the lock
  int32_t m_bShownStale = 1;
  CSliderSprite* m_slider = nullptr;
  uint32_t m_bAutoCrop = 1;
  ImageList m_icons;
  int32_t m_nIconBase = 0;
  RECT m_rcPreviewArea{};
  RECT m_rcPicture{};
  int32_t m_nGuideX = 0, m_nGuideY = 0;
  int32_t m_nDragGuide = 0;
  int32_t m_bFinalRun = 0;

 protected:
  // The algorithm and its record for a run with |crop|.
  virtual CAlgorithm* PrepareRun(int32_t crop);
  virtual const void* Record() const { return &m_params; }
  virtual const char16_t* HistoryKey() const { return u"hisRotate"; }
  virtual int HistoryKind() const;
  virtual uint16_t AlgorithmIdOf() const;
  // Layer, size, alpha and selections after a successful final run. 1, or 0 when the copy failed.
  int TakeResult();
};

class CBarrelDistortDlg : public CFreeRotateDlg {
 public:
  CBarrelDistortDlg();
  ~CBarrelDistortDlg() override;
  int OnInitDialog() override;

  CBarrelDistort m_barrel;
  BarrelDistortParams m_barrelParams{};

 protected:
  CAlgorithm* PrepareRun(int32_t crop) override;
  const void* Record() const override { return &m_barrelParams; }
  const char16_t* HistoryKey() const override { return u"hisBarrel"; }
  int HistoryKind() const override;
  uint16_t AlgorithmIdOf() const override;
};

// The dispatch's entries: build from template 141, run modally; the result (0 when it could not open).
int RunFreeRotateDialog();
int RunBarrelDistortDialog();
