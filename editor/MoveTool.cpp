/*
 * Decides at activation what a drag will move (the selection outline, the current floating layer,
 * or the selected pixels cut out of that layer), then turns mouse motion into new offsets. Each
 * drag works from positions stored at the button press, and the outline is rebuilt from the
 * selection saved at activation. Deactivate settles the result: it merges a cut-out piece down,
 * records a history step for a piece or layer move, and drops the saved state. The moved layer is
 * kept by id and looked up again when needed.
 */
#include "editor/MoveTool.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "app/AppMessages.h"
#include "app/AppResources.h"
#include "core/HistoryJournal.h"
#include "core/ImageParallel.h"
#include "core/QWDoc.h"
#include "core/QWLayer.h"
#include "editor/EditView.h"
#include "editor/PaintTool.h"
#include "platform/Sync.h"
#include "ui/host/SpriteHost.h"

namespace {
constexpr int kIconInfo = 0;
constexpr int kButtonsOk = 4;
}  // namespace

// Source and target must be different masks, because each target row is cleared before it is
// filled. An empty source returns early and leaves the target as it was.
void CopyMaskShifted(const ImageMask8* source, ImageMask8* target, POINT offset) {
  if (!source || !target || source->IsEmpty()) return;
  if (target->IsEmpty() && !target->Create(source->width, source->height)) return;
  const int32_t tw = target->width, sw = source->width, sh = source->height;
  // With both widths 10, an offset of 3 fills target columns 3 to 9 from source column 0; an
  // offset of -3 fills columns 0 to 6 from source column 3.
  const int32_t x0 = std::max(0, offset.x), x1 = std::min(tw, sw + offset.x);
  ForEachRowBand(target->height, tw, [&](int32_t r0, int32_t r1) {
    for (int32_t y = r0; y < r1; ++y) {
      uint8_t* d = target->Row(y);
      std::memset(d, 0, (size_t)tw);
      const int32_t sy = y - offset.y;
      if (sy < 0 || sy >= sh || x1 <= x0) continue;
      std::memcpy(d + x0, source->Row(sy) + (x0 - offset.x), (size_t)(x1 - x0));
    }
  });
}

CMoveTool::~CMoveTool() {
  m_piece.Free();
  m_remainder.Free();
  m_initialSelection.Free();
}

CQWLayer* CMoveTool::MovedLayer() const { return m_hasMovedLayer ? FindLayer(m_movedLayerId) : nullptr; }

int CMoveTool::Activate() {
  m_document = Document();
  m_selectionOffset = POINT{0, 0};
  m_dragging = 0;
  m_hasMovedLayer = 0;
  m_mode = m_document ? ChooseMoveMode() : kMoveNothing;
  if (m_mode == kMoveNothing) {
    m_initialSelection.Free();
    AppShowMessage(LookupString(u"toolMoveNothing"), kIconInfo, kButtonsOk);
    return 0;
  }
  m_active = 1;
  return 1;
}

// Without a selection only a floating layer can move. With one, the selection is saved first,
// since outline drags are rebuilt from that copy; the outline then moves alone if the layer is not
// floating or the cut yields nothing.
MoveMode CMoveTool::ChooseMoveMode() {
  CQWDoc* doc = m_document;
  CQWLayer* layer = doc->GetCurrentLayer();
  if (doc->selection.IsEmpty()) {
    if (!layer || !layer->floating) return kMoveNothing;
    m_movedLayerId = layer->id;
    m_hasMovedLayer = 1;
    return kMoveLayer;
  }
  if (!m_initialSelection.CopyFrom(&doc->selection)) return kMoveNothing;
  if (!layer || !layer->floating) return kMoveOutline;
  return CutSelectionToLayer() ? kMovePiece : kMoveOutline;
}

