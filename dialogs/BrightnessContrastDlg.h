// The brightness and contrast dialog (template 157): two sliders, -100..100, previewed on the
// current layer and recorded as a replayable step. It opens without a run: the picture is
// unchanged until a slider moves. Apply keeps the result and puts both sliders back to 0.
#pragma once
#include <cstdint>

#include "algorithms/tone/BrightnessContrast.h"
#include "dialogs/FilterDialog.h"
#include "ui/controls/Slider.h"

constexpr int32_t kBriConTemplate = 157;
constexpr int32_t kBriConBrightnessId = 1100;
constexpr int32_t kBriConContrastId = 1101;

class CBrightnessContrastDlg : public CFilterDialog {
 public:
  CBrightnessContrastDlg();
  ~CBrightnessContrastDlg() override;

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnOK() override;
  void RunAlgorithm() override;
  void OnApply() override;

  CSliderSprite* m_brightness = nullptr;  // the template's sliders, not owned
  CSliderSprite* m_contrast = nullptr;
  CBrightnessContrast m_algorithm;
  BrightnessContrastParams m_params;
};

// Opens the dialog on the current editor page; its result (1 OK, 2 Cancel, 0 when it could
// not open).
int RunBrightnessContrastDialog();
