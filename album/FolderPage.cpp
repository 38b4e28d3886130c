/*
 * Runs the album's folder page, from building the tree of roots to filling the photo list for the
 * chosen folder. Buttons, the favourites menu and the path bar lead to GoToPath, which lists and
 * opens the nodes on the way and selects the target in the tree. The tree's selection message then
 * comes back through OnNotify to SetCurrentFolder, which updates the history, path bar, buttons
 * and photo list. The tree's rows, the path bar and m_current point at nodes owned by m_root, so
 * these pointers have to go before nodes are deleted. Draw runs on the render thread and hands the
 * drive check over by a posted message.
 */
#include "album/FolderPage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "album/FavManageDlg.h"
#include "app/AppData.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "core/ImageCodec.h"
#include "platform/ClipboardFiles.h"
#include "platform/FolderListing.h"
#include "platform/Mounts.h"
#include "platform/Text.h"
#include "ui/dialogs/ShowMessage.h"
#include "ui/dialogs/StringDialog.h"
#include "ui/host/RenderWindow.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// A key without a text is returned itself, so callers get a string that can be shown instead of
// null.
const char16_t* Str(const char16_t* key) {
  const char16_t* s = LookupString(key);
  return s ? s : key;
}

// The result has at most units - 1 units, which leaves room for a terminator. With units 2048, a
// path of 2046 units stays whole, while one of 2047 or more becomes its first 2045 units and two
// dots. The subtraction needs units to be at least 3.
std::u16string CutText(const std::u16string& s, size_t units) {
  if (s.size() < units - 1) return s;
  return s.substr(0, units - 3) + u"..";
}

// Final slashes go first, since otherwise the part after the last slash would be empty: "/a/b/"
// gives "b". A text without a slash comes back as it is.
std::u16string BaseName(const std::u16string& path) {
  std::u16string p = path;
  while (p.size() > 1 && p.back() == u'/') p.pop_back();
  const size_t slash = p.find_last_of(u'/');
  return slash == std::u16string::npos ? p : p.substr(slash + 1);
}

}  // namespace

int ListFolderForPhotos(const std::u16string& folder, int hasParent, std::vector<FolderPhotoEntry>& out) {
  // Emptied before the read, so a folder that cannot be read leaves no entries of an earlier one.
  out.clear();
  std::vector<FolderListItem> items;
  if (!ReadFolderItems(folder, items)) return 0;
  if (hasParent) {
    // The parent of the listed folder: "<folder>.." as the listing has it.
    FolderPhotoEntry up;
    // The names are appended without a separator, which is why the folder must end in '/': "/a/"
    // gives "/a/.." here and "/a/x.png" below.
    up.path = folder + u"..";
    up.type = -2;
    out.push_back(std::move(up));
  }
  for (const FolderListItem& item : items) {
    if (item.name.empty() || item.name[0] == u'.') continue;
    FolderPhotoEntry e;
    e.path = folder + item.name;
    e.modified = item.modified;
    if (item.isDirectory) {
      e.type = -2;
    } else {
      e.type = GetImageFileType(item.name.c_str());
      if (e.type == kImageFileOther) continue;
    }
    out.push_back(std::move(e));
  }
  return 1;
}

void UpdateFolderHistory(std::vector<std::u16string>& history, int32_t& index, const std::u16string& path) {
  const int32_t n = (int32_t)history.size();
  // Back and forward reach this as ordinary selections, so a match with a neighbour is what tells
  // a step through the history from a new visit. With A, B, C and index 2, choosing B sets index
  // 1; choosing D then drops C and gives A, B, D with index 2. The entry before is tested first,
  // so in A, B, A at index 1 choosing A goes to index 0.
  if (index >= 1 && index - 1 < n && history[(size_t)index - 1] == path) {
    index--;
  } else if (index >= 0 && index < n - 1 && history[(size_t)index + 1] == path) {
    index++;
  } else if (index >= 0 && n >= 1 && history.back() == path) {
    index = n - 1;
  } else if (index >= 0 && index < n && history[(size_t)index] == path) {
    // Unchanged.
  } else {
    if (index != -1 && index + 1 < n) history.erase(history.begin() + index + 1, history.end());
    history.push_back(CutText(path, 2048));
    index = (int32_t)history.size() - 1;
  }
}

