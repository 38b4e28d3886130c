/*
 * Shows one photo of a list large over the album, with an opening animation, zoom steps, panning
 * and a cross-fade to the neighbouring photos. Input handlers change the zoom and the visible part
 * of the picture, mark the sprite for redraw, and Draw then paints according to m_state, which
 * runs from opening to normal and, on a photo change, through loading, fading and fade done back
 * to normal. The render thread shares the picture, zoom and rectangles with the window thread, so
 * changes to them are made under m_lock, which is let go before invalidating. The list is filled
 * with AddPhoto, then a photo is loaded with SelectPhoto, before Open is called.
 */
#include "album/AlbumPreview.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "app/AppText.h"
#include "core/ImageCodec.h"
#include "platform/KeyCodes.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

// Must stay in ascending order: ZoomStep takes the first entry above the current zoom or,
// searching from the end, the first one below it.
const double kPreviewZooms[kPreviewZoomLevels] = {0.1, 0.25, 0.333333333, 0.5, 0.66666666666, 1, 2, 3,
                                                  4,   5,    6,           7,   8,             9, 10, 20};

namespace {

constexpr int32_t kWidthOf(const RECT& r) { return r.right - r.left; }
constexpr int32_t kHeightOf(const RECT& r) { return r.bottom - r.top; }

// The right and bottom edges do not belong to the rectangle, so an empty one contains no point.
bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

void FillCanvas(ImageBGRA8& c, uint32_t color) {
  uint32_t* p = reinterpret_cast<uint32_t*>(c.data);
  std::fill(p, p + c.pixelCount, color);
}

// A soft light glow around |r|, fading over eight pixels.
void DrawGlow(ImageBGRA8& dst, const RECT& r, uint32_t color, int32_t strength) {
  // The strength falls with the square of the distance. With strength 128 the innermost ring gets
  // 128 * 64 / 81 / 2 = 50, the seventh 3 and the eighth 0.
  for (int32_t d = 1; d <= 8; d++) {
    const int32_t alpha = strength * (9 - d) * (9 - d) / 81 / 2;
    const RECT ring{r.left - d, r.top - d, r.right + d, r.bottom + d};
    DrawFrameRect(dst, ring, color, alpha);
  }
}

// Loads each cursor at most once. A failed load is remembered too, so later calls return null
// without touching the disk again. The hot spot is the middle of the picture.
std::shared_ptr<const platform::CursorImage> ProgramCursor(int id) {
  static std::shared_ptr<const platform::CursorImage> cursors[2];
  static int tried[2] = {0, 0};
  const int i = id == 202 ? 1 : 0;
  if (!tried[i]) {
    tried[i] = 1;
    ImageBGRA8 pic;
    const std::u16string path =
        std::u16string(GetSkinRenderer().BasicFolder()) + (i ? u"cursor202.png" : u"cursor201.png");
    if (pic.LoadFile(path.c_str()))
      cursors[i] = platform::MakeCursorImage(pic.data, pic.width * 4, pic.width, pic.height, pic.width / 2,
                                             pic.height / 2);
  }
  return cursors[i];
}

}  // namespace

CSAlbumPreview::CSAlbumPreview() { m_kind |= SPRITE_KIND_ANIMATION | SPRITE_KIND_MESSAGE; }

CSAlbumPreview::~CSAlbumPreview() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_photos.clear();
  m_picture.Free();
  m_oldFrame.Free();
  m_newFrame.Free();
}

void CSAlbumPreview::ClearPhotos() {
  m_photos.clear();
  m_current = 0;
}

// The stored path is cut to what 1024 units hold; SelectPhoto limits its comparison to 1024 units
// as well.
void CSAlbumPreview::AddPhoto(const std::u16string& path) {
  char16_t buffer[1024];
  CopyTextCut(buffer, 1024, path);
  m_photos.emplace_back(buffer);
}

