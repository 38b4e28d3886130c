// The toolkit's calls into the shell above it. The shell installs its implementation in
// g_toolkitHooks at start; until then (and in tests without one) every call gives the
// default below, so the toolkit runs on its own.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class ToolkitHooks {
 public:
  virtual ~ToolkitHooks() = default;
  // Localised text for the toolkit's own menus (the edit field's context menu); null: the key
  // is the text.
  virtual const char16_t* MenuString(const char16_t* key) {
    (void)key;
    return nullptr;
  }
  // The localised text of a string-table key for dialogs, or null when |key| is no key.
  virtual const char16_t* DialogString(const char16_t* key) {
    (void)key;
    return nullptr;
  }
  // The folder of the dialog template files (<id>.txt), ending in '/'; empty when none.
  virtual std::u16string DialogTemplateFolder() { return {}; }
  // The shell's worker threads that live with the main window: started at its creation (after
  // the window takes exit registrations), stopped once the window has waited for them.
  virtual void StartWindowThreads() {}
  virtual void StopWindowThreads() {}
  // The folder the file dialogs last showed for |callerKey|; empty when none is remembered.
  virtual std::u16string LastDialogFolder(const std::u16string& callerKey) {
    (void)callerKey;
    return {};
  }
  // Remembers |folder| for |callerKey| and among the recent folders of the places pane.
  virtual void RememberDialogFolder(const std::u16string& callerKey, const std::u16string& folder) {
    (void)callerKey;
    (void)folder;
  }
  // The folders callers remembered, most recent first.
  virtual std::vector<std::u16string> RememberedDialogFolders() { return {}; }
};

// Set by the shell; may be null. Read from any thread.
extern std::atomic<ToolkitHooks*> g_toolkitHooks;

// Installs |hooks| for the scope's life, then puts back the record it replaced.
class ToolkitHooksScope {
 public:
  explicit ToolkitHooksScope(ToolkitHooks* hooks) : m_previous(g_toolkitHooks.exchange(hooks)) {}
  ~ToolkitHooksScope() { g_toolkitHooks = m_previous; }
  ToolkitHooksScope(const ToolkitHooksScope&) = delete;
  ToolkitHooksScope& operator=(const ToolkitHooksScope&) = delete;

 private:
  ToolkitHooks* m_previous;
};

// Program\Animation: menus, dialogs, trees and tab frames animate while it is set (default
// off). The shell sets it at start and from the settings dialog; the controls read it every
// time they animate, on the render thread too.
extern std::atomic<int32_t> g_animationsOn;
