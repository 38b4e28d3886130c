/*
 * Implements a popup menu that measures its rows from cached images, opens up or down from an
 * anchor, and scrolls when it does not fit. Window thread input moves the hover, opens submenus
 * and starts choices or closes, while the render thread's Draw advances the fade and the hover bar
 * and paints the canvas. The two sides share the atomics and the row list, and the render side
 * posts messages back for work such as tips and the final close. Rows are appended first, then
 * measured, then shown; an immediate close frees them, so a menu is refilled before it opens
 * again.
 */
#include "ui/controls/Menu.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/Failure.h"
#include "platform/Sync.h"
#include "platform/KeyCodes.h"
#include "ui/host/ButtonWindow.h"
#include "ui/skin/Draw.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/SkinRenderer.h"


namespace {

// The menu's messages to itself (window thread work asked for by the frame step or by a
// press that must reach what lies under the closed menus).
constexpr int32_t SM_MENU_SHOW_TIP = 11002;      // wParam the item whose tip is due
constexpr int32_t SM_MENU_REPLAY_LEFT = 11003;   // wParam the window point
constexpr int32_t SM_MENU_REPLAY_RIGHT = 11004;

// Parking place of the hover bar when no row is hovered. It has to be negative, because Draw asks
// for a tip only when the bar's target is 0 or more.
constexpr int32_t kBarAbsent = -100;
// Longest tip kept whole. A longer one becomes 509 units plus two dots, 511 in all, so with its
// terminator the item's buffer needs 512 units.
constexpr int kTipMaxUnits = 510;


// Weights green 6, red 3 and blue 1 and divides by 10, so white gives 2550 / 10 = 255 and the
// result fits a byte.
uint8_t GreyOf(uint32_t color) {
  return (uint8_t)((6 * ColorG(color) + 3 * ColorR(color) + ColorB(color)) / 10);
}

// Counts UTF-16 units, not characters; a null pointer counts as an empty string.
size_t Units(const char16_t* s) {
  size_t n = 0;
  while (s && s[n]) ++n;
  return n;
}

// Both pointers must be non-null. The loop stops at the first difference or at the end of a, so
// the last comparison also tells "ab" from "abc".
bool SameText(const char16_t* a, const char16_t* b) {
  size_t i = 0;
  for (; a[i] && a[i] == b[i]; ++i) {
  }
  return a[i] == b[i];
}

// Each coordinate goes through uint32_t first; otherwise a negative x would sign-extend over the
// half that holds y. UnpackPoint reverses this, so -1 comes back as -1.
uint64_t PackPoint(POINT p) { return (uint64_t)(uint32_t)p.x | ((uint64_t)(uint32_t)p.y << 32); }
POINT UnpackPoint(uint64_t v) { return POINT{(int32_t)(uint32_t)v, (int32_t)(uint32_t)(v >> 32)}; }

// One step of the hover bar toward its goal: two thirds of the way, the goal once within 3.
int32_t BarStep(int32_t current, int32_t target) {
  // From 0 to 90 the bar goes 60, 80, 86, and then 88 snaps to 90.
  int32_t next = (current + 2 * target) / 3;
  // Without the snap integer division would stall short of the goal: from 89 toward 90 it gives
  // 267 / 3 = 89 again, and Draw would go on redrawing.
  if (std::abs(next - target) <= 3) next = target;
  return next;
}

}  // namespace

// Returns the key itself when no hooks are installed or they have no text for it, so a non-null
// key gives a non-null result.
const char16_t* ToolkitString(const char16_t* key) {
  if (ToolkitHooks* hooks = g_toolkitHooks.load()) {
    if (const char16_t* s = hooks->MenuString(key)) return s;
  }
  return key;
}

void MenuItem::FreeImages() {
  icon.Free();
  labelImage.Free();
  shortcutImage.Free();
  tipPicture.Free();
}

CSMenu::CSMenu() {
  m_visible = 0;  // shown by its opening only
  m_acceptsInput = 1;
}

CSMenu::~CSMenu() {
  // A parent menu that outlives this one must not reach it through its rows.
  if (CSMenu* parent = m_parentMenu) {
    // The parent's lock, not this menu's, guards the row list being changed here.
    platform::CriticalLock g(parent->m_lock);
    for (MenuItem* item : parent->m_items)
      if (item->submenu == this) item->submenu = nullptr;
    if (parent->m_openSubmenu == this) parent->m_openSubmenu = nullptr;
  }
  // Frees the rows and clears the parent link of their submenus. The qualified call names this
  // class's version, since a derived part is already gone when a destructor runs.
  CSMenu::Destroy(0);
}

