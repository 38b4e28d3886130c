/*
 * Turns SIGTERM, SIGINT and SIGHUP into close requests: a watcher thread collects the blocked
 * signals one at a time and keeps a request pending until a window takes the posted message. The
 * mask has to be in place before the watcher starts, because sigtimedwait needs its signals
 * blocked.
 */
#include "app/TerminationSignals.h"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "ui/host/RenderWindow.h"

namespace {

sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void BlockTerminationSignals() {
  sigset_t set = TerminationSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

struct TerminationWatcher::State {
  std::atomic<int> stop{0};
  std::atomic<int> received{0};
  std::thread thread;
};

TerminationWatcher::TerminationWatcher() : m_state(new State) {
  State* st = m_state;
  st->thread = std::thread([st] {
    const sigset_t set = TerminationSet();
    // 100 ms: the longest delay before the loop sees the stop flag or retries a pending post.
    const timespec step{0, 100 * 1000 * 1000};
    // Each signal is one close request: one answered No leaves the next signal its own.
    int pending = 0;
    while (!st->stop.load()) {
      if (sigtimedwait(&set, nullptr, &step) > 0) {
        st->received.store(1);
        pending = 1;
      }
      if (!pending) continue;
      CRenderWindow* w = g_renderWindow.load();
      platform::Window* pw = w ? w->PlatformWindowAnyThread() : nullptr;
      if (pw && pw->Post(WM_CLOSE_REQUEST)) pending = 0;
    }
  });
}

TerminationWatcher::~TerminationWatcher() {
  m_state->stop.store(1);
  // Joined before the delete, because the thread uses the state through a raw pointer.
  if (m_state->thread.joinable()) m_state->thread.join();
  delete m_state;
}

int TerminationWatcher::Received() const { return m_state->received.load(); }
