// The three-segment proportion bar: three shares in percent that always sum to 100, shown as
// segments with two draggable dividers. The tone maker's bar weighs red, green and blue; the
// graduated filter's colour variant shows where its fade starts and ends. At the end of a drag
// the bar posts SM_BLENDER_CHANGED to its parent, which then reads the shares.
//
// Threads: the shares and the divider positions change under the sprite's lock (the mouse on
// the window thread, the normalisation in Draw on the render thread).
#pragma once
#include <cstdint>

#include "core/ImageBuffer.h"
#include "ui/dialogs/ColorPicker.h"
#include "ui/sprite/MessageSprite.h"

// A press this close to a divider (in pixels, either side) grabs it.
constexpr int32_t kBlenderGrab = 8;

class CRGBBlender : public CMessageSprite {
 public:
  CRGBBlender();
  ~CRGBBlender() override;

  // Loads the divider picture; creation fails without it.
  int OnCreate() override;
  int Draw(uint32_t tick) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void OnCaptureLost() override;
  int OnSetCursor(POINT pt) override;
  int CanFocus() override { return 0; }

  // Rescales shares that do not sum to 100; blue (the third) takes the remainder.
  void Normalise();
  // Normalised shares, read under the lock.
  void GetShares(int32_t* s1, int32_t* s2, int32_t* s3);
  void SetShares(int32_t s1, int32_t s2, int32_t s3);
  // The divider positions for the current size and shares.
  void UpdateDividers();
  void MarkRedraw();

  ImageBGRA8 m_divider;  // rgbblend.png
  int32_t m_bDragging = 0;
  int32_t m_nHot = -1;  // -1 none, 1 first divider, 2 second
  int32_t m_x1 = 0, m_x2 = 0;
  int32_t m_s1 = 31, m_s2 = 60, m_s3 = 9;  // red, green, blue

 protected:
  // The segments, under the lock, into the canvas.
  virtual void PaintSegments();
  void PaintDividers();
  virtual void PaintOutline() {}
};

// The graduated filter's variant: the start colour, a mix across the middle share and the end
// colour, with a light outline.
class CColorBlender : public CRGBBlender {
 public:
  CColorBlender();
  ColorBGRA16 m_start{0, 0, 0, 65535};
  ColorBGRA16 m_end{65525, 65525, 65525, 65535};

 protected:
  void PaintSegments() override;
  void PaintOutline() override;
};
