#include "app/MainWindowStart.h"

#include "ui/RenderWindow.h"

// Until the main window class exists, the render window runs on its own.
int StartMainWindow() { return RunRenderWindowUntilClosed(); }
