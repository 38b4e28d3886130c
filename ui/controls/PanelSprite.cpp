/*
 * Keeps a list of items and paints them as icon and caption on a ground that blends from grey
 * toward the theme's accent. The mouse handlers set the hovered and pressed indices; Draw turns
 * them into a gradual change of hover level, frame by frame, and posts the panel a message when an
 * item with a tip is fully lit, so the tip is built back on the window thread. Presses, clicks and
 * double clicks go to the parent as posted messages. Indices are positions in the list, so
 * emptying it also resets them.
 */
#include "ui/controls/PanelSprite.h"

#include <algorithm>
#include <cstring>

#include "platform/Sync.h"
#include "platform/Window.h"
#include "ui/host/ButtonWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// The panel's note to itself that an item's tip is due: the tooltip is built on the window
// thread, never on the render thread that notices the item is fully lit.
constexpr int32_t SM_PANEL_SHOW_TIP = 11020;

// Four frames take a hovered item from 0 to kPanelHoverFull (32, 64, 96, 128) and four take it
// back down.
constexpr int32_t kHoverStep = 32;
constexpr int32_t kCaptionMargin = 10;
constexpr int32_t kWrapTextSize = 12;
constexpr int32_t kGap = 10;

// Green counts six tenths, red three and blue one: red 100, green 200, blue 50 gives (1200 + 300 +
// 50) / 10 = 155.
int32_t GreyOf(uint32_t c) { return (6 * ColorG(c) + 3 * ColorR(c) + ColorB(c)) / 10; }

bool Fits(const ImageBGRA8& img, int32_t w, int32_t h) {
  return !img.IsEmpty() && img.width <= w && img.height <= h;
}

// Halves rounding down, also below zero: a picture larger than the plate hangs over evenly.
int32_t FloorHalf(int32_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

}  // namespace

CPanelSprite::CPanelSprite() {
  m_acceptsInput = 1;
  // Read once here, while the bottom line and the accent are looked up at drawing time.
  m_baseGrey = GreyOf(GetSkinRenderer().ThemeColor(5));
}

CPanelSprite::~CPanelSprite() {
  platform::CriticalLock g(m_lock);
  m_items.clear();
}

void CPanelSprite::Destroy(int flag) {
  {
    // Draw walks the list on the render thread, so it is emptied under the lock, which is released
    // again before the base class runs.
    platform::CriticalLock g(m_lock);
    m_items.clear();
  }
  m_hovered = -1;
  m_pressed = -1;
  m_lastPressed = -1;
  CSprite::Destroy(flag);
}

// Reads the text from item->caption, so callers store it there first. The picture is made under
// the renderer's lock and put in place under the panel's, one after the other, so this method does
// not hold both at once.
int CPanelSprite::RenderItemCaption(PanelItem* item) {
  if (!item) return 0;
  const int32_t maxWidth = RectWidth(item->rect) - kCaptionMargin;
  SkinRenderer& skin = GetSkinRenderer();
  ImageBGRA8 img;
  int shortened = 0;
  {
    platform::CriticalLock g(skin.Mutex());
    // An item narrower than the margin would ask for a width below zero (8 - 10 = -2), hence the
    // floor of 1.
    if (!skin.RenderText(item->caption, &img, nullptr, 0, std::max(maxWidth, 1), &shortened)) return 0;
    if (shortened) {
      img.Free();
      if (!skin.RenderWrappedText(&img, item->caption, std::max(maxWidth, 1), kWrapTextSize)) return 0;
    }
  }
  platform::CriticalLock g(m_lock);
  item->captionImage.Free();
  item->captionImage = img;
  return 1;
}

