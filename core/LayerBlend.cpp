/*
 * Composes 16-bit layers over a canvas and merges a layer into the one below it. For compositing,
 * PreparePass clips a layer to the canvas and works out its weights, BlendLayerRow finds its place
 * on one canvas row, and MixRun mixes the pixels. Flatten and BlendLayer share this path and run
 * bands of rows in parallel, each band writing only its own rows. MergeLayerDown instead builds a
 * new layer with its own alpha arithmetic and swaps it in under the document's lock.
 */
#include "core/LayerBlend.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/ImageParallel.h"
#include "core/QWDoc.h"

double SoftLightCurve(double x) {
  if (x > 0.25) return x;
  return ((16 * x - 12) * x + 4) * x;
}

namespace {

// Combines a base sample b with a layer sample l. Both must lie in 0..65535, which keeps the
// 32-bit products of cases 6 and 7 in range.
inline uint16_t BlendSample(int op, uint32_t b, uint32_t l) {
  switch (op) {
    case 0: return (uint16_t)std::min(l, b);
    case 1: return (uint16_t)std::max(l, b);
    case 4: return (uint16_t)(((uint64_t)l * b + 0x7FFF) >> 16);
    case 5: return (uint16_t)(0xFFFF - ((uint64_t)(0xFFFF - l) * (0xFFFF - b) + 0x7FFF) / 0xFFFF);
    // Rounded division by 65535 keeps black neutral: with l = 0 the result is exactly b.
    case 6:
      if (b < 0x8000) return (uint16_t)((l * b) >> 15);
      return (uint16_t)(0xFFFF - (((0xFFFF - l) * (0xFFFF - b)) >> 15));
    // The formulas of case 6, but here the layer sample picks the branch: l = 0x4000 over b =
    // 0xC000 gives 0x6000, where case 6 gives 0xA001.
    case 7:
      if (l < 0x8000) return (uint16_t)((l * b) >> 15);
      return (uint16_t)(0xFFFF - (((0xFFFF - l) * (0xFFFF - b)) >> 15));
    case 8: {
      double c = b / 65535.0;
      double d = std::sqrt(l / 65535.0);
      double v;
      if (c > 0.5)
        v = ((SoftLightCurve(d) - d) * (2 * c - 1) + d) * 65535;
      else
        v = (d - (1 - 2 * c) * d * (1 - d)) * 65535;
      return (uint16_t)std::clamp((int64_t)v, (int64_t)0, (int64_t)65535);
    }
    case 9: return (uint16_t)(b > l ? b - l : l - b);
  }
  return (uint16_t)l;
}

}  // namespace

void BlendPixel(const uint16_t* base, const uint16_t* layer, uint16_t* result, int op) {
  if (op < 0 || op > 9 || op == 2 || op == 3) {
    // memmove, because the result may be the layer pixel itself.
    std::memmove(result, layer, 8);
    return;
  }
  uint16_t out[3];
  for (int c = 0; c < 3; ++c) out[c] = BlendSample(op, base[c], layer[c]);
  std::memcpy(result, out, sizeof out);
}

