/*
 * Drives a property list through its input calls and checks what ends up in the rows, the editor
 * and the owner's messages. Rows are added by static calls to a tree the test owns; Show() hands
 * that tree to the list and updates it, after which positions can be used for presses. A press on
 * an editable value opens a text editor or a menu, and ValidateEdit() stores or refuses the typed
 * text. Changes reach the owner as queued messages, which must be pumped before they can be read.
 */
#include "ui/controls/PropertyList.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DialogSpriteTestSupport.h"
#include "SkinTestSupport.h"
#include "SpriteTestSupport.h"
#include "ui/dialogs/MessageDlg.h"

namespace {

using namespace dialogtest;

// The teardown order matters: the list goes first, then the rows, then the owner, and only then
// does the base fixture take the window down. The references owner and list dangle once
// BeforeWindowGoes() has run.
class PropertyListTest : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    Strings()[u"Unknown"] = u"Unknown";
    Strings()[u"propUpdateErr"] = u"Not a number";
    ASSERT_EQ(owner.Create(nullptr, window.get(), 77, RECT{50, 50, 550, 450}, 1), 1);
    window->AppendRootSprite(&owner);
    ASSERT_EQ(list.Create(&owner, nullptr, 5, RECT{10, 10, 410, 310}, 2), 1);
    owner.AddChild(&list);
    list.SetBounds(10, 10, 400, 300);
  }
  void TearDown() override {
    BeforeWindowGoes();
    DialogFixture::TearDown();
  }
  void BeforeWindowGoes() {
    listPtr.reset();
    root.Clear();
    ownerPtr.reset();
  }
  // The last row added under the root.
  CPropItem* Last() { return static_cast<CPropItem*>(root.m_children.back()); }
  // Has to run before ValueOf() is used, which reads the name column and row height from the list.
  void Show() {
    list.SetRoot(&root);
    list.m_fullRedraw = 1;
    list.Update(1000);
  }
  // The text a row shows.
  std::u16string Shown(CPropItem* item) {
    item->m_valueImage.Free();
    EXPECT_EQ(list.RenderValue(item), 1);
    if (item->m_type == kPropChoice) return item->OptionName(item->m_selectedValue);
    return item->m_hasValue ? item->m_valueText : u"Unknown";
  }
  // Delivers the queue, then empties the owner's whole record, so messages with other ids are
  // dropped too. Tests also call it just to discard earlier messages, so that a later count covers
  // one action only.
  std::vector<SpriteMessage> Take(int32_t id) {
    window->PumpSpriteMessages();
    std::vector<SpriteMessage> out;
    for (const SpriteMessage& m : owner.got)
      if (m.id == id) out.push_back(m);
    owner.got.clear();
    return out;
  }
  // A point on the value of |row|.
  POINT ValueOf(int32_t row) { return POINT{list.m_nameColumn.load() + 60, row * list.m_rowHeight.load() + 10}; }
  void Press(POINT pt) {
    list.OnMouseMove(pt, 0);
    list.OnLButtonDown(pt, platform::MK_LBUTTON);
    list.OnLButtonUp(pt, 0);
  }
  // Commits |text| typed into the open editor; |refusal| is the message box text expected.
  // |typed|: key by key, so the editor's length limit applies.
  int Commit(const std::u16string& text, const std::u16string& refusal = {}, bool typed = false) {
    // SetText() bypasses the key filter; that is how a case can offer an x to a number row. For
    // typed text the editor is emptied first, so the keys don't add to the old value.
    list.m_editor.SetText(typed ? u"" : text.c_str());
    if (typed)
      for (char16_t ch : text) list.m_editor.OnChar(ch, 1, 0);
    bool boxSeen = false;
    if (!refusal.empty()) {
      // The step is queued before ValidateEdit() because that call returns only after the box is
      // closed; queued later, nothing would press Return. It writes boxSeen by reference, so it
      // must run before Commit() returns.
      Step([this, refusal, &boxSeen] {
        auto* box = TopPopupAs<CSMessageDlg>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(std::u16string(box->m_text), refusal);
        boxSeen = true;
        SendKey(platform::VK_RETURN);
      });
    }
    const int ok = list.ValidateEdit();
    EXPECT_EQ(boxSeen, !refusal.empty());
    return ok;
  }

  std::unique_ptr<Recorder> ownerPtr = std::make_unique<Recorder>();
  Recorder& owner = *ownerPtr;
  std::unique_ptr<CSPropertyList> listPtr = std::make_unique<CSPropertyList>();
  CSPropertyList& list = *listPtr;
  CTreeNode root;
};

