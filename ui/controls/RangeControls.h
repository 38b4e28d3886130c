// Two drawn controls that choose a range of hues (16-bit hue of ConvertBGRA16ToHSL, one turn
// = 65536).
//
// CSChromeRange: the hue strip of the chroma key. It shows the key hue +-10000 at its centre
// and two handles for how far below (left width) and above (right width) the key hue the key
// reaches, each 500..10000. A grey key shows a flat band and ignores the mouse. After a drag
// the parent gets SM_VALUE_CHANGED (wParam left width, lParam right width).
//
// CRangeSelector: a hue gradient with four ordered handles (outer left, inner left, inner
// right, outer right) and an offset marker that turns the gradient; the band between the
// outer handles can be dragged as a whole. After a drag the parent gets SM_RANGE_CHANGED
// (wParam the control id) and reads m_handles and m_offset. The accepts-input flag is its
// enabled state.
#pragma once
#include <atomic>
#include <cstdint>

#include "ui/sprite/MessageSprite.h"

class CSChromeRange : public CMessageSprite {
 public:
  CSChromeRange();

  // The owner's way to set the key: both colour fields from one linear BGRA16 pixel.
  void SetKeyColor(const uint16_t bgra[4]);
  // The key differs from its own grey by 1000 or more (sum over the channels).
  bool IsKeyColoured() const;
  // Handle columns for the canvas width |w|.
  int32_t LeftHandleX(int32_t w) const;
  int32_t RightHandleX(int32_t w) const;

  int Draw(uint32_t tick) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  int OnSetCursor(POINT pt) override;
  int CanFocus() override { return 0; }

  uint16_t m_keyHsl[4] = {};    // lightness, saturation, hue, alpha
  uint16_t m_keyColor[4] = {};  // blue, green, red, alpha (linear)
  std::atomic<int32_t> m_leftWidth{5000};
  std::atomic<int32_t> m_rightWidth{3333};
  AtomicRect m_leftHandleRect, m_rightHandleRect;
  std::atomic<int32_t> m_activeHandle{-1};
  std::atomic<int32_t> m_dragging{0};
  POINT m_pressPoint{};

 private:
  void DrawCurve();
};

// Parts of the selector.
constexpr int32_t kRangePartMarker = 4;
constexpr int32_t kRangePartWhole = 5;

class CRangeSelector : public CMessageSprite {
 public:
  CRangeSelector();

  // Handles 35000, 39000, 43000, 46000.
  virtual void SetDefaults();
  // The gradient's colour for |value|: hue value - offset, full saturation, mid lightness;
  // alpha 255, or 78 while disabled.
  virtual uint32_t GetColour(int32_t value);
  RECT TrackRect() const;
  // Moves the dragged part to |x|.
  void Drag(int32_t x);
  // The part under |pt|, -1 for none.
  int32_t PartFromPoint(POINT pt);

  int OnCreate() override;
  int Draw(uint32_t tick) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void OnCaptureLost() override;
  int OnSetCursor(POINT pt) override;
  int CanFocus() override { return 0; }

  std::atomic<int32_t> m_start{0};
  std::atomic<int32_t> m_end{65535};
  std::atomic<int32_t> m_offset{0};
  AtomicRect m_handleRects[4];
  AtomicRect m_markerRect;
  std::atomic<int32_t> m_draggedPart{-1};
  std::atomic<int32_t> m_hotPart{-1};
  POINT m_pressPoint{};
  int32_t m_pressHandle0Left = 0;
  std::atomic<int32_t> m_handles[4] = {};

 private:
  // Handle and marker rectangles from the values (what Draw places).
  void LayoutParts();
  void SetCursorFor(int32_t part);
};