std::u16string FolderBadgeText(const CFolderNode* node) {
  if (!node || node->m_kind != kFolderKindFolder || node->m_imageCount < 1) return {};
  if (node->m_imageCount >= 100) return u"+";
  const std::string s = std::to_string(node->m_imageCount);
  return std::u16string(s.begin(), s.end());
}

// ---------------------------------------------------------------------------------------
// The tree

void CSFolderTree::DrawItemOverlay(int32_t row, int32_t rowTop) {
  if (row < 0 || row >= (int32_t)m_rows.size()) return;
  const TreeRow& r = m_rows[(size_t)row];
  const std::u16string badge = FolderBadgeText(static_cast<const CFolderNode*>(r.node));
  if (badge.empty()) return;
  SkinRenderer& skin = GetSkinRenderer();
  uint32_t color = skin.ThemeColor(5);
  // Each character advances 5 pixels, so a two-digit badge starts 3 pixels further left to stay
  // roughly centred where a single character would be.
  int32_t x = r.expanderEnd + (badge.size() == 1 ? 6 : 3);
  for (char16_t c : badge) {
    // The pictures are indexed by digit value, with the plus sign after them at 10: the badge "42"
    // draws pictures 4 and 2.
    const int cell = c == u'+' ? 10 : c - u'0';
    if (cell >= 0 && cell < skin.smallDigits.Count())
      BlendImageColored(m_canvas, *skin.smallDigits[cell], x, rowTop + 7, color, nullptr);
    x += 5;
  }
}

// Tracks the row under a drag. It returns 1 just when the pointer has come onto a different valid
// row; staying on the same row, or being over the scroll bar, gives 0.
int CSFolderTree::CanDropFiles(POINT pt) {
  const RECT b = Bounds();
  int32_t row = -1;
  if (!(m_scrollBar.m_visible.load() && pt.x >= (b.right - b.left) - kTreeScrollBarWidth)) row = RowFromPoint(pt);
  // The exchange stores the new row and yields the old one in one step, so the tree is redrawn on
  // a change of row and not on each mouse move.
  const int32_t old = m_dropRow.exchange(row);
  if (old != row) {
    m_hoveredRow = row;
    m_fullRedraw = 1;
    InvalidateRect(RECT{}, 1);
  }
  return old != row && row >= 0 ? 1 : 0;
}

int CSFolderTree::DropPictures(const std::vector<std::u16string>& files, const std::u16string& target,
                               std::vector<std::u16string>* skipped) {
  std::vector<std::u16string> pictures;
  // The type is judged from the name, so a folder called "x.jpg" has to be excluded by a separate
  // test.
  for (const std::u16string& f : files)
    if (GetImageFileType(f.c_str()) != kImageFileOther && !IsExistingFolder(f)) pictures.push_back(f);
  if (pictures.empty()) return 0;
  std::u16string folder = target;
  if (folder.empty() || folder.back() != u'/') folder.push_back(u'/');
  // Decided once, from the first picture, and used for the whole drop.
  const int move = BothOnFixedDrives(pictures.front(), folder);
  int done = 0;
  for (const std::u16string& f : pictures) {
    const std::u16string name = BaseName(f);
    const std::u16string to = folder + name;
    // A picture dropped on the folder it is already in is passed over and does not count as
    // skipped.
    if (to == f) continue;
    struct stat st;
    // lstat does not follow links, so a link whose target is gone still counts as a taken name.
    if (::lstat(platform::ToSystemPath(to).c_str(), &st) == 0) {
      if (skipped) skipped->push_back(name);
      continue;
    }
    // If the move or copy fails and the name exists by then, it was taken after the check above
    // and is reported like the others. Other failures just leave the count as it is.
    if (move ? platform::MovePathNoReplace(f, to) : platform::CopyPathNoReplace(f, to)) done++;
    else if (skipped && ::lstat(platform::ToSystemPath(to).c_str(), &st) == 0) skipped->push_back(name);
  }
  return done;
}

