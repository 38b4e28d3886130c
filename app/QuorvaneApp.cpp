#include "app/QuorvaneApp.h"
#include "app/AlgorithmSink.h"

#include "app/AppData.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/MainWindowStart.h"
#include "app/DialogHooks.h"
#include "app/HistorySetup.h"
#include "app/ToolkitSetup.h"
#include "app/HttpGet.h"
#include "app/TempFiles.h"
#include "app/UsageReports.h"
#include "platform/Time.h"

namespace {

// Stands in for the main window until it exists: the part of its creation that is built
// (resources and string tables), then straight back.
int RunMainWindowPlaceholder() {
  if (!LoadAppResources(AppData.skinName)) {
    AppMessageBox(LookupString(u"errinit"));
    return 0;
  }
  InstallDialogHooks();
  return 1;
}

}  // namespace

void CQuorvaneApp::SetArguments(int argc, const char* const* argv) { ParseStartArguments(argc, argv, args_); }

int CQuorvaneApp::InitInstance() {
  exitCode_ = 1;
  if (!InitHttp()) {
    AppMessageBox(u"Windows sockets initialization failed.");
    return 0;
  }
  if (!InitAppData()) {
    AppMessageBox(u"Init application data failed");
    return 0;
  }
  InstallAlgorithmSink();
  InstallToolkitHooks();
  InstallHistoryHooks();
  g_serverThread.LoadCollectorSettings();
  if (!g_serverThread.Start()) return 0;
  platform::SleepMs(50);  // lets the thread run before the first event

  if (args_.uninstall) {
    PostUsageEvent(u"Register", u"UnInstall", 0);
    platform::SleepMs(3000);
    exitCode_ = 0;
    return 0;
  }
  PostUsageEvent(u"Register", u"Run", 0);
  WriteLogLine("Application started.");
  // Without its resources (string table, skin pictures) the program does not start.
  int started = RunMainWindowPlaceholder();
  if (started && StartMainWindow() < 0) {
    AppMessageBox(u"The main window could not be created.");
    started = 0;
  }
  WriteConfigFile();
  DeleteRunTempFiles();
  exitCode_ = started ? 0 : 1;
  return started;
}

int CQuorvaneApp::ExitInstance() { return exitCode_; }
