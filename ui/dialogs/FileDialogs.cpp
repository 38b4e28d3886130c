/*
 * Runs the modal open, save and folder dialogs and hands the chosen paths back to the caller.
 * Navigate sets the current folder and gives a job to a reader thread; the thread reads and sorts
 * the entries, then posts SM_FOLDER_READ, and OnNotify takes the result into m_read, from which
 * ShowEntries fills the list. Each job carries a generation number, and a result is shown just
 * when its number is still the current one. Selections put names in the name field, and Accept
 * turns that field or the chosen row into a new navigation, a warning or an answer. Choose stores
 * the answer, which RunFileDialog copies out after the modal loop.
 */
#include "ui/dialogs/FileDialogs.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/KeyCodes.h"
#include "platform/Mounts.h"
#include "platform/Text.h"
#include "platform/Time.h"
#include "ui/ToolkitHooks.h"
#include "ui/controls/CheckBox.h"
#include "ui/controls/EditSprite.h"
#include "ui/controls/StaticText.h"
#include "ui/dialogs/FileDialogSprite.h"
#include "ui/dialogs/MessageDlg.h"
#include "ui/dialogs/StringDialog.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

constexpr int kIconWarning = 2;
constexpr int kIconError = 3;
// Menu command ids are this base plus the filter's index; OnNotify subtracts it again.
constexpr int32_t kFilterCommandBase = 100;

// Weights of 3, 6 and 1 add up to 10, so a neutral colour keeps its value: 200, 200, 200 gives
// 200.
int GreyOf(uint32_t c) { return (3 * ColorR(c) + 6 * ColorG(c) + ColorB(c)) / 10; }

// Blends |grey| through the coverage in byte |channel| of |text| (2: a rendered text, 3: a
// picture's alpha) at (x, y), cut at |right|.
void BlitText(ImageBGRA8& canvas, const ImageBGRA8& text, int32_t x, int32_t y, int32_t right, int grey,
              int channel = 2) {
  // The caller's limit and the canvas edge both hold, so a long text stops at its column and
  // nothing is written past a line's end.
  right = std::min(right, canvas.width);
  for (int32_t line = std::max(0, y); line < std::min(canvas.height, y + text.height); line++) {
    const uint8_t* s = text.Pixel(0, line - y);
    uint8_t* d = canvas.Row(line);
    for (int32_t i = 0; i < text.width; i++, s += 4) {
      const int32_t dx = x + i;
      if (dx >= right) break;
      // Columns left of the canvas are skipped, not ended at, since later ones may still fall
      // inside it.
      if (dx < 0) continue;
      const int t = s[channel];
      uint8_t* p = d + dx * 4;
      for (int c = 0; c < 3; c++) p[c] = (uint8_t)((p[c] * (256 - t) + t * grey) / 256);
      // The pixel's alpha rises to the coverage but is not lowered, so text stays visible on a
      // transparent canvas and an opaque one stays opaque.
      if (t > p[3]) p[3] = (uint8_t)t;
    }
  }
}

std::u16string Trimmed(std::u16string_view s) {
  while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
  return std::u16string(s);
}

// Judged by the name's ending alone, case ignored; it decides which icon a row gets and does not
// affect what can be opened.
bool IsPictureName(std::u16string_view name) {
  static const char16_t* kExt[] = {u"*.jpg", u"*.jpeg", u"*.png", u"*.tif", u"*.tiff", u"*.bmp", u"*.gif",
                                   u"*.dng", u"*.cr2",  u"*.cr3", u"*.nef", u"*.arw",  u"*.raf", u"*.orf",
                                   u"*.rw2", u"*.pef",  u"*.psd", u"*.webp", u"*.heic", u"*.tga", u"*.pcx"};
  for (const char16_t* e : kExt)
    if (MatchesPattern(e, name)) return true;
  return false;
}

int Warn(const std::u16string& text, int icon = kIconWarning) { return ShowMessage(text.c_str(), icon, kMessageOk); }

std::u16string Text(const char16_t* key) { return DialogTextOf(key); }

}  // namespace

// ---------------------------------------------------------------------------------------
// The file list

CSFileList::~CSFileList() { ClearItems(); }

// Rows point at the nodes under m_top, so they go first. All of it happens under the lock because
// these vectors share one index and must change together.
void CSFileList::ClearItems() {
  platform::CriticalLock g(m_lock);
  m_rows.clear();
  m_top.Clear();
  m_entries.clear();
  m_marked.clear();
  m_cells.clear();
}

// The base class is shut down first, while the rows and nodes it refers to still exist.
void CSFileList::Destroy(int flag) {
  CSTree::Destroy(flag);
  ClearItems();
}

// Nodes are built before the lock is taken, so the list is held just for the exchange. Afterwards
// m_rows, m_entries, m_marked and m_cells have the same length and order, which DrawItem and
// ChosenRows rely on when they use one row number for them.
void CSFileList::SetEntries(const std::vector<platform::FolderEntry>& entries, const ImageList* icons) {
  std::vector<CTreeNode*> nodes;
  nodes.reserve(entries.size());
  for (const platform::FolderEntry& e : entries) {
    auto* node = new CTreeNode(DisplayName(e.name).c_str());
    // The icon is borrowed from the caller's ImageList, which therefore has to outlive these rows.
    if (icons) node->m_icon = icons->Get(e.isDirectory ? kFdFolder : IsPictureName(e.name) ? kFdPicture : kFdFile);
    node->m_parent = nullptr;
    nodes.push_back(node);
  }
  {
    platform::CriticalLock g(m_lock);
    m_rows.clear();
    m_top.Clear();
    m_top.m_children = std::move(nodes);
    m_entries = entries;
    m_marked.assign(entries.size(), 0);
    m_cells.clear();
    m_cells.resize(entries.size());
    // Rows are made here and their texts when drawn: a large folder fills without a pause.
    m_rows.reserve(m_top.m_children.size());
    for (CTreeNode* n : m_top.m_children) {
      TreeRow r;
      r.node = n;
      m_rows.push_back(r);
    }
    m_root = &m_top;
    // Row numbers from the previous folder mean nothing here, so selection, scroll position and
    // the anchor for Shift clicks start over.
    m_selectedRow = -1;
    m_scrollOffset = 0;
    m_anchor = -1;
  }
  m_fullRedraw = 1;
  UpdateScrollBar();
}

