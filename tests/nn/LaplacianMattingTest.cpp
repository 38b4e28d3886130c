#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "algorithms/AlgorithmTestSupport.h"
#include "nn/LaplacianMatting.h"
#include "platform/Parallel.h"

namespace {

// The colour image, the alpha and the known mask of one refinement.
struct Matte {
  ImageBGRA16 colour;
  ImageGray16 alpha;
  ImageMask8 known;
  Matte(int32_t w, int32_t h) {
    colour.Create(w, h);
    alpha.Create(w, h);
    known.Create(w, h);
    std::memset(colour.data, 0, colour.byteSize);
    std::memset(alpha.data, 0, alpha.byteSize);
    std::memset(known.data, 255, known.byteSize);
  }
  ~Matte() {
    colour.Free();
    alpha.Free();
    known.Free();
  }
  void Fill(uint16_t b, uint16_t g, uint16_t r) {
    for (int32_t y = 0; y < colour.height; ++y)
      for (int32_t x = 0; x < colour.width; ++x) {
        uint16_t* p = colour.Pixel(x, y);
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = 65535;
      }
  }
  void Texture(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < colour.height; ++y)
      for (int32_t x = 0; x < colour.width; ++x) {
        uint16_t* p = colour.Pixel(x, y);
        p[0] = (uint16_t)(20000 + 60 * x + rng() % 3000);
        p[1] = (uint16_t)(10000 + 90 * y + rng() % 3000);
        p[2] = (uint16_t)(30000 + (x * y) % 9000 + rng() % 3000);
        p[3] = 65535;
      }
  }
  LaplacianMattingParams Params(int32_t sweeps) {
    LaplacianMattingParams p;
    p.colour = &colour;
    p.alpha = &alpha;
    p.known = &known;
    p.sweeps = sweeps;
    return p;
  }
  std::vector<uint16_t> Alpha() const {
    return std::vector<uint16_t>(alpha.Pixels(), alpha.Pixels() + (size_t)alpha.width * alpha.height);
  }
};

template <class Solver>
int Solve(Matte& m, int32_t sweeps, Solver& solver) {
  const LaplacianMattingParams p = m.Params(sweeps);
  solver.m_pParams = &p;
  return solver.Run();
}

template <class Solver>
int Solve(Matte& m, int32_t sweeps) {
  Solver solver;
  return Solve(m, sweeps, solver);
}

// The weight of neighbour (qx, qy) at unknown pixel (x, y), straight from the definition: 3 x 3
// window statistics with clamped coordinates, the windows both pixels share (or p's own).
int RefWeight(const ImageBGRA16& c, int x, int y, int qx, int qy, bool single) {
  const int w = c.width, h = c.height;
  double terms = 0;
  for (int cy = std::max(std::max(y, qy) - 1, 0); cy <= std::min(std::min(y, qy) + 1, h - 1); ++cy)
    for (int cx = std::max(std::max(x, qx) - 1, 0); cx <= std::min(std::min(x, qx) + 1, w - 1); ++cx) {
      if (single && (cx != x || cy != y)) continue;
      int64_t lo[3] = {65535, 65535, 65535}, hi[3] = {0, 0, 0}, sum[3] = {0, 0, 0};
      for (int v = cy - 1; v <= cy + 1; ++v)
        for (int u = cx - 1; u <= cx + 1; ++u)
          for (int k = 0; k < 3; ++k) {
            const int64_t val = c.Pixel(std::clamp(u, 0, w - 1), std::clamp(v, 0, h - 1))[k];
            lo[k] = std::min(lo[k], val);
            hi[k] = std::max(hi[k], val);
            sum[k] += val;
          }
      const int k = hi[2] - lo[2] >= hi[1] - lo[1] && hi[2] - lo[2] >= hi[0] - lo[0] ? 2
                    : hi[0] - lo[0] < hi[1] - lo[1]                                  ? 1
                                                                                     : 0;
      const int64_t m = sum[k] / 9;
      int64_t squares = 0;
      for (int v = cy - 1; v <= cy + 1; ++v)
        for (int u = cx - 1; u <= cx + 1; ++u) {
          const int64_t d = c.Pixel(std::clamp(u, 0, w - 1), std::clamp(v, 0, h - 1))[k] - m;
          squares += d * d;
        }
      const int64_t s = 4 * ((int64_t)std::sqrt((double)squares / 9) >> 2);
      const int64_t product = (c.Pixel(qx, qy)[k] - m) * (c.Pixel(x, y)[k] - m);
      terms += ((double)product / (double)(s * s + 1000) + 1) / -9;
    }
  return (int)std::trunc(1000 * terms + 0.5);
}

