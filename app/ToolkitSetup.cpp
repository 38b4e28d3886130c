#include "app/ToolkitSetup.h"

#include <memory>
#include <new>

#include "app/AppResources.h"
#include "app/HandCursor.h"
#include "platform/Window.h"
#include "ui/controls/Slider.h"
#include "ui/dialogs/DialogSprite.h"
#include "ui/host/ThumbnailLoaderThreads.h"
#include "ui/skin/SkinRenderer.h"

namespace {

int LoadThemeSkin() {
  SkinRenderer& r = GetSkinRenderer();
  r.SetTheme({AppResources.skinFolder, AppResources.basicFolder, AppResources.colors.color});
  return r.LoadSkinImages();
}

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

const char16_t* AppToolkitHooks::MenuString(const char16_t* key) { return LookupString(key); }

const char16_t* AppToolkitHooks::DialogString(const char16_t* key) {
  if (!m_dialogsConnected.load()) return nullptr;
  return HasString(key) ? LookupString(key) : nullptr;
}

std::u16string AppToolkitHooks::DialogTemplateFolder() {
  return m_templateFolder.With([](const std::u16string& f) { return f; });
}

void AppToolkitHooks::StartWindowThreads() { StartThumbnailLoaders(); }

void AppToolkitHooks::StopWindowThreads() { StopThumbnailLoaders(); }

void AppToolkitHooks::ConnectDialogs(std::u16string templateFolder) {
  m_templateFolder.With([&](std::u16string& f) { f = std::move(templateFolder); });
  m_dialogsConnected = 1;
}

AppToolkitHooks& TheToolkitHooks() {
  static AppToolkitHooks hooks;
  return hooks;
}

void InstallToolkitHooks() {
  g_toolkitHooks = &TheToolkitHooks();
  SetSkinImageLoader(&LoadThemeSkin);
  SetCursorFactory(&MakePlaneCursor);
  SetCursorDestroyer(&FreePlaneCursor);
  InstallSliderFactory();
}
