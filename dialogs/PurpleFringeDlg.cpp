/*
 * Previews and records the correction of colour fringes in two modes, one steered by a picked
 * colour and the other by two sliders. Every accepted change of mode, slider or colour ends in
 * RequestRun; RunAlgorithm then fills m_params and starts a job from m_before into m_pLive.
 * UpdateControls brings the radios, sliders and picker into line with m_nMode, so it has to follow
 * each change of mode.
 */
#include "dialogs/PurpleFringeDlg.h"

#include <cstring>

#include "algorithms/framework/ReplayableSteps.h"
#include "dialogs/SharpenDlg.h"
#include "platform/Failure.h"
#include "ui/controls/CheckBox.h"

namespace {
// The fringe colour in force until the user picks one.
constexpr uint16_t kStartFringe[4] = {40000, 0, 20000, 65535};

// Sets the state directly on the control and asks for a redraw; an id that is missing or is no
// check box is passed over.
void ShowChecked(CDialogSprite* dlg, int32_t id, int checked) {
  auto* box = dynamic_cast<CSCheckBox*>(dlg->GetControl(id));
  if (!box) return;
  box->m_checkState = checked ? 1 : 0;
  box->m_fullRedraw = 1;
  box->InvalidateRect(RECT{}, 1);
}
}  // namespace

CPurpleFringeDlg::CPurpleFringeDlg() : m_picker(kPurplePickerItem, kStartFringe) {
  m_params.size = sizeof(PurpleFringeParams);
  m_algorithm.m_params.size = sizeof(PurpleFringeParams);
}

CPurpleFringeDlg::~CPurpleFringeDlg() = default;

int CPurpleFringeDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  m_pRed = dynamic_cast<CSliderSprite*>(GetControl(kPurpleRedId));
  m_pBlue = dynamic_cast<CSliderSprite*>(GetControl(kPurpleBlueId));
  if (!m_pRed || !m_pBlue) return platform::Fail("dialog", "the fringe template lacks a slider");
  // Both channels start at 0, the middle of their range.
  SetSliderDirect(m_pRed, -100, 100, 0, 1, u"");
  SetSliderDirect(m_pBlue, -100, 100, 0, 1, u"");
  // The picker has to be created before UpdateControls, which enables its panel item and refreshes
  // its swatch.
  if (!m_picker.Create(this, kPickerPlaceId, RECT{0, 0, 40, 40}, 1)) return 0;
  UpdateControls();
  RequestRun();
  return 1;
}

void CPurpleFringeDlg::UpdateControls() {
  ShowChecked(this, kPurpleFringeModeId, m_nMode == 0);
  ShowChecked(this, kPurpleAberrationModeId, m_nMode == 1);
  EnableControl(kPurpleRedId, m_nMode == 1);
  EnableControl(kPurpleBlueId, m_nMode == 1);
  // A greyed picker does not go on picking.
  if (m_nMode == 1 && m_picker.m_bPicking) m_picker.Stop();
  m_picker.m_panel.EnableItem(kPurplePickerItem, m_nMode == 0);
  m_picker.UpdateSwatch();
}

void CPurpleFringeDlg::FillParams() {
  m_params.size = sizeof(PurpleFringeParams);
  m_params.reserved = 0;
  m_params.mode = m_nMode;
  m_params.redScale = SliderWhole(m_pRed);
  m_params.blueScale = SliderWhole(m_pBlue);
  // The byte count comes from the destination field, so the picker's colour must be at least that
  // large and keep the same channel order.
  std::memcpy(m_params.fringe, m_picker.m_colour, sizeof m_params.fringe);
}

void CPurpleFringeDlg::RunAlgorithm() {
  if (!UpdateData(1) || !m_pRed || !m_pLive || m_before.IsEmpty()) return;
  FillParams();
  (void)StartJob(&m_algorithm, &m_before, m_pLive, &m_params, 0);
}

void CPurpleFringeDlg::OnOK() {
  CFilterDialog::OnOK();
  // Only a dialog that ended with 1 leaves a step in the history.
  if (m_result.load() != 1) return;
  AddHistory(u"hisPurpleFringe", ALG_PURPLE_FRINGE, &m_params, (uint16_t)sizeof m_params);
}

int CPurpleFringeDlg::OnSetCursor(POINT pt) {
  // The picker is asked first, so its cursor wins over the one the base class would show.
  if (m_picker.SetCursor(pt)) return 1;
  return CFilterDialog::OnSetCursor(pt);
}

int CPurpleFringeDlg::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    // A moved slider requests a run and the message still goes on to the base class, unlike the
    // cases that return 1.
    case SM_VALUE_CHANGED: RequestRun(); break;
    case SM_CHECK_CHANGED:
      if (msg.wParam == (uint64_t)kPurpleFringeModeId || msg.wParam == (uint64_t)kPurpleAberrationModeId) {
        m_nMode = msg.wParam == (uint64_t)kPurpleAberrationModeId ? 1 : 0;
        UpdateControls();
        RequestRun();
        return 1;
      }
      break;
    case SM_PANEL_ITEM_CLICKED:
      if (msg.sender == &m_picker.m_panel) {
        if (msg.wParam == (uint64_t)kPurplePickerItem) m_picker.Toggle();
        // Every click from the picker's own panel ends here, even one on another item.
        return 1;
      }
      break;
    case SM_PICVIEW_NOTIFY:
      if (msg.wParam == 1 && (msg.sender == &m_beforeView || msg.sender == &m_afterView)) {
        // The point is packed as y * 65536 + x: 3276920 unpacks to x = 120 and y = 50. Clicks in
        // the before and the after view are handled alike.
        m_picker.PickAt((int32_t)(msg.lParam % 65536), (int32_t)(msg.lParam / 65536), 1);
        // Refreshes the swatch so that it shows the picker's current colour before the new run.
        UpdateControls();
        RequestRun();
        return 1;
      }
      break;
    default: break;
  }
  return CFilterDialog::OnNotify(msg);
}

int RunPurpleFringeDialog() { return RunModalDialog<CPurpleFringeDlg>(kPurpleTemplate); }
