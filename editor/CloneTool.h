// The clone tool: a first click picks the source point, the next press fixes the offset from
// the pointer to it, and every stroke from then on copies, under the brush, the layer's pixels
// found at that offset (aligned cloning) until a right click clears it.
#pragma once
#include <atomic>
#include <cstdint>

#include "editor/PaintTool.h"

class CCameraTool : public CPaintTool {
 public:
  int DrawOverlay(ImageBGRA8& canvas, uint32_t tick) override;
  int OnButtonDown(int isLeft, POINT point, uint32_t flags) override;
  int OnMouseMove(int leftHeld, POINT previousPoint, POINT point) override;
  int Activate() override;
  void ApplyDab() override;
  void EndStroke() override;
  void CommitStroke() override;

  // Source minus destination in image pixels; (0, 0) = not fixed yet. Under the view's lock.
  POINT m_offset{0, 0};
  // The image point the first click chose; (-1, -1) = none. Under the view's lock.
  POINT m_source{-1, -1};
  // The last pointer position in view-area coordinates. Under the view's lock.
  POINT m_pointer{-1, -1};
};
