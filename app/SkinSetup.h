// Binds the chosen theme to the toolkit's skin renderer and loads its pictures.
#pragma once

// Installs the skin step of the resource loading; call once before LoadAppResources.
void InstallSkinImageLoader();