// A value equal to the unset value, here 7 and 7, adds no row unless forced, and the forced row
// has no value. In the table 10/2500 is reduced to 1/250, 28/10 becomes 2.8, 3/10 stays a
// fraction, and a zero denominator counts as no value.
TEST_F(PropertyListTest, AddedRowsShowTheirValuesOrUnknown) {
  EXPECT_EQ(CSPropertyList::AddUIntItem(1, 7, u"Unset", &root, 7, 0), 0);
  EXPECT_TRUE(root.m_children.empty());
  ASSERT_EQ(CSPropertyList::AddUIntItem(1, 7, u"Forced", &root, 7, 1), 1);
  EXPECT_EQ(Last()->m_hasValue, 0);
  EXPECT_EQ(Shown(Last()), u"Unknown");
  EXPECT_EQ(Last()->m_parent, &root);

  struct Case {
    std::function<int()> add;
    std::u16string shown;
    uint8_t type;
  } cases[] = {
      {[&] { return CSPropertyList::AddUIntItem(2, 4000000000u, u"Big", &root, 0, 0); }, u"4000000000", kPropUnsigned},
      {[&] { return CSPropertyList::AddIntItem(3, -12, u"Bias", &root, 0, 0); }, u"-12", kPropSigned},
      {[&] { return CSPropertyList::AddDateItem(4, PropDate{2021, 3, 4, 0, 5, 6}, u"Day", &root, 0); }, u"2021-03-04",
       kPropText},
      {[&] { return CSPropertyList::AddDateItem(5, PropDate{2021, 3, 4, 9, 5, 6}, u"Taken", &root, 0); },
       u"2021-03-04 09:05:06", kPropText},
      {[&] { return CSPropertyList::AddDateItem(6, PropDate{}, u"None", &root, 1); }, u"Unknown", kPropText},
      {[&] { return CSPropertyList::AddRationalItem(7, 10, 2500, u"Exposure", &root, 0); }, u"1/250", kPropRational},
      {[&] { return CSPropertyList::AddRationalItem(8, 28, 10, u"F", &root, 0); }, u"2.8", kPropRational},
      {[&] { return CSPropertyList::AddRationalItem(9, 3, 10, u"Third", &root, 0); }, u"3/10", kPropRational},
      {[&] { return CSPropertyList::AddRationalItem(10, 0, 5, u"Zero", &root, 0); }, u"0", kPropRational},
      {[&] { return CSPropertyList::AddRationalItem(11, 1, 0, u"Bad", &root, 1); }, u"Unknown", kPropRational},
      {[&] { return CSPropertyList::AddTextItem(12, u"Canon", u"Make", &root, 0); }, u"Canon", kPropText},
      {[&] { return CSPropertyList::AddTextItem(13, nullptr, u"Model", &root, 1); }, u"Unknown", kPropText},
      {[&] { return CSPropertyList::AddEnumItem(14, u"Flash", u"Off^0|On^1", 1, &root, 0); }, u"On", kPropChoice},
  };
  // Each lambda adds its row only when called here, so Last() is the row of the current case.
  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.shown.begin(), c.shown.end()));
    ASSERT_EQ(c.add(), 1);
    EXPECT_EQ(Last()->m_type, c.type);
    EXPECT_EQ(Shown(Last()), c.shown);
  }
  // Skipped without force.
  EXPECT_EQ(CSPropertyList::AddTextItem(20, u"", u"Empty", &root, 0), 0);
  EXPECT_EQ(CSPropertyList::AddDateItem(21, PropDate{}, u"No day", &root, 0), 0);
  EXPECT_EQ(CSPropertyList::AddRationalItem(22, 1, 0, u"No value", &root, 0), 0);
  EXPECT_EQ(CSPropertyList::AddEnumItem(23, u"No choice", u"A^1", -1, &root, 0), 0);

  // A long text is cut to the row's 256 units, and the shown value to the column.
  const std::u16string longText(300, u'w');
  ASSERT_EQ(CSPropertyList::AddTextItem(30, longText.c_str(), u"Notes", &root, 0), 1);
  EXPECT_EQ(std::u16string(Last()->m_valueText), longText.substr(0, 253) + u"..");
  Show();
  EXPECT_EQ(Last()->m_valueCut, 1);
  EXPECT_LE(Last()->m_valueImage.width, list.Width() - list.m_nameColumn.load() - 40);
  // A deeper row's value still ends inside the list.
  auto* group = new CPropItem(0, u"Group");
  group->m_parent = &root;
  root.m_children.push_back(group);
  group->m_expanded = 1;
  ASSERT_EQ(CSPropertyList::AddTextItem(31, longText.c_str(), u"Deep", group, 0), 1);
  auto* deep = static_cast<CPropItem*>(group->m_children[0]);
  ASSERT_EQ(list.RenderValue(deep), 1);
  EXPECT_EQ(deep->m_valueCut, 1);
  // Where the value starts: past the name column, then two indents because the row lies two levels
  // below the root, then 16 + 5. The cut has to allow for this depth, or the image would pass the
  // right edge.
  const int32_t valueLeft = list.m_nameColumn.load() + 1 + 2 * kTreeIndent + 16 + 5;
  EXPECT_LE(valueLeft + deep->m_valueImage.width, list.Width());
}

