/*
 * Renders text into images whose four bytes per pixel all hold the glyph coverage, and loads the
 * pictures and icon strips of the skin. A single line is measured, cut with ".." when too wide,
 * and painted by PaintText; wrapped text is split into segments that are rendered the same way and
 * stacked. The cached font and PathBuffer are shared state that a later call can replace, so
 * RenderText, which takes no lock itself, needs the renderer's lock held by its caller.
 * GetSkinRenderer hands out one instance for the whole process, and its pictures are complete only
 * after LoadSkinImages returns 1.
 */
#include "ui/skin/SkinRenderer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/Failure.h"
#include "platform/Sync.h"
#include "platform/Text.h"

namespace {

// Shared by all renderers and atomic, so it can be set while another thread loads the skin. Null
// means there is no screen to measure.
std::atomic<SkinRenderer::ScreenRectSource> g_screenSource{nullptr};

// Work copies of a text keep at most this many units (a longer one ends in "..").
constexpr int kWorkUnits = 1024;
// Shortening measures against at most this width.
constexpr int kMaxShortenWidth = 1024;
// Wrapped text reads at most this many units, lines and segments at most these.
constexpr size_t kWrapTextUnits = 4096;
// With its terminator such a line just fills the kWorkUnits buffer in RenderTextImpl.
constexpr size_t kWrapLineUnits = 1023;
constexpr size_t kWrapSegmentUnits = 255;
// Sizes above this retry at the small size when too wide.
constexpr int kRetrySizeAbove = 14;
// Must not exceed kRetrySizeAbove, or the retry in RenderTextImpl would call itself without end.
constexpr int kRetrySize = 12;

bool Equal16(const char16_t* a, const char16_t* b) {
  return std::u16string_view(a) == std::u16string_view(b);
}

// Units a wrapped line may break at: everything but letters, digits and most punctuation of
// Latin text, so scripts without spaces can break between any two characters.
bool IsBreakUnit(char16_t u) {
  if (u >= u'a' && u <= u'z') return false;
  // This range runs from '!' to '9', so a space (32) and a colon (58) are both places to break.
  if (u >= 33 && u <= 57) return false;
  if (u >= 65 && u <= 90) return false;
  if (u >= 127 && u <= 512) return false;
  return true;
}

// Line images of a wrapped text, freed however the rendering ends.
struct LineImages {
  std::vector<ImageBGRA8> images;
  ~LineImages() {
    for (ImageBGRA8& img : images) img.Free();
  }
  // Takes over the image: on success the caller's handle is emptied so that the destructor alone
  // frees the pixels, and on failure they are freed here. The caller has nothing to free either
  // way.
  bool Add(ImageBGRA8& img) {
    if (!platform::TryRun([&] { images.push_back(img); })) {
      img.Free();
      return false;
    }
    img = ImageBGRA8{};
    return true;
  }
};

}  // namespace

SkinRenderer::SkinRenderer() {
  PathBuffer[0] = 0;
  m_fontFace[0] = 0;
  PenPosition = POINT{0, 0};
  VirtualScreen = RECT{};
}

SkinRenderer::~SkinRenderer() { FreeAll(); }

void SkinRenderer::FreeAll() {
  platform::CriticalLock g(m_lock);
  framePicture.Free();
  buttonPicture.Free();
  roundFramePicture.Free();
  tabHighlightPicture.Free();
  scrollBarPicture.Free();
  digits.Free();
  smallDigits.Free();
  SkinIcons.Free();
  // Font pointers handed out by FontFor are dead after this. Size and face are reset with the font
  // so that the cache key matches its empty state.
  m_font.reset();
  m_fontSize = 0;
  m_fontFace[0] = 0;
}

uint32_t SkinRenderer::ThemeColor(int index) const {
  if (index < 0 || index >= kThemeColorCount) return 0;
  // A theme's own table must hold at least kThemeColorCount entries, as only the index is checked.
  return m_theme.colors ? m_theme.colors[index] : kDefaultThemeColors[index];
}

