/*
 * Shows the document as a zoomable, scrollable picture and turns mouse, key and menu input into
 * scrolling, zooming, tool calls and page commands. Scroll and zoom changes meet in
 * SetScrollPosition, which fits m_visible (document pixels) to the document and calls RenderView.
 * That composes the layers at 16 bits over a checkerboard, converts the result to 8 bits and
 * stores it in m_picture under m_lock. Draw then merely copies m_picture to the canvas and adds
 * the selection outline. Edits reach the screen through the document's changed flag, which Draw
 * turns into a posted SM_REFRESH_PANELS that renders again.
 */
#include "editor/EditView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "algorithms/framework/Algorithm.h"
#include "app/AppResources.h"
#include "core/ColorTables.h"
#include "core/LayerBlend.h"
#include "core/QWDoc.h"
#include "editor/EditPage.h"
#include "editor/EditorCommands.h"
#include "editor/Tool.h"
#include "platform/KeyCodes.h"
#include "platform/Parallel.h"
#include "platform/Sync.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

// Must stay in ascending order, because NextZoomStep takes the first larger or the last smaller
// entry. It looks at indices 0 to 15 only, so stepping in ends at 9.0.
const double kEditZoomTable[kEditZoomSteps] = {0.1, 0.25, 0.333333333, 0.5, 0.66666666666, 1.0, 1.5, 2.0, 2.5,
                                               3.0, 4.0,  5.0,         6.0, 7.0,           8.0, 9.0, 10.0, 20.0};

namespace {

// Rows per band of the parallel composition: enough work per task, enough tasks per core.
constexpr int64_t kComposeGrain = 16;

// A pair of source columns or rows; first < 0 means none.
struct SourcePair {
  int32_t first, second;
};

// The cast cuts toward zero, so negative values are moved one down: -0.5 gives -1. A whole
// negative value moves too, -1.0 gives -2, which Build then treats as outside the layer.
int32_t FloorLike(double o) {
  int32_t f = (int32_t)o;
  if (o < 0) f -= 1;
  return f;
}

// Source columns of every target column and source rows of every target row.
struct ComposeTables {
  // Indexed by target column and row. The indices stored are in the layer's own pixels, with the
  // layer's offset already taken off.
  std::vector<SourcePair> cols, rows;

  // Maps each target pixel back to the layer. The scale comes from the sizes of |visible| and the
  // target, not from a zoom factor. With 200 visible columns on a target 100 wide, visible.left 30
  // and layer.x 10, column 5 gives 10 + 20 = 30 and so the pair 30, 31. tw and th must be above
  // zero; the callers return early on an empty target.
  void Build(int32_t tw, int32_t th, const RECT& visible, const CQWLayer& layer) {
    const int32_t vw = visible.right - visible.left, vh = visible.bottom - visible.top;
    const int32_t lw = layer.pixels.width, lh = layer.pixels.height;
    cols.resize((size_t)tw);
    rows.resize((size_t)th);
    const double invW = 1.0 / tw, invH = 1.0 / th;
    for (int32_t j = 0; j < tw; ++j) {
      // The product is formed in 64 bits, so a wide target times a wide visible range can't
      // overflow before the scaling.
      const double o = (double)((int64_t)j * vw) * invW + (double)(visible.left - layer.x);
      const int32_t f = FloorLike(o);
      // Columns left or right of the layer get no source. The layer's last column is paired with
      // itself, so the averaging never reads past the end of a row.
      if (f < 0) cols[(size_t)j] = {-1, -1};
      else if (f + 1 < lw) cols[(size_t)j] = {f, f + 1};
      else if (f < lw) cols[(size_t)j] = {f, f};
      else cols[(size_t)j] = {-1, -1};
    }
    for (int32_t i = 0; i < th; ++i) {
      const double o = (double)((int64_t)i * vh) * invH + (double)(visible.top - layer.y);
      const int32_t f = FloorLike(o);
      // Rows differ from columns at the leading edge: an offset between -1 and 0 repeats row 0
      // instead of being skipped.
      if (f < -1) rows[(size_t)i] = {-1, -1};
      else if (f == -1) rows[(size_t)i] = {0, 0};
      else if (f + 1 < lh) rows[(size_t)i] = {f, f + 1};
      else if (f < lh) rows[(size_t)i] = {f, f};
      else rows[(size_t)i] = {-1, -1};
    }
  }
};

// Blends the layer into target rows rowBegin up to but not including rowEnd. It writes to those
// rows alone and only reads the tables, so bands can run at the same time. The target's alpha is
// never written and keeps the value it had.
void ComposeBand(ImageBGRA16& target, const CQWLayer& layer, const ComposeTables& t, bool below1, int32_t rowBegin,
                 int32_t rowEnd) {
  const int32_t opacity = layer.opacity;
  const int mode = layer.blendMode;
  // Modes 1 to 10 go through BlendPixel, which counts from 0. With any other mode the source
  // colour is laid over as it is.
  const bool blends = mode >= 1 && mode <= 10;
  const int32_t tw = target.width;
  for (int32_t i = rowBegin; i < rowEnd; ++i) {
    const SourcePair rp = t.rows[(size_t)i];
    if (rp.first < 0) continue;
    const uint16_t* r1 = layer.pixels.Row(rp.first);
    const uint16_t* r2 = layer.pixels.Row(rp.second);
    uint16_t* out = target.Row(i);
    for (int32_t j = 0; j < tw; ++j) {
      const SourcePair cp = t.cols[(size_t)j];
      if (cp.first < 0) continue;
      uint16_t src[4];
      int32_t a;
      if (below1) {
        const uint16_t* p11 = r1 + (size_t)cp.first * 4;
        const uint16_t* p21 = r1 + (size_t)cp.second * 4;
        const uint16_t* p12 = r2 + (size_t)cp.first * 4;
        const uint16_t* p22 = r2 + (size_t)cp.second * 4;
        // When shrinking, the four neighbours are averaged so that skipped pixels still count in
        // part. Four 16-bit values need 18 bits, hence the 32-bit sum.
        for (int c = 0; c < 4; ++c) src[c] = (uint16_t)(((uint32_t)p11[c] + p21[c] + p12[c] + p22[c]) >> 2);
        // Gives a weight from 0 to 255 for an opacity of 0 to 255: alpha 32768 at opacity 255
        // gives 127. The enlarging branch drops alpha to 8 bits first and gets 128 for the same
        // pixel.
        a = (int32_t)((uint32_t)src[3] * (uint32_t)opacity / 65535u);
      } else {
        std::memcpy(src, r1 + (size_t)cp.first * 4, 8);
        a = (int32_t)(((uint32_t)src[3] >> 8) * (uint32_t)opacity / 255u);
      }
      uint16_t* d = out + (size_t)j * 4;
      if (blends) {
        uint16_t blended[4];
        BlendPixel(d, src, blended, mode - 1);
        // Six bytes are the three colour channels. The weight was worked out from the layer's own
        // alpha before this, so blending can't change it.
        std::memcpy(src, blended, 6);
      }
      if (a > 0) {
        // Moves the target toward the source by a/255. The difference must be signed, as the
        // source may be darker: from 1000 toward 490 with a = 128 the step is -256, giving 744.
        for (int c = 0; c < 3; ++c) d[c] = (uint16_t)((int32_t)d[c] + ((int32_t)src[c] - (int32_t)d[c]) * a / 255);
      }
    }
  }
}

uint32_t ViewBackground() { return GetSkinRenderer().ThemeColor(3); }

// The view picture is opaque (the checkerboard lies under every layer), so it is copied rather
// than blended, in row bands, clipped to the canvas.
void CopyOpaque(ImageBGRA8& canvas, const ImageBGRA8& picture, int32_t left, int32_t top) {
  // Clips the picture to the canvas. With left = -5 the copy starts at canvas column 0 and picture
  // column 5, which is the x0 - left below.
  const int32_t x0 = std::max(0, left), x1 = std::min(canvas.width, left + picture.width);
  const int32_t y0 = std::max(0, top), y1 = std::min(canvas.height, top + picture.height);
  if (x0 >= x1 || y0 >= y1) return;
  platform::ParallelFor(y0, y1, 64, [&](int64_t a, int64_t b) {
    for (int64_t y = a; y < b; ++y)
      std::memcpy(canvas.Pixel(x0, (int)y), picture.Pixel(x0 - left, (int)y - top), (size_t)(x1 - x0) * 4);
  });
}

}  // namespace

