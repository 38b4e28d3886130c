/*
 * Draws the bar from the owner's range, page and position, and turns presses and drags into new
 * positions or line messages for the parent. DrawThumb records the thumb's span, HitTest compares
 * the pointer with it and leaves the side in m_trackZone, and OnLButtonDown chooses a page step or
 * a drag from that. A held arrow is just a stored state: Draw posts its line messages until a
 * release, a lost capture or a move onto the track clears it.
 */
#include "ui/controls/ScrollBar.h"

#include <algorithm>

#include "platform/KeyCodes.h"
#include "ui/host/ButtonWindow.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"
#include "ui/host/SpriteHost.h"

uint32_t CSScrollBar::s_lastRepeatTick = 0;

namespace {
constexpr uint8_t kThumbGrey = 235;
}

CSScrollBar::CSScrollBar() {
  m_restAlpha = 100;
  m_hoverAlpha = 255;
}

void CSScrollBar::Notify(int32_t id) {
  CSprite* parent = Parent();
  if (parent && (parent->m_kind & SPRITE_KIND_MESSAGE)) PostSpriteMessage(parent, id, 0, 0, this);
}

int32_t CSScrollBar::HitTest(POINT pt) {
  const int32_t c = IsHorizontal() ? pt.x : pt.y;
  const int32_t length = Length();
  // With a length of 100, 0..14 is the first arrow, 86 and above the last, and 15..85 the track.
  // An arrow hit leaves m_trackZone as it was.
  if (c < kScrollArrowZone) return kScrollPartFirstArrow;
  if (c > length - kScrollArrowZone) return kScrollPartLastArrow;
  m_trackZone = c < m_thumbStart.load() ? 1 : c > m_thumbEnd.load() ? 2 : 0;
  return kScrollPartTrack;
}

int32_t CSScrollBar::ValueFromPoint(POINT pt) const {
  const int64_t track = Length() - 2 * kScrollArrowZone;
  const int64_t lo = m_minimum.load(), hi = m_maximum.load();
  if (track <= 0) return (int32_t)lo;  // no track to measure along
  const int64_t c = std::max<int64_t>(0, (IsHorizontal() ? pt.x : pt.y) - kScrollArrowZone);
  // Points beyond the track count as its ends. With a length of 130 the track is 100, so
  // coordinate 65 in the range 0..1000 gives 500.
  return (int32_t)(lo + (hi - lo) * std::min(track, c) / track);
}

void CSScrollBar::DrawThumb() {
  const int64_t lo = m_minimum.load(), hi = m_maximum.load();
  if (hi <= lo) return;
  const int64_t track = Length() - 2 * kScrollArrowZone, range = hi - lo;
  const int64_t position = m_position.load(), page = m_page.load();
  // With a track of 100, range 1000, position 250 and page 200, the thumb covers 25..45, stored as
  // 40..60 once the arrow zone is added.
  const int64_t start = std::max<int64_t>(0, track * position / range);
  int64_t end = std::clamp<int64_t>(track * (position + page) / range, 0, std::max<int64_t>(track, 0));
  if (start > track) end = track;
  // Stored even when there is no canvas to paint, since HitTest needs the span.
  m_thumbStart = (int32_t)(start + kScrollArrowZone);
  m_thumbEnd = (int32_t)(end + kScrollArrowZone);
  ImageBGRA8& c = m_canvas;
  if (c.IsEmpty()) return;
  const int32_t from = m_thumbStart.load(), to = m_thumbEnd.load();
  auto paint = [&](int32_t x, int32_t y) {
    uint8_t* p = c.Pixel(x, y);
    // Alpha is left alone, so the thumb keeps the transparency of the skin below it.
    p[0] = p[1] = p[2] = kThumbGrey;
  };
  if (!IsHorizontal()) {
    for (int32_t y = std::max(from, 0); y < std::min(to, c.height); ++y)
      for (int32_t x = 2; x <= c.width - 3; ++x) paint(x, y);
  } else if (c.height > 4) {
    for (int32_t y = 2; y <= c.height - 3; ++y)
      for (int32_t x = std::max(from, 0); x < std::min(to, c.width); ++x) paint(x, y);
  }
}

void CSScrollBar::DrawPressedArrow() {
  const int32_t arrow = m_pressedArrow.load();
  ImageBGRA8& c = m_canvas;
  if (c.IsEmpty() || (arrow != kScrollPartFirstArrow && arrow != kScrollPartLastArrow)) return;
  const bool horizontal = IsHorizontal();
  const int32_t length = horizontal ? c.width : c.height;
  const int32_t from = arrow == kScrollPartFirstArrow ? 0 : std::max(0, length - kScrollArrowZone);
  const int32_t to = arrow == kScrollPartFirstArrow ? std::min(length, kScrollArrowZone) : length;
  for (int32_t a = from; a < to; ++a) {
    const int32_t across = horizontal ? c.height : c.width;
    for (int32_t b = 0; b < across; ++b) {
      uint8_t* p = horizontal ? c.Pixel(a, b) : c.Pixel(b, a);
      // Fully transparent pixels are skipped, which keeps the outline of the skin. The others
      // become opaque and move halfway to the thumb grey: 100 becomes 167.
      if (!p[3]) continue;
      p[3] = 255;
      for (int i = 0; i < 3; ++i) p[i] = (uint8_t)((p[i] + kThumbGrey) / 2);
    }
  }
}

