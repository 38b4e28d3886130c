#include "album/PhotoScanThread.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "app/AppData.h"
#include "core/ImageCodec.h"
#include "core/ImageInfo.h"
#include "platform/Text.h"
#include "ui/host/RenderWindow.h"
#include "ui/host/ThreadExit.h"
#include "ui/sprite/SpriteMessage.h"

// Both in this unit, index first: at exit the thread is joined before the index goes.
CPhotoIndex PhotoIndex;
CPhotoScanThread g_photoScanThread;

namespace {

std::u16string FixedText(const char16_t* s, size_t units) {
  size_t n = 0;
  while (n < units && s[n]) n++;
  return std::u16string(s, n);
}

// Beyond nice 19: the scheduler's idle class for the processor, the idle class for the disk,
// so that the scan gives way to everything else. Refusals change nothing.
void LowerToIdle() {
  sched_param none{};
  (void)sched_setscheduler(0, SCHED_IDLE, &none);
#ifdef SYS_ioprio_set
  constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
  (void)syscall(SYS_ioprio_set, kWhoProcess, 0, kClassIdle << kClassShift);
#endif
}

void WalkFolder(CPhotoScanThread& thread, int dirFd, const std::u16string& folder) {
  DIR* d = ::fdopendir(dirFd);
  if (!d) {
    ::close(dirFd);
    return;
  }
  while (thread.KeepGoing()) {
    const dirent* e = ::readdir(d);
    if (!e) break;
    const char* name = e->d_name;
    if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]))) continue;
    unsigned char type = e->d_type;
    struct stat st;
    bool haveStat = false;
    if (type == DT_UNKNOWN || type == DT_LNK) {
      // A link to a folder is not followed (links can loop); a link to a picture is read.
      if (::fstatat(dirFd, name, &st, type == DT_LNK ? 0 : AT_SYMLINK_NOFOLLOW) != 0) continue;
      haveStat = true;
      if (S_ISDIR(st.st_mode)) {
        if (type == DT_LNK) continue;
        type = DT_DIR;
      } else if (S_ISREG(st.st_mode)) {
        type = DT_REG;
      } else {
        continue;
      }
    }
    if (type == DT_DIR) {
      if (name[0] == '.') continue;  // hidden folders
      const std::u16string sub = folder + platform::FromSystemPath(name) + u"/";
      if (sub.size() > kPhotoIndexPathUnitsMax) continue;
      const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) WalkFolder(thread, fd, sub);
      continue;
    }
    if (type != DT_REG) continue;  // pipes, sockets and devices are never opened
    const std::u16string path = folder + platform::FromSystemPath(name);
    if (path.size() > kPhotoIndexPathUnitsMax || GetImageFileType(path.c_str()) == kImageFileOther) continue;
    if (!haveStat && ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    ScanPictureFile(thread, path, FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec), (uint64_t)st.st_size);
  }
  ::closedir(d);
}

}  // namespace

CPhotoScanThread::~CPhotoScanThread() { Stop(); }

int CPhotoScanThread::StartScan(CSprite* target) {
  m_target = target;
  m_scopeFolders.clear();
  for (const ScopeFolder& f : AppData.searchScope) {
    std::u16string folder = FixedText(f.path, 1024);
    if (folder.empty()) continue;
    if (folder.back() != u'/') folder.push_back(u'/');
    m_scopeFolders.push_back(std::move(folder));
  }
  m_indexFolder = FixedText(AppData.appDataFolder, 1024);
  return Start(platform::ThreadPriority::Idle);
}

int CPhotoScanThread::KeepGoing() const { return g_mainWindow.load() != nullptr && !StopRequested() ? 1 : 0; }

void CPhotoScanThread::ReportState(int32_t state) {
  if (m_target) PostSpriteMessage(m_target, SM_SCAN_STATE, (uint64_t)state, 0, nullptr);
}

void CPhotoScanThread::Run() {
  LowerToIdle();
  InitInstance();
}

void CPhotoScanThread::InitInstance() {
  ThreadExitEvent exitEvent = RegisterThreadExitEvent();
  if (LoadPhotoIndex(m_indexFolder)) {
    ScanSearchFolders(*this);
    m_scanState = kScanEnded;
    if (KeepGoing()) ReportState(2);
  } else {
    {
      platform::CriticalLock g(PhotoIndexLock());
      PhotoIndex.FreeBlock();
    }
    m_scanState = kScanNotLoaded;
    ReportState(1);
  }
  exitEvent.Set();
}

void ScanSearchFolders(CPhotoScanThread& thread) {
  thread.m_scanState = kScanRunning;
  if (thread.m_scopeFolders.empty()) return;
  ClearPhotoIndexLiveFlags();
  thread.m_recordsWritten = 0;
  for (const std::u16string& folder : thread.m_scopeFolders) {
    ScanFolder(thread, folder);
    if (!thread.KeepGoing()) return;  // cut short: the records not visited must not go
  }
  uint32_t before = 0, after = 0;
  {
    platform::CriticalLock g(PhotoIndexLock());
    before = PhotoIndex.used;
    CompactPhotoIndex();
    after = PhotoIndex.used;
  }
  // A pass that found nothing new, changed or gone leaves the file as it is: it already
  // holds these records (use counts raised meanwhile are saved at the end of the run).
  if (thread.m_recordsWritten || before != after || !PhotoIndex.loadedClean) SavePhotoIndex();
}

void ScanFolder(CPhotoScanThread& thread, const std::u16string& folder) {
  if (!thread.KeepGoing() || folder.empty()) return;
  const int fd = ::open(platform::ToSystemPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  WalkFolder(thread, fd, folder.back() == u'/' ? folder : folder + u"/");
}

void ScanPictureFile(CPhotoScanThread& thread, const std::u16string& path, uint64_t fileTime, uint64_t fileSize) {
  const uint32_t time32 = (uint32_t)fileTime, size32 = (uint32_t)fileSize;
  {
    platform::CriticalLock g(PhotoIndexLock());
    if (PhotoIndexRecord* old = FindPhotoIndexEntry(path); old && old->FileTime() == time32 && old->FileSize() == size32) {
      old->SetLive(1);
      return;
    }
  }
  // Read outside the lock: the window thread's lookups go on meanwhile.
  alignas(8) uint8_t record[kPhotoIndexRecordMax];
  thread.m_picturesRead++;
  if (!BuildPhotoIndexRecord(path, record)) return;  // an old record stays dead
  auto* fresh = reinterpret_cast<PhotoIndexRecord*>(record);
  fresh->Set<uint32_t>(kRecFileTime, time32);
  fresh->Set<uint32_t>(kRecFileSize, size32);
  platform::CriticalLock g(PhotoIndexLock());
  PhotoIndexRecord* old = FindPhotoIndexEntry(path);
  // A re-saved photo keeps how often it was opened.
  if (old) fresh->SetUseCount(old->UseCount());
  if (old && old->PathBytes() == fresh->PathBytes() && old->KeywordBytes() == fresh->KeywordBytes()) {
    std::memcpy(old, record, fresh->Size());
    old->SetLive(1);
    thread.m_recordsWritten++;
    return;
  }
  if (AppendPhotoIndexRecord(record)) thread.m_recordsWritten++;
}