// Row numbers come out in ascending order, whatever the order of the clicks. The lone selected row
// counts just when no mark is set, and the result is empty when there is neither.
std::vector<int32_t> CSFileList::ChosenRows() {
  std::vector<int32_t> rows;
  platform::CriticalLock g(m_lock);
  for (size_t i = 0; i < m_marked.size(); i++)
    if (m_marked[i]) rows.push_back((int32_t)i);
  const int32_t sel = m_selectedRow.load();
  if (rows.empty() && sel >= 0 && sel < (int32_t)m_entries.size()) rows.push_back(sel);
  return rows;
}

void CSFileList::OnLButtonDown(POINT pt, uint32_t flags) {
  // Kept for the release: the keys held when the button went down decide what the click does, even
  // if they are let go before the button comes up.
  m_pressFlags = flags;
  CSTree::OnLButtonDown(pt, flags);
}

void CSFileList::OnLButtonUp(POINT pt, uint32_t flags) {
  // A press that moved kTreeClickSlop or more in either direction is a drag and leaves the marks
  // alone.
  const bool click = m_pressed && std::abs(pt.x - m_pressPoint.x) < kTreeClickSlop &&
                     std::abs(pt.y - m_pressPoint.y) < kTreeClickSlop;
  const int32_t row = RowFromPoint(pt);
  if (click && row >= 0) {
    platform::CriticalLock g(m_lock);
    const int32_t sel = m_selectedRow.load();
    if (m_multiple && (m_pressFlags & platform::MK_CONTROL)) {
      // The first Ctrl click takes the selected row along: with m_selectedRow at 2 and no marks,
      // Ctrl on row 5 marks 2 and 5. Ctrl on row 2 itself sets its mark here and the toggle below
      // removes it again.
      if (sel >= 0 && sel < (int32_t)m_marked.size() && std::find(m_marked.begin(), m_marked.end(), 1) == m_marked.end())
        m_marked[(size_t)sel] = 1;
      m_marked[(size_t)row] ^= 1;
      m_anchor = row;
    } else if (m_multiple && (m_pressFlags & platform::MK_SHIFT) && (m_anchor >= 0 || sel >= 0)) {
      // The anchor is not moved, so repeated Shift clicks stretch from the same row: from anchor
      // 3, row 6 marks 3 to 6, and row 1 after that marks 1 to 3.
      const int32_t from = m_anchor >= 0 ? m_anchor : sel;
      std::fill(m_marked.begin(), m_marked.end(), 0);
      for (int32_t i = std::min(from, row); i <= std::max(from, row); i++) m_marked[(size_t)i] = 1;
    } else {
      // A plain click drops the marks, so ChosenRows falls back to the single selected row.
      std::fill(m_marked.begin(), m_marked.end(), 0);
      m_anchor = row;
    }
    m_fullRedraw = 1;
  }
  // Called after the marks are settled, so a notification sent from the base class finds them up
  // to date through ChosenRows.
  CSTree::OnLButtonUp(pt, flags);
}

