/*
 * Feeds two slider values into a tone job that reads m_before and writes the live layer. A slider
 * message leads through RequestRun to RunAlgorithm, which fills m_params and starts the job; since
 * the source is m_before and not the previewed layer, successive slider positions do not add up.
 * OnOK records m_params as the history step.
 */
#include "dialogs/BrightnessContrastDlg.h"

#include "algorithms/framework/ReplayableSteps.h"
#include "dialogs/AdjustDialogSupport.h"

// Only the size field is copied here; brightness and contrast reach the algorithm through the
// record passed to StartJob.
CBrightnessContrastDlg::CBrightnessContrastDlg() { m_algorithm.m_params.size = m_params.size; }
CBrightnessContrastDlg::~CBrightnessContrastDlg() = default;

int CBrightnessContrastDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  m_brightness = adjust::SetUpSlider(this, kBriConBrightnessId, -100, 100, 0);
  m_contrast = adjust::SetUpSlider(this, kBriConContrastId, -100, 100, 0);
  // No first run: both at 0 would only copy the picture.
  return 1;
}

int CBrightnessContrastDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_VALUE_CHANGED && msg.sender &&
      (msg.sender == m_brightness || msg.sender == m_contrast))
    RequestRun();
  return CFilterDialog::OnNotify(msg);
}

void CBrightnessContrastDlg::RunAlgorithm() {
  // A refused field stops here, before m_params changes.
  if (!UpdateData(1)) return;
  if (!m_pLive || m_before.IsEmpty()) return;
  m_params.brightness = adjust::WholeValue(m_brightness);
  m_params.contrast = adjust::WholeValue(m_contrast);
  (void)StartJob(&m_algorithm, &m_before, m_pLive, &m_params, 0);
}

void CBrightnessContrastDlg::OnApply() {
  CFilterDialog::OnApply();
  // The applied picture is the new start; the sliders say "no further change".
  adjust::ResetSlider(m_brightness);
  adjust::ResetSlider(m_contrast);
}

void CBrightnessContrastDlg::OnOK() {
  CFilterDialog::OnOK();
  if (m_result.load() != 1) return;
  AddHistory(u"hisBricon", ALG_BRIGHTNESS_CONTRAST, &m_params, (uint16_t)sizeof m_params);
}

int RunBrightnessContrastDialog() { return RunModalDialog<CBrightnessContrastDlg>(kBriConTemplate); }
