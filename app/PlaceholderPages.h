// Stand-ins for what the editor page and the main window call before their parts exist. The
// album page is the real one (album/AlbumPage.h).
#pragma once
#include <atomic>
#include <cstdint>

#include "core/HistoryJournal.h"
#include "core/ImageInfo.h"
#include "core/QWDoc.h"
#include "album/AlbumPage.h"
#include "editor/EditPage.h"
#include "editor/Tool.h"
#include "ui/controls/TabFrame.h"

// Page kind bits of the main tab frame's pages.
constexpr uint32_t kPageKindCutout = 0x400;
constexpr uint32_t kPageKindInOut = 0x800;

// The film dialog's run for a new RAW photo is CSEditPage::RunFilmFilter, defined in
// PlaceholderPages.cpp beside the other stand-ins: it counts the run and opens the dialog.

// The plug-in exchange file's writer: nothing is written until the plug-in start has one.
// 1 when written.
int WritePluginExchangeFile(const ImageBGRA16* pixels);

// Until the album's photo index exists no photo has a record, so nothing is counted.
struct PhotoIndexEntry {
  int32_t useCount = 0;
};
inline PhotoIndexEntry* FindPhotoIndexEntry(const char16_t*) { return nullptr; }
// The photo scan's state (2 once finished) and the index's save; nothing scans yet.
inline int PhotoScanState() { return 0; }
inline void CompactPhotoIndex() {}
inline void SavePhotoIndex() {}

