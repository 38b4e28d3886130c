// A plain sequential inpainting of a region away from the border, written step by step from the
// method's description with none of the shortcuts (no summed known counts, no parallel search, no
// block ranking): the tests compare CImageInpainting's bytes with it.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algorithms/filters/GaussBlur.h"
#include "algorithms/geometry/ImageSize.h"
#include "core/ImageBuffer.h"

namespace inpaint_reference {

// A square of side s in dst coordinates; right and bottom are exclusive, and the square may stick
// out of the picture. The count is the number of band pixels in the square grown by g on each
// side, as of the last recount, so it can be out of date.
struct Block {
  int left, top, right, bottom, done = 0, skipped = 0, count = 0;
};

// dst is created; mask may be feathered in place. Returns 1/0 like the run.
inline int Run(const ImageBGRA16& src, ImageBGRA16& dst, ImageMask8& mask, int s, int edgeOnly, int feather) {
  const int w = src.width, h = src.height;
  // The box takes in every nonzero mask pixel, even those below the 128 that makes a pixel part of
  // the hole, and is measured before feathering. An empty mask leaves maxX at -1; no band pixel
  // exists then, so nothing is filled and the result is 1.
  int minX = w, minY = h, maxX = -1, maxY = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (*mask.Pixel(x, y)) minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = y;
  // For s = 20 this gives g = 4 and P = 28: the patch is the block with a margin of g on every
  // side.
  const int g = std::clamp(s / 5, 2, 8), P = s + 2 * g;
  CGaussBlur blur;
  if (feather) {
    ImageMask8 f;
    blur.BlurMask8(&mask, &f, g * 0.25);
    std::memcpy(mask.data, f.data, mask.byteSize);
    f.Free();
  }
  std::vector<uint8_t> known((size_t)w * h), band((size_t)w * h);
  ImageMask8 hole, blurred;
  hole.Create(w, h);
  for (int i = 0; i < w * h; ++i) {
    hole.data[i] = mask.data[i] >= 128 ? 255 : 0;
    known[(size_t)i] = mask.data[i] >= 128 ? 0 : 255;
  }
  blur.BlurMask8(&hole, &blurred, g / 1.3);
  // The band is the rim of known pixels that the blurred hole reaches. Patches are matched on it,
  // and it grows as blocks are filled.
  for (int i = 0; i < w * h; ++i) band[(size_t)i] = hole.data[i] ? 0 : (blurred.data[i] ? 255 : 0);
  dst.CopyFrom(&src);
  const int scale = s < 12 ? 1 : (s <= 24 ? 2 : 3);
  const int rw = w / scale, rh = h / scale;
  std::vector<uint16_t> reduced((size_t)rw * rh * 4);
  auto reduce = [&](int x0, int y0, int x1, int y1) {
    for (int ry = y0; ry < y1; ++ry)
      for (int rx = x0; rx < x1; ++rx)
        for (int c = 0; c < 4; ++c) {
          unsigned sum = 0;
          for (int i = 0; i < scale; ++i)
            for (int j = 0; j < scale; ++j) sum += dst.Pixel(rx * scale + j, ry * scale + i)[c];
          reduced[((size_t)ry * rw + rx) * 4 + c] = (uint16_t)(sum / (scale * scale));
        }
  };
  if (scale > 1) reduce(0, 0, rw, rh);
  // Rounds the span up to whole blocks and centres the grid on it. With s = 20 and a box from 100
  // to 150, n = (19 + 50) / 20 = 3 and left0 = 100 - (60 - 50) / 2 = 95.
  const int n = std::max(1, (s - 1 + maxX - minX) / s), m = std::max(1, (s - 1 + maxY - minY) / s);
  const int left0 = minX - (s * n - (maxX - minX)) / 2, top0 = minY - (s * m - (maxY - minY)) / 2;
  std::vector<Block> blocks;
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < n; ++c)
      blocks.push_back({left0 + c * s, top0 + r * s, left0 + (c + 1) * s, top0 + (r + 1) * s});
  // With g = 4 the weights rise 0, 63, 127, 191 and then stay at 255. The test k <= s + g keeps
  // full weight one pixel past the block, which matters because maxX is inclusive: a span of
  // exactly s * n would otherwise leave its last column unknown.
  auto ramp = [&](int k) { return k < g ? 255 * k / g : (k <= s + g ? 255 : 255 * (P - k) / g); };
  auto weight = [&](int i, int j) { return ramp(i) * ramp(j) / 255; };
  auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h; };
  // Without a recount the old counts are used, so blocks are taken in the order of the last count
  // until none is left. On a tie the earlier block wins. A window that leaves the picture never
  // counts as all known, so such a block is finished only by filling it.
  auto choose = [&](bool recount) {
    if (recount)
      for (Block& b : blocks) {
        if (b.done) continue;
        int count = 0;
        bool all = true;
        for (int y = b.top - g; y < b.bottom + g; ++y)
          for (int x = b.left - g; x < b.right + g; ++x) {
            if (!inside(x, y)) {
              all = false;
              continue;
            }
            count += band[(size_t)y * w + x] != 0;
            all = all && known[(size_t)y * w + x];
          }
        b.count = count;
        if (all) b.done = 1, b.count = 0;
      }
    int best = -1;
    for (int i = 0; i < (int)blocks.size(); ++i)
      if (!blocks[i].done && !blocks[i].skipped && blocks[i].count > 0 && (best < 0 || blocks[i].count > blocks[best].count))
        best = i;
    return best;
  };
  auto allKnown = [&](int x, int y) {
    for (int i = 0; i < P; ++i)
      for (int j = 0; j < P; ++j)
        if (!known[(size_t)(y + i) * w + x + j]) return false;
    return true;
  };
  ImageBGRA16 target, rtarget;
  target.Create(P, P);
  // Returns 0 for a patch with an unknown pixel, which is why the sum starts at 1: a perfect match
  // must differ from "unusable". Once the sum exceeds best it gives up with 2 * best, which can't
  // win.
  auto distance = [&](int x, int y, long long best, bool coarse) -> long long {
    if (!allKnown(x, y)) return 0;
    long long sum = 1;
    const ImageBGRA16& t = coarse ? rtarget : target;
    for (int i = 0; i < t.height; ++i)
      for (int j = 0; j < t.width; ++j) {
        const uint16_t* a = t.Pixel(j, i);
        if (a[3] != 255) continue;
        const uint16_t* b = coarse ? &reduced[((size_t)(y / scale + i) * rw + x / scale + j) * 4] : dst.Pixel(x + j, y + i);
        sum += (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2])) / 100;
        if (best && sum > best) return 2 * best;
      }
    return sum;
  };
  // Gathers the block's surroundings, finds the known patch that matches them best and blends it
  // in. Returns 0 if no patch qualifies, before dst is touched.
  auto fill = [&](const Block& b) {
    for (int i = 0; i < P; ++i)
      for (int j = 0; j < P; ++j) {
        const int x = b.left - g + j, y = b.top - g + i;
        uint16_t* t = target.Pixel(j, i);
        if (!inside(x, y)) {
          t[0] = t[1] = t[2] = 0, t[3] = 128;
          continue;
        }
        std::memcpy(t, dst.Pixel(x, y), 8);
        // Alpha serves as the match flag here: 255 is compared and 128 is not. Known pixels
        // outside the band keep the picture's own alpha.
        if (band[(size_t)y * w + x])
          t[3] = 255;
        else if (!known[(size_t)y * w + x])
          t[3] = 128;
      }
    if (scale > 1) {
      CImageSize resize;
      resize.m_nSubRangeStart = -1;
      resize.ResampleBilinear(&target, &rtarget, P / scale, P / scale);
    }
    // Patch origins stay within four block sides of the block, with exclusive ends. For left = 95,
    // right = 115, s = 20 and a wide picture, x runs from 15 to 195 - 28 - 1 = 166.
    const int xs = std::max(0, b.left - 4 * s), xe = std::min(b.right + 4 * s, w) - P;
    const int ys = std::max(0, b.top - 4 * s), ye = std::min(b.bottom + 4 * s, h) - P;
    if (xs >= xe || ys >= ye) return 0;
    long long best = 0;
    int bx = 0, by = 0;
    for (int y = ys; y < ye; y += scale)
      for (int x = xs; x < xe; x += scale) {
        const long long d = distance(x, y, best, scale > 1);
        if (d > 0 && (!best || d < best)) best = d, bx = x, by = y;
      }
    if (!best) return 0;
    // The coarse winner is only good to scale pixels, so its neighbours are compared at full size.
    // The winner itself lies in this range and is fully known, so a match is always found.
    long long fine = 0;
    const int cx = bx, cy = by;
    for (int y = std::max(0, cy - scale); y < std::min(cy + scale + 1, h - P); ++y)
      for (int x = std::max(0, cx - scale); x < std::min(cx + scale + 1, w - P); ++x) {
        const long long d = distance(x, y, fine, false);
        if (d > 0 && (!fine || d < fine)) fine = d, bx = x, by = y;
      }
    for (int i = 0; i < P; ++i)
      for (int j = 0; j < P; ++j) {
        const int x = b.left - g + j, y = b.top - g + i;
        if (!inside(x, y)) continue;
        const unsigned u = *mask.Pixel(x, y);
        // The mask softens the patch weight. With weight 127 and mask 255, wt is 127, so 1000 over
        // 200 gives (1000 * 127 + 200 * 128) / 255 = 598.
        const unsigned wt = (unsigned)weight(i, j) * u / 255;
        if (!u || !wt) continue;
        uint16_t* to = dst.Pixel(x, y);
        const uint16_t* from = dst.Pixel(bx + j, by + i);
        for (int c = 0; c < 3; ++c) to[c] = (uint16_t)((from[c] * wt + to[c] * (255 - wt)) / 255);
        // Pixels under the sloping margin get colour but stay unknown until a block covers them
        // with full weight. Known pixels join the band, so later blocks are matched against this
        // fill.
        if (weight(i, j) == 255) known[(size_t)y * w + x] = 255;
        if (known[(size_t)y * w + x]) band[(size_t)y * w + x] = 255;
      }
    // The coarse search reads reduced and not dst, so the cells around the block must be averaged
    // again before the next fill.
    if (scale > 1)
      reduce(std::max(0, b.left / scale - 1), std::max(0, b.top / scale - 1), std::min(rw, b.right / scale + 2),
             std::min(rh, b.bottom / scale + 2));
    return 1;
  };
  int current = choose(true);
  if (edgeOnly) {
    ImageMask8 soft;
    blur.BlurMask8(&mask, &soft, 8.0);
    for (Block& b : blocks) {
      if (b.done || b.skipped) continue;
      bool edge = false;
      for (int y = b.top; y < b.bottom; ++y)
        for (int x = b.left; x < b.right; ++x)
          if (inside(x, y) && *soft.Pixel(x, y) >= 17 && *soft.Pixel(x, y) <= 249) edge = true;
      // A block without a pixel in the soft edge range of 17 to 249 lies deep in the hole or clear
      // of it, and is left unfilled.
      if (!edge) b.skipped = 1;
    }
    soft.Free();
  }
  int ok = 1;
  while (current >= 0) {
    // Without edgeOnly one failed block ends the run with 0, and dst keeps the blocks filled so
    // far.
    if (!fill(blocks[current])) {
      if (!edgeOnly) {
        ok = 0;
        break;
      }
      blocks[current].skipped = 1;
    }
    blocks[current].done = 1;
    current = choose(false);
    if (current < 0) current = choose(true);
  }
  if (ok && edgeOnly)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (!known[(size_t)y * w + x]) {
          uint16_t* p = dst.Pixel(x, y);
          p[0] = p[1] = p[2] = 0, p[3] = 0xFFFF;
        }
  hole.Free(), blurred.Free(), target.Free(), rtarget.Free();
  return ok;
}

}  // namespace inpaint_reference
