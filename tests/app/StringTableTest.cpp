/*
 * Tests the parser for the string-table text and the lookups on the table it fills. The fixture
 * sorts the table after each parse, before anything is looked up. Message boxes are diverted into
 * a global string for the fixture's lifetime, so a test can compare the error text, or see that
 * there was none.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/AppMessages.h"
#include "app/StringTable.h"

namespace {

// A global because the handler is a plain function without access to the fixture; SetUp clears it
// for each test.
std::u16string g_lastBox;
int CaptureBox(const char16_t* text) {
  g_lastBox = text ? text : u"";
  return 1;
}

class StringTableTest : public ::testing::Test {
 protected:
  void SetUp() override { g_lastBox.clear(); }

  // Parses one file text; the table is sorted afterwards.
  int Parse(std::u16string_view text) {
    int r = table.ParseStringTab(text);
    table.Sort();
    return r;
  }

  StringTable table;
  AppMessageBoxHandlerScope m_box{CaptureBox};
};

TEST_F(StringTableTest, EntryLineRules) {
  struct Case {
    std::u16string line;
    int ok;             // whole file parses
    const char16_t* key;  // entry found under this key, or null for an ignored line
    const char16_t* value;
  };
  // An ignored line and a refused one differ: the first is skipped and the parse succeeds, the
  // second fails the whole file. The key ends at the first '=', but the value runs to the last
  // quote on the line, which lets it contain quotes. "key"="" has 8 characters, so it is long
  // enough to be checked and fails on its empty value.
  const Case cases[] = {
      {u"\"a\"=\"b\"", 1, nullptr, nullptr},               // 7 characters: ignored
      {u"\"ab\"=\"c\"", 1, u"ab", u"c"},                   // 8 characters: an entry
      {u"\"key\"=\"\"", 0, nullptr, nullptr},              // empty value
      {u"\"key\" =\"value\"", 0, nullptr, nullptr},        // blank before '='
      {u"\"key\"= \"value\"", 0, nullptr, nullptr},        // blank after '='
      {u"\"say\"=\"he said \"hi\" now\"", 1, u"say", u"he said \"hi\" now"},
      {u"\"tail\"=\"text\" ignored after", 1, u"tail", u"text"},
      {u"\"k=x\"=\"v\"", 0, nullptr, nullptr},             // key ends at '='
      {u"; a comment line", 1, nullptr, nullptr},
      {u"[Other]", 1, nullptr, nullptr},
      {u"\"open\"=\"no close", 0, nullptr, nullptr},       // value has no closing quote
  };
  for (const Case& c : cases) {
    table.Clear();
    SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
    // The tried line sits between the head and a good entry. Finding "zz" afterwards shows that
    // parsing went on, and the count tells an ignored line (1) from an entry (2).
    EXPECT_EQ(Parse(u"\xFEFF[StringTab]\r\n" + c.line + u"\r\n\"zz\"=\"last\"\r\n"), c.ok);
    if (!c.ok) continue;
    if (c.key) {
      ASSERT_TRUE(table.Lookup(c.key));
      EXPECT_EQ(std::u16string(table.Lookup(c.key)), c.value);
      EXPECT_EQ(table.Count(), 2u);
    } else {
      EXPECT_EQ(table.Count(), 1u);
    }
    EXPECT_EQ(std::u16string(table.Lookup(u"zz")), u"last");
  }
}

TEST_F(StringTableTest, MalformedLineIsShownAndRefusesTheFile) {
  EXPECT_EQ(Parse(u"[StringTab]\r\n\"key\" = \"v\"\r\n"), 0);
  // The message quotes the line without its line end.
  EXPECT_EQ(g_lastBox, u"Error in parse string resource:'\"key\" = \"v\"'");
}

TEST_F(StringTableTest, LineEndsOfAnyKindLoseNothing) {
  for (std::u16string_view nl : {u"\r\n", u"\n", u"\r", u"\n\n\r\n"}) {
    table.Clear();
    std::u16string text = u"[StringTab]";
    for (const char16_t* e : {u"\"first\"=\"1\"", u"\"second\"=\"2\"", u"\"third\"=\"3\""}) {
      // The line end goes before each entry, so the last one finishes with the text itself.
      text += nl;
      text += e;
    }
    ASSERT_EQ(Parse(text), 1);
    EXPECT_EQ(table.Count(), 3u);
    EXPECT_TRUE(table.Has(u"first"));
    EXPECT_TRUE(table.Has(u"third"));  // no terminator needed at the end
  }
}

TEST_F(StringTableTest, NoHeadFails) {
  EXPECT_EQ(Parse(u"\"key\"=\"value\"\r\n"), 0);
  EXPECT_EQ(Parse(u""), 0);
  // A missing head fails silently, unlike a malformed line.
  EXPECT_TRUE(g_lastBox.empty());
}

TEST_F(StringTableTest, LinesBeforeTheHeadAreNotEntries) {
  ASSERT_EQ(Parse(u"\"pre\"=\"x\"\r\n[StringTab]\r\n\"post\"=\"y\"\r\n"), 1);
  EXPECT_FALSE(table.Has(u"pre"));
  EXPECT_TRUE(table.Has(u"post"));
}

TEST_F(StringTableTest, LongLineIsSplitAfter1023Units) {
  // The entry line holds exactly 1023 units, so the next characters start a line of their own.
  std::u16string value(1023 - 8, u'v');
  std::u16string line = u"\"lng\"=\"" + value + u"\"";
  ASSERT_EQ(line.size(), 1023u);
  ASSERT_EQ(Parse(u"[StringTab]\r\n" + line + u"\"k2\"=\"v2\"\r\n"), 1);
  EXPECT_EQ(std::u16string(table.Lookup(u"lng")), value);
  EXPECT_EQ(std::u16string(table.Lookup(u"k2")), u"v2");

  // A longer line loses its closing quote to the split: the first part breaks the syntax.
  table.Clear();
  EXPECT_EQ(Parse(u"[StringTab]\r\n\"lng\"=\"" + std::u16string(1100, u'v') + u"\"\r\n"), 0);
}

TEST_F(StringTableTest, LookupIsExactAndMarksUse) {
  ASSERT_EQ(Parse(u"[StringTab]\n\"beta\"=\"B\"\n\"Alpha\"=\"A\"\n\"alpha\"=\"a\"\n"), 1);
  EXPECT_EQ(std::u16string(table.Lookup(u"alpha")), u"a");
  EXPECT_EQ(std::u16string(table.Lookup(u"Alpha")), u"A");
  EXPECT_EQ(table.Lookup(u"ALPHA"), nullptr);
  EXPECT_EQ(table.Lookup(u"alph"), nullptr);
  // Lookup marked this entry, while Find only returns it and leaves the mark as it was.
  EXPECT_EQ(table.Find(u"alpha")->used, 1);
  EXPECT_EQ(table.Find(u"beta")->used, 0);
  EXPECT_TRUE(table.Has(u"beta"));
  EXPECT_EQ(table.Find(u"beta")->used, 0);  // Has does not mark
}

TEST_F(StringTableTest, LookedUpTextsSurviveGrowthAndSorting) {
  ASSERT_EQ(Parse(u"[StringTab]\n\"mm\"=\"middle\"\n"), 1);
  const char16_t* held = table.Lookup(u"mm");
  // All the new keys begin with "k" and sort before "mm", so its entry moves to the end while the
  // table also grows. The pointer handed out earlier must stay the same, since a caller may still
  // hold it.
  for (int i = 0; i < 200; ++i) table.AddString(u"k" + std::u16string(1, char16_t(u'A' + i % 26)) + char16_t(i), u"x");
  table.Sort();
  EXPECT_EQ(table.Lookup(u"mm"), held);
  EXPECT_EQ(std::u16string(held), u"middle");
}

TEST_F(StringTableTest, OfEqualKeysTheFirstAddedWins) {
  table.AddString(u"dup", u"first");
  // Added between the two equal keys and sorting before them, it makes the sort rearrange entries,
  // which must not swap the equal ones.
  table.AddString(u"aaa", u"x");
  table.AddString(u"dup", u"second");
  table.Sort();
  EXPECT_EQ(std::u16string(table.Lookup(u"dup")), u"first");
}

}  // namespace