// Parts are split at the bar and each needs a caret before its value. The part "broken" has none
// and ends the parse, so Late^3 is not taken and four options remain; the value -1000 marks a
// separator. Each parse replaces the options of the one before.
TEST_F(PropertyListTest, OptionsParseWithSeparatorsAndCuts) {
  CPropItem item(1, u"x");
  EXPECT_EQ(item.ParseOptions(u"Off^0|On^1|-^-1000|Auto^2|broken|Late^3"), 4);
  ASSERT_EQ(item.m_options.size(), 4u);
  EXPECT_EQ(item.m_options[2].value, kPropSeparator);
  EXPECT_EQ(std::u16string(item.m_options[3].name), u"Auto");
  EXPECT_EQ(item.m_options[3].value, 2);
  const std::u16string longName(70, u'n');
  EXPECT_EQ(item.ParseOptions((longName + u"^5").c_str()), 1);
  EXPECT_EQ(std::u16string(item.m_options[0].name), longName.substr(0, 61) + u"..");
  EXPECT_EQ(item.ParseOptions(u"no caret"), 0);
}

// A choice row opens the list's popup menu instead of the text editor; this is edit mode 2. A
// separator takes up a menu position as well, so Auto is item 3 although its value is 2.
TEST_F(PropertyListTest, AChoiceMenuSetsTheSelectedValue) {
  ASSERT_EQ(CSPropertyList::AddEnumItem(3, u"Flash", u"Off^0|On^1|-^-1000|Auto^2", 0, &root, 0), 1);
  Last()->m_editable = 1;
  Show();
  Press(ValueOf(0));
  EXPECT_EQ(list.m_editMode, 2);
  EXPECT_EQ(list.m_activeEditor, nullptr);
  ASSERT_EQ(list.m_menu.ItemCount(), 4);
  EXPECT_EQ(list.m_menu.Item(2)->separator, 1);
  EXPECT_EQ(list.m_menu.Item(3)->commandId, 1002);
  EXPECT_EQ(window->TopPopup(), &list.m_menu);
  Take(SM_PROPERTY_CHANGED);

  list.OnNotify(SpriteMessage{&list.m_menu, &list, SM_MENU_COMMAND, 0, 1002, 0});
  EXPECT_EQ(Last()->m_selectedValue, 2);
  EXPECT_EQ(std::u16string(Last()->m_valueText), u"Auto");
  const auto changed = Take(SM_PROPERTY_CHANGED);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].lParam, (int64_t)(intptr_t)Last());
  EXPECT_EQ(changed[0].sender, nullptr);
}

