/*
 * Runs the album's photo grid: its context menu, mouse and keyboard input, the clipboard, file
 * drops and drags, and the commands on the selected photos. Menu choices arrive in OnNotify as
 * messages and go on to RunCommand, while several keys call the command methods directly. Work
 * that belongs to the page, such as opening the preview or merging shots, is posted to it. The
 * item list is shared state guarded by m_lock: methods that open a dialog copy the paths they need
 * under the lock and release it first. An m_type of 0 or more marks a photo, and folders have a
 * negative type.
 */
#include "album/AlbumPhotoList.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "album/AddTagDlg.h"
#include "album/AlbumPage.h"
#include "album/ExifDlg.h"
#include "album/PhotoIndex.h"
#include "album/RenameDlg.h"
#include "app/QuorvaneDlg.h"
#include "app/Registry.h"
#include "core/Clipboard.h"
#include "core/ImageCodec.h"
#include "platform/DragSource.h"
#include "platform/File.h"
#include "platform/KeyCodes.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "platform/Trash.h"
#include "ui/controls/FolderTree.h"
#include "ui/controls/Rational.h"
#include "ui/dialogs/ShowMessage.h"  // Tell
#include "ui/controls/EditSprite.h"
#include "ui/dialogs/StringDialog.h"
#include "ui/host/RenderWindow.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"
#include "app/AppResources.h"
#include "batch/BatchDlg.h"
#include "batch/BatchPrintDlg.h"
#include "masks/MatWizardDlg.h"

namespace {

// A missing string falls back to its key, so the result is never null and the key itself shows in
// the interface.
const char16_t* Str(const char16_t* key) {
  const char16_t* s = LookupString(key);
  return s ? s : key;
}

// Gives null when the parent is null or is not an album page, so callers test the result before
// using it.
CSAlbumPage* PageOf(CMessageSprite* page) { return dynamic_cast<CSAlbumPage*>(page); }

// The list of |paths| with a zero after each and one more at the end.
std::u16string DoubleZeroList(const std::vector<std::u16string>& paths) {
  // {"/a", "/b"} becomes /a, zero, /b, zero, zero: 7 units. The size of the string counts the
  // zeros, and the clipboard calls pass that size on.
  std::u16string list;
  for (const std::u16string& p : paths) {
    list += p;
    list.push_back(0);
  }
  list.push_back(0);
  return list;
}

std::u16string NameOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// Keeps the closing slash, so a name can be appended directly: "/a/b" gives "/a/". A path without
// a slash gives an empty string.
std::u16string FolderOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u'/');
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