// Composes a range of rows on the calling thread, with the view's state passed in as arguments.
// |zoom| only chooses between averaging and plain sampling. The row range is cut to the target, so
// it may reach beyond it.
void ComposeLayerRows(ImageBGRA16& target, const CQWLayer& layer, const RECT& visible, double zoom, int32_t rowBegin,
                      int32_t rowEnd) {
  if (target.IsEmpty() || layer.pixels.IsEmpty()) return;
  ComposeTables t;
  t.Build(target.width, target.height, visible, layer);
  ComposeBand(target, layer, t, zoom < 1.0, std::max(0, rowBegin), std::min(rowEnd, target.height));
}

// Makes 8-bit display rows from the composed 16-bit ones. The row range isn't clipped here, so it
// must lie inside both images, and the target must be at least as wide as the source.
void ConvertViewRows(const ImageBGRA16& source, ImageBGRA8& target, int32_t rowBegin, int32_t rowEnd) {
  for (int32_t y = rowBegin; y < rowEnd; ++y) {
    const uint16_t* s = source.Row(y);
    uint8_t* d = target.Row(y);
    for (int32_t x = 0; x < source.width; ++x, s += 4, d += 4) {
      const int32_t b = s[0], g = s[1], r = s[2];
      // Red and blue are pushed away from green in proportion to their difference, so greys stay
      // unchanged. With r = 60000 and g = 40000, red becomes 67966 and is clamped to 65535.
      int32_t r2 = (int32_t)(r + (r - g) * 0.39832);
      int32_t b2 = (int32_t)(b + (b - g) * 0.0429289);
      // Both values index the encode table next and can leave the 16-bit range either way. Green
      // comes straight from a 16-bit channel and needs no clamp.
      r2 = std::clamp(r2, 0, 65535);
      b2 = std::clamp(b2, 0, 65535);
      d[0] = SrgbEncodeTable[b2];
      d[1] = SrgbEncodeTable[g];
      d[2] = SrgbEncodeTable[r2];
      d[3] = (uint8_t)(s[3] >> 8);
    }
  }
}

// Finds the next step strictly beyond |zoom|, which needn't be a table value itself: 0.4 goes in
// to 0.5 and out to 0.333. At either end |zoom| comes back unchanged, and ZoomStep takes that as
// nothing to do.
double NextZoomStep(double zoom, int in) {
  if (in) {
    if (zoom < kEditZoomTable[0]) return kEditZoomTable[0];
    for (int i = 1; i <= 15; ++i)
      if (kEditZoomTable[i] > zoom) return kEditZoomTable[i];
    return zoom;
  }
  // A zoom above 9.0 steps out to exactly 9.0 first; from 9.0 the loop below then goes on to 8.0.
  if (zoom > kEditZoomTable[15]) return kEditZoomTable[15];
  for (int i = 14; i >= 0; --i)
    if (kEditZoomTable[i] < zoom) return kEditZoomTable[i];
  return zoom;
}

// ---------------------------------------------------------------------------------------

CSEditView::CSEditView() {
  m_kind |= SPRITE_KIND_ANIMATION | SPRITE_KIND_MESSAGE;
}

CSEditView::~CSEditView() {
  // The window is told before anything is released, while the sprite is still whole.
  if (m_renderWindow) m_renderWindow->ForgetSprite(this);
  platform::CriticalLock g(m_lock);
  m_picture.Free();
  m_outline.Free();
  m_histogram.Free();
}

// Null when the parent isn't an edit page, so callers test the result before using it.
CSEditPage* CSEditView::Page() const { return dynamic_cast<CSEditPage*>(Parent()); }

// A held space bar suspends the tool for mouse moves and left clicks, which lets the user pan
// while a tool is selected. Without a window host it counts as not held.
int CSEditView::SpaceHeld() const {
  CWindowHost* host = WindowHostOf(this);
  return host && host->IsKeyPressed(platform::VK_SPACE) ? 1 : 0;
}

// Returns a copy taken under the lock, because RenderView rewrites all four sides and a reader
// must not see half of the change.
RECT CSEditView::PictureRect() const {
  platform::CriticalLock g(m_lock);
  return m_pictureRect;
}