// Returns 1 for a row number outside the list or a row below the canvas, and 0 for the rest,
// including rows scrolled off the top. Texts and cells are rendered on the first visit and kept,
// so later draws just copy them.
int CSFileList::DrawItem(int32_t index) {
  if (index < 0 || index >= (int32_t)m_rows.size()) return 1;
  const int32_t rh = m_rowHeight.load();
  const int32_t rowTop = index * rh - m_scrollOffset.load();
  const int32_t ch = m_canvas.height, cw = m_canvas.width;
  if (rowTop >= ch) return 1;
  if (rowTop + rh <= 0) return 0;
  TreeRow& row = m_rows[(size_t)index];
  row.rowStart = 0;
  CTreeNode* node = row.node;
  // The selected row is left out here, so a row both marked and selected gets no second band from
  // this code.
  if (m_marked[(size_t)index] && m_selectedRow.load() != index) DrawRowHighlight(index * rh, 90, rh);
  SkinRenderer& skin = GetSkinRenderer();
  const int grey = GreyOf(skin.ThemeColor(0));
  const int dim = GreyOf(skin.ThemeColor(1));
  const int32_t pad = Pad();
  // On the highlight band the accent-coloured folder icon and the dimmer grey of sizes and
  // dates would sink: both take the text's grey there.
  const bool highlighted = m_selectedRow.load() == index || m_marked[(size_t)index];
  int32_t x = pad;
  if (node->m_icon && !node->m_icon->IsEmpty()) {
    const int32_t iconTop = rowTop + (rh - node->m_icon->height) / 2;
    // Channel 3 uses the icon's alpha as a stencil, so its shape is painted in the text's grey and
    // its own colours are dropped.
    if (highlighted) BlitText(m_canvas, *node->m_icon, x, iconTop, cw, grey, 3);
    else BlendImage(m_canvas, *node->m_icon, x, iconTop, 1, nullptr, 256);
    x += node->m_icon->width + pad;
  }
  // The skin's mutex guards the renderer and is taken just when a text is still to be rendered.
  if (node->m_textImage.IsEmpty()) {
    std::lock_guard<std::recursive_mutex> s(skin.Mutex());
    if (!skin.RenderText(node->m_text ? node->m_text.get() : u"", &node->m_textImage)) return 0;
  }
  row.textLeft = x;
  // The stored position is held at 0 or more, while the drawing below uses the true one, so that a
  // row partly scrolled off the top is cut and not pushed down.
  row.textTop = std::max(0, rowTop + (rh - node->m_textImage.height) / 2);
  BlitText(m_canvas, node->m_textImage, x, rowTop + (rh - node->m_textImage.height) / 2, SizeColumn() - pad, grey);
  const platform::FolderEntry& e = m_entries[(size_t)index];
  auto& cells = m_cells[(size_t)index];
  // A null pointer means not rendered yet. The pair is set even if a text comes out empty, so it
  // is not tried again at each draw; a folder's size cell stays empty on purpose.
  if (!cells) {
    cells.reset(new ImageBGRA8[2]);
    std::lock_guard<std::recursive_mutex> s(skin.Mutex());
    if (!e.isDirectory) skin.RenderText(FormatFileSize(e.size).c_str(), &cells[0]);
    skin.RenderText(FormatFileTime(e.modified).c_str(), &cells[1]);
  }
  const int32_t scroll = m_scrollBar.m_visible.load() ? kTreeScrollBarWidth : 0;
  const int cellGrey = highlighted ? grey : dim;
  // Sizes end at one x so that their digits line up. With a width of 1000 and rows of 24, Pad is
  // 4, the date column starts at 760 and sizes end at 748.
  if (!cells[0].IsEmpty())
    BlitText(m_canvas, cells[0], SizeRight() - cells[0].width, rowTop + (rh - cells[0].height) / 2, DateColumn(),
             cellGrey);
  if (!cells[1].IsEmpty())
    BlitText(m_canvas, cells[1], DateColumn() + pad, rowTop + (rh - cells[1].height) / 2, cw - scroll, cellGrey);
  return 0;
}

// ---------------------------------------------------------------------------------------
// The dialog

CSFileDialog::CSFileDialog(Kind kind, FileDialogRequest& request) : m_kind(kind), m_request(request) {}

// The reader's function holds this, so the thread is stopped before anything it uses goes away.
// After that the window is told to forget the sprite, and the icons are freed.
CSFileDialog::~CSFileDialog() {
  StopReader();
  if (m_renderWindow) m_renderWindow->ForgetSprite(this);
  platform::CriticalLock g(m_lock);
  m_icons.Free();
}

// One thread serves all navigations. It sleeps in GetMessage, takes the job out of m_pending,
// reads it and leaves it in m_done. Until then the window thread touches nothing of the job but
// its atomic cancel flag; once it is in m_done the reader does not touch its entries again.
void CSFileDialog::StartReader() {
  m_reader.Start([this](platform::Thread& t) {
    platform::ThreadMessage msg;
    while (t.GetMessage(msg)) {
      std::shared_ptr<ReadJob> job = m_pending.With([](std::shared_ptr<ReadJob>& p) { return std::exchange(p, nullptr); });
      // Quick navigations overwrite m_pending but post a message each, so a later message can find
      // the slot already emptied.
      if (!job) continue;
      job->ok = platform::ReadFolderEntries(job->folder, job->entries, &job->cancel);
      // A cancelled read may hold part of a folder, so it is dropped without a message.
      if (job->cancel.load()) continue;
      // Sorted here, off the window thread; the filter only leaves rows out.
      if (job->ok) job->entries = FilterAndSort(std::move(job->entries), nullptr, true, false);
      m_done.With([&](std::shared_ptr<ReadJob>& d) { d = job; });
      // The result is stored before the message is posted, so the handler can find it.
      PostSpriteMessage(this, SM_FOLDER_READ, job->generation, 0, this);
    }
  });
}

void CSFileDialog::StopReader() {
  // Cancelling first tells a read in progress to give up before the thread is asked to stop.
  if (m_running) m_running->cancel = true;
  m_reader.Stop();
}

void CSFileDialog::Destroy(int flag) {
  // The reader posts to this dialog, so it ends before the dialog is taken down.
  StopReader();
  m_filterMenu.Destroy(1);
  CDialogSprite::Destroy(flag);
}

