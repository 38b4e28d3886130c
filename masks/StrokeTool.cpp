/*
 * Turns brush coverage into marks on the inside, outside and stroke masks. OnStrokeBegin resets
 * the list of taken segments, ApplyDab sends each dirty rectangle to the marking method of the
 * current mode, and EndStroke runs the stroke matting where it applies, then records the history
 * step. MarkSegments widens the shared m_coverage to whole segments and hands it to MarkTrimap, so
 * both trimap modes write their masks in one place. Segment mode depends on the labels that
 * Activate prepares and Deactivate frees.
 */
#include "masks/StrokeTool.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/AppResources.h"
#include "app/AppText.h"
#include "editor/EditView.h"
#include "masks/InOutMaskPage.h"
#include "masks/MaskHistory.h"
#include "masks/MaskImageSet.h"
#include "masks/MaskView.h"
#include "platform/KeyCodes.h"
#include "platform/Parallel.h"
#include "ui/host/SpriteHost.h"

namespace {
constexpr int64_t kRowGrain = 16;
constexpr uint16_t kNoSegment = 0xFFFF;
// A segment is taken only where coverage exceeds this, so the faint rim of a dab does not pull in
// a neighbouring segment.
constexpr uint8_t kSegmentCoverage = 128;

bool FitsPhoto(const ImageMask8* m, const ImageBuffer& photo) {
  return m && !m->IsEmpty() && m->width == photo.width && m->height == photo.height;
}
}  // namespace

// Neighbours are read from labels and never from out, so the result does not depend on how rows
// are split, and labels move by one pixel only. A lone row 7, none, none, none, 9 becomes 7, 7,
// none, 9, 9. out must be a different image from labels.
int FillSegmentGaps(const ImageGray16& labels, ImageGray16* out) {
  if (labels.IsEmpty() || !out || !out->Create(labels.width, labels.height)) return 0;
  const int32_t w = labels.width, h = labels.height;
  platform::ParallelFor(0, h, kRowGrain, [&](int64_t y0, int64_t y1) {
    for (int32_t y = (int32_t)y0; y < (int32_t)y1; ++y) {
      const uint16_t* row = labels.Row(y);
      uint16_t* dst = out->Row(y);
      for (int32_t x = 0; x < w; ++x) {
        uint16_t v = row[x];
        if (v == kNoSegment) {
          if (y > 0 && labels.Row(y - 1)[x] != kNoSegment) v = labels.Row(y - 1)[x];
          else if (x > 0 && row[x - 1] != kNoSegment) v = row[x - 1];
          else if (y + 1 < h && labels.Row(y + 1)[x] != kNoSegment) v = labels.Row(y + 1)[x];
          else if (x + 1 < w && row[x + 1] != kNoSegment) v = row[x + 1];
        }
        dst[x] = v;
      }
    }
  });
  return 1;
}

CStrokeTool::CStrokeTool() {
  CopyStringCut(m_szRegName, 32, u"MaskStrokeDrop");
  m_bRecordHistory = 0;
  m_bSizeOnly = 1;
  m_bFadeTint = 1;
}

CStrokeTool::~CStrokeTool() { m_segLabels.Free(); }

int CStrokeTool::Create(int32_t id, const ImageBGRA8* icon, const char16_t* caption) {
  if (!CMaskPaintTool::Create(id, icon, caption)) return 0;
  return m_optionBar.AddItem(kStrokeResetId, RECT{120, 2, 200, 38}, 1, TextOrEmpty(u"dlgReset"), nullptr, nullptr, nullptr);
}

int CStrokeTool::Activate() {
  const char16_t* name = m_nKind == STROKE_KEEP     ? u"MaskStrokeKeep"
                         : m_nKind == STROKE_UNSURE ? u"MaskStrokeUnsure"
                                                    : u"MaskStrokeDrop";
  CopyStringCut(m_szRegName, 32, name);
  if (!CMaskPaintTool::Activate()) return 0;
  // The default size is applied once, after the base activation; later activations leave the brush
  // as the base class has it.
  if (m_bFirstActivation) {
    SetDefaultSize();
    m_bFirstActivation = 0;
  }
  m_bErase = 0;
  if (m_nMode == kStrokeSegments) {
    // The labels are a snapshot taken here, so a segmentation that changes while the tool is
    // active is not seen until the next activation.
    if (!m_pPage || !FillSegmentGaps(m_pPage->m_segments, &m_segLabels)) {
      // The paint base stored nothing yet worth keeping; leave it as a refused tool.
      m_bActive = 0;
      return 0;
    }
  }
  return 1;
}

