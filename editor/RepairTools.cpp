#include "editor/RepairTools.h"

#include <algorithm>
#include <cstring>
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

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define QV_MARK_AVX2_PATH 1
#include <immintrin.h>

#include "platform/CpuFeatures.h"
#define QV_MARK_AVX2 __attribute__((target("avx2")))
#define QV_MARK_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))
#endif

namespace {
constexpr int64_t kRowGrain = 8;
constexpr int64_t kMarkPiecePixels = 1 << 15;
constexpr int kMessageIconPlain = 0;
constexpr int kMessageOk = 4;

// What the last sweep may have changed, within the coverage map. The mark is drawn from the
// backup and the coverage alone, and every pixel outside this rectangle shows its mark from
// the sweep that last changed it, so marking this rectangle gives the layer the whole-layer
// pass would.
ImageRect DabArea(const CPaintTool& tool) {
  const ImageRect& r = tool.m_segmentRect;
  return ImageRect{std::max(0, r.left), std::max(0, r.top), std::min(tool.m_coverage.width, r.right),
                   std::min(tool.m_coverage.height, r.bottom)};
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

void MarkGreenRowPlain(const uint8_t* cov, const uint16_t* s, uint16_t* d, int32_t n, int shift) {
  for (int32_t x = 0; x < n; ++x, d += 4, s += 4) {
    const uint32_t m = (uint32_t)cov[x] >> shift;
    if (m == 0) continue;
    d[0] = (uint16_t)(s[0] * (255 - m) / 255);
    d[1] = (uint16_t)((m * 65535 + s[1] * (255 - m)) / 255);
    d[2] = (uint16_t)(s[2] * (255 - m) / 255);
  }
}

#ifdef QV_MARK_AVX2_PATH

namespace {
// With the mark h and w = 257 (255 - h) = 65535 - 257 h, s (255 - h) / 255 is s w / 65535, and
// for every s and h the floor of that is hi + (lo >= 65535 - hi), hi and lo the 16-bit halves
// of s w; green adds h 65535 / 255 = 257 h. Eight pixels a step, in 16-bit lanes; alpha, and
// pixels without a mark, keep the layer's values.
template <int kShift>
QV_MARK_AVX2 void MarkRow(const uint8_t* cov, const uint16_t* s, uint16_t* d, int32_t n) {
  // Mark i of four into the colour lanes of pixel i (alpha lanes 0), or into all its lanes; the
  // four marks are in every 32 bits, and each 128-bit half holds two pixels.
  const __m256i toColour = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, -1, -1, 1, -1, 1, -1, 1, -1, -1, -1,  //
                                            2, -1, 2, -1, 2, -1, -1, -1, 3, -1, 3, -1, 3, -1, -1, -1);
  const __m256i toAll = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 1, -1, 1, -1, 1, -1, 1, -1,  //
                                         2, -1, 2, -1, 2, -1, 2, -1, 3, -1, 3, -1, 3, -1, 3, -1);
  const __m256i green = _mm256_setr_epi16(0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0);
  const __m256i alpha = _mm256_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1);
  const __m256i ones = _mm256_set1_epi16(-1), k257 = _mm256_set1_epi16(257);
  // The bits of a mark that survive the shift.
  constexpr uint64_t kKept = kShift ? 0xFEFEFEFEFEFEFEFEull : ~0ull;
  constexpr uint64_t kLow = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const auto four = [&](uint32_t marks, const uint16_t* src, uint16_t* dst, bool someUnmarked) QV_MARK_AVX2 {
    const __m256i spread = _mm256_set1_epi32((int32_t)marks);
    const __m256i g = _mm256_mullo_epi16(_mm256_srli_epi16(_mm256_shuffle_epi8(spread, toColour), kShift), k257);
    const __m256i w = _mm256_xor_si256(g, ones);
    const __m256i v = _mm256_loadu_si256((const __m256i*)src);
    const __m256i hi = _mm256_mulhi_epu16(v, w), lo = _mm256_mullo_epi16(v, w);
    const __m256i carry = _mm256_cmpeq_epi16(_mm256_max_epu16(lo, _mm256_xor_si256(hi, ones)), lo);
    const __m256i marked = _mm256_add_epi16(_mm256_sub_epi16(hi, carry), _mm256_and_si256(g, green));
    __m256i keep = alpha;
    if (someUnmarked)
      keep = _mm256_or_si256(keep, _mm256_cmpeq_epi16(_mm256_srli_epi16(_mm256_shuffle_epi8(spread, toAll), kShift),
                                                      _mm256_setzero_si256()));
    _mm256_storeu_si256((__m256i*)dst, _mm256_blendv_epi8(marked, _mm256_loadu_si256((const __m256i*)dst), keep));
  };
  if (n < 8 || s == d) return MarkGreenRowPlain(cov, s, d, n, kShift);
  // The last step ends at n and may mark pixels again, which gives them what they have: a
  // marked pixel is drawn from the backup alone.
  for (int32_t x = 0;; x += 8) {
    if (x + 8 > n) {
      if (x == n) break;
      x = n - 8;
    }
    uint64_t eight;
    std::memcpy(&eight, cov + x, 8);
    const uint64_t marks = eight & kKept;
    if (marks == 0) continue;
    // A zero byte among the marks: some pixel keeps all its values.
    const bool someUnmarked = ((marks - kLow) & ~marks & kHigh) != 0;
    four((uint32_t)eight, s + 4 * x, d + 4 * x, someUnmarked);
    four((uint32_t)(eight >> 32), s + 4 * x + 16, d + 4 * x + 16, someUnmarked);
  }
}

