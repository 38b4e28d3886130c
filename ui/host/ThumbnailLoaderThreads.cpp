/*
 * Two loader threads fill the photo grid's items with thumbnails, each thread taking jobs from its
 * own two queues. A job goes in through PushJob, Loop wakes and calls ServeOneJob, and RunJob has
 * LoadThumbnail decode the file or compose a folder picture and copy the result into the item. The
 * slow file work runs without locks, so the item's live key is tested again after it and before
 * each write. Items are written under ThumbnailLoaderLocks, which holds both loaders' locks. A
 * picture the decoder marks as provisional is passed on to the second loader for a better one.
 */
#include "ui/host/ThumbnailLoaderThreads.h"

#include <algorithm>
#include <cstring>

#include "core/ImageCodec.h"
#include "core/ImageInfo.h"
#include "core/Thumbnail.h"
#include "platform/File.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "ui/controls/ListSprite.h"
#include "ui/host/RenderWindow.h"
#include "ui/host/ThreadExit.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"
#include "ui/sprite/LiveObjectRegistry.h"
#include "ui/sprite/SpriteMessage.h"

CHelpLoaderThread g_thumbnailLoaderFast;
CHelpLoaderThread g_thumbnailLoaderFull;

namespace {

// Local pictures release their pixels on every way out, so the many early returns below need no
// clean-up of their own.
struct OwnedPicture : ImageBGRA8 {
  ~OwnedPicture() { Free(); }
};

// A path cut to 1021 units and ".." when it would not fit the job's 1024.
void CopyPathCut(char16_t* dst, const char16_t* src) {
  const size_t n = src ? platform::TextLength(src) : 0;
  // Up to 1022 units are copied whole, and a null source gives an empty path. From 1023 units on,
  // 1021 units, two dots and the terminator fill the 1024 exactly.
  if (n < (size_t)kThumbnailPathUnits - 1) {
    std::memcpy(dst, src ? src : u"", n * sizeof(char16_t));
    dst[n] = 0;
    return;
  }
  std::memcpy(dst, src, 1021 * sizeof(char16_t));
  dst[1021] = u'.';
  dst[1022] = u'.';
  dst[1023] = 0;
}

// A height of 0 and two zero denominators stand for a summary nobody has filled yet; one of them
// being set is enough to leave it alone.
bool SummaryEmpty(const ImageInfo& info) {
  return info.height == 0 && info.fNumber.denominator == 0 && info.exposureTime.denominator == 0;
}

}  // namespace

void ThumbnailJob::SetPath(const char16_t* text) { CopyPathCut(path, text); }

// Both loaders take the pair through this class, in one fixed order; opposite orders could leave
// each waiting for the other's lock.
ThumbnailLoaderLocks::ThumbnailLoaderLocks() {
  g_thumbnailLoaderFast.Lock().lock();
  g_thumbnailLoaderFull.Lock().lock();
}

ThumbnailLoaderLocks::~ThumbnailLoaderLocks() {
  g_thumbnailLoaderFull.Lock().unlock();
  g_thumbnailLoaderFast.Lock().unlock();
}

// ---------------------------------------------------------------------------------------
// Thread

CHelpLoaderThread::~CHelpLoaderThread() {
  // The thread uses m_folderPicture without a lock, so it must have ended before the picture is
  // freed.
  Join();
  m_folderPicture.Free();
}

int CHelpLoaderThread::Start() {
  Join();
  CRenderWindow* window = g_mainWindow.load();
  if (!window) return 0;
  {
    platform::CriticalLock g(m_lock);
    // Cleared only after Join has ended the earlier thread, which would otherwise miss its stop
    // request and go on serving.
    m_stop = false;
  }
  auto thread = std::make_unique<platform::Thread>();
  // The window's address is captured for comparison with g_mainWindow only; Loop never
  // dereferences it.
  const int started = thread->Start([this, window](platform::Thread& self) { Loop(self, window); },
                                    platform::ThreadPriority::BelowNormal);
  if (!started) return 0;
  m_thread = std::move(thread);
  return 1;
}

int CHelpLoaderThread::IsRunning() const { return m_thread && m_thread->IsRunning(); }

void CHelpLoaderThread::Wake() {
  // Under the lock, so a loader between its test and its wait cannot miss the news.
  platform::CriticalLock g(m_lock);
  m_wake.notify_all();
}

