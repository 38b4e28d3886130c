// The colour-range dialog over an editor page as a user sees it, at 96 and 192 dpi: the skin
// preset with midtones over a portrait-like photo, the transparent preview over the
// checkerboard (build/colour-range-dialog-dpiN.png), and the preset menu open
// (build/colour-range-presets-dpiN.png).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "editor/EditorTestSupport.h"
#include "editor/Tool.h"
#include "masks/SelColorDlg.h"
#include "ui/Screenshot.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// A face-coloured oval before a blue-green wall with a green scarf and a yellow lamp.
ImageBGRA16 Portrait(int32_t w, int32_t h) {
  ImageBGRA8 p8;
  p8.Create(w, h);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      uint8_t* p = p8.Pixel(x, y);
      const double fx = (double)x / w, fy = (double)y / h;
      double r = 40 + 50 * fx, g = 110 + 40 * fy, b = 120 + 30 * fx;  // wall
      const double face = std::hypot((fx - 0.45) / 0.16, (fy - 0.42) / 0.26);
      if (face < 1) {
        const double shade = 1 - 0.35 * face * face;
        r = 225 * shade, g = 170 * shade, b = 140 * shade;
      }
      if (fy > 0.7 && std::fabs(fx - 0.45) < 0.25 - (fy - 0.7) * 0.3) r = 40, g = 150, b = 70;  // scarf
      if (std::hypot(fx - 0.85, fy - 0.2) < 0.06) r = 250, g = 220, b = 70;                     // lamp
      const double grain = ((x * 7919 + y * 104729) % 13 - 6) * 0.8;
      p[0] = (uint8_t)std::clamp(b + grain, 0.0, 255.0);
      p[1] = (uint8_t)std::clamp(g + grain, 0.0, 255.0);
      p[2] = (uint8_t)std::clamp(r + grain, 0.0, 255.0);
      p[3] = 255;
    }
  ImageBGRA16 p16;
  p16.FromBGRA8(&p8, 1);
  p8.Free();
  return p16;
}

constexpr uint64_t kShootMessage = 0x5EC0;

// Chooses the skin preset, shows the preview, lets the test shoot, then cancels.
class ShotSelColorDlg : public CSelColorDlg {
 public:
  int OnInitDialog() override {
    if (!CSelColorDlg::OnInitDialog()) return 0;
    ApplyPreset(kColourPresetSkin);
    UpdatePreview();
    PostSpriteMessage(this, SM_DIALOG_TIMER, kShootMessage, 0, nullptr);
    return 1;
  }
  int OnNotify(const SpriteMessage& msg) override {
    if (msg.id == SM_DIALOG_TIMER && msg.wParam == kShootMessage) {
      shoot(*this);
      OnCommand(2);
      return 1;
    }
    return CSelColorDlg::OnNotify(msg);
  }
  std::function<void(ShotSelColorDlg&)> shoot;
};

class SelColorDlgScreenshot : public EditorTest, public testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    if (IsSkipped()) return;
    OpenAtFactor(GetParam());
    dlg->OpenPresenter();
    CQWDoc doc;
    MakeDocument(doc, Portrait(1200, 900));
    ASSERT_TRUE(CreateEditTools());
    page = OpenDocument(doc);
    ASSERT_NE(page, nullptr);
  }
  void TearDown() override {
    dlg.reset();
    ReleaseToolOptionBars();
    GetSkinRenderer().FreeAll();
    EditorTest::TearDown();
  }
  void Shoot(const std::string& name) { ShootFrames(name + "-dpi" + std::to_string(GetParam())); }
  CSEditPage* page = nullptr;
};

TEST_P(SelColorDlgScreenshot, SkinPresetWithItsPreviewAndThePresetMenu) {
  ShotSelColorDlg d;
  RECT r{};
  ASSERT_TRUE(d.Create(kSelColorTemplate, &r));
  int shots = 0;
  d.shoot = [&](ShotSelColorDlg& self) {
    EXPECT_FALSE(self.m_preview.IsEmpty());
    EXPECT_EQ(self.m_bHue, 1);
    Shoot("colour-range-dialog");
    self.ShowPresetMenu();
    Shoot("colour-range-presets");
    self.m_presetMenu.Close(0);
    shots++;
  };
  EXPECT_EQ(d.DoModal(), 2);
  EXPECT_EQ(shots, 1);
}

INSTANTIATE_TEST_SUITE_P(Dpi, SelColorDlgScreenshot, testing::Values(1, 2));

}  // namespace
