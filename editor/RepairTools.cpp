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
// x / 255 for every u32 x: the high bits of x * 0x80808081, in each 32-bit lane.
QV_MARK_AVX2 inline __m256i Div255(__m256i x) {
  const __m256i magic = _mm256_set1_epi32((int32_t)0x80808081u);
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(x, magic), 39);
  const __m256i odd = _mm256_slli_epi64(_mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), magic), 39), 32);
  return _mm256_blend_epi32(even, odd, 0xAA);
}

// Two pixels (B, G, R, A as 32-bit lanes) with their marks |m| spread over their lanes.
QV_MARK_AVX2 inline __m256i MarkTwo(__m256i s, __m256i m, __m256i green) {
  const __m256i keep = _mm256_sub_epi32(_mm256_set1_epi32(255), m);
  const __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(s, keep),
                                       _mm256_and_si256(green, _mm256_mullo_epi32(m, _mm256_set1_epi32(65535))));
  return Div255(sum);
}
}  // namespace

// Four pixels at a time; alpha, and pixels without a mark, keep the layer's values.
QV_MARK_AVX2 void MarkGreenRowVector(const uint8_t* cov, const uint16_t* s, uint16_t* d, int32_t n, int shift) {
  const __m256i green = _mm256_setr_epi32(0, -1, 0, 0, 0, -1, 0, 0);
  const __m256i alpha = _mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1);
  const __m256i first = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), second = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
  const __m128i count = _mm_cvtsi32_si128(shift);
  int32_t x = 0;
  for (; x + 4 <= n; x += 4, s += 16, d += 16) {
    int32_t four;
    std::memcpy(&four, cov + x, 4);
    if (four == 0) continue;
    const __m256i m4 = _mm256_castsi128_si256(_mm_srl_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)), count));
    const __m256i m01 = _mm256_permutevar8x32_epi32(m4, first), m23 = _mm256_permutevar8x32_epi32(m4, second);
    const __m256i s01 = _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)s));
    const __m256i s23 = _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)(s + 8)));
    const __m256i z = _mm256_setzero_si256();
    const __m256i keep01 = _mm256_or_si256(alpha, _mm256_cmpeq_epi32(m01, z));
    const __m256i keep23 = _mm256_or_si256(alpha, _mm256_cmpeq_epi32(m23, z));
    // Packing works within 128-bit halves: the quarter order (0, 2, 1, 3) puts the pixels back.
    const __m256i marked = _mm256_permute4x64_epi64(_mm256_packus_epi32(MarkTwo(s01, m01, green), MarkTwo(s23, m23, green)), 0xD8);
    const __m256i kept = _mm256_permute4x64_epi64(_mm256_packs_epi32(keep01, keep23), 0xD8);
    const __m256i old = _mm256_loadu_si256((const __m256i*)d);
    _mm256_storeu_si256((__m256i*)d, _mm256_blendv_epi8(marked, old, kept));
  }
  MarkGreenRowPlain(cov + x, s, d, n - x, shift);
}

int MarkVectorPath() {
  static const int has = [] {
    CpuFeatures f;
    return __builtin_cpu_supports("avx2") && ProbeCpuFeatures(f).avx ? 1 : 0;
  }();
  return has;
}

#else

void MarkGreenRowVector(const uint8_t* cov, const uint16_t* s, uint16_t* d, int32_t n, int shift) {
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
      if (vector) MarkGreenRowVector(cov, s, d, x1 - x0, shift);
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