// lstat looks at the link itself, where stat would report on its target. A path that cannot be
// read counts as no link.
int IsLink(const std::u16string& path) {
  struct stat st{};
  return ::lstat(platform::ToUtf8(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Removes a file or a folder with everything in it.
int RemoveTree(const std::u16string& path) {
  // A link to a folder is deleted as a single entry. Descending into it would delete the contents
  // of the folder it points to, outside the tree being removed.
  if (!platform::IsDirectory(path) || IsLink(path)) return platform::DeleteFile(path);
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(path, entries)) return 0;
  int ok = 1;
  for (const platform::DirEntry& e : entries) {
    // Following these two entries would recurse into the same folder again or climb into its
    // parent.
    if (e.name == u"." || e.name == u"..") continue;
    // The loop goes on after a failure, so the remaining entries are still removed. The folder
    // itself then stays, and the caller gets 0.
    ok &= RemoveTree(path + u"/" + e.name);
  }
  return ok && platform::RemoveDirectory(path);
}

}  // namespace

// Decides from counts alone. |photos| leaves folders out and |items| includes them, so rename,
// delete, copy and cut are also offered for folders. ShowPhotoMenu combines the answer with
// AlbumCommandAvailable.
int PhotoMenuItemEnabled(int32_t id, const PhotoSelection& s) {
  switch (id) {
    case kAlbumCommandView:
    case kAlbumCommandCutout:
    case kAlbumCommandEdit:
    case kAlbumCommandAddTag:
    case kAlbumCommandProperty:
      return s.photos == 1;
    case kAlbumCommandBatchPrint:
    case kAlbumCommandBatch:
    case kAlbumCommandRotateLeft:
    case kAlbumCommandRotateRight:
      return s.photos >= 1;
    case kAlbumCommandRename:
    case kAlbumCommandDelete:
    case kAlbumCommandCopy:
    case kAlbumCommandCut:
      return s.items >= 1;
    case kAlbumCommandPaste:
    case kAlbumCommandPasteTag:
      return s.clipboardFiles;
    case CMD_MULTI_NR:
      return s.photos >= 2;
    case CMD_MULTI_HDR:
      return s.photos == 2 || s.photos == 3;
    case CMD_MULTI_3D:
      return s.photos == 2;
    default:  // Rotate as Exif, new folder, refresh
      return 1;
  }
}

// Moves one step along details, thumbnails, big thumbnails. At either end the same mode comes
// back, which tells the caller that there is nothing to change.
int32_t ViewModeAfterWheel(int32_t mode, int16_t delta) {
  if (delta > 0) return mode == kListViewDetails ? kListViewThumbnails : mode == kListViewThumbnails ? kListViewBigThumbnails : mode;
  return mode == kListViewBigThumbnails ? kListViewThumbnails : mode == kListViewThumbnails ? kListViewDetails : mode;
}

// Gives 1 when at least one file lies outside |folder|. Files in its subfolders count as inside,
// because only the start of the path is compared.
int DropActs(const std::vector<std::u16string>& files, const std::u16string& folder) {
  if (files.empty() || folder.empty()) return 0;
  std::u16string prefix = folder;
  // Without the closing slash "/a/bc/x.jpg" would pass as lying in "/a/b".
  if (prefix.back() != u'/') prefix.push_back(u'/');
  for (const std::u16string& f : files)
    if (f.compare(0, prefix.size(), prefix) != 0) return 1;
  return 0;
}

// The name is appended to the parent's path, so a slash would move the folder elsewhere, and a
// zero would cut the path short in calls that take zero-ended strings.
int IsFolderNameComponent(std::u16string_view name) {
  return !name.empty() && name != u"." && name != u".." && name.find(u'/') == std::u16string_view::npos &&
         name.find(u'\0') == std::u16string_view::npos;
}

// Builds the hover text from the summary already held in the item, without reading the file. Parts
// whose values are unset are left out, so the number of lines varies; OnNotify counts the line
// breaks to place the tip.
std::u16string FormatExifCaption(const CPhotoItem& item) {
  const ImageInfo& s = item.m_summary;
  std::u16string caption = item.m_name;
  // A name of 60 units is cut to 47 and two dots, 49 in all. One of exactly 50 stays whole.
  if (caption.size() > 50) caption = caption.substr(0, 47) + u"..";
  std::u16string text = caption + u"\r\n";
  char buf[96];
  // The file size shares this line, so it is not shown when the width is unknown.
  if (s.width) {
    std::snprintf(buf, sizeof buf, "%dx%d ", (int)s.width, (int)s.height);
    text += platform::FromUtf8(buf);
    if (s.fileSize) {
      std::snprintf(buf, sizeof buf, "%.1fK", s.fileSize / 1024.0);
      text += platform::FromUtf8(buf);
    }
    text += u"\r\n";
  }
  std::u16string camera;
  // A zero denominator means that the value is unset, and the test also keeps the division valid.
  // 28/10 prints as "F2.8".
  if (s.fNumber.denominator) {
    std::snprintf(buf, sizeof buf, "F%.1f ", (double)s.fNumber.numerator / s.fNumber.denominator);
    camera += platform::FromUtf8(buf);
  }
  if (s.exposureTime.denominator) {
    const double v = (double)s.exposureTime.numerator / s.exposureTime.denominator;
    // Times up to one second are written as a fraction, longer ones as a decimal: 5/2 gives "2.5".
    if (v <= 1.0) {
      int32_t a = (int32_t)s.exposureTime.numerator, b = (int32_t)s.exposureTime.denominator;
      ReduceFraction(&a, &b);
      std::snprintf(buf, sizeof buf, "%d/%d ", a, b);
    } else {
      std::snprintf(buf, sizeof buf, "%.1f ", v);
    }
    camera += platform::FromUtf8(buf);
  }
  // 0xFFFF is the mark for an unset ISO value, so it must not be printed.
  if (s.iso != 0xFFFF) camera += platform::FromUtf8("ISO " + std::to_string(s.iso) + " ");
  if (s.flash == 1) camera += Str(u"exifFlash");
  if (!camera.empty()) text += camera + u"\r\n";
  if (s.dateTaken.year || s.dateDigitized.year) {
    platform::CalendarTime local{};
    // The digitized date is the fallback and is shown as stored. The date taken replaces it only
    // when the conversion to local time succeeds and gives a year.
    const platform::CalendarTime* t = &s.dateDigitized;
    if (s.dateTaken.year && platform::UtcToLocal(s.dateTaken, local) && local.year) t = &local;
    text += platform::FormatText(Str(u"ShotTime"), (int)t->year, (int)t->month, (int)t->day) + u"\r\n";
  }
  if (s.fileTime.year) {
    platform::CalendarTime local{};
    // If the conversion fails, the time is shown unconverted.
    if (!platform::UtcToLocal(s.fileTime, local)) local = s.fileTime;
    text += platform::FormatText(Str(u"LastModify"), (int)local.year, (int)local.month, (int)local.day,
                                 (int)local.hour, (int)local.minute);
  }
  return text;
}

// ---------------------------------------------------------------------------------------

CSAlbumPhotoList::CSAlbumPhotoList(CMessageSprite* page) : m_page(page) {}

// The grid leaves its parent first, and only then is the corner picture, which ClearBackground
// draws, freed under the lock.
CSAlbumPhotoList::~CSAlbumPhotoList() {
  DetachFromParentNow();
  platform::CriticalLock g(m_lock);
  m_cornerPicture.Free();
}

// Creation fails as a whole when the base list, the menu or the corner picture fails, so a skin
// folder without camera.png leaves the page without a grid.
int CSAlbumPhotoList::OnCreate() {
  if (!CSPhotoList::OnCreate()) return 0;
  if (!m_menu.Create(nullptr, m_renderWindow, 0, RECT{0, 0, 100, 100}, 200)) return 0;
  const std::u16string file = std::u16string(GetSkinRenderer().SkinFolder()) + u"camera.png";
  if (!m_cornerPicture.LoadFile(file.c_str())) return 0;
  // VK_F1 + 1 is F2 and VK_F1 + 4 is F5. OnKeyDown handles these two and passes Escape on to the
  // base class.
  if (CWindowHost* w = WindowHostOf(this))
    for (uint32_t vk : {platform::VK_ESCAPE, platform::VK_F1 + 1, platform::VK_F1 + 4}) w->AddAccelerator(this, (int32_t)vk, 0, 0);
  return 1;
}

void CSAlbumPhotoList::Destroy(int flag) {
  m_menu.Destroy(1);
  CSPhotoList::Destroy(flag);
}

void CSAlbumPhotoList::ClearBackground() {
  CSPhotoList::ClearBackground();
  // The corner picture is drawn with the background, aligned to the bottom right: on an 800x600
  // canvas a 200x150 picture starts at 600,450.
  if (m_cornerPicture.IsEmpty()) return;
  BlendImage(m_canvas, m_cornerPicture, m_canvas.width - m_cornerPicture.width,
             m_canvas.height - m_cornerPicture.height, 0, nullptr, 256);
}

int32_t CSAlbumPhotoList::CountSelectedPhotos() { return CurrentSelection().photos; }

// Takes a snapshot of the counts that decide which commands are enabled. It goes stale as soon as
// the selection or the clipboard changes, so RunCommand counts again for several commands.
PhotoSelection CSAlbumPhotoList::CurrentSelection() {
  PhotoSelection s;
  {
    platform::CriticalLock g(m_lock);
    for (CListItem* item : m_items) {
      if (!item->m_selected) continue;
      auto* p = static_cast<CPhotoItem*>(item);
      if (p->m_type >= 0) s.photos++;
      // Folders whose name starts with a dot are not counted. This keeps the ".." entry out of
      // rename, delete and copy, and hidden folders with it.
      if (p->m_type >= 0 || (p->IsFolder() && p->m_name[0] != u'.')) s.items++;
    }
  }
  // The clipboard is asked after the list lock has been released, so a slow answer does not hold
  // up other users of the list.
  s.clipboardFiles = GetClipboardDataSize(CF_HDROP) > 0;
  return s;
}

// Returns copies in grid order, so callers can open dialogs or change files without holding the
// lock. With |folders| 0 selected folders are dropped silently; otherwise those whose name starts
// with a dot still are.
std::vector<std::u16string> CSAlbumPhotoList::CollectSelectedPaths(int folders) {
  std::vector<std::u16string> paths;
  platform::CriticalLock g(m_lock);
  for (CListItem* item : m_items) {
    auto* p = static_cast<CPhotoItem*>(item);
    if (!p->m_selected) continue;
    if (p->IsFolder() ? (folders && p->m_name[0] != u'.') : p->m_type >= 0) paths.emplace_back(p->m_path);
  }
  return paths;
}

// Only appends, so the menu must be empty on entry; OnRButtonDown destroys its old contents first.
void CSAlbumPhotoList::ShowPhotoMenu(CSMenu* menu) {
  if (!menu) return;
  const PhotoSelection s = CurrentSelection();
  CSAlbumPage* page = PageOf(m_page);
  const int search = page && page->IsSearchTabShown();
  struct Entry {
    int32_t id;
    const char16_t* label;
    const char16_t* icon;
    const char16_t* shortcut;
  };
  // An entry without a label is a separator. One with a label but id 0 is left out, which is how
  // "new folder" disappears on the search tab. There, too, paste turns into pasting tags.
  const Entry entries[] = {
      {kAlbumCommandView, u"AlbumView", nullptr, nullptr},
      {kAlbumCommandCutout, u"albumParvex", nullptr, nullptr},
      {kAlbumCommandEdit, u"AlbumEdit", nullptr, nullptr},
      {kAlbumCommandBatchPrint, u"menuBatchPrint", nullptr, nullptr},
      {0, nullptr, nullptr, nullptr},
      {kAlbumCommandBatch, u"Batch", nullptr, nullptr},
      {kAlbumCommandRotateLeft, u"LLRL", nullptr, nullptr},
      {kAlbumCommandRotateRight, u"LLRR", nullptr, nullptr},
      {kAlbumCommandRotateAsExif, u"Rotate as Exif", nullptr, nullptr},
      {0, nullptr, nullptr, nullptr},
      {kAlbumCommandRename, u"AlbumRename", nullptr, u"F2"},
      {kAlbumCommandDelete, u"AlbumDelete", nullptr, nullptr},
      {kAlbumCommandCopy, u"FileCopy", u"menucopy.png", nullptr},
      {kAlbumCommandCut, u"FileCut", u"menucut.png", nullptr},
      {search ? kAlbumCommandPasteTag : kAlbumCommandPaste, search ? u"FilePasteTag" : u"FilePaste", u"menupaste.png", nullptr},
      {0, nullptr, nullptr, nullptr},
      {CMD_MULTI_NR, u"menuMultiNr", nullptr, nullptr},
      {CMD_MULTI_HDR, u"menuMultiHDR", nullptr, nullptr},
      {CMD_MULTI_3D, u"menuMulti3D", nullptr, nullptr},
      {0, nullptr, nullptr, nullptr},
      {kAlbumCommandAddTag, u"AddTag", nullptr, nullptr},
      {kAlbumCommandProperty, u"Property", nullptr, nullptr},
      {search ? 0 : kAlbumCommandNewFolder, u"menuNewFolder", nullptr, nullptr},
      {kAlbumCommandRefresh, u"Refresh", nullptr, u"F5"},
  };
  for (const Entry& e : entries) {
    if (!e.label) {
      menu->AppendItem(nullptr, 0, nullptr);
      continue;
    }
    if (!e.id) continue;
    menu->AppendItem(nullptr, e.id, Str(e.label), e.icon, e.shortcut);
    // Both tests must pass: one looks at the selection and the clipboard, the other at whether the
    // command does anything at all.
    menu->EnableItem(e.id, PhotoMenuItemEnabled(e.id, s) && AlbumCommandAvailable(e.id));
  }
}

// Adds an item and fills its summary from the photo index, which spares opening the picture. For a
// type of 0 or less, or a failed add, the result goes back without a summary.
CPhotoItem* CSAlbumPhotoList::AddPhotoFromIndex(int32_t type, const char16_t* path) {
  CPhotoItem* item = AddItemByPath(type, path);
  if (!item || type <= 0) return item;
  {
    // The lock covers the lookup and the copying, since |r| points into data that the index lock
    // guards.
    platform::CriticalLock index(PhotoIndexLock());
    if (const PhotoIndexRecord* r = FindPhotoIndexEntry(path)) {
      ImageInfo& s = item->m_summary;
      // Values that the record lacks keep the defaults set here, and FormatExifCaption then skips
      // them.
      s.Init();
      s.width = r->Width();
      s.height = r->Height();
      if (r->HasCamera()) {
        s.colorSpace = (uint16_t)r->ColorSpace();
        if (r->ExposureDenominator()) s.exposureTime = ExifRational{r->ExposureNumerator(), r->ExposureDenominator()};
        s.flash = (int16_t)r->Flash();
        // The index keeps ISO in steps of 50: a stored 8 means 400. Zero means unknown and leaves
        // the default.
        if (r->IsoBy50()) s.iso = (uint16_t)(r->IsoBy50() * 50);
        // The f-number is stored in tenths: 28 becomes 28/10, shown as F2.8.
        if (r->FNumberTimes10()) s.fNumber = ExifRational{r->FNumberTimes10(), 10};
        s.fileSize = r->FileSize();
        if (r->Year()) {
          s.dateTaken = platform::CalendarTime{};
          s.dateTaken.year = (uint16_t)r->Year();
          s.dateTaken.month = (uint16_t)r->Month();
          s.dateTaken.day = (uint16_t)r->Day();
          // The record holds a single date, so it serves as both the date taken and the date
          // digitized.
          s.dateDigitized = s.dateTaken;
        }
      }
    }
  }
  // The modification time comes from the file itself, not from the index, and is read after the
  // index lock is released.
  platform::DirEntry e;
  if (platform::GetFileInfo(path, e)) platform::FileTimeToCalendar(e.lastWriteTime, item->m_summary.fileTime);
  return item;
}

// --- mouse and keys --------------------------------------------------------------------

void CSAlbumPhotoList::OnMouseWheel(POINT pt, int16_t delta) {
  // Ctrl with the wheel changes the view mode instead of scrolling. At the ends of the range
  // SetViewMode is not called.
  if (!KeyHeld(platform::VK_CONTROL)) {
    CSPhotoList::OnMouseWheel(pt, delta);
    return;
  }
  const int32_t mode = ViewMode();
  const int32_t next = ViewModeAfterWheel(mode, delta);
  if (next != mode) SetViewMode(next);
}

// A click on a photo's Exif badge opens its properties and does not reach the base class, so it
// does not take part in selecting.
void CSAlbumPhotoList::OnLButtonDown(POINT pt, uint32_t flags) {
  if (!ChildFromPoint(pt)) {
    const int32_t hit = HitTest(pt);
    bool badge = false;
    if (hit >= 0) {
      platform::CriticalLock g(m_lock);
      auto* item = static_cast<CPhotoItem*>(m_items[(size_t)hit]);
      badge = item->m_type >= 0 && PtInRect(item->m_exifBadge, pt);
    }
    // ShowProperty runs a modal dialog, so it is called only after the lock above has been
    // released.
    if (badge) {
      ShowProperty(hit);
      return;
    }
  }
  CSPhotoList::OnLButtonDown(pt, flags);
}

// Turns a held press on a selected item into a file drag to other windows. When only folders are
// selected DragOut gives 0 and the move goes to the base class as usual.
void CSAlbumPhotoList::OnMouseMove(POINT pt, uint32_t flags) {
  if (!ChildFromPoint(pt) && !m_scrollBar.m_dragging.load() && m_pressState.load() == kListPressHeld &&
      (flags & platform::MK_LBUTTON)) {
    const int32_t hit = HitTest(pt);
    CListItem* item = hit >= 0 ? Item(hit) : nullptr;
    if (item && item->m_selected && DragOut()) {
      // The drag has taken over the mouse, so the grid's own press is ended here; otherwise later
      // moves could still count as part of it.
      OnCaptureLost();
      return;
    }
  }
  CSPhotoList::OnMouseMove(pt, flags);
}

void CSAlbumPhotoList::OnRButtonDown(POINT pt, uint32_t flags) {
  if (ChildFromPoint(pt)) {
    CSPhotoList::OnRButtonDown(pt, flags);
    return;
  }
  const int32_t hit = HitTest(pt);
  CListItem* item = hit >= 0 ? Item(hit) : nullptr;
  // A right click on a selected item keeps the whole selection, so the menu acts on all of it. On
  // another item it selects first, with Ctrl or Shift working as for a left click.
  if (!item || !item->m_selected) {
    const int32_t mode = KeyHeld(platform::VK_CONTROL) ? kSelectToggle : KeyHeld(platform::VK_SHIFT) ? kSelectRange : kSelectSingle;
    // A click on empty space passes -1 only without Ctrl and Shift; with either key held the
    // selection stays as it is.
    if (hit >= 0 || mode == kSelectSingle) SelectItem(hit, mode);
  }
  m_menu.Destroy(0);
  ShowPhotoMenu(&m_menu);
  if (CWindowHost* w = WindowHostOf(this)) {
    w->TrackPopupMenu(&m_menu, ClientToWindowPoint(pt), 1, 1, this);
  }
}

void CSAlbumPhotoList::OnLButtonDblClk(POINT pt, uint32_t flags) {
  if (!ChildFromPoint(pt) && !OverScrollBar(pt)) {
    const uint32_t forEdit = ReadRegDword(u"Editor", u"DbClickForEdit", 0);
    const int32_t hit = HitTest(pt);
    int32_t firstType = 0;
    bool anySelected;
    {
      platform::CriticalLock g(m_lock);
      const int32_t first = GetFirstSelected();
      anySelected = first >= 0;
      if (anySelected) firstType = static_cast<CPhotoItem*>(m_items[(size_t)first])->m_type;
    }
    // With the setting on, the first selected item decides: a photo goes to the editor, a folder
    // is still activated through the parent. With it off, the item under the pointer is activated.
    if (forEdit && anySelected && firstType >= 0) {
      // Through the command, so that several photos go to the batch dialog.
      PostSpriteMessage(this, SM_MENU_COMMAND, kAlbumCommandEdit, 0, this);
    } else if ((anySelected && firstType == kPhotoItemFolder) || !forEdit) {
      NotifyParent(SM_ITEM_ACTIVATED, hit, Item(hit));
    }
  }
  if (!(flags & MOUSE_FLAG_CAPTURED)) CMoveOverSprite::OnLButtonDblClk(pt, flags);
}

void CSAlbumPhotoList::OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) {
  // F2, F5 and Escape come as accelerators; the window gives a key its sprite once, also while
  // the grid has the focus.
  switch (vk) {
    case platform::VK_DELETE:
      // With Shift held the argument is 0, and the files are then deleted for good after a
      // question.
      DeleteSelected(!KeyHeld(platform::VK_SHIFT));
      return;
    case 'A':
    case 'C':
    case 'V':
    case 'X':
      return;  // with Ctrl they arrive as the characters 1, 3, 22 and 24 (OnChar)
    case platform::VK_F1 + 1:
      RenameSelected();
      return;
    case platform::VK_F1 + 4:
      if (CSAlbumPage* page = PageOf(m_page)) page->RefreshList();
      return;
    default:
      CSPhotoList::OnKeyDown(vk, repeat, flags);
  }
}