int CSFileDialog::Create() {
  RECT r{};
  if (!CDialogSprite::Create(m_kind == kFolder ? kFolderDialogTemplate : kFileDialogTemplate, &r)) return 0;
  const char16_t* own = m_kind == kOpen ? u"dlgOpenTitle" : m_kind == kSave ? u"dlgSaveTitle" : u"dlgFolderTitle";
  CopyStringCut(m_caption, 256, DialogTextOf(m_request.title.empty() ? own : m_request.title.c_str()));
  if (!RenderCaption()) return 0;
  {
    platform::CriticalLock g(m_lock);
    const char16_t* path = GetSkinRenderer().MakeFilePath(GetSkinRenderer().BasicFolder(), u"filedlgicons.png");
    if (!path || !path[0] || !m_icons.LoadStrip(path, 16)) m_icons.Free();  // rows without icons
  }
  // The template's controls with these ids just mark places: each is hidden and the real sprite is
  // created over the same rectangle, its id raised by 10000, so 1203 becomes 11203. A template
  // lacking one of them makes Create fail.
  const auto place = [&](int32_t id, CSprite& s) {
    CDialogControl* holder = GetControl(id);
    if (!holder) return 0;
    const RECT b = holder->Bounds();
    holder->ShowSprite(0);
    if (!s.Create(this, m_renderWindow, id + 10000, b, 3)) return 0;
    s.SetBounds(b.left, b.top, RectWidth(b), RectHeight(b));
    AddChild(&s);
    return 1;
  };
  if (!place(kFileListId, m_list) || !place(kFilePlacesId, m_places) || !place(kFilePathBarId, m_pathBar)) return 0;
  if (!m_filterMenu.Create(nullptr, m_renderWindow, kFileFilterId + 10000, RECT{0, 0, 100, 100}, kMenuZOrder)) return 0;
  // Rows follow the text's height, so they grow with the resolution.
  ImageBGRA8 probe;
  // Used when the probe text cannot be rendered; it gives rows of 24.
  int32_t textHeight = 16;
  {
    SkinRenderer& skin = GetSkinRenderer();
    std::lock_guard<std::recursive_mutex> s(skin.Mutex());
    if (skin.RenderText(u"Ag", &probe)) textHeight = probe.height;
  }
  probe.Free();
  // One and a half text heights, but at least 20: a text of 20 gives 30, one of 12 would give 18
  // and gets 20.
  const int32_t rh = std::max(20, textHeight + textHeight / 2);
  m_list.m_rowHeight = rh;
  m_places.m_rowHeight = rh;
  // Saving and choosing a folder have one answer, so a request for multiple selection counts just
  // when opening.
  m_list.m_multiple = m_kind == kOpen && m_request.multiple;
  m_list.m_clickWave = 0;
  m_places.m_clickWave = 0;
  // Expanders always shown: the places are a folder tree, and hidden ones left a blank gap.
  m_places.m_restAlpha = m_places.m_hoverAlpha.load();
  return 1;
}

// Null when there are no filters, which FilterAndSort takes as letting all files through. The
// pointer leads into m_filters and holds until that vector is filled anew.
const FileFilter* CSFileDialog::CurrentFilter() const {
  return m_filterIndex >= 0 && m_filterIndex < (int32_t)m_filters.size() ? &m_filters[(size_t)m_filterIndex] : nullptr;
}

// The caller's extension wins over the filter's. A filter such as "*.*" yields an empty one, and
// then nothing is appended to a typed name.
std::u16string CSFileDialog::DefaultExtension() const {
  if (!m_request.defaultExtension.empty()) return m_request.defaultExtension;
  const FileFilter* f = CurrentFilter();
  return f ? FirstExtension(*f) : std::u16string();
}

int CSFileDialog::OnInitDialog() {
  m_filters = ParseFileFilters(m_request.filter);
  // An index out of range is moved to the nearest filter: 5 with three filters becomes 2. The
  // inner max keeps the upper bound at 0 when there are none.
  m_filterIndex = std::clamp(m_request.filterIndex, 0, std::max(0, (int32_t)m_filters.size() - 1));
  if (auto* ok = dynamic_cast<CSButton*>(GetControl(1)))
    ok->SetCaption(DialogTextOf(m_kind == kOpen ? u"dlgOpen" : m_kind == kSave ? u"dlgSave" : u"dlgChoose"));
  if (auto* filter = dynamic_cast<CSButton*>(GetControl(kFileFilterId))) {
    if (m_filters.empty()) filter->ShowSprite(0);
    else {
      filter->m_dropDownArrow = 1;
      filter->m_fitCaption = 1;
      filter->SetCaption(m_filters[(size_t)m_filterIndex].label.c_str());
    }
  }
  if (m_kind == kOpen)
    if (CDialogControl* c = GetControl(kFileNewFolderId)) c->ShowSprite(0);
  // Only folders are listed in this form and their size cells are empty, so the heading goes too.
  if (m_kind == kFolder)
    if (CDialogControl* c = GetControl(kFileColumnIds[1])) c->ShowSprite(0);
  // Headings over the list's columns.
  // Headings over the list's columns: the size heading right-aligned like the sizes, the
  // others where their column's text begins.
  const RECT lb = m_list.Bounds();
  const int32_t pad = m_list.Pad();
  for (int i = 0; i < 3; i++) {
    auto* c = dynamic_cast<CSStaticText*>(GetControl(kFileColumnIds[i]));
    if (!c) continue;
    const RECT b = c->Bounds();
    int32_t textWidth = 0;
    {
      platform::CriticalLock g(c->m_lock);
      // The heading's width is that of its rendered text, read under the control's own lock.
      textWidth = c->m_textImage.width;
    }
    if (i == 0) c->SetBounds(lb.left + pad, b.top, m_list.SizeColumn() - 2 * pad, RectHeight(b));
    // Placed by its right edge: the text ends at SizeRight, where DrawItem ends the sizes.
    if (i == 1 && textWidth > 0) c->SetBounds(lb.left + m_list.SizeRight() - textWidth, b.top, textWidth + 1, RectHeight(b));
    if (i == 2) c->SetBounds(lb.left + m_list.DateColumn() + pad, b.top, RectWidth(b), RectHeight(b));
  }
  if (CSprite* edit = GetControl(kFileNameId); edit && m_kind == kSave) SetTypedName(m_request.name);
  BuildPlaces();
  // Started before the first Navigate below, which posts a message to it.
  StartReader();

  std::u16string start;
  ToolkitHooks* hooks = g_toolkitHooks.load();
  // Candidates are tried in order, and one that is not an existing directory is passed over: the
  // folder remembered for this caller, the request's folder, the user's Pictures, then home.
  if (hooks && !m_request.callerKey.empty()) start = hooks->LastDialogFolder(m_request.callerKey);
  if (start.empty() || !platform::IsDirectory(start)) start = m_request.folder;
  if (start.empty() || !platform::IsDirectory(start)) start = platform::UserDirectory(platform::UserFolder::Pictures);
  if (!platform::IsDirectory(start)) start = platform::HomeFolder();
  Navigate(ResolveTypedPath(start, u"/", platform::HomeFolder()));
  return 1;
}

