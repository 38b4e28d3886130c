/*
 * Checks how the dialog turns its property rows into a SearchCondition and back, and how catalogue
 * dates are parsed. The fixture's Open builds a fresh dialog from a condition, the test sets rows
 * by their numeric ids, and Validate either stores the condition or reports a message.
 * TestCatalogDlg collects those messages instead of showing them, so a refusal can be compared by
 * its text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "album/AddCatalogDlg.h"
#include "app/AppResources.h"
#include "platform/Text.h"

namespace {

class TestCatalogDlg : public CAddCatalogDlg {
 public:
  void Tell(const std::u16string& text) override { told.push_back(text); }
  void Choose(int32_t id, int32_t value) { Row(id)->m_selectedValue = value; }
  // Clears the whole buffer first, so nothing of an earlier, longer text stays behind, and cuts
  // the text to leave room for the terminator. Even an empty text counts as a value here.
  void Type(int32_t id, const std::u16string& text) {
    CPropItem* r = Row(id);
    std::fill(r->m_valueText, r->m_valueText + kPropValueUnits, u'\0');
    text.copy(r->m_valueText, kPropValueUnits - 1);
    r->m_hasValue = 1;
  }
  std::u16string Shown(int32_t id) { return Row(id)->m_hasValue ? Row(id)->m_valueText : u""; }
  std::vector<std::u16string> told;
};

class CatalogDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The string table outlives a single test, so the entry is added just once. With this format
    // the expected messages end in the name of the range.
    if (!HasString(u"ErrorPropSet")) {
      AddString(u"ErrorPropSet", u"Bad range: %s");
      SortStringTable();
    }
  }
  // A dialog on |condition| with its rows built, named.
  void Open(const SearchCondition& condition = SearchCondition{}) {
    dlg = std::make_unique<TestCatalogDlg>();
    dlg->m_condition = condition;
    dlg->m_pszName = u"Name";
    ASSERT_EQ(dlg->BuildRows(), 1);
  }
  std::unique_ptr<TestCatalogDlg> dlg;
};

// Dates are packed as year, month and day digits. A missing day becomes 00, as in 20210500, while
// a lone year, a month of 13, a day of 32 and the years 1975 and 2101 give 0.
TEST(CatalogDate, ReadsYearMonthAndDayBetweenAnySeparators) {
  const struct {
    const char16_t* text;
    int32_t value;
  } cases[] = {{u"2021-05-01", 20210501}, {u"2021/5/1", 20210501}, {u" 2021_05 ", 20210500},
               {u"2021:12:31 12:00", 20211231}, {u"2021\\1\\2x", 20210102}, {u"1975-01-01", 0},
               {u"2101-01-01", 0},         {u"2021-13-01", 0},  {u"2021-01-32", 0},
               {u"", 0},                    {u"2021", 0}};
  for (const auto& c : cases) EXPECT_EQ(ParseCatalogDate(c.text), c.value) << platform::ToUtf8(c.text);
  EXPECT_EQ(ParseCatalogDate(u"2021-01-01-" + std::u16string(100, u'9')), 20210101) << "a fourth part is not read";
  EXPECT_EQ(ParseCatalogDate(std::u16string(100, u'0') + u"2021-01-01"), 0);
}

TEST_F(CatalogDlgTest, RowsBecomeTheConditionAndShowItAgain) {
  Open();
  dlg->Choose(6, 5);  // landscape only
  ASSERT_EQ(dlg->Validate(), 1);
  EXPECT_EQ(dlg->m_condition.slots[kSlotLandscape].kind, kConditionEqual);
  EXPECT_EQ(dlg->m_condition.slots[kSlotLandscape].value1, 1);

  Open();
  dlg->Choose(9, 2);
  dlg->Choose(16, 1);
  dlg->Type(17, u"100");
  dlg->Type(18, u"400");
  dlg->Choose(19, 1);
  dlg->Type(20, u"2.8");
  dlg->Type(21, u"5.6");
  dlg->Choose(22, 1);
  dlg->Type(23, u"1/250");
  dlg->Type(24, u"1/60");
  dlg->Type(13, u"Canon");
  dlg->Choose(6, 2);
  dlg->Type(71, u"1000");
  dlg->Type(72, u"3000");
  dlg->Choose(10, 1);
  dlg->Type(11, u"2021-05-01");
  dlg->Type(12, u"2021-06-01");
  dlg->Type(25, u"sea sun");
  dlg->Choose(26, 1);
  ASSERT_EQ(dlg->Validate(), 1);
  const SearchCondition c = dlg->m_condition;
  // The expected values show the stored units. ISO 100 and 400 become 2 and 8, which are steps of
  // 50. F2.8 becomes 28, in tenths. 1/250 and 1/60 become 40 and 166, in ten-thousandths of a
  // second with the fraction cut. Slots nobody chose stay all zero.
  const struct {
    int slot;
    int32_t kind, v1, v2;
  } slots[] = {{kSlotIso, 2, 2, 8},        {kSlotFNumber, 2, 28, 56},       {kSlotExposure, 2, 40, 166},
               {kSlotHeight, 2, 1000, 3000}, {kSlotDate, 3, 20210501, 20210601}, {kSlotCamera, 1, 1, 0},
               {kSlotMake, 4, 0, 0},          {kSlotWidth, 0, 0, 0},           {kSlotFileSize, 0, 0, 0}};
  for (const auto& s : slots) {
    EXPECT_EQ(c.slots[s.slot].kind, s.kind) << s.slot;
    EXPECT_EQ(c.slots[s.slot].value1, s.v1) << s.slot;
    EXPECT_EQ(c.slots[s.slot].value2, s.v2) << s.slot;
  }
  EXPECT_EQ(std::u16string(c.slots[kSlotMake].words), u"Canon");
  EXPECT_EQ(std::u16string(c.tags), u"sea sun");
  EXPECT_EQ(c.allTags, 1);

  // Edited again, the rows show what was stored.
  Open(c);
  const struct {
    int32_t id;
    int32_t choice;
    const char16_t* text;
  } rows[] = {{9, 2, nullptr},  {16, 1, nullptr}, {17, 0, u"100"},  {18, 0, u"400"}, {22, 1, nullptr},
              {6, 2, nullptr},  {71, 0, u"1000"}, {72, 0, u"3000"}, {10, 1, nullptr}, {11, 0, u"2021-05-01"},
              {26, 1, nullptr}, {25, 0, u"sea sun"}, {13, 0, u"Canon"}};
  // Where a text is given, the choice column is not checked.
  for (const auto& r : rows) {
    if (r.text) EXPECT_EQ(dlg->Shown(r.id), r.text) << r.id;
    else EXPECT_EQ(dlg->Row(r.id)->m_selectedValue, r.choice) << r.id;
  }
  EXPECT_EQ(dlg->Row(17)->m_editable, 1);
  EXPECT_EQ(dlg->Row(4)->m_editable, 0) << "the file-size range is off";
  ASSERT_EQ(dlg->Validate(), 1);
  // Compares raw bytes, so leftovers behind a terminator or in an unused slot would fail it too.
  EXPECT_EQ(std::memcmp(&dlg->m_condition, &c, sizeof c), 0) << "shown and read back unchanged";
}

// Equal ends are refused as well as inverted ones. ISO 100 to 120 fails because both fall into
// step 2, and 1/60 to 1/250 because the first time is the longer one. A date from 1975 reads as 0.
TEST_F(CatalogDlgTest, RefusesInvertedRangesEmptyConditionsAndNames) {
  const struct {
    std::vector<std::pair<int32_t, int32_t>> choices;
    std::vector<std::pair<int32_t, std::u16string>> texts;
    const char16_t* told;
  } cases[] = {
      {{{3, 1}}, {{4, u"100000"}, {5, u"100000"}}, u"Bad range: Filelength"},
      {{{9, 2}, {16, 1}}, {{17, u"100"}, {18, u"120"}}, u"Bad range: exifISO"},
      {{{10, 1}}, {{11, u"1975-01-01"}, {12, u"2021-01-01"}}, u"Bad range: TimeRange"},
      {{{9, 2}, {19, 1}}, {{20, u"5.6"}, {21, u""}}, u"Bad range: exifFnumber"},
      {{{9, 2}, {22, 1}}, {{23, u"1/60"}, {24, u"1/250"}}, u"Bad range: exifShutter"},
      {{{6, 3}}, {{71, u"10"}, {72, u"5"}}, u"Bad range: FileShape"},
      {{}, {}, u"NoCondition"},
      {{{9, 1}}, {{13, u"Canon"}}, nullptr},  // the make is ignored without camera facts
  };
  for (const auto& c : cases) {
    Open();
    for (const auto& [id, v] : c.choices) dlg->Choose(id, v);
    for (const auto& [id, t] : c.texts) dlg->Type(id, t);
    const int ok = dlg->Validate();
    if (c.told) {
      EXPECT_EQ(ok, 0);
      ASSERT_EQ(dlg->told.size(), 1u);
      EXPECT_EQ(dlg->told[0], c.told);
    } else {
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(dlg->m_condition.slots[kSlotMake].kind, 0);
      EXPECT_EQ(dlg->m_condition.slots[kSlotCamera].value1, 0);
    }
  }
  Open();
  // The landscape choice makes the condition itself valid, which leaves the missing name as the
  // sole reason to refuse.
  dlg->Choose(6, 5);
  dlg->m_pszName.clear();
  EXPECT_EQ(dlg->Validate(), 0);
  EXPECT_EQ(dlg->told, std::vector<std::u16string>{u"NameNotSet"});
}

TEST_F(CatalogDlgTest, RangeRowsAreEditableOnlyWhileTheirChoiceIsOn) {
  Open();
  auto editable = [&](int32_t id) { return (int)dlg->Row(id)->m_editable; };
  // A sum of zero stands for all five flags being off.
  EXPECT_EQ(editable(13) + editable(16) + editable(17) + editable(71) + editable(11), 0);
  EXPECT_EQ(editable(9), 1);
  dlg->Choose(9, 2);
  dlg->Choose(16, 1);
  dlg->Choose(6, 4);
  dlg->UpdateRows();
  EXPECT_EQ(editable(13), 1);
  EXPECT_EQ(editable(17), 1);
  EXPECT_EQ(editable(20), 0);
  EXPECT_EQ(editable(71), 0) << "not landscape has no range";
  // Row 16 is still switched on, yet its range closes because the camera choice above it is off.
  dlg->Choose(9, 1);
  dlg->UpdateRows();
  EXPECT_EQ(editable(17), 0);
}

}  // namespace