void SkinRenderer::SetScreenRectSource(ScreenRectSource source) { g_screenSource.store(source); }

const char16_t* SkinRenderer::MakeFilePath(const char16_t* folder, const char16_t* fileName) {
  const std::u16string_view a = folder ? folder : u"", b = fileName ? fileName : u"";
  // A cut path could name another file: a path that does not fit is left empty instead.
  if (a.size() + b.size() >= std::size(PathBuffer)) {
    PathBuffer[0] = 0;
    return PathBuffer;
  }
  // No separator is added, so the folder has to end with one. The result lives in PathBuffer and
  // lasts until the next path is made.
  std::copy(a.begin(), a.end(), PathBuffer);
  std::copy(b.begin(), b.end(), PathBuffer + a.size());
  PathBuffer[a.size() + b.size()] = 0;
  return PathBuffer;
}

const char16_t* SkinRenderer::MakeSkinFilePath(const char16_t* fileName) {
  return MakeFilePath(SkinFolder(), fileName);
}

int SkinRenderer::LoadSkinImages() {
  auto path = [&](const char16_t* name) { return MakeFilePath(BasicFolder(), name); };
  auto load = [&](ImageBGRA8& img, const char16_t* name) {
    const char16_t* p = path(name);
    return p[0] != 0 && img.LoadFile(p);
  };
  if (!load(framePicture, u"frame.png") || !load(buttonPicture, u"btn.png") ||
      !load(roundFramePicture, u"roundframe.png") || !load(tabHighlightPicture, u"tabtitlebk.png"))
    return 0;
  const uint32_t accent = ThemeColor(kThemeAccentColor);
  // Only the colour bytes are replaced; the picture's alpha still gives the shape. The accent is
  // baked in, so a changed theme shows after the next load.
  for (int32_t y = 0; y < tabHighlightPicture.height; ++y) {
    uint8_t* p = tabHighlightPicture.Row(y);
    for (int32_t x = 0; x < tabHighlightPicture.width; ++x, p += 4) {
      p[0] = ColorB(accent);
      p[1] = ColorG(accent);
      p[2] = ColorR(accent);
    }
  }
  // The lists are filled afresh: loading strips appends to what a list holds.
  digits.Clear();
  smallDigits.Clear();
  SkinIcons.Clear();
  auto strip = [&](ImageList& list, const char16_t* name, int cell, bool append) {
    const char16_t* p = path(name);
    if (!p[0]) return false;
    return (append ? list.AppendStrip(p, cell) : list.LoadStrip(p, cell)) != 0;
  };
  if (!strip(digits, u"digi.png", 20, false) || !strip(smallDigits, u"smalldigi.png", 5, false) ||
      !load(scrollBarPicture, u"scrollbar.png"))
    return 0;
  // The strips share one list, so their order decides the icon numbers; a strip inserted in the
  // middle would shift the icons behind it.
  if (!strip(SkinIcons, u"checkbox.png", 20, false) || !strip(SkinIcons, u"expand.png", 16, true) ||
      !strip(SkinIcons, u"ratio.png", 20, true) || !strip(SkinIcons, u"indicator.png", 12, true) ||
      !strip(SkinIcons, u"menuicon.png", 16, true) || !strip(SkinIcons, u"mpanel.png", 40, true))
    return 0;
  // Without a display (tests, headless runs) there is no screen to measure; that is no failure.
  RECT screen{};
  if (ScreenRectSource source = g_screenSource.load()) {
    // A source that fails may have written part of the rectangle, so it is emptied again.
    if (!source(&screen)) screen = RECT{};
  }
  VirtualScreen = screen;
  return 1;
}

