/*
 * Runs the album page: folder and search tabs on the left, a photo grid with a toolbar on the
 * right, and a preview that covers the page. OnCreate builds the parts, and later events arrive
 * through OnNotify, which hands them to OnToolbar, OnCommand, ActivateItem or a refresh. Commands
 * on photos are posted on to the grid, while the page handles view, sort, project and program
 * commands itself. On the folder tab the page lists the photos through FillGrid; on the search tab
 * the catalogue fills the same grid. UpdateToolbarState derives the enabled buttons from the
 * grid's selection.
 */
#include "album/AlbumPage.h"
#include "album/PhotoScanThread.h"
#include "album/SearchScopeDlg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>

#include "app/AppData.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "app/QuorvaneDlg.h"
#include "app/Registry.h"
#include "app/SettingsDlg.h"
#include "core/ByteStream.h"
#include "core/ImageCodec.h"
#include "core/QWDoc.h"
#include "platform/File.h"
#include "platform/Time.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/host/RenderWindow.h"
#include "ui/skin/SkinRenderer.h"

namespace {

const char16_t* Str(const char16_t* key) {
  const char16_t* s = LookupString(key);
  return s ? s : key;
}

// Keeps a text below the given number of units. With a limit of 32, a text of 32 or more becomes
// its first 29 units and "..", 31 in all, which leaves room for a terminator.
std::u16string Cut(const char16_t* key, size_t units) {
  std::u16string s = Str(key);
  if (s.size() >= units) s = s.substr(0, units - 3) + u"..";
  return s;
}

// Tool-bar items in the order they are added.
struct ToolItem {
  // Also the id that OnToolbar receives when the item is clicked.
  int32_t id;
  const char16_t* caption;
  const char16_t* tip;
  // Index of the item's picture in m_icons. UpdateToolbarToggles later replaces the pictures of
  // the sort and view mode items.
  int32_t cell;
};
// Null captions and tips are passed on as null and are not looked up as strings.
constexpr ToolItem kToolItems[] = {{kToolMenu, u"menu", nullptr, 0},
                                   {kToolView, u"AlbumView", nullptr, 1},
                                   {kToolEdit, u"devit", nullptr, 2},
                                   {kToolCutout, u"albumParvex", u"albumParvexTip", 14},
                                   {kToolBatch, u"Batchshort", u"BatchTool", 3},
                                   {kToolMulti, u"Multishort", u"Multishot", 11},
                                   {kToolBatchPrint, u"BatchPrintshort", u"Batchprint", 4},
                                   {kToolSort, nullptr, u"Sort", 8},
                                   {kToolViewMode, nullptr, u"ListSizeChange", 6}};

// Any mode other than details or big thumbnails gets the cell of normal thumbnails.
int32_t ViewModeCell(int32_t mode) { return mode == kListViewDetails ? 7 : mode == kListViewBigThumbnails ? 5 : 6; }

platform::CalendarTime CalendarOf(int64_t seconds) {
  platform::CalendarTime t;
  platform::FileTimeToCalendar(platform::FileTimeFromUnix(seconds), t);
  return t;
}

}  // namespace

// Decides from the number of selected photos and whether the first selected item is a project. A
// single selected project counts as one photo, so it can be edited but not viewed. Menu, sort and
// view mode are always enabled.
int ToolbarItemEnabled(int32_t item, int32_t photos, int firstIsProject) {
  switch (item) {
    case kToolView:
      return photos == 1 && !firstIsProject;
    case kToolEdit:
    case kToolCutout:
      return photos == 1;
    case kToolBatch:
    case kToolBatchPrint:
      return photos >= 1;
    case kToolMulti:
      return photos > 1;
    default:
      return 1;
  }
}

int AlbumCommandAvailable(int32_t command) {
  // This range holds the commands that OnCommand passes to the grid.
  if (command >= 101 && command <= 198) return 1;
  switch (command) {
    case CMD_ALBUM_PASTE:
      return 0;
    default:
      return 1;
  }
}

// The argument is unsigned so that one test covers everything: a stored 0 or 9, or a negative mode
// cast by SetViewMode, gives normal thumbnails.
int32_t ValidViewMode(uint32_t stored) {
  return stored >= 2 && stored <= 4 ? (int32_t)stored : kListViewThumbnails;
}

