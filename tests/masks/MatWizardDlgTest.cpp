// The cut-out wizard in the headless main window: the tile the backdrop suggests, RAW photos
// left undecoded, the choice turned into the editor page's cut-out, leaving without a choice,
// and screenshots at 96 and 192 dpi (build/matwizard-dpi1.png and -dpi2.png).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "MaskFrameTestSupport.h"
#include "masks/BlueMaskPage.h"
#include "masks/InOutMaskPage.h"
#include "masks/MatWizardDlg.h"
#include "nn/PureBackground.h"
#include "platform/KeyCodes.h"
#include "platform/Text.h"
#include "ui/skin/SkinRenderer.h"

namespace {

namespace fs = std::filesystem;

// A |w| x |h| photo of |back| (8-bit R, G, B) with a red disc of radius h / 4 in the middle;
// |stripes| paints every other 9-pixel column of the backdrop dark instead.
ImageBGRA8 BackdropPhoto(int32_t w, int32_t h, const uint8_t back[3], bool stripes = false) {
  ImageBGRA8 img;
  EXPECT_TRUE(img.Create(w, h));
  const int32_t r = h / 4;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = img.Pixel(x, y);
      const int32_t dx = x - w / 2, dy = y - h / 2;
      const bool disc = dx * dx + dy * dy <= r * r;
      const bool dark = stripes && (x / 9) % 2 == 1;
      p[2] = disc ? 220 : dark ? 30 : back[0];
      p[1] = disc ? 30 : dark ? 25 : back[1];
      p[0] = disc ? 30 : dark ? 20 : back[2];
      p[3] = 255;
    }
  return img;
}

constexpr uint8_t kGreen[3] = {20, 170, 45};
constexpr uint8_t kWhite[3] = {246, 246, 244};
constexpr uint8_t kOchre[3] = {170, 130, 60};

