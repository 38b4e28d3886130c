// Connects the toolkit in ui/ to the shell: texts and the theme's skin.
#pragma once

// Installs the toolkit's string lookup and the skin step of the resource loading; call once
// before LoadAppResources.
void InstallToolkitHooks();
