/*
 * Builds a tree of search nodes from the photo index and fills the photo list with the records
 * that match the selected node. OnNotify turns a selection change into m_pCurrent and RunSearch,
 * which tests the index through a matcher made from that node; a finished scan rebuilds the
 * branches. User catalogues come from UserSearchTree.db and are written back after an edit. The
 * tree's rows hold plain pointers to nodes this page owns, and a render thread reads them, so rows
 * are cleared under the tree's lock before nodes are deleted.
 */
#include "album/SearchPage.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "album/AddCatalogDlg.h"
#include "album/AlbumPhotoList.h"
#include "album/PhotoIndex.h"
#include "album/PhotoScanThread.h"
#include "app/AppData.h"
#include "app/AppResources.h"
#include "core/ImageCodec.h"
#include "platform/Text.h"
#include "ui/dialogs/ShowMessage.h"
#include "ui/dialogs/StringDialog.h"
#include "ui/host/RenderWindow.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Falls back to the key itself when no string is found, so callers can pass the result on without
// a null test.
const char16_t* Str(const char16_t* key) {
  const char16_t* s = LookupString(key);
  return s ? s : key;
}

// Stops at the first zero or after |n| units, so a completely filled array without a terminator is
// still read within its bounds.
std::u16string FixedText(const char16_t* s, size_t n) { return std::u16string(s, std::find(s, s + n, u'\0')); }

// The tool bar is 27 pixels high; its items stop above its bottom edge, a line across it.
constexpr int32_t kSearchToolItemHeight = 26;