TEST(LaplacianMatting, RecordLayout) {
  LaplacianMattingParams p;
  EXPECT_EQ(p.size, 56);
  EXPECT_EQ(sizeof p, 56u);
}

TEST(LaplacianMatting, NothingToSolveOrUnusableRecord) {
  Matte m(12, 10);
  m.Texture(3);
  for (size_t i = 0; i < 120; ++i) m.alpha.Pixels()[i] = (uint16_t)(i * 500);
  const std::vector<uint16_t> before = m.Alpha();
  // All known: nothing to solve is a failure for both solvers.
  EXPECT_EQ(Solve<CLaplasianMattingOptimize>(m, 3), 0);
  EXPECT_EQ(Solve<CDoubleLaplacian>(m, 3), 0);
  EXPECT_EQ(m.Alpha(), before);

  *m.known.Pixel(5, 5) = 0;
  // No colour image, or images of different sizes: refused before anything changes.
  ImageMask8 small;
  small.Create(11, 10);
  std::memset(small.data, 0, small.byteSize);
  for (int solver = 0; solver < 2; ++solver) {
    LaplacianMattingParams p = m.Params(3);
    p.colour = nullptr;
    std::unique_ptr<CLaplasianMattingOptimize> s;
    if (solver) s = std::make_unique<CDoubleLaplacian>();
    else s = std::make_unique<CLaplasianMattingOptimize>();
    s->m_pParams = &p;
    EXPECT_EQ(s->Run(), 0) << solver;
    p = m.Params(3);
    p.known = &small;
    EXPECT_EQ(s->Run(), 0) << solver;
  }
  small.Free();
  EXPECT_EQ(m.Alpha(), before);

  // Zero sweeps: the banded solver returns at once; the double one writes the alpha back.
  EXPECT_EQ(Solve<CLaplasianMattingOptimize>(m, 0), 1);
  EXPECT_EQ(Solve<CDoubleLaplacian>(m, 0), 1);
  EXPECT_EQ(m.Alpha(), before);
}

TEST(LaplacianMatting, UniformColourWeights) {
  // Every window has deviation 0: a neighbour's weight is 1000 x (shared windows) / -9, rounded
  // half up and truncated; the centre is minus the sum of the others.
  Matte m(9, 8);
  m.Fill(20000, 30000, 40000);
  std::memset(m.known.data, 0, m.known.byteSize);
  CLaplasianMattingOptimize s;
  s.m_bKeepWeights = true;
  ASSERT_EQ(Solve(m, 1, s), 1);
  const auto weight = [](int windows) { return (int)std::trunc(1000.0 * windows / -9 + 0.5); };
  const int16_t* inner = s.WeightsAt(4, 4);
  ASSERT_NE(inner, nullptr);
  int sum = 0;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      const int tap = (dy + 2) * 5 + dx + 2;
      if (tap == kLaplacianCentre) continue;
      const int shared = (3 - std::abs(dx)) * (3 - std::abs(dy));
      EXPECT_EQ(inner[tap], weight(shared)) << dx << "," << dy;
      sum += inner[tap];
    }
  EXPECT_EQ(inner[kLaplacianCentre], -sum);
  EXPECT_EQ(inner[13], -666);  // right: 6 windows, -666.7 + 0.5
  EXPECT_EQ(inner[14], -332);  // two right: 3 windows

  // The corner: neighbours outside the picture weigh 0, and only window centres inside it
  // count (2 along each axis for offsets 0 and 1, 1 for offset 2).
  const int16_t* corner = s.WeightsAt(0, 0);
  ASSERT_NE(corner, nullptr);
  const int inside[3] = {2, 2, 1};
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      const int tap = (dy + 2) * 5 + dx + 2;
      if (tap == kLaplacianCentre) continue;
      const int want = dx < 0 || dy < 0 ? 0 : weight(inside[dx] * inside[dy]);
      EXPECT_EQ(corner[tap], want) << dx << "," << dy;
    }

  // The single-window form: only the window centred on the pixel, 8 neighbours.
  CLaplasianMattingOptimize single;
  single.m_bKeepWeights = true;
  LaplacianMattingParams p = m.Params(1);
  p.singleWindow = 1;
  single.m_pParams = &p;
  ASSERT_EQ(single.Run(), 1);
  const int16_t* one = single.WeightsAt(4, 4);
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      const int tap = (dy + 2) * 5 + dx + 2;
      if (tap == kLaplacianCentre) continue;
      EXPECT_EQ(one[tap], std::abs(dx) <= 1 && std::abs(dy) <= 1 ? weight(1) : 0) << dx << "," << dy;
    }
  EXPECT_EQ(one[kLaplacianCentre], -8 * weight(1));
}

