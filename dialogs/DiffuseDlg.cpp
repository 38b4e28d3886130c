/*
 * Adds a diffuse glow set by four sliders and two radios. Slider messages and radio clicks request
 * a run; FillParams gathers the mode and the sliders into m_params, and RunAlgorithm starts the
 * job from m_before into m_pLive with them. OnOK records m_params as the last run left them, and
 * OnApply puts the sliders back to their opening values but keeps the mode.
 */
#include "dialogs/DiffuseDlg.h"

#include "algorithms/framework/ReplayableSteps.h"
#include "dialogs/SharpenDlg.h"
#include "platform/Failure.h"
#include "ui/controls/CheckBox.h"

CDiffuseDlg::CDiffuseDlg() { m_params.size = sizeof(DiffuseParams); }
CDiffuseDlg::~CDiffuseDlg() = default;

int CDiffuseDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  m_pRadius = dynamic_cast<CSliderSprite*>(GetControl(kFilterRadiusId));
  m_pAmount = dynamic_cast<CSliderSprite*>(GetControl(kFilterAmountId));
  m_pHighlight = dynamic_cast<CSliderSprite*>(GetControl(kDiffuseHighlightId));
  m_pShadow = dynamic_cast<CSliderSprite*>(GetControl(kDiffuseShadowId));
  if (!m_pRadius || !m_pAmount || !m_pHighlight || !m_pShadow)
    return platform::Fail("dialog", "the diffuse template lacks a slider");
  // Radius in percent of the short side, in tenths: 0..25 %, 3 % by default.
  SetSliderDirect(m_pRadius, 0, 250, 30, 10, u"%");
  SetSliderDirect(m_pAmount, 0, 100, 0, 1, u"");
  SetSliderDirect(m_pHighlight, 0, 100, 0, 1, u"");
  SetSliderDirect(m_pShadow, 0, 100, 0, 1, u"");
  // Their messages start the first run.
  m_pAmount->SetPosition(35, 1);
  m_pHighlight->SetPosition(0, 1);
  ShowMode();
  return 1;
}

// Sets both radios from m_nMode alone, so one stays checked even when the user clicks the one
// already chosen. A radio missing from the template is skipped.
void CDiffuseDlg::ShowMode() {
  if (auto* normal = dynamic_cast<CSCheckBox*>(GetControl(kDiffuseNormalId))) {
    normal->m_checkState = m_nMode == 0;
    normal->m_fullRedraw = 1;
    normal->InvalidateRect(RECT{}, 1);
  }
  if (auto* highlight = dynamic_cast<CSCheckBox*>(GetControl(kDiffuseHighlightModeId))) {
    highlight->m_checkState = m_nMode == 1;
    highlight->m_fullRedraw = 1;
    highlight->InvalidateRect(RECT{}, 1);
  }
  EnableControl(kDiffuseShadowId, m_nMode == 0);
}

void CDiffuseDlg::FillParams() {
  m_params.size = sizeof(DiffuseParams);
  m_params.blendMode = (uint8_t)m_nMode;
  // The slider holds a percentage, so the radius depends on the size of m_pLive; without a picture
  // it is 0.
  m_params.radius = m_pLive ? RadiusFromPercent(SliderValue(m_pRadius), m_pLive->width, m_pLive->height) : 0.0;
  m_params.amount = SliderWhole(m_pAmount);
  m_params.highlight = SliderWhole(m_pHighlight);
  m_params.shadow = SliderWhole(m_pShadow);
}

void CDiffuseDlg::RunAlgorithm() {
  (void)UpdateData(1);
  if (!m_pRadius || !m_pLive || m_before.IsEmpty()) return;
  FillParams();
  (void)StartJob(&m_algorithm, &m_before, m_pLive, &m_params, 0);
}

void CDiffuseDlg::OnOK() {
  CFilterDialog::OnOK();
  if (m_result.load() != 1) return;
  AddHistory(u"hisDiffuse", ALG_DIFFUSE, &m_params, (uint16_t)sizeof m_params);
}

void CDiffuseDlg::OnApply() {
  CFilterDialog::OnApply();
  // In shown units: 3.0 percent here equals the 30 tenths set in OnInitDialog. The base call comes
  // first, so the sliders still hold the user's values while it works.
  m_pRadius->SetPosition(3.0, 1);
  m_pAmount->SetPosition(35, 1);
  m_pHighlight->SetPosition(0, 1);
  m_pShadow->SetPosition(0, 1);
}

int CDiffuseDlg::OnNotify(const SpriteMessage& msg) {
  // The null test keeps a message without a sender from matching a slider pointer that is not set
  // yet.
  if (msg.id == SM_VALUE_CHANGED && msg.sender &&
      (msg.sender == m_pRadius || msg.sender == m_pAmount || msg.sender == m_pHighlight || msg.sender == m_pShadow))
    RequestRun();
  if (msg.id == SM_CHECK_CHANGED &&
      (msg.wParam == (uint64_t)kDiffuseNormalId || msg.wParam == (uint64_t)kDiffuseHighlightModeId)) {
    m_nMode = msg.wParam == (uint64_t)kDiffuseHighlightModeId ? 1 : 0;
    ShowMode();
    RequestRun();
    return 1;
  }
  return CFilterDialog::OnNotify(msg);
}

int RunDiffuseDialog() { return RunModalDialog<CDiffuseDlg>(kDiffuseTemplate); }
