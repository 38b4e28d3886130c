// The one shared skin renderer: the skin pictures many controls draw with, text turned into
// coverage images, and the pen of the line drawing.
//
// Threads: text is rendered on the window thread (control creation, caption changes) and on
// the render thread (Draw), so the text path runs under the renderer's lock; RenderText
// expects the caller to hold it, the other text operations take it themselves. The pictures
// are read-only after LoadSkinImages. PenPosition and PathBuffer are not guarded: the pen
// belongs to the render thread's drawing, the path buffer to the window thread.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/ImageBuffer.h"
#include "platform/Font.h"
#include "ui/skin/Draw.h"
#include "ui/sprite/SpriteGeometry.h"

// Theme colour numbers: 0 to 5 are grey levels, 6 the accent.
constexpr int kThemeAccentColor = 6;
constexpr int kThemeColorCount = 7;
// The default theme: greys 235, 192, 140, 64, 255, 0 and the accent (120, 200, 250).
constexpr uint32_t kDefaultThemeColors[kThemeColorCount] = {
    MakeColorWord(235, 235, 235), MakeColorWord(192, 192, 192), MakeColorWord(140, 140, 140),
    MakeColorWord(64, 64, 64),    MakeColorWord(255, 255, 255), MakeColorWord(0, 0, 0),
    MakeColorWord(120, 200, 250)};

// Where the current theme keeps its pictures and which colours it uses. The shell owns the
// storage (it outlives the renderer's use of it) and binds it once the theme is chosen.
struct SkinTheme {
  const char16_t* skinFolder = nullptr;   // ends in '/'
  const char16_t* basicFolder = nullptr;  // ends in '/'
  const uint32_t* colors = nullptr;       // kThemeColorCount colour words
};

// Cells of SkinIcons the controls address by position.
constexpr int kIconCheckBox = 0;      // 4 cells: unticked, ticked, unticked disabled, ticked disabled
constexpr int kIconExpander = 4;      // collapsed, expanded (also a button's drop-down arrow)
constexpr int kIconRadio = 6;         // 4 cells, as the check box
constexpr int kIconIndicator = 10;    // 6 small marks
constexpr int kIconMenuMark = 16;     // submenu arrow, check mark, third mark
constexpr int kIconPanel = 19;        // panel pictures onward

// Default face and size of RenderText.
inline constexpr char16_t kDefaultTextFace[] = u"Tahoma";
constexpr int kDefaultTextSize = 14;

class SkinRenderer {
 public:
  SkinRenderer();
  ~SkinRenderer();
  SkinRenderer(const SkinRenderer&) = delete;
  SkinRenderer& operator=(const SkinRenderer&) = delete;

  void Lock() { m_lock.lock(); }
  void Unlock() { m_lock.unlock(); }
  std::recursive_mutex& Mutex() { return m_lock; }

  // Binds the theme; unset parts fall back to empty folders and the default colours.
  void SetTheme(const SkinTheme& theme) { m_theme = theme; }
  const char16_t* SkinFolder() const { return m_theme.skinFolder ? m_theme.skinFolder : u""; }
  const char16_t* BasicFolder() const { return m_theme.basicFolder ? m_theme.basicFolder : u""; }
  // Colour word of theme colour |index| (0..6).
  uint32_t ThemeColor(int index) const;

  // The window layer tells the renderer the rectangle that all displays cover together.
  using ScreenRectSource = int (*)(RECT* out);
  static void SetScreenRectSource(ScreenRectSource source);

  // Loads the thirteen shared pictures from the basic folder, tints the tab highlight with the
  // accent and takes the screen rectangle. 0 as soon as a picture does not load (those loaded
  // before stay); the program must not start then.
  int LoadSkinImages();
  // PathBuffer := skin folder + |fileName|; returns PathBuffer (empty when it would not fit).
  const char16_t* MakeSkinFilePath(const char16_t* fileName);
  // PathBuffer := |folder| + |fileName|, as above.
  const char16_t* MakeFilePath(const char16_t* folder, const char16_t* fileName);

