// The tool set (singletons, order, icons, start-up step, layer helpers) and the tool page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "EditorTestSupport.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "core/QWLayer.h"
#include "editor/ToolPage.h"

namespace {

// The start-up step takes a plain function for its log, so the lines go to a global. Tests clear
// it before they count.
std::vector<std::string> g_log;
void Record(const char* line) { g_log.push_back(line); }

// A tool that takes activation (or not) and counts the protocol's calls.
class ProtocolTool : public RecordingTool {
 public:
  int Activate() override {
    activated++;
    return accept;
  }
  // Tests change accept between clicks to make the same tool refuse. The matching count of
  // deactivations comes from the base class.
  int accept = 1, activated = 0;
};

// The tool list is global and outlives a test, so the fixture creates it for each test and undoes
// what the test replaced in it.
class ToolPageTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    if (IsSkipped()) return;
    // The tool buttons' tips show the demonstration pictures.
    std::filesystem::create_directory_symlink(QV_BIN_DIR "/tips", env.Path8("prog/tips"));
    Open();
    ASSERT_TRUE(CreateEditTools());
  }
  void TearDown() override {
    // The stand-ins are gone with the test body: the singletons take their places back first.
    for (const auto& [slot, singleton] : m_replaced) g_editTools[slot] = singleton;
    ReleaseToolOptionBars();
    EditorTest::TearDown();
  }
  // Puts |tool| in the list in place of the registered tool with |id|.
  void StandIn(CTool& tool, int32_t id) {
    tool.m_id = id;
    auto it = std::find_if(g_editTools.begin(), g_editTools.end(), [&](CTool* t) { return t->m_id == id; });
    ASSERT_NE(it, g_editTools.end());
    m_replaced.emplace_back((size_t)(it - g_editTools.begin()), *it);
    *it = &tool;
  }
  std::vector<std::pair<size_t, CTool*>> m_replaced;
  // The document has its base picture of 64 x 48 and, for each further layer, a 16 x 16 picture on
  // top.
  CSEditPage* PageOf(int layers) {
    CQWDoc doc;
    MakeDocument(doc, PatternPicture(64, 48));
    for (int i = 1; i < layers; ++i) {
      ImageBGRA16 more = PatternPicture(16, 16, 0xFFFF, 2);
      EXPECT_TRUE(doc.AddLayer(&more, u"More", -1));
      more.Free();
    }
    return OpenDocument(doc);
  }
  void Click(CSEditPage* page, int32_t id) {
    // The panel's message is handed to the page directly, so no mouse position or message queue is
    // involved.
    page->m_toolPage.OnNotify(SpriteMessage{&page->m_toolPage.m_panel, &page->m_toolPage, SM_PANEL_ITEM_CLICKED, 0, (uint64_t)id, 0});
  }
  static int Checked(CSEditPage* page, int32_t id) {
    PanelItem* item = page->m_toolPage.m_panel.FindItem(id);
    // A missing button gives -1, which matches neither 0 nor 1, so a check on it fails instead of
    // passing by chance.
    return item ? item->checked.load() : -1;
  }
  static int Enabled(CSEditPage* page, int32_t id) {
    PanelItem* item = page->m_toolPage.m_panel.FindItem(id);
    return item ? item->enabled.load() : -1;
  }
};