// Reads the leading property count and then the document block. The count is handed out before the
// block is read, so it and the document mean something only when the result is 1. Read errors
// thrown by the file end here as 0.
int ReadProjectFile(const std::u16string& path, CQWDoc* document, uint32_t* propertyCount) {
  if (!document) return 0;
  platform::File file;
  if (!file.Open(path, platform::File::ModeRead)) return 0;
  try {
    FileStream s(file);
    uint32_t count = 0;
    if (!s.ReadU32(count)) return 0;
    if (propertyCount) *propertyCount = count;
    return document->Serialize(s, 1, 1) ? 1 : 0;
  } catch (const platform::FileError&) {
    return 0;
  }
}

// Gives the folder above the one that an "up" item belongs to. "/home/x/.." has 10 units, so the
// search starts at index 6, the "x", and goes back to the slash at 5: the result is "/home".
// Starting there steps over the slash of "/.." itself.
std::u16string ParentOfUpItem(const std::u16string& itemPath) {
  std::u16string p = itemPath.size() >= 1023 ? itemPath.substr(0, 1021) + u".." : itemPath;
  if (p.size() < 4) return {};
  for (size_t i = p.size() - 4 + 1; i-- > 0;)
    if (p[i] == u'/' || p[i] == u'\\') return p.substr(0, std::max<size_t>(i, 1));
  return {};
}

// ---------------------------------------------------------------------------------------

CSAlbumPage::CSAlbumPage(const char16_t* title)
    : CSTabPage(title),
      m_folderPage(Cut(u"FolderTab", 32).c_str()),
      m_searchPage(Cut(u"SearchTab", 32).c_str()),
      m_grid(this) {
  m_kind |= kPageKindAlbum;
}

// The watch reports to this page, so it is stopped before the members go.
CSAlbumPage::~CSAlbumPage() { m_watch.Stop(); }

// Builds the page from the parts up and returns 0 at the first one that fails. The grid has to
// exist before the search page is given its address, and the icons have to be loaded before the
// toolbar items take their cells.
int CSAlbumPage::OnCreate() {
  if (!m_tabFrame.CreateFrame(this, nullptr, kAlbumTabFrameId, RECT{0, 0, kAlbumLeftWidth, 100}, 1)) return 0;
  AddChild(&m_tabFrame);
  // Set before the page joins the tab frame, so the folder page has a target for its listings from
  // the start.
  m_folderPage.m_listTarget = this;
  if (m_tabFrame.AddPage(&m_folderPage) < 0) return 0;
  if (m_tabFrame.AddPage(&m_searchPage) < 0) return 0;
  if (!m_grid.Create(this, nullptr, kAlbumGridId, RECT{kAlbumLeftWidth, kAlbumToolbarHeight, 400, 200}, 2)) return 0;
  AddChild(&m_grid);
  m_searchPage.m_pPhotoList = &m_grid;
  const std::u16string skin = GetSkinRenderer().SkinFolder();
  m_icons.Free();
  if (!m_icons.LoadStrip((skin + u"albumtools.png").c_str(), 32)) return 0;
  // Appended behind the cells of the first strip, whose numbers therefore stay the same.
  if (!m_icons.AppendFile((skin + u"message.png").c_str())) return 0;
  if (!m_toolbar.Create(this, nullptr, kAlbumToolbarId, RECT{kAlbumLeftWidth, 0, 400, kAlbumToolbarHeight}, 3))
    return 0;
  m_toolbar.m_layout = CPanelSprite::kLayoutStacked;
  for (const ToolItem& t : kToolItems) {
    // The two toggles are half as wide and high as the other buttons, so LayoutToolbar can stack
    // them in one column.
    const bool small = t.id == kToolSort || t.id == kToolViewMode;
    const RECT r{0, 0, small ? 35 : 70, small ? 35 : 70};
    if (!m_toolbar.AddItem(t.id, r, 1, t.caption ? Str(t.caption) : nullptr, t.tip ? Str(t.tip) : nullptr,
                           m_icons[t.cell], nullptr))
      return 0;
  }
  AddChild(&m_toolbar);
  if (!m_preview.Create(this, nullptr, kPreviewId, RECT{0, 0, 100, 100}, kPreviewZOrder)) return 0;
  // The preview covers the page when it is open, so it starts hidden. Closing it gives the focus
  // back to the grid.
  m_preview.ShowSprite(0);
  m_preview.m_returnFocus = &m_grid;
  AddChild(&m_preview);
  CSMenu* menus[] = {&m_albumMenu, &m_photoMenu, &m_systemMenu, &m_multiMenu};
  // Each menu gets its own id. The album menu lies one level below the others because the photo
  // and system menus open out of it.
  for (int i = 0; i < 4; i++)
    if (!menus[i]->Create(nullptr, m_renderWindow, kAlbumMenuId + i, RECT{0, 0, 100, 100}, kMenuZOrder + (i ? 1 : 0)))
      return 0;
  const int32_t sort = (int32_t)ReadRegDword(u"Album", u"Sort", 0);
  // A stored value outside 0 to 2 is ignored and the grid keeps its own order.
  if (sort >= 0 && sort <= 2 && sort != m_grid.SortMode()) {
    m_grid.SetSortMode(sort);
    m_grid.SortItems();
  }
  m_grid.SetViewMode(ValidViewMode(ReadRegDword(u"Album", u"ViewMode", 3)));
  if (!m_hintTip.Create(this, nullptr, kAlbumTipId, RECT{0, 0, 64, 16}, 171)) return 0;
  if (!m_hintTip.SetText(Str(u"selectoneimage"), 1024)) return 0;
  m_hintTip.ShowSprite(0);
  AddChild(&m_hintTip);
  UpdateToolbarToggles();
  UpdateToolbarState();
  // Started last, when everything a folder change would refresh already exists. Its result decides
  // whether the page was created.
  return m_watch.Start(this);
}

