/*
 * Turns left presses into aligned cloning in three states held by two points: no source, source
 * chosen, offset fixed. OnButtonDown moves from one state to the next and lets the base tool start
 * a stroke only once an offset has been worked out. DrawOverlay shows the current state, and
 * ApplyDab blends the pixels found at the offset into the painted layer. The points are written
 * under the view's lock, and a right click or a new activation returns to the first state.
 */
#include "editor/CloneTool.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "app/AppResources.h"
#include "core/HistoryJournal.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "editor/EditView.h"
#include "platform/Parallel.h"
#include "ui/skin/Draw.h"

namespace {
constexpr uint32_t kRingColor = 0xFFE6E6E6;

// The view-area point of an image point, by the view's rule back.
POINT ToAreaPoint(const CSEditView* view, POINT image) {
  const RECT pic = view->PictureRect();
  const double zoom = view->m_zoom > 0 ? view->m_zoom : 1.0;
  // With zoom 2, visible left 100, picture left 30 and area left 10, image x 110 becomes 20 + 30 -
  // 10 = 40.
  return POINT{(int32_t)((image.x - view->m_visible.left) * zoom + 0.5) + pic.left - view->m_area.left,
               (int32_t)((image.y - view->m_visible.top) * zoom + 0.5) + pic.top - view->m_area.top};
}

void Ring(ImageBGRA8& canvas, POINT at) {
  // Eight pixels before the point and nine after it make a 17 pixel box centred on it, the right
  // and bottom edges being exclusive.
  RECT r{at.x - 8, at.y - 8, at.x + 9, at.y + 9};
  POINT pen{0, 0};
  DrawEllipse(canvas, pen, r, kRingColor);
}
}  // namespace

int CCameraTool::Activate() {
  // The base goes first: if it refuses, the earlier source and offset stay as they were.
  if (!CPaintTool::Activate()) return 0;
  std::lock_guard<std::recursive_mutex> g(m_view->m_lock);
  m_offset = POINT{0, 0};
  m_source = POINT{-1, -1};
  return 1;
}

int CCameraTool::OnButtonDown(int isLeft, POINT point, uint32_t flags) {
  if (!m_view) return 1;
  if (!isLeft) {
    {
      std::lock_guard<std::recursive_mutex> g(m_view->m_lock);
      m_offset = POINT{0, 0};
      m_source = POINT{-1, -1};
    }
    RequestOverlayRedraw();
    return 1;
  }
  // A zero offset means this press either picks the source or fixes the offset; later strokes skip
  // the block and keep the same offset.
  if (m_offset.x == 0 && m_offset.y == 0) {
    const POINT p = MapToolPoint(m_view, point).image;
    if (m_source.x == -1 && m_source.y == -1) {
      {
        std::lock_guard<std::recursive_mutex> g(m_view->m_lock);
        m_source = p;
      }
      RequestOverlayRedraw();
      // Returning before the base call keeps the picking click from painting.
      return 1;
    }
    std::lock_guard<std::recursive_mutex> g(m_view->m_lock);
    // Source (100, 50) and press (130, 70) give (-30, -20), which is added to a destination to
    // find its source.
    m_offset = POINT{m_source.x - p.x, m_source.y - p.y};
  }
  return CPaintTool::OnButtonDown(isLeft, point, flags);
}

int CCameraTool::OnMouseMove(int leftHeld, POINT previousPoint, POINT point) {
  if (m_view) {
    std::lock_guard<std::recursive_mutex> g(m_view->m_lock);
    // Stored before the base handles the move, so an overlay drawn from then on uses the new
    // position.
    m_pointer = point;
  }
  return CPaintTool::OnMouseMove(leftHeld, previousPoint, point);
}