// Keeps one font and replaces it when face or size differ, so the returned pointer lasts only
// until such a call. If the new font cannot be made, the previous one is returned and its key
// kept, and the next call tries again. Null means there is no earlier font either.
platform::Font* SkinRenderer::FontFor(const char16_t* face, int size) {
  if (m_font && m_fontSize == size && Equal16(m_fontFace, face)) return m_font.get();
  auto fresh = std::make_unique<platform::Font>();
  if (!fresh->Create(face, size, 400, false)) return m_font.get();
  m_font = std::move(fresh);
  m_fontSize = size;
  CopyStringCut(m_fontFace, 32, face);
  return m_font.get();
}

// The caller must hold m_lock, since FontFor may replace the cached font. Without a font the width
// is 0, which RenderWrappedText takes as fitting.
int32_t SkinRenderer::MeasureLocked(std::u16string_view text, int size) {
  platform::Font* font = FontFor(kDefaultTextFace, size > 0 ? size : kDefaultTextSize);
  return font ? font->MeasureWidth(text) : 0;
}

int SkinRenderer::PaintText(platform::Font& font, std::u16string_view text, ImageBGRA8* out, int32_t width,
                            int32_t height) {
  if (!out->Create(width, height)) {
    out->Free();
    return 0;
  }
  std::memset(out->data, 0, out->byteSize);
  // Coverage is drawn into the red bytes, then copied to the other three.
  font.Draw(text, out->data + 2, out->width * 4, out->width, out->height, 0, 0, 4);
  // BlendImageColored reads the coverage from the red byte; the copy in the alpha byte lets the
  // image serve as an ordinary picture too.
  uint8_t* p = out->data;
  for (uint32_t i = 0; i < out->pixelCount; ++i, p += 4) p[0] = p[1] = p[3] = p[2];
  return 1;
}

int SkinRenderer::RenderText(const char16_t* text, ImageBGRA8* out, const char16_t* face, int size, int maxWidth,
                             int* shortened) {
  if (!out) return 0;
  const size_t len = platform::TextLength(text);
  // An empty text still yields a transparent image one pixel wide and as high as the size, so it
  // takes up a line when stacked. The shortened flag is not written here.
  if (len == 0) {
    if (!out->Create(1, size > 0 ? size : 1)) {
      out->Free();
      return 0;
    }
    std::memset(out->data, 0, out->byteSize);
    return 1;
  }
  return RenderTextImpl(text, len, out, face ? face : kDefaultTextFace, size ? size : kDefaultTextSize, maxWidth,
                        shortened);
}

int SkinRenderer::RenderTextImpl(const char16_t* text, size_t len, ImageBGRA8* out, const char16_t* face, int size,
                                 int maxWidth, int* shortened) {
  platform::Font* font = FontFor(face, size);
  if (!font) {
    out->Free();
    return 0;
  }
  char16_t work[kWorkUnits];
  CopyStringCut(work, kWorkUnits, text);
  const std::u16string_view workText(work, platform::TextLength(work));
  if (maxWidth > kMaxShortenWidth) maxWidth = kMaxShortenWidth;

  int32_t width = font->MeasureWidth(std::u16string_view(text, len));
  const int32_t height = font->CellHeight();
  if (shortened) *shortened = 0;
  std::u16string candidate;
  std::u16string_view draw = workText;
  // A text exactly as wide as the limit already counts as too wide.
  if (maxWidth > 0 && width >= maxWidth) {
    // Size 20 is tried again at 12 with the full text; if that fits, nothing is cut and the flag
    // stays 0.
    if (size > kRetrySizeAbove) return RenderTextImpl(text, len, out, face, kRetrySize, maxWidth, shortened);
    if (shortened) *shortened = 1;
    if (maxWidth < 32) {
      draw = u"..";
    } else {
      size_t lastKeep = SIZE_MAX;
      // Two units give way to the two dots first: "Hello World" starts as "Hello Wor..", then
      // loses one unit per step until it fits.
      for (int64_t n = len >= 2 ? (int64_t)len - 2 : 0;; --n) {
        // Candidates longer than the work text are all the same text: measured once.
        const size_t keep = std::min<size_t>((size_t)n, workText.size());
        if (keep != lastKeep) {
          candidate.assign(workText.substr(0, keep));
          candidate += u"..";
          width = font->MeasureWidth(candidate);
          lastKeep = keep;
        }
        if (n > 0 && width < maxWidth) {
          // This is only a view, so candidate must stay unchanged until PaintText has run.
          draw = candidate;
          break;
        }
        // Dots alone are not accepted: when no unit fits beside them, a blank is drawn in an image
        // as wide as "..".
        if (n <= 0) {
          draw = u" ";
          break;
        }
      }
    }
  }
  return PaintText(*font, draw, out, width, height);
}

