// The editor page: swapping out and in, the close question, the keys, and the commands of the
// view's bars that act on the document.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "EditorTestSupport.h"
#include "app/AppText.h"
#include "app/Registry.h"
#include "editor/EditorCommands.h"
#include "platform/KeyCodes.h"
#include "platform/Text.h"

namespace {

// A page whose save panel answers as told.
class SavingPage : public CSEditPage {
 public:
  using CSEditPage::CSEditPage;
  int RunSavePanel() override {
    saves++;
    return saveWorks;
  }
  int saveWorks = 0, saves = 0;
};

bool SamePixels(const ImageBGRA16& a, const ImageBGRA16& b) {
  return a.width == b.width && a.height == b.height && std::memcmp(a.data, b.data, a.byteSize) == 0;
}

}  // namespace

class EditPageTest : public EditorTest {
 protected:
  // A document with a background, a floating text layer and a selection.
  void RichDocument(CQWDoc& doc) {
    MakeDocument(doc, PatternPicture(300, 200));
    auto text = std::make_unique<CTextLayer>();
    text->pixels = PatternPicture(60, 40, 0x7FFF, 3);
    std::memcpy(text->text, u"Hello", 12);
    text->opacity = 180;
    text->blendMode = 5;
    ASSERT_TRUE(doc.InsertLayer(std::move(text), -1, 20, 30));
    ASSERT_TRUE(doc.selection.Create(300, 200));
    for (uint32_t i = 0; i < doc.selection.byteSize; ++i) doc.selection.data[i] = (uint8_t)(i * 7);
  }
  // Adds a page of |T| on a copy of |doc| the way the main window does.
  template <class T>
  T* AddPage(const CQWDoc& doc) {
    if (!dlg) Open();
    auto* page = new T(u"Test");
    EXPECT_TRUE(page->m_doc.CopyFrom(&doc));
    EXPECT_GE(dlg->m_tabFrame.AddPage(page), 0);
    dlg->m_tabFrame.SelectPage(page, 0);
    EXPECT_TRUE(page->m_history.Push(kHistoryDocument, -1, u"Open", 0, 0, nullptr, 0));
    return page;
  }
};

TEST_F(EditPageTest, PagesSwapOutAndBackExactly) {
  CQWDoc doc;
  RichDocument(doc);
  CSEditPage* a = OpenDocument(doc);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(a->m_maskPage.StoreSelection(u"Kept"));
  CQWDoc original;
  ASSERT_TRUE(original.CopyFrom(&a->m_doc));
  const uint32_t textId = a->m_doc.GetLayer(1)->id;

  CQWDoc other;
  MakeDocument(other, PatternPicture(50, 50));
  CSEditPage* b = OpenDocument(other);
  ASSERT_NE(b, a);
  EXPECT_EQ(a->m_doc.LayerCount(), 0);  // A lives in its swap file now
  ASSERT_NE(a->m_szSwapFile[0], 0);
  EXPECT_TRUE(a->m_view.m_picture.IsEmpty());

  ASSERT_TRUE(dlg->m_tabFrame.SelectPage(a, 0));
  EXPECT_EQ(b->m_doc.LayerCount(), 0);
  ASSERT_EQ(a->m_doc.LayerCount(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(SamePixels(a->m_doc.GetLayer(i)->pixels, original.GetLayer(i)->pixels)) << i;
  auto* text = dynamic_cast<CTextLayer*>(a->m_doc.GetLayer(1));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text->text), u"Hello");
  EXPECT_EQ(text->x, 20);
  EXPECT_EQ(text->opacity, 180);
  EXPECT_EQ(text->blendMode, 5);
  EXPECT_EQ(text->id, textId);  // the journal still finds it
  EXPECT_EQ(std::memcmp(a->m_doc.selection.data, original.selection.data, original.selection.byteSize), 0);
  ASSERT_EQ(a->m_doc.namedMasks.size(), 1u);
  EXPECT_EQ(std::u16string(a->m_doc.namedMasks[0]->name), u"Kept");
  EXPECT_FALSE(a->m_view.m_picture.IsEmpty());
  // Undo still works on the swapped document.
  a->m_doc.GetLayer(1)->opacity = 10;
  ASSERT_TRUE(a->m_history.Push(kHistoryStructure, 1, u"Opacity", 0, 0, nullptr, 0));
  ASSERT_TRUE(a->m_history.GoTo(0, 1));
  EXPECT_EQ(a->m_doc.GetLayer(1)->opacity, 180);
}