// Creates the child sprites and menus in turn and returns 0 at the first failure. The selection
// bar, scroll bars and overlay start hidden; UpdateScrollBars and SetTool show the scroll bars and
// the overlay when they are needed.
int CSEditView::OnCreate() {
  WriteLogLine("CSEditView::OnCreate start");
  if (!m_toolBar.Create(this, nullptr, kEditToolBarId, RECT{0, 0, 100, kEditToolBarHeight}, 2)) return 0;
  if (!m_selectionBar.Create(this, nullptr, kEditSelectionBarId, RECT{0, 0, 100, 20}, 4)) return 0;
  m_selectionBar.ShowSprite(0);
  // The tool bar sits a shade darker than the view's ground, apart from the photo.
  m_toolBar.m_baseGrey = (int32_t)((ViewBackground() & 0xFF) * 5 / 8);
  if (!BuildToolBars()) return 0;
  AddChild(&m_toolBar);
  AddChild(&m_selectionBar);
  WriteLogLine("CSEditView::OnCreate 1");
  // The three menus are created on the render window without a parent and aren't added as
  // children, which is why Destroy has to take them down by name.
  if (!m_zoomMenu.Create(nullptr, m_renderWindow, kEditZoomMenuId, RECT{0, 0, 100, 100}, 201)) return 0;
  if (!m_selectionMenu.Create(nullptr, m_renderWindow, kEditSelectionMenuId, RECT{0, 0, 100, 100}, 201)) return 0;
  if (!m_selectionSubMenu.Create(nullptr, m_renderWindow, kEditSelectionSubMenuId, RECT{0, 0, 100, 100}, 202))
    return 0;
  WriteLogLine("CSEditView::OnCreate 2");
  if (!m_vScroll.Create(this, nullptr, kEditVScrollId, RECT{0, 0, kEditScrollBarSide, 100}, 5)) return 0;
  m_vScroll.ShowSprite(0);
  AddChild(&m_vScroll);
  WriteLogLine("CSEditView::OnCreate 3");
  if (!m_hScroll.Create(this, nullptr, kEditHScrollId, RECT{0, 0, 100, kEditScrollBarSide}, 5)) return 0;
  m_hScroll.ShowSprite(0);
  AddChild(&m_hScroll);
  WriteLogLine("CSEditView::OnCreate 4");
  if (!m_overlay.Create(this, nullptr, kEditOverlayId, RECT{0, 0, 100, 100}, 3)) return 0;
  m_overlay.ShowSprite(0);
  AddChild(&m_overlay);
  WriteLogLine("CSEditView::OnCreate 5");
  WriteLogLine("CSEditView::OnCreate 6");
  return 1;
}

void CSEditView::Destroy(int flag) {
  {
    // The lock covers the image release and ends with this block, so it isn't held while the menus
    // and the base class are torn down.
    platform::CriticalLock g(m_lock);
    m_picture.Free();
    m_outline.Free();
  }
  m_zoomMenu.Destroy(0);
  m_selectionMenu.Destroy(0);
  m_selectionSubMenu.Destroy(0);
  CMessageSprite::Destroy(flag);
}

// Lays out the bars around the picture area. m_area has to be set before SetScrollPosition, which
// works out the visible part from the area's size. The lower limits of 1 keep the child sizes
// positive in a very small window.
void CSEditView::SetBounds(int32_t x, int32_t y, int32_t w, int32_t h) {
  CMessageSprite::SetBounds(x, y, w, h);
  m_fullRedraw = 1;
  m_toolBar.SetBounds(0, 0, w, kEditToolBarHeight);
  {
    // The items belong to the tool bar and are moved under its lock, not the view's.
    platform::CriticalLock g(m_toolBar.m_lock);
    // Both items are placed from the right edge. At w = 800 the label spans 721 to 799 and the
    // histogram 590 to 720.
    if (PanelItem* label = m_toolBar.FindItem(kEditZoomLabel)) label->rect = RECT{w - 79, 1, w - 1, 39};
    if (PanelItem* histogram = m_toolBar.FindItem(kEditHistogram)) histogram->rect = RECT{w - 210, 1, w - 80, 39};
  }
  m_toolBar.m_fullRedraw = 1;
  m_area = RECT{0, kEditToolBarHeight, w - kEditScrollRoom, h - kEditScrollRoom};
  SetScrollPosition(m_visible.left, m_visible.top);
  // The overlay starts at the top left corner of m_area, so its coordinates match the area points
  // that Minus gives the tools.
  m_overlay.SetBounds(0, kEditToolBarHeight, std::max(1, w - kEditScrollRoom),
                      std::max(1, h - kEditToolBarHeight - kEditScrollRoom));
  m_hScroll.SetBounds(0, h - kEditScrollBarSide, std::max(1, w - kEditScrollBarSide), kEditScrollBarSide);
  m_vScroll.SetBounds(w - kEditScrollBarSide, kEditToolBarHeight, kEditScrollBarSide,
                      std::max(1, h - kEditToolBarHeight - kEditScrollBarSide));
}

// Takes the size of the bottom layer as the document's size and keeps it in m_docWidth and
// m_docHeight. On 0 those fields hold their previous values, so callers must stop there.
int CSEditView::GetDocumentSize() {
  if (!m_document) return 0;
  platform::CriticalLock g(m_document->lock);
  const CQWLayer* bottom = m_document->GetLayer(0);
  if (!bottom || bottom->pixels.IsEmpty()) return 0;
  m_docWidth = bottom->pixels.width;
  m_docHeight = bottom->pixels.height;
  return 1;
}