void CSAlbumPage::SetBounds(int32_t x, int32_t y, int32_t w, int32_t h) {
  CSTabPage::SetBounds(x, y, w, h);
  // Bounds can be set before OnCreate has made the children. The base class has stored them by
  // then, and there is nothing to lay out yet.
  if (!m_tabFrame.IsAlive()) return;
  m_tabFrame.SetBounds(0, 0, m_leftWidth, h);
  // Widths and heights are kept from going negative when the page is smaller than the left side or
  // the toolbar.
  m_grid.SetBounds(m_leftWidth, kAlbumToolbarHeight, std::max(0, w - m_leftWidth), std::max(0, h - kAlbumToolbarHeight));
  m_toolbar.SetBounds(m_leftWidth, 0, std::max(0, w - m_leftWidth), kAlbumToolbarHeight);
  LayoutToolbar();
  // A hidden preview is left alone, since OpenPreview passes it the current page size anyway.
  if (m_preview.m_visible.load()) m_preview.SetBounds(0, 0, w, h);
  UpdateToolbarState();
}

// Places the items for the current toolbar size, under the toolbar's lock because their rectangles
// are shared with its drawing.
void CSAlbumPage::LayoutToolbar() {
  const int32_t w = m_toolbar.Width(), h = m_toolbar.Height();
  std::lock_guard<std::recursive_mutex> g(m_toolbar.Lock());
  auto place = [&](int32_t id, RECT r) {
    if (PanelItem* item = m_toolbar.FindItem(id)) item->rect = r;
  };
  if (h + 100 < w) {
    // This is the order on screen, which differs from kToolItems: the cutout button comes third,
    // at x 140 to 210, before the edit button. The two toggles sit above each other at the right
    // edge.
    const int32_t order[] = {kToolMenu, kToolView, kToolCutout, kToolEdit, kToolBatch, kToolMulti, kToolBatchPrint};
    for (int i = 0; i < 7; i++) place(order[i], RECT{i * 70, 0, i * 70 + 70, 70});
    place(kToolSort, RECT{w - 35, 0, w, 35});
    place(kToolViewMode, RECT{w - 35, 35, w, 70});
  } else {
    place(kToolMenu, RECT{0, 0, 70, 35});
    place(kToolView, RECT{0, 35, 70, 70});
    place(kToolEdit, RECT{70, 0, 140, 70});
  }
  m_toolbar.m_fullRedraw = 1;
}

// Any current page other than the folder page counts as search, a null page included.
int CSAlbumPage::IsSearchTabShown() { return m_tabFrame.CurrentPage() != &m_folderPage; }

void CSAlbumPage::UpdateToolbarToggles() {
  m_toolbar.SetItemImage(kToolViewMode, m_icons[ViewModeCell(m_grid.ViewMode())]);
  // The clamp keeps the picture within cells 8 to 10, one for each sort order.
  const int32_t sort = std::clamp(m_grid.SortMode(), 0, 2);
  m_toolbar.SetItemImage(kToolSort, m_icons[8 + sort]);
}

