// A page of every control of the skin, rendered through the render window and saved as a
// picture in the build tree (build/skin-test-page-*.png) for a look at the default theme at
// DPI factors 1.0 and 2.0. Headless always; on X11 when QV_SKIN_X11_SCREENSHOT is set and a
// display is there (tests/smoke/skin_test_page.sh runs it under Xvfb).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SkinWindowSupport.h"
#include "ui/controls/Button.h"
#include "ui/controls/CheckBox.h"
#include "ui/skin/DrawText.h"
#include "ui/controls/StaticText.h"

namespace {

// Page size before DPI scaling; the tests multiply it by the factor to get window pixels.
constexpr int32_t kPageWidth = 720, kPageHeight = 440;
constexpr uint32_t kPageColor = MakeColorWord(34, 34, 34);

// The page: a dark ground with the controls as children.
class TestPage : public CMessageSprite {
 public:
  int Draw(uint32_t) override {
    if (!m_fullRedraw.load()) return 0;
    // Filling the whole canvas first wipes the old labels, so they are not blended over themselves
    // on a repaint.
    for (uint32_t i = 0; i < m_canvas.pixelCount; ++i) std::memcpy(m_canvas.data + i * 4, &kPageColor, 4);
    const uint32_t label = GetSkinRenderer().ThemeColor(1);
    DrawTextInRect(m_canvas, u"Buttons", 0, RECT{20, 58, 220, 76}, label, 0, 1);
    DrawTextInRect(m_canvas, u"Check boxes and radio buttons", 0, RECT{250, 58, 470, 76}, label, 0, 1);
    DrawTextInRect(m_canvas, u"Texts", 0, RECT{510, 58, 700, 76}, label, 0, 1);
    InvalidateRect(RECT{}, 1);
    return 1;
  }

  int Build() {
    // Takes the sprite by value: if Create failed, the sprite is destroyed on return and never
    // becomes a child.
    auto keep = [&](auto sprite, int ok) {
      if (!ok) return 0;
      // The raw pointer has to be taken before the move empties |sprite|. It stays valid when the
      // vector grows, because only the unique_ptr moves, not the control.
      AddChild(sprite.get());
      owned.push_back(std::move(sprite));
      return 1;
    };
    auto text = [&](RECT r, const char16_t* t, int size) {
      auto s = std::make_unique<CSStaticText>();
      // Create runs in a statement of its own. Inside the call to keep, the move could be
      // evaluated first and leave |s| empty. The id follows the number of controls kept so far, so
      // it differs from those before it.
      const int ok = s->Create(this, 1000 + (int)owned.size(), r, t, size);
      return keep(std::move(s), ok);
    };
    // The single & evaluates all four operands, so one failure does not stop the others from being
    // made. The two null texts are 2 pixels high and 2 pixels wide, which makes them separator
    // lines.
    int ok = text(RECT{20, 10, 700, 44}, u"Quorvane skin test page", 24) & text(RECT{20, 48, 700, 50}, nullptr, 0) &
             text(RECT{490, 80, 492, 420}, nullptr, 0) &
             text(RECT{510, 80, 700, 300},
                  u"Static texts wrap at the width of their control and keep the theme's grey.\\n"
                  u"A line break starts a new paragraph.",
                  0);
    struct B {
      const char16_t* caption;
      const char16_t* picture;
      int vertical, hovered, pressed, checked, disabled, arrow;
      RECT r;
    };
    const B buttons[] = {
        {u"OK", nullptr, 0, 0, 0, 0, 0, 0, RECT{20, 80, 110, 106}},
        {u"Hovered", nullptr, 0, 1, 0, 0, 0, 0, RECT{120, 80, 210, 106}},
        {u"Pressed", nullptr, 0, 1, 1, 0, 0, 0, RECT{20, 114, 110, 140}},
        {u"Checked", nullptr, 0, 0, 0, 1, 0, 0, RECT{120, 114, 210, 140}},
        {u"Disabled", u"help.png", 0, 0, 0, 0, 1, 0, RECT{20, 148, 210, 174}},
        {u"Help", u"help.png", 0, 0, 0, 0, 0, 0, RECT{20, 182, 210, 208}},
        {u"More", nullptr, 0, 0, 0, 0, 0, 1, RECT{20, 216, 210, 242}},
        {u"Open the folder in the album", nullptr, 0, 0, 0, 0, 0, 0, RECT{20, 250, 150, 276}},
        {u"Zoom", u"help.png", 1, 0, 0, 0, 0, 0, RECT{20, 290, 90, 340}},
        {nullptr, u"close.png", 0, 1, 0, 0, 0, 0, RECT{100, 300, 125, 325}},
        {nullptr, u"maximal.png", 0, 0, 0, 0, 0, 0, RECT{130, 300, 155, 325}},
        {nullptr, u"minimal.png", 0, 0, 0, 0, 0, 0, RECT{160, 300, 185, 325}},
    };
    for (const B& b : buttons) {
      auto s = std::make_unique<CSButton>();
      const int created = s->Create(this, nullptr, 2000 + (int)owned.size(), b.r, 1, b.caption, b.picture, b.vertical);
      // The states are set directly instead of through mouse input, so each look can be shown at
      // the same time and does not depend on a pointer.
      s->m_hovered = b.hovered;
      s->m_pressed = b.pressed;
      s->m_checked = b.checked;
      s->m_acceptsInput = !b.disabled;
      s->m_dropDownArrow = b.arrow;
      // A failure is remembered while the loop goes on; Build then returns 0 and ShowPage stops at
      // its check.
      ok &= keep(std::move(s), created);
    }
    struct C {
      const char16_t* text;
      int radio, checked, disabled;
    };
    const C boxes[] = {
        {u"Show next time", 0, 0, 0},   {u"Keep the EXIF data", 0, 1, 0}, {u"Disabled option", 0, 0, 1},
        {u"Disabled and ticked", 0, 1, 1}, {u"All photos", 1, 1, 0},      {u"Selected photos", 1, 0, 0},
        {u"Disabled choice", 1, 0, 1},  {u"Disabled and chosen", 1, 1, 1},
    };
    int y = 80;
    for (int i = 0; i < 8; ++i) {
      const C& c = boxes[i];
      std::unique_ptr<CSCheckBox> s;
      if (c.radio) s = std::make_unique<CSRatioButton>();
      else s = std::make_unique<CSCheckBox>();
      // The accent checks in the tests rely on these positions. The ticked box has i = 1 and y =
      // 110, and its picture starts 2 pixels in, at (252, 112); the unticked one above it starts
      // at (252, 82).
      const int created = s->Create(this, 3000 + (int)owned.size(), RECT{250, y, 470, y + 26}, c.text);
      s->m_checkState = c.checked;
      s->m_acceptsInput = !c.disabled;
      ok &= keep(std::move(s), created);
      // The tops are 80, 110, 140 and 170, then 214 to 304 for the radio buttons.
      y += i == 3 ? 44 : 30;  // a gap before the radio group
    }
    return ok;
  }

