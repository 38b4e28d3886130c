// Noise reduction (template 173): texture-based removal of all noise with a strength proposed
// from the noise measured in the picture (mode 1), or colour noise only (mode 2); recorded as a
// replayable step.
#pragma once
#include <cstdint>

#include "algorithms/noise/NoiseReductionNLM.h"
#include "dialogs/FilterDialog.h"
#include "ui/controls/Slider.h"

constexpr int32_t kNRTemplate = 173;
constexpr int32_t kNRTextureModeId = 1150;
constexpr int32_t kNRColourModeId = 1155;
constexpr int32_t kNRChromaSpotsId = 1154;

// The strength the dialog proposes for a measured noise level: 20 for a clean picture, never
// more than 49.
int32_t ProposedNoiseStrength(double noise);

class CNRDlg : public CFilterDialog {
 public:
  CNRDlg();
  ~CNRDlg() override;

  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;
  void RunAlgorithm() override;
  void OnApply() override;

  // Radios and which controls the mode enables.
  void UpdateControls();
  void FillParams();

  CNoiseReductionNLM m_algorithm;
  CSliderSprite* m_pAmount = nullptr;  // the template's, not owned
  uint32_t m_bChromaSpots = 1;         // bound to 1154
  NoiseReductionNLMParams m_params;
  int32_t m_nMode = 1;  // 1 texture-based, 2 colour only
};

int RunNoiseReductionDialog();
