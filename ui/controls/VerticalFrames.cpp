/*
 * Stacks pages under title bars and lets clicks fold them. AddFrame, SetBounds and a click on a
 * bar all lead to Layout, which settles the open flags and then places the bars and pages. The
 * mouse handlers keep only a hovered and a pressed bar index and raise m_fullRedraw; Draw turns
 * the two indexes into the opacity of each bar. Points over a visible page are converted to its
 * coordinates and passed on, so the bars react only outside the pages.
 */
#include "ui/controls/VerticalFrames.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "platform/Sync.h"
#include "platform/Window.h"
#include "ui/host/ButtonWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Has to stay above every real index, because the click handlers tell it from a bar only by
// comparing with the frame count.
constexpr int32_t kNoTitleBar = 1000;
constexpr int32_t kAlphaPressed = 255, kAlphaHovered = 230, kAlphaRest = 200;

}  // namespace

CSVerticalFrames::CSVerticalFrames() { m_acceptsInput = 1; }

CSVerticalFrames::~CSVerticalFrames() {
  // Draw walks the same list on the render thread. Clearing drops the page pointers and deletes no
  // page.
  platform::CriticalLock g(m_lock);
  m_frames.clear();
}

int CSVerticalFrames::FindFrame(const CSTabPage* page) const {
  for (size_t i = 0; i < m_frames.size(); ++i)
    if (m_frames[i].page == page) return (int)i;
  return -1;
}

int CSVerticalFrames::AddFrame(CSTabPage* page, int32_t priority, int32_t height) {
  if (!page) return -1;
  int32_t id;
  {
    platform::CriticalLock g(m_lock);
    if (int existing = FindFrame(page); existing >= 0) return existing;
    id = (int32_t)m_frames.size() + 1;
  }
  // Made outside the frames' lock: making a page takes the window's render lock, which the
  // render thread holds while it takes the sprites' locks.
  if (!page->CreateTabPage(this, m_renderWindow, id, RECT{0, 0, 100, 100}, 2)) return -1;
  // The page stays hidden until Layout finds room to open its frame.
  page->ShowSprite(0);
  AddChild(page);
  // The list is not searched again, which relies on frames being added on the window thread alone.
  platform::CriticalLock g(m_lock);
  VerticalFrame frame;
  frame.page = page;
  frame.height = height;
  frame.priority = priority;
  m_frames.push_back(frame);
  // Layout takes the lock that is already held, which works because m_lock is a recursive mutex.
  Layout(kLayoutRelayout);
  return (int)m_frames.size() - 1;
}