namespace {

// One layer's part of the composition, with its per-pixel constants worked out once.
struct LayerPass {
  const ImageBGRA16* src;
  int x, y;       // layer offset on the canvas
  int j0, j1;     // layer columns that land on the canvas
  int i0, i1;     // layer rows that land on the canvas
  int op;         // blend operation, or -1 for the layer's colour
  bool exactOpaque;
  int weight[256];
};

// Returns false when the layer has no pixels or lies wholly off the canvas; callers then leave the
// pass out.
bool PreparePass(const CQWLayer* layer, int cw, int ch, LayerPass& p) {
  if (!layer || layer->pixels.IsEmpty()) return false;
  const ImageBGRA16& src = layer->pixels;
  p.src = &src;
  p.x = layer->x, p.y = layer->y;
  // Clips in layer coordinates: 100 columns at x = -10 on a canvas 50 wide give j0 = 10 and j1 =
  // 60, which land on canvas columns 0 to 49.
  p.j0 = std::max(0, -layer->x), p.j1 = std::min(src.width, cw - layer->x);
  p.i0 = std::max(0, -layer->y), p.i1 = std::min(src.height, ch - layer->y);
  if (p.j0 >= p.j1 || p.i0 >= p.i1) return false;
  const int mode = layer->blendMode;
  const bool useOp = BlendModeUsesOperation(mode);
  // Operations 2 and 3 take the layer's colour, like the modes without an operation.
  p.op = useOp && mode != 3 && mode != 4 ? mode - 1 : -1;
  // Weight by the high byte of alpha: opacity x (alpha >> 8) / 255.
  for (int k = 0; k < 256; ++k) p.weight[k] = layer->opacity * k / 255;
  // An opaque pixel at full opacity in a colour-taking mode replaces the colour exactly.
  p.exactOpaque = p.op < 0 && layer->opacity == 255;
  return true;
}

// The operation is a template argument, so the choice in BlendSample can be settled at compile
// time instead of once per sample. The alpha of s is left alone.
template <int kOp>
inline void MixRun(uint16_t* s, const uint16_t* r, int n, const LayerPass& p) {
  for (int k = 0; k < n; ++k, r += 4, s += 4) {
    // Only the high byte of alpha counts: at opacity 128, alpha 0xC8FF gives 128 * 200 / 255 =
    // 100, and an alpha below 256 gives 0.
    const int w = p.weight[r[3] >> 8];
    if (!w) continue;
    if constexpr (kOp < 0) {
      // With the shift by 8, weight 255 falls just short of the full colour (from 0 towards 65535
      // it ends at 65279), so fully opaque pixels are copied instead.
      if (p.exactOpaque && r[3] == 0xFFFF) {
        s[0] = r[0];
        s[1] = r[1];
        s[2] = r[2];
        continue;
      }
      for (int c = 0; c < 3; ++c) s[c] = (uint16_t)(s[c] + (((r[c] - s[c]) * w) >> 8));
    } else {
      for (int c = 0; c < 3; ++c) {
        const int e = BlendSample(kOp, s[c], r[c]);
        s[c] = (uint16_t)(s[c] + (((e - s[c]) * w) >> 8));
      }
    }
  }
}

// Composes the layer's part of canvas row cy into |row| (the whole canvas row).
void BlendLayerRow(const LayerPass& p, int cy, uint16_t* row) {
  const int i = cy - p.y;
  if (i < p.i0 || i >= p.i1) return;
  const uint16_t* r = p.src->Pixel(p.j0, i);
  // j0 is at least -x, so the first canvas column p.x + p.j0 is never negative.
  uint16_t* s = row + (size_t)(p.x + p.j0) * 4;
  const int n = p.j1 - p.j0;
  switch (p.op) {
    case 0: MixRun<0>(s, r, n, p); break;
    case 1: MixRun<1>(s, r, n, p); break;
    case 4: MixRun<4>(s, r, n, p); break;
    case 5: MixRun<5>(s, r, n, p); break;
    case 6: MixRun<6>(s, r, n, p); break;
    case 7: MixRun<7>(s, r, n, p); break;
    case 8: MixRun<8>(s, r, n, p); break;
    case 9: MixRun<9>(s, r, n, p); break;
    default: MixRun<-1>(s, r, n, p); break;
  }
}

}  // namespace

// Blends onto what the composite already holds. Visibility is not looked at here, unlike in
// Flatten.
void CQWDoc::BlendLayer(ImageBGRA16* composite, const CQWLayer* layer) const {
  if (!composite || composite->IsEmpty()) return;
  const int cw = std::min(width, composite->width), ch = std::min(height, composite->height);
  LayerPass pass;
  if (!PreparePass(layer, cw, ch, pass)) return;
  const int rows = pass.i1 - pass.i0;
  ForEachRowBand(rows, pass.j1 - pass.j0, [&](int k0, int k1) {
    for (int k = k0; k < k1; ++k) {
      const int cy = pass.y + pass.i0 + k;
      BlendLayerRow(pass, cy, composite->Row(cy));
    }
  });
}

// The result keeps the alpha of the fill throughout, since MixRun writes only colour.
int CQWDoc::Flatten(ImageBGRA16* result, uint64_t fill) const {
  if (!result || !result->Create(width, height)) return 0;
  const int cw = std::min(width, result->width), ch = std::min(height, result->height);
  std::vector<LayerPass> passes;
  passes.reserve(layers.size());
  // Passes keep the order of the layers, so later layers are laid over earlier ones.
  for (const auto& layer : layers) {
    if (!layer || !layer->visible) continue;
    passes.emplace_back();
    if (!PreparePass(layer.get(), cw, ch, passes.back())) passes.pop_back();
  }
  uint16_t px[4];
  // The lowest 16 bits are blue and the highest alpha: 0xFFFF00000000FFFF fills with opaque blue.
  for (int c = 0; c < 4; ++c) px[c] = (uint16_t)(fill >> (16 * c));
  const int w = result->width;
  // Row by row, every layer in turn while the row is still in cache: each output pixel is
  // written once instead of once per layer.
  ForEachRowBand(result->height, (int64_t)w * (int64_t)(passes.size() + 1), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      uint16_t* row = result->Row(y);
      for (int x = 0; x < w; ++x) std::memcpy(row + x * 4, px, 8);
      if (y < ch)
        for (const LayerPass& p : passes) BlendLayerRow(p, y, row);
    }
  });
  return 1;
}

