/*
 * Runs the black and white dialog: the chosen method decides which sliders take input, and each
 * change of method or slider asks for a new preview. The method number ties everything together,
 * being at once the index of the caption, the offset of the menu command and the mode in the
 * record. FillParams copies the controls into that record for the preview job, and OnOK stores the
 * record's bytes as a history step.
 */
#include "dialogs/ThresholdDlg.h"

#include <algorithm>

#include "algorithms/framework/ReplayableSteps.h"
#include "app/AppResources.h"
#include "dialogs/AdjustDialogSupport.h"
#include "ui/host/SpriteHost.h"

namespace {
// The order must follow the method numbers, since captions and menu commands use the same index.
const char16_t* const kMethodKeys[4] = {u"TM_fix", u"TM_adaptive", u"TM_Diffuse", u"TM_Halftone"};
const char16_t* MethodText(int32_t method) {
  const char16_t* key = kMethodKeys[std::clamp(method, 0, 3)];
  const char16_t* text = LookupString(key);
  // A key without a translation is shown as it is, so the caller gets a text in either case.
  return text ? text : key;
}
}  // namespace

CThresholdDlg::CThresholdDlg() { m_algorithm.m_params.size = m_params.size; }
CThresholdDlg::~CThresholdDlg() = default;

void CThresholdDlg::Destroy(int flag) {
  // The menu is created with no parent and never added as a child, so the dialog takes it down
  // itself, before its own window parts go.
  m_methodMenu.Destroy(flag);
  CFilterDialog::Destroy(flag);
}

int CThresholdDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  m_methodButton = dynamic_cast<CSButton*>(GetControl(kThresholdMethodId));
  if (m_methodButton) m_methodButton->m_dropDownArrow = 1;
  m_level = adjust::SetUpSlider(this, kThresholdLevelId, 0, 100, 30);
  m_transition = adjust::SetUpSlider(this, kThresholdTransitionId, 0, 100, 0);
  m_area = adjust::SetUpSlider(this, kThresholdAreaId, 0, 100, 5);
  if (!m_methodMenu.Create(nullptr, m_renderWindow, kThresholdMenuId, RECT{0, 0, 100, 100}, kThresholdMenuZOrder))
    return 0;
  UpdateMethodControls();
  RequestRun();
  return 1;
}

void CThresholdDlg::UpdateMethodControls() {
  if (m_methodButton) m_methodButton->SetCaption(MethodText(m_nMethod));
  // Fixed and adaptive share the level and the transition; the area belongs to adaptive alone.
  const int usesLevel = m_nMethod == THRESHOLD_FIXED || m_nMethod == THRESHOLD_ADAPTIVE;
  adjust::EnableInput(m_level, usesLevel);
  adjust::EnableInput(m_transition, usesLevel);
  adjust::EnableInput(m_area, m_nMethod == THRESHOLD_ADAPTIVE);
}

void CThresholdDlg::ShowMethodMenu() {
  for (int32_t m = 0; m < 4; m++) m_methodMenu.AppendItem(nullptr, kThresholdCmdFirst + m, MethodText(m));
  for (int32_t m = 0; m < 4; m++) m_methodMenu.CheckItem(kThresholdCmdFirst + m, m == m_nMethod);
  CWindowHost* window = WindowHostOf(this);
  if (!window || !m_methodButton) return;
  // The menu opens at the button's top right corner, turned from button to window coordinates.
  window->TrackPopupMenu(&m_methodMenu, m_methodButton->ClientToWindowPoint(POINT{m_methodButton->Width(), 0}), 1, 1,
                         this);
}

int CThresholdDlg::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    case SM_BUTTON_CLICKED:
      if (msg.wParam == (uint64_t)kThresholdMethodId) {
        ShowMethodMenu();
        return 1;
      }
      break;
    case SM_MENU_COMMAND:
      if (msg.sender == &m_methodMenu && msg.wParam >= (uint64_t)kThresholdCmdFirst &&
          msg.wParam <= (uint64_t)kThresholdCmdFirst + 3) {
        // Commands 200 to 203 become methods 0 to 3, so 202 selects method 2.
        m_nMethod = (int32_t)msg.wParam - kThresholdCmdFirst;
        UpdateMethodControls();
        RequestRun();
        return 1;
      }
      break;
    case SM_VALUE_CHANGED:
      // A slider pointer may be null when the template lacks it, so a null sender is ruled out
      // first.
      if (msg.sender && (msg.sender == m_level || msg.sender == m_transition || msg.sender == m_area)) RequestRun();
      break;
    default: break;
  }
  return CFilterDialog::OnNotify(msg);
}

// The size field is not touched here; it keeps the value from construction.
void CThresholdDlg::FillParams() {
  m_params.mode = m_nMethod;
  m_params.level = adjust::WholeValue(m_level);
  m_params.softness = adjust::WholeValue(m_transition);
  m_params.window = adjust::WholeValue(m_area);
}

void CThresholdDlg::RunAlgorithm() {
  if (!m_pLive || m_before.IsEmpty()) return;
  FillParams();
  (void)StartJob(&m_algorithm, &m_before, m_pLive, &m_params, 0);
}

void CThresholdDlg::OnOK() {
  CFilterDialog::OnOK();
  if (m_result.load() != 1) return;
  // The record still holds what the last FillParams wrote.
  AddHistory(u"hisThreshold", ALG_THRESHOLD, &m_params, (uint16_t)sizeof m_params);
}

int RunThresholdDialog() { return RunModalDialog<CThresholdDlg>(kThresholdTemplate); }
