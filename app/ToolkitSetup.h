// Connects the toolkit in ui/ to the shell: texts and the theme's skin.
#pragma once

// Installs the toolkit's string lookup, the skin step of the resource loading and the cursor
// factory of the window layer; call once before LoadAppResources.
void InstallToolkitHooks();
