/*
 * Keeps a four-row mixing record in step with four sliders that show one row at a time. A slider
 * message makes OnNotify call ReadRow, which writes the row picked by m_nOutputRow, and then
 * requests a run. The output menu goes the other way: ChooseOutput changes row and mode, and
 * ShowRow pushes the stored values to the sliders. The row index must change before ShowRow is
 * called, or the slider messages would write the new values into the old row.
 */
#include "dialogs/ColorMixerDlg.h"

#include <algorithm>

#include "algorithms/framework/ReplayableSteps.h"
#include "app/AppResources.h"
#include "dialogs/AdjustDialogSupport.h"
#include "ui/host/SpriteHost.h"

namespace {
const char16_t* const kRowKeys[4] = {u"dlgRed", u"dlgGreen", u"dlgBlue", u"dlgY"};
const char16_t* RowText(int32_t row) {
  const char16_t* key = kRowKeys[std::clamp(row, 0, 3)];
  const char16_t* text = LookupString(key);
  // A missing text falls back to its key, so the button and the menu entries still have a label.
  return text ? text : key;
}
}  // namespace

CColorMixerDlg::CColorMixerDlg() { m_algorithm.m_params.size = m_params.size; }
CColorMixerDlg::~CColorMixerDlg() = default;

void CColorMixerDlg::Destroy(int flag) {
  // The menu was created without a parent and is not a child of the dialog, so it is destroyed
  // here by hand.
  m_outputMenu.Destroy(flag);
  CFilterDialog::Destroy(flag);
}

// An index outside 1 to 3 gives the red row, so the reference is valid for any input.
ColorMixerRow& CColorMixerDlg::Row(int32_t row) {
  switch (row) {
    case 1: return m_params.green;
    case 2: return m_params.blue;
    case 3: return m_params.luma;
    default: return m_params.red;
  }
}