// The item is completed before it enters the list, so the lock is needed only for the append, and
// an early return simply drops it. Ids are not checked for duplicates; the setters reach the first
// item with a given id.
int CPanelSprite::AddItem(int32_t id, const RECT& rect, uint8_t style, const char16_t* caption,
                          const char16_t* tipText, const ImageBGRA8* icon, const char16_t* tipPicturePath) {
  auto item = std::make_unique<PanelItem>();
  item->id = id;
  item->rect = rect;
  item->style = style;
  if (caption && caption[0]) {
    CopyStringCut(item->caption, 64, caption);
    if (!RenderItemCaption(item.get())) return 0;
  }
  if (tipText && tipText[0]) CopyStringCut(item->tipText, 256, tipText);
  if (tipPicturePath && tipPicturePath[0] && !item->tipPicture.LoadFile(tipPicturePath)) item->tipPicture.Free();
  if (icon && !icon->IsEmpty() && !item->icon.CopyFrom(icon)) return 0;
  platform::CriticalLock g(m_lock);
  m_items.push_back(std::move(item));
  m_fullRedraw = 1;
  return 1;
}

int CPanelSprite::AddImageButton(int32_t id, const RECT& rect, const ImageBGRA8* picture, const char16_t* tipText) {
  if (!AddItem(id, rect, 1, nullptr, tipText, nullptr, nullptr)) return 0;
  const ImageBGRA8* plate = GetSkinRenderer().SkinIcons.Get(kIconPanel);
  ImageBGRA8 icon;
  // Two pixels less each way leave a one pixel rim of the item's ground visible, which is where
  // the hover and press colours show: a 50 by 40 item gets a 48 by 38 plate at offset 1, 1.
  if (!plate || !icon.Create(RectWidth(rect) - 2, RectHeight(rect) - 2)) return 0;
  std::memset(icon.data, 0, icon.byteSize);
  StretchNineSlice(icon, *plate);
  // A picture 51 wide on a 48 wide plate starts at FloorHalf(-3) = -2, hanging over by two pixels
  // on the left and one on the right.
  if (picture && !picture->IsEmpty())
    BlendImage(icon, *picture, FloorHalf(icon.width - picture->width), FloorHalf(icon.height - picture->height), 1,
               nullptr, 256);
  platform::CriticalLock g(m_lock);
  // The last item is the one added above only because items are appended from a single thread.
  PanelItem* item = m_items.back().get();
  item->icon.Free();
  item->icon = icon;
  m_fullRedraw = 1;
  return 1;
}

PanelItem* CPanelSprite::FindItem(int32_t id) {
  for (auto& item : m_items)
    if (item->id == id) return item.get();
  return nullptr;
}

int CPanelSprite::SetItemCaption(int32_t id, const char16_t* caption) {
  PanelItem* item = FindItem(id);
  if (!item) return 0;
  char16_t old[64];
  // The new text has to be in the item before rendering, so the old one is saved for the way back.
  // The old picture needs no saving, since RenderItemCaption replaces it only after success.
  std::memcpy(old, item->caption, sizeof old);
  CopyStringCut(item->caption, 64, caption ? caption : u"");
  if (!item->caption[0]) {
    platform::CriticalLock g(m_lock);
    item->captionImage.Free();
  } else if (!RenderItemCaption(item)) {
    std::memcpy(item->caption, old, sizeof old);
    return 0;
  }
  m_fullRedraw = 1;
  return 1;
}

void CPanelSprite::SetItemImage(int32_t id, const ImageBGRA8* picture) {
  platform::CriticalLock g(m_lock);
  PanelItem* item = FindItem(id);
  if (!item) return;
  item->icon.Free();
  // A picture that cannot be copied leaves the item without an icon, just as null does.
  if (picture && !picture->IsEmpty() && !item->icon.CopyFrom(picture)) item->icon.Free();
  m_fullRedraw = 1;
}

void CPanelSprite::SetItemChecked(int32_t id, int checked) {
  platform::CriticalLock g(m_lock);
  if (PanelItem* item = FindItem(id)) {
    item->checked = checked ? 1 : 0;
    m_fullRedraw = 1;
  }
}

void CPanelSprite::EnableItem(int32_t id, int enabled) {
  PanelItem* item = FindItem(id);
  // Setting the state an item already has costs no redraw.
  if (!item || item->enabled == (enabled ? 1 : 0)) return;
  item->enabled = enabled ? 1 : 0;
  m_fullRedraw = 1;
}

