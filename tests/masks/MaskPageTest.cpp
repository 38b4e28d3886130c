// The cut-out page frame: tool selection and its keys, the completion rules of OK, Cancel and
// Save, progress and re-runs, and the tool palette.
#include "MaskFrameTestSupport.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "app/Registry.h"
#include "core/PixelConvert.h"
#include "platform/KeyCodes.h"

namespace {
int PanelChecked(CPanelSprite& panel, int32_t id) {
  PanelItem* item = panel.FindItem(id);
  return item ? item->checked.load() : -1;
}
int PanelEnabled(CPanelSprite& panel, int32_t id) {
  PanelItem* item = panel.FindItem(id);
  return item ? item->enabled.load() : -1;
}
std::u16string Status(TestMaskPage* page) { return page->m_status.Text(); }
}  // namespace

class MaskPageTest : public MaskFrameTest {};

TEST_F(MaskPageTest, PaletteToolSelectsThenDeselectsAndEscapeOrARefusalKeepRules) {
  TestMaskPage* page = OpenPage(120, 80);
  ASSERT_NE(page, nullptr);
  auto& paint = MakeTool<RecordingMaskTool>();
  auto& other = MakeTool<RecordingMaskTool>();
  ASSERT_TRUE(page->m_toolPage.SetTool(1, &paint));
  CopyStringCut(paint.m_szCaption, 256, u"Paint\\nthe matte");
  ASSERT_TRUE(page->SetActiveTool(nullptr));
  CPanelSprite& palette = page->m_toolPage.m_palette;
  EXPECT_EQ(PanelEnabled(palette, kMaskFirstTool + 1), 1);
  EXPECT_EQ(PanelEnabled(palette, kMaskFirstTool), 0);  // its tool comes later

  // X through the window's key bindings clicks palette item 3021.
  dlg->OnKeyDown('X', 1, 0);
  Pump();
  EXPECT_EQ(page->m_view.Tool(), &paint);
  EXPECT_EQ(PanelChecked(palette, kMaskFirstTool + 1), 1);
  EXPECT_EQ(paint.m_pImageSet, &page->m_set);
  EXPECT_EQ(Status(page), u"Paint the matte");
  // The second click deselects.
  Send(&page->m_toolPage, SM_PANEL_ITEM_CLICKED, kMaskFirstTool + 1);
  EXPECT_EQ(page->m_view.Tool(), nullptr);
  EXPECT_EQ(PanelChecked(palette, kMaskFirstTool + 1), 0);
  EXPECT_EQ(paint.deactivated, 1);
  EXPECT_EQ(Status(page), u"");

  // Esc deselects; a refused tool leaves the current one.
  ASSERT_TRUE(page->SetActiveTool(&paint));
  page->OnKeyDown(platform::VK_ESCAPE, 1, 0);
  EXPECT_EQ(page->m_view.Tool(), nullptr);
  ASSERT_TRUE(page->SetActiveTool(&paint));
  page->refused = &other;
  EXPECT_EQ(page->SetActiveTool(&other), 0);
  EXPECT_EQ(page->m_view.Tool(), &paint);
  // A tool whose activation fails leaves no tool and an empty status line.
  other.activate = 0;
  page->refused = nullptr;
  EXPECT_EQ(page->SetActiveTool(&other), 0);
  EXPECT_EQ(page->m_view.Tool(), nullptr);
  EXPECT_EQ(Status(page), u"");
}

TEST_F(MaskPageTest, CaptionBackslashesShowAsOneBlank) {
  TestMaskPage* page = OpenPage(40, 30);
  ASSERT_NE(page, nullptr);
  const struct {
    const char16_t* caption;
    const char16_t* shown;
  } cases[] = {{u"a\\nb", u"a b"}, {u"\\tx\\\\y", u" x y"}, {u"end\\", u"end "}, {u"plain", u"plain"}};
  for (const auto& c : cases) {
    page->SetStatus(c.caption);
    EXPECT_EQ(Status(page), c.shown);
  }
}