int CSScrollBar::Draw(uint32_t tick) {
  CMoveOverSprite::Draw(tick);
  const int32_t arrow = m_pressedArrow.load();
  // This stands before the redraw test because a held arrow must repeat in frames that paint
  // nothing. The unsigned difference stays right when the tick wraps.
  if (arrow != -1 && tick - s_lastRepeatTick > kScrollRepeatMs) {
    CSprite* parent = Parent();
    if (parent && (parent->m_kind & SPRITE_KIND_MESSAGE)) {
      Notify(arrow == kScrollPartFirstArrow ? SM_SCROLL_LINE_UP : SM_SCROLL_LINE_DOWN);
      s_lastRepeatTick = tick;
    }
  }
  if (!m_fullRedraw.load()) return 0;
  InvalidateRect(RECT{}, 1);
  const ImageBGRA8& skin = GetSkinRenderer().scrollBarPicture;
  ImageBGRA8& c = m_canvas;
  if (skin.IsEmpty() || c.IsEmpty()) return 0;
  if (!IsHorizontal()) {
    StretchNineSlice(c, skin);
  } else {
    // Painted upright, then turned a quarter clockwise: the picture's top edge becomes the
    // bar's right edge.
    ImageBGRA8 upright;
    // Width and height are swapped here because the quarter turn swaps them back.
    if (!upright.Create(c.height, c.width)) return 0;
    StretchNineSlice(upright, skin);
    for (int32_t ty = 0; ty < upright.height; ++ty)
      for (int32_t tx = 0; tx < upright.width; ++tx)
        std::copy_n(upright.Pixel(tx, ty), 4, c.Pixel(upright.height - 1 - ty, tx));
    upright.Free();
  }
  // Thumb and arrow go over the finished skin; painted earlier, they would be covered by it.
  DrawThumb();
  DrawPressedArrow();
  return 1;
}

void CSScrollBar::OnLButtonDown(POINT pt, uint32_t) {
  const int32_t part = HitTest(pt);
  const int32_t arrow = part == kScrollPartTrack ? -1 : part;
  if (part != m_pressedArrow.load()) {
    m_pressedArrow = arrow;
    m_fullRedraw = 1;
  }
  if (part != kScrollPartTrack) return;  // the frame step repeats while it is held
  const int32_t lo = m_minimum.load(), hi = m_maximum.load(), page = m_page.load(), pos = m_position.load();
  switch (m_trackZone.load()) {
    case 1:
      // Near the start the step is shortened to end at the minimum.
      m_position = std::max(lo, pos - page);
      m_fullRedraw = 1;
      Notify(SM_SCROLLED);
      break;
    case 2:
      // Content shorter than a page has nowhere to go: never below the minimum.
      m_position = std::max(lo, std::min(hi - page, pos + page));
      m_fullRedraw = 1;
      Notify(SM_SCROLLED);
      break;
    default:
      m_dragging = 1;
      // Both the value under the pointer and the position are kept, so the thumb does not jump to
      // the pointer when a drag begins.
      m_dragStartValue = ValueFromPoint(pt);
      m_dragStartPosition = pos;
      break;
  }
}

void CSScrollBar::OnMouseMove(POINT pt, uint32_t flags) {
  if (m_dragging.load()) {
    if (flags & platform::MK_LBUTTON) {
      const int32_t lo = m_minimum.load(), hi = m_maximum.load(), page = m_page.load();
      // Pressed at value 500 with position 400, a pointer now at 560 gives 460.
      int32_t v = ValueFromPoint(pt) + m_dragStartPosition.load() - m_dragStartValue.load();
      // The outer limit to lo is applied last and wins when the content is shorter than a page.
      v = std::max(std::min(std::max(v, lo), hi - page), lo);
      if (v != m_position.load()) {
        m_position = v;
        m_fullRedraw = 1;
        Notify(SM_SCROLLED);
      }
      return;
    }
    // The button is up although no release arrived, so the drag ends and the move is handled as a
    // plain hover.
    m_dragging = 0;
  }
  CMoveOverSprite::OnMouseMove(pt, flags);
  // A pointer that is not over the bar counts as on the track, which also stops a held arrow
  // below.
  m_hotPart = kScrollPartTrack;
  if (m_hovered.load()) m_hotPart = HitTest(pt);
  if (m_hotPart.load() == kScrollPartTrack && m_pressedArrow.load() != -1) {
    m_pressedArrow = -1;  // moving onto the track stops the repeat
    m_fullRedraw = 1;
  }
  OnSetCursor(pt);
}

void CSScrollBar::OnLButtonUp(POINT, uint32_t) {
  m_dragging = 0;
  if (m_pressedArrow.load() != -1) {
    m_pressedArrow = -1;
    m_fullRedraw = 1;
  }
}

void CSScrollBar::OnCaptureLost() {
  // Losing the capture ends drag and repeat just as a release does; OnLButtonUp ignores the point
  // and flags.
  OnLButtonUp(POINT{0, 0}, 0);
  CMoveOverSprite::OnCaptureLost();
}

int CSScrollBar::OnSetCursor(POINT pt) {
  if (!PtInRect(RECT{0, 0, Width(), Height()}, pt)) return CMoveOverSprite::OnSetCursor(pt);
  // The cursor follows the stored part, not pt, so OnMouseMove updates m_hotPart before it calls
  // this.
  const int32_t hot = m_hotPart.load();
  if (hot == kScrollPartFirstArrow || hot == kScrollPartLastArrow) ControlSetHandCursor(this);
  else if (m_renderWindow) m_renderWindow->SetArrowCursor();
  return 1;
}
