/*
 * Gives the toolkit its callbacks and answers its questions from the shell's string table,
 * settings store and resources. InstallToolkitHooks registers the functions once at start; the
 * dialog texts stay null until ConnectDialogs sets its flag. The dialog folders live in the
 * settings store alone, so each call reads or rewrites them there.
 */
#include "app/ToolkitSetup.h"

#include <memory>
#include <new>

#include "app/AppResources.h"
#include "app/HandCursor.h"
#include "app/Registry.h"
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
  // The handle is itself a heap-held shared_ptr. When its allocation fails the caller gets null
  // and the local reference frees the picture.
  return new (std::nothrow) CursorHandle(std::move(image));
}

void FreePlaneCursor(void* cursor) { delete static_cast<CursorHandle*>(cursor); }

}  // namespace

const char16_t* AppToolkitHooks::MenuString(const char16_t* key) { return LookupString(key); }

const char16_t* AppToolkitHooks::DialogString(const char16_t* key) {
  if (!m_dialogsConnected.load()) return nullptr;
  // Asks HasString first, so that an unknown key gives null instead of whatever LookupString
  // returns for it.
  return HasString(key) ? LookupString(key) : nullptr;
}

std::u16string AppToolkitHooks::DialogTemplateFolder() {
  return m_templateFolder.With([](const std::u16string& f) { return f; });
}

void AppToolkitHooks::StartWindowThreads() { StartThumbnailLoaders(); }

void AppToolkitHooks::StopWindowThreads() { StopThumbnailLoaders(); }

namespace {

constexpr const char16_t* kFileDialogSection = u"FileDialogs";
constexpr int kRecentDialogFolders = 8;

std::u16string ReadFolderValue(const std::u16string& name) {
  char16_t buf[512];
  if (!ReadRegString(kFileDialogSection, name.c_str(), nullptr, buf, 512, 1)) return {};
  return buf;
}

}  // namespace

std::u16string AppToolkitHooks::LastDialogFolder(const std::u16string& callerKey) {
  return callerKey.empty() ? std::u16string() : ReadFolderValue(u"Last " + callerKey);
}

void AppToolkitHooks::RememberDialogFolder(const std::u16string& callerKey, const std::u16string& folder) {
  // Stays below the 512 units of the buffer in ReadFolderValue, so a stored folder can be read
  // back whole.
  if (folder.empty() || folder.size() >= 500) return;
  if (!callerKey.empty()) WriteRegString(kFileDialogSection, (u"Last " + callerKey).c_str(), folder.c_str());
  std::vector<std::u16string> recent = RememberedDialogFolders();
  // Removing the folder before putting it in front keeps the list free of duplicates: with A, B, C
  // stored, remembering C gives C, A, B. A ninth folder falls off, since eight slots are written.
  std::erase(recent, folder);
  recent.insert(recent.begin(), folder);
  for (int i = 0; i < kRecentDialogFolders; i++) {
    const std::u16string name = u"Recent" + std::u16string(1, (char16_t)(u'0' + i));
    // Slots past the end are written empty, which RememberedDialogFolders skips.
    WriteRegString(kFileDialogSection, name.c_str(), i < (int)recent.size() ? recent[(size_t)i].c_str() : u"");
  }
}

std::vector<std::u16string> AppToolkitHooks::RememberedDialogFolders() {
  std::vector<std::u16string> out;
  for (int i = 0; i < kRecentDialogFolders; i++) {
    std::u16string f = ReadFolderValue(u"Recent" + std::u16string(1, (char16_t)(u'0' + i)));
    if (!f.empty()) out.push_back(std::move(f));
  }
  return out;
}

void AppToolkitHooks::ConnectDialogs(std::u16string templateFolder) {
  // The folder is stored before the flag, so a thread that sees the flag set also finds the
  // folder.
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
