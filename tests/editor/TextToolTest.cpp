// The text tool: layout (breaks, alignment, spacing), caret keys and clicks, the character
// limits, commit and discard with their steps, the size answer and the stored settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "EditorTestSupport.h"
#include "app/Registry.h"
#include "core/Clipboard.h"
#include "core/ClipboardTestSupport.h"
#include "core/HistoryJournal.h"
#include "core/QWLayer.h"
#include "editor/TextTool.h"
#include "platform/KeyCodes.h"

namespace {

// A CR or LF becomes an entry without a picture, since a break takes a place in the text but draws
// nothing. The pictures are allocated here and released through FreeAll.
TextGlyph Glyph(char16_t ch, int32_t w, int32_t h) {
  TextGlyph g;
  g.ch = ch;
  g.isGlyph = ch == 13 || ch == 10 ? 0 : 1;
  if (g.isGlyph) {
    g.picture.Create(w, h);
    std::memset(g.picture.data, 0, g.picture.byteSize);
  }
  return g;
}

// Every glyph gets the same size, 10 x 20 unless told otherwise, so the expected positions can be
// worked out by hand.
std::vector<TextGlyph> Glyphs(const char16_t* text, int32_t w = 10, int32_t h = 20) {
  std::vector<TextGlyph> out;
  for (const char16_t* p = text; *p; ++p) out.push_back(Glyph(*p, w, h));
  return out;
}

// Call this before a glyph vector is refilled or dropped. It frees the pictures but leaves the
// entries in place.
void FreeAll(std::vector<TextGlyph>& glyphs) {
  for (TextGlyph& g : glyphs) g.picture.Free();
}

TEST(TextLayoutTest, BreaksAlignmentAndSpacing) {
  TextStyle style{};
  style.size = 20;
  style.lineSpacing = 20;
  // "ab" CR "cde" LF "f": three lines; the one-character last line is centred like the rest.
  std::vector<TextGlyph> g = Glyphs(u"ab\rcde\nf");
  std::vector<TextLine> lines;
  int32_t W = 0, H = 0;
  style.alignment = 1;
  LayoutGlyphs(g, style, lines, &W, &H);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].first, 0);
  // A line's last index includes its break: entries 0 to 2 are 'a', 'b' and the CR. The final line
  // has no break, so its first and last are both 7.
  EXPECT_EQ(lines[0].last, 2);
  EXPECT_EQ(lines[1].first, 3);
  EXPECT_EQ(lines[1].last, 6);
  EXPECT_EQ(lines[2].first, 7);
  EXPECT_EQ(lines[2].last, 7);
  // The widest line is "cde", three glyphs of 10.
  EXPECT_EQ(W, 30);
  // Lines advance by h + h * 20 / 100 = 24.
  EXPECT_EQ(g[3].rect.top, 24);
  EXPECT_EQ(g[7].rect.top, 48);
  // The last line starts at 48 and adds its own 20 rows. The extra spacing is not added after it.
  EXPECT_EQ(H, 68);
  EXPECT_EQ(g[0].rect.left, 5) << "centred: (30 - 20) / 2";
  EXPECT_EQ(g[3].rect.left, 0);
  EXPECT_EQ(g[7].rect.left, 10) << "the last line of one character";
  // Right alignment.
  style.alignment = 2;
  LayoutGlyphs(g, style, lines, &W, &H);
  // The free space goes to the left: 30 - 20 = 10 for "ab" and 30 - 10 = 20 for "f". The same
  // glyphs are laid out again, so their old positions must be overwritten.
  EXPECT_EQ(g[0].rect.left, 10);
  EXPECT_EQ(g[7].rect.left, 20);
  FreeAll(g);

  // -10 %: the second line starts 18 below the first, inside the first line's 20 rows.
  style.alignment = 0;
  style.lineSpacing = -10;
  g = Glyphs(u"a\nb");
  LayoutGlyphs(g, style, lines, &W, &H);
  // The advance is 20 + 20 * -10 / 100 = 18, so neighbouring lines may overlap by two rows.
  EXPECT_EQ(g[2].rect.top, 18);
  EXPECT_LT(g[2].rect.top, g[0].rect.bottom);
  // An empty line takes the size as its height; a text ending in a break has its last line
  // at the break.
  FreeAll(g);
  g = Glyphs(u"\n\n");
  style.lineSpacing = 0;
  LayoutGlyphs(g, style, lines, &W, &H);
  // The first line has no glyph to take a height from, so the style's size of 20 moves the second
  // line down.
  EXPECT_EQ(g[1].rect.top, 20);
  // The second break is itself the last line. No third, empty line is added after it.
  EXPECT_EQ(lines.back().first, 1);
  // A text without a single visible glyph still gets a width of 8 and not 0.
  EXPECT_EQ(W, 8);
  FreeAll(g);
}

