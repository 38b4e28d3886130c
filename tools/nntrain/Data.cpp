// The photographs, their clean pictures, the degradations and the sketch teacher.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/ColorTables.h"
#include "core/ImageCodec.h"
#include "nn/SketchSim.h"
#include "platform/Codec.h"
#include "platform/Text.h"
#include "tools/nntrain/Trainer.h"

namespace nntrain {

float Plane::clamped(int32_t x, int32_t y) const {
  return at(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1));
}

uint8_t Encode(float linear) {
  const long v = std::lround(std::clamp(linear, 0.0f, 65535.0f));
  return SrgbEncodeTable[v];
}

bool LoadClean(const std::string& path, ImageBGRA16& clean, std::string& error) {
  Local<ImageBGRA8> pic;
  const std::u16string p16 = platform::FromUtf8(path);
  if (!LoadPhotoFile(p16.c_str(), &pic)) {
    error = "cannot read " + path;
    return false;
  }
  Local<ImageBGRA16> full;
  if (!full.FromBGRA8(&pic, 0)) {
    error = "no memory for " + path;
    return false;
  }
  // Halving by area averaging in linear light clears the traces of the file's own coding.
  const int32_t w = full.width / 2, h = full.height / 2;
  if (w < 1 || h < 1 || !clean.Create(w, h)) {
    error = "picture too small: " + path;
    return false;
  }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint16_t* a = full.Pixel(2 * x, 2 * y);
      const uint16_t* b = full.Pixel(2 * x + 1, 2 * y);
      const uint16_t* c = full.Pixel(2 * x, 2 * y + 1);
      const uint16_t* d = full.Pixel(2 * x + 1, 2 * y + 1);
      uint16_t* o = clean.Pixel(x, y);
      for (int k = 0; k < 3; ++k) o[k] = (uint16_t)((a[k] + b[k] + c[k] + d[k] + 2) / 4);
      o[3] = 65535;
    }
  return true;
}

bool LoadPhotos(const std::string& listPath, const std::string& split, std::vector<Photo>& out, std::string& error) {
  std::ifstream list(listPath);
  if (!list) {
    error = "cannot read the photo list " + listPath;
    return false;
  }
  const size_t slash = listPath.rfind('/');
  const std::string base = slash == std::string::npos ? std::string(".") : listPath.substr(0, slash);
  std::string line;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Photo p;
    std::string which;
    if (!std::getline(fields, p.package, '\t') || !std::getline(fields, p.path, '\t') || !std::getline(fields, which)) {
      error = "bad line in " + listPath + ": " + line;
      return false;
    }
    if (which != "train" && which != "held") {
      error = "bad split in " + listPath + ": " + which;
      return false;
    }
    p.heldOut = which == "held";
    if (!split.empty() && which != split) continue;
    const std::string path = p.path[0] == '/' ? p.path : base + "/" + p.path;
    if (!LoadClean(path, p.clean, error)) {
      error += " (package " + p.package + "; run scripts/setup-train-data)";
      return false;
    }
    out.push_back(std::move(p));
  }
  if (out.empty()) {
    error = "no photos of split '" + split + "' in " + listPath;
    return false;
  }
  return true;
}

void GaussPlane(const Plane& in, Plane& out, double sigma) {
  const int32_t r = (int32_t)std::ceil(2 * sigma);
  std::vector<float> k((size_t)(2 * r + 1));
  double sum = 0;
  for (int32_t i = -r; i <= r; ++i) sum += k[(size_t)(i + r)] = (float)std::exp(-0.5 * i * i / (sigma * sigma));
  for (float& v : k) v = (float)(v / sum);
  Plane tmp;
  tmp.Create(in.w, in.h);
  for (int32_t y = 0; y < in.h; ++y)
    for (int32_t x = 0; x < in.w; ++x) {
      float s = 0;
      for (int32_t i = -r; i <= r; ++i) s += k[(size_t)(i + r)] * in.clamped(x + i, y);
      tmp.at(x, y) = s;
    }
  out.Create(in.w, in.h);
  for (int32_t y = 0; y < in.h; ++y)
    for (int32_t x = 0; x < in.w; ++x) {
      float s = 0;
      for (int32_t i = -r; i <= r; ++i) s += k[(size_t)(i + r)] * tmp.clamped(x, y + i);
      out.at(x, y) = s;
    }
}

