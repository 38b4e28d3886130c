// The settings dialog, the picture demo and the about box on a headless window with the real
// templates and skin pictures; screenshots of all three at DPI factors 1 and 2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AppTestEnv.h"
#include "app/AboutSprite.h"
#include "app/PicDemo.h"
#include "app/Registry.h"
#include "app/SettingsDlg.h"
#include "core/ColorTables.h"
#include "ui/DialogSpriteTestSupport.h"
#include "ui/Screenshot.h"
#include "ui/controls/CheckBox.h"

namespace {

using namespace dialogtest;

// Runs modal dialogs without a user. A test first queues a Step and then makes the blocking Show
// call; the step runs while the dialog is open, inspects it and sends the input that ends it. A
// step that left the dialog open would keep the Show call from returning.
class ShellDialogs : public DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    // The skip or failure of the base SetUp does not stop this function by itself.
    if (::testing::Test::IsSkipped() || HasFatalFailure()) return;
    InitColorTables();
    const fs::path bin(QV_BIN_DIR);
    if (!fs::exists(bin / "skin/about.png")) GTEST_SKIP() << "build the skin pictures first";
    // The real frame and icon overwrite any pictures of the same name already in the test folder,
    // so that sizes and drawing match the program's.
    for (const char* f : {"basic/dialogframe.png", "basic/defwndicon.png"})
      fs::copy_file(bin / f, root / f, fs::copy_options::overwrite_existing);
    Strings()[u"dlgSettings"] = u"Settings";
    // The clock is static and shared by the tests, so each one starts it from the same value.
    s_clock = 50000;
  }
  std::string SettingsFile() const { return env.root + "/config/Quorvane/settings.ini"; }
  std::string ReadAll(const std::string& path) const {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  // Gives null both for an unknown id and for a control that is not a check box.
  CSCheckBox* Box(CDialogSprite* d, int32_t id) { return dynamic_cast<CSCheckBox*>(d->GetControl(id)); }
  std::u16string Picture(const std::string& name, int w, int h, uint32_t colour) {
    SavePicture(root / name, w, h, colour);
    return Folder(root) + platform::FromUtf8(name);
  }
  // Static, so that its address can be handed to the about box as a plain function pointer.
  static uint32_t Clock() { return s_clock; }

  AppTestEnv env;
  static inline uint32_t s_clock = 0;
};

TEST_F(ShellDialogs, SettingsCancelWritesNothingAndOkWritesAllFour) {
  // Storing a value first creates the settings file, which gives the cancel check a content to
  // compare with.
  ASSERT_TRUE(WriteRegDword(u"Editor", u"FilmForRAW", 0));
  const std::string before = ReadAll(SettingsFile());
  g_animationsOn = 0;
  // Queues one visit to the dialog that flips two boxes and then clicks the control with the given
  // id: 1 is OK, 2 is Cancel. The inner lambda copies the answer because it runs after this one
  // has returned.
  auto toggle = [this](int answer) {
    Step([this, answer] {
      auto* d = TopPopupAs<CSettingsDlg>();
      ASSERT_NE(d, nullptr);
      // The stored states, top to bottom: animation, RAW film, double click, wizard.
      const int32_t ids[] = {kSettingsAnimationId, kSettingsRawFilmId, kSettingsDoubleClickId, kSettingsWizardId};
      // Animation comes from g_animationsOn and RAW film from the value stored above; the other
      // two show their defaults. The second visit expects the same states, which also proves that
      // Cancel dropped the clicks of the first.
      const int32_t states[] = {0, 0, 0, 1};
      int32_t top = -1;
      for (int i = 0; i < 4; ++i) {
        CSCheckBox* b = Box(d, ids[i]);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->m_checkState.load(), states[i]) << ids[i];
        // Each box must start below the bottom of the one before, so the boxes neither overlap nor
        // change order.
        EXPECT_GT(b->Bounds().top, top);
        top = b->Bounds().bottom;
      }
      SendClick(CentreOf(Box(d, kSettingsAnimationId)));
      SendClick(CentreOf(Box(d, kSettingsDoubleClickId)));
      EXPECT_EQ(Box(d, kSettingsDoubleClickId)->m_checkState.load(), 1);
      // OK and Cancel share the bottom strip.
      EXPECT_EQ(d->GetControl(1)->Bounds().bottom, d->DialogHeight() - 1);
      SendClick(CentreOf(d->GetControl(answer)));
    });
  };
  toggle(2);
  EXPECT_EQ(ShowSettingsDialog(), 2);
  EXPECT_EQ(ReadAll(SettingsFile()), before);
  EXPECT_EQ(g_animationsOn.load(), 0);

  toggle(1);
  EXPECT_EQ(ShowSettingsDialog(), 1);
  EXPECT_EQ(g_animationsOn.load(), 1);
  // Every value is stored, also the wizard's that kept its default.
  EXPECT_EQ(ReadRegDword(u"Program", u"Animation", 99), 1u);
  EXPECT_EQ(ReadRegDword(u"Editor", u"AutoWizard", 99), 1u);
  EXPECT_EQ(ReadRegDword(u"Editor", u"FilmForRAW", 99), 0u);
  EXPECT_EQ(ReadRegDword(u"Editor", u"DbClickForEdit", 99), 1u);
  // The flag is global and would otherwise stay on for later tests.
  g_animationsOn = 0;
}