// The tests call the tool's handlers directly on a 400 x 300 document and check caret, layer and
// history steps.
class TextToolTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    if (IsSkipped()) return;
    Open();
    ASSERT_TRUE(CreateEditTools());
    tool = dynamic_cast<CTextTool*>(FindEditTool(kToolText));
    ASSERT_TRUE(tool);
    // A fixed list with one font keeps the tests independent of the fonts installed on the
    // machine.
    tool->m_listFonts = [] { return std::vector<std::u16string>{u"DejaVu Sans"}; };
    CQWDoc doc;
    MakeDocument(doc, PatternPicture(400, 300));
    page = OpenDocument(doc);
    ASSERT_NE(page, nullptr);
    Pump();
    ASSERT_TRUE(page->m_toolPage.SelectTool(tool));
  }
  void TearDown() override {
    // The page is null when SetUp stopped early. Otherwise the tool is left first, while its page
    // and option bar still exist.
    if (page) page->m_toolPage.SelectTool(nullptr);
    ReleaseToolOptionBars();
    EditorTest::TearDown();
  }
  // Tests give points in image coordinates, but the mouse handlers take them in the view's area,
  // so each point is converted first.
  POINT At(POINT p) { return tool->ImageToArea(p); }
  void Click(POINT image) { tool->OnButtonDown(1, At(image), 0); }
  // The second argument tells characters (0) from key presses (1). The two share numbers: the code
  // of the right arrow key is also that of an apostrophe.
  void Type(const char16_t* text) {
    for (const char16_t* p = text; *p; ++p) tool->OnKey(*p, 0, 0);
  }
  // Counting steps shows whether an action was recorded. The tests take the count before an action
  // and compare afterwards.
  size_t Steps() { return page->m_history.steps.size(); }

  CTextTool* tool = nullptr;
  CSEditPage* page = nullptr;
};