// Edit mode 1 opens the text editor and mode 3 opens nothing, as for the rows with m_limitA or
// m_limitB set. The filter judges single characters, not the finished value: typing 1a2- leaves
// 12-, and whether that is a number is decided on commit.
TEST_F(PropertyListTest, EditorsFilterByType) {
  CSPropertyList::AddUIntItem(1, 5, u"Count", &root, 0, 0);
  CSPropertyList::AddRationalItem(2, 1, 4, u"Time", &root, 0);
  CSPropertyList::AddTextItem(3, u"abc", u"Label", &root, 0);
  CSPropertyList::AddUIntItem(4, 1500, u"Narrow", &root, 0, 0);
  static_cast<CPropItem*>(root.m_children[3])->m_limitA = 1000;
  CSPropertyList::AddIntItem(5, 2, u"Narrow signed", &root, 0, 0);
  static_cast<CPropItem*>(root.m_children[4])->m_limitB = 10;
  for (CTreeNode* n : root.m_children) static_cast<CPropItem*>(n)->m_editable = 1;
  Show();

  struct Case {
    int32_t row;
    int mode;
    std::u16string typed, kept;
  } cases[] = {
      {0, 1, u"1a2-", u"12-"}, {1, 1, u"1/x2.5", u"1/2.5"}, {2, 1, u"d\u00e9f", u"df"}, {3, 3, u"", u""},
      {4, 3, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    list.BeginEdit(-1);
    list.BeginEdit(c.row);
    EXPECT_EQ(list.m_editMode, c.mode);
    if (c.mode != 1) {
      EXPECT_EQ(list.m_activeEditor, nullptr);
      EXPECT_FALSE(list.m_editor.m_visible.load());
      continue;
    }
    ASSERT_EQ(list.m_activeEditor, &list.m_editor);
    EXPECT_TRUE(list.m_editor.m_visible.load());
    list.m_editor.SetText(u"");
    for (char16_t ch : c.typed) list.m_editor.OnChar(ch, 1, 0);
    EXPECT_EQ(std::u16string(list.m_editor.GetText()), c.kept);
  }
  list.m_editor.SetText(u"abc");
  list.BeginEdit(-1);
}

// A refusal returns 0, shows a box and leaves the row's text alone; a stored value replaces the
// text and drops the rendered image.
TEST_F(PropertyListTest, CommitsStoreOrRefuseAndKeepTheOldValue) {
  Strings()[u"dlgUpdateRange"] = u"From %d to %d, not %d";
  CSPropertyList::AddUIntItem(1, 5, u"Count", &root, 0, 0);
  CSPropertyList::AddRationalItem(2, 1, 4, u"Time", &root, 0);
  CSPropertyList::AddTextItem(3, u"abc", u"Label", &root, 0);
  for (CTreeNode* n : root.m_children) static_cast<CPropItem*>(n)->m_editable = 1;
  Show();

  // The cases build on each other, so their order counts: row 0 holds 5 until +42 is stored, and
  // the refusal of 16777215, one past the upper end, must then leave 42.
  struct Case {
    int32_t row;
    std::u16string typed, refusal, stored;
    bool byKeys = false;
  } cases[] = {
      {0, u"-5", u"From 0 to 16777214, not -5", u"5"},
      {0, u"x", u"Not a number", u"5"},
      {0, u"+42", u"", u"42"},
      {0, u"16777215", u"From 0 to 16777214, not 16777215", u"42"},
      {1, u"1/250", u"", u"1/250"},
      {1, u"2.8", u"", u"2.8"},
      {1, u"0", u"", u"0"},
      {1, u"", u"Not a number", u"0"},
      {1, u"3/0", u"Not a number", u"0"},
      // The editor takes 255 of 300 typed units; the row keeps 253 and "..".
      {2, std::u16string(300, u'z'), u"", std::u16string(253, u'z') + u"..", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed.begin(), c.typed.begin() + std::min<size_t>(c.typed.size(), 12)));
    list.BeginEdit(c.row);
    auto* item = static_cast<CPropItem*>(root.m_children[(size_t)c.row]);
    // A one pixel image serves as a marker: a stored value must clear it so that the row is drawn
    // with the new text, a refused one must leave it.
    item->m_valueImage.Create(1, 1);
    EXPECT_EQ(Commit(c.typed, c.refusal, c.byKeys), c.refusal.empty() ? 1 : 0);
    EXPECT_EQ(std::u16string(item->m_valueText), c.stored);
    EXPECT_EQ(item->m_valueImage.IsEmpty(), c.refusal.empty()) << "a stored value is rendered again";
    // ValidateEdit() leaves the editor open, so the test takes the edit down by hand; otherwise
    // the next BeginEdit() would meet an edit still in progress.
    list.m_activeEditor->ShowSprite(0);
    list.m_activeEditor = nullptr;
    list.m_editedRow = nullptr;
  }
  Take(SM_PROPERTY_CHANGED);
  // Without an edited row there is nothing to refuse, yet the owner hears of it.
  EXPECT_EQ(list.ValidateEdit(), 1);
  const auto changed = Take(SM_PROPERTY_CHANGED);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].lParam, 0);
}

