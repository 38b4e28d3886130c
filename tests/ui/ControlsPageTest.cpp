// A page of the value controls and the picture view rendered through the render window and
// saved in the build tree (build/controls-page-dpi1.png, -dpi2.png) for a look at the default
// theme at DPI factors 1 and 2.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "SkinWindowSupport.h"
#include "ui/controls/PathBar.h"
#include "ui/controls/PicView.h"
#include "ui/controls/PropertyList.h"
#include "ui/controls/RangeControls.h"
#include "ui/controls/Slider.h"
#include "ui/controls/StaticText.h"
#include "ui/ToolkitHooks.h"
#include "ui/skin/DrawText.h"

namespace {

constexpr int32_t kPageWidth = 1000, kPageHeight = 830;
constexpr uint32_t kPageColor = MakeColorWord(34, 34, 34);

// A landscape of sky, sun, hills and a lake, with some grain: photo-like detail to look at.
void PaintScene(ImageBGRA16& out, int32_t w, int32_t h) {
  // Painted in 8 bits per channel and converted at the end. The caller owns the 16-bit result and
  // has to free it.
  ImageBGRA8 img;
  img.Create(w, h);
  // A fixed seed gives the same grain in each run, so two saved pictures can be compared.
  uint32_t seed = 12345;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Positions run from 0 to just under 1, so the scene keeps its layout at any size.
      const double fx = (double)x / w, fy = (double)y / h;
      double r = 90 + 120 * fy, g = 140 + 80 * fy, b = 230 - 40 * fy;  // sky
      // The disc has radius 0.05. The glow around it fades to nothing at 0.2: at a distance of 0.1
      // it adds 50 to red and 30 to green.
      const double sun = std::hypot(fx - 0.72, fy - 0.25);
      if (sun < 0.05) r = 255, g = 240, b = 200;
      else if (sun < 0.2) r += (0.2 - sun) * 500, g += (0.2 - sun) * 300;
      const double hill1 = 0.55 + 0.08 * std::sin(fx * 9) + 0.03 * std::sin(fx * 37);
      const double hill2 = 0.68 + 0.05 * std::sin(fx * 5 + 1) + 0.02 * std::sin(fx * 53);
      // From here the order is the depth: each later test paints over the earlier ones. At fy =
      // 0.9 all three hold, and the lake wins.
      if (fy > hill1) r = 60 + 30 * std::sin(fx * 80), g = 110 + 20 * std::sin(fy * 90), b = 70;
      if (fy > hill2) r = 40, g = 85 + 25 * std::sin(fx * 140) * std::sin(fy * 120), b = 45;
      if (fy > 0.82) {
        const double ripple = std::sin(fy * 400 + std::sin(fx * 30) * 3);
        r = 50 + 20 * ripple, g = 90 + 25 * ripple, b = 140 + 30 * ripple;
      }
      seed = seed * 1103515245 + 12345;
      // Takes the upper bits of the generator, which vary better than the lowest ones. The result
      // runs from -6 to 6.
      const int grain = (int)((seed >> 16) % 13) - 6;
      uint8_t* p = img.Pixel(x, y);
      // Bytes are in blue, green, red, alpha order. Without the clamp, red 255 in the sun plus a
      // grain of 6 would wrap to 5.
      p[0] = (uint8_t)std::clamp((int)b + grain, 0, 255);
      p[1] = (uint8_t)std::clamp((int)g + grain, 0, 255);
      p[2] = (uint8_t)std::clamp((int)r + grain, 0, 255);
      p[3] = 255;
    }
  }
  out.FromBGRA8(&img, 0);
  img.Free();
}

class ControlsPage : public CMessageSprite {
 public:
  int Draw(uint32_t) override {
    if (!m_fullRedraw.load()) return 0;
    for (uint32_t i = 0; i < m_canvas.pixelCount; ++i) std::memcpy(m_canvas.data + i * 4, &kPageColor, 4);
    const uint32_t label = GetSkinRenderer().ThemeColor(1);
    DrawTextInRect(m_canvas, u"Sliders", 0, RECT{20, 14, 300, 32}, label, 0, 1);
    // The labels belong to the page, not to the controls, so their positions must be kept in step
    // with Build: this one at 44 goes with the slider at 42.
    DrawTextInRect(m_canvas, u"Exposure", 0, RECT{20, 44, 110, 62}, label, 0, 1);
    DrawTextInRect(m_canvas, u"Saturation", 0, RECT{20, 84, 110, 102}, label, 0, 1);
    DrawTextInRect(m_canvas, u"Disabled", 0, RECT{20, 124, 110, 142}, label, 0, 1);
    DrawTextInRect(m_canvas, u"Colour temperature", 0, RECT{20, 164, 150, 182}, label, 0, 1);
    DrawTextInRect(m_canvas, u"Chroma-key hue range", 0, RECT{20, 214, 300, 232}, label, 0, 1);
    DrawTextInRect(m_canvas, u"Hue band", 0, RECT{20, 294, 300, 312}, label, 0, 1);
    DrawTextInRect(m_canvas, u"Photo properties", 0, RECT{20, 566, 300, 584}, label, 0, 1);
    DrawTextInRect(m_canvas, u"Folder path", 0, RECT{460, 566, 700, 584}, label, 0, 1);
    DrawTextInRect(m_canvas, u"Folder path, narrow", 0, RECT{460, 640, 700, 658}, label, 0, 1);
    InvalidateRect(RECT{}, 1);
    return 1;
  }