// Sets the visible part from a wanted top left corner in document pixels, then refreshes label,
// picture and bars. Any x and y may be passed. With an area 400 wide at zoom 0.5, 800 columns fit:
// x = 300 in a document 1000 wide would end at 1100, so the range becomes 200 to 1000. If the
// document is only 600 wide, it becomes 0 to 600.
void CSEditView::SetScrollPosition(int32_t x, int32_t y) {
  if (!GetDocumentSize()) return;
  x = std::max(0, x);
  y = std::max(0, y);
  RECT v{x, y, x + (int32_t)(AreaWidth() / m_zoom), y + (int32_t)(AreaHeight() / m_zoom)};
  if (v.right > m_docWidth) {
    const int32_t over = v.right - m_docWidth;
    v.left = x >= over ? x - over : 0;
    v.right = m_docWidth;
  }
  if (v.bottom > m_docHeight) {
    const int32_t over = v.bottom - m_docHeight;
    v.top = y >= over ? y - over : 0;
    v.bottom = m_docHeight;
  }
  m_visible = v;
  char buf[16];
  // Adding a half rounds to the nearest percent: 0.666667 shows as 67%.
  std::snprintf(buf, sizeof buf, "%d%%", (int)(m_zoom * 100 + 0.5));
  char16_t label[16];
  for (int i = 0; i < 16; ++i) {
    // The text is plain ASCII, so widening each character is enough. The terminator is copied
    // before the loop ends.
    label[i] = (char16_t)buf[i];
    if (!buf[i]) break;
  }
  m_toolBar.SetItemCaption(kEditZoomLabel, label);
  m_toolBar.m_fullRedraw = 1;
  RenderView();
  UpdateScrollBars();
  UpdateSelectionBar();
}

void CSEditView::ComposeRows(ImageBGRA16& target, const CQWLayer& layer) {
  if (target.IsEmpty() || layer.pixels.IsEmpty()) return;
  ComposeTables t;
  // Built once before the bands start and then shared by them, since the mapping is the same for
  // all rows.
  t.Build(target.width, target.height, m_visible, layer);
  const bool below1 = m_zoom < 1.0;
  platform::ParallelFor(0, target.height, kComposeGrain, [&](int64_t a, int64_t b) {
    ComposeBand(target, layer, t, below1, (int32_t)a, (int32_t)b);
  });
}

// Renders m_visible into a new picture. The slow work is done on local images without m_lock, so
// Draw can go on showing the previous picture until the exchange near the end.
void CSEditView::RenderView() {
  if (!GetDocumentSize()) {
    platform::CriticalLock g(m_lock);
    m_picture.Free();
    return;
  }
  if (m_stampWidth != 0 || m_stampHeight != 0) {
    // The document has changed size, so the old scroll position no longer fits. SetScrollPosition
    // calls back into RenderView, which is why the new size is stored first: the nested call finds
    // it equal and does the rendering, and this call returns.
    if (m_stampWidth != m_docWidth || m_stampHeight != m_docHeight) {
      m_stampWidth = m_docWidth;
      m_stampHeight = m_docHeight;
      SetScrollPosition(0, 0);
      return;
    }
  } else {
    m_stampWidth = m_docWidth;
    m_stampHeight = m_docHeight;
  }
  int32_t w = m_visible.right - m_visible.left, h = m_visible.bottom - m_visible.top;
  if (w <= 0 || h <= 0) return;
  // The visible part is in document pixels and the picture in screen pixels: 333 columns at zoom
  // 1.5 make 500. At zoom 1 the sizes are kept as they are.
  if (std::fabs(m_zoom - 1.0) > 1e-10) {
    w = (int32_t)(w * m_zoom + 0.5);
    h = (int32_t)(h * m_zoom + 0.5);
  }
  w = std::max(w, 1);
  h = std::max(h, 1);
  {
    platform::CriticalLock g(m_lock);
    // Centres the picture when it is smaller than the area: 200 wide in an area of 400 from 0
    // starts at 100.
    m_pictureRect.left = m_area.left + (AreaWidth() - w) / 2;
    m_pictureRect.top = m_area.top + (AreaHeight() - h) / 2;
    m_pictureRect.right = m_pictureRect.left + w;
    m_pictureRect.bottom = m_pictureRect.top + h;
  }
  ImageBGRA16 work;
  ImageBGRA8 shown;
  if (!work.Create(w, h)) return;
  if (!shown.Create(w, h)) {
    work.Free();
    return;
  }
  // The checkerboard sets each pixel to full alpha. CopyOpaque depends on this, as it copies
  // without blending.
  platform::ParallelFor(0, h, kComposeGrain, [&](int64_t a, int64_t b) {
    for (int64_t y = a; y < b; ++y) {
      uint16_t* p = work.Row((int)y);
      for (int32_t x = 0; x < w; ++x, p += 4) {
        const uint16_t c = ((x / kEditCheckerCell + y / kEditCheckerCell) & 1) ? kEditCheckerDark : kEditCheckerLight;
        p[0] = p[1] = p[2] = c;
        p[3] = 0xFFFF;
      }
    }
  });
  {
    // The document's lock is taken before a layer's lock, and it is held through the loop so the
    // layer list can't change. The layers run from index 0 upward because each one blends over the
    // result so far.
    platform::CriticalLock d(m_document->lock);
    for (auto& layer : m_document->layers) {
      platform::CriticalLock l(layer->lock);
      if (layer->visible && !layer->pixels.IsEmpty()) ComposeRows(work, *layer);
    }
  }
  platform::ParallelFor(0, h, kComposeGrain,
                        [&](int64_t a, int64_t b) { ConvertViewRows(work, shown, (int32_t)a, (int32_t)b); });
  work.Free();
  {
    // Replaces the picture in one step under the lock that Draw holds while it copies.
    platform::CriticalLock g(m_lock);
    m_picture.Free();
    m_picture = shown;
  }
  // Has to follow the update of m_pictureRect, because the outline is made in that size and
  // DrawSelectionAnts skips one that doesn't match the picture.
  if (!m_document->selection.IsEmpty()) BuildSelectionOutline();
  DrawHistogram();
  m_fullRedraw = 1;
  UpdateSelectionBar();
  m_overlay.m_fullRedraw = 1;
}

