/*
 * Turns a tooltip's text into one finished picture and paints it over a stretched frame, with an
 * optional second picture below the text. Text is cut to the buffer, its escapes are decoded in
 * place, and it is split into lines, rendered and stacked; Draw only tints and places the result
 * when m_fullRedraw is set. Setting content frees the canvas first, taking the host's render lock
 * before the sprite's own lock. Text has to be set before the tip picture, because changing the
 * text also drops that picture.
 */
#include "ui/controls/Tip.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Sync.h"
#include "ui/skin/Draw.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Longest line the splitter hands on.
constexpr size_t kMaxLineUnits = 1023;

bool IsBreak(char16_t c) { return c == u'\n' || c == u'\r'; }

// Stacks |lines| left-aligned into |out|. 0 when |out| cannot be made.
int StackLines(std::vector<ImageBGRA8>& lines, ImageBGRA8* out) {
  // The result is as wide as the widest line and as tall as all together: 40x16 and 60x18 give
  // 60x34.
  int32_t w = 0, h = 0;
  for (const ImageBGRA8& l : lines) {
    w = std::max(w, l.width);
    h += l.height;
  }
  if (!out->Create(w, h)) return 0;
  // Rows are copied only at their own line's width, so clearing first leaves the space right of
  // shorter lines transparent.
  std::memset(out->data, 0, out->byteSize);
  int32_t y = 0;
  for (const ImageBGRA8& l : lines) {
    for (int32_t r = 0; r < l.height; r++) std::memcpy(out->Row(y + r), l.Row(r), (size_t)l.width * 4);
    y += l.height;
  }
  return 1;
}

}  // namespace

CSTip::CSTip() {
  // It is no input sprite: never hit, never focused.
  m_kind = 0;
  m_text[0] = 0;
}

CSTip::~CSTip() {
  platform::CriticalLock g(m_lock);
  m_frame.Free();
  m_pointer.Free();
  m_textPicture.Free();
  m_tipPicture.Free();
}

int CSTip::OnCreate() {
  const std::u16string basic = GetSkinRenderer().BasicFolder();
  platform::CriticalLock g(m_lock);
  if (!m_frame.LoadFile((basic + u"tip.png").c_str())) return 0;
  return m_pointer.LoadFile((basic + u"tippoint.png").c_str()) ? 1 : 0;
}

int32_t CSTip::TextWidth() const {
  platform::CriticalLock g(m_lock);
  return m_textPicture.IsEmpty() ? 0 : m_textPicture.width;
}
int32_t CSTip::TextHeight() const {
  platform::CriticalLock g(m_lock);
  return m_textPicture.IsEmpty() ? 0 : m_textPicture.height;
}
int32_t CSTip::PictureWidth() const {
  platform::CriticalLock g(m_lock);
  return m_tipPicture.IsEmpty() ? 0 : m_tipPicture.width;
}
int32_t CSTip::PictureHeight() const {
  platform::CriticalLock g(m_lock);
  return m_tipPicture.IsEmpty() ? 0 : m_tipPicture.height;
}

// Decoding in place works because output never outgrows input, so the write position cannot pass
// the read position.
void CSTip::DecodeEscapes(char16_t* text) {
  if (!text) return;
  char16_t* out = text;
  for (const char16_t* in = text; *in; in++) {
    if (*in == u'\\') {
      // At the last character this reads the terminating zero, so a trailing backslash is kept.
      const char16_t next = in[1];
      if (next == u'\\' || next == u'n' || next == u'r') {
        *out++ = next == u'n' ? u'\n' : next == u'r' ? u'\r' : u'\\';
        in++;
        continue;
      }
    }
    // Any other backslash is part of the text: a path such as C:\photos\new keeps its own.
    *out++ = *in;
  }
  *out = 0;
}

std::vector<std::u16string> CSTip::SplitLines(const char16_t* text) {
  std::vector<std::u16string> lines;
  if (!text || !*text) return lines;
  const char16_t* p = text;
  // A line of 1030 units comes out as 1023 and 7. Breaks at the very end add no empty last line.
  for (;;) {
    const char16_t* start = p;
    while (*p && !IsBreak(*p) && (size_t)(p - start) < kMaxLineUnits) p++;
    lines.emplace_back(start, p);
    while (IsBreak(*p)) p++;
    if (!*p) break;
  }
  return lines;
}

void CSTip::DropCanvasAndPicture() {
  CWindowHost* w = WindowHostOf(this);
  std::unique_lock<std::recursive_mutex> render;
  // Both locks are taken in the same order as in SetTextAndPicture; reversing one could deadlock.
  if (w) render = std::unique_lock<std::recursive_mutex>(w->RenderLock());
  platform::CriticalLock g(m_lock);
  m_canvas.Free();
  m_tipPicture.Free();
}

