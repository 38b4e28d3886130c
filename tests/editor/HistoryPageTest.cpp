// The history panel: its rows and buttons, moving through the journal with and around the
// current tool, and the road from the replayable steps to a scheme and a batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "EditorTestSupport.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/geometry/ImageSize.h"
#include "core/QWLayer.h"
#include "editor/EditorCommands.h"
#include "editor/HistoryPage.h"

namespace {

// Records the road through the batch dialogs and answers as told.
class RecordingRoad : public HistorySchemeRoad {
 public:
  // The step objects stay with the dialog, so their algorithm ids are copied out here; whatever an
  // earlier run left is cleared first, and the canned answer takes the place of a user closing the
  // dialog.
  int RunMakeBatch(CMakeBatchDlg& dlg) override {
    makeRuns++;
    madeSteps.clear();
    for (const auto& s : dlg.m_steps) madeSteps.push_back(s->algorithmId);
    return makeAnswer;
  }
  int RunBatch(CBatchDlg& dlg) override {
    batchRuns++;
    outputFolder = dlg.m_options.folder;
    // A missing scheme is recorded as -1, which keeps it apart from a scheme without steps,
    // recorded as 0. The picture width below uses -1 the same way.
    schemeSteps = dlg.Scheme() ? (int)dlg.Scheme()->m_steps.size() : -1;
    if (!dlg.Files().empty()) {
      const BatchFileEntry& e = dlg.Files()[0];
      fileName = e.displayName;
      filePath = e.path;
      skipScheme = e.skipScheme;
      pictureWidth = e.picture ? e.picture->width : -1;
    }
    return 1;
  }
  int AskImageSizeType(uint8_t* params) override {
    sizeQuestions++;
    // The parameters arrive as raw bytes, so they are copied into a typed struct before a field is
    // read. Nothing is written back, which leaves the step's size as it was.
    ImageSizeParams p;
    std::memcpy(&p, params, sizeof p);
    askedWidths.push_back(p.width);
    // With 0 the question counts as cancelled, and the tests expect the road to end there.
    return sizeAnswer;
  }

  int makeAnswer = 1, sizeAnswer = 1;
  int makeRuns = 0, batchRuns = 0, sizeQuestions = 0, schemeSteps = 0, skipScheme = 0, pictureWidth = 0;
  std::vector<uint16_t> madeSteps;
  std::vector<int32_t> askedWidths;
  std::u16string outputFolder, fileName, filePath;
};

// A tool that keeps the id of the layer it works on and looks it up at every use.
class LayerTool : public RecordingTool {
 public:
  int Activate() override { return 1; }
  int OnMouseMove(int, POINT, POINT) override {
    // The id is looked up on each move because going through the journal can take the layer away;
    // a pointer kept from an earlier move could then dangle.
    CQWLayer* layer = FindLayer(layerId);
    if (!layer) {
      left++;
      // Leaving must be followed by a return, since there is no layer left to lock or to draw on.
      LeaveSelf();
      return 1;
    }
    // Works on the layer's pixels as a move or text tool would.
    std::lock_guard<std::recursive_mutex> g(layer->lock);
    // Flipping the lowest bit of the first channel is a real write to the pixels with hardly any
    // change; a second move flips it back.
    layer->pixels.Pixel(0, 0)[0] ^= 1;
    return 1;
  }
  // Where the journal stood when the tool was left.
  void Deactivate() override {
    RecordingTool::Deactivate();
    // A test that does not set the journal still gets the count of deactivations from the base,
    // but no recorded positions.
    if (journal) stepsAtLeave.push_back(journal->currentStep);
  }
  uint32_t layerId = 0;
  int left = 0;
  HistoryJournal* journal = nullptr;
  std::vector<int32_t> stepsAtLeave;
};

class HistoryPageTest : public EditorTest {
 protected:
  // Opens a 40 x 30 picture in a new page and puts the recording road in place before any button
  // can start a dialog. The local document may go afterwards, since the page works on a copy.
  CSEditPage* Page() {
    CQWDoc doc;
    MakeDocument(doc, PatternPicture(40, 30));
    CSEditPage* page = OpenDocument(doc);
    if (page) page->m_historyPage.m_road = &road;
    return page;
  }
  static void Push(CSEditPage* page, const char16_t* caption, int automatable, uint16_t algorithm,
                   const void* params = nullptr, int size = 0) {
    // A failed assertion here leaves just this helper, not the test that called it.
    ASSERT_TRUE(page->m_history.Push(kHistoryStructure, 0, caption, automatable, algorithm, params, size));
  }
  // A brush stroke's step: a rectangle of a layer, typed by the tool that made it.
  static void Stroke(CSEditPage* page, int layer, uint16_t tool) {
    const ImageRect r{0, 0, 4, 4};
    ASSERT_TRUE(page->m_history.Push(kHistoryRect, layer, u"Stroke", 0, tool, &r, sizeof r));
  }
  void Button(CSEditPage* page, int32_t id) {
    CSHistoryPage& h = page->m_historyPage;
    // Hands the panel the same notification its button strip would send, then delivers whatever
    // that posted, so the caller can check the outcome at once.
    h.OnNotify(SpriteMessage{&h.m_buttons, &h, SM_PANEL_ITEM_CLICKED, 0, (uint64_t)id, 0});
    Pump();
  }
  void ClickRow(CSEditPage* page, int32_t row) {
    page->m_historyPage.m_list.SelectRow(row, 1, 0);
    Pump();
  }
  // The brightest ink of a row of the drawn list.
  static int RowInk(CSHistoryPage& h, int32_t row) {
    // Two pixels at the top and bottom of the row and the first 30 columns are left out, and so
    // are pixels with alpha of 200 or less. Green serves as the brightness. A row without any such
    // pixel gives 0, so callers first check that the result is above 0.
    const int32_t rh = h.m_list.m_rowHeight.load();
    int best = 0;
    for (int32_t y = row * rh + 2; y < (row + 1) * rh - 2 && y < h.m_list.m_canvas.height; ++y)
      for (int32_t x = 30; x < h.m_list.m_canvas.width - 2; ++x) {
        const uint8_t* p = h.m_list.m_canvas.Pixel(x, y);
        if (p[3] > 200) best = std::max<int>(best, p[1]);
      }
    return best;
  }
  static int SchemeEnabled(CSEditPage* page) {
    return page->m_historyPage.m_buttons.FindItem(kHistoryButtonScheme)->enabled.load();
  }