void CSFileDialog::SetInitialFocus() {
  CWindowHost* window = WindowHostOf(this);
  if (CDialogControl* edit = GetControl(kFileNameId); edit && window) window->SetFocusSprite(edit, 0);
}

std::u16string CSFileDialog::TypedName() {
  auto* edit = dynamic_cast<CEditSprite*>(GetControl(kFileNameId));
  const char16_t* t = edit ? edit->GetText() : nullptr;
  return t ? std::u16string(t) : std::u16string();
}

// Forgets the exact names behind the field. A caller that has them must set m_fieldRaw after this
// call, since setting it before would lose it. The text is kept so that Accept can tell whether
// the user has edited the field.
void CSFileDialog::SetTypedName(const std::u16string& text) {
  if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(kFileNameId))) {
    edit->SetText(text.c_str());
    edit->ClearSelection();
  }
  m_fieldRaw.clear();
  m_fieldText = text;
}

void CSFileDialog::SetStatus(const std::u16string& text) {
  m_status = text;
  if (auto* s = dynamic_cast<CSStaticText*>(GetControl(kFileStatusId))) s->SetText(text.c_str());
}

// ---- places and the folder tree

void CSFileDialog::BuildPlaces() {
  // Node addresses are the keys of m_placePaths, so nodes and paths are cleared together.
  m_placeRoot.Clear();
  m_placePaths.clear();
  const auto add = [&](const std::u16string& text, const std::u16string& path, int icon) {
    // Places that do not exist on this machine get no row.
    if (path.empty() || !platform::IsDirectory(path)) return;
    auto* node = new CTreeNode(text.c_str(), m_icons.Get(icon));
    node->m_parent = nullptr;  // places start at the pane's edge, not one level in
    // One empty child until the node is opened, so it shows an expander.
    auto* later = new CTreeNode(u"");
    later->m_parent = node;
    // Sort key 1 marks the placeholder; FillPlaceChildren looks for it to know that the folder has
    // not been read.
    later->m_sortKey = 1;
    node->m_children.push_back(later);
    m_placeRoot.m_children.push_back(node);
    // The closing slash is needed because FillPlaceChildren appends child names directly to this
    // path.
    m_placePaths[node] = WithSlash(path);
  };
  const std::u16string home = platform::HomeFolder();
  add(Text(u"dlgPlaceHome"), home, kFdHome);
  const struct {
    platform::UserFolder which;
    const char16_t* key;
    int icon;
  } kUser[] = {{platform::UserFolder::Pictures, u"dlgPlacePictures", kFdPictures},
               {platform::UserFolder::Desktop, u"dlgPlaceDesktop", kFdDesktop},
               {platform::UserFolder::Documents, u"dlgPlaceDocuments", kFdDocuments},
               {platform::UserFolder::Downloads, u"dlgPlaceDownloads", kFdDownloads}};
  for (const auto& u : kUser) {
    const std::u16string f = platform::UserDirectory(u.which);
    // A user folder that is the home folder itself would show as a second home row. Both sides go
    // through WithSlash so that a closing slash makes no difference.
    if (WithSlash(f) != WithSlash(home)) add(Text(u.key), f, u.icon);
  }
  for (const platform::MountInfo& m : platform::ListMounts()) {
    // The drive's label comes first; without one the root gets its own text, and other mounts show
    // the last part of their mount point.
    std::u16string text = !m.label.empty() ? m.label
                          : m.mountPoint == u"/" ? Text(u"dlgPlaceRoot")
                                                 : DisplayName(platform::NameOf(m.mountPoint));
    // Fixed drives other than the root are shown only where users keep files.
    if (!m.removable && m.mountPoint != u"/" && m.mountPoint.rfind(u"/home", 0) != 0 && m.mountPoint.rfind(u"/srv", 0) != 0)
      continue;
    add(text, m.mountPoint, m.removable ? kFdRemovable : kFdDrive);
  }
  if (ToolkitHooks* hooks = g_toolkitHooks.load())
    for (const std::u16string& f : hooks->RememberedDialogFolders())
      add(DisplayName(platform::NameOf(ResolveTypedPath(f, u"/", u"/"))), f, kFdRemembered);
  m_places.SetRoot(&m_placeRoot);
}

void CSFileDialog::FillPlaceChildren(CTreeNode* node) {
  // Goes on just while the node holds the placeholder alone, so closing and reopening a filled
  // folder does not read the disk again.
  if (node->m_children.size() != 1 || node->m_children[0]->m_sortKey != 1) return;
  const std::u16string path = m_placePaths[node];
  std::vector<platform::FolderEntry> entries;
  (void)platform::ReadFolderEntries(path, entries);
  // Links back up the tree are left out: opening them would never end.
  std::erase_if(entries, [](const platform::FolderEntry& e) { return e.isLoop; });
  entries = FilterAndSort(std::move(entries), nullptr, m_showHidden, true);
  {
    // The folder was read above, before the lock, so a slow disk does not hold up the pane.
    // OnNotify rebuilds the rows after this method returns.
    platform::CriticalLock g(m_places.m_lock);
    node->DeleteChildren();
    for (const platform::FolderEntry& e : entries) {
      auto* child = new CTreeNode(DisplayName(e.name).c_str(), m_icons.Get(kFdFolder));
      child->m_parent = node;
      auto* later = new CTreeNode(u"");
      later->m_parent = child;
      later->m_sortKey = 1;
      child->m_children.push_back(later);
      node->m_children.push_back(child);
      // Built from the exact name with a closing slash, while the row shows DisplayName; the child
      // can then be filled in the same way as its parent.
      m_placePaths[child] = path + e.name + u"/";
    }
  }
}

