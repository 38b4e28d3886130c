// A cut-out page opened from an editor page and finished with OK: the follow-up dialog's
// choices carried out on the editor's document, driven through the window's input.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "AfterMattingTestSupport.h"
#include "MaskFrameTestSupport.h"
#include "app/AlgorithmSink.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "masks/BlueMaskPage.h"
#include "platform/Time.h"

namespace {

class AfterMattingTest : public MaskFrameTest {
 protected:
  void SetUp() override {
    MaskFrameTest::SetUp();
    if (IsSkipped()) return;
    Open(1280, 800);
    dlg->PlatformWindow()->KillTimer(kStartupTimerId);
  }
  // An editor page on a 80 x 60 background; with |top| a 60 x 40 layer over it, current.
  CSEditPage* Page(bool top) {
    CQWDoc doc;
    ImageBGRA16 back = PatternPicture(80, 60, 0xFFFF, 1);
    EXPECT_TRUE(doc.AddLayer(&back, u"Background", -1));
    back.Free();
    if (top) {
      ImageBGRA16 layer = PatternPicture(60, 40, 0xFFFF, 2);
      EXPECT_TRUE(doc.AddLayer(&layer, u"Top", -1));
      layer.Free();
    }
    return OpenDocument(doc);
  }
  // Opens the chroma-key page on the current layer as the editor command does and gives it a
  // disc matte with a half-transparent rim (unless |keep|). The matte is copied into |cut|.
  CMaskPage* CutOut(CSEditPage* edit, ImageBGRA16* cut, bool keep = false) {
    const int pages = PageCount();
    EXPECT_EQ(dlg->CreateMaskPage(&edit->m_doc.GetCurrentLayer()->pixels, 0, &RunAfterMatting, u""), 1);
    EXPECT_EQ(PageCount(), pages + 1);
    auto* page = dynamic_cast<CMaskPage*>(dlg->m_tabFrame.CurrentPage());
    if (!page) return nullptr;
    ImageBGRA16& w = page->m_set.m_working;
    if (!keep)
      for (int32_t y = 0; y < w.height; ++y)
        for (int32_t x = 0; x < w.width; ++x) {
          const int32_t dx = x - w.width / 2, dy = y - w.height / 2, d2 = dx * dx + dy * dy;
          w.Pixel(x, y)[3] = d2 <= 100 ? 65535 : d2 <= 144 ? 32768 : 0;
        }
    EXPECT_TRUE(cut->CopyFrom(&w));
    return page;
  }
  // OK on the page: the completion runs and, answering 1, closes the page.
  void Finish(CMaskPage* page) {
    const int pages = PageCount();
    page->Complete(page);
    EXPECT_EQ(PageCount(), pages - 1);
  }
  static std::vector<uint16_t> Pixels(const ImageBGRA16& img) {
    return std::vector<uint16_t>((const uint16_t*)img.data, (const uint16_t*)img.data + img.pixelCount * 4);
  }
  static std::u16string LastCaption(CSEditPage* edit) {
    return std::u16string(FixedText(edit->m_history.steps.back().caption, kHistoryCaptionUnits));
  }
};

TEST_F(AfterMattingTest, AnUnchangedMatteClosesThePageWithoutTheDialog) {
  CSEditPage* edit = Page(false);
  ImageBGRA16 cut;
  CMaskPage* page = CutOut(edit, &cut, true);
  ASSERT_NE(page, nullptr);
  // Were the dialog shown, Escape would ask about discarding.
  InjectKey(headless, platform::VK_ESCAPE);
  const size_t steps = edit->m_history.steps.size();
  Finish(page);
  EXPECT_TRUE(EditorAnswers::asked.empty());
  EXPECT_EQ(edit->m_doc.LayerCount(), 1);
  EXPECT_EQ(edit->m_history.steps.size(), steps);
  cut.Free();
}

TEST_F(AfterMattingTest, TilesOfTheThreeRowGridChangeTheCurrentLayer) {
  for (int32_t action : {AFTERMAT_DELETE_BACK, AFTERMAT_SEPARATE, AFTERMAT_DUPLICATE}) {
    SCOPED_TRACE(action);
    CSEditPage* edit = Page(true);
    ImageBGRA16 cut;
    CMaskPage* page = CutOut(edit, &cut);
    ASSERT_NE(page, nullptr);
    const size_t steps = edit->m_history.steps.size();
    InjectClick(headless, AfterMattingPoint(1, action));
    Finish(page);
    ASSERT_EQ(dlg->m_tabFrame.CurrentPage(), edit);
    CQWDoc& doc = edit->m_doc;
    ASSERT_EQ(doc.LayerCount(), action == AFTERMAT_DELETE_BACK ? 2 : 3);
    ASSERT_EQ(edit->m_history.steps.size(), steps + 1);
    EXPECT_TRUE(doc.selection.IsEmpty());
    const CQWLayer* former = doc.GetLayer(1);
    const CQWLayer* subject = doc.GetCurrentLayer();
    // The subject, trimmed to its disc, stays over the pixels it came from: (10, 10) in the
    // document, the rim's box at 18 to 43 across.
    EXPECT_EQ(subject->x, 10 + 18);
    EXPECT_EQ(subject->y, 10 + 8);
    EXPECT_EQ(subject->pixels.width, 25);
    for (int32_t y = 0; y < cut.height; ++y)
      for (int32_t x = 0; x < cut.width; ++x) {
        const int32_t sx = x + 10 - subject->x, sy = y + 10 - subject->y;
        const bool inside = sx >= 0 && sy >= 0 && sx < subject->pixels.width && sy < subject->pixels.height;
        const uint16_t a = inside ? subject->pixels.Pixel(sx, sy)[3] : 0;
        ASSERT_EQ(a, cut.Pixel(x, y)[3]) << x << "," << y;
        if (action == AFTERMAT_SEPARATE) {
          ASSERT_EQ(former->pixels.Pixel(x, y)[3] + a, 65535) << x << "," << y;
        }
        if (action == AFTERMAT_DUPLICATE) {
          ASSERT_EQ(former->pixels.Pixel(x, y)[3], 65535);
        }
      }
    if (action == AFTERMAT_DELETE_BACK) {
      EXPECT_EQ(doc.currentLayer, 1);
      EXPECT_EQ(LastCaption(edit), LookupString(u"matDelete"));
    } else {
      EXPECT_EQ(doc.currentLayer, 2);
      EXPECT_EQ(std::u16string(FixedText(subject->name, 32)), LookupString(u"matLayer"));
      EXPECT_EQ(LastCaption(edit), LookupString(action == AFTERMAT_SEPARATE ? u"matSeperate" : u"matduplicate"));
    }
    EXPECT_TRUE(EditorAnswers::asked.empty());
    EXPECT_EQ(LeftoverInput(dlg->PlatformWindow()), 0);
    cut.Free();
  }
}

TEST_F(AfterMattingTest, DiscardWithTheOptionOnlyMakesTheMatteTheSelection) {
  CSEditPage* edit = Page(false);
  const std::vector<uint16_t> before = Pixels(edit->m_doc.GetLayer(0)->pixels);
  ImageBGRA16 cut;
  CMaskPage* page = CutOut(edit, &cut);
  ASSERT_NE(page, nullptr);
  const size_t steps = edit->m_history.steps.size();
  InjectClick(headless, AfterMattingPoint(0, kAfterMattingMaskId, false));
  InjectKey(headless, platform::VK_ESCAPE);
  Finish(page);
  ASSERT_EQ(EditorAnswers::asked.size(), 1u);
  EXPECT_EQ(EditorAnswers::asked[0], LookupString(u"cancelmatwar"));
  CQWDoc& doc = edit->m_doc;
  ASSERT_EQ(doc.LayerCount(), 1);
  EXPECT_EQ(Pixels(doc.GetLayer(0)->pixels), before);
  EXPECT_EQ(edit->m_history.steps.size(), steps);
  ASSERT_FALSE(doc.selection.IsEmpty());
  ASSERT_EQ(doc.selection.width, 80);
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 80; ++x) ASSERT_EQ(doc.selection.Row(y)[x], cut.Pixel(x, y)[3] >> 8) << x << "," << y;
  cut.Free();
}

