/*
 * Builds a push button from three images (picture, caption coverage, plate) and paints them into
 * the sprite's canvas. A new image is made first and swapped in under m_lock, so a failed load or
 * render keeps the old one. Input handlers change the hovered and pressed flags without painting;
 * Draw turns the flags into a highlight level, and repaints when the level moved or m_fullRedraw
 * is set. A click leaves as a posted message.
 */
#include "ui/controls/Button.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/Sync.h"
#include "ui/host/ButtonWindow.h"
#include "ui/skin/Draw.h"
#include "ui/sprite/LiveObjectRegistry.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Caption room at creation and after a resize or a new caption.
constexpr int32_t kCreateCaptionMargin = 20;
constexpr int32_t kCaptionMargin = 10;
// Picture and caption are one group, this far apart.
constexpr int32_t kGap = 4;

bool SameText(const char16_t* a, const char16_t* b) { return std::u16string_view(a) == std::u16string_view(b); }

}  // namespace

CSButton::CSButton() {
  m_acceptsInput = 1;
  m_caption[0] = 0;
  m_tipText[0] = 0;
}

CSButton::~CSButton() {
  platform::CriticalLock g(m_lock);
  m_picture.Free();
  m_captionImage.Free();
  m_background.Free();
}

void CSButton::Destroy(int flag) {
  {
    platform::CriticalLock g(m_lock);
    m_picture.Free();
    m_captionImage.Free();
    m_background.Free();
  }
  CSprite::Destroy(flag);
}

int CSButton::RenderCaption(int32_t maxWidth, const char16_t* fullText) {
  SkinRenderer& skin = GetSkinRenderer();
  ImageBGRA8 img;
  int shortened = 0;
  // Rendering comes before the lock and the swap. A limit of zero or less means no limit: a button
  // 15 wide asks for 15 - 20 = -5 at creation and gets the full caption.
  if (!skin.RenderTextLocked(m_caption, &img, nullptr, m_fontSize, maxWidth > 0 ? maxWidth : 0, &shortened)) return 0;
  platform::CriticalLock g(m_lock);
  m_captionImage.Free();
  m_captionImage = img;
  // SetBounds passes null here, so a resize leaves the tip as it was.
  if (shortened && fullText) CopyStringCut(m_tipText, 128, fullText);
  return 1;
}

int CSButton::MakeBackground(int32_t width, int32_t height) {
  ImageBGRA8 bg;
  if (width <= 0 || height <= 0 || !bg.Create(width, height)) return 0;
  std::memset(bg.data, 0, bg.byteSize);
  StretchNineSlice(bg, GetSkinRenderer().buttonPicture);
  platform::CriticalLock g(m_lock);
  m_background.Free();
  m_background = bg;
  return 1;
}

int CSButton::LoadPicture(const char16_t* fileName, ImageBGRA8* out) {
  SkinRenderer& skin = GetSkinRenderer();
  const char16_t* path = skin.MakeSkinFilePath(fileName);
  if (path[0] && out->LoadFile(path)) return 1;
  path = skin.MakeFilePath(skin.BasicFolder(), fileName);
  return path[0] && out->LoadFile(path);
}

int CSButton::Create(CSprite* parent, CSpriteHost* renderWindow, int32_t id, const RECT& rect, uint32_t zOrder,
                     const char16_t* caption, const char16_t* pictureFile, int verticalLayout) {
  if (!CSprite::Create(parent, renderWindow, id, rect, zOrder)) return 0;
  if (caption && caption[0]) {
    CopyStringCut(m_caption, 64, caption);
    if (!RenderCaption(m_fitCaption.load() ? RectWidth(rect) - kCreateCaptionMargin : 0, caption)) return 0;
  }
  m_verticalLayout = verticalLayout;
  if (pictureFile && pictureFile[0]) {
    ImageBGRA8 pic;
    if (!LoadPicture(pictureFile, &pic)) return 0;
    platform::CriticalLock g(m_lock);
    m_picture.Free();
    m_picture = pic;
  }
  if (!MakeBackground(RectWidth(rect), RectHeight(rect))) return 0;
  m_highlightColor = GetSkinRenderer().ThemeColor(kThemeAccentColor);
  return 1;
}

int CSButton::SetImage(const char16_t* fileName) {
  if (!fileName || !fileName[0]) return 0;
  ImageBGRA8 pic;
  if (!LoadPicture(fileName, &pic)) return 0;
  {
    platform::CriticalLock g(m_lock);
    m_picture.Free();
    m_picture = pic;
  }
  m_fullRedraw = 1;
  return 1;
}