void CSAlbumPhotoList::OnChar(char16_t ch, int32_t repeat, uint32_t flags) {
  // Ctrl with a letter, whatever the layout; taken from the key event itself, so a quick
  // press and release of Ctrl cannot be missed.
  switch (ch) {
    case 1:
      SelectAllPhotos();
      return;
    case 3:
      CopySelected();
      return;
    case 22:
      PasteFiles();
      return;
    case 24:
      CutSelected();
      return;
    default:
      CMoveOverSprite::OnChar(ch, repeat, flags);
  }
}

// Takes files only while the folder tab is shown and a folder is open, as search results have no
// single folder to drop into.
void CSAlbumPhotoList::OnDropFiles(POINT pt, const std::vector<std::u16string>& files) {
  CSAlbumPage* page = PageOf(m_page);
  if (ChildFromPoint(pt) || !page || page->IsSearchTabShown()) return;
  const std::u16string folder = CurrentFolder();
  if (folder.empty()) return;
  std::vector<std::u16string> pictures;
  for (const std::u16string& f : files)
    if (GetImageFileType(f.c_str()) != kImageFileOther) pictures.push_back(f);
  // Without this test, photos dragged out of the grid and dropped back on it would each be
  // reported as already existing.
  if (!DropActs(pictures, folder)) return;
  // Names already in the folder are skipped, never replaced; the watch reports the change.
  std::vector<std::u16string> skipped;
  CSFolderTree::DropPictures(pictures, folder, &skipped);
  if (!skipped.empty()) {
    std::u16string text = Str(u"dropExists");
    for (const std::u16string& s : skipped) text += u"\n" + s;
    Tell(text.c_str(), 1, 4);
  }
}

