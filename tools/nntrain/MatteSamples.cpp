// Training samples of the matte models, their inputs made by the algorithms' own steps.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/ColorTables.h"
#include "nn/InOutMattingV2.h"
#include "nn/MaskUpsampler.h"
#include "nn/SmartSelect.h"
#include "tools/nntrain/Trainer.h"

namespace nntrain {

// The matting network's architecture: its margin sets the confidence window of every level.
const CNNet& MattingShape() {
  static CNNet net;
  static std::once_flag once;
  std::call_once(once, [] { BuildModel(*FindSpec("matting"), net); });
  return net;
}

namespace {

using Rng = std::mt19937;

double Uniform(Rng& rng, double lo, double hi) { return lo + (hi - lo) * (rng() / 4294967296.0); }
int32_t Pick(Rng& rng, int32_t n) { return (int32_t)(rng() % (uint32_t)n); }

std::vector<const Photo*> TrainingSources(const std::vector<Photo>& photos) {
  std::vector<const Photo*> out;
  for (const Photo& p : photos)
    if (!p.heldOut) out.push_back(&p);
  return out;
}


// A tile origin whose tile holds (px, py), kept inside w x h.
void Around(Rng& rng, int32_t px, int32_t py, int32_t tile, int32_t w, int32_t h, int32_t& ox, int32_t& oy) {
  ox = std::clamp(px - Pick(rng, tile), 0, std::max(0, w - tile));
  oy = std::clamp(py - Pick(rng, tile), 0, std::max(0, h - tile));
}

// A random position where |want| holds; false when none does.
template <class F>
bool PickWhere(Rng& rng, int32_t w, int32_t h, F want, int32_t& px, int32_t& py) {
  std::vector<int32_t> at;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (want(x, y)) at.push_back(y * w + x);
  if (at.empty()) return false;
  const int32_t i = at[(size_t)Pick(rng, (int32_t)at.size())];
  px = i % w, py = i / w;
  return true;
}

// Four channels over the tile at (ox, oy) plus r on each side, positions clamped to w x h:
// first(x, y), then R, G, B of |colour| (8-bit levels / 255).
template <class First, class Colour>
bool FillInput(CNNImage& in, int32_t ox, int32_t oy, int32_t tile, int32_t r, int32_t w, int32_t h, First first, Colour colour) {
  const int32_t side = tile + 2 * r;
  if (!in.Create(side, side, 4)) return false;
  for (int32_t j = 0; j < side; ++j)
    for (int32_t i = 0; i < side; ++i) {
      const int32_t x = std::clamp(ox - r + i, 0, w - 1), y = std::clamp(oy - r + j, 0, h - 1);
      float* d = in.PixelPtr(i, j);
      uint8_t rgb[3];
      colour(x, y, rgb);
      d[0] = first(x, y);
      d[1] = rgb[0] / 255.0f, d[2] = rgb[1] / 255.0f, d[3] = rgb[2] / 255.0f;
    }
  return true;
}

template <class Target, class Weight>
bool FillTarget(Sample& s, int32_t ox, int32_t oy, int32_t tile, Target target, Weight weight) {
  if (!s.target.Create(tile, tile, 1)) return false;
  s.weight.assign((size_t)tile * tile, 0.0f);
  float total = 0;
  for (int32_t y = 0; y < tile; ++y)
    for (int32_t x = 0; x < tile; ++x) {
      s.target.data[(size_t)y * tile + x] = target(ox + x, oy + y);
      total += s.weight[(size_t)y * tile + x] = weight(ox + x, oy + y);
    }
  return total > 0;
}

auto LevelColour(const MattingLevel& level) {
  return [&level](int32_t x, int32_t y, uint8_t* rgb) {
    const uint8_t* p = level.picture.Pixel(x, y);
    rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
  };
}

auto PhotoColour(const ImageBGRA16& image) {
  return [&image](int32_t x, int32_t y, uint8_t* rgb) {
    const uint16_t* p = image.Pixel(x, y);
    rgb[0] = SrgbEncodeTable[p[2]], rgb[1] = SrgbEncodeTable[p[1]], rgb[2] = SrgbEncodeTable[p[0]];
  };
}

// The finest level of the network matting for a composite and a band radius, its matte the
// true alpha (so that coarser levels get its block means) and its confidence built.
bool FineLevel(const Composite& c, int32_t radius, CInOutMattingV2& alg, ImageMask8& inside, ImageMask8& object,
               MattingLevel& level) {
  TrimapMasks(c.alpha, radius, inside, object);
  alg.m_params.inside = &inside;
  alg.m_params.object = &object;
  alg.m_pSource = const_cast<ImageBGRA16*>(static_cast<const ImageBGRA16*>(&c.image));
  if (!alg.m_matting.CopyFrom(MattingShape()) || !alg.PrepareLevel(level)) return false;
  AlphaLevels(c.alpha, level.matte);
  return alg.BuildConfidence(level) >= 0;
}

// Trimaps with unknown bands of 6..30 pixels, at the working scale or at one or two coarser
// levels; the network learns the pixels it is trusted with there.
bool MattingSample(const ModelSpec& spec, const CNNet& net, const std::vector<Photo>& photos, Rng& rng, Sample& s) {
  const int32_t t = spec.outTile, r = (net.GetMargin() + 1) / 2;
  const int32_t shrinks = Pick(rng, 10) < 5 ? 0 : Pick(rng, 10) < 6 ? 1 : 2;
  const int32_t side = (t + 2 * r + 48) << shrinks;
  Composite c;
  if (!MakeComposite(TrainingSources(photos), rng, side, side, c)) return false;
  CInOutMattingV2 alg;
  Local<ImageMask8> inside, object;
  MattingLevel levels[3];
  // At the working scale only bands narrow enough for the confidence window leave the network
  // pixels; wider ones reach it at the coarser levels.
  const int32_t radius = shrinks == 0 ? 3 + Pick(rng, 6) : 3 + Pick(rng, 13);
  if (!FineLevel(c, radius, alg, inside, object, levels[0])) return false;
  for (int32_t k = 0; k < shrinks; ++k)
    if (!alg.ShrinkLevel(levels[k], levels[k + 1], 2) || alg.BuildConfidence(levels[k + 1]) < 0) return false;
  const MattingLevel& L = levels[shrinks];
  const int32_t w = L.Width(), h = L.Height();
  int32_t px, py, ox, oy;
  if (!PickWhere(rng, w, h, [&](int32_t x, int32_t y) { return *L.confidence.Pixel(x, y) != 0; }, px, py)) return false;
  Around(rng, px, py, t, w, h, ox, oy);
  return FillInput(s.input, ox, oy, t, r, w, h, [&](int32_t x, int32_t y) { return L.picture.Pixel(x, y)[3] / 255.0f; },
                   LevelColour(L)) &&
         FillTarget(
             s, ox, oy, t, [&](int32_t x, int32_t y) { return *L.matte.Pixel(x, y) / 255.0f; },
             [&](int32_t x, int32_t y) { return *L.confidence.Pixel(x, y) ? 1.0f : 0.0f; });
}

// The coarse matte (block means of the truth by ShrinkLevel) at (x / f, y / f) beside the fine
// colours; only pixels the upsampling decides count, each by the share the blend gives it.
bool UpsampleSample(const ModelSpec& spec, const CNNet& net, const std::vector<Photo>& photos, Rng& rng, int32_t f,
                    Sample& s) {
  const int32_t t = spec.outTile, r = (net.GetMargin() + 1) / 2;
  const int32_t side = t + 2 * r + 64;
  Composite c;
  if (!MakeComposite(TrainingSources(photos), rng, side, side, c)) return false;
  CInOutMattingV2 alg;
  Local<ImageMask8> inside, object;
  MattingLevel fine, coarse;
  if (!FineLevel(c, 3 + Pick(rng, 13), alg, inside, object, fine) || !alg.ShrinkLevel(fine, coarse, f)) return false;
  const int32_t w = fine.Width(), h = fine.Height();
  auto decided = [&](int32_t x, int32_t y) {
    return *fine.compute.Pixel(x, y) && *fine.confidence.Pixel(x, y) < 255 && *coarse.compute.Pixel(x / f, y / f);
  };
  int32_t px, py, ox, oy;
  if (!PickWhere(rng, w, h, decided, px, py)) return false;
  Around(rng, px, py, t, w, h, ox, oy);
  return FillInput(s.input, ox, oy, t, r, w, h,
                   [&](int32_t x, int32_t y) { return *coarse.matte.Pixel(x / f, y / f) / 255.0f; }, LevelColour(fine)) &&
         FillTarget(
             s, ox, oy, t, [&](int32_t x, int32_t y) { return c.alpha.at(x, y); },
             [&](int32_t x, int32_t y) { return decided(x, y) ? (255 - *fine.confidence.Pixel(x, y)) / 255.0f : 0.0f; });
}

// Chamfer distances (3-4, in thirds of a pixel) to the nearest pixel where |set| differs.
void Distance(const std::vector<uint8_t>& set, int32_t w, int32_t h, bool inside, std::vector<float>& d) {
  const float far = 1e9f;
  d.assign((size_t)w * h, 0);
  for (size_t i = 0; i < d.size(); ++i) d[i] = (set[i] != 0) == inside ? far : 0;
  auto at = [&](int32_t x, int32_t y) { return d[(size_t)y * w + x]; };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      float& v = d[(size_t)y * w + x];
      if (x > 0) v = std::min(v, at(x - 1, y) + 3);
      if (y > 0) v = std::min(v, at(x, y - 1) + 3);
      if (x > 0 && y > 0) v = std::min(v, at(x - 1, y - 1) + 4);
      if (x + 1 < w && y > 0) v = std::min(v, at(x + 1, y - 1) + 4);
    }
  for (int32_t y = h - 1; y >= 0; --y)
    for (int32_t x = w - 1; x >= 0; --x) {
      float& v = d[(size_t)y * w + x];
      if (x + 1 < w) v = std::min(v, at(x + 1, y) + 3);
      if (y + 1 < h) v = std::min(v, at(x, y + 1) + 3);
      if (x + 1 < w && y + 1 < h) v = std::min(v, at(x + 1, y + 1) + 4);
      if (x > 0 && y + 1 < h) v = std::min(v, at(x - 1, y + 1) + 4);
    }
  for (float& v : d) v /= 3;
}

}  // namespace