int CCameraTool::DrawOverlay(ImageBGRA8& canvas, uint32_t tick) {
  const bool fixed = m_offset.x != 0 || m_offset.y != 0;
  const bool chosen = m_source.x != -1 || m_source.y != -1;
  if (!fixed && !chosen) {
    std::memset(canvas.data, 0, canvas.byteSize);
    return 1;
  }
  if (fixed) {
    CPaintTool::DrawOverlay(canvas, tick);
    if (!m_view) return 1;
    const POINT under = MapToolPoint(m_view, m_pointer).image;
    // The offset is in image pixels, so the pointer is mapped to the image, shifted there and
    // mapped back; adding it to the area point would be wrong at any zoom but 1.
    Ring(canvas, ToAreaPoint(m_view, POINT{under.x + m_offset.x, under.y + m_offset.y}));
    return 1;
  }
  std::memset(canvas.data, 0, canvas.byteSize);
  if (!m_view) return 1;
  const POINT source = ToAreaPoint(m_view, m_source);
  Ring(canvas, source);
  POINT pen = source;
  DrawLineAA(canvas, pen, m_pointer.x, m_pointer.y, kRingColor, 10, 0, 255);
  return 1;
}

void CCameraTool::ApplyDab() {
  CQWLayer* layer = PaintedLayer();
  CQWDoc* doc = Document();
  if (!layer || !doc) return;
  ImageBGRA16& px = layer->pixels;
  const ImageBGRA16& backup = m_backup;
  // Destination and backup are read with the same layer coordinates, so their sizes must agree.
  if (px.width != backup.width || px.height != backup.height || px.IsEmpty()) return;
  const int32_t half = m_brush.tip.width / 2;
  const ImageRect area{std::max(0, m_segmentRect.left - half), std::max(0, m_segmentRect.top - half),
                       std::min(m_coverage.width, m_segmentRect.right + half),
                       std::min(m_coverage.height, m_segmentRect.bottom + half)};
  const int32_t lx0 = layer->x, ly0 = layer->y;
  // Coverage is indexed in image coordinates and pixels in layer coordinates. A layer at x 10 with
  // an area from 0 to 50 leaves 10 to 50, which are layer columns 0 to 39.
  const int32_t x0 = std::max(area.left, lx0), x1 = std::min(area.right, lx0 + px.width);
  const int32_t y0 = std::max(area.top, ly0), y1 = std::min(area.bottom, ly0 + px.height);
  if (x1 <= x0 || y1 <= y0) return;
  const POINT off = m_offset;
  // Rows can run in parallel because each writes its own destination row and reads only the backup
  // and the coverage.
  platform::ParallelFor(y0, y1, 8, [&](int64_t r0, int64_t r1) {
    for (int32_t y = (int32_t)r0; y < (int32_t)r1; ++y) {
      const uint8_t* cov = m_coverage.Row(y);
      const int32_t ly = y - ly0, sy = ly + off.y;
      const bool rowInside = sy >= 0 && sy < backup.height;
      uint16_t* d = px.Pixel(x0 - lx0, ly);
      const uint16_t* b = backup.Pixel(x0 - lx0, ly);
      for (int32_t x = x0; x < x1; ++x, d += 4, b += 4) {
        const uint32_t m = cov[x];
        if (m == 0) continue;
        const int32_t sx = x - lx0 + off.x;
        // The source is the stroke's backup: what this stroke painted is never copied again.
        // Outside the layer it is transparent black, which leaves the destination as it was.
        const uint16_t* s = rowInside && sx >= 0 && sx < backup.width ? backup.Pixel(sx, sy) : nullptr;
        // Coverage is scaled by the source's 16-bit alpha and stays within 0 to 255: coverage 128
        // at alpha 32768 gives 64.
        const uint32_t w = s ? m * s[3] / 65535 : 0;
        // Blending starts from the backup, not from the current pixel, so overlapping dabs do not
        // build up. The sum is at most 65535 x 255, which fits 32 bits, and the destination's
        // alpha is not written.
        for (int k = 0; k < 3; ++k) d[k] = (uint16_t)(((s ? s[k] : 0) * w + b[k] * (255 - w)) / 255);
      }
    }
  });
  doc->changed = 1;
}

void CCameraTool::EndStroke() { PushStrokeHistory(u"hisCamera"); }

void CCameraTool::CommitStroke() { PushLayerHistory(u"hisCamera"); }
