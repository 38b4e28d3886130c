#include "app/ToolkitSetup.h"

#include "app/AppResources.h"
#include "ui/Menu.h"
#include "ui/SkinRenderer.h"

namespace {

int LoadThemeSkin() {
  SkinRenderer& r = GetSkinRenderer();
  r.SetTheme({AppResources.skinFolder, AppResources.basicFolder, AppResources.colors.color});
  return r.LoadSkinImages();
}

const char16_t* LookupText(const char16_t* key) { return LookupString(key); }

}  // namespace

void InstallToolkitHooks() {
  SetToolkitStringLookup(&LookupText);
  SetSkinImageLoader(&LoadThemeSkin);
}
