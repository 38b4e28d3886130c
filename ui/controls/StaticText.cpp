/*
 * Renders a text, wrapped to the control's width, into a coverage picture when the text is set,
 * and colours that picture when it is drawn. Create and SetText both render before taking the lock
 * and hold it just to swap pictures. A control under 5 pixels in one direction draws lines
 * instead.
 */
#include "ui/controls/StaticText.h"

#include <cstring>
#include <string>

#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {
// Separator lines: opaque grey 80, one pixel wide.
constexpr uint32_t kSeparatorColor = MakeColorWord(80, 80, 80);
}  // namespace

CSStaticText::CSStaticText() { m_acceptsInput = 1; }

CSStaticText::~CSStaticText() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_textImage.Free();
}

int CSStaticText::Create(CSprite* parent, int32_t id, const RECT& rect, const char16_t* text, int fontSize) {
  if (text) m_text = text;
  m_fontSize = fontSize;
  ImageBGRA8 img;
  // Uses the rectangle's width, as the sprite gets its bounds in CSprite::Create below.
  if (!GetSkinRenderer().RenderWrappedText(&img, m_text.empty() ? nullptr : m_text.c_str(), RectWidth(rect),
                                           m_fontSize))
    return 0;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_textImage.Free();
    m_textImage = img;
  }
  return CSprite::Create(parent, nullptr, id, rect, 2);
}

int CSStaticText::SetText(const char16_t* text) {
  std::u16string t = text ? text : u"";
  ImageBGRA8 img;
  // Rendered from the local copy, so a failure returns with the old text and picture still paired.
  if (!GetSkinRenderer().RenderWrappedText(&img, t.empty() ? nullptr : t.c_str(), Width(), m_fontSize)) return 0;
  m_text.swap(t);
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_textImage.Free();
    m_textImage = img;
  }
  m_fullRedraw = 1;
  return 1;
}

int CSStaticText::Draw(uint32_t) {
  if (!m_fullRedraw.load()) return 1;
  std::memset(m_canvas.data, 0, m_canvas.byteSize);
  const int32_t w = m_canvas.width, h = m_canvas.height;
  SkinRenderer& skin = GetSkinRenderer();
  // Separators draw with a pen of their own: the shared pen belongs to path drawing.
  auto line = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    POINT pen{x0, y0};
    DrawLineAA(m_canvas, pen, x1, y1, kSeparatorColor, 10, 0, 255);
  };
  // Height is tested first, so a control small both ways draws horizontally.
  if (h < 5) {
    line(0, 0, w, 0);
    if (h > 1) line(0, 1, w, 1);
  } else if (w < 5) {
    line(0, 0, 0, h);
    if (w > 1) line(1, 0, 1, h);
  } else if (!m_textImage.IsEmpty()) {
    // Centred vertically; text taller than the control starts above it, at -5 for 30 in 20.
    BlendImageColored(m_canvas, m_textImage, 0, (h - m_textImage.height) / 2, skin.ThemeColor(2), nullptr);
  }
  InvalidateRect(RECT{}, 1);
  return 1;
}

int CSStaticText::GetWindowText(char16_t* buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  CopyStringCut(buffer, capacity, m_text.c_str());
  return (int)std::char_traits<char16_t>::length(buffer);
}

void CSStaticText::SetWindowText(const char16_t* text) { SetText(text); }
