/*
 * Measures how far apart two packed pixels look, and builds on that to match palette colours, pull
 * a background's tint out of mixed pixels and re-estimate the matte of a masked region.
 * ReMatteRegion seeds a foreground and a background estimate from palette matches, fills their
 * gaps from neighbours or the palette mean, then places covered pixels between the two estimates
 * to get alpha and colour. Distances are taken on 8-bit encoded values, while un-mixing and
 * blending work on 16-bit channels. Nothing is kept between calls.
 */
#include "nn/ColorDistance.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/ColorTables.h"
#include "platform/Failure.h"

// The 16-bit channels index SrgbEncodeTable directly, so the distance limits further down are on
// the 8-bit encoded scale. Alpha plays no part.
double ColorDistance(uint64_t a, uint64_t b) {
  return OpponentDistance8(SrgbEncodeTable[Channel16(a, 2)], SrgbEncodeTable[Channel16(a, 1)],
                           SrgbEncodeTable[Channel16(a, 0)], SrgbEncodeTable[Channel16(b, 2)],
                           SrgbEncodeTable[Channel16(b, 1)], SrgbEncodeTable[Channel16(b, 0)]);
}

double ColorDistance8(uint32_t a, uint32_t b) {
  return OpponentDistance8(Channel8(a, 2), Channel8(a, 1), Channel8(a, 0), Channel8(b, 2), Channel8(b, 1),
                           Channel8(b, 0));
}

// Gives -1 for a missing palette as well as when no entry is nearer than 12. The strict comparison
// lets the lowest index win among equally near entries.
int NearestPaletteIndex(uint64_t pixel, const uint64_t* palette, int32_t count) {
  if (count < 1 || !palette) return -1;
  double best = 10000;
  int result = -1;
  for (int32_t i = 0; i < count; ++i) {
    const double d = ColorDistance(pixel, palette[i]);
    if (d < best && d < 12) {
      best = d;
      result = i;
    }
  }
  return result;
}

// Takes the three distances as sides of a triangle and weighs the height of a over the line
// through b and c. The line does not end at b or c, so a colour beyond either end still gives 0.
// With all distances 10 the cosine is 0.5, the height 8.66 and the weight about 0.63.
double ColorOffLineWeight(uint64_t a, uint64_t b, uint64_t c) {
  const double d = ColorDistance(b, c);
  const double e = ColorDistance(a, b);
  const double f = ColorDistance(a, c);
  if (e < 1 || f < 1) return 0;
  // With b equal to c there is no line, and the cosine below would divide by zero.
  if (d == 0) return 1;
  double cosine = (e * e + d * d - f * f) / (2 * e * d);
  // True distances keep the cosine within +-1; a colour on the line lands a rounding step
  // beyond it, and is still on the line.
  constexpr double kRounding = 1e-9;
  if (cosine > 1 + kRounding || cosine < -1 - kRounding) return 1;
  cosine = std::clamp(cosine, -1.0, 1.0);
  const double g = e * std::sqrt(1 - cosine * cosine);
  if (g < 3) return 0;
  if (g < 12) return (g - 3) / 9;
  return 1;
}

