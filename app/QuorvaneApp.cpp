#include "app/QuorvaneApp.h"
#include "app/AlgorithmSink.h"

#include "app/AppData.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/MainWindowStart.h"
#include "app/HistorySetup.h"
#include "app/ToolkitSetup.h"
#include "app/HttpGet.h"
#include "app/TempFiles.h"
#include "app/UsageReports.h"
#include "nn/Chromakey.h"
#include "nn/NNAlgorithm.h"
#include "nn/NNImageSize.h"
#include "platform/Failure.h"
#include "platform/Time.h"

namespace {

// Logs why a start-up step failed. Each step starts with a clear record, so what is there
// is this step's reason; a step that recorded none is named instead.
void LogStartFailure(const char* step) {
  if (!platform::LastFailure().m_domain) platform::Fail("start", std::string(step) + " failed");
  WriteLogLine((std::string(step) + " failed: " + platform::DescribeLastFailure()).c_str());
}

}  // namespace

void CQuorvaneApp::SetArguments(int argc, const char* const* argv) { ParseStartArguments(argc, argv, m_args); }

int CQuorvaneApp::InitInstance() {
  m_exitCode = 1;
  platform::ClearFailure();
  if (!InitHttp()) {
    LogStartFailure("Network start-up");
    AppMessageBox(u"Windows sockets initialization failed.");
    return 0;
  }
  platform::ClearFailure();
  if (!InitAppData()) {
    LogStartFailure("Application data");
    AppMessageBox(u"Init application data failed");
    return 0;
  }
  InstallAlgorithmSink();
  // Steps whose algorithms live in nn/ join the replay catalogue here: the catalogue cannot
  // reach them, and nothing else in the program names them yet.
  RegisterChromakeyReplay();
  RegisterNeuralFilterReplay();
  InstallNetworkEnlarger();
  InstallToolkitHooks();
  InstallHistoryHooks();
  g_serverThread.LoadCollectorSettings();
  platform::ClearFailure();
  if (!g_serverThread.Start()) {
    LogStartFailure("Usage report thread");
    return 0;
  }
  platform::SleepMs(50);  // lets the thread run before the first event

  if (m_args.uninstall) {
    PostUsageEvent(u"Register", u"UnInstall", 0);
    platform::SleepMs(3000);
    m_exitCode = 0;
    return 0;
  }
  PostUsageEvent(u"Register", u"Run", 0);
  WriteLogLine("Application started.");
  // Without its resources (string table, skin pictures) the window does not open; the user
  // was told then.
  platform::ClearFailure();
  int started = 1;
  const int run = StartMainWindow(m_args);
  if (run == -2) {
    started = 0;
  } else if (run < 0) {
    LogStartFailure("Main window");
    AppMessageBox(u"The main window could not be created.");
    started = 0;
  }
  WriteConfigFile();
  DeleteRunTempFiles();
  m_exitCode = started ? 0 : 1;
  return started;
}

int CQuorvaneApp::ExitInstance() { return m_exitCode; }
