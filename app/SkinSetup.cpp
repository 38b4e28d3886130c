/*
 * Hands the folders and colours of AppResources to the skin renderer before it loads pictures,
 * through an installed callback.
 */
#include "app/SkinSetup.h"

#include "app/AppResources.h"
#include "ui/SkinRenderer.h"

namespace {

int LoadThemeSkin() {
  SkinRenderer& r = GetSkinRenderer();
  r.SetTheme({AppResources.skinFolder, AppResources.basicFolder, AppResources.colors.color});
  return r.LoadSkinImages();
}

}  // namespace

void InstallSkinImageLoader() { SetSkinImageLoader(&LoadThemeSkin); }