namespace {

// Un-mixes the background from a pixel whose foreground share is a. The divisor is separate so
// that a caller can limit the correction without changing the alpha, which follows a.
uint64_t Decontaminate(const uint16_t background[3], uint64_t pixel, double a, double divisor) {
  const double scaled = std::trunc(a * 65535);
  const uint64_t alpha = scaled <= 0 ? 0 : scaled >= 65535 ? 65535 : (uint64_t)scaled;
  const uint64_t colour = pixel & 0xFFFFFFFFFFFFull;
  // Returning here also keeps DecontaminatePixel, which divides by a itself, from dividing by zero
  // or a tiny share.
  if (a < 0.05) return colour | (alpha << 48);
  if (a > 0.95) return pixel;

  double in[3], fg[3], step[3];
  for (int c = 0; c < 3; ++c) {
    in[c] = Channel16(pixel, c);
    const double k = background[c];
    // Solves pixel = share * foreground + (1 - share) * background. Background 10000, pixel 20000
    // and divisor 0.5 give 30000, a step of 10000.
    fg[c] = (in[c] - k) / divisor + k;
    step[c] = fg[c] - in[c];
  }
  const double B = in[0], G = in[1], R = in[2];
  const double dB = step[0], dG = step[1], dR = step[2];
  double out[3];
  if (dB == dG && dG == dR) {
    // A grey shift from the background (dark hair before a white wall): N and M both vanish.
    // Un-mixing fully is what keeps such pixels free of a light halo.
    std::copy(fg, fg + 3, out);
  } else {
    const double n = 2 * (dR * dR + dG * dG + dB * dB - dR * dG - dR * dB - dG * dB);
    const double m = R * dG + G * dR + G * dB + B * dG + R * dB + B * dR - 2 * (R * dR + G * dG + B * dB);
    const double s = n / m;
    // s is negative when the step pushes the channels further apart, so un-mixing would only make
    // the pixel more colourful. Pixel B 10000, G 10000, R 20000 with a step of 10000 in R alone
    // gives n = 2e8, m = -2e8 and s = -1: the colour stays.
    if (s < 0) {
      std::copy(in, in + 3, out);
    } else if (s > 1) {
      std::copy(fg, fg + 3, out);
    } else {
      for (int c = 0; c < 3; ++c) out[c] = (1 - s) * in[c] + s * fg[c];
    }
  }
  uint64_t result = alpha << 48;
  for (int c = 0; c < 3; ++c) {
    // Un-mixing can overshoot the 16-bit range, and an unclamped value would spill into the
    // neighbouring channel's bits.
    const double v = std::clamp(out[c], 0.0, 65535.0);
    result |= (uint64_t)v << (16 * c);
  }
  return result;
}

}  // namespace

uint64_t DecontaminatePixel(const uint16_t background[3], uint64_t pixel, double a) {
  return Decontaminate(background, pixel, a, a);
}

// A divisor of at least 0.3 holds the step to about 2.3 times the pixel's difference from the
// background; dividing by a share of 0.05 would allow 19 times.
uint64_t DecontaminatePixelLimited(uint64_t background, uint64_t pixel, double a) {
  const uint16_t bg[3] = {Channel16(background, 0), Channel16(background, 1), Channel16(background, 2)};
  return Decontaminate(bg, pixel, a, std::max(a, 0.3));
}

namespace {

void PaletteMean8(const uint64_t* palette, int32_t count, uint8_t bgr[3]) {
  for (int c = 0; c < 3; ++c) {
    uint64_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += Channel16(palette[i], c);
    bgr[c] = SrgbEncodeTable[sum / (uint64_t)count];
  }
}

}  // namespace

// Grows the known area inwards pass by pass, giving an unknown pixel the mean of the known ones in
// its 7x7 window. Returns 0 when memory runs out or a pass fills nothing, which leaves holes in
// the estimate.
int FillUnknownByLocalMean(ImageBGRA8* estimate) {
  if (!estimate || estimate->IsEmpty()) return 1;
  const int32_t w = estimate->width, h = estimate->height;
  std::vector<uint32_t> unknown;
  if (!platform::TryRun([&] {
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x)
            if (estimate->Pixel(x, y)[3] == kEstimateUnknown) unknown.push_back((uint32_t)((size_t)y * w + x));
      }))
    return 0;
  std::vector<uint32_t> filled;
  while (!unknown.empty()) {
    filled.clear();
    size_t keep = 0;
    for (uint32_t i : unknown) {
      const int32_t x = (int32_t)(i % (uint32_t)w), y = (int32_t)(i / (uint32_t)w);
      uint32_t sum[3] = {0, 0, 0}, n = 0;
      for (int32_t v = std::max(0, y - 3); v <= std::min(h - 1, y + 3); ++v) {
        const uint8_t* row = estimate->Row(v);
        for (int32_t u = std::max(0, x - 3); u <= std::min(w - 1, x + 3); ++u) {
          const uint8_t* p = row + 4 * u;
          if (p[3] != kEstimateKnown) continue;
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
          ++n;
        }
      }
      if (n >= 4) {
        uint8_t* p = estimate->Pixel(x, y);
        for (int c = 0; c < 3; ++c) p[c] = (uint8_t)(sum[c] / n);
        // The interim mark hides this pixel from the rest of the pass, so the result does not
        // depend on scan order.
        p[3] = kEstimateFilled;
        filled.push_back(i);
      } else {
        // Compacts the list while it is being read; keep never gets ahead of the read position.
        unknown[keep++] = i;
      }
    }
    if (filled.empty()) return 0;
    unknown.resize(keep);
    for (uint32_t i : filled) estimate->data[4 * (size_t)i + 3] = kEstimateKnown;
  }
  return 1;
}