void CSAlbumPage::UpdateToolbarState() {
  int32_t photos = 0;
  int firstIsProject = 0;
  {
    // The grid's lock covers the walk over its items and is released before the hint and the
    // toolbar are touched.
    std::lock_guard<std::recursive_mutex> g(m_grid.Lock());
    bool first = true;
    for (CListItem* item : m_grid.m_items) {
      if (!item->m_selected) continue;
      auto* p = static_cast<CPhotoItem*>(item);
      // The first selected item decides even if it is a folder, while folders are not counted as
      // photos.
      if (first) firstIsProject = p->m_type == kImageFileProject;
      first = false;
      if (!p->IsFolder()) photos++;
    }
  }
  // With no photo selected, a hint sized to its text plus 8 units appears at the grid's top left
  // corner.
  if (photos == 0) {
    const int32_t tw = m_hintTip.TextWidth() + 8, th = m_hintTip.TextHeight() + 8;
    m_hintTip.SetBounds(m_leftWidth, kAlbumToolbarHeight, tw, th);
    m_hintTip.ShowSprite(1);
  } else {
    m_hintTip.ShowSprite(0);
  }
  // Pairs each button with the command it starts. A button needs both a fitting selection and an
  // available command; 0 means that there is no command to ask about.
  const int32_t commands[][2] = {{kToolView, 0},
                                 {kToolEdit, kAlbumCommandEdit},
                                 {kToolCutout, kGridCommandCutout},
                                 {kToolBatch, kGridCommandBatch},
                                 {kToolMulti, CMD_MULTI_NR},
                                 {kToolBatchPrint, kGridCommandBatchPrint}};
  for (const auto& c : commands)
    m_toolbar.EnableItem(c[0], ToolbarItemEnabled(c[0], photos, firstIsProject) && (!c[1] || AlbumCommandAvailable(c[1])));
}

void CSAlbumPage::ShowBusy() {
  // Without a render window as host the call does nothing.
  if (auto* w = dynamic_cast<CRenderWindow*>(WindowHostOf(this))) {
    RECT r{};
    w->ShowBusy(&r);
  }
}

void CSAlbumPage::HideBusy() {
  if (auto* w = dynamic_cast<CRenderWindow*>(WindowHostOf(this))) w->HideBusy();
}

void CSAlbumPage::FillGrid(const std::u16string& folder, const std::vector<FolderPhotoEntry>& entries, int refresh) {
  // A refresh of the same folder keeps its items so that ReuseItem can take them up again. A
  // different folder starts from an empty grid.
  if (!refresh || folder != m_listedFolder) m_grid.RemoveAllItems();
  m_listedFolder = folder;
  // The order is fixed: BeginRefresh opens the round, ReuseItem claims or makes an item for each
  // entry, and FreeSpareItems drops those nobody claimed, such as deleted photos. Sorting comes
  // last, when the set is complete.
  m_grid.BeginRefresh();
  for (const FolderPhotoEntry& e : entries) m_grid.ReuseItem(e.type, e.path.c_str(), CalendarOf(e.modified));
  m_grid.FreeSpareItems();
  m_grid.SortItems();
  UpdateToolbarState();
}

void CSAlbumPage::ShowFolderEntries(const std::u16string& folder, const std::vector<FolderPhotoEntry>& entries) {
  FillGrid(folder, entries, 0);
}

void CSAlbumPage::RefreshList() {
  if (IsSearchTabShown()) return;  // the catalogue fills the grid itself
  CFolderNode* node = m_folderPage.CurrentNode();
  if (!node) return;
  const std::u16string folder = node->FullPath();
  std::vector<FolderPhotoEntry> entries;
  // The flag is true only for a folder below the top level of the tree, one whose parent is not
  // the hidden root.
  ListFolderForPhotos(folder, node->FolderParent() && node->FolderParent() != &m_folderPage.m_root, entries);
  // A folder that went away leaves the grid empty.
  FillGrid(folder, entries, 1);
  m_folderPage.RefreshCurrentNode();
}

void CSAlbumPage::ActivateItem(int32_t index, CListItem* listItem) {
  auto* item = static_cast<CPhotoItem*>(listItem);
  // The pointer came with a message, and the grid may have been refilled since then. It is read
  // only if the grid still has this item at this index.
  if (!item || index < 0 || m_grid.IndexOf(item) != index) return;
  if (item->IsFolder()) {
    // A folder item leads somewhere only while the folder tab is shown.
    if (IsSearchTabShown()) return;
    // A copy, because going to another folder refills the grid and can remove the item that holds
    // the path.
    const std::u16string path = item->m_path;
    const bool up = path.size() >= 3 && path.compare(path.size() - 3, 3, u"/..") == 0;
    const std::u16string target = up ? ParentOfUpItem(path) : path;
    if (!target.empty()) m_folderPage.GoToPath(target);
    return;
  }
  if (item->m_type == kImageFileProject) return;
  std::vector<std::u16string> paths;
  // Collects the photos of the grid and the place of the activated one among them. That place can
  // differ from index, and a negative one means there is nothing to show.
  const int32_t current = m_grid.CollectPhotoPaths(index, &paths);
  if (current < 0) return;
  m_preview.ClearPhotos();
  for (const std::u16string& p : paths) m_preview.AddPhoto(p);
  ShowBusy();
  // Selecting the photo may take a while, so the busy sign stays up until it returns and the
  // preview opens afterwards.
  m_preview.SelectPhoto(paths[(size_t)current]);
  HideBusy();
  OpenPreview(index);
}