  // Pages hold a plain pointer to this member. That works because TearDown destroys the main
  // window, and its pages with it, before the fixture's members go.
  RecordingRoad road;
};

TEST_F(HistoryPageTest, OnlyTheOpeningStepLeavesNothingToReplay) {
  CSEditPage* page = Page();
  ASSERT_NE(page, nullptr);
  CSHistoryPage& h = page->m_historyPage;
  ASSERT_EQ(h.m_list.RowCount(), 1);
  EXPECT_EQ(std::u16string(h.m_list.Row(0).node->Text()), std::u16string(LookupString(u"hisopen")));
  EXPECT_EQ(h.m_list.Row(0).node->m_icon, nullptr);
  EXPECT_EQ(h.m_list.m_selectedRow.load(), 0);
  EXPECT_EQ(SchemeEnabled(page), 0);
  PostSpriteMessage(page, SM_MENU_COMMAND, CMD_APPLY_ON_OTHERS, 0, nullptr);
  Pump();
  // Comparing the whole list also proves that the message was shown exactly once and that no other
  // question came up.
  EXPECT_EQ(EditorAnswers::asked, std::vector<std::u16string>{LookupString(u"NoAutomation")});
  EXPECT_EQ(road.makeRuns, 0);

  // A replayable step turns the button on and carries the mark.
  ImageSizeParams size;
  Push(page, u"Size", 1, ALG_IMAGE_SIZE, &size, sizeof size);
  EXPECT_EQ(SchemeEnabled(page), 1);
  EXPECT_EQ(h.m_list.Row(1).node->m_icon, &h.m_replayableMark);
  EXPECT_EQ(h.m_list.m_selectedRow.load(), 1);
}

TEST_F(HistoryPageTest, WarningsAndImageSizeQuestionsFollowTheStepsOrder) {
  ImageSizeParams size;
  // A recognisable width, checked at the end of each case to show that the question received the
  // parameters stored with the step.
  size.width = 640;
  struct Case {
    const char* name;
    std::vector<int> steps;  // 1 replayable curve, 0 not replayable, 12 an image-size step
    int sizeAnswer, warningAnswer;
    bool warned;
    int questions, makeRuns, batchRuns;
  } cases[] = {
      {"plain before replayable: no warning", {0, 1}, 1, 6, false, 0, 1, 1},
      {"replayable then plain: warning, Yes", {1, 0}, 1, 6, true, 0, 1, 1},
      {"replayable then plain: warning, No stops", {1, 0}, 1, 7, true, 0, 0, 0},
      {"one question per size step", {12, 1, 12}, 1, 6, false, 2, 1, 1},
      {"Cancel on the first size question ends everything", {12, 0, 12}, 0, 6, false, 1, 0, 0},
  };
  // In the last case the plain step after a size step would call for the warning, yet none is
  // expected: Cancel on the first question ends the road before the warning and before the second
  // question.
  for (const Case& c : cases) {
    // Assigning a fresh value clears the counters but keeps the address, so pages that already
    // point to the road stay valid.
    road = RecordingRoad{};
    road.sizeAnswer = c.sizeAnswer;
    CSEditPage* page = Page();
    ASSERT_NE(page, nullptr);
    CopyStringCut(page->m_doc.path, kDocPathUnits, u"/photos/trip/beach.jpg");
    for (int s : c.steps) {
      if (s == 12) Push(page, u"Size", 1, ALG_IMAGE_SIZE, &size, sizeof size);
      else Push(page, s ? u"Curve" : u"Paint", s, s ? 5 : 0);
    }
    EditorAnswers::asked.clear();
    // 6 answers Yes and 7 answers No.
    EditorAnswers::next = c.warningAnswer;
    Button(page, kHistoryButtonScheme);
    // The count must be exactly 1, so a warning shown twice would not pass as warned.
    const bool warned = std::count(EditorAnswers::asked.begin(), EditorAnswers::asked.end(),
                                   std::u16string(LookupString(u"NoAutomationwarning"))) == 1;
    EXPECT_EQ(warned, c.warned) << c.name;
    EXPECT_EQ(road.sizeQuestions, c.questions) << c.name;
    EXPECT_EQ(road.makeRuns, c.makeRuns) << c.name;
    EXPECT_EQ(road.batchRuns, c.batchRuns) << c.name;
    if (c.batchRuns) {
      // Size steps count as replayable too: {12, 1, 12} gives a scheme of 3 steps, while {1, 0}
      // gives 1.
      const int replayable = (int)std::count_if(c.steps.begin(), c.steps.end(), [](int s) { return s != 0; });
      EXPECT_EQ(road.schemeSteps, replayable) << c.name;
      EXPECT_EQ(road.outputFolder, u"/photos/trip/") << c.name;
      EXPECT_EQ(road.fileName, std::u16string(LookupString(u"CurrentPhoto"))) << c.name;
      EXPECT_EQ(road.filePath, u"/photos/trip/beach.jpg") << c.name;
      EXPECT_EQ(road.skipScheme, 1) << c.name;
      EXPECT_EQ(road.pictureWidth, 40) << c.name;
    }
    if (c.questions) {
      EXPECT_EQ(road.askedWidths[0], 640) << c.name;
    }
  }
}

TEST_F(HistoryPageTest, RowsAndButtonsMoveTheJournalAndDimTheUndoneSteps) {
  CSEditPage* page = Page();
  ASSERT_NE(page, nullptr);
  CSHistoryPage& h = page->m_historyPage;
  // With the opening step at index 0, three pushes put the journal at 3; two undos then lead to 1
  // and one redo to 2.
  for (const char16_t* name : {u"One", u"Two", u"Three"}) Push(page, name, 0, 0);
  ASSERT_EQ(page->m_history.currentStep, 3);
  Button(page, kHistoryButtonUndo);
  Button(page, kHistoryButtonUndo);
  EXPECT_EQ(page->m_history.currentStep, 1);
  EXPECT_EQ(h.m_list.m_selectedRow.load(), 1);
  Button(page, kHistoryButtonRedo);
  EXPECT_EQ(page->m_history.currentStep, 2);
  // Clicking an undone row redoes up to it; clicking a done one undoes.
  ClickRow(page, 3);
  EXPECT_EQ(page->m_history.currentStep, 3);
  ClickRow(page, 1);
  EXPECT_EQ(page->m_history.currentStep, 1);
  EXPECT_EQ(h.m_list.m_selectedRow.load(), 1);
  // Redo at the end and undo at the start do nothing.
  ClickRow(page, 0);
  Button(page, kHistoryButtonUndo);
  EXPECT_EQ(page->m_history.currentStep, 0);

  // Now rows 0 and 1 are done and rows 2 and 3 undone. The list is drawn by hand because no frame
  // is rendered in this test, and the full redraw makes sure that every row shows the present
  // state.
  ClickRow(page, 1);
  ASSERT_TRUE(h.m_list.EnsureCanvas());
  h.m_list.m_fullRedraw = 1;
  h.m_list.Draw(0);
  const int done = RowInk(h, 0), undone = RowInk(h, 3);
  EXPECT_GT(done, 0);
  EXPECT_GT(undone, 0);
  EXPECT_GT(done, undone + 50) << "undone steps are dimmed";
  EXPECT_GT(done, RowInk(h, 2) + 50);
}

TEST_F(HistoryPageTest, AStepOfTheCurrentToolKeepsItAndOtherMovesEndIt) {
  CSEditPage* page = Page();
  ASSERT_NE(page, nullptr);
  LayerTool tool;
  // The same id goes into the step that Stroke records, which is how a step is matched to the
  // current tool.
  tool.m_id = kToolFreePaint;
  // The global list gets a pointer to a local object, so it has to be popped before the test ends.
  g_editTools.push_back(&tool);
  // The journal becomes 0 opening, 1 curve, 2 stroke of this tool, 3 curve. Row 2 therefore keeps
  // the tool and row 1 ends it.
  Push(page, u"Curve", 1, 5);
  Stroke(page, 0, kToolFreePaint);
  Push(page, u"Curve", 1, 5);
  tool.layerId = page->m_doc.GetLayer(0)->id;
  tool.journal = &page->m_history;
  auto select = [&] { ASSERT_TRUE(page->m_toolPage.SelectTool(&tool)); };

  select();
  ClickRow(page, 2);
  EXPECT_EQ(page->m_history.currentStep, 2);
  EXPECT_EQ(page->m_view.CurrentTool(), &tool);
  EXPECT_EQ(tool.deactivated, 0);
  ClickRow(page, 1);
  EXPECT_EQ(page->m_history.currentStep, 1);
  EXPECT_EQ(page->m_view.CurrentTool(), nullptr);
  EXPECT_EQ(tool.deactivated, 1);
  // The tool is left before the journal moves, for rows and for every button.
  for (int32_t button : {kHistoryButtonRedo, kHistoryButtonUndo}) {
    select();
    const int32_t from = page->m_history.currentStep;
    Button(page, button);
    EXPECT_EQ(page->m_view.CurrentTool(), nullptr) << button;
    EXPECT_NE(page->m_history.currentStep, from) << button;
    EXPECT_EQ(tool.stepsAtLeave.back(), from) << button;
  }
  // The first leave came from the click on row 1, made while the journal stood at 2; the positions
  // recorded in all are 2, 1, 2.
  EXPECT_EQ(tool.stepsAtLeave.front(), 2);
  g_editTools.pop_back();
}

TEST_F(HistoryPageTest, AToolWhoseLayerAnUndoRemovedLeavesItself) {
  CSEditPage* page = Page();
  ASSERT_NE(page, nullptr);
  LayerTool tool;
  tool.m_id = kToolFreePaint;
  g_editTools.push_back(&tool);
  // The journal becomes 1 stroke on the background, 2 added layer, 3 stroke on that layer. Both
  // strokes carry the tool's id, so going from 3 to 1 keeps the tool while its layer disappears.
  Stroke(page, 0, kToolFreePaint);
  ImageBGRA16 more = PatternPicture(12, 8);
  ASSERT_TRUE(page->m_doc.AddLayer(&more, u"Layer", -1));
  more.Free();
  ASSERT_TRUE(page->m_history.Push(kHistoryDocument, -1, u"Add", 0, 0, nullptr, 0));
  Stroke(page, 1, kToolFreePaint);
  ASSERT_TRUE(page->m_toolPage.SelectTool(&tool));
  tool.layerId = page->m_doc.GetLayer(1)->id;
  // A first move while the layer still exists shows that the lookup works, so the later leave can
  // be put down to the undo.
  tool.OnMouseMove(1, POINT{0, 0}, POINT{1, 1});
  EXPECT_EQ(tool.left, 0);

  // Back to its first stroke: the tool stays, but the journal rebuilds without its layer.
  ClickRow(page, 1);
  EXPECT_EQ(page->m_history.currentStep, 1);
  EXPECT_EQ(page->m_doc.LayerCount(), 1);
  EXPECT_EQ(page->m_view.CurrentTool(), &tool);
  tool.OnMouseMove(1, POINT{1, 1}, POINT{2, 2});
  EXPECT_EQ(tool.left, 1);
  EXPECT_EQ(page->m_view.CurrentTool(), nullptr);
  // Once the tool has left itself, the panel's entry for no tool must be disabled as well, which
  // shows that the panel has followed the view.
  EXPECT_EQ(page->m_toolPage.m_panel.FindItem(kNoToolId)->enabled.load(), 0);
  g_editTools.pop_back();
}

}  // namespace