TEST_F(MaskPageTest, CompletionRulesOfOkCancelAndSave) {
  // Cancel without a completion function asks nothing and keeps the page.
  TestMaskPage* bare = OpenPage(40, 30, nullptr);
  ASSERT_NE(bare, nullptr);
  const int pages = PageCount();
  Send(bare, SM_BUTTON_CLICKED, kMaskCancelId);
  EXPECT_TRUE(EditorAnswers::asked.empty());
  EXPECT_EQ(PageCount(), pages);
  dlg->ClosePage(bare);

  TestMaskPage* page = OpenPage(40, 30);
  ASSERT_NE(page, nullptr);
  const int open = PageCount();
  // Cancel answered No keeps the page and does not complete.
  EditorAnswers::next = 7;
  Send(page, SM_BUTTON_CLICKED, kMaskCancelId);
  ASSERT_EQ(EditorAnswers::asked.size(), 1u);
  EXPECT_EQ(EditorAnswers::asked[0], LookupString(u"cancelmatwar"));
  EXPECT_TRUE(CompletionLog::calls.empty());
  // OK whose completion answers 0 keeps the page.
  CompletionLog::answer = 0;
  Send(page, SM_BUTTON_CLICKED, kMaskOkId);
  ASSERT_EQ(CompletionLog::calls.size(), 1u);
  EXPECT_EQ(CompletionLog::calls[0], page);
  EXPECT_EQ(PageCount(), open);
  // Save with the file dialog cancelled still completes with null, and closes on non-zero.
  int asked = 0;
  static int* s_asked;
  s_asked = &asked;
  page->m_askSavePath = [](const char16_t*, std::u16string*) {
    ++*s_asked;
    return 0;
  };
  CompletionLog::answer = 1;
  Send(page, SM_BUTTON_CLICKED, kMaskSaveId);
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(CompletionLog::calls.size(), 2u);
  EXPECT_EQ(CompletionLog::calls[1], nullptr);
  EXPECT_EQ(PageCount(), open - 1);
}

TEST_F(MaskPageTest, ProgressIsClampedAndARunAskedDuringARunFollowsIt) {
  TestMaskPage* page = OpenPage(40, 30);
  ASSERT_NE(page, nullptr);
  for (auto [sent, shown] : {std::pair<int64_t, int>{150, 100}, {-5, 0}, {42, 42}}) {
    Send(page, SM_ALGORITHM_PROGRESS, (uint64_t)sent);
    EXPECT_EQ(page->m_nProgress.load(), shown) << sent;
  }
  EXPECT_EQ(MaskProgressColumns(100), 241);
  EXPECT_EQ(MaskProgressColumns(0), 0);

  page->RequestMatting();
  EXPECT_EQ(page->runs, 1);
  EXPECT_EQ(g_algorithmClient.Get().sprite, page);
  // Asked while the thread is busy: only a re-run flag and a cancel request.
  g_algorithmThread.m_bBusy = 1;
  page->RequestMatting();
  EXPECT_EQ(page->runs, 1);
  EXPECT_EQ(page->m_bRerun, 1);
  EXPECT_EQ(g_algorithmThread.m_bCancel.load(), 1);
  g_algorithmThread.m_bBusy = 0;
  g_algorithmThread.m_bCancel = 0;
  // The end of the running job (failed) reports, resets the bar and starts the asked run.
  page->m_view.m_nOriginalBlend = 256;
  Send(page, SM_ALGORITHM_PROGRESS, 1000, 0);
  EXPECT_EQ(page->runs, 2);
  EXPECT_EQ(page->m_bRerun, 0);
  EXPECT_EQ(page->m_nProgress.load(), 0);
  EXPECT_EQ(page->m_view.m_nOriginalBlend.load(), 0);
  ASSERT_EQ(EditorAnswers::asked.size(), 1u);
  EXPECT_EQ(EditorAnswers::asked[0], LookupString(u"algorithmerror"));
  g_algorithmClient.Clear();
}

