// The selection commands and the stored-selection panel: "Lastarea", the radius commands,
// stored names, thumbnails and restoring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "EditorTestSupport.h"
#include "algorithms/masks/ChannelOP.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "editor/EditorCommands.h"
#include "editor/MaskPage.h"
#include "editor/SelectionCommands.h"

namespace {

// The page's one-line questions: the proposal each was asked with, and the answer.
struct Asked {
  // The hook is a plain function pointer and carries no context, so what it records and what it
  // answers live in statics shared by all tests. SetUp clears the proposals and sets ok back to 1
  // but leaves the answer, so a test sets its own answer before asking.
  static inline std::vector<std::u16string> proposals;
  static inline std::u16string answer;
  static inline int ok = 1;
  // On entry the buffer holds the proposed text. It is recorded before ok is looked at, so a
  // cancelled question still shows what was proposed.
  static int Ask(char16_t* buffer, int maxLength, const char16_t*, const char16_t*, int32_t, int32_t) {
    proposals.push_back(buffer);
    if (!ok) return 0;
    // The answer is cut to maxLength units and the terminator goes to buffer[n], so the caller's
    // buffer needs room for maxLength + 1 units.
    const size_t n = std::min<size_t>(answer.size(), (size_t)maxLength);
    std::copy(answer.begin(), answer.begin() + (ptrdiff_t)n, buffer);
    buffer[n] = 0;
    return 1;
  }
};

// Each test gets a page with a 120 x 80 document. Tests set the selection mask directly, run a
// command or a panel method, and then read the mask and the stored entries back.
class SelectionTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    // A skip in the base SetUp returns only from that function. Without this check the code below
    // would go on with nothing opened.
    if (IsSkipped()) return;
    CQWDoc doc;
    MakeDocument(doc, PatternPicture(120, 80));
    page = OpenDocument(doc);
    ASSERT_NE(page, nullptr);
    // The page and its mask panel each hold a question hook of their own. Both are replaced, so
    // neither a radius entry nor a name question waits for a user.
    page->m_askString = &Asked::Ask;
    page->m_maskPage.m_askString = &Asked::Ask;
    Asked::proposals.clear();
    Asked::ok = 1;
    // The entry is named by a looked-up text, so the tests compare with the same lookup rather
    // than with a literal.
    lastArea = LookupString(u"Lastarea");
  }
  CQWDoc& Doc() { return page->m_doc; }
  // A selection of the rectangle (value |v|) on an otherwise empty mask.
  void Select(RECT r, uint8_t v = 255) {
    // The mask is written directly, not through a command, so setting up a selection adds no
    // "Lastarea" entry. The rectangle must lie inside the document, because the rows are filled
    // without clipping.
    ImageMask8& sel = Doc().selection;
    ASSERT_EQ(sel.Create(Doc().width, Doc().height), 1);
    // Only the bytes of the rectangle are written below, so everything around it has to be zero
    // first.
    std::memset(sel.data, 0, sel.byteSize);
    // Right and bottom are exclusive: {20, 30, 60, 50} fills columns 20 to 59 and rows 30 to 49, a
    // box of 40 x 20.
    for (int32_t y = r.top; y < r.bottom; y++) std::memset(sel.Row(y) + r.left, v, (size_t)(r.right - r.left));
  }
  // The names come in list order, which is also the row order that DeleteStoredSelection and
  // RestoreSelection take.
  std::vector<std::u16string> Names() {
    std::vector<std::u16string> n;
    for (const auto& e : Doc().namedMasks) n.emplace_back(FixedText(e->name, 32));
    return n;
  }
  // The comparison is exact, case included, unlike the one made when storing. The result points
  // into the document's list, so it must not be used after that entry is deleted or replaced.
  const NamedMask* Entry(const std::u16string& name) {
    for (const auto& e : Doc().namedMasks)
      if (FixedText(e->name, 32) == name) return e.get();
    return nullptr;
  }
  CSEditPage* page = nullptr;
  std::u16string lastArea;
};

