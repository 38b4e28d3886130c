// The area reduction's footprints along one axis and its arithmetic: CImageSize's area resampler
// and the filters that need the reduced values of parts of a picture share them, so that the
// values are the same bytes.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "algorithms/filters/ConvolutionVector.h"
#include "platform/Failure.h"

namespace area_reduction {

// The footprint of one output position along an axis: source positions first .. last with their
// weights, and the sum of those weights in the same order.
struct Footprint {
  int32_t first = 0, last = -1;
  int32_t offset = 0;  // into the shared weight list
  double total = 0;
};

// |c| widens each footprint by that share of a pixel on both sides (0: plain area averaging).
// false when there is no memory.
inline bool BuildFootprints(int32_t out, int32_t src, double c, std::vector<Footprint>* fp,
                            std::vector<double>* weights) {
  return platform::TryRun([&] {
    fp->assign(out, Footprint{});
    weights->clear();
    weights->reserve((size_t)out * (size_t)(src / std::max(out, 1) + 3));
    for (int32_t j = 0; j < out; ++j) {
      const double e = std::max(0.0, (j - 0.5 - c) * src / out);
      const double g = std::min((double)(src - 1), (j + 0.5 + c) * src / out);
      Footprint& f = (*fp)[j];
      f.first = (int32_t)e;
      f.last = (int32_t)g;
      f.offset = (int32_t)weights->size();
      for (int32_t k = f.first; k <= f.last; ++k) {
        const double w = k == f.last ? g - f.last : k == f.first ? 1 - (e - f.first) : 1;
        weights->push_back(w);
        f.total += w;
      }
    }
  });
}

// trunc(sum / total); an empty footprint gives 0, one whose weights sum to nothing its first pixel.
// The quotient of a flat run can come out a rounding error below its level, which truncation would
// turn into a whole level; a millionth of a level keeps flat areas flat.
inline uint16_t FootprintValue(double sum, double total, const Footprint& f, int32_t firstValue) {
  if (f.last < f.first) return 0;
  if (!(total > 0.0)) return (uint16_t)firstValue;
  const double v = sum / total + 1e-6;
  return v <= 0.0 ? 0 : v >= 65535.0 ? 65535 : (uint16_t)(int32_t)v;
}

// Whole factors put every footprint edge on a multiple of 1/400 of a pixel (the sharpness moves
// it in hundredths of a quarter), so the weights in 400ths are whole numbers and the sums exact
// in integers. Their truncated quotient is the one the double sums give: a quotient that is not
// whole lies at least 1/total below the next level, far more than the millionth or the rounding
// of the doubles. Sums stay below 2^32 while the total is at most 65536 400ths.
struct WholeWeights {
  std::vector<uint32_t> w;      // per weight, in 400ths
  std::vector<uint32_t> total;  // per footprint, 0 where the double total is not positive
  std::vector<double> inverse;  // 1 / total
};

// false when a weight is not a whole number of 400ths, a total is out of range or there is no memory.
inline bool MakeWholeWeights(const std::vector<Footprint>& fp, const std::vector<double>& weights, WholeWeights* out) {
  if (!platform::TryRun([&] {
        out->w.resize(weights.size());
        out->total.assign(fp.size(), 0);
        out->inverse.assign(fp.size(), 0.0);
      }))
    return false;
  for (size_t i = 0; i < weights.size(); ++i) {
    const double q = weights[i] * 400.0, r = std::round(q);
    if (!(std::fabs(q - r) < 1e-6) || r < 0) return false;
    out->w[i] = (uint32_t)r;
  }
  for (size_t j = 0; j < fp.size(); ++j) {
    const Footprint& f = fp[j];
    if (f.last < f.first || !(f.total > 0.0)) continue;
    uint64_t t = 0;
    for (int32_t k = 0; k <= f.last - f.first; ++k) t += out->w[f.offset + k];
    if (t == 0 || t > 65536) return false;
    out->total[j] = (uint32_t)t;
    out->inverse[j] = 1.0 / (double)t;
  }
  return true;
}

typedef double D4 __attribute__((vector_size(32)));
typedef uint16_t U16x4 __attribute__((vector_size(8)));
typedef int32_t I32x4 __attribute__((vector_size(16)));
typedef uint32_t U32x4 __attribute__((vector_size(16)));

QV_INLINE D4 LoadD4(const uint16_t* p) {
  U16x4 v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_convertvector(v, D4);
}

QV_INLINE U32x4 LoadU4(const uint16_t* p) {
  U16x4 v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_convertvector(v, U32x4);
}

// trunc(sum / total + a millionth) for four channels at once, clamped; the same arithmetic as
// FootprintValue lane by lane.
QV_INLINE void StoreFootprint(uint16_t* o, D4 sum, double total) {
  D4 v = sum / total + 1e-6;
  const D4 zero = {}, top = D4{} + 65535.0;
  v = v <= zero ? zero : v;
  v = v >= top ? top : v;
  const U16x4 q = __builtin_convertvector(__builtin_convertvector(v, I32x4), U16x4);
  std::memcpy(o, &q, sizeof q);
}

// floor(sum / total): sum * (1 / total) is within 2^-36 of the quotient, and a whole quotient
// is the only one a millionth can lift across a level.
QV_INLINE void StoreWhole4(uint16_t* o, U32x4 sum, double inverse) {
  const D4 v = __builtin_convertvector(sum, D4) * inverse + 1e-6;
  const U16x4 q = __builtin_convertvector(__builtin_convertvector(v, I32x4), U16x4);
  std::memcpy(o, &q, sizeof q);
}

}  // namespace area_reduction
