// The tone maker (template 161): the colour channels mixed into a grey in the proportions of a
// three-segment bar, then tinted by reference colours for the shadows, midtones and highlights,
// with a strip that shows the toning from black to white. Recorded as a replayable step.
#pragma once
#include <cstdint>

#include "algorithms/colour/ToneMaker.h"
#include "dialogs/FilterDialog.h"
#include "dialogs/RGBBlender.h"
#include "ui/controls/PanelSprite.h"
#include "ui/controls/Slider.h"
#include "ui/dialogs/ColorPicker.h"

constexpr int32_t kToneMakerTemplate = 161;
constexpr int32_t kToneBarPlaceId = 1115;
constexpr int32_t kToneHelpId = 1116;
constexpr int32_t kToneColorPlaceId = 1117;
constexpr int32_t kToneStrengthId = 1062;
constexpr int32_t kToneAmountId = 1118;
constexpr int32_t kToneColorPanelId = 9990;
constexpr int32_t kToneBarId = 9991;
constexpr int32_t kToneShadowItem = 9001;
constexpr int32_t kToneMidItem = 9002;
constexpr int32_t kToneHighItem = 9003;

class CToneMakerDlg : public CFilterDialog {
 public:
  CToneMakerDlg();
  ~CToneMakerDlg() override;

  int Draw(uint32_t tick) override;
  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;
  void RunAlgorithm() override;

  // The colour picker; a cancel answers the colour with alpha 0.
  virtual ColorBGRA16 ChooseColor(ColorBGRA16 color) { return PickColor(color); }
  void FillParams();
  // Remakes the three swatches and shows them on the panel's items.
  void UpdateSwatches();
  // The tint ramp from black to white into |out| (its size is the strip's); 0 without tables.
  int PaintStrip(ImageBGRA8& out) const;

  ColorBGRA16 m_colors[3];  // shadows, midtones, highlights
  CPanelSprite m_colorPanel;
  ImageBGRA8 m_swatches[3];
  CRGBBlender m_blender;
  CSliderSprite* m_pStrength = nullptr;  // the template's, not owned
  CSliderSprite* m_pAmount = nullptr;
  CToneMaker m_algorithm;
  ToneMakerParams m_params;
  RECT m_stripRect{};  // dialog coordinates
};

int RunToneMakerDialog();
