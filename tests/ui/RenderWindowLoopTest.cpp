/*
 * Drives real event loops on a headless window, first bare and then under a render window, with
 * posts and closes coming from helper threads. Handlers and sprite targets record what reaches
 * them, and the recorded order, thread and counts are compared afterwards. The later tests follow
 * shutdown: destroying the window must end the loaders and the render thread, yet leave the shared
 * blend tables alive while a registered thread still reads them. Sleeps only make the intended
 * interleaving likely; joins and atomic flags carry the ordering that the checks rely on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "RenderWindowTestSupport.h"
#include "SpriteTestSupport.h"
#include "ui/sprite/BlendTables.h"
#include "ui/ToolkitHooks.h"
#include "ui/host/ThumbnailLoaderThreads.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct EventLog : platform::WindowHandler {
  void OnWindowEvent(const platform::WindowEvent& e) override { events.push_back(e); }
  std::vector<platform::WindowEvent> events;
};

long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

}  // namespace

TEST(WindowLoop, PostsWakeTheLoopFromAnyThreadUntilTheWindowIsGone) {
  platform::HeadlessWindow hw;
  EventLog log;
  ASSERT_EQ(1, hw.Create(platform::WindowOptions{}, &log));
  platform::WindowEvent e;
  EXPECT_EQ(0, hw.GetEvent(e, 20));
  std::thread poster([&] {
    // Lets the test thread block in the endless wait first, so the post has to wake it rather than
    // be found already queued.
    std::this_thread::sleep_for(30ms);
    hw.Post(77, 1, -2);
  });
  ASSERT_EQ(1, hw.GetEvent(e, platform::Window::kInfinite));
  poster.join();
  EXPECT_EQ(platform::WindowEventKind::Posted, e.kind);
  EXPECT_EQ(77u, e.id);
  EXPECT_EQ(1u, e.wParam);
  EXPECT_EQ(-2, e.lParam);

  hw.Post(5);
  hw.Destroy();
  EXPECT_EQ(-1, hw.GetEvent(e, 0));  // the pending post went with the window
  EXPECT_EQ(0, hw.Post(6));
}

TEST(WindowLoop, TimersRepeatUntilKilled) {
  platform::HeadlessWindow hw;
  EventLog log;
  ASSERT_EQ(1, hw.Create(platform::WindowOptions{}, &log));
  ASSERT_EQ(1, hw.SetTimer(5, 10));
  const auto t0 = Clock::now();
  int ticks = 0;
  hw.RunLoop([&] {
    // The log keeps old events and the condition runs repeatedly, so the count restarts from zero
    // instead of adding the same ticks again.
    ticks = 0;
    for (const auto& ev : log.events) ticks += ev.kind == platform::WindowEventKind::Timer && ev.id == 5;
    return ticks >= 3;
  });
  // Three ticks at 10 ms take about 30 ms; firing early or in one burst would fall below 25.
  EXPECT_GE(MsSince(t0), 25);
  hw.KillTimer(5);
  platform::WindowEvent e;
  EXPECT_EQ(0, hw.GetEvent(e, 40));
}

TEST(WindowLoop, NestedLoopsServeEventsAndReturnToTheOuterOne) {
  struct Nesting : platform::WindowHandler {
    platform::Window* window = nullptr;
    std::vector<int> order;
    void OnWindowEvent(const platform::WindowEvent& e) override {
      if (e.kind != platform::WindowEventKind::Posted) return;
      order.push_back((int)e.id);
      if (e.id == 1) {
        // Waits for 2 from inside the handler of 1. It must stop before 3 is dispatched: with 3 at
        // the back the condition would never hold again. back() is valid because 1 was just
        // pushed.
        window->RunLoop([&] { return order.back() == 2; });
        order.push_back(-1);
      }
    }
  } handler;
  platform::HeadlessWindow hw;
  handler.window = &hw;
  ASSERT_EQ(1, hw.Create(platform::WindowOptions{}, &handler));
  std::thread poster([&] {
    hw.Post(1);
    std::this_thread::sleep_for(20ms);
    hw.Post(2);
    hw.Post(3);
  });
  // The empty check comes first because back() on an empty vector is undefined, and the condition
  // can run before the first post arrives.
  hw.RunLoop([&] { return !handler.order.empty() && handler.order.back() == 3; });
  poster.join();
  EXPECT_EQ((std::vector<int>{1, 2, -1, 3}), handler.order);
}

TEST(WindowLoop, ShowStatesAndRectangles) {
  platform::HeadlessOptions o;
  o.workWidth = 1600;
  o.workHeight = 900;
  platform::HeadlessWindow hw(o);
  EventLog log;
  ASSERT_EQ(1, hw.Create(platform::WindowOptions{}, &log));
  EXPECT_EQ(platform::WindowShowState::Hidden, hw.ShowState());
  const platform::WindowRect restored = hw.GetRestoredRect();
  EXPECT_EQ(1280, restored.Width());

  hw.Show(platform::WindowShowState::Maximized);
  int32_t w, h;
  hw.GetClientSize(&w, &h);
  EXPECT_EQ(1600, w);
  EXPECT_EQ(900, h);
  EXPECT_EQ(hw.GetWorkArea(), hw.GetWindowRect());

  hw.Show(platform::WindowShowState::Minimized);
  hw.GetClientSize(&w, &h);
  EXPECT_EQ(1600, w);  // kept while minimised
  hw.Show(platform::WindowShowState::Normal);
  EXPECT_EQ(restored, hw.GetWindowRect());

  // Asks for 500 x 400; the minimum size wins while the top-left corner stays, giving right 10 +
  // 980 = 990 and bottom 20 + 610 = 630.
  hw.MoveResize(platform::WindowRect{10, 20, 510, 420});
  EXPECT_EQ((platform::WindowRect{10, 20, 990, 630}), hw.GetWindowRect());  // 980 x 610 at least

  std::vector<platform::WindowShowState> states;
  platform::WindowEvent e;
  while (hw.GetEvent(e, 0) > 0)
    if (e.kind == platform::WindowEventKind::Resize) states.push_back(e.state);
  using S = platform::WindowShowState;
  EXPECT_EQ((std::vector<S>{S::Maximized, S::Minimized, S::Normal, S::Normal}), states);
}

TEST(RenderWindowLoop, SpriteMessagesArriveOnTheWindowThreadAlsoInNestedLoops) {
  DpiEnv env;
  HeadlessRenderWindow w(640, 480, 96);
  struct Nester : Recorder {
    platform::Window* window = nullptr;
    std::thread::id thread;
    int OnNotify(const SpriteMessage& m) override {
      thread = std::this_thread::get_id();
      Recorder::OnNotify(m);
      if (m.id == 1) window->RunLoop([&] { return got.size() >= 2; });
      return 1;
    }
  } target;
  target.window = w.headless;
  ASSERT_EQ(1, target.Create(nullptr, w.window.get(), 9, RECT{0, 0, 10, 10}, 1));
  std::thread poster([&] {
    PostSpriteMessage(&target, 1, 0, 0, nullptr);
    std::this_thread::sleep_for(20ms);
    PostSpriteMessage(&target, 2, 0, 0, nullptr);
    PostSpriteMessage(&target, 3, 0, 0, nullptr);
  });
  w.headless->RunLoop([&] { return target.got.size() >= 3; });
  poster.join();
  ASSERT_EQ(3u, target.got.size());
  EXPECT_EQ(1, target.got[0].id);
  EXPECT_EQ(2, target.got[1].id);
  EXPECT_EQ(3, target.got[2].id);
  EXPECT_EQ(std::this_thread::get_id(), target.thread);
}

// The shell's worker threads as the program starts them with its main window.
struct LoaderHooks : ToolkitHooks {
  void StartWindowThreads() override { started = StartThumbnailLoaders(); }
  void StopWindowThreads() override { StopThumbnailLoaders(); }
  int started = 0;
};

// All three are queued behind one wake; the modal loop that message 1 enters must still get 2.
TEST(RenderWindowLoop, MessagesQueuedBehindOneWakeReachANestedLoop) {
  DpiEnv env;
  HeadlessRenderWindow w(640, 480, 96);
  struct Nester : Recorder {
    platform::Window* window = nullptr;
    int OnNotify(const SpriteMessage& m) override {
      Recorder::OnNotify(m);
      if (m.id == 1) {
        const auto t0 = Clock::now();
        // The time limit turns a message that never reaches the nested loop into a failed check
        // below instead of a hang.
        window->RunLoop([&] { return got.size() >= 2 || MsSince(t0) > 2000; });
        // Noted on leaving because the outer loop delivers the rest later, and the final count of
        // three would no longer show which loop got message 2.
        nestedSaw = got.size();
      }
      return 1;
    }
    size_t nestedSaw = 0;
  } target;
  target.window = w.headless;
  ASSERT_EQ(1, target.Create(nullptr, w.window.get(), 9, RECT{0, 0, 10, 10}, 1));
  w.headless->SetTimer(77, 10);  // keeps a stuck nested loop waking to check its time limit
  for (int id = 1; id <= 3; ++id) PostSpriteMessage(&target, id, 0, 0, nullptr);
  w.headless->RunLoop([&] { return target.got.size() >= 3; });
  w.headless->KillTimer(77);
  EXPECT_GE(target.nestedSaw, 2u);
  ASSERT_EQ(3u, target.got.size());
  EXPECT_EQ(3, target.got[2].id);
}

TEST(RenderWindowLoop, CloseEndsTheModalRunAndEveryThread) {
  DpiEnv env;
  LoaderHooks hooks;
  ToolkitHooksScope scope(&hooks);
  auto window = std::make_unique<PagedRenderWindow>();
  window->m_ready = 1;
  platform::HeadlessOptions o;
  o.workWidth = 800;
  o.workHeight = 600;
  auto backend = std::make_unique<platform::HeadlessWindow>(o);
  // Taken before the move; ownership passes to the window, which lives to the end of the test, so
  // the pixels can still be read after DoModal returns.
  platform::HeadlessWindow* hw = backend.get();
  std::thread closer([&] {
    // Closes once the render thread has put the frame on the screen.
    const auto t0 = Clock::now();
    while (hw->PixelAt(400, 300) != kFrameColour && MsSince(t0) < 5000) std::this_thread::sleep_for(5ms);
    // Close is injected even if the frame did not show within 5 s, so DoModal returns and the
    // pixel check reports the failure.
    platform::WindowEvent e;
    e.kind = platform::WindowEventKind::Close;
    hw->Inject(e);
  });
  const int result = window->DoModal(std::move(backend));
  closer.join();
  EXPECT_EQ(2, result);
  EXPECT_EQ(kFrameColour, hw->PixelAt(400, 300));
  EXPECT_EQ(nullptr, g_mainWindow.load());
  EXPECT_EQ(nullptr, g_renderWindow.load());
  EXPECT_EQ(2, hooks.started);
  EXPECT_FALSE(g_thumbnailLoaderFast.IsRunning());
  EXPECT_FALSE(g_thumbnailLoaderFull.IsRunning());
  EXPECT_EQ(nullptr, BlendMulTable);
  EXPECT_FALSE(hw->IsCreated());
}

TEST(RenderWindowExit, ASlowRegisteredThreadKeepsTheTablesUntilItEnds) {
  DpiEnv env;
  HeadlessRenderWindow w(640, 480, 96);
  // The slow thread ends only after windowChecked is set, and that happens after DestroyWindow
  // returns; a wait without a limit would therefore never finish.
  w->m_exitWaitMs = 300;
  std::atomic<bool> registered{false}, windowChecked{false};
  std::atomic<int> seen{-1};
  std::thread slow([&] {
    ThreadExitEvent exitEvent = RegisterThreadExitEvent();
    registered = (bool)exitEvent;
    while (g_mainWindow.load()) std::this_thread::sleep_for(2ms);
    // Still busy when the window has given up waiting for it.
    while (!windowChecked.load()) std::this_thread::sleep_for(2ms);
    // Must come before Set, which gives up the claim on the tables. Weight 255 leaves 200
    // unchanged, so a good read yields 200.
    seen = BlendMulTable[255][200];
    exitEvent.Set();
    exitEvent.Set();  // a second set counts nothing
  });
  while (!registered) std::this_thread::sleep_for(1ms);
  const auto t0 = Clock::now();
  w->DestroyWindow();
  const long long waited = MsSince(t0);
  EXPECT_GE(waited, 280);
  EXPECT_LT(waited, 650);
  EXPECT_NE(nullptr, BlendMulTable);
  EXPECT_FALSE(RegisterThreadExitEvent());  // no window takes registrations now
  // Set only after the table check, since the thread may release the tables as soon as it sees
  // this.
  windowChecked = true;
  slow.join();
  EXPECT_EQ(200, seen.load());
  EXPECT_EQ(nullptr, BlendMulTable);
}

TEST(RenderWindowExit, RenderThreadOfAWindowThatNeverGotReadyEndsAtOnce) {
  DpiEnv env;
  HeadlessRenderWindow w(640, 480, 96, /*renderThread=*/1);
  // Gives the thread time to start while the window is not ready, so that DestroyWindow has to end
  // it from there.
  std::this_thread::sleep_for(50ms);
  const auto t0 = Clock::now();
  // The helper's destructor calls DestroyWindow again, so a repeated call has to be harmless.
  w->DestroyWindow();
  EXPECT_LT(MsSince(t0), 1000);
}