int CSAlbumPhotoList::OnNotify(const SpriteMessage& msg) {
  // Serves the popup menu and also the edit command that a double click posts to the grid.
  if (msg.id == SM_MENU_COMMAND) {
    RunCommand((int32_t)msg.wParam);
    return 1;
  }
  if (msg.id == SM_ITEM_HOVER) {
    CWindowHost* w = WindowHostOf(this);
    auto* item = reinterpret_cast<CPhotoItem*>(msg.lParam);
    const int32_t mode = ViewMode();
    if (!w) return 1;
    const CSAlbumPage* page = PageOf(m_page);
    const bool previewShown = page && page->m_preview.m_visible.load();
    // The order matters: the message may carry a pointer to an item that has since left the list,
    // so IndexOf must find it before m_type is read.
    if (!msg.wParam || previewShown || !IsVisibleInTree() || mode == kListViewDetails || IndexOf(item) < 0 ||
        item->m_type < 0) {
      if (!msg.wParam || previewShown) w->HideTip();
      return 1;
    }
    std::u16string text;
    RECT badge;
    {
      // The text and the badge position are copied under the lock, and the tip is shown after it
      // is released.
      platform::CriticalLock g(m_lock);
      text = FormatExifCaption(*item);
      badge = item->m_exifBadge;
    }
    const int32_t lines = (int32_t)std::count(text.begin(), text.end(), u'\n');
    // Leaves 14 pixels for each line break and a gap of 10 above the badge: with 4 breaks the tip
    // starts 66 pixels above it.
    const POINT at = ClientToWindowPoint(POINT{badge.left, badge.top - 10 - 14 * lines});
    w->ShowTip(at.x, at.y, text.c_str(), 0, 0);
    return 1;
  }
  return CSPhotoList::OnNotify(msg);
}

