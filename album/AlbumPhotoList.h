// The album's photo grid: the one photo list of the program. This part holds what the album
// page needs to show a folder: the corner picture, double click (view or edit, by the
// "DbClickForEdit" setting) and handing the photos to the preview. The photo commands, menu,
// keys, drag and drop come with their own change.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "album/PhotoList.h"

class CSAlbumPhotoList : public CSPhotoList {
 public:
  // |page|: the album page that owns the grid (null in tests).
  explicit CSAlbumPhotoList(CMessageSprite* page = nullptr);
  ~CSAlbumPhotoList() override;

  // The photo list, then camera.png of the skin folder; 0 when it is missing.
  int OnCreate() override;
  int OnNotify(const SpriteMessage& msg) override;
  // By "DbClickForEdit" (section "Editor", default 0): edit (command 102 to itself) when set
  // and the first selected item is a photo; else SM_ITEM_ACTIVATED (hit index, item) to the
  // parent. Nothing over the scroll bar, nor with nothing selected while the setting is on.
  void OnLButtonDblClk(POINT pt, uint32_t flags) override;
  int ShowsFocusFrame() override { return 0; }
  // The background, then camera.png at the bottom-right corner.
  void ClearBackground() override;

  // The paths of every photo (not folders) in list order, and the index among them of the
  // photo at list index |index| (-1 when that is no photo). The preview takes both.
  int32_t CollectPhotoPaths(int32_t index, std::vector<std::u16string>* paths);

  // Selected photos (items of type 0 or above).
  int32_t CountSelectedPhotos();

  // Command 102: the first selected photo opens in an editor page.
  void EditSelected();

  CMessageSprite* m_page = nullptr;
  ImageBGRA8 m_cornerPicture;
};

// The grid's own command ids that this part sends.
constexpr int32_t kAlbumCommandEdit = 102;