TEST_F(EditPageTest, AnUnreadableSwapFileIsRebuiltFromTheJournal) {
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(120, 80));
  CSEditPage* a = OpenDocument(doc);
  CQWDoc other;
  MakeDocument(other, PatternPicture(40, 40));
  CSEditPage* b = OpenDocument(other);
  ASSERT_NE(a->m_szSwapFile[0], 0);
  std::filesystem::resize_file(platform::ToUtf8(a->m_szSwapFile), 20);
  ASSERT_TRUE(dlg->m_tabFrame.SelectPage(a, 0));
  EXPECT_EQ(dlg->m_tabFrame.CurrentPage(), a);
  ASSERT_EQ(a->m_doc.LayerCount(), 1);
  EXPECT_EQ(a->m_doc.GetLayer(0)->pixels.width, 120);

  // With the journal gone as well the page refuses and the frame stays where it was.
  ASSERT_TRUE(dlg->m_tabFrame.SelectPage(b, 0));
  std::filesystem::resize_file(platform::ToUtf8(a->m_szSwapFile), 20);
  std::filesystem::resize_file(platform::ToUtf8(a->m_history.filePath), 0);
  EXPECT_FALSE(dlg->m_tabFrame.SelectPage(a, 0));
  EXPECT_EQ(dlg->m_tabFrame.CurrentPage(), b);
  EXPECT_EQ(b->m_doc.LayerCount(), 1);  // B kept its document
}

TEST_F(EditPageTest, CloseAsksOnlyAboutUnsavedSteps) {
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(64, 48));
  SavingPage* page = AddPage<SavingPage>(doc);
  // Untouched: no question.
  EXPECT_TRUE(page->QueryClose());
  EXPECT_TRUE(EditorAnswers::asked.empty());
  // A step undone back to the saved one: no question either.
  ASSERT_TRUE(page->m_history.Push(kHistoryDocument, -1, u"Edit", 0, 0, nullptr, 0));
  ASSERT_TRUE(page->m_history.GoTo(0, 1));
  EXPECT_TRUE(page->QueryClose());
  EXPECT_TRUE(EditorAnswers::asked.empty());
  ASSERT_TRUE(page->m_history.GoTo(1, 1));

  struct Case {
    int answer, saveWorks, closes, saves;
  } cases[] = {{7, 0, 1, 0}, {6, 0, 0, 1}, {6, 1, 1, 1}};
  for (const Case& c : cases) {
    EditorAnswers::asked.clear();
    EditorAnswers::next = c.answer;
    page->saveWorks = c.saveWorks;
    page->saves = 0;
    page->m_nSavedStep = 0;
    EXPECT_EQ(page->QueryClose(), c.closes) << c.answer << c.saveWorks;
    EXPECT_EQ(page->saves, c.saves);
    ASSERT_EQ(EditorAnswers::asked.size(), 1u);
    EXPECT_EQ(EditorAnswers::asked[0], LookupString(u"onclosesave"));
  }
  EXPECT_EQ(page->m_nSavedStep, 1);  // the save that went through
}

TEST_F(EditPageTest, APlugInPageAsksToHandBackAndClosesEitherWay) {
  Open();
  dlg->m_startMode = 1;
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(64, 48));
  CSEditPage* page = OpenDocument(doc);
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->m_bPluginMode);
  // One wide button hands the result back; the photo commands are not there.
  EXPECT_NE(page->m_view.m_toolBar.FindItem(kEditPluginApply), nullptr);
  for (int32_t id : {kEditSave, kEditWizard, kEditInfo, kEditPrint, kEditAddImage})
    EXPECT_EQ(page->m_view.m_toolBar.FindItem(id), nullptr) << id;
  for (int32_t command : {CMD_SAVE, CMD_WIZARD, CMD_PHOTO_PROPERTY, CMD_PRINT})
    page->OnNotify(SpriteMessage{nullptr, page, SM_MENU_COMMAND, 0, (uint64_t)command, 0});
  EXPECT_EQ(page->m_view.m_wizardRuns + page->m_view.m_infoRuns + page->m_view.m_printRuns, 0);
  // Without the layers frame the page still has tools, masks and history.
  EXPECT_EQ(page->m_sideFrames.FindFrame(&page->m_layerPage), -1);
  EXPECT_GE(page->m_sideFrames.FindFrame(&page->m_historyPage), 0);
  EXPECT_GE(page->m_sideFrames.FindFrame(&page->m_maskPage), 0);
  ASSERT_TRUE(page->m_history.Push(kHistoryDocument, -1, u"Edit", 0, 0, nullptr, 0));
  const std::u16string exchange = env.Path("exchange.tmp");
  CopyTextCut(dlg->m_commandLinePath, 512, exchange);
  for (int answer : {7, 6}) {
    EditorAnswers::asked.clear();
    EditorAnswers::next = answer;
    EXPECT_TRUE(page->QueryClose());
    ASSERT_EQ(EditorAnswers::asked.size(), 1u);
    EXPECT_EQ(EditorAnswers::asked[0], LookupString(u"pluginapplyask"));
    // Yes hands the bottom layer back in the exchange file.
    EXPECT_EQ(std::filesystem::exists(platform::ToUtf8(exchange)), answer == 6) << answer;
  }
}