// The dialog's size follows the picture around the same centre; the close button, OK and the
// text line follow the new size.
TEST_F(ShellDialogs, PicDemoSizesItselfToThePicture) {
  struct Case {
    int w, h;
    const char16_t* text;
  } cases[] = {{200, 120, nullptr}, {200, 120, u"How the tool is used."}, {900, 150, nullptr}, {30, 20, u"Short"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.text ? " with text" : ""));
    const std::u16string path = Picture("demo.png", c.w, c.h, 0xFF3060C0u);
    // Capturing by reference works because ShowPicDemo runs the step before it returns, within the
    // same pass of the loop.
    Step([&] {
      auto* d = TopPopupAs<CPicDemoDlg>();
      ASSERT_NE(d, nullptr);
      // The picture gets 10 pixels on either side. A 200x120 picture makes a dialog of 220x200, or
      // 220x220 with a text line, which takes 20 more.
      const int32_t W = c.w + 20, H = c.h + (c.text ? 100 : 80);
      const RECT b = d->Bounds();
      EXPECT_EQ(b.right - b.left, W);
      EXPECT_EQ(b.bottom - b.top, H);
      // Centred where the template dialog was: the window's middle.
      EXPECT_LE(std::abs((b.left + b.right) / 2 - window->BackBufferWidth() / 2), 1);
      EXPECT_LE(std::abs((b.top + b.bottom) / 2 - window->BackBufferHeight() / 2), 1);
      EXPECT_EQ(d->m_closeButton.Bounds().left, W - 32);
      EXPECT_EQ(d->m_closeButton.Bounds().top, 1);
      const RECT ok = d->GetControl(1)->Bounds();
      EXPECT_EQ(ok.left, 1);
      // With a height of 28 the button ends at H - 1, which leaves one pixel of frame below it, as
      // on its left and right.
      EXPECT_EQ(ok.top, H - 29);
      EXPECT_EQ(ok.right - ok.left, W - 2);
      EXPECT_EQ(ok.bottom - ok.top, 28);
      EXPECT_EQ(d->m_textLine.IsAlive(), c.text ? 1 : 0);
      if (c.text) {
        const RECT t = d->m_textLine.Bounds();
        EXPECT_EQ(t.top, kPicDemoTop + c.h + 10);
        EXPECT_EQ(t.left, 10);
        EXPECT_EQ(t.right - t.left, c.w);
      }
      // The picture is drawn at (10, 40).
      for (uint32_t t = 0; t < 4; ++t) window->RenderFrame(30000 + t * 40);
      {
        // The dialog's lock is held while its canvas is read, and released before the click that
        // closes the dialog.
        std::lock_guard<std::recursive_mutex> g(d->Lock());
        ASSERT_FALSE(d->m_canvas.IsEmpty());
        const uint8_t* px = d->m_canvas.Row(kPicDemoTop + c.h / 2) + (kPicDemoLeft + c.w / 2) * 4;
        // Pixels lie in memory as blue, green, red, alpha, so 0xFF3060C0 reads back as C0, 60, 30,
        // FF. The sample is the middle of the picture.
        EXPECT_EQ(px[0], 0xC0);
        EXPECT_EQ(px[1], 0x60);
        EXPECT_EQ(px[2], 0x30);
        EXPECT_EQ(px[3], 255);
      }
      SendClick(CentreOf(d->GetControl(1)));
    });
    EXPECT_EQ(ShowPicDemo(path.c_str(), u"Demonstration", c.text), 1);
    EXPECT_EQ(window->TopPopup(), nullptr);
  }
  // The close button and Escape answer 2.
  const std::u16string path = Picture("demo.png", 100, 60, 0xFF808080u);
  Step([this] { SendClick(CentreOf(&TopPopupAs<CPicDemoDlg>()->m_closeButton)); });
  EXPECT_EQ(ShowPicDemo(path.c_str(), nullptr, nullptr), 2);
  Step([this] { SendKey(platform::VK_ESCAPE); });
  EXPECT_EQ(ShowPicDemo(path.c_str(), u"t", nullptr), 2);
  window->steps.clear();
}

