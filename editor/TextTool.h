// The text tool: a click on the picture opens the text layer under it or starts a new one;
// typing, the caret keys, paste, dragging and the option bar (font, size, colour, underline,
// italic, bold, alignment, line spacing, smoothing) edit it. The tool draws the text glyph by
// glyph, lays it out in lines and writes the result into the layer with its text and style
// after every change. The confirm button, a double click or Yes on leaving makes the edit one
// history step; No puts the layer back as it was.
//
// The layer being edited is kept by its id: a history move rebuilds the layers.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ImageBuffer.h"
#include "core/TextLayer.h"
#include "editor/PaintTool.h"
#include "editor/Tool.h"
#include "platform/Font.h"
#include "ui/controls/Menu.h"
#include "ui/dialogs/ColorPicker.h"

constexpr int32_t kTextFontButton = 30001;
constexpr int32_t kTextSizeButton = 30002;
constexpr int32_t kTextColorButton = 30003;
constexpr int32_t kTextUnderlineButton = 30004;
constexpr int32_t kTextItalicButton = 30005;
constexpr int32_t kTextBoldButton = 30006;
constexpr int32_t kTextAlignButton = 30007;
constexpr int32_t kTextSpacingButton = 30008;
constexpr int32_t kTextSmoothButton = 30009;
constexpr int32_t kTextSpacingMenuFirst = 3000800;
constexpr int32_t kTextFontMenuFirst = 30001000;
constexpr int32_t kTextMaxGlyphs = 1024;
constexpr int32_t kTextMaxLoaded = 1023;
constexpr int32_t kTextConfirmSide = 24;
inline constexpr char16_t kTextSection[] = u"TextTool";

// Hover states.
constexpr int32_t kTextHoverNone = -1, kTextHoverInside = 0, kTextHoverOutside = 1, kTextHoverConfirm = 2;

class CTextTool;

// The tool's menus live as long as the tool (to process exit) but their window does not:
// releasing one leaves the window and the live-object registry, as the option bar does.
class CToolMenu : public CSMenu {
 public:
  ~CToolMenu() override;
  void Release();
};

// The text tool's bar releases the tool's menus with itself.
class CTextOptionBar : public CToolOptionBar {
 public:
  void Destroy(int flag) override;
  CTextTool* m_tool = nullptr;
};

struct TextGlyph {
  char16_t ch = 0;
  RECT rect{};  // layer pixels
  int32_t isGlyph = 1;  // 0 for CR and LF
  ImageBGRA8 picture;   // coverage, empty until rendered
};

struct TextLine {
  int32_t first = 0, last = 0;
};

struct FontEntry {
  char16_t face[64] = {};
  ImageBGRA8 sample;
  int32_t charset = 0;
};

// The style the "TextTool" settings hold (defaults where a value is missing).
void ReadTextStyleSettings(TextStyle& style);
void WriteTextStyleSettings(const TextStyle& style);

// Lays out |glyphs| (their pictures made) as the tool does: rectangles, lines, alignment.
// |width| and |height| receive the layer's size.
void LayoutGlyphs(std::vector<TextGlyph>& glyphs, const TextStyle& style, std::vector<TextLine>& lines,
                  int32_t* width, int32_t* height);

class CTextTool : public CTool {
 public:
  CTextTool();
  ~CTextTool() override;

  int DrawOverlay(ImageBGRA8& canvas, uint32_t tick) override;
  int OnButtonDown(int isLeft, POINT point, uint32_t flags) override;
  int OnButtonUp(int isLeft, POINT point, uint32_t flags) override;
  int OnDoubleClick(int isLeft, POINT point, uint32_t flags) override;
  int OnMouseMove(int leftHeld, POINT previousPoint, POINT point) override;
  int OnKey(uint32_t code, int isVirtualKey, uint32_t flags) override;
  void OnCaptureLost() override;
  int Activate() override;
  void Deactivate() override;
  int Create(int32_t id, ImageBGRA8* icon, const char16_t* caption) override;
  void OnNotify(const SpriteMessage& msg) override;

  // The layer being edited, looked up by its id; null when none or gone.
  CTextLayer* TextLayer() const;
  CTextLayer* CreateTextLayer(POINT imagePoint);
  CTextLayer* FindTextLayerAt(POINT imagePoint) const;
  void InsertChar(char16_t ch);
  void DeleteChar(int32_t index);
  void PasteText();
  void SetCaretFromPoint(POINT imagePoint);
  int CreateStyleFont();
  void RenderText(int all);
  void UpdateOptionBar();
  // Commits the edit: the settings, then one step (none when the text is empty: the layer goes).
  void StoreStyle();
  void SaveOriginal();
  void RestoreOriginal();
  void LoadGlyphs();
  int EnumerateFonts();
  int AddFont(const char16_t* face, int32_t charset);
  void ShowFontMenu();
  void ShowLineSpaceMenu();
  // Applies a typed size answer: 1 to 256 (larger values give 256); anything else changes nothing.
  void TakeSizeAnswer(const char16_t* answer);
  // The hover state of an area point (frame and confirm button as last laid out).
  int32_t HoverAt(POINT areaPoint, POINT imagePoint) const;
  void RequestOverlayRedraw();
  // The frame (image pixels) and the confirm button (area points) from the layer's rectangle.
  void UpdateFrame();
  POINT ImageToArea(POINT imagePoint) const;
  void ClearGlyphs();
  // Removes the edited layer (no step) and forgets it.
  void DropLayer();

  // --- fields ---
  CTextOptionBar m_bar;
  ImageList m_icons;
  uint32_t m_layerId = 0;
  int32_t m_hasLayer = 0;
  int32_t m_createdHere = 0;
  CToolMenu m_spacingMenu, m_fontMenu;
  CQWDoc* m_doc = nullptr;
  std::vector<FontEntry> m_fonts;
  std::vector<TextGlyph> m_glyphs;
  platform::Font m_font;
  int32_t m_caret = 0;                  // view lock
  std::vector<TextLine> m_lines;        // view lock
  RECT m_layerRect{};                   // image pixels; view lock
  RECT m_frame{};                       // image pixels; view lock
  RECT m_confirm{};                     // area points; view lock
  int32_t m_hover = kTextHoverNone;
  int32_t m_dragging = 0;
  POINT m_dragStart{0, 0}, m_startOffset{0, 0};
  int32_t m_modified = 0;
  int32_t m_uncommittedNew = 0;
  ImageBGRA16 m_savedPixels;
  POINT m_savedOffset{0, 0};
  char16_t m_savedText[kTextUnits] = {};
  TextStyle m_savedStyle{};
  ImageBGRA8 m_swatch, m_alignPicture, m_smoothPicture;
  // The questions (tests answer them themselves).
  int (*m_askString)(char16_t*, int, const char16_t*, const char16_t*, int32_t, int32_t);
  ColorBGRA16 (*m_pickColor)(ColorBGRA16) = &PickColor;
  // Where the font list comes from (tests give a fixed one).
  std::vector<std::u16string> (*m_listFonts)() = &platform::ListFontFamilies;
};
