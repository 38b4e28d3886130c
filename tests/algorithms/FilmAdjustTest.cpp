/*
 * Runs the film adjustment on small synthetic pictures and holds the pixels against hand-worked
 * values, a formula or a second run. Flat and Texture build the sources, Film packs six settings,
 * and RunFilm attaches source, destination and settings to a CAFilmAdjust before calling Run. The
 * later tests look at how the work is divided: bands against one band, a band that fails, and a
 * stored record that is replayed. The worker pool g_algorithmThread is shared state, so tests that
 * depend on the number of bands set it up through a ThreadScope first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "AlgorithmTestSupport.h"
#include "algorithms/tone/EnhanceDynamic.h"
#include "algorithms/colour/FilmAdjust.h"
#include "algorithms/framework/ReplayableSteps.h"

namespace {

// Alpha cycles through 30000 to 30010 while the colours stay constant, so a test can tell a copied
// alpha from one that was overwritten with a fixed value.
void Flat(ImageBGRA16& image, int32_t w, int32_t h, uint16_t b, uint16_t g, uint16_t r) {
  image.Create(w, h);
  for (uint32_t i = 0; i < image.pixelCount; ++i) {
    uint16_t* p = image.Pixels() + 4 * i;
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = (uint16_t)(30000 + i % 11);
  }
}

// Every pixel different, all channels in mid range.
void Texture(ImageBGRA16& image, int32_t w, int32_t h) {
  image.Create(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint16_t* p = image.Pixel(x, y);
      const uint32_t k = (uint32_t)x * 2654435761u ^ (uint32_t)y * 40503u;
      // The colours stay within 5000 to 54999, which leaves room on both sides before a 16-bit
      // value would clip.
      p[0] = (uint16_t)(5000 + k % 50000);
      p[1] = (uint16_t)(5000 + (x * 37 + y * 11) % 50000);
      p[2] = (uint16_t)(5000 + (k >> 12) % 50000);
      p[3] = 65535;
    }
}

FilmAdjustParams Film(int32_t exposure, int32_t contrast, int32_t temperature, int32_t saturation, int32_t grain,
                      int32_t sharpen) {
  FilmAdjustParams p;
  p.exposure = exposure;
  p.contrast = contrast;
  p.temperature = temperature;
  p.saturation = saturation;
  p.grain = grain;
  p.sharpen = sharpen;
  return p;
}

// Without an algorithm from the caller a fresh one is used, so no tables or seed carry over
// between runs. A passed one keeps its pointers to p, src and dst after the return.
int RunFilm(const FilmAdjustParams& p, ImageBGRA16& src, ImageBGRA16& dst, CAFilmAdjust* alg = nullptr) {
  CAFilmAdjust local;
  CAFilmAdjust& a = alg ? *alg : local;
  // A negative seed is replaced by 11 to make the grain repeatable; a seed the caller has already
  // set, such as 12, is kept.
  if (a.m_nSeed < 0) a.m_nSeed = 11;
  a.m_pSource = &src;
  a.m_pDest = &dst;
  a.m_pParams = &p;
  return a.Run();
}

TEST(FilmAdjust, ToneTablesForExposureAndTemperature) {
  struct Case {
    const char* what;
    FilmAdjustParams p;
    uint16_t b, g, r;  // from 10000, 12000, 14000
  };
  // Results are rounded to nearest: 12000 / 2.69 = 4460.97 gives 4461, and 10000 x 1000 / 1100 =
  // 9090.9 gives 9091.
  const Case cases[] = {
      {"exposure +10 multiplies by 2.69", Film(10, 0, 0, 0, 0, 0), 26900, 32280, 37660},
      {"exposure -10 divides by 2.69", Film(-10, 0, 0, 0, 0, 0), 3717, 4461, 5204},
      {"temperature 400: R by 1000 / 1100, B by 1.1", Film(0, 0, 400, 0, 0, 0), 11000, 12000, 12727},
      {"temperature -400: B by 1000 / 1100, R by 1.1", Film(0, 0, -400, 0, 0, 0), 9091, 12000, 15400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageBGRA16 src, dst;
    Flat(src, 7, 5, 10000, 12000, 14000);
    ASSERT_EQ(RunFilm(c.p, src, dst), 1);
    for (uint32_t i = 0; i < src.pixelCount; ++i) {
      const uint16_t* q = dst.Pixels() + 4 * i;
      ASSERT_EQ(q[0], c.b);
      ASSERT_EQ(q[1], c.g);
      ASSERT_EQ(q[2], c.r);
      ASSERT_EQ(q[3], src.Pixels()[4 * i + 3]);
    }
    src.Free();
    dst.Free();
  }
  // Above the knee the exposure eases back: the top stays the top.
  CAFilmAdjust alg;
  // The tables are built directly from m_params, without a source picture or Run, so single
  // entries can be read.
  alg.m_params = Film(10, 0, 0, 0, 0, 0);
  ASSERT_EQ(alg.BuildFilmTables(), 1);
  EXPECT_EQ(alg.Table(FILM_TABLE_G)[15535], 41789);  // round(15535 * 2.69)
  EXPECT_EQ(alg.Table(FILM_TABLE_G)[65535], 65535);
  EXPECT_EQ(alg.Table(FILM_TABLE_CB)[1234], 1234);
}

TEST(FilmAdjust, SaturationMinus50MakesGreyAndPlus40Stronger) {
  ImageBGRA16 src, dst;
  Texture(src, 40, 30);
  ASSERT_EQ(RunFilm(Film(0, 0, 0, -50, 0, 0), src, dst), 1);
  for (uint32_t i = 0; i < src.pixelCount; ++i) {
    const uint16_t* s = src.Pixels() + 4 * i;
    const uint16_t* q = dst.Pixels() + 4 * i;
    // The weights add up to 1024, so the shift by 10 keeps the range: a grey of 10000 comes out as
    // 10000.
    const int32_t y = (601 * s[1] + 306 * s[2] + 117 * s[0]) >> 10;
    ASSERT_EQ(q[0], y);
    ASSERT_EQ(q[1], y);
    ASSERT_EQ(q[2], y);
  }
  // Stronger colour is measured as the distance between red and green summed over the picture, so
  // no single pixel has to move by a set amount.
  ASSERT_EQ(RunFilm(Film(0, 0, 0, 40, 0, 0), src, dst), 1);
  int64_t spreadBefore = 0, spreadAfter = 0;
  for (uint32_t i = 0; i < src.pixelCount; ++i) {
    spreadBefore += std::abs(src.Pixels()[4 * i + 2] - src.Pixels()[4 * i + 1]);
    spreadAfter += std::abs(dst.Pixels()[4 * i + 2] - dst.Pixels()[4 * i + 1]);
  }
  EXPECT_GT(spreadAfter, spreadBefore);
  src.Free();
  dst.Free();
}

TEST(FilmAdjust, AllZeroCopiesAndContrastSpreadsFromTheMiddle) {
  ImageBGRA16 src, dst;
  Texture(src, 30, 20);
  ASSERT_EQ(RunFilm(Film(0, 0, 0, 0, 0, 0), src, dst), 1);
  EXPECT_TRUE(SameImage(src, dst));

  Flat(src, 4, 4, 20000, 32768, 45000);
  // A negative setting is the one that pushes values away from 32768 here. Positive contrast takes
  // another route, tested further down.
  ASSERT_EQ(RunFilm(Film(0, -60, 0, 0, 0, 0), src, dst), 1);
  EXPECT_LT(dst.Pixel(1, 1)[0], 20000);
  EXPECT_EQ(dst.Pixel(1, 1)[1], 32768);
  EXPECT_GT(dst.Pixel(1, 1)[2], 45000);
  src.Free();
  dst.Free();
}

TEST(FilmAdjust, SharpeningKernelReachesEveryRow) {
  ImageBGRA16 src, dst;
  Flat(src, 9, 9, 10000, 10000, 10000);
  for (int c = 0; c < 3; ++c) {
    // The two spikes lie four rows apart, so the expected values can be worked out for each as if
    // the other were absent.
    src.Pixel(4, 4)[c] = 20000;
    src.Pixel(4, 0)[c] = 20000;
  }
  ASSERT_EQ(RunFilm(Film(0, 0, 0, 0, 0, 30), src, dst), 1);
  // Blur (4 x 20000 + 16 x 10000) / 20 = 12000: 20000 + 30 x 8000 / 30.
  EXPECT_EQ(dst.Pixel(4, 4)[1], 28000);
  // Beside it the blur is 11000: 10000 - 1000.
  EXPECT_EQ(dst.Pixel(5, 4)[1], 9000);
  // The top row reads clamped rows: weight 7 on the pixel, blur 13500.
  EXPECT_EQ(dst.Pixel(4, 0)[2], 26500);
  // Far from both, flat stays flat.
  EXPECT_EQ(dst.Pixel(0, 8)[0], 10000);
  EXPECT_EQ(dst.Pixel(8, 2)[0], 10000);
  src.Free();
  dst.Free();
}

TEST(FilmAdjust, GrainIsSeededAndStrongestInTheShadows) {
  ImageBGRA16 dark, bright, darkOut, brightOut, again;
  Flat(dark, 64, 48, 2000, 2000, 2000);
  Flat(bright, 64, 48, 60000, 60000, 60000);
  const FilmAdjustParams p = Film(0, 0, 0, 0, 100, 0);
  ASSERT_EQ(RunFilm(p, dark, darkOut), 1);
  // The same seed and picture size give both pictures the same noise, so dark and bright can be
  // compared pixel by pixel.
  ASSERT_EQ(RunFilm(p, bright, brightOut), 1);
  ASSERT_EQ(RunFilm(p, dark, again), 1);
  EXPECT_TRUE(SameImage(darkOut, again));
  int64_t changed = 0;
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const int32_t d = darkOut.Pixel(x, y)[1] - 2000, b = brightOut.Pixel(x, y)[1] - 60000;
      // The outermost pixels get no grain.
      if (x == 0 || y == 0 || x == 63 || y == 47) {
        ASSERT_EQ(d, 0);
        ASSERT_EQ(b, 0);
        continue;
      }
      // |n| <= 14 for strength 100, so |m| <= 14; the dark factor is 64535, the bright 35535.
      ASSERT_LE(std::abs(d), 14 * 64535 / 255);
      ASSERT_EQ(darkOut.Pixel(x, y)[0], 2000 + d);
      ASSERT_EQ(darkOut.Pixel(x, y)[2], 2000 + d);
      // The bright change is at most 14 x 35535 / 255 = 1950, so this holds even where a dark
      // pixel drops all the way from 2000 to 0.
      ASSERT_GE(std::abs(d), std::abs(b));
      // The noise has one sign for both pictures, but the smaller bright factor may round a weak
      // value down to 0.
      ASSERT_TRUE((d > 0) == (b > 0) || b == 0);
      if (d != 0) ++changed;
    }
  EXPECT_GT(changed, 64 * 48 / 4);
  CAFilmAdjust other;
  other.m_nSeed = 12;
  ASSERT_EQ(RunFilm(p, dark, again, &other), 1);
  EXPECT_FALSE(SameImage(darkOut, again));
  for (ImageBGRA16* i : {&dark, &bright, &darkOut, &brightOut, &again}) i->Free();
}

TEST(FilmAdjust, BandsGiveTheSamePictureAsOneBand) {
  ImageBGRA16 src, single, banded;
  Texture(src, 1000, 950);
  // Contrast is negative because a positive one runs in a single band. Sharpening reads
  // neighbouring rows and grain depends on the seed, so both would show a seam if bands were
  // treated as separate pictures.
  const FilmAdjustParams p = Film(3, -20, 300, 15, 40, 25);
  {
    ThreadScope none(1);
    g_algorithmThread.Stop();
    ASSERT_EQ(RunFilm(p, src, single), 1);
  }
  {
    ThreadScope scope(4);
    ASSERT_EQ(scope.started, 1);
    CAFilmAdjust alg;
    alg.m_pSource = &src;
    alg.m_pDest = &banded;
    // Confirms that this size really splits with four threads; otherwise the comparison would be
    // one band against one band. Source and destination must be attached before asking.
    ASSERT_GT(alg.SplitIntoBands(2, 0), 1);
    ASSERT_EQ(RunFilm(p, src, banded, &alg), 1);
  }
  EXPECT_TRUE(SameImage(single, banded));
  for (ImageBGRA16* i : {&src, &single, &banded}) i->Free();
}

// Counts the bands a run hands out and can make the one starting at output row 0 fail. The counter
// is atomic because bands may run on several threads at once.
class CountingFilm : public CAFilmAdjust {
 public:
  int ProcessBand(AlgorithmBand* band) override {
    ++bands;
    if (failFirst && band->firstOutputRow == 0) return 0;
    return CAFilmAdjust::ProcessBand(band);
  }
  std::atomic<int> bands{0};
  bool failFirst = false;
};

TEST(FilmAdjust, PositiveContrastRunsTheDynamicRangeStepInOneBand) {
  ThreadScope scope(4);
  ASSERT_EQ(scope.started, 1);
  ImageBGRA16 src, dst, expected;
  Texture(src, 1000, 950);
  CountingFilm alg;
  ASSERT_EQ(RunFilm(Film(0, 10, 0, 0, 0, 0), src, dst, &alg), 1);
  EXPECT_EQ(alg.bands.load(), 1);

  // These are the settings that a contrast of 10 stands for: running CEnhanceDynamic with them
  // must give the same bits as the film adjustment.
  EnhanceDynamicParams record;
  record.strength = 2.0;
  record.method = 2;
  record.shadow = 60;
  record.highlight = 60;
  record.radius = 20;
  record.enhance = 30;
  CEnhanceDynamic direct;
  direct.m_pSource = &src;
  direct.m_pDest = &expected;
  direct.m_pParams = &record;
  ASSERT_EQ(direct.Run(), 1);
  EXPECT_TRUE(SameImage(dst, expected));
  for (ImageBGRA16* i : {&src, &dst, &expected}) i->Free();
}

TEST(FilmAdjust, FailedBandFailsTheRun) {
  ImageBGRA16 src, dst;
  Texture(src, 1000, 950);
  for (bool workers : {false, true}) {
    SCOPED_TRACE(workers);
    ThreadScope scope(4);
    // With the pool stopped the picture is handled as one band, which is also the failing one;
    // with workers, other bands run and the failure of one must still reach the result of Run.
    if (!workers) g_algorithmThread.Stop();
    CountingFilm alg;
    alg.failFirst = true;
    EXPECT_EQ(RunFilm(Film(5, 0, 0, 0, 0, 0), src, dst, &alg), 0);
    EXPECT_EQ(alg.bands.load() > 1, workers);
    EXPECT_FALSE(alg.TablesReady());
  }
  src.Free();
  dst.Free();
}

TEST(FilmAdjust, ReplayRunsTheStoredRecord) {
  ImageBGRA16 src, direct, replayed;
  Texture(src, 50, 40);
  // Grain is 0 because RunFilm fixes the seed and the replay is given none, so grain could differ
  // between the two.
  const FilmAdjustParams p = Film(4, -10, -200, 20, 0, 15);
  ASSERT_EQ(RunFilm(p, src, direct), 1);
  uint8_t bytes[28];
  std::memcpy(bytes, &p, sizeof bytes);
  ReplayTarget target;
  target.source = &src;
  target.dest = &replayed;
  ASSERT_EQ(ReplayAlgorithmStep(ALG_FILM_ADJUST, bytes, sizeof bytes, target), 1);
  EXPECT_TRUE(SameImage(direct, replayed));
  // Rules out that both runs merely copied the source.
  EXPECT_FALSE(SameImage(src, replayed));
  for (ImageBGRA16* i : {&src, &direct, &replayed}) i->Free();
}

}  // namespace