TEST(LaplacianMatting, WeightsFollowTheDefinition) {
  // Texture with strong edges, unknown pixels scattered and in runs, some on the border.
  Matte m(23, 17);
  m.Texture(21);
  for (int32_t y = 0; y < 17; ++y)
    for (int32_t x = 0; x < 23; ++x) {
      if ((x / 4 + y / 3) % 2) m.colour.Pixel(x, y)[(x + y) % 3] ^= 0x7000;
      *m.known.Pixel(x, y) = (x * 7 + y * 3) % 5 < 3 || x == 0 || y == 16 ? 0 : 255;
    }
  for (int single = 0; single < 2; ++single) {
    CLaplasianMattingOptimize s;
    s.m_bKeepWeights = true;
    LaplacianMattingParams p = m.Params(1);
    p.singleWindow = single;
    s.m_pParams = &p;
    ASSERT_EQ(s.Run(), 1);
    const int reach = single ? 1 : 2;
    for (int32_t y = 0; y < 17; ++y)
      for (int32_t x = 0; x < 23; ++x) {
        const int16_t* block = s.WeightsAt(x, y);
        ASSERT_EQ(block != nullptr, *m.known.Pixel(x, y) != 255) << x << "," << y;
        if (!block) continue;
        int sum = 0;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) {
            const int tap = (dy + 2) * 5 + dx + 2;
            if (tap == kLaplacianCentre) continue;
            const bool inside = x + dx >= 0 && x + dx < 23 && y + dy >= 0 && y + dy < 17;
            const int want =
                inside && std::abs(dx) <= reach && std::abs(dy) <= reach ? RefWeight(m.colour, x, y, x + dx, y + dy, single) : 0;
            ASSERT_EQ(block[tap], want) << single << ": " << x << "," << y << " " << dx << "," << dy;
            sum += block[tap];
          }
        EXPECT_EQ(block[kLaplacianCentre], (int16_t)-sum);
      }
  }

  // The corner's statistics clamp: red rising by 1000 a column reads columns 0, 0, 1 at the
  // corner (mean 333, s = 4 x (471 >> 2)) and 0, 1, 2 one column in (mean 1000, s = 816). The
  // weight of (1, 0) at (0, 0) shares windows (0, 0), (1, 0), (0, 1), (1, 1):
  // 2 x ((667 x -333 / (468^2 + 1000) + 1) / -9) + 2 x (1 / -9) = -0.2201, so -219.
  Matte ramp(6, 5);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x) ramp.colour.Pixel(x, y)[2] = (uint16_t)(1000 * x);
  *ramp.known.Pixel(0, 0) = 0;
  CLaplasianMattingOptimize s;
  s.m_bKeepWeights = true;
  ASSERT_EQ(Solve(ramp, 1, s), 1);
  EXPECT_EQ(s.WeightsAt(0, 0)[13], -219);
}