TEST_F(AfterMattingTest, ABackgroundEffectRepairsTheBackgroundAndRunsOnItAlone) {
  CSEditPage* edit = Page(false);
  const std::vector<uint16_t> before = Pixels(edit->m_doc.GetLayer(0)->pixels);
  ImageBGRA16 cut;
  CMaskPage* page = CutOut(edit, &cut);
  ASSERT_NE(page, nullptr);
  const size_t steps = edit->m_history.steps.size();
  // A menu ends its choice in the frame step: the render thread runs, and each input waits for
  // the popup it is meant for.
  dlg->OpenPresenter();
  dlg->StartRenderThread();
  std::atomic<bool> stop{false}, missed{false};
  auto waitTop = [&](auto accept) {
    for (int i = 0; i < 2000 && !stop; ++i) {
      if (accept(dlg->TopPopup())) return true;
      platform::SleepMs(5);
    }
    missed = true;
    return false;
  };
  CMessageSprite* followUp = nullptr;
  const POINT option = AfterMattingPoint(0, kAfterMattingMaskId, false), menu = AfterMattingPoint(0, AFTERMAT_FORE_MENU);
  std::thread driver([&] {
    if (waitTop([&](CMessageSprite* p) { return (followUp = dynamic_cast<CAfterMattingDlg*>(p)) != nullptr; })) {
      // The option, then the instant filters from the effects menu.
      InjectClick(headless, option);
      InjectClick(headless, menu);
      if (waitTop([](CMessageSprite* p) { return dynamic_cast<CSMenu*>(p) != nullptr; })) {
        InjectKey(headless, 'F');
      }
      // The instant-filter dialog that the posted command opens is left again.
      waitTop([&](CMessageSprite* p) { return p && p != followUp && dynamic_cast<CDialogSprite*>(p); });
    }
    InjectKey(headless, platform::VK_ESCAPE);
  });
  Finish(page);
  CQWDoc& doc = edit->m_doc;
  EXPECT_EQ(doc.LayerCount(), 2);
  EXPECT_EQ(doc.currentLayer, 0) << "the background is current for the effect";
  EXPECT_EQ(edit->m_history.steps.size(), steps + 1);
  if (!edit->m_history.steps.empty()) {
    EXPECT_EQ(LastCaption(edit), LookupString(u"matduplicate"));
  }
  EXPECT_TRUE(doc.selection.IsEmpty()) << "the option has no effect here";
  Pump();
  stop = true;
  driver.join();
  EXPECT_FALSE(missed.load()) << "the effect's dialog did not open on the page";
  EXPECT_TRUE(EditorAnswers::asked.empty());
  // The background changed around the subject's rim (the matte grown by 2), nowhere else.
  const ImageBGRA16& back = doc.GetLayer(0)->pixels;
  int changed = 0;
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 80; ++x) {
      const int32_t dx = x - 40, dy = y - 30;
      const bool same = std::memcmp(back.Pixel(x, y), &before[((size_t)y * 80 + x) * 4], 8) == 0;
      if (dx * dx + dy * dy > 14 * 14 + 2) {
        ASSERT_TRUE(same) << x << "," << y;
      }
      changed += !same;
    }
  EXPECT_GT(changed, 100);
  cut.Free();
}