TEST_F(ToolPageTest, TheStartUpStepListsTheFifteenToolsInTheirOrderWithIconsAndLogLines) {
  g_log.clear();
  const std::u16string skin(FixedText(AppResources.skinFolder, 512));
  // SetUp has already created the tools, so this is a second run. The list must still hold each
  // tool once.
  ASSERT_TRUE(CreateEditToolsIn(skin.c_str(), &Record));
  ASSERT_EQ(g_editTools.size(), (size_t)kEditToolCount);
  // The order is not that of the ids: id 2 stands at index 11, where the checks below look for the
  // rectangle selection.
  const int32_t order[kEditToolCount] = {1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 2, 15, 16, 17};
  for (int i = 0; i < kEditToolCount; ++i) {
    CTool* tool = g_editTools[(size_t)i];
    EXPECT_EQ(tool->m_id, order[i]) << i;
    // The list holds the singletons themselves, so running the step again gives the same objects.
    EXPECT_EQ(tool, EditToolSingleton(i));
    EXPECT_EQ(tool->m_icon, g_toolIcons.Get(kEditToolTable[i].iconCell));
    EXPECT_EQ(tool->m_icon->width, kToolIconCell);
    EXPECT_EQ(std::u16string(tool->m_caption), std::u16string(LookupString(kEditToolTable[i].captionKey)));
    // Without a view: the selection tools accept (they only reset their mode), the others
    // refuse or are still placeholders that refuse.
    EXPECT_EQ(tool->Activate(), tool->GetToolKind() == kToolKindSelection) << i;
  }
  EXPECT_EQ(g_editTools[11]->m_id, kToolRectSel);
  EXPECT_EQ(FindEditTool(kToolRectSel), g_editTools[11]);
  EXPECT_EQ(g_editTools[0]->GetToolKind(), kToolKindSelection);
  EXPECT_EQ(g_editTools[2]->GetToolKind(), kToolKindBase);
  EXPECT_EQ(std::u16string(g_editTools[3]->m_demoPicture), u"freecrop.jpg");
  EXPECT_EQ(std::u16string(g_editTools[14]->m_demoPicture), u"copypixel.jpg");
  EXPECT_EQ(std::u16string(g_editTools[2]->m_demoPicture), u"");
  EXPECT_EQ(std::u16string(g_editTools[5]->m_registryName), u"Repair");
  ASSERT_EQ(g_log.size(), 17u);
  EXPECT_EQ(g_log[0], "Create tools");
  EXPECT_EQ(g_log[1], "Create tools - Image List OK");
  EXPECT_EQ(g_log[12], "Create tools - Free select OK");
  EXPECT_EQ(g_log[16], "Create tools - Camera OK");

  EXPECT_FALSE(IsRegisteredTool(nullptr));
  RecordingTool stranger;
  EXPECT_FALSE(IsRegisteredTool(&stranger));

  // Without "toolbar.png" the step stops right after its first line and lists nothing.
  ReleaseToolOptionBars();
  g_log.clear();
  const std::u16string empty = env.Path("Pictures/");
  // The folder has no tool picture, so creation fails. The list was released before, and it must
  // stay empty and not be half filled.
  EXPECT_FALSE(CreateEditToolsIn(empty.c_str(), &Record));
  EXPECT_EQ(g_log, std::vector<std::string>{"Create tools"});
  EXPECT_TRUE(g_editTools.empty());
}

