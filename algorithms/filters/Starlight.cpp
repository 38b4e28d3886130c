/*
 * Finds bright points that stand out from their surroundings and adds a star picture at each of
 * them. Run checks the pictures, then FindPoints scores a reduced copy against its own blur, thins
 * the scores with KeepLocalMaxima and leaves the survivors in m_points in source coordinates.
 * BuildStarKernel turns the star mask into a small colour kernel, and ApplyStars stamps it stripe
 * by stripe and writes the sum to the destination. The order matters: ApplyStars searches m_points
 * by row, so the points must stay in the row order in which FindPoints appends them.
 */
#include "algorithms/filters/Starlight.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "algorithms/filters/GaussBlur.h"
#include "algorithms/filters/LensBlur.h"
#include "algorithms/framework/RowRandom.h"
#include "algorithms/geometry/ImageSize.h"
#include "core/ImageCodec.h"
#include "core/ImageParallel.h"
#include "platform/Failure.h"
#include "platform/Parallel.h"
#include "platform/Time.h"

namespace {

constexpr double kPointSigma = 4.0;
// Rows of the overlay one task stamps; every star crossing them is drawn clipped to them.
constexpr int32_t kStampRows = 16;

// Gives each row a generator seed of its own, so that the random increments depend on the seed and
// the row number and not on how the rows are shared among threads.
uint64_t RowSeed(uint64_t seed, uint64_t row) {
  RowRandom r(seed ^ (row * 0xD1B54A32D192ED03ull));
  return r.Next();
}

int32_t Luma(const uint16_t* p) { return (6 * (int32_t)p[1] + 3 * (int32_t)p[2] + p[0]) / 10; }

}  // namespace

// Highlight 0 gives 100 / 4 + 5 = 30, highlight 50 gives 12 + 5 = 17 and highlight 100 gives 5, in
// pixels of the reduced copy.
int32_t CStarlight::WindowRadius(int32_t highlight) {
  // Beyond the working copy's side a window covers it all.
  return (int32_t)std::clamp<int64_t>((100 - (int64_t)highlight) / 4 + 5, 0, STARLIGHT_WORK_SIZE);
}

int CStarlight::KeepLocalMaxima(uint8_t* scores, int32_t w, int32_t h, int32_t r) {
  if (!scores || w <= 0 || h <= 0) return 0;
  r = std::clamp(r, 0, std::max(w, h));
  // A score survives exactly when it is above every later score of its window and no earlier
  // survivor lies in its window: a survivor is above every later score of its own window, so an
  // earlier one in reach would outrank this one, and the scores zeroed before count as 0.
  // `later` is the largest original score after each pixel (row order) in its window.
  std::vector<uint8_t> across, later;
  if (!platform::TryResize(across, (size_t)w * h) || !platform::TryResize(later, (size_t)w * h)) return 0;
  // First pass: the largest score within r columns of each pixel in its own row. The next pass
  // then needs one lookup per row below instead of a scan over the whole window.
  ForEachRowBand(h, (int64_t)w * (r + 1), [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* s = scores + (size_t)y * w;
      uint8_t* a = across.data() + (size_t)y * w;
      for (int32_t x = 0; x < w; ++x) {
        uint8_t m = 0;
        for (int32_t k = std::max(x - r, 0), e = std::min(x + r, w - 1); k <= e; ++k) m = std::max(m, s[k]);
        a[x] = m;
      }
    }
  });
  ForEachRowBand(h, (int64_t)w * (r + 1), [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* s = scores + (size_t)y * w;
      uint8_t* l = later.data() + (size_t)y * w;
      for (int32_t x = 0; x < w; ++x) {
        uint8_t m = 0;
        for (int32_t k = x + 1, e = std::min(x + r, w - 1); k <= e; ++k) m = std::max(m, s[k]);
        // Later pixels of the window are those to the right in this row and the full window width
        // in the rows below, and across already holds the latter.
        for (int32_t yy = y + 1, e = std::min(y + r, h - 1); yy <= e; ++yy) m = std::max(m, across[(size_t)yy * w + x]);
        l[x] = m;
      }
    }
  });
  // Survivors are more than r apart, so a grid of (r + 1)-square cells holds at most one each.
  const int32_t cell = r + 1;
  const int32_t gw = (w + cell - 1) / cell, gh = (h + cell - 1) / cell;
  std::vector<int32_t> survivor;
  if (!platform::TryRun([&] { survivor.assign((size_t)gw * gh, -1); })) return 0;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* s = scores + (size_t)y * w;
    for (int32_t x = 0; x < w; ++x) {
      if (!s[x]) continue;
      // The strict comparison settles ties: of equal scores within one window the last in row
      // order is kept. This loop must run serially in row order, because each decision depends on
      // the survivors before it.
      bool keep = s[x] > later[(size_t)y * w + x];
      // A window of 2r + 1 pixels touches at most three cells of r + 1 in each direction, so at
      // most nine survivors are checked. The distance still has to be tested, since a touched cell
      // may hold a survivor outside the window.
      for (int32_t gy = std::max(y - r, 0) / cell; keep && gy <= std::min(y + r, h - 1) / cell; ++gy)
        for (int32_t gx = std::max(x - r, 0) / cell; keep && gx <= std::min(x + r, w - 1) / cell; ++gx) {
          const int32_t q = survivor[(size_t)gy * gw + gx];
          if (q >= 0 && std::abs(q / w - y) <= r && std::abs(q % w - x) <= r) keep = false;
        }
      if (keep)
        survivor[(size_t)(y / cell) * gw + x / cell] = y * w + x;
      else
        s[x] = 0;
    }
  }
  return 1;
}