TEST(LaplacianMatting, UnknownAmongOpaqueConverges) {
  for (int solver = 0; solver < 2; ++solver) {
    Matte m(15, 15);
    m.Fill(12000, 34000, 56000);
    for (size_t i = 0; i < 225; ++i) m.alpha.Pixels()[i] = 65535;
    // One lone pixel, and a 3 x 3 block.
    *m.known.Pixel(3, 3) = 0;
    m.alpha.Row(3)[3] = 0;
    for (int y = 9; y < 12; ++y)
      for (int x = 9; x < 12; ++x) {
        *m.known.Pixel(x, y) = 0;
        m.alpha.Row(y)[x] = 0;
      }
    const int ok = solver ? Solve<CDoubleLaplacian>(m, 60) : Solve<CLaplasianMattingOptimize>(m, 60);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(m.alpha.Row(3)[3], 65535) << solver;
    for (int y = 9; y < 12; ++y)
      for (int x = 9; x < 12; ++x) EXPECT_GE(m.alpha.Row(y)[x], 65500) << solver << " " << x << "," << y;
  }
}

// A gently shaded colour; alpha 0 known on the left, 65535 known on the right, an unknown
// band of 16 columns between them that starts at 0.
void Ramp(Matte& m) {
  for (int32_t y = 0; y < m.colour.height; ++y)
    for (int32_t x = 0; x < m.colour.width; ++x) {
      uint16_t* p = m.colour.Pixel(x, y);
      p[0] = (uint16_t)(10000 + 2 * x);
      p[1] = (uint16_t)(20000 + x + y);
      p[2] = (uint16_t)(50000 - 2 * x);
      const bool left = x < 8, right = x >= 24;
      m.alpha.Row(y)[x] = right ? 65535 : 0;
      *m.known.Pixel(x, y) = left || right ? 255 : (uint8_t)(x * 7);
    }
}

TEST(LaplacianMatting, SolversAgreeOnASmoothRamp) {
  Matte a(32, 12), b(32, 12);
  Ramp(a);
  Ramp(b);
  ASSERT_EQ(Solve<CLaplasianMattingOptimize>(a, 1500), 1);
  ASSERT_EQ(Solve<CDoubleLaplacian>(b, 1500), 1);
  int worst = 0;
  for (int32_t y = 0; y < 12; ++y) {
    for (int32_t x = 8; x < 24; ++x) {
      worst = std::max(worst, std::abs((int)a.alpha.Row(y)[x] - (int)b.alpha.Row(y)[x]));
      // Filled in from both sides: a rising ramp, near the straight line between them.
      EXPECT_LT(b.alpha.Row(y)[x], b.alpha.Row(y)[x + 1]);
      EXPECT_NEAR(b.alpha.Row(y)[x], 65535.0 * (x - 7) / 17, 2500) << x << "," << y;
    }
  }
  EXPECT_LE(worst, 16);
}

TEST(LaplacianMatting, BandsAndThreadsGiveTheSameBytes) {
  // A ring of unknown pixels over texture, with an alpha that rises across it.
  const auto make = [](Matte& m) {
    m.Texture(11);
    for (int32_t y = 0; y < m.colour.height; ++y)
      for (int32_t x = 0; x < m.colour.width; ++x) {
        const double d = std::hypot(x - 150.0, y - 100.0);
        m.alpha.Row(y)[x] = d < 60 ? 65535 : d > 75 ? 0 : (uint16_t)(65535 * (75 - d) / 15);
        *m.known.Pixel(x, y) = d >= 60 && d <= 75 ? 0 : 255;
      }
  };
  Matte one(300, 200);
  make(one);
  const std::vector<uint16_t> start = one.Alpha();
  {
    platform::ParallelLimit serial(1);
    ASSERT_EQ(Solve<CLaplasianMattingOptimize>(one, 5), 1);  // no workers: one band
  }
  ASSERT_NE(one.Alpha(), start);
  for (int32_t workers : {1, 8}) {
    ThreadScope threads(workers);
    ASSERT_EQ(threads.started, 1);
    for (int32_t rows : {7, 16, 64})
      for (int64_t piece : {int64_t{1} << 40, int64_t{900}}) {  // whole, and in pieces of rows
        Matte m(300, 200);
        make(m);
        CLaplasianMattingOptimize s;
        s.m_nAutoBandRows = rows;
        s.m_nPieceUnknowns = piece;
        ASSERT_EQ(Solve(m, 5, s), 1);
        EXPECT_EQ(m.Alpha(), one.Alpha()) << workers << " workers, " << rows << " rows, pieces of " << piece;
      }
  }
}