void CPanelSprite::ShowItem(int32_t id, int visible) {
  if (PanelItem* item = FindItem(id)) {
    item->visible = visible ? 1 : 0;
    m_fullRedraw = 1;
  }
}

void CPanelSprite::ClearChecks() {
  for (auto& item : m_items) item->checked = 0;
  m_fullRedraw = 1;
}

// The hover levels are advanced on every call, before the redraw test, because a level that moved
// is itself a reason to redraw.
int CPanelSprite::Draw(uint32_t) {
  const int32_t hovered = m_hovered.load(), pressed = m_pressed.load();
  bool changed = false;
  for (size_t i = 0; i < m_items.size(); ++i) {
    PanelItem& item = *m_items[i];
    const int32_t old = item.hoverLevel.load();
    int32_t level = old;
    if ((int32_t)i == hovered) {
      level = std::min(old + kHoverStep, kPanelHoverFull);
      // True only on the frame that reaches full level, so one rest of the pointer asks for one
      // tip; the level must drop before it can ask again. A pressed item asks for none.
      if (level == kPanelHoverFull && old < kPanelHoverFull && item.tipText[0] && (int32_t)i != pressed)
        PostSpriteMessage(this, SM_PANEL_SHOW_TIP, (uint64_t)i, 0, this);
    } else {
      level = old <= kHoverStep ? 0 : old - kHoverStep;
    }
    if (level != old) {
      item.hoverLevel = level;
      changed = true;
    }
  }
  if (changed) m_fullRedraw = 1;
  if (!m_fullRedraw.load()) return 0;
  if (m_fillBackground.load()) {
    const uint8_t grey = (uint8_t)m_baseGrey;
    const uint8_t last = (uint8_t)GreyOf(GetSkinRenderer().ThemeColor(3));
    for (int32_t y = 0; y < m_canvas.height; ++y) {
      // The bottom pixel row takes theme colour 3 and so forms a closing line under the panel.
      const uint8_t g = y == m_canvas.height - 1 ? last : grey;
      const uint32_t word = MakeColorWord(g, g, g);
      uint8_t* p = m_canvas.Row(y);
      for (int32_t x = 0; x < m_canvas.width; ++x) std::memcpy(p + x * 4, &word, 4);
    }
  } else {
    std::memset(m_canvas.data, 0, m_canvas.byteSize);
  }
  // Later items paint over earlier ones, which is why OnMouseMove searches from the end.
  for (size_t i = 0; i < m_items.size(); ++i) DrawItem((int)i);
  InvalidateRect(RECT{}, 1);
  return 1;
}

