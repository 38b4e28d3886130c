/*
 * Draws a box icon with wrapped text beside it and changes m_checkState on a press or key. The
 * check box toggles while the radio button can just be set, and both share DrawWithIcons and
 * Notify. User changes store the state, ask for a redraw and then post to the parent;
 * SetWindowText stores it without a post.
 */
#include "ui/controls/CheckBox.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Room left of the text for the box.
constexpr int32_t kTextIndent = 35;
constexpr uint32_t kKeySpace = 32;
constexpr uint32_t kKeyLineFeed = 10;

// A decimal number with optional blanks and sign in front; anything else ends it.
int32_t ReadDecimal(const char16_t* t) {
  if (!t) return 0;
  while (*t == u' ' || *t == u'\t') ++t;
  bool negative = false;
  if (*t == u'+' || *t == u'-') negative = *t++ == u'-';
  int64_t v = 0;
  for (; *t >= u'0' && *t <= u'9'; ++t) {
    v = v * 10 + (*t - u'0');
    // Without the cap 4294967296 would be cut to 0 and read as unchecked. Pinned at 2147483648 it
    // ends as INT32_MAX, or as INT32_MIN with a minus.
    if (v > INT32_MAX) v = (int64_t)INT32_MAX + 1;  // stays non-zero, cannot overflow
  }
  v = negative ? -v : v;
  return (int32_t)std::max<int64_t>(std::min<int64_t>(v, INT32_MAX), INT32_MIN);
}

}  // namespace

CSCheckBox::CSCheckBox() { m_acceptsInput = 1; }

CSCheckBox::~CSCheckBox() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_textImage.Free();
}

int CSCheckBox::Create(CSprite* parent, int32_t id, const RECT& rect, const char16_t* text) {
  if (!CSprite::Create(parent, nullptr, id, rect, 2)) return 0;
  m_text = text ? text : u"";
  ImageBGRA8 img;
  if (!GetSkinRenderer().RenderWrappedText(&img, m_text.empty() ? nullptr : m_text.c_str(),
                                           RectWidth(rect) - kTextIndent, 0))
    return 0;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_textImage.Free();
  m_textImage = img;
  m_fullRedraw = 1;
  return 1;
}

int CSCheckBox::DrawWithIcons(int firstCell) {
  if (!m_fullRedraw.load()) return 0;
  // The icon and text are blended over what is there, so the canvas is emptied first.
  std::memset(m_canvas.data, 0, m_canvas.byteSize);
  SkinRenderer& skin = GetSkinRenderer();
  const bool enabled = m_acceptsInput.load() != 0;
  // Disabled and checked gives firstCell + 1 + 2, the fourth cell; a state such as 5 counts as 1.
  const int cell = firstCell + (m_checkState.load() ? 1 : 0) + (enabled ? 0 : 2);
  if (const ImageBGRA8* icon = skin.SkinIcons.Get(cell)) BlendImage(m_canvas, *icon, 2, 2, 1, nullptr, 256);
  if (!m_textImage.IsEmpty())
    BlendImageColored(m_canvas, m_textImage, 28, 4, skin.ThemeColor(enabled ? 0 : 3), nullptr);
  InvalidateRect(RECT{}, 1);
  return 1;
}

int CSCheckBox::Draw(uint32_t) { return DrawWithIcons(kIconCheckBox); }

void CSCheckBox::Notify(int32_t state) {
  CSprite* parent = Parent();
  if (parent && (parent->m_kind & SPRITE_KIND_MESSAGE)) PostSpriteMessage(parent, SM_CHECK_CHANGED, (uint64_t)m_id, state, this);
}

void CSCheckBox::Toggle() {
  const int32_t state = m_checkState.load() ? 0 : 1;
  m_checkState = state;
  m_fullRedraw = 1;
  Notify(state);
}

void CSCheckBox::OnLButtonDown(POINT, uint32_t) {
  if (m_acceptsInput.load()) Toggle();
}

void CSCheckBox::OnKeyDown(uint32_t vk, int32_t, uint32_t) {
  if ((vk == kKeySpace || vk == kKeyLineFeed) && m_acceptsInput.load()) Toggle();
}

int CSCheckBox::GetWindowText(char16_t* buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  // The digit and its end need two units; with room for one the result is an empty string and 0.
  if (capacity < 2) {
    buffer[0] = 0;
    return 0;
  }
  buffer[0] = m_checkState.load() ? u'1' : u'0';
  buffer[1] = 0;
  return 1;
}

void CSCheckBox::SetWindowText(const char16_t* text) {
  // The number is kept as read, so "-1" or "7" shows as checked, and null or text without digits
  // as unchecked.
  m_checkState = ReadDecimal(text);
  m_fullRedraw = 1;
}

int CSRatioButton::Draw(uint32_t) { return DrawWithIcons(kIconRadio); }

void CSRatioButton::Check() {
  // A repeated press must not post again, since the state did not change.
  if (m_checkState.load()) return;
  m_checkState = 1;
  m_fullRedraw = 1;
  Notify(1);
}

void CSRatioButton::OnLButtonDown(POINT, uint32_t) {
  if (m_acceptsInput.load()) Check();
}

void CSRatioButton::OnKeyDown(uint32_t vk, int32_t, uint32_t) {
  if ((vk == kKeySpace || vk == kKeyLineFeed) && m_acceptsInput.load()) Check();
}
