// Stand-ins for what the editor page and the main window call before their parts exist. The
// album page is the real one (album/AlbumPage.h).
#pragma once
#include <atomic>
#include <cstdint>

#include "core/HistoryJournal.h"
#include "core/ImageInfo.h"
#include "core/QWDoc.h"
#include "album/AlbumPage.h"
#include "album/PhotoScanThread.h"
#include "editor/EditPage.h"
#include "editor/Tool.h"
#include "ui/controls/TabFrame.h"

// Page kind bits of the main tab frame's pages.
constexpr uint32_t kPageKindCutout = 0x400;
constexpr uint32_t kPageKindInOut = 0x800;

// The film dialog's run for a new RAW photo is CSEditPage::RunFilmFilter, defined in
// PlaceholderPages.cpp beside the other stand-ins: it counts the run and opens the dialog.