// Needs no known pixel to start from, unlike the local mean.
void FillUnknownByPaletteMean(ImageBGRA8* estimate, const uint64_t* palette, int32_t count) {
  if (!estimate || estimate->IsEmpty() || !palette || count < 1) return;
  uint8_t bgr[3];
  PaletteMean8(palette, count, bgr);
  const size_t n = (size_t)estimate->width * estimate->height;
  for (size_t i = 0; i < n; ++i) {
    uint8_t* p = estimate->data + 4 * i;
    if (p[3] != kEstimateUnknown) continue;
    p[0] = bgr[0];
    p[1] = bgr[1];
    p[2] = bgr[2];
    p[3] = kEstimateKnown;
  }
}

namespace {

bool SameSize(const ImageBuffer* a, const ImageBuffer* b) {
  return a && b && !a->IsEmpty() && !b->IsEmpty() && a->width == b->width && a->height == b->height;
}

// 8-bit sRGB with the move from the Adobe primaries; the products truncate on their own.
void PixelTo8(const uint16_t* p, int out[3]) {
  const int32_t b = p[0], g = p[1], r = p[2];
  const int32_t r2 = std::clamp(r + (int32_t)(0.39832 * (r - g)), 0, 65535);
  const int32_t b2 = std::clamp(b + (int32_t)(0.0429289 * (b - g)), 0, 65535);
  out[0] = SrgbEncodeTable[b2];
  out[1] = SrgbEncodeTable[g];
  out[2] = SrgbEncodeTable[r2];
}

}  // namespace