int CStarlight::FindPoints(uint64_t seed) {
  m_points.clear();
  const int32_t W = m_pSource->width, H = m_pSource->height;
  // The longer side becomes 1024 and the other follows in proportion, at least 1: a 4000 x 3000
  // picture is searched at 1024 x 768.
  const int32_t w = H < W ? STARLIGHT_WORK_SIZE : std::max<int32_t>((int32_t)((int64_t)W * STARLIGHT_WORK_SIZE / H), 1);
  const int32_t h = H < W ? std::max<int32_t>((int32_t)((int64_t)H * STARLIGHT_WORK_SIZE / W), 1) : STARLIGHT_WORK_SIZE;
  ImageBGRA16 work, blurred;
  auto fail = [&] {
    work.Free();
    blurred.Free();
    return 0;
  };
  CImageSize size;
  size.m_nSubRangeStart = -1;  // no progress or cancel of its own
  if (!size.ResampleBilinear(m_pSource, &work, w, h)) return fail();
  SetProgress(5);
  CGaussBlur blur;
  AdoptStep(blur, 0, 0);
  if (!blur.BlurBGRA16(&work, &blurred, kPointSigma)) return fail();

  std::vector<uint8_t> scores;
  if (!platform::TryResize(scores, (size_t)w * h)) return fail();
  ForEachRowBand(h, w, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
      RowRandom random(RowSeed(seed, (uint64_t)y));
      const uint16_t* p = work.Row(y);
      const uint16_t* b = blurred.Row(y);
      uint8_t* s = scores.data() + (size_t)y * w;
      for (int32_t x = 0; x < w; ++x) {
        const int32_t Y = Luma(p + 4 * x), Yb = Luma(b + 4 * x);
        // A point must be more than 10000 above its blurred surroundings and brighter than 40000
        // to count at all; the two factors reach 255 at a difference of 35500 and a luma of 60400.
        const int32_t contrast = std::clamp((Y - Yb - 10000) / 100, 0, 255);
        const int32_t brightness = Y <= 40000 ? 0 : std::min((Y - 40000) / 80, 255);
        // For luma 50000 over a blur of 30000, brightness is 125 and contrast 100, so the score is
        // 125 * 100 / 255 = 49 before the random increment. The increment goes to non-zero scores
        // only, so it cannot create points.
        int32_t score = brightness * contrast / 255;
        if (score) score = std::min<int32_t>(score + (int32_t)random.Below(16), 255);
        s[x] = (uint8_t)score;
      }
    }
  });
  work.Free();
  blurred.Free();
  if (!KeepLocalMaxima(scores.data(), w, h, WindowRadius(m_params.highlight))) return 0;
  // Maps the survivors back to source pixels: with W 4000 and w 1024, column 512 becomes 2000.
  // Scanning row by row keeps m_points sorted by y.
  return platform::TryRun([&] {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (const uint8_t v = scores[(size_t)y * w + x])
          m_points.push_back({(uint16_t)((int64_t)x * W / w), (uint16_t)((int64_t)y * H / h), v});
  });
}