// With duplicates the first match wins. A path that is not in the list leaves m_current as it was,
// and that photo is loaded instead.
int CSAlbumPreview::SelectPhoto(const std::u16string& path) {
  const std::u16string key = path.substr(0, 1024);
  for (size_t i = 0; i < m_photos.size(); i++)
    if (m_photos[i].substr(0, 1024) == key) {
      m_current = (int32_t)i;
      break;
    }
  return LoadCurrent();
}

// An index outside the list returns 0 and keeps the present picture, while a file that cannot be
// loaded empties it and sets the size to 0, which FitRect and FitToView test for. ShowNeighbour
// calls this with m_lock already held, so the lock has to be recursive.
int CSAlbumPreview::LoadCurrent() {
  if (m_current < 0 || (size_t)m_current >= m_photos.size()) return 0;
  const std::u16string& path = m_photos[(size_t)m_current];
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // Only a regular file is opened: a pipe named like a photo must not block the window.
  struct stat st;
  if (::stat(platform::ToSystemPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    m_picture.Free();
    m_pictureWidth = m_pictureHeight = 0;
    return 0;
  }
  const int r = LoadPhotoFile(path.c_str(), &m_picture);
  if (!r) m_picture.Free();
  m_pictureWidth = m_picture.IsEmpty() ? 0 : m_picture.width;
  m_pictureHeight = m_picture.IsEmpty() ? 0 : m_picture.height;
  return r ? 1 : 0;
}

// Gives the place of the whole picture inside |r| less a one-pixel border. A picture smaller both
// ways keeps its size and is centred; others are scaled to touch two opposite sides. A 1600x800
// picture in {0, 0, 802, 602} has 800x600 to fill, becomes 800x400 and lands at {1, 101, 801,
// 501}.
RECT CSAlbumPreview::FitRect(const RECT& r) const {
  const RECT in{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  const int32_t W = kWidthOf(in), H = kHeightOf(in), w = m_pictureWidth, h = m_pictureHeight;
  if (w <= 0 || h <= 0) return in;
  if (w < W && h < H) {
    const int32_t x = in.left + (W - w) / 2, y = in.top + (H - h) / 2;
    return RECT{x, y, x + w, y + h};
  }
  // Compares the aspect ratios by cross-multiplying, in 64 bits because the product of two pixel
  // sizes can exceed 32. True means the width is the limit.
  if ((int64_t)W * h < (int64_t)H * w) {
    const int32_t fh = (int32_t)((int64_t)W * h / w);
    const int32_t y = in.top + (H - fh) / 2;
    return RECT{in.left, y, in.right, y + fh};
  }
  const int32_t fw = (int32_t)((int64_t)H * w / h);
  const int32_t x = in.left + (W - fw) / 2;
  return RECT{x, in.top, x + fw, in.bottom};
}

void CSAlbumPreview::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
  CMessageSprite::SetBounds(x, y, width, height);
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // The view starts at 0, 0 whatever the sprite's position, so hit tests and drawing use the
  // sprite's own coordinates.
  m_view = RECT{0, 0, width, height};
}

// Runs the whole animation on the calling thread, which sleeps between the frames and returns only
// when the preview is in its normal state. |start| and |end| are drawn on the canvas as they are,
// so they are in sprite coordinates.
void CSAlbumPreview::Open(const RECT& start, const RECT& end, const RECT& bounds) {
  SetBounds(bounds.left, bounds.top, kWidthOf(bounds), kHeightOf(bounds));
  m_state = kPreviewOpening;
  ShowSprite(1);
  CWindowHost* window = WindowHostOf(this);
  for (int i = 0; i <= 8; i++) {
    // The cube makes the picture start slowly and end fast. Halfway, at i = 4, t is 0.125 and c is
    // 32, so a left edge going from 100 to 0 is at 224 * 100 >> 8 = 87. At i = 8, c is 256 and the
    // rectangle is exactly |end|.
    const double t = std::pow(i / 8.0, 3);
    const int32_t c = (int32_t)(t * 256);
    {
      std::lock_guard<std::recursive_mutex> g(m_lock);
      m_animRect = RECT{(c * end.left + (256 - c) * start.left) >> 8, (c * end.top + (256 - c) * start.top) >> 8,
                        (c * end.right + (256 - c) * start.right) >> 8,
                        (c * end.bottom + (256 - c) * start.bottom) >> 8};
      m_animAlpha = std::clamp(c, 0, 255);
    }
    m_fullRedraw = 1;
    InvalidateRect(RECT{}, 1);
    if (m_openFrameMs) std::this_thread::sleep_for(std::chrono::milliseconds(m_openFrameMs));
  }
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_state = kPreviewNormal;
    m_visiblePart = RECT{0, 0, m_pictureWidth, m_pictureHeight};
  }
  // Called after the lock's block has ended, because it finishes by invalidating.
  FitToView();
  m_dragging = 0;
  m_pressed = 0;
  // An unknown zone makes the next mouse move see a change and set the cursor.
  m_zone = kZoneUnknown;
  if (window) {
    window->SetCapture(this);
    window->SetFocusSprite(this, 0);
  }
  m_fadeStep = 0;
}

