/*
 * Shows a picture, scaled and scrolled, below a band holding a small tool bar, a caption and a
 * zoom label. The view's state is a zoom factor and the visible rectangle in picture pixels;
 * mouse, key, button and menu handlers change them, and ScrollTo clamps the rectangle and asks for
 * a redraw. Draw then repaints the canvas, and FitPicture resamples the visible part and records
 * where it landed. The input code uses that recorded rectangle to turn view points back into
 * picture pixels, so hit testing follows the last frame drawn. The parent hears about changes
 * through posted notifications.
 */
#include "ui/controls/PicView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/KeyCodes.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "ui/dialogs/DialogSprite.h"
#include "ui/host/ButtonWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

constexpr int32_t kToolBarCell = 28;
constexpr int32_t kTopBand = 35;
// A release at most this many pixels from the press on both axes can count as a click; more on
// either axis makes it a drag.
constexpr int32_t kClickSlop = 4;
constexpr int32_t kNavigatorSize = 150;
constexpr int32_t kMenuGap = 4;
// Below this zoom NotifyViewChanged stays silent. BestFit can get there: a picture 20000 wide in
// an area 1000 wide gives 0.05.
constexpr double kMinNotifyZoom = 0.1;
// The zoom steps; the thirds are these truncated decimals.
constexpr double kZoomSteps[] = {0.1, 0.25, 0.333333333, 0.5, 0.66666666666, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20};
// Menu commands 2 to 10.
constexpr double kMenuFactors[] = {8, 4, 2, 1, 0.666667, 0.5, 0.333333, 0.25, 0.1};
// Parallel to kMenuFactors: entry i belongs to command 2 + i, so "100%" at index 3 is command 5
// and factor 1. Both tables must keep the same order and nine entries, because OpenZoomMenu counts
// to nine and OnNotify indexes with the command less 2.
constexpr const char16_t* kMenuLabels[] = {u"800%", u"400%", u"200%", u"100%", u"67%",
                                           u"50%",  u"33%",  u"25%",  u"10%"};
constexpr uint32_t kVkLeft = 37, kVkUp = 38, kVkRight = 39, kVkDown = 40;
constexpr uint32_t kVkCtrl = 17;

// The basic folder is tried only when the current skin has no loadable strip of that name; the
// result is 0 when both fail.
int LoadSkinOrBasic(ImageList& list, const char16_t* name, int cell) {
  SkinRenderer& r = GetSkinRenderer();
  const std::u16string skin = std::u16string(r.SkinFolder()) + name;
  if (list.LoadStrip(skin.c_str(), cell)) return 1;
  const std::u16string basic = std::u16string(r.BasicFolder()) + name;
  return list.LoadStrip(basic.c_str(), cell);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Tool bar

CSToolBar::CSToolBar() { m_buttons.reserve(32); }

CSToolBar::~CSToolBar() {
  if (m_renderWindow) m_renderWindow->ForgetSprite(this);
}

// Only records the button; its sprite is made by Create, so buttons have to be added before that
// call. Beyond 32 entries the request is dropped silently, and a null tip becomes an empty one.
void CSToolBar::AddButton(int32_t cell, const char16_t* tip, int gapBefore) {
  if (m_buttons.size() >= 32) return;
  ToolBarButton b;
  b.cell = cell;
  CopyStringCut(b.tip, 128, tip ? tip : u"");
  b.gapBefore = gapBefore;
  m_buttons.push_back(b);
}

// Makes a sprite for each recorded button that has none yet, giving it its picture from the strip.
// The first failure returns 0 and leaves the buttons already added in place.
int CSToolBar::Create(CSprite* parent, const RECT& rect) {
  if (!CSprite::Create(parent, nullptr, 1, rect, 2)) return 0;
  if (!LoadSkinOrBasic(m_strip, u"picviewtool.png", kToolBarCell)) return 0;
  for (ToolBarButton& b : m_buttons) {
    if (b.button) continue;
    const ImageBGRA8* cell = m_strip.Get(b.cell);
    if (!cell) return 0;
    auto* button = new CSButton();
    button->m_autoDelete = 1;
    if (!button->Create(this, nullptr, b.cell + 1, RECT{0, 0, 20, 20}, 1, nullptr, nullptr, 1)) {
      delete button;
      return 0;
    }
    {
      platform::CriticalLock g(button->m_lock);
      if (!button->m_picture.CopyFrom(cell)) {
        delete button;
        return 0;
      }
    }
    // From here on the button is complete: the record keeps a plain pointer for layout, and the
    // bar takes the sprite as a child.
    CopyStringCut(button->m_tipText, 128, b.tip);
    b.button = button;
    AddChild(button);
  }
  return 1;
}

// Counts 30 pixels a button plus 10 for a gap, so four buttons with one gap need 130. This matches
// the layout in SetBounds only while the bar's short side is 30, the height the picture view gives
// it.
int32_t CSToolBar::GetExtent() const {
  int32_t n = 0;
  for (const ToolBarButton& b : m_buttons) n += 30 + (b.gapBefore ? 10 : 0);
  return n;
}

// Lays square cells along the longer side, with the shorter side as cell size; a square bar runs
// downwards. At height 30, four buttons with a gap before the third start at 0, 30, 70 and 100,
// and the extent is 130. An entry without a sprite still takes its place.
void CSToolBar::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
  CMessageSprite::SetBounds(x, y, width, height);
  const bool across = height < width;
  const int32_t side = across ? height : width;
  int32_t at = 0;
  for (ToolBarButton& b : m_buttons) {
    if (b.gapBefore) at += 10;
    if (b.button) {
      if (across) b.button->SetBounds(at, 0, side, side);
      else b.button->SetBounds(0, at, side, side);
    }
    at += side;
  }
  m_extent = at;
}