void LinearLuma(const ImageBGRA16& image, Plane& out) {
  out.Create(image.width, image.height);
  for (int32_t y = 0; y < image.height; ++y)
    for (int32_t x = 0; x < image.width; ++x) {
      const uint16_t* p = image.Pixel(x, y);
      out.at(x, y) = (float)((6 * p[1] + 3 * p[2] + p[0]) / 10);
    }
}

void SketchTeacher(const ImageMask8& lifted, Plane& out) {
  Plane g, neg, blurNeg, fine, coarse;
  g.Create(lifted.width, lifted.height);
  neg.Create(lifted.width, lifted.height);
  for (int32_t y = 0; y < g.h; ++y)
    for (int32_t x = 0; x < g.w; ++x) {
      g.at(x, y) = *lifted.Pixel(x, y) / 255.0f;
      neg.at(x, y) = 1 - g.at(x, y);
    }
  GaussPlane(neg, blurNeg, 4.0);
  GaussPlane(g, fine, 1.0);
  GaussPlane(g, coarse, 1.6);
  out.Create(g.w, g.h);
  for (int32_t y = 0; y < g.h; ++y)
    for (int32_t x = 0; x < g.w; ++x) {
      // Colour dodge: the grey divided by the inverse of the blurred negative.
      const float base = g.at(x, y), blend = blurNeg.at(x, y);
      const float dodge = blend >= 1 ? 1.0f : std::min(1.0f, base / (1 - blend));
      // Where the wider blur is lighter than the narrow one the pixel lies on an edge's dark side.
      const float edge = std::max(0.0f, coarse.at(x, y) - fine.at(x, y));
      out.at(x, y) = std::clamp(dodge - 4.0f * edge, 0.0f, 1.0f);
    }
}

void Shoulder(float& b, float& g, float& r) {
  const float m = std::max({b, g, r});
  if (m <= 0.8f) return;
  const float mapped = 0.8f + 0.2f * (1 - std::exp(-(m - 0.8f) / 0.2f));
  const float k = mapped / m;
  b *= k, g *= k, r *= k;
}