TEST(ToolLayerHelpers, StoreDocumentImageInLayerGrowsToThePixelsPushedOutside) {
  struct Case {
    const char* name;
    std::vector<POINT> opaque;  // document points given alpha
    // The result is the old rectangle extended to the opaque pixels and never made smaller. From
    // {10, 8, 30, 20}, the point (3, 25) moves left to 3 and bottom to 26, since right and bottom
    // are exclusive.
    RECT want;                  // the layer's rectangle afterwards
  } cases[] = {
      {"fully transparent", {}, RECT{10, 8, 30, 20}},
      {"inside", {{12, 9}}, RECT{10, 8, 30, 20}},
      {"pushed out left and down", {{3, 25}, {12, 9}}, RECT{3, 8, 30, 26}},
      {"pushed out right and up", {{39, 0}}, RECT{10, 0, 40, 20}},
  };
  for (const Case& c : cases) {
    CQWLayer layer;
    layer.pixels = PatternPicture(20, 12);
    layer.x = 10;
    layer.y = 8;
    ImageBGRA16 image;
    ASSERT_TRUE(image.Create(40, 30));
    // Alpha 0 everywhere means that only the points set below count as content.
    std::memset(image.data, 0, image.byteSize);
    for (const POINT& p : c.opaque) {
      uint16_t* px = image.Pixel(p.x, p.y);
      px[0] = 100, px[1] = 200, px[2] = 300, px[3] = 0xFFFF;
    }
    ASSERT_TRUE(StoreDocumentImageInLayer(&layer, &image)) << c.name;
    EXPECT_EQ((RECT{layer.x, layer.y, layer.x + layer.pixels.width, layer.y + layer.pixels.height}), c.want) << c.name;
    // The layer now holds the picture: its old pixels are replaced, the pushed ones arrive.
    int opaque = 0;
    for (int32_t y = 0; y < layer.pixels.height; ++y)
      for (int32_t x = 0; x < layer.pixels.width; ++x) opaque += layer.pixels.Pixel(x, y)[3] != 0;
    // The layer began with a picture of its own. A count equal to the points given shows that none
    // of those old pixels survived.
    EXPECT_EQ(opaque, (int)c.opaque.size()) << c.name;
    // Document points become layer points by taking off the layer's new offset, which has moved if
    // the layer grew to the left or up.
    for (const POINT& p : c.opaque) EXPECT_EQ(layer.pixels.Pixel(p.x - layer.x, p.y - layer.y)[2], 300) << c.name;
    image.Free();
  }
  CQWLayer empty;
  ImageBGRA16 image = PatternPicture(4, 4);
  // A layer without pixels has no rectangle to grow from, so the call is refused.
  EXPECT_FALSE(StoreDocumentImageInLayer(&empty, &image));
  image.Free();
}

TEST_F(ToolPageTest, CopyLayerToDocumentImageCutsAtTheDocumentAndRefusesStrangers) {
  CSEditPage* page = PageOf(2);
  ASSERT_NE(page, nullptr);
  CQWLayer* top = page->m_doc.GetLayer(1);
  top->x = 56;  // 8 of its 16 columns lie outside the 64-pixel document
  top->y = -4;
  RecordingTool tool;
  // The tool finds the document through its view, so the view has to be set before the call.
  tool.m_view = &page->m_view;
  ImageBGRA16 out;
  ASSERT_TRUE(tool.CopyLayerToDocumentImage(top, &out));
  ASSERT_EQ(out.width, 64);
  ASSERT_EQ(out.height, 48);
  // The layer starts at row -4, so its row 4 lands on document row 0. Columns 56 to 63 are 8
  // pixels of 8 bytes each.
  EXPECT_EQ(0, std::memcmp(out.Pixel(56, 0), top->pixels.Pixel(0, 4), 8 * 8));
  EXPECT_EQ(out.Pixel(55, 0)[3], 0);
  // The layer covers rows -4 to 11, so row 12 is the first one below it and must be transparent.
  EXPECT_EQ(out.Pixel(60, 12)[3], 0);
  CQWLayer stranger;
  stranger.pixels = PatternPicture(4, 4);
  // This layer has pixels but does not belong to the view's document.
  EXPECT_FALSE(tool.CopyLayerToDocumentImage(&stranger, &out));
  out.Free();
}