TEST_F(EditPageTest, CtrlKeysUndoRedoAndDropTheSelection) {
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(64, 48));
  CSEditPage* page = OpenDocument(doc);
  page->m_doc.GetLayer(0)->opacity = 99;
  ASSERT_TRUE(page->m_history.Push(kHistoryStructure, 0, u"Opacity", 0, 0, nullptr, 0));
  headless->SetKeyDown(platform::VK_CONTROL, 1);
  RecordingTool tool;
  page->m_view.SetTool(&tool);
  page->OnKeyDown('Z', 1, 0);  // a tool is current: nothing
  EXPECT_EQ(page->m_history.currentStep, 1);
  page->m_view.SetTool(nullptr);
  page->OnKeyDown('Z', 1, 0);
  EXPECT_EQ(page->m_history.currentStep, 0);
  EXPECT_EQ(page->m_doc.GetLayer(0)->opacity, 255);
  page->OnKeyDown('Y', 1, 0);
  EXPECT_EQ(page->m_doc.GetLayer(0)->opacity, 99);

  // Ctrl+D ends the tool first and keeps the dropped selection as "Lastarea".
  ASSERT_TRUE(page->m_doc.selection.Create(64, 48));
  std::memset(page->m_doc.selection.data, 0, page->m_doc.selection.byteSize);
  page->m_doc.selection.Pixel(10, 5)[0] = 255;
  page->m_view.SetTool(&tool);
  page->OnKeyDown('D', 1, 0);
  EXPECT_EQ(page->m_view.CurrentTool(), nullptr);
  EXPECT_TRUE(page->m_doc.selection.IsEmpty());
  ASSERT_EQ(page->m_doc.namedMasks.size(), 1u);
  EXPECT_EQ(std::u16string(page->m_doc.namedMasks[0]->name), LookupString(u"Lastarea"));
  EXPECT_EQ(page->m_doc.namedMasks[0]->x, 10);
  EXPECT_EQ(page->m_doc.namedMasks[0]->y, 5);
  // Without Ctrl the keys do nothing.
  headless->SetKeyDown(platform::VK_CONTROL, 0);
  page->OnKeyDown('Z', 1, 0);
  EXPECT_EQ(page->m_history.currentStep, 1);
}

TEST_F(EditPageTest, DeleteFillsTheBackgroundAndClearsAFloatingLayer) {
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(100, 80));
  CSEditPage* page = OpenDocument(doc);
  CSEditView& v = page->m_view;
  ASSERT_TRUE(page->m_doc.selection.Create(100, 80));
  std::memset(page->m_doc.selection.data, 0, page->m_doc.selection.byteSize);
  for (int x = 0; x < 10; ++x) page->m_doc.selection.Pixel(x, 0)[0] = 200;
  CQWDoc before;
  ASSERT_TRUE(before.CopyFrom(&page->m_doc));

  static ColorBGRA16 offered;
  static ColorBGRA16 answer;
  v.m_pickColor = [](ColorBGRA16 c) {
    offered = c;
    return answer;
  };
  answer = ColorBGRA16{100, 200, 300, 0};  // cancelled
  v.DeleteSelection();
  EXPECT_EQ(offered.b + offered.g + offered.r, 0);  // black the first time
  EXPECT_TRUE(SamePixels(page->m_doc.GetLayer(0)->pixels, before.GetLayer(0)->pixels));
  EXPECT_EQ(page->m_history.currentStep, 0);

  answer = ColorBGRA16{1000, 2000, 3000, 0xFFFF};
  v.DeleteSelection();
  const uint16_t* old = before.GetLayer(0)->pixels.Pixel(3, 0);
  const uint16_t* now = page->m_doc.GetLayer(0)->pixels.Pixel(3, 0);
  EXPECT_EQ(now[0], (1000 * 200 + old[0] * 55) / 255);
  EXPECT_EQ(now[2], (3000 * 200 + old[2] * 55) / 255);
  EXPECT_EQ(now[3], old[3]);
  EXPECT_TRUE(std::memcmp(page->m_doc.GetLayer(0)->pixels.Pixel(0, 1), before.GetLayer(0)->pixels.Pixel(0, 1), 8) == 0);
  EXPECT_EQ(page->m_history.currentStep, 1);
  EXPECT_FALSE(page->m_doc.selection.IsEmpty());  // the selection stays
  EXPECT_EQ(ReadRegDword(u"Editor", u"FillG", 0), 2000u);
  v.DeleteSelection();
  EXPECT_EQ(offered.g, 2000);  // the stored colour is offered next time

  // A floating layer at (-5, 0): its pixel x = 8 lies at document x = 3.
  ImageBGRA16 floating = PatternPicture(40, 20);
  ASSERT_TRUE(page->m_doc.AddLayer(&floating, u"Floating", -1));
  floating.Free();
  CQWLayer* layer = page->m_doc.GetCurrentLayer();
  layer->x = -5;
  layer->y = 0;
  answer.a = 0;  // no colour is asked at all
  offered = ColorBGRA16{};
  v.DeleteSelection();
  EXPECT_EQ(offered.a, 0);
  EXPECT_EQ(layer->pixels.Pixel(8, 0)[3], (55 * 0xFFFF) / 255);
  EXPECT_EQ(layer->pixels.Pixel(15, 0)[3], 0xFFFF);
}

