// The containers on one page through the render window, saved in the build tree for a look at
// DPI factors 1.0 and 2.0 (build/containers-dpi1.png, build/containers-dpi2.png): a tab frame
// of five pages whose headers overflow (arrows shown), a panel with a lit and a checked item,
// and a column of vertical frames with two of three open.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SkinWindowSupport.h"
#include "ui/controls/PanelSprite.h"
#include "ui/controls/StaticText.h"
#include "ui/controls/TabFrame.h"
#include "ui/controls/VerticalFrames.h"
#include "ui/skin/DrawText.h"

namespace {

// Page units at factor 1. The window is made factor times larger, while the page keeps these
// numbers at both factors.
constexpr int32_t kWidth = 760, kHeight = 460;
constexpr uint32_t kGround = MakeColorWord(34, 34, 34);

// A page with a line of text, so that the shown page can be told apart.
class TextPage : public CSTabPage {
 public:
  // Only the pointer to the body is kept until OnCreate uses it, so the text must outlive the
  // page. The callers pass literals.
  TextPage(const char16_t* title, const char16_t* body) : CSTabPage(title), m_body(body) {}
  int OnCreate() override {
    auto text = std::make_unique<CSStaticText>();
    if (!text->Create(this, 1, RECT{16, 14, 380, 120}, m_body, 0)) return 0;
    // The child is added by raw pointer before ownership moves to m_text. Moving a unique_ptr
    // leaves the object where it is, so the pointer stays valid.
    AddChild(text.get());
    m_text = std::move(text);
    return 1;
  }

 private:
  const char16_t* m_body;
  std::unique_ptr<CSStaticText> m_text;
};

class Page : public CMessageSprite {
 public:
  int Draw(uint32_t) override {
    // The ground and labels do not change, so they are painted on a full redraw only.
    if (!m_fullRedraw.load()) return 0;
    for (uint32_t i = 0; i < m_canvas.pixelCount; ++i) std::memcpy(m_canvas.data + i * 4, &kGround, 4);
    const uint32_t label = GetSkinRenderer().ThemeColor(1);
    DrawTextInRect(m_canvas, u"Tab frame", 0, RECT{20, 10, 420, 28}, label, 0, 1);
    DrawTextInRect(m_canvas, u"Panel", 0, RECT{20, 290, 420, 308}, label, 0, 1);
    DrawTextInRect(m_canvas, u"Vertical frames", 0, RECT{480, 10, 740, 28}, label, 0, 1);
    InvalidateRect(RECT{}, 1);
    return 1;
  }

  // Needs the page to be created already, as each container is created with it as parent. Stops
  // with 0 at the first failure.
  int Build() {
    if (!tabs.CreateFrame(this, nullptr, 10, RECT{20, 32, 440, 272}, 1)) return 0;
    AddChild(&tabs);
    const char16_t* titles[] = {u"icon:[help.png]Album", u"Editor", u"Cut-out", u"Folders", u"Catalogue search"};
    for (const char16_t* t : titles) {
      // The vector owns the pages and the frame gets raw pointers, which stay valid when the
      // vector grows because only the unique_ptrs move.
      pages.push_back(std::make_unique<TextPage>(t, u"The current page of the frame: its controls sit here."));
      if (tabs.AddPage(pages.back().get()) < 0) return 0;
    }
    tabs.SelectPage(pages[1].get(), 1);

    if (!panel.Create(this, nullptr, 11, RECT{20, 312, 440, 440}, 1)) return 0;
    AddChild(&panel);
    ImageBGRA8 icon;
    const std::u16string help = std::u16string(GetSkinRenderer().SkinFolder()) + u"help.png";
    if (!icon.LoadFile(help.c_str())) return 0;
    struct Item {
      int32_t id;
      RECT r;
      const char16_t* caption;
    };
    // Three columns of 140 fill the panel's width of 420, and the two rows end at 127 of its 128
    // units of height.
    const Item items[] = {{1, RECT{0, 0, 140, 64}, u"Exposure"},
                          {2, RECT{140, 0, 280, 64}, u"Colour"},
                          {3, RECT{280, 0, 420, 64}, u"Enhancement"},
                          {4, RECT{0, 64, 140, 127}, u"Transform"},
                          {5, RECT{140, 64, 280, 127}, u"Masking"},
                          {6, RECT{280, 64, 420, 127}, u"Straighten the horizon line"}};
    for (const Item& it : items)
      if (!panel.AddItem(it.id, it.r, 1, it.caption, nullptr, &icon, nullptr)) return 0;
    // Freed only after the loop, since each AddItem call is given its address.
    icon.Free();
    panel.SetItemChecked(2, 1);
    panel.EnableItem(5, 0);
    // This is an index, not an id: Exposure has id 1 but sits at index 0.
    panel.m_hovered = 0;  // the pointer rests on Exposure

    if (!column.Create(this, nullptr, 12, RECT{480, 32, 740, 440}, 1)) return 0;
    AddChild(&column);
    const char16_t* frames[] = {u"Tools", u"History", u"Layers"};
    // Together 470, more than the column's height of 408, so the three cannot all be open at full
    // height. The test expects two open.
    const int32_t heights[] = {120, 150, 200};
    for (int i = 0; i < 3; ++i) {
      framePages.push_back(std::make_unique<TextPage>(frames[i], u"Panel contents"));
      if (column.AddFrame(framePages.back().get(), 5 - i, heights[i]) < 0) return 0;
    }
    return 1;
  }

