// A node of the hierarchies the tree sprite shows: a text (rendered once and cached), an
// optional icon and owned children in display order.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ImageBuffer.h"

class CTreeNode {
 public:
  CTreeNode() = default;
  // A copy of |text| (null: none) and the icon pointer.
  explicit CTreeNode(const char16_t* text, ImageBGRA8* icon = nullptr);
  CTreeNode(const CTreeNode&) = delete;
  CTreeNode& operator=(const CTreeNode&) = delete;

  // Each child's Clear, then the child is deleted; the list is emptied.
  virtual void DeleteChildren();
  // DeleteChildren, then collapsed, text image and text freed. Derived nodes free their own
  // data here too.
  virtual void Clear();
  virtual ~CTreeNode();

  // As Clear, recursing through ReleaseSubtree itself instead of each child's own Clear.
  void ReleaseSubtree();
  // Ancestors along the parent pointers.
  int GetDepth() const;
  // Frees the text images of the node and of all its descendants.
  void FreeTextImages();
  // Replaces the text (null: none) and drops the rendered image. 0 when out of memory.
  int SetText(const char16_t* text);
  const char16_t* Text() const { return m_text.get(); }

  // Case-insensitive order of the texts; a node without text sorts first. -1, 0, 1.
  static int CompareText(const CTreeNode* a, const CTreeNode* b);
  // Unsigned order of the sort keys. -1, 0, 1.
  static int CompareSortKey(const CTreeNode* a, const CTreeNode* b);

  // --- fields ---
  CTreeNode* m_parent = nullptr;         // set by whoever builds the hierarchy
  std::vector<CTreeNode*> m_children;    // owned
  int32_t m_expanded = 0;
  std::unique_ptr<char16_t[]> m_text;    // null: none
  uint32_t m_sortKey = 0;
  ImageBGRA8 m_textImage;                // coverage; under the showing tree's lock
  ImageBGRA8* m_icon = nullptr;          // not owned
};
