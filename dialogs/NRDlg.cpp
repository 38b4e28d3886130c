/*
 * Runs the noise reduction preview and records the accepted settings. Opening the dialog measures
 * the picture, sets the slider from the result and requests a first run; later changes of slider,
 * mode or check box request further ones. RunAlgorithm gathers the controls into m_params through
 * FillParams and starts a job from m_before into m_pLive. OnOK puts the same m_params into the
 * history, so that structure has to match the run being accepted.
 */
#include "dialogs/NRDlg.h"

#include <algorithm>

#include "algorithms/framework/ReplayableSteps.h"
#include "dialogs/SharpenDlg.h"
#include "platform/Failure.h"
#include "ui/controls/CheckBox.h"

// A noise of 200 gives 10 + 20 = 30, and 1000 would give 70 but is capped at 49. The cast drops
// the fraction, so 210 also gives 30.
int32_t ProposedNoiseStrength(double noise) { return (int32_t)std::min(noise * 50 / 1000 + 20, 49.0); }

CNRDlg::CNRDlg() {
  m_params.size = sizeof(NoiseReductionNLMParams);
  m_algorithm.m_params.size = sizeof(NoiseReductionNLMParams);
}

CNRDlg::~CNRDlg() = default;

int CNRDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  m_pAmount = dynamic_cast<CSliderSprite*>(GetControl(kFilterAmountId));
  // Without its slider the dialog refuses to open, as the strength is read from it.
  if (!m_pAmount) return platform::Fail("dialog", "the noise template lacks its slider");
  // Measured anew at every opening: the first preview already suits the picture.
  const double noise = m_before.IsEmpty() ? 0.0 : m_algorithm.EstimateNoise(&m_before);
  SetSliderDirect(m_pAmount, 1, 100, ProposedNoiseStrength(noise), 1, u"");
  BindControl(kNRChromaSpotsId, &m_bChromaSpots);
  UpdateControls();
  (void)UpdateData(0);
  (void)UpdateData(1);
  RequestRun();
  return 1;
}

void CNRDlg::UpdateControls() {
  for (const int32_t id : {kNRTextureModeId, kNRColourModeId}) {
    auto* radio = dynamic_cast<CSCheckBox*>(GetControl(id));
    if (!radio) continue;
    // The two comparisons agree for exactly one radio: in mode 2 the texture button gives true ==
    // false, so 0, and the colour button false == false, so 1.
    radio->m_checkState = (id == kNRTextureModeId) == (m_nMode == 1);
    radio->m_fullRedraw = 1;
    radio->InvalidateRect(RECT{}, 1);
  }
  // Colour-only mode greys both controls; their values are kept for a return to mode 1.
  EnableControl(kFilterAmountId, m_nMode != 2);
  EnableControl(kNRChromaSpotsId, m_nMode != 2);
}

void CNRDlg::FillParams() {
  m_params.size = sizeof(NoiseReductionNLMParams);
  m_params.pad = 0;
  m_params.strength = SliderWhole(m_pAmount);
  // Colour only always clears the chroma spots, whatever the (greyed) check box shows.
  m_params.colourPass = m_nMode == 2 ? 1 : (int32_t)m_bChromaSpots;
  m_params.colourOnly = m_nMode == 1 ? 0 : 1;
}

void CNRDlg::RunAlgorithm() {
  (void)UpdateData(1);
  if (!m_pAmount || !m_pLive || m_before.IsEmpty()) return;
  FillParams();
  (void)StartJob(&m_algorithm, &m_before, m_pLive, &m_params, 0);
}

void CNRDlg::OnOK() {
  CFilterDialog::OnOK();
  // The base class decides whether the dialog ends with 1; with another result no step is
  // recorded.
  if (m_result.load() != 1) return;
  AddHistory(u"hisNR", ALG_NOISE_REDUCTION, &m_params, (uint16_t)sizeof m_params);
}

void CNRDlg::OnApply() { CFilterDialog::OnApply(); }

int CNRDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_VALUE_CHANGED && msg.sender == m_pAmount) RequestRun();
  if (msg.id == SM_CHECK_CHANGED) {
    if (msg.wParam == (uint64_t)kNRTextureModeId) m_nMode = 1;
    if (msg.wParam == (uint64_t)kNRColourModeId) m_nMode = 2;
    // Both radios are redrawn from m_nMode, so a click on the one already chosen leaves it
    // checked.
    if (msg.wParam == (uint64_t)kNRTextureModeId || msg.wParam == (uint64_t)kNRColourModeId) UpdateControls();
    if (msg.wParam == (uint64_t)kNRTextureModeId || msg.wParam == (uint64_t)kNRColourModeId ||
        msg.wParam == (uint64_t)kNRChromaSpotsId) {
      RequestRun();
      return 1;
    }
  }
  return CFilterDialog::OnNotify(msg);
}

int RunNoiseReductionDialog() { return RunModalDialog<CNRDlg>(kNRTemplate); }
