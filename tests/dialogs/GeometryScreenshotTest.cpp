// Screenshots of the geometry dialogs and the stereo preview over a generated photo, at 96 and
// 192 dpi, written beside the build's bin folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "FilterTestSupport.h"
#include "core/ColorTables.h"
#include "dialogs/CavasSizeDlg.h"
#include "dialogs/FreeRotateDlg.h"
#include "dialogs/ImageSizeDlg.h"
#include "dialogs/Merge3DDlg.h"
#include "ui/Screenshot.h"

namespace {

using namespace filtertest;

// A landscape: sky, sun, hills and a red house.
void Landscape(ImageBGRA8& p8, int32_t w, int32_t h, int32_t shift) {
  ASSERT_EQ(p8.Create(w, h), 1);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      uint8_t* p = p8.Pixel(x, y);
      // The shift moves only what is drawn from sx: the hill line, the ripple in the ground and
      // the house. The sun is placed by x, so it stays where it is in both pictures of a stereo
      // pair, like something far away.
      const int32_t sx = x - shift;
      // The two waves add at most 0.06 h to either side of 0.62 h, so the line stays between 0.56
      // h and 0.68 h and neither division below can meet a zero.
      const double hill = 0.62 * h + 0.04 * h * std::sin(sx * 4.0 / w * 1.6) + 0.02 * h * std::sin(sx * 13.0 / w + 1.0);
      double r, g, b;
      if (y < hill) {
        const double t = y / hill;
        r = 70 + 120 * t, g = 120 + 90 * t, b = 200 + 40 * t;
        const double d = std::hypot(x - 0.72 * w, y - 0.24 * h);
        if (d < 0.045 * w) r = g = b = 250;
      } else {
        const double t = (y - hill) / (h - hill);
        r = 60 + 40 * t + 10 * std::sin(sx * 0.05), g = 110 + 30 * t, b = 40 + 10 * t;
      }
      // The house is painted last so that it covers both sky and ground. At 1600 x 1067 it spans
      // about x 384 to 560 and y 555 to 704.
      if (sx > 0.24 * w && sx < 0.35 * w && y > 0.52 * h && y < 0.66 * h) r = 170, g = 40, b = 35;
      // Bytes lie in the order blue, green, red, alpha.
      p[0] = (uint8_t)std::clamp(b, 0.0, 255.0);
      p[1] = (uint8_t)std::clamp(g, 0.0, 255.0);
      p[2] = (uint8_t)std::clamp(r, 0.0, 255.0);
      p[3] = 255;
    }
}

class GeometryScreenshotTest : public DpiShots<FilterFixture> {
 protected:
  void SetUp() override {
    DpiShots::SetUp();
    InitColorTables();
  }
  void Photo(CQWDoc& doc) {
    ImageBGRA8 p8;
    Landscape(p8, 1600, 1067, 0);
    ImageBGRA16 p16;
    ASSERT_EQ(p16.FromBGRA8(&p8, 1), 1);
    ASSERT_GT(doc.AddLayer(&p16, u"Background", -1), 0);
    p16.Free();
    p8.Free();
  }
  // The parameter is a scale, so 1 gives "-dpi96" and 2 gives "-dpi192".
  std::string Suffix() const { return "-dpi" + std::to_string(96 * GetParam()); }
};

TEST_P(GeometryScreenshotTest, TheRotationDialogTurnedByTenDegrees) {
  CQWDoc doc;
  Photo(doc);
  OnTestDocument<CFreeRotateDlg> dlg;
  dlg.doc = &doc;
  RECT r{};
  ASSERT_EQ(dlg.Create(kFreeRotateTemplate, &r), 1);
  // Steps are queued before DoModal because that call does not return until one of them sends
  // command 2.
  Step([&] {
    dlg.m_slider->SetPosition(-10, 1);
    // An idle thread alone could also mean that the run has not begun. The box around a 1600 x
    // 1067 picture turned by ten degrees is about 1761 wide, so a width above 1600 shows that the
    // turned result has arrived.
    StepWhen([&] { return g_algorithmThread.m_bBusy == 0 && dlg.m_display.width > 1600; }, [&] {
      Shoot("rotate-dialog" + Suffix());
      dlg.OnCommand(2);
    });
  });
  EXPECT_EQ(dlg.DoModal(), 2);
}

TEST_P(GeometryScreenshotTest, TheCanvasAndImageSizeDialogs) {
  CQWDoc doc;
  Photo(doc);
  {
    CCavasSizeDlg dlg;
    RECT r{};
    ASSERT_EQ(dlg.Create(kCavasSizeTemplate, &r), 1);
    dlg.SetDocument(&doc, nullptr);
    Step([&] {
      // The click is posted, not handled on the spot, so the shot waits for a further step.
      PostSpriteMessage(&dlg, SM_PANEL_ITEM_CLICKED, 3, 0, &dlg.m_anchorPanel);
      Step([&] {
        Shoot("canvas-size" + Suffix());
        dlg.OnCommand(2);
      });
    });
    EXPECT_EQ(dlg.DoModal(), 2);
  }
  {
    OnTestDocument<CImageSizeDlg> dlg;
    dlg.doc = &doc;
    RECT r{};
    ASSERT_EQ(dlg.Create(kImageSizeTemplate, &r), 1);
    Step([&] {
      Shoot("image-size" + Suffix());
      dlg.SelectMethod(IMAGE_SIZE_BICUBIC);
      Step([&] {
        Shoot("image-size-narrow" + Suffix());
        dlg.OnCommand(2);
      });
    });
    EXPECT_EQ(dlg.DoModal(), 2);
  }
}

TEST_P(GeometryScreenshotTest, TheStereoPreviewAsAnAnaglyph) {
  ImageBGRA8 left, right;
  Landscape(left, 1600, 1067, 0);
  // Hills and house lie 18 pixels further right than in the left picture, which gives the pair its
  // depth.
  Landscape(right, 1600, 1067, 18);
  C3DMergeDlg dlg;
  RECT r{};
  ASSERT_EQ(dlg.Create(kMerge3DTemplate, &r), 1);
  ASSERT_EQ(dlg.SetPair(left, right), 1);
  left.Free(), right.Free();
  Step([&] {
    Shoot(GetParam() == 1 ? std::string("stereo-anaglyph") : "stereo-anaglyph" + Suffix());
    dlg.OnCommand(2);
  });
  EXPECT_EQ(dlg.DoModal(), 2);
}

INSTANTIATE_TEST_SUITE_P(Dpi, GeometryScreenshotTest, testing::Values(1, 2));

}  // namespace
