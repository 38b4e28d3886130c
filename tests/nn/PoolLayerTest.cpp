/*
 * Checks pooling, its inverse by upsampling, and the shuffle that turns channels into pixels,
 * forward and backward. Maximum pooling records where in each window the winner stood, and the
 * paired upsampling reads that map to put values back, so the two layers share state across
 * whatever lies between them. Expected values come from small windows worked out by hand, from
 * plain loops over the defining formula, or from a gradient check. Images with distinct values are
 * used where a tie would make the winning pixel ambiguous.
 */
#include "nn/PoolLayer.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "GradientCheck.h"
#include "NNTestUtil.h"
#include "nn/ShuffleLayer.h"
#include "nn/UpsamplingLayer.h"

namespace {
// |v| is laid out row by row with the channels of a pixel together, and must not hold more than w
// * h * ch values, since its length alone decides how much is copied.
void SetValues(CNNImage& t, int w, int h, int ch, const std::vector<float>& v) {
  t.Create(w, h, ch);
  std::copy(v.begin(), v.end(), t.data);
}

// Mode 1 takes the maximum, mode 2 the average. Both arguments are narrowed to 8 bits.
CPoolLayer* AppendPool(CNNet& net, int mode, int size) {
  auto* p = Append<CPoolLayer>(net, NN_LAYER_POOL);
  p->mode = (uint8_t)mode;
  p->size = (uint8_t)size;
  return p;
}
}  // namespace

TEST(PoolLayer, MaximumKeepsTheFirstLargestAndItsPosition) {
  CNNet net;
  CPoolLayer* p = AppendPool(net, 1, 2);
  CNNImage in;
  in.Create(5, 5, 1);
  for (int i = 0; i < 25; ++i) in.data[i] = (float)i;
  // Column 4 and row 4 do not fill a 2x2 window. The 100s there would win if they were read.
  for (int i = 0; i < 5; ++i) in.PixelPtr(4, i)[0] = in.PixelPtr(i, 4)[0] = 100;  // left out
  ASSERT_EQ(1, net.Forward(in));
  ASSERT_EQ(2, p->output.width);
  ASSERT_EQ(2, p->output.height);
  // The first window holds 0, 1, 5, 6 and gives 6. In each window the bottom right pixel is
  // largest, which is position 1 * 2 + 1 = 3.
  EXPECT_EQ((std::vector<float>{6, 8, 16, 18}), std::vector<float>(p->output.data, p->output.data + 4));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(3, p->positions.data[i]);

  // Positions count row by row inside the window, and a tie keeps the earliest: in the 3x3 case 9
  // stands at 5 and 8, and 5 is expected. The all-negative window fails if the search starts from
  // 0 instead of from a pixel.
  struct Case {
    int size;
    std::vector<float> window;
    float max;
    int position;
  } cases[] = {
      {2, {1, 3, 3, 2}, 3, 1},
      {2, {7, 7, 7, 7}, 7, 0},
      {2, {-5, -4, -1, -1}, -1, 2},
      {3, {0, 1, 2, 3, 4, 9, 6, 7, 9}, 9, 5},
  };
  for (const Case& c : cases) {
    CNNet n2;
    CPoolLayer* q = AppendPool(n2, 1, c.size);
    SetValues(in, c.size, c.size, 1, c.window);
    ASSERT_EQ(1, n2.Forward(in));
    EXPECT_EQ(c.max, q->output.data[0]);
    EXPECT_EQ(c.position, q->positions.data[0]);
  }

  CNNImage tiny;
  tiny.Create(1, 4, 1);
  EXPECT_EQ(0, net.Forward(tiny));  // no whole window
}