TEST_F(ToolPageTest, TheGridHoldsEveryToolAndAPlugInStartHasNoThirdRow) {
  CSEditPage* page = PageOf(1);
  ASSERT_NE(page, nullptr);
  CPanelSprite& panel = page->m_toolPage.m_panel;
  // Fifteen tools and the button that ends the current tool.
  EXPECT_EQ(panel.ItemCount(), 16u);
  // The cells are 30 pixels wide and high, so this is the third cell of the first row. The text
  // tool below is in the fifth cell of the third.
  EXPECT_EQ(panel.FindItem(kToolRectSel)->rect, (RECT{60, 0, 90, 30}));
  EXPECT_EQ(panel.FindItem(kToolText)->rect, (RECT{120, 60, 150, 90}));
  EXPECT_FALSE(panel.FindItem(kToolCamera)->icon.IsEmpty());
  EXPECT_EQ(panel.FindItem(kNoToolId)->rect, (RECT{160, 30, 190, 60}));
  EXPECT_EQ(Enabled(page, kNoToolId), 0);
  // The clone button's tip shows its demonstration picture.
  EXPECT_FALSE(panel.FindItem(kToolCamera)->tipPicture.IsEmpty());

  // The mode is set before the second page is opened, because the grid of the first page is
  // already built.
  dlg->m_startMode = 1;
  CSEditPage* plugin = PageOf(1);
  ASSERT_NE(plugin, nullptr);
  ASSERT_NE(plugin, page);
  for (int32_t id : {kToolCrop, kToolFreeCrop, kToolMove, kToolTrans, kToolText})
    EXPECT_EQ(plugin->m_toolPage.m_panel.FindItem(id), nullptr) << id;
  EXPECT_NE(plugin->m_toolPage.m_panel.FindItem(kToolRedeye), nullptr);
  // The five buttons checked above are missing: 16 - 5 = 11.
  EXPECT_EQ(plugin->m_toolPage.m_panel.ItemCount(), 11u);
}

TEST_F(ToolPageTest, ActivationIsCheckedRefusalLeavesNothingAndReselectingRestartsTheTool) {
  CSEditPage* page = PageOf(1);
  ASSERT_NE(page, nullptr);
  // A refusing tool: no tool, no check, the no-tool button stays off.
  ProtocolTool refusing;
  refusing.accept = 0;
  StandIn(refusing, kToolRectSel);
  Click(page, kToolRectSel);
  // The page asks the tool before making it current. A refusal therefore shows in the view, in the
  // check mark and in the no-tool button.
  EXPECT_EQ(page->m_view.CurrentTool(), nullptr);
  EXPECT_EQ(Checked(page, kToolRectSel), 0);
  EXPECT_EQ(Enabled(page, kNoToolId), 0);

  ProtocolTool paint, clone;
  StandIn(paint, kToolFreePaint);
  StandIn(clone, kToolCamera);
  Click(page, kToolFreePaint);
  EXPECT_EQ(page->m_view.CurrentTool(), &paint);
  EXPECT_EQ(Checked(page, kToolFreePaint), 1);
  EXPECT_EQ(Enabled(page, kNoToolId), 1);
  // Again: left and made current anew.
  Click(page, kToolFreePaint);
  // Clicking the current tool's button does not switch it off. The tool is deactivated once and
  // activated a second time.
  EXPECT_EQ(paint.activated, 2);
  EXPECT_EQ(paint.deactivated, 1);
  EXPECT_EQ(Checked(page, kToolFreePaint), 1);
  // A refusing tool: the one before is left, the refusing one deactivated, nothing checked.
  clone.accept = 0;
  Click(page, kToolCamera);
  // The previous tool is left before the new one is asked, so a refusal does not bring it back.
  EXPECT_EQ(paint.deactivated, 2);
  EXPECT_EQ(clone.activated, 1);
  // Even a tool that refused is deactivated, so Deactivate has to cope with an activation that did
  // not succeed.
  EXPECT_EQ(clone.deactivated, 1);
  EXPECT_EQ(page->m_view.CurrentTool(), nullptr);
  EXPECT_EQ(Checked(page, kToolFreePaint), 0);
  EXPECT_EQ(Checked(page, kToolCamera), 0);
  EXPECT_EQ(Enabled(page, kNoToolId), 0);

  // The colour-range button runs its tool at once and leaves no tool current.
  ProtocolTool range;
  StandIn(range, kToolColorRange);
  Click(page, kToolFreePaint);
  Click(page, kToolColorRange);
  EXPECT_EQ(range.activated, 1);
  EXPECT_EQ(page->m_view.CurrentTool(), nullptr);
  EXPECT_EQ(Checked(page, kToolColorRange), 0);
  // The tool that was current before the click is gone as well and does not return after the run.
  EXPECT_EQ(Checked(page, kToolFreePaint), 0);

  // The no-tool button and Esc end the tool.
  Click(page, kToolFreePaint);
  Click(page, kNoToolId);
  EXPECT_EQ(page->m_view.CurrentTool(), nullptr);
  Click(page, kToolFreePaint);
  // 27 is the key code of Esc.
  page->m_view.OnKeyDown(27, 1, 0);
  EXPECT_EQ(page->m_view.CurrentTool(), nullptr);
  EXPECT_EQ(Enabled(page, kNoToolId), 0);
}