// Picks the zoom that shows the whole picture but never enlarges it: 4000x2000 in a 1000x800 view
// gives min(0.25, 0.4) = 0.25, and a small picture stays at 1. Without a picture the zoom is left
// alone.
void CSAlbumPreview::FitToView() {
  if (m_pictureWidth > 0 && m_pictureHeight > 0) {
    const double z = std::min((double)kWidthOf(m_view) / m_pictureWidth, (double)kHeightOf(m_view) / m_pictureHeight);
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_zoom = std::min(z, 1.0);
  }
  SetVisibleOrigin(0, 0);
}

// Moves the visible part, given in picture pixels, and keeps it inside the picture. In a view 1000
// wide at zoom 2 the part is 500 wide; with a 1200 wide picture, x = 900 would reach 1400, so the
// part is pushed back to 700..1200. When the view could show more than the picture has, the part
// becomes the full width or height.
void CSAlbumPreview::SetVisibleOrigin(int32_t x, int32_t y) {
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    RECT v;
    v.left = std::max(0, x);
    v.top = std::max(0, y);
    v.right = v.left + (int32_t)(kWidthOf(m_view) / m_zoom);
    v.bottom = v.top + (int32_t)(kHeightOf(m_view) / m_zoom);
    if (v.right > m_pictureWidth) {
      v.left = std::max(0, v.left - (v.right - m_pictureWidth));
      v.right = m_pictureWidth;
    }
    if (v.bottom > m_pictureHeight) {
      v.top = std::max(0, v.top - (v.bottom - m_pictureHeight));
      v.bottom = m_pictureHeight;
    }
    m_visiblePart = v;
    // Where the visible part lands, for hit tests before the next frame draws it.
    const int32_t dw = std::max<int32_t>(1, std::fabs(m_zoom - 1) > 1e-10 ? (int32_t)(kWidthOf(v) * m_zoom + 0.5) : kWidthOf(v));
    const int32_t dh = std::max<int32_t>(1, std::fabs(m_zoom - 1) > 1e-10 ? (int32_t)(kHeightOf(v) * m_zoom + 0.5) : kHeightOf(v));
    const int32_t left = (kWidthOf(m_view) - dw) / 2 + m_view.left, top = (kHeightOf(m_view) - dh) / 2 + m_view.top;
    m_pictureRect = RECT{left, top, left + dw, top + dh};
  }
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
}