TEST_F(EditPageTest, SelectionBarSitsAboveTheSelectionOrAtItsCornerOnTheTopEdge) {
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(1000, 800));
  CSEditPage* page = OpenDocument(doc);
  CSEditView& v = page->m_view;
  v.SetBounds(180, 0, 620, 560);
  v.m_zoom = 1.0;
  v.SetScrollPosition(0, 0);
  ASSERT_TRUE(page->m_doc.selection.Create(1000, 800));
  std::memset(page->m_doc.selection.data, 0, page->m_doc.selection.byteSize);
  for (int y = 100; y < 200; ++y) std::memset(page->m_doc.selection.Pixel(50, y), 255, 100);
  v.UpdateSelectionBar();
  ASSERT_TRUE(v.m_selectionBar.m_visible.load());
  EXPECT_EQ(v.m_selectionBar.Bounds(), (RECT{50, 40 + 100 - 20, 150, 40 + 100}));
  EXPECT_EQ(v.m_selectionBar.m_alpha.load(), 192);
  // Scrolled so that the selection's top lies on the area's top edge.
  v.SetScrollPosition(0, 100);
  EXPECT_EQ(v.m_selectionBar.Bounds(), (RECT{50, 40, 150, 60}));
  // A tool other than a selection tool hides it.
  RecordingTool tool;
  v.SetTool(&tool);
  v.UpdateSelectionBar();
  EXPECT_FALSE(v.m_selectionBar.m_visible.load());
  tool.kind = kToolKindSelection;
  v.UpdateSelectionBar();
  EXPECT_TRUE(v.m_selectionBar.m_visible.load());
  v.SetTool(nullptr);
  // Select none keeps the old selection and hides the bar at the next render.
  v.OnCommand(kEditSelNone);
  EXPECT_TRUE(page->m_doc.selection.IsEmpty());
  ASSERT_EQ(page->m_doc.namedMasks.size(), 1u);
  v.RenderView();
  EXPECT_FALSE(v.m_selectionBar.m_visible.load());
}

TEST_F(EditPageTest, HistogramNeedsEnoughOpaquePixels) {
  CQWDoc doc;
  MakeDocument(doc, PatternPicture(40, 30));  // 1200 pixels: too few
  CSEditPage* page = OpenDocument(doc);
  const PanelItem* item = page->m_view.m_toolBar.FindItem(kEditHistogram);
  ASSERT_NE(item, nullptr);
  auto lit = [&] {
    int n = 0;
    for (uint32_t i = 0; i < item->icon.byteSize; i += 4) n += item->icon.data[i] | item->icon.data[i + 1] | item->icon.data[i + 2];
    return n;
  };
  EXPECT_EQ(lit(), 0);
  CQWDoc big;
  MakeDocument(big, PatternPicture(400, 300));
  page = OpenDocument(big);
  item = page->m_view.m_toolBar.FindItem(kEditHistogram);
  EXPECT_EQ(item->icon.width, 128);
  EXPECT_GT(lit(), 0);
}

TEST(EditorCursors, EveryProgramCursorIsDrawnWithItsHotSpotInside) {
  const int ids[] = {145, 146, 147, 148, 149, 188, 193, 194, 195, 196, 197, 198, 199, 212, 213, 214, 218};
  for (int id : ids) {
    ImageBGRA8 picture;
    const std::string path = std::string(QV_BIN_DIR) + "/basic/cursor" + std::to_string(id) + ".png";
    ASSERT_TRUE(picture.LoadFile(platform::FromUtf8(path).c_str())) << path;
    EXPECT_EQ(picture.width, 32);
    EXPECT_EQ(picture.height, 32);
    int opaque = 0;
    for (uint32_t i = 3; i < picture.byteSize; i += 4) opaque += picture.data[i] > 128;
    EXPECT_GT(opaque, 20) << id;
    picture.Free();
  }
}