void CSToolBar::Destroy(int flag) {
  // Drops only the records and their pointers; the button sprites are not deleted here.
  m_buttons.clear();
  m_strip.Free();
  CMessageSprite::Destroy(flag);
}

// Passes a click on to the parent with the bar's id above the low 16 bits: id 1 and wParam 4
// arrive as 65540. The sender becomes the bar, which is what CSPicView::OnNotify checks for.
int CSToolBar::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_BUTTON_CLICKED) {
    CSprite* parent = Parent();
    if (parent && (parent->m_kind & SPRITE_KIND_MESSAGE))
      PostSpriteMessage(parent, SM_BUTTON_CLICKED, (uint64_t)m_id * 65536 + msg.wParam, 0, this);
  }
  return CMessageSprite::OnNotify(msg);
}

// ---------------------------------------------------------------------------------------
// Picture view: life and setters

CSPicView::CSPicView() { m_acceptsInput = 1; }

CSPicView::~CSPicView() {
  if (m_renderWindow) m_renderWindow->ForgetSprite(this);
  platform::CriticalLock g(m_lock);
  m_zoomLabelImage.Free();
  m_captionImage.Free();
  m_scaled.Free();
  m_navThumb.Free();
}

int CSPicView::OnCreate() {
  // The buttons are recorded before m_toolBar.Create, which builds sprites only for entries that
  // exist by then. Cell 2 of the strip is not used.
  m_toolBar.AddButton(0, DialogTextOf(u"zoomin"), 0);
  m_toolBar.AddButton(1, DialogTextOf(u"zoomout"), 0);
  m_toolBar.AddButton(3, DialogTextOf(u"realsize"), 1);
  m_toolBar.AddButton(4, DialogTextOf(u"bestfit"), 0);
  if (!m_toolBar.Create(this, RECT{0, 0, 100, 100})) return 0;
  AddChild(&m_toolBar);
  m_toolBar.SetBounds(4, 4, m_toolBar.GetExtent(), 30);
  if (!m_zoomMenu.Create(nullptr, m_renderWindow, 100, RECT{0, 0, 100, 100}, 201)) return 0;
  m_pictureArea.Store(RECT{4, kTopBand, Width() - 4, Height() - 4});
  return 1;
}

// Keeps the zoom and the top left picture pixel, but runs them through ScrollTo again because the
// visible size depends on the area. The caption picture is dropped since it was rendered for the
// old width.
void CSPicView::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
  CMessageSprite::SetBounds(x, y, width, height);
  m_toolBar.SetBounds(4, 4, m_toolBar.GetExtent(), 30);
  m_pictureArea.Store(RECT{4, kTopBand, width - 4, height - 4});
  const RECT v = m_visible.Load();
  ScrollTo(v.left, v.top);
  platform::CriticalLock g(m_lock);
  m_captionImage.Free();
}

