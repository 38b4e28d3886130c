// The toolkit's calls into the shell above it. The shell installs its implementation in
// g_toolkitHooks at start; until then (and in tests without one) every call gives the
// default below, so the toolkit runs on its own.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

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