namespace {

using Rng = std::mt19937;

double Uniform(Rng& rng, double lo, double hi) { return lo + (hi - lo) * (rng() / 4294967296.0); }
int32_t Pick(Rng& rng, int32_t n) { return (int32_t)(rng() % (uint32_t)n); }
double Normal(Rng& rng) {
  const double u1 = (rng() + 1.0) / 4294967297.0, u2 = rng() / 4294967296.0;
  return std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

// A side x side linear crop of a random training photo: scaled by 0.5..1 (area-sampled),
// flipped and turned by quarter turns.
bool RandomCrop(const std::vector<Photo>& photos, Rng& rng, int32_t side, ImageBGRA16& crop) {
  std::vector<const Photo*> train;
  for (const Photo& p : photos)
    if (!p.heldOut) train.push_back(&p);
  if (train.empty()) return false;
  const ImageBGRA16& src = train[(size_t)Pick(rng, (int32_t)train.size())]->clean;
  double scale = Uniform(rng, 0.5, 1.0);
  int32_t region = (int32_t)std::ceil(side / scale);
  if (region > std::min(src.width, src.height)) region = std::min(src.width, src.height), scale = (double)side / region;
  if (region < side) return false;
  const int32_t x0 = Pick(rng, src.width - region + 1), y0 = Pick(rng, src.height - region + 1);
  const int32_t orient = Pick(rng, 8);
  if (!crop.Create(side, side)) return false;
  const double step = (double)region / side;
  // Supersampled 2 x 2 per output pixel: an area average for the reductions used here.
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x) {
      double acc[3] = {0, 0, 0};
      for (int sy = 0; sy < 2; ++sy)
        for (int sx = 0; sx < 2; ++sx) {
          const double fx = x0 + (x + 0.25 + 0.5 * sx) * step - 0.5, fy = y0 + (y + 0.25 + 0.5 * sy) * step - 0.5;
          const int32_t ix = std::clamp((int32_t)std::floor(fx), 0, src.width - 2);
          const int32_t iy = std::clamp((int32_t)std::floor(fy), 0, src.height - 2);
          const double ax = std::clamp(fx - ix, 0.0, 1.0), ay = std::clamp(fy - iy, 0.0, 1.0);
          const uint16_t *a = src.Pixel(ix, iy), *b = src.Pixel(ix + 1, iy), *c = src.Pixel(ix, iy + 1),
                         *d = src.Pixel(ix + 1, iy + 1);
          for (int k = 0; k < 3; ++k)
            acc[k] += (a[k] * (1 - ax) + b[k] * ax) * (1 - ay) + (c[k] * (1 - ax) + d[k] * ax) * ay;
        }
      int32_t tx = x, ty = y;
      if (orient & 1) tx = side - 1 - tx;
      if (orient & 2) ty = side - 1 - ty;
      if (orient & 4) std::swap(tx, ty);
      uint16_t* o = crop.Pixel(tx, ty);
      for (int k = 0; k < 3; ++k) o[k] = (uint16_t)std::lround(std::clamp(acc[k] / 4, 0.0, 65535.0));
      o[3] = 65535;
    }
  return true;
}

bool GreyInput(CNNImage& img, const ImageMask8& g, int32_t x0, int32_t y0, int32_t side) {
  if (!img.Create(side, side, 1)) return false;
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x) img.data[(size_t)y * side + x] = *g.Pixel(x0 + x, y0 + y) / 255.0f;
  return true;
}

// The weight of a JPEG sample's squared error: one over the mean error that its quality leaves
// in the input (measured on training crops: about 9 S^0.8 squared levels, S the encoder's table
// scale, 50 / q below quality 50 and 2 - q / 50 from there), so that every quality counts by
// how much of its own error the model removes, as the evaluation measures it, and smooth tiles
// do not outweigh textured ones. The light qualities, where above all the model must do no
// harm, count three times.
float JpegWeight(int32_t quality) {
  const double s = quality < 50 ? 50.0 / quality : 2 - quality / 50.0;
  const double mse = 9 * std::pow(s, 0.8) / (255.0 * 255.0);
  return (float)((quality > 50 ? 3 : 1) / mse);
}

bool JpegSample(const ModelSpec& spec, int32_t margin, const std::vector<Photo>& photos, Rng& rng, Sample& s) {
  const int32_t in = spec.outTile + margin, side = in + 8;
  Local<ImageBGRA16> crop;
  if (!RandomCrop(photos, rng, side, crop)) return false;
  // Mostly the heavy qualities where the artefacts show.
  const int32_t quality = Pick(rng, 10) < 6 ? 10 + Pick(rng, 41) : 51 + Pick(rng, 45);
  Local<ImageBGRA8> pic, back;
  std::vector<uint8_t> bytes;
  platform::CodecEncodeOptions opt;
  opt.jpegQuality = quality;
  if (!crop.ToBGRA8(&pic) || !EncodeImageMemory(pic, platform::kCodecJpeg, opt, &bytes) ||
      !DecodeJpegMemory(bytes.data(), (uint32_t)bytes.size(), &back))
    return false;
  Local<ImageBGRA16> decoded;
  Local<ImageMask8> noisy, clean;
  if (!decoded.FromBGRA8(&back, 0) || !decoded.ToGray8(&noisy) || !crop.ToGray8(&clean)) return false;
  // The block grid falls anywhere in a tile.
  const int32_t ox = Pick(rng, 8), oy = Pick(rng, 8), h = margin / 2;
  if (!GreyInput(s.input, noisy, ox, oy, in) || !GreyInput(s.target, clean, ox + h, oy + h, spec.outTile)) return false;
  s.squared = true;
  s.scale = JpegWeight(quality);
  return true;
}