// Works in two stages: it finds the bounding box of the pixels to cut and fills both scratch
// images, and only then changes the document. Failures up to and including AddLayer therefore
// leave the source layer's pixels untouched.
int CMoveTool::CutSelectionToLayer() {
  CQWDoc* doc = m_document;
  if (!doc) return 0;
  std::lock_guard<std::recursive_mutex> d(doc->lock);
  const int32_t index = doc->currentLayer;
  CQWLayer* layer = doc->GetLayer(index);
  const ImageMask8& sel = doc->selection;
  if (!layer || sel.IsEmpty() || layer->pixels.IsEmpty()) return 0;
  const ImageBGRA16& px = layer->pixels;
  // Layer pixels that are both on the document and selected, and not transparent.
  const int32_t lx0 = std::max(0, -layer->x), lx1 = std::min(px.width, std::min(doc->width, sel.width) - layer->x);
  // The bounds are in layer coordinates. A layer at y = -10 starts at its row 10, which is row 0
  // of the document and the selection.
  const int32_t ly0 = std::max(0, -layer->y), ly1 = std::min(px.height, std::min(doc->height, sel.height) - layer->y);
  int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
  for (int32_t y = ly0; y < ly1; ++y) {
    const uint16_t* p = px.Row(y);
    const uint8_t* s = sel.Row(y + layer->y) + layer->x;
    for (int32_t x = lx0; x < lx1; ++x)
      if (s[x] && p[x * 4 + 3]) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  }
  // The box still has its inverted start values when no pixel qualified.
  if (right < left) return 0;
  const int32_t bw = right - left + 1, bh = bottom - top + 1;
  if (!m_piece.Create(bw, bh) || !m_remainder.CopyFrom(&px)) {
    m_piece.Free();
    m_remainder.Free();
    return 0;
  }
  std::memset(m_piece.data, 0, m_piece.byteSize);
  for (int32_t y = top; y <= bottom; ++y) {
    const uint16_t* p = px.Row(y);
    uint16_t* r = m_remainder.Row(y);
    uint16_t* o = m_piece.Row(y - top);
    const uint8_t* s = sel.Row(y + layer->y) + layer->x;
    for (int32_t x = left; x <= right; ++x) {
      if (!s[x]) continue;
      const uint32_t a = p[x * 4 + 3];
      // The pixel's alpha is split between piece and remainder while both keep its colour. A mask
      // value of 128 on alpha 40000 gives the piece 20078 and leaves 19922. The product is at most
      // 255 * 65535, which fits in 32 bits.
      const uint32_t share = s[x] * a / 255;
      if (!share) continue;
      uint16_t* q = o + (size_t)(x - left) * 4;
      std::memcpy(q, p + (size_t)x * 4, 6);
      q[3] = (uint16_t)share;
      r[x * 4 + 3] = (uint16_t)(share < a ? a - share : 0);
    }
  }
  const int32_t boxX = layer->x + left, boxY = layer->y + top;
  // The result is the new layer's index plus one, with 0 for failure, hence the added - 1 below.
  const int added = doc->AddLayer(&m_piece, u"Temp", index);
  m_piece.Free();
  if (!added) {
    m_remainder.Free();
    return 0;
  }
  CQWLayer* piece = doc->GetLayer(added - 1);
  {
    // The layer's pointer is taken again: adding one may have moved the list.
    CQWLayer* source = doc->GetLayer(index);
    // Taken inside the document's lock; keep that order when adding code that needs both.
    std::lock_guard<std::recursive_mutex> g(source->lock);
    source->pixels.Free();
    source->pixels = m_remainder;
    m_remainder = ImageBGRA16{};
  }
  // The piece stays where it was cut.
  piece->x = boxX;
  piece->y = boxY;
  m_movedLayerId = piece->id;
  m_hasMovedLayer = 1;
  doc->changed = 1;
  return 1;
}

int CMoveTool::OnButtonDown(int isLeft, POINT point, uint32_t) {
  if (!isLeft || m_dragging || !m_view) return 1;
  m_dragging = 1;
  m_capturing = 1;
  if (CWindowHost* host = WindowHostOf(m_view)) host->SetCapture(m_view);
  m_dragStart = MapToolPoint(m_view, point).image;
  // The offset reached by earlier drags is the base of this one, because m_initialSelection stays
  // as it was at activation.
  m_startSelectionOffset = m_selectionOffset;
  if (CQWLayer* layer = MovedLayer()) m_startLayerOffset = POINT{layer->x, layer->y};
  return 1;
}