TEST_F(MaskPageTest, WithCtrlHeldOnlyZAndYAct) {
  TestMaskPage* page = OpenPage(40, 30);
  ASSERT_NE(page, nullptr);
  auto& paint = MakeTool<RecordingMaskTool>();
  ASSERT_TRUE(page->m_toolPage.SetTool(1, &paint));
  // A second state to step back from.
  page->m_set.m_working.Pixel(3, 3)[3] = 0;
  ASSERT_TRUE(page->m_history.Push(kMaskStepFull, 0, nullptr));
  ASSERT_EQ(page->m_history.Current(), 1);
  headless->SetKeyDown(platform::VK_CONTROL, 1);
  for (uint32_t key : {(uint32_t)'X', (uint32_t)'S', (uint32_t)'A', platform::VK_SPACE}) page->OnKeyDown(key, 1, 0);
  Pump();
  EXPECT_EQ(page->m_view.Tool(), nullptr);
  EXPECT_EQ(page->m_view.m_nViewMode.load(), kMaskViewChecker);
  EXPECT_EQ(page->m_view.m_nOriginalBlend.load(), 0);
  page->OnKeyDown('Z', 1, 0);
  EXPECT_EQ(page->m_history.Current(), 0);
  EXPECT_EQ(page->m_set.m_working.Pixel(3, 3)[3], 0xFFFF);
  page->OnKeyDown('Y', 1, 0);
  EXPECT_EQ(page->m_history.Current(), 1);
  headless->SetKeyDown(platform::VK_CONTROL, 0);
  page->OnKeyDown('D', 1, 0);
  Pump();
  EXPECT_EQ(page->m_view.m_nViewMode.load(), kMaskViewBlackWhite);
}

// ---------------------------------------------------------------------------------------
// The palette

TEST_F(MaskPageTest, PaletteRightAfterOpeningHasNoUndoRedoAndNoResult) {
  TestMaskPage* page = OpenPage(40, 30);
  ASSERT_NE(page, nullptr);
  CPanelSprite& palette = page->m_toolPage.m_palette;
  EXPECT_EQ(page->m_history.StepCount(), 1);
  EXPECT_EQ(PanelEnabled(palette, kMaskUndo), 0);
  EXPECT_EQ(PanelEnabled(palette, kMaskRedo), 0);
  EXPECT_EQ(PanelChecked(palette, kMaskModeChecker), 1);
  EXPECT_EQ(page->m_ok.m_acceptsInput.load(), 0);
  // A changed matte enables OK; Save stays off without the opener's document.
  page->m_set.m_working.Pixel(0, 0)[3] = 0;
  ASSERT_TRUE(page->m_history.Push(kMaskStepFull, 0, nullptr));
  EXPECT_EQ(PanelEnabled(palette, kMaskUndo), 1);
  EXPECT_EQ(page->m_ok.m_acceptsInput.load(), 1);
  EXPECT_EQ(page->m_save.m_acceptsInput.load(), 0);
  Send(&page->m_toolPage, SM_PANEL_ITEM_CLICKED, kMaskUndo);
  EXPECT_EQ(PanelEnabled(palette, kMaskUndo), 0);
  EXPECT_EQ(PanelEnabled(palette, kMaskRedo), 1);
}

TEST_F(MaskPageTest, MatteModeClickedAgainRendersAgain) {
  TestMaskPage* page = OpenPage(40, 30);
  ASSERT_NE(page, nullptr);
  CMaskView& v = page->m_view;
  Send(&page->m_toolPage, SM_PANEL_ITEM_CLICKED, kMaskModeMatte);
  EXPECT_EQ(v.m_nViewMode.load(), kMaskViewMatte);
  EXPECT_EQ(Display(v)[0], 255);  // opaque matte shows white
  // The matte changes without a redraw signal; the same click shows it.
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) page->m_set.m_working.Pixel(x, y)[3] = 0;
  Send(&page->m_toolPage, SM_PANEL_ITEM_CLICKED, kMaskModeMatte);
  EXPECT_EQ(v.m_nViewMode.load(), kMaskViewMatte);
  EXPECT_EQ(Display(v)[0], 0);
  EXPECT_EQ(PanelChecked(page->m_toolPage.m_palette, kMaskModeMatte), 1);
}

