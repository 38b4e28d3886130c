// The item grid specialised for the photos and folders of one disk folder: items know their
// path, type, live key and EXIF summary; each cell shows a type badge, a date line (details
// mode) and an EXIF badge beside its caption. The list sorts by name, date taken or
// modification time (folders first), asks the fast thumbnail loader for the pictures of the
// items it draws, and a refresh keeps the items (and pictures) of files that are still there.
//
// A refresh is BeginRefresh, ReuseItem for each directory entry, FreeSpareItems, SortItems.
// SM_THUMBNAIL_READY (wParam the item's live key) drops that item's scaled picture and
// redraws it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "album/PhotoItem.h"
#include "core/ImageBuffer.h"
#include "platform/Time.h"
#include "ui/controls/ListSprite.h"
#include "ui/host/ThumbnailLoaderThreads.h"

// Sort modes.
constexpr int32_t kPhotoSortName = 0;
constexpr int32_t kPhotoSortDateTaken = 1;
constexpr int32_t kPhotoSortModified = 2;

class CSPhotoList : public CListSprite {
 public:
  // Hands the unknown-file picture to the fast loader.
  CSPhotoList();
  ~CSPhotoList() override;

  // --- overridden operations ---
  // The list, then folderthumb.png, unknownthumb.png, imgtype.png (20-pixel cells) and
  // exif.png of the skin folder; 0 when any is missing.
  int OnCreate() override;
  // Unregisters and deletes every item (and the spares), then the list's part.
  void Destroy(int flag) override;
  int OnSetCursor(POINT pt) override;
  int OnNotify(const SpriteMessage& msg) override;
  void SortItems() override;
  // The base drawing, then the thumbnail request for an item drawn from its fallback.
  int PrepareItem(int32_t index) override;
  CListItem* CreateItem() override;
  void DrawItemInfo(int32_t index, const RECT& cell, const RECT& picture) override;

  // --- filling ---
  // A new item for |path| (caption: the name without extension; a folder keeps it). Null when
  // it cannot be made.
  CPhotoItem* AddItemByPath(int32_t type, const char16_t* path);
  // Moves every item to the spares.
  void BeginRefresh();
  // A spare with the same type and exactly the same path goes back to the list (new file
  // time, scaled picture dropped, own picture kept); else a new item. 1, or 0 when none could
  // be made.
  int ReuseItem(int32_t type, const char16_t* path, const platform::CalendarTime& lastWrite);
  // Unregisters and deletes the spares left after a refresh.
  void FreeSpareItems();

  void SetSortMode(int32_t mode) { m_sortMode = mode; }
  int32_t SortMode() const { return m_sortMode; }
  CPhotoItem* PhotoItem(int32_t index) { return static_cast<CPhotoItem*>(Item(index)); }
  // The item registered under |key|, or null.
  CPhotoItem* FindByKey(int32_t key);

  // Comparisons of the three sort orders: negative when |a| goes first.
  static int CompareByName(const CPhotoItem& a, const CPhotoItem& b);
  static int CompareByDateTaken(const CPhotoItem& a, const CPhotoItem& b);
  static int CompareByModified(const CPhotoItem& a, const CPhotoItem& b);
  // ((year x 365 + month x 31 + day) x 24 + hour) x 60 + minute; 0 for year 0.
  static uint32_t DateKey(const platform::CalendarTime& t);

  // --- fields ---
  ImageBGRA8 m_folderPicture;
  ImageBGRA8 m_unknownPicture;
  ImageList m_typeBadges;      // badge n - 1 for type n
  ImageBGRA8 m_exifPicture;
  int32_t m_sortMode = kPhotoSortName;
  std::vector<CPhotoItem*> m_spareItems;  // under the lock during a refresh; null once reused
  std::unordered_multimap<std::u16string_view, size_t> m_spareIndex;  // path -> spare slot

 protected:
  void DeleteItems() override;
  // Unregisters and deletes the spares (caller holds both loader locks).
  void DeleteSpares();
};

// The caption of a path: the last component, without its extension unless |keepExtension|.
std::u16string PhotoCaptionOf(const char16_t* path, int keepExtension);
