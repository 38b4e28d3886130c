// Star filter: small bright points that stand out from their surroundings get a star picture,
// tinted with the picture's own colour there, added on top of the picture.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "algorithms/framework/Algorithm.h"

// In memory only: it carries a pointer.
struct StarlightParams {
  int32_t radius = 20;     // the star kernel is (2 radius + 1) pixels square
  int32_t amount = 10;     // strength in tenths
  int32_t highlight = 50;  // 0..100: higher values let points lie closer together
  uint8_t unused12[4] = {};
  double rotation = 0.0;   // radians
  uint8_t colorful = 0;    // 0 the star's grey, non-zero rainbow rings
  uint8_t unused25[7] = {};
  const ImageMask8* starShape = nullptr;
};
static_assert(sizeof(StarlightParams) == 40 && offsetof(StarlightParams, rotation) == 16 &&
              offsetof(StarlightParams, colorful) == 24 && offsetof(StarlightParams, starShape) == 32);

struct StarPoint {
  uint16_t x;  // source pixels
  uint16_t y;
  uint8_t value;
};

inline constexpr int32_t STARLIGHT_WORK_SIZE = 1024;

class CStarlight : public CAlgorithm {
 public:
  CStarlight() = default;
  ~CStarlight() override = default;

  // Writes B, G and R of a destination that already has the source's size; its alpha stays.
  // 0 with nothing written when the destination differs in size, without a star picture, or when
  // a step fails.
  int Run() override;

  // Half side of the window in which only the strongest point survives.
  static int32_t WindowRadius(int32_t highlight);
  // In place over a w x h score plane, in row order: a score survives only when it is the last
  // maximum of its (2r + 1)-square window, zeroed scores counting as 0 for the windows after.
  static int KeepLocalMaxima(uint8_t* scores, int32_t w, int32_t h, int32_t r);
  // The star kernel of (2 radius + 1) pixels square from the record's star picture.
  int BuildStarKernel(ImageBGRA8* kernel) const;

  StarlightParams m_params;
  std::vector<StarPoint> m_points;
  // Seed of the scores' random increments; negative takes one from the clock at each run.
  int64_t m_nSeed = -1;

 private:
  int FindPoints(uint64_t seed);
  // Adds the stars of m_points drawn with the kernel to the source into the destination's B, G
  // and R; without a kernel the destination takes the source's colours.
  int ApplyStars(const ImageBGRA8* kernel);
};
