// The photo-scan thread: once per run, at idle priority, it loads PhotoScan.db, walks the
// search-scope folders, reads only the pictures that are new or changed since the last run,
// drops the records of vanished files and saves the index. It then tells its target sprite
// with SM_SCAN_STATE and ends.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "album/PhotoIndex.h"
#include "platform/Thread.h"

class CSprite;

// To the target: wParam 1 the index could not be loaded, 2 the scan has ended; lParam 0.
constexpr int32_t SM_SCAN_STATE = 10011;

// Scan states.
constexpr int32_t kScanNotLoaded = 0;
constexpr int32_t kScanRunning = 1;
constexpr int32_t kScanEnded = 2;

class CPhotoScanThread : public platform::Thread {
 public:
  CPhotoScanThread() = default;
  ~CPhotoScanThread() override;

  // On the window thread: takes the scope folders and the index's folder from AppData, sets
  // the target and starts the thread at idle priority. 1 or 0.
  int StartScan(CSprite* target);
  // The thread's whole work: load, scan, report. Run calls it on the thread.
  void InitInstance();
  // 1 while the scan may go on: the main window exists and no stop was asked for.
  virtual int KeepGoing() const;
  // Posts SM_SCAN_STATE to the target when it still lives.
  virtual void ReportState(int32_t state);

  std::atomic<int32_t> m_scanState{kScanNotLoaded};
  CSprite* m_target = nullptr;                // set before the thread starts
  std::vector<std::u16string> m_scopeFolders;  // each ending in '/'; set before the start
  std::u16string m_indexFolder;               // where PhotoScan.db lives, ending in '/'
  std::atomic<uint32_t> m_picturesRead{0};     // pictures whose information was read this run
  uint32_t m_recordsWritten = 0;               // records appended or overwritten by the pass

 protected:
  void Run() override;
};

extern CPhotoScanThread g_photoScanThread;

inline int PhotoScanState() { return g_photoScanThread.m_scanState.load(); }

// One full pass over the thread's scope folders (on the thread, or in tests).
void ScanSearchFolders(CPhotoScanThread& thread);
// The recursive walk of |folder| (ending in '/'), depth first in listing order. Folders whose
// names begin with "." and links to folders are not entered; only regular files are read.
void ScanFolder(CPhotoScanThread& thread, const std::u16string& folder);
// Index of one picture file with its stat facts; the lock is taken for the lookup and update.
void ScanPictureFile(CPhotoScanThread& thread, const std::u16string& path, uint64_t fileTime, uint64_t fileSize);