void CSVerticalFrames::Layout(int which) {
  platform::CriticalLock g(m_lock);
  const int32_t n = (int32_t)m_frames.size();
  if (n == 0) return;
  const int32_t W = Width(), H = Height();
  // Height left for page contents: with H = 300 and three frames, 300 - 60 - 16 = 224 pixels.
  const int32_t space = H - kFrameTitleHeight * n - 2 * kFrameMargin;
  const bool opening = which >= 0 && which < n;
  auto openHeights = [&] {
    int32_t sum = 0;
    for (const VerticalFrame& f : m_frames) sum += f.open ? f.height : 0;
    return sum;
  };
  // Counts the frame to be opened as if it were open already. With 224 pixels of space, two open
  // frames of 100 and a new one of 80 need 280, so the loop below closes the one of lower priority
  // and the need falls to 180.
  int32_t need = openHeights() + (opening && !m_frames[(size_t)which].open ? m_frames[(size_t)which].height : 0);
  if (which != kLayoutPositionsOnly) {
    while (space < need) {
      int lowest = -1;
      for (int i = 0; i < n; ++i) {
        const VerticalFrame& f = m_frames[(size_t)i];
        if (i == which || !f.open || f.priority >= kFrameKeepPriority) continue;
        // The strict comparison closes the upper of two frames with equal priority first.
        if (lowest < 0 || f.priority < m_frames[(size_t)lowest].priority) lowest = i;
      }
      // What is still open is the requested frame or has keep priority, so no more room can be
      // gained.
      if (lowest < 0) break;
      m_frames[(size_t)lowest].open = 0;
      need -= m_frames[(size_t)lowest].height;
    }
  }
  if (opening) {
    VerticalFrame& f = m_frames[(size_t)which];
    // At least one pixel stays free; a frame that cannot get it stays closed and nothing moves.
    if (space - openHeights() - (f.open ? 0 : f.height) < 1) return;
    f.open = 1;
  } else if (which == kLayoutRelayout) {
    std::vector<int> order((size_t)n);
    std::iota(order.begin(), order.end(), 0);
    // Higher priorities get the space first; the stable sort keeps the top-to-bottom order among
    // equals.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return m_frames[(size_t)a].priority > m_frames[(size_t)b].priority; });
    int32_t left = space;
    for (int i : order) {
      VerticalFrame& f = m_frames[(size_t)i];
      // Strictly less keeps one pixel free: with 100 left, a frame of 99 opens and one of 100 does
      // not.
      if (f.height < left) f.open = 1;
      // Frames that were open before take their share too, whether or not they fit, so left can
      // become negative.
      if (f.open) left -= f.height;
    }
  }
  // The first bar starts at 8 and its page at 28; with a page of 100 pixels the next bar starts at
  // 128.
  int32_t y = kFrameMargin;
  for (VerticalFrame& f : m_frames) {
    f.titleTop = y;
    y += kFrameTitleHeight;
    if (f.open) {
      f.page->SetBounds(kFrameMargin, y, W - 2 * kFrameMargin, f.height);
      f.page->ShowSprite(1);
      f.page->m_fullRedraw = 1;
      y += f.height;
    } else {
      // Hiding the page also takes it out of PageAt, so the mouse no longer reaches it.
      f.page->ShowSprite(0);
    }
  }
  m_fullRedraw = 1;
}

RECT CSVerticalFrames::TitleBarRect(size_t index) const {
  const int32_t top = m_frames[index].titleTop;
  return RECT{kFrameMargin, top, Width() - kFrameMargin, top + kFrameTitleHeight};
}

void CSVerticalFrames::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
  CSprite::SetBounds(x, y, width, height);
  // A taller column may open frames that now fit, and a lower one may close some.
  Layout(kLayoutRelayout);
}

void CSVerticalFrames::DrawTitleBar(size_t index) {
  const VerticalFrame& f = m_frames[index];
  // Pressed is tested first, since a pressed bar is normally the hovered one as well.
  const int32_t alpha = (int32_t)index == m_pressed.load()   ? kAlphaPressed
                        : (int32_t)index == m_hovered.load() ? kAlphaHovered
                                                             : kAlphaRest;
  const SkinRenderer& skin = GetSkinRenderer();
  const uint8_t first = ColorR(skin.ThemeColor(5)), rest = ColorR(skin.ThemeColor(2));
  // Rows and columns are cut to the canvas before pixels are written directly.
  const int32_t y0 = std::max(0, f.titleTop), y1 = std::min(m_canvas.height, f.titleTop + kFrameTitleHeight);
  const int32_t x0 = kFrameMargin, x1 = std::min(m_canvas.width, m_canvas.width - kFrameMargin);
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t g = y == f.titleTop ? first : rest;
    const uint32_t word = MakeColorWord(g, g, g, (uint8_t)alpha);
    for (int32_t x = x0; x < x1; ++x) std::memcpy(m_canvas.Pixel(x, y), &word, 4);
  }
  const ImageBGRA8& title = f.page->m_titleImage;
  if (title.IsEmpty() || y1 <= y0 || x1 <= x0) return;
  RECT clip{x0, y0, x1, y1};
  // Centred in the bar: a title 60 wide in a bar of 200 starts 70 pixels in. A wider title starts
  // left of the bar and is cut by the clip.
  BlendImage(m_canvas, title, x0 + (x1 - x0 - title.width) / 2, y0 + (y1 - y0 - title.height) / 2, 1, &clip, alpha);
}

