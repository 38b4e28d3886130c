// Photo alignment and HDR merge on photo-sized pictures.
//  - CShakeMap::Run on a generated 4000 x 3000 pair, the second moved by (5, -3) and turned 0.2
//    degrees, against OpenCV's findTransformECC (affine) on the reduced 571 x 428 pair.
//  - CHDRMerge of three 6000 x 4000 exposures with turned and moved transforms, against three
//    OpenCV warpAffine passes (linear, CV_8UC4) of the same photos through the same transforms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <random>
#include <vector>

#include "algorithms/merge/HDRMerge.h"
#include "algorithms/merge/ShakeMap.h"
#include "platform/Parallel.h"

namespace {

// Three octaves of bilinear value noise: a busy, non-repeating scene at any real position.
class Scene {
 public:
  // One generator fills the three lattices one after the other, so the seed alone fixes the scene.
  // A value is rng() % 2001 / 1000 - 1, which gives -1 to 1 in steps of 0.001.
  explicit Scene(unsigned seed) {
    std::mt19937 rng(seed);
    for (Octave& o : m_octaves) {
      o.values.resize((size_t)kLattice * kLattice);
      for (float& v : o.values) v = (float)(rng() % 2001) / 1000.0f - 1.0f;
    }
    // The amplitudes add up to 150, so around the base of 128 the sum can reach from -22 to 278;
    // At clamps it to 0..255.
    m_octaves[0].spacing = 4, m_octaves[0].amplitude = 70;
    m_octaves[1].spacing = 13, m_octaves[1].amplitude = 45;
    m_octaves[2].spacing = 41, m_octaves[2].amplitude = 35;
  }
  // Adds to 128, for each octave, the bilinear mix of the four lattice values around the position.
  // At x = 10 and spacing 4, u is 10.5, so columns 10 and 11 count half each.
  double At(double x, double y) const {
    double v = 128;
    for (const Octave& o : m_octaves) {
      // The offset of 8 lattice steps keeps u and w positive a little outside the photo, down to
      // -32 at spacing 4. The cast below truncates towards zero, so it equals a floor only for
      // positive values.
      const double u = x / o.spacing + 8, w = y / o.spacing + 8;
      const int32_t i = (int32_t)u, j = (int32_t)w;
      const double fx = u - i, fy = w - j;
      auto at = [&](int32_t a, int32_t b) {
        // The mask wraps the index, so i + 1 stays inside the lattice too. At spacing 4 the
        // pattern repeats after 8192 pixels, which is wider than the 6000 pixel photos.
        return (double)o.values[(size_t)(b & (kLattice - 1)) * kLattice + (a & (kLattice - 1))];
      };
      v += o.amplitude * ((at(i, j) * (1 - fx) + at(i + 1, j) * fx) * (1 - fy) +
                          (at(i, j + 1) * (1 - fx) + at(i + 1, j + 1) * fx) * fy);
    }
    return std::clamp(v, 0.0, 255.0);
  }