// Keeps the pointer rather than a copy, so the caller must keep the image alive while it is shown.
// A usable image replaces a 16-bit one and is fitted to the area.
void CSPicView::SetImage(const ImageBGRA8* image, const char16_t* caption) {
  {
    platform::CriticalLock g(m_lock);
    if (image && !image->IsEmpty()) {
      m_picture = image;
      m_picture16 = nullptr;
      m_picWidth = image->width;
      m_picHeight = image->height;
    } else {
      m_picture = nullptr;
    }
    CopyStringCut(m_caption, 64, caption ? caption : u"");
    m_captionImage.Free();
  }
  if (m_picture.load()) BestFit();
  m_fullRedraw = 1;
  // Marked even if the zoom stays the same, because the label also has to appear or vanish with
  // the picture.
  m_zoomLabelStale = 1;
}

void CSPicView::SetImage16(const ImageBGRA16* image, const char16_t* caption) {
  {
    platform::CriticalLock g(m_lock);
    if (image && !image->IsEmpty()) {
      m_picture16 = image;
      m_picture = nullptr;
      m_picWidth = image->width;
      m_picHeight = image->height;
    } else {
      m_picture16 = nullptr;
    }
    CopyStringCut(m_caption, 64, caption ? caption : u"");
    m_captionImage.Free();
  }
  if (HasPicture()) BestFit();
  m_fullRedraw = 1;
  m_zoomLabelStale = 1;
}

// ---------------------------------------------------------------------------------------
// Zoom and scrolling

int32_t CSPicView::AreaWidth() const {
  const RECT a = m_pictureArea.Load();
  // A control smaller than its margins would give a negative size; 0 keeps the visible rectangle
  // in ScrollTo from turning inside out.
  return std::max(0, a.right - a.left);
}
int32_t CSPicView::AreaHeight() const {
  const RECT a = m_pictureArea.Load();
  return std::max(0, a.bottom - a.top);
}

// The codes posted from here are 0 for a changed view, 1 for a click with the packed picture
// point, and 10 for a finished drag.
void CSPicView::PostToParent(uint64_t wParam, int64_t lParam) {
  CSprite* parent = Parent();
  if (parent && (parent->m_kind & SPRITE_KIND_MESSAGE)) PostSpriteMessage(parent, SM_PICVIEW_NOTIFY, wParam, lParam, this);
}

// The message carries no values, so the parent has to read the zoom and position from this view.
void CSPicView::NotifyViewChanged() {
  if (m_zoom.load() >= kMinNotifyZoom) PostToParent(0, 0);
}

// Takes the wanted top left in picture pixels; callers pass unclamped values and rely on this.
// With an area 400 wide, zoom 0.5 and a picture 1000 wide, x 500 would show 500 to 1300, so it
// moves back by 300 to show 200 to 1000. A picture narrower than the view ends at 0 to its width.
// The zoom must be above 0, as it divides.
void CSPicView::ScrollTo(int32_t x, int32_t y) {
  const double zoom = m_zoom.load();
  const int32_t pw = m_picWidth.load(), ph = m_picHeight.load();
  int32_t left = std::max(0, x), top = std::max(0, y);
  int32_t right = left + (int32_t)(AreaWidth() / zoom), bottom = top + (int32_t)(AreaHeight() / zoom);
  if (right > pw) {
    left = std::max(0, left - (right - pw));
    right = pw;
  }
  if (bottom > ph) {
    top = std::max(0, top - (bottom - ph));
    bottom = ph;
  }
  m_visible.Store(RECT{left, top, right, bottom});
  m_fullRedraw = 1;
}

void CSPicView::BestFit() {
  if (!HasPicture()) return;
  const double W = m_picWidth.load(), H = m_picHeight.load(), w = AreaWidth(), h = AreaHeight();
  if (W <= 0 || H <= 0) return;
  // Compares h/H with w/W by cross multiplication and takes the smaller ratio. A 2000 x 1000
  // picture in 800 x 600 gives 800000 against 1200000, so the width decides and the zoom is 0.4.
  double zoom = H * w >= W * h ? h / H : w / W;
  // Small pictures are shown at 100 %, never enlarged.
  zoom = std::min(zoom, 1.0);
  // An area without width or height yields 0, which later divisions by the zoom could not take.
  if (zoom <= 0) zoom = 1.0 / std::max(W, H);
  m_zoom = zoom;
  ScrollTo(0, 0);
  m_zoomLabelStale = 1;
  NotifyViewChanged();
}

