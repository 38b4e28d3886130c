/*
 * Enlarges a 16-bit photo three times by running its 8-bit brightness through a network tile by
 * tile and taking colour from a bilinear enlargement. Enlarge wraps EnlargeInto, which loads and
 * probes the models, builds the texture plane if the network wants one, fills m_bigGrey, composes
 * the colour and, for transparent sources, enlarges alpha. The steps pass data on through the grey
 * planes and the size members, so m_grey and the sizes have to be set first. Stages get their
 * share of the progress range by moving m_nProgressStart and m_nProgressEnd for a while.
 */
#include "nn/NNImageSize.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algorithms/framework/AlgorithmThread.h"
#include "algorithms/geometry/ImageSize.h"
#include "core/ColorTables.h"
#include "nn/MaskUpsampler.h"
#include "platform/Parallel.h"

namespace {
// Truncates rather than rounds: 0.5 gives 127.5 and is stored as 127.
uint8_t ToLevel(float v) {
  const double d = (double)v * 255.0;
  return d <= 0 ? 0 : d >= 255 ? 255 : (uint8_t)d;
}

// Signs of the texture kernel, rows dy = -2..2, columns dx = -2..2.
constexpr int8_t kTextureSigns[5][5] = {
    {1, -1, 1, -1, 1}, {-1, 1, -1, 1, -1}, {1, -1, 0, -1, 1}, {-1, 1, -1, 0, 0}, {1, -1, 1, -1, 1}};
}  // namespace

CNNImageSize::~CNNImageSize() {
  m_grey.Free();
  m_bigGrey.Free();
  m_texture.Free();
  m_lumaNet.Clear();
  m_alphaNet.Clear();
}

int32_t CNNImageSize::ChooseTile(int32_t W, int32_t H) {
  int32_t best = 120;
  double bestScore = 0;
  for (int32_t t = 120; t <= 200; ++t) {
    // The worse of the two directions counts. An exact fit scores 0, not 1: for 300 x 300 an edge
    // of 150 leaves no remainder and scores 0, while 151 leaves 149 and scores 0.987, so 151 is
    // chosen.
    const double score = std::min((double)(H % t) / t, (double)(W % t) / t);
    if (score > bestScore) bestScore = score, best = t;
  }
  return std::min(best, W);
}

int CNNImageSize::Enlarge(const ImageBGRA16* source, ImageBGRA16* dest) {
  if (!dest) return 0;
  dest->Free();
  // A failure leaves no half-made picture behind.
  const int ok = EnlargeInto(source, dest);
  if (!ok) dest->Free();
  m_grey.Free();
  m_bigGrey.Free();
  m_texture.Free();
  return ok;
}

int CNNImageSize::EnlargeInto(const ImageBGRA16* source, ImageBGRA16* dest) {
  if (!source || source->IsEmpty() || source->width < 1 || source->height < 1) return 0;
  if (!source->ToGray8(&m_grey)) return 0;
  m_width = source->width, m_height = source->height;
  m_width3 = 3 * m_width, m_height3 = 3 * m_height;
  if (!LoadModels(source)) return 0;
  // FillTile takes a filled texture plane as the sign of a two-channel network, so the plane has
  // to be empty unless the model just loaded wants it.
  m_texture.Free();
  if (m_lumaNet.Layer(0)->ExpectedInputChannels() == 2 && !TextureFeature()) return 0;

  const int32_t start = m_nProgressStart, end = m_nProgressEnd;
  // For a range of 20..80 the brightness stage ends at 68, or at 50 when an alpha stage follows.
  // The full range is put back before the result is tested, so a failure does not leave it
  // narrowed.
  m_nProgressEnd = start + (end - start) * (m_transparent ? 50 : 80) / 100;
  const int luma = EnlargeLuma();
  m_nProgressStart = start, m_nProgressEnd = end;
  if (!luma) return 0;

  const int colour = ComposeColour(source, dest);
  m_grey.Free();
  m_bigGrey.Free();
  m_texture.Free();
  if (!colour) return 0;
  // ComposeColour leaves dest in YCbCr, and EnlargeAlpha hands dest to the mask upsampler, so the
  // conversion has to stand between the two.
  dest->YCbCrToRGB();

  if (m_transparent) {
    m_nProgressStart = start + (end - start) * 70 / 100;
    const int alpha = EnlargeAlpha(source, dest);
    m_nProgressStart = start;
    if (!alpha) return 0;
  }
  SetProgress(100);
  return 1;
}