// --- commands --------------------------------------------------------------------------

void CSAlbumPhotoList::AddTag(const std::u16string& path) {
  CSAlbumPage* page = PageOf(m_page);
  CAddTagDlg dlg;
  dlg.m_pszPath = path.c_str();
  dlg.m_pTagRoot = page ? page->m_searchPage.m_pTagRoot : nullptr;
  RECT r{};
  if (dlg.Create(kAddTagTemplate, &r)) dlg.DoModal();
}

// Gives the clipboard's files the tag of the row selected in the search page's tree. Without a
// selected row nothing happens.
void CSAlbumPhotoList::PasteTags() {
  CSAlbumPage* page = PageOf(m_page);
  if (!page) return;
  CSSearchTree& tree = page->m_searchPage.m_tree;
  const int32_t row = tree.m_selectedRow.load();
  if (row < 0) return;
  uint32_t length = 0;
  std::vector<std::u16string> files;
  if (std::unique_ptr<uint8_t[]> block = GetClipboardCopy(CF_HDROP, &length))
    ReadDropFilesBlock(block.get(), length, &files);
  tree.TagDroppedFiles(row, files);
}

// Commands also arrive as posted messages, and the selection may have changed since the menu was
// built. Availability is therefore tested again here, and the conditions on the selection in the
// cases or the methods they call.
void CSAlbumPhotoList::RunCommand(int32_t id) {
  if (!AlbumCommandAvailable(id)) return;
  CSAlbumPage* page = PageOf(m_page);
  switch (id) {
    case kAlbumCommandView: {
      platform::CriticalLock g(m_lock);
      const int32_t first = GetFirstSelected();
      if (first >= 0 && static_cast<CPhotoItem*>(m_items[(size_t)first])->m_type >= 0 && m_page)
        PostSpriteMessage(m_page, SM_ITEM_ACTIVATED, (uint64_t)first, (int64_t)(intptr_t)m_items[(size_t)first], this);
      break;
    }
    case kAlbumCommandEdit:
      if (CountSelectedPhotos() <= 1) EditSelected();
      break;
    case kAlbumCommandEditFor:
      if (CountSelectedPhotos() == 1) EditSelectedFor(1);
      break;
    case kAlbumCommandCutout:
      if (CountSelectedPhotos() == 1) RunMattingWizard();
      break;
    case kAlbumCommandRotateLeft:
    case kAlbumCommandRotateRight:
      RotateLossless(id == kAlbumCommandRotateRight);
      break;
    case kAlbumCommandRotateAsExif:
      RotateAsExif();
      break;
    case kAlbumCommandRename:
      RenameSelected();
      break;
    case kAlbumCommandDelete:
      DeleteSelected(1);
      break;
    case kAlbumCommandCopy:
      CopySelected();
      break;
    case kAlbumCommandCut:
      CutSelected();
      break;
    case kAlbumCommandPaste:
      PasteFiles();
      break;
    case kAlbumCommandProperty: {
      int32_t first;
      {
        platform::CriticalLock g(m_lock);
        first = GetFirstSelected();
      }
      ShowProperty(first);
      break;
    }
    case kAlbumCommandAddTag: {
      // The first selected photo: a folder selected before it has no tags to edit.
      const std::vector<std::u16string> photos = CollectSelectedPaths(0);
      if (!photos.empty()) AddTag(photos.front());
      break;
    }
    case kAlbumCommandPasteTag:
      PasteTags();
      break;
    case kAlbumCommandBatch:
      (void)RunBatchDialog(CollectSelectedPaths(0));
      break;
    case kAlbumCommandBatchPrint:
      PrintSelected();
      break;
    case kAlbumCommandNewFolder:
      // Creating a folder is the folder page's work, so it gets the same message as a click on its
      // own button.
      if (page) PostSpriteMessage(&page->m_folderPage, SM_BUTTON_CLICKED, kFolderNewFolderId, 0, this);
      break;
    case kAlbumCommandRefresh:
      if (page) page->RefreshList();
      break;
    case CMD_MULTI_NR:
    case CMD_MULTI_HDR:
    case CMD_MULTI_3D:
      // The merges live in the page. Posting lets this handler return before one starts.
      if (m_page) PostSpriteMessage(m_page, SM_MENU_COMMAND, (uint64_t)id, 0, this);
      break;
    default:
      break;
  }
}

