/*
 * Shows a scrolling grid of captioned pictures that mouse and keys can scroll, select in and
 * activate. Relayout gives each item a target cell; Draw moves the items toward their targets,
 * steps the hover fades and repaints the flagged items, or all of them when m_fullRedraw is set.
 * Input handlers change the scroll position, the hot item or the selection and set those flags
 * instead of drawing. Items and layout numbers are shared under m_lock; where the thumbnail
 * loaders' locks are needed too, they are taken after it. A change of m_scrollY is followed by
 * UpdateScrollBar, which brings it into range.
 */
#include "ui/controls/ListSprite.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/KeyCodes.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "ui/host/ButtonWindow.h"
#include "ui/host/SpriteHost.h"
#include "ui/host/ThumbnailLoaderThreads.h"
#include "ui/skin/Draw.h"
#include "ui/skin/SkinRenderer.h"

namespace {

// Theme colours the grid draws with.
constexpr int kTextColor = 0;
constexpr int kOutlineColor = 3;
constexpr int kBackgroundColor = 5;

// The weights 3, 6 and 1 add up to 10, so white stays 255 and a pure green of 255 gives 153.
int GreyOf(uint32_t c) { return (3 * ColorR(c) + 6 * ColorG(c) + ColorB(c)) / 10; }

// The same weights on a stored pixel, whose bytes run blue, green, red.
int GreyOfPixel(const uint8_t* p) { return (3 * p[2] + 6 * p[1] + p[0]) / 10; }

// A point outside the picture takes the nearest edge pixel, so cells partly off the canvas can
// still be sampled. The picture must not be empty: there would be no valid range to clamp to.
const uint8_t* ClampedPixel(const ImageBGRA8& img, int32_t x, int32_t y) {
  return img.Pixel(std::clamp(x, 0, img.width - 1), std::clamp(y, 0, img.height - 1));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Items

CListItem::CListItem() = default;

// m_fallback is not released here: the item just points at it.
CListItem::~CListItem() {
  FreeImages();
  m_scaled.Free();
  m_caption.Free();
  m_picture.Free();
}

// Releases the extra pictures alone; the item's own picture, its scaled copy and its caption stay.
void CListItem::FreeImages() {
  for (ImageBGRA8* p : m_extraPictures) {
    if (!p) continue;
    p->Free();
    delete p;
  }
  m_extraPictures.clear();
}

// To be called after m_picture changes. Without dropping the scaled copy, DrawScaled would go on
// returning the old picture, as it checks the size and nothing else.
void CListItem::PictureReplaced() {
  m_scaled.Free();
  m_needsRedraw = 1;
  m_clearCell = 1;
}

// Both are made again by PrepareItem when the item is next drawn on the canvas, so this costs time
// but loses nothing.
void CListItem::FreeCachedPictures() {
  m_scaled.Free();
  m_caption.Free();
}

// The item's own picture goes before the fallback. The pointer is borrowed, and null means there
// is nothing to show.
const ImageBGRA8* CListItem::SourcePicture() const {
  if (!m_picture.IsEmpty()) return &m_picture;
  if (m_fallback && !m_fallback->IsEmpty()) return m_fallback;
  return nullptr;
}

// |size| is the wanted longer side, and a picture that is smaller is not enlarged. The result
// belongs to the item and holds until the next rescale or release. Null comes back for a size of 0
// or less, without a source, or when scaling fails.
const ImageBGRA8* CListItem::DrawScaled(int32_t size, int crop) {
  if (size <= 0) return nullptr;
  if (!m_scaled.IsEmpty() && std::max(m_scaled.width, m_scaled.height) == size) return &m_scaled;
  // The source is read with the loaders' locks held until the return; a hit in the cached copy
  // above does without them.
  ThumbnailLoaderLocks loaders;
  const ImageBGRA8* source = SourcePicture();
  if (!source) return nullptr;
  // For 300 x 200 and size 100 with |crop|, the square runs from x 50 to 250 over the full height
  // and becomes 100 x 100. For 300 x 80 the size is not below the shorter side, so the whole
  // picture is fitted to 100 x 26.
  const int32_t w = source->width, h = source->height;
  const int32_t longer = std::max(w, h), shorter = std::min(w, h);
  ImageBGRA8 scaled;
  int ok;
  if (size >= longer) {
    ok = scaled.CopyFrom(source);
  } else if (crop && size < shorter) {
    // The centred square of the shorter side fills the cell.
    const ImageRect square{(w - shorter) / 2, (h - shorter) / 2, (w - shorter) / 2 + shorter,
                           (h - shorter) / 2 + shorter};
    ok = source->ResampleTo(&scaled, size, size, 2, &square);
  } else {
    // The 64-bit product cannot overflow for large pictures, and the minimum of 1 keeps a very
    // thin picture from shrinking to nothing.
    const int32_t sw = w >= h ? size : std::max(1, (int32_t)((int64_t)w * size / h));
    const int32_t sh = w >= h ? std::max(1, (int32_t)((int64_t)h * size / w)) : size;
    ok = source->ResampleTo(&scaled, sw, sh, 2);
  }
  if (!ok) {
    scaled.Free();
    return nullptr;
  }
  // The fallback gets no rim, which tells it apart from the item's own picture.
  if (source == &m_picture) {
    // A light rim sets real pictures off from the ground.
    const auto lighten = [&](int32_t x, int32_t y) {
      uint8_t* p = scaled.Pixel(x, y);
      // Moves a channel a quarter of the way to white: 0 becomes 64, 100 becomes 139, and 255
      // stays 255, so the byte cannot overflow.
      for (int c = 0; c < 3; c++) p[c] = (uint8_t)((3 * p[c] + 256) >> 2);
    };
    for (int32_t x = 0; x < scaled.width; x++) {
      lighten(x, 0);
      if (scaled.height > 1) lighten(x, scaled.height - 1);
    }
    // Starts at 1 and stops before the last row because the corners were lightened above; a second
    // pass would leave them brighter. The size tests do the same for pictures one pixel high or
    // wide.
    for (int32_t y = 1; y + 1 < scaled.height; y++) {
      lighten(0, y);
      if (scaled.width > 1) lighten(scaled.width - 1, y);
    }
  }
  // The earlier copy is released here, once its successor is complete.
  m_scaled.Free();
  m_scaled = scaled;
  return &m_scaled;
}

// ---------------------------------------------------------------------------------------
// Life

CListSprite::CListSprite() {
  // The grid is never dimmed: pictures show at their own strength.
  m_restAlpha = 255;
  m_hoverAlpha = 255;
  m_alpha = 255;
  m_scrollBar.m_restAlpha = 100;
  m_scrollBar.m_hoverAlpha = 255;
}

void CListSprite::DetachFromParentNow() {
  if (CSprite* p = Parent()) p->RemoveChild(this);
}

// Leaves the parent first, so that it no longer lists this sprite while the items are deleted.
CListSprite::~CListSprite() {
  DetachFromParentNow();
  {
    platform::CriticalLock g(m_lock);
    ThumbnailLoaderLocks loaders;
    DeleteItems();
  }
  m_selectionFrame.Free();
  m_hoverFrame.Free();
}

// The bar starts hidden and UpdateScrollBar shows it once the content is taller than the view. The
// height of 100 is provisional: SetBounds gives the bar the list's height.
int CListSprite::OnCreate() {
  if (!m_scrollBar.Create(this, m_renderWindow, kListScrollBarId, RECT{0, 0, kListScrollBarWidth, 100}, 2)) return 0;
  m_scrollBar.ShowSprite(0);
  AddChild(&m_scrollBar);
  return 1;
}

// The caller holds m_lock and the loaders' locks, since both the drawing and the loaders may be
// using the items.
void CListSprite::DeleteItems() {
  for (CListItem* item : m_items) {
    item->FreeImages();
    delete item;
  }
  m_items.clear();
}

// With flag 0 it just empties the list and the sprite lives on, which RemoveAllItems relies on;
// any other flag also runs the base class's destruction.
void CListSprite::Destroy(int flag) {
  {
    platform::CriticalLock g(m_lock);
    ThumbnailLoaderLocks loaders;
    DeleteItems();
  }
  m_hotItem = -1;
  if (flag) CMoveOverSprite::Destroy(flag);
}

void CListSprite::RemoveAllItems() {
  if (ItemCount() > 0) {
    // Destroy takes the same locks again on this thread, so both must allow being entered twice.
    platform::CriticalLock g(m_lock);
    ThumbnailLoaderLocks loaders;
    Destroy(0);
  }
  {
    platform::CriticalLock g(m_lock);
    m_contentHeight = 0;
  }
  m_hotItem = -1;
  m_fullRedraw = 1;
  // Reset before UpdateScrollBar, which then finds no content and hides the bar.
  m_scrollY = 0;
  UpdateScrollBar();
}

CListItem* CListSprite::CreateItem() { return new (std::nothrow) CListItem(); }

// Copies the picture and cuts the name to the item's buffer. Returns the new index, or -1 when
// memory runs out, with nothing added. No cell is assigned here: the item gets its place from a
// later Relayout or SortItems, so many can be added before one layout.
int32_t CListSprite::AddItem(const char16_t* name, const ImageBGRA8* picture, int32_t data) {
  CListItem* item = CreateItem();
  if (!item) return -1;
  CopyStringCut(item->m_name, CListItem::kNameUnits, name ? name : u"");
  if (picture && !picture->IsEmpty() && !item->m_picture.CopyFrom(picture)) {
    delete item;
    return -1;
  }
  item->m_data = data;
  platform::CriticalLock g(m_lock);
  try {
    m_items.push_back(item);
  } catch (const std::bad_alloc&) {
    delete item;
    return -1;
  }
  return (int32_t)m_items.size() - 1;
}

int32_t CListSprite::ItemCount() {
  platform::CriticalLock g(m_lock);
  return (int32_t)m_items.size();
}

// The lock ends with the call, so the pointer is good just as long as nobody removes the item.
CListItem* CListSprite::Item(int32_t index) {
  platform::CriticalLock g(m_lock);
  return index >= 0 && index < (int32_t)m_items.size() ? m_items[(size_t)index] : nullptr;
}

int32_t CListSprite::IndexOf(const CListItem* item) {
  platform::CriticalLock g(m_lock);
  for (size_t i = 0; i < m_items.size(); i++)
    if (m_items[i] == item) return (int32_t)i;
  return -1;
}

// The longer side of a picture in each mode; it has to fit the cells set in Relayout, such as 100
// in a cell of 110 x 130.
int32_t CListSprite::PictureSize() const {
  switch (m_viewMode.load()) {
    case kListViewDetails: return 50;
    case kListViewBigThumbnails: return 200;
    default: return 100;
  }
}

// Nothing is sent to a parent that does not take messages. The index is widened with its sign, so
// -1 for "no item" arrives as -1 when read back as signed.
void CListSprite::NotifyParent(int32_t id, int32_t index, CListItem* item) {
  CSprite* parent = Parent();
  if (parent && (parent->m_kind & SPRITE_KIND_MESSAGE))
    PostSpriteMessage(parent, id, (uint64_t)(int64_t)index, (int64_t)(intptr_t)item, this);
}

int CListSprite::KeyHeld(uint32_t vk) {
  CWindowHost* window = WindowHostOf(this);
  return window && window->IsKeyPressed(vk) ? 1 : 0;
}

// Gives 0 to 9. The value is taken from the upper half of the state because the low bits of such a
// generator repeat after short cycles. AnimateLayout uses it to vary the speed of the items.
int32_t CListSprite::NextRandom() {
  m_randomState = m_randomState * 1664525u + 1013904223u;
  return (int32_t)((m_randomState >> 16) % 10);
}

// ---------------------------------------------------------------------------------------
// Layout

void CListSprite::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
  // The base class stores the new size first, because the layout below reads the width and the
  // view height. Scrolling goes back to the top.
  CSprite::SetBounds(x, y, width, height);
  m_scrollBar.SetBounds(width - kListScrollBarWidth, 0, kListScrollBarWidth, height);
  m_scrollY = 0;
  Relayout(0);
}

// Sets the target cells. With |snap| the items are there at once; without it they keep their
// current place and AnimateLayout brings them over. Must run after a change of the items, the mode
// or the width.
void CListSprite::Relayout(int snap) {
  {
    platform::CriticalLock g(m_lock);
    switch (m_viewMode.load()) {
      case kListViewDetails: m_cellWidth = 240, m_cellHeight = 60; break;
      case kListViewThumbnails: m_cellWidth = 110, m_cellHeight = 130; break;
      case kListViewBigThumbnails: m_cellWidth = 210, m_cellHeight = 230; break;
      default:
        // Another mode keeps the last cells; one never laid out takes the thumbnails' cells.
        if (m_cellWidth <= 0 || m_cellHeight <= 0) m_cellWidth = 110, m_cellHeight = 130;
        break;
    }
    // The 10 extra units let the last column overhang a little: a width of 540 with cells of 110
    // gives 550 / 110 = 5 columns instead of 4. A list narrower than a cell still gets one column,
    // which keeps the divisions below valid.
    m_columns = std::max(1, (Width() + 10) / m_cellWidth);
    const int32_t n = (int32_t)m_items.size();
    // Rounds the rows up: 7 items in 3 columns make (7 + 2) / 3 = 3 rows, with cells of 130 a
    // height of 390. Item 7 of a longer list would go to column 1, row 2.
    m_contentHeight = (n + m_columns - 1) / m_columns * m_cellHeight;
    for (int32_t i = 0; i < n; i++) {
      CListItem* item = m_items[(size_t)i];
      item->m_targetX = m_cellWidth * (i % m_columns);
      item->m_targetY = m_cellHeight * (i / m_columns);
      item->m_cellWidth = m_cellWidth;
      item->m_cellHeight = m_cellHeight;
      if (snap) {
        item->m_x = item->m_targetX;
        item->m_y = item->m_targetY;
      }
    }
    // Makes EnsureFramePictures build the frame again, with the current cell size and accent
    // colour.
    m_selectionFrame.Free();
  }
  UpdateScrollBar();
}

// Indices kept from before the sort may now mean other items. Items with equal names can end up in
// either order, as the sort is not stable.
void CListSprite::SortItems() {
  {
    platform::CriticalLock g(m_lock);
    std::sort(m_items.begin(), m_items.end(), [](const CListItem* a, const CListItem* b) {
      return platform::CompareNoCase(a->m_name, b->m_name) < 0;
    });
  }
  Relayout(1);
  m_fullRedraw = 1;
}

void CListSprite::SetViewMode(int32_t mode) {
  m_viewMode = mode;
  Relayout(0);
  {
    platform::CriticalLock g(m_lock);
    // Picture size, caption width and text size depend on the mode, so the cached pictures no
    // longer fit.
    for (CListItem* item : m_items) item->FreeCachedPictures();
  }
  m_scrollY = 0;
  UpdateScrollBar();
  m_fullRedraw = 1;
}

// The largest scroll position: a content of 390 in a view of 300 gives 90, and content that fits
// gives 0.
int32_t CListSprite::MaxScroll() const {
  platform::CriticalLock g(m_lock);
  return std::max(0, m_contentHeight - ViewHeight());
}

// Brings m_scrollY back into range and shows, updates or hides the bar. Callers may store an
// unchecked position first, as the drag in OnMouseMove does.
void CListSprite::UpdateScrollBar() {
  int32_t content;
  {
    platform::CriticalLock g(m_lock);
    content = m_contentHeight;
  }
  const int32_t view = ViewHeight();
  m_scrollY = std::clamp(m_scrollY.load(), 0, std::max(0, content - view));
  if (content > view) {
    m_scrollBar.m_minimum = 0;
    m_scrollBar.m_maximum = content;
    m_scrollBar.m_page = view;
    m_scrollBar.m_position = m_scrollY.load();
    m_scrollBar.m_fullRedraw = 1;
    m_scrollBar.ShowSprite(1);
  } else if (m_scrollBar.m_visible.load()) {
    m_scrollBar.ShowSprite(0);
    // The strip the bar covered has to be shown again, so it is invalidated once at the moment of
    // hiding.
    InvalidateRect(m_scrollBar.Bounds(), 1);
    m_scrollBar.FreeCanvas();
  }
}

// Scrolls by the least amount that shows the whole cell: a cell from 260 to 390 in a view of 300
// at position 0 moves it to 90. It goes by the target position, so an item still gliding is shown
// where it will end.
void CListSprite::EnsureVisible(int32_t index) {
  int32_t top, cellHeight;
  {
    platform::CriticalLock g(m_lock);
    if (index < 0 || index >= (int32_t)m_items.size()) return;
    top = m_items[(size_t)index]->m_targetY;
    cellHeight = m_cellHeight;
  }
  const int32_t view = ViewHeight(), old = m_scrollY.load();
  int32_t y = old;
  if (top < old) y = top;
  else if (top + cellHeight > old + view) y = top + cellHeight - view;
  if (y == old) return;
  m_scrollY = std::clamp(y, 0, MaxScroll());
  m_fullRedraw = 1;
  UpdateScrollBar();
}

// Tests the current positions, not the targets, so a moving item is hit where it is drawn. Each
// cell is reduced by 5 units on every side; a point in the gaps between cells gives -1.
int32_t CListSprite::HitTest(POINT pt) {
  const int32_t sx = m_scrollX.load(), sy = m_scrollY.load();
  platform::CriticalLock g(m_lock);
  for (size_t i = 0; i < m_items.size(); i++) {
    const CListItem* item = m_items[i];
    const int32_t left = item->m_x - sx + 5, top = item->m_y - sy + 5;
    const int32_t right = item->m_x - sx + item->m_cellWidth - 5, bottom = item->m_y - sy + item->m_cellHeight - 5;
    if (pt.x >= left && pt.x < right && pt.y >= top && pt.y < bottom) return (int32_t)i;
  }
  return -1;
}

// ---------------------------------------------------------------------------------------
// Selection

void CListSprite::SelectItem(int32_t index, int32_t mode) {
  // A list with single selection turns range and toggle into a plain click here, so callers need
  // not check.
  if (!m_multipleSelection.load()) mode = kSelectSingle;
  CListItem* item = nullptr;
  {
    platform::CriticalLock g(m_lock);
    const int32_t n = (int32_t)m_items.size();
    if (index >= 0 && index < n) item = m_items[(size_t)index];
    // The range runs from the first selected item before |index| up to it: with 2 selected, 5
    // selects 2 to 5. If none is selected before it, the range runs forward and stops short of the
    // next selected one: with 8 selected, 5 selects 5 to 7. With nothing selected it is the item
    // alone. Nothing is deselected.
    if (mode == kSelectRange && item) {
      int32_t first = -1;
      for (int32_t i = 0; i < index; i++)
        if (m_items[(size_t)i]->m_selected) {
          first = i;
          break;
        }
      int32_t from = first, to = index;  // inclusive
      if (first < 0) {
        from = index;
        to = index;
        for (int32_t i = index + 1; i < n; i++) {
          if (m_items[(size_t)i]->m_selected) {
            to = i - 1;
            break;
          }
        }
      }
      for (int32_t i = from; i <= to; i++) {
        m_items[(size_t)i]->m_selected = 1;
        m_items[(size_t)i]->m_needsRedraw = 1;
      }
    } else if (mode == kSelectToggle && item) {
      item->m_selected = !item->m_selected;
      item->m_needsRedraw = 1;
    } else if (mode == kSelectSingle) {
      // A plain click on a selected item leaves the whole selection as it is and sends no message.
      // A click on no item clears the selection.
      if (item && item->m_selected) return;
      for (CListItem* it : m_items) it->m_selected = 0;
      if (item) item->m_selected = 1;
      m_fullRedraw = 1;
    }
  }
  // Sent after the lock is released. A click beside the items reports -1 and null in every mode.
  NotifyParent(SM_ITEM_CLICKED, item ? index : -1, item);
}

// An item counts as inside when its centre lies in the band. The band is in view coordinates,
// hence the subtracted scroll. The selection is replaced, not extended: items the band has left
// are deselected again.
void CListSprite::SelectInBand() {
  const int32_t sx = m_scrollX.load(), sy = m_scrollY.load();
  platform::CriticalLock g(m_lock);
  for (CListItem* item : m_items) {
    const int32_t cx = item->m_x - sx + item->m_cellWidth / 2, cy = item->m_y - sy + item->m_cellHeight / 2;
    const int32_t inside = cx >= m_band.left && cx < m_band.right && cy >= m_band.top && cy < m_band.bottom;
    if (item->m_selected != inside) {
      item->m_selected = inside;
      item->m_needsRedraw = 1;
    }
  }
  // The band itself is painted only in a full pass, so it needs one even when no item changed.
  m_fullRedraw = 1;
}

int32_t CListSprite::GetFirstSelected() {
  platform::CriticalLock g(m_lock);
  for (size_t i = 0; i < m_items.size(); i++)
    if (m_items[i]->m_selected) return (int32_t)i;
  return -1;
}

// Start with null and pass each result back in to walk the selection in list order. An item that
// is no longer in the list starts the walk from the front again.
CListItem* CListSprite::GetNextSelected(CListItem* item) {
  platform::CriticalLock g(m_lock);
  size_t start = 0;
  if (item) {
    for (size_t i = 0; i < m_items.size(); i++)
      if (m_items[i] == item) {
        start = i + 1;
        break;
      }
  }
  for (size_t i = start; i < m_items.size(); i++)
    if (m_items[i]->m_selected) return m_items[i];
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Drawing (render thread, under the lock)

void CListSprite::ClearBackground() {
  // The alpha is forced to full, so the canvas stays opaque whatever the theme colour holds.
  const uint32_t bg = GetSkinRenderer().ThemeColor(kBackgroundColor) | 0xFF000000u;
  uint32_t* p = reinterpret_cast<uint32_t*>(m_canvas.data);
  std::fill(p, p + m_canvas.pixelCount, bg);
}

// Moves the items one step and returns how many are still on their way or have just arrived. With
// the animation off they are placed at once and not counted.
int CListSprite::AnimateLayout() {
  const int32_t sx = m_scrollX.load(), sy = m_scrollY.load();
  int moved = 0;
  for (CListItem* item : m_items) {
    if (item->m_x == item->m_targetX && item->m_y == item->m_targetY) continue;
    if (!m_animateLayout.load()) {
      item->m_x = item->m_targetX;
      item->m_y = item->m_targetY;
      continue;
    }
    // The place the item leaves must be refreshed too, unless it never had one.
    if (item->m_x != kListNotPlaced)
      InvalidateRect(RECT{item->m_x - sx, item->m_y - sy, item->m_x - sx + item->m_cellWidth,
                          item->m_y - sy + item->m_cellHeight},
                     1);
    const int32_t dx = item->m_targetX - item->m_x, dy = item->m_targetY - item->m_y;
    // Ends the glide when either distance is under 3. Integer division could otherwise stall just
    // short of the target: at 98 with target 100 and r = 9, (12 * 98 + 8 * 100) / 20 is 98 again.
    if (std::abs(dx) < 3 || std::abs(dy) < 3) {
      item->m_x = item->m_targetX;
      item->m_y = item->m_targetY;
    } else {
      // The step covers between 8/20 and 8/11 of the rest. From 0 to 100 that is 72 for r = 0 and
      // 40 for r = 9, so the items do not move in lockstep.
      const int32_t r = NextRandom();
      item->m_x = ((r + 3) * item->m_x + 8 * item->m_targetX) / (r + 11);
      item->m_y = ((r + 3) * item->m_y + 8 * item->m_targetY) / (r + 11);
    }
    item->m_needsRedraw = 1;
    moved++;
  }
  return moved;
}

// The hot item's frame starts at 64 and grows by 14 a step up to kListHoverMax; the others halve,
// as 64, 32, 16 down to 0. Returns 1 while the value changes.
int CListSprite::StepHover(int32_t index) {
  if (index < 0 || index >= (int32_t)m_items.size()) return 0;
  CListItem* item = m_items[(size_t)index];
  const int32_t old = item->m_hoverAlpha;
  int32_t a = old;
  if (index == m_hotItem.load()) {
    if (a < kListHoverMax) {
      a = std::min(std::max(a + 14, 64), kListHoverMax);
      // Sent once, on the step that reaches the maximum. The message with 0 follows on the first
      // step down from there, so an item left earlier sends neither.
      if (a == kListHoverMax) PostSpriteMessage(this, SM_ITEM_HOVER, 1, (int64_t)(intptr_t)item, this);
    }
  } else {
    if (a == kListHoverMax) PostSpriteMessage(this, SM_ITEM_HOVER, 0, (int64_t)(intptr_t)item, this);
    a /= 2;
  }
  item->m_hoverAlpha = (uint8_t)a;
  // A selected item shows the selection frame instead of the hover frame, so its fade needs no
  // redraw.
  if (a != old && !item->m_selected) item->m_needsRedraw = 1;
  return a != old;
}

int CListSprite::AnimateHover() {
  int result = 0;
  for (int32_t i = 0; i < (int32_t)m_items.size(); i++) {
    StepHover(i);
    CListItem* item = m_items[(size_t)i];
    if (item->m_needsRedraw) {
      result = PrepareItem(i);
      // Cleared even when nothing was drawn, for example off the canvas; the next full pass flags
      // all items again.
      item->m_needsRedraw = 0;
    }
  }
  return result;
}

// Makes the two frames in cell size when missing or of another size. Returns 0 without cells or
// memory, and PrepareItem then stops.
int CListSprite::EnsureFramePictures() {
  const int32_t cw = m_cellWidth, ch = m_cellHeight;
  if (cw <= 0 || ch <= 0) return 0;
  if (m_hoverFrame.IsEmpty() || m_hoverFrame.width != cw || m_hoverFrame.height != ch) {
    m_hoverFrame.Free();
    if (!m_hoverFrame.Create(cw, ch)) return 0;
    // Starts fully transparent, so a skin without a frame picture gives an invisible frame, not
    // random pixels.
    std::memset(m_hoverFrame.data, 0, m_hoverFrame.byteSize);
    const ImageBGRA8& frame = GetSkinRenderer().roundFramePicture;
    if (!frame.IsEmpty()) StretchNineSlice(m_hoverFrame, frame);
    // The selection frame is a recoloured copy of this one and must be made anew with it.
    m_selectionFrame.Free();
  }
  if (m_selectionFrame.IsEmpty() || m_selectionFrame.width != cw || m_selectionFrame.height != ch) {
    if (!m_selectionFrame.CopyFrom(&m_hoverFrame)) {
      m_selectionFrame.Free();
      return 0;
    }
    // Of the copied frame just the alpha is kept, while the colour becomes the accent. An alpha of
    // 255 stays 255 in the two-pixel rim and drops to 72 inside.
    const uint32_t accent = GetSkinRenderer().ThemeColor(kThemeAccentColor);
    for (int32_t y = 0; y < ch; y++) {
      for (int32_t x = 0; x < cw; x++) {
        uint8_t* p = m_selectionFrame.Pixel(x, y);
        p[0] = ColorB(accent), p[1] = ColorG(accent), p[2] = ColorR(accent);
        // The skin's frame is a filled plate: inside its rim the accent stays faint, so the
        // light caption keeps its contrast on a selected cell.
        if (x >= 2 && y >= 2 && x < cw - 2 && y < ch - 2) p[3] = (uint8_t)(p[3] * 72 / 255);
      }
    }
  }
  return 1;
}

// Paints one cell from the ground up: ground, frame, picture, reflection, caption. Returns 1 when
// something was painted and 0 when the item is out of sight, has no place yet or a needed picture
// cannot be made.
int CListSprite::PrepareItem(int32_t index) {
  if (index < 0 || index >= (int32_t)m_items.size() || m_canvas.IsEmpty()) return 0;
  CListItem* item = m_items[(size_t)index];
  if (item->m_x == kListNotPlaced) return 0;
  const int32_t mode = m_viewMode.load();
  const int32_t sx = m_scrollX.load(), sy = m_scrollY.load();
  const RECT cell{item->m_x - sx, item->m_y - sy, item->m_x - sx + item->m_cellWidth,
                  item->m_y - sy + item->m_cellHeight};
  const int32_t cw = m_canvas.width, chh = m_canvas.height;
  item->m_visible = 1;
  if (cell.left >= cw || cell.top >= chh || cell.right < 0 || cell.bottom < 0) {
    // Items out of sight give back their scaled picture and caption, so a long list holds these
    // for little more than the visible cells.
    item->FreeCachedPictures();
    item->m_visible = 0;
    return 0;
  }
  // Rendered on first sight and kept. The cut mark is stored with it, because OnMouseMove shows
  // the full name as a tip for a cut caption.
  if (item->m_caption.IsEmpty()) {
    const int32_t width = item->m_cellWidth - m_captionMargin - 16;
    int cut = 0;
    if (!GetSkinRenderer().RenderTextLocked(item->m_name, &item->m_caption, nullptr,
                                            mode == kListViewBigThumbnails ? 14 : 13, std::max(1, width), &cut))
      return 0;
    item->m_captionCut = cut;
  }
  const uint32_t bg = GetSkinRenderer().ThemeColor(kBackgroundColor);
  if (item->m_clearCell) {
    // A replaced picture: the half-way fade would leave the old one showing around the new.
    const uint32_t solid = bg | 0xFF000000u;
    for (int32_t y = std::max<int32_t>(0, cell.top); y < std::min(chh, (int32_t)cell.bottom); y++) {
      uint32_t* row = reinterpret_cast<uint32_t*>(m_canvas.Row(y));
      for (int32_t x = std::max<int32_t>(0, cell.left); x < std::min(cw, (int32_t)cell.right); x++) row[x] = solid;
    }
    item->m_clearCell = 0;
  }
  // Mixes the ground in by half instead of replacing what is there, so a fading hover frame dies
  // away over several steps.
  FillRectAlpha(m_canvas, cell, bg, 128);

  if (!EnsureFramePictures()) return 0;
  if (item->m_selected) BlendImage(m_canvas, m_selectionFrame, cell.left, cell.top, 0, nullptr, 255);
  else if (item->m_hoverAlpha > 0)
    BlendImage(m_canvas, m_hoverFrame, cell.left, cell.top, 0, nullptr, item->m_hoverAlpha);

  const ImageBGRA8* picture = item->DrawScaled(PictureSize(), mode != kListViewBigThumbnails);
  // Without a picture the cell ends here, with its ground and frame.
  if (!picture) {
    InvalidateRect(cell, 1);
    return 1;
  }
  int32_t px, py;
  // The details view centres the picture in a column of 50 that begins 4 units in: a width of 30
  // lands at 14. The other views centre it in the cell with its lower edge 20 above the bottom, so
  // 100 x 100 in a cell of 110 x 130 lies at 5, 10.
  if (mode == kListViewDetails) {
    px = cell.left + (50 - picture->width) / 2 + 4;
    py = cell.top + (item->m_cellHeight - picture->height) / 2;
  } else {
    px = cell.left + (item->m_cellWidth - picture->width) / 2;
    py = cell.bottom - 20 - picture->height;
  }
  const RECT pictureRect{px, py, px + picture->width, py + picture->height};
  const int32_t opacity = item->m_selected ? 255 : 200;
  // A picture drawn at 200 lets a part of what lies below show through. The solid ground keeps the
  // frame and the previous picture from being that part.
  if (opacity < 255) {
    const uint32_t solid = bg | 0xFF000000u;
    for (int32_t y = std::max<int32_t>(0, py); y < std::min(chh, (int32_t)pictureRect.bottom); y++) {
      uint32_t* row = reinterpret_cast<uint32_t*>(m_canvas.Row(y));
      for (int32_t x = std::max<int32_t>(0, px); x < std::min(cw, (int32_t)pictureRect.right); x++) row[x] = solid;
    }
  }
  BlendImage(m_canvas, *picture, px, py, 0, nullptr, opacity);

  if (mode != kListViewDetails) {
    // A mirrored reflection fades out below the picture.
    const uint8_t* bgp = ClampedPixel(m_canvas, cell.left + 1, cell.bottom - 1);
    // Copied out because |bgp| points into the canvas that the loop below writes to.
    const uint8_t ground[3] = {bgp[0], bgp[1], bgp[2]};
    const int32_t x0 = std::max<int32_t>(0, cell.left + 3), x1 = std::min<int32_t>(cw - 1, cell.right - 4);
    for (int32_t k = 0; k < 15; k++) {
      // Row k below the line copies row k above it, so for k above 0 no source row has been
      // overwritten by the loop.
      const int32_t dy = cell.bottom - 20 + k, sy2 = cell.bottom - 20 - k;
      if (dy < 0 || dy >= chh || sy2 < 0 || sy2 >= chh) continue;
      // The strength falls from 160 of 256 to 11 over the 15 rows, reduced by the picture's own
      // opacity: unselected, it runs from 125 to 8.
      const int32_t a = (160 - (160 * k) / 15) * opacity / 255;
      const uint8_t* s = m_canvas.Row(sy2);
      uint8_t* d = m_canvas.Row(dy);
      for (int32_t x = x0; x <= x1; x++) {
        const uint8_t* sp = s + x * 4;
        uint8_t* dp = d + x * 4;
        for (int c = 0; c < 3; c++) dp[c] = (uint8_t)((sp[c] * a + ground[c] * (256 - a)) >> 8);
        dp[3] = 255;
      }
    }
  }
  // Comes last, because under a thumbnail the caption shares its rows with the reflection.
  DrawItemInfo(index, cell, pictureRect);
  InvalidateRect(cell, 1);
  return 1;
}

// Mixes the text grey with the ground to match the picture's opacity. With ground 20 and text 240
// an unselected item gets (56 * 20 + 200 * 240) >> 8 = 191, a selected one 239.
int CListSprite::CaptionGrey(const CListItem& item, const RECT& cell) {
  const int32_t o = item.m_selected ? 255 : 200;
  const uint8_t* bgp = ClampedPixel(m_canvas, cell.left + 1, cell.top + 1);
  const int text = GreyOf(GetSkinRenderer().ThemeColor(kTextColor));
  return ((256 - o) * GreyOfPixel(bgp) + o * text) >> 8;
}

void CListSprite::DrawCaption(const ImageBGRA8& caption, int32_t x, int32_t y, int32_t cellRight, int fits, int grey) {
  const int32_t cw = m_canvas.width, chh = m_canvas.height;
  if (fits) {
    // The clip limits the text to 16 rows and to the canvas; when nothing of that is left, the
    // call ends.
    RECT clip{std::max<int32_t>(0, x), std::max<int32_t>(0, y), cw, std::min(chh, y + 16)};
    if (clip.right <= clip.left || clip.bottom <= clip.top) return;
    BlendImageColored(m_canvas, caption, x, y, MakeColorWord((uint8_t)grey, (uint8_t)grey, (uint8_t)grey), &clip);
    return;
  }
  // Cut at the cell's end, followed by two dots.
  const int32_t end = std::min(cw, cellRight - 16);
  for (int32_t row = 0; row < caption.height; row++) {
    const int32_t dy = y + row;
    if (dy < 0 || dy >= chh) continue;
    const uint8_t* s = caption.Row(row);
    uint8_t* d = m_canvas.Row(dy);
    for (int32_t col = 0; col < caption.width; col++) {
      const int32_t dx = x + col;
      if (dx >= end) break;
      if (dx < 0) continue;
      // The caption's red byte serves as coverage: at 128 a channel of 0 moves halfway to the
      // grey, so 200 gives 100.
      const int cov = s[col * 4 + 2];
      if (!cov) continue;
      uint8_t* p = d + dx * 4;
      for (int c = 0; c < 3; c++) p[c] = (uint8_t)(p[c] + (grey - p[c]) * cov / 256);
      p[3] = 255;
    }
  }
  const int32_t last = y + caption.height - 1;
  if (last >= 0 && last < chh) {
    // The dots stand on the caption's last row, 14 and 10 units before the cell's end, and so
    // clear of the text, which stops at 16.
    for (int32_t dx : {cellRight - 14, cellRight - 10}) {
      if (dx < 0 || dx >= cw) continue;
      uint8_t* p = m_canvas.Pixel(dx, last);
      p[0] = p[1] = p[2] = (uint8_t)grey;
      p[3] = 255;
    }
  }
}

void CListSprite::DrawItemInfo(int32_t index, const RECT& cell, const RECT&) {
  if (index < 0 || index >= (int32_t)m_items.size()) return;
  const CListItem& item = *m_items[(size_t)index];
  if (item.m_caption.IsEmpty()) return;
  const int grey = CaptionGrey(item, cell);
  const ImageBGRA8& caption = item.m_caption;
  if (m_viewMode.load() == kListViewDetails) {
    // Starts 58 units in, past the picture column that ends at 54.
    const int32_t x = cell.left + 58;
    DrawCaption(caption, x, cell.top + 2, cell.right, caption.width <= cell.right - 8 - x, grey);
    return;
  }
  int32_t x = cell.left + 8;
  const int32_t limit = cell.right - 8;
  // A cell of 110 leaves 94 units between the margins of 8. A caption of 60 fits and is centred at
  // 25; one of 120 starts at the margin and is cut.
  const int fits = caption.width <= limit - x;
  if (fits) x += (limit - x - caption.width) / 2;
  DrawCaption(caption, x, cell.bottom - caption.height - 4, cell.right, fits, grey);
}

int CListSprite::Draw(uint32_t) {
  const int moved = AnimateLayout();
  // A moving item crosses other cells, so repainting it alone would leave traces of it there.
  if (moved) m_fullRedraw = 1;
  const bool full = m_fullRedraw.load() != 0;
  int drawn = 0;
  if (full) {
    ClearBackground();
    if (m_cellWidth == 0 || m_items.empty()) {
      InvalidateRect(RECT{}, 1);
      return 1;
    }
    for (CListItem* item : m_items) item->m_needsRedraw = 1;
    InvalidateRect(RECT{}, 1);
    drawn = 1;
  }
  if (AnimateHover()) drawn = 1;
  // Painted after the items so that it lies over them, and in full passes alone: on an already
  // painted canvas the half-transparent fill would grow denser with each pass.
  if (full && m_pressState.load() != kListPressIdle && m_band.right > m_band.left && m_band.bottom > m_band.top) {
    SkinRenderer& skin = GetSkinRenderer();
    FillRectAlpha(m_canvas, m_band, skin.ThemeColor(kTextColor), 64);
    skin.DrawRectOutline(m_canvas, m_band, skin.ThemeColor(kOutlineColor), 10, 0);
  }
  return drawn;
}

// ---------------------------------------------------------------------------------------
// Scrolling

int CListSprite::OnNotify(const SpriteMessage& msg) {
  bool scrolled = true;
  switch (msg.id) {
    case SM_SCROLL_LINE_UP:
      m_scrollY = std::max(0, m_scrollY.load() - 4);
      break;
    case SM_SCROLL_LINE_DOWN:
      m_scrollY = std::min(MaxScroll(), m_scrollY.load() + 4);
      break;
    case SM_SCROLLED:
      // The bar has already moved, so the list follows its position; the line messages move the
      // list by 4 and the bar follows in UpdateScrollBar.
      m_scrollY = m_scrollBar.m_position.load();
      break;
    default:
      scrolled = false;
  }
  if (scrolled) {
    m_fullRedraw = 1;
    UpdateScrollBar();
  }
  return CMoveOverSprite::OnNotify(msg);
}

// A positive delta scrolls toward the top, one unit for one: position 200 with 120 gives 80.
// Ignored until the list has a canvas.
void CListSprite::OnMouseWheel(POINT, int16_t delta) {
  {
    platform::CriticalLock g(m_lock);
    if (m_canvas.IsEmpty()) return;
  }
  m_scrollY = std::clamp(m_scrollY.load() - delta, 0, MaxScroll());
  m_fullRedraw = 1;
  UpdateScrollBar();
}

// ---------------------------------------------------------------------------------------
// Mouse

bool CListSprite::OverScrollBar(POINT pt) {
  return m_scrollBar.m_visible.load() && PtInRect(m_scrollBar.Bounds(), pt);
}

// A press on the bar goes to the bar in its own coordinates. Elsewhere it just records where it
// began: whether it is a click, a scroll or a band is decided by the later moves and the release.
void CListSprite::OnLButtonDown(POINT pt, uint32_t flags) {
  CWindowHost* window = WindowHostOf(this);
  if (window) window->HideTip();
  if (OverScrollBar(pt)) {
    const RECT b = m_scrollBar.Bounds();
    m_scrollBar.OnLButtonDown(POINT{pt.x - b.left, pt.y - b.top}, flags);
    return;
  }
  m_pressState = kListPressHeld;
  m_pressPoint = pt;
  m_pressScrollY = m_scrollY.load();
  {
    platform::CriticalLock g(m_lock);
    m_band = RECT{0, 0, 0, 0};
  }
  ControlSetCapture(this);
  if (!(flags & MOUSE_FLAG_CAPTURED)) CMoveOverSprite::OnLButtonDown(pt, flags);
}

void CListSprite::OnMouseMove(POINT pt, uint32_t flags) {
  const int32_t state = m_pressState.load();
  // A press keeps the capture while the pointer is outside: a drag or band may leave the list.
  if (state == kListPressIdle) CMoveOverSprite::OnMouseMove(pt, flags);
  CWindowHost* window = WindowHostOf(this);
  if (state == kListPressHeld) {
    // A held press drags the content until the pointer is 50 units to the side, then becomes a
    // band for the rest of the press. Pressed at y 200 with position 100, moving to y 150 scrolls
    // to 150.
    if (std::abs(pt.x - m_pressPoint.x) < 50) {
      m_scrollY = m_pressScrollY + m_pressPoint.y - pt.y;
      UpdateScrollBar();
      m_fullRedraw = 1;
    } else {
      m_pressState = kListPressBand;
    }
  }
  // The state is read again, so the move that starts the band also draws and applies it.
  if (m_pressState.load() == kListPressBand) {
    {
      platform::CriticalLock g(m_lock);
      // The corners are ordered, so the band works in whichever direction it is dragged.
      m_band = RECT{std::min(m_pressPoint.x, pt.x), std::min(m_pressPoint.y, pt.y), std::max(m_pressPoint.x, pt.x),
                    std::max(m_pressPoint.y, pt.y)};
    }
    SelectInBand();
  }
  const bool inside = pt.x >= 0 && pt.y >= 0 && pt.x < Width() && pt.y < Height();
  if (!inside) {
    if (window) window->HideTip();
    return;
  }
  if (state == kListPressIdle && OverScrollBar(pt)) return;
  const int32_t hit = HitTest(pt);
  // The exchange gives the item the pointer left, so just the two affected items are flagged, and
  // a move within one item changes nothing.
  const int32_t old = m_hotItem.exchange(hit);
  if (old != hit) {
    platform::CriticalLock g(m_lock);
    for (int32_t i : {old, hit})
      if (i >= 0 && i < (int32_t)m_items.size()) m_items[(size_t)i]->m_needsRedraw = 1;
    if (hit >= 0 && hit < (int32_t)m_items.size() && window) {
      const CListItem* item = m_items[(size_t)hit];
      if (item->m_captionCut) {
        const POINT at = ClientToWindowPoint(POINT{item->m_x - m_scrollX.load(), item->m_y - m_scrollY.load() + item->m_cellHeight});
        window->ShowTip(at.x, at.y, item->m_name, 0, 0);
      } else {
        window->HideTip();
      }
    }
  }
  OnSetCursor(pt);
}

void CListSprite::OnLButtonUp(POINT pt, uint32_t flags) {
  const int32_t state = m_pressState.load();
  if (state == kListPressIdle && OverScrollBar(pt)) {
    const RECT b = m_scrollBar.Bounds();
    m_scrollBar.OnLButtonUp(POINT{pt.x - b.left, pt.y - b.top}, flags);
    return;
  }
  if (state != kListPressIdle) {
    // Up to 4 units of movement on both axes still count as a click; a longer drag or a band
    // leaves the selection as the moves made it.
    if (std::abs(pt.x - m_pressPoint.x) <= 4 && std::abs(pt.y - m_pressPoint.y) <= 4) {
      int32_t mode = kSelectSingle;
      if (flags & platform::MK_CONTROL) mode = m_multipleSelection.load() ? kSelectToggle : kSelectSingle;
      else if (flags & platform::MK_SHIFT) mode = kSelectRange;
      // A release beside the items passes -1, which clears the selection in single mode.
      SelectItem(HitTest(pt), mode);
    }
    ControlReleaseCapture(this);
    OnCaptureLost();
  }
  if (!(flags & MOUSE_FLAG_CAPTURED)) CMoveOverSprite::OnLButtonUp(pt, flags);
}

// Ends the press whoever took the capture. A repeated call finds the idle state and asks for no
// further redraw. What the band selected stays selected; the full pass just removes the band.
void CListSprite::OnCaptureLost() {
  const bool band = m_pressState.exchange(kListPressIdle) == kListPressBand;
  {
    platform::CriticalLock g(m_lock);
    m_band = RECT{0, 0, 0, 0};
  }
  if (band) m_fullRedraw = 1;
  CMoveOverSprite::OnCaptureLost();
}

void CListSprite::OnLButtonDblClk(POINT pt, uint32_t flags) {
  if (!ChildFromPoint(pt) && !OverScrollBar(pt)) {
    const int32_t hit = HitTest(pt);
    // A double click beside the items is reported too, with -1 and null. One on a child or the bar
    // is not.
    NotifyParent(SM_ITEM_ACTIVATED, hit, Item(hit));
  }
  if (!(flags & MOUSE_FLAG_CAPTURED)) CMoveOverSprite::OnLButtonDblClk(pt, flags);
}

// ---------------------------------------------------------------------------------------
// Keys

void CListSprite::OnKeyDown(uint32_t vk, int32_t, uint32_t) {
  const int32_t n = ItemCount();
  if (n == 0) return;
  // Control goes before Shift when both are held.
  const int32_t mode = KeyHeld(platform::VK_CONTROL) ? kSelectToggle : KeyHeld(platform::VK_SHIFT) ? kSelectRange
                                                                                                   : kSelectSingle;
  const int32_t hot = m_hotItem.load();
  // These keys act on the hot item. The arrow and page keys below move the hot item without
  // selecting, so a selection by keyboard takes both.
  if (vk == platform::VK_RETURN || vk == platform::VK_SPACE) {
    if (hot < 0 || hot >= n) return;
    SelectItem(hot, mode);
    if (vk == platform::VK_RETURN && mode == kSelectSingle) NotifyParent(SM_ITEM_ACTIVATED, hot, Item(hot));
    return;
  }
  int32_t columns, page;
  {
    platform::CriticalLock g(m_lock);
    columns = std::max(1, m_columns);
    // A page counts items, not rows: 5 columns in a view of 390 with cells of 130 make 15.
    page = m_cellHeight > 0 ? columns * ViewHeight() / m_cellHeight : columns;
  }
  int32_t next;
  switch (vk) {
    // Without a hot item the backward keys begin at the last item and the forward keys at the
    // first. Otherwise the target is held between 0 and n - 1.
    case platform::VK_LEFT: next = hot < 0 ? n - 1 : std::max(0, hot - 1); break;
    case platform::VK_UP: next = hot < 0 ? n - 1 : std::max(0, hot - columns); break;
    case platform::VK_PRIOR: next = hot < 0 ? n - 1 : std::max(0, hot - page); break;
    case platform::VK_RIGHT: next = hot < 0 ? 0 : std::min(n - 1, hot + 1); break;
    case platform::VK_DOWN: next = hot < 0 ? 0 : std::min(n - 1, hot + columns); break;
    case platform::VK_NEXT: next = hot < 0 ? 0 : std::min(n - 1, hot + page); break;
    case platform::VK_HOME:
      if (hot == 0) return;
      next = 0;
      break;
    case platform::VK_END:
      if (hot == n - 1) return;
      next = n - 1;
      break;
    default: return;
  }
  m_hotItem = next;
  EnsureVisible(next);
  // Set here as well, because EnsureVisible returns early for an item already in view, and the
  // hover frame still has to move.
  m_fullRedraw = 1;
}