// ---- navigation

void CSFileDialog::BuildPathNodes() {
  // The bar is rebuilt without a current node first, so that it lets go of the old nodes before
  // they are destroyed.
  m_pathBar.m_current = nullptr;
  m_pathBar.Rebuild();
  m_pathNodes.clear();
  m_pathPaths.clear();
  std::u16string sofar = u"/";
  auto root = std::make_unique<CTreeNode>(u"/");
  m_pathPaths[root.get()] = sofar;
  m_pathNodes.push_back(std::move(root));
  std::u16string_view rest(m_folder);
  // Starts behind the leading slash. "/a/b/" gives three nodes linked by m_parent: "/" for the
  // root, "a" with path "/a/" and "b" with path "/a/b/".
  size_t pos = 1;
  while (pos < rest.size()) {
    const size_t slash = rest.find(u'/', pos);
    const std::u16string part(rest.substr(pos, slash - pos));
    pos = slash + 1;
    sofar += part + u"/";
    auto node = std::make_unique<CTreeNode>(DisplayName(part).c_str());
    node->m_parent = m_pathNodes.back().get();
    m_pathPaths[node.get()] = sofar;
    m_pathNodes.push_back(std::move(node));
    if (slash == std::u16string_view::npos) break;
  }
  m_pathBar.m_current = m_pathNodes.back().get();
  m_pathBar.Rebuild();
}

// The argument is copied into m_folder before BuildPathNodes clears the maps and is not read after
// that. The job is filled in completely before it goes to m_pending, and the message is posted
// last. Raising the generation makes results of earlier reads stale, even one that had finished
// before its cancel flag was set.
void CSFileDialog::Navigate(const std::u16string& folder) {
  m_folder = WithSlash(folder);
  BuildPathNodes();
  if (m_running) m_running->cancel = true;
  auto job = std::make_shared<ReadJob>();
  job->folder = m_folder;
  job->generation = ++m_generation;
  m_running = job;
  // Replaces a job still waiting, which is then not read at all.
  m_pending.With([&](std::shared_ptr<ReadJob>& p) { p = job; });
  m_read.clear();
  m_list.SetEntries({}, &m_icons);
  SetStatus(Text(u"dlgFolderReading"));
  m_reader.PostMessage(1);
}

void CSFileDialog::ShowEntries() {
  // m_read is copied, not moved, so changing the filter or the hidden setting later needs no new
  // read.
  m_list.SetEntries(FilterAndSort(m_read, CurrentFilter(), m_showHidden, m_kind == kFolder), &m_icons);
  SetStatus(m_readFailed ? Text(u"dlgFolderUnreadable") : std::u16string());
}

