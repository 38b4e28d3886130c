// Alignment of two photos of one scene (a burst, a bracketed series): the affine transform that
// maps each position of a reference photo to the matching position in a second photo, found by
// block matching on a two-level pyramid and a robust fit, and a bilinear sampler through it.
//
//   ShakeMapParams p{};                 // reference and moving photo, same size, sides >= 1024
//   p.reference = &a; p.moving = &b;
//   CShakeMap map;
//   map.m_pParams = &p;
//   if (map.Run()) use(map.m_transform);   // the transform keeps its value between runs
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "algorithms/framework/Algorithm.h"

// x' = m0 x + m1 y + m2, y' = m3 x + m4 y + m5: reference position to second-photo position.
struct AlignTransform {
  int32_t valid;  // 1 usable; 0 while a computation is under way
  double m0, m1, m2, m3, m4, m5;
  int32_t reserved;  // always 256
  double quality;    // share of the matches that agree with the transform
};
static_assert(sizeof(AlignTransform) == 72);
static_assert(offsetof(AlignTransform, m0) == 8 && offsetof(AlignTransform, reserved) == 56 &&
              offsetof(AlignTransform, quality) == 64);

// The identity; returns t.
AlignTransform* InitAlignTransform(AlignTransform* t);

// Not size-prefixed and never stored: it carries pointers.
struct ShakeMapParams {
  int32_t reserved0, reserved1, reserved2;  // written by the callers, not read
  int32_t brightnessTolerant;               // differently exposed photos (HDR)
  int32_t nearlyAligned;                    // known to be almost aligned (tripod)
  const ImageBGRA8* reference;
  const ImageBGRA8* moving;
};
static_assert(sizeof(ShakeMapParams) == 40);
static_assert(offsetof(ShakeMapParams, brightnessTolerant) == 12 && offsetof(ShakeMapParams, nearlyAligned) == 16 &&
              offsetof(ShakeMapParams, reference) == 24 && offsetof(ShakeMapParams, moving) == 32);

inline constexpr int32_t SHAKE_CELL_FLAT = 0;
inline constexpr int32_t SHAKE_CELL_MATCHED = 1;
inline constexpr int32_t SHAKE_CELL_NO_MATCH = 3;

// Largest side of the reduced level, and the smallest side a photo must have to be aligned.
inline constexpr int32_t SHAKE_MAX_REDUCED_SIDE = 640;
inline constexpr int32_t SHAKE_MIN_SIDE = 1024;

struct ShakeCell {
  ImageRect rect;
  double dx = 0, dy = 0;       // the offset found
  int32_t brightnessDiff = 0;  // window mean minus block mean, rounded
  int32_t status = SHAKE_CELL_NO_MATCH;
  double score = 0;  // the best correlation
};

struct ShakeMatch {
  int32_t column, row;
  ImageRect rect;
  int32_t dx, dy;
  double error;  // written by the pruning
  double score;
  int32_t inUse;
};

// Cell size, search radii and sampling step of one pyramid level.
struct ShakeLevelSettings {
  int32_t factor;           // c: reduction factor to the level below, 1 when there is none
  int32_t cellSize;         // 8 c
  int32_t searchRadius;     // the wide search without a level below
  int32_t predictedRadius;  // c / 2 + 1
  int32_t step;             // clamp(8 c / 20, 1, 3)
};
ShakeLevelSettings ShakeSettingsFor(int32_t width, int32_t height, bool nearlyAligned);

// The block-by-window products and the window sums of one row of candidates (one vector width
// per processor); with sums null, the products only.
using ShakeCrossRow = void (*)(const uint8_t* const* rows, const uint8_t* block, const int32_t* pairs, int32_t side,
                               int32_t step, int32_t nx, int32_t* cross, int32_t* sums, int32_t* squares);
// The row's candidates whose correlation may exceed 0.8, from those sums and the window means:
// their indexes into near, in order (near has room for 16 entries more than count); returns how many.
struct NearTest {
  const int32_t *cross, *sums, *squares;
  const uint8_t* means;
  int32_t count;
  double mean, tolerance, n, blockSum, bound;
};
using ShakeMarkNear = int32_t (*)(const NearTest& test, int32_t* near);

struct ShakeScratch;  // the buffers of one cell's search

// A working plane written in full before it is read, so never zeroed: a zeroing resize of the
// planes ran on one thread while every other waited.
class ShakePlane {
 public:
  // false when the memory is not there; the contents are undefined.
  bool Allocate(size_t bytes);
  void Free() { m_data.reset(), m_size = 0; }
  uint8_t* data() { return m_data.get(); }
  const uint8_t* data() const { return m_data.get(); }
  template <class T>
  T* As() {
    return reinterpret_cast<T*>(m_data.get());
  }
  template <class T>
  const T* As() const {
    return reinterpret_cast<const T*>(m_data.get());
  }
  size_t size() const { return m_size; }

 private:
  struct Release {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t[], Release> m_data;
  size_t m_size = 0;
};

class CShakeMap : public CAlgorithm {
 public:
  CShakeMap();
  ~CShakeMap() override;

  // Source and destination are not used; 1 with the result in m_transform, or 0.
  int Run() override;

  // The affine fit over the first count matches; false when no grid row or column holds more
  // than three of them.
  bool FitAffine(size_t count, AlignTransform* t) const;
  // Rates every match against t (quality into t), sorts by error and returns how many to keep.
  size_t Prune(AlignTransform* t, int32_t maxSide);

