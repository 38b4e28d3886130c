// Free-form warps: a picture mapped into a four-sided figure, and a mesh of displaced grid points.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "algorithms/framework/Algorithm.h"

// Signed distance of (px, py) from the line through (x1, y1) and (x2, y2); 0 when the two points
// coincide.
double PointLineDistance(double px, double py, double x1, double y1, double x2, double y2);

// Handed over in memory by the transform tool.
struct ShapeTransformParams {
  uint16_t size;
  uint8_t pad0[2];
  // Destination positions of the picture's corners: 0 top-left, 1 top-right, 2 bottom-left,
  // 3 bottom-right; each (x, y).
  int32_t corner[4][2];
  uint8_t toolValues[116];  // the tool's own handles and ratios; not read here
  int32_t width;            // destination size
  int32_t height;
  uint8_t step;  // 1: full quality; n >= 2 computes one pixel in n x n (0 counts as 1)
  uint8_t pad1[7];
};
static_assert(sizeof(ShapeTransformParams) == 168 && offsetof(ShapeTransformParams, corner) == 4 &&
              offsetof(ShapeTransformParams, toolValues) == 36 && offsetof(ShapeTransformParams, width) == 152 &&
              offsetof(ShapeTransformParams, height) == 156 && offsetof(ShapeTransformParams, step) == 160);

// A*x + B*y + K = 0.
struct EdgeLine {
  double a = 0, b = 0, k = 0;
};

// Maps the whole source picture into the figure, approximating the perspective from the figure's
// two vanishing points so that the crossing of its diagonals shows the picture's centre.
class CShapeTransform : public CAlgorithm {
 public:
  enum Edge { kTop = 0, kRight = 1, kBottom = 2, kLeft = 3 };

  CShapeTransform();
  int Run() override;
  // Creates dst at the record's size, cleared, and renders source into it; 0 when the figure is
  // unusable or memory is missing.
  int Warp(const ImageBGRA16* source, ImageBGRA16* dst, const void* record);
  // Lines, diagonal crossing, vanishing points and exponents of m_params; 0 for an unusable figure.
  int PrepareQuad();
  // Fills dst (already created) from source; step from m_params.
  void Render(const ImageBGRA16& source, ImageBGRA16& dst);
  // The source pixel for destination point (x, y), packed like an ImageBGRA16 pixel; 0 outside
  // the figure.
  uint64_t MapPoint(double x, double y, const ImageBGRA16& source, int nearest) const;

  ShapeTransformParams m_params;
  EdgeLine m_line[4];
  int32_t m_ptCross[2] = {0, 0};
  int32_t m_ptVanish1[2] = {0, 0};  // top and bottom edges meet here
  int32_t m_bVanish1 = 0;
  int32_t m_ptVanish2[2] = {0, 0};  // left and right edges meet here
  int32_t m_bVanish2 = 0;
  double m_dDist1 = 0, m_dDist2 = 0;    // |P0 - V1|, |P0 - V2|
  double m_dTheta1 = 0, m_dTheta2 = 0;  // the figure's full angle seen from V1, V2
  double m_dExpY = 1, m_dExpX = 1;

 private:
  // Grows from 0 on the line through V and P0 towards the opposite edge.
  double Angle(double x, double y, const int32_t v[2], double dist) const;
  // 1 when V is usable; fills the vanishing point, its distance and full angle.
  int FindVanishingPoint(const EdgeLine& first, const EdgeLine& second, int opposite, int32_t v[2], double* dist,
                         double* theta) const;
};

// Displacement of one grid point: the destination point takes its pixel from destination +
// (x, y) in the source.
struct MeshPoint {
  double x, y;
};

// Warps by a grid of displaced points; only cells with a moved corner are resampled.
class CMeshTransform : public CAlgorithm {
 public:
  // Replaces the mesh with a copy of gridWidth x gridHeight points in rows; 0 on bad sizes or
  // memory, the mesh then empty.
  int SetMesh(const MeshPoint* points, int32_t cellSize, int32_t gridWidth, int32_t gridHeight);
  int Run() override;
  // Resamples the cell whose top-left pixel is (left, top) into the working image.
  void WarpCell(int32_t left, int32_t top);

  std::unique_ptr<MeshPoint[]> m_pMesh;
  int32_t m_nCellSize = 0;
  int32_t m_nGridWidth = 0;
  int32_t m_nGridHeight = 0;

 private:
  const ImageBGRA16* m_pWarpSource = nullptr;
  ImageBGRA16* m_pWork = nullptr;
};
