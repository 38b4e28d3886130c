// The re-matte choice and the matte curve over an inside/outside cut-out, at 96 and 192 dpi, for
// people to look at: build/selmat-wizard-dpiN.png (both tiles offered) and
// build/mask-curve-dpiN.png (a bent curve over the matte view of a soft region).
#include <cmath>
#include <string>

#include "MaskFrameTestSupport.h"
#include "algorithms/masks/ChannelOP.h"
#include "masks/InOutMaskPage.h"
#include "masks/MaskCurveDlg.h"
#include "masks/SelMatWizardDlg.h"
#include "ui/skin/SkinRenderer.h"

class RematteScreenshot : public MaskFrameTest {};

TEST_F(RematteScreenshot, ChoiceAndCurveAtDpiFactorsOneAndTwo) {
  if (!std::filesystem::exists(QV_BIN_DIR "/skin/selmattype1.png")) GTEST_SKIP() << "build the skin pictures first";
  for (int factor : {1, 2}) {
    OpenAtFactor(factor);
    ASSERT_DOUBLE_EQ(dlg->DpiFactor(), factor);
    CInOutMaskPage* page = OpenSceneInOutPage(dlg.get(), photo, [this] { Pump(); });
    ASSERT_NE(page, nullptr);
    page->m_set.m_bRedraw = 1;
    page->m_view.Refresh();
    const std::string suffix = "-dpi" + std::to_string(factor);
    ImageMask8 ring, region;
    {  // the dialogs go before the window
      SelfShotDialog<CSelMatWizardDlg> wizard;
      wizard.m_pImageSet = &page->m_set;
      wizard.shoot = [&] {
        EXPECT_EQ(wizard.m_panel.FindItem(kSelMatClearEdge)->enabled.load(), 1);
        ShootFrames("selmat-wizard" + suffix);
      };
      RECT r{};
      ASSERT_TRUE(wizard.Create(kSelMatWizardTemplate, &r));
      EXPECT_EQ(wizard.DoModal(), 2);

      // A soft ring over the subject's edge, as the re-matte tool makes it.
      ASSERT_TRUE(ring.Create(1200, 800));
      for (int32_t y = 0; y < 800; ++y)
        for (int32_t x = 0; x < 1200; ++x) {
          const double r0 = std::hypot((x - 600) / 800.0 * 1.5, (y - 400) / 800.0);
          *ring.Pixel(x, y) = r0 > 0.2 && r0 < 0.33 ? 255 : 0;
        }
      CChannelOP op;
      ASSERT_TRUE(op.BlurMask(&ring, &region, 4.0));
      SelfShotDialog<CMaskCurveDlg> curve;
      curve.m_pView = &page->m_view;
      curve.m_pSelection = &region;
      curve.m_pWorking = &page->m_set.m_working;
      curve.shoot = [&] {
        {
          std::lock_guard<std::recursive_mutex> g(curve.m_curveBox.m_lock);
          CurvePoint mid;
          InitCurvePoint(&mid);
          mid.x = 32768, mid.y = 14000, mid.kind = kCurvePointFree;
          curve.m_curveBox.m_points.insert(curve.m_curveBox.m_points.begin() + 1, mid);
        }
        curve.m_curveBox.BuildCurveLut(1);
        curve.ApplyCurve();
        page->m_view.Refresh();
        ShootFrames("mask-curve" + suffix);
      };
      r = RECT{};
      ASSERT_TRUE(curve.Create(kMaskCurveTemplate, &r));
      EXPECT_EQ(curve.DoModal(), 2);
    }
    ring.Free();
    region.Free();
    for (int i = dlg->m_tabFrame.PageCount() - 1; i >= 0; --i)
      if (CSTabPage* p = dlg->m_tabFrame.Page(i); p && (p->m_kind & kMaskPageKind)) dlg->ClosePage(p);
    dlg.reset();
    GetSkinRenderer().FreeAll();
  }
}