// Takes the finished job from m_done itself, without the message loop, and does what the
// SM_FOLDER_READ handler would do. That message, when it arrives later, finds the slot empty and
// changes nothing.
int CSFileDialog::WaitForList(uint32_t timeoutMs) {
  const uint32_t start = platform::TickCount();
  while (m_shownGeneration != m_generation.load()) {
    std::shared_ptr<ReadJob> job = m_done.With([](std::shared_ptr<ReadJob>& d) { return std::exchange(d, nullptr); });
    if (job && job->generation == m_generation.load()) {
      m_read = std::move(job->entries);
      m_readFailed = !job->ok;
      m_shownGeneration = job->generation;
      ShowEntries();
      break;
    }
    // Unsigned subtraction stays right when the tick counter wraps around.
    if (platform::TickCount() - start > timeoutMs) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 1;
}

// ---- answers

void CSFileDialog::Choose(std::vector<std::u16string> paths) {
  // The request belongs to the caller, so the filter in use travels back through it. What is
  // remembered is the folder on show, even if a typed path led elsewhere. RunFileDialog expects
  // the result 1.
  m_chosen = std::move(paths);
  m_request.filterIndex = m_filterIndex;
  if (ToolkitHooks* hooks = g_toolkitHooks.load()) hooks->RememberDialogFolder(m_request.callerKey, m_folder);
  m_result = 1;
}

// Decides what OK or Enter means. In the folder form Enter on a folder opens it while the button
// chooses it; in the other forms both open it. Returns 0 when a warning was shown or an overwrite
// declined, in which case m_result is untouched, and 1 otherwise.
int CSFileDialog::Accept(bool byEnter) {
  const std::u16string home = platform::HomeFolder();
  const std::u16string typed = Trimmed(TypedName());
  // Names put in the field by the list keep their exact bytes.
  std::vector<std::u16string> fromList;
  // Used just while the field still shows what the list put there. After an edit the typed text
  // counts, since the exact names no longer belong to it.
  if (!m_fieldRaw.empty() && typed == Trimmed(m_fieldText)) fromList = m_fieldRaw;

  if (typed.empty()) {
    const std::vector<int32_t> rows = m_list.ChosenRows();
    // With an empty field a single chosen folder row stands in for the name.
    if (rows.size() == 1 && m_list.m_entries[(size_t)rows[0]].isDirectory) {
      const std::u16string sub = m_folder + m_list.m_entries[(size_t)rows[0]].name + u"/";
      if (m_kind == kFolder && !byEnter) Choose({sub});
      else Navigate(sub);
      return 1;
    }
    // No name and no single folder row: the folder form answers with the folder on show, and the
    // other forms do nothing.
    if (m_kind == kFolder) Choose({m_folder});
    return 1;
  }

  // Several names can come from the list alone; the quoted text in the field is for reading and is
  // not parsed.
  if (fromList.size() > 1) {
    std::vector<std::u16string> paths;
    for (const std::u16string& n : fromList) paths.push_back(m_folder + n);
    Choose(std::move(paths));
    return 1;
  }
  std::u16string full = ResolveTypedPath(fromList.size() == 1 ? fromList[0] : typed, m_folder, home);
  if (platform::IsDirectory(full)) {
    if (m_kind == kFolder && !byEnter) {
      Choose({WithSlash(full)});
    } else {
      Navigate(full);
      SetTypedName(u"");
    }
    return 1;
  }
  const std::u16string shown = DisplayName(platform::NameOf(full));
  // A closing slash says that a folder was meant. The result of ResolveTypedPath has at least the
  // root's slash, so back() has a unit to read.
  if (m_kind == kFolder || full.back() == u'/') {
    Warn(platform::FormatText(Text(u"dlgFolderNotFound"), DisplayName(full)));
    return 0;
  }
  if (m_kind == kOpen) {
    if (!platform::Exists(full)) {
      // The name is tried as typed first, then with the extension: "img" under a "*.jpg" filter
      // finds "img.jpg". If withExt equals full, nothing was appended and there is no second name
      // to try.
      const std::u16string withExt = WithDefaultExtension(full, DefaultExtension());
      if (withExt == full || !platform::Exists(withExt)) {
        Warn(platform::FormatText(Text(u"dlgFileNotFound"), shown));
        return 0;
      }
      full = withExt;
    }
    Choose({full});
    return 1;
  }
  // Saving.
  if (!IsValidNewName(platform::NameOf(full))) {
    Warn(Text(u"dlgBadFileName"));
    return 0;
  }
  full = WithDefaultExtension(full, DefaultExtension());
  // The typed path may lead out of m_folder, so its own parent is tested, not the folder on show.
  const std::u16string parent = platform::FolderOf(full);
  if (!platform::IsDirectory(parent)) {
    Warn(platform::FormatText(Text(u"dlgFolderNotFound"), DisplayName(parent)));
    return 0;
  }
  if (!platform::CanWriteFolder(parent)) {
    Warn(platform::FormatText(Text(u"dlgFolderReadOnly"), DisplayName(parent)), kIconError);
    return 0;
  }
  // Asked again because the extension was added after the first test: "a" may not exist while
  // "a.jpg" is a folder.
  if (platform::IsDirectory(full)) {
    Navigate(full);
    SetTypedName(u"");
    return 1;
  }
  // The question comes last, after the checks that could refuse the name anyway.
  if (platform::Exists(full) &&
      ShowMessage(platform::FormatText(Text(u"dlgOverwrite"), DisplayName(platform::NameOf(full))).c_str(), kIconWarning,
                  kMessageYesNo) != kAnswerYes)
    return 0;
  Choose({full});
  return 1;
}

void CSFileDialog::OnOK() { Accept(m_enterPressed); }

void CSFileDialog::OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) {
  if (vk == platform::VK_RETURN) {
    // Set just around the call, so that OnOK can tell Enter from a click on the button. Enter is
    // not passed on to the base class.
    m_enterPressed = true;
    OnOK();
    m_enterPressed = false;
    return;
  }
  CDialogSprite::OnKeyDown(vk, repeat, flags);
}

void CSFileDialog::NewFolder() {
  char16_t buffer[256] = {};
  // One unit less than the buffer holds, which leaves room for the closing zero.
  if (!InputString(buffer, 255, Text(u"dlgNewFolder").c_str(), Text(u"dlgNewFolderPrompt").c_str(), -1, -1)) return;
  const std::u16string name = Trimmed(buffer);
  // Slashes and ".." are refused here, so the new folder lands directly in m_folder.
  if (!IsValidNewName(name)) {
    Warn(Text(u"dlgBadFileName"));
    return;
  }
  const std::u16string path = m_folder + name;
  if (platform::Exists(path)) {
    Warn(platform::FormatText(Text(u"dlgFolderExists"), name));
    return;
  }
  if (!platform::MakeFolder(path)) {
    Warn(platform::FormatText(Text(u"dlgFolderReadOnly"), DisplayName(m_folder)), kIconError);
    return;
  }
  Navigate(path);
}

void CSFileDialog::ShowFilterMenu() {
  CWindowHost* window = WindowHostOf(this);
  CDialogControl* button = GetControl(kFileFilterId);
  if (!window || !button || m_filters.empty()) return;
  // Emptied first, or each opening would append the filters once more.
  m_filterMenu.Destroy(0);
  for (size_t i = 0; i < m_filters.size(); i++)
    m_filterMenu.AppendItem(nullptr, kFilterCommandBase + (int32_t)i, m_filters[i].label.c_str());
  window->TrackPopupMenu(&m_filterMenu, button->ClientToWindowPoint(POINT{0, button->Height()}), 1, 1, this);
}

void CSFileDialog::OnCommand(int32_t id) {
  if (id == kFileFilterId) ShowFilterMenu();
  else if (id == kFileNewFolderId) NewFolder();
  else CDialogSprite::OnCommand(id);
}

