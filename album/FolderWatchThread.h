// Keeps the album's grid in step with the disk: a worker thread watches the one folder the
// album shows (inotify: entries created, deleted, moved, written and closed, attributes) and
// sends SM_FOLDER_CHANGED to the album page once per batch of events it reads. Sub-folders are
// not watched; the folder's own deletion or move ends its watch until another folder is
// handed over. A new folder and the stop request wake the thread at once.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Sync.h"
#include "platform/Thread.h"

class CMessageSprite;

class CFolderWatchThread {
 public:
  CFolderWatchThread();
  // Stops and joins the thread.
  ~CFolderWatchThread();
  CFolderWatchThread(const CFolderWatchThread&) = delete;
  CFolderWatchThread& operator=(const CFolderWatchThread&) = delete;

  // Starts watching for |target| (SM_FOLDER_CHANGED, no sender, 0, 0) at idle priority. 1 or 0.
  int Start(CMessageSprite* target);
  // Tests: |notify| is called on the watch thread instead of a message.
  int Start(std::function<void()> notify);
  // Hands over the folder to watch; the folder already watched changes nothing.
  void SetFolder(const std::u16string& folder);
  void Stop();
  // The folder handed over last.
  std::u16string Folder();

 private:
  void Run();
  void Wake();

  std::function<void()> m_notify;
  platform::Guarded<std::u16string> m_folder;
  std::atomic<int32_t> m_pending{0};
  std::atomic<bool> m_stop{false};
  int m_wakeFd = -1;
  platform::Thread m_thread;
};
