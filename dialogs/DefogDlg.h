// Haze removal (template 175) with one amount, recorded as a replayable step.
#pragma once
#include <cstdint>

#include "algorithms/tone/Defog.h"
#include "dialogs/FilterDialog.h"
#include "ui/controls/Slider.h"

constexpr int32_t kDefogTemplate = 175;
constexpr int32_t kDefogAmountId = 1163;
// The haze window the dialog always uses.
constexpr int32_t kDefogWindow = 40;

class CDefogDlg : public CFilterDialog {
 public:
  CDefogDlg();
  ~CDefogDlg() override;

  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;
  void RunAlgorithm() override;

  CDefog m_algorithm;
  DefogParams m_params;
  CSliderSprite* m_pAmount = nullptr;  // the template's, not owned
};

int RunDefogDialog();