void CSFolderTree::OnDropFiles(POINT pt, const std::vector<std::u16string>& files) {
  // Forgetting the hovered row makes the next drag see its first row as a change.
  m_dropRow = -1;
  const RECT b = Bounds();
  if (m_scrollBar.m_visible.load() && pt.x >= (b.right - b.left) - kTreeScrollBarWidth) return;
  const int32_t row = RowFromPoint(pt);
  if (row < 0) return;
  const TreeRow r = Row(row);
  if (!r.node) return;
  const std::u16string target = static_cast<CFolderNode*>(r.node)->FullPath();
  std::vector<std::u16string> skipped;
  DropPictures(files, target, &skipped);
  if (!skipped.empty()) {
    std::u16string text = Str(u"dropExists");
    for (const std::u16string& s : skipped) text += u"\n" + s;
    ShowMessage(text.c_str(), 1, 4);
  }
}

std::u16string CSFolderTag::GetNodeText(CTreeNode* node) {
  auto* f = static_cast<CFolderNode*>(node);
  std::u16string p = f ? f->m_path.substr(0, 127) : std::u16string();
  // The size test keeps a lone "/" as it is, while "usb/" is shown as "usb". An empty path becomes
  // a single space, so the text is not empty.
  if (p.size() > 1 && p.back() == u'/') p.pop_back();
  return p.empty() ? std::u16string(u" ") : p;
}

// ---------------------------------------------------------------------------------------
// The page

CSFolderPage::CSFolderPage(const char16_t* title) : CSTabPage(title) {}

// The nodes are cleared while m_tag is still alive, so its pointer to one of them is dropped
// first.
CSFolderPage::~CSFolderPage() {
  m_tag.m_current = nullptr;
  m_root.Clear();
}

