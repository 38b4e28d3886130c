// The main window on the headless backend with the program's resources, for tests of the shell's
// own functions: message-box answers are recorded and given from Asked.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AppTestEnv.h"
#include "algorithms/framework/AlgorithmThread.h"
#include "app/Registry.h"
#include "app/AppMessages.h"
#include "app/HistorySetup.h"
#include "app/QuorvaneDlg.h"
#include "app/ToolkitSetup.h"
#include "platform/WindowHeadless.h"

namespace shelltest {

namespace fs = std::filesystem;

struct Asked {
  static inline int next = 6;
  static inline std::vector<std::u16string> texts;
  static int Show(const char16_t* text, int, int) {
    texts.push_back(text ? text : u"");
    return next;
  }
};

// A confirmed close of a restricted start would end the test program.
class TestDlg : public CQuorvaneDlg {
 public:
  using CQuorvaneDlg::CQuorvaneDlg;
  void EndProcess() override { ended++; }
  int ended = 0;
};

class ShellWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(QV_BIN_DIR "/skin/maintabframe.png")) GTEST_SKIP() << "build the skin pictures first";
    fs::create_directory_symlink(QV_BIN_DIR "/basic", env.Path8("prog/basic"));
    fs::create_directory_symlink(QV_BIN_DIR "/skin", env.Path8("prog/skin"));
    ASSERT_TRUE(InitAppData());
    // The fix-it wizard would greet every photo these tests open; its own tests switch it on.
    ASSERT_TRUE(WriteRegDword(u"Editor", u"AutoWizard", 0));
    InstallToolkitHooks();
    InstallHistoryHooks();
    Asked::next = 6;
    Asked::texts.clear();
    statusPath = platform::ToUtf8(platform::TempFolder()) + "QWStatus.flg";
  }
  void TearDown() override {
    dlg.reset();
    SetAppShowMessageHandler(nullptr);
    g_algorithmThread.Stop();
  }
  CQuorvaneDlg& Open(int startMode = 0) {
    dlg.reset();
    StartArguments args;
    args.startMode = startMode;
    dlg = std::make_unique<TestDlg>(args);
    dlg->m_startRenderThread = 0;
    dlg->m_exitWaitMs = 200;
    dlg->m_destroyPauseMs = 0;
    EXPECT_TRUE(dlg->CreateRenderWindow(std::make_unique<platform::HeadlessWindow>()));
    SetAppShowMessageHandler(&Asked::Show);
    return *dlg;
  }
  std::u16string Photo(const std::string& name, uint8_t shade) {
    ImageBGRA8 picture;
    picture.Create(24, 16);
    for (uint32_t i = 0; i < picture.byteSize; ++i) picture.data[i] = (uint8_t)(shade + i % 7);
    const std::u16string path = env.Path(name);
    EXPECT_TRUE(picture.SaveFile(path.c_str(), 0));
    picture.Free();
    return path;
  }
  CSEditPage* EditPage(int index) { return dynamic_cast<CSEditPage*>(dlg->m_tabFrame.Page(index)); }

  AppTestEnv env;
  std::unique_ptr<TestDlg> dlg;
  std::string statusPath;
};

}  // namespace shelltest