TEST_F(SelectionTest, InvertWithoutASelectionChangesNothingAndSelectAllCoversTheDocument) {
  // The counter is zeroed after the document was opened, so only the two commands below can move
  // it.
  Doc().changed = 0;
  page->SelectAllOrInvert(CMD_SELECT_INVERSE);
  EXPECT_TRUE(Doc().selection.IsEmpty());
  EXPECT_EQ(Doc().changed.load(), 0);

  page->SelectAllOrInvert(CMD_SELECT_ALL);
  ASSERT_FALSE(Doc().selection.IsEmpty());
  EXPECT_EQ(Doc().selection.width, 120);
  EXPECT_EQ(Doc().selection.height, 80);
  for (uint32_t i = 0; i < Doc().selection.byteSize; i++) ASSERT_EQ(Doc().selection.data[i], 255);
  EXPECT_EQ(Doc().changed.load(), 1);
  // Nothing was selected before: nothing to keep.
  EXPECT_TRUE(Doc().namedMasks.empty());

  page->SelectAllOrInvert(CMD_SELECT_INVERSE);
  ASSERT_FALSE(Doc().selection.IsEmpty());
  // Inverting a full mask leaves a mask of zeros that still exists. IsEmpty tells whether there is
  // a mask at all, not whether any pixel is selected.
  EXPECT_EQ(*Doc().selection.Pixel(5, 5), 0);
  ASSERT_NE(Entry(lastArea), nullptr);
  // The kept entry is the full selection from before the inversion, hence the document's width.
  EXPECT_EQ(Entry(lastArea)->mask.width, 120);
}

