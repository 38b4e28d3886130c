#include "algorithms/merge/HDRMerge.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "algorithms/filters/GaussBlur.h"
#include "algorithms/tone/AutoLevel.h"
#include "core/ColorTables.h"
#include "core/ImageParallel.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"

namespace {

constexpr int32_t kGuideMid = 32768;
constexpr double kContrastScale = 20000;
constexpr int32_t kProgressRows = 200;

}  // namespace

HdrMergeParams* InitHdrMergeParams(HdrMergeParams* p) {
  for (AlignTransform& t : p->transforms) InitAlignTransform(&t);
  return p;
}

void CHDRMerge::BuildWeightTables(int32_t contrast, int32_t weight0, int32_t weight2, uint8_t* t1, uint8_t* t2) {
  for (int32_t i = 0; i < 65536; ++i) {
    const double d = std::trunc((double)(i - kGuideMid) * contrast / kContrastScale);
    t1[i] = (uint8_t)std::clamp<double>(weight0 + d, 0, 255);
    t2[i] = (uint8_t)std::clamp<double>(d - weight2 + 256, 0, 255);
  }
}

int CHDRMerge::Run() {
  const ImageBGRA16* src = m_pSource;
  if (!m_pParams || !src || src->IsEmpty() || !m_pDest) return 0;
  std::memcpy(&m_params, m_pParams, sizeof m_params);
  const int32_t w = src->width, h = src->height;

  // The record points at the caller's images: check every one before a pixel is read.
  int32_t used[3];
  int32_t count = 0;
  if (m_params.photoCount == 3) {
    used[0] = 0, used[1] = 1, used[2] = 2, count = 3;
  } else if (m_params.photoCount == 2) {
    used[0] = 0, used[1] = 2, count = 2;
  } else {
    return platform::Fail("algorithm", "hdr merge: needs two or three photos");
  }
  for (int32_t k = 0; k < count; ++k)
    if (!m_params.photos[used[k]]) return platform::Fail("algorithm", "hdr merge: a photo is missing");
  const ImageBGRA8* guide = m_params.guide;
  if (!guide || guide->IsEmpty() || guide->width != w || guide->height != h)
    return platform::Fail("algorithm", "hdr merge: the guide must have the picture's size");

  std::vector<uint8_t> tables;
  if (!platform::TryResize(tables, 2 * 65536)) return 0;
  uint8_t* t1 = tables.data();
  uint8_t* t2 = t1 + 65536;
  BuildWeightTables(m_params.contrast, m_params.weight0, m_params.weight2, t1, t2);
  // Linear light with the Adobe primaries: the products of each term, added and cut as in
  // r = trunc(0.715146 R' + 0.284856 g) with R' and g decoded.
  double redTerm[256], blueTerm[256], greenToRed[256], greenToBlue[256];
  for (int32_t c = 0; c < 256; ++c) {
    const double g = SrgbDecodeTable[c];
    redTerm[c] = 0.715146 * SrgbDecodeTable[c];
    blueTerm[c] = 0.958839 * SrgbDecodeTable[c];
    greenToRed[c] = 0.284856 * g;
    greenToBlue[c] = 0.041166 * g;
  }

  // The guide's brightness, blurred on the 8-bit grey and then linearised.
  {
    ImageMask8 grey, blurred;
    if (!grey.Create(w, h)) return platform::Fail("memory", "hdr merge: no memory for the guide", ENOMEM);
    ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* p = guide->Row(y);
        uint8_t* g = grey.Row(y);
        for (int32_t x = 0; x < w; ++x, p += 4) g[x] = (uint8_t)((6 * p[1] + 3 * p[2] + p[0]) / 10);
      }
    });
    const ImageMask8* levels = &grey;
    if (m_params.guideBlur >= 1) {
      CGaussBlur blur;
      if (!blur.BlurMask8(&grey, &blurred, m_params.guideBlur)) {
        grey.Free();
        blurred.Free();
        return 0;
      }
      levels = &blurred;
    }
    const int ok = m_guideMap.Create(w, h);
    if (ok)
      ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; ++y) {
          const uint8_t* g = levels->Row(y);
          uint16_t* o = m_guideMap.Row(y);
          for (int32_t x = 0; x < w; ++x) o[x] = SrgbDecodeTable[g[x]];
        }
      });
    grey.Free();
    blurred.Free();
    if (!ok) return platform::Fail("memory", "hdr merge: no memory for the guide map", ENOMEM);
  }

  // x' = m0 x + m1 y + m2 is evaluated as (m0 x + m1 y) + m2 with the products taken from
  // tables: the same doubles as the sampler's own arithmetic.
  struct Photo {
    const ImageBGRA8* image;
    const AlignTransform* t;
    const double* m0x;
    const double* m3x;
    uint32_t weightSlot;
  };
  std::vector<double> columnTerms;
  if (!platform::TryResize(columnTerms, (size_t)2 * count * w)) return 0;
  Photo photo[3];
  for (int32_t k = 0; k < count; ++k) {
    const AlignTransform& t = m_params.transforms[used[k]];
    double* cx = columnTerms.data() + (size_t)2 * k * w;
    for (int32_t x = 0; x < w; ++x) cx[x] = t.m0 * x, cx[w + x] = t.m3 * x;
    photo[k] = Photo{m_params.photos[used[k]], &t, cx, cx + w, (uint32_t)used[k]};
  }
  // Weight sums are at most 511: floor(n / d) as (n + 0.5) times 1 / d, whose error is far
  // below the 0.5 / d margin on either side of a whole quotient.
  double reciprocal[1024];
  reciprocal[0] = 0;
  for (int32_t d = 1; d < 1024; ++d) reciprocal[d] = 1.0 / d;

  if (IsCancelled()) return 1;
  // Every pixel of the destination is written below: its colour from the photos or the source,
  // its alpha from the source. Nothing is read from it before that.
  ImageBGRA16& dst = *m_pDest;
  if (&dst != src && !(dst.width == w && dst.height == h && !dst.IsEmpty()) && !dst.Create(w, h))
    return platform::Fail("memory", "hdr merge: no memory for the result", ENOMEM);

  // Per row: each photo's linear samples (B, G, R and a flag), then the weighted means.
  struct Scratch {
    std::vector<uint16_t> samples;
    std::vector<uint8_t> inside;
    std::vector<int32_t> positions;
  };
  platform::PerThread<Scratch> scratch;
  std::atomic<bool> failed{false};
  std::mutex progressLock;
  int32_t finished = 0, nextMark = 0;
  platform::ParallelFor(0, h, 2, [&](int64_t y0, int64_t y1) {
    Scratch& sc = scratch.Local();
    if (sc.samples.size() < (size_t)3 * 3 * w &&
        (!platform::TryResize(sc.samples, (size_t)3 * 3 * w) || !platform::TryResize(sc.inside, (size_t)3 * w) ||
         !platform::TryResize(sc.positions, (size_t)2 * w))) {
      failed = true;
      return;
    }
    // Local copies: the byte stores below may alias anything the lambda reaches by reference.
    const double* redT = redTerm;
    const double* blueT = blueTerm;
    const double* greenToRedT = greenToRed;
    const double* greenToBlueT = greenToBlue;
    const uint16_t* decode = SrgbDecodeTable;
    const uint8_t* weight1 = t1;
    const uint8_t* weight2 = t2;
    const double* inverse = reciprocal;
    for (int32_t y = (int32_t)y0; y < (int32_t)y1; ++y) {
      for (int32_t k = 0; k < count; ++k) {
        const Photo& ph = photo[k];
        const AlignTransform& t = *ph.t;
        const double rowX = t.m1 * y, rowY = t.m4 * y, m2 = t.m2, m5 = t.m5;
        uint16_t* lin = sc.samples.data() + (size_t)3 * k * w;
        uint8_t* in = sc.inside.data() + (size_t)k * w;
        const uint8_t* pixels = ph.image->data;
        const size_t stride = (size_t)ph.image->width * 4;
        const double xLimit = ph.image->width - 1, yLimit = ph.image->height - 1;
        const double* m0x = ph.m0x;
        const double* m3x = ph.m3x;
        // SampleBilinearAt's arithmetic: 256 x' is exact, so its whole part holds both the pixel
        // and the 8-bit fraction. The positions first (a loop the compiler vectorises) ...
        int32_t* qx = sc.positions.data();
        int32_t* qy = qx + w;
        for (int32_t x = 0; x < w; ++x) {
          const double xs = (m0x[x] + rowX) + m2, ys = (m3x[x] + rowY) + m5;
          const bool ok = xs >= 0 && xs < xLimit && ys >= 0 && ys < yLimit;
          in[x] = ok;
          qx[x] = (int32_t)((ok ? xs : 0.0) * 256);
          qy[x] = (int32_t)((ok ? ys : 0.0) * 256);
        }
        // ... then the samples, each channel (p0 (256 - fx) + p1 fx) >> 8 down, across alike.
        for (int32_t x = 0; x < w; ++x, lin += 3) {
          if (!in[x]) continue;
          const int32_t fx = qx[x] & 255, fy = qy[x] & 255;
          const uint8_t* p0 = pixels + (size_t)(qy[x] >> 8) * stride + (size_t)(qx[x] >> 8) * 4;
          int32_t b, g, r;
#if defined(__SSE2__)
          const __m128i zero = _mm_setzero_si128();
          const __m128i across = _mm_set_epi16((short)fx, (short)fx, (short)fx, (short)fx, (short)(256 - fx),
                                               (short)(256 - fx), (short)(256 - fx), (short)(256 - fx));
          int64_t top64, bottom64;
          std::memcpy(&top64, p0, 8);
          std::memcpy(&bottom64, p0 + stride, 8);
          __m128i top = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_cvtsi64_si128(top64), zero), across);
          __m128i bottom = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_cvtsi64_si128(bottom64), zero), across);
          top = _mm_srli_epi16(_mm_add_epi16(top, _mm_srli_si128(top, 8)), 8);
          bottom = _mm_srli_epi16(_mm_add_epi16(bottom, _mm_srli_si128(bottom, 8)), 8);
          const __m128i mixed = _mm_srli_epi16(
              _mm_add_epi16(_mm_mullo_epi16(top, _mm_set1_epi16((short)(256 - fy))), _mm_mullo_epi16(bottom, _mm_set1_epi16((short)fy))), 8);
          const int64_t v = _mm_cvtsi128_si64(mixed);
          b = (int32_t)(v & 0xFFFF), g = (int32_t)((v >> 16) & 0xFFFF), r = (int32_t)((v >> 32) & 0xFFFF);
#else
          const int32_t gx = 256 - fx, gy = 256 - fy;
          const uint8_t* p1 = p0 + stride;
          b = (((p0[0] * gx + p0[4] * fx) >> 8) * gy + ((p1[0] * gx + p1[4] * fx) >> 8) * fy) >> 8;
          g = (((p0[1] * gx + p0[5] * fx) >> 8) * gy + ((p1[1] * gx + p1[5] * fx) >> 8) * fy) >> 8;
          r = (((p0[2] * gx + p0[6] * fx) >> 8) * gy + ((p1[2] * gx + p1[6] * fx) >> 8) * fy) >> 8;
#endif
          lin[0] = (uint16_t)(blueT[b] + greenToBlueT[g]);
          lin[1] = decode[g];
          lin[2] = (uint16_t)(redT[r] + greenToRedT[g]);
        }
      }
      const uint8_t* inside[3];
      const uint16_t* linear[3];
      uint32_t slot[3];
      for (int32_t k = 0; k < count; ++k) {
        inside[k] = sc.inside.data() + (size_t)k * w;
        linear[k] = sc.samples.data() + (size_t)3 * k * w;
        slot[k] = photo[k].weightSlot;
      }
      const uint16_t* o = m_guideMap.Row(y);
      const uint16_t* from = src->Row(y);
      uint16_t* out = dst.Row(y);
      for (int32_t x = 0; x < w; ++x, out += 4, from += 4) {
        const int32_t a = weight1[o[x]], b = weight2[o[x]];
        // Shares that sum above 256 would make photo 1's weight negative.
        const uint32_t weight[3] = {(uint32_t)a, (uint32_t)std::max(b - a, 0), (uint32_t)(256 - b)};
        uint32_t sumB = 0, sumG = 0, sumR = 0, sumW = 0;
        for (int32_t k = 0; k < count; ++k) {
          if (!inside[k][x]) continue;
          const uint16_t* lin = linear[k] + (size_t)3 * x;
          const uint32_t wk = weight[slot[k]];
          sumB += wk * lin[0];
          sumG += wk * lin[1];
          sumR += wk * lin[2];
          sumW += wk;
        }
        out[3] = from[3];
        // Where no photo reaches, the source's colour stays; the alpha is always the source's.
        if (sumW == 0) {
          out[0] = from[0], out[1] = from[1], out[2] = from[2];
          continue;
        }
        const double r = inverse[sumW];
        out[0] = (uint16_t)(((double)sumB + 0.5) * r);
        out[1] = (uint16_t)(((double)sumG + 0.5) * r);
        out[2] = (uint16_t)(((double)sumR + 0.5) * r);
      }
    }
    // Each 200-row mark is reported once, in order, when as many rows are finished.
    std::lock_guard<std::mutex> g(progressLock);
    finished += (int32_t)(y1 - y0);
    while (nextMark < h && finished > nextMark) {
      SetProgress((int32_t)(100LL * nextMark / h));
      nextMark += kProgressRows;
    }
  });
  if (failed) return platform::Fail("memory", "hdr merge: no memory for the row buffers", ENOMEM);
  if (IsCancelled()) return 1;

  // The stretch in place is the stretch into a copy: it fails only before it writes a pixel,
  // and a failed stretch still counts as a merge, the picture kept without it.
  CAutoLevel::AutoContrast(&dst, &dst, HDR_CONTRAST_CLIP);
  return 1;
}