int CStarlight::BuildStarKernel(ImageBGRA8* kernel) const {
  const ImageMask8* shape = m_params.starShape;
  if (!kernel || !shape || shape->IsEmpty()) return 0;
  const int32_t R = std::max(m_params.radius, 0), side = 2 * R + 1;
  ImageMask8 rotated;
  ImageBGRA8 grey;
  auto done = [&](int result) {
    rotated.Free();
    grey.Free();
    return result;
  };
  if (!RotateApertureMask(shape, &rotated, m_params.rotation)) return done(0);
  if (!grey.Create(rotated.width, rotated.height)) return done(platform::Fail("memory", "no memory for the star", ENOMEM));
  for (int32_t y = 0; y < rotated.height; ++y)
    for (int32_t x = 0; x < rotated.width; ++x) {
      uint8_t* p = grey.Pixel(x, y);
      p[0] = p[1] = p[2] = rotated.Row(y)[x];
      p[3] = 255;
    }
  if (!grey.ResampleTo(kernel, side, side, 3)) return done(0);
  if (m_params.colorful) {
    for (int32_t y = 0; y < side; ++y)
      for (int32_t x = 0; x < side; ++x) {
        uint8_t* p = kernel->Pixel(x, y);
        const double d = std::sqrt((double)(x - R) * (x - R) + (double)(y - R) * (y - R)) / std::max(R, 1);
        // The grey value is saved first because the next line overwrites it.
        const int32_t v = p[0];
        p[0] = (uint8_t)(2 * v / 3);
        p[1] = 255;
        // Hue follows the distance from the centre in units of the radius and wraps at 256:
        // distance 0.5 gives 200, distance 1 gives 400 - 256 = 144. Lightness is two thirds of the
        // grey, so black parts of the star stay black.
        p[2] = (uint8_t)((int64_t)std::trunc(400 * d) % 256);
        ConvertHSLToBGRA8(p, 1);
      }
  }
  return done(1);
}

int CStarlight::ApplyStars(const ImageBGRA8* kernel) {
  const int32_t W = m_pSource->width, H = m_pSource->height;
  const int32_t R = kernel ? kernel->width / 2 : 0;
  const bool stars = kernel && !m_points.empty();
  const int64_t amount = m_params.amount;
  // The overlay is made stripe by stripe in a buffer of the worker's own and added at once, so
  // that the picture is read and written once and rows without a star are only copied.
  const int32_t slots = platform::ParallelThreadSlots();
  // One stripe of overlay per thread slot, four values per pixel like the picture, so that no two
  // workers share a buffer.
  const size_t stripeValues = (size_t)kStampRows * W * 4;
  std::vector<uint16_t> buffers;
  if (stars && !platform::TryResize(buffers, stripeValues * slots)) return 0;

  // Adds are clamped and never negative, so the overlay is min(65535, total) in any order.
  auto stamp = [&](uint16_t* overlay, int32_t x, int32_t y, int32_t v, int32_t r0, int32_t r1) {
    if (x < 0 || y < 0 || x >= W || y >= H || v == 0) return;
    // The tint comes from the source pixel under the stamp's centre, and the whole stamp uses it.
    const uint16_t* S = m_pSource->Pixel(x, y);
    const int32_t ky0 = std::max(y - R, r0), ky1 = std::min(y + R + 1, r1);
    const int32_t kx0 = std::max(x - R, 0), kx1 = std::min(x + R + 1, W);
    for (int32_t yy = ky0; yy < ky1; ++yy) {
      const uint8_t* K = kernel->Row(yy - y + R) + (size_t)(kx0 - x + R) * 4;
      uint16_t* o = overlay + ((size_t)(yy - r0) * W + kx0) * 4;
      for (int32_t xx = kx0; xx < kx1; ++xx, K += 4, o += 4) {
        // With score 200, kernel value 255 and source value 60000, this gives 510 and then 510 *
        // 60000 / 30000 = 1020 in the overlay; amount 10 adds exactly that.
        const int64_t kb = (int64_t)v * K[0] / 100, kg = (int64_t)v * K[1] / 100, kr = (int64_t)v * K[2] / 100;
        if (kb + kg + kr == 0) continue;
        o[2] = (uint16_t)std::min<int64_t>(o[2] + kr * S[2] / 30000, 65535);
        o[1] = (uint16_t)std::min<int64_t>(o[1] + kg * S[1] / 30000, 65535);
        o[0] = (uint16_t)std::min<int64_t>(o[0] + kb * S[0] / 30000, 65535);
      }
    }
  };
  // Each point is stamped nine times to soften it: in full at the centre, at half on the four
  // sides and at a quarter on the diagonals, so 200 gives 200, 100 and 50.
  static constexpr int32_t kNear[9][3] = {{0, 0, 0},  {-1, 0, 1}, {0, -1, 1}, {1, 0, 1},  {0, 1, 1},
                                          {-1, -1, 2}, {1, -1, 2}, {-1, 1, 2}, {1, 1, 2}};
  auto stripe = [&](int64_t index) {
    const int32_t r0 = (int32_t)(index * kStampRows), r1 = std::min<int32_t>(r0 + kStampRows, H);
    // Points are in row order; a star reaches R + 1 rows beyond its point.
    auto first = m_points.end(), last = m_points.end();
    if (stars) {
      // A point in row y touches rows y - R - 1 to y + R + 1, so the stripe r0 .. r1 - 1 needs the
      // points from row r0 - R - 1 to row r1 + R inclusive. Both searches rely on m_points being
      // sorted by y.
      first = std::lower_bound(m_points.begin(), m_points.end(), r0 - R - 1,
                               [](const StarPoint& p, int32_t row) { return (int32_t)p.y < row; });
      last = std::upper_bound(first, m_points.end(), r1 + R,
                              [](int32_t row, const StarPoint& p) { return row < (int32_t)p.y; });
    }
    uint16_t* overlay = nullptr;
    if (first != last) {
      overlay = buffers.data() + stripeValues * (size_t)(platform::ParallelThreadIndex() % slots);
      // The buffer still holds the worker's previous stripe, and the stamps only add.
      std::memset(overlay, 0, (size_t)(r1 - r0) * W * 4 * sizeof(uint16_t));
      for (auto it = first; it != last; ++it)
        for (const auto& n : kNear) stamp(overlay, it->x + n[0], it->y + n[1], it->value >> n[2], r0, r1);
    }
    for (int32_t y = r0; y < r1; ++y) {
      const uint16_t* s = m_pSource->Row(y);
      uint16_t* d = m_pDest->Row(y);
      if (!overlay) {
        // Alpha is skipped here and below, so the destination keeps its own.
        for (int32_t i = 0; i < 4 * W; i += 4) d[i] = s[i], d[i + 1] = s[i + 1], d[i + 2] = s[i + 2];
        continue;
      }
      const uint16_t* o = overlay + (size_t)(y - r0) * W * 4;
      // The largest product, 32767 * 65535, is just below the 32-bit limit.
      if (amount >= -32768 && amount <= 32767) {
        // amount x overlay fits 32 bits, which the compiler turns into vector code.
        const int32_t a = (int32_t)amount;
        for (int32_t i = 0; i < 4 * W; i += 4)
          for (int c = 0; c < 3; ++c) d[i + c] = (uint16_t)std::clamp(s[i + c] + a * o[i + c] / 10, 0, 65535);
      } else {
        for (int32_t i = 0; i < 4 * W; i += 4)
          for (int c = 0; c < 3; ++c)
            d[i + c] = (uint16_t)std::clamp<int64_t>(s[i + c] + amount * o[i + c] / 10, 0, 65535);
      }
    }
  };
  const int64_t stripes = (H + kStampRows - 1) / kStampRows;
  std::atomic<int64_t> done{0};
  std::atomic<bool> cancelled{false};
  platform::ParallelFor(0, stripes, 1, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) {
      if (cancelled.load(std::memory_order_relaxed) || IsCancelled()) {
        cancelled = true;
        return;
      }
      stripe(i);
      SetProgress((int32_t)(30 + 60 * (done.fetch_add(1) + 1) / stripes));
    }
  });
  // A cancelled run leaves the picture part done; its caller drops the result.
  return cancelled ? 0 : 1;
}

