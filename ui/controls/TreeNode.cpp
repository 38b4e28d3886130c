/*
 * Builds, frees and compares the nodes of a hierarchy. A parent owns its children through raw
 * pointers, so deleting a node deletes its whole subtree. Changing the text drops the cached
 * picture, which has to be rendered again before the node can be drawn.
 */
#include "ui/controls/TreeNode.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "platform/Text.h"

CTreeNode::CTreeNode(const char16_t* text, ImageBGRA8* icon) : m_icon(icon) { SetText(text); }

CTreeNode::~CTreeNode() {
  // Derived parts are gone by now: the base steps only.
  CTreeNode::Clear();
}

void CTreeNode::DeleteChildren() {
  for (CTreeNode* c : m_children) {
    // Called while the child is still whole, so a derived Clear runs; the child's destructor
    // reaches only the base version.
    c->Clear();
    delete c;
  }
  m_children.clear();
}

void CTreeNode::Clear() {
  DeleteChildren();
  m_expanded = 0;
  m_textImage.Free();
  m_text.reset();
}

void CTreeNode::ReleaseSubtree() {
  for (CTreeNode* c : m_children) {
    c->ReleaseSubtree();
    delete c;
  }
  m_children.clear();
  m_expanded = 0;
  m_textImage.Free();
  m_text.reset();
}

int CTreeNode::GetDepth() const {
  int depth = 0;
  for (const CTreeNode* p = m_parent; p; p = p->m_parent) depth++;
  return depth;
}

void CTreeNode::FreeTextImages() {
  m_textImage.Free();
  for (CTreeNode* c : m_children) c->FreeTextImages();
}

int CTreeNode::SetText(const char16_t* text) {
  m_textImage.Free();
  m_text.reset();
  if (!text) return 1;
  const size_t n = platform::TextLength(text);
  m_text.reset(new (std::nothrow) char16_t[n + 1]);
  if (!m_text) return 0;
  // The count n + 1 takes in the terminating zero.
  std::copy(text, text + n + 1, m_text.get());
  return 1;
}

int CTreeNode::CompareText(const CTreeNode* a, const CTreeNode* b) {
  if (!a->m_text) return -1;
  if (!b->m_text) return 1;
  const int c = platform::CompareNoCase(a->m_text.get(), b->m_text.get());
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int CTreeNode::CompareSortKey(const CTreeNode* a, const CTreeNode* b) {
  return a->m_sortKey < b->m_sortKey ? -1 : a->m_sortKey > b->m_sortKey ? 1 : 0;
}