// Moves to the neighbouring entry of kZoomSteps and centres the picture point |anchor|. A fitted
// zoom between entries joins the table: 0.4 goes to 0.5 or to 0.333333333. Past either end nothing
// changes, and the view is neither moved nor reported.
void CSPicView::ZoomStep(int in, POINT anchor) {
  const double old = m_zoom.load();
  double zoom = old;
  if (in) {
    if (old < 0.1) zoom = 0.1;
    else
      for (double s : kZoomSteps)
        if (s > old) {
          zoom = s;
          break;
        }
  } else {
    if (old > 20) zoom = 20;
    else
      for (double s : kZoomSteps)
        if (s < old) zoom = s;
  }
  if (zoom == old) return;
  m_zoom = zoom;
  NotifyViewChanged();
  // Half the view in picture pixels is taken off the anchor. With an area 400 wide at zoom 2 that
  // is 100, so anchor 300 gives left 200 and the view spans 200 to 400.
  ScrollTo(anchor.x - (int32_t)(AreaWidth() / (2 * zoom)), anchor.y - (int32_t)(AreaHeight() / (2 * zoom)));
  m_zoomLabelStale = 1;
}

// Uses the rectangle of the last drawn picture. While that is empty the result is 0, 0, and
// zooming holds to the top left.
POINT CSPicView::CentreAnchor() const {
  const RECT d = m_displayRect.Load();
  return ViewToPicture(POINT{(d.left + d.right) / 2, (d.top + d.bottom) / 2});
}

void CSPicView::SetZoom(double factor) {
  if (factor == m_zoom.load()) return;
  // Read before m_zoom changes, because ViewToPicture divides by the zoom the picture was drawn
  // with.
  const POINT anchor = CentreAnchor();
  m_zoom = factor;
  NotifyViewChanged();
  ScrollTo(anchor.x - (int32_t)(AreaWidth() / (2 * factor)), anchor.y - (int32_t)(AreaHeight() / (2 * factor)));
  m_zoomLabelStale = 1;
}

// Unlike the other zoom changes this does not notify the parent, so a parent that mirrors one view
// into another on each notification gets no echo. The position is clamped to this view's own
// picture and area.
void CSPicView::CopyZoomFrom(const CSPicView* other) {
  if (!other || other == this || other->m_zoom.load() <= 0) return;
  m_zoom = other->m_zoom.load();
  const RECT v = other->m_visible.Load();
  ScrollTo(v.left, v.top);
  m_zoomLabelStale = 1;
}

POINT CSPicView::ViewToPicture(POINT pt) const {
  const RECT d = m_displayRect.Load();
  // Points outside the drawn picture give 0, 0, which is also a real pixel, so a caller that cares
  // must test the rectangle itself.
  if (!PtInRect(d, pt)) return POINT{0, 0};
  const RECT v = m_visible.Load();
  const double zoom = m_zoom.load();
  const int32_t x = std::min(v.left + (int32_t)((pt.x - d.left) / zoom + 0.5), v.right - 1);
  const int32_t y = std::min(v.top + (int32_t)((pt.y - d.top) / zoom + 0.5), v.bottom - 1);
  return POINT{x, y};
}

bool CSPicView::ShowsWholePicture() const {
  const RECT v = m_visible.Load();
  return v.left <= 0 && v.top <= 0 && v.right >= m_picWidth.load() && v.bottom >= m_picHeight.load();
}

// |pt| is relative to the navigator. Its share of the navigator is applied to the picture and that
// point is centred: x 50 of 150 on a picture 3000 wide is 1000, and with an area 800 wide at zoom
// 0.5 the left edge becomes 200. The 64-bit sizes keep the products from overflowing.
void CSPicView::NavigateTo(POINT pt) {
  const RECT n = m_navigatorRect.Load();
  const int32_t nw = n.right - n.left, nh = n.bottom - n.top;
  if (nw <= 0 || nh <= 0 || pt.x < 0 || pt.y < 0 || pt.x >= nw || pt.y >= nh) return;
  const double zoom = m_zoom.load();
  NotifyViewChanged();
  const int64_t pw = m_picWidth.load(), ph = m_picHeight.load();
  ScrollTo((int32_t)((pt.x * pw + nw / 2) / nw) - (int32_t)(AreaWidth() / zoom + 0.5) / 2,
           (int32_t)((pt.y * ph + nh / 2) / nh) - (int32_t)(AreaHeight() / zoom + 0.5) / 2);
}

// ---------------------------------------------------------------------------------------
// Drawing