TEST(PoolLayer, AverageAndParallelRows) {
  CNNet net;
  CPoolLayer* p = AppendPool(net, 2, 2);
  CNNImage in;
  SetValues(in, 2, 2, 1, {1, 2, 3, 4});
  ASSERT_EQ(1, net.Forward(in));
  EXPECT_EQ(2.5f, p->output.data[0]);
  p->size = 3;
  SetValues(in, 3, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  ASSERT_EQ(1, net.Forward(in));
  // Written as a product with the rounded reciprocal, not as 5, because the comparison is exact
  // and has to round as the layer does.
  EXPECT_EQ(45.0f * 0.11111111f, p->output.data[0]);

  // Rows shared out by the parallel loop give the serial result.
  CNNImage big;
  MakeRandom(big, 37, 29, 5, 3);
  for (int mode : {1, 2})
    for (int size : {2, 3}) {
      CNNImage serial;
      // The serial run has to come first, as it fills the image that the parallel run is compared
      // with.
      for (int parallel : {0, 1}) {
        CNNet n;
        n.parallel = parallel;
        CPoolLayer* q = AppendPool(n, mode, size);
        ASSERT_EQ(1, n.Forward(big));
        // Left-over columns are dropped: 37 / 2 = 18 and 37 / 3 = 12.
        EXPECT_EQ(37 / size, q->output.width);
        if (parallel)
          EXPECT_TRUE(SameImage(serial, q->output)) << mode << size;
        else
          serial.CopyFrom(q->output);
      }
    }

  p->mode = 3;  // neither maximum nor average
  EXPECT_EQ(0, net.Forward(in));
}

TEST(UpsamplingLayer, RestoresMaximaWhereTheyCameFrom) {
  CNNet net;
  AppendPool(net, 1, 2);
  auto* up = Append<CUpsamplingLayer>(net, NN_LAYER_UPSAMPLING);
  ASSERT_NE(nullptr, up);
  CNNImage in;
  in.Create(6, 4, 2);
  // With distinct values one pixel per block and channel equals the maximum, and with no zero
  // among them a restored value cannot be mistaken for the filler.
  FillDistinct(in, 5);
  ASSERT_EQ(1, net.Forward(in));
  ASSERT_EQ(&up->output, net.GetOutput());
  ASSERT_EQ(6, up->output.width);
  ASSERT_EQ(4, up->output.height);
  for (int by = 0; by < 2; ++by)
    for (int bx = 0; bx < 3; ++bx)
      for (int c = 0; c < 2; ++c) {
        // Far below the data: 48 values in steps of 0.05 around zero stay within 1.175.
        float best = -1e9f;
        // k runs through the block in the order of the position map: k % 2 is the column, k / 2
        // the row.
        for (int k = 0; k < 4; ++k) best = std::max(best, in.PixelPtr(2 * bx + k % 2, 2 * by + k / 2)[c]);
        for (int k = 0; k < 4; ++k) {
          const int x = 2 * bx + k % 2, y = 2 * by + k / 2;
          const float v = in.PixelPtr(x, y)[c];
          EXPECT_EQ(v == best ? best : 0.0f, up->output.PixelPtr(x, y)[c]);
        }
      }

  // After an average pooling each value fills its block.
  CNNet avg;
  AppendPool(avg, 2, 2);
  auto* up2 = Append<CUpsamplingLayer>(avg, NN_LAYER_UPSAMPLING);
  ASSERT_EQ(1, avg.Forward(in));
  // These four pixels form the second block of the top row, in channel 1.
  const float mean = (in.PixelPtr(2, 0)[1] + in.PixelPtr(3, 0)[1] + in.PixelPtr(2, 1)[1] + in.PixelPtr(3, 1)[1]) * 0.25f;
  EXPECT_FLOAT_EQ(mean, up2->output.PixelPtr(3, 1)[1]);
  EXPECT_EQ(up2->output.PixelPtr(2, 0)[1], up2->output.PixelPtr(3, 1)[1]);

  // A pooling of size 3 cannot be undone by doubling.
  static_cast<CPoolLayer*>(up2->partner)->size = 3;
  // The 6x4 input still holds whole 3x3 windows, so it is the upsampling that refuses and fails
  // the pass.
  EXPECT_EQ(0, avg.Forward(in));
}

TEST(UpsamplingLayer, ReadsThePositionsOfTheCentreAfterConvolutions) {
  // pool 8x8 -> 4x4, a 3x3 convolution -> 2x2, upsampling -> 4x4: input pixel (x, y) of the
  // upsampling belongs to position-map pixel (x + 1, y + 1).
  CNNet net;
  CPoolLayer* pool = AppendPool(net, 1, 2);
  // Two filters, so that each convolution channel has a channel of the position map to go with.
  ASSERT_NE(nullptr, AppendConv(net, 2, 3, 2, NN_ACT_LINEAR, 4));
  auto* up = Append<CUpsamplingLayer>(net, NN_LAYER_UPSAMPLING);
  CNNImage in;
  in.Create(8, 8, 2);
  FillDistinct(in, 6);
  ASSERT_EQ(1, net.Forward(in));
  const CNNImage& conv = net.Layer(1)->output;
  ASSERT_EQ(4, up->output.width);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      for (int c = 0; c < 2; ++c) {
        // The map is 4x4 and the convolution output 2x2, so the centre starts (4 - 2) / 2 = 1
        // pixel in. For x = 1, y = 0 and p = 2 the value belongs at output pixel (2, 1), and the
        // other three of the block are 0.
        const int p = pool->positions.PixelPtr(x + 1, y + 1)[c];
        for (int k = 0; k < 4; ++k)
          EXPECT_EQ(k == p ? conv.PixelPtr(x, y)[c] : 0.0f, up->output.PixelPtr(2 * x + k % 2, 2 * y + k / 2)[c]);
      }
}

TEST(ShuffleLayer, ChannelsBecomePixels) {
  CNNet net;
  auto* s = Append<CShuffleLayer>(net, NN_LAYER_SHUFFLE);
  EXPECT_EQ(1, s->factor);
  s->factor = 2;
  CNNImage in;
  SetValues(in, 1, 1, 4, {1, 2, 3, 4});  // a, b, c, d
  ASSERT_EQ(1, net.Forward(in));
  ASSERT_EQ(2, s->output.width);
  ASSERT_EQ(2, s->output.height);
  ASSERT_EQ(1, s->output.channels);
  // The first two channels become the top row of the block, the last two the bottom row.
  EXPECT_EQ((std::vector<float>{1, 2, 3, 4}), std::vector<float>(s->output.data, s->output.data + 4));

  // Factor 3 over several pixels and two output channels, against the defining formula.
  s->factor = 3;
  MakeRandom(in, 3, 2, 18, 7);
  ASSERT_EQ(1, net.Forward(in));
  ASSERT_EQ(9, s->output.width);
  ASSERT_EQ(6, s->output.height);
  ASSERT_EQ(2, s->output.channels);
  // Channels are grouped by target pixel, with the output channels innermost. For k = 1, l = 2, m
  // = 1, channel (3 + 2) * 2 + 1 = 11 of input pixel (2, 1) lands in channel 1 of output pixel (8,
  // 4).
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l)
          for (int m = 0; m < 2; ++m)
            EXPECT_EQ(in.PixelPtr(x, y)[(k * 3 + l) * 2 + m], s->output.PixelPtr(3 * x + l, 3 * y + k)[m]);

  MakeRandom(in, 2, 2, 10, 8);  // not a multiple of 9
  EXPECT_EQ(0, net.Forward(in));
}