// |anchor| is a picture pixel that moves to the middle of the view, as far as the picture's edges
// allow. A fitted zoom between two levels goes to the nearest level in the chosen direction: from
// 0.3, in gives 0.333 and out gives 0.25.
void CSAlbumPreview::ZoomStep(int in, POINT anchor) {
  std::unique_lock<std::recursive_mutex> g(m_lock);  // the render thread reads the zoom
  const double old = m_zoom;
  if (in) {
    if (m_zoom < kPreviewZooms[0]) {
      m_zoom = kPreviewZooms[0];
    } else if (m_zoom < kPreviewZooms[kPreviewZoomLevels - 1]) {
      for (double z : kPreviewZooms)
        if (z > m_zoom) {
          m_zoom = z;
          break;
        }
    }
  } else {
    // Once the whole picture is visible, zooming out further does nothing.
    const bool whole = kWidthOf(m_visiblePart) >= m_pictureWidth && kHeightOf(m_visiblePart) >= m_pictureHeight;
    if (!whole) {
      if (m_zoom > kPreviewZooms[kPreviewZoomLevels - 1]) {
        m_zoom = kPreviewZooms[kPreviewZoomLevels - 1];
      } else if (m_zoom > kPreviewZooms[0]) {
        for (int i = kPreviewZoomLevels - 1; i >= 0; i--)
          if (kPreviewZooms[i] < m_zoom) {
            m_zoom = kPreviewZooms[i];
            break;
          }
      }
    }
  }
  // SetVisibleOrigin invalidates, so the lock has to be released first.
  g.unlock();
  // Half the view's width in picture pixels is taken off the anchor: with a 1000 wide view at zoom
  // 2, an anchor at 600 gives the origin 350. Negative results are clamped by SetVisibleOrigin.
  if (m_zoom != old)
    SetVisibleOrigin(anchor.x - (int32_t)(kWidthOf(m_view) / (2 * m_zoom)),
                     anchor.y - (int32_t)(kHeightOf(m_view) / (2 * m_zoom)));
  m_fullRedraw = 1;
}

// Turns a sprite point into a picture pixel; a point off the picture gives 0, 0.
POINT CSAlbumPreview::PictureToImagePoint(POINT pt) const {
  if (!Inside(m_pictureRect, pt)) return POINT{0, 0};
  int32_t x = (int32_t)std::lround((pt.x - m_pictureRect.left) / m_zoom) + m_visiblePart.left;
  int32_t y = (int32_t)std::lround((pt.y - m_pictureRect.top) / m_zoom) + m_visiblePart.top;
  // Rounding can step past the last pixel: at zoom 2, offset 199 of a 200 wide rectangle gives
  // 100, though the last visible pixel is 99.
  x = std::min(x, m_visiblePart.right - 1);
  y = std::min(y, m_visiblePart.bottom - 1);
  return POINT{x, y};
}

// Paints the complete frame into |canvas|, which is m_canvas or, for a fade, m_newFrame. With no
// picture or an empty visible part only the dark background is drawn.
void CSAlbumPreview::DrawPicture(ImageBGRA8& canvas) {
  if (canvas.IsEmpty()) return;
  FillCanvas(canvas, 0xC0000000u);
  if (m_picture.IsEmpty() || kWidthOf(m_visiblePart) <= 0 || kHeightOf(m_visiblePart) <= 0) return;
  int32_t dw = kWidthOf(m_visiblePart), dh = kHeightOf(m_visiblePart);
  if (std::fabs(m_zoom - 1) > 1e-10) {
    dw = (int32_t)(dw * m_zoom + 0.5);
    dh = (int32_t)(dh * m_zoom + 0.5);
  }
  dw = std::max(1, dw);
  dh = std::max(1, dh);
  ImageBGRA8 shown;
  // Only the visible part is scaled, so the result stays about the size of the view even at the
  // highest zoom.
  const ImageRect part{m_visiblePart.left, m_visiblePart.top, m_visiblePart.right, m_visiblePart.bottom};
  if (!m_picture.ResampleTo(&shown, dw, dh, m_zoom >= 1 ? 1 : 2, &part)) return;
  // The same place SetVisibleOrigin gave m_pictureRect, which the window thread reads.
  const int32_t left = (kWidthOf(m_view) - dw) / 2 + m_view.left, top = (kHeightOf(m_view) - dh) / 2 + m_view.top;
  BlendImage(canvas, shown, left, top, 1, nullptr, 256);
  DrawGlow(canvas, RECT{left, top, left + dw, top + dh}, 0xFFE6E6E6u, 128);
}

