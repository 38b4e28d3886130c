#include "algorithms/noise/SkinClean.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algorithms/colour/FilmAdjust.h"
#include "algorithms/filters/GaussBlur.h"
#include "algorithms/framework/RowRandom.h"
#include "algorithms/framework/ToneLut.h"
#include "algorithms/masks/ChannelOP.h"
#include "algorithms/noise/NoiseReduction.h"
#include "core/ImageParallel.h"
#include "core/PixelConvert.h"
#include "platform/Time.h"

namespace {

uint8_t RampTable(int32_t v, int32_t centre, double factor, double offset) {
  if (v < centre) return (uint8_t)(255.0 * std::clamp(factor * v / centre - offset, 0.0, 1.0));
  const int32_t m = (centre + 65535) / 2;
  if (m == 65535 || v < m) return 255;
  return (uint8_t)(255 - (int64_t)(v - m) * 255 / (65535 - m));
}

uint64_t RowSeed(uint64_t seed, uint64_t row) {
  RowRandom r(seed ^ (row * 0xD1B54A32D192ED03ull));
  return r.Next();
}

}  // namespace

CSkinClean::~CSkinClean() {
  m_skinMask.Free();
  m_adjusted.Free();
}

int32_t CSkinClean::MakeSkinKernel(int32_t sigma, int32_t table[256]) {
  std::fill(table, table + 256, 0);
  const double s = std::max(1, sigma);
  int32_t n = 128;
  for (int32_t i = 0; i < 128; ++i) {
    const int32_t k = (int32_t)(255.0 * std::pow(2.7188282, -(double)(i * i) / (2.0 * s * s)));
    table[128 + i] = k;
    if (i > 0) table[128 - i] = k;
    if (k == 0) {
      n = i;
      break;
    }
  }
  return n;
}

void CSkinClean::MakeSkinTables(const uint16_t skin[4], uint8_t* hue, uint8_t* saturation, uint8_t* lightness) {
  uint16_t px[4] = {skin[0], skin[1], skin[2], skin[3]};
  ConvertBGRA16ToHSL(px, 1);
  const int32_t h0 = px[2], s0 = px[1], l0 = px[0];
  for (int32_t v = 0; v < 65536; ++v) {
    const int32_t g = std::min({std::abs(v - h0), std::abs(v - h0 + 65536), std::abs(h0 + 65535 - v)});
    hue[v] = g < 2000 ? 255 : g < 5000 ? (uint8_t)(255 - (g - 2000) * 255 / 3000) : 0;
    saturation[v] = RampTable(v, s0, 2.0, 0.3);
    lightness[v] = RampTable(v, l0, 2.5, 0.2);
  }
}

int CSkinClean::BuildSkinMask() {
  const int32_t w = m_pSource->width, h = m_pSource->height;
  std::vector<uint8_t> tables;
  try {
    tables.resize(3 * 65536);
  } catch (...) {
    return 0;
  }
  uint8_t* hue = tables.data();
  uint8_t* sat = hue + 65536;
  uint8_t* light = sat + 65536;
  MakeSkinTables(m_params.skin, hue, sat, light);
  if (!m_skinMask.Create(w, h)) return 0;
  ForEachRowBand(h, (int64_t)w * 8, [&](int32_t y0, int32_t y1) {
    std::vector<uint16_t> row((size_t)w * 4);
    for (int32_t y = y0; y < y1; ++y) {
      std::memcpy(row.data(), m_pSource->Row(y), row.size() * 2);
      ConvertBGRA16ToHSL(row.data(), w);
      uint8_t* m = m_skinMask.Row(y);
      for (int32_t x = 0; x < w; ++x) {
        const uint16_t* p = row.data() + 4 * x;
        const int32_t v = (int32_t)hue[p[2]] * sat[p[1]] * light[p[0]] / 65025;
        m[x] = (uint8_t)(v < 8 ? 0 : v);
      }
    }
  });
  SetProgress(1);
  if (IsCancelled()) return 1;

  const int32_t r = std::max(2, std::min(w, h) / 500);
  ImageMask8 shrunk;
  CChannelOP op;
  if (!op.ShrinkMask(&m_skinMask, &shrunk, r, 0)) {
    shrunk.Free();
    return 0;
  }
  if (IsCancelled()) {
    shrunk.Free();
    return 1;
  }
  SetProgress(5);
  CGaussBlur blur;
  const int ok = blur.BlurMask8(&shrunk, &m_skinMask, r * 0.5);
  shrunk.Free();
  return ok;
}