// A rough selection of the true alpha: binarised, grown or shrunk by 1..8 pixels per region
// (four regions around random seeds), its outline jittered, with stray blobs and holes.
void RoughSelection(const Plane& alpha, std::mt19937& rng, ImageMask8& rough) {
  const int32_t w = alpha.w, h = alpha.h;
  std::vector<uint8_t> set((size_t)w * h);
  for (size_t i = 0; i < set.size(); ++i) set[i] = alpha.v[i] >= 0.5f;
  std::vector<float> din, dout;
  Distance(set, w, h, true, din);
  Distance(set, w, h, false, dout);
  int32_t sx[4], sy[4];
  double grow[4];
  for (int k = 0; k < 4; ++k) {
    sx[k] = Pick(rng, w), sy[k] = Pick(rng, h);
    grow[k] = (1 + Pick(rng, 8)) * (Pick(rng, 2) ? 1 : -1);
  }
  double fx[3], fy[3], ph[3], amp = Uniform(rng, 0.3, 2.0);
  for (int k = 0; k < 3; ++k) fx[k] = Uniform(rng, -0.3, 0.3), fy[k] = Uniform(rng, -0.3, 0.3), ph[k] = Uniform(rng, 0, 6.3);
  rough.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int best = 0;
      for (int k = 1; k < 4; ++k)
        if (std::hypot(x - sx[k], y - sy[k]) < std::hypot(x - sx[best], y - sy[best])) best = k;
      double jitter = 0;
      for (int k = 0; k < 3; ++k) jitter += amp / 3 * std::sin(fx[k] * x + fy[k] * y + ph[k]);
      const size_t i = (size_t)y * w + x;
      const double signedDistance = set[i] ? din[i] : -dout[i];
      *rough.Pixel(x, y) = signedDistance + grow[best] + jitter > 0 ? 255 : 0;
    }
  const int blobs = Pick(rng, 5);
  for (int b = 0; b < blobs; ++b) {
    const int32_t cx = Pick(rng, w), cy = Pick(rng, h);
    const double rad = Uniform(rng, 1.5, 6.0);
    const uint8_t v = *rough.Pixel(cx, cy) ? 0 : 255;  // a hole inside, a blob outside
    for (int32_t y = std::max(0, cy - 7); y <= std::min(h - 1, cy + 7); ++y)
      for (int32_t x = std::max(0, cx - 7); x <= std::min(w - 1, cx + 7); ++x)
        if (std::hypot(x - cx, y - cy) <= rad) *rough.Pixel(x, y) = v;
  }
}