// Blur kernels in linear light: a disc of radius 1..3 or a motion line of up to 5 pixels.
void BlurKernel(Rng& rng, int32_t& r, std::vector<float>& k) {
  r = 3;
  k.assign(49, 0);
  if (Pick(rng, 2) == 0) {
    const double radius = Uniform(rng, 1.0, 3.0);
    for (int32_t y = -3; y <= 3; ++y)
      for (int32_t x = -3; x <= 3; ++x)
        k[(size_t)((y + 3) * 7 + x + 3)] = (float)std::clamp(radius + 0.5 - std::hypot(x, y), 0.0, 1.0);
  } else {
    const double len = Uniform(rng, 1.0, 5.0), angle = Uniform(rng, 0, 3.141592653589793);
    const double dx = std::cos(angle), dy = std::sin(angle);
    for (int i = 0; i <= 40; ++i) {
      const double t = (i / 40.0 - 0.5) * len;
      const double fx = t * dx + 3, fy = t * dy + 3;
      const int32_t ix = (int32_t)std::floor(fx), iy = (int32_t)std::floor(fy);
      const double ax = fx - ix, ay = fy - iy;
      auto add = [&](int32_t x, int32_t y, double w) {
        if (x >= 0 && x < 7 && y >= 0 && y < 7) k[(size_t)(y * 7 + x)] += (float)w;
      };
      add(ix, iy, (1 - ax) * (1 - ay)), add(ix + 1, iy, ax * (1 - ay)), add(ix, iy + 1, (1 - ax) * ay),
          add(ix + 1, iy + 1, ax * ay);
    }
  }
  double sum = 0;
  for (float v : k) sum += v;
  for (float& v : k) v = (float)(v / sum);
}

}  // namespace

// Blurs a linear plane with a 7 x 7 kernel (edges clamped).
void BlurWith(const Plane& in, const std::vector<float>& k, Plane& out) {
  out.Create(in.w, in.h);
  for (int32_t y = 0; y < in.h; ++y)
    for (int32_t x = 0; x < in.w; ++x) {
      float s = 0;
      for (int32_t j = 0; j < 7; ++j)
        for (int32_t i = 0; i < 7; ++i) s += k[(size_t)(j * 7 + i)] * in.clamped(x + i - 3, y + j - 3);
      out.at(x, y) = s;
    }
}

void DiscKernel(double radius, std::vector<float>& k) {
  k.assign(49, 0);
  double sum = 0;
  for (int32_t y = -3; y <= 3; ++y)
    for (int32_t x = -3; x <= 3; ++x)
      sum += k[(size_t)((y + 3) * 7 + x + 3)] = (float)std::clamp(radius + 0.5 - std::hypot(x, y), 0.0, 1.0);
  for (float& v : k) v = (float)(v / sum);
}

// Encodes a blurred linear plane to levels with Gaussian noise of |sigma| levels.
void NoisyLevels(const Plane& blurred, double sigma, uint32_t seed, ImageMask8& out) {
  Rng rng(seed);
  out.Create(blurred.w, blurred.h);
  for (int32_t y = 0; y < blurred.h; ++y)
    for (int32_t x = 0; x < blurred.w; ++x) {
      const double v = Encode(blurred.at(x, y)) + sigma * Normal(rng);
      *out.Pixel(x, y) = (uint8_t)std::clamp(std::lround(v), 0L, 255L);
    }
}

namespace {

// The weight of a focus sample's squared error: one over the mean error that its blur and
// noise leave in the input (measured on training crops: about 12 m2 + sigma^2 squared levels,
// m2 the kernel's second moment in pixels^2), so that each degradation counts by how much of
// its own error the model removes, as the evaluation measures a whole photo, and smooth tiles
// do not outweigh the textured ones that make most of that error.
float FocusWeight(const std::vector<float>& k, double sigma) {
  double m2 = 0;
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 7; ++x) m2 += k[(size_t)(y * 7 + x)] * ((x - 3) * (x - 3) + (y - 3) * (y - 3));
  return (float)(255.0 * 255.0 / (12 * m2 + sigma * sigma));
}