int CSkinClean::AdjustSkinTone() {
  const int32_t w = m_pSource->width, h = m_pSource->height;
  CAFilmAdjust film;
  FilmAdjustParams fp;
  fp.exposure = m_params.lighten;
  m_adjusted.Free();
  film.m_pSource = m_pSource;
  film.m_pDest = &m_adjusted;
  film.m_pParams = &fp;
  AdoptStep(film, 5, 30);
  if (!film.Run() || m_adjusted.width != w || m_adjusted.height != h) return 0;

  std::vector<uint16_t> lutB, lutGR;
  try {
    lutB.resize(65536);
    lutGR.resize(65536);
  } catch (...) {
    return 0;
  }
  for (int32_t i = 0; i < 65536; ++i) lutB[i] = lutGR[i] = (uint16_t)i;
  const int32_t p = m_params.pink;
  ScaleLutWithKnee(lutB.data(), p / 400.0 + 1.0, (int32_t)(p * 100.0));
  ScaleLutWithKnee(lutGR.data(), 1.0 - p / 800.0, 0);

  ImageMask8 soft;
  CGaussBlur blur;
  if (!blur.BlurMask8(&m_skinMask, &soft, std::min(m_skinMask.width, m_skinMask.height) / 200 + 1)) {
    soft.Free();
    return 0;
  }
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* s = m_pSource->Row(y);
      uint16_t* a = m_adjusted.Row(y);
      const uint8_t* t = soft.Row(y);
      for (int32_t x = 0; x < w; ++x, s += 4, a += 4) {
        const uint32_t v = t[x];
        if (v == 0) {
          std::memcpy(a, s, 8);
          continue;
        }
        const uint32_t b = lutB[a[0]], g = lutGR[a[1]], r = lutGR[a[2]];
        a[0] = (uint16_t)((s[0] * (255 - v) + b * v) / 255);
        a[1] = (uint16_t)((s[1] * (255 - v) + g * v) / 255);
        a[2] = (uint16_t)((s[2] * (255 - v) + r * v) / 255);
        a[3] = s[3];
      }
    }
  });
  soft.Free();
  return 1;
}

void CSkinClean::MaskedGaussianLine(const uint16_t* in, uint16_t* out, const uint8_t* mask, int32_t maskStep,
                                    int32_t count, int32_t step) const {
  const int32_t n = m_nKernelRadius;
  const int32_t* k = m_kernel + 128;
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t* pi = in + (size_t)i * step;
    uint16_t* po = out + (size_t)i * step;
    if (mask[(size_t)i * maskStep] == 0) {
      std::memcpy(po, pi, 8);
      continue;
    }
    uint64_t sb = 0, sg = 0, sr = 0, sd = 0;
    const int32_t j0 = std::max(0, i - n + 1), j1 = std::min(count, i + n);
    for (int32_t j = j0; j < j1; ++j) {
      const uint32_t d = (uint32_t)mask[(size_t)j * maskStep] * (uint32_t)k[j - i] / 255;
      if (!d) continue;
      const uint16_t* pj = in + (size_t)j * step;
      sb += (uint64_t)d * pj[0];
      sg += (uint64_t)d * pj[1];
      sr += (uint64_t)d * pj[2];
      sd += d;
    }
    // The centre weight is mask(i) * 255 / 255, never 0 here.
    po[0] = (uint16_t)(sb / sd);
    po[1] = (uint16_t)(sg / sd);
    po[2] = (uint16_t)(sr / sd);
    po[3] = pi[3];
  }
}

int CSkinClean::SmoothSkin() {
  const int32_t w = m_adjusted.width, h = m_adjusted.height;
  ImageBGRA16 temp;
  if (!temp.Create(w, h) || !m_pDest->Create(w, h)) {
    temp.Free();
    return 0;
  }
  const int64_t work = (int64_t)w * (2 * m_nKernelRadius);
  for (int32_t y = 0; y < h; y += 200) {
    const int32_t end = std::min(h, y + 200);
    ForEachRowBand(end - y, work, [&](int32_t a, int32_t b) {
      for (int32_t r = y + a; r < y + b; ++r)
        MaskedGaussianLine(m_adjusted.Row(r), temp.Row(r), m_skinMask.Row(r), 1, w, 4);
    });
    if (IsCancelled()) {
      temp.Free();
      return 1;
    }
    SetProgress(30 + 30 * y / h);
  }
  SetProgress(60);
  // Columns in groups of neighbours, so each pass over the rows reads whole cache lines.
  constexpr int32_t kGroup = 16;
  for (int32_t x = 0; x < w; x += 200) {
    const int32_t end = std::min(w, x + 200);
    const int32_t groups = (end - x + kGroup - 1) / kGroup;
    platform::ParallelFor(0, groups, 1, [&](int64_t g0, int64_t g1) {
      for (int64_t g = g0; g < g1; ++g) {
        const int32_t c0 = x + (int32_t)g * kGroup, c1 = std::min(end, c0 + kGroup);
        for (int32_t c = c0; c < c1; ++c)
          MaskedGaussianLine(temp.Row(0) + 4 * c, m_pDest->Row(0) + 4 * c, m_skinMask.Row(0) + c, w, h, 4 * w);
      }
    });
    if (IsCancelled()) {
      temp.Free();
      return 1;
    }
    SetProgress(60 + 40 * x / w);
  }
  temp.Free();
  return 1;
}

