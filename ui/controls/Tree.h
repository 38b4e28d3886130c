// The tree and list sprite: a hierarchy of CTreeNode objects shown as a vertical list of rows,
// each indented by its depth, with an expander for nodes that have children, an optional
// icon and the node's text. One selected row is marked by a band that glides to a new
// selection when animations are on. The tree scrolls by wheel, keys, its scroll bar and by
// dragging the content, and tells its parent (when that is a message sprite) about every
// change with posted messages:
//   SM_ROW_TOGGLED (row, node)        an expander was clicked or +/- pressed; the owner
//                                     fills children as needed and calls RebuildRows
//   SM_SELECTION_CHANGED (row, node)  also to none (-1, null)
//   SM_TREE_BACK (0, null)            Backspace
//   SM_ROW_DBLCLK (row, node)
// Before a left press on a row it asks the parent synchronously: OnQuery(QUERY_ROW_PRESS,
// row, (y within the row) * 65536 + x); a nonzero answer means the parent takes the press.
//
// The tree never deletes nodes: the owner keeps the hierarchy alive while it is shown and
// calls SetRoot or RebuildRows after changing it. CFlatSimpleList owns its items.
//
// Rows, the selection and the band are changed on the window thread under the sprite's lock;
// Draw runs on the render thread under the same lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "ui/sprite/MoveOverSprite.h"
#include "ui/controls/ScrollBar.h"
#include "ui/controls/TreeNode.h"

constexpr int32_t QUERY_ROW_PRESS = 881;

// Indentation per level, the width kept for the expander without expander icons, and the
// distance from the press within which a release is a click.
constexpr int32_t kTreeIndent = 12;
constexpr int32_t kTreeExpanderWidth = 16;
constexpr int32_t kTreeClickSlop = 5;
constexpr int32_t kTreeScrollBarWidth = 17;
constexpr int32_t kTreeScrollBarId = 9;

struct TreeRow {
  CTreeNode* node = nullptr;
  int32_t depth = 0;
  // Written by DrawItem:
  int32_t expanderEnd = 0;  // x where the expander zone ends and the icon begins
  int32_t rowStart = 0;     // x where the row's hit area begins
  uint8_t textFits = 1;     // the hovered row's text ended inside the tree
  int32_t textLeft = 0;     // where the text was last drawn (canvas)
  int32_t textTop = 0;
};

class CSTree : public CMoveOverSprite {
 public:
  CSTree();
  ~CSTree() override;

  // Shows the children of |root| (may be null) as the top-level rows; clears the selection.
  void SetRoot(CTreeNode* root);
  CTreeNode* Root() const { return m_root; }
  // Rebuilds the rows from the root after the owner changed the hierarchy.
  void RebuildRows();
  // Appends the rows under |node|: each child, then its rows when it is expanded.
  void BuildRows(CTreeNode* node);
  // |row| -1 clears. Selecting the selected row again does nothing while the band is on.
  void SelectRow(int32_t row, int ensureVisible, int animateFromOld);
  // The first row showing |node|, or none (then without scrolling).
  void SelectNode(const CTreeNode* node, int ensureVisible);
  // Null without a selection; a selection beyond the rows is cleared (with its message).
  CTreeNode* GetSelectedNode();
  // Flips the node's expanded flag and tells the parent; the rows stay as they are.
  void ToggleRow(int32_t row);
  // Row under |pt| (tree coordinates), -1 outside the rows or left of a row's start.
  int32_t RowFromPoint(POINT pt);
  void EnsureRowVisible(int32_t row);
  // Shows, hides and sets the scroll bar; clamps the scroll offset.
  void UpdateScrollBar();
  // Paints the selection band at content |y| with |alpha| 0..256 and |height|.
  void DrawRowHighlight(int32_t y, int32_t alpha, int32_t height);

  int32_t RowCount();
  TreeRow Row(int32_t row);
  int32_t ContentHeight();
  int32_t ViewHeight() const { return Height(); }

  // Called after each row is drawn (render thread). Empty here.
  virtual void DrawItemOverlay(int32_t row, int32_t rowTop);
  // Lays out and draws one row (render thread, under the lock). 1 when the row lies below the
  // canvas and the rows after it need not be drawn.
  virtual int DrawItem(int32_t row);

  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int OnCreate() override;
  int Draw(uint32_t tick) override;
  void Destroy(int flag) override;
  void OnMouseWheel(POINT pt, int16_t delta) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void OnLButtonDblClk(POINT pt, uint32_t flags) override;
  void OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) override;
  void OnCaptureLost() override;
  int OnSetCursor(POINT pt) override;
  int OnNotify(const SpriteMessage& msg) override;
  int CanFocus() override { return 1; }

  // --- fields ---
  CTreeNode* m_root = nullptr;  // window thread
  std::vector<TreeRow> m_rows;  // under the lock
  const ImageBGRA8* m_expandedIcon = nullptr;
  const ImageBGRA8* m_collapsedIcon = nullptr;
  std::atomic<int32_t> m_clickWave{1};
  std::atomic<int32_t> m_scrollOffset{0};
  std::atomic<int32_t> m_rowHeight{20};  // owners may change it before filling
  std::atomic<int32_t> m_selectedRow{-1};
  std::atomic<int32_t> m_bandY{0};
  std::atomic<int32_t> m_hoveredRow{-1};
  std::atomic<int32_t> m_hoveredExpander{-1};
  std::atomic<int32_t> m_bandStartY{0};
  std::atomic<int32_t> m_selectionBand{1};
  std::atomic<int32_t> m_clearOnEmptyClick{0};
  CSScrollBar m_scrollBar;
  int32_t m_pressScrollOffset = 0;
  POINT m_pressPoint;
  int32_t m_pressed = 0;

 protected:
  // Posts to the parent when it is a message sprite.
  void NotifyParent(int32_t id, uint64_t wParam, int64_t lParam, CSprite* sender);
  // Renders the node's text into its image (the lock held). 1 or 0.
  static int RenderNodeText(CTreeNode* node);
  int32_t MaxScroll();
  bool OverScrollBar(POINT pt);
};

// A one-level list that owns its items (the children of its own top node). Items have no
// parent and so no indentation. The dialog builder makes one for every ListBox.
class CFlatSimpleList : public CSTree {
 public:
  CFlatSimpleList();
  ~CFlatSimpleList() override;

  // Appends an item (a copy of |text|, the icon pointer). The item count less one; 0 when the
  // item cannot be made.
  int32_t AddItem(const char16_t* text, ImageBGRA8* icon);
  // Deletes every item; the selection goes without a message.
  void RemoveAllItems();
  CTreeNode& Top() { return m_top; }

  int Draw(uint32_t tick) override;

  CTreeNode m_top;
};
