/*
 * Checks a grid-driven warp on a small patterned picture by comparing output pixels with source
 * pixels. A mesh entry is a displacement added to the output position to find where to read, so
 * content moves opposite to its sign. RunMesh hands the grid to the transform before setting the
 * pictures and running it; the last test drives the object directly to reach the refusals.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "algorithms/geometry/ShapeTransform.h"
#include "tests/algorithms/AlgorithmTestSupport.h"

namespace {

// 32 x 24 picture, cells of 8: grid points at x = 0..32 and y = 0..24.
constexpr int kW = 32, kH = 24, kCell = 8, kGridW = 5, kGridH = 4;

// The mesh is row by row and must hold kGridW * kGridH points, since only its pointer is passed. A
// refused mesh gives -1, which keeps it apart from a failed run's 0.
int RunMesh(const ImageBGRA16& src, ImageBGRA16& dst, const std::vector<MeshPoint>& mesh) {
  CMeshTransform m;
  if (!m.SetMesh(mesh.data(), kCell, kGridW, kGridH)) return -1;
  m.m_pSource = const_cast<ImageBGRA16*>(&src);
  m.m_pDest = &dst;
  return m.Run();
}

TEST(MeshTransform, ZeroMeshChangesNothing) {
  ImageBGRA16 src, dst;
  FillPattern(src, kW, kH);
  ASSERT_EQ(RunMesh(src, dst, std::vector<MeshPoint>(kGridW * kGridH, MeshPoint{0, 0})), 1);
  EXPECT_TRUE(SameImage(src, dst));
  src.Free(), dst.Free();
}

TEST(MeshTransform, UniformShiftReadsFromTheSide) {
  ImageBGRA16 src, dst;
  FillPattern(src, kW, kH);
  ASSERT_EQ(RunMesh(src, dst, std::vector<MeshPoint>(kGridW * kGridH, MeshPoint{2, 0})), 1);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Columns 30 and 31 would read columns 32 and 33, past the last one, 31.
      if (x + 2 < kW)
        ASSERT_EQ(0, std::memcmp(dst.Pixel(x, y), src.Pixel(x + 2, y), 8)) << x << "," << y;
      else
        ASSERT_EQ(dst.Pixel(x, y)[3], 0) << x << "," << y;  // beyond the source: transparent
    }
  src.Free(), dst.Free();
}

TEST(MeshTransform, OnlyCellsAroundAMovedPointChange) {
  ImageBGRA16 src, dst;
  FillPattern(src, kW, kH);
  std::vector<MeshPoint> mesh(kGridW * kGridH, MeshPoint{0, 0});
  mesh[1 * kGridW + 2] = {3.5, -2.25};  // grid point (2, 1) at pixel (16, 8)
  ASSERT_EQ(RunMesh(src, dst, mesh), 1);
  int changed = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Four cells of 8 share the point (16, 8), so its influence covers x 8..23 and y 0..15, 256
      // pixels.
      const bool near = x >= 8 && x < 24 && y < 16;
      const bool same = std::memcmp(dst.Pixel(x, y), src.Pixel(x, y), 8) == 0;
      if (!near) {
        ASSERT_TRUE(same) << x << "," << y;
      }
      changed += !same;
    }
  EXPECT_GT(changed, 50);
  // At the moved point itself the full displacement applies: source (19.5, 5.75).
  EXPECT_NE(std::memcmp(dst.Pixel(16, 8), src.Pixel(16, 8), 8), 0);
  src.Free(), dst.Free();
}

// Positions just left of the picture blend the first column with transparency instead of
// extrapolating.
TEST(MeshTransform, NegativeFractionsBlendWithTheLeftNeighbour) {
  ImageBGRA16 src, dst;
  FillPattern(src, kW, kH);
  ASSERT_EQ(RunMesh(src, dst, std::vector<MeshPoint>(kGridW * kGridH, MeshPoint{-0.5, 0})), 1);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 4; ++c) {
        // Half a pixel weighs both neighbours 128 of 256. In column 0 the left one counts as zero
        // in alpha too, so 1000 becomes 500.
        const int left = x ? src.Pixel(x - 1, y)[c] : 0;
        const int want = (left * 128 + src.Pixel(x, y)[c] * 128) >> 8;
        ASSERT_EQ(dst.Pixel(x, y)[c], want) << x << "," << y << " channel " << c;
      }
  src.Free(), dst.Free();
}

TEST(MeshTransform, NeedsAMesh) {
  ImageBGRA16 src, dst;
  FillPattern(src, kW, kH);
  CMeshTransform m;
  m.m_pSource = &src, m.m_pDest = &dst;
  EXPECT_EQ(m.Run(), 0);
  const MeshPoint one{0, 0};
  EXPECT_EQ(m.SetMesh(&one, 0, 1, 1), 0);
  EXPECT_EQ(m.SetMesh(nullptr, 8, 1, 1), 0);
  EXPECT_EQ(m.SetMesh(&one, 8, -1, 1), 0);
  // The refused calls must not leave a mesh behind that lets a run start.
  EXPECT_EQ(m.Run(), 0);
  src.Free(), dst.Free();
}

}  // namespace