void CPanelSprite::DrawItem(int index) {
  if (!IsItemIndex(index)) return;
  PanelItem& item = *m_items[(size_t)index];
  if (!item.visible.load()) return;
  const bool enabled = item.enabled.load() != 0;
  int32_t s = 0;
  // Checked wins over everything, even disabled. Otherwise a disabled item stays at 0, a pressed
  // one takes the full accent at 256 and a hovered one gets at most half of it.
  if (item.checked.load()) s = kPanelCheckedStrength;
  else if (enabled) s = m_pressed.load() == index ? 256 : item.hoverLevel.load();

  const RECT r = item.rect;
  const int32_t w = RectWidth(r), h = RectHeight(r);
  if (item.style != kPanelItemPlain) {
    const uint32_t accent = GetSkinRenderer().ThemeColor(kThemeAccentColor);
    const int32_t base = m_baseGrey;
    // With a base of 40 and an accent channel of 200, strength 128 gives (128 * 200 + 40 * 128) >>
    // 8 = 120.
    auto mix = [&](int32_t c) { return (uint8_t)((s * c + base * (256 - s)) >> 8); };
    const uint32_t word = MakeColorWord(mix(ColorR(accent)), mix(ColorG(accent)), mix(ColorB(accent)));
    // Pixels are written directly below, so an item reaching past the canvas must be clipped
    // first.
    const int32_t x0 = std::max(r.left, 0), x1 = std::min(r.right, m_canvas.width);
    const int32_t y0 = std::max(r.top, 0), y1 = std::min(r.bottom, m_canvas.height);
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) std::memcpy(m_canvas.Pixel(x, y), &word, 4);
  }

  // A picture larger than its item is left out rather than cut.
  const bool caption = Fits(item.captionImage, w, h);
  bool icon = Fits(item.icon, w, h);
  const int32_t cw = caption ? item.captionImage.width : 0, ch = caption ? item.captionImage.height : 0;
  const int32_t iw = icon ? item.icon.width : 0, ih = icon ? item.icon.height : 0;
  bool side = false, stacked = false;
  if (caption && icon) {
    // In a 100 by 40 item, a 60 by 14 caption and a 24 by 24 icon need 94 across, which fits, but
    // 48 down, which does not. Side by side, the icon then starts at 3 and the caption at 37.
    const bool sideFits = cw + iw + kGap < w, stackFits = ch + ih + kGap < h;
    const int32_t layout = m_layout.load();
    if (layout == kLayoutSideBySide) side = sideFits;
    else if (layout == kLayoutStacked) stacked = stackFits;
    else if (sideFits) side = true;
    else stacked = stackFits;
    // When the permitted arrangement has no room for both, the caption stays, centred alone.
    icon = side || stacked;
  }
  int32_t ix = r.left + (w - iw) / 2, iy = r.top + (h - ih) / 2;
  int32_t cx = r.left + (w - cw) / 2, cy = r.top + (h - ch) / 2;
  if (side) {
    ix = r.left + (w - (iw + kGap + cw)) / 2;
    cx = ix + iw + kGap;
  } else if (stacked) {
    iy = r.top + (h - (ih + kGap + ch)) / 2;
    cy = iy + ih + kGap;
  }
  // The icon brightens with the ground: 220 at rest, 232 fully hovered, 239 checked, 245 pressed.
  if (icon) BlendImage(m_canvas, item.icon, ix, iy, 1, nullptr, enabled ? s / 10 + 220 : 64);
  if (caption) {
    const uint32_t c = GetSkinRenderer().ThemeColor(enabled ? 0 : 3);
    const uint8_t g = (uint8_t)GreyOf(c);
    BlendImageColored(m_canvas, item.captionImage, cx, cy, MakeColorWord(g, g, g), nullptr);
  }
}

void CPanelSprite::OnMouseMove(POINT pt, uint32_t) {
  CWindowHost* window = WindowHostOf(this);
  if (!PtInRect(RECT{0, 0, Width(), Height()}, pt)) {
    // The press is still recorded here, so an OnCaptureLost caused by this release can report its
    // end to the parent.
    ControlReleaseCapture(this);
    m_hovered = -1;
    m_pressed = -1;
    if (window) window->HideTip();
    m_fullRedraw = 1;
    return;
  }
  int32_t found = kPanelNoItem;
  for (size_t i = m_items.size(); i-- > 0;) {
    const PanelItem& item = *m_items[i];
    if (item.visible.load() && PtInRect(item.rect, pt)) {
      found = (int32_t)i;
      break;
    }
  }
  // kPanelNoItem has to fail IsItemIndex, which holds as long as the panel has no more than 1000
  // items.
  if (m_hovered.exchange(found) != found && window) window->HideTip();
  if (found == kPanelNoItem) {
    if (window) window->HideTip();
    m_pressed = -1;  // forgotten without a message
    ControlReleaseCapture(this);
  } else {
    // With the capture held, the move that leaves the panel still arrives and can clear the hover.
    ControlSetCapture(this);
    const PanelItem& item = *m_items[(size_t)found];
    if (item.enabled.load() && item.style != kPanelItemPlain) {
      if (window) window->SetCursor(platform::StandardCursor::Hand);
      return;
    }
  }
  if (CMessageSprite* c = ChildFromPoint(pt)) {
    const RECT b = c->Bounds();
    c->OnSetCursor(POINT{pt.x - b.left, pt.y - b.top});
  } else if (m_renderWindow) {
    m_renderWindow->SetArrowCursor();
  }
}