// Puts one layer in the place of layers index - 1 and index. An index with no layer below it, or
// past the end, changes nothing and still returns 1. Where 0 is returned, the layer list has not
// been touched.
int CQWDoc::MergeLayerDown(int index) {
  const int count = (int)layers.size();
  if (index <= 0 || index >= count) return 1;
  CQWLayer* up = layers[index].get();
  CQWLayer* low = layers[index - 1].get();

  int ul, ut, ur, ub;
  // An upper layer without content adds nothing, so removing it is the whole merge.
  if (!FindContentBox(up->pixels, ul, ut, ur, ub)) {
    RemoveLayer(index);
    return 1;
  }
  int ll, lt, lr, lb;
  // Layer 0 keeps its full rectangle, and upper pixels outside it are cut off. Higher up, the
  // merged layer grows to cover the content of both.
  if (index == 1) {
    if (low->pixels.IsEmpty()) {
      RemoveLayer(index - 1);
      return 1;
    }
    ll = lt = 0;
    lr = low->pixels.width;
    lb = low->pixels.height;
  } else if (!FindContentBox(low->pixels, ll, lt, lr, lb)) {
    // The lower layer has no content, so the upper one just moves down into its place.
    RemoveLayer(index - 1);
    return 1;
  }

  // The merged rectangle on the canvas.
  int64_t left, top, right, bottom;
  if (index == 1) {
    left = low->x;
    top = low->y;
    right = left + low->pixels.width;
    bottom = top + low->pixels.height;
  } else {
    // Box edges plus layer offsets give canvas positions: an upper box 10..50 at x = 20 and a
    // lower box 0..40 at x = 0 give 0..70.
    left = std::min<int64_t>((int64_t)ul + up->x, (int64_t)ll + low->x);
    top = std::min<int64_t>((int64_t)ut + up->y, (int64_t)lt + low->y);
    right = std::max<int64_t>((int64_t)ur + up->x, (int64_t)lr + low->x);
    bottom = std::max<int64_t>((int64_t)ub + up->y, (int64_t)lb + low->y);
  }
  // Tested in 64 bits, because the casts to int32_t below would cut a larger span.
  if (right - left > INT32_MAX || bottom - top > INT32_MAX) return 0;

  std::unique_ptr<CQWLayer> merged(new (std::nothrow) CQWLayer);
  if (!merged) return 0;
  merged->floating = low->floating;
  merged->visible = low->visible;
  merged->opacity = low->opacity;
  merged->blendMode = low->blendMode;
  std::memcpy(merged->name, low->name, sizeof merged->name);
  merged->x = (int32_t)left;
  merged->y = (int32_t)top;
  if (!merged->pixels.Create((int32_t)(right - left), (int32_t)(bottom - top))) return 0;
  if (!low->mask.IsEmpty() && !merged->mask.CopyFrom(&low->mask)) return 0;

  const bool useOp = BlendModeUsesOperation(up->blendMode);
  const int op = up->blendMode - 1;
  const ImageBGRA16& U = up->pixels;
  const ImageBGRA16& L = low->pixels;
  const int64_t uOpacity = up->opacity, lOpacity = low->opacity;
  ImageBGRA16& out = merged->pixels;
  ForEachRowBand(out.height, out.width, [&](int i0, int i1) {
    for (int i = i0; i < i1; ++i) {
      const int64_t py = top + i;
      const int64_t uy = py - up->y, ly = py - low->y;
      const bool uRow = uy >= 0 && uy < U.height, lRow = ly >= 0 && ly < L.height;
      uint16_t* o = out.Row(i);
      for (int j = 0; j < out.width; ++j, o += 4) {
        const int64_t px = left + j;
        const int64_t ux = px - up->x, lx = px - low->x;
        // A null pointer marks a canvas position outside that layer.
        const uint16_t* u = uRow && ux >= 0 && ux < U.width ? U.Pixel((int)ux, (int)uy) : nullptr;
        const uint16_t* l = lRow && lx >= 0 && lx < L.width ? L.Pixel((int)lx, (int)ly) : nullptr;
        if (!u && !l) {
          std::memset(o, 0, 8);
        } else if (!u) {
          std::memcpy(o, l, 8);
        } else if (!l) {
          std::memcpy(o, u, 8);
        } else {
          // Alpha scaled by opacity: opacity 128 with alpha 65535 gives 128 * 65535 / 255 = 32896.
          const int64_t aU = uOpacity * u[3] / 255, aL = lOpacity * l[3] / 255;
          if (aU < 1) {
            std::memcpy(o, l, 8);
            continue;
          }
          uint16_t k[4];
          if (useOp)
            BlendPixel(l, u, k, op);
          else
            std::memcpy(k, u, 8);
          // With aU = 32896 over an opaque lower pixel, a = 65535, sU = 32896 and sL = 32639. As a
          // is never less than aU, it is at least 1 here and can be divided by.
          const int64_t a = (aU * 65535 + aL * (65535 - aU)) / 65535;
          const int64_t sU = aU * 65535 / a, sL = 65535 - sU;
          for (int c = 0; c < 3; ++c) o[c] = (uint16_t)((sL * l[c] + sU * k[c] + 0x7FFF) / 65535);
          o[3] = (uint16_t)a;
        }
      }
    }
  });

  merged->id = low->id;
  {
    // The merged layer is complete by now, so the lock covers only the exchange and the clearing
    // of the two old layers.
    std::lock_guard<std::recursive_mutex> g(lock);
    std::unique_ptr<CQWLayer> oldLow = std::move(layers[index - 1]);
    std::unique_ptr<CQWLayer> oldUp = std::move(layers[index]);
    layers[index - 1] = std::move(merged);
    layers.erase(layers.begin() + index);
    oldUp->ClearPixels();
    oldLow->ClearPixels();
  }
  SetCurrentLayer(index - 1);
  changed = 1;
  return 1;
}