int CColorMixerDlg::OnInitDialog() {
  if (!CFilterDialog::OnInitDialog()) return 0;
  m_params = ColorMixerParams{};
  if (!m_outputMenu.Create(nullptr, m_renderWindow, kMixerMenuId, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;
  m_outputButton = dynamic_cast<CSButton*>(GetControl(kMixerOutputButtonId));
  if (m_outputButton) m_outputButton->m_dropDownArrow = 1;
  const int32_t ids[4] = {kMixerRedId, kMixerGreenId, kMixerBlueId, kMixerConstantId};
  for (int i = 0; i < 4; i++) m_sliders[i] = adjust::SetUpSlider(this, ids[i], -200, 200, 0);
  // Its notifications start the first preview.
  ShowRow();
  return 1;
}

void CColorMixerDlg::ShowRow() {
  if (m_outputButton) m_outputButton->SetCaption(RowText(m_nOutputRow));
  const ColorMixerRow& row = Row(m_nOutputRow);
  // Copied before any slider moves, since each SetPosition can lead back to ReadRow, which
  // rewrites the row while other sliders still show old values. Going from a row 0, 100, 0, 0 to
  // one of 100, 0, 0, 0, the first move may store 100, 100, 0, 0; the copied 0 then puts the
  // second value right.
  const int32_t values[4] = {row.r, row.g, row.b, row.constant};
  for (int i = 0; i < 4; i++)
    if (m_sliders[i]) m_sliders[i]->SetPosition(values[i], 1);
}

void CColorMixerDlg::ReadRow() {
  ColorMixerRow& row = Row(m_nOutputRow);
  row.r = adjust::WholeValue(m_sliders[0]);
  row.g = adjust::WholeValue(m_sliders[1]);
  row.b = adjust::WholeValue(m_sliders[2]);
  row.constant = adjust::WholeValue(m_sliders[3]);
}

void CColorMixerDlg::ShowOutputMenu() {
  // AppendItem adds nothing for an id that is there already.
  m_outputMenu.AppendItem(nullptr, kMixerCmdRGB, LookupString(u"dlgCMRGB"));
  m_outputMenu.AppendItem(nullptr, kMixerCmdLuma, LookupString(u"dlgCMYUV"));
  // The count is 2 only at the first opening. Later openings find all seven entries, so the one
  // without text between modes and rows is not added again.
  if (m_outputMenu.ItemCount() == 2) m_outputMenu.AppendItem(nullptr, 0, nullptr);
  for (int32_t r = 0; r < 4; r++) m_outputMenu.AppendItem(nullptr, kMixerCmdRowFirst + r, RowText(r));
  // Two ticks can show at once: one for the mode, one for the row on the sliders.
  m_outputMenu.CheckItem(kMixerCmdRGB, m_params.mode == 0);
  m_outputMenu.CheckItem(kMixerCmdLuma, m_params.mode == 1);
  for (int32_t r = 0; r < 4; r++) m_outputMenu.CheckItem(kMixerCmdRowFirst + r, r == m_nOutputRow);
  CWindowHost* window = WindowHostOf(this);
  if (!window || !m_outputButton) return;
  window->TrackPopupMenu(&m_outputMenu, m_outputButton->ClientToWindowPoint(POINT{m_outputButton->Width(), 0}), 1, 1,
                         this);
}

void CColorMixerDlg::ChooseOutput(int32_t command) {
  if (command == kMixerCmdRGB) {
    // Choosing the mode that is already active keeps the shown row; with green on the sliders, the
    // RGB command does not jump back to red.
    if (m_params.mode != 1) return;
    m_params.mode = 0;
    m_nOutputRow = 0;
    ShowRow();
    RequestRun();
  } else if (command == kMixerCmdLuma) {
    if (m_params.mode != 0) return;
    m_params.mode = 1;
    m_nOutputRow = kMixerRowLuma;
    ShowRow();
    RequestRun();
  } else if (command >= kMixerCmdRowFirst && command <= kMixerCmdRowLast) {
    // Command 204 minus 202 gives row 2, blue.
    const int32_t row = command - kMixerCmdRowFirst;
    if (row == m_nOutputRow) return;
    m_nOutputRow = row;
    // The luminance row belongs to mode 1, the colour rows to mode 0.
    const int32_t mode = row == kMixerRowLuma ? 1 : 0;
    // Going from red to green stays in mode 0 and leaves the mix as it is, so no run is requested
    // here. Going to row 3 switches to mode 1, which mixes differently and needs a new picture.
    if (m_params.mode != mode) {
      m_params.mode = mode;
      RequestRun();
    }
    ShowRow();
  }
}

int CColorMixerDlg::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    case SM_VALUE_CHANGED:
      if (msg.sender && std::find(std::begin(m_sliders), std::end(m_sliders), msg.sender) != std::end(m_sliders)) {
        // The row must be stored before the run is requested, because RunAlgorithm copies the
        // record and does not look at the sliders.
        ReadRow();
        RequestRun();
      }
      break;
    case SM_BUTTON_CLICKED:
      if (msg.wParam == (uint64_t)kMixerOutputButtonId) {
        ShowOutputMenu();
        return 1;
      }
      break;
    case SM_MENU_COMMAND:
      if (msg.sender == &m_outputMenu) {
        ChooseOutput((int32_t)msg.wParam);
        return 1;
      }
      break;
    default: break;
  }
  return CFilterDialog::OnNotify(msg);
}

void CColorMixerDlg::RunAlgorithm() {
  // RequestRun has read the controls; the record is kept up to date by ReadRow. The job reads
  // a copy: the sliders may rewrite the record while it runs.
  if (!m_pLive || m_before.IsEmpty()) return;
  m_runParams = m_params;
  (void)StartJob(&m_algorithm, &m_before, m_pLive, &m_runParams, 0);
}

void CColorMixerDlg::OnApply() {
  CFilterDialog::OnApply();
  // The next mix starts from the default record after an Apply, and ShowRow below brings the
  // sliders back in line with it.
  m_params = ColorMixerParams{};
  // Mode 0 again: the sliders must show a row that mode mixes.
  if (m_nOutputRow == kMixerRowLuma) m_nOutputRow = 0;
  ShowRow();
}

void CColorMixerDlg::OnOK() {
  CFilterDialog::OnOK();
  // Any other result means the base class did not finish successfully, so no step is recorded.
  if (m_result.load() != 1) return;
  AddHistory(u"hisColorMix", ALG_COLOR_MIXER, &m_params, (uint16_t)sizeof m_params);
}

int RunColorMixerDialog() { return RunModalDialog<CColorMixerDlg>(kMixerTemplate); }