// Only the value column of an editable row opens the editor. The second press on the same value
// commits and closes without opening it again, and sends a single message.
TEST_F(PropertyListTest, PressesOpenEditableValuesAndASecondPressCommits) {
  CSPropertyList::AddTextItem(1, u"Anna", u"Artist", &root, 0);
  CSPropertyList::AddTextItem(2, u"Fixed", u"Software", &root, 0);
  CPropItem* artist = static_cast<CPropItem*>(root.m_children[0]);
  artist->m_editable = 1;
  Show();

  Press(ValueOf(1));  // read only
  EXPECT_EQ(list.m_editedRow, nullptr);
  Press(POINT{40, 10});  // the name column of an editable row
  EXPECT_EQ(list.m_editedRow, nullptr);

  Press(ValueOf(0));
  ASSERT_EQ(list.m_activeEditor, &list.m_editor);
  EXPECT_EQ(list.m_editedRow, artist);
  EXPECT_EQ(std::u16string(list.m_editor.GetText()), u"Anna");
  const RECT b = list.m_editor.Bounds();
  EXPECT_EQ(b.left, list.m_nameColumn.load() + 1 + kTreeIndent);
  EXPECT_EQ(b.right, list.Width() - 17);
  EXPECT_EQ(window->FocusSprite(), &list.m_editor);
  EXPECT_EQ(list.m_coveredRow.load(), artist) << "the editor replaces the drawn value";

  list.m_editor.SetText(u"Berta");
  Take(SM_PROPERTY_CHANGED);
  Press(ValueOf(0));
  EXPECT_EQ(std::u16string(artist->m_valueText), u"Berta");
  EXPECT_EQ(list.m_editedRow, nullptr);
  EXPECT_EQ(list.m_activeEditor, nullptr);
  EXPECT_FALSE(list.m_editor.m_visible.load());
  EXPECT_EQ(list.m_coveredRow.load(), nullptr);
  EXPECT_EQ(Take(SM_PROPERTY_CHANGED).size(), 1u);

  // A press elsewhere also commits.
  Press(ValueOf(0));
  list.m_editor.SetText(u"Clara");
  Press(POINT{40, 30});
  EXPECT_EQ(std::u16string(artist->m_valueText), u"Clara");
  EXPECT_EQ(list.m_editedRow, nullptr);
}

// A property inside an expanded group counts as a list row of its own, so the group and its child
// give two rows.
TEST_F(PropertyListTest, GroupRowsAndPropertyRowsDraw) {
  auto* group = new CPropItem(0, u"Camera");
  group->m_parent = &root;
  root.m_children.push_back(group);
  CSPropertyList::AddTextItem(1, u"Canon", u"Make", group, 0);
  static_cast<CPropItem*>(group->m_children[0])->m_editable = 1;
  group->m_expanded = 1;
  Show();
  ASSERT_EQ(list.RowCount(), 2);
  const auto* make = static_cast<CPropItem*>(group->m_children[0]);
  EXPECT_FALSE(make->m_valueImage.IsEmpty());
  EXPECT_EQ(make->m_valuePos.x, list.m_nameColumn.load() + 1 + 2 * kTreeIndent + 16 + 5);
  // The line under every property row.
  const int32_t under = 2 * list.m_rowHeight.load();
  EXPECT_EQ(PixelWord(list.m_canvas, 5, under), MakeColorWord(32, 32, 32));
  // The pencil sits at the right of an editable value.
  bool pencil = false;
  // Looks along one line ten pixels above the row's lower edge; a single pixel that isn't
  // transparent is enough.
  for (int32_t x = list.Width() - 32; x < list.Width() - 32 + list.m_pencil.width; ++x)
    pencil |= list.m_canvas.Pixel(x, under - 10)[3] != 0;
  EXPECT_TRUE(pencil);
}

}  // namespace
