/*
 * Checks the path from dialog template text to pixel rectangles. Text in memory or in a file is
 * parsed into a DialogTemplate with one header and a list of controls, and refused input reports a
 * line number. A DialogFontScaler attached to the parsed template then turns dialog units into
 * pixels for a given DPI. Class names are mapped to control kinds separately, by exact match. The
 * tests also pin the size limits and the result codes, 1 for accepted and 0 for refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "DialogSpriteTestSupport.h"
#include "ui/dialogs/DialogSprite.h"
#include "ui/dialogs/DialogTemplate.h"

namespace {

TEST(DialogTemplateTest, ParsesHeaderControlsQuotesAndComments) {
  // The input mixes a byte order mark, CRLF and LF endings, leading blanks and a tab, and its last
  // line has no newline; none of these may stop the parse.
  const std::string text =
      "\xEF\xBB\xBF; a comment\r\n"
      "\r\n"
      "  132 \"title\" 292 94\r\n"
      "Button 1 \"OK\" 119 73 50 14\r\n"
      "\tStatic -1 \"say \\\"hi\\\" \\\\ \xC3\xA9\" -3 7 222 34\n"
      "msctls_trackbar32 1011 \"#CShow next time\" 62 49 173 14";
  DialogTemplate t;
  ASSERT_EQ(ParseDialogTemplate(text, &t), 1);
  EXPECT_EQ(t.id, 132);
  EXPECT_EQ(t.caption, u"title");
  EXPECT_EQ(t.width, 292);
  EXPECT_EQ(t.height, 94);
  // ASSERT rather than EXPECT, because the lines below index into items.
  ASSERT_EQ(t.items.size(), 3u);
  EXPECT_EQ(t.items[0].className, u"Button");
  EXPECT_EQ(t.items[0].id, 1);
  EXPECT_EQ(t.items[0].text, u"OK");
  EXPECT_EQ(t.items[0].x, 119);
  EXPECT_EQ(t.items[0].height, 14);
  EXPECT_EQ(t.items[1].id, -1);
  // Past the C++ escaping, the file holds \" and \\, which parse to a quote and a backslash; the
  // UTF-8 bytes C3 A9 become the single unit U+00E9.
  EXPECT_EQ(t.items[1].text, u"say \"hi\" \\ \u00E9");
  EXPECT_EQ(t.items[1].x, -3);
  EXPECT_EQ(t.items[2].className, u"msctls_trackbar32");
}

TEST(DialogTemplateTest, RefusesMalformedFilesWithTheLine) {
  struct Case {
    const char* text;
    // Expected line, counted from 1 with blank lines included, so the last case gives 3; 0 means
    // the text ended without a header.
    int line;
  } cases[] = {
      {"", 0},                                                 // no header
      {"; only a comment\n", 0},                               //
      {"132 title 292 94\n", 1},                               // caption not quoted
      {"132 \"title 292 94\n", 1},                             // no closing quote
      {"132 \"title\" 292\n", 1},                              // size missing
      {"132 \"title\" 0 94\n", 1},                             // empty client
      {"132 \"title\" 292 94 7\n", 1},                         // trailing field
      {"70000 \"title\" 292 94\n", 1},                         // id out of range
      {"132 \"t\" 2 9\nButton 1 \"OK\" 1 2 3\n", 2},           // field missing
      {"132 \"t\" 2 9\nButton 1 \"OK\" 1 2 3 40000\n", 2},     // size beyond dialog units
      {"132 \"t\" 2 9\nButton 1 \"OK\" 1 2 -3 4\n", 2},        // negative width
      {"132 \"t\" 2 9\nButton 99999999999 \"OK\" 1 2 3 4\n", 2},  // id overflows
      {"132 \"t\" 2 9\nBut,ton 1 \"OK\" 1 2 3 4\n", 2},        // class name
      {"132 \"t\" 2 9\nButton 1 \"O\\K\" 1 2 3 4\n", 2},       // unknown escape
      {"132 \"t\" 2 9\nButton 1 \"\xFF\" 1 2 3 4\n", 2},       // invalid UTF-8
      {"132 \"t\" 2 9\nButton 1 \"a\tb\" 1 2 3 4\n", 2},       // control character
      {"132 \"t\" 2 9\n\nButton 1 \"OK\" 1 2 3 4x\n", 3},      // number glued to text
  };
  for (const Case& c : cases) {
    DialogTemplate t;
    // Nonzero start values for the id and the line show that a refusal really writes both.
    t.id = 5;
    int line = -1;
    EXPECT_EQ(ParseDialogTemplate(c.text, &t, &line), 0) << c.text;
    EXPECT_EQ(line, c.line) << c.text;
    EXPECT_EQ(t.id, 0) << "a refused file leaves nothing behind";
  }
}

TEST(DialogTemplateTest, CapsTextsItemsAndFileSize) {
  std::string text = "1 \"t\" 2 9\n";
  std::string item = "Static -1 \"\" 1 2 3 4\n";
  // Fills the template to exactly the limit, which is still accepted; one more item makes the
  // parser refuse the whole text.
  for (size_t i = 0; i < kMaxTemplateItems; i++) text += item;
  DialogTemplate t;
  EXPECT_EQ(ParseDialogTemplate(text, &t), 1);
  EXPECT_EQ(ParseDialogTemplate(text + item, &t), 0);
  // Each 'a' is one UTF-16 unit, so this text is one unit over the limit.
  const std::string longText = "1 \"t\" 2 9\nStatic -1 \"" + std::string(kMaxTemplateTextUnits + 1, 'a') + "\" 1 2 3 4\n";
  EXPECT_EQ(ParseDialogTemplate(longText, &t), 0);
  EXPECT_EQ(ParseDialogTemplate(std::string(kMaxTemplateFileBytes + 1, ';'), &t), 0);
}

TEST(DialogTemplateTest, LoadChecksTheIdOfTheFile) {
  const auto dir = dialogtest::TempFolder("load");
  dialogtest::WriteFile(dir / "40.txt", "41 \"t\" 10 10\n");
  DialogTemplate t;
  const std::u16string path = dialogtest::Folder(dir) + u"40.txt";
  // The id inside the file is 41, so asking for 40 fails despite the file's name; -1 accepts
  // whatever id the file holds.
  EXPECT_EQ(LoadDialogTemplate(path, 40, &t), 0);
  EXPECT_EQ(LoadDialogTemplate(path, -1, &t), 1);
  EXPECT_EQ(t.id, 41);
  EXPECT_EQ(LoadDialogTemplate(dialogtest::Folder(dir) + u"missing.txt", -1, &t), 0);
  std::filesystem::remove_all(dir);
}

TEST(DialogTemplateTest, DialogUnitsBecomePixelsWithTheBaseUnitsOfTheTemplateFont) {
  DialogTemplate t;
  ASSERT_EQ(ParseDialogTemplate("132 \"t\" 292 94\nButton 1 \"OK\" 119 73 50 14\nStatic -1 \"\" 7 7 1 1\n", &t), 1);
  DialogFontScaler s;
  // With no template attached, an item's rectangle is empty.
  EXPECT_EQ(s.ItemRect(0), RECT{});
  s.Attach(&t, 96);
  EXPECT_EQ(s.BaseX(), 6);
  EXPECT_EQ(s.BaseY(), 13);
  EXPECT_EQ(s.ClientWidth(), 438);   // 292 * 6 / 4
  EXPECT_EQ(s.ClientHeight(), 153);  // 94 * 13 / 8 = 152.75
  // 119 * 1.5 = 178.5 and 73 * 1.625 = 118.625 round to the nearest pixel.
  EXPECT_EQ(s.ItemRect(0), (RECT{179, 119, 179 + 75, 119 + 23}));
  // Position and size are rounded separately: 7 * 1.5 = 10.5 gives 11 and 1 * 1.5 gives 2, so
  // right is 13, whereas scaling the edge at 8 would give 12.
  EXPECT_EQ(s.ItemRect(1), (RECT{11, 11, 11 + 2, 11 + 2}));
  // The template has two items, so index 2 is past the end and yields an empty rectangle.
  EXPECT_EQ(s.ItemRect(2), RECT{});
  // Attaching again without a Detach replaces the old scale; twice the DPI doubles both base
  // units.
  s.Attach(&t, 192);
  EXPECT_EQ(s.BaseX(), 12);
  EXPECT_EQ(s.BaseY(), 26);
  s.Detach();
  EXPECT_EQ(s.ClientWidth(), 0);
}

TEST(DialogTemplateTest, ClassNamesMapToControlKinds) {
  EXPECT_EQ(TemplateKindOfClass(u"Static"), kTemplateStatic);
  EXPECT_EQ(TemplateKindOfClass(u"Button"), kTemplateButton);
  EXPECT_EQ(TemplateKindOfClass(u"Edit"), kTemplateEdit);
  EXPECT_EQ(TemplateKindOfClass(u"ListBox"), kTemplateListBox);
  EXPECT_EQ(TemplateKindOfClass(u"msctls_trackbar32"), kTemplateTrackbar);
  EXPECT_EQ(TemplateKindOfClass(u"button"), kTemplateUnknown);  // exact names only
  EXPECT_EQ(TemplateKindOfClass(u"ComboBox"), kTemplateUnknown);
}

}  // namespace
