/*
 * Film-look adjustment from six sliders. OnInitDialog walks kSliders and a parallel array of
 * member pointers, giving each slider its range and a start at 0; a move of one of them requests a
 * run, and FillParams turns the raw slider values into m_params for the job. OnOK fills m_params
 * once more before it records the step.
 */
#include "dialogs/FilmFilter.h"

#include "algorithms/framework/ReplayableSteps.h"

namespace {
struct SliderSetup {
  int32_t id, minimum, maximum, scale;
  const char16_t* unit;
};
// Exposure in tenths of a stop, shown as -1.0..1.0 Ev.
constexpr SliderSetup kSliders[] = {
    {kFilmExposureId, -10, 10, 10, u"Ev"}, {kFilmRangeId, -70, 30, 1, u""},  {kFilmTemperatureId, -1500, 1500, 1, u"K"},
    {kFilmBoostId, -50, 50, 1, u""},       {kFilmGrainId, 0, 100, 1, u""},   {kFilmSharpnessId, -50, 50, 1, u""},
};

// A scale of 0 or less counts as 1, which avoids a division by zero.
int32_t Whole(const CSliderSprite* s) {
  const int32_t scale = s->m_scale.load() > 0 ? s->m_scale.load() : 1;
  return s->m_value.load() / scale;  // truncates toward zero
}
}  // namespace

CFilmFilter::CFilmFilter() = default;
CFilmFilter::~CFilmFilter() = default;

int CFilmFilter::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  // Same order as kSliders: entry i of both must mean the same slider.
  CSliderSprite** slots[] = {&m_exposure, &m_range, &m_temperature, &m_boost, &m_grain, &m_sharpness};
  for (size_t i = 0; i < std::size(kSliders); i++) {
    auto* slider = dynamic_cast<CSliderSprite*>(GetControl(kSliders[i].id));
    if (!slider) return 0;
    slider->SetRange(kSliders[i].minimum, kSliders[i].maximum, 0, kSliders[i].scale, kSliders[i].unit);
    slider->m_fullRedraw = 1;
    slider->InvalidateRect(RECT{}, 1);
    *slots[i] = slider;
  }
  RequestRun();
  return 1;
}

void CFilmFilter::FillParams() {
  // Starts from default values, so a field not set below keeps nothing from an earlier run.
  m_params = FilmAdjustParams{};
  const int32_t expScale = m_exposure->m_scale.load() > 0 ? m_exposure->m_scale.load() : 1;
  // Multiplied before the division to keep the tenths: raw 7 at scale 10 gives 70 / 10 = 7, where
  // dividing first would give 0. Whole would drop that fraction, so it is not used here.
  m_params.exposure = m_exposure->m_value.load() * 10 / expScale;
  m_params.contrast = Whole(m_range);
  m_params.temperature = Whole(m_temperature);
  m_params.saturation = Whole(m_boost);
  m_params.grain = Whole(m_grain);
  m_params.sharpen = Whole(m_sharpness);
}

void CFilmFilter::RunAlgorithm() {
  (void)UpdateData(1);
  if (!m_exposure || !m_pLive || m_before.IsEmpty()) return;
  FillParams();
  (void)StartJob(&m_algorithm, &m_before, m_pLive, &m_params, 0);
}

int CFilmFilter::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_VALUE_CHANGED) {
    const CSprite* s = msg.sender;
    if (s && (s == m_exposure || s == m_range || s == m_temperature || s == m_boost || s == m_grain ||
              s == m_sharpness))
      RequestRun();
  }
  return CFilterDialog::OnNotify(msg);
}

void CFilmFilter::OnOK() {
  CFilterDialog::OnOK();
  if (m_result.load() != 1) return;
  FillParams();
  AddHistory(u"hisFilmAdjust", ALG_FILM_ADJUST, &m_params, (uint16_t)sizeof m_params);
}

int RunFilmDialog() { return RunModalDialog<CFilmFilter>(kFilmTemplate); }

void RunFilmFilter() { (void)RunFilmDialog(); }
