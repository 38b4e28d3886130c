// The chroma-key page used through the window's own events and dialogs: the picker button and
// one click on the backdrop pick the key; the batch button with the real batch dialog, where
// two more photos join the list and Go! writes a cut-out beside every photo, the current one
// saved as the page shows it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <thread>

#include "MaskFrameTestSupport.h"
#include "app/AlgorithmSink.h"
#include "batch/BatchDlg.h"
#include "masks/BlueMaskPage.h"
#include "platform/KeyCodes.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;

// Runs queued steps as its messages arrive, inside whatever loop delivers them.
class StepSprite : public CMessageSprite {
 public:
  static constexpr int32_t kStep = 0x7A32;
  std::deque<std::function<void()>> steps;
  void Queue(std::function<void()> f) {
    steps.push_back(std::move(f));
    PostSpriteMessage(this, kStep, 0, 0, nullptr);
  }
  int OnNotify(const SpriteMessage& msg) override {
    if (msg.id != kStep || steps.empty()) return CMessageSprite::OnNotify(msg);
    auto f = std::move(steps.front());
    steps.pop_front();
    f();
    return 1;
  }
};

class ChromakeyPageUseTest : public MaskFrameTest {
 protected:
  void TearDown() override {
    g_algorithmThread.Stop();
    SetAlgorithmProgressSink(nullptr);
    g_algorithmClient.Clear();
    MaskFrameTest::TearDown();
  }
  // A green photo with a red disc of radius h / 4, |shift| pixels right of the middle.
  std::u16string Photo(const char* name, int32_t w, int32_t h, int32_t shift) {
    ImageBGRA8 img;
    EXPECT_TRUE(img.Create(w, h));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t dx = x - w / 2 - shift, dy = y - h / 2;
        const bool disc = dx * dx + dy * dy <= h * h / 16;
        uint8_t* p = img.Pixel(x, y);
        p[0] = disc ? 30 : 40, p[1] = disc ? 30 : 175, p[2] = disc ? 220 : 25, p[3] = 255;
      }
    const std::u16string path = env.Path(name);
    EXPECT_EQ(img.SaveFile(path.c_str(), 0), 1);
    img.Free();
    return path;
  }
  // A chroma-key page on the photo file at |path|, shown in a fresh main window; with |thread|
  // the algorithm thread runs.
  CBlueMaskPage* OpenOn(const std::u16string& path, int thread) {
    Open(1280, 800);
    dlg->PlatformWindow()->KillTimer(kStartupTimerId);
    if (thread) {
      InstallAlgorithmSink();
      std::memcpy(g_algorithmThread.m_szProgramFolder, u"/opt/quorvane/", sizeof(u"/opt/quorvane/"));
      EXPECT_EQ(g_algorithmThread.Start(4), 1);
    }
    ImageBGRA8 decoded;
    EXPECT_EQ(decoded.LoadFile(path.c_str()), 1);
    EXPECT_EQ(photo.FromBGRA8(&decoded, 1), 1);
    decoded.Free();
    auto* page = new CBlueMaskPage();
    EXPECT_TRUE(page->InitPage(&photo, &CompletionLog::Complete, nullptr));
    CopyStringCut(page->m_set.m_szPath, 1024, path.c_str());
    if (dlg->m_tabFrame.AddPage(page) < 0) {
      delete page;
      return nullptr;
    }
    dlg->m_tabFrame.SelectPage(page, 0);
    for (uint32_t t = 0; t < 3; ++t) {
      Pump();
      dlg->RenderFrame(500 + t * 40);
    }
    return page;
  }
  // A mouse event at a window point, handled at once with whatever the window had queued.
  void Mouse(platform::WindowEventKind kind, POINT p) {
    platform::WindowEvent e;
    e.kind = kind;
    e.x = p.x;
    e.y = p.y;
    e.button = 1;
    e.flags = kind == platform::WindowEventKind::ButtonDown ? platform::MK_LBUTTON : 0;
    headless->Inject(e);
    platform::WindowEvent got;
    while (headless->GetEvent(got, 0) > 0) headless->DispatchEvent(got);
  }
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      Pump();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The cut-out at |path|: its alpha at the corner and at (x, y), and the red there.
  static void ExpectCutOut(const std::u16string& path, int32_t w, int32_t h, int32_t x, int32_t y) {
    ImageBGRA8 img;
    ASSERT_EQ(img.LoadFile(path.c_str()), 1) << platform::ToUtf8(path);
    EXPECT_EQ(img.width, w);
    EXPECT_EQ(img.height, h);
    EXPECT_LT(img.Pixel(2, 2)[3], 16) << platform::ToUtf8(path) << ": the backdrop is cut away";
    EXPECT_GT(img.Pixel(x, y)[3], 240) << platform::ToUtf8(path) << ": the disc stays";
    EXPECT_GT(img.Pixel(x, y)[2], 150) << platform::ToUtf8(path);
    img.Free();
  }
};