bool FocusSample(const ModelSpec& spec, int32_t margin, const std::vector<Photo>& photos, Rng& rng, Sample& s) {
  const int32_t in = spec.outTile + margin, pad = 4, side = in + 2 * pad;
  Local<ImageBGRA16> crop;
  if (!RandomCrop(photos, rng, side, crop)) return false;
  Plane luma, blurred;
  LinearLuma(crop, luma);
  int32_t r = 0;
  std::vector<float> k;
  BlurKernel(rng, r, k);
  BlurWith(luma, k, blurred);
  Local<ImageMask8> noisy, clean;
  const double sigma = Uniform(rng, 0.5, 2.0);
  NoisyLevels(blurred, sigma, rng(), noisy);
  if (!crop.ToGray8(&clean)) return false;
  const int32_t h = margin / 2;
  if (!GreyInput(s.input, noisy, pad, pad, in) || !GreyInput(s.target, clean, pad + h, pad + h, spec.outTile)) return false;
  s.squared = true;
  s.scale = FocusWeight(k, sigma);
  return true;
}

}  // namespace

// The small picture the enlargement starts from: 3 x 3 box means of a linear plane, or (with
// |sigma| > 0) a Gaussian blur sampled at every third pixel's centre.
void Reduce3(const Plane& big, double sigma, ImageMask8& small) {
  const int32_t w = big.w / 3, h = big.h / 3;
  small.Create(w, h);
  Plane blurred;
  if (sigma > 0) GaussPlane(big, blurred, sigma);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      float v = 0;
      if (sigma > 0) {
        v = blurred.at(3 * x + 1, 3 * y + 1);
      } else {
        for (int32_t j = 0; j < 3; ++j)
          for (int32_t i = 0; i < 3; ++i) v += big.at(3 * x + i, 3 * y + j);
        v /= 9;
      }
      *small.Pixel(x, y) = Encode(v);
    }
}

namespace {

bool EnlargeSample(const ModelSpec& spec, int32_t margin, const std::vector<Photo>& photos, Rng& rng, Sample& s) {
  const int32_t in = spec.outTile + margin, side = 3 * in;
  Local<ImageBGRA16> crop;
  if (!RandomCrop(photos, rng, side, crop)) return false;
  Plane luma;
  LinearLuma(crop, luma);
  Local<ImageMask8> small, clean;
  Reduce3(luma, Pick(rng, 3) == 0 ? Uniform(rng, 1.0, 1.4) : 0.0, small);
  if (!crop.ToGray8(&clean) || !GreyInput(s.input, small, 0, 0, in)) return false;
  const int32_t t = spec.outTile, h = margin / 2;
  if (!s.target.Create(t, t, 9)) return false;
  for (int32_t y = 0; y < t; ++y)
    for (int32_t x = 0; x < t; ++x)
      for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j)
          s.target.data[((size_t)y * t + x) * 9 + 3 * i + j] = *clean.Pixel(3 * (x + h) + j, 3 * (y + h) + i) / 255.0f;
  return true;
}

bool SketchSample(const ModelSpec& spec, int32_t margin, const std::vector<Photo>& photos, Rng& rng, Sample& s) {
  const int32_t in = spec.outTile + margin;
  Local<ImageBGRA16> crop;
  Local<ImageMask8> grey;
  if (!RandomCrop(photos, rng, in, crop) || !crop.ToGray8(&grey)) return false;
  const int32_t strength = Pick(rng, 101);
  for (int32_t i = 0; i < in * in; ++i) grey.data[i] = CSketchSim::Lift(grey.data[i], strength);
  Plane teacher;
  SketchTeacher(grey, teacher);
  const int32_t h = margin / 2, t = spec.outTile;
  if (!GreyInput(s.input, grey, 0, 0, in) || !s.target.Create(t, t, 1)) return false;
  for (int32_t y = 0; y < t; ++y)
    for (int32_t x = 0; x < t; ++x) s.target.data[(size_t)y * t + x] = teacher.at(x + h, y + h);
  return true;
}

}  // namespace