// Writes to the output only in the last loop, so a failure leaves it untouched. Pixels outside the
// coverage are not copied either, so the output must already hold the picture.
int ReMatteRegion(const ImageBGRA16* source, const ImageMask8* coverage, const uint64_t* fgPalette,
                  int32_t fgCount, const uint64_t* bgPalette, int32_t bgCount, ImageBGRA16* output,
                  const ImageBGRA16* alphaImage) {
  if (!SameSize(source, coverage) || !SameSize(source, output) || !SameSize(source, alphaImage))
    return platform::Fail("matting", "re-matting images of different sizes");
  if (!fgPalette || !bgPalette || fgCount < 1 || bgCount < 1) return platform::Fail("matting", "empty palette");
  const int32_t w = source->width, h = source->height;

  ImageRect box{w, h, 0, 0};
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = coverage->Row(y);
    for (int32_t x = 0; x < w; ++x) {
      if (!row[x]) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x + 1);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y + 1);
    }
  }
  // An empty mask leaves the box inverted and returns 0 without reporting a failure.
  if (box.right <= box.left) return 0;
  const int32_t bw = box.right - box.left, bh = box.bottom - box.top;

  struct Estimates {
    ImageBGRA8 fg, bg;
    ~Estimates() {
      fg.Free();
      bg.Free();
    }
  } est;
  if (!est.fg.Create(bw, bh) || !est.bg.Create(bw, bh)) return platform::Fail("matting", "out of memory", ENOMEM);
  std::memset(est.fg.data, 0, est.fg.byteSize);
  std::memset(est.bg.data, 0, est.bg.byteSize);

  int32_t fgWritten = 0, bgWritten = 0;
  for (int32_t y = 0; y < bh; ++y) {
    const uint8_t* cov = coverage->Row(y + box.top) + box.left;
    const uint64_t* src = reinterpret_cast<const uint64_t*>(source->Row(y + box.top)) + box.left;
    for (int32_t x = 0; x < bw; ++x) {
      if (!cov[x]) continue;
      uint8_t* f = est.fg.Pixel(x, y);
      uint8_t* b = est.bg.Pixel(x, y);
      f[3] = b[3] = kEstimateUnknown;
      const int i = NearestPaletteIndex(src[x], fgPalette, fgCount);
      const int j = NearestPaletteIndex(src[x], bgPalette, bgCount);
      // A pixel near both palettes or near neither says nothing about its side and stays unknown
      // in both estimates.
      if ((i < 0) == (j < 0)) continue;
      const uint64_t colour = i >= 0 ? fgPalette[i] : bgPalette[j];
      uint8_t* to = i >= 0 ? f : b;
      for (int c = 0; c < 3; ++c) to[c] = SrgbEncodeTable[Channel16(colour, c)];
      to[3] = kEstimateKnown;
      ++(i >= 0 ? fgWritten : bgWritten);
    }
  }
  if (fgWritten > 0) {
    if (!FillUnknownByLocalMean(&est.fg)) return platform::Fail("matting", "foreground estimate left holes");
  } else {
    FillUnknownByPaletteMean(&est.fg, fgPalette, fgCount);
  }
  if (bgWritten > 0) {
    if (!FillUnknownByLocalMean(&est.bg)) return platform::Fail("matting", "background estimate left holes");
  } else {
    FillUnknownByPaletteMean(&est.bg, bgPalette, bgCount);
  }

  const int32_t n = fgCount + bgCount;
  // Larger palettes get a steeper matte around one half: four colours give 1.5, five 1.75, six or
  // more 2.
  const double slope = n <= 3 ? 1.1 : std::min(2.0, 1 + (n - 2) * 0.25);
  for (int32_t y = 0; y < bh; ++y) {
    const uint8_t* cov = coverage->Row(y + box.top) + box.left;
    const uint16_t* src = source->Row(y + box.top) + 4 * box.left;
    const uint16_t* old = alphaImage->Row(y + box.top) + 4 * box.left;
    uint16_t* out = output->Row(y + box.top) + 4 * box.left;
    for (int32_t x = 0; x < bw; ++x) {
      const uint32_t c = cov[x];
      if (!c) continue;
      const uint8_t* f = est.fg.Pixel(x, y);
      const uint8_t* k = est.bg.Pixel(x, y);
      int p8[3];
      PixelTo8(src + 4 * x, p8);
      const double hd = OpponentDistance8(k[2], k[1], k[0], f[2], f[1], f[0]);
      // Where both estimates agree the pixel's place between them is undefined: keep it.
      if (hd == 0) continue;
      const double id = OpponentDistance8(p8[2], p8[1], p8[0], f[2], f[1], f[0]);
      const double jd = OpponentDistance8(p8[2], p8[1], p8[0], k[2], k[1], k[0]);
      // Projects the pixel onto the line from background (0) to foreground (1). With jd 6, hd 10
      // and id 8, t is 0.36; slope 1.1 turns that into 0.346 and A into 22675.
      const double t = (jd * jd + hd * hd - id * id) / (2 * hd * hd);
      const double av = std::clamp(((t - 0.5) * slope + 0.5) * 65535, 0.0, 65535.0);
      const uint32_t A = (uint32_t)av;
      const uint32_t oldAlpha = old[4 * x + 3];
      const uint32_t newAlpha = ((255 - c) * oldAlpha + c * A) / 255;
      const uint32_t V = 65535 - A, W = A / 257;
      uint16_t* o = out + 4 * x;
      for (int ch = 0; ch < 3; ++ch) {
        const uint32_t P = src[4 * x + ch];
        const uint32_t Fd = SrgbDecodeTable[f[ch]];
        // V and A add up to 65535, so the sum of products still fits 32 bits. The lower A is, the
        // more the foreground estimate replaces the pixel's own colour; at full A the colour is
        // unchanged.
        const uint32_t X = (Fd * V + A * P) / 65535;
        const uint32_t Y = (X * (255 - W) + W * P) / 255;
        o[ch] = (uint16_t)((P * (255 - c) + Y * c) / 255);
      }
      o[3] = (uint16_t)newAlpha;
    }
  }
  return 1;
}