class MatWizardTest : public MaskFrameTest {
 protected:
  std::u16string Photo(const char* name, const uint8_t back[3], bool stripes = false) {
    ImageBGRA8 img = BackdropPhoto(320, 240, back, stripes);
    const std::u16string path = env.Path(name);
    EXPECT_EQ(img.SaveFile(path.c_str(), 0), 1);
    img.Free();
    return path;
  }
  // Creates and initialises the wizard on |path| without running it; OnInitDialog's answer.
  int Build(CMatWizardDlg& w, const std::u16string& path) {
    w.m_path = path;
    RECT r{};
    EXPECT_EQ(w.Create(kMatWizardTemplate, &r), 1);
    return w.OnInitDialog();
  }
  static int32_t Checked(CMatWizardDlg& w) {
    int32_t found = -1;
    for (int32_t id = 1; id <= kMatMethodCount; ++id)
      if (PanelItem* item = w.m_panel.FindItem(id); item && item->checked.load()) {
        EXPECT_EQ(found, -1) << "one marked tile at most";
        found = id;
      }
    return found;
  }
  // The window points of tile |id|'s centre and of the close box, as the wizard shows them.
  void Places(const std::u16string& path, POINT tiles[kMatMethodCount + 1], POINT* close) {
    CMatWizardDlg probe;
    ASSERT_EQ(Build(probe, path), 1);
    for (int32_t id = 1; id <= kMatMethodCount; ++id) {
      const RECT r = probe.m_panel.FindItem(id)->rect;
      tiles[id] = probe.m_panel.ClientToWindowPoint(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    }
    const RECT c = probe.m_closeButton.Bounds();
    *close = probe.ClientToWindowPoint(POINT{(c.left + c.right) / 2, (c.top + c.bottom) / 2});
    probe.Destroy(0);
  }
  // Marks the busy indicator's place, so that a ShowBusy since shows as a new place.
  void MarkBusy() { dlg->m_busyIndicator->SetBounds(0, 0, 1, 1); }
  bool BusyShown() { return dlg->m_busyIndicator->Width() != 1; }
};

TEST(MatWizardChoice, BackgroundClassToTileToEditorAction) {
  const struct {
    int32_t backgroundClass, method, action;
  } cases[] = {{kBackgroundNone, kMatMethodInOut, kActionInOut},
               {kBackgroundSaturated, kMatMethodChromaKey, kActionChromaKey},
               {kBackgroundNeutral, kMatMethodStroke, kActionInOutSecond},
               {96, -1, 0},
               {1, -1, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(MatMethodOfBackground(c.backgroundClass), c.method) << c.backgroundClass;
    EXPECT_EQ(EditActionOfMatMethod(c.method), c.action) << c.backgroundClass;
  }
  EXPECT_EQ(EditActionOfMatMethod(3), 0);
}

TEST_F(MatWizardTest, TheBackdropMarksItsTileAndRawPhotosOpenAtOnceUnmarked) {
  Open();
  const struct {
    const char* name;
    const uint8_t* back;
    bool stripes, decoded;
    int32_t marked;  // item id, -1 none
  } cases[] = {
      {"green.png", kGreen, false, true, 1 + kMatMethodChromaKey},
      {"white.png", kWhite, false, true, 1 + kMatMethodStroke},
      {"striped.png", kOchre, true, true, 1 + kMatMethodInOut},
      // Never decoded: a RAW name on bytes no decoder could read.
      {"green.cr2", nullptr, false, false, -1},
  };
  for (const auto& c : cases) {
    std::u16string path;
    if (c.back) {
      path = Photo(c.name, c.back, c.stripes);
    } else {
      path = env.Path(c.name);
      std::ofstream(platform::ToUtf8(path), std::ios::binary) << "not a raw file";
    }
    MarkBusy();
    CMatWizardDlg w;
    ASSERT_EQ(Build(w, path), 1) << c.name;
    EXPECT_EQ(BusyShown(), c.decoded) << c.name;
    EXPECT_EQ(dlg->m_busyIndicator->m_visible.load(), 0) << c.name;
    EXPECT_EQ(Checked(w), c.marked) << c.name;
    // Three tiles stacked over the panel, a pixel apart.
    const int32_t H = w.m_panel.Height();
    EXPECT_EQ(w.m_panel.FindItem(2)->rect.top, H / 3 + 1);
    EXPECT_EQ(w.m_panel.FindItem(3)->rect.bottom, H);
    w.Destroy(0);
  }
}

TEST_F(MatWizardTest, APhotoThatCannotBeDecodedOrAMissingPictureOpensNothing) {
  Open();
  const int pages = PageCount();
  const std::u16string broken = env.Path("broken.jpg");
  std::ofstream(platform::ToUtf8(broken), std::ios::binary) << "no jpeg here";
  MarkBusy();
  EXPECT_EQ(RunMatWizard(broken.c_str()), 0);
  EXPECT_TRUE(BusyShown());
  EXPECT_EQ(dlg->m_busyIndicator->m_visible.load(), 0) << "hidden again after the failure";
  EXPECT_EQ(dlg->TopPopup(), nullptr);

  SkinRenderer& skin = GetSkinRenderer();
  const std::u16string oldSkin = skin.SkinFolder(), oldBasic = skin.BasicFolder();
  const fs::path copy = env.Path8("skin-without-tiles");
  fs::create_directories(copy);
  for (const auto& e : fs::directory_iterator(QV_BIN_DIR "/skin"))
    if (e.path().filename() != "matwizard.png") fs::copy_file(e.path(), copy / e.path().filename());
  const std::u16string folder = platform::FromUtf8(copy.string() + "/");
  skin.SetTheme(SkinTheme{folder.c_str(), oldBasic.c_str(), nullptr});
  EXPECT_EQ(RunMatWizard(Photo("green.png", kGreen).c_str()), 0);
  skin.SetTheme(SkinTheme{oldSkin.c_str(), oldBasic.c_str(), nullptr});
  EXPECT_EQ(PageCount(), pages);
}

TEST_F(MatWizardTest, TheClickedTileDecidesAndCloseOrEscChooseNothing) {
  Open();
  dlg->PlatformWindow()->KillTimer(kStartupTimerId);
  const std::u16string green = Photo("green.png", kGreen);
  POINT tiles[kMatMethodCount + 1]{}, close{};
  Places(green, tiles, &close);
  const int pages = PageCount();

  // The chroma-key tile is marked, the inside/outside one still wins when clicked.
  InjectClick(headless, tiles[1 + kMatMethodInOut]);
  EXPECT_EQ(RunMatWizard(green.c_str()), kActionInOut);
  InjectClick(headless, tiles[1 + kMatMethodStroke]);
  EXPECT_EQ(RunMatWizard(green.c_str()), kActionInOutSecond);

  InjectKey(headless, platform::VK_ESCAPE);
  EXPECT_EQ(RunMatWizard(green.c_str()), 0);
  InjectClick(headless, close);
  EXPECT_EQ(RunMatWizard(green.c_str()), 0);
  // Enter is no choice either: the wizard waits for a tile.
  InjectKey(headless, platform::VK_RETURN);
  InjectClick(headless, tiles[1 + kMatMethodChromaKey]);
  EXPECT_EQ(RunMatWizard(green.c_str()), kActionChromaKey);
  Pump();
  EXPECT_EQ(PageCount(), pages);
  EXPECT_EQ(dlg->TopPopup(), nullptr);

  // The chroma-key choice opens the photo in an editor page and that page's chroma-key page.
  dlg->OpenInEditorPage(green.c_str(), kOpenPhoto, nullptr, kActionChromaKey);
  Pump();
  ASSERT_EQ(PageCount(), pages + 2);
  auto* blue = dynamic_cast<CBlueMaskPage*>(dlg->m_tabFrame.CurrentPage());
  ASSERT_NE(blue, nullptr);
  ASSERT_NE(blue->m_pEditPage, nullptr);
  EXPECT_EQ(std::u16string(blue->m_set.m_szPath), green);
  EXPECT_EQ(blue->m_set.m_original.width, 320);

  // The inside/outside choice opens the editor page and its inside/outside page, quietly.
  ASSERT_EQ(dlg->ClosePage(blue), 1);
  const std::u16string white = Photo("white.png", kWhite);
  EditorAnswers::asked.clear();
  dlg->OpenInEditorPage(white.c_str(), kOpenPhoto, nullptr, kActionInOut);
  Pump();
  EXPECT_EQ(PageCount(), pages + 3);  // the green photo's editor page stays
  auto* inout = dynamic_cast<CInOutMaskPage*>(dlg->m_tabFrame.CurrentPage());
  ASSERT_NE(inout, nullptr);
  EXPECT_EQ(std::u16string(inout->m_set.m_szPath), white);
  EXPECT_TRUE(EditorAnswers::asked.empty());
}

// Shoots the wizard while its loop runs, then leaves it.
class ShotWizard : public CMatWizardDlg {
 public:
  static constexpr int32_t kShotMessage = 0x7A31;
  std::function<void()> shoot;
  int OnNotify(const SpriteMessage& msg) override {
    if (msg.id != kShotMessage) return CMatWizardDlg::OnNotify(msg);
    shoot();
    m_result = 2;
    return 1;
  }
};

TEST_F(MatWizardTest, ScreenshotsAtDpiFactorsOneAndTwo) {
  const int animations = g_animationsOn.load();
  g_animationsOn = 0;
  for (int factor : {1, 2}) {
    OpenAtFactor(factor);
    dlg->PlatformWindow()->KillTimer(kStartupTimerId);
    dlg->OpenPresenter();
    {
      ShotWizard w;
      w.m_path = Photo("green.png", kGreen);
      RECT r{};
      ASSERT_EQ(w.Create(kMatWizardTemplate, &r), 1);
      w.shoot = [&] { ShootFrames("matwizard-dpi" + std::to_string(factor), 12, 1000); };
      PostSpriteMessage(&w, ShotWizard::kShotMessage, 0, 0, nullptr);
      EXPECT_EQ(w.DoModal(), 2);
    }
    dlg.reset();
    GetSkinRenderer().FreeAll();
  }
  g_animationsOn = animations;
}

}  // namespace