// Draws one of four fade frames. The new frame's share is 0, 1/4, 2/4 and 3/4, so a channel going
// from 200 to 100 shows 200, 175, 150 and 125; the full new picture comes with the next Draw, in
// the fade done state.
void CSAlbumPreview::CrossFadeStep() {
  // The three buffers are read by the same index, so when the canvas no longer matches the saved
  // frames in size the fade is dropped and the picture is drawn at once.
  if (m_oldFrame.IsEmpty() || m_newFrame.IsEmpty() || m_oldFrame.byteSize != m_canvas.byteSize ||
      m_newFrame.byteSize != m_canvas.byteSize) {
    m_oldFrame.Free();
    m_newFrame.Free();
    m_state = kPreviewNormal;
    DrawPicture(m_canvas);
    return;
  }
  const int32_t s = m_fadeStep;
  for (uint32_t i = 0; i < m_canvas.pixelCount; i++) {
    uint8_t* c = m_canvas.data + i * 4;
    const uint8_t *o = m_oldFrame.data + i * 4, *n = m_newFrame.data + i * 4;
    for (int k = 0; k < 3; k++) c[k] = (uint8_t)((o[k] * (4 - s) + n[k] * s) / 4);
  }
  if (++m_fadeStep >= 4) {
    m_oldFrame.Free();
    m_newFrame.Free();
    m_state = kPreviewFadeDone;
  }
}

int CSAlbumPreview::Draw(uint32_t) {
  // Read once, because the fade done branch changes m_state to normal while the switch below must
  // still act on the earlier value. Outside a fade, nothing is drawn unless m_fullRedraw is set.
  const int32_t state = m_state.load();
  if (state == kPreviewFading) {
    m_redrawAgain = 1;
  } else if (state == kPreviewFadeDone) {
    m_state = kPreviewNormal;
  } else if (!m_fullRedraw.load()) {
    return 0;
  }
  switch (state) {
    case kPreviewNormal:
    case kPreviewFadeDone:
      DrawPicture(m_canvas);
      break;
    case kPreviewOpening:
      FillCanvas(m_canvas, 0xA0000000u);
      if (kWidthOf(m_animRect) > 0 && kHeightOf(m_animRect) > 0 && !m_picture.IsEmpty()) {
        ImageBGRA8 scaled;
        if (m_picture.ResampleTo(&scaled, kWidthOf(m_animRect), kHeightOf(m_animRect), 1))
          BlendImage(m_canvas, scaled, m_animRect.left, m_animRect.top, 1, nullptr, (2 * m_animAlpha.load() + 230) / 3);
      }
      break;
    case kPreviewFading:
      CrossFadeStep();
      break;
    default:
      break;
  }
  // On the render thread the parents' locks are held already: marking the window is safe here.
  InvalidateRect(RECT{}, 1);
  return 1;
}

