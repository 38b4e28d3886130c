#include <gtest/gtest.h>

#include <vector>

#include "algorithms/tone/PlaneFit.h"

namespace {

TEST(PlaneFit, ExactPlaneAndDegenerateSamples) {
  std::vector<double> s;
  for (double u : {0.0, 1.5, 4.0, 7.25})
    for (double v : {-2.0, 0.5, 3.0}) s.insert(s.end(), {u, v, 2 * u + 3 * v + 5});
  double out[3] = {};
  ASSERT_EQ(FitPlaneLeastSquares(s.data(), (int32_t)s.size() / 3, out), 1);
  EXPECT_NEAR(out[0], 2, 1e-9);
  EXPECT_NEAR(out[1], 3, 1e-9);
  EXPECT_NEAR(out[2], 5, 1e-9);

  // Three samples are enough.
  const double three[] = {0, 0, 5, 1, 0, 7, 0, 1, 8};
  ASSERT_EQ(FitPlaneLeastSquares(three, 3, out), 1);
  EXPECT_NEAR(out[0], 2, 1e-12);
  EXPECT_NEAR(out[1], 3, 1e-12);
  EXPECT_NEAR(out[2], 5, 1e-12);

  // (u, v) on one line, with values whose sums round: the determinant is not exactly 0.
  std::vector<double> line;
  for (int i = 0; i < 25; ++i) {
    const double u = 0.1 * i + 0.37;
    line.insert(line.end(), {u, 0.3 * u + 0.7, (double)i});
  }
  const double untouched[3] = {-1, -2, -3};
  double kept[3] = {-1, -2, -3};
  EXPECT_EQ(FitPlaneLeastSquares(line.data(), 25, kept), 0);
  EXPECT_EQ(std::vector<double>(kept, kept + 3), std::vector<double>(untouched, untouched + 3));
  // Fewer than three distinct points, or a single repeated one.
  const double two[] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(FitPlaneLeastSquares(two, 2, kept), 0);
  const double same[] = {1, 1, 1, 1, 1, 2, 1, 1, 3};
  EXPECT_EQ(FitPlaneLeastSquares(same, 3, kept), 0);
  EXPECT_EQ(FitPlaneLeastSquares(same, 0, kept), 0);
  EXPECT_EQ(kept[0], -1);
}

}  // namespace