int CSButton::SetCaption(const char16_t* text) {
  // The comparison is with the cut caption, so a text over 63 units never matches and is rendered
  // again.
  if (!text || SameText(text, m_caption)) {
    m_fullRedraw = 1;
    return 1;
  }
  char16_t old[64];
  std::memcpy(old, m_caption, sizeof old);
  CopyStringCut(m_caption, 64, text);
  if (!RenderCaption(m_fitCaption.load() ? Width() - kCaptionMargin : 0, text)) {
    std::memcpy(m_caption, old, sizeof old);  // the shown caption stays the old one
    return 0;
  }
  m_fullRedraw = 1;
  return 1;
}

void CSButton::FreeBackground() {
  platform::CriticalLock g(m_lock);
  m_background.Free();
  m_fullRedraw = 1;
}

void CSButton::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
  const int32_t oldWidth = Width();
  CSprite::SetBounds(x, y, width, height);
  // The plate is remade on each call, the caption just when the width changed, since the height
  // does not affect its shortening.
  if (MakeBackground(width, height) && width != oldWidth && m_caption[0])
    RenderCaption(m_fitCaption.load() ? width - kCaptionMargin : 0, nullptr);
}

void CSButton::EnableFaded(int enabled) {
  m_acceptsInput = enabled ? 1 : 0;
  m_alpha = enabled ? 255 : 100;
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

void CSButton::Click() {
  CSprite* parent = Parent();
  // The kind bit decides who hears of the click. Both ways post, so the owner's handler does not
  // run inside the mouse or key handler.
  if (parent && (parent->m_kind & SPRITE_KIND_MESSAGE)) {
    PostSpriteMessage(parent, SM_BUTTON_CLICKED, (uint64_t)m_id, 0, this);
    return;
  }
  ControlPostWindowMessage(this, WM_BUTTON_CLICKED, (uint64_t)m_id, 0);
}

int CSButton::Draw(uint32_t) {
  const bool enabled = m_acceptsInput.load() != 0;
  // Hovering raises the level by one per call, so 0 to 6 takes six draws. A press jumps to 14, and
  // a higher level with neither press nor check drops straight to 6. Once the pointer leaves, the
  // level falls by one per call, but a checked button holds it.
  const int32_t old = m_level.load();
  int32_t level = old;
  if (m_hovered.load()) {
    if (m_pressed.load() || m_checked.load()) {
      level = kButtonPressedLevel;
    } else if (level > kButtonHoverLevel) {
      level = kButtonHoverLevel;
    } else if (level < kButtonHoverLevel) {
      ++level;
      // Reached from below alone, so the tip appears once per climb and not when the level drops
      // from 14 to 6.
      if (level == kButtonHoverLevel && m_tipText[0])
        ControlShowTip(this, ClientToWindowPoint(POINT{Width(), Height()}), m_tipText);
    }
  } else if (!m_checked.load() && level > 0) {
    --level;
  }
  if (!enabled) level = 0;
  if (level != old) {
    m_level = level;
    m_fullRedraw = 1;
  }
  if (!m_fullRedraw.load()) return 0;
  PaintBackground();
  PaintImage();
  PaintCaption();
  if (m_dropDownArrow.load()) {
    if (const ImageBGRA8* arrow = GetSkinRenderer().SkinIcons.Get(kIconExpander + 1))
      BlendImage(m_canvas, *arrow, m_canvas.width - 16, (m_canvas.height - 16) / 2, 1, nullptr, 256);
  }
  InvalidateRect(RECT{}, 1);
  return 1;
}

void CSButton::PaintBackground() {
  // Level 0 gives 1 * 200 / 7 + 50 = 78, level 6 gives 250 and level 14 gives 478. On a plate byte
  // of 255 these become alpha 77, 249 and, capped, 255.
  const int32_t strength = (m_level.load() + 1) * 200 / 7 + 50;
  const uint32_t hl = m_highlightColor.load(), base = GetSkinRenderer().ThemeColor(2);
  const int32_t h3[3] = {ColorB(hl), ColorG(hl), ColorR(hl)};
  const int32_t b3[3] = {ColorB(base), ColorG(base), ColorR(base)};
  // The loop reads the plate with canvas coordinates, so a plate of another size is ignored and
  // the flat look stands in.
  const bool shaped = !m_background.IsEmpty() && m_background.width == m_canvas.width &&
                      m_background.height == m_canvas.height;
  const int32_t flat = strength / 4;
  for (int32_t y = 0; y < m_canvas.height; ++y) {
    uint8_t* p = m_canvas.Row(y);
    const uint8_t* s = shaped ? m_background.Row(y) : nullptr;
    for (int32_t x = 0; x < m_canvas.width; ++x, p += 4) {
      const int32_t alpha = s ? std::min(255, (strength * s[x * 4 + 2]) >> 8) : flat;
      // Up to alpha 50 the pixel is pure base colour; above that the highlight mixes in, at most
      // 205 parts of 256.
      const int32_t mix = std::max(alpha - 50, 0);
      for (int c = 0; c < 3; ++c) p[c] = (uint8_t)((h3[c] * mix + b3[c] * (256 - mix)) >> 8);
      p[3] = (uint8_t)alpha;
    }
  }
}

void CSButton::PaintImage() {
  if (m_picture.IsEmpty()) return;
  const bool caption = !m_captionImage.IsEmpty();
  int32_t x, y;
  if (m_verticalLayout.load()) {
    x = (m_canvas.width - m_picture.width) / 2;
    y = (m_canvas.height - m_picture.height - (caption ? m_captionImage.height + kGap : 0)) / 2;
  } else {
    // Canvas 120, picture 16 and caption 40 wide: (120 - 16 - 40 - 4) / 2 = 30, and PaintCaption
    // puts the caption at 30 + 16 + 4 = 50. The two formulas must change together.
    x = (m_canvas.width - m_picture.width - (caption ? m_captionImage.width + kGap : 0)) / 2;
    y = (m_canvas.height - m_picture.height) / 2;
  }
  BlendImage(m_canvas, m_picture, x, y, 1, nullptr, m_acceptsInput.load() ? 256 : 128);
}

void CSButton::PaintCaption() {
  if (m_captionImage.IsEmpty()) return;
  const bool picture = !m_picture.IsEmpty();
  int32_t x, y;
  if (m_verticalLayout.load()) {
    x = (m_canvas.width - m_captionImage.width) / 2;
    y = (m_canvas.height - m_captionImage.height - (picture ? m_picture.height + kGap : 0)) / 2 +
        (picture ? m_picture.height + kGap : 0);
  } else {
    x = (m_canvas.width - m_captionImage.width - (picture ? m_picture.width + kGap : 0)) / 2 +
        (picture ? m_picture.width + kGap : 0);
    y = (m_canvas.height - m_captionImage.height) / 2;
  }
  const SkinRenderer& skin = GetSkinRenderer();
  int colour = 1;
  if (!m_acceptsInput.load()) colour = 2;
  else if (m_pressed.load()) colour = 4;
  else if (m_hovered.load()) colour = 0;
  BlendImageColored(m_canvas, m_captionImage, x, y, skin.ThemeColor(colour), nullptr);
}

bool CSButton::Inside(POINT pt) const { return PtInRect(RECT{0, 0, Width(), Height()}, pt); }

void CSButton::OnMouseMove(POINT pt, uint32_t) {
  if (!m_acceptsInput.load()) {
    ControlReleaseCapture(this);
    m_hovered = 0;
    m_pressed = 0;
    return;
  }
  if (!Inside(pt)) {
    m_hovered = 0;
    if (m_tipText[0]) ControlHideTip(this);
    // A pressed button keeps the capture outside its bounds so that its release still arrives
    // here.
    if (!m_pressed.load()) ControlReleaseCapture(this);
  } else if (!m_hovered.load()) {
    m_hovered = 1;
    ControlSetCapture(this);
  }
  OnSetCursor(pt);
}

void CSButton::OnLButtonDown(POINT pt, uint32_t) {
  if (!Inside(pt) || !m_acceptsInput.load()) return;
  m_pressed = 1;
  m_fullRedraw = 1;
}

void CSButton::OnLButtonUp(POINT pt, uint32_t) {
  if (Inside(pt) && m_acceptsInput.load()) {
    // The exchange reads and clears the press in one step: a release whose press began elsewhere
    // posts nothing, and one press gives one click.
    if (m_pressed.exchange(0)) {
      Click();
      ControlShowClickWave(this);
    }
    ControlReleaseMouseCapture(this);
  } else {
    m_pressed = 0;
  }
  // Cleared even with the pointer still inside, so the next move there counts as an entry and
  // takes the capture again.
  m_hovered = 0;
}

int CSButton::OnSetCursor(POINT pt) {
  if ((!m_pressed.load() && !Inside(pt)) || !m_acceptsInput.load()) return 0;
  ControlSetHandCursor(this);
  return 1;
}

void CSButton::OnKeyDown(uint32_t vk, int32_t, uint32_t) {
  if (vk != kKeyEnter || !m_acceptsInput.load() || !m_visible.load()) return;
  CSprite* parent = Parent();
  // The registry is asked before the parent is called. A button whose own flag is visible still
  // ignores Enter while its parent's tree is hidden.
  if (parent && IsLiveObject(parent) && !parent->IsVisibleInTree()) return;
  Click();
}

void CSButton::OnCaptureLost() { m_hovered = 0; }