void CSAlbumPhotoList::EditSelected() { EditSelectedFor(kActionUsual); }

void CSAlbumPhotoList::PrintSelected() {
  if (CWindowHost* w = WindowHostOf(this)) w->HideTip();
  (void)RunBatchPrintDialog(CollectSelectedPaths(0));
}

// Opens the first selected item in an editor page; |action| is passed on to it. Nothing happens
// when that item is a folder or the main window is not a CQuorvaneDlg.
void CSAlbumPhotoList::EditSelectedFor(int32_t action) {
  std::u16string path;
  {
    platform::CriticalLock g(m_lock);
    const int32_t first = GetFirstSelected();
    if (first < 0) return;
    auto* item = static_cast<CPhotoItem*>(m_items[(size_t)first]);
    if (item->m_type < 0) return;
    path = item->m_path;
  }
  if (CWindowHost* w = WindowHostOf(this)) w->HideTip();
  if (auto* main = dynamic_cast<CQuorvaneDlg*>(g_mainWindow.load()))
    main->OpenInEditorPage(path.c_str(), kOpenPhoto, nullptr, action);
}

void CSAlbumPhotoList::RunMattingWizard() {
  std::u16string path;
  {
    platform::CriticalLock g(m_lock);
    const int32_t first = GetFirstSelected();
    if (first < 0) return;
    auto* item = static_cast<CPhotoItem*>(m_items[(size_t)first]);
    if (item->m_type < 0) return;
    path = item->m_path;
  }
  if (CWindowHost* w = WindowHostOf(this)) w->HideTip();
  // A result of 0 ends here. Otherwise the photo is opened with the wizard's result as the action,
  // and EditSelectedFor looks up the first selected item anew.
  if (const int32_t action = RunMatWizard(path.c_str())) EditSelectedFor(action);
}

// Throws away an item's loaded pictures after its file has changed, so that the old thumbnail is
// not drawn again. It has nothing to do with CSFolderTree::DropPictures, which receives dropped
// files.
void CSAlbumPhotoList::DropPictures(CPhotoItem* item) {
  // The list lock is taken before the loader locks. Code that needs both must keep this order, or
  // two threads can block each other.
  platform::CriticalLock g(m_lock);
  ThumbnailLoaderLocks loaders;
  item->m_picture.Free();
  item->FreeCachedPictures();
  item->m_needsRedraw = 1;
  // A turned picture covers a different part of the cell, so the cell has to be cleared before
  // redrawing.
  item->m_clearCell = 1;
}

