#include "ui/host/ThumbnailLoaderThreads.h"

#include "platform/Time.h"
#include "ui/host/RenderWindow.h"
#include "ui/host/ThreadExit.h"

CHelpLoaderThreadPlaceholder g_thumbnailLoaderFast;
CHelpLoaderThreadPlaceholder g_thumbnailLoaderFull;

CHelpLoaderThreadPlaceholder::~CHelpLoaderThreadPlaceholder() { Join(); }

int CHelpLoaderThreadPlaceholder::Start() {
  Join();
  CRenderWindow* window = g_mainWindow.load();
  if (!window) return 0;
  auto thread = std::make_unique<platform::Thread>();
  const int started = thread->Start(
      [window](platform::Thread& self) {
        ThreadExitEvent exitEvent = RegisterThreadExitEvent();
        // Served while its window is the main window, idle in 100 ms steps. The address alone
        // does not tell windows apart (a new one may be built where the old one was), so a
        // restart also stops it.
        while (g_mainWindow.load() == window && !self.StopRequested()) platform::SleepMs(100);
        exitEvent.Set();
      },
      platform::ThreadPriority::BelowNormal);
  if (!started) return 0;
  m_thread = std::move(thread);
  return 1;
}

int CHelpLoaderThreadPlaceholder::IsRunning() const { return m_thread && m_thread->IsRunning(); }

void CHelpLoaderThreadPlaceholder::Join() {
  if (m_thread) {
    m_thread->RequestStop();
    m_thread->Join();
  }
  m_thread.reset();
}

int StartThumbnailLoaders() { return g_thumbnailLoaderFast.Start() + g_thumbnailLoaderFull.Start(); }

void StopThumbnailLoaders() {
  g_thumbnailLoaderFast.Join();
  g_thumbnailLoaderFull.Join();
}