void CSAlbumPage::OpenPreview(int32_t index) {
  // Stays empty if the item is no longer there.
  RECT start{0, 0, 0, 0};
  {
    std::lock_guard<std::recursive_mutex> g(m_grid.Lock());
    if (CListItem* item = m_grid.Item(index)) {
      const RECT gb = m_grid.Bounds();
      // Item positions count from the top of the scrolled content, so the scroll offset is taken
      // off and the grid's own position added. An item at y 500, scrolled by 300 in a grid that
      // starts at 70, lies at 270 on the page.
      const int32_t x = item->m_x + gb.left, y = item->m_y - m_grid.m_scrollY.load() + gb.top;
      start = RECT{x, y, x + item->m_cellWidth, y + item->m_cellHeight};
    }
  }
  const int32_t w = Width(), h = Height();
  RECT end = m_preview.FitRect(RECT{0, 0, w, h});
  // One unit larger on each side than the fitted picture: 100, 0, 500, 300 becomes 99, -1, 501,
  // 301.
  end = RECT{end.left - 1, end.top - 1, end.right + 1, end.bottom + 1};
  m_preview.Open(start, end, RECT{0, 0, w, h});
}

void CSAlbumPage::ShowAlbumMenu() {
  // The menus are built anew each time, so texts, check marks and languages are current. The old
  // contents must go first or the items would double.
  m_albumMenu.Destroy(0);
  m_photoMenu.Destroy(0);
  m_systemMenu.Destroy(0);
  m_grid.ShowPhotoMenu(&m_photoMenu);
  m_albumMenu.AppendItem(nullptr, CMD_ALBUM_PHOTO_MENU, Str(u"albumphotomenu"), nullptr, nullptr, 0, &m_photoMenu);
  m_systemMenu.AppendItem(nullptr, CMD_ABOUT, Str(u"menuAbout"));
  m_systemMenu.AppendItem(nullptr, CMD_HELP, Str(u"btnHelp"));
  m_systemMenu.AppendItem(nullptr, 0, nullptr);
  m_systemMenu.AppendItem(nullptr, CMD_LANGUAGE_DEFAULT, Str(u"menuLanguageDefault"));
  // Stops at the last id reserved for languages, so a long list cannot run into other commands.
  for (size_t i = 0; i < AppData.languages.size() && CMD_LANGUAGE_FIRST + (int32_t)i <= CMD_LANGUAGE_LAST; i++)
    m_systemMenu.AppendItem(nullptr, CMD_LANGUAGE_FIRST + (int32_t)i, AppData.languages[i].name);
  m_systemMenu.AppendItem(nullptr, 0, nullptr);
  m_systemMenu.AppendItem(nullptr, CMD_SKIN_DEFAULT, Str(u"menuDark"));
  m_systemMenu.AppendItem(nullptr, CMD_SKIN_BRIGHT, Str(u"menuBright"));
  m_systemMenu.AppendItem(nullptr, 0, nullptr);
  m_systemMenu.AppendItem(nullptr, CMD_SETTINGS, Str(u"menuSettings"));
  m_albumMenu.AppendItem(nullptr, CMD_ALBUM_SYSTEM_MENU, Str(u"albumsysmenu"), nullptr, nullptr, 0, &m_systemMenu);
  m_albumMenu.AppendItem(nullptr, 0, nullptr);
  m_albumMenu.AppendItem(nullptr, CMD_ALBUM_PASTE, Str(u"menuPasteEdit"));
  m_albumMenu.AppendItem(nullptr, CMD_ALBUM_OPEN_PROJECT, Str(u"menuLoadProj"));
  m_albumMenu.AppendItem(nullptr, 0, nullptr);
  m_albumMenu.AppendItem(nullptr, CMD_ALBUM_FOLDER_MODE, Str(u"menuFolderMode"));
  m_albumMenu.AppendItem(nullptr, CMD_ALBUM_SEARCH_MODE, Str(u"menuSearchMode"));
  m_albumMenu.AppendItem(nullptr, CMD_ALBUM_SEARCH_SCOPE, Str(u"menuSetSearchScope"));
  m_albumMenu.CheckItem(IsSearchTabShown() ? CMD_ALBUM_SEARCH_MODE : CMD_ALBUM_FOLDER_MODE, 1);
  m_albumMenu.AppendItem(nullptr, 0, nullptr);
  m_albumMenu.AppendItem(nullptr, CMD_ALBUM_VIEW_LIST, Str(u"menuViewList"));
  m_albumMenu.AppendItem(nullptr, CMD_ALBUM_VIEW_THUMB, Str(u"menuViewThumb"));
  m_albumMenu.AppendItem(nullptr, CMD_ALBUM_VIEW_THUMB_BIG, Str(u"menuViewThumbBig"));
  // The three view commands must follow the order of the view modes: details is offset 0, big
  // thumbnails offset 2. OnCommand turns the id back into a mode with the same sum.
  m_albumMenu.CheckItem(CMD_ALBUM_VIEW_LIST + m_grid.ViewMode() - kListViewDetails, 1);
  m_albumMenu.AppendItem(nullptr, 0, nullptr);
  m_albumMenu.AppendItem(nullptr, CMD_ALBUM_SORT_NAME, Str(u"menuSortName"));
  m_albumMenu.AppendItem(nullptr, CMD_ALBUM_SORT_DATE, Str(u"menuSortDate"));
  m_albumMenu.AppendItem(nullptr, CMD_ALBUM_SORT_MODIFIED, Str(u"menuSortModify"));
  m_albumMenu.CheckItem(CMD_ALBUM_SORT_NAME + std::clamp(m_grid.SortMode(), 0, 2), 1);
  m_albumMenu.AppendItem(nullptr, 0, nullptr);
  m_albumMenu.AppendItem(nullptr, CMD_EXIT, Str(u"menuExit"), nullptr, u"X");
  // Items are enabled after they have been added, because EnableItem looks them up by id.
  for (int32_t id : {CMD_ALBUM_PASTE, CMD_ALBUM_SEARCH_MODE, CMD_ALBUM_SEARCH_SCOPE})
    m_albumMenu.EnableItem(id, AlbumCommandAvailable(id));
  // The point lies just to the right of the menu button, which is 70 wide. The chosen command
  // comes back to this page.
  if (CWindowHost* w = WindowHostOf(this))
    w->TrackPopupMenu(&m_albumMenu, m_toolbar.ClientToWindowPoint(POINT{75, 35}), 1, 1, this);
}

