// An editor page with a generated photo in the main window, at 96 and 192 dpi, written as
// build/editor-page-dpi1.png and -dpi2.png for people to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "EditorTestSupport.h"
#include "app/Registry.h"
#include "platform/Text.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// A landscape-like picture: sky gradient, sun, hills, some texture.
std::u16string WritePhoto(AppTestEnv& env, int32_t w, int32_t h) {
  ImageBGRA8 img;
  img.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = img.Pixel(x, y);
      const double fy = (double)y / h, fx = (double)x / w;
      // The two sines move the horizon by at most 0.12 around 0.62, so it stays between 0.50 and
      // 0.74 of the height and the upper half is sky in every column.
      const double hill = 0.62 + 0.08 * std::sin(fx * 7.0) + 0.04 * std::sin(fx * 23.0 + 1.0);
      double r, g, b;
      if (fy < hill) {
        r = 90 + 120 * fy, g = 140 + 90 * fy, b = 230 - 30 * fy;
        // Multiplying by h / w puts the vertical distance in units of the width as well, which
        // keeps the sun round: at w = 1600 its radius of 0.05 is 80 pixels.
        const double d = std::hypot(fx - 0.72, (fy - 0.22) * h / w);
        if (d < 0.05) r = 255, g = 236, b = 170;
        else if (d < 0.12) r += (255 - r) * (0.12 - d) * 6, g += (236 - g) * (0.12 - d) * 6;
      } else {
        const double t = (fy - hill) / (1 - hill);
        // Runs from -11 to 11 and depends on the position alone, so each run draws the same
        // picture.
        const double grain = ((x * 7919 + y * 104729) % 23) - 11;
        r = 60 + 40 * t + grain, g = 110 - 30 * t + grain, b = 40 + 10 * t + grain * 0.5;
      }
      // Bytes go in B, G, R, A order. The clamp comes before the cast because converting an
      // out-of-range double to uint8_t is undefined.
      p[0] = (uint8_t)std::clamp(b, 0.0, 255.0);
      p[1] = (uint8_t)std::clamp(g, 0.0, 255.0);
      p[2] = (uint8_t)std::clamp(r, 0.0, 255.0);
      p[3] = 255;
    }
  const std::u16string path = env.Path("meadow.png");
  EXPECT_TRUE(img.SaveFile(path.c_str(), 0));
  img.Free();
  return path;
}

}  // namespace

class EditPageScreenshot : public EditorTest {};

TEST_F(EditPageScreenshot, EditorPageAtDpiFactorsOneAndTwo) {
  for (int factor : {1, 2}) {
    OpenAtFactor(factor);
    ASSERT_DOUBLE_EQ(dlg->DpiFactor(), factor);
    dlg->OpenPresenter();
    const std::u16string photo = WritePhoto(env, 1600, 1067);
    WriteRegDword(u"Editor", u"AutoWizard", 0);
    dlg->OpenInEditorPage(photo.c_str(), kOpenPhoto, nullptr, kActionUsual);
    CSEditPage* page = dlg->GetCurrentEditPage();
    ASSERT_NE(page, nullptr);
    // A selection shows its ants and the selection bar.
    CQWDoc& doc = page->m_doc;
    ASSERT_TRUE(doc.selection.Create(doc.width, doc.height));
    std::memset(doc.selection.data, 0, doc.selection.byteSize);
    // One mask byte per pixel: this selects x 300 to 719 in rows 500 to 799. The mask is written
    // directly, so RenderView has to follow.
    for (int32_t y = 500; y < 800; ++y) std::memset(doc.selection.Pixel(300, y), 255, 420);
    page->m_view.RenderView();
    for (uint32_t t = 0; t < 12; ++t) {
      Pump();
      dlg->RenderFrame(1000 + t * 40);
    }
    int32_t w = 0, h = 0;
    const std::vector<uint32_t> pixels = headless->Pixels(&w, &h);
    ASSERT_GT(w, 0);
    ImageBGRA8 shot;
    ASSERT_TRUE(shot.Create(w, h));
    for (int32_t i = 0; i < w * h; ++i) {
      // Forces the top byte, alpha, to 255 so that the PNG is opaque.
      const uint32_t v = pixels[(size_t)i] | 0xFF000000u;
      std::memcpy(shot.data + (size_t)i * 4, &v, 4);
    }
    const std::string path = std::string(QV_BIN_DIR) + "/../editor-page-dpi" + std::to_string(factor) + ".png";
    EXPECT_TRUE(shot.SaveFile(platform::FromUtf8(path).c_str(), 0));
    std::printf("editor page: %s\n", path.c_str());
    // The view shows the photo: somewhere in its middle lies the sky's blue.
    const RECT pic = page->m_view.ClientToWindowRect(page->m_view.PictureRect());
    const double scale = dlg->BackBufferWidth() > 0 ? (double)w / dlg->BackBufferWidth() : 1.0;
    // Twenty pixels in from the picture's top left corner is sky, well away from the sun at 0.72
    // of the width; there blue (byte 0) exceeds red (byte 2).
    const uint8_t* sky = shot.Pixel((int)((pic.left + 20) * scale), (int)((pic.top + 20) * scale));
    EXPECT_GT(sky[0], sky[2]);
    EXPECT_TRUE(page->m_view.m_selectionBar.m_visible.load());
    shot.Free();
    // The window goes before the skin renderer's resources, and both go before the next factor
    // opens a new window.
    dlg.reset();
    GetSkinRenderer().FreeAll();
  }
}