void CHelpLoaderThread::Join() {
  if (m_thread) {
    {
      // The flag is set under the lock so that a thread about to sleep sees it, and the lock is
      // given up before the join because the loop needs it to wake and leave. A job in progress is
      // finished first, so the join can last as long as one decode.
      platform::CriticalLock g(m_lock);
      m_stop = true;
      m_wake.notify_all();
    }
    m_thread->RequestStop();
    m_thread->Join();
  }
  m_thread.reset();
}

void CHelpLoaderThread::Loop(platform::Thread& self, const void* window) {
  // The callback only wakes the loop. The loop then finds g_mainWindow changed, through serving(),
  // and ends.
  ThreadExitEvent exitEvent = RegisterThreadExitEvent([this] { Wake(); });
  const auto serving = [&] { return g_mainWindow.load() == window && !self.StopRequested(); };
  for (;;) {
    {
      std::unique_lock<std::recursive_mutex> lock(m_lock);
      // The address alone does not tell windows apart (a new one may be built where the old
      // one was), so a restart also stops the thread, through m_stop.
      m_wake.wait(lock, [&] { return m_stop || !serving() || !m_queue1.empty() || !m_queue2.empty(); });
      // The wait ends for a job as well as for a stop. The stop wins, and jobs still queued stay
      // in the queues.
      if (m_stop || !serving()) break;
    }
    // Runs with the lock released: pushers are not held up by a decode, and the full-quality
    // loader does not hold its own lock when it takes both, fast one first.
    ServeOneJob();
  }
  exitEvent.Set();
}

// Any number other than 2 means queue 1. The record is copied with its path text, but the objects
// behind its pointers are not.
void CHelpLoaderThread::PushJob(int queue, const ThumbnailJob& job) {
  platform::CriticalLock g(m_lock);
  (queue == 2 ? m_queue2 : m_queue1).push_back(job);
  m_wake.notify_all();
}

size_t CHelpLoaderThread::QueuedJobs(int queue) {
  platform::CriticalLock g(m_lock);
  return (queue == 2 ? m_queue2 : m_queue1).size();
}

void CHelpLoaderThread::ClearQueues() {
  platform::CriticalLock g(m_lock);
  m_queue1.clear();
  m_queue2.clear();
  // Tells a job in progress that its queue entry is gone, so that ServeOneJob does not remove a
  // newer one in its place.
  m_generation++;
}

void CHelpLoaderThread::SetFallbackPicture(const ImageBGRA8* picture) {
  platform::CriticalLock g(m_lock);
  m_fallback = picture;
}

const ImageBGRA8* CHelpLoaderThread::FallbackPicture() {
  platform::CriticalLock g(m_lock);
  return m_fallback;
}

// The job is copied and stays at the front while it runs, so QueuedJobs still counts it. The
// result is 1 even when the job was skipped because its item is dead or already has a picture.
int CHelpLoaderThread::ServeOneJob() {
  ThumbnailJob job;
  int from;
  uint64_t generation;
  bool run = false;
  {
    platform::CriticalLock g(m_lock);
    if (m_queue1.empty() && m_queue2.empty()) return 0;
    from = m_queue1.empty() ? 2 : 1;
    job = from == 1 ? m_queue1.front() : m_queue2.front();
    generation = m_generation;
  }
  {
    // The item's pictures are guarded by both loaders' locks: its picture is read under them.
    ThumbnailLoaderLocks loaders;
    // A second first-pass job for the same item ends here at little cost, since the first one has
    // filled the target. Pass 2 is meant to replace a picture and skips that test.
    if (job.target && IsLiveKey(job.itemKey)) run = job.pass == 2 || job.target->IsEmpty();
  }
  if (run) RunJob(job);
  {
    // Only the loader removes jobs, and pushes go to the back: the front is still this job.
    platform::CriticalLock g(m_lock);
    auto& queue = from == 1 ? m_queue1 : m_queue2;
    // If ClearQueues ran during the job and a new job was pushed, the generation went from, say, 4
    // to 5 and the front is the new job, which must stay.
    if (generation == m_generation && !queue.empty()) queue.pop_front();
  }
  return 1;
}

void CHelpLoaderThread::RunJob(const ThumbnailJob& job) {
  int stored = 0;
  if (job.pass == 1) stored = LoadThumbnail(job, 0);
  else if (job.pass == 2) stored = LoadThumbnail(job, 1);
  if (stored && job.list && IsLiveKey(job.itemKey))
    PostSpriteMessage(job.list, SM_THUMBNAIL_READY, (uint64_t)(int64_t)job.messageValue, (int64_t)(intptr_t)this,
                      job.list);
}