// Returns 1 for messages dealt with here; the rest, including known ids from other senders, go on
// to the base class.
int CSFileDialog::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    case SM_FOLDER_READ: {
      // The slot is emptied even if the job turns out to be stale.
      std::shared_ptr<ReadJob> job = m_done.With([](std::shared_ptr<ReadJob>& d) { return std::exchange(d, nullptr); });
      // A read that a later navigation replaced is dropped.
      if (job && job->generation == m_generation.load()) {
        m_read = std::move(job->entries);
        m_readFailed = !job->ok;
        m_shownGeneration = job->generation;
        ShowEntries();
      }
      return 1;
    }
    case SM_MENU_COMMAND: {
      const int32_t i = (int32_t)msg.wParam - kFilterCommandBase;
      // Command 102 is filter 2; ids outside the filters' range are ignored.
      if (i >= 0 && i < (int32_t)m_filters.size()) {
        m_filterIndex = i;
        if (auto* b = dynamic_cast<CSButton*>(GetControl(kFileFilterId))) b->SetCaption(m_filters[(size_t)i].label.c_str());
        ShowEntries();
      }
      return 1;
    }
    case SM_CHECK_CHANGED:
      if ((int32_t)msg.wParam == kFileHiddenId) {
        m_showHidden = msg.lParam != 0;
        ShowEntries();
        return 1;
      }
      break;
    case SM_ROW_TOGGLED:
      if (msg.sender == &m_places) {
        auto* node = reinterpret_cast<CTreeNode*>((intptr_t)msg.lParam);
        // Children are read when a node opens, and the rows are rebuilt for closing too.
        if (node && node->m_expanded) FillPlaceChildren(node);
        m_places.RebuildRows();
        return 1;
      }
      break;
    case SM_SELECTION_CHANGED: {
      auto* node = reinterpret_cast<CTreeNode*>((intptr_t)msg.lParam);
      if (msg.sender == &m_places) {
        // A place that is already on show is not read again.
        if (auto it = m_placePaths.find(node); node && it != m_placePaths.end() && it->second != m_folder)
          Navigate(it->second);
        return 1;
      }
      if (msg.sender == &m_list) {
        // Files (and folders in the folder form) put their names in the field.
        std::vector<std::u16string> names;
        for (int32_t row : m_list.ChosenRows()) {
          const platform::FolderEntry& e = m_list.m_entries[(size_t)row];
          if (e.isDirectory == (m_kind == kFolder)) names.push_back(e.name);
        }
        // Nothing of the wanted kind was chosen, so the field keeps its text: clicking a folder
        // while saving does not wipe the typed name.
        if (names.empty()) return 1;
        std::u16string text;
        if (names.size() == 1) {
          text = DisplayName(names[0]);
        } else {
          for (const std::u16string& n : names) text += (text.empty() ? u"\"" : u" \"") + DisplayName(n) + u"\"";
        }
        SetTypedName(text);
        // Set after SetTypedName, which clears it. These are the exact names Accept uses, even
        // where the field shows replacement characters.
        m_fieldRaw = std::move(names);
        return 1;
      }
      break;
    }
    case SM_ROW_DBLCLK:
      if (msg.sender == &m_list) {
        const int32_t row = (int32_t)msg.wParam;
        if (row < 0 || row >= (int32_t)m_list.m_entries.size()) return 1;
        const platform::FolderEntry& e = m_list.m_entries[(size_t)row];
        if (e.isDirectory) {
          // Navigate empties m_list.m_entries, so e must not be used after this call.
          Navigate(m_folder + e.name + u"/");
          // The first click has put the folder's name in the field. Left there, it would be looked
          // up inside the folder just opened, as "/p/x/x".
          if (m_kind == kFolder) SetTypedName(u"");
        } else if (m_kind == kOpen) {
          Choose({m_folder + e.name});
        } else if (m_kind == kSave) {
          SetTypedName(DisplayName(e.name));
          m_fieldRaw = {e.name};
          // Goes through Accept, so a double click on an existing file gets the same checks and
          // overwrite question as a typed name.
          Accept(false);
        }
        return 1;
      }
      break;
    case SM_TREE_BACK:
      if (msg.sender == &m_list) {
        // At the root this reads the root again, since ParentFolder gives "/" there.
        Navigate(ParentFolder(m_folder));
        return 1;
      }
      break;
    case SM_PATH_CHILD_CHOSEN: {
      auto* node = reinterpret_cast<CTreeNode*>((intptr_t)msg.lParam);
      if (auto it = m_pathPaths.find(node); it != m_pathPaths.end()) {
        // A copy, because Navigate rebuilds m_pathPaths, which owns the string.
        const std::u16string target = it->second;
        Navigate(target);
      }
      return 1;
    }
    default:
      break;
  }
  return CDialogSprite::OnNotify(msg);
}

// ---------------------------------------------------------------------------------------
// The calls

namespace {

// Clears out before anything can fail, so a cancelled dialog leaves it empty. Returns 1 just when
// the loop ended with 1 and there is at least one path, which is why the callers may read
// chosen[0].
int RunFileDialog(CSFileDialog::Kind kind, FileDialogRequest& request, std::vector<std::u16string>* out) {
  if (out) out->clear();
  CSFileDialog dlg(kind, request);
  if (!dlg.Create()) return 0;
  if (dlg.DoModal() != 1 || dlg.m_chosen.empty()) return 0;
  if (out) *out = dlg.m_chosen;
  return 1;
}

}  // namespace

int ShowOpenFileDialog(FileDialogRequest& request, std::vector<std::u16string>* paths) {
  return RunFileDialog(CSFileDialog::kOpen, request, paths);
}

// On 0 the caller's path is left as it was.
int ShowSaveFileDialog(FileDialogRequest& request, std::u16string* path) {
  std::vector<std::u16string> chosen;
  if (!RunFileDialog(CSFileDialog::kSave, request, &chosen)) return 0;
  if (path) *path = chosen[0];
  return 1;
}

int ShowFolderDialog(FileDialogRequest& request, std::u16string* folder) {
  std::vector<std::u16string> chosen;
  if (!RunFileDialog(CSFileDialog::kFolder, request, &chosen)) return 0;
  // The answer ends in one slash however it was chosen, so callers can append a name to it.
  if (folder) *folder = WithSlash(chosen[0]);
  return 1;
}
