// Colour fringes (template 178): purple fringing removed around a picked fringe colour (mode 0),
// or chromatic aberration corrected by shifting the red and blue channels (mode 1); recorded as
// a replayable step that carries every value in both modes.
#pragma once
#include <cstdint>

#include "algorithms/colour/PurpleFringe.h"
#include "dialogs/FilterDialog.h"
#include "dialogs/SkinCleanDlg.h"
#include "ui/controls/Slider.h"

constexpr int32_t kPurpleTemplate = 178;
constexpr int32_t kPurpleFringeModeId = 1150;
constexpr int32_t kPurpleAberrationModeId = 1151;
constexpr int32_t kPurpleRedId = 1170;
constexpr int32_t kPurpleBlueId = 1171;
constexpr int32_t kPurplePickerItem = 9001;

class CPurpleFringeDlg : public CFilterDialog {
 public:
  CPurpleFringeDlg();
  ~CPurpleFringeDlg() override;

  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;
  void RunAlgorithm() override;
  int OnSetCursor(POINT pt) override;

  // Radios, swatch and which controls the mode enables.
  void UpdateControls();
  void FillParams();

  CPurpleFringe m_algorithm;
  PurpleFringeParams m_params;
  CColourPicker m_picker;  // holds the fringe colour
  CSliderSprite* m_pRed = nullptr;  // the template's, not owned
  CSliderSprite* m_pBlue = nullptr;
  int32_t m_nMode = 0;  // 0 purple fringing, 1 chromatic aberration
};

int RunPurpleFringeDialog();