// The previous alpha as a brush leaves it: the truth binarised, blurred by 0..3 pixels and
// shifted by up to 3 pixels; 16-bit levels.
void BrushAlpha(const Plane& alpha, std::mt19937& rng, ImageGray16& out) {
  Plane bin, blurred;
  bin.Create(alpha.w, alpha.h);
  for (size_t i = 0; i < bin.v.size(); ++i) bin.v[i] = alpha.v[i] >= 0.5f ? 1.0f : 0.0f;
  const double sigma = Uniform(rng, 0, 3.0);
  if (sigma > 0.3) GaussPlane(bin, blurred, sigma);
  else blurred = bin;
  const int32_t dx = Pick(rng, 7) - 3, dy = Pick(rng, 7) - 3;
  out.Create(alpha.w, alpha.h);
  for (int32_t y = 0; y < alpha.h; ++y)
    for (int32_t x = 0; x < alpha.w; ++x)
      out.Row(y)[x] = (uint16_t)std::lround(std::clamp(blurred.clamped(x - dx, y - dy), 0.0f, 1.0f) * 65535);
}

// The 16-bit alpha as a 0..1 plane.
Plane AlphaPlane(const ImageGray16& alpha) {
  Plane p;
  p.Create(alpha.width, alpha.height);
  for (int32_t y = 0; y < alpha.height; ++y)
    for (int32_t x = 0; x < alpha.width; ++x) p.at(x, y) = alpha.Row(y)[x] / 65535.0f;
  return p;
}

