/*
 * Checks how CNNImage and CNNPosMap take a shape, lay out their memory and hand out pixel
 * pointers, and how CNNImage is filled from pictures. Create, CopyFrom, the From functions and
 * ToPlanar return 1 on success and 0 on refusal. Values start out interleaved, so pixel (x, y)
 * begins at y * stride + x * channels, with stride counted in elements rather than bytes. The
 * conversion tests read results through PixelPtr or data, so they rely on the layout that the
 * earlier tests pin down.
 */
#include "nn/NNImage.h"

#include <gtest/gtest.h>

#include "core/ImageBuffer.h"

TEST(NNImage, CreateRefusesBadShapesAndKeepsDataForSameShape) {
  CNNImage t;
  EXPECT_EQ(0, t.Create(5, 4, 1025));
  EXPECT_EQ(0, t.Create(0, 4, 3));
  EXPECT_EQ(0, t.Create(4, -1, 3));
  EXPECT_EQ(0, t.Create(4, 4, 0));
  EXPECT_EQ(nullptr, t.data);

  // 5 * 3 = 15 floats a row, 5 * 4 = 20 pixels a plane, and 20 * 3 * 4 = 240 bytes.
  ASSERT_EQ(1, t.Create(5, 4, 3));
  EXPECT_EQ(15, t.stride);
  EXPECT_EQ(20, t.planeSize);
  EXPECT_EQ(240, t.byteSize);
  // Index 59 is the last of the 60 floats, so the marker surviving shows that the same shape
  // neither reallocates nor clears.
  t.data[59] = 7.5f;
  float* before = t.data;
  ASSERT_EQ(1, t.Create(5, 4, 3));
  EXPECT_EQ(before, t.data);
  EXPECT_EQ(7.5f, t.data[59]);

  // A refused shape leaves the tensor as it was.
  EXPECT_EQ(0, t.Create(5, 4, 1025));
  EXPECT_EQ(before, t.data);
  EXPECT_EQ(3, t.channels);
}

TEST(NNImage, CreateRefusesSizesBeyondA32BitByteCount) {
  CNNImage t;
  ASSERT_EQ(1, t.Create(2, 2, 1));
  // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and would look like a tiny request.
  EXPECT_EQ(0, t.Create(65536, 65536, 1));
  EXPECT_EQ(0, t.Create(46341, 46341, 1));   // 8.6e9 bytes
  EXPECT_EQ(0, t.Create(16384, 16384, 3));   // overflows w * h * ch * 4 in 32 bits
  EXPECT_EQ(2, t.width);
  CNNPosMap m;
  EXPECT_EQ(0, m.Create(65536, 65536, 1));
  EXPECT_EQ(0, m.Create(3, 3, 1025));
  EXPECT_EQ(1, m.Create(3, 3, 2));
  EXPECT_EQ(6, m.stride);
  EXPECT_EQ(18, m.byteSize);
  // The position map takes one byte an element: 3 * 3 * 2 = 18. Pixel (1, 2) starts at 2 * 6 + 1 *
  // 2 = 14.
  EXPECT_EQ(m.data + 6 * 2 + 2 * 1, m.PixelPtr(1, 2));
  EXPECT_EQ(nullptr, m.PixelPtr(3, 0));
}

TEST(NNImage, ReleaseClearsShapeSoCreateAllocatesAgain) {
  CNNImage t;
  ASSERT_EQ(1, t.Create(3, 2, 4));
  t.Release();
  EXPECT_EQ(nullptr, t.data);
  // The shape must go with the memory, or the next Create would see an unchanged shape and keep a
  // null pointer.
  EXPECT_EQ(0, t.width);
  EXPECT_EQ(0, t.channels);
  ASSERT_EQ(1, t.Create(3, 2, 4));
  EXPECT_NE(nullptr, t.data);
}

TEST(NNImage, PixelPtrIsNullOutside) {
  CNNImage t;
  EXPECT_EQ(nullptr, t.PixelPtr(0, 0));
  ASSERT_EQ(1, t.Create(4, 3, 2));
  EXPECT_EQ(t.data + 2 * 8 + 3 * 2, t.PixelPtr(3, 2));
  EXPECT_EQ(nullptr, t.PixelPtr(4, 0));
  EXPECT_EQ(nullptr, t.PixelPtr(0, 3));
  EXPECT_EQ(nullptr, t.PixelPtr(-1, 0));
  EXPECT_EQ(nullptr, t.PixelPtr(0, -1));
}