void CPanelSprite::OnLButtonDown(POINT pt, uint32_t flags) {
  // Brings the hovered index up to date with the press position, in case no move came before it.
  OnMouseMove(pt, flags);
  const int32_t hovered = m_hovered.load();
  if (!IsItemIndex(hovered)) return;
  m_pressed = hovered;
  // Outlives the release, which clears m_pressed, so the double click handler still knows its
  // item.
  m_lastPressed = hovered;
  PanelItem* item = m_items[(size_t)hovered].get();
  // The item pointer in lParam marks the start of a press; OnCaptureLost sends the same message
  // with 0 for its end.
  if (CSprite* parent = Parent())
    PostSpriteMessage(parent, SM_PANEL_ITEM_PRESSED, (uint64_t)(uint32_t)item->id, (int64_t)(intptr_t)item, this);
  m_fullRedraw = 1;
}

void CPanelSprite::OnLButtonUp(POINT pt, uint32_t) {
  const int32_t pressed = m_pressed.load();
  CSprite* parent = Parent();
  // A click needs the release over the item that was pressed; sliding to another item and letting
  // go there sends none.
  if (IsItemIndex(pressed) && pressed == m_hovered.load() && parent && (parent->m_kind & SPRITE_KIND_MESSAGE)) {
    const PanelItem& item = *m_items[(size_t)pressed];
    if (item.enabled.load() && item.visible.load()) {
      // The position inside the item, x in the low 16 bits and y above them: (12, 5) becomes 5 *
      // 65536 + 12 = 327692.
      const int64_t at = (int64_t)(pt.x - item.rect.left) + (int64_t)(pt.y - item.rect.top) * 65536;
      PostSpriteMessage(parent, SM_PANEL_ITEM_CLICKED, (uint64_t)(uint32_t)item.id, at, this);
      ControlShowClickWave(this);
    }
  }
  m_hovered = -1;
  m_pressed = -1;
  m_fullRedraw = 1;
}

void CPanelSprite::OnLButtonDblClk(POINT, uint32_t) {
  const int32_t last = m_lastPressed.load();
  CSprite* parent = Parent();
  if (!IsItemIndex(last) || !parent) return;
  PostSpriteMessage(parent, SM_PANEL_ITEM_DBLCLK, (uint64_t)(uint32_t)m_items[(size_t)last]->id, 0, this);
}

void CPanelSprite::OnCaptureLost() {
  const int32_t pressed = m_pressed.load();
  if (IsItemIndex(pressed)) {
    // The release that pairs with the press names the pressed item, wherever the pointer went:
    // hold-to-show owners end what that item started.
    if (CSprite* parent = Parent())
      PostSpriteMessage(parent, SM_PANEL_ITEM_PRESSED, (uint64_t)(uint32_t)m_items[(size_t)pressed]->id, 0, this);
  }
  m_hovered = -1;
  m_pressed = -1;
  m_fullRedraw = 1;
}

void CPanelSprite::ShowItemTip(int32_t index) {
  CWindowHost* window = WindowHostOf(this);
  // The pointer may have moved on since the render thread asked.
  if (!window || !IsItemIndex(index) || m_hovered.load() != index || m_pressed.load() == index) return;
  const PanelItem& item = *m_items[(size_t)index];
  if (!item.tipText[0]) return;
  const POINT at = ClientToWindowPoint(POINT{item.rect.right, item.rect.bottom});
  if (!item.tipPicture.IsEmpty()) window->ShowTipWithImage(at.x, at.y, item.tipText, &item.tipPicture);
  else window->ShowTip(at.x, at.y, item.tipText, 0, 0);
}

int CPanelSprite::OnNotify(const SpriteMessage& msg) {
  // The sender test keeps a message with the same number from another sprite out of this branch.
  if (msg.id == SM_PANEL_SHOW_TIP && msg.sender == this) {
    ShowItemTip((int32_t)msg.wParam);
    return 1;
  }
  return CMessageSprite::OnNotify(msg);
}