int CSTip::SetText(const char16_t* text, int32_t maxWidth) {
  if (!text) text = u"";
  {
    platform::CriticalLock g(m_lock);
    // The shortcut needs an existing text picture, so a text that left none is processed again.
    if (!m_textPicture.IsEmpty() && std::u16string_view(m_text) == text) return 1;
  }
  DropCanvasAndPicture();
  CopyStringCut(m_text, TIP_TEXT_UNITS - 1, text);
  DecodeEscapes(m_text);

  const std::vector<std::u16string> lines = SplitLines(m_text);
  SkinRenderer& skin = GetSkinRenderer();
  std::vector<ImageBGRA8> images;
  if (lines.size() == 1) {
    // The wrapping renderer resolves escapes of its own; the text is already decoded, so
    // every backslash goes to it doubled and comes out as itself.
    std::u16string escaped;
    for (char16_t c : lines[0]) {
      escaped.push_back(c);
      if (c == u'\\') escaped.push_back(u'\\');
    }
    ImageBGRA8 img;
    if (skin.RenderWrappedText(&img, escaped.c_str(), maxWidth, 0) && !img.IsEmpty()) images.push_back(img);
  } else {
    // An empty text has no lines, so the loop is skipped and the call succeeds with an empty
    // picture.
    for (const std::u16string& line : lines) {
      ImageBGRA8 img;
      if (!skin.RenderTextLocked(line.c_str(), &img) || img.IsEmpty()) {
        img.Free();
        break;  // the lines made so far stand
      }
      images.push_back(img);
    }
  }
  ImageBGRA8 picture;
  int ok = 1;
  if (!images.empty()) ok = StackLines(images, &picture);
  for (ImageBGRA8& img : images) img.Free();
  {
    // Rendering is finished by now; the lock covers just the exchange of pictures.
    platform::CriticalLock g(m_lock);
    m_textPicture.Free();
    m_textPicture = picture;  // ownership moves
  }
  if (!ok) return 0;
  m_fullRedraw = 1;
  return 1;
}

int CSTip::SetTextAndPicture(const ImageBGRA8* picture, const char16_t* text) {
  {
    platform::CriticalLock g(m_lock);
    // Dropping the text picture defeats SetText's shortcut, so even an unchanged text is wrapped
    // to the new width.
    m_textPicture.Free();
  }
  if (text && !SetText(text, picture && !picture->IsEmpty() ? picture->width : TIP_MAX_WIDTH)) return 0;
  if (!text) DropCanvasAndPicture();
  CWindowHost* w = WindowHostOf(this);
  int ok = 1;
  {
    std::unique_lock<std::recursive_mutex> render;
    if (w) render = std::unique_lock<std::recursive_mutex>(w->RenderLock());
    platform::CriticalLock g(m_lock);
    m_canvas.Free();
    m_tipPicture.Free();
    if (picture && !picture->IsEmpty() && !m_tipPicture.CopyFrom(picture)) {
      // After a failed copy the text stays and is still redrawn, without a picture.
      m_tipPicture.Free();
      ok = 0;
    }
  }
  m_fullRedraw = 1;
  return ok;
}

int CSTip::Draw(uint32_t) {
  if (!m_fullRedraw) return 0;
  const uint32_t colour = GetSkinRenderer().ThemeColor(4);
  const int32_t w = m_canvas.width, h = m_canvas.height;
  if (!m_tipPicture.IsEmpty()) {
    StretchNineSlice(m_canvas, m_frame);
    if (!m_textPicture.IsEmpty()) {
      const int32_t tw = m_textPicture.width;
      // Up to 11 spare pixels the text is centred, beyond that it starts at 5; 11 / 2 is also 5,
      // so the position does not jump.
      const int32_t x = w - tw <= 11 ? (w - tw) / 2 : 5;
      BlendImageColored(m_canvas, m_textPicture, x, 3, colour, nullptr);
      // The offset is 3 pixels above the text plus a gap of 4: text 16 high puts the picture at
      // 23.
      BlendImage(m_canvas, m_tipPicture, (w - m_tipPicture.width) / 2, m_textPicture.height + 7, 1, nullptr, 256);
    } else {
      BlendImage(m_canvas, m_tipPicture, 0, 0, 1, nullptr, 256);
    }
  } else {
    if (m_textPicture.IsEmpty()) return 0;
    StretchNineSlice(m_canvas, m_frame);
    if (m_opaque && h > 4) {
      // Makes the inside opaque before the text is blended, sparing a 2-pixel border: with h = 20,
      // rows 2 to 17.
      for (int32_t y = 2; y < h - 2; y++) {
        uint8_t* p = m_canvas.Pixel(2, y);
        for (int32_t x = 2; x < w - 2; x++, p += 4) p[3] = 255;
      }
    }
    BlendImageColored(m_canvas, m_textPicture, (w - m_textPicture.width) / 2, (h - m_textPicture.height) / 2, colour,
                      nullptr);
  }
  InvalidateRect(RECT{}, 1);
  return 1;
}
