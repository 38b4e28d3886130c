/*
 * Watches one folder through inotify on an idle-priority thread and calls a notify function when
 * its contents change. SetFolder and Stop change shared state and then write to an eventfd, which
 * wakes Run from its poll. Run alone owns the inotify descriptor and the watch, so these need no
 * lock.
 */
#include "album/FolderWatchThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "album/AlbumPage.h"
#include "platform/Text.h"
#include "ui/sprite/SpriteMessage.h"

namespace {
// IN_CLOSE_WRITE reports a written file once it is closed, not at every write. IN_ONLYDIR makes
// adding the watch fail for a path that is not a folder.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Even without a wake, the stop and folder flags are looked at again after this wait.
constexpr int kWaitMs = 1000;
}  // namespace

CFolderWatchThread::CFolderWatchThread() { m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

CFolderWatchThread::~CFolderWatchThread() {
  // Joins the thread before the descriptor it polls is closed.
  Stop();
  if (m_wakeFd >= 0) close(m_wakeFd);
}

int CFolderWatchThread::Start(CMessageSprite* target) {
  return Start([target] { PostSpriteMessage(target, SM_FOLDER_CHANGED, 0, 0, nullptr); });
}

// The function is called on the watch thread and is set before that thread starts. What it refers
// to must live until Stop returns.
int CFolderWatchThread::Start(std::function<void()> notify) {
  if (m_wakeFd < 0) return 0;
  m_notify = std::move(notify);
  m_stop = false;
  return m_thread.Start([this](platform::Thread&) { Run(); }, platform::ThreadPriority::Idle);
}

void CFolderWatchThread::Wake() {
  if (m_wakeFd < 0) return;
  const uint64_t one = 1;
  (void)!write(m_wakeFd, &one, sizeof one);
}

void CFolderWatchThread::SetFolder(const std::u16string& folder) {
  const bool same = m_folder.With([&](std::u16string& f) {
    if (f == folder) return true;
    f = folder;
    return false;
  });
  if (same) return;
  // Set after the folder is stored and before the wake, so Run finds the new folder when it sees
  // the flag.
  m_pending = 1;
  Wake();
}

std::u16string CFolderWatchThread::Folder() { return m_folder.With([](std::u16string& f) { return f; }); }

void CFolderWatchThread::Stop() {
  m_stop = true;
  Wake();
  m_thread.Join();
}

void CFolderWatchThread::Run() {
  const int ifd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (ifd < 0) return;
  int wd = -1;
  alignas(inotify_event) char buffer[16384];
  while (!m_stop) {
    // The flag is cleared before the folder is read, so a folder set in between raises it again
    // and gets another pass.
    if (m_pending.exchange(0)) {
      if (wd >= 0) inotify_rm_watch(ifd, wd);
      // Events of the old folder still queued are read and dropped below by their descriptor.
      const std::string path = platform::ToUtf8(Folder());
      wd = path.empty() ? -1 : inotify_add_watch(ifd, path.c_str(), kWatchMask);
    }
    pollfd fds[2] = {{ifd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    if (poll(fds, 2, kWaitMs) <= 0) continue;
    if (fds[1].revents & POLLIN) {
      uint64_t n;
      (void)!read(m_wakeFd, &n, sizeof n);
    }
    if (!(fds[0].revents & POLLIN)) continue;
    const ssize_t got = read(ifd, buffer, sizeof buffer);
    if (got <= 0) continue;
    bool changed = false;
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      // Records vary in length, as the name's length follows the fixed part.
      at += (ssize_t)(sizeof(inotify_event) + e->len);
      if (e->wd != wd || wd < 0) continue;
      // The kernel sends IN_IGNORED when a watch has already ended, so just the other two cases
      // remove it.
      if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        // The folder itself went: its watch ends until another folder comes.
        if (!(e->mask & IN_IGNORED)) inotify_rm_watch(ifd, wd);
        wd = -1;
        changed = true;
        continue;
      }
      changed = true;
    }
    // All events of one read lead to a single call.
    if (changed && !m_stop && m_notify) m_notify();
  }
  close(ifd);
}