  // One line of white text premultiplied by its coverage (every byte = coverage) into |out|.
  // |face| null: "Tahoma"; |size| 0: 14 (cell height in pixels). With |maxWidth| > 0 a text at
  // least that wide is redrawn at size 12 when its size is above 14, else shortened with ".."
  // (*|shortened| = 1). The caller holds the lock. 0 when |out| cannot be made.
  int RenderText(const char16_t* text, ImageBGRA8* out, const char16_t* face = nullptr, int size = 0,
                 int maxWidth = 0, int* shortened = nullptr);
  // RenderText under the lock.
  int RenderTextLocked(const char16_t* text, ImageBGRA8* out, const char16_t* face = nullptr, int size = 0,
                       int maxWidth = 0, int* shortened = nullptr);
  // One line in the caller's font (the text tool's faces): italic adds a third of the width,
  // bold a pixel per unit; shortened like RenderText without the size retry.
  int RenderTextWithFont(platform::Font* font, const char16_t* text, ImageBGRA8* out, int maxWidth);
  // Text with escapes (\\ \n \r; another escaped unit is a space) and line breaks, wrapped at
  // |maxWidth| (0: only at line breaks), lines stacked at x = 0. Null or empty text gives a
  // transparent 1 x 1 image.
  int RenderWrappedText(ImageBGRA8* out, const char16_t* text, int maxWidth, int fontSize);

  // The pen-based drawing with this renderer's pen.
  void DrawLineAA(ImageBGRA8& dst, int32_t x1, int32_t y1, uint32_t color, int32_t width10, int dashed,
                  int32_t alpha) {
    ::DrawLineAA(dst, PenPosition, x1, y1, color, width10, dashed, alpha);
  }
  void DrawRectOutline(ImageBGRA8& dst, const RECT& r, uint32_t color, int32_t width10, int dashed) {
    ::DrawRectOutline(dst, PenPosition, r, color, width10, dashed);
  }
  void DrawEllipse(ImageBGRA8& dst, RECT& r, uint32_t color) { ::DrawEllipse(dst, PenPosition, r, color); }

  // Frees pictures and the font (exit, or a test starting over).
  void FreeAll();

  char16_t PathBuffer[1024];
  POINT PenPosition;
  ImageBGRA8 framePicture;        // frame.png: the window frame
  ImageBGRA8 buttonPicture;       // btn.png: button plates
  ImageBGRA8 roundFramePicture;   // roundframe.png: tab frames, edit fields, views
  ImageBGRA8 tabHighlightPicture; // tabtitlebk.png, in the accent colour
  ImageList digits;               // digi.png, 20-pixel cells
  ImageList smallDigits;          // smalldigi.png, 5-pixel cells
  ImageList SkinIcons;            // see the kIcon* cells
  ImageBGRA8 scrollBarPicture;    // scrollbar.png
  RECT VirtualScreen;

 private:
  // The cached font for |face| and |size|; a font that cannot be made leaves the previous
  // one in use. Null when there is none. Under the lock.
  platform::Font* FontFor(const char16_t* face, int size);
  // Draws |text| with |font| into |out| made at width x height. Under the lock.
  static int PaintText(platform::Font& font, std::u16string_view text, ImageBGRA8* out, int32_t width,
                       int32_t height);
  int32_t MeasureLocked(std::u16string_view text, int size);
  int RenderTextImpl(const char16_t* text, size_t length, ImageBGRA8* out, const char16_t* face, int size,
                     int maxWidth, int* shortened);

  std::recursive_mutex m_lock;
  SkinTheme m_theme;
  char16_t m_fontFace[32];
  int m_fontSize = 0;
  std::unique_ptr<platform::Font> m_font;
};

// The program's skin renderer.
SkinRenderer& GetSkinRenderer();
