/*
 * Shows one of several pages beneath or above a strip of scrolling headers. SelectPage takes
 * pictures of the old and the new page, sets the slide bit in m_animState and waits while the
 * render thread's Draw fades one into the other; Draw clears the bit, or SelectPage ends the slide
 * itself through EndSlide when no drawing happens in time. The strip has its own bit and glides
 * towards the current tab and m_targetScroll. Page list changes and picture swaps take m_lock, as
 * drawing reads both. Header positions for drawing, hit tests and scrolling come from
 * GetTabExtent.
 */
#include "ui/controls/TabFrame.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <string>

#include "platform/Parallel.h"
#include "platform/Sync.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "ui/ToolkitHooks.h"
#include "ui/host/ButtonWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"
#include "ui/sprite/LiveObjectRegistry.h"

namespace {

constexpr int32_t kHeaderPadding = 20;
constexpr int32_t kIconTextGap = 5;
constexpr int32_t kHighlightHeight = 24;
constexpr int32_t kStripHeight = 32;
constexpr int32_t kArrowSize = 20;
constexpr int32_t kSlideStartAlpha = 64;
constexpr int32_t kSlideAlphaStep = 50;
constexpr int32_t kSlideGrowth = 32;

constexpr uint32_t kKeyLeft = 37, kKeyUp = 38, kKeyRight = 39, kKeyDown = 40;

// Signed distance between two tick counts that may have wrapped.
int32_t TickDiff(uint32_t a, uint32_t b) { return (int32_t)(a - b); }

// The current skin's file comes first; when it has none or it does not load, the picture of the
// same name in the basic folder is used.
int LoadSkinPicture(const std::u16string& name, ImageBGRA8* out) {
  SkinRenderer& skin = GetSkinRenderer();
  std::u16string path = skin.MakeSkinFilePath(name.c_str());
  if (!path.empty() && out->LoadFile(path.c_str())) return 1;
  path = skin.MakeFilePath(skin.BasicFolder(), name.c_str());
  return !path.empty() && out->LoadFile(path.c_str());
}

// d = (o x keep + n x a) / 255 per byte (keep + a = 255), alpha bytes 255. v / 255 is
// (v + 1 + (v >> 8)) >> 8, exact for v up to 255 x 255.
void BlendRow(const uint8_t* o, const uint8_t* n, uint8_t* d, int32_t bytes, int32_t keep, int32_t a) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  const __m128i wk = _mm_set1_epi16((int16_t)keep), wa = _mm_set1_epi16((int16_t)a);
  const __m128i opaque = _mm_set1_epi32((int)0xFF000000u);
  auto half = [&](__m128i ov, __m128i nv) {
    // The sum is at most 255 * 255 = 65025, and adding 1 and v >> 8 makes 65280, so unsigned
    // 16-bit lanes hold it. The shifts must be logical ones, since such values have the top bit
    // set.
    const __m128i v = _mm_add_epi16(_mm_mullo_epi16(ov, wk), _mm_mullo_epi16(nv, wa));
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, one), _mm_srli_epi16(v, 8)), 8);
  };
  for (; i + 16 <= bytes; i += 16) {
    const __m128i ov = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + i));
    const __m128i nv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(n + i));
    const __m128i lo = half(_mm_unpacklo_epi8(ov, zero), _mm_unpacklo_epi8(nv, zero));
    const __m128i hi = half(_mm_unpackhi_epi8(ov, zero), _mm_unpackhi_epi8(nv, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(_mm_packus_epi16(lo, hi), opaque));
  }
