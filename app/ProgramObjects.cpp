// The program-wide objects of the shell, defined together so that they are created in this
// order and destroyed in the reverse one (the usage-report thread stops before the
// application data it reads goes away).
#include "app/AppData.h"
#include "app/AppResources.h"
#include "app/MenuIcons.h"
#include "app/QuorvaneApp.h"
#include "app/UsageReports.h"

CQuorvaneApp theApp;
CAppData AppData;
ImageList g_menuIcons;
CServerThread g_serverThread;
CAppResources AppResources;

void CreateProgramObjects() { CreateAppResources(); }

void PostUsageEvent(const char16_t* category, const char16_t* action, int value) {
  g_serverThread.PostUsageEvent(category, action, value);
}