TEST_F(TextToolTest, CaretKeysAndClicksFindTheirPlaces) {
  // There is no text at this point, so the click creates a text layer there and makes it current.
  Click(POINT{50, 50});
  CTextLayer* layer = tool->TextLayer();
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->x, 50);
  EXPECT_EQ(page->m_doc.currentLayer, 1);
  Type(u"abcd");
  tool->OnKey(platform::VK_RETURN, 1, 0);
  Type(u"xy");
  tool->OnKey(platform::VK_RETURN, 1, 0);
  Type(u"pqrst");
  // Return is stored as a CR and counts as one entry. The indexes used below are a = 0, first
  // break = 4, x = 5, second break = 7, p = 8 and the end = 13.
  EXPECT_EQ(std::u16string(layer->text), u"abcd\rxy\rpqrst");
  ASSERT_EQ(tool->m_lines.size(), 3u);
  // Up from column 3 of the last line: the middle line is shorter, so its end (the break).
  tool->OnKey(platform::VK_HOME, 1, 0);
  // Home goes to the start of the whole text, not of the line. From 0 the two steps down therefore
  // pass 5 and reach 8.
  tool->OnKey(platform::VK_DOWN, 1, 0);
  tool->OnKey(platform::VK_DOWN, 1, 0);
  EXPECT_EQ(tool->m_caret, 8);
  for (int i = 0; i < 3; ++i) tool->OnKey(platform::VK_RIGHT, 1, 0);
  EXPECT_EQ(tool->m_caret, 11);
  tool->OnKey(platform::VK_UP, 1, 0);
  // Column 3 does not exist in "xy", whose places are 5, 6 and 7, so the caret stops at 7.
  EXPECT_EQ(tool->m_caret, 7) << "the middle line's break";
  tool->OnKey(platform::VK_UP, 1, 0);
  // Entry 7 is column 2 of its line, which gives index 2 in the first line. The original column 3
  // is not remembered.
  EXPECT_EQ(tool->m_caret, 2) << "the column of the break kept";
  tool->OnKey(platform::VK_UP, 1, 0);
  EXPECT_EQ(tool->m_caret, 2) << "no line above";
  tool->OnKey(platform::VK_END, 1, 0);
  // End goes behind the last character of the whole text, one past the last index.
  EXPECT_EQ(tool->m_caret, 13);

  // A click on the middle of each line's second glyph puts the caret before it; left of a
  // line, before its first entry.
  for (int32_t line = 0; line < 3; ++line) {
    const TextLine l = tool->m_lines[(size_t)line];
    const RECT r = tool->m_glyphs[(size_t)l.first + 1].rect;
    // Glyph rectangles are relative to the layer, so its offset is added. The exact middle still
    // counts as the left half, and the caret lands before the glyph.
    tool->SetCaretFromPoint(POINT{layer->x + (r.left + r.right) / 2, layer->y + (r.top + r.bottom) / 2});
    EXPECT_EQ(tool->m_caret, l.first + 1) << line;
    tool->SetCaretFromPoint(POINT{layer->x - 3, layer->y + (r.top + r.bottom) / 2});
    EXPECT_EQ(tool->m_caret, l.first) << line;
  }
  // Below the text: the last line.
  tool->SetCaretFromPoint(POINT{layer->x - 3, layer->y + 500});
  EXPECT_EQ(tool->m_caret, tool->m_lines.back().first);

  // Backspace and Delete.
  tool->OnKey(platform::VK_END, 1, 0);
  tool->OnKey(platform::VK_BACK, 1, 0);
  // Backspace removes the entry before the caret, so the final 't' goes. Delete below removes the
  // one at the caret and leaves the caret at 0.
  EXPECT_EQ(std::u16string(layer->text), u"abcd\rxy\rpqrs");
  tool->OnKey(platform::VK_HOME, 1, 0);
  tool->OnKey(platform::VK_DELETE, 1, 0);
  EXPECT_EQ(std::u16string(layer->text), u"bcd\rxy\rpqrs");
  EXPECT_EQ(tool->m_caret, 0);
}

TEST_F(TextToolTest, TypedAndPastedLimitsAndPastedBreaks) {
  HeadlessClipboardScope clip;
  Click(POINT{20, 20});
  ASSERT_NE(tool->TextLayer(), nullptr);
  const std::string text = "a\tb\r\nc";
  // The length includes the terminating zero, as text on the clipboard is expected to end with
  // one.
  ASSERT_TRUE(PutClipboardData(CF_TEXT, text.c_str(), (uint32_t)text.size() + 1));
  tool->PasteText();
  // The tab and the CR go, and the remaining LF is enough to break the line. Typed breaks are CR,
  // so the layout has to accept both.
  EXPECT_EQ(std::u16string(tool->TextLayer()->text), u"ab\nc") << "controls dropped, LF kept";
  EXPECT_EQ(tool->m_lines.size(), 2u);

  for (int i = 0; i < 1100; ++i) tool->InsertChar(u'x');
  // Four entries are present, so 1020 of the 1100 insertions take effect and the rest are ignored.
  EXPECT_EQ(tool->m_glyphs.size(), 1024u);
  EXPECT_EQ(tool->TextLayer()->text[1023], u'x');
  // The terminator sits at index 1024, so the text buffer must hold one unit more than the 1024
  // characters.
  EXPECT_EQ(tool->TextLayer()->text[1024], 0);
  // Pasting stops at 1023.
  tool->DeleteChar(0);
  // Two deletions bring 1024 down to 1022, which leaves room for just one of the ten pasted
  // characters.
  tool->DeleteChar(0);
  const std::string many(10, 'y');
  ASSERT_TRUE(PutClipboardData(CF_TEXT, many.c_str(), (uint32_t)many.size() + 1));
  tool->PasteText();
  EXPECT_EQ(tool->m_glyphs.size(), 1023u);
}

