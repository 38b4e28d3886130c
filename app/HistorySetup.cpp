#include "app/HistorySetup.h"

#include <vector>

#include "app/QuorvaneDlg.h"
#include "app/TempFiles.h"
#include "core/HistoryHooks.h"
#include "ui/host/RenderWindow.h"

namespace {

class ShellHistoryHooks : public HistoryHooks {
 public:
  int MakeTempFileName(char16_t* out, const char16_t* prefix) override { return ::MakeTempFileName(out, prefix); }
  void ShowBusy() override {
    if (CRenderWindow* w = g_renderWindow.load()) w->ShowBusy(nullptr);
  }
  void HideBusy() override {
    if (CRenderWindow* w = g_renderWindow.load()) w->HideBusy();
  }
  // Lock and unlock pair up on the window thread; each unlock releases the window its lock took,
  // even if the window pointer changed meanwhile.
  void LockRender() override {
    CRenderWindow* w = g_renderWindow.load();
    if (w) w->RenderLock().lock();
    m_locked.push_back(w);
  }
  void UnlockRender() override {
    if (m_locked.empty()) return;
    CRenderWindow* w = m_locked.back();
    m_locked.pop_back();
    if (w) w->RenderLock().unlock();
  }
  void WriteCrashStatus() override {
    if (auto* w = dynamic_cast<CQuorvaneDlg*>(g_mainWindow.load())) w->WriteCrashStatus();
  }

 private:
  std::vector<CRenderWindow*> m_locked;
};

}  // namespace

void InstallHistoryHooks() {
  static ShellHistoryHooks hooks;
  g_historyHooks = &hooks;
}
