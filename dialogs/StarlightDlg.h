// Starlight (template 172): star shapes stamped on the small bright points of the photo, in the
// photo's own colours or in rainbow rings, with a radius, an amount, a highlight threshold and a
// rotation of the star.
//
// The record carries a pointer to the star mask, which lives in the dialog, so OK records a
// plain layer step that no scheme can replay.
#pragma once
#include <cstdint>

#include "algorithms/filters/Starlight.h"
#include "core/ImageBuffer.h"
#include "dialogs/FilterDialog.h"
#include "ui/controls/PanelSprite.h"
#include "ui/controls/Slider.h"

constexpr int32_t kStarlightTemplate = 172;
constexpr int32_t kStarRadiusId = 1130;
constexpr int32_t kStarHighlightId = 1140;
constexpr int32_t kStarAmountId = 1118;
constexpr int32_t kStarShapePlaceId = 1121;
constexpr int32_t kStarRotationId = 1149;
constexpr int32_t kStarOriginalId = 1150;
constexpr int32_t kStarColorfulId = 1151;
constexpr int32_t kStarPanelId = 9990;
// starlight.png of the skin: 6 cells of 128 x 128.
constexpr int32_t kStarShapeCount = 6;
constexpr int32_t kStarShapeCell = 128;

class CStarlightDlg : public CFilterDialog {
 public:
  CStarlightDlg();
  ~CStarlightDlg() override;

  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;
  void RunAlgorithm() override;
  void OnApply() override;
  void OnAlgorithmDone(int32_t jobId, int64_t result) override;

  // The checked shape and the radio of the colour mode.
  void UpdateChecks();
  // Fills the record from the controls and makes the star mask. 0 when the mask cannot be made.
  int FillParams();

  CStarlight m_algorithm;
  StarlightParams m_params;
  ImageMask8 m_starMask;
  CPanelSprite m_shapePanel;
  ImageList m_stars;  // the 128-pixel cells
  CSliderSprite* m_pRadius = nullptr;  // the template's, not owned
  CSliderSprite* m_pHighlight = nullptr;
  CSliderSprite* m_pAmount = nullptr;
  CSliderSprite* m_pRotation = nullptr;
  int32_t m_nIconCell = 0;
  int32_t m_nShape = 4;
  int32_t m_nColorMode = 0;  // 0 the photo's colours, 1 colourful
};

// Opens the starlight dialog on the current editor page; the dialog's result (0 when it could not
// open).
int RunStarlightDialog();
