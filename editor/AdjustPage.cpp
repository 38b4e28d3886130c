/*
 * Sets up a tab page whose panel of buttons opens popup menus, and paints the film picture behind
 * them. OnCreate loads the background, creates the panel and its items, then the main menu and a
 * pool of submenus, all hidden. A click comes back from the panel through OnNotify, which either
 * builds the menu bar or fills the shared menu for that category and pops it up beside the button.
 * One menu and one pool serve all categories, so their contents are rebuilt on each click.
 */
#include "editor/AdjustPage.h"

#include <algorithm>
#include <string>

#include "app/AppResources.h"
#include "app/AppText.h"
#include "editor/CommandMenus.h"
#include "editor/EditPage.h"
#include "editor/EditPageDispatch.h"
#include "ui/host/SpriteHost.h"
#include "platform/Sync.h"
#include "ui/skin/Draw.h"

namespace {

std::u16string SkinFile(const char16_t* name) {
  return std::u16string(FixedText(AppResources.skinFolder, 512)) + name;
}

}  // namespace

CSAdjustPage::CSAdjustPage() : CSTabPage(u"") {
  // BuildCommandMenu takes an array of pointers, so each entry points at a menu object held by the
  // page itself and nothing here is to be deleted.
  for (int i = 0; i < kAdjustSubMenuCount; ++i) m_subMenus[i] = &m_subMenuObjects[i];
}

CSAdjustPage::~CSAdjustPage() {
  platform::CriticalLock g(m_lock);
  m_background.Free();
  m_menuIcon.Free();
}

int CSAdjustPage::OnCreate() {
  {
    platform::CriticalLock g(m_lock);
    if (!m_background.LoadFile(SkinFile(u"film.png").c_str())) return 0;
  }
  // The height is kept at 1 or more, so a page shorter than the bottom strip still gives a valid
  // rectangle.
  if (!m_panel.Create(this, nullptr, kAdjustPanelId, RECT{0, 0, Width(), std::max(1, Height() - kAdjustBottomRoom)}, 2))
    return 0;
  // The film shows through between the buttons, whose plates take the film's own grey.
  m_panel.m_fillBackground = 0;
  m_panel.m_baseGrey = kAdjustPlateGrey;
  if (!CreatePanel()) return 0;
  AddChild(&m_panel);
  // The menus are created without a parent and are not added as children, which is why Destroy has
  // to close them itself.
  if (!m_menu.Create(nullptr, m_renderWindow, kAdjustMenuId, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;
  m_menu.ShowSprite(0);
  for (int i = 0; i < kAdjustSubMenuCount; ++i) {
    if (!m_subMenus[i]->Create(nullptr, m_renderWindow, kAdjustSubMenuFirstId + i, RECT{0, 0, 100, 100}, kMenuZOrder + 1))
      return 0;
    m_subMenus[i]->ShowSprite(0);
  }
  return 1;
}

int CSAdjustPage::CreatePanel() {
  // Cells 0 to 4 are used below, so a strip with fewer than five pictures fails the whole
  // creation.
  if (!m_icons.LoadStrip(SkinFile(u"adjust.png").c_str(), kAdjustIconCell) || m_icons.Count() < 5) return 0;
  const bool plugin = m_pEditPage && m_pEditPage->m_bPluginMode;
  int32_t y = 0;
  if (!plugin) {
    if (!m_menuIcon.LoadFile(SkinFile(u"menu.png").c_str())) return 0;
    if (!m_panel.AddItem(kAdjustMenuButton, RECT{25, 0, 150, 40}, 2, TextOrKey(u"menu"), nullptr, &m_menuIcon, nullptr))
      return 0;
    m_panel.SetItemChecked(kAdjustMenuButton, 1);
    if (!m_panel.AddItem(kMenuMasking, RECT{25, 40, 150, 140}, 1, TextOrKey(u"masking"), TextOrKey(u"maskingTip"), m_icons[4],
                         nullptr))
      return 0;
    if (!m_panel.AddItem(kMenuTransform, RECT{25, 140, 150, 240}, 1, TextOrKey(u"transform"), TextOrKey(u"transform_tip"),
                         m_icons[0], nullptr))
      return 0;
    y = 240;
  }
  // The categories stack from y, 100 pixels each: exposure covers 240 to 340 after the three
  // buttons above, but 0 to 100 in plugin mode, where those are left out.
  const struct {
    int32_t id;
    const char16_t *caption, *tip;
    int cell;
  } kCategories[] = {{kMenuExposure, u"exposure", u"exposure_tip", 1},
                     {kMenuColor, u"color", u"color_tip", 2},
                     {kMenuEnhancement, u"enhancement", u"enhancement_tip", 3}};
  for (const auto& c : kCategories) {
    if (!m_panel.AddItem(c.id, RECT{25, y, 150, y + 100}, 1, TextOrKey(c.caption), TextOrKey(c.tip), m_icons[c.cell], nullptr))
      return 0;
    y += 100;
  }
  return 1;
}

void CSAdjustPage::SetBounds(int32_t x, int32_t y, int32_t w, int32_t h) {
  CSTabPage::SetBounds(x, y, w, h);
  m_fullRedraw = 1;
  m_panel.SetBounds(0, 0, w, std::max(1, h - kAdjustBottomRoom));
}

int CSAdjustPage::Draw(uint32_t) {
  if (!m_fullRedraw.load() || m_canvas.IsEmpty()) return 0;
  {
    platform::CriticalLock g(m_lock);
    if (!m_background.IsEmpty()) StretchNineSlice(m_canvas, m_background, kAdjustSliceWidth, kAdjustSliceHeight);
  }
  InvalidateRect(RECT{}, 1);
  return 1;
}

int CSAdjustPage::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_PANEL_ITEM_CLICKED && msg.sender == &m_panel && m_pEditPage) {
    const int32_t id = (int32_t)msg.wParam;
    m_pEditPage->Shell().RefreshCurrentEditPage();
    if (id == kAdjustMenuButton) {
      BuildEditorMenuBar(*this);
    } else {
      BuildCommandMenu(m_menu, id, m_subMenus, &m_pEditPage->m_doc);
      // The popup opens with its corner at the button's top right, converted from panel to window
      // coordinates; without a button or host nothing is shown.
      PanelItem* button = m_panel.FindItem(id);
      CWindowHost* host = WindowHostOf(this);
      if (button && host)
        host->TrackPopupMenu(&m_menu, m_panel.ClientToWindowPoint(POINT{button->rect.right, button->rect.top}), 1, 1,
                             m_pEditPage);
    }
    // Hover and press are reset and the panel repainted, so the clicked button does not stay
    // highlighted.
    m_panel.m_hovered = -1;
    m_panel.m_pressed = -1;
    m_panel.m_fullRedraw = 1;
  }
  return CSTabPage::OnNotify(msg);
}

void CSAdjustPage::Destroy(int flag) {
  m_menu.Destroy(0);
  for (CSMenu* menu : m_subMenus) menu->Destroy(0);
  CSTabPage::Destroy(flag);
}
