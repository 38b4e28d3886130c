// Gaussian blur with one radius in pixels or in percent of the short side (template 169),
// recorded as a replayable step whose record is the bare sigma.
#pragma once
#include <cstdint>

#include "algorithms/filters/GaussBlur.h"
#include "dialogs/FilterDialog.h"
#include "ui/controls/Button.h"
#include "ui/controls/Slider.h"

constexpr int32_t kAdvBlurTemplate = 169;

class CAdvBlurDlg : public CFilterDialog {
 public:
  CAdvBlurDlg();
  ~CAdvBlurDlg() override;

  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;
  void RunAlgorithm() override;
  void OnApply() override;

  CGaussBlur m_algorithm;
  double m_dSigma = 0.5;  // the record: one double, no size field
  CSliderSprite* m_pRadius = nullptr;  // the template's, not owned
  CSButton* m_pUnitButton = nullptr;
  int32_t m_bPixels = 1;
};

int RunAdvBlurDialog();