  ShakeMapParams m_params{};
  AlignTransform m_transform{};
  std::vector<ShakeCell> m_cells;
  int32_t m_nColumns = 0, m_nRows = 0, m_nCellSize = 0;
  int32_t m_nGridWidth = 0, m_nGridHeight = 0;  // the photo size the grid was made for
  std::vector<ShakeMatch> m_matches;
  size_t m_nMatchesUsed = 0;
  std::vector<ShakeMatch> m_sortedMatches;  // the pruning's sorted copy, kept between prunings
  // The photos of the level being aligned (not owned); the moving one's Y as a plane and its
  // mean Y of the window whose top-left corner is each pixel; the reference's Y cell by cell,
  // each cell's s x s block in one piece. The rest of the YCbCr values is converted where a cell
  // needs it.
  const ImageBGRA8* m_pReference = nullptr;
  const ImageBGRA8* m_pMoving = nullptr;
  ShakePlane m_movingY, m_referenceY;
  std::vector<uint8_t> m_movingMeans;
  // Per reference row, the sums of Cb and of Cr over each grid column's part of it.
  ShakePlane m_referenceColour;
  // Sums (i32) of Y and Y^2 over each s x s window of the moving copy, for the wide search only.
  ShakePlane m_windowSums, m_windowSquares;
  // Blocks of more samples a side than this are searched in 64-bit sums: 181^2 products of
  // 255 x 255 stay below 2^31.
  int32_t m_nVectorSideLimit = 181;
  // Windows of more rows than this sum their columns in 32 bits (16 bits hold 257 rows).
  int32_t m_nColumn16Limit = 257;
  // The search around predictions takes its window means from the plane made for the wide search
  // instead of summing them per cell (tests compare the two).
  bool m_bMeansPlane = false;
  // The wide search may use the byte dot products of AVX-512 VNNI where the processor has them
  // (tests switch it off to compare the other loops).
  bool m_bAllowVnni = true;
  ShakeCrossRow m_crossRow = nullptr;
  bool m_bCrossCell = false;  // the search around predictions takes the byte dot products by phase
  bool m_bAvx2 = false;       // the processor runs the 256-bit loops
  // The column sums of the window means around predictions, and their step one row down.
  void (*m_columnSums)(const uint8_t* p, size_t stride, int32_t rows, int32_t span, uint16_t* column) = nullptr;
  void (*m_slideColumns)(uint16_t* column, const uint8_t* entering, const uint8_t* leaving, int32_t span) = nullptr;
  ShakeMarkNear m_markNear = nullptr, m_markNearWide = nullptr;
  void (*m_toYCbCr)(const uint8_t* from, uint8_t* to, int32_t count) = nullptr;

 private:
  // One level of the pyramid; withProgress at the full-size level only.
  bool AlignLevel(const ImageBGRA8& reference, const ImageBGRA8& moving, bool withProgress);
  // withMeans: the plane of every window's mean as well.
  bool MakeWorkingPlanes(const ImageBGRA8& reference, const ImageBGRA8& moving, int32_t cellSize, bool withMeans);
  // Frees the working planes: they are only needed during a run.
  void ReleasePlanes();
  // Matches one cell around the predicted corner (px, py).
  void MatchCell(ShakeScratch& scratch, ShakeCell& cell, int32_t px, int32_t py, int32_t radius, int32_t step) const;
};

// The bilinear sample at the mapped position (xs, ys): 8-bit fractions, B, G, R and alpha 255;
// 0 when the position is outside (the last column and row included).
inline int SampleBilinearAt(const ImageBGRA8& image, double xs, double ys, uint8_t out[4]) {
  if (!(xs >= 0) || xs >= image.width - 1 || !(ys >= 0) || ys >= image.height - 1) return 0;
  const int32_t ix = (int32_t)xs, iy = (int32_t)ys;
  const int32_t fx = (int32_t)((xs - ix) * 256), fy = (int32_t)((ys - iy) * 256);
  const uint8_t* p00 = image.data + ((size_t)iy * image.width + ix) * 4;
  const uint8_t* p01 = p00 + (size_t)image.width * 4;
  for (int ch = 0; ch < 3; ++ch) {
    const int32_t top = (p00[ch] * (256 - fx) + p00[4 + ch] * fx) >> 8;
    const int32_t bottom = (p01[ch] * (256 - fx) + p01[4 + ch] * fx) >> 8;
    out[ch] = (uint8_t)((top * (256 - fy) + bottom * fy) >> 8);
  }
  out[3] = 255;
  return 1;
}

// ImageBGRA8::ResampleTo(dst, w, h, n) of the whole photo, the n x n samples of each pixel
// summed a row of the photo at a time; the same bytes.
int ReducePhoto(const ImageBGRA8& src, ImageBGRA8* dst, int32_t w, int32_t h, int32_t n);
// The same for count photos of one size at once, into dst[k].
int ReducePhotos(const ImageBGRA8* const* src, ImageBGRA8* const* dst, int32_t count, int32_t w, int32_t h, int32_t n);

// Bilinear sample of image through t at the reference position (x, y) into out (B, G, R, A);
// 0 when the mapped position is outside (the last column and row included).
int SampleAffineBilinear(const ImageBGRA8* image, int32_t x, int32_t y, const AlignTransform* t, uint8_t out[4]);

// Quick test that two photos show one scene: mean greys of their halves must lean alike.
// With skip only the sizes are compared.
int IsSameScene(const ImageBGRA8* first, const ImageBGRA8* second, int skip);
