// The editor page with its command panel and the enhancement menu open, an item hovered with
// its tip picture, at 96 and 192 dpi: build/editor-commands-dpi1.png and -dpi2.png.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "EditorTestSupport.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "app/MenuIcons.h"
#include "app/Registry.h"
#include "editor/AdjustPage.h"
#include "editor/EditorCommands.h"
#include "platform/Text.h"
#include "platform/Time.h"
#include "ui/ToolkitHooks.h"
#include "ui/skin/SkinRenderer.h"

// Renders the editor page at scale factors 1 and 2 and writes each final frame to a PNG meant to
// be looked at. A pass builds the window, loads the menu icons, opens a document holding a drawn
// landscape, sends the panel a category click and hovers one menu row until its tip has had time
// to appear. The assertions check that these stages worked; no pixel is compared with a reference.
// Both passes use the same global icon strip, skin renderer and animation switch, so a pass frees
// what it loaded before the next begins.
class EditorCommandsScreenshot : public EditorTest {};

TEST_F(EditorCommandsScreenshot, CommandPanelAndAnOpenMenu) {
  std::filesystem::create_directory_symlink(QV_BIN_DIR "/tips", env.Path8("prog/tips"));
  // The still picture of an opened menu, without its glide.
  const int animations = g_animationsOn.load();
  g_animationsOn = 0;
  for (int factor : {1, 2}) {
    OpenAtFactor(factor);
    ASSERT_TRUE(g_menuIcons.LoadStrip((std::u16string(FixedText(AppResources.skinFolder, 512)) + u"menuicon.png").c_str(), 16));
    dlg->OpenPresenter();
    ImageBGRA16 photo = PatternPicture(1200, 800);
    for (int32_t y = 0; y < 800; ++y)
      for (int32_t x = 0; x < 1200; ++x) {
        uint16_t* p = photo.Pixel(x, y);
        // The horizon is a sine wave of 60 rows around row 420. At x = 0 the sky covers rows 0 to
        // 419, and the channel formulas stay inside 16 bits throughout.
        const bool sky = y < 420 + (int32_t)(60 * std::sin(x / 170.0));
        p[0] = sky ? (uint16_t)(52000 - y * 30) : (uint16_t)(6000 + (x * 7 % 900));
        p[1] = sky ? (uint16_t)(30000 + y * 20) : (uint16_t)(22000 + (y * 13 % 1500));
        p[2] = sky ? (uint16_t)(9000 + y * 40) : (uint16_t)(8000 + (x * 3 % 700));
      }
    CQWDoc doc;
    MakeDocument(doc, photo);
    WriteRegDword(u"Editor", u"AutoWizard", 0);
    CSEditPage* page = OpenDocument(doc);
    ASSERT_NE(page, nullptr);
    // The window lays out and draws once before anything opens on it.
    for (uint32_t t = 0; t < 4; ++t) {
      Pump();
      dlg->RenderFrame(500 + t * 40);
    }
    CSAdjustPage& panel = page->m_adjustPage;
    panel.OnNotify(SpriteMessage{&panel.m_panel, &panel, SM_PANEL_ITEM_CLICKED, 0, kMenuEnhancement, 0});
    CSMenu& menu = panel.m_menu;
    ASSERT_TRUE(menu.m_visible.load());
    for (uint32_t t = 0; t < 20; ++t) {
      Pump();
      dlg->RenderFrame(1000 + t * 40);
    }
    // Hover "noise reduction": its tip shows the demonstration picture.
    const int index = menu.FindItem(nullptr, CMD_NOISE_REDUCTION);
    ASSERT_GE(index, 0);
    const RECT box = menu.m_box.Load();
    menu.OnMouseMove(POINT{box.left + 40, menu.RowTop(index) + 8}, 0);
    // The frame clock advances by 1600 while at least 400 ms of real time pass, so delays counted
    // on either one can run out.
    for (uint32_t t = 0; t < 40; ++t) {
      Pump();
      dlg->RenderFrame(2000 + t * 40);
      platform::SleepMs(10);
    }
    int32_t w = 0, h = 0;
    const std::vector<uint32_t> pixels = headless->Pixels(&w, &h);
    ASSERT_GT(w, 0);
    ImageBGRA8 shot;
    ASSERT_TRUE(shot.Create(w, h));
    for (int32_t i = 0; i < w * h; ++i) {
      // Alpha is forced to 255 so that the saved picture is opaque.
      const uint32_t v = pixels[(size_t)i] | 0xFF000000u;
      std::memcpy(shot.data + (size_t)i * 4, &v, 4);
    }
    const std::string path = std::string(QV_BIN_DIR) + "/../editor-commands-dpi" + std::to_string(factor) + ".png";
    EXPECT_TRUE(shot.SaveFile(platform::FromUtf8(path).c_str(), 0));
    std::printf("editor commands: %s\n", path.c_str());
    shot.Free();
    // The menu belongs to the page inside the window, so it is closed while the window still
    // exists; page, panel and menu dangle after the reset.
    menu.Close(0);
    g_menuIcons.Free();
    dlg.reset();
    GetSkinRenderer().FreeAll();
  }
  g_animationsOn = animations;
}
