// The side column of an editor page with the tools grid (a tool checked) and the history with
// an undone row, at 96 and 192 dpi: build/editor-side-column-dpi1.png and -dpi2.png.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "EditorTestSupport.h"
#include "app/Registry.h"
#include "platform/Text.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Accepts activation without any set-up of its own, so the button can be shown checked while no
// real tool runs.
class AcceptingTool : public RecordingTool {
 public:
  int Activate() override { return 1; }
};

}  // namespace

class SideColumnScreenshot : public EditorTest {};

TEST_F(SideColumnScreenshot, ToolsAndHistoryAtDpiFactorsOneAndTwo) {
  for (int factor : {1, 2}) {
    OpenAtFactor(factor);
    dlg->OpenPresenter();
    ASSERT_TRUE(CreateEditTools());
    AcceptingTool paint;
    paint.m_id = kToolFreePaint;
    paint.m_icon = FindEditTool(kToolFreePaint)->m_icon;
    for (CTool*& t : g_editTools)
      if (t->m_id == kToolFreePaint) t = &paint;
    CQWDoc doc;
    MakeDocument(doc, PatternPicture(900, 600));
    CSEditPage* page = OpenDocument(doc);
    ASSERT_NE(page, nullptr);
    const uint8_t film[28] = {28};
    ASSERT_TRUE(page->m_history.Push(kHistoryDocument, -1, u"Film", 1, 2, &film, sizeof film));
    ASSERT_TRUE(page->m_history.Push(kHistoryStructure, 0, u"Layer opacity", 0, 0, nullptr, 0));
    ASSERT_TRUE(page->m_history.Push(kHistoryDocument, -1, u"Curves", 1, 5, &film, sizeof film));
    // Three steps were pushed and the history goes back to the second, which leaves "Curves" as
    // the undone row.
    ASSERT_TRUE(page->m_history.GoTo(2, 1));
    ASSERT_TRUE(page->m_toolPage.SelectTool(&paint));
    // Twelve rounds of messages and frames, at times 1000 to 1440 in steps of 40, let the page
    // settle before the picture is taken.
    for (uint32_t t = 0; t < 12; ++t) {
      Pump();
      dlg->RenderFrame(1000 + t * 40);
    }
    int32_t w = 0, h = 0;
    const std::vector<uint32_t> pixels = headless->Pixels(&w, &h);
    ASSERT_GT(w, 0);
    // The captured pixels may be denser than the back buffer's units, so the column's rectangle is
    // scaled before it is cut out.
    const double scale = dlg->BackBufferWidth() > 0 ? (double)w / dlg->BackBufferWidth() : 1.0;
    const RECT col = page->m_sideFrames.ClientToWindowRect(RECT{0, 0, page->m_sideFrames.Width(), page->m_sideFrames.Height()});
    const int32_t x0 = (int32_t)(col.left * scale), y0 = (int32_t)(col.top * scale);
    // The size is limited to what was captured, which keeps the copy below inside the pixel array.
    const int32_t cw = std::min(w - x0, (int32_t)((col.right - col.left) * scale));
    const int32_t ch = std::min(h - y0, (int32_t)((col.bottom - col.top) * scale));
    ImageBGRA8 shot;
    ASSERT_TRUE(shot.Create(cw, ch));
    for (int32_t y = 0; y < ch; ++y)
      for (int32_t x = 0; x < cw; ++x) {
        // Alpha is forced to opaque, so the saved picture does not depend on what the frame left
        // there.
        const uint32_t v = pixels[(size_t)(y0 + y) * w + x0 + x] | 0xFF000000u;
        std::memcpy(shot.Pixel(x, y), &v, 4);
      }
    const std::string path = std::string(QV_BIN_DIR) + "/../editor-side-column-dpi" + std::to_string(factor) + ".png";
    EXPECT_TRUE(shot.SaveFile(platform::FromUtf8(path).c_str(), 0));
    std::printf("side column: %s\n", path.c_str());
    EXPECT_EQ(page->m_toolPage.m_panel.FindItem(kToolFreePaint)->checked.load(), 1);
    // One row for the opened document and one for each of the three steps, the undone one
    // included.
    EXPECT_EQ(page->m_historyPage.m_list.RowCount(), 4);
    page->m_toolPage.SelectTool(nullptr);
    shot.Free();
    dlg.reset();
    ReleaseToolOptionBars();
    GetSkinRenderer().FreeAll();
  }
}
