// Composites with exact alpha for the matte models: anti-aliased shapes (16 samples per
// pixel), hair-like strands, veils and blurred edges over photographs or wallpapers, blended
// in linear light as the document blends.
#include <algorithm>
#include <cmath>

#include "tools/nntrain/Trainer.h"

namespace nntrain {

// Every composite starts from its alpha: shapes and strands are marked on a grid of samples and
// averaged per pixel, then a veil and a blur may change the result. Two pictures are blended
// through that finished alpha, so image and alpha agree. One generator is passed by reference
// through the helpers, so adding, dropping or moving a draw changes everything drawn after it.
// HeldOutComposite runs the same path from a seed of its own. AlphaLevels and TrimapMasks then
// turn an alpha plane into 8-bit masks.
void DiscKernel(double radius, std::vector<float>& k);
void BlurWith(const Plane& in, const std::vector<float>& k, Plane& out);

namespace {

using Rng = std::mt19937;
constexpr double kPi = 3.141592653589793;
constexpr int32_t kSub = 4;  // 4 x 4 samples per pixel

// The generator yields 32 bits, so the quotient lies in [0, 1) and lo is reachable. Standard
// distributions may differ between libraries for the same generator; this arithmetic does not
// depend on them.
double Uniform(Rng& rng, double lo, double hi) { return lo + (hi - lo) * (rng() / 4294967296.0); }
// Gives 0 to n - 1; n must be above 0, since the remainder divides by it.
int32_t Pick(Rng& rng, int32_t n) { return (int32_t)(rng() % (uint32_t)n); }

// Sample coverage of the opaque parts, kSub x kSub per pixel.
struct Coverage {
  int32_t w = 0, h = 0;  // in samples
  std::vector<uint8_t> bits;
  void Create(int32_t pw, int32_t ph) {
    w = pw * kSub, h = ph * kSub;
    bits.assign((size_t)w * h, 0);
  }
  // Samples outside the picture are dropped, so strands may run over the border. FillOutline
  // writes to bits directly and does its own clipping.
  void Set(int32_t x, int32_t y) {
    if (x >= 0 && y >= 0 && x < w && y < h) bits[(size_t)y * w + x] = 1;
  }
  // Fraction of covered samples per pixel.
  void ToPlane(Plane& p) const {
    p.Create(w / kSub, h / kSub);
    for (int32_t y = 0; y < p.h; ++y)
      for (int32_t x = 0; x < p.w; ++x) {
        int32_t n = 0;
        for (int32_t j = 0; j < kSub; ++j)
          for (int32_t i = 0; i < kSub; ++i) n += bits[(size_t)(y * kSub + j) * w + x * kSub + i];
        // With 16 samples alpha moves in steps of 1/16: 5 covered samples give 0.3125.
        p.at(x, y) = n / (float)(kSub * kSub);
      }
  }
};

// A closed outline in pixel units: a blob (radius with a few harmonics) or a polygon.
struct Outline {
  std::vector<double> x, y;
  // Bounds of the points, set at the end of MakeOutline. FillOutline takes its rows from minY and
  // maxY, so they must be renewed if points move.
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
};

void MakeOutline(Rng& rng, double cx, double cy, double radius, bool blob, Outline& o) {
  o.x.clear(), o.y.clear();
  if (blob) {
    double amp[6], phase[6];
    // Only entries 2 to 5 are used. Four amplitudes below 0.18 add up to less than 0.72, so the
    // relative radius stays above 0.28 and the outline never reaches its centre.
    for (int k = 2; k < 6; ++k) amp[k] = Uniform(rng, 0, 0.18), phase[k] = Uniform(rng, 0, 2 * kPi);
    const int n = 180;
    for (int i = 0; i < n; ++i) {
      const double t = 2 * kPi * i / n;
      double r = 1;
      for (int k = 2; k < 6; ++k) r += amp[k] * std::sin(k * t + phase[k]);
      o.x.push_back(cx + radius * r * std::cos(t)), o.y.push_back(cy + radius * r * std::sin(t));
    }
  } else {
    const int n = 3 + Pick(rng, 6);
    std::vector<double> angles((size_t)n);
    for (double& a : angles) a = Uniform(rng, 0, 2 * kPi);
    // The corners, 3 to 8 of them, are joined in order of angle. Unsorted, the edges would run
    // back and forth across the shape and the even-odd fill could leave holes.
    std::sort(angles.begin(), angles.end());
    for (double a : angles) {
      const double r = radius * Uniform(rng, 0.5, 1.2);
      o.x.push_back(cx + r * std::cos(a)), o.y.push_back(cy + r * std::sin(a));
    }
  }
  o.minX = *std::min_element(o.x.begin(), o.x.end()), o.maxX = *std::max_element(o.x.begin(), o.x.end());
  o.minY = *std::min_element(o.y.begin(), o.y.end()), o.maxY = *std::max_element(o.y.begin(), o.y.end());
}

// Fills the outline's samples (even-odd rule, scanline crossings).
void FillOutline(const Outline& o, Coverage& c) {
  // Rows are clipped to the grid here; for an outline wholly above or below it s0 exceeds s1 and
  // nothing is filled.
  const int32_t s0 = std::max(0, (int32_t)std::floor(o.minY * kSub)), s1 = std::min(c.h - 1, (int32_t)std::ceil(o.maxY * kSub));
  std::vector<double> xs;
  const size_t n = o.x.size();
  for (int32_t sy = s0; sy <= s1; ++sy) {
    const double py = (sy + 0.5) / kSub;
    xs.clear();
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
      const double yi = o.y[i], yj = o.y[j];
      // Counting just one end of an edge as above the scanline makes a vertex lying on it count
      // consistently, so crossings come in pairs. Horizontal edges fail the test, which keeps yj -
      // yi from being zero.
      if ((yi > py) != (yj > py)) xs.push_back(o.x[i] + (py - yi) * (o.x[j] - o.x[i]) / (yj - yi));
    }
    std::sort(xs.begin(), xs.end());
    for (size_t k = 0; k + 1 < xs.size(); k += 2) {
      // Samples at (sx + 0.5) / kSub inside [a, b).
      const int32_t a = std::max(0, (int32_t)std::ceil(xs[k] * kSub - 0.5));
      // Crossings at pixels 1.0 and 2.0 give a = ceil(3.5) = 4 and b = ceil(7.5) - 1 = 7, exactly
      // the four samples of pixel 1.
      const int32_t b = std::min(c.w - 1, (int32_t)std::ceil(xs[k + 1] * kSub - 0.5) - 1);
      for (int32_t sx = a; sx <= b; ++sx) c.bits[(size_t)sy * c.w + sx] = 1;
    }
  }
}

// A strand: a cubic curve of the given width, its samples within half the width of it.
void DrawStrand(Rng& rng, double x0, double y0, double length, double width, Coverage& c) {
  const double a = Uniform(rng, 0, 2 * kPi);
  double px[4] = {x0}, py[4] = {y0};
  for (int i = 1; i < 4; ++i) {
    // The control points lie at one third, two thirds and the whole of the length, each turned up
    // to 0.6 radians from the common heading, which bends the strand without letting it double
    // back.
    const double d = length * i / 3, t = a + Uniform(rng, -0.6, 0.6);
    px[i] = x0 + d * std::cos(t), py[i] = y0 + d * std::sin(t);
  }
  // Four steps per pixel is about one per sample: a length of 10 takes 40 steps. Very short
  // strands still get 8.
  const int steps = std::max(8, (int)(length * 4));
  const double half = width / 2 * kSub;
  // The extra sample makes up for truncating the centre to an integer below; the distance test
  // then decides which samples count.
  const int32_t reach = (int32_t)std::ceil(half) + 1;
  for (int s = 0; s <= steps; ++s) {
    const double t = (double)s / steps, u = 1 - t;
    const double bx = u * u * u * px[0] + 3 * u * u * t * px[1] + 3 * u * t * t * px[2] + t * t * t * px[3];
    const double by = u * u * u * py[0] + 3 * u * u * t * py[1] + 3 * u * t * t * py[2] + t * t * t * py[3];
    const double sx = bx * kSub, sy = by * kSub;
    for (int32_t j = (int32_t)sy - reach; j <= (int32_t)sy + reach; ++j)
      for (int32_t i = (int32_t)sx - reach; i <= (int32_t)sx + reach; ++i) {
        const double dx = i + 0.5 - sx, dy = j + 0.5 - sy;
        if (dx * dx + dy * dy <= half * half) c.Set(i, j);
      }
  }
}

void MotionKernel(double length, double angle, std::vector<float>& k) {
  k.assign(49, 0);
  const double dx = std::cos(angle), dy = std::sin(angle);
  for (int i = 0; i <= 40; ++i) {
    const double t = (i / 40.0 - 0.5) * length;
    // Cell 3 is the middle of the 7 x 7 kernel. A length of 6 reaches offsets of -3 to 3, which
    // just fits; points of a longer line would be dropped.
    const int32_t x = (int32_t)std::lround(t * dx) + 3, y = (int32_t)std::lround(t * dy) + 3;
    if (x >= 0 && x < 7 && y >= 0 && y < 7) k[(size_t)(y * 7 + x)] += 1;
  }
  double sum = 0;
  for (float v : k) sum += v;
  // The weights are scaled to add up to 1, so flat areas keep their alpha. The sum cannot be zero,
  // as the point at i = 20 always falls on the middle cell.
  for (float& v : k) v = (float)(v / sum);
}

// A w x h linear picture from a random region of |src| (scaled 0.5..2, bilinear), flipped
// and turned at random.
void CropFrom(const ImageBGRA16& src, Rng& rng, int32_t w, int32_t h, ImageBGRA16& out) {
  double scale = Uniform(rng, 0.5, 2.0);
  // The scale is raised where needed so that the region fits in the source: 256 pixels from a
  // source 200 wide need at least 1.28.
  scale = std::max({scale, (double)w / src.width, (double)h / src.height});
  const double rw = w / scale, rh = h / scale;
  const double ox = Uniform(rng, 0, std::max(0.0, src.width - rw)), oy = Uniform(rng, 0, std::max(0.0, src.height - rh));
  const bool fx = rng() & 1, fy = rng() & 1;
  out.Create(w, h);
  for (int32_t y = 0; y < h; ++y) {
    // The half pixels map centre to centre; the clamp holds the border pixel instead of reading
    // outside.
    const double sy = std::clamp(oy + ((fy ? h - 1 - y : y) + 0.5) / scale - 0.5, 0.0, src.height - 1.0);
    // Stopping one row short of the last leaves a lower neighbour to read. With 100 rows, sy = 99
    // gives iy = 98 and ay = 1, which is row 99. A single row uses itself twice.
    const int32_t iy = std::min((int32_t)sy, src.height - 2 < 0 ? 0 : src.height - 2);
    const double ay = std::min(1.0, sy - iy);
    for (int32_t x = 0; x < w; ++x) {
      const double sx = std::clamp(ox + ((fx ? w - 1 - x : x) + 0.5) / scale - 0.5, 0.0, src.width - 1.0);
      const int32_t ix = std::min((int32_t)sx, src.width - 2 < 0 ? 0 : src.width - 2);
      const double ax = std::min(1.0, sx - ix);
      const int32_t ix1 = std::min(ix + 1, src.width - 1), iy1 = std::min(iy + 1, src.height - 1);
      const uint16_t *a = src.Pixel(ix, iy), *b = src.Pixel(ix1, iy), *c = src.Pixel(ix, iy1), *d = src.Pixel(ix1, iy1);
      uint16_t* o = out.Pixel(x, y);
      for (int k = 0; k < 3; ++k)
        o[k] = (uint16_t)std::lround((a[k] * (1 - ax) + b[k] * ax) * (1 - ay) + (c[k] * (1 - ax) + d[k] * ax) * ay);
      o[3] = 65535;
    }
  }
}

// Flat colour or a linear gradient between two colours (linear light).
void Paint(Rng& rng, int32_t w, int32_t h, bool gradient, ImageBGRA16& out) {
  double c0[3], c1[3];
  for (int k = 0; k < 3; ++k) {
    // The power spreads the draws more evenly to the eye than linear values would: 0.5 becomes
    // about 0.22 of full scale.
    c0[k] = std::pow(Uniform(rng, 0, 1), 2.2) * 65535;
    // A flat colour makes no second draw, so it uses up three numbers fewer than a gradient.
    c1[k] = gradient ? std::pow(Uniform(rng, 0, 1), 2.2) * 65535 : c0[k];
  }
  const double a = Uniform(rng, 0, 2 * kPi), dx = std::cos(a), dy = std::sin(a);
  // The extent of the picture along the gradient's direction, so the ramp runs nearly from 0 to 1
  // across it at any angle.
  const double span = std::abs(dx) * w + std::abs(dy) * h + 1;
  out.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const double t = std::clamp(0.5 + (dx * (x - w / 2.0) + dy * (y - h / 2.0)) / span, 0.0, 1.0);
      uint16_t* o = out.Pixel(x, y);
      for (int k = 0; k < 3; ++k) o[k] = (uint16_t)std::lround(c0[k] * (1 - t) + c1[k] * t);
      o[3] = 65535;
    }
}

}  // namespace