TEST_F(ShellDialogs, PicDemoWithoutAPictureShowsNothing) {
  std::ofstream(root / "broken.jpg") << "not a picture";
  // Covers a missing file, a file that does not decode and, for the empty string, a null path. No
  // step is queued because each call must return 0 without opening a dialog.
  for (const std::u16string& path : {Folder(root) + u"missing.jpg", Folder(root) + u"broken.jpg", std::u16string()}) {
    EXPECT_EQ(ShowPicDemo(path.empty() ? nullptr : path.c_str(), u"Demonstration", u"text"), 0);
    EXPECT_EQ(window->TopPopup(), nullptr);
  }
}

TEST(AboutVersion, NumberIsElevenLessTheOffset) {
  // 11 - 3 = 8 is written without decimals and 11 - 2.5 as 8.5; the text ends with a full stop
  // either way.
  EXPECT_EQ(AboutVersionText(3.0), u"version 8.");
  EXPECT_EQ(AboutVersionText(0.0), u"version 11.");
  EXPECT_EQ(AboutVersionText(2.5), u"version 8.5.");
}

// Presses and keys close the box only after its first 200 ms; moves and releases never do.
TEST_F(ShellDialogs, AboutBoxClosesOnAPressOrKeyAfterItsGuardTime) {
  enum class Ev { Left, Right, Key, Char, Move, Release };
  // The guard time is exclusive: a right press at exactly 200 ms is ignored, while a left press at
  // 201 ms closes the box. Moves and releases are tried at 900 ms, well past it, so their result
  // depends on the kind of event alone.
  struct Case {
    Ev ev;
    uint32_t after;
    int closes;
  } cases[] = {{Ev::Left, 150, 0},  {Ev::Left, 201, 1},    {Ev::Right, 200, 0},  {Ev::Right, 260, 1},
               {Ev::Key, 10, 0},    {Ev::Key, 300, 1},     {Ev::Char, 199, 0},   {Ev::Char, 201, 1},
               {Ev::Move, 900, 0},  {Ev::Release, 900, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "event " << (int)c.ev << " after " << c.after);
    CAboutSprite box;
    // Set before Create so that the time at which the box is shown comes from the test's clock and
    // not from real time.
    box.m_clock = &Clock;
    box.m_closePauseMs = 0;
    ASSERT_EQ(box.Create(nullptr, window.get(), kAboutBoxId, RECT{0, 0, 100, 100}, kAboutBoxZ), 1);
    Step([&] {
      EXPECT_EQ(window->TopPopup(), &box);
      const POINT centre = CentreOf(&box);
      // Time is counted from the moment the box recorded as its start, so the speed of the test
      // run has no influence.
      s_clock = box.m_shownAt.load() + c.after;
      platform::WindowEvent e;
      e.x = centre.x;
      e.y = centre.y;
      switch (c.ev) {
        case Ev::Left:
        case Ev::Right:
          e.kind = platform::WindowEventKind::ButtonDown;
          e.button = c.ev == Ev::Left ? 1 : 3;
          break;
        case Ev::Key:
          e.kind = platform::WindowEventKind::KeyDown;
          e.key = 'A';
          break;
        case Ev::Char:
          e.kind = platform::WindowEventKind::Char;
          e.ch = u'a';
          break;
        case Ev::Move:
          e.kind = platform::WindowEventKind::MouseMove;
          break;
        case Ev::Release:
          e.kind = platform::WindowEventKind::ButtonUp;
          e.button = 1;
          break;
      }
      Send(e);
      EXPECT_EQ(box.m_close.load(), c.closes);
      // A box that ignored the event is still open and would block ShowModal, so Escape at 1000 ms
      // ends it.
      if (!c.closes) {
        s_clock = box.m_shownAt.load() + 1000;
        SendKey(platform::VK_ESCAPE);
        EXPECT_EQ(box.m_close.load(), 1);
      }
    });
    box.ShowModal();
    EXPECT_EQ(window->TopPopup(), nullptr);
    EXPECT_FALSE(box.IsAlive());
  }
}

