// The shell's side of the toolkit's dialogs.
#pragma once

// Called once the resources are loaded (the data folder and the string table exist), before
// the first dialog: texts, template folder, the skinned message box, the animation setting.
void InstallDialogHooks();
