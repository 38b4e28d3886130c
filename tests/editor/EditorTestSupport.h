// The main window on the headless backend with the program's resources, and editor pages on
// documents the tests build.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/framework/AlgorithmThread.h"
#include "app/Registry.h"
#include "app/AppMessages.h"
#include "app/AppTestEnv.h"
#include "app/HistorySetup.h"
#include "app/QuorvaneDlg.h"
#include "app/ToolkitSetup.h"
#include "core/QWDoc.h"
#include "editor/EditPage.h"
#include "editor/Tool.h"
#include "platform/WindowHeadless.h"
#include "ui/HeadlessInput.h"
#include "ui/Screenshot.h"

// Answers of the message box, and what it was asked.
struct EditorAnswers {
  static inline int next = 6;
  static inline std::vector<std::u16string> asked;
  static int Show(const char16_t* text, int, int) {
    asked.push_back(text ? text : u"");
    return next;
  }
};

class EditorTestDlg : public CQuorvaneDlg {
 public:
  using CQuorvaneDlg::CQuorvaneDlg;
  void EndProcess() override {}
};

// A picture with a pattern that differs in every channel and pixel.
inline ImageBGRA16 PatternPicture(int32_t w, int32_t h, uint16_t alpha = 0xFFFF, uint32_t seed = 1) {
  ImageBGRA16 img;
  img.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      const uint32_t v = (uint32_t)(x * 977 + y * 4111) * (seed * 2 + 1);
      p[0] = (uint16_t)(v * 13);
      p[1] = (uint16_t)(v * 29 + 7);
      p[2] = (uint16_t)(v * 53 + 3);
      p[3] = alpha;
    }
  return img;
}

// A document of one background layer holding |picture| (which it frees).
inline void MakeDocument(CQWDoc& doc, ImageBGRA16 picture) {
  ASSERT_TRUE(doc.AddLayer(&picture, u"Background", -1));
  picture.Free();
}

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    if (!fs::exists(QV_BIN_DIR "/skin/editview.png")) GTEST_SKIP() << "build the skin pictures first";
    fs::create_directory_symlink(QV_BIN_DIR "/basic", env.Path8("prog/basic"));
    fs::create_directory_symlink(QV_BIN_DIR "/skin", env.Path8("prog/skin"));
    fs::create_directories(env.Path8("Pictures"));
    ASSERT_TRUE(InitAppData());
    // The fix-it wizard would greet every photo these tests open; its own tests switch it on.
    ASSERT_TRUE(WriteRegDword(u"Editor", u"AutoWizard", 0));
    InstallToolkitHooks();
    InstallHistoryHooks();
    EditorAnswers::next = 6;
    EditorAnswers::asked.clear();
  }
  void TearDown() override {
    dlg.reset();
    SetAppShowMessageHandler(nullptr);
    g_algorithmThread.Stop();
  }

  EditorTestDlg& Open(int32_t width = 1280, int32_t height = 800, int dpi = 96) {
    platform::HeadlessOptions o;
    o.workWidth = width;
    o.workHeight = height;
    o.dpi = dpi;
    auto backend = std::make_unique<platform::HeadlessWindow>(o);
    headless = backend.get();
    dlg = std::make_unique<EditorTestDlg>(StartArguments{});
    dlg->m_startRenderThread = 0;
    dlg->m_exitWaitMs = 200;
    dlg->m_destroyPauseMs = 0;
    EXPECT_TRUE(dlg->CreateRenderWindow(std::move(backend)));
    SetAppShowMessageHandler(&EditorAnswers::Show);
    return *dlg;
  }
  // The main window at |factor| x 96 dpi whatever QUORVANE_DPI says, on 1280 x 800 scaled.
  EditorTestDlg& OpenAtFactor(int factor) {
    const char* old = getenv("QUORVANE_DPI");
    const std::string keep = old ? old : "";
    unsetenv("QUORVANE_DPI");
    Open(1280 * factor, 800 * factor, 96 * factor);
    if (old) setenv("QUORVANE_DPI", keep.c_str(), 1);
    return *dlg;
  }
  // Renders |frames| frames from time |clock| on and writes build/<file>.png.
  void ShootFrames(const std::string& file, uint32_t frames = 16, uint32_t clock = 3000) {
    for (uint32_t t = 0; t < frames; ++t) {
      Pump();
      dlg->RenderFrame(clock + t * 40);
    }
    int32_t w = 0, h = 0;
    const std::vector<uint32_t> pixels = headless->Pixels(&w, &h);
    EXPECT_EQ(SaveScreenshot(pixels, w, h, file), 1);
    std::printf("screenshot: %s.png\n", file.c_str());
  }
  // Opens a copy of |doc| in a new editor page as the main window does; the page or null.
  CSEditPage* OpenDocument(const CQWDoc& doc) {
    if (!dlg) Open();
    dlg->OpenInEditorPage(u"", kOpenDocument, &doc, kActionUsual);
    return dlg->GetCurrentEditPage();
  }
  // Delivers what was posted.
  void Pump() {
    while (dlg->PumpSpriteMessages() > 0) {
    }
  }

  AppTestEnv env;
  std::unique_ptr<EditorTestDlg> dlg;
  platform::HeadlessWindow* headless = nullptr;
};

// A dialog that photographs itself once its loop runs: |before| (if set) after its set-up,
// |shoot| from the loop, then |end| (Cancel when unset).
template <class D>
class SelfShotDialog : public D {
 public:
  int OnInitDialog() override {
    if (!D::OnInitDialog()) return 0;
    if (before) before();
    PostSpriteMessage(this, SM_DIALOG_TIMER, kShotTimer, 0, this);
    return 1;
  }
  int OnNotify(const SpriteMessage& msg) override {
    if (msg.id != SM_DIALOG_TIMER || msg.wParam != kShotTimer) return D::OnNotify(msg);
    shoot();
    if (end) end();
    else this->OnCommand(2);
    return 1;
  }
  std::function<void()> before, shoot, end;
  static constexpr uint64_t kShotTimer = 77;
};

// A tool that records what the view hands it and answers as told.
class RecordingTool : public CTool {
 public:
  int DrawOverlay(ImageBGRA8&, uint32_t) override { return 1; }
  int OnButtonDown(int isLeft, POINT, uint32_t) override {
    downs.push_back(isLeft);
    return handle;
  }
  int OnButtonUp(int isLeft, POINT, uint32_t) override {
    ups.push_back(isLeft);
    return handle;
  }
  int OnMouseMove(int, POINT, POINT point) override {
    moves.push_back(point);
    return handle;
  }
  int OnKey(uint32_t code, int isVirtualKey, uint32_t) override {
    keys.push_back(isVirtualKey ? code : 0x10000 + code);
    return takeKeys;
  }
  uint32_t GetToolKind() override { return kind; }
  void Deactivate() override { deactivated++; }

  int handle = 1, takeKeys = 1, deactivated = 0;
  uint32_t kind = kToolKindBase;
  std::vector<int> downs, ups;
  std::vector<POINT> moves;
  std::vector<uint32_t> keys;
};
