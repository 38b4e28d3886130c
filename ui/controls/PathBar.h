// A one-line path bar: a node and its ancestors as text segments, root side first, with
// chevrons between them. Resting on a segment opens a drop-down of the node's siblings;
// clicking an ancestor or choosing a sibling posts SM_PATH_CHILD_CHOSEN (wParam 0, lParam the
// node, sender the bar) to the parent when it takes messages. When the segments do not fit,
// only those nearest the current node are drawn, the first three squeezed.
//
// Nodes are never owned: the owner keeps them alive while they are shown, sets m_current and
// calls Rebuild. Segments are rebuilt on the window thread under the sprite's lock and drawn
// on the render thread under the same lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ImageBuffer.h"
#include "ui/controls/Menu.h"
#include "ui/controls/TreeNode.h"
#include "ui/sprite/MessageSprite.h"

// Width added to every segment's text: the chevron's room.
constexpr int32_t kPathSegmentPad = 10;
constexpr int32_t kPathPressedLevel = 160;
constexpr int32_t kPathHoverLevel = 100;
constexpr int32_t kPathLevelStep = 10;

struct PathSegment {
  CTreeNode* node = nullptr;
  std::unique_ptr<ImageBGRA8> text;  // coverage
  int32_t width = 0;
  int32_t x = 0;      // set by drawing
  int32_t level = 0;  // 0..100 hovered, 160 pressed
};

// A copy of a segment without its picture.
struct PathSegmentInfo {
  CTreeNode* node = nullptr;
  int32_t width = 0, x = 0, level = 0, textWidth = 0;
};

class CSTreeTag : public CMessageSprite {
 public:
  CSTreeTag();
  ~CSTreeTag() override;

  // Segments for the current node and its ancestors, the visible count and the squeeze.
  void Rebuild();
  // The text a node shows; a single space for an empty one.
  virtual std::u16string GetNodeText(CTreeNode* node);
  // The visible segment whose inside holds |pt|, else -1.
  int32_t SegmentFromPoint(POINT pt);
  // One frame of the highlight fades (render thread, under the lock).
  void AnimateSegments();

  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int OnCreate() override;
  int Draw(uint32_t tick) override;
  // Frees the segments; a nonzero |flag| also destroys the drop-down and the sprite's parts.
  void Destroy(int flag) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void OnCaptureLost() override;
  int OnNotify(const SpriteMessage& msg) override;
  int CanFocus() override { return 0; }

  // Window-thread copies for the owner and tests.
  int32_t SegmentCount();
  PathSegmentInfo SegmentInfo(int32_t index);

  // --- fields ---
  CTreeNode* m_current = nullptr;
  CTreeNode* m_listedParent = nullptr;
  CSMenu m_dropDown;
  std::vector<PathSegment> m_segments;  // under the lock; index 0 is the current node
  std::atomic<int32_t> m_visibleCount{0};
  std::atomic<int32_t> m_hovered{-1};
  std::atomic<int32_t> m_pressed{-1};

 private:
  void FreeSegments();
  void PostToParent(CTreeNode* node);
};