  // Keeps the controls alive as long as the page; AddChild was given only raw pointers.
  std::vector<std::unique_ptr<CSprite>> owned;
};

std::u16string OutputPath(const char* name) {
  return platform::FromUtf8(std::string(QV_BIN_DIR) + "/../" + name);
}

uint32_t PixelWordOf(const ImageBGRA8& img, int x, int y) {
  uint32_t v;
  std::memcpy(&v, img.Pixel(x, y), 4);
  return v;
}

// Pixels of exactly |color| inside |r| scaled by |factor|.
int CountColor(const ImageBGRA8& img, RECT r, int factor, uint32_t color) {
  int n = 0;
  // Only the right and bottom edges are clipped to the picture, so |r| must not start at a
  // negative position. With factor 2, columns 252 to 270 become 504 up to, but not including, 540.
  for (int y = r.top * factor; y < r.bottom * factor && y < img.height; ++y)
    for (int x = r.left * factor; x < r.right * factor && x < img.width; ++x) n += PixelWordOf(img, x, y) == color;
  return n;
}

// Builds the page on |win|, runs frames until the animations settle.
void ShowPage(SkinWindow& win, TestPage& page) {
  ASSERT_EQ(page.Create(nullptr, win.window.get(), 60, RECT{0, 0, kPageWidth, kPageHeight}, 1), 1);
  // The controls are in place before the page becomes a root sprite, so the first frame already
  // has them.
  ASSERT_EQ(page.Build(), 1);
  win->AppendRootSprite(&page);
  // Runs 24 frames at times 1000 to 1920, handling pending window messages before each one.
  for (uint32_t t = 0; t < 24; ++t) {
    win.Pump();
    win.Frame(1000 + t * 40);
  }
}

}  // namespace

