/*
 * Fills, sorts and draws the photo grid of a folder and answers its cursor and messages. A refresh
 * runs in order: BeginRefresh sets the current items aside as spares, ReuseItem takes a listed
 * path back or adds it anew, and FreeSpareItems deletes what the listing no longer named. While
 * drawing, PrepareItem queues thumbnail jobs that hold raw pointers into the items, and OnNotify
 * reacts when a picture is ready. m_lock guards the item lists, and ThumbnailLoaderLocks guards
 * what the loaders share; where both are taken here, m_lock comes first.
 */
#include "album/PhotoList.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "platform/Sync.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "ui/host/ButtonWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"
#include "ui/sprite/LiveObjectRegistry.h"

namespace {

constexpr int32_t kBadgeCellWidth = 20;
constexpr int32_t kBadgeSpan = 22;

}  // namespace

// "/p/trip.2024.jpg" gives "trip.2024". Folders pass keepExtension, since a dot in their name
// starts no extension. A null path gives an empty caption.
std::u16string PhotoCaptionOf(const char16_t* path, int keepExtension) {
  std::u16string_view p(path ? path : u"");
  const size_t slash = p.find_last_of(u'/');
  std::u16string_view name = slash == std::u16string_view::npos ? p : p.substr(slash + 1);
  if (!keepExtension) {
    const size_t dot = name.find_last_of(u'.');
    // A name that is all extension (".jpg") stays whole: it is a hidden file.
    if (dot != std::u16string_view::npos && dot > 0) name = name.substr(0, dot);
  }
  return std::u16string(name);
}

CSPhotoList::CSPhotoList() {
  m_captionMargin = 20;
  g_thumbnailLoaderFast.SetFallbackPicture(&m_unknownPicture);
}

CSPhotoList::~CSPhotoList() {
  DetachFromParentNow();
  // Another list may have set its own fallback since, so it is cleared only if it is still this
  // one.
  if (g_thumbnailLoaderFast.FallbackPicture() == &m_unknownPicture) g_thumbnailLoaderFast.SetFallbackPicture(nullptr);
  {
    platform::CriticalLock g(m_lock);
    ThumbnailLoaderLocks loaders;
    DeleteItems();
    DeleteSpares();
  }
  // Items point to the folder and unknown pictures as their fallbacks, so the pictures go after
  // the items.
  m_folderPicture.Free();
  m_unknownPicture.Free();
  m_exifPicture.Free();
  m_typeBadges.Free();
}

int CSPhotoList::OnCreate() {
  if (!CListSprite::OnCreate()) return 0;
  const std::u16string folder(GetSkinRenderer().SkinFolder());
  return m_folderPicture.LoadFile((folder + u"folderthumb.png").c_str()) &&
         m_unknownPicture.LoadFile((folder + u"unknownthumb.png").c_str()) &&
         m_typeBadges.LoadStrip((folder + u"imgtype.png").c_str(), kBadgeCellWidth) &&
         m_exifPicture.LoadFile((folder + u"exif.png").c_str());
}

CListItem* CSPhotoList::CreateItem() { return new (std::nothrow) CPhotoItem(); }

void CSPhotoList::DeleteItems() {
  for (CListItem* item : m_items) {
    // The key leaves the registry before the object dies, so a late message cannot reach it by
    // key.
    UnregisterLiveObject(static_cast<CPhotoItem*>(item)->m_liveKey);
    item->FreeImages();
    delete item;
  }
  m_items.clear();
}

void CSPhotoList::DeleteSpares() {
  for (CPhotoItem* item : m_spareItems) {
    // A null entry is an item that ReuseItem has put back into m_items, which holds it again.
    if (!item) continue;
    UnregisterLiveObject(item->m_liveKey);
    item->FreeImages();
    delete item;
  }
  m_spareItems.clear();
  m_spareIndex.clear();
}

void CSPhotoList::Destroy(int flag) {
  {
    platform::CriticalLock g(m_lock);
    ThumbnailLoaderLocks loaders;
    DeleteSpares();
  }
  CListSprite::Destroy(flag);
}