void CSAlbumPage::ShowMultiShotMenu() {
  m_multiMenu.Destroy(0);
  m_multiMenu.AppendItem(nullptr, CMD_MULTI_NR, Str(u"menuMultiNr"));
  m_multiMenu.AppendItem(nullptr, CMD_MULTI_HDR, Str(u"menuMultiHDR"));
  m_multiMenu.AppendItem(nullptr, CMD_MULTI_3D, Str(u"menuMulti3D"));
  // All three are asked separately, so each can be switched off on its own.
  for (int32_t id : {CMD_MULTI_NR, CMD_MULTI_HDR, CMD_MULTI_3D}) m_multiMenu.EnableItem(id, AlbumCommandAvailable(id));
  if (CWindowHost* w = WindowHostOf(this))
    w->TrackPopupMenu(&m_multiMenu, m_toolbar.ClientToWindowPoint(POINT{280, 35}), 1, 1, this);
}

void CSAlbumPage::SetViewMode(int32_t mode) {
  // The cast sends negative modes through ValidViewMode as huge numbers, which become normal
  // thumbnails.
  m_grid.SetViewMode(ValidViewMode((uint32_t)mode));
  UpdateToolbarToggles();
}

void CSAlbumPage::SetSortOrder(int32_t order) {
  // An unknown order is dropped. A known one sorts the grid only if it differs from the current
  // one.
  if (order < 0 || order > 2) return;
  if (order != m_grid.SortMode()) {
    m_grid.SetSortMode(order);
    m_grid.SortItems();
  }
  UpdateToolbarToggles();
}

// Writes the two values that OnCreate reads back at the next start.
void CSAlbumPage::SaveViewSettings() {
  WriteRegDword(u"Album", u"Sort", (uint32_t)m_grid.SortMode());
  WriteRegDword(u"Album", u"ViewMode", (uint32_t)m_grid.ViewMode());
}