// The 100x100 rectangle given to Create does not set the size: the box takes that of its picture
// and centres itself in the window.
TEST_F(ShellDialogs, AboutBoxShowsItsPictureAndVersionCentred) {
  CAboutSprite box;
  ASSERT_EQ(box.Create(nullptr, window.get(), kAboutBoxId, RECT{0, 0, 100, 100}, kAboutBoxZ), 1);
  const RECT b = box.Bounds();
  EXPECT_EQ(b.right - b.left, box.m_picture.width);
  EXPECT_EQ(b.left, (window->BackBufferWidth() - box.m_picture.width) / 2);
  EXPECT_EQ(b.top, (window->BackBufferHeight() - box.m_picture.height) / 2);
  box.m_fullRedraw = 1;
  {
    std::lock_guard<std::recursive_mutex> g(box.Lock());
    ASSERT_EQ(box.EnsureCanvas(), 1);
    ASSERT_EQ(box.Draw(1), 1);
    // The version line ends at x 529 with its top at y 279: drawn without it, only pixels there
    // change, and they were lighter with it.
    const std::vector<uint8_t> with(box.m_canvas.data, box.m_canvas.data + box.m_canvas.byteSize);
    ImageBGRA8 version = box.m_versionImage;
    box.m_versionImage = ImageBGRA8();
    // Asks for a full repaint again; otherwise the version text of the first drawing could remain
    // on the canvas and hide the difference.
    box.m_fullRedraw = 1;
    ASSERT_EQ(box.Draw(2), 1);
    // Puts the image back so that the box is whole again when it is destroyed.
    box.m_versionImage = version;
    int lighter = 0, outside = 0;
    for (int32_t y = 0; y < box.m_canvas.height; ++y)
      for (int32_t x = 0; x < box.m_canvas.width; ++x) {
        const uint8_t* p = box.m_canvas.Row(y) + x * 4;
        // The copy has no row helper, so the offset is worked out by hand for rows of width * 4
        // bytes without padding.
        const uint8_t* q = with.data() + ((size_t)y * box.m_canvas.width + x) * 4;
        if (std::memcmp(p, q, 4) == 0) continue;
        const bool inside = x >= kAboutVersionRight - version.width && x < kAboutVersionRight &&
                            y >= kAboutVersionTop && y < kAboutVersionTop + version.height;
        if (!inside) ++outside;
        else if (q[1] > p[1]) ++lighter;
      }
    EXPECT_GT(lighter, 30);
    EXPECT_EQ(outside, 0);
  }
  box.Destroy(0);

  // Without its picture there is no box.
  fs::remove(root / "skin/about.png");
  CAboutSprite none;
  EXPECT_EQ(none.Create(nullptr, window.get(), kAboutBoxId, RECT{0, 0, 100, 100}, kAboutBoxZ), 0);
}