TEST_F(AfterMattingTest, ACancelledBackgroundBringsTheDialogBackWithNoExtraLayer) {
  CSEditPage* edit = Page(true);
  ImageBGRA16 cut;
  CMaskPage* page = CutOut(edit, &cut);
  ASSERT_NE(page, nullptr);
  // The generated background previews on the algorithm thread.
  InstallAlgorithmSink();
  std::memcpy(g_algorithmThread.m_szProgramFolder, u"/opt/quorvane/", sizeof(u"/opt/quorvane/"));
  ASSERT_EQ(g_algorithmThread.Start(4), 1);
  const size_t steps = edit->m_history.steps.size();
  // The picture background: its chooser is cancelled as it opens. The generated one: the
  // dialog itself is cancelled. Each time the follow-up dialog comes back; Discard ends it.
  for (int32_t tile : {AFTERMAT_CHANGE_BACK, AFTERMAT_GRAPHIC_BACK}) {
    InjectClick(headless, AfterMattingPoint(1, tile));
    InjectKey(headless, platform::VK_ESCAPE);
  }
  InjectKey(headless, platform::VK_ESCAPE);
  Finish(page);
  EXPECT_EQ(edit->m_doc.LayerCount(), 2);
  EXPECT_EQ(edit->m_doc.currentLayer, 1);
  EXPECT_EQ(edit->m_doc.width, 80);
  EXPECT_EQ(edit->m_history.steps.size(), steps);
  ASSERT_EQ(EditorAnswers::asked.size(), 1u);
  EXPECT_EQ(EditorAnswers::asked[0], LookupString(u"cancelmatwar"));
  EXPECT_EQ(LeftoverInput(dlg->PlatformWindow()), 0) << "a background dialog did not open";
  g_algorithmThread.Stop();
  cut.Free();
}

