#include <gtest/gtest.h>

#include <cstring>

#include "algorithms/framework/ReplayableSteps.h"
#include "core/Geometry.h"

namespace {

void Pattern(ImageBGRA16& img, int w, int h) {
  img.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t* p = img.Pixel(x, y);
      p[0] = (uint16_t)x, p[1] = (uint16_t)y, p[2] = (uint16_t)(x * 31 + y), p[3] = 0xFFFF;
    }
}

// Stored turn and mirror steps replay through the single-image operations, leaving the input as it
// was and writing the output even when it already held another picture.
TEST(ReplayGeometry, TurnAndMirrorStepsReplay) {
  const struct {
    uint16_t id;
    int (*op)(ImageBGRA16*);
  } steps[] = {{ALG_ROTATE_RIGHT, RotateImageRight},
               {ALG_ROTATE_LEFT, RotateImageLeft},
               {ALG_FLIP_HORIZONTAL, FlipImageHorizontal},
               {ALG_FLIP_VERTICAL, FlipImageVertical}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.id);
    EXPECT_TRUE(IsReplayable(s.id));
    ImageBGRA16 source, dest, want;
    Pattern(source, 7, 4);
    Pattern(dest, 2, 9);
    want.CopyFrom(&source);
    ASSERT_EQ(s.op(&want), 1);
    ReplayTarget target;
    target.source = &source;
    target.dest = &dest;
    ASSERT_EQ(ReplayAlgorithmStep(s.id, nullptr, 0, target), 1);
    ASSERT_EQ(dest.width, want.width);
    ASSERT_EQ(dest.height, want.height);
    EXPECT_EQ(0, std::memcmp(dest.data, want.data, want.byteSize));
    EXPECT_EQ(source.width, 7);
    EXPECT_EQ(*source.Pixel(6, 0), 6);

    ImageBGRA16 empty;  // nothing to copy fails the step
    target.source = &empty;
    EXPECT_EQ(ReplayAlgorithmStep(s.id, nullptr, 0, target), 0);
    source.Free(), dest.Free(), want.Free();
  }
}

}  // namespace