void CSAlbumPage::OnToolbar(int32_t id) {
  switch (id) {
    case kToolMenu:
      ShowAlbumMenu();
      break;
    case kToolView: {
      // The lock keeps the index and the item pointer in agreement while both are put into the
      // message. The message returns to this page and reaches ActivateItem, which checks the pair
      // again.
      std::lock_guard<std::recursive_mutex> g(m_grid.Lock());
      const int32_t first = m_grid.GetFirstSelected();
      if (first >= 0) PostSpriteMessage(this, SM_ITEM_ACTIVATED, (uint64_t)first, (int64_t)(intptr_t)m_grid.Item(first), this);
      break;
    }
    case kToolEdit:
      PostSpriteMessage(&m_grid, SM_MENU_COMMAND, kAlbumCommandEdit, 0, this);
      break;
    case kToolCutout:
    case kToolBatch:
    case kToolBatchPrint: {
      const int32_t command = id == kToolCutout ? kGridCommandCutout : id == kToolBatch ? kGridCommandBatch : kGridCommandBatchPrint;
      // Checked here as well, although the button is already disabled when the command is not
      // available.
      if (AlbumCommandAvailable(command)) PostSpriteMessage(&m_grid, SM_MENU_COMMAND, (uint64_t)command, 0, this);
      break;
    }
    case kToolMulti:
      ShowMultiShotMenu();
      break;
    case kToolSort:
      // Goes round through the orders: 0, 1, 2 and back to 0.
      SetSortOrder((m_grid.SortMode() + 1) % 3);
      SaveViewSettings();
      break;
    case kToolViewMode:
      // Goes round from details to thumbnails to big thumbnails and back to details.
      SetViewMode(m_grid.ViewMode() >= kListViewBigThumbnails ? kListViewDetails : m_grid.ViewMode() + 1);
      SaveViewSettings();
      break;
    default:
      break;
  }
}

void CSAlbumPage::OnCommand(int32_t id) {
  // These act on the selected photos, so the grid carries them out. They are posted, which lets
  // the current message finish first.
  if ((id >= 101 && id <= 198) || id == kAlbumCommandRefresh) {
    PostSpriteMessage(&m_grid, SM_MENU_COMMAND, (uint64_t)id, 0, this);
    return;
  }
  // Null when the main window is gone or of another type, so each use below tests it.
  auto* main = dynamic_cast<CQuorvaneDlg*>(g_mainWindow.load());
  switch (id) {
    case CMD_ALBUM_FOLDER_MODE:
      m_tabFrame.SelectPage(&m_folderPage, 0);
      break;
    case CMD_ALBUM_SEARCH_MODE:
      m_tabFrame.SelectPage(&m_searchPage, 0);
      break;
    case CMD_ALBUM_VIEW_LIST:
    case CMD_ALBUM_VIEW_THUMB:
    case CMD_ALBUM_VIEW_THUMB_BIG:
      SetViewMode(kListViewDetails + id - CMD_ALBUM_VIEW_LIST);
      break;
    case CMD_ALBUM_SORT_NAME:
    case CMD_ALBUM_SORT_DATE:
    case CMD_ALBUM_SORT_MODIFIED:
      SetSortOrder(id - CMD_ALBUM_SORT_NAME);
      break;
    case CMD_ALBUM_OPEN_PROJECT:
      OpenProjectFile();
      break;
    case CMD_MULTI_NR:
      MergeNoiseReduction();
      break;
    case CMD_MULTI_HDR:
      MergeHdr();
      break;
    case CMD_MULTI_3D:
      MakeStereoPair();
      break;
    case CMD_ALBUM_SEARCH_SCOPE: {
      CSearchScopeDlg dlg;
      // The configuration is written only after the dialog ended with OK.
      if (dlg.Create() && dlg.DoModal() == 1) WriteConfigFile();
      break;
    }
    case CMD_EXIT:
      if (main) main->EndDialog(2);
      break;
    case CMD_ABOUT:
      if (main) main->ShowAbout();
      break;
    case CMD_HELP:
      if (main) main->OpenHelp();
      break;
    case CMD_SETTINGS:
      ShowSettingsDialog();
      break;
    case CMD_SKIN_DEFAULT:
      SetSkin(nullptr);
      break;
    case CMD_SKIN_BRIGHT:
      SetSkin(u"bright");
      break;
    case CMD_LANGUAGE_DEFAULT:
      ChangeLanguage(u"");
      break;
    default:
      // The id must lie in the reserved range and also name a language in the list.
      if (id >= CMD_LANGUAGE_FIRST && id <= CMD_LANGUAGE_LAST &&
          (size_t)(id - CMD_LANGUAGE_FIRST) < AppData.languages.size())
        ChangeLanguage(AppData.languages[(size_t)(id - CMD_LANGUAGE_FIRST)].name);
      break;
  }
}