int CNNImageSize::LoadModels(const ImageBGRA16* source) {
  const char16_t* folder = g_algorithmThread.m_szProgramFolder;
  m_lumaNet.Clear();
  m_alphaNet.Clear();
  if (!m_lumaNet.LoadModel(u"enlargenorm.nnm", folder)) return 0;
  // The two output forms: nine channels per source pixel, or one channel three times the tile.
  const CLayer* first = m_lumaNet.Layer(0);
  const int32_t inputs = first ? first->ExpectedInputChannels() : 0;
  int sound = (inputs == 1 || inputs == 2) && m_lumaNet.ProducesImage();
  if (sound) {
    const int32_t margin = m_lumaNet.GetMargin(), g = (margin + 1) / 2, probe = 4;
    if (m_lumaNet.GetOutputChannels() == 9) {
      // Tiles are widened by g on each side, 2 g in all, which equals the margin only when it is
      // even: a margin of 5 gives g = 3 and 6 extra pixels.
      sound = margin >= 0 && margin % 2 == 0 && m_lumaNet.KeepsScale();
    } else {
      // The one-channel form cannot be read off the layers: a zero tile shows its shape.
      CNNImage in;
      sound = margin >= 0 && in.Create(probe + 2 * g, probe + 2 * g, inputs);
      if (sound) {
        // Create leaves the buffer uninitialised, so it is cleared before the pass. The probe has
        // the same border g as the real tiles, and a 4 x 4 core has to come out as 12 x 12.
        in.Clear();
        const CNNImage* out = m_lumaNet.Forward(in) ? m_lumaNet.GetOutput() : nullptr;
        sound = out && out->channels == 1 && out->width == 3 * probe && out->height == 3 * probe;
      }
    }
  }
  if (!sound) {
    m_lumaNet.Clear();
    return 0;
  }
  m_transparent = 0;
  for (int32_t y = 0; y < source->height && !m_transparent; ++y) {
    const uint16_t* p = source->Row(y);
    for (int32_t x = 0; x < source->width; ++x)
      if (p[4 * x + 3] < 0xFFFF) {
        m_transparent = 1;
        break;
      }
  }
  // An opaque photo returns here and can be enlarged without maskup.nnm being present.
  if (!m_transparent) return 1;
  if (m_alphaNet.LoadModel(u"maskup.nnm", folder) && IsMatteRefiner(m_alphaNet)) return 1;
  m_alphaNet.Clear();
  return 0;
}

// Works in two passes: the first stores three values for each centre, the second averages them
// over the centres within two pixels of each output pixel. With t the mean |K|, the offset from
// 128 is min(range, 8) / 8 * t * t * mean(d1 - d2) / range². A range of 16, t = 16 and a mean
// difference of 4 give 1 * 256 * 4 / 256 = 4, stored as 132.
int CNNImageSize::TextureFeature() {
  const int32_t W = m_width, H = m_height;
  if (!m_texture.Create(W, H)) return 0;
  const ImageMask8& G = m_grey;
  // Per centre p (with a full 5 x 5 neighbourhood): the two diagonal differences and |K(p)|.
  std::vector<int32_t> d1((size_t)W * H), d2((size_t)W * H), kabs((size_t)W * H);
  // The upper bound is kept at 2 or more so that a height below 4 gives an empty range, not a
  // reversed one.
  platform::ParallelFor(2, std::max(2, H - 2), 8, [&](int64_t r0, int64_t r1) {
    for (int32_t y = (int32_t)r0; y < (int32_t)r1; ++y)
      for (int32_t x = 2; x < W - 2; ++x) {
        const int32_t c = *G.Pixel(x, y);
        const size_t i = (size_t)y * W + x;
        d1[i] = std::abs(c - *G.Pixel(x - 1, y - 1)) + std::abs(c - *G.Pixel(x + 1, y + 1));
        d2[i] = std::abs(c - *G.Pixel(x - 1, y + 1)) + std::abs(c - *G.Pixel(x + 1, y - 1));
        // The kernel's signs add up to 0, so a flat neighbourhood gives k = 0 whatever its
        // brightness.
        int32_t k = 0;
        for (int32_t dy = -2; dy <= 2; ++dy)
          for (int32_t dx = -2; dx <= 2; ++dx) k += kTextureSigns[dy + 2][dx + 2] * *G.Pixel(x + dx, y + dy);
        kabs[i] = std::abs(k);
      }
  });
  platform::ParallelFor(0, H, 8, [&](int64_t r0, int64_t r1) {
    for (int32_t y = (int32_t)r0; y < (int32_t)r1; ++y) {
      uint8_t* out = m_texture.Row(y);
      // The window is clipped to centres the first pass has filled. In a picture of at least 5 x
      // 5, pixel (0, 0) uses the single centre (2, 2); in a smaller one no centre is left and the
      // whole plane becomes 128.
      const int32_t py0 = std::max(2, y - 2), py1 = std::min(H - 2, y + 3);
      for (int32_t x = 0; x < W; ++x) {
        const int32_t px0 = std::max(2, x - 2), px1 = std::min(W - 2, x + 3);
        int64_t D1 = 0, D2 = 0, T = 0, N = 0;
        int32_t lo = 255, hi = 0;
        for (int32_t py = py0; py < py1; ++py)
          for (int32_t px = px0; px < px1; ++px) {
            const size_t i = (size_t)py * W + px;
            const int32_t c = *G.Pixel(px, py);
            D1 += d1[i], D2 += d2[i], T += kabs[i], ++N;
            lo = std::min(lo, c), hi = std::max(hi, c);
          }
        double e = 0;
        // Guards both divisions: an empty window has N = 0 and a flat one a range of 0, and both
        // keep the neutral value.
        if (N > 0 && hi > lo) {
          const double range = hi - lo, t = (double)T / N;
          e = std::min(range, 8.0) * 0.125 * t * t * ((double)(D1 - D2) / N) / (range * range);
        }
        out[x] = (uint8_t)std::clamp<double>(std::trunc(e) + 128, 0, 255);
      }
    }
  });
  return 1;
}