// Samples the selection at picture size and marks the border of the part that is at least half as
// strong as its strongest value. With a maximum of 200, pixels from 100 up count as selected. A
// maximum of 0 or 1 leaves the outline untouched.
void CSEditView::BuildSelectionOutline() {
  const ImageMask8& sel = m_document->selection;
  if (sel.IsEmpty()) return;
  std::atomic<int32_t> maxValue{0};
  platform::ParallelFor(0, sel.height, 64, [&](int64_t a, int64_t b) {
    int32_t m = 0;
    // A band stops reading at 255, since no mask byte can be higher.
    for (int64_t y = a; y < b && m < 255; ++y) {
      const uint8_t* row = sel.Row((int)y);
      for (int32_t x = 0; x < sel.width; ++x) m = std::max<int32_t>(m, row[x]);
    }
    int32_t seen = maxValue.load();
    // A failed exchange reloads |seen|, so the loop ends as soon as this band's value is stored or
    // another band has stored one at least as high.
    while (m > seen && !maxValue.compare_exchange_weak(seen, m)) {
    }
  });
  const int32_t m = maxValue.load();
  if (m <= 1) return;
  m_selectionMax = m;
  RECT pic = PictureRect();
  const int32_t pw = pic.right - pic.left, ph = pic.bottom - pic.top;
  ImageMask8 sampled, outline;
  if (!sampled.Create(pw, ph) || !outline.Create(pw, ph)) {
    sampled.Free();
    outline.Free();
    return;
  }
  for (int32_t i = 0; i < ph; ++i) {
    // Uses the same rounding as ViewToDocument: at zoom 2, row 3 reads visible.top + 2. The
    // rounding can step past the last row, hence the clamp.
    const int32_t sy = std::clamp((int32_t)(i / m_zoom + 0.5) + m_visible.top, 0, sel.height - 1);
    const uint8_t* src = sel.Row(sy);
    uint8_t* d = sampled.Row(i);
    for (int32_t j = 0; j < pw; ++j) d[j] = src[std::clamp((int32_t)(j / m_zoom + 0.5) + m_visible.left, 0, sel.width - 1)];
  }
  const int32_t half = m / 2;
  for (int32_t i = 0; i < ph; ++i) {
    uint8_t* o = outline.Row(i);
    const uint8_t* s = sampled.Row(i);
    for (int32_t j = 0; j < pw; ++j) {
      if (s[j] < half) {
        o[j] = 0;
        continue;
      }
      // The position tests come first, so neighbours outside the image are never read. Selected
      // pixels on the picture's own edge count as border, which closes the outline where the
      // selection runs out of view.
      const bool interior = i > 0 && j > 0 && i < ph - 1 && j < pw - 1 && s[j - 1] >= half && s[j + 1] >= half &&
                            sampled.Row(i - 1)[j] >= half && sampled.Row(i + 1)[j] >= half;
      o[j] = interior ? 0 : 1;
    }
  }
  sampled.Free();
  platform::CriticalLock g(m_lock);
  m_outline.Free();
  m_outline = outline;
}

// Draws the outline as diagonal stripes, four pixels white and four black, shifted by one pixel
// per call. The step counter is shared by all views. Draw already holds m_lock here, so the lock
// has to be one that the same thread can take again.
void CSEditView::DrawSelectionAnts() {
  static std::atomic<uint32_t> s_step{0};
  const uint32_t c = ++s_step;
  platform::CriticalLock g(m_lock);
  if (m_outline.IsEmpty() || m_picture.IsEmpty() || m_outline.width != m_picture.width ||
      m_outline.height != m_picture.height)
    return;
  const int32_t m = m_selectionMax;
  for (int32_t y = 0; y < m_outline.height; ++y) {
    const int32_t cy = y + m_pictureRect.top;
    if (cy < 0 || cy >= m_canvas.height) continue;
    const uint8_t* o = m_outline.Row(y);
    for (int32_t x = 0; x < m_outline.width; ++x) {
      if (!o[x]) continue;
      const int32_t cx = x + m_pictureRect.left;
      if (cx < 0 || cx >= m_canvas.width) continue;
      const int32_t colour = ((uint32_t)(x + y) + c) % 8 < 4 ? 255 : 0;
      uint8_t* d = m_canvas.Pixel(cx, cy);
      // The selection's maximum serves as the opacity, with rounding. For m = 128, white over 100
      // gives 128 + 50 = 178.
      for (int k = 0; k < 3; ++k) d[k] = (uint8_t)((m * colour + 127) / 255 + ((255 - m) * d[k] + 127) / 255);
    }
  }
}

