// Camera-shake deblurring without controls (template 189): the result stays in the layer on OK
// and no history step is recorded, since the run takes no record to replay.
#pragma once
#include <cstdint>

#include "algorithms/filters/AntiShakeBlur.h"
#include "dialogs/FilterDialog.h"

constexpr int32_t kAntiShakeTemplate = 189;

class CAntiShakeBlurDlg : public CFilterDialog {
 public:
  CAntiShakeBlurDlg();
  ~CAntiShakeBlurDlg() override;

  int OnInitDialog() override;
  void RunAlgorithm() override;

  // The algorithm the dialog runs: its own by default (tests hand in another).
  CAlgorithm* m_pAlgorithm = nullptr;
  CAntiShakeBlur m_algorithm;
};

int RunAntiShakeDialog();