int CSFolderPage::OnCreate() {
  if (!m_tree.Create(this, nullptr, kFolderTreeId, RECT{0, 23, 100, 100}, 1)) return 0;
  AddChild(&m_tree);
  // The tip column holds text keys; null leaves the button's tip unset.
  struct Btn {
    CSButton* button;
    int32_t id;
    const char16_t* picture;
    const char16_t* tip;
  } buttons[] = {{&m_back, kFolderBackId, u"prev.png", nullptr},
                 {&m_forward, kFolderForwardId, u"next.png", nullptr},
                 {&m_up, kFolderUpId, u"up.png", nullptr},
                 {&m_favourites, kFolderFavouritesId, u"fav.png", u"favtip"},
                 {&m_newFolder, kFolderNewFolderId, u"newfolder.png", u"newfolder"}};
  for (const Btn& b : buttons) {
    if (!b.button->Create(this, nullptr, b.id, RECT{0, 0, 20, 20}, 2, nullptr, b.picture, 0)) return 0;
    if (b.tip) CopyTextCut(b.button->m_tipText, 128, Str(b.tip));
    AddChild(b.button);
  }
  if (!m_tag.Create(this, nullptr, kFolderTagId, RECT{2, 80, 98, 100}, 2)) return 0;
  // The path bar stays hidden until SetCurrentFolder has a folder to show in it.
  m_tag.ShowSprite(0);
  AddChild(&m_tag);
  // The menu gets no parent and is not added as a child, so Destroy has to take it down
  // separately.
  if (!m_favMenu.Create(nullptr, m_renderWindow, kFolderMenuId, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;
  UpdateButtons();
  return 1;
}

void CSFolderPage::SetBounds(int32_t x, int32_t y, int32_t w, int32_t h) {
  CSTabPage::SetBounds(x, y, w, h);
  // A size can be set before OnCreate has made the controls; there is nothing to place then.
  if (!m_back.IsAlive()) return;
  m_back.SetBounds(0, 0, 20, 20);
  m_forward.SetBounds(20, 0, 20, 20);
  m_up.SetBounds(45, 0, 20, 20);
  m_newFolder.SetBounds(w - 40, 0, 20, 20);
  m_favourites.SetBounds(w - 20, 0, 20, 20);
  // The heights match the lines that Draw paints. For h = 400 the tree covers 23 to 378, the lower
  // line is at row 379 and the path bar starts at 380.
  m_tree.SetBounds(0, 23, w, std::max(0, h - 45));
  m_tag.SetBounds(2, h - 20, std::max(0, w - 4), 20);
}

int CSFolderPage::Draw(uint32_t tick) {
  // A full redraw returns early with 1, so the drive check below waits for a frame that has
  // nothing to paint.
  if (m_fullRedraw.load() && !m_canvas.IsEmpty()) {
    std::memset(m_canvas.data, 0, m_canvas.byteSize);
    const int32_t w = m_canvas.width, h = m_canvas.height;
    for (int32_t row : {21, h - 21}) {
      if (row < 0 || row >= h) continue;
      uint32_t* p = reinterpret_cast<uint32_t*>(m_canvas.Row(row));
      for (int32_t x = 0; x < w; x++) p[x] = 0xFF505050u;
    }
    return 1;
  }
  // The drive check: noticed here on the render thread, carried out on the window thread.
  const uint32_t last = m_lastDriveCheck.load();
  // Zero means that no time was taken yet, so a tick of 0 is stored as 1. The unsigned difference
  // stays right when the tick counter wraps. The exchange comes last in the condition, so the flag
  // is set just when a message is about to be posted.
  if (last == 0) {
    m_lastDriveCheck = tick ? tick : 1;
  } else if (tick - last > kDriveCheckIntervalMs && m_icons.Count() > 0 && !m_driveCheckPosted.exchange(1)) {
    m_lastDriveCheck = tick;
    // The flag keeps a second check from being queued until OnNotify has taken the first. When
    // posting fails no message will clear it, so it is cleared here and a later interval tries
    // again.
    if (!PostSpriteMessage(this, SM_CHECK_DRIVES, 0, 0, this)) m_driveCheckPosted = 0;
  }
  return 0;
}

// Drops the pointers to nodes first, then the rows under the tree's lock, and then the nodes, so
// that a reader holding that lock does not meet a deleted node.
void CSFolderPage::Destroy(int flag) {
  m_tag.m_current = nullptr;
  m_tagNode = nullptr;
  m_current = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(m_tree.Lock());
    m_tree.m_rows.clear();
    m_tree.m_root = nullptr;
  }
  m_root.Clear();
  m_icons.Free();
  m_favMenu.Destroy(1);
  CSTabPage::Destroy(flag);
}

FolderRootSource CSFolderPage::RootSource() {
  std::vector<std::pair<std::u16string, std::u16string>> favourites;
  // The records are fixed arrays, so the search for the terminator is bounded by the array's end:
  // 32 units for the name and 1024 for the path.
  for (const FavouriteFolder& f : AppData.favourites)
    favourites.emplace_back(std::u16string(f.name, std::find(f.name, f.name + 32, u'\0')),
                            std::u16string(f.path, std::find(f.path, f.path + 1024, u'\0')));
  return MachineFolderRoots(Str(u"Desktop"), Str(u"Documents"), Str(u"Pictures"), std::move(favourites));
}

// Both callers clear the history first, so UpdateButtons turns back and forward off as well. With
// m_current null, the next selected node is not mistaken for the one already shown.
void CSFolderPage::ResetTree() {
  m_tag.m_current = nullptr;
  m_tag.m_listedParent = nullptr;
  m_tagNode = nullptr;
  m_tag.Rebuild();
  m_current = nullptr;
  UpdateButtons();
  m_tree.SetRoot(&m_root);
}

int CSFolderPage::InitFolderTree() {
  const std::u16string icons = std::u16string(GetSkinRenderer().SkinFolder()) + u"foldertree.png";
  m_icons.Free();
  if (!m_icons.LoadStrip(icons.c_str(), kFolderIconCell) || m_icons.Count() < 8) return 0;
  m_tree.m_expandedIcon = m_icons[kFolderIconExpanded];
  m_tree.m_collapsedIcon = m_icons[kFolderIconCollapsed];
  WriteLogLine("Init Root Folder");
  {
    std::lock_guard<std::recursive_mutex> g(m_tree.Lock());
    // The rows point at the nodes of m_root, so they are dropped before the roots are built again.
    m_tree.m_rows.clear();
  }
  BuildFolderRoots(&m_root, &m_icons, 0, RootSource());
  m_history.clear();
  m_historyIndex = -1;
  ResetTree();
  WriteLogLine("Goto Path");
  const std::u16string last(AppData.lastAlbumFolder, std::find(AppData.lastAlbumFolder, AppData.lastAlbumFolder + 1024, u'\0'));
  // A last folder that is gone is no error: the page starts without a selection and the result is
  // still 1.
  if (!last.empty()) GoToPath(last);
  WriteLogLine("Folder Init over");
  return 1;
}

// Clears and rebuilds the rows under one hold of the lock, so readers do not see them half built.
// A null node leaves selecting to the caller, who must do it after this call because it needs the
// new rows.
void CSFolderPage::RebuildAndSelect(CFolderNode* node, int scroll) {
  {
    std::lock_guard<std::recursive_mutex> g(m_tree.Lock());
    m_tree.m_rows.clear();
    m_tree.BuildRows(&m_root);
    m_tree.m_fullRedraw = 1;
  }
  m_tree.UpdateScrollBar();
  m_tree.InvalidateRect(RECT{}, 1);
  if (node) m_tree.SelectNode(node, scroll);
}

int CSFolderPage::GoToPath(const std::u16string& path) {
  if (!IsExistingFolder(path)) return 0;
  WriteLogLine("Path check OK");
  CFolderNode* root = FindRootForPath(&m_root, path);
  if (!root) return 0;
  CFolderNode* found = root;
  // A root path at least as long as the wanted one means the root itself is meant. "/usb" is
  // shorter than the root "/usb/" and selects it, while "/usb/a" is longer and is searched for
  // below the root.
  if (root->FullPath().size() < path.size()) {
    found = FindNodeForPath(root, path, &m_icons);
    if (!found) return 0;
  }
  // Opens every ancestor below m_root so that the target gets a row; the target itself is not
  // opened. Children not yet listed are listed one level down, so that the tree knows which of the
  // new rows can be expanded.
  for (CFolderNode* a = found->FolderParent(); a && a != &m_root; a = a->FolderParent()) {
    a->m_expanded = 1;
    for (size_t i = 0; i < a->m_children.size(); i++)
      if (a->Child(i)->m_children.empty() && !a->Child(i)->m_listed) ListFolderNode(a->Child(i), &m_icons);
  }
  RebuildAndSelect(found, 1);
  WriteLogLine("Path Go to OK");
  return 1;
}

// Marks a 90 by 90 square around the page's centre, in window coordinates. Without a render window
// as host it does nothing.
void CSFolderPage::ShowBusy() {
  if (auto* w = dynamic_cast<CRenderWindow*>(WindowHostOf(this))) {
    const POINT c = ClientToWindowPoint(POINT{Width() / 2, Height() / 2});
    RECT r{c.x - 45, c.y - 45, c.x + 45, c.y + 45};
    w->ShowBusy(&r);
  }
}

void CSFolderPage::HideBusy() {
  if (auto* w = dynamic_cast<CRenderWindow*>(WindowHostOf(this))) w->HideBusy();
}

void CSFolderPage::SetCurrentFolder(CFolderNode* node) {
  // Choosing the current node again reads nothing, which is why RefreshAfterChange refreshes the
  // photo list itself.
  if (node == m_current) return;
  if (!node) {
    m_current = nullptr;
    if (m_tag.m_visible.load()) m_tag.ShowSprite(0);
    UpdateButtons();
    return;
  }
  m_current = node;
  const std::u16string path = CutText(node->FullPath(), 2048);
  if (m_listTarget) m_listTarget->WatchFolder(path);
  ShowBusy();
  // Must come before UpdateButtons, which takes the state of back and forward from the index set
  // here.
  UpdateFolderHistory(m_history, m_historyIndex, path);
  if (m_tagNode != node) {
    m_tagNode = node;
    m_tag.m_current = node;
    m_tag.Rebuild();
  }
  m_tag.ShowSprite(1);
  UpdateButtons();
  std::vector<FolderPhotoEntry> entries;
  // Nodes directly under m_root get no ".." entry, so the photo list does not lead above a root.
  // If the read fails, the entries stay empty and the target still receives the folder.
  ListFolderForPhotos(path, node->FolderParent() && node->FolderParent() != &m_root, entries);
  if (m_listTarget) m_listTarget->ShowFolderEntries(path, entries);
  CopyTextCut(AppData.lastAlbumFolder, 1024, path);
  HideBusy();
}

void CSFolderPage::UpdateButtons() {
  if (!m_back.IsAlive()) return;
  const int32_t n = (int32_t)m_history.size(), i = m_historyIndex;
  m_back.EnableFaded(i > 0);
  m_forward.EnableFaded(i != -1 && i < n - 1);
  // A root's parent is the hidden m_root, which is no folder to go to, so up is off there.
  m_up.EnableFaded(m_current && m_current->FolderParent() && m_current->FolderParent() != &m_root);
  m_favourites.EnableFaded(m_current != nullptr);
  m_newFolder.EnableFaded(1);
}

void CSFolderPage::OnButton(int32_t id) {
  const int32_t n = (int32_t)m_history.size(), i = m_historyIndex;
  switch (id) {
    // The index is not moved here: UpdateFolderHistory does it once the folder is selected, so a
    // failed GoToPath leaves the history as it was.
    case kFolderBackId:
      if (i >= 1 && i <= n && !m_history[(size_t)i - 1].empty()) GoToPath(m_history[(size_t)i - 1]);
      break;
    case kFolderForwardId:
      if (i + 1 < n && !m_history[(size_t)i + 1].empty()) GoToPath(m_history[(size_t)i + 1]);
      break;
    case kFolderUpId:
      if (m_current && m_current->FolderParent() && m_current->FolderParent() != &m_root)
        GoToPath(m_current->FolderParent()->FullPath());
      break;
    case kFolderFavouritesId:
      // Without favourites there is nothing to pick or manage, so the button goes straight to
      // adding one.
      if (AppData.favourites.empty()) AddFavourite();
      else ShowFavouritesMenu();
      break;
    case kFolderNewFolderId:
      NewFolder();
      break;
    default:
      break;
  }
}

// The menu is filled anew each time it opens, so added, renamed and deleted favourites show. Each
// one's command is 103 plus its index, which OnNotify turns back: 105 is the favourite at index 2.
void CSFolderPage::ShowFavouritesMenu() {
  m_favMenu.Destroy(0);
  m_favMenu.AppendItem(nullptr, kFavAddCommand, Str(u"AddFav"));
  m_favMenu.AppendItem(nullptr, kFavManageCommand, Str(u"ManagementFav"));
  m_favMenu.AppendItem(nullptr, 0, nullptr);
  for (size_t i = 0; i < AppData.favourites.size(); i++)
    m_favMenu.AppendItem(nullptr, kFavFirstCommand + (int32_t)i, AppData.favourites[i].name);
  if (CWindowHost* w = WindowHostOf(this)) {
    const RECT b = m_favourites.Bounds();
    w->TrackPopupMenu(&m_favMenu, ClientToWindowPoint(POINT{b.right, b.top}), 1, 1, this);
  }
}

void CSFolderPage::PlaceDialog(int32_t* x, int32_t* y) {
  const POINT p = ClientToWindowPoint(POINT{Width(), 20});
  *x = p.x;
  *y = p.y;
}

int CSFolderPage::AddFavouriteNamed(const std::u16string& name) {
  if (!m_current) return 0;
  const std::u16string path = m_current->FullPath();
  if (path.size() > kMaxFavouritePathUnits) return 0;
  for (const FavouriteFolder& f : AppData.favourites) {
    const std::u16string other(f.path, std::find(f.path, f.path + 1024, u'\0'));
    // Without regard to case, as the user sees the names.
    if (other.size() == path.size() &&
        std::equal(other.begin(), other.end(), path.begin(), [](char16_t a, char16_t b) {
          // Only A to Z are folded; other letters have to match exactly.
          auto low = [](char16_t c) { return c >= u'A' && c <= u'Z' ? (char16_t)(c + 32) : c; };
          return low(a) == low(b);
        }))
      return 0;
  }
  if (AppData.favourites.size() >= (size_t)kMaxFavourites) return 0;
  FavouriteFolder f{};
  // A name of up to 30 units stays whole; one of 31 becomes 29 units and two dots, which still
  // leaves room for the terminator in 32.
  CopyTextCut(f.name, 32, name.size() > 30 ? name.substr(0, 29) + u".." : name);
  CopyTextCut(f.path, 1024, path);
  AppData.favourites.push_back(f);
  return 1;
}

void CSFolderPage::AddFavourite() {
  if (!m_current) return;
  char16_t buffer[40] = {};
  // The folder's own name is offered as the default. Adding changes only AppData; the tree is not
  // rebuilt here.
  CopyTextCut(buffer, 32, m_current->Text() ? m_current->Text() : u"");
  int32_t x = 0, y = 0;
  PlaceDialog(&x, &y);
  if (InputString(buffer, 31, Str(u"AddFav2"), Str(u"AddFavTip"), x, y)) AddFavouriteNamed(buffer);
}

void CSFolderPage::ManageFavourites() {
  CFavManageDlg dlg;
  if (dlg.Create()) dlg.DoModal();
}

// A '/' would reach beyond the current folder, and a zero unit would end the path early in a
// system call.
int CSFolderPage::MakeNewFolder(const std::u16string& name) {
  if (!m_current || name.empty() || name == u"." || name == u".." || name.find(u'/') != std::u16string::npos ||
      name.find(u'\0') != std::u16string::npos)
    return 0;
  return platform::MakeFolder(m_current->FullPath() + name);
}

void CSFolderPage::NewFolder() {
  if (!m_current) return;
  char16_t buffer[40] = {};
  int32_t x = 0, y = 0;
  PlaceDialog(&x, &y);
  if (!InputString(buffer, 31, Str(u"New folder"), Str(u"New Folder Tip"), x, y)) return;
  MakeNewFolder(buffer);
  // Runs whether or not the folder could be made, so the list and tree show what is on disk.
  RefreshAfterChange();
}

// Expects m_expanded to hold the new state already. Opening lists children that have none of their
// own yet, one level ahead of what is visible.
void CSFolderPage::OnRowToggled(CFolderNode* node) {
  if (!node) return;
  ShowBusy();
  CTreeNode* select = m_tree.GetSelectedNode();
  if (node->m_expanded) {
    for (size_t i = 0; i < node->m_children.size(); i++)
      if (node->Child(i)->m_children.empty()) ListFolderNode(node->Child(i), &m_icons);
  } else {
    // Closing hides the rows below the node, so a selection among them moves up to the node. With
    // c selected in a/b/c, closing a walks from c to b, finds a as the parent and selects a.
    for (CTreeNode* a = select; a; a = a->m_parent)
      if (a->m_parent == node) {
        select = node;
        break;
      }
  }
  RebuildAndSelect(nullptr, 0);
  if (select) m_tree.SelectNode(select, 0);
  HideBusy();
}

void CSFolderPage::RefreshCurrentNode() {
  if (!m_current) return;
  {
    // The page's lock is taken before the tree's; code that needs both should keep this order. The
    // rows are dropped before their nodes are listed again.
    std::lock_guard<std::recursive_mutex> g(Lock());
    std::lock_guard<std::recursive_mutex> t(m_tree.Lock());
    m_tree.m_rows.clear();
    ListFolderNode(m_current, &m_icons);
  }
  CFolderNode* current = m_current;
  RebuildAndSelect(nullptr, 0);
  m_tree.SelectNode(current, 0);
}

void CSFolderPage::RefreshAfterChange() {
  if (m_listTarget) m_listTarget->RefreshFolderList();
  RefreshCurrentNode();
}

std::vector<platform::MountInfo> CSFolderPage::CurrentMounts() { return platform::ListMounts(); }

void CSFolderPage::RefreshDrives(const std::vector<platform::MountInfo>& mounts) {
  // An empty table counts as a failed read; going on would remove every drive root.
  if (m_icons.Count() == 0 || mounts.empty()) return;
  bool changed = false;
  std::vector<CFolderNode*> gone;
  for (size_t i = 0; i < m_root.m_children.size(); i++) {
    CFolderNode* r = m_root.Child(i);
    // Special folders and favourites do not depend on the mount table and stay.
    if (r->m_kind == kFolderKindFolder) continue;
    bool present = false;
    for (const platform::MountInfo& m : mounts) present |= platform::MountRootFolder(m) == r->m_path;
    if (!present) gone.push_back(r);
  }
  std::vector<CFolderNode*> added;
  for (const platform::MountInfo& m : mounts) {
    // Just removable mounts are added while running, whereas any drive root is dropped once its
    // mount is gone.
    if (m.kind != kFolderKindRemovable) continue;
    const std::u16string folder = platform::MountRootFolder(m);
    bool known = false;
    for (CTreeNode* c : m_root.m_children) known |= static_cast<CFolderNode*>(c)->m_path == folder;
    if (known) continue;
    if (CFolderNode* n = MakeDriveNode(m, &m_icons)) added.push_back(n);
  }
  if (gone.empty() && added.empty()) return;
  changed = true;
  // Taken as text because the node it comes from may be deleted below.
  const std::u16string current = CurrentPath();
  // Nothing may point into the nodes while they go.
  m_tag.m_current = nullptr;
  m_tag.m_listedParent = nullptr;
  m_tagNode = nullptr;
  m_tag.Rebuild();
  m_current = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(m_tree.Lock());
    m_tree.m_rows.clear();
    for (CFolderNode* r : gone) {
      // Taken out of m_root before it is deleted, so the root does not keep a pointer to a freed
      // node.
      m_root.m_children.erase(std::find(m_root.m_children.begin(), m_root.m_children.end(), r));
      r->Clear();
      delete r;
    }
    for (CFolderNode* n : added) {
      n->m_parent = &m_root;
      m_root.m_children.push_back(n);
      ListFolderNode(n, &m_icons);
    }
  }
  if (changed) {
    m_history.clear();
    m_historyIndex = -1;
    ResetTree();
    // If the folder went with its drive, GoToPath returns 0 and the page stays without a current
    // folder.
    if (!current.empty()) GoToPath(current);
  }
}