std::u16string CSPicView::ZoomLabelText() const {
  return platform::FormatText(u"%d%%", (int32_t)(m_zoom.load() * 100 + 0.5));
}

void CSPicView::RenderZoomLabel() {
  // Cleared before the work, so a request that arrives during rendering is kept for the next
  // frame. The full redraw is needed because Draw blends the label only then.
  m_zoomLabelStale = 0;
  m_fullRedraw = 1;
  if (!HasPicture()) {
    m_zoomLabelImage.Free();
    return;
  }
  const std::u16string text = ZoomLabelText();
  ImageBGRA8 coverage;
  SkinRenderer& r = GetSkinRenderer();
  if (!r.RenderTextLocked(text.c_str(), &coverage)) return;
  const ImageBGRA8& plate = r.roundFramePicture;
  // The plate leaves 10 pixels on either side of the text.
  if (plate.IsEmpty() || !m_zoomLabelImage.Create(coverage.width + 20, 24)) {
    coverage.Free();
    m_zoomLabelImage.Free();
    return;
  }
  StretchNineSlice(m_zoomLabelImage, plate);
  BlendImageColored(m_zoomLabelImage, coverage, 10, (24 - coverage.height) / 2, r.ThemeColor(0), nullptr);
  coverage.Free();
}

void CSPicView::DrawCaption() {
  if (!m_caption[0] || !HasPicture()) return;
  const int32_t barWidth = m_toolBar.Width();
  const int32_t space = Width() - barWidth - 70;
  if (space <= 0) return;
  SkinRenderer& r = GetSkinRenderer();
  // The rendered caption is reused until it is freed or no longer fits; it is rendered with
  // |space| as its width limit.
  if (m_captionImage.IsEmpty() || space < m_captionImage.width) {
    if (!r.RenderTextLocked(m_caption, &m_captionImage, nullptr, 14, space)) return;
  }
  BlendImageColored(m_canvas, m_captionImage, barWidth + 8 + (space - m_captionImage.width) / 2,
                    (kTopBand - m_captionImage.height) / 2, r.ThemeColor(1), nullptr);
}

int CSPicView::Draw(uint32_t) {
  // Has to come first, since it raises m_fullRedraw, which is tested next.
  if (m_zoomLabelStale.load()) RenderZoomLabel();
  int drawn = 0;
  if (m_fullRedraw.load()) {
    const uint32_t ground = GetSkinRenderer().ThemeColor(5);
    uint32_t* p = reinterpret_cast<uint32_t*>(m_canvas.data);
    std::fill(p, p + m_canvas.pixelCount, ground);
    // The fill has wiped the picture, so FitPicture must run again further down in this same call.
    m_picturePending = 1;
    DrawCaption();
    if (HasPicture() && !m_zoomLabelImage.IsEmpty()) {
      const int32_t x = m_canvas.width - m_zoomLabelImage.width - 4, y = (36 - m_zoomLabelImage.height) / 2;
      BlendImage(m_canvas, m_zoomLabelImage, x, y, 1, nullptr, 256);
      // Kept for the click and cursor tests. It is not reset when the picture goes away, which is
      // why those tests also ask HasPicture.
      m_zoomLabelRect.Store(RECT{x, y, x + m_zoomLabelImage.width, y + m_zoomLabelImage.height});
    }
    InvalidateRect(RECT{}, 1);
    drawn = 1;
  }
  if (m_picturePending.load()) {
    FitPicture();
    m_picturePending = 0;
  }
  return drawn;
}

