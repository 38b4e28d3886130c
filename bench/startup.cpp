// Start-up to the first drawn frame on a real X display: the program beside it (main window,
// album page, tick 1's staged start-up) and the bare render window, each timed from exec until
// its window of class "quorvane" is mapped and shows a drawing. Needs DISPLAY (run under
// xvfb-run); skipped without one. Copied beside another build's program, it times that one.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ui/host/RenderWindow.h"

extern char** environ;

namespace {

std::string g_self;

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

Window FindQuorvane(Display* d, Window w, int depth) {
  XClassHint cls;
  if (XGetClassHint(d, w, &cls)) {
    const bool match = cls.res_name && std::strcmp(cls.res_name, "quorvane") == 0;
    if (cls.res_name) XFree(cls.res_name);
    if (cls.res_class) XFree(cls.res_class);
    XWindowAttributes wa;
    if (match && XGetWindowAttributes(d, w, &wa) && wa.map_state == IsViewable) return w;
  }
  if (depth <= 0) return 0;
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && !found; i++) found = FindQuorvane(d, kids[i], depth - 1);
    if (kids) XFree(kids);
  }
  return found;
}

// A drawn window: the middle row of its title band and a row lower down are not one colour.
bool Drawn(Display* d, Window w) {
  XWindowAttributes wa;
  if (!XGetWindowAttributes(d, w, &wa) || wa.map_state != IsViewable) return false;
  XImage* img = XGetImage(d, w, 0, 0, (unsigned)wa.width, (unsigned)wa.height, AllPlanes, ZPixmap);
  if (!img) return false;
  const unsigned long first = XGetPixel(img, 0, 0);
  bool differs = false;
  for (int y = 0; y < wa.height && !differs; y += 7)
    for (int x = 0; x < wa.width && !differs; x += 7) differs = XGetPixel(img, x, y) != first;
  XDestroyImage(img);
  return differs;
}

// Seconds from exec of |argv| until its window is drawn; -1 on failure.
double TimeToFirstFrame(std::vector<std::string> args) {
  // A loaded server may take a moment to take a new client.
  Display* d = nullptr;
  for (int i = 0; i < 100 && !(d = XOpenDisplay(nullptr)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!d) {
    std::fprintf(stderr, "startup: no display\n");
    return -1;
  }
  XSetErrorHandler(IgnoreErrors);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (const int e = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ)) {
    std::fprintf(stderr, "startup: cannot start %s: %s\n", argv[0], std::strerror(e));
    XCloseDisplay(d);
    return -1;
  }
  double seconds = -1;
  Window seen = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    Window w = FindQuorvane(d, DefaultRootWindow(d), 3);
    if (w) seen = w;
    if (w && Drawn(d, w)) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int status = 0;
  if (seconds < 0) std::fprintf(stderr, "startup: window %lu seen, never drawn\n", (unsigned long)seen);
  if (seconds < 0 && waitpid(pid, &status, WNOHANG) == pid)
    std::fprintf(stderr, "startup: %s ended with status %d before drawing\n", argv[0], status);
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  XCloseDisplay(d);
  return seconds;
}

void Run(benchmark::State& state, bool mainWindow) {
  if (!getenv("DISPLAY")) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  const std::string program = std::filesystem::path(g_self).parent_path().string() + "/quorvane";
  for (auto _ : state) {
    const double s = mainWindow ? TimeToFirstFrame({program}) : TimeToFirstFrame({g_self, "--plain-window"});
    if (s < 0) {
      state.SkipWithError("no drawn window");
      return;
    }
    state.SetIterationTime(s);
  }
}

void MainWindowFirstFrame(benchmark::State& state) { Run(state, true); }
void PlainWindowFirstFrame(benchmark::State& state) { Run(state, false); }
BENCHMARK(PlainWindowFirstFrame)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(MainWindowFirstFrame)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The bare render window: the program's window before the main window existed.
  if (argc > 1 && std::strcmp(argv[1], "--plain-window") == 0) return RunRenderWindowUntilClosed();
  g_self = std::filesystem::canonical("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