// ---------------------------------------------------------------------------------------
// Pictures

int CHelpLoaderThread::LoadThumbnail(const ThumbnailJob& job, int fullQuality) {
  // Both loaders write items under both locks (taken in order), so the two never write one
  // item at once and every reader, holding either, sees a whole picture.
  {
    ThumbnailLoaderLocks loaders;
    // An item that is not visible costs no file work, and its picture stays as it was.
    if (!IsLiveKey(job.itemKey) || !job.item || !job.item->m_visible.load()) return 0;
  }
  OwnedPicture picture;
  int got = 0;
  const int32_t type = GetImageFileType(job.path);
  const bool folder = platform::IsDirectory(job.path) != 0;
  // Only plain files are opened: a FIFO or a device named like a photo would block the loader.
  const bool regular = !folder && platform::IsRegularFile(job.path);
  if (folder) got = MakeFolderThumbnail(job.path, &picture);
  else if (regular && type != kImageFileOther) got = DecodeThumbnail(job.path, kThumbnailSide, &picture, fullQuality ? 1 : 0);
  if (!IsLiveKey(job.itemKey)) return 0;

  // The item gets the fallback picture or, without one, a blank of zero bytes. The result is 0, so
  // no SM_THUMBNAIL_READY is posted for it.
  if (got <= 0) {
    OwnedPicture blank;
    if (!blank.Create(kThumbnailSide, kThumbnailSide)) return 0;
    std::memset(blank.data, 0, blank.byteSize);
    const ImageBGRA8* fallback = FallbackPicture();
    ThumbnailLoaderLocks loaders;
    if (IsLiveKey(job.itemKey) && job.target) {
      if (fallback && !fallback->IsEmpty()) (void)job.target->CopyFrom(fallback);
      else (void)job.target->CopyFrom(&blank);
    }
    return 0;
  }

  // The information is read outside the lock (it is file work); only the copy is under it.
  bool wantInfo = false;
  if (job.summary && regular && type != kImageFileOther) {
    ThumbnailLoaderLocks loaders;
    wantInfo = IsLiveKey(job.itemKey) && SummaryEmpty(*job.summary);
  }
  ImageInfo info;
  const bool haveInfo = wantInfo && info.ReadFile(job.path);

  int stored = 0;
  {
    ThumbnailLoaderLocks loaders;
    if (IsLiveKey(job.itemKey) && job.target) {
      stored = job.target->CopyFrom(&picture);
      // Tested a second time because the summary may have been filled while the file was being
      // read without the locks.
      if (haveInfo && SummaryEmpty(*job.summary)) CopyImageInfoFields(job.summary, info);
    }
  }
  info.Release();
  // A result of 2 asks for a second pass, except for raw files, which keep this picture. The new
  // job carries no summary, as this pass has dealt with it.
  if (got == 2 && type != kImageFileRaw) {
    ThumbnailJob again = job;
    again.pass = 2;
    again.summary = nullptr;
    g_thumbnailLoaderFull.PushJob(1, again);
  }
  return stored;
}

int CHelpLoaderThread::MakeFolderThumbnail(const char16_t* path, ImageBGRA8* picture) {
  if (!picture) return 0;
  // Loaded at the first folder job and kept. A failed load leaves it empty, so the next folder job
  // tries again.
  if (m_folderPicture.IsEmpty()) {
    std::u16string file(GetSkinRenderer().SkinFolder());
    file += u"folderthumb.png";
    if (!m_folderPicture.LoadFile(file.c_str())) {
      m_folderPicture.Free();
      return 0;
    }
  }
  if (!picture->CopyFrom(&m_folderPicture)) return 0;
  char16_t cut[kThumbnailPathUnits];
  CopyPathCut(cut, path);
  std::u16string folder(cut);
  if (folder.empty() || folder.back() != u'/') folder += u'/';
  std::vector<platform::DirEntry> entries;
  // A folder that cannot be listed still gets the plain folder picture.
  if (!platform::ListDirectory(folder, entries)) return 1;
  // The listing comes in no particular order; by name the folder shows its first photos.
  std::sort(entries.begin(), entries.end(), [](const platform::DirEntry& a, const platform::DirEntry& b) {
    const int r = platform::CompareNoCase(a.name, b.name);
    // Names equal but for case are ordered by their code units, "A.jpg" before "a.jpg", so the
    // same folder gives the same tiles each time.
    return r != 0 ? r < 0 : a.name < b.name;
  });
  // Counts tiles placed, not files tried: when the first photo cannot be decoded or is too narrow,
  // the next one takes slot 0.
  int n = 0;
  for (const platform::DirEntry& e : entries) {
    if (n >= 4) break;
    if (e.isDirectory) continue;
    const int32_t type = GetImageFileType(e.name.c_str());
    if (type == kImageFileOther || type == kImageFileRaw) continue;
    const std::u16string file = folder + e.name;
    if (!platform::IsRegularFile(file)) continue;
    OwnedPicture tile;
    if (DecodeThumbnail(file.c_str(), kFolderTileSide, &tile, 0) <= 0) continue;
    if (DrawFolderTile(n, tile, picture)) n++;
  }
  return 1;
}

