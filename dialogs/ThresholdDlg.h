// The threshold dialog (template 166): black and white by a fixed or adaptive threshold, error
// diffusion or halftone, chosen on a drop-down button; the threshold, transition and adaptive
// area sliders take input only where the method uses them. It opens on the fixed method at 30
// with a first preview; OK records a replayable step. Apply keeps the settings.
#pragma once
#include <cstdint>

#include "algorithms/tone/Threshold.h"
#include "dialogs/FilterDialog.h"
#include "ui/controls/Button.h"
#include "ui/controls/Menu.h"
#include "ui/controls/Slider.h"

constexpr int32_t kThresholdTemplate = 166;
constexpr int32_t kThresholdMethodId = 1069;
constexpr int32_t kThresholdLevelId = 1128;
constexpr int32_t kThresholdTransitionId = 1129;
constexpr int32_t kThresholdAreaId = 1130;
constexpr int32_t kThresholdMenuId = 2;
// Method menu commands 200 + method.
constexpr int32_t kThresholdCmdFirst = 200;
constexpr int32_t kThresholdMenuZOrder = 201;

class CThresholdDlg : public CFilterDialog {
 public:
  CThresholdDlg();
  ~CThresholdDlg() override;

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnOK() override;
  void RunAlgorithm() override;
  void Destroy(int flag) override;

  // The button names the method; each slider takes input only where the method uses it.
  void UpdateMethodControls();
  void ShowMethodMenu();
  // The record from the method and the sliders.
  void FillParams();

  int32_t m_nMethod = THRESHOLD_FIXED;
  CSButton* m_methodButton = nullptr;  // not owned
  CSliderSprite* m_level = nullptr;
  CSliderSprite* m_transition = nullptr;
  CSliderSprite* m_area = nullptr;
  CSMenu m_methodMenu;
  CThreshold m_algorithm;
  ThresholdParams m_params;
};

int RunThresholdDialog();
