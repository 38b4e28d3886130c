#include "app/MainWindowStart.h"

#include "app/TerminationSignals.h"
#include "ui/host/RenderWindow.h"

// Until the main window class exists, the render window runs on its own.
int StartMainWindow() {
  TerminationWatcher watcher;
  return RunRenderWindowUntilClosed();
}
