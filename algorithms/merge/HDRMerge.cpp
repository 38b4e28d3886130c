#include "algorithms/merge/HDRMerge.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#include "algorithms/filters/GaussBlur.h"
#include "algorithms/tone/AutoLevel.h"
#include "core/ColorTables.h"
#include "core/ImageParallel.h"
#include "platform/Failure.h"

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
    return platform::Fail("hdr", "hdr merge: needs two or three photos");
  }
  for (int32_t k = 0; k < count; ++k)
    if (!m_params.photos[used[k]]) return platform::Fail("hdr", "hdr merge: a photo is missing");
  const ImageBGRA8* guide = m_params.guide;
  if (!guide || guide->IsEmpty() || guide->width != w || guide->height != h)
    return platform::Fail("hdr", "hdr merge: the guide must have the picture's size");

  std::vector<uint8_t> tables;
  std::vector<uint16_t> linear;
  if (!platform::TryResize(tables, 2 * 65536) || !platform::TryResize(linear, 2 * 65536)) return 0;
  uint8_t* t1 = tables.data();
  uint8_t* t2 = t1 + 65536;
  BuildWeightTables(m_params.contrast, m_params.weight0, m_params.weight2, t1, t2);
  // Linear light with the Adobe primaries: R from (R, G), B from (B, G), indexed by the pair.
  uint16_t* linearR = linear.data();
  uint16_t* linearB = linearR + 65536;
  for (int32_t c = 0; c < 256; ++c)
    for (int32_t gc = 0; gc < 256; ++gc) {
      const double g = SrgbDecodeTable[gc];
      linearR[c << 8 | gc] = (uint16_t)(0.715146 * SrgbDecodeTable[c] + 0.284856 * g);
      linearB[c << 8 | gc] = (uint16_t)(0.958839 * SrgbDecodeTable[c] + 0.041166 * g);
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
  std::vector<double> columnTerms;
  if (!platform::TryResize(columnTerms, (size_t)2 * count * w)) return 0;
  for (int32_t k = 0; k < count; ++k) {
    const AlignTransform& t = m_params.transforms[used[k]];
    double* cx = columnTerms.data() + (size_t)2 * k * w;
    for (int32_t x = 0; x < w; ++x) cx[x] = t.m0 * x, cx[w + x] = t.m3 * x;
  }

  if (m_pDest != src && !m_pDest->CopyFrom(src)) return 0;
  if (IsCancelled()) return 1;

  ImageBGRA16& dst = *m_pDest;
  std::mutex progressLock;
  int32_t finished = 0, nextMark = 0;
  ForEachRowBand(h, (int64_t)w * count * 4, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      double rowX[3], rowY[3];
      const ImageBGRA8* photo[3];
      for (int32_t k = 0; k < count; ++k) {
        const AlignTransform& t = m_params.transforms[used[k]];
        rowX[k] = t.m1 * y, rowY[k] = t.m4 * y;
        photo[k] = m_params.photos[used[k]];
      }
      const uint16_t* o = m_guideMap.Row(y);
      uint16_t* out = dst.Row(y);
      for (int32_t x = 0; x < w; ++x, out += 4) {
        const int32_t a = t1[o[x]], b = t2[o[x]];
        // Shares that sum above 256 would make photo 1's weight negative.
        const uint32_t weight[3] = {(uint32_t)a, (uint32_t)std::max(b - a, 0), (uint32_t)(256 - b)};
        uint32_t sumR = 0, sumG = 0, sumB = 0, sumW = 0;
        for (int32_t k = 0; k < count; ++k) {
          const AlignTransform& t = m_params.transforms[used[k]];
          const double* cx = columnTerms.data() + (size_t)2 * k * w;
          uint8_t s[4];
          if (!SampleBilinearAt(*photo[k], (cx[x] + rowX[k]) + t.m2, (cx[w + x] + rowY[k]) + t.m5, s)) continue;
          const uint32_t wk = weight[used[k]];
          sumG += wk * SrgbDecodeTable[s[1]];
          sumR += wk * linearR[s[2] << 8 | s[1]];
          sumB += wk * linearB[s[0] << 8 | s[1]];
          sumW += wk;
        }
        // Where no photo reaches, the source's colour stays; the alpha is always the source's.
        if (sumW > 0) {
          out[0] = (uint16_t)(sumB / sumW);
          out[1] = (uint16_t)(sumG / sumW);
          out[2] = (uint16_t)(sumR / sumW);
        }
      }
    }
    // Each 200-row mark is reported once, in order, when as many rows are finished.
    std::lock_guard<std::mutex> g(progressLock);
    finished += y1 - y0;
    while (nextMark < h && finished > nextMark) {
      SetProgress((int32_t)(100LL * nextMark / h));
      nextMark += kProgressRows;
    }
  });
  if (IsCancelled()) return 1;

  // A failed stretch still counts as a merge: the picture is kept without it.
  ImageBGRA16 stretched;
  if (CAutoLevel::AutoContrast(&dst, &stretched, HDR_CONTRAST_CLIP)) {
    dst.Free();
    dst = stretched;
  } else {
    stretched.Free();
  }
  return 1;
}