// Asks the algorithm thread to stop while working sweep number |stopIn| (from 0).
class StopInSweep : public CLaplasianMattingOptimize {
 public:
  int ProcessBand(AlgorithmBand* band) override {
    if (band->firstOutputRow == 0 && sweep++ == stopIn) g_algorithmThread.RequestCancel();
    return CLaplasianMattingOptimize::ProcessBand(band);
  }
  int sweep = 0, stopIn = 0;
};

TEST(LaplacianMatting, CancelKeepsTheLastWholeSweep) {
  const auto make = [](Matte& m) {
    m.Texture(8);
    for (int32_t y = 0; y < m.colour.height; ++y)
      for (int32_t x = 0; x < m.colour.width; ++x) {
        m.alpha.Row(y)[x] = x < 20 ? 65535 : 0;
        *m.known.Pixel(x, y) = x >= 10 && x < 30 ? 0 : 255;
      }
  };
  // Stopped in the second or the third sweep: one or two whole sweeps.
  for (int32_t stopIn : {1, 2}) {
    Matte whole(40, 30);
    make(whole);
    ASSERT_EQ(Solve<CLaplasianMattingOptimize>(whole, stopIn), 1);

    ThreadScope threads(4);
    ASSERT_EQ(threads.started, 1);
    SinkScope scope;
    Matte m(40, 30);
    make(m);
    const LaplacianMattingParams p = m.Params(6);
    StopInSweep solver;
    solver.stopIn = stopIn;
    ASSERT_EQ(StartAlgorithm(&solver, &m.colour, nullptr, &p, 5), 1);
    ASSERT_TRUE(scope.sink.WaitFor(1005));
    g_algorithmThread.WaitWhileBusy();
    bool failed = false;
    for (const PostedMessage& msg : scope.sink.Messages())
      if (msg.wParam == 1005) failed = msg.lParam == 0;
    EXPECT_TRUE(failed);
    EXPECT_EQ(solver.sweep, stopIn + 1);
    EXPECT_EQ(m.Alpha(), whole.Alpha()) << stopIn;
  }
}

TEST(LaplacianMatting, ProgressPerSweep) {
  SinkScope scope;
  Matte m(20, 10);
  m.Texture(5);
  *m.known.Pixel(4, 4) = 0;
  ASSERT_EQ(Solve<CLaplasianMattingOptimize>(m, 4), 1);
  std::vector<uint64_t> got;
  for (const PostedMessage& p : scope.sink.Messages()) got.push_back(p.wParam);
  EXPECT_EQ(got, (std::vector<uint64_t>{5, 10, 32, 55, 77, 100}));
}

// FNV-1a over 16-bit values.
uint64_t Hash16(const uint16_t* v, size_t n, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < n; ++i)
    for (int b = 0; b < 2; ++b) h = (h ^ ((v[i] >> (8 * b)) & 0xFF)) * 1099511628211ull;
  return h;
}