  CSTabFrame tabs;
  CPanelSprite panel;
  CSVerticalFrames column;
  std::vector<std::unique_ptr<TextPage>> pages, framePages;
};

}  // namespace

TEST(ContainersScreenshot, HeadlessAtDpiFactorsOneAndTwo) {
  for (int factor : {1, 2}) {
    const char* old = getenv("QUORVANE_DPI");
    // Copied because the pointer from getenv may no longer hold after unsetenv. Afterwards old
    // only tells whether the variable was set.
    const std::string keep = old ? old : "";
    unsetenv("QUORVANE_DPI");
    // The variable is out of the way while the window is made, so that the DPI given here, 96 or
    // 192, decides the factor. It is put back right after.
    SkinWindow win(kWidth * factor, kHeight * factor, 96 * factor);
    if (old) setenv("QUORVANE_DPI", keep.c_str(), 1);
    ASSERT_TRUE(win.created);
    Page page;
    ASSERT_EQ(page.Create(nullptr, win.window.get(), 60, RECT{0, 0, kWidth, kHeight}, 1), 1);
    ASSERT_EQ(page.Build(), 1);
    win->AppendRootSprite(&page);
    // Runs 24 frames with the clock moving on 40 each time, from 100000 to 100920, so the picture
    // is taken after layout and animation have had time to settle.
    for (uint32_t t = 0; t < 24; ++t) {
      win.Pump();
      win.Frame(100000 + t * 40);
    }
    // The headers overflow the strip: the right arrow shows, two frames of three are open.
    EXPECT_TRUE(page.tabs.m_rightArrow.m_visible);
    // Each open flag counts as 0 or 1, so the sum is the number of open frames, whichever they
    // are.
    EXPECT_EQ(page.column.Frame(0).open + page.column.Frame(1).open + page.column.Frame(2).open, 2);
    int32_t w = 0, h = 0;
    const std::vector<uint32_t> pixels = win.headless->Pixels(&w, &h);
    ASSERT_EQ(w, kWidth * factor);
    ImageBGRA8 shot = ToPicture(pixels, w, h);
    const std::u16string path =
        platform::FromUtf8(std::string(QV_BIN_DIR) + "/../containers-dpi" + std::to_string(factor) + ".png");
    EXPECT_EQ(shot.SaveFile(path.c_str(), 0), 1);
    std::printf("containers: %s\n", platform::ToUtf8(path).c_str());
    shot.Free();
    // Takes the page and its children down while the window still exists. The next factor starts
    // with a new window and page.
    page.Destroy(0);
  }
}