void CMoveTool::MoveSelectionTo(POINT p) {
  if (!m_document || !m_view) return;
  // The offset is computed from the press point, not from the previous move. With an earlier
  // offset of 20, a press at 100 and the mouse now at 130, it is 50. Shifting the saved mask by
  // this total brings back parts that were dragged off the edge earlier.
  m_selectionOffset = POINT{m_startSelectionOffset.x + p.x - m_dragStart.x, m_startSelectionOffset.y + p.y - m_dragStart.y};
  {
    // The render thread draws the outline from the selection.
    platform::CriticalLock g(m_view->m_lock);
    CopyMaskShifted(&m_initialSelection, &m_document->selection, m_selectionOffset);
  }
  m_document->changed = 1;
}

void CMoveTool::MovePieceTo(POINT p) {
  if (CQWLayer* layer = MovedLayer()) {
    std::lock_guard<std::recursive_mutex> g(layer->lock);
    layer->x = m_startLayerOffset.x + p.x - m_dragStart.x;
    layer->y = m_startLayerOffset.y + p.y - m_dragStart.y;
  }
  // The layer's lock is already released here, so it is not held while MoveSelectionTo takes the
  // view's lock.
  if (m_mode == kMovePiece) MoveSelectionTo(p);
  else if (m_document) m_document->changed = 1;
}

int CMoveTool::OnMouseMove(int leftHeld, POINT, POINT point) {
  if (!m_dragging || !leftHeld || !m_view) return 1;
  const POINT p = MapToolPoint(m_view, point).image;
  if (m_mode == kMoveOutline) MoveSelectionTo(p);
  else MovePieceTo(p);
  return 1;
}

int CMoveTool::OnButtonUp(int isLeft, POINT, uint32_t) {
  if (!isLeft || !m_dragging) return 1;
  m_capturing = 0;
  if (m_view)
    if (CWindowHost* host = WindowHostOf(m_view)) host->ReleaseCapture(m_view);
  m_dragging = 0;
  return 1;
}

// The drag ends where it stands; the offsets are not put back to those of the press.
void CMoveTool::OnCaptureLost() {
  m_dragging = 0;
  m_capturing = 0;
}

void CMoveTool::Deactivate() {
  if (m_capturing) {
    m_capturing = 0;
    if (m_view)
      if (CWindowHost* host = WindowHostOf(m_view)) host->ReleaseCapture(m_view);
  }
  m_dragging = 0;
  // After a refused activation only the capture and drag state needs clearing; there is nothing to
  // merge or record.
  if (!m_active) return;
  m_active = 0;
  CQWDoc* doc = Document();
  HistoryJournal* journal = ToolJournal(m_view);
  if (doc && m_mode == kMovePiece) {
    // The piece goes back down into the layer it was cut from; a piece that is gone (the
    // journal rebuilt the layers) leaves nothing to merge and nothing to record.
    const int32_t index = LayerIndexById(doc, m_movedLayerId);
    // Merging needs a layer below, so index 0 is excluded. The step names index - 1, the layer
    // that received the piece.
    if (index > 0 && doc->MergeLayerDown(index)) {
      doc->changed = 1;
      if (journal) (void)journal->Push(kHistoryLayer, index - 1, LookupString(u"hisMove"), 0, 0, nullptr, 0);
    }
  } else if (doc && m_mode == kMoveLayer) {
    // A whole layer has changed only its position, so it is recorded as a structure step without a
    // merge. An outline move takes neither branch and records nothing.
    const int32_t index = LayerIndexById(doc, m_movedLayerId);
    if (index >= 0 && journal) (void)journal->Push(kHistoryStructure, index, LookupString(u"hisMove"), 0, 0, nullptr, 0);
  }
  m_initialSelection.Free();
  m_hasMovedLayer = 0;
  m_mode = kMoveNothing;
  m_document = nullptr;
}
