// Image size (template 152): a new width and height for the whole document, one of five
// methods, and the advanced method's detail and sharpening. No preview: OK runs one document
// resize on the algorithm thread (job 100) and records a replayable whole-document step.
#pragma once
#include <cstdint>

#include "algorithms/geometry/ImageSize.h"
#include "dialogs/AlgorithmDialog.h"
#include "ui/controls/Menu.h"

constexpr int32_t kImageSizeTemplate = 152;
constexpr int32_t kImageSizeWidthId = 1001;
constexpr int32_t kImageSizeHeightId = 1002;
constexpr int32_t kImageSizeKeepId = 1011;
constexpr int32_t kImageSizeMethodId = 1069;
constexpr int32_t kImageSizeSeparatorId = 1057;
constexpr int32_t kImageSizeDetailsId = 1071;
constexpr int32_t kImageSizeSharpenId = 1072;
constexpr int32_t kImageSizeClearEdgeId = 1076;
constexpr int32_t kImageSizeMenuId = 10070;
constexpr int32_t kImageSizeJob = 100;
constexpr int32_t kImageSizeMaxSide = 32768;
// Above this many pixels the user is asked first.
constexpr int64_t kImageSizeLargePixels = 30000000;

class CImageSizeDlg : public CAlgorithmDialog {
 public:
  CImageSizeDlg();
  ~CImageSizeDlg() override;

  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;
  void SetInitialFocus() override;
  void RunAlgorithm() override;
  void OnAlgorithmDone(int32_t jobId, int64_t result) override;
  void OnCancel() override;

  void SelectMethod(int32_t method);
  void ShowMethodMenu();
  // The record as the controls stand (document pointer set).
  void FillParams();
  // The step of a finished resize.
  void RecordStep();

  int32_t m_nMethod = IMAGE_SIZE_ADVANCED;
  int32_t m_nWidth = 0, m_nHeight = 0;
  double m_dAspect = 1;
  uint32_t m_bKeepProportion = 1;
  uint32_t m_nDetails = 75;
  uint32_t m_nSharpen = 35;
  uint32_t m_bClearEdge = 1;
  RECT m_rcFull{};
  CSMenu m_methodMenu;
  CImageSize m_algorithm;
  ImageSizeParams m_params;
  int32_t m_bResizeStarted = 0;
  int32_t m_nStartWidth = 0, m_nStartHeight = 0;  // the document's size when the resize began
  int32_t m_bStepRecorded = 0;
};

// The dispatch's entry: template 152 on the current page; the result (0: it did not open).
int RunImageSizeDialog();