#endif
  // Finishes what the 16-byte steps left over, or does the whole row without SSE2. Since i is a
  // multiple of 16 here, i & 3 still finds the alpha byte. Old 200 and new 100 with keep 155 and a
  // 100 give v = 41000 and a result of 160.
  for (; i < bytes; ++i) {
    const uint32_t v = (uint32_t)(o[i] * keep + n[i] * a);
    d[i] = (i & 3) == 3 ? 255 : (uint8_t)((v + 1 + (v >> 8)) >> 8);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Pages

CSTabPage::CSTabPage(const char16_t* title) { CopyStringCut(m_title, 32, title ? title : u""); }

CSTabPage::~CSTabPage() {
  platform::CriticalLock g(m_lock);
  m_titleImage.Free();
}

void CSTabPage::Destroy(int flag) {
  {
    // The title picture goes under the lock, as the strip may be drawing from it on the render
    // thread.
    platform::CriticalLock g(m_lock);
    m_titleImage.Free();
  }
  CSprite::Destroy(flag);
}

int CSTabPage::CreateTabPage(CSprite* parent, CSpriteHost* renderWindow, int32_t id, const RECT& rect,
                             uint32_t zOrder) {
  if (!Create(parent, renderWindow, id, rect, zOrder)) return 0;
  return ParseTitle();
}

// Builds the header picture from a title that may start with the icon prefix, a picture name and a
// closing bracket; the rest is the text. Returns 0 for a missing bracket, a picture that does not
// load, text that cannot be rendered or a title with neither icon nor text, and the page's
// creation then fails too.
int CSTabPage::ParseTitle() {
  const std::u16string_view title(m_title);
  std::u16string_view text = title;
  ImageBGRA8 icon, rendered;
  const size_t prefix = std::char_traits<char16_t>::length(kTabIconPrefix);
  if (title.substr(0, prefix) == kTabIconPrefix) {
    const size_t close = title.find(u']', prefix);
    if (close == std::u16string_view::npos) return 0;
    if (!LoadSkinPicture(std::u16string(title.substr(prefix, close - prefix)), &icon)) return 0;
    text = title.substr(close + 1);
  }
  const int32_t iw = icon.IsEmpty() ? 0 : icon.width, ih = icon.IsEmpty() ? 0 : icon.height;
  if (!text.empty()) {
    const std::u16string t(text);
    SkinRenderer& skin = GetSkinRenderer();
    // The renderer is shared between threads, so its mutex is held while it renders; it is let go
    // at the end of this block.
    platform::CriticalLock g(skin.Mutex());
    // The icon's width comes off the room for the text, with at least one pixel left for the
    // renderer.
    if (!skin.RenderText(t.c_str(), &rendered, nullptr, kTabTitleTextSize, std::max(kTabTitleMaxWidth - iw, 1))) {
      icon.Free();
      return 0;
    }
  }
  if (icon.IsEmpty() && rendered.IsEmpty()) return 0;
  const int32_t tw = rendered.IsEmpty() ? 0 : rendered.width, th = rendered.IsEmpty() ? 0 : rendered.height;
  ImageBGRA8 image;
  // An icon of 16 and a text of 40 make 16 + 5 + 40 = 61; without text the gap is dropped as well.
  const int32_t width = iw + (tw ? kIconTextGap + tw : 0), height = std::max(ih, th);
  if (!image.Create(width, height)) {
    icon.Free();
    rendered.Free();
    return 0;
  }
  std::memset(image.data, 0, image.byteSize);
  for (int32_t y = 0; y < ih; ++y) std::memcpy(image.Row(y), icon.Row(y), (size_t)iw * 4);
  const uint32_t colour = GetSkinRenderer().ThemeColor(0);
  const int32_t x0 = iw ? iw + kIconTextGap : 0;
  for (int32_t y = 0; y < th; ++y) {
    const uint8_t* s = rendered.Row(y);
    uint8_t* d = image.Pixel(x0, y);
    for (int32_t x = 0; x < tw; ++x, s += 4, d += 4) {
      d[0] = ColorB(colour);
      d[1] = ColorG(colour);
      d[2] = ColorR(colour);
      // The rendered text's third byte serves as its coverage and becomes the alpha, while the
      // colour is the theme's. The colour is thus fixed in the picture, and a new theme shows
      // after the title is parsed again.
      d[3] = s[2];
    }
  }
  icon.Free();
  rendered.Free();
  platform::CriticalLock g(m_lock);
  m_titleImage.Free();
  // The finished picture passes to the page here, so it is not freed in this method.
  m_titleImage = image;
  return 1;
}

// ---------------------------------------------------------------------------------------
// Frame: creation, pages

CSTabFrame::CSTabFrame() { m_acceptsInput = 1; }

CSTabFrame::~CSTabFrame() {
  platform::CriticalLock g(m_lock);
  m_pages.clear();
  m_oldPicture.Free();
  m_newPicture.Free();
}

void CSTabFrame::Destroy(int flag) {
  CSprite::Destroy(flag);
  // Forgets the pages and both indices together, so that no index outlives the list it points
  // into.
  platform::CriticalLock g(m_lock);
  m_pages.clear();
  m_current = -1;
  m_previous = -1;
}

int CSTabFrame::OnCreate() {
  if (!m_leftArrow.Create(this, nullptr, kTabLeftArrowId, RECT{0, 0, kArrowSize, kArrowSize}, 1, nullptr,
                          u"left.png", 0) ||
      !m_rightArrow.Create(this, nullptr, kTabRightArrowId, RECT{0, 0, kArrowSize, kArrowSize}, 1, nullptr,
                           u"right.png", 0))
    return 0;
  AddChild(&m_leftArrow);
  AddChild(&m_rightArrow);
  return 1;
}

int CSTabFrame::CreateFrame(CSprite* parent, CSpriteHost* renderWindow, int32_t id, const RECT& rect,
                            uint32_t zOrder) {
  if (!Create(parent, renderWindow, id, rect, zOrder)) return 0;
  // Places the arrows and hides them until headers overflow.
  SetBounds(rect.left, rect.top, RectWidth(rect), RectHeight(rect));
  return 1;
}

int CSTabFrame::IndexOf(const CSprite* page) const {
  for (size_t i = 0; i < m_pages.size(); ++i)
    if (m_pages[i] == page) return (int)i;
  return -1;
}

void CSTabFrame::UpdatePageRect() {
  const int32_t w = Width(), h = Height();
  // Tells a strip at the top from one at the bottom by where it ends, and gives the page the rest
  // less 34 pixels. A frame of 300 x 200 yields 0,34..300,200 or 0,0..300,166.
  m_pageRect.Store(m_stripBottom.load() <= kStripHeight ? RECT{0, kStripHeight + 2, w, h}
                                                        : RECT{0, 0, w, h - (kStripHeight + 2)});
}

void CSTabFrame::RequestStripRedraw() {
  // The flag asks for one drawing; the state bit also brings Draw to its closing step, which snaps
  // the strip into place and updates the arrows.
  m_stripPending = 1;
  m_animState.fetch_or(kTabAnimStrip);
}

int CSTabFrame::AddPage(CSTabPage* page) {
  if (!page) return -1;
  // Adding a page twice returns its present index and creates nothing.
  if (int existing = IndexOf(page); existing >= 0) return existing;
  UpdatePageRect();
  if (!page->CreateTabPage(this, nullptr, m_nextPageId.load(), m_pageRect.Load(), 2)) return -1;
  // Counted up after success, so a page that failed to be created uses up no id.
  m_nextPageId++;
  {
    platform::CriticalLock g(m_lock);
    m_pages.push_back(page);
  }
  AddChild(page);
  // The first page is selected at once; later ones start hidden and just add a header.
  if (m_pages.size() == 1) {
    SelectPage(page, 0);
  } else {
    page->ShowSprite(0);
    RequestStripRedraw();
  }
  return (int)m_pages.size() - 1;
}

int CSTabFrame::SnapshotPage(ImageBGRA8* picture, CSTabPage* page) {
  const RECT r = m_pageRect.Load();
  const int32_t w = RectWidth(r), h = RectHeight(r);
  if (w <= 0 || h <= 0 || !picture->Create(w, h)) return 0;
  uint32_t ground = 0;
  const ImageBGRA8& frame = GetFrameImage();
  // The picture is first filled with a pixel from inside the frame image, so that a page with
  // transparent parts is composed over the frame's ground colour as it would look on screen.
  if (frame.width > 5 && frame.height > 5) std::memcpy(&ground, frame.Pixel(5, 5), 4);
  for (uint32_t i = 0; i < picture->pixelCount; ++i) std::memcpy(picture->data + (size_t)i * 4, &ground, 4);
  platform::CriticalLock g(m_lock);
  page->Update(0);
  page->ComposeTo(*picture, RECT{0, 0, w, h}, 0, page->Bounds());
  page->FreeHiddenCanvases();
  return 1;
}

// Makes a page the current one. Returns 0 for a page not in the frame, while switching is off and
// not forced, or when the page's OnActivate refuses, and 1 at once if it is already current. With
// animations on, this call blocks until the slide is over.
int CSTabFrame::SelectPage(CSTabPage* page, int force) {
  const int index = IndexOf(page);
  if (index < 0) return 0;
  if (!force && !m_switchingAllowed.load()) return 0;
  if (index == m_current.load()) return 1;
  {
    platform::CriticalLock g(m_lock);
    m_newPicture.Free();
  }
  if (!page->OnActivate()) return 0;
  {
    platform::CriticalLock g(m_lock);
    m_oldPicture.Free();
  }
  const int current = m_current.load();
  CSTabPage* old = Page(current);
  const bool animate = g_animationsOn.load() != 0;
  if (old) {
    platform::CriticalLock g(m_lock);
    // Taken before OnDeactivate, while the old page still looks as the user last saw it. If the
    // picture fails, the switch goes on without a slide.
    if (animate && !SnapshotPage(&m_oldPicture, old)) m_oldPicture.Free();
    old->OnDeactivate();
  }
  m_previous = current;
  m_current = index;
  if (animate) {
    platform::CriticalLock g(m_lock);
    if (!SnapshotPage(&m_newPicture, page)) {
      m_newPicture.Free();
      return 0;
    }
  }
  RequestStripRedraw();
  bool slide;
  {
    platform::CriticalLock g(m_lock);
    // The first page has no predecessor and so no old picture, and with animations off both are
    // empty; the page then appears without a slide.
    slide = !m_oldPicture.IsEmpty() && !m_newPicture.IsEmpty();
  }
  if (slide) {
    m_animating = 1;
    m_pageAreaPending = 1;
    const uint32_t now = platform::TickCount();
    // A slide already under way keeps its time window, and just its alpha starts over.
    if (m_pages.size() >= 2 && !(m_animState.load() & kTabAnimSlide)) {
      m_animStart = now;
      m_animEnd = now + kTabSwitchWindowMs;
    }
    m_slideAlpha = kSlideStartAlpha;
    m_animState.fetch_or(kTabAnimSlide);
    // The render thread plays the slide; a frame nobody draws would never end it, so the wait
    // ends with the switch window, or at once when nothing draws the frame.
    const int32_t left = TickDiff(m_animEnd.load(), now);
    // Takes the window's end when that lies ahead within one window length, and otherwise counts a
    // full window from now, so a stale m_animEnd can neither end the wait early nor stretch it.
    const uint32_t deadline = left > 0 && left <= (int32_t)kTabSwitchWindowMs ? m_animEnd.load() : now + kTabSwitchWindowMs;
    CWindowHost* window = WindowHostOf(this);
    // Waits with m_lock released by this method: Draw runs under that lock on the render thread
    // and has to get in to clear the bit.
    while (m_animState.load() & kTabAnimSlide) {
      if (!window || !window->IsRenderThreadRunning() || !IsVisibleInTree() ||
          TickDiff(platform::TickCount(), deadline) >= 0) {
        EndSlide();
        break;
      }
      platform::SleepMs(kTabSlideWaitStepMs);
    }
    // Above 254, this also satisfies the closing condition in Draw, which then clears the
    // remaining animation bits.
    m_slideAlpha = 255;
    PostSpriteMessage(this, SM_REDRAW_ALL, 0, 0, nullptr);
  }
  // A slide cut short never hid the old page.
  if (old && old->m_visible.load()) old->ShowSprite(0);
  // The parent is told just when one page replaces another, so selecting the first page posts
  // nothing.
  if (old) {
    CSprite* parent = Parent();
    if (parent && (parent->m_kind & SPRITE_KIND_MESSAGE))
      PostSpriteMessage(parent, SM_TAB_CHANGED, (uint64_t)(uint32_t)index, (int64_t)(intptr_t)page, this);
  }
  // Shown after the wait, because Draw hides visible pages as long as the slide bit is set.
  if (!page->m_visible.load()) page->ShowSprite(1);
  page->m_fullRedraw = 1;
  return 1;
}

void CSTabFrame::EndSlide() {
  // The bit and the pictures change under one lock, so Draw cannot find the slide on with its
  // pictures gone.
  platform::CriticalLock g(m_lock);
  m_animState.fetch_and(~kTabAnimSlide);
  m_oldPicture.Free();
  m_newPicture.Free();
  m_pageAreaPending = 1;
  m_stripPending = 1;
}

void CSTabFrame::RemovePage(CSTabPage* page) {
  const int index = IndexOf(page);
  if (index < 0) return;
  if (index == m_current.load()) {
    // A first page that goes hands over to its right neighbour: nothing else would show.
    const int previous = m_previous.load();
    int target = index > 0 ? index - 1 : (PageCount() > 1 ? 1 : -1);
    // The page shown before is preferred to the neighbour, provided that its index is valid and is
    // not the page being removed.
    if (previous >= 0 && previous < PageCount() && previous != index) target = previous;
    // Forced, so that a frame with switching turned off can still move away from the page that
    // goes.
    if (target >= 0) SelectPage(m_pages[(size_t)target], 1);
  }
  {
    platform::CriticalLock g(m_lock);
    m_pages.erase(m_pages.begin() + index);
    page->m_closed = 1;
    page->m_autoDelete = 1;
    page->m_acceptsInput = 0;
    if (int32_t key = page->m_liveKey.exchange(0)) UnregisterLiveObject(key);
    RemoveChild(page);
    // Lowered once, so that both keep naming the same pages.
    for (std::atomic<int32_t>* i : {&m_current, &m_previous}) {
      const int32_t v = i->load();
      if (v == index) *i = -1;
      else if (v > index) *i = v - 1;
    }
  }
  InvalidateRect(page->Bounds(), 1);
  RequestStripRedraw();
}

// ---------------------------------------------------------------------------------------
// Headers, arrows, scrolling

void CSTabFrame::GetTabExtent(int index, int32_t* left, int32_t* right) {
  // Positions count from the first header's left edge, before scrolling. Titles of 40 and 60
  // pixels give 0..60 and 60..140, as a header is its title plus 20. A negative index yields -1
  // for both edges, which DrawStrip takes as no highlight.
  int32_t l = -1, r = -1;
  if (index >= 0) {
    l = 0;
    for (int i = 0; i < index && i < PageCount(); ++i) l += m_pages[(size_t)i]->m_titleImage.width + kHeaderPadding;
    r = l + (index < PageCount() ? m_pages[(size_t)index]->m_titleImage.width : 0) + kHeaderPadding;
  }
  if (left) *left = l;
  if (right) *right = r;
}

int CSTabFrame::TabFromPoint(POINT pt) {
  if (!m_switchingAllowed.load()) return -1;
  const int32_t sl = m_stripLeft.load(), sr = m_stripRight.load(), offset = sl - m_scroll.load();
  const int32_t top = m_stripTop.load(), bottom = m_stripBottom.load();
  for (int i = 0; i < PageCount(); ++i) {
    int32_t l, r;
    GetTabExtent(i, &l, &r);
    // Clipped to the strip, so the scrolled-out part of a header cannot be hit. The edges
    // themselves count as outside: a header at 0..60 with the strip at 8 answers to x from 9 to
    // 67.
    l = std::max(l + offset, sl);
    r = std::min(r + offset, sr);
    if (l < pt.x && pt.x < r && top < pt.y && pt.y < bottom) return i;
  }
  return -1;
}

int32_t CSTabFrame::HeadersTotal() {
  // Fewer than three pages count as no width at all, so they show no right arrow and do not scroll
  // that way.
  if (PageCount() < 3) return 0;
  int32_t right;
  GetTabExtent(PageCount() - 1, nullptr, &right);
  return right;
}

void CSTabFrame::LayoutTabs() {
  // Decided by the scroll position being headed for, not the gliding one, so the arrows fit the
  // end state. Headers of 500 in a strip of 342 scrolled to 60 show both arrows, since 500 > 402.
  const int32_t target = m_targetScroll.load();
  auto show = [](CSButton& arrow, bool on) {
    if (on == (arrow.m_visible.load() != 0)) return;
    arrow.ShowSprite(on ? 1 : 0);
  };
  show(m_leftArrow, target > 0);
  show(m_rightArrow, HeadersTotal() > m_stripRight.load() - m_stripLeft.load() + target);
}

void CSTabFrame::ScrollTabs(int toTheLeft) {
  if (PageCount() < 2) return;
  const int32_t target = m_targetScroll.load();
  int32_t next = target;
  if (toTheLeft) {
    for (int i = 0; i < PageCount(); ++i) {
      int32_t l, r;
      GetTabExtent(i, &l, &r);
      // Finds the header that ends at or spans the left edge and moves to its start; the other
      // direction moves to the end of the header at that edge. With headers 0..60 and 60..140 and
      // a target of 60, left gives 0, while right gives 140 if more headers lie beyond the strip.
      if (l < target && target <= r) {
        next = l;
        break;
      }
    }
  } else if (HeadersTotal() > m_stripRight.load() - m_stripLeft.load() + target) {
    for (int i = 0; i < PageCount(); ++i) {
      int32_t l, r;
      GetTabExtent(i, &l, &r);
      if (l <= target && target < r) {
        next = r;
        break;
      }
    }
  }
  // Nothing further to scroll to, so just the arrows are brought up to date.
  if (next == target) {
    LayoutTabs();
    return;
  }
  m_targetScroll = next;
  RequestStripRedraw();
}

// ---------------------------------------------------------------------------------------
// Drawing (render thread, under the lock)

const ImageBGRA8& CSTabFrame::GetFrameImage() { return GetSkinRenderer().roundFramePicture; }

void CSTabFrame::DrawStrip(int32_t progress) {
  const int32_t top = m_stripTop.load(), bottom = m_stripBottom.load();
  const int32_t sl = m_stripLeft.load(), sr = std::min(m_stripRight.load(), m_canvas.width);
  // The strip needs a column to its left, as the loop below copies its ground colour from there.
  if (m_canvas.IsEmpty() || m_canvas.height < bottom || top < 0 || sl < 1 || sr <= sl) return;
  for (int32_t y = top; y < bottom; ++y) {
    uint8_t* row = m_canvas.Row(y);
    uint32_t ground;
    // Each row is cleared with its own pixel from left of the strip, which keeps a frame that
    // changes colour from top to bottom intact.
    std::memcpy(&ground, row + (sl - 1) * 4, 4);
    for (int32_t x = sl; x < sr; ++x) std::memcpy(row + x * 4, &ground, 4);
  }
  RECT strip{sl, top, sr, bottom};
  InvalidateRect(strip, 1);

  int32_t tl, tr;
  GetTabExtent(m_current.load() < PageCount() ? m_current.load() : -1, &tl, &tr);
  const int32_t ts = m_targetScroll.load();
  if (progress < 255) {
    // Each drawing halves the remaining distance: from 0 towards 100 come 50, 75 and 87. Integer
    // division then sticks at 99, so the last drawing has to set the exact values, as the other
    // branch does.
    m_highlightLeft = (m_highlightLeft.load() + tl) / 2;
    m_highlightRight = (m_highlightRight.load() + tr) / 2;
    m_scroll = (m_scroll.load() + ts) / 2;
  } else {
    m_highlightLeft = tl;
    m_highlightRight = tr;
    m_scroll = ts;
  }
  const int32_t scroll = m_scroll.load();
  const ImageBGRA8& highlight = GetSkinRenderer().tabHighlightPicture;
  if (tl >= 0 && !highlight.IsEmpty()) {
    ImageBGRA8 lit;
    // A width of at least 1 keeps the picture creatable while the gliding edges meet.
    if (lit.Create(std::max(m_highlightRight.load() - m_highlightLeft.load(), 1), kHighlightHeight)) {
      std::memset(lit.data, 0, lit.byteSize);
      StretchNineSlice(lit, highlight);
      RECT clip = strip;
      BlendImage(m_canvas, lit, m_highlightLeft.load() + sl - scroll, top + 4, 0, &clip, 256);
      lit.Free();
    }
  }
  for (int i = 0; i < PageCount(); ++i) {
    const ImageBGRA8& title = m_pages[(size_t)i]->m_titleImage;
    if (title.IsEmpty()) continue;
    int32_t l, r;
    GetTabExtent(i, &l, &r);
    const int32_t x0 = l + sl - scroll + (r - l - title.width) / 2;
    const int32_t y0 = top + (kStripHeight - title.height) / 2;
    // The loop bounds and the test below cut the title to the strip by hand, so a tall title or
    // one scrolled partly out writes no pixel outside it.
    for (int32_t y = std::max(0, -y0); y < title.height && y0 + y < bottom; ++y) {
      if (y0 + y < top) continue;
      const uint8_t* s = title.Row(y);
      uint8_t* d = m_canvas.Row(y0 + y);
      for (int32_t x = std::max(0, sl - x0); x < title.width && x0 + x < sr; ++x) {
        const uint8_t* sp = s + x * 4;
        uint8_t* dp = d + (x0 + x) * 4;
        const int32_t a = sp[3];
        for (int c = 0; c < 3; ++c) dp[c] = (uint8_t)((sp[c] * a + dp[c] * (256 - a)) >> 8);
        dp[3] = 255;
      }
    }
  }
}

void CSTabFrame::DrawTransition(const ImageBGRA8& oldPage, const ImageBGRA8& newPage, const RECT& rect) {
  // The alpha is that of the new page. Both pictures must fit the rectangle exactly, because rows
  // and columns are read from them without further checks.
  const int32_t w = RectWidth(rect), h = RectHeight(rect), a = m_slideAlpha.load();
  if (w <= 0 || h <= 0 || oldPage.width != w || oldPage.height != h || newPage.width != w || newPage.height != h)
    return;
  // The old page is sampled from an area that shrinks with the alpha, so it seems to grow as it
  // fades. At a width of 500 and alpha 64 the margin is min(200, 32) * 64 / 255 = 8 pixels on each
  // side.
  const int32_t ix = std::min((w - w / 5) / 2, kSlideGrowth) * a / 255;
  const int32_t iy = std::min((h - h / 5) / 2, kSlideGrowth) * a / 255;
  // The old page's sampling positions, one per column and one per row.
  std::vector<int32_t> columns((size_t)w);
  for (int32_t x = 0; x < w; ++x)
    columns[(size_t)x] = std::min((int32_t)((double)x / w * (w - 2 * ix) + ix), w - 1);
  const int32_t keep = 255 - a;
  ImageBGRA8& canvas = m_canvas;
  // Clipped to the canvas; the subtraction of rect.left and rect.top later turns canvas positions
  // back into picture positions.
  const int32_t x0 = std::max<int32_t>(rect.left, 0), x1 = std::min(rect.right, canvas.width);
  const int32_t y0 = std::max<int32_t>(rect.top, 0), y1 = std::min(rect.bottom, canvas.height);
  if (x1 <= x0 || y1 <= y0) return;
  // Rows can run in parallel because each writes its own canvas row, and each chunk has its own
  // gathering buffer.
  platform::ParallelFor(y0, y1, 16, [&](int64_t first, int64_t last) {
    // The old row's samples gathered first, so that the blend runs over plain byte rows.
    std::vector<uint8_t> gathered((size_t)(x1 - x0) * 4);
    for (int64_t cy = first; cy < last; ++cy) {
      const int32_t y = (int32_t)cy - rect.top;
      const int32_t oy = std::min((int32_t)((double)y / h * (h - 2 * iy) + iy), h - 1);
      const uint8_t* o = oldPage.Row(oy);
      for (int32_t cx = x0; cx < x1; ++cx)
        std::memcpy(&gathered[(size_t)(cx - x0) * 4], o + columns[(size_t)(cx - rect.left)] * 4, 4);
      const uint8_t* n = newPage.Pixel(x0 - rect.left, y);
      uint8_t* d = canvas.Pixel(x0, (int32_t)cy);
      BlendRow(gathered.data(), n, d, (x1 - x0) * 4, keep, a);
    }
  });
}

void CSTabFrame::DrawPageArea() {
  const RECT r = m_pageRect.Load();
  InvalidateRect(r, 1);
  if (!(m_animState.load() & kTabAnimSlide)) return;
  const int32_t w = RectWidth(r), h = RectHeight(r);
  const bool widthMatches = w == m_oldPicture.width || w == m_newPicture.width;
  const bool heightMatches = h == m_oldPicture.height || h == m_newPicture.height;
  if (widthMatches && heightMatches && !m_oldPicture.IsEmpty() && !m_newPicture.IsEmpty()) {
    DrawTransition(m_oldPicture, m_newPicture, r);
    // Starting at 64, the drawings use 64, 114, 164 and 214; the next sum, 264, becomes 255 and
    // ends the slide, which lets SelectPage continue.
    int32_t alpha = m_slideAlpha.load() + kSlideAlphaStep;
    if (alpha > 252) alpha = 255;
    m_slideAlpha = alpha;
    // The strip bit stays: it finishes gliding on its own.
    if (alpha == 255) m_animState.fetch_and(~kTabAnimSlide);
    return;
  }
  // Resized during the slide: the pictures no longer fit.
  m_animState.fetch_and(~kTabAnimSlide);
  m_oldPicture.Free();
  m_newPicture.Free();
  m_pageAreaPending = 0;
}

int CSTabFrame::Draw(uint32_t tick) {
  int drew = 0;
  if (m_fullRedraw.load()) {
    const ImageBGRA8& frame = GetFrameImage();
    if (frame.IsEmpty()) std::memset(m_canvas.data, 0, m_canvas.byteSize);
    else StretchNineSlice(m_canvas, frame);
    // The new background has covered the strip and the page area, so both must be drawn again in
    // this pass.
    m_stripPending = 1;
    m_pageAreaPending = 1;
    InvalidateRect(RECT{}, 1);
    // The first full redraw after a slide asks the live page to redraw itself, as its area held
    // the pictures until now.
    if (m_animating.load() && !(m_animState.load() & kTabAnimSlide)) {
      m_animating = 0;
      if (CSTabPage* page = CurrentPage()) PostSpriteMessage(page, SM_REDRAW_ALL, 0, 0, this);
    }
    drew = 1;
  }
  if ((m_animState.load() & kTabAnimStrip) || m_stripPending.load()) {
    const uint32_t start = m_animStart.load(), end = m_animEnd.load();
    const int32_t span = TickDiff(end, start);
    int32_t progress = 256;
    // A drawing 50 ticks into a window of 200 gives 64. The tick is held to the window, so a late
    // one gives 256, and a window of no length keeps the 256 set above; both make DrawStrip snap.
    if (span > 0) progress = (int32_t)(std::clamp<int64_t>(TickDiff(tick, start), 0, span) * 256 / span);
    DrawStrip(progress);
    m_stripPending = 0;
    drew = 1;
  }
  if ((m_animState.load() & kTabAnimSlide) || m_pageAreaPending.load()) {
    if (m_animState.load() & kTabAnimSlide) {
      // The frame shows the pictures; the live pages stay out of the way.
      for (CSTabPage* page : m_pages)
        if (page->m_visible.load()) page->ShowSprite(0);
    }
    DrawPageArea();
    m_pageAreaPending = 0;
    drew = 1;
  }
  // Ends the animation once its window has passed or the alpha is full. Clearing the whole state
  // also drops a slide bit that is still set, so the waiting SelectPage goes on.
  if (m_animState.load() != 0 && (TickDiff(tick, m_animEnd.load()) > 0 || m_slideAlpha.load() > 254)) {
    m_animState = 0;
    DrawStrip(255);
    LayoutTabs();
    drew = 1;
  }
  return drew;
}

// ---------------------------------------------------------------------------------------
// Size, input

void CSTabFrame::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
  // The base comes first, as UpdatePageRect reads the new size.
  CSprite::SetBounds(x, y, width, height);
  // Leaves the right 50 pixels to the arrows: at width 300 the strip spans 8..250 and the arrows
  // 255..275 and 275..295.
  m_stripRight = width - 50;
  m_stripLeft = 8;
  const int32_t top = m_stripTop.load();
  m_leftArrow.SetBounds(width - 45, top + 6, kArrowSize, kArrowSize);
  m_rightArrow.SetBounds(width - 25, top + 6, kArrowSize, kArrowSize);
  UpdatePageRect();
  const RECT r = m_pageRect.Load();
  // Hidden pages are resized as well, so that they fit when they are selected.
  for (CSTabPage* page : m_pages) page->SetBounds(r.left, r.top, RectWidth(r), RectHeight(r));
  LayoutTabs();
  m_fullRedraw = 1;
}