// The over-exposed quarter picture and its target: |full| (linear) times |gain|, clipped, then
// reduced by 4 x 4 means as the repair reduces it (input, encoded); the unclipped reduction
// through the shoulder (target, encoded).
void OverExposed(const ImageBGRA16& full, double gain, ImageBGRA8& input, ImageBGRA8& target) {
  const int32_t w = (full.width + 3) / 4, h = (full.height + 3) / 4;
  input.Create(w, h);
  target.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int64_t clipped[3] = {0, 0, 0};
      double open[3] = {0, 0, 0};
      int32_t n = 0;
      for (int32_t j = 4 * y; j < std::min(full.height, 4 * y + 4); ++j)
        for (int32_t i = 4 * x; i < std::min(full.width, 4 * x + 4); ++i, ++n) {
          const uint16_t* p = full.Pixel(i, j);
          for (int k = 0; k < 3; ++k) {
            const double v = p[k] * gain;
            clipped[k] += (int64_t)std::min(65535.0, std::floor(v));
            open[k] += v;
          }
        }
      uint8_t* a = input.Pixel(x, y);
      uint8_t* b = target.Pixel(x, y);
      for (int k = 0; k < 3; ++k) a[k] = SrgbEncodeTable[clipped[k] / n];
      a[3] = 255;
      float c[3];
      for (int k = 0; k < 3; ++k) c[k] = (float)(open[k] / n / 65535.0);
      Shoulder(c[0], c[1], c[2]);
      for (int k = 0; k < 3; ++k) b[k] = Encode(c[k] * 65535.0f);
      b[3] = 255;
    }
}

inline constexpr int kBlownLevel = 253;

// The gain that blows out |fraction| of the quarter picture's pixels (capped at 8).
double GainFor(const ImageBGRA16& full, double fraction) {
  std::vector<float> peaks;
  for (int32_t y = 0; y + 3 < full.height; y += 4)
    for (int32_t x = 0; x + 3 < full.width; x += 4) {
      double s[3] = {0, 0, 0};
      for (int32_t j = 0; j < 4; ++j)
        for (int32_t i = 0; i < 4; ++i)
          for (int k = 0; k < 3; ++k) s[k] += full.Pixel(x + i, y + j)[k];
      peaks.push_back((float)(std::max({s[0], s[1], s[2]}) / 16));
    }
  if (peaks.empty()) return 1;
  const size_t at = std::min(peaks.size() - 1, (size_t)((1 - fraction) * (double)peaks.size()));
  std::nth_element(peaks.begin(), peaks.begin() + (ptrdiff_t)at, peaks.end());
  // Blown means encoded above 253: the lowest linear level that encodes so.
  int32_t blown = 65535;
  while (blown > 0 && SrgbEncodeTable[blown - 1] > kBlownLevel) --blown;
  return std::clamp(blown / std::max(1.0, (double)peaks[at]), 1.0, 8.0);
}

// Repairable pixels by the algorithm's rule (four good pixels within r).
void Repairable(const ImageBGRA8& q, int32_t r, std::vector<uint8_t>& m) {
  m.assign((size_t)q.width * q.height, 0);
  auto blown = [&](int32_t x, int32_t y) {
    const uint8_t* p = q.Pixel(x, y);
    return p[0] > 253 || p[1] > 253 || p[2] > 253;
  };
  for (int32_t y = 0; y < q.height; ++y)
    for (int32_t x = 0; x < q.width; ++x) {
      if (!blown(x, y)) {
        m[(size_t)y * q.width + x] = 255;
        continue;
      }
      int n = 0;
      for (int32_t j = std::max(0, y - r); j <= std::min(q.height - 1, y + r) && n < 4; ++j)
        for (int32_t i = std::max(0, x - r); i <= std::min(q.width - 1, x + r) && n < 4; ++i) n += !blown(i, j);
      m[(size_t)y * q.width + x] = n >= 4 ? 255 : 0;
    }
}