TEST(LaplacianMatting, KnownOutputsStayByteIdentical) {
  // Fixed scenes whose weights and refined alphas were recorded from the reference build; any
  // faster arrangement of the solver must give the same bytes.
  struct Case {
    int32_t w, h, single, sweeps, scene;
    uint64_t weights, alpha;
  };
  const Case cases[] = {
      {300, 200, 0, 5, 0, 9739150507856086977ull, 3506152455562506262ull},  // a ring over texture
      {300, 200, 1, 3, 0, 9734434851021387708ull, 7849287872049362972ull},  // the same with the centre window only
      {61, 47, 0, 7, 1, 13914138756185160010ull, 17539864275897569412ull},    // scattered unknowns touching every border, hard edges
      {97, 64, 0, 4, 2, 17445357507812010626ull, 16424878279809479266ull},    // half the picture unknown over full-range noise
      {97, 64, 1, 4, 2, 8113709558688799115ull, 4561486500677918672ull},
      {5, 3, 0, 2, 2, 14282218397809527529ull, 3672690017672768570ull},      // narrower than the 5 x 5 neighbourhood
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " single " << c.single << " scene " << c.scene);
    Matte m(c.w, c.h);
    std::mt19937 rng(c.scene + 77);
    if (c.scene == 2) {
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x)
          for (int k = 0; k < 4; ++k) m.colour.Pixel(x, y)[k] = (uint16_t)rng();
    } else {
      m.Texture(11 + c.scene);
    }
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        bool unknown;
        uint16_t a;
        if (c.scene == 0) {
          const double d = std::hypot(x - 150.0, y - 100.0);
          a = d < 60 ? 65535 : d > 75 ? 0 : (uint16_t)(65535 * (75 - d) / 15);
          unknown = d >= 60 && d <= 75;
        } else if (c.scene == 1) {
          if ((x / 4 + y / 3) % 2) m.colour.Pixel(x, y)[(x + y) % 3] ^= 0x7000;
          unknown = (x * 7 + y * 3) % 5 < 3 || x == 0 || y == c.h - 1 || x == c.w - 1 || y == 0;
          a = (uint16_t)(x * 1000 + y * 37);
        } else {
          unknown = rng() % 2;
          a = (uint16_t)rng();
        }
        m.alpha.Row(y)[x] = a;
        *m.known.Pixel(x, y) = unknown ? (uint8_t)(rng() % 255) : 255;
      }
    const std::vector<uint16_t> start = m.Alpha();
    // The fast sums as they run, every weight by the exact divisions, and the plain loops.
    for (auto [slack, plain] : {std::pair{1e-10, false}, std::pair{0.5, false}, std::pair{1e-10, true}}) {
      SCOPED_TRACE(testing::Message() << slack << (plain ? " plain" : ""));
      std::memcpy(m.alpha.data, start.data(), start.size() * sizeof(uint16_t));
      CLaplasianMattingOptimize s;
      s.m_bKeepWeights = true;
      s.m_roundingSlack = slack;
      s.m_bPlainPath = plain;
      LaplacianMattingParams p = m.Params(c.sweeps);
      p.singleWindow = c.single;
      s.m_pParams = &p;
      ASSERT_EQ(s.Run(), 1);
      uint64_t weights = 1469598103934665603ull;
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x)
          if (const int16_t* block = s.WeightsAt(x, y))
            weights = Hash16(reinterpret_cast<const uint16_t*>(block), kLaplacianTaps, weights);
      const std::vector<uint16_t> alpha = m.Alpha();
      EXPECT_EQ(weights, c.weights);
      EXPECT_EQ(Hash16(alpha.data(), alpha.size()), c.alpha);
    }
    // Solved a piece of rows at a time, down to one row a piece, plain loops and one thread too.
    struct Pieces {
      int64_t unknowns;
      bool plain, serial;
    };
    for (const Pieces& pieces : {Pieces{1, false, false}, Pieces{50, false, false}, Pieces{700, false, false},
                                 Pieces{50, true, false}, Pieces{50, false, true}}) {
      const int64_t piece = pieces.unknowns;
      const bool plain = pieces.plain;
      SCOPED_TRACE(testing::Message() << "pieces of " << piece << (plain ? " plain" : "") << (pieces.serial ? " one thread" : ""));
      std::memcpy(m.alpha.data, start.data(), start.size() * sizeof(uint16_t));
      std::unique_ptr<platform::ParallelLimit> serial;
      if (pieces.serial) serial = std::make_unique<platform::ParallelLimit>(1);
      CLaplasianMattingOptimize s;
      s.m_nPieceUnknowns = piece;
      s.m_bPlainPath = plain;
      LaplacianMattingParams p = m.Params(c.sweeps);
      p.singleWindow = c.single;
      s.m_pParams = &p;
      ASSERT_EQ(s.Run(), 1);
      const std::vector<uint16_t> alpha = m.Alpha();
      EXPECT_EQ(Hash16(alpha.data(), alpha.size()), c.alpha);
    }
  }
}

}  // namespace