TEST(PoolLayer, MarginCountsScaleChanges) {
  CNNet a;  // conv 3, pool, conv 3, upsampling, conv 3: (24 + 48 + 24) / 12
  AppendConv(a, 2, 3, 1, NN_ACT_LINEAR, 1);
  AppendPool(a, 1, 2);
  AppendConv(a, 2, 3, 2, NN_ACT_LINEAR, 2);
  Append<CUpsamplingLayer>(a, NN_LAYER_UPSAMPLING);
  AppendConv(a, 2, 3, 2, NN_ACT_LINEAR, 3);
  // The middle kernel works on pixels that each cover two input pixels, so its 24 twelfths count
  // double; the upsampling brings the scale back.
  EXPECT_EQ(8, a.GetMargin());

  CNNet b;  // a shuffle by 2 halves what follows: 6 x 2 / 12
  Append<CShuffleLayer>(b, NN_LAYER_SHUFFLE)->factor = 2;
  AppendConv(b, 2, 3, 1, NN_ACT_LINEAR, 1);
  EXPECT_EQ(1, b.GetMargin());

  CNNet c;  // after a pooling of size 3 a pixel stands for three
  AppendPool(c, 1, 3);
  AppendConv(c, 2, 3, 1, NN_ACT_LINEAR, 1);
  // The kernel's 2 pixels count three times: 2 x 3 = 6.
  EXPECT_EQ(6, c.GetMargin());
}