TEST_F(MaskPageTest, HoldingAShowsTheOriginalPhoto) {
  TestMaskPage* page = OpenPage(40, 30);
  ASSERT_NE(page, nullptr);
  CMaskView& v = page->m_view;
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) page->m_set.m_working.Pixel(x, y)[3] = 0;
  v.Refresh();
  const std::vector<uint8_t> matte = Display(v);
  page->OnKeyDown('A', 1, 0);
  Pump();
  EXPECT_EQ(v.m_nOriginalBlend.load(), 256);
  EXPECT_EQ(PanelChecked(page->m_toolPage.m_palette, kMaskShowOriginal), 1);
  // The display is the photo itself, opaque.
  std::vector<uint8_t> shown = Display(v);
  ImageBGRA8 expect;
  ASSERT_TRUE(expect.Create(40, 30));
  ConvertBGRA16ToBGRA8(&page->m_set.m_original, &expect);
  EXPECT_TRUE(std::equal(shown.begin(), shown.end(), expect.data));
  expect.Free();
  page->OnKeyUp('A', 0);
  Pump();
  EXPECT_EQ(v.m_nOriginalBlend.load(), 0);
  EXPECT_EQ(PanelChecked(page->m_toolPage.m_palette, kMaskShowOriginal), 0);
  EXPECT_EQ(Display(v), matte);
}

TEST_F(MaskPageTest, CancelledColourPickerStillSwitchesToColourModeAndWritesTheColour) {
  WriteRegDword(u"Mask", u"BkColorR", 0x1234);
  WriteRegDword(u"Mask", u"BkColorG", 0x5678);
  WriteRegDword(u"Mask", u"BkColorB", 0x9ABC);
  TestMaskPage* page = OpenPage(40, 30);
  ASSERT_NE(page, nullptr);
  CMaskToolPage& tools = page->m_toolPage;
  static int s_picks = 0;
  s_picks = 0;
  tools.m_pickColor = [](ColorBGRA16 c) {
    ++s_picks;
    c.a = 0;
    return c;
  };
  WriteRegDword(u"Mask", u"BkColorR", 0);  // the page rewrites what it holds
  Send(&tools, SM_PANEL_ITEM_DBLCLK, kMaskModeColor);
  EXPECT_EQ(s_picks, 1);
  EXPECT_EQ(page->m_view.m_nViewMode.load(), kMaskViewColor);
  EXPECT_EQ(ReadRegDword(u"Mask", u"BkColorR", 7), 0x1234u);
  EXPECT_EQ(ReadRegDword(u"Mask", u"BkColorG", 7), 0x5678u);
  EXPECT_EQ(ReadRegDword(u"Mask", u"BkColorB", 7), 0x9ABCu);
  EXPECT_EQ(PanelChecked(tools.m_palette, kMaskModeColor), 1);
  // A chosen colour becomes the swatch of the colour button and the view's ground.
  tools.m_pickColor = [](ColorBGRA16) { return ColorBGRA16{0, 0, 0xFFFF, 0xFFFF}; };
  Send(&tools, SM_PANEL_ITEM_DBLCLK, kMaskModeColor);
  EXPECT_EQ(ReadRegDword(u"Mask", u"BkColorR", 7), 0xFFFFu);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) page->m_set.m_working.Pixel(x, y)[3] = 0;
  page->m_view.Refresh();
  const std::vector<uint8_t> d = Display(page->m_view);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[2], 255);
}