TEST_F(AfterMattingTest, APictureBackgroundTakesTheCanvasAndTheOptionSelectsTheCutOut) {
  CSEditPage* edit = Page(false);
  // A picture larger than the document both ways, used as it is (the first fit mode).
  ImageBGRA8 picture;
  ASSERT_TRUE(picture.Create(120, 90));
  std::memset(picture.data, 200, picture.byteSize);
  const std::u16string path = env.Path("back.png");
  ASSERT_TRUE(picture.SaveFile(path.c_str(), 0));
  picture.Free();
  ImageBGRA16 cut;
  CMaskPage* page = CutOut(edit, &cut);
  ASSERT_NE(page, nullptr);
  const size_t steps = edit->m_history.steps.size();
  // The option, the picture tile, the chooser's name field with the path, then OK.
  InjectClick(headless, AfterMattingPoint(0, kAfterMattingMaskId, false));
  InjectClick(headless, AfterMattingPoint(0, AFTERMAT_CHANGE_BACK));
  InjectText(headless, path);
  InjectKey(headless, platform::VK_RETURN);
  InjectKey(headless, platform::VK_RETURN);
  Finish(page);
  EXPECT_EQ(LeftoverInput(dlg->PlatformWindow()), 0);
  CQWDoc& doc = edit->m_doc;
  ASSERT_EQ(doc.width, 120);
  ASSERT_EQ(doc.height, 90);
  ASSERT_EQ(doc.LayerCount(), 2);
  EXPECT_EQ(doc.GetLayer(0)->pixels.width, 120);
  const CQWLayer* subject = doc.GetLayer(1);
  EXPECT_EQ(subject->x, 20);
  EXPECT_EQ(subject->y, 15);
  ASSERT_EQ(edit->m_history.steps.size(), steps + 1);
  EXPECT_EQ(LastCaption(edit), LookupString(u"matChangeBack"));
  // The selection is the subject's alpha where the subject lies now.
  ASSERT_EQ(doc.selection.width, 120);
  for (int32_t y = 0; y < 90; ++y)
    for (int32_t x = 0; x < 120; ++x) {
      const int32_t sx = x - 20, sy = y - 15;
      const int expected = sx >= 0 && sy >= 0 && sx < 80 && sy < 60 ? cut.Pixel(sx, sy)[3] >> 8 : 0;
      ASSERT_EQ(doc.selection.Row(y)[x], expected) << x << "," << y;
    }
  EXPECT_TRUE(EditorAnswers::asked.empty());
  cut.Free();
}

}  // namespace
