/*
 * Opens shadows and holds back highlights by one of three methods. The controls change m_nMethod
 * or a slider and request a run, which RunAlgorithm turns into a job through FillParams. The first
 * run is held back by m_bWaiting: until the timer thread's SM_DIALOG_TIMER arrives, or OK is
 * pressed, RunAlgorithm returns without starting anything. The thread's function captures this, so
 * the thread has to be stopped before the dialog goes away.
 */
#include "dialogs/EnhanceDynamicDlg.h"

#include "algorithms/framework/ReplayableSteps.h"
#include "dialogs/SharpenDlg.h"
#include "platform/Failure.h"
#include "ui/controls/CheckBox.h"

CEnhanceDynamicDlg::CEnhanceDynamicDlg() {
  m_params.size = sizeof(EnhanceDynamicParams);
  m_params.strength = 0.0;
  m_algorithm.m_params.size = sizeof(EnhanceDynamicParams);
}

CEnhanceDynamicDlg::~CEnhanceDynamicDlg() { StopTimer(); }

// Stops the thread before the base tears the dialog down, so that it does not post to a destroyed
// dialog; the destructor stops it too, for a dialog that was never destroyed this way.
void CEnhanceDynamicDlg::Destroy(int flag) {
  StopTimer();
  CFilterDialog::Destroy(flag);
}

void CEnhanceDynamicDlg::StopTimer() { m_timer.Stop(); }

int CEnhanceDynamicDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  m_pShadow = dynamic_cast<CSliderSprite*>(GetControl(kDynamicShadowId));
  m_pHighlight = dynamic_cast<CSliderSprite*>(GetControl(kDynamicHighlightId));
  m_pRadius = dynamic_cast<CSliderSprite*>(GetControl(kFilterRadiusId));
  m_pEnhance = dynamic_cast<CSliderSprite*>(GetControl(kDynamicEnhanceId));
  if (!m_pShadow || !m_pHighlight || !m_pRadius || !m_pEnhance)
    return platform::Fail("dialog", "the dynamic-range template lacks a slider");
  // Until the timer's message every run request only waits.
  m_bWaiting = 1;
  SetSliderDirect(m_pShadow, 0, 100, 0, 1, u"");
  SetSliderDirect(m_pHighlight, 0, 100, 0, 1, u"");
  SetSliderDirect(m_pRadius, 0, 100, 10, 1, u"");
  SetSliderDirect(m_pEnhance, 0, 100, 50, 1, u"");
  m_pShadow->SetPosition(50, 1);
  m_pHighlight->SetPosition(50, 1);
  UpdateControls();
  // A message received starts the wait anew; the loop ends on a time-out or a stop request, and
  // StopRequested tells the two apart. The result is posted, not handled here, so m_bWaiting is
  // cleared in OnNotify instead of on this thread.
  const int started = m_timer.Start([this](platform::Thread& self) {
    platform::ThreadMessage m;
    while (self.GetMessage(m, kDynamicFirstRunDelayMs)) {
    }
    if (!self.StopRequested()) (void)PostSpriteMessage(this, SM_DIALOG_TIMER, 0, 0, this);
  });
  if (!started) {
    // Without a timer thread the preview simply starts now.
    m_bWaiting = 0;
    RequestRun();
  }
  return 1;
}

void CEnhanceDynamicDlg::UpdateControls() {
  const struct {
    int32_t id, method;
  } radios[] = {{kDynamicCurveId, 0}, {kDynamicDefogId, 1}, {kDynamicHdrId, 2}};
  for (const auto& r : radios) {
    auto* radio = dynamic_cast<CSCheckBox*>(GetControl(r.id));
    if (!radio) continue;
    radio->m_checkState = m_nMethod == r.method;
    radio->m_fullRedraw = 1;
    radio->InvalidateRect(RECT{}, 1);
  }
  EnableControl(kDynamicEnhanceId, m_nMethod == 2);
  EnableControl(kFilterRadiusId, m_nMethod == 2);
}

// Enhancement and radius are copied even while their sliders are disabled, so the recorded step
// carries them for methods 0 and 1 too.
void CEnhanceDynamicDlg::FillParams() {
  m_params.size = sizeof(EnhanceDynamicParams);
  m_params.method = m_nMethod;
  m_params.shadow = SliderWhole(m_pShadow);
  m_params.highlight = SliderWhole(m_pHighlight);
  m_params.radius = SliderWhole(m_pRadius);
  m_params.enhance = SliderWhole(m_pEnhance);
}

void CEnhanceDynamicDlg::RunAlgorithm() {
  (void)UpdateData(1);
  if (m_bWaiting || !m_pShadow || !m_pLive || m_before.IsEmpty()) return;
  FillParams();
  (void)StartJob(&m_algorithm, &m_before, m_pLive, &m_params, 0);
}

void CEnhanceDynamicDlg::OnOK() {
  // OK within the first second still applies what the controls show.
  if (m_bWaiting) {
    // Cleared before the request, since RunAlgorithm refuses to start while it is set.
    m_bWaiting = 0;
    RequestRun();
  }
  CFilterDialog::OnOK();
  if (m_result.load() != 1) return;
  AddHistory(u"hisEnhanceDynamic", ALG_ENHANCE_DYNAMIC, &m_params, (uint16_t)sizeof m_params);
}

int CEnhanceDynamicDlg::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    case SM_DIALOG_TIMER:
      if (msg.sender == this) {
        // After an early OK the flag is already 0, and the late message is swallowed without a
        // second run.
        if (m_bWaiting) {
          m_bWaiting = 0;
          RequestRun();
        }
        return 1;
      }
      break;
    case SM_VALUE_CHANGED: RequestRun(); break;
    case SM_CHECK_CHANGED: {
      const int32_t id = (int32_t)msg.wParam;
      if (id == kDynamicCurveId || id == kDynamicDefogId || id == kDynamicHdrId) {
        m_nMethod = id == kDynamicCurveId ? 0 : id == kDynamicDefogId ? 1 : 2;
        UpdateControls();
        RequestRun();
        return 1;
      }
      break;
    }
    default: break;
  }
  return CFilterDialog::OnNotify(msg);
}

int RunEnhanceDynamicDialog() { return RunModalDialog<CEnhanceDynamicDlg>(kEnhanceDynamicTemplate); }
