// The undo journal's calls into the shell above it. The shell installs its implementation in
// g_historyHooks once the main window exists; until then every call does nothing (and no
// temporary-file name can be had), so the journal stays usable headless.
#pragma once

class HistoryHooks {
 public:
  virtual ~HistoryHooks() = default;
  // Full path of a new temporary file "<prefix>....qwtmp" into |out| (512 units); 1 or 0.
  virtual int MakeTempFileName(char16_t* out, const char16_t* prefix) {
    (void)prefix;
    if (out) out[0] = 0;
    return 0;
  }
  virtual void ShowBusy() {}
  virtual void HideBusy() {}
  // The render window's lock: held while a step is restored so that no frame is composed from a
  // half-restored document.
  virtual void LockRender() {}
  virtual void UnlockRender() {}
  // Rewrites the crash-recovery file from the open editor pages.
  virtual void WriteCrashStatus() {}
};

// Set by the shell on the UI thread; may be null.
extern HistoryHooks* g_historyHooks;

// Installs |hooks| for a scope (tests) and puts back the previous ones.
class HistoryHooksScope {
 public:
  explicit HistoryHooksScope(HistoryHooks* hooks) : m_previous(g_historyHooks) { g_historyHooks = hooks; }
  ~HistoryHooksScope() { g_historyHooks = m_previous; }
  HistoryHooksScope(const HistoryHooksScope&) = delete;
  HistoryHooksScope& operator=(const HistoryHooksScope&) = delete;

 private:
  HistoryHooks* m_previous;
};

// What the journal needs of the editor's history panel.
class HistoryPanelLink {
 public:
  virtual ~HistoryPanelLink() = default;
  // Rebuilds the list from the journal and selects its current step.
  virtual void Refresh() = 0;
};

inline int HistoryTempFileName(char16_t* out, const char16_t* prefix) {
  if (g_historyHooks) return g_historyHooks->MakeTempFileName(out, prefix);
  if (out) out[0] = 0;
  return 0;
}
inline void HistoryShowBusy() {
  if (g_historyHooks) g_historyHooks->ShowBusy();
}
inline void HistoryHideBusy() {
  if (g_historyHooks) g_historyHooks->HideBusy();
}
inline void HistoryLockRender() {
  if (g_historyHooks) g_historyHooks->LockRender();
}
inline void HistoryUnlockRender() {
  if (g_historyHooks) g_historyHooks->UnlockRender();
}
inline void HistoryWriteCrashStatus() {
  if (g_historyHooks) g_historyHooks->WriteCrashStatus();
}