void CStrokeTool::Deactivate() {
  CMaskPaintTool::Deactivate();
  m_segLabels.Free();
}

// Sizes follow the photo's long side: 4000 pixels give 200 in trimap mode and 50 in stroke-mask
// mode, with 5 as the floor for small photos. Segment mode uses a fixed 2, since a thin line is
// enough to pick whole segments. The tip and preview are rebuilt before the button takes the
// preview.
void CStrokeTool::SetDefaultSize() {
  if (!m_pImageSet) return;
  const int32_t m = std::max(m_pImageSet->m_working.width, m_pImageSet->m_working.height);
  m_brush.size = m_nMode == kStrokeTrimap ? std::max(5, m / 20) : m_nMode == kStrokeSegments ? 2 : std::max(5, m / 80);
  m_brush.softness = 1;
  m_brush.BuildTip();
  m_brush.BuildPreview(kMaskBrushPreview);
  m_optionBar.SetItemImage(kMaskBrushButtonId, &m_brush.preview);
  m_optionBar.m_fullRedraw = 1;
  BuildBrush(0);
}

void CStrokeTool::OnNotify(const SpriteMessage& msg) {
  if (msg.id != SM_PANEL_ITEM_CLICKED) return;
  const int32_t id = (int32_t)msg.wParam;
  if (id == kMaskBrushButtonId) {
    ShowBrushPopup();
  } else if (id == kStrokeResetId && m_pPage) {
    // Reset for the unsure kind runs the matting again from the existing strokes; for keep and
    // drop it discards the stroke mask, which MarkStrokeMask creates afresh at the next dab.
    if (m_nKind == STROKE_UNSURE) {
      const int kinds = m_pPage->GetStrokeKinds();
      if (kinds == 2 || kinds == 3) (void)m_pPage->RunStrokeMatting(kinds == 2);
    } else if (ImageMask8* strokes = m_pImageSet ? m_pImageSet->Mask(kStrokeMask) : nullptr) {
      std::lock_guard<std::recursive_mutex> g(m_pImageSet->m_lock);
      strokes->Free();
      m_pImageSet->m_bRedraw = 1;
    }
  }
}

int CStrokeTool::ShiftDown() const {
  if (m_shiftDown) return m_shiftDown();
  CWindowHost* host = m_pView ? WindowHostOf(m_pView) : CurrentWindowHost();
  return host && host->IsKeyPressed(platform::VK_SHIFT) ? 1 : 0;
}

// The key arguments are ignored and Shift is read anew, so press and release take the same path.
// Erasing exists only for keep and drop strokes in stroke-mask mode.
int CStrokeTool::OnModifierKey(uint32_t, uint32_t, uint32_t) {
  m_bErase = ShiftDown() && m_nKind != STROKE_UNSURE && m_nMode == kStrokeMaskMode ? 1 : 0;
  UpdateCursor();
  return 1;
}

void CStrokeTool::UpdateCursor() {
  m_nCursor = m_bErase ? 24 : m_nKind == STROKE_DROP ? 21 : m_nKind == STROKE_UNSURE ? 22 : 23;
  SetToolCursor(m_nCursor);
}

void CStrokeTool::ApplyDab(const ImageRect& dirty) {
  if (!m_pImageSet || m_pImageSet->MaskCount() < kTrimapMaskCount) return;
  if (m_nMode == kStrokeTrimap) MarkTrimap(dirty);
  else if (m_nMode == kStrokeSegments) MarkSegments(dirty);
  else MarkStrokeMask(dirty);
  m_pImageSet->m_bRedraw = 1;
}

// The pair (inside, outside) encodes the kind: keep writes 255 and 255, drop 0 and 0, unsure 0 and
// 255. Any non-zero coverage marks the pixel in full, so the trimap has no soft values. dirty is
// not clipped here and must lie within the picture.
void CStrokeTool::MarkTrimap(const ImageRect& dirty) {
  ImageMask8* inside = m_pImageSet->Mask(kInsideMask);
  ImageMask8* outside = m_pImageSet->Mask(kOutsideMask);
  if (!FitsPhoto(inside, m_coverage) || !FitsPhoto(outside, m_coverage)) return;
  const uint8_t v0 = m_nKind == STROKE_KEEP ? 255 : 0;
  const uint8_t v1 = m_nKind == STROKE_DROP ? 0 : 255;
  platform::ParallelFor(dirty.top, dirty.bottom, kRowGrain, [&](int64_t y0, int64_t y1) {
    for (int32_t y = (int32_t)y0; y < (int32_t)y1; ++y) {
      const uint8_t* c = m_coverage.Row(y);
      uint8_t* a = inside->Row(y);
      uint8_t* b = outside->Row(y);
      for (int32_t x = dirty.left; x < dirty.right; ++x)
        if (c[x]) a[x] = v0, b[x] = v1;
    }
  });
}

