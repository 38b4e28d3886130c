/*
 * Turns slider and unit-button messages into blur runs on the live layer. A change goes through
 * RequestRun, which calls RunAlgorithm at once or after the outstanding job has ended;
 * RunAlgorithm converts the radius to pixels in m_dSigma and starts the job with a pointer to that
 * field. OnOK records the same field as the history step.
 */
#include "dialogs/AdvBlurDlg.h"

#include "algorithms/framework/ReplayableSteps.h"
#include "dialogs/SharpenDlg.h"
#include "platform/Failure.h"

CAdvBlurDlg::CAdvBlurDlg() = default;
CAdvBlurDlg::~CAdvBlurDlg() = default;

int CAdvBlurDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  m_pRadius = dynamic_cast<CSliderSprite*>(GetControl(kFilterRadiusId));
  m_pUnitButton = dynamic_cast<CSButton*>(GetControl(kFilterUnitId));
  if (!m_pRadius || !m_pUnitButton) return platform::Fail("dialog", "the blur template lacks a control");
  m_pUnitButton->m_dropDownArrow = 1;
  m_bPixels = 1;
  SetRadiusUnit(m_pRadius, m_pUnitButton, m_bPixels);
  RequestRun();
  return 1;
}

void CAdvBlurDlg::RunAlgorithm() {
  (void)UpdateData(1);
  if (!m_pRadius || !m_pLive || m_before.IsEmpty()) return;
  m_dSigma = RadiusInPixels(m_pRadius, m_bPixels, m_pLive);
  (void)StartJob(&m_algorithm, &m_before, m_pLive, &m_dSigma, 0);
}

void CAdvBlurDlg::OnOK() {
  CFilterDialog::OnOK();
  // A result other than 1 means OK did not go through, and then no step is recorded.
  if (m_result.load() != 1) return;
  AddHistory(u"hisAdvBlur", ALG_GAUSS_BLUR, &m_dSigma, (uint16_t)sizeof m_dSigma);
}

void CAdvBlurDlg::OnApply() {
  CFilterDialog::OnApply();
  m_bPixels = 1;
  SetRadiusUnit(m_pRadius, m_pUnitButton, m_bPixels);
  m_pRadius->SetPosition(0.5, 1);
  RequestRun();
}

int CAdvBlurDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_VALUE_CHANGED && msg.sender && msg.sender == m_pRadius) RequestRun();
  if (msg.id == SM_BUTTON_CLICKED && msg.wParam == (uint64_t)kFilterUnitId) {
    // The unit flips first, so SetRadiusUnit and the rerun both work with the new one.
    m_bPixels = !m_bPixels;
    SetRadiusUnit(m_pRadius, m_pUnitButton, m_bPixels);
    RequestRun();
    return 1;
  }
  return CFilterDialog::OnNotify(msg);
}

int RunAdvBlurDialog() { return RunModalDialog<CAdvBlurDlg>(kAdvBlurTemplate); }
