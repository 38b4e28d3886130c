/*
 * Renders the visible part of a 16-bit photo with its matte into an 8-bit picture, and routes
 * input to the current tool or to zooming and panning. Zoom and scroll changes end in ScrollTo,
 * which fixes the visible photo rectangle and calls Refresh; Refresh samples the photo, tints the
 * masks, builds the outline and swaps the result in under m_lock. Draw puts that picture on the
 * canvas and requests a new one by posting SM_MASK_REFRESH, which OnNotify answers with Refresh.
 * Three coordinate systems meet here: view points, points relative to the image area, which the
 * tools get, and photo pixels, which m_rcVisible holds.
 */
#include "masks/MaskView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "algorithms/framework/Algorithm.h"
#include "app/AppResources.h"
#include "app/AppText.h"
#include "app/Registry.h"
#include "core/PixelConvert.h"
#include "editor/EditView.h"
#include "masks/MaskHistory.h"
#include "masks/MaskImageSet.h"
#include "masks/MaskPage.h"
#include "masks/MaskTool.h"
#include "platform/KeyCodes.h"
#include "platform/Parallel.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "platform/Time.h"
#include "ui/host/SpriteHost.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

// Step counter of the dashed outline, shared by all mask views and advanced by one with each
// DrawMarchingAnts call.
std::atomic<uint32_t> g_antsPhase{0};

// Has to stay in ascending order: MaskNextZoom takes the first larger entry going up and the first
// smaller one going down.
const double kMaskZoomTable[kMaskZoomSteps] = {0.1, 0.25, 0.333333333, 0.5, 0.66666666666, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20};

