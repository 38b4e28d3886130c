// Dynamic-range enhancement: opens up shadows and holds back highlights, by one tone curve
// (method 0), by a brightening and a darkening curve blended in through soft masks of the dark and
// bright areas (method 1), or by curves blended by the blurred local brightness and a levels
// stretch (method 2). Runs on the calling thread, whole picture at once; the source and the
// destination may be one picture (every method reads a pixel before it writes it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "algorithms/framework/Algorithm.h"

struct EnhanceDynamicParams {
  uint16_t size = sizeof(EnhanceDynamicParams);
  uint16_t pad = 0;
  uint32_t reserved = 0;
  double strength = 0.0;  // method 2: slope of its curves at their steep end; below 0.001 automatic
  int32_t method = 2;     // 0, 1 or 2; any other value copies
  int32_t shadow = 50;
  int32_t highlight = 50;
  int32_t radius = 10;    // method 2: blur of the local brightness, 0..100
  int32_t enhance = 50;   // method 2: steepness of the local blend, 0..100
  uint32_t reserved2 = 0;
};
static_assert(sizeof(EnhanceDynamicParams) == 40 && offsetof(EnhanceDynamicParams, strength) == 8 &&
              offsetof(EnhanceDynamicParams, method) == 16 && offsetof(EnhanceDynamicParams, radius) == 28 &&
              offsetof(EnhanceDynamicParams, enhance) == 32);

// Method 2's curve strengths outside this range would push its curves past 0..65535.
inline constexpr double ENHANCE_DYNAMIC_MAX_STRENGTH = 4.0;
inline constexpr double ENHANCE_DYNAMIC_MIN_STRENGTH = 1.0 / ENHANCE_DYNAMIC_MAX_STRENGTH;

class CEnhanceDynamic : public CAlgorithm {
 public:
  EnhanceDynamicParams m_params;
  std::vector<uint16_t> m_table;  // method 0's curve

  int Run() override;

  int CurveWay();
  int DefogWay();
  int SingleHDR();

  // Method 0's curve through its five knots for shadow s and highlight h.
  static void BuildCurve(int32_t shadow, int32_t highlight, uint16_t* table);
  // Method 2's darkening (slope 1/d at 0, d at the top) and brightening curves.
  static void BuildHdrCurves(double d, uint16_t* darken, uint16_t* brighten);
  // The strength method 2 uses: the record's (limited to the range above), or the automatic one
  // from the share of grey levels above 220 or below 32.
  static double CurveStrength(double recorded, int64_t extremeCount, int64_t pixelCount);
};