TEST_F(TextToolTest, CommitAndDiscardRecordWhatChanged) {
  // A new text: one whole-document step.
  size_t n = Steps();
  Click(POINT{30, 40});
  Type(u"Hi");
  // The id identifies the layer when it is opened again, which shows that no second text layer was
  // made.
  const uint32_t id = tool->TextLayer()->id;
  // This commits the open text. Clicking and typing record nothing by themselves, so the whole
  // edit becomes a single step.
  tool->StoreStyle();
  ASSERT_EQ(Steps(), n + 1);
  EXPECT_EQ(page->m_history.steps.back().kind, kHistoryDocument);
  ASSERT_TRUE(page->m_toolPage.SelectTool(nullptr));
  ASSERT_EQ(page->m_doc.LayerCount(), 2);

  // Opened again, edited and committed: one layer step.
  ASSERT_TRUE(page->m_toolPage.SelectTool(tool));
  CQWLayer* layer = page->m_doc.GetLayer(1);
  // Two pixels inside the layer is enough to hit the existing text. A click elsewhere would begin
  // a new one.
  Click(POINT{layer->x + 2, layer->y + 2});
  ASSERT_NE(tool->TextLayer(), nullptr);
  EXPECT_EQ(tool->TextLayer()->id, id);
  // Opening puts the caret behind "Hi" and not where the click landed, so the next character is
  // appended.
  EXPECT_EQ(tool->m_caret, 2);
  Type(u"!");
  n = Steps();
  tool->StoreStyle();
  ASSERT_EQ(Steps(), n + 1);
  // The layer existed before the edit, so a step for that layer alone can undo it. Creating the
  // layer above needed a step for the whole document.
  EXPECT_EQ(page->m_history.steps.back().kind, kHistoryLayer);
  ASSERT_TRUE(page->m_toolPage.SelectTool(nullptr));

  // Opened, changed, then No on leaving: pixels, offset, text and style as they were.
  ASSERT_TRUE(page->m_toolPage.SelectTool(tool));
  layer = page->m_doc.GetLayer(1);
  auto* text = dynamic_cast<CTextLayer*>(layer);
  ASSERT_NE(text, nullptr);
  ImageBGRA16 before;
  // Everything to compare with is copied before the click, because editing changes the layer's
  // pixels, offset, text and style in place.
  ASSERT_TRUE(before.CopyFrom(&layer->pixels));
  const int32_t x = layer->x, y = layer->y;
  const TextStyle style = text->style;
  Click(POINT{x + 2, y + 2});
  Type(u"more words");
  // The bold button's message is handed to the tool directly, so the style differs from the saved
  // one and has to be put back too.
  tool->OnNotify(SpriteMessage{&tool->m_bar, nullptr, SM_PANEL_ITEM_CLICKED, 0, kTextBoldButton, 0});
  // A drag from outside the frame moves the text.
  const POINT from{x + 300, y + 200};
  // The pointer is moved without a button first and then pressed, dragged and released, as it
  // would arrive from a real mouse. The drag of (7, 5) moves the layer by that amount.
  tool->OnMouseMove(0, At(from), At(from));
  Click(from);
  tool->OnMouseMove(1, At(from), At(POINT{from.x + 7, from.y + 5}));
  tool->OnButtonUp(1, At(POINT{from.x + 7, from.y + 5}), 0);
  EXPECT_EQ(layer->x, x + 7);
  n = Steps();
  // 7 is No, so leaving the tool discards the edit.
  EditorAnswers::next = 7;
  ASSERT_TRUE(page->m_toolPage.SelectTool(nullptr));
  EXPECT_EQ(EditorAnswers::asked.back(), std::u16string(LookupString(u"textConfirm")));
  // The discarded edit leaves no trace in the history, not even for the move.
  EXPECT_EQ(Steps(), n);
  EXPECT_EQ(layer->x, x);
  EXPECT_EQ(layer->y, y);
  EXPECT_EQ(std::u16string(text->text), u"Hi!");
  // The whole structure is compared, so the font name and each setting must match as well as the
  // bold flag.
  EXPECT_EQ(std::memcmp(&text->style, &style, sizeof style), 0);
  ASSERT_EQ(layer->pixels.byteSize, before.byteSize);
  EXPECT_EQ(std::memcmp(layer->pixels.data, before.data, before.byteSize), 0);
  before.Free();

  // Every character deleted and confirmed: the layer goes, no step.
  ASSERT_TRUE(page->m_toolPage.SelectTool(tool));
  Click(POINT{x + 2, y + 2});
  // Three backspaces empty "Hi!", which works because opening puts the caret at the end.
  for (int i = 0; i < 3; ++i) tool->OnKey(platform::VK_BACK, 1, 0);
  n = Steps();
  tool->StoreStyle();
  EXPECT_EQ(page->m_doc.LayerCount(), 1);
  EXPECT_EQ(Steps(), n);
  EXPECT_EQ(tool->TextLayer(), nullptr);
}