// The scroll bar is created hidden; UpdateScrollBar shows it once the rows turn out taller than
// the box. A failed creation makes the whole menu's creation fail with 0.
int CSMenu::OnCreate() {
  if (!m_scrollBar.Create(this, m_renderWindow, 1, RECT{0, 0, kMenuScrollBarWidth, 100}, 2)) return 0;
  AddChild(&m_scrollBar);
  m_scrollBar.ShowSprite(0);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Items

int CSMenu::AppendItem(const char16_t* keyText, int32_t commandId, const char16_t* label, const char16_t* iconFile,
                       const char16_t* shortcutText, int32_t, CSMenu* submenu) {
  // A row is identified by its key text or a nonzero command. When either already exists, that
  // row's index is returned and the other arguments are ignored; when both are missing, the row
  // becomes a separator.
  const bool hasKey = keyText && keyText[0];
  if (hasKey || commandId) {
    const int existing = FindItem(hasKey ? keyText : nullptr, commandId);
    if (existing >= 0) return existing;
  }
  MenuItem* item = new (std::nothrow) MenuItem();
  if (!item) return -1;
  if (hasKey || commandId) {
    CopyStringCut(item->keyText, 32, keyText);
    CopyStringCut(item->label, 64, label);
    CopyStringCut(item->iconFile, 32, iconFile);
    CopyStringCut(item->shortcutText, 10, shortcutText);
    item->commandId = commandId;
    item->submenu = submenu;
    // The back link lets a submenu pass input up to this menu and close it along with itself.
    if (submenu) submenu->m_parentMenu = this;
  } else {
    item->separator = 1;
    item->rowHeight = kMenuSeparatorHeight;
  }
  platform::CriticalLock g(m_lock);
  // A failed push_back is turned into -1 here, and the item must be deleted because no list owns
  // it yet.
  if (!platform::TryRun([&] { m_items.push_back(item); })) {
    delete item;
    return -1;
  }
  return (int)m_items.size() - 1;
}

// Only the pointer is stored; Measure copies the pixels, so the picture must stay alive until
// then.
int CSMenu::AppendImageItem(const char16_t* keyText, int32_t commandId, const char16_t* label,
                            const ImageBGRA8* picture) {
  const int before = ItemCount();
  const int index = AppendItem(keyText, commandId, label);
  // An index below the earlier count means AppendItem found an existing row, which keeps the
  // picture it has. A failure gives -1 and is passed on.
  if (index >= before && index >= 0) {
    if (MenuItem* item = Item(index); item && !item->separator) item->callerPicture = picture;
  }
  return index;
}

// Matches on either the key or the command, and the first such row wins. An empty key and a zero
// command match nothing, so separators cannot be found this way.
int CSMenu::FindItem(const char16_t* keyText, int32_t commandId) {
  const bool hasKey = keyText && keyText[0];
  for (size_t i = 0; i < m_items.size(); ++i) {
    const MenuItem* item = m_items[i];
    if ((hasKey && SameText(item->keyText, keyText)) || (commandId && item->commandId == commandId)) return (int)i;
  }
  return -1;
}

// Changes only the first row with this command. Command 0 is ignored, since it is what separators
// and rows without a command carry.
void CSMenu::EnableItem(int32_t commandId, int enabled) {
  platform::CriticalLock g(m_lock);
  for (MenuItem* item : m_items)
    if (commandId && item->commandId == commandId) {
      item->enabled = enabled ? 1 : 0;
      return;
    }
}

void CSMenu::CheckItem(int32_t commandId, int checked) {
  platform::CriticalLock g(m_lock);
  for (MenuItem* item : m_items)
    if (commandId && item->commandId == commandId) {
      item->checked = checked ? 1 : 0;
      return;
    }
}

void CSMenu::SetItemTip(int32_t commandId, const char16_t* tipText, const char16_t* picturePath) {
  platform::CriticalLock g(m_lock);
  for (MenuItem* item : m_items) {
    if (!commandId || item->commandId != commandId) continue;
    if (picturePath && picturePath[0]) {
      ImageBGRA8 picture;
      // Loading into a local first means a file that cannot be read leaves the earlier picture in
      // place.
      if (picture.LoadFile(picturePath)) {
        item->tipPicture.Free();
        item->tipPicture = picture;
      }
    }
    if (!tipText) {
      item->tipText[0] = 0;
    } else if (Units(tipText) > (size_t)kTipMaxUnits) {
      // Keeps the first 509 units and writes dots at 509 and 510 and the terminator at 511, so a
      // 600-unit text ends up 511 units long.
      std::memcpy(item->tipText, tipText, (kTipMaxUnits - 1) * sizeof(char16_t));
      item->tipText[kTipMaxUnits - 1] = u'.';
      item->tipText[kTipMaxUnits] = u'.';
      item->tipText[kTipMaxUnits + 1] = 0;
    } else {
      std::memcpy(item->tipText, tipText, (Units(tipText) + 1) * sizeof(char16_t));
    }
    return;
  }
}

int CSMenu::ItemCount() { return (int)m_items.size(); }

// Gives null for an index out of range, so callers may pass the -1 that stands for no row.
MenuItem* CSMenu::Item(int index) {
  return index >= 0 && index < (int)m_items.size() ? m_items[(size_t)index] : nullptr;
}

// With flag 0 this only empties the menu and its submenus, and the menu object can be filled
// again; a nonzero flag also goes on to the base class.
void CSMenu::Destroy(int flag) {
  std::vector<MenuItem*> items;
  {
    platform::CriticalLock g(m_lock);
    // The list is taken out under the lock and freed after it is released, so the nested Destroy
    // calls do not run with this menu's lock held.
    items.swap(m_items);
    m_animState = 0;
  }
  for (MenuItem* item : items) {
    if (CSMenu* sub = item->submenu) {
      sub->Destroy(0);
      if (sub->m_parentMenu == this) sub->m_parentMenu = nullptr;
    }
    item->FreeImages();
    delete item;
  }
  if (flag) CPopupMenuBase::Destroy(flag);
}

// ---------------------------------------------------------------------------------------
// Measure and layout

int CSMenu::Measure() {
  // Builds missing images only, so a second call just adds up sizes again. Any image that cannot
  // be made returns 0 at once and leaves the stored sizes as they were.
  platform::CriticalLock g(m_lock);
  SkinRenderer& skin = GetSkinRenderer();
  // The height starts at 2 for the one-pixel edges above and below the rows; the icon column
  // starts at 20 even when no row has an icon.
  int32_t iconColumn = 20, width = 0, height = 2;
  for (MenuItem* item : m_items) {
    if (item->label[0] && item->labelImage.IsEmpty() && !skin.RenderTextLocked(item->label, &item->labelImage))
      return 0;
    if (item->iconFile[0] && item->icon.IsEmpty()) {
      // The current skin's folder is tried first and the basic one second; only when both lack the
      // icon does measuring fail.
      const std::u16string inSkin = std::u16string(skin.SkinFolder()) + item->iconFile;
      const std::u16string inBasic = std::u16string(skin.BasicFolder()) + item->iconFile;
      if (!item->icon.LoadFile(inSkin.c_str()) && !item->icon.LoadFile(inBasic.c_str())) return 0;
    }
    if (item->callerPicture && item->icon.IsEmpty() && !item->icon.CopyFrom(item->callerPicture)) return 0;
    if (item->submenu) {
      // A submenu row shows the arrow where others show their shortcut, so its shortcut text is
      // not drawn.
      if (item->shortcutImage.IsEmpty()) {
        const ImageBGRA8* arrow = skin.SkinIcons.Get(kIconMenuMark);
        if (!arrow || !item->shortcutImage.CopyFrom(arrow)) return 0;
      }
    } else if (item->shortcutText[0] && item->shortcutImage.IsEmpty() &&
               !skin.RenderTextLocked(item->shortcutText, &item->shortcutImage)) {
      return 0;
    }
    // The 13 covers the 8 pixels DrawItem leaves before the label plus 5 after it. A 100-pixel
    // label with a 30-pixel shortcut needs 113 + 80 + 5 = 198, to which the icon column is added.
    int32_t a = item->labelImage.IsEmpty() ? 5 : item->labelImage.width + 13;
    if (!item->shortcutImage.IsEmpty()) a += item->shortcutImage.width + 50;
    width = std::max(width, a + 5);
    if (!item->icon.IsEmpty() && item->icon.width > iconColumn) iconColumn = item->icon.width + 8;
    height += item->rowHeight;
  }
  m_iconColumn = iconColumn;
  m_contentWidth = width + iconColumn;
  m_contentHeight = height;
  return 1;
}

int CSMenu::BoxHeight() const {
  const RECT box = m_box.Load();
  return box.bottom - box.top;
}

void CSMenu::ComputeRows() {
  platform::CriticalLock g(m_lock);
  // The first row sits one pixel below the box's top edge and moves up by the scroll offset.
  // Callers may already hold m_lock, as OnShowModal does, so the lock has to be re-entrant.
  int32_t y = m_box.Load().top + 1 - m_scrollOffset.load();
  for (MenuItem* item : m_items) {
    item->row = y;
    y += item->rowHeight;
  }
}

// Needs the sizes from Measure and the anchor to be set beforehand. It resets hover, choice and
// fade, places the box, and starts the opening fade as state 1.
void CSMenu::OnShowModal() {
  // A menu closed earlier was purged from the roots with its removed mark still set; pushed
  // again it must be drawn.
  m_removed = 0;
  {
    platform::CriticalLock g(m_lock);
    m_alpha = 64;
    m_barTop = kBarAbsent;
    m_barTargetTop = kBarAbsent;
    m_barHeight = kMenuRowHeight;
    m_barTargetHeight = kMenuRowHeight;
    m_hovered = -1;
    m_chosen = -1;
    m_animState = 1;
    m_acceptsInput = 1;
    m_fullRedraw = 1;
    const int32_t width = Width(), height = Height(), anchor = m_anchorY.load(), content = m_contentHeight.load();
    RECT box{0, 0, width, 0};
    int32_t scroll = 0;
    if (m_opensUpward.load()) {
      box.bottom = anchor;
      // With anchor 300 and content 400 the top would be -100. The box then starts at the margin
      // and the scroll becomes margin + 100, which puts the end of the last row at 299, just above
      // the anchor.
      box.top = anchor - content;
      if (box.top < kMenuMargin) {
        box.top = kMenuMargin;
        scroll = kMenuMargin - (anchor - content);  // the rows nearest the anchor show
      }
    } else {
      box.top = anchor;
      // When the bottom limit cuts the box short, the scroll stays 0 and the first rows show.
      box.bottom = std::min(anchor + content + 2, height - kMenuMargin);
    }
    m_box.Store(box);
    m_scrollOffset = scroll;
    ComputeRows();
    // The rows fly in from beyond their places.
    const int32_t k = m_items.size() < 11 ? 4 : 2;
    // With anchor 100 and a factor of 4, a row meant for 120 starts at 180; AnimateStep then
    // brings it to 140, 126 and 122.
    for (MenuItem* item : m_items) item->animatedRow = anchor + k * (item->row - anchor);
    m_scrollBar.SetBounds(width - 18, box.top + 1, kMenuScrollBarWidth, std::max(0, box.bottom - box.top - 2));
  }
  UpdateScrollBar();
  CPopupMenuBase::OnShowModal();
}

// Must follow each change of the scroll offset or the box: it passes the new range to the bar and
// then recomputes the row positions, which drawing and hit testing read.
void CSMenu::UpdateScrollBar() {
  const int32_t boxHeight = BoxHeight(), content = m_contentHeight.load();
  if (boxHeight < content) {
    m_scrollBar.ShowSprite(1);
    m_scrollBar.m_fullRedraw = 1;
  } else {
    m_scrollBar.InvalidateRect(RECT{}, 1);
    m_scrollBar.ShowSprite(0);
  }
  m_scrollBar.m_minimum = 0;
  m_scrollBar.m_maximum = content;
  m_scrollBar.m_page = boxHeight;
  m_scrollBar.m_position = m_scrollOffset.load();
  ComputeRows();
}

// ---------------------------------------------------------------------------------------
// Drawing (render thread)

int CSMenu::Draw(uint32_t) {
  // While a fade runs, AnimateStep paints the canvas and the normal painting is skipped. When the
  // fade ends in this call, the frame goes on and paints the settled menu.
  if (m_animState.load() != 0) {
    AnimateStep();
    if (m_animState.load() != 0) return 1;
  }
  if (!m_visible.load()) return 1;

  // The bar moves once per drawn frame, so its speed follows the frame rate.
  const int32_t top = m_barTop.load(), targetTop = m_barTargetTop.load();
  const int32_t height = m_barHeight.load(), targetHeight = m_barTargetHeight.load();
  if (top != targetTop || height != targetHeight) {
    const int32_t newTop = BarStep(top, targetTop), newHeight = BarStep(height, targetHeight);
    m_barTop = newTop;
    m_barHeight = newHeight;
    if (newTop == targetTop && newHeight == targetHeight) {
      // Arrived: the tooltip is the window thread's to show.
      if (targetTop >= 0) PostSpriteMessage(this, SM_MENU_SHOW_TIP, (uint64_t)(uint32_t)m_hovered.load(), 0, this);
    } else {
      // Asks for another frame, because the bar has not reached its target yet.
      m_redrawAgain = 1;
    }
    m_fullRedraw = 1;
  }
  if (!m_fullRedraw.load()) return 0;

  ImageBGRA8& c = m_canvas;
  if (c.IsEmpty()) return 0;
  SkinRenderer& skin = GetSkinRenderer();
  const RECT box = m_box.Load();
  const int32_t iconColumn = m_iconColumn.load();
  const uint8_t columnGrey = GreyOf(skin.ThemeColor(1)), bodyGrey = GreyOf(skin.ThemeColor(0));
  for (int32_t y = 0; y < c.height; ++y) {
    uint8_t* row = c.Row(y);
    // The canvas can be taller than the box, so lines outside it are cleared to transparent.
    if (y < box.top || y >= box.bottom) {
      std::memset(row, 0, (size_t)c.width * 4);
      continue;
    }
    const bool edgeRow = y == box.top || y == box.bottom - 1;
    for (int32_t x = 0; x < c.width; ++x) {
      uint8_t* p = row + (size_t)x * 4;
      p[0] = p[1] = p[2] = x < iconColumn ? columnGrey : bodyGrey;
      p[3] = edgeRow || x == 0 || x == c.width - 1 ? 255 : 240;
    }
  }
  for (MenuItem* item : m_items) {
    // Skips rows scrolled wholly out of the box; a row partly inside is cut by DrawItem's
    // clipping.
    if (item->row + item->rowHeight <= box.top || item->row >= box.bottom) continue;
    DrawItem(item, item->row, 0, 255, 1);
  }
  const uint32_t accent = skin.ThemeColor(kThemeAccentColor);
  // The bar is an even mix of the painted rows and the accent colour, drawn last so that it tints
  // text and icons too. Alpha is left alone, and the loop limits keep a parked or half-hidden bar
  // inside the canvas.
  const int32_t barTop = m_barTop.load(), barBottom = barTop + m_barHeight.load();
  for (int32_t y = std::max(barTop, 0); y < std::min(barBottom, c.height); ++y) {
    for (int32_t x = 1; x <= c.width - 2; ++x) {
      uint8_t* p = c.Pixel(x, y);
      p[0] = (uint8_t)((p[0] + ColorB(accent)) / 2);
      p[1] = (uint8_t)((p[1] + ColorG(accent)) / 2);
      p[2] = (uint8_t)((p[2] + ColorR(accent)) / 2);
    }
  }
  InvalidateRect(RECT{}, 1);
  return 1;
}

// With band set the row paints its own background, as needed in a fade where the canvas was just
// cleared; without it, the row relies on the background Draw has painted.
void CSMenu::DrawItem(MenuItem* item, int32_t top, int band, int32_t alpha, int clip) {
  ImageBGRA8& c = m_canvas;
  if (!item || c.IsEmpty()) return;
  SkinRenderer& skin = GetSkinRenderer();
  const RECT box = m_box.Load();
  const int32_t iconColumn = m_iconColumn.load(), rowHeight = item->rowHeight;
  if (band) {
    const uint8_t columnGrey = GreyOf(skin.ThemeColor(1)), bodyGrey = GreyOf(skin.ThemeColor(0));
    // Scales to 15/16, so 255 gives 239, close to the settled menu's 240, and a faded row's 64
    // gives 60.
    const uint8_t a = (uint8_t)((alpha * 15) >> 4);
    for (int32_t y = std::max(top, 0); y < std::min(top + rowHeight, c.height); ++y)
      for (int32_t x = 0; x < c.width; ++x) {
        uint8_t* p = c.Pixel(x, y);
        p[0] = p[1] = p[2] = x < iconColumn ? columnGrey : bodyGrey;
        p[3] = a;
      }
  } else if (top + rowHeight <= box.top || top >= box.bottom) {
    return;
  }
  // Clipping leaves out the one-pixel border; during a fade rows may be drawn outside the box, so
  // the whole canvas is allowed.
  const RECT area = clip ? RECT{box.left + 1, box.top + 1, box.right - 1, box.bottom - 1} : RECT{0, 0, c.width, c.height};
  const uint32_t color = skin.ThemeColor(item->enabled ? 5 : 2);
  if (item->separator) {
    const int32_t y = top + rowHeight / 2;
    if (y < std::max<int32_t>(area.top, 0) || y >= std::min<int32_t>(area.bottom, c.height)) return;
    const uint8_t grey = GreyOf(skin.ThemeColor(2));
    for (int32_t x = std::max<int32_t>(area.left, 0); x < std::min<int32_t>(area.right, c.width); ++x) {
      uint8_t* p = c.Pixel(x, y);
      p[0] = p[1] = p[2] = grey;
      p[3] = 240;
    }
    return;
  }
  // A 16-pixel image in a 24-pixel row starts 4 pixels below the row's top.
  auto centred = [&](const ImageBGRA8& img) { return top + (rowHeight - img.height) / 2; };
  if (item->checked) {
    if (const ImageBGRA8* mark = skin.SkinIcons.Get(kIconMenuMark + 1)) {
      // Each blend gets its own copy of the area because the call takes a pointer it could write
      // through. The check mark replaces the icon on a checked row.
      RECT r = area;
      BlendImageColored(c, *mark, (iconColumn - mark->width - 2) / 2 + 2, centred(*mark), color, &r);
    }
  } else if (!item->icon.IsEmpty()) {
    RECT r = area;
    BlendImage(c, item->icon, (iconColumn - item->icon.width - 2) / 2 + 2, centred(item->icon), 1, &r,
               item->enabled ? 256 : 64);
  }
  if (!item->labelImage.IsEmpty()) {
    RECT r = area;
    BlendImageColored(c, item->labelImage, iconColumn + 8, centred(item->labelImage), color, &r);
  }
  if (!item->shortcutImage.IsEmpty()) {
    RECT r = area;
    BlendImageColored(c, item->shortcutImage, c.width - item->shortcutImage.width - 4, centred(item->shortcutImage),
                      color, &r);
  }
}

// One frame of a fade: state 1 opens, 2 closes after a choice, 3 closes without one. Opacity and
// row positions advance on each call until the end value is reached.
void CSMenu::AnimateStep() {
  const int32_t state = m_animState.load();
  auto finish = [&] {
    if (state == 2 || state == 3) {
      m_alpha = 0;
      // Closing belongs to the window thread, so only a message is sent; wParam 1 tells OnNotify
      // to deliver the chosen command first.
      PostSpriteMessage(this, SM_MENU_CLOSE, state == 2 ? 1 : 0, 0, this);
    } else {
      m_alpha = 255;
    }
    m_animState = 0;
    m_fullRedraw = 1;
  };
  if (!g_animationsOn.load()) {
    if (state >= 1 && state <= 3) finish();
    return;
  }
  // The end value is tested on the call after it was set, so the last step of the fade still gets
  // its own frame.
  if ((state == 1 && m_alpha.load() == 255) || ((state == 2 || state == 3) && m_alpha.load() == 0)) {
    finish();
    return;
  }
  ImageBGRA8& c = m_canvas;
  if (!c.IsEmpty()) std::memset(c.data, 0, c.byteSize);
  const int32_t chosen = m_chosen.load();
  for (size_t i = 0; i < m_items.size(); ++i) {
    MenuItem* item = m_items[i];
    // Stops within 3 pixels of the goal without snapping; the normal painting that follows uses
    // the exact row.
    if (std::abs(item->animatedRow - item->row) > 3) item->animatedRow = (item->animatedRow + 2 * item->row) / 3;
    // After a choice the other rows drop to 64 while the chosen one stays at 255 and stands out.
    if (item->animatedRow + item->rowHeight > 0 && item->animatedRow < c.height)
      DrawItem(item, item->animatedRow, 1, state == 2 && (int32_t)i != chosen ? 64 : 255, 0);
  }
  int32_t alpha = m_alpha.load();
  if (m_items.size() == 1) {
    alpha = state == 1 ? 255 : 0;
  } else if (state == 1) {
    // Opening runs 64, 159, 207, 231, and then 243 is raised to 255; halving alone would stay
    // below 255.
    alpha = (alpha + 255) / 2;
    if (alpha > 239) alpha = 255;
  } else {
    // Closing runs 255, 191, 127, 63 and then 0, as -1 falls under the limit of 15.
    alpha -= 64;
    if (alpha < 15) alpha = 0;
  }
  m_alpha = alpha;
  InvalidateRect(RECT{}, 1);
}

// ---------------------------------------------------------------------------------------
// Hover, choice and closing (window thread)

int32_t CSMenu::RowTop(int index) {
  const MenuItem* item = Item(index);
  return item ? item->row : kBarAbsent;
}

// Sets where the bar should go and leaves the movement to Draw. Hovering a submenu row also opens
// that submenu, so mouse and keyboard share this path.
void CSMenu::SetHover(int index) {
  if (index == m_hovered.load()) return;
  CWindowHost* window = WindowHostOf(this);
  if (window) window->HideTip();
  m_hovered = index;
  MenuItem* item = Item(index);
  if (!item) {
    m_barTargetTop = kBarAbsent;
    m_barTargetHeight = 0;
    return;
  }
  if (item->submenu) {
    // HideNow keeps the submenu's rows, so it can be shown again later; Close would free them.
    if (m_openSubmenu && m_openSubmenu->m_visible.load()) m_openSubmenu->HideNow();
    const RECT bounds = Bounds();
    if (window)
      window->TrackPopupMenu(item->submenu, POINT{bounds.left + m_box.Load().right + 1, bounds.top + item->row}, 1, 1,
                             m_owner.load());
    m_openSubmenu = item->submenu;
    m_submenuRow = index;
  } else if (m_openSubmenu && m_openSubmenu->m_visible.load() && std::abs(m_submenuRow - index) >= 2) {
    // A neighbouring row leaves the submenu open, which lets the pointer drift on its way there:
    // opened from row 3, it stays for row 4 and hides at row 5.
    m_openSubmenu->HideNow();
  }
  int32_t top = RowTop(index), height = item->rowHeight;
  if (!Usable(item)) {
    // The bar shrinks to zero height at the middle of a row that cannot be chosen.
    top += item->rowHeight / 2;  // no visible bar
    height = 0;
  }
  if (top == m_barTargetTop.load() && height == m_barTargetHeight.load()) return;
  m_barTargetTop = top;
  m_barTargetHeight = height;
  m_fullRedraw = 1;
}

// The index may be -1, from a press between rows or Return with no hover; Usable turns that away
// before the item is read.
void CSMenu::ActivateItem(int index) {
  MenuItem* item = Item(index);
  if (!Usable(item)) return;
  if (item->submenu) {
    SetHover(index);
    return;
  }
  Choose(index, 1);
  if (CWindowHost* window = WindowHostOf(this)) window->ShowClickWave();
}

// Runs twice for one choice: first animated, to start the fade, then from OnNotify with 0 once the
// fade is over, to post the command and close.
void CSMenu::Choose(int index, int animated) {
  if (animated) {
    platform::CriticalLock g(m_lock);
    m_animState = 2;
    m_chosen = index;
    m_scrollBar.ShowSprite(0);
    // Pushes the rows apart by 8 pixels per step from the chosen one: with row 2 chosen, row 0
    // moves up 16 and row 5 down 24.
    for (size_t i = 0; i < m_items.size(); ++i) m_items[i]->row += ((int32_t)i - index) * 8;
    return;
  }
  // A menu closed meanwhile (an outside press during the fade) has nothing left to choose.
  if (!m_visible.load()) return;
  int32_t command = 0;
  {
    platform::CriticalLock g(m_lock);
    if (const MenuItem* item = Item(index)) command = item->commandId;
  }
  // The item is freed below, before the owner reads the message: only the id travels.
  if (CMessageSprite* owner = m_owner.load()) PostSpriteMessage(owner, SM_MENU_COMMAND, (uint32_t)command, 0, this);
  Close(0);
}

// An animated close only starts the fade, and its end calls back here with 0. The immediate close
// takes the submenu and the parent chain with it; the visibility test ends the calls between them.
void CSMenu::Close(int animated) {
  if (!m_visible.load()) return;
  if (animated) {
    platform::CriticalLock g(m_lock);
    m_animState = 3;
    m_scrollBar.ShowSprite(0);
  } else {
    m_acceptsInput = 0;
    m_fullRedraw = 1;
    {
      platform::CriticalLock g(m_lock);
      ShowSprite(0);  // also frees the canvas
    }
    CWindowHost* window = WindowHostOf(this);
    if (window) window->PopPopup(this);
    // Frees the rows but not this object, so the members below can still be used.
    Destroy(0);
    m_hovered = -1;
    CSMenu* sub = m_openSubmenu;
    // Cleared before the submenu is closed, so that a nested call back into this menu finds no
    // open submenu.
    m_openSubmenu = nullptr;
    m_submenuRow = -1;
    if (sub) sub->Close(0);
    if (CSMenu* parent = m_parentMenu) parent->Close(0);
  }
  if (CWindowHost* window = WindowHostOf(this)) window->HideTip();
}

// Hides this menu and its open submenus but keeps their rows and leaves the parent open, unlike
// Close.
void CSMenu::HideNow() {
  {
    platform::CriticalLock g(m_lock);
    ShowSprite(0);
  }
  if (CWindowHost* window = WindowHostOf(this)) window->PopPopup(this);
  m_hovered = -1;
  if (m_openSubmenu && m_openSubmenu->m_visible.load()) m_openSubmenu->HideNow();
}

void CSMenu::ChooseByMnemonic(uint32_t key) {
  const bool letter = key >= 'A' && key <= 'Z', digit = key >= '0' && key <= '9';
  if (!letter && !digit) return;
  // If no usable row here starts with the key, the parent menus are tried in turn, and the row is
  // activated in the menu that owns it.
  for (CSMenu* menu = this; menu; menu = menu->m_parentMenu) {
    for (size_t i = 0; i < menu->m_items.size(); ++i) {
      const MenuItem* item = menu->m_items[i];
      if (!menu->Usable(item)) continue;
      char16_t c = item->keyText[0];
      // Key codes for letters are the capitals, so a key text starting with "s" must be raised to
      // match.
      if (letter && c >= u'a' && c <= u'z') c = (char16_t)(c - u'a' + u'A');
      if (c == key) {
        menu->ActivateItem((int)i);
        return;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Input (window thread)

int CSMenu::PointInBox(POINT pt) const {
  RECT box = m_box.Load();
  // A menu that closes on leaving gets a 20-pixel border around it, so a small slip of the pointer
  // does not close it.
  if (m_closeOnLeave.load()) box = RECT{box.left - 20, box.top - 20, box.right + 20, box.bottom + 20};
  return PtInRect(box, pt) ? 1 : 0;
}

int CSMenu::ItemFromPoint(POINT pt) {
  if (!PointInBox(pt)) return -1;
  for (size_t i = 0; i < m_items.size(); ++i) {
    const MenuItem* item = m_items[i];
    // The top pixel line of a row belongs to no row: one at 10 with height 24 takes y from 11 to
    // 33. Only y is compared, as PointInBox has already limited x.
    if (item->row < pt.y && pt.y < item->row + item->rowHeight) return (int)i;
  }
  return -1;
}

void CSMenu::SetCursorFor(int index) {
  if (Usable(Item(index))) ControlSetHandCursor(this);
  else if (m_renderWindow) m_renderWindow->SetArrowCursor();
}

// Ignored during a fade. The scroll bar comes first, since it lies over the rows and expects
// points relative to itself.
void CSMenu::OnMouseMove(POINT pt, uint32_t flags) {
  if (m_animState.load()) return;
  if (m_scrollBar.m_visible.load()) {
    const RECT b = m_scrollBar.Bounds();
    if (PtInRect(b, pt)) {
      m_scrollBar.OnMouseMove(POINT{pt.x - b.left, pt.y - b.top}, flags);
      return;
    }
  }
  if (!PointInBox(pt)) {
    const POINT inWindow = ClientToWindowPoint(pt);
    if (m_parentMenu && m_parentMenu->m_visible.load()) {
      m_parentMenu->OnMouseMove(m_parentMenu->WindowToClientPoint(inWindow), flags);
    }
    if (m_openSubmenu && m_openSubmenu->m_visible.load()) {
      const POINT inSub = m_openSubmenu->WindowToClientPoint(inWindow);
      // The submenu gets the move only if its box holds the point. Without this test a point
      // outside both menus would be passed back and forth between parent and submenu.
      if (m_openSubmenu->PointInBox(inSub)) m_openSubmenu->OnMouseMove(inSub, flags);
    }
    if (m_closeOnLeave.load()) Close(1);
  }
  const int index = ItemFromPoint(pt);
  if (index >= 0) SetHover(index);
  SetCursorFor(index);
}

// Offers the press to the scroll bar, the open submenu, this menu's rows and then the parent. A
// press that none of them takes reaches the topmost visible menu, which closes the chain and
// replays it.
void CSMenu::OnLButtonDown(POINT pt, uint32_t flags) {
  if (m_animState.load()) return;  // a choice or a close is under way
  if (m_scrollBar.m_visible.load()) {
    const RECT b = m_scrollBar.Bounds();
    if (PtInRect(b, pt)) {
      m_scrollBar.OnLButtonDown(POINT{pt.x - b.left, pt.y - b.top}, flags);
      return;
    }
  }
  const POINT inWindow = ClientToWindowPoint(pt);
  if (m_openSubmenu && m_openSubmenu->m_visible.load()) {
    const POINT inSub = m_openSubmenu->WindowToClientPoint(inWindow);
    if (m_openSubmenu->PointInBox(inSub)) {
      m_openSubmenu->OnLButtonDown(inSub, flags);
      return;
    }
  }
  const RECT box = m_box.Load();
  // The extra y test leaves out the wider border that PointInBox may add, so a press above or
  // below the real box counts as outside.
  if (PointInBox(pt) && pt.y >= box.top && pt.y < box.bottom) {
    ActivateItem(ItemFromPoint(pt));
    return;
  }
  if (m_parentMenu && m_parentMenu->m_visible.load()) {
    m_parentMenu->OnLButtonDown(m_parentMenu->WindowToClientPoint(inWindow), flags);
    return;
  }
  CloseAndReplay(pt, 0);
}

void CSMenu::OnRButtonDown(POINT pt, uint32_t) {
  if (m_animState.load()) return;
  const RECT box = m_box.Load();
  if (PointInBox(pt) && pt.y >= box.top && pt.y < box.bottom) return;
  CloseAndReplay(pt, 1);
}

// The point travels in window coordinates inside the message. The menu can receive it after
// closing because Close(0) frees its rows, not the menu.
void CSMenu::CloseAndReplay(POINT pt, int right) {
  const POINT inWindow = ClientToWindowPoint(pt);
  Close(0);
  // The wait and the replay run once this press has been dispatched.
  PostSpriteMessage(this, right ? SM_MENU_REPLAY_RIGHT : SM_MENU_REPLAY_LEFT, PackPoint(inWindow), 0, this);
}

void CSMenu::ReplayPress(POINT windowPoint, int right) {
  // Blocks the window thread for the delay, so no other input is handled meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(right ? kMenuOutsideRightDelayMs : kMenuOutsideLeftDelayMs));
  CWindowHost* window = WindowHostOf(this);
  if (!window) return;
  // Back to client pixels, rounded up so that the window's scaling lands on the same point.
  const int64_t bw = window->BackBufferWidth(), bh = window->BackBufferHeight();
  const int64_t cw = window->ClientWidth(), ch = window->ClientHeight();
  if (bw <= 0 || bh <= 0) return;
  // With a client width of 1000 and a back buffer of 1500, x 100 becomes 67, which scales back to
  // 100; rounding down would give 66 and then 99. The 64-bit operands keep the products from
  // overflowing.
  const POINT client{(int32_t)((windowPoint.x * cw + bw - 1) / bw), (int32_t)((windowPoint.y * ch + bh - 1) / bh)};
  // The move goes first, so the window has the pointer at this place before the press arrives.
  window->OnMouseMove(0, client);
  if (right) window->OnRButtonDown(platform::MK_RBUTTON, client);
  else window->OnLButtonDown(platform::MK_LBUTTON, client);
  window->InvalidateAll();
}

void CSMenu::OnMouseWheel(POINT, int16_t delta) {
  // The box may be 2 pixels taller than the content, so the limit is held at 0; std::clamp needs
  // its upper bound not to be below the lower.
  const int32_t most = std::max(0, m_contentHeight.load() - BoxHeight());
  int32_t offset = m_scrollOffset.load();
  if (delta < 0) offset += 20;       // toward the user: further down the list
  else if (delta > 0) offset -= 20;
  m_scrollOffset = std::clamp(offset, 0, most);
  UpdateScrollBar();
  m_fullRedraw = 1;
}

void CSMenu::OnKeyDown(uint32_t vk, int32_t, uint32_t) {
  const int count = ItemCount();
  const int hovered = m_hovered.load();
  switch (vk) {
    case platform::VK_RETURN: ActivateItem(hovered); return;
    case platform::VK_ESCAPE: Close(1); return;
    case platform::VK_HOME:
    case platform::VK_END: {
      int found = -1;
      for (int k = 0; k < count; ++k) {
        const int i = vk == platform::VK_HOME ? k : count - 1 - k;
        if (Usable(Item(i))) {
          found = i;
          break;
        }
      }
      // With no usable row, Home and End leave the hover as it is.
      if (found >= 0) SetHover(found);
      return;
    }
    case platform::VK_DOWN: {
      // Starts over at the top from the last row or from no hover. The search itself does not
      // wrap: when no usable row follows, the hover is cleared and the next press starts at row 0.
      const int start = hovered < 0 || hovered >= count - 1 ? 0 : hovered + 1;
      int found = -1;
      for (int i = start; i < count && found < 0; ++i)
        if (Usable(Item(i))) found = i;
      SetHover(found);
      return;
    }
    case platform::VK_UP: {
      const int start = hovered <= 0 || hovered >= count ? count - 1 : hovered - 1;
      int found = -1;
      for (int i = start; i >= 0 && found < 0; --i)
        if (Usable(Item(i))) found = i;
      SetHover(found);
      return;
    }
    default: ChooseByMnemonic(vk); return;
  }
}

void CSMenu::OnCaptureLost() {
  // A fade already under way ends in its own close message, so the loss of capture must not cut it
  // short.
  if (!m_animState.load()) Close(0);
}

void CSMenu::ShowHoveredTip(int index) {
  // The message was posted from the render thread, so by now the hover may have moved or the menu
  // may be hidden.
  if (index != m_hovered.load() || !m_visible.load()) return;
  const MenuItem* item = Item(index);
  CWindowHost* window = WindowHostOf(this);
  if (!item || !item->tipText[0] || !window) return;
  const RECT b = Bounds();
  // In a back buffer 1280 wide, a menu whose right edge is past 1080 gets its tip at the left
  // edge.
  const int left = b.right > window->BackBufferWidth() - 200 ? 1 : 0;
  const int32_t x = left ? b.left : b.right, y = b.top + m_barTop.load();
  if (!item->tipPicture.IsEmpty()) window->ShowTipWithImage(x, y, item->tipText, &item->tipPicture);
  else window->ShowTip(x, y, item->tipText, 0, left);
}

int CSMenu::OnNotify(const SpriteMessage& msg) {
  const bool fromBar = msg.sender == &m_scrollBar;
  switch (msg.id) {
    case SM_SCROLL_LINE_UP:
    case SM_SCROLL_LINE_DOWN:
    case SM_SCROLLED: {
      // The base class still sees scroll messages from other senders after the break.
      if (!fromBar) break;
      const int32_t most = std::max(0, m_contentHeight.load() - BoxHeight());
      int32_t offset = m_scrollOffset.load();
      if (msg.id == SM_SCROLL_LINE_UP) {
        if (offset > 0) offset = std::max(0, offset - 4);
      } else if (msg.id == SM_SCROLL_LINE_DOWN) {
        // With a limit of 100, an offset of 97 goes to 100, while 98 and above stay put.
        if (offset < most - 2) offset = std::min(most, offset + 4);
      } else {
        offset = std::clamp(m_scrollBar.m_position.load(), 0, most);
      }
      m_scrollOffset = offset;
      m_fullRedraw = 1;
      UpdateScrollBar();
      break;
    }
    case SM_MENU_CLOSE:
      // Chosen only when the fade followed a choice; the index was kept in m_chosen because the
      // hover may have changed since.
      if (msg.wParam == 1) Choose(m_chosen.load(), 0);
      else Close(0);
      break;
    // The casts undo those made on posting, so an index of -1 comes back as -1.
    case SM_MENU_SHOW_TIP: ShowHoveredTip((int)(int32_t)(uint32_t)msg.wParam); break;
    case SM_MENU_REPLAY_LEFT:
    case SM_MENU_REPLAY_RIGHT: ReplayPress(UnpackPoint(msg.wParam), msg.id == SM_MENU_REPLAY_RIGHT); break;
    default: break;
  }
  return CPopupMenuBase::OnNotify(msg);
}
