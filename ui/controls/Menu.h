// The skinned pop-up menu: a box of rows (icon or check mark, label, shortcut text or submenu
// arrow, separators) that opens over everything, takes the focus, lets the user hover, scroll
// and choose, and closes. It never answers its caller: CRenderWindow::TrackPopupMenu opens it
// and returns, and the chosen command arrives later as SM_MENU_COMMAND at the owner.
//
// A menu is created once by its owner (a root: no parent, z order kMenuZOrder) and reused.
// Each opening the owner appends the items (and those of any submenus) and calls
// TrackPopupMenu; closing frees every item. With animations on (g_animationsOn) the rows glide
// in and the menu fades; the end of every close, animated or not, is a message the menu
// posts to itself from the frame step, so the items are always freed on the window thread.
//
// Threads: items are appended, chosen and freed on the window thread under the menu's lock;
// Draw reads them on the render thread under the same lock (held by Update).
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/ImageBuffer.h"
#include "ui/ToolkitHooks.h"
#include "ui/sprite/PopupSprite.h"
#include "ui/controls/ScrollBar.h"

// To the owner: wParam the chosen command id, lParam 0 (the item is freed before delivery),
// sender the menu.
constexpr int32_t SM_MENU_COMMAND = 11;
// From the menu to itself at the end of its close: wParam 0 closes, 1 delivers the chosen
// command and closes.
constexpr int32_t SM_MENU_CLOSE = 11001;

constexpr uint32_t kMenuZOrder = 201;
constexpr int32_t kMenuRowHeight = 20;
constexpr int32_t kMenuSeparatorHeight = 10;
constexpr int32_t kMenuScrollBarWidth = 17;
constexpr int32_t kMenuMargin = 20;  // kept free above and below a menu that does not fit
// Where a press outside the menus is replayed for what lies under them.
constexpr uint32_t kMenuOutsideLeftDelayMs = 500;
constexpr uint32_t kMenuOutsideRightDelayMs = 300;

// Localised texts for the toolkit's own menus (the edit field's context menu), through the
// shell's hooks; without them, or for an unknown key, the key is the text.
const char16_t* ToolkitString(const char16_t* key);

class CSMenu;

// One row, owned by its menu.
struct MenuItem {
  char16_t keyText[32] = {};   // its first character is the mnemonic; also a lookup key
  char16_t label[64] = {};
  char16_t shortcutText[10] = {};
  char16_t iconFile[32] = {};  // looked up in the skin folder, then the basic folder
  char16_t tipText[512] = {};
  const ImageBGRA8* callerPicture = nullptr;  // copied into the icon when measured
  int32_t commandId = 0;
  ImageBGRA8 icon;
  ImageBGRA8 labelImage;     // coverage
  ImageBGRA8 shortcutImage;  // coverage: the shortcut text or the submenu arrow
  ImageBGRA8 tipPicture;
  int32_t enabled = 1;
  int32_t checked = 0;
  int32_t separator = 0;
  int32_t rowHeight = kMenuRowHeight;
  CSMenu* submenu = nullptr;
  int32_t row = 0;          // top in menu coordinates
  int32_t animatedRow = 0;  // top as drawn while opening and closing

  void FreeImages();
};

class CSMenu : public CPopupMenuBase {
 public:
  CSMenu();
  ~CSMenu() override;

  // --- building (window thread) ---
  // A row, or (no key text and id 0) a separator. An item with the same non-empty key text
  // or the same non-zero id already there stays: its index is returned and nothing is added.
  // Texts are cut to the row's fields; |submenu| becomes this menu's child menu. The index,
  // -1 when out of memory. |reserved| has no effect.
  int AppendItem(const char16_t* keyText, int32_t commandId, const char16_t* label, const char16_t* iconFile = nullptr,
                 const char16_t* shortcutText = nullptr, int32_t reserved = 0, CSMenu* submenu = nullptr);
  // The same with a ready picture (kept by the caller until the menu is measured) for icon.
  int AppendImageItem(const char16_t* keyText, int32_t commandId, const char16_t* label, const ImageBGRA8* picture);
  // First item with that key text (whole string) or that non-zero id; -1 when none.
  int FindItem(const char16_t* keyText, int32_t commandId);
  // The first item with that command id; nothing when none.
  void EnableItem(int32_t commandId, int enabled);
  void CheckItem(int32_t commandId, int checked);
  // Null text clears it; over 510 units keeps 509 and "..". A picture path that loads
  // replaces the tip picture, one that does not leaves it.
  void SetItemTip(int32_t commandId, const char16_t* tipText, const char16_t* picturePath);
  int ItemCount();
  // Null for an index outside the list. Window thread; valid until the menu closes.
  MenuItem* Item(int index);

  // --- opening and closing ---
  // Renders labels and shortcuts and loads icons not made yet, then the content size. 0 when
  // any of them fails: the menu does not open.
  int Measure() override;
  // The show hook of PushPopup: lays the rows out and starts the open animation.
  void OnShowModal() override;
  void UpdateScrollBar();
  // Animated: fades out (the close message follows); at once: hidden, off the popup stack,
  // items freed, and the whole chain of menus closed with it.
  void Close(int animated);
  // Animated: the rows spread from the chosen one while the menu fades; at once: the command
  // is posted to the owner and the menu closes.
  void Choose(int index, int animated);
  // Hides the menu and its open submenu without freeing the items (switching submenus).
  void HideNow();
  void SetHover(int index);
  void ActivateItem(int index);
  // In this menu, then up the chain of parent menus: the first usable item whose key text
  // begins with the key's character (letters without case) is activated.
  void ChooseByMnemonic(uint32_t key);

  // --- geometry (menu coordinates) ---
  int PointInBox(POINT pt) const;
  int ItemFromPoint(POINT pt);
  int32_t RowTop(int index);

  // --- sprite slots ---
  int OnCreate() override;
  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;
  void OnMouseWheel(POINT pt, int16_t delta) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnRButtonDown(POINT pt, uint32_t flags) override;
  void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) override;
  int CanFocus() override { return 1; }
  int ShowsFocusFrame() override { return 1; }
  void OnCaptureLost() override;
  int OnNotify(const SpriteMessage& msg) override;

  // Render thread, under the lock.
  void AnimateStep();
  void DrawItem(MenuItem* item, int32_t top, int band, int32_t alpha, int clip);

  // --- fields ---
  std::vector<MenuItem*> m_items;  // under the lock
  CSMenu* m_openSubmenu = nullptr;
  int32_t m_submenuRow = -1;
  std::atomic<int32_t> m_iconColumn{20};
  std::atomic<int32_t> m_barTargetTop{-100};
  std::atomic<int32_t> m_barTop{-100};
  std::atomic<int32_t> m_barTargetHeight{kMenuRowHeight};
  std::atomic<int32_t> m_barHeight{kMenuRowHeight};
  std::atomic<int32_t> m_hovered{-1};
  std::atomic<int32_t> m_scrollOffset{0};
  AtomicRect m_box;  // the drawn box inside the canvas
  CSScrollBar m_scrollBar;
  std::atomic<int32_t> m_chosen{-1};
  std::atomic<int32_t> m_closeOnLeave{0};  // the path bar's menus
  CSMenu* m_parentMenu = nullptr;

 private:
  int BoxHeight() const;
  void ComputeRows();
  // Closes at once, then has the press reach what lies under the menus.
  void CloseAndReplay(POINT pt, int right);
  void ReplayPress(POINT windowPoint, int right);
  void ShowHoveredTip(int index);
  void SetCursorFor(int index);
  int Usable(const MenuItem* item) const { return item && !item->separator && item->enabled; }
};