void CSPicView::FitPicture() {
  const ImageBGRA8* pic8 = m_picture.load();
  const ImageBGRA16* pic16 = pic8 ? nullptr : m_picture16.load();
  if (!pic8 && !pic16) return;
  const int32_t w = pic8 ? pic8->width : pic16->width, h = pic8 ? pic8->height : pic16->height;
  if (w != m_picWidth.load() || h != m_picHeight.load()) {
    // The owner's picture changed size: re-clamp and draw at the redraw that follows.
    m_picWidth = w;
    m_picHeight = h;
    const RECT v = m_visible.Load();
    ScrollTo(v.left, v.top);
    PostSpriteMessage(this, SM_REDRAW_ALL, 0, 0, nullptr);
    return;
  }
  const RECT v = m_visible.Load();
  const int32_t a = v.right - v.left, b = v.bottom - v.top;
  if (a <= 0 || b <= 0) return;
  const double zoom = m_zoom.load();
  int32_t ow = a, oh = b;
  if (std::fabs(zoom - 1) > 1e-10) {
    // At least one pixel is kept: 3 picture pixels at zoom 0.1 would otherwise round to 0.
    ow = std::max(1, (int32_t)(a * zoom + 0.5));
    oh = std::max(1, (int32_t)(b * zoom + 0.5));
  }
  const ImageRect region{v.left, v.top, v.right, v.bottom};
  const int samples = zoom < 1 ? 2 : 1;
  const int ok = pic8 ? pic8->ResampleTo(&m_scaled, ow, oh, samples, &region)
                      : pic16->ResampleToBGRA8(&m_scaled, ow, oh, samples, &region);
  if (!ok) return;
  const RECT area = m_pictureArea.Load();
  const int32_t x = area.left + (area.right - area.left - ow) / 2, y = area.top + (area.bottom - area.top - oh) / 2;
  // Centred in the area and recorded for the input handlers: 500 pixels in an area from 4 to 804
  // start at 154.
  m_displayRect.Store(RECT{x, y, x + ow, y + oh});
  BlendImage(m_canvas, m_scaled, x, y, 1, nullptr, 256);
  // The navigator appears when less than half of the picture's pixels are visible. For 1000 x
  // 1000, a visible 700 x 700 brings it up and 710 x 710 does not. The empty rectangle otherwise
  // stops clicks from reaching a navigator that is not drawn.
  if ((int64_t)a * b < (int64_t)w * h / 2) DrawNavigator();
  else m_navigatorRect.Store(RECT{});
}

void CSPicView::DrawNavigator() {
  const RECT area = m_pictureArea.Load();
  if (area.right - area.left < 300 || area.bottom - area.top < 300) {
    m_navigatorRect.Store(RECT{});
    return;
  }
  const ImageBGRA8* pic8 = m_picture.load();
  const ImageBGRA16* pic16 = pic8 ? nullptr : m_picture16.load();
  const int64_t pw = m_picWidth.load(), ph = m_picHeight.load();
  if (pw <= 0 || ph <= 0) return;
  // The longer side gets 150 pixels and the other follows in proportion: 3000 x 2000 becomes 150 x
  // 100. A very flat picture can round down to 0, and then nothing is drawn.
  const int32_t nw = ph < pw ? kNavigatorSize : (int32_t)(pw * kNavigatorSize / ph);
  const int32_t nh = ph < pw ? (int32_t)(ph * kNavigatorSize / pw) : kNavigatorSize;
  const RECT n{area.right - 1 - nw, area.top + 1, area.right - 1, area.top + 1 + nh};
  m_navigatorRect.Store(n);
  const RECT v = m_visible.Load();
  const RECT m{(int32_t)(n.left + nw * v.left / pw), (int32_t)(n.top + nh * v.top / ph),
               (int32_t)(n.left + nw * v.right / pw), (int32_t)(n.top + nh * v.bottom / ph)};
  ImageBGRA8& c = m_canvas;
  for (int32_t y = std::max(0, n.top); y < std::min<int32_t>(n.bottom, c.height); ++y) {
    for (int32_t x = std::max(0, n.left); x < std::min<int32_t>(n.right, c.width); ++x) {
      uint8_t* p = c.Pixel(x, y);
      const bool border = x == n.left || x == n.right - 1 || y == n.top || y == n.bottom - 1;
      const bool shown = x >= m.left && x < m.right && y >= m.top && y < m.bottom;
      // Tints what is already on the canvas: a channel of 100 becomes 204 on the border, 177
      // inside the visible part and 50 elsewhere. The border formula tops out at 255, so the cast
      // loses nothing.
      for (int k = 0; k < 3; ++k) p[k] = (uint8_t)(border ? (p[k] + 512) / 3 : shown ? (p[k] + 255) / 2 : p[k] / 2);
    }
  }
  if (nw > 2 && nh > 2) {
    const int ok = pic8 ? pic8->ResampleTo(&m_navThumb, nw - 2, nh - 2, 2)
                        : pic16->ResampleToBGRA8(&m_navThumb, nw - 2, nh - 2, 2);
    // Blended with 128 rather than the 256 used for the main picture, so the light and dark tint
    // still shows which part is visible.
    if (ok) BlendImage(c, m_navThumb, n.left + 1, n.top + 1, 1, nullptr, 128);
  }
  // One black pixel marks the middle of the visible part; the check keeps the write inside the
  // canvas.
  const int32_t cx = (m.left + m.right) / 2, cy = (m.top + m.bottom) / 2;
  if (cx >= 0 && cy >= 0 && cx < c.width && cy < c.height) {
    const uint32_t black = MakeColorWord(0, 0, 0);
    std::memcpy(c.Pixel(cx, cy), &black, 4);
  }
}