// One flag for each possible 16-bit label, so any label can index the list without a range check.
void CStrokeTool::OnStrokeBegin() { m_collected.assign(65536, 0); }

// Works in two passes: the first collects labels under the dab on one thread because it writes
// m_collected, the second only reads that list and can run in parallel. If a dab touches label 12
// for the first time, all pixels of 12 get coverage 255, as do those of segments taken earlier in
// the stroke.
void CStrokeTool::MarkSegments(const ImageRect& dirty) {
  if (m_segLabels.width != m_coverage.width || m_segLabels.height != m_coverage.height) return;
  if (m_collected.size() != 65536) m_collected.assign(65536, 0);
  bool grown = false;
  for (int32_t y = dirty.top; y < dirty.bottom; ++y) {
    const uint8_t* c = m_coverage.Row(y);
    const uint16_t* l = m_segLabels.Row(y);
    for (int32_t x = dirty.left; x < dirty.right; ++x)
      // A pixel of no segment marks nothing: it would take every other such pixel along.
      if (c[x] > kSegmentCoverage && l[x] != kNoSegment && !m_collected[l[x]]) m_collected[l[x]] = 1, grown = true;
  }
  // Segments taken before are marked already; only a new one changes the masks.
  if (!grown) return;
  const int32_t w = m_coverage.width;
  platform::ParallelFor(0, m_coverage.height, kRowGrain, [&](int64_t y0, int64_t y1) {
    for (int32_t y = (int32_t)y0; y < (int32_t)y1; ++y) {
      uint8_t* c = m_coverage.Row(y);
      const uint16_t* l = m_segLabels.Row(y);
      for (int32_t x = 0; x < w; ++x) c[x] = l[x] != kNoSegment && m_collected[l[x]] ? 255 : 0;
    }
  });
  // The whole picture is passed, because a segment can reach far beyond the dab's rectangle.
  MarkTrimap(ImageRect{0, 0, w, m_coverage.height});
}

void CStrokeTool::MarkStrokeMask(const ImageRect& dirty) {
  ImageMask8* strokes = m_pImageSet->Mask(kStrokeMask);
  if (!strokes) return;
  // An absent mask, or one of another size, is replaced by a zeroed one, where 0 means no stroke;
  // strokes in a mask of the wrong size are lost.
  if (!FitsPhoto(strokes, m_coverage)) {
    if (!strokes->Create(m_coverage.width, m_coverage.height)) return;
    std::memset(strokes->data, 0, strokes->byteSize);
  }
  if (m_nKind == STROKE_UNSURE) return;
  // The kind is stored as the pixel value, 1 for drop and 3 for keep, and erasing puts back 0.
  const uint8_t v = m_bErase ? 0 : (uint8_t)m_nKind;
  platform::ParallelFor(dirty.top, dirty.bottom, kRowGrain, [&](int64_t y0, int64_t y1) {
    for (int32_t y = (int32_t)y0; y < (int32_t)y1; ++y) {
      const uint8_t* c = m_coverage.Row(y);
      uint8_t* s = strokes->Row(y);
      for (int32_t x = dirty.left; x < dirty.right; ++x)
        if (c[x]) s[x] = v;
    }
  });
}

void CStrokeTool::EndStroke() {
  if (m_pPage && m_nMode == kStrokeMaskMode && m_nKind != STROKE_UNSURE) {
    // Matting runs only when GetStrokeKinds reports 2 or 3, and the flag passed on tells the two
    // apart.
    const int kinds = m_pPage->GetStrokeKinds();
    if (kinds == 2 || kinds == 3) (void)m_pPage->RunStrokeMatting(kinds == 2);
  }
  if (m_pPage) m_pPage->UpdatePanel();
  // Pushed after the matting so the step includes its result, and for all masks because one stroke
  // can change several.
  if (m_pView && m_pView->m_pHistory) (void)m_pView->m_pHistory->Push(kMaskStepMask, kAllMasksStep, nullptr);
}
