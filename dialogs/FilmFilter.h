// The film dialog: exposure, dynamic range, colour temperature, colour boost, grain and
// sharpness of the current layer in one preview (template 136), recorded as a replayable step.
#pragma once
#include <cstdint>

#include "algorithms/colour/FilmAdjust.h"
#include "dialogs/FilterDialog.h"
#include "ui/controls/Slider.h"

constexpr int32_t kFilmTemplate = 136;
constexpr int32_t kFilmExposureId = 1024;
constexpr int32_t kFilmRangeId = 1025;
constexpr int32_t kFilmTemperatureId = 1026;
constexpr int32_t kFilmBoostId = 1033;
constexpr int32_t kFilmSharpnessId = 1028;
constexpr int32_t kFilmGrainId = 1027;

class CFilmFilter : public CFilterDialog {
 public:
  CFilmFilter();
  ~CFilmFilter() override;

  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnOK() override;
  void RunAlgorithm() override;
  // The record from the six sliders as they stand.
  void FillParams();

  CSliderSprite* m_exposure = nullptr;  // the template's sliders, not owned
  CSliderSprite* m_range = nullptr;
  CSliderSprite* m_temperature = nullptr;
  CSliderSprite* m_boost = nullptr;
  CSliderSprite* m_sharpness = nullptr;
  CSliderSprite* m_grain = nullptr;
  CAFilmAdjust m_algorithm;
  FilmAdjustParams m_params;
};

// Opens the film dialog on the current editor page and runs it; its result (1 OK, 2 Cancel,
// 0 when it could not open).
int RunFilmDialog();
// The same for the editor page's own RunFilmFilter (a new RAW photo, the film command).
void RunFilmFilter();