int CNNImageSize::FillTile(CNNImage& image, const NNRect& r) {
  if (m_texture.IsEmpty()) return image.FromGray8(m_grey, r);
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  if (!image.Create(w, h, 2)) return 0;
  for (int32_t j = 0; j < h; ++j) {
    const int32_t y = std::clamp(r.top + j, 0, m_height - 1);
    float* d = image.PixelPtr(0, j);
    for (int32_t i = 0; i < w; ++i, d += 2) {
      const int32_t x = std::clamp(r.left + i, 0, m_width - 1);
      d[0] = *m_grey.Pixel(x, y) / 255.0f;
      // Takes the stored offset of 128 off again, so the second channel is signed, from -128/255
      // to 127/255.
      d[1] = (*m_texture.Pixel(x, y) - 128) / 255.0f;
    }
  }
  return 1;
}

int CNNImageSize::EnlargeLuma() {
  const int32_t W = m_width, H = m_height;
  if (!m_bigGrey.Create(m_width3, m_height3)) return 0;
  m_tile = ChooseTile(W, H);
  const int32_t t = m_tile, g = (m_lumaNet.GetMargin() + 1) / 2;
  NetworkPool pool(m_lumaNet);
  // Rounds up, so the last column may be narrower: W = 300 and t = 151 give two columns, 151 and
  // 149 wide.
  const int32_t columns = (W + t - 1) / t;
  std::atomic<bool> failed{false};
  for (int32_t y0 = 0; y0 < H; y0 += t) {
    const int32_t y1 = std::min(H, y0 + t);
    // The tiles of a row write apart from each other and read only the source planes.
    platform::ParallelForEach(0, columns, [&](int64_t column) {
      if (failed.load()) return;
      const int32_t x0 = (int32_t)column * t, x1 = std::min(W, x0 + t), tw = x1 - x0, th = y1 - y0;
      std::unique_ptr<CNNet> net = pool.Borrow();
      CNNImage in;
      // A failed tile would leave undefined values in the photo: the enlargement fails.
      if (!net || !FillTile(in, NNRect{x0 - g, y0 - g, x1 + g, y1 + g}) || !net->Forward(in) ||
          !StoreTile(net->GetOutput(), x0, y0, tw, th))
        failed.store(true);
      // The network goes back to the pool after a failed tile too.
      if (net) pool.Return(std::move(net));
    });
    if (failed.load()) return 0;
    SetProgress((int32_t)((int64_t)y0 * 100 / H));
  }
  return 1;
}

// Expects interleaved output of exactly the tile's shape. The size is compared before anything is
// written, since the loops below take their bounds from the tile and not from the tensor.
int CNNImageSize::StoreTile(const CNNImage* out, int32_t x0, int32_t y0, int32_t tw, int32_t th) {
  if (!out) return 0;
  if (out->channels == 1) {
    if (out->width != 3 * tw || out->height != 3 * th) return 0;
    for (int32_t j = 0; j < 3 * th; ++j) {
      const float* s = out->PixelPtr(0, j);
      uint8_t* d = m_bigGrey.Pixel(3 * x0, 3 * y0 + j);
      for (int32_t i = 0; i < 3 * tw; ++i) d[i] = ToLevel(s[i]);
    }
    return 1;
  }
  if (out->channels != 9 || out->width != tw || out->height != th) return 0;
  for (int32_t y = 0; y < th; ++y)
    for (int32_t x = 0; x < tw; ++x) {
      const float* s = out->PixelPtr(x, y);
      // Channel 3 * i + j goes to row i, column j of the pixel's 3 x 3 block: channel 5 of source
      // pixel (10, 4) lands at (32, 13).
      for (int32_t i = 0; i < 3; ++i) {
        uint8_t* d = m_bigGrey.Pixel(3 * (x0 + x), 3 * (y0 + y) + i);
        for (int32_t j = 0; j < 3; ++j) d[j] = ToLevel(s[3 * i + j]);
      }
    }
  return 1;
}