TEST(SkinTestPage, HeadlessAtDpiFactorsOneAndTwo) {
  for (int factor : {1, 2}) {
    const char* old = getenv("QUORVANE_DPI");
    // Copied, because the pointer from getenv may not outlive the unsetenv below.
    std::string keep = old ? old : "";
    unsetenv("QUORVANE_DPI");
    SkinWindow win(kPageWidth * factor, kPageHeight * factor, 96 * factor);
    // Put back before the first ASSERT, so that an early return cannot leave the variable missing
    // for later tests.
    if (old) setenv("QUORVANE_DPI", keep.c_str(), 1);
    ASSERT_TRUE(win.created);
    ASSERT_DOUBLE_EQ(win->DpiFactor(), factor);
    // Declared after the window, so the page is destroyed while the window still exists.
    TestPage page;
    ShowPage(win, page);
    int32_t w = 0, h = 0;
    const std::vector<uint32_t> pixels = win.headless->Pixels(&w, &h);
    ASSERT_EQ(w, kPageWidth * factor);
    ASSERT_EQ(h, kPageHeight * factor);
    ImageBGRA8 shot = ToPicture(pixels, w, h);
    const std::u16string path = OutputPath(factor == 1 ? "skin-test-page-dpi1.png" : "skin-test-page-dpi2.png");
    // Saved ahead of the colour checks, so the picture is there to look at when one of them fails.
    EXPECT_EQ(shot.SaveFile(path.c_str(), 0), 1);
    std::printf("test page: %s\n", platform::ToUtf8(path).c_str());
    // The ticked box is filled with the accent; the hovered and pressed buttons are lit.
    const uint32_t accent = MakeColorWord(120, 200, 250);
    // The limit grows with the area: at least 21 of 324 pixels at factor 1, and 81 of 1296 at
    // factor 2.
    EXPECT_GT(CountColor(shot, RECT{252, 112, 270, 130}, factor, accent), 20 * factor * factor);
    EXPECT_EQ(CountColor(shot, RECT{252, 82, 270, 100}, factor, accent), 0);
    int lit = 0, rest = 0;
    for (int x = 30; x < 100; ++x) {
      // Compares the pressed button (top 114) with the resting one (top 80), each 3 rows below its
      // top, over the same 70 columns.
      lit += PixelWordOf(shot, x * factor, 117 * factor) != PixelWordOf(shot, x * factor, 83 * factor);
      rest += PixelWordOf(shot, x * factor, 83 * factor) == kPageColor;
    }
    EXPECT_GT(lit, 50);
    EXPECT_EQ(rest, 0);  // even a resting plate shows
    shot.Free();
  }
}

// Xlib's macros (None, Status, ...) clash with the test framework's names: included last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

TEST(SkinTestPage, X11ScreenshotUnderXvfb) {
  const char* want = getenv("QV_SKIN_X11_SCREENSHOT");
  const char* display = getenv("DISPLAY");
  if (!want || !*want || !display || !*display) GTEST_SKIP() << "set QV_SKIN_X11_SCREENSHOT under a display";
  // A display that has only just started may refuse the first connection.
  std::unique_ptr<SkinWindow> made;
  // Up to 30 attempts with 100 ms between them, so about 3 seconds before the check below fails.
  for (int attempt = 0; attempt < 30 && !(made && made->created); ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The failed window is destroyed before the next one connects.
    made.reset();
    if (auto backend = platform::CreateX11Window()) made = std::make_unique<SkinWindow>(0, 0, 0, std::move(backend));
  }
  ASSERT_TRUE(made && made->created);
  SkinWindow& win = *made;
  platform::Window* pw = win->PlatformWindow();
  // Wait until the window is mapped at its maximised size.
  int32_t cw = 0, ch = 0;
  // Waits at most about 2 seconds. Pumping lets the window take in its new size; if it stays too
  // small, the loop just ends and the screenshot is cut to what there is.
  for (int i = 0; i < 200 && (cw < kPageWidth || ch < kPageHeight); ++i) {
    win.Pump();
    pw->GetClientSize(&cw, &ch);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  TestPage page;
  ShowPage(win, page);
  win->InvalidateAll();
  // A time later than ShowPage's last frame, so the clock does not run backwards.
  win.Frame(5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Display* dpy = static_cast<Display*>(pw->NativeDisplay());
  ASSERT_NE(dpy, nullptr);
  // XSync sends the buffered requests and returns once the server has handled them; False keeps
  // received events in the queue.
  XSync(dpy, False);
  const double factor = win->DpiFactor();
  // XGetImage fails with an X error for an area reaching outside the window, so the size is
  // limited to the client area.
  const int w = std::min<int>(cw, (int)(kPageWidth * factor)), h = std::min<int>(ch, (int)(kPageHeight * factor));
  XImage* xi = XGetImage(dpy, (::Window)pw->NativeWindow(), 0, 0, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  ASSERT_NE(xi, nullptr);
  std::vector<uint32_t> pixels((size_t)w * h);
  // XGetPixel handles the byte order and depth of the image. The copy has to be complete before
  // XDestroyImage, which frees the pixel data too.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels[(size_t)y * w + x] = (uint32_t)XGetPixel(xi, x, y);
  XDestroyImage(xi);
  ImageBGRA8 shot = ToPicture(pixels, w, h);
  const std::u16string path =
      OutputPath(factor >= 2 ? "skin-test-page-x11-dpi2.png" : "skin-test-page-x11-dpi1.png");
  EXPECT_EQ(shot.SaveFile(path.c_str(), 0), 1);
  std::printf("X11 screenshot: %s\n", platform::ToUtf8(path).c_str());
  const uint32_t accent = MakeColorWord(120, 200, 250);
  // CountColor scales by whole numbers, so 1.0 and 2.0 pass unchanged.
  const int f = (int)factor;
  EXPECT_GT(CountColor(shot, RECT{252, 112, 270, 130}, f, accent), 20 * f * f);
  shot.Free();
}
