// The colour adjustment dialog (template 159): either colour balance (red-cyan, green-magenta,
// blue-yellow between their colour swatches) or hue, saturation and lightness, optionally
// limited to a range of hues chosen on a range selector under the "hue range" box. The record
// is rebuilt from all controls at every run, whichever panel is active; OK records it as a
// replayable step. Apply keeps the result and puts the six sliders back to 0.
#pragma once
#include <atomic>
#include <cstdint>

#include "algorithms/colour/ColorAdjust.h"
#include "dialogs/FilterDialog.h"
#include "ui/controls/RangeControls.h"
#include "ui/controls/Slider.h"

constexpr int32_t kAdjTemplate = 159;
constexpr int32_t kAdjBalanceRadioId = 1104;
constexpr int32_t kAdjHslRadioId = 1105;
constexpr int32_t kAdjHueRangeCheckId = 1106;
constexpr int32_t kAdjGreenMagentaId = 1108;
constexpr int32_t kAdjRedCyanId = 1109;
constexpr int32_t kAdjBlueYellowId = 1110;
constexpr int32_t kAdjHueId = 1111;
constexpr int32_t kAdjSaturationId = 1112;
constexpr int32_t kAdjLightnessId = 1113;
constexpr int32_t kAdjRangeSelectorId = 9999;

class CColorAdjDlg : public CFilterDialog {
 public:
  CColorAdjDlg();
  ~CColorAdjDlg() override;

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  int Draw(uint32_t tick) override;
  void OnOK() override;
  void RunAlgorithm() override;
  void OnApply() override;

  // Enables the active panel's sliders and the range selector as the flags say.
  void UpdateStates();
  // The record from every control as it stands.
  void FillParams();

  // Red-cyan, green-magenta, blue-yellow, hue, saturation, lightness; not owned.
  CSliderSprite* m_sliders[6] = {};
  std::atomic<int32_t> m_bBalanceMode{0};  // read by Draw for the swatches
  uint32_t m_bHueRange = 0;                // bound to the check box
  CRangeSelector m_hueRange;
  CColorAdjust m_algorithm;
  ColorAdjustParams m_params;
};

int RunColorAdjustDialog();
