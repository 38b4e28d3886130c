// Edge narrowing: inside a small window around each pixel the luma is pushed away from the middle
// of the local range, as far as the local extremes allow, more strongly where an edge is found.
// The parameter is one double (no size prefix); the editor's command uses 1.6.
#pragma once
#include <cstdint>
#include <vector>

#include "algorithms/framework/Algorithm.h"

// One window choice: offsets x0 <= dx < x1 and y0 <= dy < y1.
struct ResEnhanceWindow {
  uint8_t threshold;
  int8_t x0, x1, y0, y1;
};

class CResEnhance : public CAlgorithm {
 public:
  double m_dStrength = 1.6;
  int32_t m_nWindowIndex = 3;
  std::vector<ResEnhanceWindow> m_windows;

  int Run() override;
  int ProcessBand(AlgorithmBand* band) override;

  // The window table; the chosen window is the first whose threshold reaches the index.
  static std::vector<ResEnhanceWindow> BuildWindowTable();
  static int32_t WindowIndexFor(double strength);
  const ResEnhanceWindow& Window() const { return m_window; }

 private:
  ResEnhanceWindow m_window{3, -1, 1, -1, 1};
};
