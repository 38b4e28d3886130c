// The album's folder page: a lazily listed tree of folders under the special folders,
// favourites and drives, with a back and forward history, up, new-folder and favourites
// buttons and a path bar along its foot. Choosing a folder fills the album's photo list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ImageBuffer.h"
#include "ui/controls/Button.h"
#include "ui/controls/FolderTree.h"
#include "ui/controls/Menu.h"
#include "ui/controls/PathBar.h"
#include "ui/controls/TabFrame.h"
#include "ui/controls/Tree.h"

class CSFolderPage;

// Message the page posts to itself from its frame step: check the drives on the window
// thread.
constexpr int32_t SM_CHECK_DRIVES = 11040;
constexpr uint32_t kDriveCheckIntervalMs = 5000;

// Control ids of the page.
constexpr int32_t kFolderTreeId = 2;
constexpr int32_t kFolderBackId = 13;
constexpr int32_t kFolderForwardId = 14;
constexpr int32_t kFolderUpId = 15;
constexpr int32_t kFolderFavouritesId = 16;
constexpr int32_t kFolderTagId = 17;
constexpr int32_t kFolderNewFolderId = 18;
constexpr int32_t kFolderMenuId = 19;
// Commands of the favourites menu.
constexpr int32_t kFavAddCommand = 101;
constexpr int32_t kFavManageCommand = 102;
constexpr int32_t kFavFirstCommand = 103;
// A favourite's folder must fit its record with room to spare; a cut path would name
// another folder.
constexpr size_t kMaxFavouritePathUnits = 1022;

// One entry the photo list gets for a folder: its full path, -2 for a folder or the file
// type, and the last-write time.
struct FolderPhotoEntry {
  std::u16string path;
  int32_t type = 0;
  int64_t modified = 0;
};
// The entries of |folder| (ending in '/') for the photo list: ".." only when |hasParent|,
// other names starting with "." hidden, sub-folders, and files of a known type. 1, or 0
// when the folder cannot be read.
int ListFolderForPhotos(const std::u16string& folder, int hasParent, std::vector<FolderPhotoEntry>& out);

// What the page fills when a folder is chosen: the album's photo list.
class CFolderListTarget {
 public:
  virtual ~CFolderListTarget() = default;
  // The list is emptied and refilled with |entries| (empty when the folder could not be
  // read), then sorted by its own order.
  virtual void ShowFolderEntries(const std::u16string& folder, const std::vector<FolderPhotoEntry>& entries) = 0;
  // The album's folder refresh (its grid refilled from the current folder).
  virtual void RefreshFolderList() {}
  // The folder chosen last, for the album's folder watch.
  virtual void WatchFolder(const std::u16string& folder) { (void)folder; }
};

// The history of visited folders. A folder equal to the entry before or after the current
// one only moves the index; otherwise the entries after the index are dropped and the
// folder appended.
void UpdateFolderHistory(std::vector<std::u16string>& history, int32_t& index, const std::u16string& path);

// The image-count badge of a row: "%d" below 100, else "+"; empty for no images or a drive.
std::u16string FolderBadgeText(const CFolderNode* node);

class CSFolderTree : public CSTree {
 public:
  void DrawItemOverlay(int32_t row, int32_t rowTop) override;
  int CanDropFiles(POINT pt) override;
  void OnDropFiles(POINT pt, const std::vector<std::u16string>& files) override;
  // The drop itself: pictures of |files| copied (or moved between fixed drives) into
  // |target|; names that exist there are skipped and returned. The count moved or copied.
  static int DropPictures(const std::vector<std::u16string>& files, const std::u16string& target,
                          std::vector<std::u16string>* skipped);

  std::atomic<int32_t> m_dropRow{-1};
};

class CSFolderTag : public CSTreeTag {
 public:
  std::u16string GetNodeText(CTreeNode* node) override;
};

class CSFolderPage : public CSTabPage {
 public:
  explicit CSFolderPage(const char16_t* title);
  ~CSFolderPage() override;

  // Icons, roots, the tree, then the last album folder. 0 when the icons cannot be loaded.
  int InitFolderTree();
  // Selects the folder |path| (with or without its final '/'). 1 when found.
  int GoToPath(const std::u16string& path);
  void RefreshCurrentNode();
  void RefreshAfterChange();
  // The roots from the machine: special folders, favourites and mounts.
  virtual FolderRootSource RootSource();
  // The mounts now (the drive check's source).
  virtual std::vector<platform::MountInfo> CurrentMounts();
  // Adds roots of new removable mounts and drops roots whose mount went away; after a change
  // the history starts over and the current folder is chosen again. An empty table (it could
  // not be read) changes nothing.
  void RefreshDrives(const std::vector<platform::MountInfo>& mounts);

  void SetCurrentFolder(CFolderNode* node);
  void OnButton(int32_t id);
  void OnRowToggled(CFolderNode* node);
  void ShowFavouritesMenu();
  // Asks for a name and adds the current folder to the favourites.
  void AddFavourite();
  // Adds |name| for the current folder; 0 when there is none, its path is too long, or the
  // folder is a favourite already.
  int AddFavouriteNamed(const std::u16string& name);
  void ManageFavourites();
  void NewFolder();
  // Creates |name| (one name, not "." or "..") in the current folder. 1 when made.
  int MakeNewFolder(const std::u16string& name);
  void UpdateButtons();
  CFolderNode* CurrentNode() const { return m_current; }
  std::u16string CurrentPath() const { return m_current ? m_current->FullPath() : std::u16string(); }

  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int OnCreate() override;
  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;
  int OnNotify(const SpriteMessage& msg) override;

  CFolderNode m_root;
  CSFolderTree m_tree;
  CSButton m_back, m_forward, m_up, m_favourites, m_newFolder;
  CSFolderTag m_tag;
  CSMenu m_favMenu;
  std::vector<std::u16string> m_history;
  int32_t m_historyIndex = -1;
  ImageList m_icons;
  CFolderNode* m_current = nullptr;
  CTreeNode* m_tagNode = nullptr;
  CFolderListTarget* m_listTarget = nullptr;
  std::atomic<uint32_t> m_lastDriveCheck{0};
  std::atomic<int32_t> m_driveCheckPosted{0};

 private:
  void ShowBusy();
  void HideBusy();
  void ResetTree();
  void RebuildAndSelect(CFolderNode* node, int scroll);
  void PlaceDialog(int32_t* x, int32_t* y);
};
