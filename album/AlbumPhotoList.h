// The album's photo grid: the one photo list of the program. On top of the photo list it
// holds what a user does with files: the photo menu and its commands, the keys, Ctrl+wheel
// between the view modes, dropping files in and dragging photos out, the EXIF badge and tip,
// double click (view or edit, by the "DbClickForEdit" setting) and handing photos to the
// preview, the editor, the rename and property dialogs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "album/PhotoList.h"
#include "ui/controls/Menu.h"

// The photo commands (SM_MENU_COMMAND to the grid, wParam the id).
constexpr int32_t kAlbumCommandView = 101;
constexpr int32_t kAlbumCommandEdit = 102;
constexpr int32_t kAlbumCommandBatch = 103;
constexpr int32_t kAlbumCommandRotateLeft = 104;
constexpr int32_t kAlbumCommandRotateRight = 105;
constexpr int32_t kAlbumCommandRotateAsExif = 106;
constexpr int32_t kAlbumCommandRename = 107;
constexpr int32_t kAlbumCommandDelete = 108;
constexpr int32_t kAlbumCommandCopy = 109;
constexpr int32_t kAlbumCommandCut = 110;
constexpr int32_t kAlbumCommandPaste = 111;
constexpr int32_t kAlbumCommandProperty = 112;
constexpr int32_t kAlbumCommandAddTag = 113;
constexpr int32_t kAlbumCommandPasteTag = 121;
constexpr int32_t kAlbumCommandNewFolder = 122;
constexpr int32_t kAlbumCommandBatchPrint = 131;
constexpr int32_t kAlbumCommandEditFor = 132;
constexpr int32_t kAlbumCommandCutout = 133;
constexpr int32_t kAlbumCommandRefresh = 1011;

// What the photo menu's items need of the selection: selected photos, selected items of any
// kind, whether the clipboard holds files.
struct PhotoSelection {
  int32_t photos = 0;
  int32_t items = 0;
  int clipboardFiles = 0;
};
// 1 when the menu item |id| is enabled for |s| (before the commands still to come are taken
// out by AlbumCommandAvailable).
int PhotoMenuItemEnabled(int32_t id, const PhotoSelection& s);
// The view mode after a Ctrl+wheel turn of |delta| in mode |mode| (2..4); |mode| when the
// turn goes nowhere.
int32_t ViewModeAfterWheel(int32_t mode, int16_t delta);
// 1 when a drop of |files| into |folder| does something: not every file lies in the folder.
int DropActs(const std::vector<std::u16string>& files, const std::u16string& folder);
// 1 when |name| may be a folder's new name: one non-empty component, not "." or "..".
int IsFolderNameComponent(std::u16string_view name);
// The EXIF tip's text of a photo item (lines ending in "\r\n").
std::u16string FormatExifCaption(const CPhotoItem& item);

class CSAlbumPhotoList : public CSPhotoList {
 public:
  // |page|: the album page that owns the grid (null in tests).
  explicit CSAlbumPhotoList(CMessageSprite* page = nullptr);
  ~CSAlbumPhotoList() override;

  // The photo list, the menu, camera.png of the skin folder and the keys Escape, F2 and F5;
  // 0 when a part fails.
  int OnCreate() override;
  void Destroy(int flag) override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnMouseWheel(POINT pt, int16_t delta) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnRButtonDown(POINT pt, uint32_t flags) override;
  // By "DbClickForEdit" (section "Editor", default 0): edit (command 102 to itself) when set
  // and the first selected item is a photo; else SM_ITEM_ACTIVATED (hit index, item) to the
  // parent. Nothing over the scroll bar, nor with nothing selected while the setting is on.
  void OnLButtonDblClk(POINT pt, uint32_t flags) override;
  void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) override;
  // Ctrl+A, Ctrl+C, Ctrl+V and Ctrl+X (the characters 1, 3, 22 and 24).
  void OnChar(char16_t ch, int32_t repeat, uint32_t flags) override;
  void OnDropFiles(POINT pt, const std::vector<std::u16string>& files) override;
  int ShowsFocusFrame() override { return 0; }
  // The background, then camera.png at the bottom-right corner.
  void ClearBackground() override;

  // Fills |menu| with the photo commands, enabled by the selection.
  void ShowPhotoMenu(CSMenu* menu);
  // A new item from the photo index's record of |path| (no decoding); null when none made.
  CPhotoItem* AddPhotoFromIndex(int32_t type, const char16_t* path);
  // The paths of every photo (not folders) in list order, and the index among them of the
  // photo at list index |index| (-1 when that is no photo). The preview takes both.
  int32_t CollectPhotoPaths(int32_t index, std::vector<std::u16string>* paths);
  // The selected paths in list order; folders only with |folders|, never one whose caption
  // begins with ".".
  std::vector<std::u16string> CollectSelectedPaths(int folders);
  PhotoSelection CurrentSelection();
  // Selected photos (items of type 0 or above).
  int32_t CountSelectedPhotos();

  // --- commands ---
  void RunCommand(int32_t id);
  void EditSelected();
  // The batch print dialog on the selected photos.
  void PrintSelected();
  void EditSelectedFor(int32_t action);
  // The cut-out wizard on the first selected photo; its choice opens the photo in an editor
  // page that starts that cut-out.
  void RunMattingWizard();
  void RotateLossless(int right);
  void RotateAsExif();
  // To the Trash, or (|toTrash| 0) for good after a question.
  void DeleteSelected(int toTrash);
  void CopySelected();
  void CutSelected();
  void PasteFiles();
  void RenameSelected();
  // The tag dialog for the photo at |path|, with the search page's tags as the known ones.
  void AddTag(const std::u16string& path);
  // Tags the clipboard's files with the selected tag node of the search tree.
  void PasteTags();
  // The property dialog of the photo at |index| (nothing for a folder or an unreadable file).
  virtual void ShowProperty(int32_t index);
  // Photos selected, folders deselected, all redrawn.
  void SelectAllPhotos();
  // Offers the selected photos to a drag; 1 when a drag took place.
  int DragOut();

  // --- what the commands ask and tell the user (tests answer themselves) ---
  virtual int Tell(const char16_t* text, int iconKind, int buttonKind);
  // The rename dialog for |photos|.
  virtual void OpenRenameDialog(const std::vector<std::u16string>& photos);
  // The new name of a folder captioned |caption|; 1 on OK.
  virtual int AskFolderName(const std::u16string& caption, std::u16string* name);

  CMessageSprite* m_page = nullptr;
  CSMenu m_menu;
  ImageBGRA8 m_cornerPicture;

 private:
  // The album page's folder page's current folder; empty without one.
  std::u16string CurrentFolder();
  // Drops the own and scaled pictures of |item| so that its thumbnail is made again.
  void DropPictures(CPhotoItem* item);
  void RefreshAlbum();
};
