// The one-click commands: what each changes and the step it records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "EditorTestSupport.h"
#include "algorithms/framework/ReplayableSteps.h"
#include "algorithms/framework/ToneLut.h"
#include "app/AlgorithmSink.h"
#include "app/AppText.h"
#include "editor/EditorCommands.h"
#include "editor/QuickCommands.h"
#include "platform/Text.h"

namespace {

class QuickCommandsTest : public EditorTest {
 protected:
  // A page on a two-layer document: a 60 x 40 background and a 20 x 10 layer at (20, 15).
  CSEditPage* TwoLayers() {
    CQWDoc doc;
    ImageBGRA16 bottom = PatternPicture(60, 40);
    ImageBGRA16 upper = PatternPicture(20, 10, 0xFFFF, 3);
    doc.AddLayer(&bottom, u"Background", -1);
    doc.AddLayer(&upper, u"Upper", -1);
    bottom.Free();
    upper.Free();
    return OpenPage(doc);
  }
  // Without the window's start-up sequence, whose timer a progress box's loop would run.
  CSEditPage* OpenPage(const CQWDoc& doc) {
    if (!dlg) {
      Open();
      dlg->PlatformWindow()->KillTimer(kStartupTimerId);
    }
    return OpenDocument(doc);
  }
  void StartThread() {
    InstallAlgorithmSink();
    if (!g_algorithmThread.m_szProgramFolder[0])
      std::memcpy(g_algorithmThread.m_szProgramFolder, u"/opt/quorvane/", sizeof(u"/opt/quorvane/"));
    ASSERT_EQ(g_algorithmThread.Start(4), 1);
  }
  static const HistoryStep& Last(CSEditPage* page) { return page->m_history.steps.back(); }
  static std::u16string Caption(const HistoryStep& s) { return std::u16string(FixedText(s.caption, 32)); }
};

TEST_F(QuickCommandsTest, RotatingTurnsTheUpperLayerAloneOrTheWholeDocument) {
  CSEditPage* page = TwoLayers();
  ASSERT_NE(page, nullptr);
  CQWDoc& doc = page->m_doc;
  // With the upper layer current only it turns, at its offset.
  page->RunCommand(CMD_ROTATE_RIGHT);
  EXPECT_EQ(doc.GetLayer(1)->pixels.width, 10);
  EXPECT_EQ(doc.GetLayer(1)->pixels.height, 20);
  EXPECT_EQ(doc.GetLayer(1)->x, 20);
  EXPECT_EQ(doc.width, 60);
  EXPECT_EQ(Last(page).kind, kHistoryLayer);
  EXPECT_EQ(Last(page).automatable, 1);
  EXPECT_EQ(Last(page).algorithmId, ALG_ROTATE_RIGHT);
  EXPECT_EQ(Caption(Last(page)), LookupString(u"hisRR"));

  // With the background current the document turns with its selection and stored selections.
  doc.SetCurrentLayer(0);
  ASSERT_EQ(doc.selection.Create(60, 40), 1);
  std::memset(doc.selection.data, 0, doc.selection.byteSize);
  *doc.selection.Pixel(0, 0) = 255;
  page->m_maskPage.StoreSelection(u"corner");
  page->RunCommand(CMD_ROTATE_LEFT);
  EXPECT_EQ(doc.width, 40);
  EXPECT_EQ(doc.height, 60);
  EXPECT_EQ(doc.selection.width, 40);
  EXPECT_EQ(*doc.selection.Pixel(0, 59), 255);
  ASSERT_EQ(doc.namedMasks.size(), 1u);
  EXPECT_EQ(doc.namedMasks[0]->y, 59);
  EXPECT_EQ(Last(page).kind, kHistoryDocument);
  EXPECT_EQ(Last(page).algorithmId, ALG_ROTATE_LEFT);
}

// The automatic adjustments change the whole layer whatever the selection, and stay replayable.
TEST_F(QuickCommandsTest, AutoLevelsIgnoresTheSelectionAndStaysAutomatable) {
  const struct {
    int32_t command;
    uint16_t step;
    uint8_t linear;
  } cases[] = {{CMD_AUTO_LEVEL, ALG_AUTO_LEVELS, 0},
               {CMD_AUTO_LEVEL_16, ALG_AUTO_LEVELS, 1},
               {CMD_AUTO_CONTRAST, ALG_AUTO_CONTRAST, 0},
               {CMD_AUTO_CONTRAST_16, ALG_AUTO_CONTRAST, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // A dull picture: every sample in the middle third.
    ImageBGRA16 dull = PatternPicture(50, 30);
    for (uint32_t i = 0; i < dull.pixelCount * 4; i++)
      if (i % 4 != 3) dull.Pixels()[i] = (uint16_t)(20000 + dull.Pixels()[i] % 20000);
    CQWDoc doc;
    MakeDocument(doc, dull);
    CSEditPage* page = OpenPage(doc);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->m_doc.selection.Create(50, 30), 1);
    std::memset(page->m_doc.selection.data, 0, page->m_doc.selection.byteSize);
    *page->m_doc.selection.Pixel(1, 1) = 255;
    ImageBGRA16 before;
    ASSERT_EQ(before.CopyFrom(&page->m_doc.GetLayer(0)->pixels), 1);
    page->RunCommand(c.command);
    // A pixel far from the selection changed too.
    EXPECT_NE(0, std::memcmp(page->m_doc.GetLayer(0)->pixels.Pixel(40, 20), before.Pixel(40, 20), 6));
    ASSERT_EQ(page->m_history.steps.size(), 2u);
    EXPECT_EQ(Last(page).automatable, 1);
    EXPECT_EQ(Last(page).algorithmId, c.step);
    ASSERT_EQ(Last(page).paramSize, 1);
    EXPECT_EQ(Last(page).Params()[0], c.linear);
    before.Free();
  }
}

// Quick sharpen goes through the progress box: only the selected part changes and the step is
// then not replayable; without a selection it is, with its 304-byte record.
TEST_F(QuickCommandsTest, QuickSharpenThroughASelectionIsNotAutomatable) {
  StartThread();
  for (const bool selected : {true, false}) {
    SCOPED_TRACE(selected);
    CQWDoc doc;
    MakeDocument(doc, PatternPicture(64, 48));
    CSEditPage* page = OpenPage(doc);
    ASSERT_NE(page, nullptr);
    if (selected) {
      ASSERT_EQ(page->m_doc.selection.Create(64, 48), 1);
      std::memset(page->m_doc.selection.data, 0, page->m_doc.selection.byteSize);
      for (int32_t y = 0; y < 10; y++) std::memset(page->m_doc.selection.Row(y), 255, 10);
    }
    ImageBGRA16 before;
    ASSERT_EQ(before.CopyFrom(&page->m_doc.GetLayer(0)->pixels), 1);
    page->RunCommand(CMD_SHARPEN);
    const ImageBGRA16& after = page->m_doc.GetLayer(0)->pixels;
    ASSERT_EQ(page->m_history.steps.size(), 2u);
    EXPECT_NE(0, std::memcmp(after.Pixel(5, 5), before.Pixel(5, 5), 6));
    EXPECT_EQ(std::memcmp(after.Pixel(40, 30), before.Pixel(40, 30), 8) == 0, selected);
    const HistoryStep& step = Last(page);
    EXPECT_EQ(Caption(step), LookupString(u"hisSharpen"));
    EXPECT_EQ(step.automatable, selected ? 0 : 1);
    // The journal keeps the record of replayable steps only.
    if (selected) {
      before.Free();
      continue;
    }
    EXPECT_EQ(step.algorithmId, ALG_SHARPEN);
    ASSERT_EQ(step.paramSize, kSharpenStepBytes);
    const uint8_t* p = step.Params();
    EXPECT_EQ(p[0] | p[1] << 8, 40);
    double sigma = 0;
    std::memcpy(&sigma, p + 8, 8);
    EXPECT_EQ(sigma, 0.8);
    int32_t amount = 0;
    std::memcpy(&amount, p + 16, 4);
    EXPECT_EQ(amount, 30);
    for (int i = 24; i < 32; i++) EXPECT_EQ(p[i], 0) << i;
    // The compact curve: 0 at both ends, the plateau's 16000 at input 32512 (sample 69).
    EXPECT_EQ(p[40] | p[41] << 8, 0);
    EXPECT_EQ(p[40 + 2 * 131] | p[41 + 2 * 131] << 8, 0);
    EXPECT_NEAR(p[40 + 2 * 69] | p[41 + 2 * 69] << 8, 16000, 400);
    // The step replays to the picture (its curve stored in compact form, so within a few levels).
    {
      ImageBGRA16 replayed;
      ReplayTarget target;
      target.source = &before;
      target.dest = &replayed;
      ASSERT_EQ(ReplayAlgorithmStep(ALG_SHARPEN, p, (uint32_t)step.paramSize, target), 1);
      ASSERT_EQ(replayed.byteSize, after.byteSize);
      int worst = 0;
      for (uint32_t i = 0; i < after.pixelCount * 4; i++)
        worst = std::max(worst, std::abs((int)replayed.Pixels()[i] - (int)after.Pixels()[i]));
      EXPECT_LE(worst, 256);
      replayed.Free();
    }
    before.Free();
  }
}

TEST_F(QuickCommandsTest, BlurAndEdgeStepsCarryTheirBareDouble) {
  StartThread();
  const struct {
    int32_t command;
    uint16_t step;
    double value;
    const char16_t* caption;
  } cases[] = {{CMD_BLUR, ALG_GAUSS_BLUR, 0.8, u"menuBlur"}, {CMD_EDGE_SHRINK, ALG_RES_ENHANCE, 1.6, u"hisEdgeShrink"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    CQWDoc doc;
    MakeDocument(doc, PatternPicture(40, 30));
    CSEditPage* page = OpenPage(doc);
    ASSERT_NE(page, nullptr);
    page->RunCommand(c.command);
    ASSERT_EQ(page->m_history.steps.size(), 2u);
    EXPECT_EQ(Last(page).algorithmId, c.step);
    EXPECT_EQ(Last(page).automatable, 1);
    EXPECT_EQ(Caption(Last(page)), LookupString(c.caption));
    ASSERT_EQ(Last(page).paramSize, 8);
    double v = 0;
    std::memcpy(&v, Last(page).Params(), 8);
    EXPECT_EQ(v, c.value);
  }
}

TEST_F(QuickCommandsTest, SmartEraseNeedsASelection) {
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(40, 30));
  CSEditPage* page = OpenPage(doc);
  ASSERT_NE(page, nullptr);
  EditorAnswers::asked.clear();
  page->RunCommand(CMD_SMART_ERASE);
  EXPECT_EQ(EditorAnswers::asked, std::vector<std::u16string>{LookupString(u"smartEraseNeedSelection")});
  EXPECT_EQ(page->m_history.steps.size(), 1u);
}

}  // namespace