 private:
  // Must stay a power of two, because At wraps with & (kLattice - 1).
  static constexpr int32_t kLattice = 2048;
  struct Octave {
    double spacing = 1, amplitude = 0;
    std::vector<float> values;
  };
  Octave m_octaves[3];
};

// The photo whose reference position p shows at R (p - centre) + centre + (dx, dy).
void Render(const Scene& scene, ImageBGRA8& photo, int32_t w, int32_t h, double degrees, double dx, double dy,
            int32_t brightness = 0) {
  photo.Create(w, h);
  const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const double cx = w / 2.0, cy = h / 2.0;
  // Bands of 16 rows can run at the same time: a band writes its own rows and just reads the
  // scene.
  platform::ParallelFor(0, h, 16, [&](int64_t y0, int64_t y1) {
    for (int32_t y = (int32_t)y0; y < (int32_t)y1; ++y) {
      uint8_t* p = photo.Row(y);
      for (int32_t x = 0; x < w; ++x, p += 4) {
        // Runs the placement backwards: shift and centre are taken off, the transposed matrix
        // turns by -degrees, then the centre is added again. Placement must stay the exact forward
        // form of this.
        const double qx = x - cx - dx, qy = y - cy - dy;
        // The brightness is added after rounding and before the clamp, so a darker or brighter
        // exposure really loses detail at the ends: 30 with -50 becomes 0.
        const int32_t v = (int32_t)std::lround(scene.At(c * qx + s * qy + cx, -s * qx + c * qy + cy)) + brightness;
        p[0] = (uint8_t)std::clamp(v - 6, 0, 255);
        p[1] = (uint8_t)std::clamp(v, 0, 255);
        p[2] = (uint8_t)std::clamp(v + 6, 0, 255);
        p[3] = 255;
      }
    }
  });
}

// The forward map of Render multiplied out into one matrix about the origin, from reference to
// moved position. The turn about the centre therefore shows in the shift: 0.2 degrees with (5, -3)
// on 4000 x 3000 gives m2 = 5 + 0.01 + 5.24 = 10.25 and m5 = -9.97. The braces fill the fields by
// position, so they depend on the field order of AlignTransform.
AlignTransform Placement(double degrees, double dx, double dy, int32_t w, int32_t h) {
  const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const double cx = w / 2.0, cy = h / 2.0;
  return AlignTransform{1, c, -s, cx + dx - c * cx + s * cy, s, c, cy + dy - s * cx - c * cy, 256, 1.0};
}

// The full-size photos serve CShakeMap, the reduced grey ones findTransformECC.
struct AlignPair {
  ImageBGRA8 reference, moving;
  cv::Mat reducedReference, reducedMoving;  // grey, 571 x 428
};

// Built on the first call and kept until the program ends. The benchmarks call it before their
// timed loop, so rendering is not measured.
const AlignPair& Pair() {
  static AlignPair* pair = [] {
    auto* p = new AlignPair;
    const Scene scene(5);
    Render(scene, p->reference, 4000, 3000, 0, 0, 0);
    Render(scene, p->moving, 4000, 3000, 0.2, 5, -3);
    // The same reduction the alignment makes for its own lower level.
    auto grey = [](const ImageBGRA8& photo, cv::Mat* out) {
      ImageBGRA8 small;
      photo.ResampleTo(&small, 571, 428, 7);
      // This header borrows the pixels of small and, with no step given, takes its rows as packed.
      // cvtColor writes into memory of its own, so small can be freed right after.
      cv::Mat bgra(small.height, small.width, CV_8UC4, small.data);
      cv::cvtColor(bgra, *out, cv::COLOR_BGRA2GRAY);
      small.Free();
    };
    grey(p->reference, &p->reducedReference);
    grey(p->moving, &p->reducedMoving);
    return p;
  }();
  return *pair;
}

// The largest distance between the places the two transforms give a corner. The difference of two
// affine maps is affine and its length convex, so no pixel inside the photo can be further off
// than the worst corner.
double CornerError(const AlignTransform& t, const AlignTransform& truth, int32_t w, int32_t h) {
  double worst = 0;
  for (int32_t y : {0, h - 1})
    for (int32_t x : {0, w - 1})
      worst = std::max(worst, std::hypot(t.m0 * x + t.m1 * y + t.m2 - (truth.m0 * x + truth.m1 * y + truth.m2),
                                         t.m3 * x + t.m4 * y + t.m5 - (truth.m3 * x + truth.m4 * y + truth.m5)));
  return worst;
}

void BM_ShakeMap4000x3000(benchmark::State& state) {
  const AlignPair& pair = Pair();
  std::unique_ptr<platform::ParallelLimit> limit;
  // With 0 no limit object exists; otherwise it lives until the function returns and so covers the
  // whole loop.
  if (state.range(0)) limit.reset(new platform::ParallelLimit((int)state.range(0)));
  ShakeMapParams p{};
  p.reference = &pair.reference;
  p.moving = &pair.moving;
  AlignTransform found{};
  for (auto _ : state) {
    // A new object per pass, so nothing found in one pass can shorten the next.
    CShakeMap map;
    map.m_pParams = &p;
    if (!map.Run()) {
      state.SkipWithError("alignment failed");
      return;
    }
    found = map.m_transform;
  }
  state.counters["corner_error_px"] = CornerError(found, Placement(0.2, 5, -3, 4000, 3000), 4000, 3000);
}

void BM_AnchorFindTransformECC571x428(benchmark::State& state) {
  const AlignPair& pair = Pair();
  // The OpenCV thread count is global to the process, so it is put back at the end for the
  // benchmarks that follow.
  const int threads = cv::getNumThreads();
  if (state.range(0)) cv::setNumThreads((int)state.range(0));
  cv::Mat warp;
  for (auto _ : state) {
    // findTransformECC takes warp as its starting guess and overwrites it. Without the reset,
    // later passes would start at the solution and finish sooner.
    warp = cv::Mat::eye(2, 3, CV_32F);
    benchmark::DoNotOptimize(cv::findTransformECC(pair.reducedReference, pair.reducedMoving, warp, cv::MOTION_AFFINE));
  }
  // ECC's warp maps the reference to the moving photo; in full-size pixels its shift is times 7.
  state.counters["shift_x_px"] = warp.at<float>(0, 2) * 7;
  // The shift is read at the origin, not at the centre, so the turn adds to it: about 10.2 and
  // -10.0 are expected here, not 5 and -3.
  state.counters["shift_y_px"] = warp.at<float>(1, 2) * 7;
  cv::setNumThreads(threads);
}

struct Exposures {
  ImageBGRA8 photos[3];
  ImageBGRA16 source;
  AlignTransform transforms[3];
};

const Exposures& Bracket() {
  static Exposures* e = [] {
    auto* x = new Exposures;
    const Scene scene(9);
    // Degrees, dx and dy per exposure. The middle one is unmoved, so its transform is the identity
    // and it can serve as source and guide.
    const double placement[3][3] = {{0.15, 4.5, -2.25}, {0, 0, 0}, {-0.1, -3.25, 6.5}};
    for (int k = 0; k < 3; ++k) {
      // Brightness runs -50, 0, 50. Render and Placement get the same numbers, so the merge works
      // with the exact alignment.
      Render(scene, x->photos[k], 6000, 4000, placement[k][0], placement[k][1], placement[k][2], 50 * k - 50);
      x->transforms[k] = Placement(placement[k][0], placement[k][1], placement[k][2], 6000, 4000);
    }
    x->source.FromBGRA8(&x->photos[1], 0);
    return x;
  }();
  return *e;
}

void BM_HDRMerge6000x4000(benchmark::State& state) {
  const Exposures& e = Bracket();
  std::unique_ptr<platform::ParallelLimit> limit;
  if (state.range(0)) limit.reset(new platform::ParallelLimit((int)state.range(0)));
  HdrMergeParams p{};
  // Comes before the assignments, so that the values set below stand.
  InitHdrMergeParams(&p);
  p.photoCount = 3;
  for (int k = 0; k < 3; ++k) p.photos[k] = &e.photos[k], p.transforms[k] = e.transforms[k];
  p.guide = &e.photos[1];
  p.contrast = 120;
  // The three weights add up to 256.
  p.weight0 = 85, p.weight1 = 86, p.weight2 = 85;
  p.guideBlur = 4;
  ImageBGRA16 source, dest;
  source.CopyFrom(&e.source);
  // One object for all runs, as the HDR dialog keeps one for its previews.
  CHDRMerge merge;
  merge.m_pSource = &source;
  merge.m_pDest = &dest;
  merge.m_pParams = &p;
  for (auto _ : state) benchmark::DoNotOptimize(merge.Run());
  source.Free();
  dest.Free();
}

void BM_AnchorWarpAffine3x6000x4000(benchmark::State& state) {
  const Exposures& e = Bracket();
  const int threads = cv::getNumThreads();
  if (state.range(0)) cv::setNumThreads((int)state.range(0));
  cv::Mat out[3];
  // Allocated ahead of the loop; warpAffine keeps a destination whose size and type already fit,
  // so no allocation is timed.
  for (cv::Mat& o : out) o.create(4000, 6000, CV_8UC4);
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) {
      const ImageBGRA8& ph = e.photos[k];
      const cv::Mat src(ph.height, ph.width, CV_8UC4, ph.data);
      const AlignTransform& t = e.transforms[k];
      // The six values go in row by row: m0 to m2 give x, m3 to m5 give y.
      const cv::Mat m = (cv::Mat_<double>(2, 3) << t.m0, t.m1, t.m2, t.m3, t.m4, t.m5);
      // Our transforms map output positions into the photo: the inverse map of warpAffine.
      cv::warpAffine(src, out[k], m, out[k].size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
    }
    benchmark::DoNotOptimize(out[2].data);
  }
  cv::setNumThreads(threads);
}

}  // namespace

// Argument: threads (0 = all). One thread compares the work done, whatever else runs.
BENCHMARK(BM_ShakeMap4000x3000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnchorFindTransformECC571x428)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HDRMerge6000x4000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnchorWarpAffine3x6000x4000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