TEST_F(ToolPageTest, ABusyToolBlocksEveryChange) {
  CSEditPage* page = PageOf(1);
  ASSERT_NE(page, nullptr);
  ProtocolTool paint, clone;
  StandIn(paint, kToolFreePaint);
  StandIn(clone, kToolCamera);
  Click(page, kToolFreePaint);
  // A step is pushed so that the history has something to go back to. Without it the later check
  // of the current step would prove nothing.
  ASSERT_TRUE(page->m_history.Push(kHistoryStructure, 0, u"Step", 0, 0, nullptr, 0));
  paint.m_busy = 1;
  Click(page, kToolCamera);
  Click(page, kNoToolId);
  page->m_view.OnKeyDown(27, 1, 0);
  // The refusal is reported to the caller too, so code that must leave the tool first can stop
  // there.
  EXPECT_FALSE(page->m_toolPage.SelectTool(nullptr));
  dlg->RefreshCurrentEditPage();
  // The history moves nothing under a tool that cannot be left.
  page->m_historyPage.OnNotify(SpriteMessage{&page->m_historyPage.m_buttons, &page->m_historyPage, SM_PANEL_ITEM_CLICKED, 0, 1, 0});
  EXPECT_EQ(page->m_history.currentStep, 1);
  EXPECT_EQ(page->m_view.CurrentTool(), &paint);
  EXPECT_EQ(paint.deactivated, 0);
  EXPECT_EQ(clone.activated, 0);
  EXPECT_EQ(Checked(page, kToolFreePaint), 1);
  // The same click now succeeds, which shows that the busy flag alone held it back before.
  paint.m_busy = 0;
  Click(page, kToolCamera);
  EXPECT_EQ(page->m_view.CurrentTool(), &clone);
  EXPECT_EQ(paint.deactivated, 1);
  // The current tool is a local of this test, so the page lets go of it before it is destroyed.
  page->m_toolPage.SelectTool(nullptr);
}

TEST_F(ToolPageTest, ButtonsNeedingADocumentStateFollowItEveryThirtyFrames) {
  CSEditPage* page = PageOf(2);
  ASSERT_NE(page, nullptr);
  CSToolPage& tools = page->m_toolPage;
  auto frames = [&](int n) {
    // The page counts its Draw calls, not time, so calling Draw directly sets the number of frames
    // exactly. Pump then delivers what was queued.
    for (int i = 0; i < n; ++i) tools.Draw(0);
    Pump();
  };
  frames(1);
  // Two layers, the floating top one current.
  EXPECT_EQ(Enabled(page, kToolFreeCrop), 0);
  EXPECT_EQ(Enabled(page, kToolMove), 1);
  EXPECT_EQ(Enabled(page, kToolTrans), 1);
  // The lower layer is made current first, so the removed layer is not the current one.
  page->m_doc.SetCurrentLayer(0);
  page->m_doc.RemoveLayer(1);
  frames(29);
  EXPECT_EQ(Enabled(page, kToolFreeCrop), 0);  // not yet the 30th frame
  // This is the 30th frame since the first update. One layer is left, so free crop becomes
  // available while move and transform, which were enabled with the floating layer current, are
  // switched off.
  frames(1);
  EXPECT_EQ(Enabled(page, kToolFreeCrop), 1);
  EXPECT_EQ(Enabled(page, kToolMove), 0);
  EXPECT_EQ(Enabled(page, kToolTrans), 0);
}

}  // namespace