// Wraps at both ends: among five photos, next from index 4 goes to 0 and previous from 0 goes to
// 4. Returns 0 with fewer than two photos or when the neighbour does not load.
int CSAlbumPreview::ShowNeighbour(int next) {
  const int32_t n = (int32_t)m_photos.size();
  if (n <= 1) return 0;
  const int32_t old = m_current;
  const int32_t index = next ? (old + 1 >= n ? 0 : old + 1) : (old - 1 < 0 ? n - 1 : old - 1);
  // The sprite's lock is never held while invalidating: that would take the parent's lock
  // after the child's, against the render thread's order.
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    ImageBGRA8 keep;
    // LoadCurrent empties m_picture on failure, so a copy is kept to put back. The screen's
    // present content is saved too, as the frame to fade from.
    keep.CopyFrom(&m_picture);
    const int32_t keepW = m_pictureWidth, keepH = m_pictureHeight;
    if (!m_canvas.IsEmpty()) m_oldFrame.CopyFrom(&m_canvas);
    m_current = index;
    if (!LoadCurrent()) {
      // The preview stays on its photo.
      m_current = old;
      m_picture.Free();
      m_picture = std::move(keep);
      m_pictureWidth = keepW;
      m_pictureHeight = keepH;
      m_oldFrame.Free();
      return 0;
    }
    // In this state Draw leaves the canvas untouched, so no frame shows the new picture between
    // the two locked blocks, before the fade is ready.
    m_state = kPreviewLoading;
  }
  FitToView();
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The copy only gives m_newFrame the canvas's size; DrawPicture overwrites its content.
    if (!m_oldFrame.IsEmpty() && m_newFrame.CopyFrom(&m_oldFrame)) {
      DrawPicture(m_newFrame);
      m_fadeStep = 0;
      m_state = kPreviewFading;
    } else {
      m_oldFrame.Free();
      m_newFrame.Free();
      m_state = kPreviewNormal;
    }
  }
  m_fullRedraw = 1;
  InvalidateRect(RECT{}, 1);
  return 1;
}

