// The shell's side of the toolkit's dialogs: they look texts up in the program's string
// table, read their templates from <data>/basic/dialogs/, follow the animation setting, and
// the skinned message box becomes the shell's AppShowMessage.
#include "app/DialogHooks.h"

#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "app/Registry.h"
#include "app/ToolkitSetup.h"
#include "platform/Text.h"
#include "ui/dialogs/ShowMessage.h"
#include "ui/host/RenderWindow.h"

namespace {

int ShowSkinnedMessage(const char16_t* text, int iconKind, int buttonKind) {
  // A window without a display has nobody to answer: the text goes the plain way.
  CRenderWindow* window = g_renderWindow.load();
  platform::Window* platformWindow = window ? window->PlatformWindow() : nullptr;
  if (platformWindow && !platformWindow->NativeDisplay()) {
    AppMessageBox(text ? text : u"");
    return buttonKind == 4 ? 1 : -1;
  }
  const int answer = ShowMessage(text, iconKind, buttonKind);
  // Without a box the text at least reaches the user the plain way.
  if (answer == -1) AppMessageBox(text ? text : u"");
  return answer;
}

}  // namespace

// Called once the resources are loaded (the data folder and the string table exist), before
// the first dialog.
void InstallDialogHooks() {
  TheToolkitHooks().ConnectDialogs(std::u16string(AppResources.dataFolder) + u"basic/dialogs/");
  g_toolkitHooks = &TheToolkitHooks();
  SetAppShowMessageHandler(&ShowSkinnedMessage);
  g_animationsOn = ReadRegDword(u"Program", u"Animation", 0) != 0 ? 1 : 0;
}
