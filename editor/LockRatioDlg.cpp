/*
 * Edits a crop ratio and its lock in a modal dialog and keeps the user's named ratios.
 * RunLockRatioDialog seeds the three fields; fields and controls then trade values through
 * UpdateData, with 1 to read the controls and 0 to show the fields. The preset menu sends its
 * choice back to OnNotify as a command number, which becomes an add, a remove or an index into
 * m_presets. Add and remove work on the ratio now in the controls, so both validate it first, and
 * both write the preset file at once, before the dialog is closed.
 */
#include "editor/LockRatioDlg.h"

#include "app/AppResources.h"
#include "app/AppMessages.h"
#include "ui/dialogs/StringDialog.h"
#include "ui/host/SpriteHost.h"

namespace {
constexpr int kIconInfo = 0;
constexpr int kButtonsOk = 4;
}  // namespace

CLockRatioDlg::CLockRatioDlg() = default;
CLockRatioDlg::~CLockRatioDlg() = default;

int CLockRatioDlg::OnInitDialog() {
  if (!CDialogSprite::OnInitDialog()) return 0;
  if (!m_presets.Load()) return 0;
  if (!m_menu.Create(nullptr, m_renderWindow, kLockRatioMenuId, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;
  BindControl(kLockRatioCheckId, &m_lock);
  BindControl(kLockRatioWidthId, &m_width);
  BindControl(kLockRatioHeightId, &m_height);
  (void)UpdateData(0);
  EnableEdits();
  LayoutOkCancel();
  return 1;
}

void CLockRatioDlg::EnableEdits() {
  for (int32_t id : {kLockRatioWidthId, kLockRatioHeightId})
    if (CDialogControl* c = GetControl(id)) {
      // The two fields take input only while the lock is on, so a change of m_lock has to be
      // followed by this call.
      c->m_acceptsInput = m_lock ? 1 : 0;
      c->m_fullRedraw = 1;
      c->InvalidateRect(RECT{}, 1);
    }
}

int CLockRatioDlg::UpdateData(int save) {
  if (!CDialogSprite::UpdateData(save)) return 0;
  // The base call comes first, so a refused zero is already in the fields; a caller must stop on 0
  // and not use them.
  if (save && (m_width == 0 || m_height == 0)) {
    (void)AppShowMessage(LookupString(u"Valuenotzero"), kIconInfo, kButtonsOk);
    return 0;
  }
  return 1;
}

void CLockRatioDlg::ShowPresetMenu() {
  m_menu.Close(0);
  if (m_presets.presets.size() > 1) m_presets.SortByName();
  // Entry i gets command i + 1, counted after the sort: the third row sends 3 and ChoosePreset
  // takes index 2. The list must keep this order while the menu is open.
  for (size_t i = 0; i < m_presets.presets.size(); ++i)
    (void)m_menu.AppendItem(nullptr, (int32_t)i + 1, m_presets.presets[i].name);
  if (!m_presets.presets.empty()) (void)m_menu.AppendItem(nullptr, 0, nullptr);
  (void)m_menu.AppendItem(u"A", kLockRatioAddCommand, LookupString(u"dlgAdd to preset"));
  (void)m_menu.AppendItem(u"D", kLockRatioRemoveCommand, LookupString(u"Remove current"));
  CDialogControl* button = GetControl(kLockRatioPresetButtonId);
  CWindowHost* window = WindowHostOf(this);
  if (button && window) window->TrackPopupMenu(&m_menu, button->ClientToWindowPoint(POINT{button->Width(), 0}), 1, 1, this);
}

void CLockRatioDlg::AddPreset() {
  if (!UpdateData(1)) return;
  char16_t name[kRatioPresetNameUnits] = {};
  const int ok = m_askName ? m_askName(name, kRatioPresetNameTyped)
                           : InputString(name, kRatioPresetNameTyped, LookupString(u"dlgPreset"), LookupString(u"Give a name"), -1, -1);
  if (!ok) return;
  name[kRatioPresetNameUnits - 1] = 0;
  (void)m_presets.AddOrUpdate(name, (int32_t)m_width, (int32_t)m_height);
  if (m_presets.PreparePath()) (void)m_presets.Save();
}

void CLockRatioDlg::RemovePreset() {
  if (!UpdateData(1)) return;
  // The match is on the ratio, not on a name; when nothing is removed the file is left alone.
  if (!m_presets.RemoveByRatio((int32_t)m_width, (int32_t)m_height)) return;
  if (m_presets.PreparePath()) (void)m_presets.Save();
}

void CLockRatioDlg::ChoosePreset(size_t index) {
  if (index >= m_presets.presets.size()) return;
  m_width = (uint32_t)m_presets.presets[index].width;
  m_height = (uint32_t)m_presets.presets[index].height;
  m_lock = 1;
  (void)UpdateData(0);
  EnableEdits();
}

int CLockRatioDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_CHECK_CHANGED && (int32_t)msg.wParam == kLockRatioCheckId) {
    (void)UpdateData(1);
    // The lock follows the box even when a field failed the check.
    m_lock = msg.lParam ? 1 : 0;
    EnableEdits();
  } else if (msg.id == SM_BUTTON_CLICKED && (int32_t)msg.wParam == kLockRatioPresetButtonId) {
    ShowPresetMenu();
  } else if (msg.id == SM_MENU_COMMAND && msg.sender == &m_menu) {
    const int32_t command = (int32_t)msg.wParam;
    if (command == kLockRatioAddCommand) AddPreset();
    else if (command == kLockRatioRemoveCommand) RemovePreset();
    else if (command >= 1 && (size_t)command <= m_presets.presets.size()) ChoosePreset((size_t)command - 1);
    return 1;
  }
  return CDialogSprite::OnNotify(msg);
}

int RunLockRatioDialog(int32_t* lock, uint32_t* width, uint32_t* height) {
  CLockRatioDlg dlg;
  RECT r{};
  if (!dlg.Create(kLockRatioTemplate, &r)) return 0;
  dlg.m_lock = *lock;
  dlg.m_width = *width;
  dlg.m_height = *height;
  // A result other than 1 leaves the caller's values untouched.
  if (dlg.DoModal() != 1) return 0;
  *lock = dlg.m_lock;
  *width = dlg.m_width;
  *height = dlg.m_height;
  return 1;
}
