// The album's second tab: the photo index as a catalogue tree with five branches (dates,
// places, tags, the user's own catalogues, file types of photos without camera facts).
// Selecting a node searches the index with the node's condition and fills the album's photo
// list with at most 512 photos. A tool bar creates, edits and removes user catalogues, names
// places and repeats the last search; JPEG files dropped on a tag node receive its tag.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "album/GpsPlaces.h"
#include "album/SearchNode.h"
#include "core/ImageBuffer.h"
#include "ui/controls/PanelSprite.h"
#include "ui/controls/Progress.h"
#include "ui/controls/TabFrame.h"
#include "ui/controls/Tree.h"

class CSAlbumPhotoList;

// Sprite ids.
constexpr int32_t kSearchToolbarId = 100;
constexpr int32_t kSearchBusyId = 101;
constexpr int32_t kSearchTreeId = 102;
// Tool-bar items.
constexpr int32_t kSearchToolCreate = 11;
constexpr int32_t kSearchToolSetup = 12;
constexpr int32_t kSearchToolRemove = 13;
constexpr int32_t kSearchToolRefresh = 14;
constexpr int32_t kSearchToolRenamePlace = 15;
// Cells of searchnode.png.
constexpr int kSearchIconYear = 0;
constexpr int kSearchIconCatalog = 1;
constexpr int kSearchIconTagRoot = 2;
constexpr int kSearchIconTag = 3;
constexpr int kSearchIconCollapsed = 4;
constexpr int kSearchIconExpanded = 5;
constexpr int kSearchIconType = 7;
constexpr int kSearchIconPlace = 8;
constexpr int kSearchNodeIconCell = 16;
constexpr int kSearchToolIconCell = 24;

// The messages of a drop of |files| on a tag node (empty: nothing to say), in order. Used by
// the tree; the files are tagged and their index records replaced on the way.
std::vector<std::u16string> TagFilesWithNode(const CSearchNode* node, const std::vector<std::u16string>& files);

class CSSearchTree : public CSTree {
 public:
  int CanDropFiles(POINT pt) override;
  void OnDropFiles(POINT pt, const std::vector<std::u16string>& files) override;
  // Tags |files| with the tag of the node at |row|, telling the user what went wrong.
  void TagDroppedFiles(int32_t row, const std::vector<std::u16string>& files);

  std::atomic<int32_t> m_dropRow{-1};
};

class CSSearchPage : public CSTabPage {
 public:
  explicit CSSearchPage(const char16_t* title);
  ~CSSearchPage() override;

  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int OnCreate() override;
  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;
  int OnNotify(const SpriteMessage& msg) override;

  // The first four branch roots under m_root (the type root comes with the first rebuild).
  int MakeBranchRoots();
  void RebuildSearchTrees();
  void BuildTimeTree();
  void BuildTagTree();
  void BuildTypeTree();
  // Searches with the current node; |fresh| empties the list first, else the items of photos
  // found again are kept.
  void RunSearch(int fresh);
  void OnRowToggled(CSearchNode* node);
  void UpdateToolbar();
  void CreateCatalog();
  void SetupCatalog();
  void DeleteCatalog();
  void RenameGpsPlace(CSearchNode* node);
  CSearchNode* SelectedNode() { return static_cast<CSearchNode*>(m_tree.GetSelectedNode()); }
  CSearchNode* CurrentNode() const { return m_pCurrent; }

  // --- what the page asks the user (tests answer themselves) ---
  // The catalogue dialog on |condition| and |name|; 1 on OK with both filled in.
  virtual int RunCatalogDialog(SearchCondition* condition, std::u16string* name);
  // A place's new name (|buffer| holds the old one, 33 units); 1 on OK.
  virtual int AskPlaceName(char16_t* buffer);
  virtual int Ask(const char16_t* text, int iconKind, int buttonKind);

  GpsPlaceNameList m_places;
  CSProgress m_busy;
  CSearchNode m_root;
  CSearchNode* m_pTimeRoot = nullptr;
  CSearchNode* m_pTagRoot = nullptr;
  CSearchNode* m_pTypeRoot = nullptr;
  CSearchNode* m_pPlaceRoot = nullptr;
  CSearchNode* m_pCatalogRoot = nullptr;
  CSearchNode* m_pCurrent = nullptr;
  ImageList m_nodeIcons;
  ImageList m_toolIcons;
  std::u16string m_szCatalogPath;
  CPanelSprite m_toolbar;
  CSAlbumPhotoList* m_pPhotoList = nullptr;  // not owned; set by the album page
  CSSearchTree m_tree;

 private:
  ImageBGRA8* Icon(int cell) { return cell < m_nodeIcons.Count() ? m_nodeIcons[cell] : nullptr; }
  void RebuildRowsKeepingSelection();
  void ShowWindowBusy();
  void SetWindowBusyPercent(int32_t percent);
  void HideWindowBusy();
};