// Spares are not searched. The lock ends with the call, so a caller that uses the pointer needs to
// hold m_lock itself.
CPhotoItem* CSPhotoList::FindByKey(int32_t key) {
  platform::CriticalLock g(m_lock);
  for (CListItem* item : m_items) {
    auto* photo = static_cast<CPhotoItem*>(item);
    if (photo->m_liveKey == key) return photo;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Filling

CPhotoItem* CSPhotoList::AddItemByPath(int32_t type, const char16_t* path) {
  const std::u16string caption = PhotoCaptionOf(path, type == kPhotoItemFolder);
  const int32_t index = CListSprite::AddItem(caption.c_str(), nullptr, 0);
  if (index < 0) return nullptr;
  platform::CriticalLock g(m_lock);
  auto* item = static_cast<CPhotoItem*>(m_items[(size_t)index]);
  item->m_fallback = type == kPhotoItemFolder ? &m_folderPicture : &m_unknownPicture;
  item->m_liveKey = RegisterLiveObject(item);
  item->m_type = type;
  CopyStringCut(item->m_path, kPhotoPathUnits, path ? path : u"");
  return item;
}

void CSPhotoList::BeginRefresh() {
  platform::CriticalLock g(m_lock);
  for (CListItem* item : m_items) {
    auto* photo = static_cast<CPhotoItem*>(item);
    // size() before the push is the position the item is about to take; the index maps its path to
    // that position.
    m_spareIndex.emplace(std::u16string_view(photo->m_path), m_spareItems.size());
    m_spareItems.push_back(photo);
  }
  m_items.clear();
  m_hotItem = -1;
}

int CSPhotoList::ReuseItem(int32_t type, const char16_t* path, const platform::CalendarTime& lastWrite) {
  {
    platform::CriticalLock g(m_lock);
    // Paths compare exactly: on Linux "a.jpg" and "A.jpg" are two photos.
    auto range = m_spareIndex.equal_range(std::u16string_view(path ? path : u""));
    for (auto it = range.first; it != range.second; ++it) {
      CPhotoItem* item = m_spareItems[it->second];
      // The type has to match too: a path that was a file and is now a folder gets a new item.
      if (!item || item->m_type != type) continue;
      {
        ThumbnailLoaderLocks loaders;
        item->m_summary.fileTime = lastWrite;
      }
      item->m_scaled.Free();
      m_items.push_back(item);
      // Emptied, not erased, since erasing would shift the positions held in m_spareIndex.
      m_spareItems[it->second] = nullptr;
      m_spareIndex.erase(it);
      return 1;
    }
  }
  CPhotoItem* item = AddItemByPath(type, path);
  if (!item) return 0;
  // A new item knows its file time from the listing, so that it sorts by it at once.
  platform::CriticalLock g(m_lock);
  ThumbnailLoaderLocks loaders;
  item->m_summary.fileTime = lastWrite;
  return 1;
}

void CSPhotoList::FreeSpareItems() {
  platform::CriticalLock g(m_lock);
  ThumbnailLoaderLocks loaders;
  DeleteSpares();
}

// ---------------------------------------------------------------------------------------
// Sorting

uint32_t CSPhotoList::DateKey(const platform::CalendarTime& t) {
  // 0 means no date. Seconds are not counted, so photos from the same minute tie and fall back to
  // their names.
  if (t.year == 0) return 0;
  return ((((uint32_t)t.year * 365u + t.month * 31u + t.day) * 24u + t.hour) * 60u) + t.minute;
}

namespace {

// Returns 1 when the pair is decided: a folder precedes a file and two folders go by name,
// whatever the sort mode. Two files give 0 with |result| unset, and the caller compares them.
int FolderOrder(const CPhotoItem& a, const CPhotoItem& b, int* result) {
  const bool fa = a.IsFolder(), fb = b.IsFolder();
  if (fa != fb) {
    *result = fa ? -1 : 1;
    return 1;
  }
  if (fa) {
    *result = platform::CompareNoCase(a.m_name, b.m_name);
    return 1;
  }
  return 0;
}

uint32_t TakenKey(const ImageInfo& s) {
  if (uint32_t k = CSPhotoList::DateKey(s.dateDigitized)) return k;
  if (uint32_t k = CSPhotoList::DateKey(s.dateTaken)) return k;
  // Halving puts photos without an EXIF date ahead of dated ones: a 2024 file time then ranks like
  // a date around the year 1012. Undated photos still follow their file times among themselves.
  return CSPhotoList::DateKey(s.fileTime) / 2;
}

}  // namespace

int CSPhotoList::CompareByName(const CPhotoItem& a, const CPhotoItem& b) {
  int r;
  if (FolderOrder(a, b, &r)) return r;
  return platform::CompareNoCase(a.m_name, b.m_name);
}

int CSPhotoList::CompareByDateTaken(const CPhotoItem& a, const CPhotoItem& b) {
  int r;
  if (FolderOrder(a, b, &r)) return r;
  const uint32_t ka = TakenKey(a.m_summary), kb = TakenKey(b.m_summary);
  if (ka != kb) return ka < kb ? -1 : 1;
  return platform::CompareNoCase(a.m_name, b.m_name);
}

int CSPhotoList::CompareByModified(const CPhotoItem& a, const CPhotoItem& b) {
  int r;
  if (FolderOrder(a, b, &r)) return r;
  const uint32_t ka = DateKey(a.m_summary.fileTime), kb = DateKey(b.m_summary.fileTime);
  // Newest first, the reverse of CompareByDateTaken.
  if (ka != kb) return ka > kb ? -1 : 1;
  return platform::CompareNoCase(a.m_name, b.m_name);
}

void CSPhotoList::SortItems() {
  {
    platform::CriticalLock g(m_lock);
    if (m_items.size() >= 2) {
      // The loaders write summaries under their locks; the comparisons read them.
      ThumbnailLoaderLocks loaders;
      // A mode other than the two dates sorts by name. The loader locks also keep the dates still,
      // as std::sort needs an ordering that does not change while it runs.
      const auto compare = m_sortMode == kPhotoSortDateTaken ? &CompareByDateTaken
                           : m_sortMode == kPhotoSortModified ? &CompareByModified
                                                              : &CompareByName;
      std::sort(m_items.begin(), m_items.end(), [compare](const CListItem* x, const CListItem* y) {
        const auto& a = *static_cast<const CPhotoItem*>(x);
        const auto& b = *static_cast<const CPhotoItem*>(y);
        const int r = compare(a, b);
        if (r != 0) return r < 0;
        // Equal captions (a.jpg beside a.png) keep one order from run to run.
        return std::u16string_view(a.m_path) < std::u16string_view(b.m_path);
      });
    }
  }
  Relayout(1);
  m_fullRedraw = 1;
}

// ---------------------------------------------------------------------------------------
// Drawing (render thread, under the lock)

int CSPhotoList::PrepareItem(int32_t index) {
  const int result = CListSprite::PrepareItem(index);
  if (index < 0 || index >= (int32_t)m_items.size()) return result;
  auto* item = static_cast<CPhotoItem*>(m_items[(size_t)index]);
  bool request;
  {
    ThumbnailLoaderLocks loaders;
    // Asks for a picture when there is none yet, m_scaled is filled after the base call and the
    // caption does not begin with a dot.
    request = item->m_picture.IsEmpty() && item->m_name[0] != u'.' && !item->m_scaled.IsEmpty();
  }
  if (!request) return result;
  ThumbnailJob job;
  job.itemKey = item->m_liveKey;
  job.pass = 1;
  job.target = &item->m_picture;
  job.list = this;
  job.item = item;
  job.summary = &item->m_summary;
  // The live key travels as the message value; OnNotify looks the item up by key, because a
  // pointer could be stale by then.
  job.messageValue = item->m_liveKey;
  job.SetPath(item->m_path);
  g_thumbnailLoaderFast.PushJob(item->IsFolder() ? 2 : 1, job);
  return result;
}

void CSPhotoList::DrawItemInfo(int32_t index, const RECT& cell, const RECT& picture) {
  if (index < 0 || index >= (int32_t)m_items.size()) return;
  auto* item = static_cast<CPhotoItem*>(m_items[(size_t)index]);
  const int32_t mode = m_viewMode.load();
  // Type 1 uses strip cell 0; folders (-2) and type 0 have no badge.
  const ImageBGRA8* badge = item->m_type >= 1 ? m_typeBadges.Get(item->m_type - 1) : nullptr;
  const int32_t badgeOpacity = item->m_selected ? 255 : 200;
  const int grey = CaptionGrey(*item, cell);
  const uint32_t greyWord = MakeColorWord((uint8_t)grey, (uint8_t)grey, (uint8_t)grey);
  const ImageBGRA8& caption = item->m_caption;
  const int32_t captionHeight = caption.IsEmpty() ? 0 : caption.height;

  if (mode == kListViewDetails) {
    const int32_t x = cell.left + 58, y = cell.top + 2;
    if (!caption.IsEmpty()) DrawCaption(caption, x, y, cell.right, caption.width <= cell.right - 8 - x, grey);
    if (badge) BlendImage(m_canvas, *badge, x, y + captionHeight, 0, nullptr, badgeOpacity);
    if (!item->IsFolder()) {
      platform::CalendarTime t;
      {
        ThumbnailLoaderLocks loaders;
        const ImageInfo& s = item->m_summary;
        // The same preference as in TakenKey, copied under the loader locks so that the text is
        // rendered after they are released.
        t = s.dateDigitized.year ? s.dateDigitized : s.dateTaken.year ? s.dateTaken : s.fileTime;
      }
      char line[48];
      std::snprintf(line, sizeof line, "%d/%d/%d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
      ImageBGRA8 text;
      if (GetSkinRenderer().RenderTextLocked(platform::FromUtf8(line).c_str(), &text)) {
        BlendImageColored(m_canvas, text, x, y + captionHeight + 16, greyWord, nullptr);
        text.Free();
      }
    }
    // An empty rectangle keeps OnSetCursor from showing the hand here.
    item->m_exifBadge = RECT{0, 0, 0, 0};
    return;
  }

  // The badge and the caption are centred together.
  const int32_t left = cell.left + 8, right = cell.right - 8;
  const int32_t badgeWidth = badge ? kBadgeSpan : 0;
  const int32_t total = badgeWidth + (caption.IsEmpty() ? 0 : caption.width);
  int32_t x = left;
  const int fits = total <= right - left;
  // In a cell from 0 to 160 the usable width is 144; a caption 60 wide with its badge takes 82, so
  // x becomes 8 + 31 = 39. What does not fit starts at the left edge.
  if (fits) x += (right - left - total) / 2;
  const int32_t y = cell.bottom - captionHeight - 4;
  if (badge) BlendImage(m_canvas, *badge, x, y, 0, nullptr, badgeOpacity);
  if (!caption.IsEmpty()) DrawCaption(caption, x + badgeWidth, y, cell.right, fits, grey);

  const RECT exif{picture.left, picture.top, picture.left + m_exifPicture.width, picture.top + m_exifPicture.height};
  item->m_exifBadge = exif;
  bool hasExif;
  {
    ThumbnailLoaderLocks loaders;
    // A zero denominator stands for a missing value; either an exposure time or an f-number is
    // enough for the badge.
    hasExif = item->m_summary.exposureTime.denominator != 0 || item->m_summary.fNumber.denominator != 0;
  }
  if (hasExif && !m_exifPicture.IsEmpty()) BlendImage(m_canvas, m_exifPicture, exif.left, exif.top, 0, nullptr, 100);
}

// ---------------------------------------------------------------------------------------
// Input and messages

int CSPhotoList::OnSetCursor(POINT pt) {
  if (CMessageSprite* c = ChildFromPoint(pt)) {
    const RECT b = c->Bounds();
    // The child gets coordinates relative to its own corner: 120, 50 over a child at 100, 40
    // becomes 20, 10.
    return c->OnSetCursor(POINT{pt.x - b.left, pt.y - b.top});
  }
  const int32_t hit = HitTest(pt);
  bool overBadge = false;
  {
    platform::CriticalLock g(m_lock);
    // HitTest ran before this lock was taken, so the index is checked again against the list as it
    // is now.
    if (hit >= 0 && hit < (int32_t)m_items.size())
      overBadge = PtInRect(static_cast<CPhotoItem*>(m_items[(size_t)hit])->m_exifBadge, pt);
  }
  if (CWindowHost* window = WindowHostOf(this)) {
    if (overBadge) window->SetCursor(platform::StandardCursor::Hand);
    else window->SetArrowCursor();
  }
  return 1;
}

int CSPhotoList::OnNotify(const SpriteMessage& msg) {
  // The item may have been deleted since its job was queued; its key is then no longer live and no
  // item is touched. The base class gets the message in either case.
  if (msg.id == SM_THUMBNAIL_READY && IsLiveKey((int32_t)msg.wParam)) {
    platform::CriticalLock g(m_lock);
    for (CListItem* item : m_items) {
      if (static_cast<CPhotoItem*>(item)->m_liveKey != (int32_t)msg.wParam) continue;
      item->PictureReplaced();
      break;
    }
  }
  return CListSprite::OnNotify(msg);
}