// Takes the lock itself, unlike MeasureLocked, which expects it to be held.
int SkinRenderer::RenderTextLocked(const char16_t* text, ImageBGRA8* out, const char16_t* face, int size,
                                   int maxWidth, int* shortened) {
  platform::CriticalLock g(m_lock);
  return RenderText(text, out, face, size, maxWidth, shortened);
}

int SkinRenderer::RenderTextWithFont(platform::Font* font, const char16_t* text, ImageBGRA8* out, int maxWidth) {
  if (!out || !font || !font->IsValid()) return 0;
  char16_t work[kWorkUnits];
  CopyStringCut(work, kWorkUnits, text ? text : u"");
  const std::u16string_view workText(work, platform::TextLength(work));
  platform::CriticalLock g(m_lock);
  int32_t width = font->MeasureWidth(workText), height = font->CellHeight();
  // The unsigned comparison also catches negative sizes: -1 becomes 4294967295 and falls back to
  // 32 x 32.
  if ((uint32_t)width >= 65536u || (uint32_t)height >= 65536u) width = height = 32;
  int32_t shown = width;
  // Slanted and bold glyphs can reach past the measured width. Ten units measuring 90 in bold
  // italic get 90 + 30 + 10 = 130 pixels.
  if (font->Italic()) shown += width / 3;
  if (font->Weight() >= 700) shown += (int32_t)workText.size();
  std::u16string candidate;
  std::u16string_view draw = workText;
  if (maxWidth > 0 && width >= maxWidth) {
    if (maxWidth < 32) {
      draw = u"..";
    } else {
      for (int64_t n = workText.size() >= 2 ? (int64_t)workText.size() - 2 : 0;; --n) {
        candidate.assign(workText.substr(0, (size_t)n));
        candidate += u"..";
        shown = font->MeasureWidth(candidate);
        if (n > 0 && shown < maxWidth) {
          draw = candidate;
          break;
        }
        if (n <= 0) {
          draw = u" ";
          break;
        }
      }
    }
  }
  return PaintText(*font, draw, out, shown, height);
}

