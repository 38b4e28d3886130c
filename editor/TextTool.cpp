/*
 * Edits one text layer of the photo at a time. A click opens the text layer under it or makes a
 * new one, and its characters become a list of glyphs that typing, pasting and deleting change.
 * After a change the text is laid out again and composed into the layer's pixels, and the
 * characters are written back to the layer. Glyphs are added and removed under the view's lock,
 * and where the layer's lock is needed as well it is taken inside that one. Leaving the tool
 * commits the text, restores the opened layer or drops it.
 */
#include "editor/TextTool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "app/Registry.h"
#include "core/Clipboard.h"
#include "core/HistoryJournal.h"
#include "core/PixelConvert.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "editor/EditView.h"
#include "platform/KeyCodes.h"
#include "platform/Text.h"
#include "ui/dialogs/StringDialog.h"
#include "ui/host/RenderWindow.h"
#include "ui/sprite/LiveObjectRegistry.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

constexpr int32_t kCursorHand = 9, kCursorMove = 4, kCursorBeam = 12;
constexpr int kIconQuestion = 1, kButtonsYesNo = 5, kAnswerYes = 6;
constexpr uint32_t kFrameGrey = MakeColorWord(230, 230, 230);

void FreeGlyph(TextGlyph& g) { g.picture.Free(); }