int CSVerticalFrames::Draw(uint32_t) {
  if (!m_fullRedraw.load()) return 0;
  const ImageBGRA8& frame = GetSkinRenderer().roundFramePicture;
  if (frame.IsEmpty()) return 0;
  StretchNineSlice(m_canvas, frame);
  for (size_t i = 0; i < m_frames.size(); ++i) DrawTitleBar(i);
  InvalidateRect(RECT{}, 1);
  return 1;
}

int CSVerticalFrames::TitleBarAt(POINT pt) const {
  for (size_t i = 0; i < m_frames.size(); ++i)
    if (PtInRect(TitleBarRect(i), pt)) return (int)i;
  return -1;
}

CSTabPage* CSVerticalFrames::PageAt(POINT pt) const {
  for (const VerticalFrame& f : m_frames)
    if (f.page->m_visible.load() && PtInRect(f.page->Bounds(), pt)) return f.page;
  return nullptr;
}

void CSVerticalFrames::OnMouseMove(POINT pt, uint32_t flags) {
  if (CSTabPage* page = PageAt(pt)) {
    // A bar lit a moment ago goes dark as the pointer enters the page.
    if (m_hovered.exchange(kNoTitleBar) != kNoTitleBar) m_fullRedraw = 1;
    // Entering a page gives up a press in progress, so a later release does not toggle the bar.
    m_pressed = -1;
    ControlReleaseCapture(this);
    const RECT b = page->Bounds();
    page->OnMouseMove(POINT{pt.x - b.left, pt.y - b.top}, flags);
    return;
  }
  if (!PtInRect(RECT{0, 0, Width(), Height()}, pt)) {
    ControlReleaseCapture(this);
    m_hovered = -1;
    m_fullRedraw = 1;
    return;
  }
  // With the capture held, moves outside the column still arrive, and the branch above can then
  // clear the highlight.
  ControlSetCapture(this);
  const int bar = TitleBarAt(pt);
  const int32_t hovered = bar >= 0 ? bar : kNoTitleBar;
  const int32_t old = m_hovered.exchange(hovered);
  if (bar < 0) {
    m_pressed = -1;
    CMessageSprite::OnSetCursor(pt);
  } else if (CWindowHost* window = WindowHostOf(this)) {
    window->SetCursor(platform::StandardCursor::Hand);
  }
  if (hovered != old) m_fullRedraw = 1;
}

void CSVerticalFrames::OnLButtonDown(POINT pt, uint32_t flags) {
  if (CSTabPage* page = PageAt(pt)) {
    if (flags & MOUSE_FLAG_CAPTURED) return;
    const RECT b = page->Bounds();
    page->OnLButtonDown(POINT{pt.x - b.left, pt.y - b.top}, flags);
    return;
  }
  const int32_t hovered = m_hovered.load();
  // Goes by the bar of the last mouse move rather than by |pt|; the range test rejects both -1 and
  // kNoTitleBar.
  if (hovered >= 0 && hovered < (int32_t)m_frames.size()) {
    m_pressed = hovered;
    m_fullRedraw = 1;
  }
}

void CSVerticalFrames::OnLButtonUp(POINT pt, uint32_t flags) {
  if (CSTabPage* page = PageAt(pt)) {
    if (flags & MOUSE_FLAG_CAPTURED) return;
    const RECT b = page->Bounds();
    page->OnLButtonUp(POINT{pt.x - b.left, pt.y - b.top}, flags);
    return;
  }
  const int32_t pressed = m_pressed.load();
  // The bar toggles only when the button is released over the bar it was pressed on; moving away
  // first cancels the click.
  if (pressed >= 0 && pressed < (int32_t)m_frames.size() && pressed == m_hovered.load()) {
    VerticalFrame& f = m_frames[(size_t)pressed];
    if (f.open) {
      f.open = 0;
      // A full relayout would open the frame again at once, since its own space has just become
      // free.
      Layout(kLayoutPositionsOnly);
    } else {
      Layout(pressed);
    }
  }
  m_pressed = -1;
  m_fullRedraw = 1;
}