TEST_F(ChromakeyPageUseTest, ThePickerButtonAndOneClickOnTheBackdropPickTheKey) {
  CBlueMaskPage* page = OpenOn(Photo("key.png", 300, 200, 0), 0);
  ASSERT_NE(page, nullptr);
  CSButton& button = page->m_param.m_pickerButton;
  const POINT onButton = button.ClientToWindowPoint(POINT{20, 20});
  const POINT onBackdrop = page->m_view.ClientToWindowPoint(Over(page->m_view, 10, 10));
  Mouse(platform::WindowEventKind::MouseMove, onButton);
  Mouse(platform::WindowEventKind::ButtonDown, onButton);
  Mouse(platform::WindowEventKind::ButtonUp, onButton);
  Pump();
  ASSERT_EQ(page->m_view.m_pTool, &page->m_param.m_picker);
  EXPECT_EQ(button.m_checked.load(), 1);
  Mouse(platform::WindowEventKind::MouseMove, POINT{onButton.x, onButton.y + 2});
  Mouse(platform::WindowEventKind::MouseMove, onBackdrop);
  Mouse(platform::WindowEventKind::ButtonDown, onBackdrop);
  Mouse(platform::WindowEventKind::ButtonUp, onBackdrop);
  Pump();
  ASSERT_EQ(page->m_keys.size(), 1u);
  uint16_t c[4];
  UnpackBGRA16(page->m_keys[0].colour, c);
  EXPECT_GT(c[1], 20000) << "the green backdrop";
  EXPECT_EQ(page->m_view.m_pTool, nullptr);
  EXPECT_EQ(button.m_checked.load(), 0);
}

TEST_F(ChromakeyPageUseTest, GoWritesACutOutBesideEveryListedPhoto) {
  const std::u16string key = Photo("key.png", 96, 64, 0);
  const std::u16string a = Photo("a.png", 80, 60, 10), b = Photo("b.png", 64, 64, -8);
  CBlueMaskPage* page = OpenOn(key, 1);
  ASSERT_NE(page, nullptr);
  Send(page, SM_KEY_COLOR_PICKED, 0, 3 + 3 * 65536);
  ASSERT_TRUE(PumpUntil([&] { return page->m_nRuns == 1 && !g_algorithmThread.m_bBusy.load(); }));
  Pump();
  ASSERT_EQ(page->m_param.m_batch.m_acceptsInput.load(), 1);

  StepSprite steps;
  ASSERT_TRUE(steps.Create(nullptr, dlg.get(), 0, RECT{0, 0, 1, 1}, 0));
  std::vector<std::u16string> listed;
  CBatchChromakeyDlg* shown = nullptr;
  steps.Queue([&] {
    shown = dynamic_cast<CBatchChromakeyDlg*>(dlg->TopPopup());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->AddFile(a.c_str()), 1);
    EXPECT_EQ(shown->AddFile(b.c_str()), 1);
    shown->RefreshList();
    shown->UpdateControls();
    for (const BatchFileEntry& e : shown->Files()) listed.emplace_back(e.path);
    CDialogControl* go = shown->GetControl(1);
    ASSERT_NE(go, nullptr);
    shown->OnNotify(SpriteMessage{go, shown, SM_BUTTON_CLICKED, 0, 1, 0});
  });
  Send(&page->m_param, SM_BUTTON_CLICKED, kBlueBatchId, 0, &page->m_param.m_batch);
  ASSERT_NE(shown, nullptr) << "the batch dialog did not run";
  EXPECT_EQ(listed, (std::vector<std::u16string>{key, a, b}));
  EXPECT_TRUE(EditorAnswers::asked.empty());

  const std::u16string folder = env.Path("");
  ExpectCutOut(folder + u"key.mat.png", 96, 64, 48, 32);
  ExpectCutOut(folder + u"a.mat.png", 80, 60, 50, 30);
  ExpectCutOut(folder + u"b.mat.png", 64, 64, 24, 32);
  steps.Destroy(0);
}

}  // namespace
