// Connects the toolkit in ui/ to the shell: texts, dialog templates, the theme's skin, the
// cursor factory and the worker threads of the main window.
#pragma once
#include <string>

#include "platform/Sync.h"
#include "ui/ToolkitHooks.h"

// The shell's toolkit hooks: one record, installed in g_toolkitHooks.
class AppToolkitHooks : public ToolkitHooks {
 public:
  const char16_t* MenuString(const char16_t* key) override;
  // Null until the dialogs are connected (the string table is loaded then).
  const char16_t* DialogString(const char16_t* key) override;
  std::u16string DialogTemplateFolder() override;
  // The thumbnail loaders.
  void StartWindowThreads() override;
  void StopWindowThreads() override;
  // Section "FileDialogs" of the settings store.
  std::u16string LastDialogFolder(const std::u16string& callerKey) override;
  void RememberDialogFolder(const std::u16string& callerKey, const std::u16string& folder) override;
  std::vector<std::u16string> RememberedDialogFolders() override;

  // The dialogs' part: string-table texts and templates from |templateFolder|.
  void ConnectDialogs(std::u16string templateFolder);

 private:
  std::atomic<int32_t> m_dialogsConnected{0};
  platform::Guarded<std::u16string> m_templateFolder;
};

// The program's record.
AppToolkitHooks& TheToolkitHooks();

// Installs the toolkit hooks record, the skin step of the resource loading and the cursor
// factory of the window layer; call once before LoadAppResources.
void InstallToolkitHooks();