// Keeps the coverage as on/off, for text drawn without smoothing.
void Threshold(ImageBGRA8& pic) {
  uint8_t* p = pic.data;
  for (uint32_t i = 0; i < pic.pixelCount; ++i, p += 4) {
    // The green byte stands for the coverage, as in RenderText: 128 becomes 255 and 127 becomes 0.
    const uint8_t v = p[1] >= 128 ? 255 : 0;
    p[0] = p[1] = p[2] = p[3] = v;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Settings and layout

void ReadTextStyleSettings(TextStyle& s) {
  std::memset(&s, 0, sizeof s);
  (void)ReadRegString(kTextSection, u"Font", u"Tahoma", s.font, 64, 1);
  // The face is used as a terminated string later on, so the last unit is forced to zero whatever
  // the stored value was.
  s.font[63] = 0;
  s.size = (int32_t)ReadRegDword(kTextSection, u"Size", 20);
  s.charset = (int32_t)ReadRegDword(kTextSection, u"Charset", 0);
  // Colours are 16-bit words in the order blue, green, red, alpha, so R goes to index 2 and B to
  // index 0. Alpha is not stored; text starts opaque.
  s.color[2] = (uint16_t)ReadRegDword(kTextSection, u"R", 0);
  s.color[1] = (uint16_t)ReadRegDword(kTextSection, u"G", 0);
  s.color[0] = (uint16_t)ReadRegDword(kTextSection, u"B", 0);
  s.color[3] = 0xFFFF;
  s.bold = (uint8_t)ReadRegDword(kTextSection, u"Bold", 0);
  s.italic = (uint8_t)ReadRegDword(kTextSection, u"Italic", 0);
  s.underline = (uint8_t)ReadRegDword(kTextSection, u"Underline", 0);
  s.antiAlias = (uint8_t)ReadRegDword(kTextSection, u"Antialias", 1);
  s.alignment = (uint8_t)ReadRegDword(kTextSection, u"Alignment", 0);
  s.lineSpacing = (int32_t)ReadRegDword(kTextSection, u"Linespace", 20);
}

void WriteTextStyleSettings(const TextStyle& s) {
  // The style is const and its face may fill all 64 units, so the terminator is set in a copy.
  char16_t face[64];
  std::memcpy(face, s.font, sizeof face);
  face[63] = 0;
  WriteRegString(kTextSection, u"Font", face);
  WriteRegDword(kTextSection, u"Size", (uint32_t)s.size);
  WriteRegDword(kTextSection, u"Charset", (uint32_t)s.charset);
  WriteRegDword(kTextSection, u"R", s.color[2]);
  WriteRegDword(kTextSection, u"G", s.color[1]);
  WriteRegDword(kTextSection, u"B", s.color[0]);
  WriteRegDword(kTextSection, u"Bold", s.bold);
  WriteRegDword(kTextSection, u"Italic", s.italic);
  WriteRegDword(kTextSection, u"Underline", s.underline);
  WriteRegDword(kTextSection, u"Antialias", s.antiAlias);
  WriteRegDword(kTextSection, u"Alignment", s.alignment);
  WriteRegDword(kTextSection, u"Linespace", (uint32_t)s.lineSpacing);
}

// Places the glyphs from left to right and starts a new line at each break; the pictures must be
// rendered before this. Lines come out as inclusive index ranges into the glyph list, with the
// closing break as the last index of its line. Width and height never fall below 8, so even an
// empty text gets a valid picture.
void LayoutGlyphs(std::vector<TextGlyph>& glyphs, const TextStyle& style, std::vector<TextLine>& lines, int32_t* width,
                  int32_t* height) {
  lines.clear();
  int32_t x = 0, y = 0, h = 0, W = 8, H = 8, lineStart = 0;
  const int32_t count = (int32_t)glyphs.size();
  for (int32_t i = 0; i < count; ++i) {
    TextGlyph& g = glyphs[(size_t)i];
    if (g.isGlyph) {
      // A glyph whose picture could not be rendered takes no room.
      if (g.picture.IsEmpty()) continue;
      g.rect = RECT{x, y, x + g.picture.width, y + g.picture.height};
      x += g.picture.width;
      h = std::max(h, g.picture.height);
      H = std::max(H, y + h);
      W = std::max(W, x);
      continue;
    }
    // A break gets a rectangle of no width but of the text's height, so that the caret and the
    // mouse code can use it like a glyph's.
    g.rect = RECT{x, y, x, y + style.size};
    if (h == 0) h = style.size;
    // The line advances by its tallest glyph plus the spacing in percent: a height of 20 with
    // spacing 20 moves down 24, with spacing -10 it moves 18. A line without glyphs counts as
    // style.size high.
    y += h + h * style.lineSpacing / 100;
    // Makes room for the line after the break even while nothing has been typed on it.
    H = std::max(H, y + style.size);
    lines.push_back(TextLine{lineStart, i});
    lineStart = i + 1;
    x = 0;
    h = 0;
  }
  if (count > 0) lines.push_back(TextLine{std::min(lineStart, count - 1), count - 1});
  if (style.alignment == 1 || style.alignment == 2) {
    for (const TextLine& line : lines) {
      bool any = false;
      for (int32_t i = line.first; i <= line.last; ++i) any = any || glyphs[(size_t)i].isGlyph;
      // A line of breaks alone is not shifted. This also keeps a final break, which is listed in
      // two lines, from being moved twice.
      if (!any) continue;
      const int32_t lineWidth = glyphs[(size_t)line.last].rect.right - glyphs[(size_t)line.first].rect.left;
      const int32_t shift = style.alignment == 1 ? (W - lineWidth) / 2 : W - lineWidth;
      for (int32_t i = line.first; i <= line.last; ++i) {
        glyphs[(size_t)i].rect.left += shift;
        glyphs[(size_t)i].rect.right += shift;
      }
    }
  }
  *width = W;
  *height = H;
}

// ---------------------------------------------------------------------------------------
// Life

namespace {

// Takes the sprite out of its window's lists and the live-object registry for good.
void LeaveWindow(CSprite* sprite) {
  if (CSpriteHost* host = sprite->m_renderWindow) {
    host->RemoveAccelerators(sprite);
    host->ForgetSprite(sprite);
  }
  if (int32_t key = sprite->m_liveKey.exchange(0)) UnregisterLiveObject(key);
  sprite->m_parent = nullptr;
  sprite->m_renderWindow = nullptr;
}

}  // namespace

CToolMenu::~CToolMenu() {
  // Released or not, a menu dying at exit after its window must not reach it, nor may its
  // scroll bar.
  m_parent = nullptr;
  // The window counts as alive only while it is the current host. The pointers are cleared here
  // because this body runs before the destructors of the scroll bar and the base class.
  if (m_renderWindow && m_renderWindow != CurrentWindowHost()) {
    m_renderWindow = nullptr;
    m_scrollBar.m_renderWindow = nullptr;
  }
}

// Closes and destroys the menu while it is still attached, then detaches the scroll bar and the
// menu itself. Create also calls this before building the menus, so it has to work on a menu that
// was never built.
void CToolMenu::Release() {
  Close(0);
  Destroy(0);
  RemoveChild(&m_scrollBar);
  LeaveWindow(&m_scrollBar);
  LeaveWindow(this);
}

// The menus are created without a parent, so destroying the bar would not reach them as children;
// they are released here through the tool's pointer, before the bar goes.
void CTextOptionBar::Destroy(int flag) {
  if (m_tool) {
    m_tool->m_spacingMenu.Release();
    m_tool->m_fontMenu.Release();
  }
  CToolOptionBar::Destroy(flag);
}

// The bar needs the way back to its tool to release the two menus when it is destroyed.
CTextTool::CTextTool() : m_askString(&InputString) { m_bar.m_tool = this; }

// ClearGlyphs locks the view when m_view is set, so the view must outlive the tool or m_view must
// have been cleared.
CTextTool::~CTextTool() {
  ClearGlyphs();
  for (FontEntry& f : m_fonts) f.sample.Free();
  m_savedPixels.Free();
  m_swatch.Free();
  m_alignPicture.Free();
  m_smoothPicture.Free();
}

int CTextTool::Create(int32_t id, ImageBGRA8* icon, const char16_t* caption) {
  if (!CreateToolWithBar(*this, m_bar, id, icon, caption, 400, 4)) return 0;
  m_icons.Clear();
  const std::u16string strip = GetSkinRenderer().MakeSkinFilePath(u"texttool.png");
  // All ten cells are needed: 0 to 2 for underline, italic and bold, 3 to 5 for the alignments, 6
  // for the spacing, 7 and 8 for smoothing on and off, and 9 for the confirm button drawn in the
  // overlay.
  if (strip.empty() || !m_icons.LoadStrip(strip.c_str(), kToolIconCell) || m_icons.Count() < 10) return 0;
  // Style 2 is given to the three buttons whose checked state UpdateOptionBar sets. The first
  // three have no icon because their caption or colour swatch depends on the layer's style.
  const struct {
    int32_t id;
    RECT rect;
    uint8_t style;
    const char16_t* tip;
    int cell;  // -1: none yet
  } kItems[] = {{kTextFontButton, {0, 4, 90, 36}, 1, u"textFont", -1},
                {kTextSizeButton, {90, 4, 130, 36}, 1, u"textSize", -1},
                {kTextColorButton, {130, 4, 160, 36}, 1, u"textColor", -1},
                {kTextUnderlineButton, {160, 4, 190, 36}, 2, u"textUnderline", 0},
                {kTextItalicButton, {190, 4, 220, 36}, 2, u"textItalic", 1},
                {kTextBoldButton, {220, 4, 250, 36}, 2, u"textBold", 2},
                {kTextAlignButton, {250, 4, 280, 36}, 1, u"textAlign", 3},
                {kTextSpacingButton, {280, 4, 310, 36}, 1, u"textLinespace", 6},
                {kTextSmoothButton, {310, 4, 340, 36}, 1, u"textAias", 7}};
  for (const auto& it : kItems)
    if (!m_bar.AddItem(it.id, it.rect, it.style, nullptr, TextOrKey(it.tip), it.cell >= 0 ? m_icons[it.cell] : nullptr,
                       nullptr))
      return 0;
  CWindowHost* host = CurrentWindowHost();
  // Takes the menus out of the window's lists before they are built anew, in case this is a
  // repeated Create.
  m_spacingMenu.Release();
  m_fontMenu.Release();
  if (!m_spacingMenu.Create(nullptr, host, 100, RECT{0, 0, 100, 100}, kMenuZOrder) ||
      !m_fontMenu.Create(nullptr, host, 101, RECT{0, 0, 100, 100}, kMenuZOrder))
    return 0;
  m_spacingMenu.ShowSprite(0);
  m_fontMenu.ShowSprite(0);
  // Set last, so a failed Create leaves the option bar unassigned here.
  m_optionBar = &m_bar;
  WriteLogLine("Create Text Tool - OK");
  return 1;
}

// Builds the font list from the m_listFonts hook. Without a hook, or when no face can be added,
// the list stays empty and the result is 0, which makes Activate refuse.
int CTextTool::EnumerateFonts() {
  WriteLogLine("Enum All fonts");
  const std::vector<std::u16string> families = m_listFonts ? m_listFonts() : std::vector<std::u16string>{};
  for (const std::u16string& face : families) {
    WriteLogLine(platform::ToUtf8(face).c_str());
    if (!AddFont(face.c_str(), 0)) break;
  }
  // The order is by code unit, so capitals come before small letters. Menu ids are positions in
  // this list, so it must not be reordered while a font menu is open.
  std::sort(m_fonts.begin(), m_fonts.end(), [](const FontEntry& a, const FontEntry& b) {
    return std::u16string_view(a.face) < std::u16string_view(b.face);
  });
  WriteLogLine("Enum fonts OK");
  return m_fonts.empty() ? 0 : 1;
}

// Makes the font menu's sample by rendering large and shrinking to a quarter, which smooths the
// edges: a picture of 180 by 64 becomes 45 by 16. The entry is added only after the sample has
// been made.
int CTextTool::AddFont(const char16_t* face, int32_t charset) {
  platform::Font font;
  if (!font.Create(face ? face : u"", 64, 400, false)) return 0;
  WriteLogLine("Create Font OK");
  ImageBGRA8 big, small;
  if (!GetSkinRenderer().RenderTextWithFont(&font, u"ABCdef", &big, 200)) return 0;
  const int ok = big.ResampleTo(&small, std::max(1, big.width / 4), std::max(1, big.height / 4), 4);
  big.Free();
  if (!ok) {
    small.Free();
    return 0;
  }
  uint8_t* p = small.data;
  for (uint32_t i = 0; i < small.pixelCount; ++i, p += 4) {
    // Turns light text into black text whose alpha is the coverage. Alpha has to be taken from the
    // red byte before the colours are zeroed.
    p[3] = p[2];
    p[0] = p[1] = p[2] = 0;
  }
  WriteLogLine("Create Font Sample OK");
  FontEntry entry;
  CopyStringCut(entry.face, 64, face);
  // The picture passes to the list, and the tool's destructor frees it there, so it is not freed
  // here.
  entry.sample = small;
  entry.charset = charset;
  m_fonts.push_back(entry);
  WriteLogLine("Add Font OK");
  return 1;
}

// Fonts are listed on the first activation only and reused afterwards. No layer is attached yet:
// the first click on the picture does that, and until then the option bar stays disabled.
int CTextTool::Activate() {
  if (m_fonts.empty() && !EnumerateFonts()) return 0;
  m_doc = Document();
  if (!m_doc) return 0;
  m_hover = kTextHoverNone;
  m_hasLayer = 0;
  m_layerId = 0;
  m_dragging = 0;
  m_modified = 0;
  m_uncommittedNew = 0;
  m_createdHere = 0;
  ClearGlyphs();
  if (m_view) m_bar.m_baseGrey = m_view->m_toolBar.m_baseGrey;
  UpdateOptionBar();
  return 1;
}

// Ends a running drag, then settles the open layer. A new layer left without an edit is dropped
// without a question. For a modified one the user is asked: yes commits it, any other answer drops
// a layer made here or restores one that existed before.
void CTextTool::Deactivate() {
  if (m_dragging) {
    m_dragging = 0;
    m_capturing = 0;
    if (CWindowHost* host = m_view ? WindowHostOf(m_view) : nullptr) host->ReleaseCapture(m_view);
  }
  if (TextLayer()) {
    if (!m_modified) {
      if (m_uncommittedNew) DropLayer();
    } else if (AppShowMessage(TextOrKey(u"textConfirm"), kIconQuestion, kButtonsYesNo) == kAnswerYes) {
      StoreStyle();
    } else if (m_createdHere) {
      DropLayer();
    } else {
      RestoreOriginal();
    }
  }
  // The glyphs go only after the layer has been settled, because StoreStyle takes an empty list
  // for an empty text and would drop the layer.
  ClearGlyphs();
  m_hasLayer = 0;
  m_modified = 0;
  m_uncommittedNew = 0;
  m_savedPixels.Free();
  m_hover = kTextHoverNone;
  RequestOverlayRedraw();
}

// ---------------------------------------------------------------------------------------
// The layer

CTextLayer* CTextTool::TextLayer() const {
  if (!m_hasLayer) return nullptr;
  CQWLayer* layer = FindLayer(m_layerId);
  return layer && (layer->flags & 1) ? dynamic_cast<CTextLayer*>(layer) : nullptr;
}

void CTextTool::ClearGlyphs() {
  // Stays empty, and so locks nothing, when the tool has no view.
  std::unique_lock<std::recursive_mutex> g;
  if (m_view) g = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
  for (TextGlyph& glyph : m_glyphs) FreeGlyph(glyph);
  m_glyphs.clear();
  // Lines hold indexes into the glyph list, so the two are emptied together.
  m_lines.clear();
  m_caret = 0;
}

void CTextTool::DropLayer() {
  CQWDoc* doc = Document();
  // The index is found from the id at this moment, since other layers may have been added or
  // removed since the layer was opened.
  const int32_t index = LayerIndexById(doc, m_layerId);
  if (doc && index >= 0) {
    std::lock_guard<std::recursive_mutex> g(doc->lock);
    doc->RemoveLayer(index);
  }
  m_hasLayer = 0;
}

// Inserts a small transparent layer above the current one with its corner at the given image
// point, in the style last saved to the settings. Returns null, with nothing attached to the tool,
// when memory or the insertion fails.
CTextLayer* CTextTool::CreateTextLayer(POINT p) {
  CQWDoc* doc = Document();
  if (!doc) return nullptr;
  auto layer = std::make_unique<CTextLayer>();
  CopyStringCut(layer->name, 32, TextOrKey(u"text"));
  if (!layer->pixels.Create(8, 8)) return nullptr;
  std::memset(layer->pixels.data, 0, layer->pixels.byteSize);
  ReadTextStyleSettings(layer->style);
  layer->floating = 1;
  // The pointer and the id are taken before the move, which leaves the unique_ptr empty; the
  // object itself lives on in the document.
  CTextLayer* made = layer.get();
  const uint32_t id = made->id;
  {
    std::lock_guard<std::recursive_mutex> g(doc->lock);
    if (!doc->InsertLayer(std::move(layer), doc->currentLayer + 1, p.x, p.y)) return nullptr;
  }
  doc->changed = 1;
  // Both must be set before the calls below, which find the layer through TextLayer.
  m_layerId = id;
  m_hasLayer = 1;
  ClearGlyphs();
  CreateStyleFont();
  RenderText(0);
  return made;
}

// Searches from the top layer down, so of overlapping text layers the upper one is found. Index 0
// is not considered. The whole rectangle counts as a hit, transparent pixels included, with the
// right and bottom edges excluded.
CTextLayer* CTextTool::FindTextLayerAt(POINT p) const {
  CQWDoc* doc = Document();
  if (!doc) return nullptr;
  std::lock_guard<std::recursive_mutex> g(doc->lock);
  for (int32_t i = doc->LayerCount() - 1; i >= 1; --i) {
    CQWLayer* layer = doc->GetLayer(i);
    if (!layer || !(layer->flags & 1)) continue;
    if (p.x >= layer->x && p.y >= layer->y && p.x < layer->x + layer->pixels.width &&
        p.y < layer->y + layer->pixels.height)
      return dynamic_cast<CTextLayer*>(layer);
  }
  return nullptr;
}

// Takes the copy that RestoreOriginal puts back when the user declines the edit: pixels, position,
// text and style.
void CTextTool::SaveOriginal() {
  CTextLayer* layer = TextLayer();
  if (!layer) return;
  std::lock_guard<std::recursive_mutex> g(layer->lock);
  (void)m_savedPixels.CopyFrom(&layer->pixels);
  m_savedOffset = POINT{layer->x, layer->y};
  std::memcpy(m_savedText, layer->text, sizeof m_savedText);
  m_savedStyle = layer->style;
}

void CTextTool::RestoreOriginal() {
  CTextLayer* layer = TextLayer();
  if (!layer) return;
  {
    std::lock_guard<std::recursive_mutex> g(layer->lock);
    // Without saved pixels the layer keeps its current ones, while position, text and style still
    // go back.
    if (!m_savedPixels.IsEmpty()) (void)layer->pixels.CopyFrom(&m_savedPixels);
    layer->x = m_savedOffset.x;
    layer->y = m_savedOffset.y;
    std::memcpy(layer->text, m_savedText, sizeof m_savedText);
    layer->style = m_savedStyle;
  }
  if (CQWDoc* doc = Document()) doc->changed = 1;
}

// Rebuilds the glyph list from the layer's text and puts the caret at the end. Control characters
// other than CR and LF are left out. The pictures have to be rendered anew, since the layer keeps
// only characters and the composed result.
void CTextTool::LoadGlyphs() {
  CTextLayer* layer = TextLayer();
  if (!layer) return;
  ClearGlyphs();
  {
    std::lock_guard<std::recursive_mutex> g(m_view ? m_view->m_lock : layer->lock);
    for (int i = 0; i < kTextUnits - 1 && layer->text[i] && (int32_t)m_glyphs.size() < kTextMaxLoaded; ++i) {
      const char16_t c = layer->text[i];
      if (c < 32 && c != 13 && c != 10) continue;
      TextGlyph glyph;
      glyph.ch = c;
      glyph.isGlyph = c == 13 || c == 10 ? 0 : 1;
      m_glyphs.push_back(glyph);
    }
    m_caret = (int32_t)m_glyphs.size();
  }
  CreateStyleFont();
  RenderText(1);
}

// Commits the text: the style becomes the default for new layers and the edit goes into the
// history. A text without glyphs removes its layer instead and records nothing.
void CTextTool::StoreStyle() {
  // Cleared first so that a Deactivate after the commit neither asks nor drops the layer.
  m_modified = 0;
  m_uncommittedNew = 0;
  CTextLayer* layer = TextLayer();
  if (!layer) return;
  // Only a style with an alignment up to 4 and a bold flag of 0 or 1 is kept as the default.
  if (layer->style.alignment <= 4 && layer->style.bold < 2) WriteTextStyleSettings(layer->style);
  if (m_glyphs.empty()) {
    DropLayer();
    ClearGlyphs();
    RequestOverlayRedraw();
    return;
  }
  HistoryJournal* journal = ToolJournal(m_view);
  const int32_t index = LayerIndexById(Document(), m_layerId);
  // A layer made in this activation is recorded as a document step, an edit of an existing one as
  // a step of that layer.
  if (journal && index >= 0)
    (void)journal->Push(m_createdHere ? kHistoryDocument : kHistoryLayer, index, TextOrKey(u"hisText"), 0, 0, nullptr, 0);
  // A second commit of the same activation edits the layer that is now recorded.
  m_createdHere = 0;
}

// ---------------------------------------------------------------------------------------
// Text

int CTextTool::CreateStyleFont() {
  CTextLayer* layer = TextLayer();
  if (!layer) return 0;
  const TextStyle& s = layer->style;
  int32_t height = std::max(1, s.size);
  if (s.antiAlias && s.size < 25) height *= 4;
  else if (s.antiAlias && s.size < 50) height *= 2;
  return m_font.Create(std::u16string_view(s.font, platform::TextLength(s.font)), height, s.bold ? 700 : 400,
                       s.italic != 0);
}

// Puts one character in at the caret; at kTextMaxGlyphs the call does nothing. The new glyph has
// no picture yet, so RenderText(0) renders it and reuses the others.
void CTextTool::InsertChar(char16_t ch) {
  if ((int32_t)m_glyphs.size() >= kTextMaxGlyphs) return;
  m_modified = 1;
  {
    std::unique_lock<std::recursive_mutex> g;
    if (m_view) g = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
    m_caret = std::clamp(m_caret, 0, (int32_t)m_glyphs.size());
    TextGlyph glyph;
    glyph.ch = ch;
    glyph.isGlyph = ch == 13 || ch == 10 ? 0 : 1;
    m_glyphs.insert(m_glyphs.begin() + m_caret, glyph);
    m_caret++;
  }
  RenderText(0);
}

// An index outside the list, such as the Delete key with the caret at the end, removes nothing.
// The caret is only kept within the list, so a caller that deletes before it, like Backspace, has
// to move it back.
void CTextTool::DeleteChar(int32_t index) {
  {
    std::unique_lock<std::recursive_mutex> g;
    if (m_view) g = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
    if (index >= 0 && index < (int32_t)m_glyphs.size()) {
      FreeGlyph(m_glyphs[(size_t)index]);
      m_glyphs.erase(m_glyphs.begin() + index);
      m_caret = std::min(m_caret, (int32_t)m_glyphs.size());
    }
  }
  RenderText(0);
  m_modified = 1;
}

void CTextTool::PasteText() {
  uint32_t length = 0;
  std::unique_ptr<uint8_t[]> block = GetClipboardCopy(CF_TEXT, &length);
  if (!block) return;
  // The text ends at the first zero byte or at the block's end, whichever comes first, so a
  // missing terminator does no harm.
  size_t n = 0;
  while (n < length && block[n]) n++;
  const std::u16string text = platform::FromUtf8(std::string_view(reinterpret_cast<const char*>(block.get()), n));
  int inserted = 0;
  {
    std::unique_lock<std::recursive_mutex> g;
    if (m_view) g = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
    m_caret = std::clamp(m_caret, 0, (int32_t)m_glyphs.size());
    for (char16_t c : text) {
      // CR is dropped and LF kept, because the layout breaks the line at either one: a CR LF pair
      // would otherwise give two breaks.
      if (c <= 31 && c != 10) continue;
      if ((int32_t)m_glyphs.size() >= kTextMaxLoaded) break;
      TextGlyph glyph;
      glyph.ch = c;
      glyph.isGlyph = c == 10 ? 0 : 1;
      m_glyphs.insert(m_glyphs.begin() + m_caret, glyph);
      m_caret++;
      inserted = 1;
    }
  }
  if (inserted) m_modified = 1;
  // The whole paste is rendered once, after the lock's block, instead of once for each character.
  RenderText(0);
}

// Finds the line by height and then the glyph by width, both relative to the layer's corner. A
// point above the text picks the first line and a point below it the last.
void CTextTool::SetCaretFromPoint(POINT p) {
  CTextLayer* layer = TextLayer();
  if (!layer || m_glyphs.empty() || m_lines.empty()) return;
  {
    std::unique_lock<std::recursive_mutex> g;
    if (m_view) g = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
    const int32_t dx = p.x - layer->x, dy = p.y - layer->y;
    const int32_t size = std::max(1, layer->style.size);
    const int32_t count = (int32_t)m_lines.size();
    int32_t line = count - 1;
    if (dy < 1) {
      line = 0;
    } else {
      for (int32_t i = 0; i < count; ++i) {
        const RECT& first = m_glyphs[(size_t)m_lines[(size_t)i].first].rect;
        int32_t top = first.top;
        // A line reaches down to the top of the next one, so a click in the spacing belongs to the
        // line above.
        int32_t bottom = i + 1 < count ? m_glyphs[(size_t)m_lines[(size_t)i + 1].first].rect.top : first.bottom;
        // A final break is also the first glyph of the line after it, so both lines have the same
        // top. For "A" and a break at size 20 the first line would span 0 to 0, and becomes 0 to
        // 20.
        if (bottom <= top) bottom = top + size;
        if (dy >= top && dy < bottom) {
          line = i;
          break;
        }
      }
    }
    const TextLine& l = m_lines[(size_t)line];
    // Right of the glyphs the caret goes to the line's last index, which on a line closed by a
    // break is the position before that break.
    m_caret = dx < 0 ? l.first : l.last;
    for (int32_t i = l.first; i < l.last; ++i) {
      const RECT& r = m_glyphs[(size_t)i].rect;
      // The range is moved 5 pixels to the left, so a click near a glyph's right edge puts the
      // caret behind it: for a glyph from 0 to 20, 15 still gives the place before it and 16 the
      // next.
      if (dx >= r.left - 5 && dx <= r.right - 5) {
        m_caret = i;
        break;
      }
    }
  }
  RequestOverlayRedraw();
}

// Brings the layer up to date with the glyph list: renders glyph pictures, lays them out, composes
// them and stores pixels and characters in the layer. With all at 0 only glyphs without a picture
// are rendered, which is enough after typing or a change of colour, alignment or spacing. Anything
// that alters the glyph pictures themselves needs 1.
void CTextTool::RenderText(int all) {
  CTextLayer* layer = TextLayer();
  if (!layer) return;
  const TextStyle style = layer->style;
  SkinRenderer& skin = GetSkinRenderer();
  // Glyph pictures are read by the layout only (window thread): no lock while rendering them.
  for (TextGlyph& g : m_glyphs) {
    if (!g.isGlyph || (!all && !g.picture.IsEmpty())) continue;
    g.picture.Free();
    const char16_t one[2] = {g.ch, 0};
    ImageBGRA8 pic;
    if (!m_font.IsValid() || !skin.RenderTextWithFont(&m_font, one, &pic, 0)) {
      pic.Free();
      continue;
    }
    if (style.antiAlias && style.size < 50) {
      // Undoes the enlargement made in CreateStyleFont.
      const int n = style.size < 25 ? 4 : 2;
      ImageBGRA8 small;
      if (pic.ResampleTo(&small, std::max(1, pic.width / n), std::max(1, pic.height / n), n)) {
        pic.Free();
        pic = small;
      } else {
        small.Free();
      }
    }
    if (!style.antiAlias) Threshold(pic);
    if (style.underline) {
      // The underline is the bottom sixteenth of each picture, at least one row: 2 rows at a
      // height of 40. Pictures on a line adjoin, so the pieces join up. Being part of the picture,
      // it needs a full render when switched.
      const int32_t rows = std::max(1, pic.height / 16);
      for (int32_t y = std::max(0, pic.height - rows); y < pic.height; ++y) std::memset(pic.Row(y), 255, (size_t)pic.width * 4);
    }
    // The glyph takes the picture over; it is freed with the glyph or before its next rendering.
    g.picture = pic;
  }
  int32_t W = 8, H = 8;
  ImageBGRA16 composed;
  {
    std::unique_lock<std::recursive_mutex> vg;
    if (m_view) vg = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
    LayoutGlyphs(m_glyphs, style, m_lines, &W, &H);
    // Composed apart from the layer, so when memory runs out the layer keeps its former pixels and
    // text.
    if (!composed.Create(W, H)) return;
    std::memset(composed.data, 0, composed.byteSize);
    for (const TextGlyph& g : m_glyphs) {
      if (!g.isGlyph || g.picture.IsEmpty()) continue;
      for (int32_t y = 0; y < g.picture.height; ++y) {
        const int32_t ty = g.rect.top + y;
        if (ty < 0 || ty >= H) continue;
        const uint8_t* s = g.picture.Row(y);
        for (int32_t x = 0; x < g.picture.width; ++x, s += 4) {
          const int32_t tx = g.rect.left + x;
          // Pixels without coverage are skipped, so where lines overlap at negative spacing an
          // empty corner does not erase what was drawn before.
          if (!s[1] || tx < 0 || tx >= W) continue;
          uint16_t* d = composed.Pixel(tx, ty);
          d[0] = style.color[0];
          d[1] = style.color[1];
          d[2] = style.color[2];
          // The colour is stored at full strength and the coverage goes into alpha alone. The
          // square root strengthens faint edges: a coverage of 64 gives an alpha of 32831, about
          // half, where a straight scale would give a quarter.
          d[3] = (uint16_t)(int64_t)(std::sqrt(s[1] / 255.0) * 65535);
        }
      }
    }
    {
      std::lock_guard<std::recursive_mutex> lg(layer->lock);
      layer->pixels.Free();
      layer->pixels = composed;
      // Clearing the whole array first leaves a zero after the last character, as the loop stops
      // one unit before the end.
      std::memset(layer->text, 0, sizeof layer->text);
      for (size_t i = 0; i < m_glyphs.size() && i < (size_t)kTextUnits - 1; ++i) layer->text[i] = m_glyphs[i].ch;
      m_layerRect = RECT{layer->x, layer->y, layer->x + W, layer->y + H};
    }
    // Needs m_layerRect from the block above, as the frame is built around it.
    UpdateFrame();
  }
  if (CQWDoc* doc = Document()) doc->changed = 1;
  // The input method's anchor: 40 pixels below the text's bottom-left corner.
  if (m_view)
    if (auto* window = dynamic_cast<CRenderWindow*>(WindowHostOf(m_view))) {
      const POINT area = ImageToArea(POINT{m_layerRect.left, m_layerRect.bottom + 40});
      window->OnFocusPointChanged(m_view->ClientToWindowPoint(POINT{area.x + m_view->m_area.left, area.y + m_view->m_area.top}));
    }
  RequestOverlayRedraw();
}

// ---------------------------------------------------------------------------------------
// Geometry and drawing

POINT CTextTool::ImageToArea(POINT p) const {
  if (!m_view) return p;
  const RECT pic = m_view->PictureRect();
  const double zoom = m_view->m_zoom > 0 ? m_view->m_zoom : 1.0;
  return POINT{(int32_t)((p.x - m_view->m_visible.left) * zoom + 0.5) + pic.left - m_view->m_area.left,
               (int32_t)((p.y - m_view->m_visible.top) * zoom + 0.5) + pic.top - m_view->m_area.top};
}

void CTextTool::UpdateFrame() {
  const CTextLayer* layer = TextLayer();
  int32_t margin = layer ? layer->style.size : 0;
  // Small text seen from afar: the margin grows so that the confirm button in its corner
  // covers neither the text nor the caret.
  const double zoom = m_view && m_view->m_zoom > 0 ? m_view->m_zoom : 1.0;
  // The button has a fixed size on screen, so its side is divided by the zoom: at zoom 0.5 the
  // margin is at least twice the side in image pixels.
  margin = std::max(margin, (int32_t)std::ceil(kTextConfirmSide / zoom));
  m_frame = RECT{m_layerRect.left - margin, m_layerRect.top - margin, m_layerRect.right + margin,
                 m_layerRect.bottom + margin};
  const POINT br = ImageToArea(POINT{m_frame.right, m_frame.bottom});
  // The frame is kept in image pixels but the button in area pixels, so each must be tested with a
  // point of its own kind.
  m_confirm = RECT{br.x - kTextConfirmSide, br.y - kTextConfirmSide, br.x, br.y};
}

void CTextTool::RequestOverlayRedraw() {
  if (m_view) m_view->m_overlay.m_fullRedraw = 1;
}

int32_t CTextTool::HoverAt(POINT areaPoint, POINT imagePoint) const {
  if (!TextLayer()) return kTextHoverNone;
  // The button lies in the frame's bottom right corner, so it is tested before the frame;
  // otherwise a click on it would count as inside.
  if (PtInRect(m_confirm, areaPoint)) return kTextHoverConfirm;
  if (!PtInRect(m_frame, imagePoint)) return kTextHoverOutside;
  return kTextHoverInside;
}

// Draws the frame, the caret and the confirm button on a cleared canvas. Returns 0 when there is
// no layer to show, and stops after the frame while the text is still empty.
int CTextTool::DrawOverlay(ImageBGRA8& canvas, uint32_t) {
  std::memset(canvas.data, 0, canvas.byteSize);
  if (!m_hasLayer || !m_view) return 0;
  const POINT tl = ImageToArea(POINT{m_frame.left, m_frame.top});
  const POINT br = ImageToArea(POINT{m_frame.right, m_frame.bottom});
  SkinRenderer& skin = GetSkinRenderer();
  skin.DrawRectOutline(canvas, RECT{tl.x, tl.y, br.x, br.y}, kFrameGrey, 10, 0);
  if (m_glyphs.empty()) return 1;
  // The caret: before a glyph its rectangle, after the last one beside it, on a new line at
  // the line's start as aligned.
  const CTextLayer* styled = TextLayer();
  const int32_t size = std::max(1, styled ? styled->style.size : 1);
  RECT c{};
  const int32_t count = (int32_t)m_glyphs.size();
  const int32_t caret = std::clamp(m_caret, 0, count);
  if (caret < count) {
    c = m_glyphs[(size_t)caret].rect;
    // A break has no width of its own, so its caret is drawn half the text size wide.
    if (!m_glyphs[(size_t)caret].isGlyph) c.right = c.left + size / 2;
  } else if (m_glyphs.back().isGlyph) {
    c = m_glyphs.back().rect;
    const int32_t w = c.right - c.left;
    // After the last glyph the caret takes that glyph's size and stands directly to its right.
    c.left += w;
    c.right += w;
  } else {
    const CTextLayer* layer = TextLayer();
    const int32_t spacing = layer ? layer->style.lineSpacing : 0;
    const uint8_t align = layer ? layer->style.alignment : 0;
    const int32_t width = m_layerRect.right - m_layerRect.left;
    const int32_t top = m_glyphs.back().rect.bottom + spacing * size / 100;
    // Nothing is laid out after a final break, so the caret's place is worked out here. At width
    // 100 and size 20 it starts at 0, at 45 when centred, or at 90 when aligned right.
    const int32_t left = align == 1 ? (width - size / 2) / 2 : align == 2 ? width - size / 2 : 0;
    c = RECT{left, top, left + size / 2, top + size};
  }
  const POINT ctl = ImageToArea(POINT{c.left + m_layerRect.left, c.top + m_layerRect.top});
  const POINT cbr = ImageToArea(POINT{c.right + m_layerRect.left, c.bottom + m_layerRect.top});
  // When zoomed far out the caret could shrink to no width, so it is kept at least one pixel wide.
  FillRectAlpha(canvas, RECT{ctl.x, ctl.y, std::max(ctl.x + 1, cbr.x), cbr.y}, MakeColorWord(255, 255, 255), 255);
  FillRectAlpha(canvas, m_confirm, MakeColorWord(0, 0, 0), 255);
  if (const ImageBGRA8* icon = m_icons.Get(9)) BlendImage(canvas, *icon, m_confirm.right - 20, m_confirm.bottom - 20, 1, nullptr, 256);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Mouse and keys

int CTextTool::OnMouseMove(int, POINT, POINT point) {
  const ToolPoint at = MapToolPoint(m_view, point);
  CTextLayer* layer = TextLayer();
  if (!layer) {
    m_hover = kTextHoverNone;
    SetToolCursor(kCursorBeam);
    return 1;
  }
  if (m_dragging) {
    {
      std::unique_lock<std::recursive_mutex> g;
      if (m_view) g = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
      {
        std::lock_guard<std::recursive_mutex> lg(layer->lock);
        // The position comes from the start of the drag and not from the last move, so rounding
        // does not add up: a layer at 100, gripped at 40 and now at 55, goes to 115.
        layer->x = m_startOffset.x + at.image.x - m_dragStart.x;
        layer->y = m_startOffset.y + at.image.y - m_dragStart.y;
        const int32_t w = m_layerRect.right - m_layerRect.left, h = m_layerRect.bottom - m_layerRect.top;
        // Only the position changes, so the rectangle is moved along and nothing is rendered
        // again.
        m_layerRect = RECT{layer->x, layer->y, layer->x + w, layer->y + h};
      }
      UpdateFrame();
    }
    m_modified = 1;
    if (CQWDoc* doc = Document()) doc->changed = 1;
    RequestOverlayRedraw();
    return 1;
  }
  m_hover = HoverAt(point, at.image);
  SetToolCursor(m_hover == kTextHoverConfirm ? kCursorHand : m_hover == kTextHoverOutside ? kCursorMove : kCursorBeam);
  return 1;
}

// With a layer open, a click inside the frame places the caret, one outside starts to drag the
// layer, and one on the button commits and leaves. Without a layer, a click on the picture opens
// the text layer found there or makes a new one. Other buttons are ignored.
int CTextTool::OnButtonDown(int isLeft, POINT point, uint32_t) {
  if (!isLeft) return 1;
  const ToolPoint at = MapToolPoint(m_view, point);
  const POINT p = at.image;
  if (CTextLayer* layer = TextLayer()) {
    m_hover = HoverAt(point, p);
    switch (m_hover) {
      case kTextHoverInside:
        if (!m_lines.empty()) SetCaretFromPoint(p);
        break;
      case kTextHoverOutside:
        m_dragging = 1;
        m_capturing = 1;
        if (CWindowHost* host = m_view ? WindowHostOf(m_view) : nullptr) host->SetCapture(m_view);
        m_dragStart = p;
        m_startOffset = POINT{layer->x, layer->y};
        break;
      case kTextHoverConfirm:
        // The commit may remove an empty text's layer, so the layer pointer must not be used after
        // it.
        StoreStyle();
        LeaveSelf();
        break;
      default: break;
    }
    return 1;
  }
  if (at.offPicture) return 1;
  if (CTextLayer* found = FindTextLayerAt(p)) {
    m_layerId = found->id;
    m_hasLayer = 1;
    m_createdHere = 0;
    m_uncommittedNew = 0;
    // Must come before LoadGlyphs, which renders the text again and so overwrites the pixels to be
    // saved.
    SaveOriginal();
    LoadGlyphs();
    // Loading has already replaced the layer's pixels, so the layer counts as modified and leaving
    // asks even when nothing was typed.
    m_modified = 1;
  } else {
    if (!CreateTextLayer(p)) return 1;
    m_createdHere = 1;
    // m_modified stays 0 here, so a new layer in which nothing is typed vanishes without a
    // question.
    m_uncommittedNew = 1;
  }
  if (CQWDoc* doc = Document()) {
    const int32_t index = LayerIndexById(doc, m_layerId);
    if (index >= 0) doc->SetCurrentLayer(index);
  }
  UpdateOptionBar();
  return 1;
}

int CTextTool::OnButtonUp(int, POINT, uint32_t) {
  if (m_dragging) {
    // The flags are cleared before the release, so that an OnCaptureLost it may cause finds no
    // drag to end.
    m_dragging = 0;
    m_capturing = 0;
    if (CWindowHost* host = m_view ? WindowHostOf(m_view) : nullptr) host->ReleaseCapture(m_view);
    RequestOverlayRedraw();
  }
  return 1;
}

// Ends the drag without releasing the mouse, which is already gone. The layer stays where the last
// move put it.
void CTextTool::OnCaptureLost() {
  if (!m_dragging) return;
  m_dragging = 0;
  m_capturing = 0;
  RequestOverlayRedraw();
}

int CTextTool::OnDoubleClick(int, POINT, uint32_t) {
  if (TextLayer()) StoreStyle();
  LeaveSelf();
  return 1;
}

// Characters go into the text and virtual keys edit it or move the caret. All input is swallowed
// without effect while no layer is open.
int CTextTool::OnKey(uint32_t code, int isVirtualKey, uint32_t) {
  if (!TextLayer()) return 1;
  if (!isVirtualKey) {
    InsertChar((char16_t)code);
    return 1;
  }
  CWindowHost* host = m_view ? WindowHostOf(m_view) : nullptr;
  const int32_t count = (int32_t)m_glyphs.size();
  std::unique_lock<std::recursive_mutex> g;
  // Used by the keys that only move the caret; the lock is then held until the method returns.
  // Insert, delete and paste take it themselves.
  auto lockView = [&] {
    if (m_view) g = std::unique_lock<std::recursive_mutex>(m_view->m_lock);
  };
  switch (code) {
    case platform::VK_BACK:
      if (m_caret > 0) {
        const int32_t at = m_caret - 1;
        DeleteChar(at);
        // DeleteChar does not step the caret back, so it is set here: from 3, glyph 2 is removed
        // and the caret goes to 2.
        m_caret = at;
        RequestOverlayRedraw();
      }
      break;
    case platform::VK_RETURN: InsertChar(13); break;
    case platform::VK_END: lockView(); m_caret = count; break;
    case platform::VK_HOME: lockView(); m_caret = 0; break;
    case platform::VK_LEFT: lockView(); if (m_caret > 0) m_caret--; break;
    case platform::VK_RIGHT: lockView(); if (m_caret < count) m_caret++; break;
    case platform::VK_UP:
    case platform::VK_DOWN: {
      lockView();
      int32_t line = -1;
      for (size_t i = 0; i < m_lines.size(); ++i)
        if (m_lines[i].first <= m_caret && m_caret <= m_lines[i].last) {
          line = (int32_t)i;
          break;
        }
      if (line < 0) break;
      const int32_t column = m_caret - m_lines[(size_t)line].first;
      const int32_t target = code == platform::VK_UP ? line - 1 : line + 1;
      if (target < 0 || target >= (int32_t)m_lines.size()) break;
      const TextLine& t = m_lines[(size_t)target];
      m_caret = std::min(t.first + column, t.last);
      break;
    }
    case platform::VK_INSERT:
      if (host && host->IsKeyPressed(platform::VK_SHIFT)) PasteText();
      break;
    case platform::VK_DELETE: DeleteChar(m_caret); break;
    case 'V':
      if (host && host->IsKeyPressed(platform::VK_CONTROL)) PasteText();
      break;
    default: break;
  }
  RequestOverlayRedraw();
  return 1;
}

// ---------------------------------------------------------------------------------------
// The option bar

void CTextTool::UpdateOptionBar() {
  static constexpr int32_t kAll[] = {kTextFontButton,  kTextSizeButton,  kTextColorButton,   kTextUnderlineButton,
                                     kTextItalicButton, kTextBoldButton, kTextAlignButton, kTextSpacingButton,
                                     kTextSmoothButton};
  CTextLayer* layer = TextLayer();
  for (int32_t id : kAll) m_bar.EnableItem(id, layer ? 1 : 0);
  if (layer) {
    const TextStyle& s = layer->style;
    m_bar.SetItemChecked(kTextUnderlineButton, s.underline);
    m_bar.SetItemChecked(kTextItalicButton, s.italic);
    m_bar.SetItemChecked(kTextBoldButton, s.bold);
    char16_t face[16];
    CopyStringCut(face, 16, s.font);
    (void)m_bar.SetItemCaption(kTextFontButton, face);
    (void)m_bar.SetItemCaption(kTextSizeButton, platform::FormatText(u"%dpx", s.size).c_str());
    ImageBGRA8 swatch;
    if (swatch.Create(24, 24)) {
      uint8_t c8[4];
      const uint16_t c16[4] = {s.color[0], s.color[1], s.color[2], 0xFFFF};
      // The style's 16-bit colour is reduced once to 8 bits and fills the swatch inside a light
      // border one pixel wide.
      ConvertBGRA16PixelsToBGRA8(c16, c8, 1);
      for (int32_t y = 0; y < 24; ++y)
        for (int32_t x = 0; x < 24; ++x) {
          uint8_t* p = swatch.Pixel(x, y);
          const bool frame = x == 0 || y == 0 || x == 23 || y == 23;
          p[0] = frame ? 230 : c8[0];
          p[1] = frame ? 230 : c8[1];
          p[2] = frame ? 230 : c8[2];
          p[3] = 255;
        }
      m_bar.SetItemImage(kTextColorButton, &swatch);
      swatch.Free();
    }
    // Alignments 0, 1 and 2 use cells 3, 4 and 5; a larger stored value is held at 5, as cell 6 is
    // the spacing icon.
    m_bar.SetItemImage(kTextAlignButton, m_icons.Get(3 + std::min<int>(s.alignment, 2)));
    m_bar.SetItemImage(kTextSmoothButton, m_icons.Get(s.antiAlias ? 7 : 8));
  }
  m_bar.m_fullRedraw = 1;
  m_bar.InvalidateRect(RECT{}, 1);
}

// Reads the leading digits alone: "12px" gives 12 and "300" is cut to 256. An answer that starts
// with no digit, or reads as 0, leaves the size as it is. Stopping after 16 digits keeps the
// 64-bit value from overflowing.
void CTextTool::TakeSizeAnswer(const char16_t* answer) {
  CTextLayer* layer = TextLayer();
  if (!layer || !answer) return;
  int64_t value = 0;
  size_t i = 0;
  for (; answer[i] >= u'0' && answer[i] <= u'9' && i < 16; ++i) value = value * 10 + (answer[i] - u'0');
  if (i == 0 || value < 1) return;
  layer->style.size = (int32_t)std::min<int64_t>(value, 256);
}

void CTextTool::ShowFontMenu() {
  CTextLayer* layer = TextLayer();
  CWindowHost* host = m_view ? WindowHostOf(m_view) : nullptr;
  if (!layer || !host) return;
  m_fontMenu.Close(0);
  // The list is built afresh each time, so the old items are removed first.
  m_fontMenu.Destroy(0);
  for (size_t i = 0; i < m_fonts.size() && i < 1000; ++i) {
    const FontEntry& f = m_fonts[i];
    if (f.sample.IsEmpty()) continue;
    // The id carries the index in m_fonts, not the place in the menu, so a font skipped for its
    // missing sample does not shift the others. The limit of 1000 matches the range OnNotify
    // accepts.
    const int32_t id = kTextFontMenuFirst + (int32_t)i;
    m_fontMenu.AppendImageItem(nullptr, id, f.face, &f.sample);
    m_fontMenu.CheckItem(id, platform::EqualsNoCase(std::u16string_view(f.face), std::u16string_view(layer->style.font, platform::TextLength(layer->style.font))));
  }
  const PanelItem* item = m_bar.FindItem(kTextFontButton);
  if (item) host->TrackPopupMenu(&m_fontMenu, m_bar.ClientToWindowPoint(POINT{item->rect.right, item->rect.bottom}), 1, 1, m_view);
}

void CTextTool::ShowLineSpaceMenu() {
  CTextLayer* layer = TextLayer();
  CWindowHost* host = m_view ? WindowHostOf(m_view) : nullptr;
  if (!layer || !host) return;
  static const char16_t* kLabels[] = {u"-10%", u"0%", u"10%", u"20%", u"30%", u"40%", u"50%", u"60%", u"70%"};
  for (int i = 0; i < 9; ++i) m_spacingMenu.AppendItem(nullptr, kTextSpacingMenuFirst + i, kLabels[i]);
  for (int i = 0; i < 9; ++i) m_spacingMenu.CheckItem(kTextSpacingMenuFirst + i, 0);
  // The first entry stands for -10, hence the added 1: a spacing of 20 checks item 3, "20%", and
  // -10 checks item 0. OnNotify does the reverse.
  m_spacingMenu.CheckItem(layer->style.lineSpacing / 10 + kTextSpacingMenuFirst + 1, 1);
  const PanelItem* item = m_bar.FindItem(kTextSpacingButton);
  if (item) host->TrackPopupMenu(&m_spacingMenu, m_bar.ClientToWindowPoint(POINT{item->rect.right, item->rect.bottom}), 1, 1, m_view);
}

// Applies a click on the bar or a menu choice directly to the layer's style and then redraws the
// text. Changes to the font or the glyph pictures rebuild the font and render everything; colour,
// alignment and spacing only compose again.
void CTextTool::OnNotify(const SpriteMessage& msg) {
  CTextLayer* layer = TextLayer();
  if (!layer) return;
  TextStyle& s = layer->style;
  if (msg.id == SM_PANEL_ITEM_CLICKED) {
    switch ((int32_t)msg.wParam) {
      case kTextFontButton: ShowFontMenu(); break;
      case kTextSizeButton: {
        char16_t buffer[16] = {};
        const std::u16string now = platform::FormatText(u"%d", s.size);
        CopyStringCut(buffer, 16, now.c_str());
        const PanelItem* item = m_bar.FindItem(kTextSizeButton);
        const POINT at = item ? m_bar.ClientToWindowPoint(POINT{item->rect.right, item->rect.bottom}) : POINT{-1, -1};
        if (m_askString && m_askString(buffer, 6, TextOrKey(u"textSize"), TextOrKey(u"textSizeTip"), at.x, at.y))
          TakeSizeAnswer(buffer);
        UpdateOptionBar();
        CreateStyleFont();
        RenderText(1);
        break;
      }
      case kTextColorButton: {
        const ColorBGRA16 picked = m_pickColor ? m_pickColor(ColorBGRA16{s.color[0], s.color[1], s.color[2], s.color[3]})
                                               : ColorBGRA16{};
        // A cancelled picker answers with alpha 0: the colour stays.
        if (picked.a != 0) {
          s.color[0] = picked.b;
          s.color[1] = picked.g;
          s.color[2] = picked.r;
          s.color[3] = 0xFFFF;
        }
        UpdateOptionBar();
        // The colour is applied during composing, so the existing glyph pictures can stay.
        RenderText(0);
        break;
      }
      case kTextUnderlineButton:
      case kTextItalicButton:
      case kTextBoldButton:
      case kTextSmoothButton: {
        // One toggle serves four buttons. Smoothing needs a new font as well, because it decides
        // whether small text is rendered enlarged.
        uint8_t& flag = msg.wParam == (uint64_t)kTextUnderlineButton ? s.underline
                        : msg.wParam == (uint64_t)kTextItalicButton  ? s.italic
                        : msg.wParam == (uint64_t)kTextBoldButton    ? s.bold
                                                                     : s.antiAlias;
        flag = flag ? 0 : 1;
        UpdateOptionBar();
        CreateStyleFont();
        RenderText(1);
        break;
      }
      case kTextAlignButton:
        s.alignment = (uint8_t)((s.alignment + 1) % 3);
        UpdateOptionBar();
        RenderText(0);
        break;
      case kTextSpacingButton:
        ShowLineSpaceMenu();
        RenderText(0);
        break;
      default: break;
    }
    return;
  }
  if (msg.id == SM_MENU_COMMAND) {
    const int64_t id = (int64_t)msg.wParam;
    if (id >= kTextSpacingMenuFirst && id < kTextSpacingMenuFirst + 100) {
      // Item 3 gives (3 - 1) * 10 = 20 percent, and item 0 gives -10.
      s.lineSpacing = (int32_t)(id - kTextSpacingMenuFirst - 1) * 10;
      RenderText(0);
    } else if (id >= kTextFontMenuFirst && id < kTextFontMenuFirst + 1000 && (size_t)(id - kTextFontMenuFirst) < m_fonts.size()) {
      // The index was checked against the list's size above, so an id beyond the last font is
      // ignored.
      const FontEntry& f = m_fonts[(size_t)(id - kTextFontMenuFirst)];
      std::memcpy(s.font, f.face, sizeof s.font);
      s.charset = f.charset;
      UpdateOptionBar();
      CreateStyleFont();
      RenderText(1);
    }
  }
}
