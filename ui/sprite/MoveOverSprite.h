// Hover base of the larger controls (trees, lists, edit fields, scroll bars, sliders): dimmed
// at rest, brightened smoothly while the mouse is over it. The fade advances one step per
// frame in Draw; subclasses call CMoveOverSprite::Draw first and repaint when it reports a
// change, and call CMoveOverSprite::OnMouseMove from their own mouse handler.
#pragma once
#include <atomic>

#include "ui/dialogs/DialogControl.h"

class CMoveOverSprite : public CDialogControl {
 public:
  // Invisible (alpha 0) until the first frame raises it to the rest alpha.
  CMoveOverSprite();

  // Steps the alpha toward the hover or rest alpha: a = (target + 2a) / 3. On a change the
  // whole sprite is invalidated and a full redraw is pending. 1 on a change.
  int Draw(uint32_t tick) override;
  // Passes the move to the child under the point, then tracks hovering: entering takes the
  // window's mouse capture, so that the move that leaves still arrives; leaving gives it back.
  void OnMouseMove(POINT pt, uint32_t flags) override;
  // Losing the capture ends the hover.
  void OnCaptureLost() override;

  std::atomic<int32_t> m_restAlpha{192};
  std::atomic<int32_t> m_hoverAlpha{255};
  std::atomic<int32_t> m_hovered{0};
};