TEST_F(TextToolTest, AnUntouchedNewTextGoesWhenTheToolIsLeft) {
  const size_t n = Steps();
  Click(POINT{100, 100});
  ASSERT_EQ(page->m_doc.LayerCount(), 2);
  // Earlier questions are cleared so that the check below covers just this leaving of the tool.
  EditorAnswers::asked.clear();
  ASSERT_TRUE(page->m_toolPage.SelectTool(nullptr));
  EXPECT_EQ(page->m_doc.LayerCount(), 1);
  EXPECT_EQ(Steps(), n);
  EXPECT_TRUE(EditorAnswers::asked.empty()) << "nothing to ask about";
}

TEST_F(TextToolTest, SizeAnswersAndSettingsRoundTrip) {
  Click(POINT{10, 10});
  CTextLayer* layer = tool->TextLayer();
  ASSERT_NE(layer, nullptr);
  // A new text starts at size 20, and the rejected answers below must keep it.
  EXPECT_EQ(layer->style.size, 20);
  const struct {
    const char16_t* answer;
    int32_t size;
  } kAnswers[] = {{u"0", 20}, {u"abc", 20}, {u"", 20}, {u"999", 256}, {u"1", 1}, {u"48", 48}};
  // The answers run in order on one layer. "0", "abc" and the empty answer leave the size at 20,
  // "999" is cut to 256, and 1 is the smallest size taken.
  for (const auto& a : kAnswers) {
    tool->TakeSizeAnswer(a.answer);
    EXPECT_EQ(layer->style.size, a.size) << std::string(a.answer, a.answer + std::char_traits<char16_t>::length(a.answer));
  }

  TextStyle s{};
  // The size of the literal includes its terminator, so the font name is copied complete.
  std::memcpy(s.font, u"Liberation Serif", sizeof(u"Liberation Serif"));
  s.size = 37;
  s.bold = 1;
  s.underline = 1;
  s.alignment = 2;
  s.color[0] = 0x1111, s.color[1] = 0x2222, s.color[2] = 0x3333;
  s.lineSpacing = -10;
  s.antiAlias = 0;
  s.charset = 0;
  WriteTextStyleSettings(s);
  TextStyle back{};
  ReadTextStyleSettings(back);
  EXPECT_EQ(std::u16string(back.font), u"Liberation Serif");
  EXPECT_EQ(back.size, 37);
  EXPECT_EQ(back.bold, 1);
  EXPECT_EQ(back.italic, 0);
  EXPECT_EQ(back.underline, 1);
  EXPECT_EQ(back.alignment, 2);
  EXPECT_EQ(back.color[0], 0x1111);
  EXPECT_EQ(back.color[2], 0x3333);
  // The written style had 0 here from its initialisation, yet 0xFFFF comes back. The reader sets
  // the fourth component itself and does not return what was written.
  EXPECT_EQ(back.color[3], 0xFFFF);
  EXPECT_EQ(back.lineSpacing, -10);
  EXPECT_EQ(back.antiAlias, 0);
  // The next text starts with them.
  tool->StoreStyle();
  ASSERT_TRUE(page->m_toolPage.SelectTool(nullptr));
  // The settings are written again after the open text was ended and the tool left, so these are
  // the latest values when the tool is selected next.
  WriteTextStyleSettings(s);
  ASSERT_TRUE(page->m_toolPage.SelectTool(tool));
  Click(POINT{200, 200});
  ASSERT_NE(tool->TextLayer(), nullptr);
  // 37 is neither the default 20 nor the 48 of the previous text, so it can come only from the
  // settings.
  EXPECT_EQ(tool->TextLayer()->style.size, 37);
}

}  // namespace