// Screenshots for a look: settings, the about box and both picture demos.
template <int kFactor>
class ShellShots : public ShellDialogs {
 protected:
  // Work area and DPI grow together, from 760x560 at 96 to 1520x1120 at 192, so both runs have the
  // same room in scaled units. The caller owns the window; shot is a plain pointer to it for
  // reading pixels.
  std::unique_ptr<platform::Window> MakeBackend() override {
    platform::HeadlessOptions o;
    o.workWidth = 760 * kFactor;
    o.workHeight = 560 * kFactor;
    o.dpi = 96 * kFactor;
    auto h = std::make_unique<platform::HeadlessWindow>(o);
    shot = h.get();
    return h;
  }
  void Save(const std::string& name) {
    // Twenty frames, 40 ms apart on the passed clock, give opening animations time to finish
    // before the picture is taken.
    for (uint32_t t = 0; t < 20; ++t) window->RenderFrame(20000 + t * 40);
    int32_t w = 0, h = 0;
    const std::vector<uint32_t> pixels = shot->Pixels(&w, &h);
    EXPECT_EQ(SaveScreenshot(pixels, w, h, name + "-dpi" + std::to_string(kFactor)), 1);
  }
  void Shoot() {
    // The labels must be in the table before the dialog is created.
    Strings()[u"dlgAnimation"] = u"Animate dialogs and menus";
    Strings()[u"dlgRAWfilm"] = u"Open RAW photos in the film dialog";
    Strings()[u"dlgSetDbClk"] = u"Double-click opens a photo in the editor";
    Strings()[u"dlgWizardSet"] = u"Start the fix-it wizard for new photos";
    // Each of the first three shots is saved while its dialog is open, and Escape then ends the
    // dialog with answer 2.
    Step([this] {
      Save("settings");
      SendKey(platform::VK_ESCAPE);
    });
    EXPECT_EQ(ShowSettingsDialog(), 2);

    const std::u16string skin = Folder(root / "skin");
    Step([this] {
      Save("picdemo-stroke");
      SendKey(platform::VK_ESCAPE);
    });
    EXPECT_EQ(ShowPicDemo((skin + u"strokedemo.jpg").c_str(), u"Mark the object with strokes",
                          u"Green strokes over the object, blue strokes over the background."),
              2);
    Step([this] {
      Save("picdemo-freecrop");
      SendKey(platform::VK_ESCAPE);
    });
    EXPECT_EQ(ShowPicDemo((skin + u"freecropdemo.jpg").c_str(), u"Demonstration", nullptr), 2);

    CAboutSprite box;
    box.m_closePauseMs = 0;
    ASSERT_EQ(box.Create(nullptr, window.get(), kAboutBoxId, RECT{0, 0, 100, 100}, kAboutBoxZ), 1);
    Step([&] {
      Save("about");
      // Setting the flag directly ends ShowModal without waiting for the guard time on keys and
      // presses.
      box.m_close = 1;
    });
    box.ShowModal();
  }
  platform::HeadlessWindow* shot = nullptr;
};

using ShellShots1 = ShellShots<1>;
using ShellShots2 = ShellShots<2>;
// TEST_F builds names from its first argument, so it needs a plain alias instead of ShellShots<1>.
TEST_F(ShellShots1, Dpi96) { Shoot(); }
TEST_F(ShellShots2, Dpi192) { Shoot(); }

}  // namespace