// Each command keeps the selection from before it as the one "Lastarea", replacing an older one.
TEST_F(SelectionTest, EveryCommandKeepsThePreviousSelectionAsLastArea) {
  const struct {
    // A null entry marks a command that asks nothing and goes through SelectAllOrInvert. The
    // others ask for a radius first and go through RunRadiusCommand.
    int32_t command;
    const char16_t* entry;
  } cases[] = {{CMD_SELECT_ALL, nullptr},         {CMD_SELECT_INVERSE, nullptr}, {CMD_SELECT_NONE, nullptr},
               {CMD_SELECT_FEATHER, u"3"},       {CMD_SELECT_EXPAND, u"2"},     {CMD_SELECT_SHRINK, u"2"},
               {CMD_SELECT_EDGE, u"2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Select(RECT{0, 0, 10, 10});
    page->SelectAllOrInvert(CMD_SELECT_NONE);  // an older "Lastarea" of 10 x 10
    // The second box differs from the first in place and size, so the checks below can tell a
    // replaced entry from the older one left standing.
    Select(RECT{20, 30, 60, 50});
    Asked::answer = c.entry ? c.entry : u"";
    if (c.entry) page->RunRadiusCommand(c.command);
    else page->SelectAllOrInvert(c.command);
    // A single name shows that the older entry was replaced and not joined by a second one.
    ASSERT_EQ(Names(), std::vector<std::u16string>{lastArea});
    const NamedMask* kept = Entry(lastArea);
    // An entry holds just the bounding box of the selection plus its offset: {20, 30, 60, 50}
    // becomes a 40 x 20 mask at (20, 30).
    EXPECT_EQ(kept->x, 20);
    EXPECT_EQ(kept->y, 30);
    EXPECT_EQ(kept->mask.width, 40);
    EXPECT_EQ(kept->mask.height, 20);
    // The next case has to begin with no selection and no entries, or its single-name check would
    // count leftovers.
    Doc().selection.Free();
    page->m_maskPage.DeleteStoredSelection(0);
  }
}

// The entry is cut to the command's limit; 0, negative and cancelled entries do nothing.
TEST_F(SelectionTest, RadiusEntriesAreLimitedAndNonPositiveOnesIgnored) {
  struct Case {
    // The radius column is what remains of the entry: "500" is cut to 256 for feathering and "100"
    // to 32 for expanding. "7px" counts as 7 because leading digits are enough, while "x9" has
    // none and gives 0.
    int32_t command;
    const char16_t* entry;
    int32_t radius;  // 0: nothing happens
  } cases[] = {{CMD_SELECT_FEATHER, u"500", 256}, {CMD_SELECT_EXPAND, u"100", 32}, {CMD_SELECT_EXPAND, u"0", 0},
               {CMD_SELECT_SHRINK, u"-5", 0},     {CMD_SELECT_FEATHER, u"x9", 0}, {CMD_SELECT_EDGE, u"7px", 7}};
  for (const Case& c : cases) {
    // The entry is narrowed unit by unit for the trace, which works because the entries are plain
    // ASCII.
    SCOPED_TRACE(std::string(c.entry, c.entry + std::char_traits<char16_t>::length(c.entry)));
    Select(RECT{40, 20, 80, 60});
    ImageMask8 before;
    // The copy is taken first because the command replaces the document's own mask.
    ASSERT_EQ(before.CopyFrom(&Doc().selection), 1);
    Asked::answer = c.entry;
    page->RunRadiusCommand(c.command);
    ImageMask8 expected;
    CChannelOP op;
    int made = 1;
    // The expected mask comes from calling the operator directly. Feathering passes half the
    // radius, so the entry "500" becomes 256 and then a blur of 128.0. Shrinking needs no branch,
    // since its one case here has radius 0.
    if (c.command == CMD_SELECT_FEATHER) made = op.BlurMask(&before, &expected, c.radius * 0.5);
    else if (c.command == CMD_SELECT_EXPAND) made = op.ExpandMask(&before, &expected, c.radius);
    else if (c.command == CMD_SELECT_EDGE) made = op.EdgeMask(&before, &expected, c.radius);
    ASSERT_EQ(made, 1);
    // With radius 0 the selection must be byte for byte what it was before the command.
    const ImageMask8& want = c.radius ? expected : before;
    ASSERT_FALSE(Doc().selection.IsEmpty());
    EXPECT_EQ(0, std::memcmp(Doc().selection.data, want.data, want.byteSize));
    // A command that ran leaves its "Lastarea" entry, while an ignored entry stores nothing.
    EXPECT_EQ(Doc().namedMasks.size(), c.radius ? 1u : 0u);
    before.Free();
    expected.Free();
    while (!Doc().namedMasks.empty()) page->m_maskPage.DeleteStoredSelection(0);
  }
  // Cancel asks nothing more.
  Select(RECT{40, 20, 80, 60});
  // The answer is still "7px" from the last case, which would be a valid radius. Only the cancel
  // keeps the command from running.
  Asked::ok = 0;
  page->RunRadiusCommand(CMD_SELECT_EXPAND);
  EXPECT_TRUE(Doc().namedMasks.empty());
}

TEST_F(SelectionTest, ShrinkingABandNarrowerThanTwiceTheRadiusDropsTheSelection) {
  // Taking 6 rows from the top and 6 from the bottom needs more than 12 rows, and this band has
  // 10, so nothing is left.
  Select(RECT{10, 10, 110, 20});  // 10 rows high
  Asked::answer = u"6";
  page->RunRadiusCommand(CMD_SELECT_SHRINK);
  EXPECT_TRUE(Doc().selection.IsEmpty());
  ASSERT_NE(Entry(lastArea), nullptr);
  // The band is still stored as it was before shrinking, although the command ended without a
  // selection.
  EXPECT_EQ(Entry(lastArea)->mask.height, 10);
  // A radius that leaves a core keeps a selection.
  Select(RECT{10, 10, 110, 30});
  // This band has 20 rows, more than twice 6, so a core survives.
  Asked::answer = u"6";
  page->RunRadiusCommand(CMD_SELECT_SHRINK);
  EXPECT_FALSE(Doc().selection.IsEmpty());
}

// ---------------------------------------------------------------------------------------
// Stored selections

TEST_F(SelectionTest, TheProposedNameFollowsTheLargestNumber) {
  const struct {
    std::vector<std::u16string> names;
    // The proposal is the largest leading number plus one, padded to two digits. "01", "02" and
    // "abc" give "03", and an empty list gives "01". In " 12 sky" the leading space is passed over
    // and 12 counts, while "-40" does not, so the result is "13".
    std::u16string proposal;
  } cases[] = {{{u"01", u"02", u"abc"}, u"03"}, {{u"7"}, u"08"}, {{}, u"01"}, {{u" 12 sky", u"-40"}, u"13"}};
  Select(RECT{0, 0, 5, 5});
  for (const auto& c : cases) {
    while (!Doc().namedMasks.empty()) page->m_maskPage.DeleteStoredSelection(0);
    // StoreSelection takes the name directly and asks nothing, so the list can be filled without
    // touching the recorded proposals.
    for (const auto& n : c.names) page->m_maskPage.StoreSelection(n.c_str());
    Asked::proposals.clear();
    // Cancelling is enough to see the proposal, and it keeps the list at the size the case gave
    // it.
    Asked::ok = 0;
    page->m_maskPage.AddNamedMask();
    ASSERT_EQ(Asked::proposals.size(), 1u);
    EXPECT_EQ(Asked::proposals[0], c.proposal);
    EXPECT_EQ(Doc().namedMasks.size(), c.names.size());
  }
}

TEST_F(SelectionTest, NamesCompareWithoutCaseAndLongOnesAreCut) {
  Select(RECT{0, 0, 5, 5});
  Asked::answer = u"Sky";
  page->m_maskPage.AddNamedMask();
  ASSERT_EQ(Names(), std::vector<std::u16string>{u"Sky"});
  // Earlier messages are dropped so that the comparison below sees just the question about the
  // existing name.
  EditorAnswers::asked.clear();
  // "SKY" is the same entry: No keeps the old one, Yes replaces it in its place.
  Select(RECT{10, 10, 30, 30});
  Asked::answer = u"SKY";
  // These are the usual message box results: 7 is No and 6 is Yes.
  EditorAnswers::next = 7;
  page->m_maskPage.AddNamedMask();
  ASSERT_EQ(EditorAnswers::asked, std::vector<std::u16string>{LookupString(u"Areaexist")});
  // The first box was 5 wide and the new selection is 20 wide, so the width tells which mask the
  // entry holds.
  EXPECT_EQ(Doc().namedMasks[0]->mask.width, 5);
  EditorAnswers::next = 6;
  page->m_maskPage.AddNamedMask();
  // Replacing also takes over the new spelling, and the list keeps its single entry.
  ASSERT_EQ(Names(), std::vector<std::u16string>{u"SKY"});
  EXPECT_EQ(Doc().namedMasks[0]->mask.width, 20);

  const std::u16string longName(35, u'n');
  page->m_maskPage.StoreSelection(longName.c_str());
  // 29 characters and two dots make 31 units, which with a terminator fill the 32-unit name field.
  EXPECT_EQ(Names().back(), std::u16string(29, u'n') + u"..");

  // Storing no selection under a name removes that entry.
  Doc().selection.Free();
  // The entry is now spelled "SKY", so this removal also relies on the comparison without case.
  page->m_maskPage.StoreSelection(u"sky");
  EXPECT_EQ(Names(), std::vector<std::u16string>{std::u16string(29, u'n') + u".."});
}

TEST_F(SelectionTest, TheThumbnailShowsWhereTheSelectionLies) {
  // The entry is built by hand and is not in the document's list. Its document size, offset and
  // mask are all that the thumbnail is checked against.
  NamedMask entry;
  entry.docWidth = 1000;
  entry.docHeight = 500;
  entry.x = 100;
  entry.y = 50;
  ASSERT_EQ(entry.mask.Create(100, 100), 1);
  std::memset(entry.mask.data, 255, entry.mask.byteSize);
  ASSERT_EQ(page->m_maskPage.MakeMaskThumbnail(&entry), 1);
  // The longer side becomes 40, so 1000 x 500 gives 40 x 20 and one thumbnail pixel stands for 25
  // document pixels.
  ASSERT_EQ(entry.picture.width, 40);
  ASSERT_EQ(entry.picture.height, 20);
  // Thumbnail columns 4..7 and rows 2..5 sample inside the box.
  for (int32_t y = 0; y < 20; y++)
    for (int32_t x = 0; x < 40; x++) {
      const uint8_t* p = entry.picture.Pixel(x, y);
      // The box covers document columns 100 to 199 and rows 50 to 149. Divided by 25 that is
      // columns 4 to 7 and rows 2 to 5.
      const uint8_t want = x >= 4 && x <= 7 && y >= 2 && y <= 5 ? 255 : 0;
      ASSERT_EQ(p[0], want) << x << "," << y;
      // The picture is opaque everywhere, also where nothing is selected.
      ASSERT_EQ(p[3], 255);
    }
  // A tall document: 40 high.
  entry.docWidth = 300;
  entry.docHeight = 600;
  // The same entry is used again, so this call also has to replace the picture left by the first
  // one. The width follows from 300 * 40 / 600 = 20.
  ASSERT_EQ(page->m_maskPage.MakeMaskThumbnail(&entry), 1);
  EXPECT_EQ(entry.picture.width, 20);
  EXPECT_EQ(entry.picture.height, 40);
}

TEST_F(SelectionTest, RestoringBringsTheEntryBackAndKeepsTheCurrentSelection) {
  // The value 200 shows that the mask's levels come back, not just its shape.
  Select(RECT{10, 10, 20, 20}, 200);
  page->m_maskPage.StoreSelection(u"box");
  Select(RECT{50, 50, 70, 60});
  page->m_maskPage.RestoreSelection(0);
  EXPECT_EQ(*Doc().selection.Pixel(15, 15), 200);
  EXPECT_EQ(*Doc().selection.Pixel(55, 55), 0);
  // Restoring row 0 stored the selection it replaced, and that entry was appended, so "Lastarea"
  // is row 1 for the next step.
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"box", lastArea}));

  // Restoring "Lastarea" itself: the entry is copied before the current selection replaces it.
  page->m_maskPage.RestoreSelection(1);
  EXPECT_EQ(*Doc().selection.Pixel(55, 55), 255);
  EXPECT_EQ(*Doc().selection.Pixel(15, 15), 0);
  ASSERT_NE(Entry(lastArea), nullptr);
  // The two have changed places: "Lastarea" now holds the box at (10, 10) that was current until
  // this restore.
  EXPECT_EQ(Entry(lastArea)->x, 10);
  EXPECT_EQ(Entry(lastArea)->mask.width, 10);

  // Rows outside the list do nothing.
  page->m_maskPage.RestoreSelection(5);
  page->m_maskPage.RestoreSelection(-1);
  EXPECT_EQ(*Doc().selection.Pixel(55, 55), 255);
}