namespace {

// Blown pixels are a few percent of a picture and the hardest to get right. They are judged
// by their squared error (what the evaluation measures), weighted so that an error of four
// levels pulls twelve times as hard as the Charbonnier loss of the other pixels.
constexpr float kBlownWeight = 12.0f * 255 / 4;

bool FixSample(const ModelSpec& spec, int32_t margin, const std::vector<Photo>& photos, Rng& rng, Sample& s) {
  const int32_t in = spec.outTile + margin;
  Local<ImageBGRA16> crop;
  if (!RandomCrop(photos, rng, 4 * in, crop)) return false;
  const double gain = GainFor(crop, Uniform(rng, 0.02, 0.10));
  Local<ImageBGRA8> q, t;
  OverExposed(crop, gain, q, t);
  const int32_t h = margin / 2, o = spec.outTile;
  std::vector<uint8_t> m;
  Repairable(q, ((margin + 1) / 2 * 2) / 3, m);
  if (!s.input.Create(in, in, 3) || !s.target.Create(o, o, 3)) return false;
  for (int32_t y = 0; y < in; ++y)
    for (int32_t x = 0; x < in; ++x)
      for (int k = 0; k < 3; ++k) s.input.data[((size_t)y * in + x) * 3 + k] = q.Pixel(x, y)[k] / 255.0f;
  s.weight.assign((size_t)o * o * 3, 1.0f);
  s.squaredWeight.assign((size_t)o * o * 3, 0.0f);
  for (int32_t y = 0; y < o; ++y)
    for (int32_t x = 0; x < o; ++x) {
      const uint8_t* qp = q.Pixel(x + h, y + h);
      const bool isBlown = qp[0] > 253 || qp[1] > 253 || qp[2] > 253;
      // Pixels the repair blacks out do not count.
      const bool kept = m[(size_t)(y + h) * q.width + x + h] != 0;
      for (int k = 0; k < 3; ++k) {
        const size_t i = ((size_t)y * o + x) * 3 + k;
        s.target.data[i] = t.Pixel(x + h, y + h)[k] / 255.0f;
        s.weight[i] = kept && !isBlown ? 1.0f : 0.0f;
        s.squaredWeight[i] = kept && isBlown ? kBlownWeight : 0.0f;
      }
    }
  return true;
}

}  // namespace

bool MakeSample(const ModelSpec& spec, const CNNet& net, const std::vector<Photo>& photos, int64_t step, Sample& s) {
  std::seed_seq seq{spec.seed, (uint32_t)step, (uint32_t)(step >> 32)};
  Rng rng(seq);
  const int32_t margin = net.GetMargin();
  s.weight.clear();
  s.squaredWeight.clear();
  s.squared = false;
  s.scale = 1;
  // A composite may leave a matte model nothing to learn (a band too wide for the confidence
  // window, a tile without an edge): it draws again.
  const int attempts = IsMatteModel(spec.name) ? 32 : 4;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    bool ok = false;
    if (spec.name == "jpeg") ok = JpegSample(spec, margin, photos, rng, s);
    else if (spec.name == "focus" || spec.name == "tiny") ok = FocusSample(spec, margin, photos, rng, s);
    else if (spec.name == "enlargenorm") ok = EnlargeSample(spec, margin, photos, rng, s);
    else if (spec.name == "sketch") ok = SketchSample(spec, margin, photos, rng, s);
    else if (spec.name == "fixoverex") ok = FixSample(spec, margin, photos, rng, s);
    else if (IsMatteModel(spec.name)) ok = MakeMatteSample(spec, net, photos, rng, s);
    if (!ok) continue;
    // The algorithms truncate the output levels: half a level up makes that a rounding.
    for (int64_t i = 0; i < (int64_t)s.target.planeSize * s.target.channels; ++i) s.target.data[i] += 0.5f / 255;
    return true;
  }
  return false;
}

}  // namespace nntrain