int CStarlight::Run() {
  if (!m_pParams || !m_pSource || m_pSource->IsEmpty() || !m_pDest)
    return platform::Fail("algorithm", "star filter without pictures");
  m_params = *static_cast<const StarlightParams*>(m_pParams);
  const int32_t W = m_pSource->width, H = m_pSource->height;
  if (m_pDest->IsEmpty() || m_pDest->width != W || m_pDest->height != H)
    return platform::Fail("algorithm", "the star filter's destination must have the picture's size");
  if (!m_params.starShape || m_params.starShape->IsEmpty()) return platform::Fail("algorithm", "no star picture");
  // Points store 16-bit coordinates, so the last usable row or column is 65535.
  if (W > 65536 || H > 65536) return platform::Fail("algorithm", "picture too large for star points");

  ImageBGRA8 kernel;
  auto done = [&](int result) {
    kernel.Free();
    return result;
  };
  if (m_params.amount != 0) {
    // A fixed non-negative seed repeats the same increments for the same picture.
    const uint64_t seed = m_nSeed >= 0 ? (uint64_t)m_nSeed : platform::TickCount64();
    if (!FindPoints(seed)) return done(0);
    SetProgress(25);
  } else {
    m_points.clear();
  }
  // The kernel is built before the destination is touched, so a failure here leaves it unchanged.
  // Without points no kernel is needed, and ApplyStars just copies the colours.
  if (!m_points.empty() && !BuildStarKernel(&kernel)) return done(0);
  if (!ApplyStars(m_points.empty() ? nullptr : &kernel)) return done(0);
  SetProgress(100);
  return done(1);
}