// The same arithmetic on eight pixels in one register. Masked stores leave alpha, and the
// pixels without a mark, as they are, so the layer is not read.
template <int kShift>
QV_MARK_AVX512 void MarkRowWide(const uint8_t* cov, const uint16_t* s, uint16_t* d, int32_t n) {
  // Mark i of eight into the colour lanes of pixel i (alpha lanes 0); the eight marks are in
  // every 64 bits, and each 128-bit quarter holds two pixels.
  alignas(64) static constexpr int8_t kToColour[64] = {
      0, -1, 0, -1, 0, -1, -1, -1, 1, -1, 1, -1, 1, -1, -1, -1, 2, -1, 2, -1, 2, -1, -1, -1, 3, -1, 3, -1, 3, -1, -1, -1,
      4, -1, 4, -1, 4, -1, -1, -1, 5, -1, 5, -1, 5, -1, -1, -1, 6, -1, 6, -1, 6, -1, -1, -1, 7, -1, 7, -1, 7, -1, -1, -1};
  const __m512i toColour = _mm512_load_si512(kToColour);
  const __m512i ones = _mm512_set1_epi16(-1), k257 = _mm512_set1_epi16(257);
  constexpr __mmask32 kGreen = 0x22222222u;
  constexpr uint64_t kKept = kShift ? 0xFEFEFEFEFEFEFEFEull : ~0ull;
  if (n < 8 || s == d) return MarkGreenRowPlain(cov, s, d, n, kShift);
  // The last step ends at n and may mark pixels again, which gives them what they have.
  for (int32_t x = 0;; x += 8) {
    if (x + 8 > n) {
      if (x == n) break;
      x = n - 8;
    }
    uint64_t eight;
    std::memcpy(&eight, cov + x, 8);
    if ((eight & kKept) == 0) continue;
    const __m512i h = _mm512_srli_epi16(_mm512_shuffle_epi8(_mm512_set1_epi64((int64_t)eight), toColour), kShift);
    const __m512i g = _mm512_mullo_epi16(h, k257);
    const __m512i w = _mm512_xor_si512(g, ones);
    const __m512i v = _mm512_loadu_si512(s + 4 * x);
    const __m512i hi = _mm512_mulhi_epu16(v, w), lo = _mm512_mullo_epi16(v, w);
    const __mmask32 carry = _mm512_cmpge_epu16_mask(lo, _mm512_xor_si512(hi, ones));
    const __m512i quotient = _mm512_mask_sub_epi16(hi, carry, hi, ones);
    const __m512i marked = _mm512_mask_add_epi16(quotient, kGreen, quotient, g);
    _mm512_mask_storeu_epi16(d + 4 * x, _mm512_test_epi16_mask(h, h), marked);
  }
}
}  // namespace

QV_MARK_AVX2 void MarkGreenRowVector(const uint8_t* cov, const uint16_t* s, uint16_t* d, int32_t n, int shift,
                                     int path) {
  if (path >= 2) {
    if (shift) MarkRowWide<1>(cov, s, d, n);
    else MarkRowWide<0>(cov, s, d, n);
  } else if (path == 1) {
    if (shift) MarkRow<1>(cov, s, d, n);
    else MarkRow<0>(cov, s, d, n);
  } else {
    MarkGreenRowPlain(cov, s, d, n, shift);
  }
}

int MarkVectorPath() {
  static const int has = [] {
    CpuFeatures f;
    ProbeCpuFeatures(f);
    if (!__builtin_cpu_supports("avx2") || !f.avx) return 0;
    return f.avx512 && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") ? 2 : 1;
  }();
  return has;
}

#else

void MarkGreenRowVector(const uint8_t* cov, const uint16_t* s, uint16_t* d, int32_t n, int shift, int) {
  MarkGreenRowPlain(cov, s, d, n, shift);
}

int MarkVectorPath() { return 0; }

#endif

void MarkGreen(const ImageMask8& coverage, const ImageBGRA16& backup, ImageBGRA16& px, int32_t lx0, int32_t ly0,
               ImageRect area, int half) {
  if (px.IsEmpty() || px.width != backup.width || px.height != backup.height) return;
  const int32_t x0 = std::max({area.left, lx0, 0}), x1 = std::min({area.right, lx0 + px.width, coverage.width});
  const int32_t y0 = std::max({area.top, ly0, 0}), y1 = std::min({area.bottom, ly0 + px.height, coverage.height});
  if (x1 <= x0 || y1 <= y0) return;
  const int shift = half ? 1 : 0;
  const int vector = MarkVectorPath();
  // A mark of one mouse event is small: pieces of fewer pixels cost more to hand out than they take.
  const int64_t grain = std::max<int64_t>(kRowGrain, kMarkPiecePixels / (x1 - x0));
  platform::ParallelFor(y0, y1, grain, [&](int64_t r0, int64_t r1) {
    for (int32_t y = (int32_t)r0; y < (int32_t)r1; ++y) {
      const uint8_t* cov = coverage.Row(y) + x0;
      uint16_t* d = px.Pixel(x0 - lx0, y - ly0);
      const uint16_t* s = backup.Pixel(x0 - lx0, y - ly0);
      if (vector) MarkGreenRowVector(cov, s, d, x1 - x0, shift, vector);
      else MarkGreenRowPlain(cov, s, d, x1 - x0, shift);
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
