/*
 * Paints two hue controls into their canvases and turns mouse drags into new widths or handle
 * values. The mouse handlers store values and set m_fullRedraw; the painting itself waits for the
 * next Draw. Drawing also stores the handle rectangles that the hit tests read, so picture and
 * mouse use the same geometry. A press acts on the part recorded by the preceding mouse move and
 * takes the capture. The release gives the capture back and posts the finished drag to the parent.
 */
#include "ui/controls/RangeControls.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/PixelConvert.h"
#include "platform/Window.h"
#include "ui/host/ButtonWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

constexpr int kIconOuterHandle = 12;
constexpr int kIconInnerHandle = 13;
constexpr int kIconOffsetMarker = 15;
// Rows below the strip's colour band, where its handles sit.
constexpr int32_t kStripHandleRows = 12;

// An HSL pixel (lightness, saturation, hue, alpha) as an 8-bit colour word.
uint32_t HslToWord(uint16_t lightness, uint16_t saturation, uint16_t hue, uint16_t alpha) {
  // p is converted in place: after the first call it holds blue, green, red, alpha instead of HSL,
  // which is the layout the second call reads.
  uint16_t p[4] = {lightness, saturation, hue, alpha};
  ConvertHSLToBGRA16(p, 1);
  uint8_t out[4];
  ConvertBGRA16PixelsToBGRA8(p, out, 1);
  uint32_t w;
  std::memcpy(&w, out, 4);
  return w;
}

void PutPixel(ImageBGRA8& c, int32_t x, int32_t y, uint32_t word) {
  // Pixels outside the canvas are dropped, so callers may loop over a track or band without
  // clipping it first.
  if (x >= 0 && y >= 0 && x < c.width && y < c.height) std::memcpy(c.Pixel(x, y), &word, 4);
}

void BlendIcon(ImageBGRA8& c, int cell, int32_t x, int32_t y, int32_t opacity) {
  // A cell for which the skin gives no icon is skipped; the rest of the control still draws.
  if (const ImageBGRA8* icon = GetSkinRenderer().SkinIcons.Get(cell)) BlendImage(c, *icon, x, y, 1, nullptr, opacity);
}

void TakeCapture(CMessageSprite* s) {
  if (CWindowHost* w = WindowHostOf(s)) w->SetCapture(s);
}
void GiveBackCapture(CMessageSprite* s) {
  if (CWindowHost* w = WindowHostOf(s)) w->ReleaseCapture(s);
}
void SetCursorOf(CSprite* s, platform::StandardCursor cursor) {
  if (CWindowHost* w = WindowHostOf(s)) w->SetCursor(cursor);
}