  // Call after Create, as the controls take the page as parent. A failure does not stop it: ok
  // gathers the results with &=, so a single 0 makes the whole result 0.
  int Build() {
    int ok = 1;
    auto slider = [&](int32_t y, int32_t lo, int32_t hi, int32_t v, int32_t scale, const char16_t* unit, int enabled) {
      auto s = std::make_unique<CSliderSprite>();
      // The id comes from the number of controls owned so far, which gives the four sliders 100 to
      // 103. They must therefore be made before the other controls.
      const int made = s->Create(this, nullptr, 100 + (int)owned.size(), RECT{150, y, 420, y + 20}, 2);
      if (made) {
        s->SetRange(lo, hi, v, scale, unit);
        s->m_acceptsInput = enabled;
        AddChild(s.get());
      }
      ok &= made;
      owned.push_back(std::move(s));
    };
    slider(42, -40, 40, 7, 10, u"Ev", 1);
    slider(82, -100, 100, 35, 1, u"%", 1);
    slider(122, 0, 100, 60, 1, u"%", 0);
    slider(162, 2000, 12000, 5600, 1, u"K", 1);

    auto strip = std::make_unique<CSChromeRange>();
    ok &= strip->Create(this, nullptr, 1001, RECT{20, 238, 370, 272}, 2);
    const uint16_t green[4] = {3000, 40000, 4000, 65535};
    strip->SetKeyColor(green);
    AddChild(strip.get());
    owned.push_back(std::move(strip));

    auto sel = std::make_unique<CRangeSelector>();
    ok &= sel->Create(this, nullptr, 1002, RECT{20, 316, 420, 356}, 2);
    AddChild(sel.get());
    owned.push_back(std::move(sel));

    // At zoom 0.5 the photo is 1500 by 1000, still larger than the view of 530 by 530. That leaves
    // something to scroll and a reason for the navigator that the test looks for.
    PaintScene(photo, 3000, 2000);
    auto pv = std::make_unique<CSPicView>();
    ok &= pv->Create(this, nullptr, 1003, RECT{450, 10, 980, 540}, 2);
    AddChild(pv.get());
    pv->SetImage16(&photo, u"Lake at dusk.tif");
    pv->m_zoom = 0.5;
    pv->ScrollTo(1200, 400);
    // Kept for the test to reach the view. Ownership goes to the list below.
    view = pv.get();
    owned.push_back(std::move(pv));

    // EXIF-like rows in two groups, the exposure time open for typing.
    auto* camera = new CPropItem(0, u"Camera");
    // A group is linked by hand in both directions: its parent here, and the root's child list two
    // steps on.
    camera->m_parent = &propRoot;
    camera->m_expanded = 1;
    propRoot.m_children.push_back(camera);
    CSPropertyList::AddTextItem(1, u"Fujifilm", u"Make", camera, 0);
    CSPropertyList::AddTextItem(2, u"X-T4", u"Model", camera, 0);
    CSPropertyList::AddRationalItem(3, 1, 250, u"Exposure time", camera, 0);
    CSPropertyList::AddRationalItem(4, 28, 10, u"F-number", camera, 0);
    CSPropertyList::AddUIntItem(5, 400, u"ISO", camera, 0, 0);
    // Each choice is a text and its value joined by ^, with | between choices: Off has 0, Auto has
    // 2.
    CSPropertyList::AddEnumItem(6, u"Flash", u"Off^0|On^1|-^-1000|Auto^2", 0, camera, 0);
    auto* image = new CPropItem(0, u"Picture");
    image->m_parent = &propRoot;
    image->m_expanded = 1;
    propRoot.m_children.push_back(image);
    CSPropertyList::AddDateItem(7, PropDate{2023, 8, 14, 19, 42, 7}, u"Date taken", image, 0);
    CSPropertyList::AddTextItem(8, nullptr, u"Artist", image, 1);
    // A long value on purpose: the list is 410 wide and the name column takes 130, which leaves
    // 280 for it.
    CSPropertyList::AddTextItem(9, u"Evening light over the lake near the old boat house, taken from the jetty", u"Title",
                                image, 0);
    // The test opens the exposure time in its editor, so the camera rows are made editable. In the
    // picture group only the Artist row, at index 1, is.
    for (CTreeNode* n : camera->m_children) static_cast<CPropItem*>(n)->m_editable = 1;
    static_cast<CPropItem*>(image->m_children[1])->m_editable = 1;
    auto list = std::make_unique<CSPropertyList>();
    // Eleven rows of 20: two group headings, six camera rows and three picture rows.
    ok &= list->Create(this, nullptr, 1004, RECT{20, 588, 430, 588 + 11 * 20}, 2);
    AddChild(list.get());
    list->m_nameColumn = 130;
    list->SetRoot(&propRoot);
    properties = list.get();
    owned.push_back(std::move(list));

    // Pictures > Travel > 2023 > Norway > Lofoten > Reine.
    CTreeNode* node = &pathRoot;
    for (const char16_t* t : {u"Travel", u"2023", u"Norway", u"Lofoten", u"Reine"}) {
      auto* c = new CTreeNode(t);
      c->m_parent = node;
      node->m_children.push_back(c);
      // Steps down, so each folder becomes the child of the one before and node ends at Reine, the
      // folder both bars show.
      node = c;
    }
    // The same path in a bar 520 wide and in one only 120 wide, where it has to be shortened.
    for (auto [rect, id] : {std::pair{RECT{460, 592, 980, 616}, 1005}, std::pair{RECT{460, 666, 580, 690}, 1006}}) {
      auto bar = std::make_unique<CSTreeTag>();
      ok &= bar->Create(this, nullptr, id, rect, 2);
      AddChild(bar.get());
      bar->m_current = node;
      bar->Rebuild();
      owned.push_back(std::move(bar));
    }
    return ok;
  }
  ~ControlsPage() override {
    // The controls go first because they were given pointers to the photo and the trees. Left to
    // the members' own destruction, which runs in reverse order of declaration, the data would go
    // before the controls.
    owned.clear();
    photo.Free();
    propRoot.Clear();
    pathRoot.Clear();
  }