TEST(PoolGradient, MaximumShuffleAndUpsamplingPassTheTrueGradient) {
  {
    CNNet net;  // maximum pooling between convolutions
    AppendConv(net, 3, 1, 2, NN_ACT_LINEAR, 11);
    AppendPool(net, 1, 2);
    AppendConv(net, 2, 2, 3, NN_ACT_LOGISTIC, 12);
    CNNImage in;
    // The width of 7 is odd on purpose of coverage: column 6 enters no window, so no error may
    // reach it.
    in.Create(7, 6, 2);
    FillDistinct(in, 13);
    SCOPED_TRACE("pool");
    ExpectInputGradient(net, in);
  }
  {
    CNNet net;  // pooling, upsampling and a shuffle
    AppendPool(net, 1, 2);
    AppendConv(net, 2, 1, 2, NN_ACT_LINEAR, 14);
    Append<CUpsamplingLayer>(net, NN_LAYER_UPSAMPLING);
    // Eight channels are what a shuffle by 2 needs to leave 8 / 4 = 2.
    AppendConv(net, 8, 1, 2, NN_ACT_LINEAR, 16);
    Append<CShuffleLayer>(net, NN_LAYER_SHUFFLE)->factor = 2;
    CNNImage in;
    in.Create(6, 4, 2);
    // The pooling reads this image directly, so values a full step of 0.05 apart keep its winners
    // fixed under small changes of the input.
    FillDistinct(in, 15);
    SCOPED_TRACE("upsampling");
    ExpectInputGradient(net, in);
  }
}

TEST(PoolGradient, AverageSpreadsTheWholeErrorAndUpsamplingAveragesIt) {
  CNNet net;
  CPoolLayer* p = AppendPool(net, 2, 2);
  auto* up = Append<CUpsamplingLayer>(net, NN_LAYER_UPSAMPLING);
  CNNImage in, g, d;
  MakeRandom(in, 4, 2, 1, 3);
  ASSERT_EQ(1, net.Forward(in));
  // By blocks this is 1, 2, 3, 4 on the left and 5, 6, 7, 8 on the right, with means 2.5 and 6.5.
  SetValues(g, 4, 2, 1, {1, 2, 5, 6, 3, 4, 7, 8});
  // Relies on the forward pass above. As plain derivatives the upsampling would hand back the sum,
  // 10, and the pooling a quarter of it; mean and whole value give the same 2.5 at the input and
  // differ just in the pooling's own gradient.
  ASSERT_EQ(1, net.Backward(g, d));
  // The upsampling hands back each block's mean, the pooling that value to every pixel.
  EXPECT_EQ(2.5f, p->gradient.data[0]);
  EXPECT_EQ(6.5f, p->gradient.data[1]);
  EXPECT_EQ((std::vector<float>{2.5f, 2.5f, 6.5f, 6.5f, 2.5f, 2.5f, 6.5f, 6.5f}),
            std::vector<float>(d.data, d.data + 8));
  (void)up;
}

TEST(PoolLayer, VectorMaximaMatchThePlainComparison) {
  // Enough channels for the wide path and its tail; ties, NaN and infinities included.
  std::mt19937 rng(21);
  // 37 is not a multiple of 4, 8 or 16, so a remainder is left at each of these vector widths.
  const int n = 37;
  std::vector<float> best(n), plainBest(n);
  std::vector<uint8_t> pos(n, 0), plainPos(n, 0);
  // A comparison with NaN is false, so a NaN already held stays and a new one is not taken. The
  // two zeros compare equal, so neither replaces the other.
  const float specials[] = {0.0f, -0.0f, NAN, INFINITY, -INFINITY, 0.5f};
  for (int i = 0; i < n; ++i) best[i] = plainBest[i] = specials[rng() % 6];
  // Starts at 1 because position 0 is the initial content; up to 8 covers a 3x3 window.
  for (uint8_t k = 1; k < 9; ++k) {
    std::vector<float> v(n);
    for (float& x : v) x = specials[rng() % 6];
    KeepLarger(best.data(), pos.data(), v.data(), n, k);
    for (int c = 0; c < n; ++c)
      if (v[c] > plainBest[c]) {
        plainBest[c] = v[c];
        plainPos[c] = k;
      }
  }
  EXPECT_EQ(plainPos, pos);
  // Compares bytes because == would reject a NaN matching itself and would not tell -0 from 0.
  EXPECT_EQ(0, std::memcmp(plainBest.data(), best.data(), n * sizeof(float)));
}
