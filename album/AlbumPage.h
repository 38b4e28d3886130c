// The album page: the first page of the main tab frame. A 300-pixel column holds the tab
// frame with the folder page; to its right a tool bar sits above the photo grid; the preview
// covers the whole page when a photo is opened in it. The page routes the commands of its
// menus and tool bar, refills the grid, and keeps the view mode and sort order.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "album/AlbumPhotoList.h"
#include "album/AlbumPreview.h"
#include "album/FolderPage.h"
#include "album/FolderWatchThread.h"
#include "album/SearchPage.h"
#include "algorithms/merge/ShakeMap.h"
#include "core/ImageBuffer.h"
#include "editor/EditorCommands.h"
#include "ui/controls/Menu.h"
#include "ui/controls/PanelSprite.h"
#include "ui/controls/Rational.h"  // ReduceFraction, for the grid's photo information
#include "ui/controls/TabFrame.h"
#include "ui/controls/Tip.h"

class CQWDoc;
class CDialogSprite;
struct MergePhoto;
struct MergeAlignValues;

// Page kind bits of the album among the main tab frame's pages.
constexpr uint32_t kPageKindAlbum = 0xC000;

// The folder-watch thread's note that the current folder changed.
constexpr int32_t SM_FOLDER_CHANGED = 11026;

// Control ids and z orders.
constexpr int32_t kAlbumTabFrameId = 100;
constexpr int32_t kAlbumGridId = 102;
constexpr int32_t kAlbumToolbarId = 103;
constexpr int32_t kAlbumMenuId = 105;
constexpr int32_t kAlbumPhotoMenuId = 106;
constexpr int32_t kAlbumSystemMenuId = 107;
constexpr int32_t kAlbumMultiMenuId = 108;
constexpr int32_t kAlbumTipId = 109;
constexpr int32_t kAlbumLeftWidth = 300;
constexpr int32_t kAlbumToolbarHeight = 71;

// Album commands.
constexpr int32_t CMD_ALBUM_FOLDER_MODE = 1001;
constexpr int32_t CMD_ALBUM_SEARCH_MODE = 1002;
constexpr int32_t CMD_ALBUM_VIEW_LIST = 1003;
constexpr int32_t CMD_ALBUM_VIEW_THUMB = 1004;
constexpr int32_t CMD_ALBUM_VIEW_THUMB_BIG = 1005;
constexpr int32_t CMD_ALBUM_PHOTO_MENU = 1006;
constexpr int32_t CMD_ALBUM_SYSTEM_MENU = 1007;
constexpr int32_t CMD_ALBUM_SORT_NAME = 1008;
constexpr int32_t CMD_ALBUM_SORT_DATE = 1009;
constexpr int32_t CMD_ALBUM_SORT_MODIFIED = 1010;
constexpr int32_t CMD_ALBUM_PASTE = 1101;
constexpr int32_t CMD_ALBUM_OPEN_PROJECT = 1102;
constexpr int32_t CMD_ALBUM_SEARCH_SCOPE = 1201;
constexpr int32_t CMD_MULTI_NR = 2001;
constexpr int32_t CMD_MULTI_HDR = 2002;
constexpr int32_t CMD_MULTI_3D = 2003;
// CMD_EXIT, CMD_ABOUT, CMD_HELP and the language ids are the editor command table's.

// Tool-bar items.
constexpr int32_t kToolMenu = 0;
constexpr int32_t kToolView = 1;
constexpr int32_t kToolEdit = 2;
constexpr int32_t kToolBatch = 3;
constexpr int32_t kToolBatchPrint = 4;
constexpr int32_t kToolMulti = 5;
constexpr int32_t kToolCutout = 7;
constexpr int32_t kToolViewMode = 25;
constexpr int32_t kToolSort = 26;

// Grid commands the tool bar sends.
constexpr int32_t kGridCommandBatch = 103;
constexpr int32_t kGridCommandBatchPrint = 131;
constexpr int32_t kGridCommandCutout = 133;