// Brings the canvas up to date and returns 1 when it was changed. Nothing is rendered here:
// without a picture, or after a document change, it posts SM_REFRESH_PANELS and OnNotify does the
// work.
int CSEditView::Draw(uint32_t tick) {
  platform::CriticalLock g(m_lock);
  if (m_picture.IsEmpty()) {
    PostSpriteMessage(this, SM_REFRESH_PANELS, 0, 0, this);
    return 0;
  }
  // Reading and clearing in one step means a change is posted once, and one made right afterwards
  // sets the flag again.
  if (m_document && m_document->changed.exchange(0)) PostSpriteMessage(this, SM_REFRESH_PANELS, 0, 0, this);
  const uint32_t second = tick / 1000;
  // The exchange runs before the full redraw test, so a full redraw also uses up the current
  // second's step. Ticks 1999 and 2000 fall into different seconds.
  const bool secondChanged = m_antsSecond.exchange(second) != second;
  const bool selection = m_document && !m_document->selection.IsEmpty();
  if (m_fullRedraw.load()) {
    const uint32_t bg = ViewBackground();
    uint32_t* px = reinterpret_cast<uint32_t*>(m_canvas.data);
    std::fill(px, px + (size_t)m_canvas.width * m_canvas.height, bg);
    CopyOpaque(m_canvas, m_picture, m_pictureRect.left, m_pictureRect.top);
    if (selection) DrawSelectionAnts();
    InvalidateRect(RECT{}, 1);
    return 1;
  }
  // The stripes are mixed into the canvas pixels, so the picture must be copied back first or
  // successive steps would pile up.
  if (secondChanged && selection) {
    // Only the picture changes: put it back, then the ants one step on.
    CopyOpaque(m_canvas, m_picture, m_pictureRect.left, m_pictureRect.top);
    DrawSelectionAnts();
    InvalidateRect(m_pictureRect, 1);
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Zoom and scrolling

void CSEditView::ZoomStep(int in, POINT p) {
  const double next = NextZoomStep(m_zoom, in);
  if (next == m_zoom) return;
  m_zoom = next;
  SetScrollPosition(p.x - (int32_t)(AreaWidth() / (2 * m_zoom)), p.y - (int32_t)(AreaHeight() / (2 * m_zoom)));
}

// Chooses the zoom at which the whole document fits with 10 pixels to spare, but never enlarges
// it. The cross products tell which side limits: 4000 by 2000 in 800 by 600 is limited by its
// width, giving 0.2.
void CSEditView::BestFit() {
  if (!GetDocumentSize()) return;
  const int32_t aw = std::max(1, AreaWidth() - 10), ah = std::max(1, AreaHeight() - 10);
  if ((uint32_t)m_docWidth * (uint32_t)ah > (uint32_t)m_docHeight * (uint32_t)aw) m_zoom = (double)aw / m_docWidth;
  else m_zoom = (double)ah / m_docHeight;
  if (m_zoom > 1.0) m_zoom = 1.0;
  SetScrollPosition(0, 0);
}

void CSEditView::SetZoom(double factor) {
  if (factor == m_zoom || factor <= 0) return;
  // The document point at the middle of the picture stays in the middle.
  const RECT pic = PictureRect();
  // Must be read before m_zoom changes, because ViewToDocument converts with the current zoom.
  const POINT centre = ViewToDocument(POINT{(pic.left + pic.right) / 2, (pic.top + pic.bottom) / 2}, 1);
  m_zoom = factor;
  SetScrollPosition(centre.x - (int32_t)(AreaWidth() / (2 * m_zoom)), centre.y - (int32_t)(AreaHeight() / (2 * m_zoom)));
}

// Converts a view point to document pixels. With the picture at 100, zoom 2 and visible.left 50, x
// = 131 gives 16 + 50 = 66. With |clamp|, a point off the picture gives 0, 0, the same as the
// document's corner, so callers that care test PictureRect first. Without it the result may lie
// outside the document.
POINT CSEditView::ViewToDocument(POINT p, int clamp) {
  POINT r{0, 0};
  const RECT pic = PictureRect();
  if (clamp && !PtInRect(pic, p)) return r;
  r.x = (int32_t)((p.x - pic.left) / m_zoom + 0.5) + m_visible.left;
  r.y = (int32_t)((p.y - pic.top) / m_zoom + 0.5) + m_visible.top;
  if (clamp) {
    r.x = std::clamp(r.x, 0, std::max(0, (int32_t)m_visible.right - 1));
    r.y = std::clamp(r.y, 0, std::max(0, (int32_t)m_visible.bottom - 1));
  }
  return r;
}

// A bar appears only when the visible part is smaller than the document in that direction. Its
// range is in document pixels, so OnNotify can use the position directly as a scroll offset.
void CSEditView::UpdateScrollBars() {
  const int32_t vw = m_visible.right - m_visible.left, vh = m_visible.bottom - m_visible.top;
  if (m_document && vw < m_docWidth) {
    m_hScroll.m_minimum = 0;
    m_hScroll.m_maximum = m_docWidth;
    m_hScroll.m_page = vw;
    m_hScroll.m_position = m_visible.left;
    m_hScroll.m_fullRedraw = 1;
    m_hScroll.ShowSprite(1);
  } else {
    m_hScroll.ShowSprite(0);
  }
  if (m_document && vh < m_docHeight) {
    m_vScroll.m_minimum = 0;
    m_vScroll.m_maximum = m_docHeight;
    m_vScroll.m_page = vh;
    m_vScroll.m_position = m_visible.top;
    m_vScroll.m_fullRedraw = 1;
    m_vScroll.ShowSprite(1);
  } else {
    m_vScroll.ShowSprite(0);
  }
}

// Scrolls by a sixth of the picture while the pointer is within 15 pixels of an edge that has more
// document behind it. A picture 600 wide at zoom 0.5 moves by 200 document pixels. The sleep sets
// the pace of repeated calls and blocks the calling thread for that time.
void CSEditView::AutoScrollAtEdge(POINT p) {
  if (!GetDocumentSize()) return;
  const int32_t vw = m_visible.right - m_visible.left, vh = m_visible.bottom - m_visible.top;
  if (vw >= m_docWidth && vh >= m_docHeight) return;
  const RECT pic = PictureRect();
  if (vw < m_docWidth) {
    const int32_t step = (int32_t)(((pic.right - pic.left) / 6) / m_zoom);
    if (p.x < m_area.left + 15 && m_visible.left > 0) {
      SetScrollPosition(m_visible.left - step, m_visible.top);
      platform::SleepMs(100);
    } else if (p.x > m_area.right - 15 && m_visible.right < m_docWidth) {
      SetScrollPosition(m_visible.left + step, m_visible.top);
      platform::SleepMs(100);
    }
  }
  if (vh < m_docHeight) {
    const int32_t step = (int32_t)(((pic.bottom - pic.top) / 6) / m_zoom);
    if (p.y < m_area.top + 15 && m_visible.top > 0) {
      SetScrollPosition(m_visible.left, m_visible.top - step);
      platform::SleepMs(100);
    } else if (p.y > m_area.bottom - 15 && m_visible.bottom < m_docHeight) {
      SetScrollPosition(m_visible.left, m_visible.top + step);
      platform::SleepMs(100);
    }
  }
}

int CSEditView::IsPointOnScrollBar(POINT p) {
  for (CSScrollBar* bar : {&m_hScroll, &m_vScroll})
    if (bar->IsVisibleInTree() && PtInRect(bar->Bounds(), p)) return 1;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Tools and input

void CSEditView::SetTool(CTool* tool) {
  m_tool = tool;
  m_toolFlag = tool ? 1 : 0;
  m_overlay.SetContent(nullptr, tool);
  if (m_optionBar) {
    platform::CriticalLock g(m_lock);
    RemoveChild(m_optionBar);
    m_optionBar = nullptr;
  }
  if (tool) {
    m_overlay.ShowSprite(1);
    m_overlay.m_fullRedraw = 1;
    tool->m_view = this;
    if (IsRegisteredTool(tool) && tool->m_optionBar) {
      platform::CriticalLock g(m_lock);
      CSprite* bar = tool->m_optionBar;
      bar->m_parent = this;
      AddChild(bar);
      m_optionBar = bar;
      bar->SetBounds(300, 0, 400, kEditToolBarHeight);
    }
  } else {
    m_overlay.ShowSprite(0);
  }
  UpdateScrollBars();
  m_fullRedraw = 1;
}

namespace {
POINT Minus(POINT p, const RECT& area) { return POINT{p.x - area.left, p.y - area.top}; }

// Whether |sender| is |root| or one of its descendants; the sender is only compared, never
// followed, as it may be gone.
bool IsInSubtree(const CSprite* root, const CSprite* sender) {
  if (root == sender) return true;
  platform::CriticalLock g(root->m_lock);
  for (const CSprite* child : root->m_children)
    if (IsInSubtree(child, sender)) return true;
  return false;
}
}  // namespace

void CSEditView::OnMouseWheel(POINT pt, int16_t delta) {
  // Only the sign of |delta| counts, so a fast turn is still one step. The cursor is chosen again
  // afterwards, as the new zoom may decide whether the picture can be panned.
  if (!ChildFromPoint(pt) && PtInRect(PictureRect(), pt) && !m_panning && delta != 0 && !m_wheelBlock) {
    ZoomStep(delta > 0, ViewToDocument(pt, 1));
    OnSetCursor(pt);
  }
  CMessageSprite::OnMouseWheel(pt, delta);
}

void CSEditView::OnMouseMove(POINT pt, uint32_t flags) {
  const POINT areaPoint = Minus(pt, m_area);
  // No button is down any more, so a release that never reached the view can't leave the tool
  // dragging.
  if (flags == 0) m_leftHeld = 0;
  // A capturing tool gets the move even over a child sprite such as a scroll bar; otherwise
  // children come first.
  const bool toTool = m_tool && (m_tool->m_capturing || !ChildFromPoint(pt));
  if (toTool && !SpaceHeld()) {
    if (CWindowHost* host = WindowHostOf(this)) host->SetFocusSprite(this, 0);
    if (m_tool->OnMouseMove(m_leftHeld, m_previous, areaPoint)) {
      m_previous = areaPoint;
      return;
    }
  }
  if (m_panning) {
    if (!ChildFromPoint(pt) && (!m_tool || SpaceHeld())) {
      const RECT pic = PictureRect();
      // Keeps the document point grabbed at the start under the pointer: anchor 500 with the
      // pointer 100 pixels into the picture at zoom 2 gives a left edge of 450.
      SetScrollPosition(m_panAnchor.x - (int32_t)((pt.x - pic.left) / m_zoom + 0.5),
                        m_panAnchor.y - (int32_t)((pt.y - pic.top) / m_zoom));
    }
  } else {
    CMessageSprite::OnMouseMove(pt, flags);
  }
  m_previous = areaPoint;
}

void CSEditView::OnLButtonDown(POINT pt, uint32_t flags) {
  const POINT areaPoint = Minus(pt, m_area);
  const bool toTool = m_tool && (m_tool->m_capturing || !ChildFromPoint(pt));
  if (toTool && !SpaceHeld()) {
    // Set before the tool is called, since the following moves hand both values to it.
    m_leftHeld = 1;
    m_previous = areaPoint;
    if (m_tool->OnButtonDown(1, areaPoint, flags)) return;
  }
  // Panning makes sense only when part of the document is out of view. OnSetCursor uses the same
  // test, so the cursor and the drag agree.
  const bool wholeVisible = m_visible.left == 0 && m_visible.top == 0 && m_visible.right >= m_docWidth &&
                            m_visible.bottom >= m_docHeight;
  if (!ChildFromPoint(pt) && m_document && PtInRect(PictureRect(), pt) && !wholeVisible && !m_panning) {
    if (CWindowHost* host = WindowHostOf(this)) host->SetCapture(this);
    m_panning = 1;
    m_panAnchor = ViewToDocument(pt, 1);
    return;
  }
  CMessageSprite::OnLButtonDown(pt, flags);
}

void CSEditView::OnLButtonUp(POINT pt, uint32_t flags) {
  // Cleared before the tool is asked, so it is reset whoever handles the release.
  m_leftHeld = 0;
  const bool toTool = m_tool && (m_tool->m_capturing || !ChildFromPoint(pt));
  if (toTool && !SpaceHeld() && m_tool->OnButtonUp(1, Minus(pt, m_area), flags)) return;
  if (m_panning) {
    m_panning = 0;
    if (CWindowHost* host = WindowHostOf(this)) host->ReleaseCapture(this);
    return;
  }
  CMessageSprite::OnLButtonUp(pt, flags);
}

void CSEditView::OnRButtonDown(POINT pt, uint32_t flags) {
  // The first argument tells the tool which button it is: 0 for the right, 1 for the left. The
  // space bar has no effect here.
  if (m_tool && (m_tool->m_capturing || !ChildFromPoint(pt)) && m_tool->OnButtonDown(0, Minus(pt, m_area), flags))
    return;
  CMessageSprite::OnRButtonDown(pt, flags);
}

void CSEditView::OnRButtonUp(POINT pt, uint32_t flags) {
  if (m_tool && (m_tool->m_capturing || !ChildFromPoint(pt)) && m_tool->OnButtonUp(0, Minus(pt, m_area), flags))
    return;
  CMessageSprite::OnRButtonUp(pt, flags);
}

void CSEditView::OnLButtonDblClk(POINT pt, uint32_t flags) {
  if (m_tool && (m_tool->m_capturing || !ChildFromPoint(pt))) {
    (void)m_tool->OnDoubleClick(1, Minus(pt, m_area), flags);
    return;
  }
  CMessageSprite::OnLButtonDblClk(pt, flags);
}

void CSEditView::OnChar(char16_t ch, int32_t repeat, uint32_t flags) {
  // Typed characters reach the tool with 0 as second argument; keys from OnKeyDown come with 1.
  // Codes up to 31 are left to OnKeyDown, so the tool doesn't get them twice.
  if (m_tool && ch > 31) {
    (void)m_tool->OnKey(ch, 0, flags);
    return;
  }
  CMessageSprite::OnChar(ch, repeat, flags);
}

void CSEditView::OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) {
  int taken = 0;
  if (m_tool) {
    if (vk == platform::VK_SHIFT || vk == platform::VK_CONTROL) {
      (void)m_tool->OnModifierKey(vk, (uint32_t)repeat, flags);
      return;
    }
    if (vk == platform::VK_ESCAPE) {
      if (CSEditPage* page = Page()) page->m_toolPage.SelectTool(nullptr);
      return;
    }
    if (vk == platform::VK_SPACE) {
      // A key event brings no pointer position, so the cursor is chosen for the middle of the
      // view.
      OnSetCursor(POINT{Width() / 2, Height() / 2});
      return;
    }
    // Lets through keys that type no character: codes up to 31, End, Home and the arrows (35 to
    // 40), Insert (45) and Delete (46). The rest reach the tool through OnChar.
    if (vk <= 31 || (vk >= 35 && vk <= 40) || vk == 45 || vk == 46) taken = m_tool->OnKey(vk, 1, flags);
  }
  // Delete removes the selection unless the tool used the key, for instance on its own text. It is
  // posted as a menu command and so takes the same path as the menu.
  if (vk == platform::VK_DELETE && !taken) {
    PostSpriteMessage(this, SM_MENU_COMMAND, CMD_SELECT_DELETE, 0, this);
    return;
  }
  if (!taken) CMessageSprite::OnKeyDown(vk, repeat, flags);
}

void CSEditView::OnKeyUp(uint32_t vk, uint32_t flags) {
  if (m_tool) {
    if (vk == platform::VK_SHIFT || vk == platform::VK_CONTROL) {
      (void)m_tool->OnModifierKey(vk, 1, flags);
      return;
    }
    if (vk == platform::VK_SPACE) {
      OnSetCursor(POINT{Width() / 2, Height() / 2});
      return;
    }
  }
  CMessageSprite::OnKeyUp(vk, flags);
}

void CSEditView::OnCaptureLost() {
  // The capture is already gone, so unlike OnLButtonUp nothing is released here.
  m_panning = 0;
  if (m_tool) m_tool->OnCaptureLost();
}

int CSEditView::OnSetCursor(POINT pt) {
  const bool space = SpaceHeld();
  // Returning 1 without setting a cursor leaves the choice to the tool.
  if (m_tool && !space && (m_tool->m_capturing || !ChildFromPoint(pt))) return 1;
  const bool wholeVisible = m_visible.left == 0 && m_visible.top == 0 && m_visible.right >= m_docWidth &&
                            m_visible.bottom >= m_docHeight;
  if ((!m_tool || space) && m_document && !ChildFromPoint(pt) && PtInRect(PictureRect(), pt) && !wholeVisible) {
    SetToolCursor(25);
    return 1;
  }
  return CMessageSprite::OnSetCursor(pt);
}

int CSEditView::OnNotify(const SpriteMessage& msg) {
  if (m_tool && IsRegisteredTool(m_tool)) {
    const bool fromBar = m_tool->m_optionBar && msg.sender && IsInSubtree(m_tool->m_optionBar, msg.sender);
    // Messages from the tool's option bar, and progress messages without a sender, go to the tool
    // and the base class and skip the switch below.
    if (fromBar || (!msg.sender && msg.id == SM_ALGORITHM_PROGRESS)) {
      m_tool->OnNotify(msg);
      return CMessageSprite::OnNotify(msg);
    }
  }
  switch (msg.id) {
    case SM_SCROLL_LINE_UP:
    case SM_SCROLL_LINE_DOWN:
    case SM_SCROLLED: {
      const bool vertical = msg.sender == &m_vScroll;
      if (!vertical && msg.sender != &m_hScroll) break;
      // A line is 16 screen pixels, so the document step grows as the zoom shrinks: 32 at zoom
      // 0.5.
      const int32_t step = (int32_t)(16 / m_zoom);
      int32_t x = m_visible.left, y = m_visible.top;
      // Refers to the coordinate of the bar that sent the message; the other keeps its value.
      // SetScrollPosition corrects any overshoot.
      int32_t& moved = vertical ? y : x;
      if (msg.id == SM_SCROLL_LINE_UP) moved -= step;
      else if (msg.id == SM_SCROLL_LINE_DOWN) moved += step;
      else moved = vertical ? m_vScroll.m_position.load() : m_hScroll.m_position.load();
      SetScrollPosition(x, y);
      break;
    }
    case SM_MENU_COMMAND: {
      const int32_t command = (int32_t)msg.wParam;
      // Command 1 fits the document; 2 to 10 pick a preset at command - 2, so 5 gives 1.0.
      if (command >= 1 && command <= 10) {
        static const double kPresets[9] = {8.0, 4.0, 2.0, 1.0, 0.666667, 0.5, 0.333333, 0.25, 0.1};
        if (command == 1) BestFit();
        else SetZoom(kPresets[command - 2]);
      } else if ((command >= CMD_SELECT_ALL && command <= CMD_SELECT_MAGNET) || command == CMD_COPY) {
        CSEditPage* page = Page();
        switch (command) {
          case CMD_SELECT_ALL:
          case CMD_SELECT_INVERSE:
            if (page) page->SelectAllOrInvert(command);
            break;
          case CMD_SELECT_NONE:
            if (page && m_document && !m_document->selection.IsEmpty()) {
              // The selection is stored under the "Lastarea" name before it is freed; afterwards
              // there would be nothing left to keep.
              page->m_maskPage.StoreSelection(LookupString(u"Lastarea"));
              m_document->selection.Free();
              // Draw sees this flag and posts the refresh that renders the view without the
              // selection.
              m_document->changed = 1;
            }
            break;
          case CMD_SELECT_FEATHER:
            if (page) page->FeatherSelection();
            break;
          case CMD_SELECT_INPAINT:
            (void)SmartErase(m_document && !m_document->selection.IsEmpty() ? &m_document->selection : nullptr);
            break;
          case CMD_SELECT_EXPAND:
            if (page) page->ExpandSelection();
            break;
          case CMD_SELECT_SHRINK:
            if (page) page->ShrinkSelection();
            break;
          case CMD_SELECT_EDGE:
            if (page) page->SelectionEdge();
            break;
          case CMD_SELECT_DELETE: DeleteSelection(); break;
          case CMD_SELECT_TO_MASK:
            if (page) page->m_maskPage.AddNamedMask();
            break;
          case CMD_SELECT_MAGNET:
            (void)MagnetSelection(m_document && !m_document->selection.IsEmpty() ? &m_document->selection : nullptr);
            break;
          case CMD_COPY:
            if (page) page->CopyToClipboard();
            break;
        }
      } else if (m_tool && IsRegisteredTool(m_tool)) {
        m_tool->OnNotify(msg);
      }
      break;
    }
    case SM_PANEL_ITEM_CLICKED:
      if (msg.sender == &m_toolBar || msg.sender == &m_selectionBar) OnCommand((int32_t)msg.wParam);
      break;
    case SM_REFRESH_PANELS:
      // The picture is rendered before the page refreshes its panels.
      RenderView();
      if (CSEditPage* page = Page()) page->RefreshPanels();
      break;
    default: break;
  }
  return CMessageSprite::OnNotify(msg);
}