bool MakeComposite(const std::vector<const Photo*>& sources, Rng& rng, int32_t w, int32_t h, Composite& c) {
  std::vector<const Photo*> photos;
  for (const Photo* p : sources)
    if (!p->wallpaper) photos.push_back(p);
  // A wallpaper can only be a background, so at least one photo is required. This refusal leaves c
  // untouched.
  if (photos.empty() || w < 4 || h < 4) return false;
  const double side = std::min(w, h);
  // Opaque parts: one to three blobs or polygons, then strands from their outlines.
  Coverage opaque;
  opaque.Create(w, h);
  const int shapes = 1 + Pick(rng, 3);
  std::vector<Outline> outlines((size_t)shapes);
  for (Outline& o : outlines) {
    MakeOutline(rng, Uniform(rng, 0.2, 0.8) * w, Uniform(rng, 0.2, 0.8) * h, Uniform(rng, 0.15, 0.45) * side, rng() & 1, o);
    FillOutline(o, opaque);
  }
  const int strands = Pick(rng, 3) == 0 ? 0 : Pick(rng, 40);
  for (int i = 0; i < strands; ++i) {
    const Outline& o = outlines[(size_t)Pick(rng, shapes)];
    const size_t at = (size_t)Pick(rng, (int32_t)o.x.size());
    DrawStrand(rng, o.x[at], o.y[at], Uniform(rng, 0.03, 0.2) * side, Uniform(rng, 0.3, 2.0), opaque);
  }
  opaque.ToPlane(c.alpha);
  // Veils: a shape of 20..80 % opacity over the rest.
  if (Pick(rng, 3) == 0) {
    // The veil needs a grid of its own: a sample is only covered or not, so marking it in opaque
    // would make it solid.
    Coverage veil;
    veil.Create(w, h);
    Outline o;
    MakeOutline(rng, Uniform(rng, 0.2, 0.8) * w, Uniform(rng, 0.2, 0.8) * h, Uniform(rng, 0.1, 0.35) * side, true, o);
    FillOutline(o, veil);
    Plane v;
    veil.ToPlane(v);
    const float opacity = (float)Uniform(rng, 0.2, 0.8);
    // The transparencies multiply, so solid parts stay at 1. Alpha 0.5 under a veil of 0.4 becomes
    // 1 - 0.5 * 0.6 = 0.7.
    for (size_t i = 0; i < v.v.size(); ++i) c.alpha.v[i] = 1 - (1 - c.alpha.v[i]) * (1 - opacity * v.v[i]);
  }
  // Edges softened by defocus or motion of the alpha.
  const int soft = Pick(rng, 4);
  if (soft > 0) {
    std::vector<float> k;
    if (soft == 1) DiscKernel(Uniform(rng, 0.5, 3.0), k);
    else if (soft == 2) MotionKernel(Uniform(rng, 1.0, 6.0), Uniform(rng, 0, kPi), k);
    // For soft == 3 no kernel is made, so that case keeps its edges just as 0 does.
    if (!k.empty()) {
      Plane blurred;
      BlurWith(c.alpha, k, blurred);
      c.alpha = std::move(blurred);
    }
  }
  // Colours: foreground from a photo crop, a flat colour or a gradient; background from
  // another photo or a wallpaper.
  Local<ImageBGRA16> fg, bg;
  const int fgKind = Pick(rng, 5);
  if (fgKind < 3) CropFrom(photos[(size_t)Pick(rng, (int32_t)photos.size())]->clean, rng, w, h, fg);
  else Paint(rng, w, h, fgKind == 4, fg);
  CropFrom(sources[(size_t)Pick(rng, (int32_t)sources.size())]->clean, rng, w, h, bg);
  // By now the alpha has been overwritten, so after a false return from here c must not be used.
  if (!c.image.Create(w, h)) return false;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const double a = c.alpha.at(x, y);
      const uint16_t *f = fg.Pixel(x, y), *b = bg.Pixel(x, y);
      uint16_t* o = c.image.Pixel(x, y);
      for (int k = 0; k < 3; ++k) o[k] = (uint16_t)std::lround(a * f[k] + (1 - a) * b[k]);
      o[3] = 65535;
    }
  return true;
}

