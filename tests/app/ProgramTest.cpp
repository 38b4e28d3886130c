// The program itself, run as the user would start it, in a private home.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <filesystem>
#include <fstream>

#include "AppTestEnv.h"
#include "platform/EnvScope.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(QV_BIN_DIR "/quorvane")) GTEST_SKIP() << "build the quorvane target first";
    fs::create_directories(env.Path8("Pictures"));
    // A copy of the program with its own data folder.
    fs::copy_file(QV_BIN_DIR "/quorvane", env.Path8("prog/quorvane"));
    // The data beside the program: string table and the default theme's pictures.
    fs::copy(QV_BIN_DIR "/basic", env.Path8("prog/basic"), fs::copy_options::recursive);
    fs::copy(QV_BIN_DIR "/skin", env.Path8("prog/skin"), fs::copy_options::recursive);
    fs::copy_file(QV_SOURCE_DIR "/resources/basic/resource.txt", env.Path8("prog/basic/resource.txt"),
                  fs::copy_options::overwrite_existing);
  }

  // closeAfterMs >= 0: the run opens its window, so ask it to close after that long as a
  // service manager would (SIGTERM), and expect it to end on its own. With |afterLogLine|,
  // the close waits (up to 20 s) until the run's log (run.log) holds that line as well, so a
  // loaded machine cannot close it before the part under test ran.
  int Run(std::vector<std::string> args, int closeAfterMs = -1, const std::string& afterLogLine = {},
          std::chrono::steady_clock::duration* closeToEnd = nullptr) {
    args.insert(args.begin(), env.Path8("prog/quorvane"));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EnvScope noDisplay;
    noDisplay.Set("DISPLAY", nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    if (closeAfterMs >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(closeAfterMs));
      for (int i = 0; i < 400 && !afterLogLine.empty(); i++) {
        std::ifstream log(env.Path8("run.log"), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        if (text.find(afterLogLine) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      kill(pid, SIGTERM);
    }
    const auto closed = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(pid, &status, 0);
    if (closeToEnd) *closeToEnd = std::chrono::steady_clock::now() - closed;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  AppTestEnv env;
};

TEST_F(ProgramTest, PlainStartWritesItsDataAndEnds) {
  WriteUtf16File(env.Path8("prog/basic/resource.txt"),
                 u"[StringTab]\r\n\"logpath\"=\"" + env.Path("run.log") + u"\"\r\n");
  ASSERT_EQ(Run({}, 300, " Album Init OK\r\n"), 0);
  const auto config = ReadBytes(env.Path8("config/Quorvane/config.dat"));
  // The album opened the Pictures folder and remembers it as a folder path.
  const std::string pictures = env.Path8("Pictures") + "/";
  ASSERT_EQ(config.size(), 7 + 2 * pictures.size());
  EXPECT_EQ(config[0], 1);
  EXPECT_EQ(config[3] | (config[4] << 8), int(pictures.size()));
  std::ifstream log(env.Path8("run.log"), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // The resources, then the main window's children (a close request may come before the
  // staged start-up).
  const size_t resources = text.find(" Resource loaded.\r\n");
  const size_t children = text.find(" Main Window inited, childs created.\r\n");
  EXPECT_NE(children, std::string::npos) << text;
  EXPECT_LT(resources, children) << text;
}

TEST_F(ProgramTest, MissingSkinPictureStopsTheStart) {
  fs::remove(env.Path8("prog/basic/frame.png"));
  EXPECT_EQ(Run({}), 1);
  EXPECT_FALSE(fs::exists(env.Path8("prog/basic/frame.png")));
}

TEST_F(ProgramTest, BadApplicationDataStopsTheStart) {
  fs::create_directories(env.Path8("config/Quorvane"));
  std::ofstream(env.Path8("config/Quorvane/config.dat"), std::ios::binary) << '\1' << '\x01' << '\x01';  // 257 favourites
  EXPECT_EQ(Run({}), 1);
}

TEST_F(ProgramTest, UninstallRunEndsAfterItsWait) {
  // Closed after the signals are taken over, the run ends without the 3 s wait of /u. Timed
  // from the close, so that a slow start on a loaded machine does not count: a wait begun at
  // the start would still hold it 2.5 s past the close; a loaded machine takes up to ~2 s to
  // shut down the program's threads.
  std::chrono::steady_clock::duration closeToEnd{};
  EXPECT_EQ(Run({"o", "/nowhere/u/x.jpg"}, 500, {}, &closeToEnd), 0);
  EXPECT_LT(closeToEnd, std::chrono::milliseconds(2400));
  const auto again = std::chrono::steady_clock::now();
  EXPECT_EQ(Run({"/u"}), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(3000));
}

}  // namespace