void CSAlbumPhotoList::RotateLossless(int right) {
  std::vector<std::pair<CPhotoItem*, std::u16string>> photos;
  int nonJpeg = 0;
  {
    platform::CriticalLock g(m_lock);
    for (CListItem* li : m_items) {
      auto* p = static_cast<CPhotoItem*>(li);
      if (!p->m_selected || p->m_type < 0) continue;
      // Both the item's stored type and a new check of the path must say JPEG. Other selected
      // photos only set the flag and lead to one message at the end.
      if (p->m_type == kImageFileJpeg && GetImageFileType(p->m_path) == kImageFileJpeg) photos.emplace_back(p, p->m_name);
      else nonJpeg = 1;
    }
  }
  if (photos.empty() && !nonJpeg) return;
  CRenderWindow* window = dynamic_cast<CRenderWindow*>(WindowHostOf(this));
  if (window && !photos.empty()) window->ShowBusy(nullptr);
  std::vector<std::u16string> failed;
  for (auto& [item, caption] : photos) {
    // The argument counts quarter turns clockwise, so a turn to the left is 3. The thumbnail is
    // dropped only when the file was really changed.
    if (RotateJpegLossless(item->m_path, right ? 1 : 3)) DropPictures(item);
    else failed.push_back(caption);
  }
  if (window && !photos.empty()) window->HideBusy();
  // Messages wait until the busy display is gone and the remaining photos have been handled, so
  // one failure does not stop the batch.
  for (const std::u16string& caption : failed) Tell(platform::FormatText(Str(u"errorllr"), caption).c_str(), 1, 4);
  if (nonJpeg) Tell(Str(u"nonjpgcannotllr"), 1, 4);
  InvalidateRect(RECT{}, 1);
}

// Works on the JPEG photos of the whole list, whether selected or not, and passes over failures
// without a message.
void CSAlbumPhotoList::RotateAsExif() {
  std::vector<CPhotoItem*> photos;
  {
    platform::CriticalLock g(m_lock);
    for (CListItem* li : m_items) {
      auto* p = static_cast<CPhotoItem*>(li);
      if (p->m_type == kImageFileJpeg && GetImageFileType(p->m_path) == kImageFileJpeg) photos.push_back(p);
    }
  }
  for (CPhotoItem* item : photos) {
    ImageInfo info;
    // Only pictures wider than tall are turned. A 6000x4000 photo becomes 4000x6000 and is skipped
    // on the next run, so repeating the command does not turn it again.
    if (!info.ReadFile(item->m_path) || info.width <= info.height) continue;
    // Exif orientation 6 needs a quarter turn clockwise, and 8 one counterclockwise, which is
    // three clockwise. Other orientations are left alone.
    const int kind = info.orientation == 6 ? 1 : info.orientation == 8 ? 3 : 0;
    if (kind && RotateJpegLossless(item->m_path, kind)) DropPictures(item);
  }
  InvalidateRect(RECT{}, 1);
}

void CSAlbumPhotoList::DeleteSelected(int toTrash) {
  const std::vector<std::u16string> paths = CollectSelectedPaths(1);
  if (paths.empty()) return;
  // Only deleting for good asks first, and any answer but 6 cancels. Moving to the trash starts at
  // once.
  if (!toTrash && Tell(Str(u"deleteForever"), 1, 5) != 6) return;
  std::vector<std::u16string> failed;
  for (const std::u16string& p : paths)
    if (!(toTrash ? platform::MoveToTrash(p) : RemoveTree(p))) failed.push_back(NameOf(p));
  // Fades out the visible cells of the files that went, leaving out those that failed. The items
  // are not taken out of m_items here.
  CWindowHost* w = WindowHostOf(this);
  if (w) {
    std::vector<RECT> cells;
    {
      platform::CriticalLock g(m_lock);
      for (CListItem* li : m_items) {
        auto* p = static_cast<CPhotoItem*>(li);
        if (!p->m_selected || !p->m_visible.load() ||
            std::find(failed.begin(), failed.end(), NameOf(p->m_path)) != failed.end())
          continue;
        // m_y counts from the top of the whole list: an item at 900 with the list scrolled by 600
        // is drawn at 300.
        const int32_t y = p->m_y - m_scrollY.load();
        cells.push_back(ClientToWindowRect(RECT{p->m_x, y, p->m_x + p->m_cellWidth, y + p->m_cellHeight}));
      }
    }
    // The fading runs on the collected rectangles, after the list lock is released.
    for (RECT& r : cells) w->FadeOutRect(&r, nullptr);
  }
  if (!failed.empty()) {
    std::u16string text = Str(u"errordelete");
    for (const std::u16string& f : failed) text += u"\n" + f;
    Tell(text.c_str(), 1, 4);
  }
}

void CSAlbumPhotoList::CopySelected() {
  const std::vector<std::u16string> paths = CollectSelectedPaths(1);
  if (paths.empty()) return;
  const std::u16string list = DoubleZeroList(paths);
  // The last argument tells copy (1) from cut (0). Unlike CutSelected, this takes selected folders
  // along.
  PutClipboardFiles(list.data(), (uint32_t)list.size(), 1);
}

void CSAlbumPhotoList::CutSelected() {
  const std::vector<std::u16string> paths = CollectSelectedPaths(0);
  if (paths.empty()) return;
  const std::u16string list = DoubleZeroList(paths);
  PutClipboardFiles(list.data(), (uint32_t)list.size(), 0);
}

