// The two program-wide thumbnail-loader threads: the fast pass and the full-quality pass.
// Placeholders until the album exists: they have no job queues yet and only keep the
// threads' part of the window's exit protocol (started with the window, below normal
// priority, registered for its exit, ending when the main window goes).
#pragma once
#include <memory>

#include "platform/Thread.h"

class CHelpLoaderThreadPlaceholder {
 public:
  CHelpLoaderThreadPlaceholder() = default;
  ~CHelpLoaderThreadPlaceholder();
  CHelpLoaderThreadPlaceholder(const CHelpLoaderThreadPlaceholder&) = delete;
  CHelpLoaderThreadPlaceholder& operator=(const CHelpLoaderThreadPlaceholder&) = delete;

  // Starts a thread for the current main window; a thread of an earlier window is waited
  // for first. 1, or 0 when no thread could be started.
  int Start();
  int IsRunning() const;
  // Waits until the thread has ended.
  void Join();

 private:
  std::unique_ptr<platform::Thread> m_thread;
};

extern CHelpLoaderThreadPlaceholder g_thumbnailLoaderFast;
extern CHelpLoaderThreadPlaceholder g_thumbnailLoaderFull;

// Starts both loaders (the shell does, through the toolkit hooks, when the main window is
// created). The number started.
int StartThumbnailLoaders();
// Stops and joins both (when the main window goes, once their exit events were waited for).
void StopThumbnailLoaders();