int CSFolderPage::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    case SM_BUTTON_CLICKED:
      OnButton((int32_t)msg.wParam);
      break;
    case SM_ROW_TOGGLED:
      if (msg.sender == &m_tree) OnRowToggled(reinterpret_cast<CFolderNode*>(msg.lParam));
      break;
    case SM_SELECTION_CHANGED:
      if (msg.sender == &m_tree) SetCurrentFolder(static_cast<CFolderNode*>(m_tree.GetSelectedNode()));
      break;
    case SM_TREE_BACK:
      OnButton(kFolderBackId);
      break;
    case SM_MENU_COMMAND: {
      const int32_t id = (int32_t)msg.wParam;
      if (id == kFavAddCommand) AddFavourite();
      else if (id == kFavManageCommand) ManageFavourites();
      else if (id >= kFavFirstCommand && (size_t)(id - kFavFirstCommand) < AppData.favourites.size()) {
        const FavouriteFolder& f = AppData.favourites[(size_t)(id - kFavFirstCommand)];
        const std::u16string folder(f.path, std::find(f.path, f.path + 1024, u'\0'));
        if (!folder.empty()) GoToPath(folder);
      }
      break;
    }
    case SM_PATH_CHILD_CHOSEN:
      if (auto* n = reinterpret_cast<CFolderNode*>(msg.lParam)) GoToPath(n->FullPath());
      break;
    case SM_CHECK_DRIVES:
      // Cleared before the work, so that Draw may post the next check.
      m_driveCheckPosted = 0;
      RefreshDrives(CurrentMounts());
      break;
    default:
      break;
  }
  // The base page sees each message too, including those handled above.
  return CSTabPage::OnNotify(msg);
}
