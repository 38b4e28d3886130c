// The skinned scroll bar that scrolling sprites embed as a child. The owner writes the range,
// page and position and asks for a redraw; the bar draws itself and reports to its parent:
// SM_SCROLL_LINE_UP / SM_SCROLL_LINE_DOWN while an arrow is held (at most one per 200 ms,
// posted from the frame step) and SM_SCROLLED when a page click or a thumb drag changed the
// position (the owner reads m_position). It never scrolls anything itself.
//
// A bar wider than 20 pixels is horizontal, any other vertical. Each end holds a 15-pixel
// arrow zone; the track lies between them.
#pragma once
#include <atomic>
#include <cstdint>

#include "ui/sprite/MoveOverSprite.h"

constexpr int32_t kScrollArrowZone = 15;
constexpr uint32_t kScrollRepeatMs = 200;

// Parts under a point.
constexpr int32_t kScrollPartTrack = -1;
constexpr int32_t kScrollPartFirstArrow = 1;
constexpr int32_t kScrollPartLastArrow = 2;

class CSScrollBar : public CMoveOverSprite {
 public:
  // Faint (alpha 100) until the pointer is over it (255).
  CSScrollBar();

  int IsHorizontal() const { return Width() > 20 ? 1 : 0; }
  // Canvas width (horizontal) or height (vertical).
  int32_t Length() const { return IsHorizontal() ? Width() : Height(); }

  // Part under |pt| (own coordinates); on the track it also sets m_trackZone: 1 before the
  // thumb, 0 on it, 2 after it.
  int32_t HitTest(POINT pt);
  // The value under |pt| along the track, minimum .. maximum.
  int32_t ValueFromPoint(POINT pt) const;
  // Sets the thumb span from range, page and position and paints it. Render thread.
  void DrawThumb();
  // Lightens the held arrow's end zone. Render thread.
  void DrawPressedArrow();

  int Draw(uint32_t tick) override;
  void OnMouseMove(POINT pt, uint32_t flags) override;
  void OnLButtonDown(POINT pt, uint32_t flags) override;
  void OnLButtonUp(POINT pt, uint32_t flags) override;
  void OnCaptureLost() override;
  int OnSetCursor(POINT pt) override;

  // --- fields the owner writes ---
  std::atomic<int32_t> m_minimum{0};
  std::atomic<int32_t> m_maximum{0};   // total content size
  std::atomic<int32_t> m_page{0};      // visible part of it
  std::atomic<int32_t> m_position{0};  // minimum .. maximum - page
  // --- interaction state ---
  std::atomic<int32_t> m_hotPart{kScrollPartTrack};
  std::atomic<int32_t> m_pressedArrow{-1};
  std::atomic<int32_t> m_thumbStart{0};  // canvas pixels along the bar
  std::atomic<int32_t> m_thumbEnd{0};
  std::atomic<int32_t> m_trackZone{-1};
  std::atomic<int32_t> m_dragging{0};
  std::atomic<int32_t> m_dragStartValue{0};
  std::atomic<int32_t> m_dragStartPosition{0};

  // The frame tick of the last line message, shared by all bars (render thread).
  static uint32_t s_lastRepeatTick;

 private:
  void Notify(int32_t id);
};
