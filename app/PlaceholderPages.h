// Stand-in for the editor page until it exists: a tab page of the right kind with the fields
// and calls the main window uses, so that opening, switching and closing pages runs for real.
// The editor code replaces this file. The album page is the real one.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/HistoryJournal.h"
#include "core/ImageInfo.h"
#include "core/QWDoc.h"
#include "album/AlbumPage.h"
#include "ui/controls/TabFrame.h"

// Page kind bits of the main tab frame's pages.
constexpr uint32_t kPageKindEdit = 0x200;
constexpr uint32_t kPageKindCutout = 0x400;
constexpr uint32_t kPageKindInOut = 0x800;

class CPlaceholderEditPage : public CSTabPage {
 public:
  explicit CPlaceholderEditPage(const char16_t* title);
  ~CPlaceholderEditPage() override;

  // 1 when the page may close. The real page asks about unsaved changes.
  virtual int QueryClose() { return 1; }
  // The film dialog of a new RAW photo and the fix-it wizard: counted only.
  virtual void RunFilmFilter() { m_filmRuns++; }
  virtual void ShowWizard() { m_wizardRuns++; }
  // Takes a picture of the document's composite for drawing (window thread).
  void PreparePreview();

  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;
  int OnNotify(const SpriteMessage& msg) override;

  CQWDoc m_doc;
  ImageInfo m_info;
  HistoryJournal m_history;
  char16_t m_path[1024] = {};
  int32_t m_restricted = 0;
  int32_t m_inOutVariant = 0;
  int32_t m_created = 0;
  ImageBGRA8 m_tipPicture;  // shown over the hovered tab; empty when none
  // What reached the page (for the cut-out commands, which have no page yet).
  std::atomic<int32_t> m_filmRuns{0}, m_wizardRuns{0}, m_lastCommand{0};

 private:
  ImageBGRA8 m_preview;  // under the lock
};

// Until the album's photo index exists no photo has a record, so nothing is counted.
struct PhotoIndexEntry {
  int32_t useCount = 0;
};
inline PhotoIndexEntry* FindPhotoIndexEntry(const char16_t*) { return nullptr; }
// The photo scan's state (2 once finished) and the index's save; nothing scans yet.
inline int PhotoScanState() { return 0; }
inline void CompactPhotoIndex() {}
inline void SavePhotoIndex() {}
// The editor's tools: none exist yet.
inline int CreateEditTools() { return 1; }
inline void ReleaseToolOptionBars() {}

using CSEditPage = CPlaceholderEditPage;