int SkinRenderer::RenderWrappedText(ImageBGRA8* out, const char16_t* text, int maxWidth, int fontSize) {
  if (!out) return 0;
  size_t len = platform::TextLength(text);
  if (len == 0) {
    if (!out->Create(1, 1)) return 0;
    std::memset(out->data, 0, out->byteSize);
    return 1;
  }
  if (len > kWrapTextUnits) len = kWrapTextUnits - 1;
  std::u16string s;
  const bool unescaped = platform::TryRun([&] {
    s.reserve(len);
    for (size_t i = 0; i < len;) {
      const char16_t c = text[i];
      if (c != u'\\') {
        s += c;
        ++i;
        continue;
      }
      if (i + 1 >= len) break;  // a backslash at the very end ends the text
      const char16_t n = text[i + 1];
      // These are escapes spelled out in the text as two units. An unknown one, such as a
      // backslash before t, becomes a single space and its letter is dropped.
      s += n == u'\\' ? u'\\' : n == u'n' ? u'\n' : n == u'r' ? u'\r' : u' ';
      i += 2;
    }
  });
  if (!unescaped) return 0;
  // Empty lines keep the font's height even at the default size.
  const int size = fontSize > 0 ? fontSize : kDefaultTextSize;
  LineImages lines;
  std::u16string piece;
  auto renderPiece = [&](std::u16string_view t) {
    ImageBGRA8 img;
    // The segment is a view without a terminator, while RenderTextLocked reads up to one, so it is
    // copied first.
    if (!platform::TryRun([&] { piece.assign(t); })) return false;
    if (!RenderTextLocked(piece.c_str(), &img, nullptr, size, 0, nullptr)) return false;
    return lines.Add(img);
  };

  const std::u16string_view all(s);
  size_t pos = 0;
  while (pos < all.size()) {
    // A run of line-end characters is skipped as a whole, so blank lines in the middle vanish; one
    // at the very start still gives an empty first line. A line cut at the unit limit simply goes
    // on in the next round.
    size_t end = pos;
    while (end < all.size() && end - pos < kWrapLineUnits && all[end] != u'\n' && all[end] != u'\r') ++end;
    std::u16string_view line = all.substr(pos, end - pos);
    pos = end;
    while (pos < all.size() && (all[pos] == u'\n' || all[pos] == u'\r')) ++pos;

    if (maxWidth <= 0) {
      if (!renderPiece(line)) break;
      continue;
    }
    // The body runs once even for an empty line, which is how that line gets its height.
    do {
      const size_t n = line.size();
      size_t k;
      {
        // Held for the whole width search and released before renderPiece, which takes it again.
        platform::CriticalLock g(m_lock);
        if (MeasureLocked(line.substr(0, std::min<size_t>(2, n)), size) < maxWidth) {
          k = n;
          size_t lastBreak = 0;
          for (size_t o = 2; o < n; ++o) {
            // Recorded before measuring, so the unit that overflows may itself be the break and
            // then starts the next segment. If "ab cd" overflows at d, the cut is at 2: "ab" is
            // drawn and " cd" remains.
            if (IsBreakUnit(line[o])) lastBreak = o;
            if (MeasureLocked(line.substr(0, o + 1), size) >= maxWidth) {
              k = o;
              break;
            }
          }
          // Without a break the cut falls one unit before the last that fitted. The scan starts at
          // 2, so at least one unit is taken and the loop always moves on.
          if (k < n) k = lastBreak ? lastBreak : k - 1;
        } else {
          k = std::min<size_t>(2, n);
          if (k < n) k -= 1;
        }
      }
      // Long segments continue on the next line rather than losing their rest.
      k = std::min(k, kWrapSegmentUnits);
      std::u16string_view segment = line.substr(0, k);
      // The space that caused a break is not drawn, but k still counts it, so it is removed from
      // the line below.
      if (!segment.empty() && segment[0] == u' ') segment.remove_prefix(1);
      renderPiece(segment);  // a segment that cannot be made is left out
      line.remove_prefix(k);
    } while (!line.empty());
  }

  // Nothing was rendered, for instance from a lone backslash; out keeps what the caller passed in.
  if (lines.images.empty()) return 1;
  int64_t width = 0, height = 0;
  for (const ImageBGRA8& img : lines.images) {
    width = std::max<int64_t>(width, img.width);
    height += img.height;
  }
  if (height > INT32_MAX || !out->Create((int32_t)width, (int32_t)height)) {
    out->Free();
    return 0;
  }
  std::memset(out->data, 0, out->byteSize);
  int32_t y = 0;
  for (const ImageBGRA8& img : lines.images) {
    // Lines are placed at the left edge, and the cleared buffer leaves the rest of shorter ones
    // transparent.
    for (int32_t r = 0; r < img.height; ++r) std::memcpy(out->Row(y + r), img.Row(r), (size_t)img.width * 4);
    y += img.height;
  }
  return 1;
}

// Built on the first call, which the language makes thread-safe, and destroyed at program exit.
SkinRenderer& GetSkinRenderer() {
  static SkinRenderer renderer;
  return renderer;
}