namespace {
constexpr int32_t kZoomCell = 38;
// Side of a backdrop square in display pixels, so the squares keep their size at every zoom.
constexpr int32_t kChecker = 8;
constexpr int64_t kRowGrain = 8;
constexpr char16_t kMaskSection[] = u"Mask";

// The edit view's ground, so that both picture areas look alike.
uint32_t ViewGround() { return GetSkinRenderer().ThemeColor(3) | 0xFF000000u; }

// Right and bottom edges are outside, so a rectangle 10 wide starting at 0 takes x from 0 to 9.
bool InRect(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Whether |sender| is |root| or lies below it; compared only, never followed.
bool IsInSubtree(const CSprite* root, const CSprite* sender) {
  if (!root || !sender) return false;
  if (root == sender) return true;
  // Held during the descent, so the child list cannot change while it is being walked.
  platform::CriticalLock g(root->m_lock);
  for (const CSprite* child : root->m_children)
    if (IsInSubtree(child, sender)) return true;
  return false;
}

bool MaskHasData(const MaskImageSet* set, int i) {
  const ImageMask8* m = set ? set->Mask(i) : nullptr;
  return m && !m->IsEmpty();
}
}  // namespace

// Gives the neighbouring table step, also from a zoom between two steps: 0.8 goes in to 1 and out
// to 0.66666666666. A zoom below the table goes in to 0.1, one above it goes out to 20. At the
// last step in a direction the zoom comes back unchanged, which ZoomStep takes as nothing to do.
double MaskNextZoom(double zoom, int in) {
  if (in) {
    if (zoom < kMaskZoomTable[0]) return kMaskZoomTable[0];
    for (double z : kMaskZoomTable)
      if (z > zoom) return z;
    return zoom;
  }
  if (zoom > kMaskZoomTable[kMaskZoomSteps - 1]) return kMaskZoomTable[kMaskZoomSteps - 1];
  for (int i = kMaskZoomSteps - 1; i >= 0; --i)
    if (kMaskZoomTable[i] < zoom) return kMaskZoomTable[i];
  return zoom;
}

// Grey curve for the matte in light view, which spreads values near black and near white and keeps
// 128 fixed. 32 becomes sqrt(0.25) * 128 = 64, and 192 becomes 0.25 * 128 + 128 = 160.
uint8_t MaskLightGrey(uint8_t a) {
  const double v = a;
  if (a < 128) return (uint8_t)(std::sqrt(v / 128) * 128);
  const double t = (v - 128) / 128;
  return (uint8_t)(t * t * 128 + 128);
}

// ---------------------------------------------------------------------------------------

CMaskView::CMaskView() { m_kind |= SPRITE_KIND_ANIMATION | SPRITE_KIND_MESSAGE; }

CMaskView::~CMaskView() {
  // Comes before the pictures are freed, so that the window drops its reference to a sprite that
  // is going away.
  if (m_renderWindow) m_renderWindow->ForgetSprite(this);
  platform::CriticalLock g(m_lock);
  m_display.Free();
  m_outline.Free();
}

// m_clock replaces the process clock when it is set, which lets the fade be driven by a chosen
// time.
uint32_t CMaskView::Now() const { return m_clock ? m_clock() : platform::TickCount(); }

// Returns a copy taken under the lock, because Refresh rewrites the four edges one after another
// and a reader could otherwise see a mixed rectangle.
RECT CMaskView::Placement() const {
  platform::CriticalLock g(m_lock);
  return m_rcPlace;
}

int CMaskView::OnCreate() {
  if (!m_pImageSet) return 0;
  // A photo size set beforehand is kept. Refresh draws nothing unless it equals the working
  // picture's size.
  if (!m_nPhotoWidth || !m_nPhotoHeight) {
    m_nPhotoWidth = m_pImageSet->m_working.width;
    m_nPhotoHeight = m_pImageSet->m_working.height;
  }
  m_zoomCells.Free();
  const std::u16string cells = std::u16string(FixedText(AppResources.skinFolder, 512)) + u"editview.png";
  if (!m_zoomCells.LoadStrip(cells.c_str(), kZoomCell) || m_zoomCells.Count() < 4) return 0;
  if (!m_zoomBar.Create(this, nullptr, kMaskZoomBarId, RECT{0, 0, 600, kMaskBarHeight}, 2)) return 0;
  m_zoomBar.m_baseGrey = (int32_t)((GetSkinRenderer().ThemeColor(3) & 0xFF) * 5 / 8);
  struct Item {
    int32_t id;
    RECT rect;
    int cell;
    const char16_t* tip;
  };
  const Item items[] = {{kMaskZoomIn, {0, 0, 40, 39}, 0, u"zoomin_panel"},
                        {kMaskZoomOut, {40, 0, 80, 39}, 1, u"zoomout_panel"},
                        {kMaskRealSize, {80, 0, 120, 39}, 2, u"realsize"},
                        {kMaskBestFit, {120, 0, 160, 39}, 3, u"bestfit"}};
  for (const Item& it : items)
    if (!m_zoomBar.AddItem(it.id, it.rect, 1, nullptr, TextOrEmpty(it.tip), m_zoomCells[it.cell], nullptr)) return 0;
  if (!m_zoomBar.AddItem(kMaskZoomLabel, RECT{540, 0, 600, 39}, 1, u"100%", nullptr, nullptr, nullptr)) return 0;
  AddChild(&m_zoomBar);
  if (!m_hScroll.Create(this, nullptr, kMaskHScrollId, RECT{0, 0, 100, kMaskScrollSide}, 5)) return 0;
  // The scroll bars start hidden; UpdateScrollBars shows them once part of the photo lies outside
  // the view.
  m_hScroll.ShowSprite(0);
  AddChild(&m_hScroll);
  if (!m_vScroll.Create(this, nullptr, kMaskVScrollId, RECT{0, 0, kMaskScrollSide, 100}, 5)) return 0;
  m_vScroll.ShowSprite(0);
  AddChild(&m_vScroll);
  if (!m_zoomMenu.Create(nullptr, m_renderWindow, kMaskZoomMenuId, RECT{0, 0, 100, 100}, 201)) return 0;
  if (!m_overlay.Create(this, nullptr, kMaskOverlayId, RECT{0, kMaskBarHeight, 100, 100}, 3)) return 0;
  m_overlay.ShowSprite(0);
  AddChild(&m_overlay);
  m_dZoom = 1.0;
  // Each channel is masked to 16 bits, so an oversized stored value cannot spill into its
  // neighbour in the packed colour. Missing values give black.
  const uint64_t r = ReadRegDword(kMaskSection, u"BkColorR", 0) & 0xFFFF;
  const uint64_t gr = ReadRegDword(kMaskSection, u"BkColorG", 0) & 0xFFFF;
  const uint64_t b = ReadRegDword(kMaskSection, u"BkColorB", 0) & 0xFFFF;
  m_bkColor = b | (gr << 16) | (r << 32) | (0xFFFFull << 48);
  // Applies the bounds again now that the children exist, which lays them out and, through
  // ScrollTo, renders the first picture.
  const RECT bounds = Bounds();
  SetBounds(bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top);
  return 1;
}

void CMaskView::Destroy(int flag) {
  {
    // Draw reads both pictures under this lock, so they may not be freed outside it.
    platform::CriticalLock g(m_lock);
    m_display.Free();
    m_outline.Free();
  }
  m_zoomMenu.Destroy(0);
  CMessageSprite::Destroy(flag);
}

// Lays out the children for the new size and scrolls back to the photo's top left corner at the
// same zoom. The max calls keep sides at 1 or more when the view is smaller than its bars.
void CMaskView::SetBounds(int32_t x, int32_t y, int32_t w, int32_t h) {
  CMessageSprite::SetBounds(x, y, w, h);
  m_fullRedraw = 1;
  m_zoomBar.SetBounds(0, 0, std::max(1, w), kMaskBarHeight);
  {
    // The label's rectangle is written directly into the bar's item, hence under the bar's own
    // lock. It stays 78 wide at the right end.
    platform::CriticalLock g(m_zoomBar.m_lock);
    if (PanelItem* label = m_zoomBar.FindItem(kMaskZoomLabel)) label->rect = RECT{w - 79, 0, w - 1, 39};
  }
  m_zoomBar.m_fullRedraw = 1;
  m_rcImageArea = RECT{0, kMaskBarHeight, std::max(1, w - kMaskScrollRoom), std::max(kMaskBarHeight + 1, h - kMaskScrollRoom)};
  m_overlay.SetBounds(m_rcImageArea.left, m_rcImageArea.top, AreaWidth(), AreaHeight());
  m_hScroll.SetBounds(0, h - kMaskScrollSide, std::max(1, w - kMaskScrollSide), kMaskScrollSide);
  m_vScroll.SetBounds(w - kMaskScrollSide, kMaskBarHeight, kMaskScrollSide, std::max(1, h - 57));
  if (m_pImageSet) ScrollTo(0, 0);
}

// ---------------------------------------------------------------------------------------
// Zoom and scrolling

void CMaskView::ScrollTo(int32_t x, int32_t y) {
  x = std::max(0, x);
  y = std::max(0, y);
  RECT v{x, y, x + (int32_t)(AreaWidth() / m_dZoom), y + (int32_t)(AreaHeight() / m_dZoom)};
  if (v.right > m_nPhotoWidth) {
    // If the whole photo fits, the shift would go below 0, so left stays at 0 and the rectangle is
    // just the photo's width.
    v.left = std::max(0, v.left - (v.right - m_nPhotoWidth));
    v.right = m_nPhotoWidth;
  }
  if (v.bottom > m_nPhotoHeight) {
    v.top = std::max(0, v.top - (v.bottom - m_nPhotoHeight));
    v.bottom = m_nPhotoHeight;
  }
  m_rcVisible = v;
  char buf[16];
  // The text is plain ASCII digits and a percent sign, so widening it character by character is
  // enough. 0.66666666666 is shown as 67%.
  std::snprintf(buf, sizeof buf, "%d%%", (int)(m_dZoom * 100 + 0.5));
  char16_t label[16] = {};
  for (int i = 0; i < 15 && buf[i]; ++i) label[i] = (char16_t)buf[i];
  m_zoomBar.SetItemCaption(kMaskZoomLabel, label);
  m_zoomBar.m_fullRedraw = 1;
  Refresh();
  UpdateScrollBars();
}

// Range, page and position are photo pixels, so OnNotify can pass a bar's position to ScrollTo
// without converting it. A bar is hidden when its direction is fully visible, and its old values
// then stay.
void CMaskView::UpdateScrollBars() {
  const int32_t vw = m_rcVisible.right - m_rcVisible.left, vh = m_rcVisible.bottom - m_rcVisible.top;
  auto set = [](CSScrollBar& bar, int show, int32_t extent, int32_t page, int32_t pos) {
    if (show) {
      bar.m_minimum = 0;
      bar.m_maximum = extent;
      bar.m_page = page;
      bar.m_position = pos;
      bar.m_fullRedraw = 1;
    }
    bar.ShowSprite(show);
  };
  set(m_hScroll, vw < m_nPhotoWidth, m_nPhotoWidth, vw, m_rcVisible.left);
  set(m_vScroll, vh < m_nPhotoHeight, m_nPhotoHeight, vh, m_rcVisible.top);
}

// Converts a view point to a photo pixel. With a placement starting at 100, zoom 2 and 50 as the
// first visible column, x = 141 gives 20.5 + 0.5 + 50 = 71. With clampToPhoto a point outside the
// picture gives (0, 0), not the nearest edge; without it the result may lie outside the photo.
POINT CMaskView::ViewToImage(POINT p, int clampToPhoto) const {
  const RECT place = Placement();
  if (clampToPhoto && !InRect(place, p)) return POINT{0, 0};
  POINT r{(int32_t)((p.x - place.left) / m_dZoom + 0.5) + m_rcVisible.left,
          (int32_t)((p.y - place.top) / m_dZoom + 0.5) + m_rcVisible.top};
  if (clampToPhoto) {
    r.x = std::clamp(r.x, 0, std::max(0, m_nPhotoWidth - 1));
    r.y = std::clamp(r.y, 0, std::max(0, m_nPhotoHeight - 1));
  }
  return r;
}

// p is a photo pixel and becomes the middle of the view, as far as ScrollTo's limits allow. The
// offset uses the new zoom: 800 wide at zoom 2 puts the left edge 200 pixels before p.
void CMaskView::ZoomStep(int zoomIn, POINT p) {
  const double next = MaskNextZoom(m_dZoom, zoomIn);
  if (next == m_dZoom) return;
  m_dZoom = next;
  ScrollTo(p.x - (int32_t)(AreaWidth() / (2 * m_dZoom)), p.y - (int32_t)(AreaHeight() / (2 * m_dZoom)));
}

void CMaskView::SetZoom(double factor) {
  if (factor <= 0) return;
  // The photo point at the middle of the picture stays in the middle.
  const RECT place = Placement();
  // Has to be read before m_dZoom changes, because the conversion must match the picture still on
  // screen.
  const POINT centre = ViewToImage(POINT{(place.left + place.right) / 2, (place.top + place.bottom) / 2}, 1);
  m_dZoom = factor;
  ScrollTo(centre.x - (int32_t)(AreaWidth() / (2 * m_dZoom)), centre.y - (int32_t)(AreaHeight() / (2 * m_dZoom)));
}

void CMaskView::ZoomToFit() {
  if (m_nPhotoWidth <= 0 || m_nPhotoHeight <= 0) return;
  const int32_t aw = AreaWidth(), ah = AreaHeight();
  // Compares the two aspect ratios by cross multiplication to find the side that limits. For an
  // area of 820 x 600 and a photo of 1600 x 900, 960000 > 738000, so the width decides and the
  // zoom is 800 / 1600 = 0.5. The 20 pixels are the margin of both sides together.
  if ((uint32_t)ah * (uint32_t)m_nPhotoWidth > (uint32_t)aw * (uint32_t)m_nPhotoHeight)
    m_dZoom = (double)(aw - 20) / m_nPhotoWidth;
  else
    m_dZoom = (double)(ah - 20) / m_nPhotoHeight;
  // A small photo is not enlarged beyond its real size, and an area of 20 pixels or less falls
  // back to the smallest table zoom instead of zero or a negative factor.
  if (m_dZoom > 1) m_dZoom = 1;
  if (m_dZoom <= 0) m_dZoom = kMaskZoomTable[0];
  ScrollTo(0, 0);
}

void CMaskView::OnZoomBar(int32_t id) {
  switch (id) {
    case kMaskZoomIn:
    case kMaskZoomOut: {
      const RECT place = Placement();
      const POINT c{(place.left + place.right) / 2, (place.top + place.bottom) / 2};
      // Buttons zoom about the middle of the shown picture, held inside the visible part; the
      // wheel uses the pointer instead.
      POINT p{0, 0};
      if (InRect(place, c)) {
        p = ViewToImage(c, 0);
        p.x = std::clamp(p.x, 0, std::max(0, (int32_t)m_rcVisible.right - 1));
        p.y = std::clamp(p.y, 0, std::max(0, (int32_t)m_rcVisible.bottom - 1));
      }
      ZoomStep(id == kMaskZoomIn, p);
      break;
    }
    case kMaskRealSize:
      m_dZoom = 1.0;
      ScrollTo(0, 0);
      break;
    case kMaskBestFit: ZoomToFit(); break;
    case kMaskZoomLabel: ShowZoomMenu(); break;
    default: break;
  }
}

void CMaskView::ShowZoomMenu() {
  // The menu is emptied and filled again for each showing, so the items do not pile up.
  m_zoomMenu.Destroy(0);
  m_zoomMenu.AppendItem(u"F", 1, TextOrEmpty(u"bestfit"));
  m_zoomMenu.AppendItem(nullptr, 0, u"");
  const char16_t* labels[9] = {u"800%", u"400%", u"200%", u"100%", u"67%", u"50%", u"33%", u"25%", u"10%"};
  // Ids 2 to 10 index kFactors in OnNotify: 200% is entry 2 with id 4, and kFactors[4 - 2] is 2.
  // Order and count of both lists have to match.
  for (int i = 0; i < 9; ++i) m_zoomMenu.AppendItem(nullptr, 2 + i, labels[i]);
  if (CWindowHost* host = WindowHostOf(this))
    host->TrackPopupMenu(&m_zoomMenu, ClientToWindowPoint(POINT{m_rcImageArea.right, m_rcImageArea.top}), 1, 0, this);
}

// Scrolls when p comes within 15 pixels of an image area edge with photo left beyond it. A step is
// a sixth of the shown picture in photo pixels: 600 wide at zoom 2 moves by 50. The sleep sets the
// pace of repeated calls and blocks the calling thread for 100 ms per direction scrolled.
void CMaskView::AutoScroll(POINT p) {
  const int32_t vw = m_rcVisible.right - m_rcVisible.left, vh = m_rcVisible.bottom - m_rcVisible.top;
  const RECT place = Placement();
  if (vw < m_nPhotoWidth) {
    const int32_t step = (int32_t)((place.right - place.left) / 6 / m_dZoom);
    if (p.x < m_rcImageArea.left + 15 && m_rcVisible.left > 0) {
      ScrollTo(m_rcVisible.left - step, m_rcVisible.top);
      platform::SleepMs(100);
    } else if (p.x > m_rcImageArea.right - 15 && m_rcVisible.right < m_nPhotoWidth) {
      ScrollTo(m_rcVisible.left + step, m_rcVisible.top);
      platform::SleepMs(100);
    }
  }
  if (vh < m_nPhotoHeight) {
    const int32_t step = (int32_t)((place.bottom - place.top) / 6 / m_dZoom);
    if (p.y < m_rcImageArea.top + 15 && m_rcVisible.top > 0) {
      ScrollTo(m_rcVisible.left, m_rcVisible.top - step);
      platform::SleepMs(100);
    } else if (p.y > m_rcImageArea.bottom - 15 && m_rcVisible.bottom < m_nPhotoHeight) {
      ScrollTo(m_rcVisible.left, m_rcVisible.top + step);
      platform::SleepMs(100);
    }
  }
}

// 0 shows the cut-out, 256 the original. The exchange makes repeated calls with the same value
// free, and the redraw is posted so that several changes need not each render at once.
void CMaskView::SetOriginalBlend(int32_t value) {
  value = std::clamp(value, 0, 256);
  if (m_nOriginalBlend.exchange(value) != value) PostSpriteMessage(this, SM_MASK_REFRESH, 0, 0, this);
}

void CMaskView::SetLightView(int on) {
  if (on) {
    if (!m_pLightTable) {
      // If the table cannot be allocated the light view stays off, as LightViewOn then has no
      // table to find.
      std::unique_ptr<uint16_t[]> t(new (std::nothrow) uint16_t[65536]);
      if (t) {
        // A power curve that lifts the dark tones strongly and keeps both ends: 0 stays 0, 65535
        // stays 65535, and a tenth of the range, 6554, rises to about 41350.
        for (int i = 0; i < 65536; ++i) t[i] = (uint16_t)(65535.0 * std::pow(i / 65535.0, 0.2) + 0.5);
        m_pLightTable = std::move(t);
      }
    }
  } else {
    m_pLightTable.reset();
  }
  Refresh();
}

// ---------------------------------------------------------------------------------------
// Rendering

void CMaskView::BuildSampleMaps(int32_t w, int32_t h) {
  auto build = [&](std::vector<std::array<uint16_t, 2>>& map, int32_t n, int32_t from, int32_t to, int32_t extent) {
    map.resize((size_t)n);
    for (int32_t j = 0; j < n; ++j) {
      // The product is taken in 64 bits, since a wide photo times a wide display can exceed 32.
      const double x = (double)((int64_t)(to - from) * j) / n + from;
      const int32_t first = std::clamp((int32_t)(x + 0.5), 0, std::max(0, extent - 1));
      const int32_t second = std::clamp((int32_t)(x + 0.5 / m_dZoom + 0.5), 0, std::max(0, extent - 1));
      map[(size_t)j] = {(uint16_t)first, (uint16_t)second};
    }
  };
  build(m_columnMap, w, m_rcVisible.left, m_rcVisible.right, m_nPhotoWidth);
  build(m_rowMap, h, m_rcVisible.top, m_rcVisible.bottom, m_nPhotoHeight);
}

// Renders the visible rectangle into a local picture and swaps it in at the end, so Draw is held
// up just for the swap and not for the whole rendering. Returns without touching the old picture
// when the set is missing, its size differs from the photo size or memory runs out.
void CMaskView::Refresh() {
  if (!m_pImageSet) return;
  const ImageBGRA16& working = m_pImageSet->m_working;
  if (working.IsEmpty() || working.width != m_nPhotoWidth || working.height != m_nPhotoHeight) return;
  int32_t w = m_rcVisible.right - m_rcVisible.left, h = m_rcVisible.bottom - m_rcVisible.top;
  if (std::fabs(m_dZoom - 1) > 1e-10) {
    w = (int32_t)(w * m_dZoom + 0.5);
    h = (int32_t)(h * m_dZoom + 0.5);
  }
  w = std::clamp(w, 1, kMaskMaxDisplay);
  h = std::clamp(h, 1, kMaskMaxDisplay);
  {
    platform::CriticalLock g(m_lock);
    // Centres the picture in the image area, so a photo smaller than the area gets equal ground on
    // both sides.
    m_rcPlace.left = m_rcImageArea.left + (AreaWidth() - w) / 2;
    m_rcPlace.top = m_rcImageArea.top + (AreaHeight() - h) / 2;
    m_rcPlace.right = m_rcPlace.left + w;
    m_rcPlace.bottom = m_rcPlace.top + h;
  }
  ImageBGRA8 display;
  if (!display.Create(w, h)) return;
  // The blend only matters where the matte hides something; the scan is skipped without one.
  int32_t blend = m_nOriginalBlend.load();
  const ImageBGRA16& original = m_pImageSet->m_original;
  if (blend > 0 && original.width == working.width && original.height == working.height) {
    std::atomic<int> transparent{0};
    // Looks for one pixel that is not fully opaque. The shared flag lets the other chunks stop at
    // their next row once one is found.
    platform::ParallelFor(0, working.height, 64, [&](int64_t a, int64_t b) {
      for (int64_t y = a; y < b && !transparent.load(std::memory_order_relaxed); ++y) {
        const uint16_t* p = working.Row((int)y);
        for (int32_t x = 0; x < working.width; ++x)
          if (p[x * 4 + 3] < 65535) {
            transparent = 1;
            break;
          }
      }
    });
    if (!transparent.load()) blend = 0;
  } else {
    // Both photos are read with the same sample maps, so an original of another size would be read
    // at wrong or missing rows.
    blend = 0;
  }
  BuildSampleMaps(w, h);
  const bool below1 = m_dZoom < 1;
  const uint16_t* light = m_pLightTable.get();
  const int32_t mode = m_nViewMode.load();
  // Kept apart from blend, which may have been set to 0 above: the matte mode needs to know
  // whether the original was asked for, even if blending would change nothing.
  const int32_t rawBlend = m_nOriginalBlend.load();
  uint8_t bk[4] = {};
  {
    const uint16_t c[4] = {(uint16_t)(m_bkColor & 0xFFFF), (uint16_t)((m_bkColor >> 16) & 0xFFFF),
                           (uint16_t)((m_bkColor >> 32) & 0xFFFF), 0xFFFF};
    ConvertBGRA16PixelsToBGRA8(c, bk, 1);
  }
  const auto* cols = m_columnMap.data();
  const auto* rows = m_rowMap.data();
  platform::ParallelFor(0, h, kRowGrain, [&](int64_t r0, int64_t r1) {
    // One line buffer per chunk, because chunks run at the same time.
    std::vector<uint16_t> line((size_t)w * 4);
    for (int32_t i = (int32_t)r0; i < (int32_t)r1; ++i) {
      const auto rp = rows[i];
      const uint16_t* w1 = working.Row(rp[0]);
      const uint16_t* w2 = working.Row(rp[1]);
      const uint16_t* o1 = blend ? original.Row(rp[0]) : nullptr;
      const uint16_t* o2 = blend ? original.Row(rp[1]) : nullptr;
      uint16_t* out = line.data();
      for (int32_t j = 0; j < w; ++j, out += 4) {
        const auto cp = cols[j];
        const size_t a = (size_t)cp[0] * 4, b = (size_t)cp[1] * 4;
        uint32_t px[4], po[4];
        if (below1) {
          // Below real size the mean of four samples softens the aliasing that dropping pixels
          // would cause; at or above it the first sample is taken alone and pixels stay sharp
          // blocks.
          for (int c = 0; c < 4; ++c) px[c] = ((uint32_t)w1[a + c] + w1[b + c] + w2[a + c] + w2[b + c]) / 4;
          if (blend)
            for (int c = 0; c < 4; ++c) po[c] = ((uint32_t)o1[a + c] + o1[b + c] + o2[a + c] + o2[b + c]) / 4;
        } else {
          for (int c = 0; c < 4; ++c) px[c] = w1[a + c];
          if (blend)
            for (int c = 0; c < 4; ++c) po[c] = o1[a + c];
        }
        // Weights add up to 256, so 256 yields the original exactly. Alpha is blended too, which
        // lets the hidden parts of the photo come back.
        if (blend)
          for (int c = 0; c < 4; ++c) px[c] = (po[c] * (uint32_t)blend + px[c] * (uint32_t)(256 - blend)) >> 8;
        // Looked up after blending and before the cut to 8 bits, so the lifted shadows keep their
        // fine steps. Alpha is left as it is.
        if (light)
          for (int c = 0; c < 3; ++c) px[c] = light[px[c]];
        for (int c = 0; c < 4; ++c) out[c] = (uint16_t)px[c];
      }
      uint8_t* d = display.Row(i);
      ConvertBGRA16PixelsToBGRA8(line.data(), d, w);
      for (int32_t j = 0; j < w; ++j, d += 4) {
        const int32_t a = d[3];
        if (mode == kMaskViewMatte) {
          // From half blend on the pixel keeps its photo colours instead of turning into matte
          // grey.
          if (rawBlend >= 128) continue;
          const uint8_t g = light ? MaskLightGrey((uint8_t)a) : (uint8_t)a;
          d[0] = d[1] = d[2] = g;
          d[3] = 255;
          continue;
        }
        if (a == 255) continue;
        uint8_t bg[3];
        if (mode == kMaskViewColor) {
          bg[0] = bk[0], bg[1] = bk[1], bg[2] = bk[2];
        } else {
          // Counts squares from the display's corner: column 20, row 4 is 2 + 0, even, so it takes
          // the first shade.
          const bool first = ((j / kChecker + i / kChecker) & 1) == 0;
          const uint8_t v = mode == kMaskViewBlackWhite ? (first ? 255 : 0) : (first ? 240 : 160);
          bg[0] = bg[1] = bg[2] = v;
        }
        // Lays the pixel over the backdrop by its alpha: value 100 with alpha 64 over 240 gives
        // (240 * 191 + 100 * 64) / 255 = 204.
        for (int c = 0; c < 3; ++c) d[c] = (uint8_t)((bg[c] * (255 - a) + d[c] * a) / 255);
        d[3] = 255;
      }
    }
  });
  // Both steps read the maps built above, and the tint has to go in before the picture is swapped
  // in.
  TintMasks(display);
  BuildOutline(w, h);
  {
    platform::CriticalLock g(m_lock);
    // Equal byte counts allow the old buffer to be reused, but not equal shapes: 200 x 100 and 100
    // x 200 match in bytes, so width and height are copied as well.
    if (!m_display.IsEmpty() && m_display.byteSize == display.byteSize) {
      std::memcpy(m_display.data, display.data, display.byteSize);
      m_display.width = display.width;
      m_display.height = display.height;
      m_display.pixelCount = display.pixelCount;
      display.Free();
    } else {
      m_display.Free();
      m_display = display;
    }
  }
  m_fullRedraw = 1;
}

// Colours the finished display picture by the masks and leaves the photo itself alone. Needs at
// least three masks in the set and current sample maps.
void CMaskView::TintMasks(ImageBGRA8& display) {
  MaskImageSet* set = m_pImageSet;
  if (!set || set->MaskCount() < 3 || !m_pPage) return;
  CMaskPage& page = *m_pPage;
  const bool segments = !page.m_segments.IsEmpty() && page.m_segments.width == m_nPhotoWidth &&
                        page.m_segments.height == m_nPhotoHeight;
  if (!page.m_bTintTrimap && !page.m_bTintStrokes && !segments) return;
  const int32_t toolId = m_pTool ? m_pTool->m_nToolId : 0;
  // Segments are darkened just for the two segment tools, and for the drop-stroke tool while
  // GetStrokeKinds is below 3.
  const bool darken = segments && (toolId == kMaskOutSegmentTool || toolId == kMaskInSegmentTool ||
                                   (toolId == kMaskDropStrokeTool && page.GetStrokeKinds() < 3));
  const ImageMask8* m0 = MaskHasData(set, 0) ? set->Mask(0) : nullptr;
  const ImageMask8* m1 = MaskHasData(set, 1) ? set->Mask(1) : nullptr;
  const ImageMask8* m2 = MaskHasData(set, 2) ? set->Mask(2) : nullptr;
  const bool trimap = page.m_bTintTrimap && m0 && m1;
  const bool strokes = page.m_bTintStrokes && m2;
  if (!darken && !trimap && !strokes) return;
  const int32_t w = display.width;
  platform::ParallelFor(0, display.height, kRowGrain, [&](int64_t r0, int64_t r1) {
    for (int32_t i = (int32_t)r0; i < (int32_t)r1; ++i) {
      const int32_t y = m_rowMap[(size_t)i][0];
      uint8_t* d = display.Row(i);
      for (int32_t j = 0; j < w; ++j, d += 4) {
        const int32_t x = m_columnMap[(size_t)j][0];
        int32_t B = d[0], G = d[1], R = d[2];
        // A darkened pixel is halved and takes no further tint.
        if (darken && page.m_segments.Row(y)[x] == 0xFFFF) {
          d[0] = (uint8_t)(B / 2), d[1] = (uint8_t)(G / 2), d[2] = (uint8_t)(R / 2);
          continue;
        }
        // Mask 0 above 128 tints green, otherwise mask 1 below 127 tints blue, and what is left in
        // between turns red. The order matters where both tests hold. A grey of 100 becomes 125 in
        // the raised channel and 83 in the others; 255 gives (255 + 51) * 5 / 6 = 255, so the byte
        // cannot overflow.
        if (trimap) {
          if (m0->Row(y)[x] > 128) {
            R = R * 5 / 6, G = (G + 51) * 5 / 6, B = B * 5 / 6;
          } else if (m1->Row(y)[x] < 127) {
            B = (B + 51) * 5 / 6, R = R * 5 / 6, G = G * 5 / 6;
          } else {
            R = (R + 51) * 5 / 6, G = G * 5 / 6, B = B * 5 / 6;
          }
        }
        if (strokes) {
          const uint8_t s = m2->Row(y)[x];
          // Applied on top of the trimap tint: value 1 pulls halfway to blue, 3 halfway to green,
          // and other values leave the pixel alone.
          if (s == 1) B = (B + 255) / 2, R /= 2, G /= 2;
          else if (s == 3) G = (G + 255) / 2, R /= 2, B /= 2;
        }
        d[0] = (uint8_t)B, d[1] = (uint8_t)G, d[2] = (uint8_t)R;
      }
    }
  });
}

// Marks the mask borders at display resolution, so the line stays one pixel wide at any zoom. The
// new outline is built locally and swapped in under the lock.
void CMaskView::BuildOutline(int32_t w, int32_t h) {
  MaskImageSet* set = m_pImageSet;
  if (!set || set->MaskCount() < 3 || !m_pPage) return;
  const bool use0 = m_pPage->m_bShowOutline0 && MaskHasData(set, 0);
  const bool use1 = m_pPage->m_bShowOutline1 && MaskHasData(set, 1);
  if (!use0 && !use1) {
    platform::CriticalLock g(m_lock);
    m_outline.Free();
    return;
  }
  ImageMask8 outline, scratch;
  if (!outline.Create(w, h) || !scratch.Create(w, h)) {
    outline.Free();
    scratch.Free();
    platform::CriticalLock g(m_lock);
    m_outline.Free();
    return;
  }
  std::memset(outline.data, 0, (size_t)w * h);
  for (int k = 0; k < set->MaskCount(); ++k) {
    if ((k == 0 && !use0) || (k == 1 && !use1) || !MaskHasData(set, k)) continue;
    const ImageMask8& m = *set->Mask(k);
    if (m.width != m_nPhotoWidth || m.height != m_nPhotoHeight) continue;
    // The mark also picks the dash colour in DrawMarchingAnts, 255 green and 128 blue. The max
    // below lets mask 0 win where borders coincide.
    const uint8_t mark = k == 0 ? 255 : 128;
    // The mask is sampled completely before the edge pass starts, because that pass reads the rows
    // above and below, which may belong to another chunk.
    platform::ParallelFor(0, h, kRowGrain, [&](int64_t r0, int64_t r1) {
      for (int32_t i = (int32_t)r0; i < (int32_t)r1; ++i) {
        const uint8_t* src = m.Row(m_rowMap[(size_t)i][0]);
        uint8_t* s = scratch.Row(i);
        for (int32_t j = 0; j < w; ++j) s[j] = src[m_columnMap[(size_t)j][0]];
      }
    });
    platform::ParallelFor(0, h, kRowGrain, [&](int64_t r0, int64_t r1) {
      for (int32_t i = (int32_t)r0; i < (int32_t)r1; ++i) {
        const uint8_t* s = scratch.Row(i);
        uint8_t* o = outline.Row(i);
        for (int32_t j = 0; j < w; ++j) {
          if (s[j] < 128) continue;
          // A set pixel is an edge if it touches the picture's border or an unset neighbour. The
          // border tests come first, so the neighbour reads never leave the picture.
          const bool edge = i == 0 || j == 0 || i == h - 1 || j == w - 1 || s[j - 1] < 128 || s[j + 1] < 128 ||
                            scratch.Row(i - 1)[j] < 128 || scratch.Row(i + 1)[j] < 128;
          if (edge) o[j] = std::max(o[j], mark);
        }
      }
    });
  }
  scratch.Free();
  platform::CriticalLock g(m_lock);
  m_outline.Free();
  m_outline = outline;
}

// Draws dashes along the outline, four pixels white and four coloured, counted along x + y.
void CMaskView::DrawMarchingAnts() {
  const uint32_t n = ++g_antsPhase;
  // Together these shift the pattern by one pixel per call and repeat after 8. At n = 3 white
  // covers x + y from 5 to 8, at n = 4 from 4 to 7.
  const uint32_t phase = n % 4, flip = (n / 4) % 2;
  // Draw already holds this lock when it calls here, so it is taken a second time by the same
  // thread.
  platform::CriticalLock g(m_lock);
  const int32_t pw = m_rcPlace.right - m_rcPlace.left, ph = m_rcPlace.bottom - m_rcPlace.top;
  // Refresh changes the placement before the outline, so an outline of the old size is left out
  // until its successor arrives.
  if (m_outline.IsEmpty() || m_outline.width != pw || m_outline.height != ph) return;
  for (int32_t y = 0; y < ph; ++y) {
    const int32_t cy = y + m_rcPlace.top;
    if (cy < 0 || cy >= m_canvas.height) continue;
    const uint8_t* o = m_outline.Row(y);
    for (int32_t x = 0; x < pw; ++x) {
      if (!o[x]) continue;
      const int32_t cx = x + m_rcPlace.left;
      if (cx < 0 || cx >= m_canvas.width) continue;
      uint8_t* d = m_canvas.Pixel(cx, cy);
      if ((((uint32_t)(x + y) + phase) / 4) % 2 == flip) {
        d[0] = d[1] = d[2] = 255;
      } else if (o[x] == 255) {
        d[0] = 0, d[1] = 255, d[2] = 0;
      } else {
        d[0] = 255, d[1] = 0, d[2] = 0;
      }
      d[3] = 255;
    }
  }
}

// Returns 1 when the canvas changed and 0 when it can stay. Rendering is not done here; missing or
// outdated pictures are requested by message, so m_lock is not held for a whole Refresh.
int CMaskView::Draw(uint32_t tick) {
  platform::CriticalLock g(m_lock);
  if (m_display.IsEmpty()) {
    PostSpriteMessage(this, SM_MASK_REFRESH, 0, 0, this);
    return 0;
  }
  // Reading and clearing in one step turns several redraw requests since the last frame into a
  // single message.
  if (m_pImageSet && m_pImageSet->m_bRedraw.exchange(0)) PostSpriteMessage(this, SM_MASK_REFRESH, 0, 0, this);
  const int32_t second = (int32_t)(tick / 1000);
  const bool secondChanged = m_nLastSecond.exchange(second) != second;
  // Original-photo fade of the tools that show the backdrop while the pointer moves.
  if (CMaskTool* tool = m_pTool; tool && tool->m_bFadeTint) {
    // Unsigned subtraction gives the right age even after the millisecond counter has wrapped.
    const int64_t since = (int64_t)(uint32_t)(Now() - (uint32_t)tool->m_nLastMoveTime.load());
    // Full original for the first second after a move, then a fade over 400 ms: at 1000 ms the
    // blend is 256, at 1200 ms it is 256 - 128 = 128, at 1400 ms it is 0.
    const int32_t blend = (int32_t)std::clamp<int64_t>(256 + ((1000 - since) * 64) / 100, 0, 256);
    if (m_nOriginalBlend.exchange(blend) != blend) PostSpriteMessage(this, SM_MASK_REFRESH, 0, 0, this);
  }
  const bool outline = !m_outline.IsEmpty();
  if (m_fullRedraw.load()) {
    const uint32_t ground = ViewGround();
    uint32_t* px = reinterpret_cast<uint32_t*>(m_canvas.data);
    std::fill(px, px + (size_t)m_canvas.width * m_canvas.height, ground);
    BlendImage(m_canvas, m_display, m_rcPlace.left, m_rcPlace.top, 0, nullptr, 256);
    if (outline) DrawMarchingAnts();
    InvalidateRect(RECT{}, 1);
    return 1;
  }
  // Without a full redraw the dashes advance once a second, and just the picture's rectangle is
  // repainted.
  if (secondChanged && outline) {
    RECT place = m_rcPlace;
    const uint32_t ground = ViewGround();
    for (int32_t y = std::max(0, (int32_t)place.top); y < std::min(m_canvas.height, (int32_t)place.bottom); ++y) {
      // The ground goes down again before the picture, so no trace of the last dashes remains
      // under pixels that are not opaque.
      uint32_t* row = reinterpret_cast<uint32_t*>(m_canvas.Row(y));
      for (int32_t x = std::max(0, (int32_t)place.left); x < std::min(m_canvas.width, (int32_t)place.right); ++x)
        row[x] = ground;
    }
    BlendImage(m_canvas, m_display, place.left, place.top, 0, nullptr, 256);
    DrawMarchingAnts();
    InvalidateRect(place, 1);
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Tools and input

int CMaskView::SetTool(CMaskTool* tool) {
  if (m_pTool) m_pTool->Deactivate();
  // A fade left by the old tool would otherwise stay on, since Draw lowers the blend just for
  // tools with m_bFadeTint.
  if (m_nOriginalBlend.exchange(0) != 0) PostSpriteMessage(this, SM_MASK_REFRESH, 0, 0, this);
  if (m_pShownBar) {
    platform::CriticalLock g(m_lock);
    RemoveChild(m_pShownBar);
    // The view remembers the bar it added rather than asking the old tool, so it removes exactly
    // that one.
    m_pShownBar = nullptr;
  }
  m_pTool = tool;
  m_bButtonHeld = 0;
  m_overlay.SetContent(nullptr, tool);
  if (tool) {
    m_overlay.ShowSprite(1);
    m_overlay.m_fullRedraw = 1;
    if (CPanelSprite* bar = tool->m_pOptionBar) {
      platform::CriticalLock g(m_lock);
      // The bar lies in the zoom bar's strip and takes its ground.
      bar->m_baseGrey = m_zoomBar.m_baseGrey;
      bar->m_parent = this;
      AddChild(bar);
      m_pShownBar = bar;
      bar->SetBounds(200, 0, 700, kMaskBarHeight);
      bar->m_fullRedraw = 1;
    }
  } else {
    m_overlay.ShowSprite(0);
  }
  m_fullRedraw = 1;
  return 1;
}

// Decides whether a mouse event goes to the tool. Holding Space suspends the tool, which lets a
// drag pan the photo. Over a child control the tool gets the event when it has claimed the mouse
// with m_bHasMouse.
int CMaskView::ToolTakesMouse(POINT pt) {
  if (!m_pTool) return 0;
  CWindowHost* host = WindowHostOf(this);
  if (host && host->IsKeyPressed(platform::VK_SPACE)) return 0;
  return m_pTool->m_bHasMouse || !ChildFromPoint(pt);
}

namespace {
POINT ToArea(POINT p, const RECT& area) { return POINT{p.x - area.left, p.y - area.top}; }
}  // namespace

void CMaskView::OnMouseWheel(POINT pt, int16_t delta) {
  // No zooming during a pan or an unfinished shape. The photo pixel under the pointer moves to the
  // middle of the view, not back under the pointer.
  if (!ChildFromPoint(pt) && InRect(Placement(), pt) && !m_bPanning && delta != 0 && !m_bShapeInProgress) {
    ZoomStep(delta > 0, ViewToImage(pt, 1));
    OnSetCursor(pt);
  }
  CMessageSprite::OnMouseWheel(pt, delta);
}

void CMaskView::OnMouseMove(POINT pt, uint32_t flags) {
  const POINT area = ToArea(pt, m_rcImageArea);
  if (ToolTakesMouse(pt)) {
    if (CWindowHost* host = WindowHostOf(this)) host->SetFocusSprite(this, 0);
    // No button flag means no button is down, so a release that never reached the view does not
    // leave the tool drawing.
    if ((flags & ~MOUSE_FLAG_CAPTURED) == 0) m_bButtonHeld = 0;
    // Move messages without a change of position do not count, otherwise they would keep
    // restarting the fade.
    if ((area.x != m_ptLast.x || area.y != m_ptLast.y) && InRect(Placement(), pt)) {
      m_pTool->m_nLastMoveTime = (int32_t)Now();
      if (m_pTool->m_bFadeTint) SetOriginalBlend(256);
    }
    // The tool gets the last and the new point as one segment, so m_ptLast may change only after
    // the call.
    if (m_pTool->OnMouseMove(m_bButtonHeld, m_ptLast, area)) {
      m_ptLast = area;
      return;
    }
  }
  m_ptLast = area;
  if (!ChildFromPoint(pt) && m_bPanning) {
    const RECT place = Placement();
    // Keeps the grabbed photo pixel under the pointer: with anchor 300 and the pointer 100 pixels
    // into the picture at zoom 2, the left edge goes to 250.
    ScrollTo(m_ptAnchor.x - (int32_t)((pt.x - place.left) / m_dZoom + 0.5),
             m_ptAnchor.y - (int32_t)((pt.y - place.top) / m_dZoom));
  }
  OnSetCursor(pt);
  CMessageSprite::OnMouseMove(pt, flags);
}

void CMaskView::OnLButtonDown(POINT pt, uint32_t flags) {
  const POINT area = ToArea(pt, m_rcImageArea);
  if (ToolTakesMouse(pt)) {
    m_bButtonHeld = 1;
    m_ptLast = area;
    if (m_pTool->OnButtonDown(1, area, flags)) return;
  }
  // A photo that is visible as a whole leaves nothing to pan, so the press goes on to the base
  // class.
  const bool whole = m_rcVisible.left == 0 && m_rcVisible.top == 0 && m_rcVisible.right >= m_nPhotoWidth &&
                     m_rcVisible.bottom >= m_nPhotoHeight;
  if (!ChildFromPoint(pt) && InRect(Placement(), pt) && !whole && !m_bPanning) {
    // Captures the mouse so that the drag goes on, and its release arrives, outside the view.
    if (CWindowHost* host = WindowHostOf(this)) host->SetCapture(this);
    m_bPanning = 1;
    m_ptAnchor = ViewToImage(pt, 1);
    return;
  }
  CMessageSprite::OnLButtonDown(pt, flags);
}

void CMaskView::OnLButtonUp(POINT pt, uint32_t flags) {
  if (ToolTakesMouse(pt)) {
    m_bButtonHeld = 0;
    if (m_pTool->OnButtonUp(1, ToArea(pt, m_rcImageArea), flags)) return;
  }
  // Also reached when the tool was offered the release and declined it.
  if (m_bPanning) {
    m_bPanning = 0;
    if (CWindowHost* host = WindowHostOf(this)) host->ReleaseCapture(this);
    return;
  }
  CMessageSprite::OnLButtonUp(pt, flags);
}

void CMaskView::OnRButtonDown(POINT pt, uint32_t flags) {
  if (ToolTakesMouse(pt)) {
    m_bButtonHeld = 1;
    m_ptLast = ToArea(pt, m_rcImageArea);
    if (m_pTool->OnButtonDown(0, m_ptLast, flags)) return;
  }
  CMessageSprite::OnRButtonDown(pt, flags);
}

void CMaskView::OnRButtonUp(POINT pt, uint32_t flags) {
  if (ToolTakesMouse(pt)) {
    m_bButtonHeld = 1;
    m_ptLast = ToArea(pt, m_rcImageArea);
    if (m_pTool->OnButtonUp(0, m_ptLast, flags)) return;
  }
  CMessageSprite::OnRButtonUp(pt, flags);
}

void CMaskView::OnLButtonDblClk(POINT pt, uint32_t flags) {
  if (m_pTool) {
    CWindowHost* host = WindowHostOf(this);
    // Space suspends the tool for double clicks too, and the click is dropped.
    if (host && host->IsKeyPressed(platform::VK_SPACE)) return;
    // Over a child the double click reaches nobody: the tool does not own it, the child must
    // not act under a tool that is drawing.
    if (!ChildFromPoint(pt)) (void)m_pTool->OnDoubleClick(1, ToArea(pt, m_rcImageArea), flags);
    return;
  }
  CMessageSprite::OnLButtonDblClk(pt, flags);
}

void CMaskView::OnChar(char16_t ch, int32_t repeat, uint32_t flags) {
  // Control characters such as Enter or Tab are left to the base class here; the tool learns of
  // those keys through OnKeyDown.
  if (m_pTool && ch > 31) {
    (void)m_pTool->OnKey(ch, 0, flags);
    return;
  }
  CMessageSprite::OnChar(ch, repeat, flags);
}

// With a tool current it gets every key press and the base class gets none. Shift and Ctrl take
// their own path because their releases matter as well.
void CMaskView::OnKeyDown(uint32_t vk, int32_t repeat, uint32_t flags) {
  if (m_pTool) {
    if (vk == platform::VK_SHIFT || vk == platform::VK_CONTROL) (void)m_pTool->OnModifierKey(vk, (uint32_t)repeat, flags);
    else (void)m_pTool->OnKey(vk, 1, flags);
    return;
  }
  CMessageSprite::OnKeyDown(vk, repeat, flags);
}

void CMaskView::OnKeyUp(uint32_t vk, uint32_t flags) {
  if (m_pTool && (vk == platform::VK_SHIFT || vk == platform::VK_CONTROL)) {
    (void)m_pTool->OnModifierKey(vk, 1, flags);
    return;
  }
  CMessageSprite::OnKeyUp(vk, flags);
}

// Ends a pan without releasing the capture, which is already gone, and lets the tool finish before
// the held flag is cleared.
void CMaskView::OnCaptureLost() {
  m_bPanning = 0;
  if (m_pTool) {
    m_pTool->OnCaptureLost();
    m_bButtonHeld = 0;
  }
}

int CMaskView::OnSetCursor(POINT pt) {
  // Answering 1 leaves the cursor to the tool, as the base class is then not asked.
  if (ToolTakesMouse(pt)) return 1;
  const bool whole = m_rcVisible.left == 0 && m_rcVisible.top == 0 && m_rcVisible.right >= m_nPhotoWidth &&
                     m_rcVisible.bottom >= m_nPhotoHeight;
  if (!ChildFromPoint(pt) && InRect(Placement(), pt) && !whole) {
    SetToolCursor(25);
    return 1;
  }
  return CMessageSprite::OnSetCursor(pt);
}

int CMaskView::OnNotify(const SpriteMessage& msg) {
  if (m_pTool) {
    const bool fromBar = m_pTool->m_pOptionBar && IsInSubtree(m_pTool->m_pOptionBar, msg.sender);
    // The tool gets messages from its own option bar, menu commands above 100 and progress
    // messages without a sender. The zoom menu's ids end at 10, so its commands still reach the
    // view while a tool is current.
    if (fromBar || (msg.id == SM_MENU_COMMAND && msg.wParam > 100) || (!msg.sender && msg.id == SM_ALGORITHM_PROGRESS)) {
      m_pTool->OnNotify(msg);
      return CMessageSprite::OnNotify(msg);
    }
  }
  switch (msg.id) {
    case SM_SCROLL_LINE_UP:
    case SM_SCROLL_LINE_DOWN:
    case SM_SCROLLED: {
      const bool vertical = msg.sender == &m_vScroll;
      if (!vertical && msg.sender != &m_hScroll) break;
      int32_t x = m_rcVisible.left, y = m_rcVisible.top;
      int32_t& moved = vertical ? y : x;
      // A line step is 16 display pixels turned into photo pixels: 32 at zoom 0.5. ScrollTo
      // corrects a step past the edge.
      const int32_t step = (int32_t)(16 / m_dZoom);
      if (msg.id == SM_SCROLL_LINE_UP) moved -= step;
      else if (msg.id == SM_SCROLL_LINE_DOWN) moved += step;
      else moved = vertical ? m_vScroll.m_position.load() : m_hScroll.m_position.load();
      ScrollTo(x, y);
      break;
    }
    case SM_MENU_COMMAND: {
      static const double kFactors[9] = {8, 4, 2, 1, 0.666667, 0.5, 0.333333, 0.25, 0.1};
      const int32_t command = (int32_t)msg.wParam;
      if (command == 1) ZoomToFit();
      else if (command >= 2 && command <= 10) SetZoom(kFactors[command - 2]);
      break;
    }
    case SM_PANEL_ITEM_CLICKED:
      if (msg.sender == &m_zoomBar) OnZoomBar((int32_t)msg.wParam);
      break;
    // The posted requests of Draw and the setters arrive here.
    case SM_MASK_REFRESH: Refresh(); break;
    default: break;
  }
  return CMessageSprite::OnNotify(msg);
}
