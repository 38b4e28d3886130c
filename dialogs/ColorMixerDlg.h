// The channel mixer (template 158): the output button chooses which record row the four
// sliders show (red, green, blue, or the luminance row) and whether the colour rows or the
// luminance row is mixed; each slider move writes the shown row and runs again. The record is
// the live state of the controls; OK records it as a replayable step.
#pragma once
#include <cstdint>

#include "algorithms/colour/ColorMixer.h"
#include "dialogs/FilterDialog.h"
#include "ui/controls/Button.h"
#include "ui/controls/Menu.h"
#include "ui/controls/Slider.h"

constexpr int32_t kMixerTemplate = 158;
constexpr int32_t kMixerOutputButtonId = 1102;
constexpr int32_t kMixerRedId = 1103;
constexpr int32_t kMixerGreenId = 1104;
constexpr int32_t kMixerBlueId = 1105;
constexpr int32_t kMixerConstantId = 1106;
constexpr int32_t kMixerMenuId = 2;
// Output menu commands: the two modes, then rows 0 (red) .. 3 (luminance).
constexpr int32_t kMixerCmdRGB = 200;
constexpr int32_t kMixerCmdLuma = 201;
constexpr int32_t kMixerCmdRowFirst = 202;
constexpr int32_t kMixerCmdRowLast = 205;
constexpr int32_t kMixerRowLuma = 3;

class CColorMixerDlg : public CFilterDialog {
 public:
  CColorMixerDlg();
  ~CColorMixerDlg() override;

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnOK() override;
  void RunAlgorithm() override;
  void OnApply() override;
  void Destroy(int flag) override;

  // The output button names the shown row and the sliders take its values, each telling the
  // dialog, which reads the row back and runs again.
  void ShowRow();
  // The four slider values into the shown row.
  void ReadRow();
  void ShowOutputMenu();
  // A choice of the output menu.
  void ChooseOutput(int32_t command);
  // Row |row| of the record (0 red, 1 green, 2 blue, 3 luminance).
  ColorMixerRow& Row(int32_t row);

  CSliderSprite* m_sliders[4] = {};  // red, green, blue, constant; not owned
  CSButton* m_outputButton = nullptr;
  CSMenu m_outputMenu;
  int32_t m_nOutputRow = 0;
  CColorMixer m_algorithm;
  ColorMixerParams m_params;
  ColorMixerParams m_runParams;  // what the running job reads
};

int RunColorMixerDialog();
