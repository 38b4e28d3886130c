// Input through a real X server: a file dropped from an XDND source, keys and characters
// through the input method, the wheel and a double click, each reaching a sprite. Runs only
// under a display with the xdrive tool of the smoke tests (tests/smoke/frame_and_drop.sh sets
// QV_XDRIVE and QV_XDRIVE_FILE).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "InputTestSupport.h"
#include "platform/Text.h"

using namespace std::chrono_literals;

namespace {

struct X11RenderWindow {
  X11RenderWindow() {
    // A display that has only just started may refuse the first connection.
    for (int attempt = 0; attempt < 30 && !created; ++attempt) {
      if (attempt) std::this_thread::sleep_for(100ms);
      window = std::make_unique<PagedRenderWindow>();
      window->m_startRenderThread = 0;
      if (auto backend = platform::CreateX11Window()) created = window->CreateRenderWindow(std::move(backend));
    }
  }
  ~X11RenderWindow() {
    if (created) window->DestroyWindow();
  }
  void Pump() {
    platform::Window* w = window->PlatformWindow();
    platform::WindowEvent e;
    while (w->GetEvent(e, 0) > 0) w->DispatchEvent(e);
  }
  // Runs an xdrive command on this window while the window's loop keeps going; its status.
  int Drive(const std::string& args) {
    const std::string cmd = std::string("'") + std::getenv("QV_XDRIVE") + "' " + args + " > /dev/null";
    std::atomic<int> status{-1};
    std::thread t([&] { status = std::system(cmd.c_str()); });
    while (status.load() == -1) {
      Pump();
      std::this_thread::sleep_for(2ms);
    }
    t.join();
    for (int i = 0; i < 20; i++) {  // what the server still had on its way
      Pump();
      std::this_thread::sleep_for(5ms);
    }
    return WIFEXITED(status.load()) ? WEXITSTATUS(status.load()) : -1;
  }
  std::string Id() const { return std::to_string(window->PlatformWindow()->NativeWindow()); }

  std::unique_ptr<PagedRenderWindow> window;
  int created = 0;
};

}  // namespace

TEST(InputX11, DropsKeysWheelAndDoubleClicksReachTheSprites) {
  const char* drive = std::getenv("QV_XDRIVE");
  const char* file = std::getenv("QV_XDRIVE_FILE");
  const char* display = std::getenv("DISPLAY");
  if (!drive || !file || !display || !*display) GTEST_SKIP() << "needs a display and QV_XDRIVE";
  X11RenderWindow w;
  ASSERT_TRUE(w.created);
  int32_t cw = 0, ch = 0;
  for (int i = 0; i < 300 && (cw < 1600 || !w.window->m_active); i++) {
    w.Pump();
    w.window->PlatformWindow()->GetClientSize(&cw, &ch);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(1600, cw);
  ASSERT_EQ(1, w.window->m_active.load());
  w.window->RenderFrame(1000);

  RecSprite left, right;
  left.acceptsDrops = 1;
  left.focusable = 1;
  ASSERT_TRUE(left.Create(nullptr, w.window.get(), 0, RECT{0, 100, 800, 1000}, 10));
  ASSERT_TRUE(right.Create(nullptr, w.window.get(), 0, RECT{800, 100, 1600, 1000}, 10));
  w.window->AppendRootSprite(&left);
  w.window->AppendRootSprite(&right);
  w.window->SnapshotRootSprites();
  const std::string id = w.Id();

  // Files: taken where the sprite accepts them, refused elsewhere.
  EXPECT_EQ(0, w.Drive("dnd " + id + " 300 500 '" + file + "'"));
  EXPECT_EQ((std::vector<std::u16string>{platform::FromUtf8(file)}), left.dropped);
  EXPECT_EQ((std::vector<InputRecord>{{"drop", {300, 400}}}), left.Take("drop"));
  EXPECT_FALSE(left.dragPoints.empty());
  EXPECT_EQ(10, w.Drive("dnd " + id + " 1200 500 '" + file + "'"));
  EXPECT_TRUE(right.Take("drop").empty());

  // Keys and characters: Ctrl with a letter gives 1..26.
  w.window->SetFocusSprite(&left, 1);
  left.log.clear();
  EXPECT_EQ(0, w.Drive("keys " + id + " a shift+b ctrl+c Return"));
  std::vector<uint32_t> chars, keys;
  for (const InputRecord& r : left.Take()) {
    if (r.what == "char") chars.push_back(r.value);
    if (r.what == "key") keys.push_back(r.value);
  }
  EXPECT_EQ((std::vector<uint32_t>{'a', 'B', 3, 13}), chars);
  EXPECT_EQ((std::vector<uint32_t>{'A', platform::VK_SHIFT, 'B', platform::VK_CONTROL, 'C', platform::VK_RETURN}), keys);

  // The wheel in 120 units per notch, at the point.
  EXPECT_EQ(0, w.Drive("click " + id + " 300 300 4"));
  EXPECT_EQ(0, w.Drive("click " + id + " 300 300 5"));
  EXPECT_EQ((std::vector<InputRecord>{{"wheel", {300, 200}, 0, 120}, {"wheel", {300, 200}, 0, (uint32_t)-120}}),
            left.Take("wheel"));

  // A double click in the order of Windows: down, up, double click, up.
  left.log.clear();
  EXPECT_EQ(0, w.Drive("dblclick " + id + " 400 300"));
  std::vector<std::string> buttons;
  for (const InputRecord& r : left.Take())
    if (r.what != "move") buttons.push_back(r.what);
  EXPECT_EQ((std::vector<std::string>{"ldown", "lup", "ldbl", "lup"}), buttons);
}
