// The dimmed copy of the window shown behind a dialog that asks for it: grey at half
// brightness, opaque. A member root of the render window at z 159, laid out over the whole
// back buffer and shown by CRenderWindow::PushPopup.
#pragma once
#include "core/ImageBuffer.h"
#include "ui/sprite/MessageSprite.h"

class CDialogBaseLayer : public CMessageSprite {
 public:
  // Repaints nothing itself: with a canvas and a full redraw pending it only marks its place.
  int Update(uint32_t tick) override;
  // The canvas becomes |picture| in grey (3 R + 6 G + B) / 10 at half brightness, alpha 255;
  // the layer takes the picture's size. Callers pass the back buffer under the render lock.
  void SetBackground(const ImageBGRA8& picture);
};