// Indexed by month number minus 1; the entries are lookup keys, and the shown text comes from Str.
constexpr const char16_t* kMonthKeys[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                            u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

// Returns null when memory runs out or the text can't be set, with nothing left allocated. The
// caller owns the node until AppendChild; the icon is only pointed at, so it must outlive the
// node.
CSearchNode* NewNode(const char16_t* text, ImageBGRA8* icon) {
  auto* n = new (std::nothrow) CSearchNode();
  if (!n) return nullptr;
  if (text && !n->SetText(text)) {
    delete n;
    return nullptr;
  }
  n->m_icon = icon;
  return n;
}

// For the numeric kinds only: the slot's words stay as they were.
void SetSlot(SearchCondition& c, int slot, int32_t kind, int32_t v1, int32_t v2) {
  c.slots[slot].kind = kind;
  c.slots[slot].value1 = v1;
  c.slots[slot].value2 = v2;
}

// Strict: a node does not count as its own ancestor, and a null |n| gives false.
bool IsAncestor(const CTreeNode* a, const CTreeNode* n) {
  for (const CTreeNode* p = n ? n->m_parent : nullptr; p; p = p->m_parent)
    if (p == a) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The tree

int CSSearchTree::CanDropFiles(POINT pt) {
  // |pt| is relative to the tree: its x is compared with the width less the scroll bar, not with
  // window coordinates.
  const RECT b = Bounds();
  int32_t row = -1;
  if (m_scrollBar.m_visible.load() && pt.x >= (b.right - b.left) - kTreeScrollBarWidth) return 0;
  row = RowFromPoint(pt);
  if (row >= 0) {
    const TreeRow r = Row(row);
    // A row that takes no tag counts as no row, so moving from a tag to a year node clears the
    // highlight instead of leaving it on the tag.
    if (!r.node || !static_cast<CSearchNode*>(r.node)->m_bTagTarget) row = -1;
  }
  if (row == m_dropRow.load()) return 0;
  m_dropRow = row;
  m_hoveredRow = row;
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
  return row >= 0 ? 1 : 0;
}

void CSSearchTree::OnDropFiles(POINT pt, const std::vector<std::u16string>& files) {
  // Forgotten before the scroll bar test, so a drop that is ignored there also ends the drag's
  // row.
  m_dropRow = -1;
  const RECT b = Bounds();
  if (m_scrollBar.m_visible.load() && pt.x >= (b.right - b.left) - kTreeScrollBarWidth) return;
  TagDroppedFiles(RowFromPoint(pt), files);
}

// ---------------------------------------------------------------------------------------
// The page

CSSearchPage::CSSearchPage(const char16_t* title) : CSTabPage(title) {}

// The tree control is cut off from the nodes first; once m_root is cleared, a row or root pointer
// left in it would dangle.
CSSearchPage::~CSSearchPage() {
  {
    std::lock_guard<std::recursive_mutex> g(m_tree.Lock());
    m_tree.m_rows.clear();
    m_tree.m_root = nullptr;
  }
  m_root.Clear();
}

// The order matters: the branch roots take their icons from m_nodeIcons, and the rebuild needs the
// roots, the place names and the catalogue path. The first step that fails returns 0.
int CSSearchPage::OnCreate() {
  if (!m_busy.Create(this, nullptr, kSearchBusyId, RECT{0, 0, 100, 100}, 3)) return 0;
  AddChild(&m_busy);
  m_busy.Show(1);
  if (!m_tree.Create(this, nullptr, kSearchTreeId, RECT{0, 32, 100, 100}, 1)) return 0;
  AddChild(&m_tree);
  const std::u16string skin = GetSkinRenderer().SkinFolder();
  m_nodeIcons.Free();
  if (!m_nodeIcons.LoadStrip((skin + u"searchnode.png").c_str(), kSearchNodeIconCell)) return 0;
  if (!MakeBranchRoots()) return 0;
  m_tree.m_collapsedIcon = Icon(kSearchIconCollapsed);
  m_tree.m_expandedIcon = Icon(kSearchIconExpanded);
  m_toolIcons.Free();
  // The items below index cells 0 to 4, so a strip with fewer than five cells is refused here.
  if (!m_toolIcons.LoadStrip((skin + u"searchpagetool.png").c_str(), kSearchToolIconCell) || m_toolIcons.Count() < 5)
    return 0;
  const int32_t w = Width();
  if (!m_toolbar.Create(this, nullptr, kSearchToolbarId, RECT{10, 1, std::max(20, w - 10), 28}, 2)) return 0;
  AddChild(&m_toolbar);
  const struct {
    int32_t id;
    const char16_t* tip;
    int cell;
    RECT rect;
  } items[] = {{kSearchToolCreate, u"Createnewcatalog", 0, RECT{0, 0, 28, kSearchToolItemHeight}},
               {kSearchToolSetup, u"Setupcatalog", 1, RECT{28, 0, 56, kSearchToolItemHeight}},
               {kSearchToolRemove, u"Removecatalog", 2, RECT{56, 0, 84, kSearchToolItemHeight}},
               {kSearchToolRenamePlace, u"RenameGPS", 3, RECT{90, 0, 118, kSearchToolItemHeight}},
               {kSearchToolRefresh, u"Refresh", 4, RECT{w - 48, 0, w - 20, kSearchToolItemHeight}}};
  for (const auto& it : items)
    if (!m_toolbar.AddItem(it.id, it.rect, 1, nullptr, Str(it.tip), m_toolIcons[it.cell], nullptr)) return 0;
  ReadGpsPlaceNames(m_places, FixedText(AppData.programFolder, 1024));
  m_szCatalogPath = FixedText(AppData.appDataFolder, 1024) + u"UserSearchTree.db";
  RebuildSearchTrees();
  UpdateToolbar();
  return 1;
}

// Makes four of the five branches; BuildTypeTree adds the type branch on its first run, which puts
// it last. Each root is appended to m_root at once, so after a failure those already made still
// have an owner.
int CSSearchPage::MakeBranchRoots() {
  struct Branch {
    CSearchNode** root;
    const char16_t* key;
    int cell;
  } branches[] = {{&m_pTimeRoot, u"timenode", kSearchIconYear},
                  {&m_pPlaceRoot, u"gpsnode", kSearchIconPlace},
                  {&m_pTagRoot, u"tagnode", kSearchIconTagRoot},
                  {&m_pCatalogRoot, u"searchnode", kSearchIconCatalog}};
  for (const Branch& b : branches) {
    CSearchNode* n = NewNode(Str(b.key), Icon(b.cell));
    if (!n) return 0;
    m_root.AppendChild(n);
    *b.root = n;
  }
  // The root is marked as a catalogue but has no condition, so IsUserCatalog is false for it:
  // catalogues can be created under it, but it can't be set up or removed.
  m_pCatalogRoot->m_bCatalog = 1;
  return 1;
}

void CSSearchPage::SetBounds(int32_t x, int32_t y, int32_t w, int32_t h) {
  CSTabPage::SetBounds(x, y, w, h);
  m_fullRedraw = 1;
  // The base class may be given bounds before OnCreate has made the children; they are laid out
  // only once the tool bar exists.
  if (!m_toolbar.IsAlive()) return;
  m_toolbar.SetBounds(1, 1, std::max(0, w - 11), 27);
  if (PanelItem* refresh = m_toolbar.FindItem(kSearchToolRefresh)) {
    std::lock_guard<std::recursive_mutex> g(m_toolbar.Lock());
    // Inside the tool bar's own width, at its right end.
    refresh->rect = RECT{w - 11 - 28, 0, w - 11, kSearchToolItemHeight};
    m_toolbar.m_fullRedraw = 1;
  }
  m_busy.SetBounds(5, h - 45, 40, 40);
  // Leaves 32 pixels above for the tool bar and 48 below for the busy sign: at a height of 600 the
  // tree covers 32 to 552 and the sign 555 to 595.
  m_tree.SetBounds(0, 32, w, std::max(0, h - 80));
}

int CSSearchPage::Draw(uint32_t) {
  if (!m_fullRedraw.load() || m_canvas.IsEmpty()) return 0;
  std::memset(m_canvas.data, 0, m_canvas.byteSize);
  return 1;
}

// Takes things down in order of dependence: the tree's rows, then the nodes they point at, then
// the icons the nodes point at. The null roots make a later RebuildSearchTrees return at once.
void CSSearchPage::Destroy(int flag) {
  m_pCurrent = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(m_tree.Lock());
    m_tree.m_rows.clear();
    m_tree.m_root = nullptr;
  }
  m_root.DeleteChildren();
  m_pTimeRoot = m_pTagRoot = m_pTypeRoot = m_pPlaceRoot = m_pCatalogRoot = nullptr;
  m_nodeIcons.Free();
  m_toolIcons.Free();
  CSTabPage::Destroy(flag);
}

int CSSearchPage::OnNotify(const SpriteMessage& msg) {
  switch (msg.id) {
    case SM_ROW_TOGGLED:
      if (msg.lParam) {
        OnRowToggled(reinterpret_cast<CSearchNode*>(msg.lParam));
        UpdateToolbar();
      }
      break;
    case SM_SELECTION_CHANGED: {
      auto* node = reinterpret_cast<CSearchNode*>(msg.lParam);
      // A message for the node that is already current does not search again; the Refresh item
      // does that. A node without a condition becomes current but leaves the photo list as it is.
      if (node != m_pCurrent) {
        m_pCurrent = node;
        if (node && node->m_bHasCondition) RunSearch(1);
      }
      UpdateToolbar();
      break;
    }
    case SM_PANEL_ITEM_CLICKED:
      switch ((int32_t)msg.wParam) {
        case kSearchToolCreate: CreateCatalog(); break;
        case kSearchToolSetup: SetupCatalog(); break;
        case kSearchToolRemove:
          DeleteCatalog();
          UpdateToolbar();
          break;
        case kSearchToolRefresh: RunSearch(0); break;
        case kSearchToolRenamePlace: RenameGpsPlace(SelectedNode()); break;
        default: break;
      }
      break;
    // State 1 shows the busy sign. State 2 rebuilds the branches from the updated index before
    // hiding it, which also drops the current node.
    case SM_SCAN_STATE:
      if (msg.wParam == 1) {
        if (!m_busy.m_visible.load()) m_busy.Show(1);
      } else if (msg.wParam == 2) {
        RebuildSearchTrees();
        m_busy.Show(0);
      }
      break;
    default:
      break;
  }
  return CSTabPage::OnNotify(msg);
}

// ---------------------------------------------------------------------------------------
// The trees

void CSSearchPage::RebuildSearchTrees() {
  // The time root stands for all roots here: it is null before MakeBranchRoots and after Destroy.
  if (!m_pTimeRoot) return;
  {
    // The render thread draws the rows: none may point at a node about to be deleted.
    std::lock_guard<std::recursive_mutex> g(m_tree.Lock());
    m_tree.m_rows.clear();
    m_tree.m_selectedRow = -1;
  }
  BuildTimeTree();
  BuildPlaceTree(m_pPlaceRoot, m_places, Icon(kSearchIconPlace));
  BuildTagTree();
  BuildTypeTree();
  // Reads only while the catalogue root has no children, so later rebuilds keep the catalogue
  // nodes already in memory and don't append them twice.
  ReadSearchTree(m_pCatalogRoot, m_szCatalogPath);
  {
    std::lock_guard<std::recursive_mutex> g(m_tree.Lock());
    m_tree.m_rows.clear();
  }
  m_tree.SetRoot(&m_root);
  // The node may have been deleted with its branch, so the pointer can't be kept for a comparison
  // or a refresh.
  m_pCurrent = nullptr;
  UpdateToolbar();
}

// One walk collects the distinct years and year-month pairs; the nodes are made afterwards, when
// the index lock is free again. A node that can't be allocated is skipped and the rest are still
// built.
void CSSearchPage::BuildTimeTree() {
  m_pTimeRoot->DeleteChildren();
  std::vector<int32_t> years;
  std::vector<std::pair<int32_t, int32_t>> months;
  // Years have 14 bits and months 4: flags for every pair.
  std::vector<uint8_t> seen((size_t)1 << 18, 0);
  WalkPhotoIndex([&](uint32_t, const PhotoIndexRecord& r) {
    const int32_t y = r.Year();
    // Year 0 means the record has no usable date, so it gets no node in this branch.
    if (y == 0) return true;
    const int32_t m = r.Month();
    // July 2023 has the index 2023 * 16 + 7 = 32375, and its year flag sits at 32368. The largest
    // year, 16383, with month 15 gives 262143, the last element.
    uint8_t& pair = seen[(size_t)y << 4 | (size_t)m];
    if (pair) return true;
    pair = 1;
    // Bit 1 marks the pair with month 0 and bit 2 the year. Keeping them apart means a photo with
    // a year but no month still adds its year.
    uint8_t& year = seen[(size_t)y << 4];  // month 0 never names a node: the year's own flag
    if (!(year & 2)) {
      year |= 2;
      years.push_back(y);
    }
    months.emplace_back(y, m);
    return true;
  });
  for (int32_t y : years) {
    const std::string t = std::to_string(y);
    CSearchNode* year = NewNode(std::u16string(t.begin(), t.end()).c_str(), Icon(kSearchIconYear));
    if (!year) continue;
    year->m_bHasCondition = 1;
    // Dates are compared as one decimal number of year, month and day: 2023 gives 20230000 to
    // 20239999. Even year 16383 stays well within 32 bits.
    SetSlot(year->m_condition, kSlotDate, kConditionDateRange, y * 10000, y * 10000 + 9999);
    for (const auto& [my, m] : months) {
      // Four bits can also hold 0 and 13 to 15. Such months get no node, and the test keeps
      // kMonthKeys within its bounds; their photos are still found through the year.
      if (my != y || m < 1 || m > 12) continue;
      CSearchNode* month = NewNode(Str(kMonthKeys[m - 1]), nullptr);
      if (!month) continue;
      // Month names are translated, so sorting them by text would lose the calendar order; the
      // number is the sort key instead.
      month->m_sortKey = (uint32_t)m;
      month->m_bHasCondition = 1;
      // July 2023 gives 20230700 to 20230732, which takes in day 0 (no day known) as well as day
      // 31.
      SetSlot(month->m_condition, kSlotDate, kConditionDateRange, (y * 100 + m) * 100, (y * 100 + m) * 100 + 32);
      year->AppendChild(month);
    }
    std::stable_sort(year->m_children.begin(), year->m_children.end(),
                     [](const CTreeNode* a, const CTreeNode* b) { return a->m_sortKey < b->m_sortKey; });
    m_pTimeRoot->AppendChild(year);
  }
  std::stable_sort(m_pTimeRoot->m_children.begin(), m_pTimeRoot->m_children.end(),
                   [](const CTreeNode* a, const CTreeNode* b) { return CTreeNode::CompareText(a, b) < 0; });
}

namespace {

// ASCII takes the short way: units below 'a' stay and 'a' to 'z' drop by 0x20, so 'b' (0x62)
// becomes 'B' (0x42). Only units above 'z' cost a call to the platform.
inline char16_t FoldUnit(char16_t c) { return c < 0x61 ? c : c <= 0x7A ? (char16_t)(c - 0x20) : platform::ToUpper(c); }

// The distinct words of a walk, compared without regard to case, in order of first appearance.
// An open-addressed table of indices: a large index meets the same few hundred words again and
// again, so a word is hashed and compared in place, without a copy.
class TagCollector {
 public:
  // |h| must be the hash of the folded units, as the other Add computes it; otherwise a known word
  // is looked for in the wrong place and added twice. The first spelling wins: after "Beach",
  // "BEACH" adds nothing.
  void Add(const char16_t* word, size_t n, uint64_t h) {
    size_t at = Slot(h);
    // Linear probing. A used slot is decided by length and folded text, so two words with the same
    // hash only cost further steps, and the loop ends because at least half of the slots are free.
    for (; m_slots[at] >= 0; at = (at + 1) & (m_slots.size() - 1)) {
      const std::u16string& u = m_uppers[(size_t)m_slots[at]];
      if (u.size() != n) continue;
      size_t i = 0;
      while (i < n && FoldUnit(word[i]) == u[i]) i++;
      if (i == n) return;
    }
    // The slot holds the index the word is about to get; tags, m_uppers and m_hashes must grow
    // together for that index to fit all three.
    m_slots[at] = (int32_t)tags.size();
    tags.emplace_back(word, n);
    std::u16string u(word, n);
    for (char16_t& c : u) c = FoldUnit(c);
    m_uppers.push_back(std::move(u));
    m_hashes.push_back(h);
    // The table doubles once it is more than half full: the 513th word gives 1026 > 1024 and makes
    // 2048 slots. The stored hashes place the words again, and as they are all distinct, no text
    // is compared.
    if (tags.size() * 2 > m_slots.size()) {
      m_slots.assign(m_slots.size() * 2, -1);
      for (size_t t = 0; t < m_hashes.size(); t++) {
        size_t a = Slot(m_hashes[t]);
        while (m_slots[a] >= 0) a = (a + 1) & (m_slots.size() - 1);
        m_slots[a] = (int32_t)t;
      }
    }
  }
  void Add(const char16_t* word, size_t n) {
    uint64_t h = kSeed;
    for (size_t i = 0; i < n; i++) h = (h ^ FoldUnit(word[i])) * kPrime;
    Add(word, n, h);
  }
  // Public because BuildTagTree hashes words while it splits them; both places must use the same
  // seed, prime and step.
  static constexpr uint64_t kSeed = 1469598103934665603ull, kPrime = 1099511628211ull;
  std::vector<std::u16string> tags;

 private:
  // Mixes higher bits into the low ones that the mask keeps. The mask works only while the table
  // size is a power of two, which doubling from 1024 preserves.
  size_t Slot(uint64_t h) const { return (size_t)(h ^ h >> 29) & (m_slots.size() - 1); }
  std::vector<int32_t> m_slots = std::vector<int32_t>(1024, -1);
  std::vector<std::u16string> m_uppers;
  std::vector<uint64_t> m_hashes;
};

}  // namespace

// Gathers the distinct keywords of the index and makes one node for each, in order of first
// appearance. The words are split and hashed in place, since a copy per word would be costly over
// a large index.
void CSSearchPage::BuildTagTree() {
  m_pTagRoot->DeleteChildren();
  TagCollector collector;
  TagText split[kKeywordListMax];
  WalkPhotoIndex([&](uint32_t, const PhotoIndexRecord& r) {
    const size_t n = r.KeywordBytes() / 2;
    if (!n) return true;
    // The words as SplitKeywords gives them (at most 33 units each); a text of more than 16
    // words goes the long way, since repeats then decide which words count.
    const char16_t* k = reinterpret_cast<const char16_t*>(r.Tail() + r.PathBytes());
    // These point into the index block and hold only during this record's callback; the collector
    // copies a word when it is new.
    const char16_t* starts[kKeywordListMax];
    size_t lengths[kKeywordListMax];
    uint64_t hashes[kKeywordListMax];
    int count = 0;
    size_t i = 0;
    while (true) {
      while (i < n && k[i] == u' ') i++;
      if (i >= n) break;
      // Tested after the blanks are skipped, so trailing blanks behind the last allowed word don't
      // send the text the long way.
      if (count == kKeywordListMax) {
        count = -1;
        break;
      }
      const size_t start = i;
      uint64_t h = TagCollector::kSeed;
      // A long word is read to its end, but only its first kTagTextUnits - 1 units enter the hash.
      // The length below is cut at the same unit, so hash and stored text agree.
      for (; i < n && k[i] != u' '; i++)
        if (i - start < kTagTextUnits - 1) h = (h ^ FoldUnit(k[i])) * TagCollector::kPrime;
      starts[count] = k + start;
      lengths[count] = std::min<size_t>(i - start, kTagTextUnits - 1);
      hashes[count++] = h;
    }
    if (count < 0) {
      const int words = SplitKeywords(r.Keywords(), split);
      for (int w = 0; w < words; w++) collector.Add(split[w].text, std::char_traits<char16_t>::length(split[w].text));
    } else {
      for (int w = 0; w < count; w++) collector.Add(starts[w], lengths[w], hashes[w]);
    }
    return true;
  });
  const std::vector<std::u16string>& tags = collector.tags;
  for (const std::u16string& t : tags) {
    CSearchNode* n = NewNode(t.c_str(), Icon(kSearchIconTag));
    if (!n) continue;
    n->m_bHasCondition = 1;
    // Lets CanDropFiles accept the row as a place to drop photos.
    n->m_bTagTarget = 1;
    SetConditionTags(n->m_condition, t);
    n->m_condition.allTags = 1;
    m_pTagRoot->AppendChild(n);
  }
}

// The branch offers one node for JPEG, one for RAW and a single one for all other file types, and
// only for types that occur in the index.
void CSSearchPage::BuildTypeTree() {
  if (!m_pTypeRoot) {
    m_pTypeRoot = NewNode(Str(u"noexif"), Icon(kSearchIconType));
    if (!m_pTypeRoot) return;
    m_root.AppendChild(m_pTypeRoot);
  } else {
    m_pTypeRoot->DeleteChildren();
  }
  std::vector<uint8_t> codes;
  bool seen[256] = {};
  WalkPhotoIndex([&](uint32_t, const PhotoIndexRecord& r) {
    if (!seen[r.FileType()]) {
      seen[r.FileType()] = true;
      codes.push_back(r.FileType());
    }
    return true;
  });
  bool other = false;
  for (uint8_t code : codes) {
    const char16_t* key = code == kImageFileJpeg ? u"JPGFile" : code == kImageFileRaw ? u"RAWFile" : u"OtherType";
    if (code != kImageFileJpeg && code != kImageFileRaw) {
      // The first other code makes the shared node; further ones would only repeat it.
      if (other) continue;
      other = true;
    }
    CSearchNode* n = NewNode(Str(key), nullptr);
    if (!n) continue;
    n->m_bHasCondition = 1;
    if (code == kImageFileJpeg || code == kImageFileRaw) {
      SetSlot(n->m_condition, kSlotFileType, kConditionEqual, code, 0);
      // Both file nodes also ask for a camera value of 0, so they list only part of the files of
      // their type.
      SetSlot(n->m_condition, kSlotCamera, kConditionEqual, 0, 0);
    } else {
      SetSlot(n->m_condition, kSlotFileType, kConditionRange, 2, 8);
    }
    m_pTypeRoot->AppendChild(n);
  }
}

// ---------------------------------------------------------------------------------------
// Searching

void CSSearchPage::ShowWindowBusy() {
  // Without a render window as host the cast gives null and nothing is shown. The box is 90 pixels
  // square around the page's centre: a centre of (400, 300) gives 355, 255 to 445, 345.
  if (auto* w = dynamic_cast<CRenderWindow*>(WindowHostOf(this))) {
    const POINT c = ClientToWindowPoint(POINT{Width() / 2, Height() / 2});
    RECT r{c.x - 45, c.y - 45, c.x + 45, c.y + 45};
    w->ShowBusy(&r);
  }
}

void CSSearchPage::SetWindowBusyPercent(int32_t percent) {
  if (auto* w = dynamic_cast<CRenderWindow*>(WindowHostOf(this))) if (w->m_busyIndicator) w->m_busyIndicator->SetPercent(percent);
}

void CSSearchPage::HideWindowBusy() {
  if (auto* w = dynamic_cast<CRenderWindow*>(WindowHostOf(this))) w->HideBusy();
}

// |fresh| 1 empties the list for a newly selected node. With 0 the list is refreshed instead,
// between BeginRefresh and FreeSpareItems. Without a list, or a current node with a condition,
// nothing happens.
void CSSearchPage::RunSearch(int fresh) {
  if (!m_pPhotoList || !m_pCurrent || !m_pCurrent->m_bHasCondition) return;
  if (fresh) m_pPhotoList->RemoveAllItems();
  else m_pPhotoList->BeginRefresh();
  const CSearchMatcher matcher(m_pCurrent);
  CSearchNode* node = m_pCurrent;
  {
    // Held across the walk and the adding, so the index can't change between a match and the
    // list's second lookup; the walk takes the same lock again, which is allowed.
    std::lock_guard<platform::CriticalSection> lock(PhotoIndexLock());
    ShowWindowBusy();
    node->m_nResultCount = 0;
    // At least 1, so the percentage below can't divide by zero.
    const uint64_t used = std::max<uint32_t>(PhotoIndex.used, 1);
    int32_t shown = -1;
    std::vector<std::u16string> found;
    WalkPhotoIndex([&](uint32_t offset, const PhotoIndexRecord& r) {
      if (matcher.Match(r)) {
        node->m_nResultCount++;
        found.push_back(r.Path());
      }
      // The product is made in 64 bits, as a 32-bit one would overflow from an offset of about 43
      // million. The indicator is touched only when the whole percent changes, not for each
      // record.
      const int32_t percent = (int32_t)(offset * 100ull / used);
      if (percent != shown) {
        shown = percent;
        SetWindowBusyPercent(percent);
      }
      // The match that reaches the limit is still kept: the 512th is added to |found| and then the
      // walk stops, so the count can't pass 512.
      return node->m_nResultCount < kSearchMatchLimit;
    });
    // Added after the walk: the list looks each photo up in the index again.
    for (const std::u16string& path : found) m_pPhotoList->AddPhotoFromIndex(GetImageFileType(path.c_str()), path.c_str());
    HideWindowBusy();
  }
  if (!fresh) m_pPhotoList->FreeSpareItems();
  m_pPhotoList->SortItems();
}

// ---------------------------------------------------------------------------------------
// Tree events and the tool bar

void CSSearchPage::RebuildRowsKeepingSelection() {
  {
    // Only the rows are rebuilt here. The selected row number is left alone and may now mean
    // another node, so the caller has to select again afterwards.
    std::lock_guard<std::recursive_mutex> g(m_tree.Lock());
    m_tree.m_rows.clear();
    if (m_tree.m_root) m_tree.BuildRows(m_tree.m_root);
    m_tree.m_fullRedraw = 1;
  }
  m_tree.UpdateScrollBar();
  m_tree.InvalidateRect(RECT{}, 1);
}

void CSSearchPage::OnRowToggled(CSearchNode* node) {
  // Read before the rows are rebuilt, since the selection is kept as a row number.
  CTreeNode* selected = m_tree.GetSelectedNode();
  // Closing a node hides everything below it, so the selection moves up to that node: with July
  // selected, closing 2023 selects 2023. In other cases the same node is selected again at its new
  // row.
  CTreeNode* chosen = (!node->m_expanded && IsAncestor(node, selected)) ? node : selected;
  RebuildRowsKeepingSelection();
  if (chosen) m_tree.SelectNode(chosen, 1);
  else m_tree.SelectRow(-1, 0, 0);
}

// Without a selected node all five items are disabled. A new catalogue can be made under the root
// or under another catalogue, while setting up and removing need a user catalogue.
void CSSearchPage::UpdateToolbar() {
  if (!m_toolbar.IsAlive()) return;
  CSearchNode* n = m_tree.IsAlive() ? SelectedNode() : nullptr;
  m_toolbar.EnableItem(kSearchToolCreate, n && n->m_bCatalog);
  m_toolbar.EnableItem(kSearchToolSetup, n && n->IsUserCatalog());
  m_toolbar.EnableItem(kSearchToolRemove, n && n->IsUserCatalog() && n->m_parent);
  // The node's own latitude slot marks it as a place; RenameGpsPlace tests the same slot.
  m_toolbar.EnableItem(kSearchToolRenamePlace, n && n->m_condition.slots[kSlotLatitude].kind != kConditionNone);
  m_toolbar.EnableItem(kSearchToolRefresh, n && n->m_bHasCondition);
}

// The dialog works on copies, and both arguments are written only when it ends with 1, so
// cancelling leaves them as they were.
int CSSearchPage::RunCatalogDialog(SearchCondition* condition, std::u16string* name) {
  CAddCatalogDlg dlg;
  dlg.m_condition = *condition;
  dlg.m_pszName = *name;
  RECT r{};
  if (!dlg.Create(kAddCatalogTemplate, &r)) return 0;
  if (dlg.DoModal() != 1) return 0;
  *condition = dlg.m_condition;
  *name = dlg.m_pszName;
  return 1;
}

int CSSearchPage::AskPlaceName(char16_t* buffer) {
  return InputString(buffer, kGpsPlaceNameUnits, Str(u"RenameGPS"), Str(u"RenameGPSTip"), -1, -1);
}

int CSSearchPage::Ask(const char16_t* text, int iconKind, int buttonKind) { return ShowMessage(text, iconKind, buttonKind); }

void CSSearchPage::CreateCatalog() {
  CSearchNode* selected = SelectedNode();
  if (!selected || !selected->m_bCatalog) return;
  SearchCondition condition{};
  std::u16string name;
  if (!RunCatalogDialog(&condition, &name)) return;
  CSearchNode* n = NewNode(name.c_str(), nullptr);
  if (!n) return;
  n->m_condition = condition;
  // Both flags are needed: together they make IsUserCatalog true, which setting up and removing
  // rely on.
  n->m_bCatalog = 1;
  n->m_bHasCondition = 1;
  // As a child of the selected catalogue, it searches with its own condition merged with those of
  // the catalogues above it.
  selected->AppendChild(n);
  selected->m_expanded = 1;
  m_tree.RebuildRows();
  WriteSearchTree(m_pCatalogRoot, m_szCatalogPath);
}

void CSSearchPage::SetupCatalog() {
  CSearchNode* selected = SelectedNode();
  if (!selected || !selected->IsUserCatalog()) return;
  SearchCondition condition = selected->m_condition;
  std::u16string name = selected->Text() ? selected->Text() : u"";
  if (!RunCatalogDialog(&condition, &name)) return;
  selected->m_condition = condition;
  {
    // The text is changed under the tree's lock, because the render thread may be drawing it.
    std::lock_guard<std::recursive_mutex> g(m_tree.Lock());
    selected->SetText(name.c_str());
  }
  m_tree.RebuildRows();
  RunSearch(0);
  WriteSearchTree(m_pCatalogRoot, m_szCatalogPath);
}

void CSSearchPage::DeleteCatalog() {
  CSearchNode* selected = SelectedNode();
  if (!selected || !selected->IsUserCatalog() || !selected->m_parent) return;
  // Any answer but 6 keeps the catalogue.
  if (Ask(Str(u"DeletecatalogWarning"), 1, 5) != 6) return;
  auto& siblings = selected->m_parent->m_children;
  const auto it = std::find(siblings.begin(), siblings.end(), selected);
  if (it == siblings.end()) return;
  siblings.erase(it);
  // Must come before the deletion, as it follows the parent pointers up from m_pCurrent. A current
  // node nested below the deleted catalogue is dropped too.
  if (m_pCurrent == selected || IsAncestor(selected, m_pCurrent)) m_pCurrent = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(m_tree.Lock());
    // Emptied under the same lock as the deletion, so the render thread can't meet a row of the
    // dead node in between.
    m_tree.m_rows.clear();
    selected->Clear();
    delete selected;
  }
  m_tree.RebuildRows();
  m_tree.SelectRow(-1, 0, 0);
  WriteSearchTree(m_pCatalogRoot, m_szCatalogPath);
}

void CSSearchPage::RenameGpsPlace(CSearchNode* node) {
  if (!node || node->m_condition.slots[kSlotLatitude].kind == kConditionNone) return;
  // One unit longer than the length given to the prompt; the zero written at the end below
  // terminates even a name that fills all the units.
  char16_t buffer[kGpsPlaceNameUnits + 1] = {};
  if (node->Text()) CopyStringCut(buffer, kGpsPlaceNameUnits, node->Text());
  if (!AskPlaceName(buffer)) return;
  buffer[kGpsPlaceNameUnits] = 0;
  // The name goes into m_places as well as onto the node, since a rebuild makes the place nodes
  // anew from m_places.
  NameGpsPlace(m_places, node, buffer);
  {
    // The render thread draws the node's text picture under the tree's lock.
    std::lock_guard<std::recursive_mutex> g(m_tree.Lock());
    node->SetText(buffer);
    m_tree.m_fullRedraw = 1;
  }
  // The names are written only when a path for them can be had; otherwise the new name lives in
  // memory alone.
  if (GetGpsPlaceNamesPath(m_places)) WriteGpsPlaceNames(m_places);
  m_tree.InvalidateRect(RECT{}, 1);
}
