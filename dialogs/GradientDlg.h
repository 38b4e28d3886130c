// The graduated filter (template 176): an exposure change (black-and-white mode) or a colour
// tint (colour mode) that fades across the picture at an angle. A colour bar sets where the fade
// starts and ends; a round diagram shows the filter as it would look in front of the lens.
// Recorded as a replayable step.
#pragma once
#include <cstdint>

#include "algorithms/filters/GradientFilter.h"
#include "dialogs/FilterDialog.h"
#include "dialogs/RGBBlender.h"
#include "ui/controls/PanelSprite.h"
#include "ui/controls/Slider.h"
#include "ui/dialogs/ColorPicker.h"

constexpr int32_t kGradientTemplate = 176;
constexpr int32_t kGradientBlackWhiteId = 1150;
constexpr int32_t kGradientColorId = 1151;
constexpr int32_t kGradientExposureId = 1164;
constexpr int32_t kGradientColorPlaceId = 1165;
constexpr int32_t kGradientAmountId = 1118;
constexpr int32_t kGradientRotationId = 1149;
constexpr int32_t kGradientBarPlaceId = 1168;
constexpr int32_t kGradientDiagramPlaceId = 1099;
constexpr int32_t kGradientBarId = 9990;
constexpr int32_t kGradientPanelId = 9991;
constexpr int32_t kGradientFromItem = 9001;
constexpr int32_t kGradientToItem = 9002;

class CGradientDlg : public CFilterDialog {
 public:
  CGradientDlg();
  ~CGradientDlg() override;

  int Draw(uint32_t tick) override;
  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;
  void RunAlgorithm() override;
  void OnApply() override;

  virtual ColorBGRA16 ChooseColor(ColorBGRA16 color) { return PickColor(color); }
  // Swatches, radios and which controls the mode enables.
  void UpdateControls();
  void SetMode(int32_t mode);
  // The diagram for the current settings into m_diagram.
  void DrawDiagram();
  void FillParams();

  CGradientFilter m_algorithm;
  GradientFilterParams m_params;
  CSliderSprite* m_pExposure = nullptr;  // the template's, not owned
  CSliderSprite* m_pAmount = nullptr;
  CSliderSprite* m_pRotation = nullptr;
  RECT m_diagramRect{};
  ImageBGRA8 m_diagram;  // under the sprite's lock
  CColorBlender m_blender;  // holds the current start and end colours
  CPanelSprite m_colorPanel;
  ImageBGRA8 m_swatches[2];
  int32_t m_nMode = 1;  // 1 black and white, 0 colour
  ColorBGRA16 m_keptStart{0, 0, 65535, 65535};  // red
  ColorBGRA16 m_keptEnd{65535, 0, 0, 65535};    // blue
};

int RunGradientDialog();