int DrawFolderTile(int n, const ImageBGRA8& tile, ImageBGRA8* folder) {
  // For n from 0 to 3 the boxes reach x = 194 and y = 169 at most, so a folder picture that passes
  // this test holds them all. A smaller one counts the tile as drawn, and the caller stops after
  // four.
  if (!folder || folder->IsEmpty() || folder->width <= 197 || folder->height <= 197) return 1;
  const int32_t w = tile.width, h = tile.height;
  // Sides beyond 3 to 1 are refused: 64 x 20 fails because 64 > 60, 64 x 22 passes.
  if (tile.IsEmpty() || w > kFolderTileSide || h > kFolderTileSide || w > 3 * h || h > 3 * w) return 0;
  if (n > 4) return 1;
  const int32_t boxX = 130 - 24 * n, boxY = 57 + 16 * n;
  // Centring is along the shorter side only. For n = 1 the box starts at (106, 73): a 64 x 48 tile
  // goes to (106, 81), a 48 x 64 tile to (114, 73).
  const int32_t x = w > h ? boxX : boxX + (kFolderTileSide - w) / 2;
  const int32_t y = w > h ? boxY + (kFolderTileSide - h) / 2 : boxY;
  BlendImage(*folder, tile, x, y, 0, nullptr, 256);
  return 1;
}

void CopyImageInfoFields(ImageInfo* d, const ImageInfo& s) {
  if (!d) return;
  d->width = s.width;
  d->height = s.height;
  d->fileSize = s.fileSize;
  d->fileTime = s.fileTime;
  CopyStringCut(d->fileName, ImageInfo::kFileNameUnits, s.fileName);
  d->dateModified = s.dateModified;
  d->dateTaken = s.dateTaken;
  d->dateDigitized = s.dateDigitized;
  d->description = s.description;
  d->make = s.make;
  d->model = s.model;
  d->software = s.software;
  d->artist = s.artist;
  d->rightsNotice = s.rightsNotice;
  d->keywords = s.keywords;
  d->colorSpace = s.colorSpace;
  // Set to null instead of copied, so the destination never points at a text the source holds.
  d->userComment = nullptr;
  d->fNumber = s.fNumber;
  d->exposureTime = s.exposureTime;
  d->exposureProgram = s.exposureProgram;
  d->iso = s.iso;
  d->exposureBias = s.exposureBias;
  d->subjectDistance = s.subjectDistance;
  d->meteringMode = s.meteringMode;
  d->lightSource = s.lightSource;
  d->flash = s.flash;
  d->focalLength = s.focalLength;
  d->exposureIndex = s.exposureIndex;
  d->gpsLatitudeRef = s.gpsLatitudeRef;
  std::copy(std::begin(s.gpsLatitude), std::end(s.gpsLatitude), std::begin(d->gpsLatitude));
  d->gpsLongitudeRef = s.gpsLongitudeRef;
  std::copy(std::begin(s.gpsLongitude), std::end(s.gpsLongitude), std::begin(d->gpsLongitude));
  d->gpsAltitudeRef = s.gpsAltitudeRef;
  d->gpsAltitude = s.gpsAltitude;
}

int StartThumbnailLoaders() { return g_thumbnailLoaderFast.Start() + g_thumbnailLoaderFull.Start(); }

void StopThumbnailLoaders() {
  // The fast loader goes first because it pushes second-pass jobs to the other one.
  g_thumbnailLoaderFast.Join();
  g_thumbnailLoaderFull.Join();
}