bool HeldOutComposite(const std::vector<Photo>& held, int32_t index, int32_t w, int32_t h, Composite& c) {
  std::vector<const Photo*> sources;
  for (const Photo& p : held)
    if (p.heldOut && !p.wallpaper) sources.push_back(&p);
  // The seed depends only on the index and size, so a given held-out list yields the same
  // composite on each call, whatever was drawn elsewhere.
  std::seed_seq seq{7070u, (uint32_t)index, (uint32_t)w, (uint32_t)h};
  Rng rng(seq);
  return MakeComposite(sources, rng, w, h, c);
}

void AlphaLevels(const Plane& alpha, ImageMask8& out) {
  out.Create(alpha.w, alpha.h);
  for (int32_t y = 0; y < alpha.h; ++y)
    for (int32_t x = 0; x < alpha.w; ++x)
      *out.Pixel(x, y) = (uint8_t)std::lround(std::clamp(alpha.at(x, y), 0.0f, 1.0f) * 255);
}

// Sorts pixels into three classes: background is 0 in both masks, the unknown band is set in
// object only, and sure foreground is set in both.
void TrimapMasks(const Plane& alpha, int32_t radius, ImageMask8& inside, ImageMask8& object) {
  const int32_t w = alpha.w, h = alpha.h;
  // Seeds of the band: mixed pixels, and pure pixels whose right or lower neighbour differs
  // (so a hard step seeds its upper or left side only).
  std::vector<uint8_t> seed((size_t)w * h, 0), rows((size_t)w * h, 0);
  auto pure = [&](int32_t x, int32_t y) {
    const float a = alpha.at(x, y);
    // The limits lie half an 8-bit level from the ends, so alpha that is full or empty but for
    // rounding counts as pure; -1 marks a mixed pixel.
    return a >= 254.5f / 255 ? 1 : a <= 0.5f / 255 ? 0 : -1;
  };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int p = pure(x, y);
      bool s = p < 0;
      if (!s && x + 1 < w) s = pure(x + 1, y) != p;
      if (!s && y + 1 < h) s = pure(x, y + 1) != p;
      seed[(size_t)y * w + x] = s;
    }
  // Square dilation by |radius|: rows, then columns.
  for (int32_t y = 0; y < h; ++y) {
    // The far-off start values mean "no seed yet" and keep the distances above any radius well
    // below 2^20. The extra entry in next serves the last column.
    int32_t last = -1 << 20;
    std::vector<int32_t> next((size_t)w + 1, 1 << 20);
    for (int32_t x = w - 1; x >= 0; --x) next[(size_t)x] = seed[(size_t)y * w + x] ? x : next[(size_t)x + 1];
    for (int32_t x = 0; x < w; ++x) {
      if (seed[(size_t)y * w + x]) last = x;
      // A seed at x = 5 with radius 2 marks columns 3 to 7.
      rows[(size_t)y * w + x] = x - last <= radius || next[(size_t)x] - x <= radius;
    }
  }
  inside.Create(w, h);
  object.Create(w, h);
  for (int32_t x = 0; x < w; ++x) {
    int32_t last = -1 << 20;
    std::vector<int32_t> next((size_t)h + 1, 1 << 20);
    for (int32_t y = h - 1; y >= 0; --y) next[(size_t)y] = rows[(size_t)y * w + x] ? y : next[(size_t)y + 1];
    for (int32_t y = 0; y < h; ++y) {
      if (rows[(size_t)y * w + x]) last = y;
      // This pass reads rows, not seed, which turns the horizontal runs into squares.
      const bool unknown = y - last <= radius || next[(size_t)y] - y <= radius;
      // Mixed pixels are seeds and so lie in the band; the threshold only has to tell pure
      // foreground from pure background.
      const bool fg = alpha.at(x, y) >= 0.5f;
      *inside.Pixel(x, y) = !unknown && fg ? 255 : 0;
      *object.Pixel(x, y) = unknown || fg ? 255 : 0;
    }
  }
}

}  // namespace nntrain
