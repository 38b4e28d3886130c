// Sharpening with a radius, an amount and a correction curve (template 167), with four presets,
// recorded as a replayable step whose record carries the curve in compact form.
//
// It also holds what the parameter dialogs share: a slider's value, the radius in pixels or in
// percent of the picture's short side, and the unit button that switches between the two.
#pragma once
#include <cstdint>
#include <vector>

#include "algorithms/filters/Sharpen.h"
#include "dialogs/CurveBox.h"
#include "dialogs/FilterDialog.h"
#include "ui/controls/Button.h"
#include "ui/controls/Menu.h"
#include "ui/controls/Slider.h"

constexpr int32_t kSharpenTemplate = 167;
// Controls the parameter dialogs share.
constexpr int32_t kFilterRadiusId = 1130;
constexpr int32_t kFilterUnitId = 1132;
constexpr int32_t kFilterAmountId = 1118;
constexpr int32_t kSharpenCurvePlaceId = 1123;
constexpr int32_t kSharpenPresetButtonId = 1052;
constexpr int32_t kSharpenCurveBoxId = 9990;
constexpr int32_t kSharpenPresetMenuId = 9991;
// Presets.
constexpr int32_t kSharpenPresetPixel = 201;
constexpr int32_t kSharpenPresetCCD = 202;
constexpr int32_t kSharpenPresetContrast = 203;
constexpr int32_t kSharpenPresetTexture = 204;
// The record of a sharpen step: the 40-byte record (its table pointer 0), then the curve.
constexpr uint16_t kSharpenStepBytes = 304;

// position / scale.
double SliderValue(const CSliderSprite* slider);
// position / scale truncated toward zero.
int32_t SliderWhole(const CSliderSprite* slider);
// A radius of |percent| of the short side of a width x height picture, in pixels.
double RadiusFromPercent(double percent, int32_t width, int32_t height);
// The radius slider's value in pixels for the unit (|pixels| 1) on |live|; 0 is sent as 0.1.
double RadiusInPixels(const CSliderSprite* radius, int pixels, const ImageBGRA16* live);
// Gives the radius slider the range, scale, unit and default of the unit (0.5 px or 1 %) and
// the unit button its caption.
void SetRadiusUnit(CSliderSprite* radius, CSButton* unitButton, int pixels);
// Range, scale, unit text and raw position set directly, then shown.
void SetSliderDirect(CSliderSprite* slider, int32_t minimum, int32_t maximum, int32_t position, int32_t scale,
                     const char16_t* unit);

// The curves of the sharpen correction (x: the size of a difference, y: its correction).
enum class SharpenCurve { kDefault, kTexture };

class CSharpenDlg : public CFilterDialog {
 public:
  CSharpenDlg();
  ~CSharpenDlg() override;

  int OnNotify(const SpriteMessage& msg) override;
  int OnInitDialog() override;
  void OnOK() override;
  void RunAlgorithm() override;
  void OnApply() override;
  void Destroy(int flag) override;

  // Replaces the curve box's points by |curve| and rebuilds its table.
  void SetCurve(SharpenCurve curve);
  void ChoosePreset(int32_t item);
  void SwitchUnit();
  // The record from the controls, with a copy of the curve box's table that the run reads.
  void FillParams();
  // The 304-byte step block of the current record and curve copy.
  std::vector<uint8_t> StepBlock() const;
  const std::vector<uint16_t>& RunTable() const { return m_runTable; }

  CSharpen m_algorithm;
  SharpenParams m_params;
  CSliderSprite* m_pRadius = nullptr;  // the template's, not owned
  CSliderSprite* m_pAmount = nullptr;
  CSButton* m_pUnitButton = nullptr;
  CSButton* m_pPresetButton = nullptr;
  CCurveBox m_curveBox;
  CSMenu m_presetMenu;
  int32_t m_nStartPreset = 0;  // 1: the local-contrast preset at start (the fix-it wizard)
  int32_t m_bPixels = 1;       // 1: radius in pixels; 0: in percent of the short side

 private:
  void ShowPresetMenu();
  // The table the running job reads: the box may rebuild its own at any time.
  std::vector<uint16_t> m_runTable;
};

// Opens the sharpen dialog on the current editor page; |startPreset| 1 starts with the
// local-contrast preset. The dialog's result (0 when it could not open).
int RunSharpenDialog(int32_t startPreset);