// The fade-out uses the picture's place on the window and comes before the sprite is hidden. The
// calling thread sleeps 30 ms for it.
void CSAlbumPreview::Close() {
  CWindowHost* window = WindowHostOf(this);
  if (window) {
    RECT r = ClientToWindowRect(m_pictureRect);
    window->FadeOutRect(&r, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  ShowSprite(0);
  InvalidateRect(RECT{}, 1);
  FreeCanvas();
  m_dragging = 0;
  m_pressed = 0;
  ReleaseOwnCapture();
  // Focus goes back only if the preview still holds it, so focus that has moved elsewhere is not
  // taken away.
  if (window && window->FocusSprite() == this && m_returnFocus && m_returnFocus->IsAlive())
    window->SetFocusSprite(m_returnFocus, 0);
}

void CSAlbumPreview::ReleaseOwnCapture() {
  if (CWindowHost* window = WindowHostOf(this)) window->ReleaseCapture(this);
}

// The side zones are at least a fifth of the view and grow to fill the margins beside a narrow
// picture: in a view 1000 wide, an 800 wide picture gives 200 on each side and a 400 wide one 300.
// With a single photo there are no side zones.
int32_t CSAlbumPreview::ZoneFromPoint(POINT pt) const {
  if (!Inside(m_view, pt)) return kZoneOutside;
  const int32_t vw = kWidthOf(m_view);
  const int32_t a = std::max(vw / 5, (vw - kWidthOf(m_pictureRect)) / 2);
  if (m_photos.size() >= 2) {
    if (pt.x < m_view.left + a) return kZonePrevious;
    if (pt.x >= m_view.right - a) return kZoneNext;
  }
  const bool whole = kWidthOf(m_visiblePart) >= m_pictureWidth && kHeightOf(m_visiblePart) >= m_pictureHeight;
  return whole ? kZoneWhole : kZonePan;
}

void CSAlbumPreview::SetZoneCursor(int32_t zone) {
  CWindowHost* window = WindowHostOf(this);
  if (!window) return;
  if (zone == kZonePrevious || zone == kZoneNext) {
    if (auto cursor = ProgramCursor(zone == kZonePrevious ? 201 : 202)) {
      if (platform::Window* w = window->PlatformWindow()) {
        w->SetCursorImage(cursor);
        return;
      }
    }
  }
  // Reached by the side zones as well when their picture is not available; they then get the
  // arrow.
  if (platform::Window* w = window->PlatformWindow()) w->SetCursorImage(nullptr);
  window->SetCursor(zone == kZonePan ? platform::StandardCursor::Hand : platform::StandardCursor::Arrow);
}

int CSAlbumPreview::OnSetCursor(POINT pt) {
  // During a drag or an animation the zone stays as it was, so the cursor does not change under
  // the user's hand.
  if (m_state.load() == kPreviewNormal && !m_dragging) m_zone = ZoneFromPoint(pt);
  SetZoneCursor(m_zone);
  return 1;
}

void CSAlbumPreview::OnMouseWheel(POINT pt, int16_t delta) {
  // One zoom step for each event, however large |delta| is; only its sign counts.
  if (Inside(m_pictureRect, pt) && !m_dragging && delta != 0) ZoomStep(delta > 0, PictureToImagePoint(pt));
}

void CSAlbumPreview::OnMouseMove(POINT pt, uint32_t) {
  if (m_dragging) {
    // Sets the origin so that the picture pixel grabbed at the press stays under the pointer: with
    // pixel 300 grabbed and the pointer 100 from the picture's left edge at zoom 2, the origin is
    // 250.
    SetVisibleOrigin(m_dragAnchor.x - (int32_t)std::lround((pt.x - m_pictureRect.left) / m_zoom),
                     m_dragAnchor.y - (int32_t)((pt.y - m_pictureRect.top) / m_zoom));
    return;
  }
  if (m_state.load() != kPreviewNormal) return;
  const int32_t zone = ZoneFromPoint(pt);
  if (zone != m_zone) {
    m_zone = zone;
    SetZoneCursor(zone);
  }
}

// Only a press outside the view acts at once. In the other zones it is noted, with the mouse
// captured so that the release arrives here, and OnLButtonUp decides what it meant.
void CSAlbumPreview::OnLButtonDown(POINT pt, uint32_t) {
  if (m_picture.IsEmpty()) return;
  if (m_state.load() == kPreviewNormal) m_zone = ZoneFromPoint(pt);
  CWindowHost* window = WindowHostOf(this);
  switch (m_zone) {
    case kZoneOutside:
      Close();
      break;
    case kZonePan:
      if (window) window->SetCapture(this);
      m_pressed = 1;
      m_pressPoint = pt;
      if (kWidthOf(m_visiblePart) < m_pictureWidth || kHeightOf(m_visiblePart) < m_pictureHeight) {
        m_dragging = 1;
        m_dragAnchor = PictureToImagePoint(pt);
      }
      break;
    case kZonePrevious:
    case kZoneNext:
    case kZoneWhole:
      m_pressed = 1;
      m_pressPoint = pt;
      if (window) window->SetCapture(this);
      break;
    default:
      break;
  }
}

// Only the horizontal distance counts. Below kPreviewClickSlop it is a click, handled by m_zone;
// above kPreviewSwipe, without a pan, it is a swipe, and moving left shows the next photo.
// Distances in between do nothing.
void CSAlbumPreview::OnLButtonUp(POINT pt, uint32_t) {
  const bool wasDragging = m_dragging != 0;
  if (m_pressed) {
    m_pressed = 0;
    const int32_t d = std::abs(pt.x - m_pressPoint.x);
    if (d < kPreviewClickSlop) {
      if (m_zone == kZonePrevious) ShowNeighbour(0);
      else if (m_zone == kZoneNext) ShowNeighbour(1);
      else if (m_zone == kZoneWhole) Close();
    } else if (d > kPreviewSwipe && !wasDragging) {
      ShowNeighbour(pt.x < m_pressPoint.x);
    }
  }
  m_dragging = 0;
  m_pressed = 0;
  ReleaseOwnCapture();
}

void CSAlbumPreview::OnRButtonDown(POINT, uint32_t) { Close(); }

// The keys are Escape, Left and Right.
void CSAlbumPreview::OnKeyDown(uint32_t vk, int32_t, uint32_t) {
  if (vk == 27) Close();
  else if (vk == 37) ShowNeighbour(0);
  else if (vk == 39) ShowNeighbour(1);
}

// A press cut short this way counts neither as a click nor as a swipe, since OnLButtonUp then
// finds m_pressed cleared.
void CSAlbumPreview::OnCaptureLost() {
  m_dragging = 0;
  m_pressed = 0;
}
