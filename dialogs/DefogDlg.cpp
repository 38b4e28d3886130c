/*
 * Haze removal driven by one slider. Opening the dialog and each value change request a run;
 * RunAlgorithm turns the slider into m_params and starts a job from m_before into m_pLive. OnOK
 * then stores that same m_params as the history step, without reading the slider again.
 */
#include "dialogs/DefogDlg.h"

#include "algorithms/framework/ReplayableSteps.h"
#include "dialogs/SharpenDlg.h"
#include "platform/Failure.h"

CDefogDlg::CDefogDlg() {
  m_params.size = sizeof(DefogParams);
  m_algorithm.m_params.size = sizeof(DefogParams);
}

CDefogDlg::~CDefogDlg() = default;

int CDefogDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  m_pAmount = dynamic_cast<CSliderSprite*>(GetControl(kDefogAmountId));
  if (!m_pAmount) return platform::Fail("dialog", "the defog template lacks its slider");
  SetSliderDirect(m_pAmount, 0, 100, 50, 1, u"");
  RequestRun();
  return 1;
}

void CDefogDlg::RunAlgorithm() {
  (void)UpdateData(1);
  if (!m_pAmount || !m_pLive || m_before.IsEmpty()) return;
  m_params.size = sizeof(DefogParams);
  m_params.reserved = 0;
  m_params.window = kDefogWindow;
  m_params.strength = SliderWhole(m_pAmount);
  (void)StartJob(&m_algorithm, &m_before, m_pLive, &m_params, 0);
}

void CDefogDlg::OnOK() {
  CFilterDialog::OnOK();
  // Tested only after the base handler has run; with any result but 1 no step is added here.
  if (m_result.load() != 1) return;
  AddHistory(u"hisDefog", ALG_DEFOG, &m_params, (uint16_t)sizeof m_params);
}

int CDefogDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_VALUE_CHANGED) RequestRun();
  return CFilterDialog::OnNotify(msg);
}

int RunDefogDialog() { return RunModalDialog<CDefogDlg>(kDefogTemplate); }