int CNNImageSize::ComposeColour(const ImageBGRA16* source, ImageBGRA16* dest) {
  QuietImageSize size;
  if (!size.ResampleBilinear(source, dest, m_width3, m_height3)) return 0;
  dest->RGBToYCbCr();
  const int32_t W = m_width3, H = m_height3;
  ImageBGRA16& D = *dest;
  // The chosen chroma goes into alpha, so that the search reads only unchanged channels.
  platform::ParallelFor(0, H, 8, [&](int64_t r0, int64_t r1) {
    for (int32_t y = (int32_t)r0; y < (int32_t)r1; ++y) {
      const uint8_t* e = m_bigGrey.Row(y);
      for (int32_t x = 0; x < W; ++x) {
        // Larger than any difference of two 8-bit levels, so the first neighbour is always
        // accepted.
        int32_t bestDiff = 1 << 30;
        const uint16_t* best = D.Pixel(x, y);
        for (int32_t yy = std::max(0, y - 1); yy <= std::min(H - 1, y + 1); ++yy)
          for (int32_t xx = std::max(0, x - 1); xx <= std::min(W - 1, x + 1); ++xx) {
            const uint16_t* p = D.Pixel(xx, yy);
            const int32_t diff = std::abs((int32_t)SrgbEncodeTable[p[2]] - e[x]);
            // Strictly smaller, so on a tie the first neighbour in row order wins, not the centre
            // pixel.
            if (diff < bestDiff) bestDiff = diff, best = p;
          }
        // Both chroma values are rounded to 8 bits to fit one 16-bit channel: 33000 becomes 129
        // and returns as 33024. The cap is for values from 65408 up, which would round to 256.
        const uint32_t cb = std::min<uint32_t>(255, (best[1] + 128u) / 256), cr = std::min<uint32_t>(255, (best[0] + 128u) / 256);
        D.Pixel(x, y)[3] = (uint16_t)(cb | cr << 8);
      }
    }
  });
  // A second pass is needed because it overwrites the brightness and chroma that the search still
  // reads for neighbouring pixels.
  platform::ParallelFor(0, H, 8, [&](int64_t r0, int64_t r1) {
    for (int32_t y = (int32_t)r0; y < (int32_t)r1; ++y) {
      const uint8_t* e = m_bigGrey.Row(y);
      uint16_t* p = D.Row(y);
      for (int32_t x = 0; x < W; ++x, p += 4) {
        const uint16_t kept = p[3];
        p[2] = SrgbDecodeTable[e[x]];
        p[1] = (uint16_t)((kept & 0xFF) * 256);
        p[0] = (uint16_t)((kept >> 8) * 256);
        p[3] = 0xFFFF;
      }
    }
  });
  return 1;
}

int CNNImageSize::EnlargeAlpha(const ImageBGRA16* source, ImageBGRA16* dest) {
  ImageMask8 small, big;
  if (!small.Create(m_width, m_height)) return 0;
  for (int32_t y = 0; y < m_height; ++y) {
    const uint16_t* p = source->Row(y);
    uint8_t* d = small.Row(y);
    // Only the high byte survives, so an alpha from 0xFF00 up counts as fully opaque from here on.
    for (int32_t x = 0; x < m_width; ++x) d[x] = (uint8_t)(p[4 * x + 3] >> 8);
  }
  MaskUpsampler up;
  up.m_pAlgorithm = this;
  if (!up.Run(dest, &small, &big)) return 0;
  for (int32_t y = 0; y < m_height3; ++y) {
    uint16_t* p = dest->Row(y);
    const uint8_t* a = big.Row(y);
    // Multiplying 255 by 256 gives 65280, which would leave opaque areas slightly transparent, so
    // 255 is mapped to 0xFFFF directly. Other levels scale plainly: 128 becomes 32768.
    for (int32_t x = 0; x < m_width3; ++x) p[4 * x + 3] = a[x] == 255 ? 0xFFFF : (uint16_t)(a[x] * 256);
  }
  return 1;
}

int NetworkEnlarge(CAlgorithm* parent, const ImageBGRA16* source, ImageBGRA16* dest, int32_t progressStart,
                   int32_t progressEnd) {
  CNNImageSize enlarge;
  if (parent) {
    parent->AdoptStep(enlarge, progressStart, progressEnd);
  } else {
    // Without a parent there is no step to adopt, so the progress range is set by hand.
    enlarge.m_nProgressStart = progressStart;
    enlarge.m_nProgressEnd = progressEnd;
  }
  return enlarge.Enlarge(source, dest);
}

void InstallNetworkEnlarger() { SetNetworkEnlarger(NetworkEnlarge); }