// The edge region of a brush stroke: the pixels within |radius| of an edge of |alpha| (the
// tools build it around the edge the brush left).
void EdgeRegion(const Plane& alpha, int32_t radius, ImageMask8& region) {
  Local<ImageMask8> inside, object;
  TrimapMasks(alpha, radius, inside, object);
  region.Create(alpha.w, alpha.h);
  for (int32_t i = 0; i < alpha.w * alpha.h; ++i) region.data[i] = object.data[i] && !inside.data[i] ? 255 : 0;
}

namespace {

// The rough selection at the smart selection's small scale: the band U its network decides.
bool CoarseSample(const ModelSpec& spec, const CNNet& net, const std::vector<Photo>& photos, Rng& rng, Sample& s) {
  const int32_t t = spec.outTile, m = (net.GetMargin() + 1) / 2;
  const int32_t side = 3 * (t + 2 * m);
  Composite c;
  if (!MakeComposite(TrainingSources(photos), rng, side, side, c)) return false;
  Local<ImageMask8> rough;
  RoughSelection(c.alpha, rng, rough);
  std::vector<uint8_t> band;
  UncertainBand(rough, m, band);
  int32_t px, py, ox, oy;
  if (!PickWhere(rng, side, side, [&](int32_t x, int32_t y) { return band[(size_t)y * side + x] != 0; }, px, py))
    return false;
  Around(rng, px, py, t, side, side, ox, oy);
  return FillInput(s.input, ox, oy, t, m, side, side, [&](int32_t x, int32_t y) { return *rough.Pixel(x, y) / 255.0f; },
                   PhotoColour(c.image)) &&
         FillTarget(
             s, ox, oy, t, [&](int32_t x, int32_t y) { return c.alpha.at(x, y); },
             [&](int32_t x, int32_t y) { return band[(size_t)y * side + x] ? 1.0f : 0.0f; });
}

// The guide alpha of one enlargement step: the truth reduced by area by 2, 3 or 4, read at the
// nearest small pixel as the step reads it.
bool MaskupSample(const ModelSpec& spec, const CNNet& net, const std::vector<Photo>& photos, Rng& rng, Sample& s) {
  const int32_t t = spec.outTile, m = (net.GetMargin() + 1) / 2, ratio = 2 + Pick(rng, 3);
  const int32_t side = (2 * (t + 2 * m) / ratio + 1) * ratio, small = side / ratio;
  Composite c;
  if (!MakeComposite(TrainingSources(photos), rng, side, side, c)) return false;
  Local<ImageMask8> truth, guide;
  AlphaLevels(c.alpha, truth);
  guide.Create(small, small);
  for (int32_t y = 0; y < small; ++y)
    for (int32_t x = 0; x < small; ++x) {
      int32_t sum = 0;
      for (int32_t j = 0; j < ratio; ++j)
        for (int32_t i = 0; i < ratio; ++i) sum += *truth.Pixel(ratio * x + i, ratio * y + j);
      *guide.Pixel(x, y) = (uint8_t)(sum / (ratio * ratio));
    }
  auto g = [&](int32_t x, int32_t y) { return *guide.Pixel(GuideIndex(x, side, small), GuideIndex(y, side, small)); };
  int32_t px, py, ox, oy;
  if (!PickWhere(rng, side, side, [&](int32_t x, int32_t y) { return g(x, y) > 0 && g(x, y) < 255; }, px, py)) return false;
  Around(rng, px, py, t, side, side, ox, oy);
  return FillInput(s.input, ox, oy, t, m, side, side, [&](int32_t x, int32_t y) { return g(x, y) / 255.0f; },
                   PhotoColour(c.image)) &&
         FillTarget(
             s, ox, oy, t, [&](int32_t x, int32_t y) { return c.alpha.at(x, y); }, [](int32_t, int32_t) { return 1.0f; });
}

bool EdgeSample(const ModelSpec& spec, const CNNet& net, const std::vector<Photo>& photos, Rng& rng, Sample& s) {
  const int32_t t = spec.outTile, r = (net.GetMargin() + 1) / 2;
  const int32_t side = 3 * (t + 2 * r);
  Composite c;
  if (!MakeComposite(TrainingSources(photos), rng, side, side, c)) return false;
  Local<ImageGray16> previous;
  Local<ImageMask8> region;
  BrushAlpha(c.alpha, rng, previous);
  EdgeRegion(AlphaPlane(previous), 4 + Pick(rng, 13), region);
  int32_t px, py, ox, oy;
  if (!PickWhere(rng, side, side, [&](int32_t x, int32_t y) { return *region.Pixel(x, y) != 0; }, px, py)) return false;
  Around(rng, px, py, t, side, side, ox, oy);
  return FillInput(s.input, ox, oy, t, r, side, side, [&](int32_t x, int32_t y) { return previous.Row(y)[x] / 65535.0f; },
                   PhotoColour(c.image)) &&
         FillTarget(
             // The sample maker raises every target by half an 8-bit level; this output is
             // read in 16-bit levels, so half of one of those.
             s, ox, oy, t, [&](int32_t x, int32_t y) { return c.alpha.at(x, y) - 0.5f / 255 + 0.5f / 65535; },
             [&](int32_t x, int32_t y) { return *region.Pixel(x, y) ? 1.0f : 0.0f; });
}

}  // namespace

bool IsMatteModel(const std::string& n) {
  return n == "coarsemat" || n == "maskup" || n == "matting" || n == "mask2x" || n == "mask3x" || n == "edgeopt";
}

bool MakeMatteSample(const ModelSpec& spec, const CNNet& net, const std::vector<Photo>& photos, std::mt19937& rng,
                     Sample& s) {
  const std::string& n = spec.name;
  if (n == "matting") return MattingSample(spec, net, photos, rng, s);
  if (n == "mask2x") return UpsampleSample(spec, net, photos, rng, 2, s);
  if (n == "mask3x") return UpsampleSample(spec, net, photos, rng, 3, s);
  if (n == "coarsemat") return CoarseSample(spec, net, photos, rng, s);
  if (n == "maskup") return MaskupSample(spec, net, photos, rng, s);
  if (n == "edgeopt") return EdgeSample(spec, net, photos, rng, s);
  return false;
}

}  // namespace nntrain
