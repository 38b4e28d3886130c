/*
 * Lets the user tick folders in a tree and turns the ticks into the list in AppData.searchScope.
 * OnInitDialog loads the icons, has FillTree build the drive nodes and replay the stored folders
 * as marks, and only then gives the root to the tree. Clicks come back through OnNotify: a row
 * toggle lists more folders, a selection change flips a mark. A mark sits in the node's
 * m_checkMark but is judged through the ancestors as well, so folders listed later count as marked
 * too. OnOK collects the topmost marked folders.
 */
#include "album/SearchScopeDlg.h"

#include <algorithm>
#include <cstring>

#include "app/AppData.h"
#include "app/AppResources.h"
#include "platform/Mounts.h"
#include "platform/Text.h"
#include "ui/dialogs/ShowMessage.h"
#include "ui/host/RenderWindow.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Descends only through unmarked nodes: with D:\Photos and D:\Photos\2020 both marked, only the
// first is returned. The mark of the start node itself is not looked at.
void Collect(const CFolderNode* node, std::vector<std::u16string>& out) {
  for (size_t i = 0; i < node->m_children.size(); i++) {
    const CFolderNode* child = node->Child(i);
    if (child->m_checkMark) {
      char16_t path[1024];
      child->GetFullPath(path, 1024);
      out.emplace_back(path);
    } else {
      Collect(child, out);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------

CSCheckFolderTree::CSCheckFolderTree() {
  // Every click on a row toggles its mark, the same row again too.
  m_selectionBand = 0;
}

CSCheckFolderTree::~CSCheckFolderTree() { m_checkIcons.Free(); }

int CSCheckFolderTree::OnCreate() {
  if (!CSTree::OnCreate()) return 0;
  const std::u16string boxes = std::u16string(GetSkinRenderer().BasicFolder()) + u"checkbox.png";
  m_checkIcons.Free();
  return m_checkIcons.LoadStrip(boxes.c_str(), kCheckIconCell) && m_checkIcons.Count() >= 2 ? 1 : 0;
}

// The icon is chosen afresh at each draw, from the ancestors as well as the node. A folder listed
// after its parent was ticked still has m_checkMark 0, yet shows a ticked box.
int CSCheckFolderTree::DrawItem(int32_t row) {
  if (row >= 0 && row < (int32_t)m_rows.size() && m_checkIcons.Count() >= 2) {
    auto* node = static_cast<CFolderNode*>(m_rows[(size_t)row].node);
    node->m_icon = m_checkIcons[IsFolderMarked(node) ? 1 : 0];
  }
  return CSTree::DrawItem(row);
}

// ---------------------------------------------------------------------------------------

int IsFolderMarked(const CFolderNode* node) {
  for (const CFolderNode* n = node; n; n = n->FolderParent())
    if (n->m_checkMark) return 1;
  return 0;
}

// Reaches only the nodes listed so far; folders added below later rely on the ancestor walk in
// IsFolderMarked.
void MarkFolderTree(CFolderNode* node, int mark) {
  node->m_checkMark = mark;
  for (size_t i = 0; i < node->m_children.size(); i++) MarkFolderTree(node->Child(i), mark);
}

void ToggleFolderMark(CFolderNode* node) {
  if (!node) return;
  if (!node->m_checkMark) {
    MarkFolderTree(node, 1);
    return;
  }
  // Clearing a folder under a marked ancestor would change nothing in the result, since Collect
  // stops at the ancestor; the mark therefore stays until the ancestor is cleared.
  for (const CFolderNode* a = node->FolderParent(); a; a = a->FolderParent())
    if (a->m_checkMark) return;
  MarkFolderTree(node, 0);
}

std::vector<std::u16string> CollectMarkedFolders(const CFolderNode* root) {
  std::vector<std::u16string> out;
  Collect(root, out);
  return out;
}

CFolderNode* MarkScopePath(CFolderNode* root, const std::u16string& path, const ImageList* icons) {
  CFolderNode* node = FindRootForPath(root, path);
  if (!node) return nullptr;
  // A root whose path is as long as the wanted one is itself the target; the search goes deeper
  // only for a longer path.
  if (node->FullPath().size() < path.size()) node = FindNodeForPath(node, path, icons);
  if (!node) return nullptr;
  // Opens each ancestor up to the drive, leaving out the invisible root. The children of an opened
  // folder get their own subfolders listed, the same one-level look-ahead that OnNotify keeps when
  // a row is expanded.
  for (CFolderNode* a = node->FolderParent(); a && a != root; a = a->FolderParent()) {
    a->m_expanded = 1;
    for (size_t i = 0; i < a->m_children.size(); i++)
      if (a->Child(i)->m_children.empty()) ListFolderNode(a->Child(i), icons);
  }
  MarkFolderTree(node, 1);
  return node;
}

// ---------------------------------------------------------------------------------------

CSearchScopeDlg::CSearchScopeDlg() = default;

CSearchScopeDlg::~CSearchScopeDlg() {
  // Out of the window's lists and the tree's rows before the nodes go: a frame in progress
  // ends first, and no later one reaches them.
  if (m_renderWindow) m_renderWindow->ForgetSprite(this);
  {
    platform::CriticalLock g(m_tree.Lock());
    m_tree.m_rows.clear();
    m_tree.m_root = nullptr;
  }
  m_root.DeleteChildren();
  m_icons.Free();
}

int CSearchScopeDlg::Create() {
  RECT r{};
  return CDialogSprite::Create(kSearchScopeTemplate, &r);
}

std::vector<platform::MountInfo> CSearchScopeDlg::Mounts() { return platform::ListMounts(); }

void CSearchScopeDlg::ShowScopeMessage(const std::u16string& text, int iconKind) {
  ShowMessage(text.c_str(), iconKind, 4);
}

int CSearchScopeDlg::CheckPath(const std::u16string& path) {
  if (MarkScopePath(&m_root, path, &m_icons)) return 1;
  ShowScopeMessage(platform::FormatText(TextOrKey(u"pathnotfind"), path), 3);
  return 0;
}

int CSearchScopeDlg::FillTree() {
  FolderRootSource source;
  source.mounts = Mounts();
  BuildFolderRoots(&m_root, &m_icons, 1, source);
  // The drives open on their first level, so that the folders to tick show at once.
  for (size_t i = 0; i < m_root.m_children.size(); i++) {
    CFolderNode* drive = m_root.Child(i);
    drive->m_expanded = 1;
    for (size_t k = 0; k < drive->m_children.size(); k++) ListFolderNode(drive->Child(k), &m_icons);
  }
  for (const ScopeFolder& f : AppData.searchScope) {
    // Reads up to the first null or the full 1024 units, so an array without a terminator is not
    // overrun. CheckPath's result is ignored: a folder that is not found is reported and the
    // others are still marked, but it will be absent from the list OnOK writes.
    const std::u16string path(f.path, std::find(f.path, f.path + 1024, u'\0'));
    if (!path.empty()) CheckPath(path);
  }
  return 1;
}

int CSearchScopeDlg::OnInitDialog() {
  const std::u16string icons = std::u16string(GetSkinRenderer().SkinFolder()) + u"foldertree.png";
  m_icons.Free();
  if (!m_icons.LoadStrip(icons.c_str(), kFolderIconCell) || m_icons.Count() < 8) return 0;
  CDialogControl* text = GetControl(kScopeTextId);
  if (!text) return 0;
  if (!m_tree.Create(this, nullptr, kScopeTreeId, RECT{0, 0, 100, 100}, 1)) return 0;
  AddChild(&m_tree);
  m_tree.m_expandedIcon = m_icons[kFolderIconExpanded];
  m_tree.m_collapsedIcon = m_icons[kFolderIconCollapsed];
  m_tree.m_rowHeight = 22;
  FillTree();
  m_tree.SetRoot(&m_root);
  const RECT t = text->Bounds();
  const int32_t y = t.bottom + 10;
  // The tree fills the space from 10 below the text to 35 above the dialog's bottom, and is at
  // least 40 high. With a height of 400 and y at 60 it gets 305.
  m_tree.SetBounds(t.left, y, t.right - t.left, std::max(40, DialogHeight() - y - 35));
  LayoutOkCancel();
  return 1;
}

int CSearchScopeDlg::OnNotify(const SpriteMessage& msg) {
  if (msg.sender == &m_tree) {
    if (msg.id == SM_ROW_TOGGLED) {
      auto* node = reinterpret_cast<CFolderNode*>(msg.lParam);
      auto* window = dynamic_cast<CRenderWindow*>(WindowHostOf(this));
      if (window) {
        const POINT c = ClientToWindowPoint(POINT{Width() / 2, Height() / 2});
        RECT busy{c.x - 45, c.y - 45, c.x + 45, c.y + 45};
        window->ShowBusy(&busy);
      }
      // Expanding lists the grandchildren that have not been listed yet; collapsing drops the
      // selection instead, before the rows are rebuilt.
      if (node && node->m_expanded) {
        for (size_t i = 0; i < node->m_children.size(); i++)
          if (node->Child(i)->m_children.empty()) ListFolderNode(node->Child(i), &m_icons);
      } else {
        m_tree.SelectRow(-1, 0, 0);
      }
      {
        platform::CriticalLock g(m_tree.Lock());
        m_tree.RebuildRows();
      }
      m_tree.UpdateScrollBar();
      if (window) window->HideBusy();
      return 1;
    }
    if (msg.id == SM_SELECTION_CHANGED) {
      if (auto* node = reinterpret_cast<CFolderNode*>(msg.lParam)) {
        ToggleFolderMark(node);
        // One click can change the boxes of a whole subtree, so redrawing the clicked row alone
        // would leave old ticks on screen.
        m_tree.m_fullRedraw = 1;
      }
      return 1;
    }
  }
  return CDialogSprite::OnNotify(msg);
}

void CSearchScopeDlg::OnOK() {
  const std::vector<std::u16string> folders = CollectMarkedFolders(&m_root);
  // With nothing marked the stored scope is left as it is and m_result is not set.
  if (folders.empty()) {
    ShowScopeMessage(TextOrKey(u"nopathset"), 3);
    return;
  }
  std::vector<ScopeFolder> scope(folders.size());
  for (size_t i = 0; i < folders.size(); i++) {
    std::memset(scope[i].path, 0, sizeof scope[i].path);
    // Copying at most 1023 units into the zeroed array leaves a terminating null even for a path
    // that is cut.
    const size_t n = std::min<size_t>(folders[i].size(), 1023);
    std::memcpy(scope[i].path, folders[i].data(), n * sizeof(char16_t));
  }
  AppData.searchScope = std::move(scope);
  ShowScopeMessage(TextOrKey(u"restartneed"), 0);
  if (!UpdateData(1)) return;
  m_result = 1;
}