void PostToInputParent(CSprite* s, int32_t id, uint64_t wParam, int64_t lParam) {
  CSprite* parent = s->Parent();
  // Without a parent of the message kind the change is not reported, but it stays readable in the
  // control's fields.
  if (parent && (parent->m_kind & SPRITE_KIND_MESSAGE)) PostSpriteMessage(parent, id, wParam, lParam, s);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Chroma-key strip

CSChromeRange::CSChromeRange() {}

void CSChromeRange::SetKeyColor(const uint16_t bgra[4]) {
  std::memcpy(m_keyColor, bgra, sizeof m_keyColor);
  // The conversion overwrites its input, so the linear pixel is kept separately: IsKeyColoured
  // needs the linear channels, DrawCurve the hue.
  std::memcpy(m_keyHsl, bgra, sizeof m_keyHsl);
  ConvertBGRA16ToHSL(m_keyHsl, 1);
  m_fullRedraw = 1;
}

bool CSChromeRange::IsKeyColoured() const {
  const int32_t b = m_keyColor[0], g = m_keyColor[1], r = m_keyColor[2];
  // Grey is weighted 6:3:1 for green, red, blue. Blue 1000, green 2000, red 3000 give y = 2200 and
  // a distance of 1200 + 200 + 800 = 2200, so coloured; equal channels give 0.
  const int32_t y = (6 * g + 3 * r + b) / 10;
  return std::abs(b - y) + std::abs(g - y) + std::abs(r - y) >= 1000;
}

// A width of 10000 reaches from the centre to the edge. With w = 200, a left width of 5000 puts
// the handle at 100 - 50 = 50, and a right width of 3333 puts it at 100 + 33 = 133.
int32_t CSChromeRange::LeftHandleX(int32_t w) const { return w / 2 - w * m_leftWidth.load() / 20000; }
int32_t CSChromeRange::RightHandleX(int32_t w) const { return w / 2 + w * m_rightWidth.load() / 20000; }

int CSChromeRange::Draw(uint32_t) {
  if (!m_fullRedraw.load()) return 0;
  ImageBGRA8& c = m_canvas;
  std::memset(c.data, 0, c.byteSize);
  // The handle rectangles are not refreshed for a grey key; the mouse handlers test for grey
  // before they use them.
  if (!IsKeyColoured()) {
    FillRectAlpha(c, RECT{0, 0, c.width, c.height - kStripHandleRows}, MakeColorWord(200, 200, 200), 255);
  } else {
    DrawCurve();
  }
  InvalidateRect(RECT{}, 1);
  return 1;
}

void CSChromeRange::DrawCurve() {
  ImageBGRA8& c = m_canvas;
  const int32_t w = c.width, h = c.height;
  const int32_t left = LeftHandleX(w), right = RightHandleX(w);
  // The upper half of the band shows the plain hues, the lower half how strongly the key takes
  // each of them.
  const int32_t band = h - kStripHandleRows, split = band / 2;
  const int32_t keyHue = m_keyHsl[2];
  for (int32_t i = 0; i < w; ++i) {
    uint32_t upper, lower;
    if (i == left || i == right) {
      upper = lower = MakeColorWord(0, 0, 0);
    } else {
      // t runs from -1 at the left edge through 0 at the centre to about 1 at the right edge.
      const double t = (i - w / 2) / (w * 0.5);
      // The key hue plus t * 10000, wrapped into one turn. The second modulo is needed because %
      // keeps a negative sign: key hue 3000 at t = -0.5 gives -2000, which becomes 63536.
      const int32_t hue = (int32_t)(((keyHue - (int64_t)(t * -10000)) % 65536 + 65536) % 65536);
      // Each side has its own spread, equal to its handle's distance from the centre in units of
      // t, so the weight at a handle is about 0.61. Drags keep the widths at 500 or more, so s
      // stays at least 0.05 and the division below is defined.
      const double s = (t > 0 ? m_rightWidth.load() : m_leftWidth.load()) / 10000.0;
      // The constant is the curve's own, not e.
      const double weight = std::pow(2.7188282, -(t * t / (2 * s * s)));
      // At the key hue k is 65535, which makes the lower colour black. Far from it k nears 0 and
      // the lower colour approaches the upper one.
      const int32_t k = (int32_t)(weight * 65535);
      upper = HslToWord(32767, 65535, (uint16_t)hue, 65535);
      lower = HslToWord((uint16_t)((65535 - k) / 2), (uint16_t)(65535 - k), (uint16_t)hue, 65535);
    }
    for (int32_t y = 0; y < band && y < h; ++y) PutPixel(c, i, y, y < split ? upper : lower);
  }
  // The icons come after the columns so that they lie on top of the band.
  for (int32_t x : {left, right}) BlendIcon(c, kIconInnerHandle, x - 6, h - 14, 256);
  m_leftHandleRect.Store(RECT{left - 6, h - 16, left + 7, h});
  m_rightHandleRect.Store(RECT{right - 6, h - 16, right + 7, h});
}

void CSChromeRange::OnMouseMove(POINT pt, uint32_t) {
  if (!IsKeyColoured()) return;
  if (!m_dragging.load()) {
    // The right handle is tested last and wins where the two rectangles overlap. OnSetCursor reads
    // m_activeHandle, so it is stored before that call.
    int32_t active = -1;
    if (PtInRect(m_leftHandleRect.Load(), pt)) active = 0;
    if (PtInRect(m_rightHandleRect.Load(), pt)) active = 1;
    m_activeHandle = active;
    OnSetCursor(pt);
    return;
  }
  const int32_t centre = Width() / 2;
  // A strip narrower than two pixels has no half to measure along, and the next line would divide
  // by zero.
  if (centre <= 0) return;
  // Distance from the centre as a share of half the strip. With centre 100, x = 30 gives 7000,
  // while x = 98 gives 200 and is raised to 500.
  const int32_t width = std::clamp(std::abs(pt.x - centre) * 10000 / centre, 500, 10000);
  // Each handle stays on its own side: past the centre it keeps its last width.
  if (m_activeHandle.load() == 0 && pt.x < centre) m_leftWidth = width;
  if (m_activeHandle.load() == 1 && pt.x > centre) m_rightWidth = width;
  m_fullRedraw = 1;
}

void CSChromeRange::OnLButtonDown(POINT pt, uint32_t) {
  // The press does not hit-test; it relies on the handle found by the last mouse move.
  if (!IsKeyColoured() || m_activeHandle.load() < 0) return;
  m_pressPoint = pt;
  m_dragging = 1;
  TakeCapture(this);
}

void CSChromeRange::OnLButtonUp(POINT, uint32_t) {
  // The exchange ends the drag and tells whether there was one, so a release without a drag posts
  // nothing.
  if (!IsKeyColoured() || !m_dragging.exchange(0)) return;
  GiveBackCapture(this);
  PostToInputParent(this, SM_VALUE_CHANGED, (uint64_t)m_leftWidth.load(), m_rightWidth.load());
}

int CSChromeRange::OnSetCursor(POINT pt) {
  if (m_activeHandle.load() >= 0) {
    ControlSetHandCursor(this);
    return 1;
  }
  return CMessageSprite::OnSetCursor(pt);
}

// ---------------------------------------------------------------------------------------
// Range selector

CRangeSelector::CRangeSelector() { m_acceptsInput = 1; }

void CRangeSelector::SetDefaults() {
  // Ascending order matters: Drag limits each handle by its neighbours.
  const int32_t d[4] = {35000, 39000, 43000, 46000};
  for (int i = 0; i < 4; ++i) m_handles[i] = d[i];
  m_fullRedraw = 1;
}

int CRangeSelector::OnCreate() {
  SetDefaults();
  return 1;
}

uint32_t CRangeSelector::GetColour(int32_t value) {
  // Adding a turn before the second modulo keeps the hue in 0..65535 when the offset exceeds the
  // value.
  const int32_t hue = ((value - m_offset.load()) % 65536 + 65536) % 65536;
  return HslToWord(32768, 65535, (uint16_t)hue, m_acceptsInput.load() ? 65535 : 20000);
}

RECT CRangeSelector::TrackRect() const { return RECT{8, 8, Width() - 8, Height() - 8}; }

void CRangeSelector::LayoutParts() {
  const RECT t = TrackRect();
  const int32_t tw = t.right - t.left;
  for (int i = 0; i < 4; ++i) {
    // With a width of 216 the track is 200 wide from column 8, so 35000 lands at 8 + 106 = 114.
    // The rectangle starts 7 to the left of that column; Drag adds the 7 back.
    const int32_t x = t.left + (int32_t)((int64_t)tw * m_handles[i].load() / 65535);
    m_handleRects[i].Store(RECT{x - 7, t.bottom - 7, x + 5, t.bottom + 5});
  }
  const int32_t m = (int32_t)((int64_t)(Width() - 16) * m_offset.load() / 65536);
  m_markerRect.Store(RECT{m + 1, 1, m + 13, 13});
}

int CRangeSelector::Draw(uint32_t) {
  if (!m_fullRedraw.load()) return 0;
  ImageBGRA8& c = m_canvas;
  std::memset(c.data, 0, c.byteSize);
  const int32_t opacity = m_acceptsInput.load() ? 255 : 128;
  const int32_t W = c.width, H = c.height;
  DrawFrameRect(c, RECT{7, 7, W - 7, H - 7}, MakeColorWord(230, 230, 230), opacity);
  const RECT t = TrackRect();
  const int32_t tw = t.right - t.left;
  const int64_t start = m_start.load(), end = m_end.load();
  if (tw > 0) {
    for (int32_t i = t.left; i < t.right; ++i) {
      // The 8 is the track's left edge. With the range 0..65535 and a 200-pixel track, column 108
      // shows the value 32767.
      const uint32_t colour = GetColour((int32_t)(start + (i - 8) * (end - start) / tw));
      for (int32_t y = t.top; y < t.bottom; ++y) PutPixel(c, i, y, colour);
    }
  }
  // The rectangles must match the current width and values before the icons below are placed by
  // them.
  LayoutParts();
  const RECT marker = m_markerRect.Load();
  const int32_t m = marker.left - 1;
  const int32_t iconOpacity = opacity == 255 ? 256 : 128;
  BlendIcon(c, kIconOffsetMarker, m + 1, 1, iconOpacity);
  DrawFrameRect(c, RECT{m + 2, 0, m + 13, 2}, MakeColorWord(255, 0, 0), opacity);
  // Inner handles are drawn after the outer ones and so lie on top when values coincide.
  for (int i : {0, 3, 1, 2}) {
    const RECT r = m_handleRects[i].Load();
    BlendIcon(c, i == 0 || i == 3 ? kIconOuterHandle : kIconInnerHandle, r.left, r.top, iconOpacity);
  }
  InvalidateRect(RECT{}, 1);
  return 1;
}

int32_t CRangeSelector::PartFromPoint(POINT pt) {
  // Inner handles are tested first, so the handle seen on top is the one that gets picked.
  for (int i : {2, 1, 0, 3})
    if (PtInRect(m_handleRects[i].Load(), pt)) return i;
  if (PtInRect(m_markerRect.Load(), pt)) return kRangePartMarker;
  const RECT t = TrackRect();
  const int32_t tw = t.right - t.left;
  if (tw > 0 && PtInRect(t, pt)) {
    // The product is taken in 64 bits because value span times pixels can exceed 32 bits.
    const int64_t v = m_start.load() + (int64_t)(m_end.load() - m_start.load()) * (pt.x - t.left) / tw;
    if (m_handles[0].load() < v && v < m_handles[3].load()) return kRangePartWhole;
  }
  return -1;
}

void CRangeSelector::SetCursorFor(int32_t part) {
  if (part < 0) {
    if (m_renderWindow) m_renderWindow->SetArrowCursor();
  } else if (part == kRangePartWhole) {
    SetCursorOf(this, platform::StandardCursor::SizeWE);
  } else {
    ControlSetHandCursor(this);
  }
}

void CRangeSelector::Drag(int32_t x) {
  const RECT t = TrackRect();
  const int32_t tw = t.right - t.left;
  if (tw <= 0) return;
  const int32_t part = m_draggedPart.load();
  bool changed = false;
  // Stores only real differences, so a drag that changes no value causes no repaint.
  auto set = [&](std::atomic<int32_t>& field, int64_t v) {
    if (field.load() != v) {
      field = (int32_t)v;
      changed = true;
    }
  };
  if (part == kRangePartMarker) {
    set(m_offset, std::clamp<int64_t>((int64_t)(x - t.left) * 65536 / tw, 0, 65535));
  } else if (part == kRangePartWhole) {
    // These are the current positions, refreshed by LayoutParts after the previous step, while the
    // target below is measured from the press point.
    const int32_t left0 = m_handleRects[0].Load().left, left3 = m_handleRects[3].Load().left;
    // The outer handles stay over the track.
    const int32_t newLeft = std::clamp(m_pressHandle0Left + (x - m_pressPoint.x), t.left - 7,
                                       std::max(t.left - 7, t.right + left0 - left3 - 7));
    // The step still missing to the target. All four handles move by it, which keeps their pixel
    // distances.
    const int32_t d = newLeft - left0;
    if (d != 0) {
      const int64_t start = m_start.load(), span = (int64_t)m_end.load() - start;
      for (int i = 0; i < 4; ++i) {
        // The moved column becomes a value again. With left 107, d 10, track left 8, width 200 and
        // range 0..65535, column 116 of the track gives 38010.
        const int32_t left = m_handleRects[i].Load().left;
        set(m_handles[i], std::clamp<int64_t>(start + span * (left + 7 + d - t.left) / tw, 0, 65535));
      }
    }
  } else if (part >= 0 && part < 4) {
    int64_t v = (int64_t)(x - t.left) * 65535 / tw;
    // A handle may meet its neighbours but not pass them. Between 35000 and 43000, a pointer at
    // the right end of the track gives 43000.
    v = std::max<int64_t>(v, part > 0 ? m_handles[part - 1].load() : 0);
    v = std::min<int64_t>(v, part < 3 ? m_handles[part + 1].load() : 65535);
    set(m_handles[part], v);
  }
  if (changed) {
    // Done at once, not left to Draw, because the next mouse move may come before the next frame
    // and reads these rectangles.
    LayoutParts();
    m_fullRedraw = 1;
  }
}

void CRangeSelector::OnMouseMove(POINT pt, uint32_t) {
  if (!m_acceptsInput.load()) return;
  if (m_draggedPart.load() >= 0) {
    Drag(pt.x);
    SetCursorFor(m_draggedPart.load());
    return;
  }
  m_hotPart = PartFromPoint(pt);
  SetCursorFor(m_hotPart.load());
}

void CRangeSelector::OnLButtonDown(POINT pt, uint32_t) {
  // A second press during a drag must not replace the part or the press point.
  if (!m_acceptsInput.load() || m_draggedPart.load() >= 0) return;
  const int32_t hot = m_hotPart.load();
  if (hot < 0) return;
  TakeCapture(this);
  m_draggedPart = hot;
  m_pressPoint = pt;
  // Dragging the whole band measures from this position, so clamped steps do not add up to a
  // drift.
  m_pressHandle0Left = m_handleRects[0].Load().left;
}

void CRangeSelector::OnLButtonUp(POINT pt, uint32_t) {
  if (!m_acceptsInput.load()) return;
  if (m_draggedPart.load() >= 0) {
    // The release point is applied before posting, so the parent reads the final values.
    Drag(pt.x);
    PostToInputParent(this, SM_RANGE_CHANGED, (uint64_t)m_id, 0);
  }
  m_draggedPart = -1;
  m_hotPart = -1;
  GiveBackCapture(this);
}

void CRangeSelector::OnCaptureLost() {
  // A drag that ends this way keeps the values reached so far and posts no message.
  m_draggedPart = -1;
  m_hotPart = -1;
}

int CRangeSelector::OnSetCursor(POINT pt) {
  // During a drag the cursor follows the dragged part, even when the pointer has left it.
  const int32_t part = m_draggedPart.load() >= 0 ? m_draggedPart.load() : PartFromPoint(pt);
  SetCursorFor(part);
  return 1;
}
