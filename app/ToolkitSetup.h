// Connects the toolkit in ui/ to the shell: texts, the animation setting and the theme's skin.
#pragma once

// Installs the toolkit's string lookup, reads Program\Animation and installs the skin step of
// the resource loading; call once before LoadAppResources.
void InstallToolkitHooks();