// An empty result means no folder, either because there is no album page or because nothing is
// open; dropping and pasting then skip their file work.
std::u16string CSAlbumPhotoList::CurrentFolder() {
  CSAlbumPage* page = PageOf(m_page);
  return page ? page->m_folderPage.CurrentPath() : std::u16string();
}

void CSAlbumPhotoList::RefreshAlbum() {
  if (CSAlbumPage* page = PageOf(m_page)) page->RefreshList();
}

void CSAlbumPhotoList::PasteFiles() {
  const std::u16string folder = CurrentFolder();
  if (!folder.empty()) {
    std::vector<std::u16string> notPasted;
    PasteClipboardFiles(folder.c_str(), &notPasted);
    if (!notPasted.empty()) {
      std::u16string text = Str(u"dropExists");
      for (const std::u16string& s : notPasted) text += u"\n" + NameOf(s);
      Tell(text.c_str(), 1, 4);
    }
  }
  // Refreshes even when nothing was pasted or some names were refused.
  RefreshAlbum();
}

// Selected photos take precedence and go to the rename dialog together. Only when no photo is
// selected is the first selected folder renamed, and one whose name starts with a dot is refused.
void CSAlbumPhotoList::RenameSelected() {
  const std::vector<std::u16string> photos = CollectSelectedPaths(0);
  if (!photos.empty()) {
    OpenRenameDialog(photos);
    return;
  }
  std::u16string path, caption;
  {
    platform::CriticalLock g(m_lock);
    const int32_t first = GetFirstSelected();
    if (first < 0) return;
    auto* item = static_cast<CPhotoItem*>(m_items[(size_t)first]);
    if (!item->IsFolder() || item->m_name[0] == u'.') return;
    path = item->m_path;
    caption = item->m_name;
  }
  std::u16string name;
  if (!AskFolderName(caption, &name)) return;
  // An unusable or unchanged name ends the command without a message.
  if (!IsFolderNameComponent(name) || name == caption) return;
  while (!path.empty() && path.back() == u'/') path.pop_back();
  // The closing slashes had to go first: FolderOf("/a/b/") would give the folder itself, while
  // "/a/b" gives "/a/", and the new name "c" makes "/a/c".
  const std::u16string target = FolderOf(path) + name;
  if (!platform::RenameFile(path, target)) {
    Tell(platform::FormatText(Str(u"errorrenamefolder"), name).c_str(), 1, 4);
    return;
  }
  RefreshAlbum();
}

// Accepts any index: -1 from an empty selection, one past the end, a folder or an unreadable file
// all end without a dialog.
void CSAlbumPhotoList::ShowProperty(int32_t index) {
  std::u16string path;
  {
    platform::CriticalLock g(m_lock);
    if (index < 0 || (size_t)index >= m_items.size()) return;
    auto* item = static_cast<CPhotoItem*>(m_items[(size_t)index]);
    if (item->m_type < 0) return;
    path = item->m_path;
  }
  ImageInfo info;
  if (!info.ReadFile(path.c_str())) return;
  CExifDlg dlg;
  // The dialog only points at |info|, which is declared before it and so outlives it.
  dlg.m_pInfo = &info;
  dlg.m_pszPath = path.c_str();
  if (dlg.Create()) dlg.DoModal();
}

void CSAlbumPhotoList::SelectAllPhotos() {
  {
    platform::CriticalLock g(m_lock);
    for (CListItem* li : m_items) {
      // Sets the flag both ways, so folders that were selected before lose their selection.
      li->m_selected = static_cast<CPhotoItem*>(li)->m_type >= 0;
      li->m_needsRedraw = 1;
    }
  }
  InvalidateRect(RECT{}, 1);
}

// Gives 1 once a drag was started and 0 when no photo is selected. Folders are never dragged out.
int CSAlbumPhotoList::DragOut() {
  const std::vector<std::u16string> paths = CollectSelectedPaths(0);
  if (paths.empty()) return 0;
  platform::StartFileDrag(paths);
  return 1;
}

// Fills |paths| with the photos in grid order and turns a grid index into a position among them.
// For a folder followed by photos a and b, index 2 gives 1. The result is -1 when |index| is not a
// photo.
int32_t CSAlbumPhotoList::CollectPhotoPaths(int32_t index, std::vector<std::u16string>* paths) {
  if (!paths) return -1;
  paths->clear();
  int32_t current = -1;
  platform::CriticalLock g(m_lock);
  for (size_t i = 0; i < m_items.size(); i++) {
    auto* item = static_cast<CPhotoItem*>(m_items[i]);
    if (item->m_type < 0) continue;
    if ((int32_t)i == index) current = (int32_t)paths->size();
    paths->emplace_back(item->m_path);
  }
  return current;
}

int CSAlbumPhotoList::Tell(const char16_t* text, int iconKind, int buttonKind) {
  return ShowMessage(text, iconKind, buttonKind);
}

void CSAlbumPhotoList::OpenRenameDialog(const std::vector<std::u16string>& photos) {
  CRenameDlg dlg;
  // Longer paths are cut to leave one unit of kPhotoPathUnits for the closing zero.
  for (const std::u16string& p : photos) dlg.m_entries.push_back(p.substr(0, kPhotoPathUnits - 1));
  dlg.m_format = kImageFileJpeg;
  if (dlg.Create()) dlg.DoModal();
}

// |name| is written only when the dialog ends with 1, so after a 0 the caller must not use it.
int CSAlbumPhotoList::AskFolderName(const std::u16string& caption, std::u16string* name) {
  CSStringDialog dlg;
  dlg.m_inputFilter = kEditFilterFileName;
  if (!dlg.Create(Str(u"renamefolder"), Str(u"renamefolder"), caption.c_str(), 31) || dlg.DoModal() != 1) return 0;
  *name = dlg.m_resultText;
  return 1;
}
