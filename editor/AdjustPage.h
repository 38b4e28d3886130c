// The editor page's left-hand command panel ("touchup"): a film-strip column of category
// buttons, each opening the menu of its kind, and the "menu" button opening the menu bar.
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"
#include "ui/controls/Menu.h"
#include "ui/controls/PanelSprite.h"
#include "ui/controls/TabFrame.h"

class CSEditPage;

// The "menu" button; the category buttons carry their EditorMenuKind as id.
constexpr int32_t kAdjustMenuButton = 1001;
constexpr int32_t kAdjustPanelId = 1;
constexpr int32_t kAdjustMenuId = 100;
constexpr int32_t kAdjustSubMenuFirstId = 101;
constexpr int32_t kAdjustSubMenuCount = 16;
constexpr int32_t kAdjustIconCell = 80;
// film.png's nine-slice corners, and the strip left free under the buttons.
constexpr int32_t kAdjustSliceWidth = 80;
constexpr int32_t kAdjustSliceHeight = 68;
constexpr int32_t kAdjustBottomRoom = 30;
// The grey of the buttons at rest: the middle of the film.
constexpr int32_t kAdjustPlateGrey = 36;

class CSAdjustPage : public CSTabPage {
 public:
  CSAdjustPage();
  ~CSAdjustPage() override;
  void SetEditPage(CSEditPage* page) { m_pEditPage = page; }

  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  // The background, the buttons and the menus. 0 when a picture or a control cannot be made.
  int OnCreate() override;
  int CreatePanel();
  int Draw(uint32_t tick) override;
  int OnNotify(const SpriteMessage& msg) override;
  void Destroy(int flag) override;

  // --- fields ---
  CPanelSprite m_panel;
  ImageBGRA8 m_background;  // film.png
  ImageList m_icons;        // adjust.png: transform, exposure, colour, enhancement, masking
  ImageBGRA8 m_menuIcon;    // menu.png
  CSMenu m_menu;
  CSMenu m_subMenuObjects[kAdjustSubMenuCount];
  CSMenu* m_subMenus[kAdjustSubMenuCount];
  CSEditPage* m_pEditPage = nullptr;
};