int CSAlbumPage::OpenProjectFile() {
  FileDialogRequest request;
  request.filter = u"*.qwoc|*.qwoc|";
  request.defaultExtension = u"qwoc";
  request.name = u"*.qwoc";
  request.callerKey = u"OpenProject";
  std::vector<std::u16string> paths;
  // Cancelling the dialog and an empty choice both end with 0 and open nothing.
  if (!ShowOpenFileDialog(request, &paths) || paths.empty()) return 0;
  return OpenProjectPath(paths.front());
}

int CSAlbumPage::OpenProjectPath(const std::u16string& path) {
  CQWDoc document;
  uint32_t properties = 0;
  if (!ReadProjectFile(path, &document, &properties)) return 0;
  auto* main = dynamic_cast<CQuorvaneDlg*>(g_mainWindow.load());
  if (!main) return 0;
  // The document lives on this function's stack, so the editor page must take what it needs during
  // this call.
  main->OpenInEditorPage(document.path, kOpenDocument, &document, kActionUsual);
  if (properties) {
    if (CSEditPage* page = main->GetCurrentEditPage()) {
      // The EXIF items follow the document block.
      platform::File file;
      // ReadProjectFile has closed its file, so the file is opened again. Count and document are
      // read into throwaway variables merely to move the stream to where the items begin.
      CQWDoc skip;
      uint32_t count = 0;
      if (file.Open(path, platform::File::ModeRead)) {
        try {
          FileStream s(file);
          // The document is already open at this point, so a failure to read the items leaves it
          // open without them and the result is still 1.
          if (s.ReadU32(count) && skip.Serialize(s, 1, 1)) (void)page->m_imageInfo.SerializeItems(s, 1);
        } catch (const platform::FileError&) {
        }
      }
    }
  }
  return 1;
}

int CSAlbumPage::Draw(uint32_t) {
  // The canvas is cleared only for a full redraw and only if it exists; otherwise nothing was
  // drawn, which the 0 reports.
  if (!m_fullRedraw.load() || m_canvas.IsEmpty()) return 0;
  std::memset(m_canvas.data, 0, m_canvas.byteSize);
  return 1;
}

void CSAlbumPage::Destroy(int flag) {
  // The two pages lose their links to this page and its grid first, and the watch is stopped, so
  // none of them can reach parts that are being taken down below.
  m_folderPage.m_listTarget = nullptr;
  m_searchPage.m_pPhotoList = nullptr;
  m_watch.Stop();
  for (CSMenu* m : {&m_albumMenu, &m_photoMenu, &m_systemMenu, &m_multiMenu}) m->Destroy(1);
  m_icons.Free();
  CSTabPage::Destroy(flag);
}

int CSAlbumPage::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    case SM_MENU_COMMAND:
      // Photo commands end here. Other menu commands are carried out too, but then also go on to
      // the base class.
      if (msg.wParam >= 101 && msg.wParam <= 198) {
        OnCommand((int32_t)msg.wParam);
        return 1;
      }
      OnCommand((int32_t)msg.wParam);
      break;
    case SM_SCAN_STATE:
      // The scan reports to the album page; the trees are the search page's.
      m_searchPage.OnNotify(msg);
      return 1;
    case SM_TAB_CHANGED:
      // Coming back to the folder tab lists the folder again, because the search may have filled
      // the shared grid with other photos.
      if (reinterpret_cast<CSprite*>(msg.lParam) == &m_folderPage) RefreshList();
      break;
    case SM_ITEM_CLICKED:
      // A click can change the selection, and the buttons and the hint depend on it.
      UpdateToolbarState();
      break;
    case SM_ITEM_ACTIVATED:
      ActivateItem((int32_t)msg.wParam, reinterpret_cast<CListItem*>(msg.lParam));
      break;
    case SM_PANEL_ITEM_CLICKED:
      OnToolbar((int32_t)msg.wParam);
      break;
    case SM_FOLDER_CHANGED: {
      // While a folder chosen in the tree waits for its selection message, a refresh would
      // select the old folder again; the new folder is listed afresh anyway.
      CTreeNode* chosen = m_folderPage.m_tree.GetSelectedNode();
      if (!chosen || chosen == m_folderPage.CurrentNode()) m_folderPage.RefreshAfterChange();
      UpdateToolbarState();
      break;
    }
    default:
      break;
  }
  return CSTabPage::OnNotify(msg);
}