RECT CSPicView::GetFocusRect() {
  if (!HasPicture()) return RECT{};
  return ClientToWindowRect(m_pictureArea.Load());
}

// ---------------------------------------------------------------------------------------
// Input

void CSPicView::OpenZoomMenu() {
  CWindowHost* window = WindowHostOf(this);
  if (!window) return;
  m_zoomMenu.Destroy(0);
  m_zoomMenu.AppendItem(u"F", 1, DialogTextOf(u"bestfit"));
  m_zoomMenu.AppendItem(nullptr, 0, nullptr);
  for (int i = 0; i < 9; ++i) m_zoomMenu.AppendItem(kMenuLabels[i], 2 + i, kMenuLabels[i]);
  const RECT label = m_zoomLabelRect.Load();
  POINT corner{label.right, label.bottom};
  // Beside the navigator rather than over it, when the picture area leaves room on its left.
  const RECT nav = m_navigatorRect.Load();
  const RECT area = m_pictureArea.Load();
  m_zoomMenu.m_owner = this;
  // Measure runs before the content width is read. corner.x stands for the menu's right edge: with
  // the navigator at 650 and a menu 100 wide, the menu would start at 546, which is inside the
  // area, so the corner moves to 646.
  if (nav.right > nav.left && m_zoomMenu.Measure() && nav.left - kMenuGap - m_zoomMenu.m_contentWidth.load() >= area.left)
    corner.x = nav.left - kMenuGap;
  window->TrackPopupMenu(&m_zoomMenu, ClientToWindowPoint(corner), 1, 0, this);
}

void CSPicView::OnLButtonDown(POINT pt, uint32_t flags) {
  if (PtInRect(m_displayRect.Load(), pt) && HasPicture() && !m_panning.load()) {
    // The navigator is tested before panning because it lies over the picture.
    const RECT nav = m_navigatorRect.Load();
    if (PtInRect(nav, pt)) {
      NavigateTo(POINT{pt.x - nav.left, pt.y - nav.top});
      return;
    }
    if (!ShowsWholePicture()) {
      if (CWindowHost* w = WindowHostOf(this)) w->SetCapture(this);
      m_panning = 1;
      // The picture pixel under the press; OnMouseMove keeps it under the pointer for the whole
      // drag.
      m_panAnchor = ViewToPicture(pt);
    }
    m_pressPoint = pt;
    return;
  }
  if (HasPicture() && PtInRect(m_zoomLabelRect.Load(), pt)) {
    OpenZoomMenu();
    return;
  }
  if (flags & MOUSE_FLAG_CAPTURED) return;
  CMessageSprite::OnLButtonDown(pt, flags);
}

void CSPicView::OnMouseMove(POINT pt, uint32_t flags) {
  if (m_panning.load()) {
    const RECT d = m_displayRect.Load();
    const double zoom = m_zoom.load();
    NotifyViewChanged();
    // Worked out directly instead of through ViewToPicture, which gives 0, 0 once the pointer
    // leaves the picture. With anchor 300, zoom 2 and the pointer 100 pixels from the picture's
    // left edge, the new left is 250.
    ScrollTo(m_panAnchor.x - (int32_t)((pt.x - d.left) / zoom + 0.5),
             m_panAnchor.y - (int32_t)((pt.y - d.top) / zoom + 0.5));
    return;
  }
  OnSetCursor(pt);
  CMessageSprite::OnMouseMove(pt, flags);
}

void CSPicView::OnLButtonUp(POINT pt, uint32_t flags) {
  const int32_t dx = std::abs(pt.x - m_pressPoint.x), dy = std::abs(pt.y - m_pressPoint.y);
  const bool panning = m_panning.load() != 0;
  if ((dx > kClickSlop || dy > kClickSlop) && panning) {
    PostToParent(10, 0);
  } else if (dx <= kClickSlop && dy <= kClickSlop && m_clickNotify.load() && PtInRect(m_displayRect.Load(), pt)) {
    const POINT p = ViewToPicture(pt);
    // Packs y above the low 16 bits: x 300, y 200 becomes 13107500. Splitting it again works only
    // for x below 65536.
    PostToParent(1, (int64_t)p.y * 65536 + p.x);
  }
  if (panning) {
    m_panning = 0;
    if (CWindowHost* w = WindowHostOf(this)) w->ReleaseCapture(this);
    return;
  }
  if (flags & MOUSE_FLAG_CAPTURED) return;
  CMessageSprite::OnLButtonUp(pt, flags);
}

