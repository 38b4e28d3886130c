// The shell's side of the undo journal: temporary files, the busy indicator, the render lock.
#pragma once

// Installs the journal's hooks; call once at start-up.
void InstallHistoryHooks();