TEST_F(SelectionTest, AnEntryFromAnotherCanvasSizeIsDeletedWithAMessage) {
  Select(RECT{10, 10, 20, 20});
  page->m_maskPage.StoreSelection(u"old");
  // An entry remembers the canvas size it was made for. Setting 60 against the document's 120
  // imitates a size change without running one.
  Doc().namedMasks[0]->docWidth = 60;  // stored before a canvas change
  Select(RECT{30, 30, 40, 40});
  EditorAnswers::asked.clear();
  page->m_maskPage.RestoreSelection(0);
  EXPECT_EQ(EditorAnswers::asked, std::vector<std::u16string>{LookupString(u"failedmaskbycavaschanged")});
  // The current selection is stored even though the restore fails, and "old" is gone from the
  // list.
  EXPECT_EQ(Names(), std::vector<std::u16string>{lastArea});
  EXPECT_EQ(Entry(lastArea)->x, 30);
  // The selection that was current has been dropped and nothing took its place. It can be found
  // only as "Lastarea".
  EXPECT_TRUE(Doc().selection.IsEmpty());
}

// The panel's list follows the entries, and its buttons the selection and the chosen row.
TEST_F(SelectionTest, PanelRowsAndButtonsFollowTheDocument) {
  CSMaskPage& panel = page->m_maskPage;
  EXPECT_EQ(panel.RefreshMasks(), 0);
  // The buttons are worked out when this is called, so it has to run again after the selection
  // changes below.
  panel.UpdateMaskButtons();
  EXPECT_FALSE(panel.m_toolBar.FindItem(kMaskButtonStore)->enabled);
  EXPECT_FALSE(panel.m_toolBar.FindItem(kMaskButtonRestore)->enabled);
  Select(RECT{10, 10, 20, 20});
  EXPECT_EQ(panel.StoreSelection(u"a"), 1);
  EXPECT_EQ(panel.StoreSelection(u"b"), 1);
  // Storing has already brought the list up to date, with no separate RefreshMasks call.
  EXPECT_EQ(panel.m_list.RowCount(), 2);
  panel.UpdateMaskButtons();
  EXPECT_TRUE(panel.m_toolBar.FindItem(kMaskButtonStore)->enabled);
  // The Delete button depends on a chosen row. The buttons are checked after Pump has delivered
  // what selecting the row set off.
  panel.m_list.SelectRow(1, 1, 0);
  Pump();
  EXPECT_TRUE(panel.m_toolBar.FindItem(kMaskButtonDelete)->enabled);
  // A double click restores its row.
  Doc().selection.Free();
  // The message is only queued here and Pump delivers it. The selection was freed before, so a
  // selected pixel afterwards can come only from the stored entry.
  PostSpriteMessage(&panel, SM_ROW_DBLCLK, 0, 0, &panel.m_list);
  Pump();
  EXPECT_EQ(*Doc().selection.Pixel(12, 12), 255);
}

}  // namespace
