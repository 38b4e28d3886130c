// The follow-up dialog over an editor page at 96 and 192 dpi: two rows for the bottom layer
// (build/aftermat-2rows-dpiN.png) and three rows with the effects menu open
// (build/aftermat-3rows-dpiN.png).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "AfterMattingTestSupport.h"
#include "editor/EditorTestSupport.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// A cut-out of a red disc before a sky: the photo's layer.
ImageBGRA16 Scene(int32_t w, int32_t h) {
  ImageBGRA8 p8;
  p8.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = p8.Pixel(x, y);
      const double t = (double)y / h;
      const bool disc = std::hypot(x - 0.5 * w, y - 0.55 * h) < 0.25 * h;
      p[0] = disc ? 40 : (uint8_t)(220 - 60 * t);
      p[1] = disc ? 50 : (uint8_t)(170 - 40 * t);
      p[2] = disc ? 200 : (uint8_t)(90 + 30 * t);
      p[3] = 255;
    }
  ImageBGRA16 p16;
  p16.FromBGRA8(&p8, 1);
  p8.Free();
  return p16;
}

class AfterMattingShot : public EditorTest, public testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    if (IsSkipped()) return;
    OpenAtFactor(GetParam());
    dlg->OpenPresenter();
    ASSERT_TRUE(CreateEditTools());  // the editor page behind the dialog as a user sees it
  }
  void TearDown() override {
    dlg.reset();
    ReleaseToolOptionBars();
    GetSkinRenderer().FreeAll();
    EditorTest::TearDown();
  }
  void Shoot(const std::string& name) { ShootFrames(name + "-dpi" + std::to_string(GetParam())); }
  void Run(int layers, const std::string& name) {
    CQWDoc doc;
    for (int i = 0; i < layers; ++i) {
      ImageBGRA16 px = Scene(1200, 800);
      ASSERT_TRUE(doc.AddLayer(&px, i ? u"Portrait" : u"Background", -1));
      px.Free();
    }
    CSEditPage* page = OpenDocument(doc);
    ASSERT_NE(page, nullptr);
    SelfShotDialog<CAfterMattingDlg> d;
    d.m_pDocument = &page->m_doc;
    d.shoot = [&] {
      // The menu places itself in the back buffer of the last frame.
      dlg->RenderFrame(2000);
      if (layers > 1) d.OnNotify(SpriteMessage{&d.m_actionPanel, &d, SM_PANEL_ITEM_CLICKED, 0, 102, 0});
      Shoot(name);
    };
    d.end = [&] {
      d.m_foreMenu.Close(0);
      d.m_result = kAfterMattingDiscarded;
    };
    RECT r{};
    ASSERT_EQ(d.Create(kAfterMattingTemplate, &r), 1);
    EXPECT_EQ(d.DoModal(), kAfterMattingDiscarded);
  }
};

TEST_P(AfterMattingShot, TwoRows) { Run(1, "aftermat-2rows"); }

TEST_P(AfterMattingShot, ThreeRowsWithTheEffectsMenu) { Run(2, "aftermat-3rows"); }

INSTANTIATE_TEST_SUITE_P(Dpi, AfterMattingShot, testing::Values(1, 2));

}  // namespace
