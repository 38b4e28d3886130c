/*
 * Lets the user pick a blend mode from a drop-down menu and an opacity from a slider, and keeps
 * both in two public fields. The opener fills m_nBlendMode and m_nOpacity before running the
 * dialog and reads them back afterwards; nothing here touches a picture. A press on the mode
 * button rebuilds the menu, and the chosen command returns through OnNotify as a mode number.
 */
#include "dialogs/FilterBlendDlg.h"

#include <algorithm>

#include "app/AppResources.h"
#include "core/LayerBlend.h"
#include "editor/CommandMenus.h"
#include "ui/host/SpriteHost.h"

const char16_t* BlendModeKey(int mode) {
  switch (mode) {
    case BlendDarken: return u"bmdarken";
    case BlendLighten: return u"bmlighten";
    case BlendMultiply: return u"bmmul";
    case BlendScreen: return u"bmscreen";
    case BlendOverlay: return u"bmoverlay";
    case BlendHardLight: return u"bmhardlight";
    case BlendSoftLight: return u"bmsoftlight";
    case BlendDifference: return u"bmdif";
    default: return u"bmnormal";
  }
}

// Repeats the keys of BlendModeKey, so a mode added to one switch needs adding to the other;
// otherwise its text and its fallback key would disagree.
static const char16_t* BlendModeText(int mode) {
  switch (mode) {
    case BlendDarken: return LookupString(u"bmdarken");
    case BlendLighten: return LookupString(u"bmlighten");
    case BlendMultiply: return LookupString(u"bmmul");
    case BlendScreen: return LookupString(u"bmscreen");
    case BlendOverlay: return LookupString(u"bmoverlay");
    case BlendHardLight: return LookupString(u"bmhardlight");
    case BlendSoftLight: return LookupString(u"bmsoftlight");
    case BlendDifference: return LookupString(u"bmdif");
    default: return LookupString(u"bmnormal");
  }
}

void FillBlendModeMenu(CSMenu* menu, int current) {
  if (!menu) return;
  BuildCommandMenu(*menu, kMenuBlendMode, nullptr, nullptr);
  menu->CheckItem(kBlendModeCmdFirst + current, 1);
}

CFilterBlendDlg::CFilterBlendDlg() = default;
CFilterBlendDlg::~CFilterBlendDlg() = default;

void CFilterBlendDlg::Destroy(int flag) {
  // The menu is created with a null parent, so it is taken down here by name.
  m_modeMenu.Destroy(flag);
  CDialogSprite::Destroy(flag);
}

int CFilterBlendDlg::OnInitDialog() {
  // Clamped before the slider is bound to the field: a stored 130 starts as 100.
  m_nOpacity = std::clamp<int32_t>(m_nOpacity, 0, 100);
  BindControl(kBlendDlgOpacitySlider, &m_nOpacity, 100, 0);
  if (!m_modeMenu.Create(nullptr, m_renderWindow, kBlendDlgModeMenuId, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;
  m_modeButton = dynamic_cast<CSButton*>(GetControl(kBlendDlgModeButton));
  if (!m_modeButton) return 0;
  m_modeButton->m_dropDownArrow = 1;
  (void)UpdateData(0);
  UpdateModeCaption();
  return 1;
}

void CFilterBlendDlg::UpdateModeCaption() {
  if (!m_modeButton) return;
  const char16_t* text = BlendModeText(m_nBlendMode);
  // A key without a text in the string table shows as the bare key, so the button is not left
  // blank.
  m_modeButton->SetCaption(text ? text : BlendModeKey(m_nBlendMode));
}

void CFilterBlendDlg::OnCommand(int32_t id) {
  if (id == kBlendDlgModeButton && m_modeButton) {
    // Refilled at every press so that the check mark follows the mode chosen last.
    FillBlendModeMenu(&m_modeMenu, m_nBlendMode);
    const RECT b = m_modeButton->Bounds();
    if (CWindowHost* window = WindowHostOf(this))
      window->TrackPopupMenu(&m_modeMenu, ClientToWindowPoint(POINT{b.right, b.top}), 1, 1, this);
    return;
  }
  CDialogSprite::OnCommand(id);
}

int CFilterBlendDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_MENU_COMMAND && msg.sender == &m_modeMenu) {
    const int32_t cmd = (int32_t)msg.wParam;
    // Command 23003 stores mode 3. A command outside the range changes nothing but still counts as
    // handled.
    if (cmd >= kBlendModeCmdFirst && cmd <= kBlendModeCmdLast) {
      m_nBlendMode = (uint16_t)(cmd - kBlendModeCmdFirst);
      UpdateModeCaption();
    }
    return 1;
  }
  return CDialogSprite::OnNotify(msg);
}
