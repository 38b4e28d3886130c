// The dialog behind ShowOpenFileDialog, ShowSaveFileDialog and ShowFolderDialog, and its file
// list. Exposed for the tests that drive the dialogs.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ImageBuffer.h"
#include "platform/FolderListing.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "ui/controls/Menu.h"
#include "ui/controls/PathBar.h"
#include "ui/controls/Tree.h"
#include "ui/dialogs/DialogSprite.h"
#include "ui/dialogs/FileDialogModel.h"
#include "ui/dialogs/FileDialogs.h"

constexpr int32_t kFileDialogTemplate = 970;
constexpr int32_t kFolderDialogTemplate = 971;
constexpr int32_t kFilePathBarId = 1201;
constexpr int32_t kFilePlacesId = 1202;
constexpr int32_t kFileListId = 1203;
constexpr int32_t kFileNameId = 1204;
constexpr int32_t kFileFilterId = 1205;
constexpr int32_t kFileHiddenId = 1206;
constexpr int32_t kFileNewFolderId = 1207;
constexpr int32_t kFileStatusId = 1208;
constexpr int32_t kFileColumnIds[3] = {1210, 1211, 1212};
// From the reader thread to the dialog: wParam the read's generation.
constexpr int32_t SM_FOLDER_READ = 12501;

// Cells of basic/filedlgicons.png.
enum FileDialogIcon { kFdFolder, kFdFile, kFdPicture, kFdHome, kFdDesktop, kFdDocuments, kFdDownloads,
                      kFdPictures, kFdDrive, kFdRemovable, kFdRemembered };

// Columns of name, size and date; rows may be marked for multiple selection (Ctrl and Shift
// clicks). Rows' texts are rendered when first drawn, so a large folder fills at once.
class CSFileList : public CSTree {
 public:
  // Replaces the rows (entries in display order); |icons| (kept alive by the owner) may be null.
  void SetEntries(const std::vector<platform::FolderEntry>& entries, const ImageList* icons);
  // Rows marked, or the selected row alone when none is marked.
  std::vector<int32_t> ChosenRows();
  // The x where the size and the date columns begin.
  int32_t SizeColumn() const { return Width() * 60 / 100; }
  int32_t DateColumn() const { return Width() * 76 / 100; }
  // The room around icons and texts, and the x where sizes end (they are right-aligned).
  int32_t Pad() const { return std::max(4, m_rowHeight.load() / 5); }
  int32_t SizeRight() const { return DateColumn() - 3 * Pad(); }

  int DrawItem(int32_t row) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void Destroy(int flag) override;
  ~CSFileList() override;

  bool m_multiple = false;
  std::vector<platform::FolderEntry> m_entries;  // under the lock
  std::vector<uint8_t> m_marked;                 // under the lock
  std::vector<std::unique_ptr<ImageBGRA8[]>> m_cells;  // size and date pictures per row, under the lock

 private:
  void ClearItems();
  CTreeNode m_top;
  uint32_t m_pressFlags = 0;
  int32_t m_anchor = -1;
};

class CSFileDialog : public CDialogSprite {
 public:
  enum Kind { kOpen, kSave, kFolder };
  CSFileDialog(Kind kind, FileDialogRequest& request);
  ~CSFileDialog() override;

  int Create();
  int OnInitDialog() override;
  void SetInitialFocus() override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnCommand(int32_t id) override;
  void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) override;
  void OnOK() override;
  void Destroy(int flag) override;

  // Shows |folder| (absolute): the path bar at once, the list when the reader is done. A read
  // still running is cancelled.
  void Navigate(const std::u16string& folder);
  // The name field's text.
  std::u16string TypedName();
  void SetTypedName(const std::u16string& text);
  // Waits (tests, the smoke run) until the list shows the current folder; 1 or 0 on timeout.
  int WaitForList(uint32_t timeoutMs);
  // Shows the entries read last with the current filter and hidden setting.
  void ShowEntries();

  Kind m_kind;
  FileDialogRequest& m_request;
  std::vector<std::u16string> m_chosen;  // the answer
  std::u16string m_folder;               // shown, ending in '/'
  std::vector<FileFilter> m_filters;
  int32_t m_filterIndex = 0;
  bool m_showHidden = false;
  std::u16string m_status;
  CSFileList m_list;
  CSTree m_places;
  CSTreeTag m_pathBar;
  CSMenu m_filterMenu;
  ImageList m_icons;
  std::atomic<uint64_t> m_generation{0};
  uint64_t m_shownGeneration = 0;
  int32_t m_readFailed = 0;
  std::vector<platform::FolderEntry> m_read;  // everything the last read gave, sorted

 private:
  struct ReadJob {
    std::u16string folder;
    uint64_t generation = 0;
    std::atomic<bool> cancel{false};
    std::vector<platform::FolderEntry> entries;
    int ok = 0;
  };
  void StartReader();
  void StopReader();
  void BuildPlaces();
  void FillPlaceChildren(CTreeNode* node);
  void BuildPathNodes();
  void Choose(std::vector<std::u16string> paths);
  int Accept(bool byEnter);
  void NewFolder();
  void ShowFilterMenu();
  void SetStatus(const std::u16string& text);
  const FileFilter* CurrentFilter() const;
  std::u16string DefaultExtension() const;

  platform::Thread m_reader;
  platform::Guarded<std::shared_ptr<ReadJob>> m_pending, m_done;
  std::shared_ptr<ReadJob> m_running;  // window thread: the job to cancel on the next navigation
  CTreeNode m_placeRoot;
  std::map<const CTreeNode*, std::u16string> m_placePaths;
  std::vector<std::unique_ptr<CTreeNode>> m_pathNodes;
  std::map<const CTreeNode*, std::u16string> m_pathPaths;
  bool m_enterPressed = false;
  // The names the list put in the field, exact, and the field's text then.
  std::vector<std::u16string> m_fieldRaw;
  std::u16string m_fieldText;
};