  std::vector<std::unique_ptr<CSprite>> owned;
  ImageBGRA16 photo;
  CSPicView* view = nullptr;
  CSPropertyList* properties = nullptr;
  CTreeNode propRoot;
  CTreeNode pathRoot{u"Pictures"};
};

// The built-in texts the page's controls look up.
struct PageHooks : ToolkitHooks {
  const char16_t* DialogString(const char16_t* key) override {
    // Compares by content rather than by address. The key must not be null, as a string is built
    // from it; an unknown key gives null.
    const std::u16string k = key;
    if (k == u"bestfit") return u"Best fit";
    if (k == u"zoomin") return u"Zoom in";
    if (k == u"zoomout") return u"Zoom out";
    if (k == u"realsize") return u"Real size";
    if (k == u"Unknown") return u"Unknown";
    return nullptr;
  }
};

}  // namespace

TEST(ControlsPage, HeadlessAtDpiFactorsOneAndTwo) {
  PageHooks hooks;
  // Set up before the first page is built and in force for both factors. The hooks are declared
  // first, so they outlive the scope.
  ToolkitHooksScope scope(&hooks);
  for (int factor : {1, 2}) {
    const char* old = getenv("QUORVANE_DPI");
    std::string keep = old ? old : "";
    unsetenv("QUORVANE_DPI");
    SkinWindow win(kPageWidth * factor, kPageHeight * factor, 96 * factor);
    if (old) setenv("QUORVANE_DPI", keep.c_str(), 1);
    ASSERT_TRUE(win.created);
    ControlsPage page;
    ASSERT_EQ(page.Create(nullptr, win.window.get(), 60, RECT{0, 0, kPageWidth, kPageHeight}, 1), 1);
    ASSERT_EQ(page.Build(), 1);
    win->AppendRootSprite(&page);
    // These frames let the view lay itself out before its label rectangle is read. The three runs
    // of frames start at 1000, 2000 and 3000, so the clock never goes back.
    for (uint32_t t = 0; t < 12; ++t) {
      win.Pump();
      win.Frame(1000 + t * 40);
    }
    // Open the zoom menu from the label, as a click would.
    const RECT label = page.view->ZoomLabelRect();
    ASSERT_GT(label.right, label.left);
    // The rectangle is already in the view's own coordinates, so its middle can be passed on
    // unchanged. The check above rules out an empty one.
    page.view->OnLButtonDown(POINT{(label.left + label.right) / 2, (label.top + label.bottom) / 2}, 0);
    for (uint32_t t = 0; t < 24; ++t) {
      win.Pump();
      win.Frame(2000 + t * 40);
    }
    EXPECT_GT(page.view->NavigatorRect().right, 0);
    // The zoom menu stays clear of the navigator.
    const RECT nav = page.view->ClientToWindowRect(page.view->NavigatorRect());
    const RECT menu = page.view->m_zoomMenu.ClientToWindowRect(page.view->m_zoomMenu.m_box.Load());
    EXPECT_LE(menu.right, nav.left);
    EXPECT_GE(menu.left, page.view->ClientToWindowRect(page.view->PictureArea()).left);
    // The exposure time open in its editor.
    page.properties->BeginEdit(3);
    for (uint32_t t = 0; t < 6; ++t) {
      win.Pump();
      win.Frame(3000 + t * 40);
    }
    int32_t w = 0, h = 0;
    const std::vector<uint32_t> pixels = win.headless->Pixels(&w, &h);
    ImageBGRA8 shot = ToPicture(pixels, w, h);
    const std::u16string path = platform::FromUtf8(std::string(QV_BIN_DIR) + "/../controls-page-dpi" +
                                                   std::to_string(factor) + ".png");
    EXPECT_EQ(shot.SaveFile(path.c_str(), 0), 1);
    shot.Free();
  }
}