// Ends the drag where it stands, without the notification a normal release posts.
void CSPicView::OnCaptureLost() { m_panning = 0; }

// One event is one step, whatever the size of |delta|. The pixel under the pointer moves to the
// centre of the view, as far as the picture's edges allow.
void CSPicView::OnMouseWheel(POINT pt, int16_t delta) {
  if (m_panning.load() || delta == 0 || !HasPicture() || !PtInRect(m_displayRect.Load(), pt)) return;
  ZoomStep(delta > 0, ViewToPicture(pt));
}

int CSPicView::OnSetCursor(POINT pt) {
  CWindowHost* window = WindowHostOf(this);
  // Same order as in OnLButtonDown, so the cursor over the navigator matches what a press there
  // does.
  if (HasPicture() && PtInRect(m_navigatorRect.Load(), pt)) {
    if (window) window->SetCursor(platform::StandardCursor::Cross);
    return 1;
  }
  if (HasPicture() && PtInRect(m_displayRect.Load(), pt)) {
    const int32_t own = m_pictureCursor.load();
    // A negative value means no cursor of its own was set; then the hand shows only when there is
    // something to pan.
    if (own >= 0) {
      if (window) window->SetCursor((platform::StandardCursor)own);
      return 1;
    }
    if (!ShowsWholePicture()) {
      ControlSetHandCursor(this);
      return 1;
    }
    return CMessageSprite::OnSetCursor(pt);
  }
  if (HasPicture() && PtInRect(m_zoomLabelRect.Load(), pt)) {
    ControlSetHandCursor(this);
    return 1;
  }
  return CMessageSprite::OnSetCursor(pt);
}

void CSPicView::OnKeyDown(uint32_t vk, int32_t, uint32_t) {
  if (!HasPicture()) return;
  const double zoom = m_zoom.load();
  // A step is 50 screen pixels in picture units: 100 at zoom 0.5, 2 at zoom 20. ScrollTo stops it
  // at the edges.
  const int32_t step = (int32_t)(50 / zoom);
  const RECT v = m_visible.Load();
  int32_t dx = 0, dy = 0;
  switch (vk) {
    case kVkLeft: dx = -step; break;
    case kVkRight: dx = step; break;
    case kVkUp: dy = -step; break;
    case kVkDown: dy = step; break;
    default: {
      CWindowHost* window = WindowHostOf(this);
      // Other keys count only with Ctrl held, and then 107 or 187 zooms in and 109 or 189 zooms
      // out around the centre.
      if (!window || !window->IsKeyPressed(kVkCtrl)) return;
      if (vk == 107 || vk == 187) ZoomStep(1, CentreAnchor());
      if (vk == 109 || vk == 189) ZoomStep(0, CentreAnchor());
      return;
    }
  }
  NotifyViewChanged();
  ScrollTo(v.left + dx, v.top + dy);
}

int CSPicView::OnNotify(const SpriteMessage& msg) {
  if (msg.id == SM_BUTTON_CLICKED && msg.sender == &m_toolBar) {
    switch (msg.wParam) {
      case kPicViewZoomIn: ZoomStep(1, CentreAnchor()); break;
      case kPicViewZoomOut: ZoomStep(0, CentreAnchor()); break;
      case kPicViewRealSize:
        // Goes to the top left corner at 100 %, while the menu's 100% keeps the centre through
        // SetZoom. The zoom is stored first because ScrollTo reads it.
        m_zoom = 1;
        NotifyViewChanged();
        m_zoomLabelStale = 1;
        ScrollTo(0, 0);
        break;
      case kPicViewBestFit: BestFit(); break;
      default: break;
    }
  } else if (msg.id == SM_MENU_COMMAND) {
    const int64_t id = (int64_t)msg.wParam;
    if (id == 1) BestFit();
    else if (id >= 2 && id <= 10) SetZoom(kMenuFactors[id - 2]);
  }
  return CMessageSprite::OnNotify(msg);
}