void CTabFolderFrame::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
  {
    platform::CriticalLock g(m_lock);
    // Puts the strip at the bottom, at 165..197 for a height of 200. This has to precede the base
    // call, which places the arrows and the page area by these values.
    m_stripTop = height - 35;
    m_stripBottom = height - 3;
  }
  CSTabFrame::SetBounds(x, y, width, height);
}

RECT CSTabFrame::GetFocusRect() {
  return ClientToWindowRect(
      RECT{m_stripLeft.load() - 8, m_stripTop.load() + 2, m_stripRight.load() + 8, m_stripBottom.load() - 2});
}

void CSTabFrame::OnMouseMove(POINT pt, uint32_t flags) {
  if (CMessageSprite* c = ChildFromPoint(pt)) {
    ControlReleaseCapture(this);
    const RECT b = c->Bounds();
    c->OnMouseMove(POINT{pt.x - b.left, pt.y - b.top}, flags);
    return;
  }
  const int tab = TabFromPoint(pt);
  // The exchange yields the tab hovered before, so capture is taken on entering the headers and
  // given back on leaving them, and moves within one tab cause no redraw.
  const int old = m_hotTab.exchange(tab);
  if (tab < 0 && old >= 0) ControlReleaseCapture(this);
  else if (tab >= 0 && old < 0) ControlSetCapture(this);
  if (tab != old) {
    OnSetCursor(pt);
    RequestStripRedraw();
  }
}

