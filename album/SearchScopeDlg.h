// The search-scope dialog (template 133): the fixed drives as a folder tree with a check box
// per folder; a marked folder takes in everything below it. OK replaces AppData's scope list
// by the marked folders in tree order; the photo scan reads it at the next start.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ImageBuffer.h"
#include "ui/controls/FolderTree.h"
#include "ui/controls/Tree.h"
#include "ui/dialogs/DialogSprite.h"

constexpr int32_t kSearchScopeTemplate = 133;
constexpr int32_t kScopeTreeId = 1001;
constexpr int32_t kScopeTextId = 1002;
constexpr int kCheckIconCell = 20;  // checkbox.png: cell 0 unmarked, 1 marked

// A folder tree whose rows show a check box in place of the folder icon.
class CSCheckFolderTree : public CSTree {
 public:
  CSCheckFolderTree();
  ~CSCheckFolderTree() override;
  int OnCreate() override;
  int DrawItem(int32_t row) override;

  ImageList m_checkIcons;
};

// --- marking rules (window thread) ---
// 1 when the node or one of its ancestors is marked.
int IsFolderMarked(const CFolderNode* node);
void MarkFolderTree(CFolderNode* node, int mark);
// A click: an unmarked folder is marked with its subtree; a marked one is unmarked with its
// subtree unless an ancestor is marked (then it stays marked).
void ToggleFolderMark(CFolderNode* node);
// The marked folders, depth first from |root| (invisible, holding no path): a marked folder
// gives its full path and hides its subtree. Paths longer than 1023 units are cut.
std::vector<std::u16string> CollectMarkedFolders(const CFolderNode* root);
// Finds the node of |path| below the fixed-drive roots of |root| (listing on the way), marks
// it with its subtree and expands its ancestors. The node, or null when none holds the path.
CFolderNode* MarkScopePath(CFolderNode* root, const std::u16string& path, const ImageList* icons);

class CSearchScopeDlg : public CDialogSprite {
 public:
  CSearchScopeDlg();
  ~CSearchScopeDlg() override;

  // Builds template 133 centred in the window. 1 or 0.
  int Create();
  int OnInitDialog() override;
  int OnNotify(const SpriteMessage& msg) override;
  void OnOK() override;
  // Marks a stored scope folder; "pathnotfind" with the path when no fixed drive holds it.
  int CheckPath(const std::u16string& path);
  // The mounts the roots come from (the machine's; tests give their own).
  virtual std::vector<platform::MountInfo> Mounts();
  // The dialog's messages (a message box; tests record them).
  virtual void ShowScopeMessage(const std::u16string& text, int iconKind);
  // Builds the roots and marks the stored scope (OnInitDialog without the controls). 1 or 0.
  int FillTree();

  CSCheckFolderTree m_tree;
  CFolderNode m_root;  // invisible; its children are the drives
  ImageList m_icons;   // foldertree.png
};
