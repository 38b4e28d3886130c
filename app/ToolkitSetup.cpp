#include "app/ToolkitSetup.h"

#include <memory>
#include <new>

#include "app/AppResources.h"
#include "app/HandCursor.h"
#include "platform/Window.h"
#include "ui/controls/Menu.h"
#include "ui/skin/SkinRenderer.h"

namespace {

int LoadThemeSkin() {
  SkinRenderer& r = GetSkinRenderer();
  r.SetTheme({AppResources.skinFolder, AppResources.basicFolder, AppResources.colors.color});
  return r.LoadSkinImages();
}

const char16_t* LookupText(const char16_t* key) { return LookupString(key); }

// A program cursor handle is a heap-held shared picture the window layer can show
// (CRenderWindow::SetCursorImage).
using CursorHandle = std::shared_ptr<const platform::CursorImage>;

void* MakePlaneCursor(const uint8_t* andPlane, const uint8_t* xorPlane, int width, int height, int hotX, int hotY) {
  CursorHandle image = platform::MakeCursorFromPlanes(andPlane, xorPlane, width, height, hotX, hotY);
  if (!image) return nullptr;
  return new (std::nothrow) CursorHandle(std::move(image));
}

void FreePlaneCursor(void* cursor) { delete static_cast<CursorHandle*>(cursor); }

}  // namespace

void InstallToolkitHooks() {
  SetToolkitStringLookup(&LookupText);
  SetSkinImageLoader(&LoadThemeSkin);
  SetCursorFactory(&MakePlaneCursor);
  SetCursorDestroyer(&FreePlaneCursor);
}