// 1 when the tool-bar item is enabled for |photos| selected photos (folders not counted),
// |firstIsProject| telling that the first selected item is a project file.
int ToolbarItemEnabled(int32_t item, int32_t photos, int firstIsProject);
// The commands that do something in this build: pasting a picture comes with its own part and
// is shown disabled until then.
int AlbumCommandAvailable(int32_t command);
// A stored "ViewMode" outside 2..4 reads as thumbnails (3).
int32_t ValidViewMode(uint32_t stored);
// Reads a project file: the property count, then the document block. 1 when the document
// loaded; its path is where it was saved from.
int ReadProjectFile(const std::u16string& path, CQWDoc* document, uint32_t* propertyCount);
// The folder that a ".." item leads to: the item's path cut at the last separator before its
// last four units ("/a/b/.." gives "/a").
std::u16string ParentOfUpItem(const std::u16string& itemPath);

class CSAlbumPage : public CSTabPage, public CFolderListTarget {
 public:
  explicit CSAlbumPage(const char16_t* title);
  ~CSAlbumPage() override;

  int InitFolderTree() { return m_folderPage.InitFolderTree(); }
  void RefreshList();
  void LayoutToolbar();
  int IsSearchTabShown();
  void UpdateToolbarState();
  void UpdateToolbarToggles();
  void ActivateItem(int32_t index, CListItem* item);
  void OpenPreview(int32_t index);
  void ShowAlbumMenu();
  void ShowMultiShotMenu();
  void OnCommand(int32_t id);
  void OnToolbar(int32_t id);
  void SetViewMode(int32_t mode);
  void SetSortOrder(int32_t order);
  void SaveViewSettings();
  // Command 1102: asks for a project file and opens it.
  int OpenProjectFile();
  // Opens the document of |path| in an editor page under the path stored in it. 1 or 0.
  int OpenProjectPath(const std::u16string& path);

  // --- multi-photo merges (MultiMerge.cpp) ---
  // Commands 2001, 2002 and 2003 on the grid's selection.
  void MergeNoiseReduction();
  void MergeHdr();
  void MakeStereoPair();
  // Averages the first |count| photos seen through their transforms and opens the result in
  // a new editor page. 1 when opened.
  int AverageAlignedShots(const std::vector<const MergePhoto*>& photos, const std::vector<AlignTransform>& transforms,
                          int32_t count);
  // The selected photos for a merge of |kind|, each with its thumbnail and brightness; 0 when
  // the command ends here (the user was told, or said No).
  int CollectMergePhotos(int32_t kind, std::vector<std::unique_ptr<MergePhoto>>* photos);

  // The folder page's list target.
  void ShowFolderEntries(const std::u16string& folder, const std::vector<FolderPhotoEntry>& entries) override;
  void RefreshFolderList() override { RefreshList(); }
  void WatchFolder(const std::u16string& folder) override { m_watch.SetFolder(folder); }

  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int OnCreate() override;
  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;
  int OnNotify(const SpriteMessage& msg) override;

  CTabFolderFrame m_tabFrame;
  CSFolderPage m_folderPage;
  CSSearchPage m_searchPage;
  CSAlbumPhotoList m_grid;
  CPanelSprite m_toolbar;
  ImageList m_icons;
  CSAlbumPreview m_preview;
  CSMenu m_albumMenu, m_photoMenu, m_systemMenu, m_multiMenu;
  CSTip m_hintTip;
  int32_t m_leftWidth = kAlbumLeftWidth;
  int32_t m_created = 0;
  std::u16string m_listedFolder;  // the folder the grid shows
  CFolderWatchThread m_watch;     // stopped and joined before the page's parts go

 protected:
  // The steps of the merges that run modal boxes or reach the main window.
  // Aligns |moving| onto |reference| in the progress box; 1 with the transform.
  virtual int AlignShot(const ImageBGRA8& reference, const ImageBGRA8& moving, const MergeAlignValues& values,
                        const std::u16string& name, AlignTransform* out);
  // Runs a merge dialog modally (it is destroyed when its loop ends); its result.
  virtual int RunMergeDialog(CDialogSprite& dialog);
  // Opens a copy of |document| in a new editor page under its path.
  virtual void OpenMergedDocument(const CQWDoc& document);

 private:
  int LoadMergeReference(const MergePhoto& photo, ImageBGRA8* picture);
  int AlignToReference(const std::vector<std::unique_ptr<MergePhoto>>& photos, int32_t reference,
                       const ImageBGRA8& picture, const MergeAlignValues& values, const char16_t* failureKey,
                       std::vector<AlignTransform>* transforms);
  void SetBusyPercent(int32_t percent);
  void FillGrid(const std::u16string& folder, const std::vector<FolderPhotoEntry>& entries, int refresh);
  void ShowBusy();
  void HideBusy();
};