TEST(NNImage, CopyFromMakesAnIndependentEqualTensor) {
  CNNImage a, b;
  ASSERT_EQ(1, a.Create(3, 3, 2));
  for (int i = 0; i < 18; ++i) a.data[i] = (float)i;
  ASSERT_EQ(1, b.CopyFrom(a));
  EXPECT_EQ(3, b.width);
  EXPECT_NE(a.data, b.data);
  EXPECT_EQ(17.0f, b.data[17]);
  CNNImage empty;
  EXPECT_EQ(0, b.CopyFrom(empty));
}

TEST(NNImage, FromImage16ReplicatesEdgesAndScales) {
  ImageBGRA16 img;
  ASSERT_EQ(1, img.Create(4, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      uint16_t* p = img.Pixel(x, y);
      // Blue encodes its own position, so a converted value tells which source pixel it came from.
      p[0] = (uint16_t)(x * 1000 + y);  // B
      p[1] = 65535;                     // G
      p[2] = 0;                         // R
      p[3] = 1234;                      // A, not read
    }
  CNNImage t;
  // Right and bottom are exclusive: 3 - (-2) = 5 columns and 5 - (-2) = 7 rows.
  ASSERT_EQ(1, t.FromImage16(img, NNRect{-2, -2, 3, 5}));
  ASSERT_EQ(5, t.width);
  ASSERT_EQ(7, t.height);
  ASSERT_EQ(3, t.channels);
  const float* corner = t.PixelPtr(2, 2);  // source (0, 0)
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(corner[c], t.PixelPtr(x, y)[c]) << x << "," << y;
  EXPECT_EQ(1.0f, corner[1]);
  EXPECT_EQ(0.0f, corner[2]);
  // (4, 6) reads source (2, 3); the bottom rows repeat row 3.
  EXPECT_EQ((float)(2003 * (1.0 / 65535.0)), t.PixelPtr(4, 6)[0]);
  EXPECT_EQ(t.PixelPtr(4, 5)[0], t.PixelPtr(4, 6)[0]);
  img.Free();  // picture buffers have no destructor
}

TEST(NNImage, FromImage8AndGray8Scale) {
  ImageBGRA8 img;
  ASSERT_EQ(1, img.Create(2, 1));
  uint8_t* p = img.Pixel(1, 0);
  p[0] = 255;
  p[1] = 51;
  p[2] = 0;
  CNNImage t;
  // Columns 0 and 1 stand for source x = 1 and x = 2; the second is clamped back to 1, the pixel
  // filled above.
  ASSERT_EQ(1, t.FromImage8(img, NNRect{1, 0, 3, 1}));  // reaches past the right edge
  EXPECT_EQ(2, t.width);
  EXPECT_EQ(1.0f, t.PixelPtr(1, 0)[0]);
  EXPECT_EQ(0.2f, t.PixelPtr(1, 0)[1]);
  EXPECT_EQ(0.0f, t.PixelPtr(1, 0)[2]);

  ImageMask8 m;
  ASSERT_EQ(1, m.Create(3, 2));
  for (int i = 0; i < 6; ++i) m.data[i] = (uint8_t)(i * 51);
  ASSERT_EQ(1, t.FromGray8(m, NNRect{0, 0, 3, 2}));
  EXPECT_EQ(1, t.channels);
  EXPECT_EQ(1.0f, t.data[5]);
  EXPECT_EQ((float)(102 / 255.0), t.data[2]);

  // Unlike a refused Create, a failed conversion drops the tensor held before.
  EXPECT_EQ(0, t.FromGray8(m, NNRect{2, 0, 2, 2}));  // empty rectangle
  EXPECT_EQ(nullptr, t.data);
  ImageMask8 none;
  EXPECT_EQ(0, t.FromGray8(none, NNRect{0, 0, 1, 1}));
  img.Free();
  m.Free();
}

TEST(NNImage, ToPlanarReordersOnce) {
  CNNImage t;
  ASSERT_EQ(1, t.Create(2, 2, 3));
  for (int i = 0; i < 12; ++i) t.data[i] = (float)i;  // (x, y, c) = (y * 2 + x) * 3 + c
  ASSERT_EQ(1, t.ToPlanar());
  EXPECT_EQ(1, t.planar);
  // Value (x, y, c) moves to c * 4 + y * 2 + x: the 7, pixel (0, 1) channel 1, goes from index 7
  // to 6.
  const float expect[12] = {0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(expect[i], t.data[i]) << i;
  ASSERT_EQ(1, t.ToPlanar());
  for (int i = 0; i < 12; ++i) EXPECT_EQ(expect[i], t.data[i]) << i;
}
