// Pencil sketch (template 223): the photo redrawn by the sketch network, with more or less
// detail, in grey or in the photo's own colours; recorded as a replayable step.
#pragma once
#include <cstdint>

#include "dialogs/FilterDialog.h"
#include "nn/SketchSim.h"
#include "ui/controls/Slider.h"

constexpr int32_t kSketchTemplate = 223;
constexpr int32_t kSketchDetailId = 1072;
constexpr int32_t kSketchColorfulId = 1036;
constexpr const char16_t* kSketchModel = u"sketch.nnm";

class CSketchDlg : public CFilterDialog {
 public:
  CSketchDlg();
  ~CSketchDlg() override;

  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;
  void RunAlgorithm() override;

  CSketchSim m_algorithm;
  SketchParams m_params;
  CSliderSprite* m_pDetail = nullptr;  // the template's, not owned
  int32_t m_nColorful = 0;             // bound to 1036
};

// Opens the sketch dialog on the current editor page; the dialog's result (0 when it could not
// open, also when the sketch model is missing).
int RunSketchDialog();
