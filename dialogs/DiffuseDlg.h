// Diffuse glow in two modes, normal or glowing highlights (template 170), recorded as a
// replayable step.
#pragma once
#include <cstdint>

#include "algorithms/filters/DiffuseFilter.h"
#include "dialogs/FilterDialog.h"
#include "ui/controls/Slider.h"

constexpr int32_t kDiffuseTemplate = 170;
constexpr int32_t kDiffuseNormalId = 1137;
constexpr int32_t kDiffuseHighlightModeId = 1041;
constexpr int32_t kDiffuseHighlightId = 1140;
constexpr int32_t kDiffuseShadowId = 1141;

class CDiffuseDlg : public CFilterDialog {
 public:
  CDiffuseDlg();
  ~CDiffuseDlg() override;

  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;
  void RunAlgorithm() override;
  void OnApply() override;

  // The radios and the shadow slider (used only in mode 0) follow the mode.
  void ShowMode();
  void FillParams();

  CDiffuseFilter m_algorithm;
  DiffuseParams m_params;
  CSliderSprite* m_pRadius = nullptr;  // the template's, not owned
  CSliderSprite* m_pAmount = nullptr;
  CSliderSprite* m_pHighlight = nullptr;
  CSliderSprite* m_pShadow = nullptr;
  int32_t m_nMode = 0;  // 0 normal, 1 glowing highlights
};

int RunDiffuseDialog();
