// One node of the catalogue search tree: a branch root, a date, place, tag or type node, or a
// user catalogue. Every node below a branch root carries the condition that selecting it
// searches with (merged with its ancestors' conditions).
#pragma once
#include <cstdint>

#include "album/SearchCondition.h"
#include "ui/controls/TreeNode.h"

class CSearchNode : public CTreeNode {
 public:
  CSearchNode() = default;
  explicit CSearchNode(const char16_t* text, ImageBGRA8* icon = nullptr) : CTreeNode(text, icon) {}

  CSearchNode* Parent() const { return static_cast<CSearchNode*>(m_parent); }
  CSearchNode* Child(size_t i) const { return i < m_children.size() ? static_cast<CSearchNode*>(m_children[i]) : nullptr; }
  // Appends |child| (owned from now on) and makes this node its parent.
  void AppendChild(CSearchNode* child) {
    child->m_parent = this;
    m_children.push_back(child);
  }
  // A user catalogue: a catalogue node that carries a condition (the catalogue root does not).
  bool IsUserCatalog() const { return m_bCatalog && m_bHasCondition; }

  uint8_t m_bHasCondition = 0;  // selecting the node runs a search
  uint8_t m_bTagTarget = 0;     // dropped photos receive the node's tag
  SearchCondition m_condition{};
  int32_t m_nResultCount = 0;   // photos the node's last search found
  uint8_t m_bCatalog = 0;       // the catalogue root or a user catalogue
};
// The month number of a month node lives in CTreeNode::m_sortKey.