void CSTabFrame::OnLButtonDown(POINT pt, uint32_t flags) {
  if (CMessageSprite* c = ChildFromPoint(pt)) {
    const RECT b = c->Bounds();
    c->OnLButtonDown(POINT{pt.x - b.left, pt.y - b.top}, flags);
    return;
  }
  // Remembered for the release: a tab is selected when press and release hit the same one, so
  // sliding off before letting go cancels the click.
  m_pressedTab = TabFromPoint(pt);
}

void CSTabFrame::OnLButtonUp(POINT pt, uint32_t flags) {
  if (CMessageSprite* c = ChildFromPoint(pt)) {
    const RECT b = c->Bounds();
    c->OnLButtonUp(POINT{pt.x - b.left, pt.y - b.top}, flags);
    return;
  }
  const int tab = TabFromPoint(pt);
  if (tab >= 0 && tab == m_pressedTab.load()) {
    SelectPage(Page(tab), 0);
    ControlReleaseCapture(this);
    ControlShowClickWave(this);
  }
  m_pressedTab = -1;
}

int CSTabFrame::OnSetCursor(POINT pt) {
  if (CMessageSprite* c = ChildFromPoint(pt)) {
    const RECT b = c->Bounds();
    return c->OnSetCursor(POINT{pt.x - b.left, pt.y - b.top});
  }
  const int tab = TabFromPoint(pt);
  // The current tab gets no hand cursor, as clicking it would change nothing.
  if (tab < 0 || tab == m_current.load()) return 0;
  if (CWindowHost* window = WindowHostOf(this)) window->SetCursor(platform::StandardCursor::Hand);
  return 1;
}

void CSTabFrame::OnKeyDown(uint32_t vk, int32_t, uint32_t) {
  const int count = PageCount();
  if (count == 0) return;
  int target;
  if (vk == kKeyLeft || vk == kKeyUp) target = m_current.load() - 1;
  else if (vk == kKeyRight || vk == kKeyDown) target = m_current.load() + 1;
  else return;
  // Clamped, so at either end the key picks the current page again, which SelectPage answers
  // without switching.
  SelectPage(Page(std::clamp(target, 0, count - 1)), 0);
}

int CSTabFrame::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_BUTTON_CLICKED) {
    if (msg.wParam == (uint64_t)kTabLeftArrowId) ScrollTabs(1);
    else if (msg.wParam == (uint64_t)kTabRightArrowId) ScrollTabs(0);
  }
  return CMessageSprite::OnNotify(msg);
}
