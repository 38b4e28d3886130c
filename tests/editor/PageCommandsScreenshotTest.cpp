// The editor page during a one-click filter: the progress box over the photo, the selection's
// ants and the stored-selection panel with three entries, one chosen, at 96 and 192 dpi:
// build/editor-page-commands-dpi1.png and -dpi2.png.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <algorithm>
#include <string>
#include <thread>

#include "EditorTestSupport.h"
#include "app/AlgorithmSink.h"
#include "dialogs/ProgDlg.h"
#include "editor/EditorCommands.h"
#include "platform/Text.h"
#include "ui/Screenshot.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Reports 40 per cent, asks for the shot, then holds until the gate opens, then copies.
class HeldAlgorithm : public CAlgorithm {
 public:
  int Run() override {
    SetProgress(40);
    running = 1;
    PostSpriteMessage(shooter, 0x7B01, 0, 0, shooter);
    while (!gate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return m_pDest->CopyFrom(m_pSource);
  }
  std::atomic<int32_t> running{0}, gate{0};
  CSprite* shooter = nullptr;
};

// Takes the shot from inside the progress box's loop once the job holds.
class Shooter : public CMessageSprite {
 public:
  int OnNotify(const SpriteMessage& msg) override {
    if (msg.id != kShoot) return CMessageSprite::OnNotify(msg);
    shoot();
    algorithm->gate = 1;
    return 1;
  }
  static constexpr int32_t kShoot = 0x7B01;
  HeldAlgorithm* algorithm = nullptr;
  std::function<void()> shoot;
};

// A calm landscape: sky, sun and hills.
ImageBGRA16 Landscape(int32_t w, int32_t h) {
  ImageBGRA8 p8;
  p8.Create(w, h);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      const double t = (double)y / h;
      const double hill = 0.62 + 0.06 * std::sin(x * 0.012) + 0.03 * std::sin(x * 0.031 + 1.0);
      uint8_t* p = p8.Pixel(x, y);
      double r = 110 + 80 * t, g = 160 + 50 * t, b = 235 - 20 * t;
      if (std::hypot(x - w * 0.7, y - h * 0.3) < h * 0.08) r = 255, g = 240, b = 200;
      if (t > hill) r = 60 + 20 * (t - hill), g = 100 - 30 * (t - hill), b = 70;
      p[0] = (uint8_t)std::clamp(b, 0.0, 255.0);
      p[1] = (uint8_t)std::clamp(g, 0.0, 255.0);
      p[2] = (uint8_t)std::clamp(r, 0.0, 255.0);
      p[3] = 255;
    }
  ImageBGRA16 p16;
  p16.FromBGRA8(&p8, 1);
  p8.Free();
  return p16;
}

}  // namespace

class PageCommandsScreenshot : public EditorTest {};

TEST_F(PageCommandsScreenshot, ProgressBoxAndStoredSelectionsAtDpiFactorsOneAndTwo) {
  for (int factor : {1, 2}) {
    OpenAtFactor(factor);
    dlg->PlatformWindow()->KillTimer(kStartupTimerId);
    dlg->OpenPresenter();
    InstallAlgorithmSink();
    if (!g_algorithmThread.m_szProgramFolder[0])
      std::memcpy(g_algorithmThread.m_szProgramFolder, u"/opt/quorvane/", sizeof(u"/opt/quorvane/"));
    ASSERT_EQ(g_algorithmThread.Start(4), 1);
    CQWDoc doc;
    MakeDocument(doc, Landscape(1500, 1000));
    CSEditPage* page = OpenDocument(doc);
    ASSERT_NE(page, nullptr);
    // Three stored selections: the sun, the hills and the last selection, a soft box.
    ImageMask8& sel = page->m_doc.selection;
    auto select = [&](auto inside) {
      ASSERT_EQ(sel.Create(1500, 1000), 1);
      for (int32_t y = 0; y < 1000; y++)
        for (int32_t x = 0; x < 1500; x++) *sel.Pixel(x, y) = inside(x, y);
    };
    select([](int32_t x, int32_t y) { return (uint8_t)(std::hypot(x - 1050, y - 300) < 120 ? 255 : 0); });
    page->m_maskPage.StoreSelection(u"Sun");
    select([](int32_t, int32_t y) { return (uint8_t)(y > 640 ? 255 : 0); });
    page->m_maskPage.StoreSelection(u"Hills");
    select([](int32_t x, int32_t y) { return (uint8_t)(x > 200 && x < 700 && y > 150 && y < 500 ? 255 : 0); });
    page->SelectAllOrInvert(CMD_SELECT_INVERSE);
    for (uint32_t t = 0; t < 6; ++t) {
      Pump();
      dlg->RenderFrame(1000 + t * 40);
    }
    // Chosen after the panels took the document's changes (a refresh rebuilds the rows).
    page->m_maskPage.m_list.SelectRow(1, 1, 0);
    Pump();
    EXPECT_TRUE(page->m_maskPage.m_toolBar.FindItem(kMaskButtonRestore)->enabled);

    HeldAlgorithm algorithm;
    auto owned = std::make_unique<Shooter>();
    Shooter& shooter = *owned;
    shooter.algorithm = &algorithm;
    ASSERT_TRUE(shooter.Create(page, nullptr, 4711, RECT{0, 0, 1, 1}, 1));
    page->AddChild(&shooter);
    const std::string name = "editor-page-commands-dpi" + std::to_string(factor);
    shooter.shoot = [&] {
      for (uint32_t t = 0; t < 12; ++t) {
        while (dlg->PumpSpriteMessages() > 0) {
        }
        dlg->RenderFrame(3000 + t * 40);
      }
      int32_t w = 0, h = 0;
      const std::vector<uint32_t> pixels = headless->Pixels(&w, &h);
      EXPECT_EQ(SaveScreenshot(pixels, w, h, name), 1);
      std::printf("page commands: %s.png\n", name.c_str());
    };
    algorithm.shooter = &shooter;
    EXPECT_EQ(RunWithProgress(&algorithm, nullptr, LookupString(u"hisSharpen"), nullptr), 1);
    EXPECT_EQ(page->m_maskPage.m_list.RowCount(), 3);
    page->RemoveChild(&shooter);
    shooter.Destroy(0);
    owned.reset();
    g_algorithmThread.Stop();
    dlg.reset();
    GetSkinRenderer().FreeAll();
  }
}
