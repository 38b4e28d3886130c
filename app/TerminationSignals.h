// SIGTERM, SIGINT and SIGHUP close the main window the way the user's close request does,
// so the program still writes its data and removes its temporary files.
#pragma once

// Blocks the three signals in the calling thread; call first in main, before any thread
// starts, so that every thread inherits the mask and only the watcher takes them.
void BlockTerminationSignals();

// While alive, a watcher thread turns a received signal into a close request of the render
// window (at once, or as soon as one exists).
class TerminationWatcher {
 public:
  TerminationWatcher();
  ~TerminationWatcher();
  TerminationWatcher(const TerminationWatcher&) = delete;
  TerminationWatcher& operator=(const TerminationWatcher&) = delete;
  // Whether a signal arrived.
  int Received() const;

 private:
  struct State;
  State* m_state;
};
