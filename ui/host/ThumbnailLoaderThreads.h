// The two program-wide thumbnail loaders. The photo grid asks the fast loader for the picture
// of an item it drew from its fallback picture; the fast loader takes a JPEG's embedded
// thumbnail where that is all the decoder gives quickly and then asks the full-quality loader
// to redo the item. A loader writes the finished picture into the item under its own lock,
// after testing the item's live key, and tells the grid with SM_THUMBNAIL_READY.
//
// Queues: the fast loader's queue 1 takes the grid's file jobs and its queue 2 the folder
// jobs; the full-quality loader's queue 1 takes the second-pass jobs. Queue 1 is served
// first. Idle loaders sleep on a condition variable and are woken by a new job or by the main
// window going away; they are joined when it has gone.
//
// Lock order for whoever needs several: the grid's list lock, then the fast loader's lock,
// then the full-quality loader's. A loader holds only its own lock while it writes.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "core/ImageBuffer.h"
#include "platform/Thread.h"

class CSprite;
class CListItem;
struct ImageInfo;

// Loader -> grid: wParam the item's live key, lParam the loader, sender the grid.
constexpr int32_t SM_THUMBNAIL_READY = 2369;

// Side of the thumbnails and of a folder picture's tiles.
constexpr int32_t kThumbnailSide = 200;
constexpr int32_t kFolderTileSide = 64;
constexpr int kThumbnailPathUnits = 1024;

struct ThumbnailJob {
  int32_t itemKey = 0;             // the item's key in the live-object registry
  uint8_t pass = 1;                // 1 first pass, 2 full quality
  ImageBGRA8* target = nullptr;    // the item's own picture
  void* reserved = nullptr;
  CSprite* list = nullptr;         // receives SM_THUMBNAIL_READY
  CListItem* item = nullptr;
  ImageInfo* summary = nullptr;    // the item's EXIF summary to fill, or null
  int32_t messageValue = 0;        // the item key again, the message's wParam
  char16_t path[kThumbnailPathUnits] = {};

  // Copies |text| into path, a longer one cut to 1021 units and "..".
  void SetPath(const char16_t* text);
};
static_assert(sizeof(void*) != 8 || sizeof(ThumbnailJob) == 2104, "the job record is 2104 bytes");

class CHelpLoaderThread {
 public:
  CHelpLoaderThread() = default;
  ~CHelpLoaderThread();
  CHelpLoaderThread(const CHelpLoaderThread&) = delete;
  CHelpLoaderThread& operator=(const CHelpLoaderThread&) = delete;

  // Starts the thread for the current main window; a thread of an earlier window is joined
  // first. 1, or 0 when there is no main window or no thread could be started.
  int Start();
  int IsRunning() const;
  // Asks the thread to end, wakes it and waits for it.
  void Join();

  // The lock guarding both queues and every picture this loader writes into items.
  std::recursive_mutex& Lock() { return m_lock; }
  // Appends a job to queue 1 or 2 and wakes the thread.
  void PushJob(int queue, const ThumbnailJob& job);
  // Jobs waiting in queue 1 or 2.
  size_t QueuedJobs(int queue);
  // Drops every queued job (tests, and a loader that starts over).
  void ClearQueues();
  // The picture stored into an item whose picture cannot be made (owned by the grid), or null.
  void SetFallbackPicture(const ImageBGRA8* picture);
  const ImageBGRA8* FallbackPicture();

  // The consumer's steps, public for the tests.
  // Takes the front job of queue 1 (else 2), runs it when its item lives (and, for a first
  // pass, still has no picture), then removes it. 0 when both queues were empty.
  int ServeOneJob();
  // Pass 1 or 2 through LoadThumbnail; posts SM_THUMBNAIL_READY when a picture was stored.
  void RunJob(const ThumbnailJob& job);
  // 1 when a picture was stored in the item.
  int LoadThumbnail(const ThumbnailJob& job, int fullQuality);
  // Forgets the folder picture loaded at the first folder job, so the next one reads the skin
  // again (another skin bound while the thread is stopped, as in tests).
  void ForgetFolderPicture() { m_folderPicture.Free(); }
  // The folder picture with small views of the folder's first pictures. 1 or 0.
  int MakeFolderThumbnail(const char16_t* path, ImageBGRA8* picture);

 private:
  void Loop(platform::Thread& self, const void* window);
  void Wake();

  std::recursive_mutex m_lock;
  std::condition_variable_any m_wake;
  std::deque<ThumbnailJob> m_queue1, m_queue2;  // under the lock
  bool m_stop = false;                          // under the lock
  uint64_t m_generation = 0;                    // under the lock; ClearQueues counts it up
  ImageBGRA8 m_folderPicture;                   // loader thread only
  const ImageBGRA8* m_fallback = nullptr;       // under the lock
  std::unique_ptr<platform::Thread> m_thread;
};

// The fast (first) and the full-quality (second) loader.
extern CHelpLoaderThread g_thumbnailLoaderFast;
extern CHelpLoaderThread g_thumbnailLoaderFull;

// Draws tile |n| (0..3) of a folder picture: a 64 x 64 box at (130 - 24 n, 57 + 16 n), the
// tile centred in it. 1 when it counts as drawn, 0 when the tile does not fit.
int DrawFolderTile(int n, const ImageBGRA8& tile, ImageBGRA8* folder);
// The typed fields of a photo's information, without its stored items and orientation.
void CopyImageInfoFields(ImageInfo* destination, const ImageInfo& source);

// Takes the fast and then the full-quality loader's lock, released in reverse order.
class ThumbnailLoaderLocks {
 public:
  ThumbnailLoaderLocks();
  ~ThumbnailLoaderLocks();
  ThumbnailLoaderLocks(const ThumbnailLoaderLocks&) = delete;
  ThumbnailLoaderLocks& operator=(const ThumbnailLoaderLocks&) = delete;
};

// Starts both loaders (the shell does, through the toolkit hooks, when the main window is
// created). The number started.
int StartThumbnailLoaders();
// Stops and joins both (when the main window goes, once their exit events were waited for).
void StopThumbnailLoaders();