void CSkinClean::BlendSmoothed() {
  const int32_t w = m_adjusted.width, h = m_adjusted.height;
  const int32_t amount = m_params.amount;
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint16_t* s = m_adjusted.Row(y);
      uint16_t* d = m_pDest->Row(y);
      const uint8_t* m = m_skinMask.Row(y);
      for (int32_t x = 0; x < w; ++x, s += 4, d += 4) {
        const uint32_t a = (uint32_t)m[x] * amount / 100;
        if (a == 0) {
          std::memcpy(d, s, 8);
          continue;
        }
        for (int c = 0; c < 3; ++c) d[c] = (uint16_t)((a * d[c] + (255 - a) * s[c]) / 255);
        d[3] = s[3];
      }
    }
  });
}

int CSkinClean::AddTexture() {
  const int32_t w = m_pDest->width, h = m_pDest->height;
  ImageMask8 grain, soft;
  if (!grain.Create(w, h)) return 0;
  const uint64_t seed = m_nSeed >= 0 ? (uint64_t)m_nSeed : (uint64_t)platform::TickCount();
  ForEachRowBand(h, (int64_t)w * 4, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      RowRandom random(RowSeed(seed, (uint64_t)y));
      uint8_t* g = grain.Row(y);
      for (int32_t x = 0; x < w; ++x) {
        const uint64_t skip = random.Next() % 4;
        for (uint64_t i = 0; i < skip; ++i) random.Next();
        int32_t n = (int32_t)(random.Next() % 256) - 128;
        if (n < 0) n = n * 2 / 3;
        const double f = std::abs(n) / 128.0;
        const int32_t v = (int32_t)(f * f * 127);
        g[x] = (uint8_t)(n >= 0 ? 128 + v : 128 - v);
      }
    }
  });
  SetProgress(92);
  CGaussBlur blur;
  if (!blur.BlurMask8(&grain, &soft, 0.6)) {
    grain.Free();
    soft.Free();
    return 0;
  }
  grain.Free();
  SetProgress(99);
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* g = soft.Row(y);
      const uint8_t* m = m_skinMask.Row(y);
      uint16_t* d = m_pDest->Row(y);
      for (int32_t x = 0; x < w; ++x, d += 4) {
        const int32_t e = ((int32_t)g[x] - 128) * m[x] * 30;
        d[2] = (uint16_t)std::clamp(d[2] + e / 255, 0, 65535);
        d[1] = (uint16_t)std::clamp(d[1] + e / 255, 0, 65535);
        d[0] = (uint16_t)std::clamp(d[0] + e / 510, 0, 65535);
      }
    }
  });
  soft.Free();
  return 1;
}

int CSkinClean::Run() {
  if (m_pParams) m_params = SkinCleanParams{};
  CopyParams(m_params);
  // Radius 0 would divide by zero in the kernel; above 100 % the blend weight passes 255.
  m_params.radius = std::max(1, m_params.radius);
  m_params.amount = std::clamp(m_params.amount, 0, 100);
  if (!m_pSource || m_pSource->IsEmpty() || !m_pDest) return 0;

  if (!BuildSkinMask()) return 0;
  if (IsCancelled()) return 1;
  if (!m_pDest->CopyFrom(m_pSource) || !AdjustSkinTone()) return 0;
  SetProgress(30);

  if (m_params.amount != 0) {
    if (m_params.blockMethod) {
      CNoiseReduction nr;
      NoiseReductionParams np;
      np.strength = 90;
      np.colourPass = 0;
      np.skipBlocks = 0;
      np.mode = 0;
      nr.m_pSource = &m_adjusted;
      nr.m_pDest = m_pDest;
      nr.m_pParams = &np;
      AdoptStep(nr, 30, 90);
      if (!nr.Run()) return 0;
    } else {
      m_nKernelRadius = MakeSkinKernel(m_params.radius, m_kernel);
      if (!SmoothSkin()) return 0;
    }
    if (IsCancelled()) return 1;
  } else if (!m_pDest->CopyFrom(&m_adjusted)) {
    return 0;
  }
  BlendSmoothed();
  if (m_params.texture) return AddTexture();
  return 1;
}
