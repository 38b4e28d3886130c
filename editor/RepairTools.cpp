#include "editor/RepairTools.h"

#include <algorithm>
#include <mutex>

#include "algorithms/colour/RedEye.h"
#include "algorithms/filters/ImageInpainting.h"
#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "core/HistoryJournal.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "dialogs/ProgDlg.h"
#include "platform/Parallel.h"

namespace {
constexpr int64_t kRowGrain = 8;
constexpr int kMessageIconPlain = 0;
constexpr int kMessageOk = 4;

// The segment rectangle widened by half the tip on every side, within the coverage map.
ImageRect DabArea(const CPaintTool& tool) {
  const int32_t half = tool.m_brush.tip.width / 2;
  return ImageRect{std::max(0, tool.m_segmentRect.left - half), std::max(0, tool.m_segmentRect.top - half),
                   std::min(tool.m_coverage.width, tool.m_segmentRect.right + half),
                   std::min(tool.m_coverage.height, tool.m_segmentRect.bottom + half)};
}

void Mark(CPaintTool& tool, int half) {
  CQWLayer* layer = tool.PaintedLayer();
  CQWDoc* doc = tool.Document();
  if (!layer || !doc) return;
  MarkGreen(tool.m_coverage, tool.m_backup, layer->pixels, layer->x, layer->y, DabArea(tool), half);
  doc->changed = 1;
}

// The layer shows its pre-stroke pixels again.
void PutBackupBack(CPaintTool& tool, CQWLayer* layer) {
  std::lock_guard<std::recursive_mutex> g(layer->lock);
  (void)layer->pixels.CopyFrom(&tool.m_backup);
}

// The stroke's step: the stroke rectangle in layer pixels, recorded when it is not empty (a
// large-tip stroke leaves it empty; the whole-layer step at leaving carries its change).
void PushStrokeStep(CPaintTool& tool, CQWLayer* layer) {
  HistoryJournal* journal = ToolJournal(tool.m_view);
  CQWDoc* doc = tool.Document();
  if (!journal || !doc) return;
  const int32_t index = doc->FindLayerByImage(&layer->pixels);
  ImageRect r = tool.m_strokeRect;
  r.left = std::max(0, r.left - layer->x);
  r.top = std::max(0, r.top - layer->y);
  r.right = std::min(layer->pixels.width, r.right - layer->x);
  r.bottom = std::min(layer->pixels.height, r.bottom - layer->y);
  if (index < 0 || r.right <= r.left || r.bottom <= r.top) return;
  (void)journal->Push(kHistoryRect, index, LookupString(u"hisTempPainting"), 0, (uint16_t)tool.m_id, &r, sizeof r);
}

void PushActivationStep(CPaintTool& tool, const char16_t* captionKey) {
  HistoryJournal* journal = ToolJournal(tool.m_view);
  const int32_t index = LayerIndexById(tool.Document(), tool.m_paintedLayerId);
  if (journal && index >= 0) (void)journal->Push(kHistoryLayer, index, LookupString(captionKey), 0, 0, nullptr, 0);
}
}  // namespace

void MarkGreen(const ImageMask8& coverage, const ImageBGRA16& backup, ImageBGRA16& px, int32_t lx0, int32_t ly0,
               ImageRect area, int half) {
  if (px.IsEmpty() || px.width != backup.width || px.height != backup.height) return;
  const int32_t x0 = std::max({area.left, lx0, 0}), x1 = std::min({area.right, lx0 + px.width, coverage.width});
  const int32_t y0 = std::max({area.top, ly0, 0}), y1 = std::min({area.bottom, ly0 + px.height, coverage.height});
  if (x1 <= x0 || y1 <= y0) return;
  const int shift = half ? 1 : 0;
  platform::ParallelFor(y0, y1, kRowGrain, [&](int64_t r0, int64_t r1) {
    for (int32_t y = (int32_t)r0; y < (int32_t)r1; ++y) {
      const uint8_t* cov = coverage.Row(y);
      uint16_t* d = px.Pixel(x0 - lx0, y - ly0);
      const uint16_t* s = backup.Pixel(x0 - lx0, y - ly0);
      for (int32_t x = x0; x < x1; ++x, d += 4, s += 4) {
        const uint32_t m = (uint32_t)cov[x] >> shift;
        if (m == 0) continue;
        d[0] = (uint16_t)(s[0] * (255 - m) / 255);
        d[1] = (uint16_t)((m * 65535 + s[1] * (255 - m)) / 255);
        d[2] = (uint16_t)(s[2] * (255 - m) / 255);
      }
    }
  });
}

void CRepairTool::ApplyDab() { Mark(*this, 0); }

void CRepairTool::EndStroke() {
  CQWLayer* layer = PaintedLayer();
  CQWDoc* doc = Document();
  if (!layer || !doc) return;
  ImageMask8 mask;
  const int masked = CropMaskToLayer(layer, &mask, &m_coverage);
  // The inpainting reads the pre-stroke pixels and writes the layer through the selection, so
  // that a selection is laid at the layer's own position; a failed or cancelled run leaves the
  // layer with its pre-stroke pixels.
  PutBackupBack(*this, layer);
  if (!masked) return;
  InpaintingParams params;
  params.mask = &mask;
  params.blockSize = m_brush.size;
  params.edgeOnly = 0;
  params.reserved = 1;
  params.featherMask = 0;
  CImageInpainting inpainting;
  const int ok = RunWithProgress(&inpainting, &params, LookupString(u"selinpaint"), &layer->pixels);
  mask.Free();
  if (!ok) {
    (void)AppShowMessage(LookupString(u"smarterasefaild"), kMessageIconPlain, kMessageOk);
    PutBackupBack(*this, layer);
    doc->changed = 1;
    return;
  }
  doc->changed = 1;
  PushStrokeStep(*this, layer);
}

void CRepairTool::CommitStroke() { PushActivationStep(*this, u"hismarterase"); }

void CRedeyeTool::ApplyDab() { Mark(*this, 1); }

void CRedeyeTool::EndStroke() {
  CQWLayer* layer = PaintedLayer();
  CQWDoc* doc = Document();
  if (!layer || !doc) return;
  ImageMask8 mask;
  const int masked = CropMaskToLayer(layer, &mask, &m_coverage);
  PutBackupBack(*this, layer);
  doc->changed = 1;
  if (!masked) return;
  CRedEye redeye;
  const int ok = RunWithProgress(&redeye, &mask, LookupString(u"hisRedeye"), &layer->pixels);
  mask.Free();
  if (!ok) return;
  PushStrokeStep(*this, layer);
}

void CRedeyeTool::CommitStroke() { PushActivationStep(*this, u"hisRedeye"); }
