/*
 * Runs CJpegOptimize on generated pictures and checks the picture it returns, the size and choices
 * it records, and the JPEG file it writes. Most tests fill an Optimiser, call Run and compare the
 * result with values worked out separately: tables from Scaled, sizes from EncodeTrial, or pixels
 * computed in the test. Files are judged by their own headers through ReadFile and ReadFacts. The
 * last tests cover the stored form of the parameters and a cancelled run on the algorithm thread.
 * Pictures are freed by hand at the end of each test, while Optimiser frees its own output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "AlgorithmTestSupport.h"
#include "algorithms/filters/Convolution.h"
#include "algorithms/export/JpegOptimize.h"
#include "core/ByteStream.h"
#include "platform/ScratchDir.h"

namespace {

// A photo-like picture: smooth colour ramps with grain of the given strength.
void Photo(ImageBGRA8& image, int32_t w, int32_t h, uint32_t seed = 1, uint32_t grain = 40) {
  image.Create(w, h);
  // The generator depends on the seed alone, so sizes and qualities repeat from run to run. The
  // shift drops the low bits, which have short periods in a generator of this kind. The grain must
  // be at least 1, as it is used as a divisor.
  uint32_t state = seed * 2654435761u + 1;
  auto rng = [&] { return (state = state * 1664525u + 1013904223u) >> 8; };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = image.Pixel(x, y);
      // The clamp matters with strong grain: at grain 60 the sum can reach 199 + 59 = 258, which
      // would wrap to a dark value.
      p[0] = (uint8_t)std::clamp<int32_t>(x * 200 / w + (int32_t)(rng() % grain), 0, 255);
      p[1] = (uint8_t)std::clamp<int32_t>(y * 200 / h + (int32_t)(rng() % grain), 0, 255);
      p[2] = (uint8_t)std::clamp<int32_t>((x + y) * 100 / (w + h) + (int32_t)(rng() % (grain * 3 / 2)), 0, 255);
      p[3] = 255;
    }
}

// A file that can't be opened gives an empty vector; the tests rely on this to show that nothing
// was written.
std::vector<uint8_t> ReadFile(const std::u16string& path) {
  std::ifstream f(platform::ToUtf8(path), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// What a JPEG file says about itself: the luminance table (natural order) and the sampling
// factors of its components.
struct JpegFacts {
  std::vector<int> luma;
  std::vector<int> sampling;
};

// Walks the marker segments from just after the two-byte start marker and stops at the scan, where
// compressed data begins. Only a baseline frame header (0xC0) is read, so for another kind of
// frame the sampling list stays empty.
JpegFacts ReadFacts(const std::vector<uint8_t>& f) {
  JpegFacts facts;
  for (size_t i = 2; i + 4 < f.size();) {
    if (f[i] != 0xFF) break;
    const int marker = f[i + 1];
    const size_t len = (size_t)f[i + 2] << 8 | f[i + 3];
    const uint8_t* body = f.data() + i + 4;
    if (marker == 0xDB) {
      // One segment may hold several tables of 65 bytes, an id byte and 64 entries. A length of
      // 132 counts its own two bytes and leaves 130, so k takes 0 and 65. The low four bits are
      // the table number, and 0 is the luminance table here.
      for (size_t k = 0; k + 65 <= len - 2; k += 65)
        if ((body[k] & 15) == 0) {
          facts.luma.assign(64, 0);
          for (int z = 0; z < 64; ++z) facts.luma[JPEG_NATURAL[z]] = body[k + 1 + z];
        }
    } else if (marker == 0xC0) {
      // Each component takes three bytes: its id, its sampling factors and its table number.
      for (int c = 0; c < body[5]; ++c) facts.sampling.push_back(body[6 + 3 * c + 1]);
    } else if (marker == 0xDA) {
      break;
    }
    // The length includes its own two bytes but not the two marker bytes, hence the 2.
    i += 2 + len;
  }
  return facts;
}

// A base table scaled by a quality the way the encoder does it.
std::vector<int> Scaled(const uint32_t* base, int quality) {
  // Quality 90 gives scale 20, so a base entry of 16 becomes (320 + 50) / 100 = 3. Quality 40
  // gives 125, which enlarges the entries. The quality must not be 0.
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  std::vector<int> t(64);
  for (int i = 0; i < 64; ++i) t[i] = std::clamp((int)((base[i] * scale + 50) / 100), 1, 255);
  return t;
}
std::vector<int> ScaledStandard(int quality) {
  uint32_t base[64];
  for (int i = 0; i < 64; ++i) base[i] = JPEG_STD_LUMA[i];
  return Scaled(base, quality);
}

// Ties parameters, output and job together for one run. The job and the parameters point into this
// object, so it must not be copied or moved. The source stays with the caller and must outlive it.
struct Optimiser {
  JpegOptimizeParams p;
  ImageBGRA8 output;
  CJpegOptimize opt;
  explicit Optimiser(const ImageBGRA8* source) {
    p.source = source;
    p.output = &output;
    opt.m_pParams = &p;
  }
  ~Optimiser() { output.Free(); }
  void SetPath(const std::u16string& path) {
    // Clearing the whole array first supplies the terminator, so the path must be shorter than the
    // array.
    std::memset(p.path, 0, sizeof p.path);
    std::memcpy(p.path, path.data(), path.size() * 2);
  }
};

TEST(JpegOptimize, ResizeTable) {
  ImageBGRA8 src;
  Photo(src, 4000, 3000);
  // Mode 4 takes a pixel count: 1154 * 866 = 999364, just under the 1000000 asked for. Mode 1 with
  // 5000 shows that a smaller picture is not enlarged, and mode 0 ignores the value.
  const struct {
    uint8_t mode;
    int32_t value, w, h;
  } cases[] = {{1, 800, 800, 600},   {1, 5000, 4000, 3000},   {2, 300, 400, 300},
               {3, 1000, 1000, 750}, {4, 1000000, 1154, 866}, {0, 10, 4000, 3000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (int)c.mode << " " << c.value);
    Optimiser r(&src);
    r.p.resizeMode = c.mode;
    r.p.resizeValue = c.value;
    ASSERT_EQ(r.opt.Run(), 1);
    EXPECT_EQ(r.output.width, c.w);
    EXPECT_EQ(r.output.height, c.h);
    // A picture that keeps its size has to come back byte for byte, which a needless resampling
    // could break.
    if (c.w == 4000) {
      EXPECT_EQ(std::memcmp(r.output.data, src.data, src.byteSize), 0);
    }
  }
  src.Free();
}

TEST(JpegOptimize, Blockiness) {
  CJpegOptimize opt;
  ImageBGRA8 tiny, grey, checker;
  tiny.Create(3, 3);
  std::memset(tiny.data, 128, tiny.byteSize);
  // The same flat grey gives 1 at 3 x 3 and 0 at 64 x 64, so here the size alone decides.
  EXPECT_EQ(opt.IsBlocky(&tiny), 1);
  grey.Create(64, 64);
  std::memset(grey.data, 128, grey.byteSize);
  EXPECT_EQ(opt.IsBlocky(&grey), 0);
  // Colour that jumps between red and blue at every pixel: chroma far from its neighbours' mean.
  checker.Create(64, 64);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      uint8_t* p = checker.Pixel(x, y);
      const bool red = (x + y) % 2;
      p[0] = red ? 0 : 255, p[1] = 0, p[2] = red ? 255 : 0, p[3] = 255;
    }
  EXPECT_EQ(opt.IsBlocky(&checker), 1);
  tiny.Free(), grey.Free(), checker.Free();
}

TEST(JpegOptimize, BlockyPicturesKeepFullChroma) {
  ScratchDir dir;
  ImageBGRA8 src;
  Photo(src, 120, 80);
  for (uint8_t blocky : {1, 0}) {
    Optimiser r(&src);
    r.p.quality = 90;
    r.p.blockiness = blocky;
    r.p.flags = JPEG_OPTIMIZE_WRITE;
    r.SetPath(dir / u"out.jpg");
    ASSERT_EQ(r.opt.Run(), 1);
    const JpegFacts f = ReadFacts(ReadFile(dir / u"out.jpg"));
    EXPECT_EQ(f.luma, ScaledStandard(90));  // quality 90 either way
    ASSERT_EQ(f.sampling.size(), 3u);
    // The high four bits are the horizontal factor and the low four the vertical one. For
    // luminance, 0x22 means twice the base sampling both ways, and 0x11 the base sampling.
    EXPECT_EQ(f.sampling[0], blocky ? 0x11 : 0x22) << (int)blocky;  // 190: no chroma subsampling
    EXPECT_GT(r.opt.m_nCurrentSize, 0);
  }
  src.Free();
}

TEST(JpegOptimize, QualitySearchFindsTheHighestFittingQuality) {
  ScratchDir dir;
  ImageBGRA8 src;
  Photo(src, 160, 120, 3);
  Optimiser probe(&src);
  probe.p.quality = 90;
  // Measures with a separate job, so these trial encodings can't alter the state of the run under
  // test. The null argument asks for no decoded picture.
  auto sizeAt = [&](int q) { return probe.opt.EncodeTrial(&src, nullptr, q, 0, 0); };
  const int32_t at90 = sizeAt(90);
  ASSERT_GT(at90, sizeAt(40));

  // A target between the sizes at 40 and 90.
  const int32_t targetKB = (sizeAt(40) + at90) / 2 / 1024;
  {
    Optimiser r(&src);
    r.p.quality = 90;
    r.p.targetMode = 2;
    r.p.targetKB = targetKB;
    r.p.flags = JPEG_OPTIMIZE_WRITE;
    r.SetPath(dir / u"t.jpg");
    ASSERT_EQ(r.opt.Run(), 1);
    const int32_t q = r.opt.m_nChosenQuality;
    ASSERT_GT(q, 1);
    ASSERT_LT(q, 90);
    // These two checks pin the search result: q fits and the next quality doesn't. As size grows
    // with quality, that makes q the highest one that fits.
    EXPECT_LE(sizeAt(q), targetKB * 1024);
    EXPECT_GT(sizeAt(q + 1), targetKB * 1024);
    EXPECT_EQ(r.opt.m_nCurrentSize, sizeAt(q));
    EXPECT_EQ(ReadFacts(ReadFile(dir / u"t.jpg")).luma, ScaledStandard(q));
  }
  // A target above the first measurement: no search, the parameters' quality.
  {
    Optimiser r(&src);
    r.p.quality = 70;
    r.p.targetMode = 2;
    // The bound comes from the size at 90, so it also lies above the smaller file that quality 70
    // gives.
    r.p.targetKB = at90 / 1024 + 10;
    r.p.flags = JPEG_OPTIMIZE_WRITE;
    r.SetPath(dir / u"big.jpg");
    ASSERT_EQ(r.opt.Run(), 1);
    EXPECT_EQ(r.opt.m_nChosenQuality, 0);
    EXPECT_EQ(ReadFacts(ReadFile(dir / u"big.jpg")).luma, ScaledStandard(70));
  }
  // Nothing fits: quality 1, which the encoder writes as 2.
  {
    Optimiser r(&src);
    r.p.quality = 90;
    r.p.targetMode = 2;
    r.p.targetKB = 0;
    r.p.flags = JPEG_OPTIMIZE_WRITE;
    r.SetPath(dir / u"small.jpg");
    ASSERT_EQ(r.opt.Run(), 1);
    EXPECT_EQ(r.opt.m_nChosenQuality, 1);
    // The two lowest qualities differ in few entries because of the clamp at 255: a base entry of
    // 10 becomes 250 at quality 2 but 255 at quality 1.
    EXPECT_EQ(ReadFacts(ReadFile(dir / u"small.jpg")).luma, ScaledStandard(2));
  }
  src.Free();
}

TEST(JpegOptimize, ShrinkingMeetsTheTargetOrStopsAtOnePixel) {
  ImageBGRA8 src;
  Photo(src, 300, 200, 4);
  Optimiser probe(&src);
  const int32_t full = probe.opt.EncodeTrial(&src, nullptr, 90, 0, 0);
  {
    Optimiser r(&src);
    r.p.quality = 90;
    r.p.targetMode = 1;
    r.p.targetKB = full / 1024 / 3;
    r.p.flags = JPEG_OPTIMIZE_PREVIEW;
    ASSERT_EQ(r.opt.Run(), 1);
    EXPECT_LT(r.output.width, 300);
    // Both sides have to shrink together: 300 / 200 is 1.5, and the tolerance allows for rounding
    // to whole pixels.
    EXPECT_NEAR((double)r.output.width / r.output.height, 1.5, 0.05);
    // The result must stay below nine tenths of the target, not just below the target itself.
    EXPECT_LT(r.opt.m_nCurrentSize, r.p.targetKB * 1024 * 0.9);
    EXPECT_EQ(r.opt.m_nTableChoice, 1);
  }
  {
    // No picture is that small: the loop ends at the smallest one instead of running forever.
    Optimiser r(&src);
    r.p.quality = 90;
    r.p.targetMode = 1;
    r.p.targetKB = 0;
    r.p.flags = JPEG_OPTIMIZE_PREVIEW;
    ASSERT_EQ(r.opt.Run(), 1);
    EXPECT_EQ(r.output.width, 1);
    EXPECT_EQ(r.output.height, 1);
  }
  src.Free();
}

TEST(JpegOptimize, PreviewAndEmptyPathWriteNothing) {
  ScratchDir dir;
  ImageBGRA8 src;
  Photo(src, 64, 48);
  {
    Optimiser r(&src);
    // With both flags set the preview wins: the size is measured and the output filled, but no
    // file appears even though a path is given.
    r.p.flags = JPEG_OPTIMIZE_WRITE | JPEG_OPTIMIZE_PREVIEW;  // 6: the dialog's preview
    r.SetPath(dir / u"p.jpg");
    ASSERT_EQ(r.opt.Run(), 1);
    EXPECT_TRUE(ReadFile(dir / u"p.jpg").empty());
    EXPECT_GT(r.opt.m_nCurrentSize, 0);
    // The output is the decoded JPEG, not the prepared picture.
    EXPECT_NE(std::memcmp(r.output.data, src.data, src.byteSize), 0);
  }
  {
    Optimiser r(&src);
    r.p.flags = JPEG_OPTIMIZE_WRITE;
    // Asking for a file without giving a path is not an error.
    ASSERT_EQ(r.opt.Run(), 1);
  }
  {
    Optimiser r(&src);
    r.p.flags = 0;  // no JPEG at all: the output is the prepared picture
    ASSERT_EQ(r.opt.Run(), 1);
    EXPECT_EQ(std::memcmp(r.output.data, src.data, src.byteSize), 0);
  }
  src.Free();
}

TEST(JpegOptimize, WrittenTableIsTheOneThatGaveTheSmallerTrial) {
  ScratchDir dir;
  // Strong grain spreads the energy over every frequency; a gentle one leaves the high ones empty,
  // which the custom table quantises coarsely.
  for (uint32_t grain : {60u, 3u}) {
    ImageBGRA8 src;
    Photo(src, 128, 96, 5, grain);
    Optimiser r(&src);
    r.p.quality = 80;
    r.p.optimizeTable = 1;
    r.p.flags = JPEG_OPTIMIZE_WRITE;
    r.SetPath(dir / u"o.jpg");
    ASSERT_EQ(r.opt.Run(), 1);
    // The two trials again, on the prepared picture: the block analysis went through YCbCr and back.
    ImageBGRA8 prepared;
    // The conversion there and back rounds the colours, so trials on src itself could give other
    // sizes than the run measured.
    prepared.CopyFrom(&src);
    prepared.RGBToYCbCr();
    prepared.YCbCrToRGB();
    // The fourth argument selects the table: 0 the standard one, 1 the custom one. The trials use
    // r.opt because its custom table was computed during the run.
    const int32_t standard = r.opt.EncodeTrial(&prepared, nullptr, 80, 0, 0);
    const int32_t custom = r.opt.EncodeTrial(&prepared, nullptr, 80, 1, 0);
    prepared.Free();
    // The recorded choice is numbered the other way round from that argument: 0 means custom and 1
    // standard. A tie goes to the standard table.
    EXPECT_EQ(r.opt.m_nTableChoice, custom < standard ? 0 : 1);
    EXPECT_EQ(r.opt.m_nCurrentSize, std::min(custom, standard));
    const JpegFacts f = ReadFacts(ReadFile(dir / u"o.jpg"));
    EXPECT_EQ(f.luma, r.opt.m_nTableChoice == 0 ? Scaled(r.opt.m_customTable, 80) : ScaledStandard(80));
    src.Free();
  }
}

TEST(JpegOptimize, QuantTableEntriesStayWithTheirFrequency) {
  CJpegOptimize opt;
  opt.m_params.optimizeTable = 1;
  // Averages are indexed in zig-zag order, the resulting table in natural order. Entries 2 and 4
  // land at 8 and 9, so mixing up the two orders would show.
  int32_t average[64] = {};
  average[1] = 40;  // zig-zag 1: natural 1, distance 1
  average[2] = 10;  // zig-zag 2: natural 8, distance 1
  average[4] = 20;  // zig-zag 4: natural 9, distance sqrt(2)
  opt.ComputeQuantTable(average, 12);
  // The first entry keeps the standard 16, as it stands for the block's mean and has no distance
  // to divide by.
  EXPECT_EQ(opt.m_customTable[0], 16u);
  EXPECT_EQ(opt.m_customTable[1], 11u);                                         // 11 * 40 / (1 * 40)
  EXPECT_EQ(opt.m_customTable[8], 48u);                                         // 12 * 40 / (1 * 10)
  EXPECT_EQ(opt.m_customTable[9], (uint32_t)(12 * 40 / (M_SQRT2 * 20) + 0.5));  // 17
  // A frequency without energy gets the coarsest quantiser as long as others have some.
  EXPECT_EQ(opt.m_customTable[2], 255u);                                        // no energy at zig-zag 5
  // No energy anywhere: the smallest quantiser; no blocks at all: the standard table.
  int32_t none[64] = {};
  opt.ComputeQuantTable(none, 12);
  EXPECT_EQ(opt.m_customTable[5], 1u);
  opt.ComputeQuantTable(none, 0);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(opt.m_customTable[i], JPEG_STD_LUMA[i]);
  opt.m_params.optimizeTable = 0;
  opt.ComputeQuantTable(average, 12);
  // With the option off, the averages that gave 48 here before leave the standard 12.
  EXPECT_EQ(opt.m_customTable[8], 12u);
}

TEST(JpegOptimize, DeblockingShrinksDarkAndBrightBlocksMost) {
  int16_t mid[64], dark[64];
  for (int k = 0; k < 64; ++k) mid[k] = dark[k] = (int16_t)(k % 2 ? -10 : 10);
  // The first coefficient of an 8 x 8 transform is eight times the block's mean, hence 8 * 128.
  mid[0] = 8 * 128;  // mean level 128: nothing changes
  dark[0] = 0;       // mean 0: base 0.5, b = 0.125, t = trunc(sqrt(k) / 2)
  int16_t before[64];
  std::memcpy(before, mid, sizeof before);
  CJpegOptimize::DeblockCoefficients(mid);
  EXPECT_EQ(std::memcmp(before, mid, sizeof mid), 0);
  CJpegOptimize::DeblockCoefficients(dark);
  for (int k = 1; k < 64; ++k) {
    // Coefficients move towards zero by t and keep their sign. At k = 16, t is 2 and 10 becomes 8;
    // at k = 63, t is trunc(3.97) = 3 and -10 becomes -7.
    const int t = (int)(std::sqrt((double)k) * 0.5);
    EXPECT_EQ(dark[k], (k % 2 ? -1 : 1) * (10 - t)) << k;
  }
  int16_t zero[64] = {0, 0, 3};
  CJpegOptimize::DeblockCoefficients(zero);
  EXPECT_EQ(zero[1], 0);
}

TEST(JpegOptimize, PicturesWithoutWholeBlocksAndProgress) {
  SinkScope scope;
  ImageBGRA8 small, src;
  // Both sides are under 8, so there is no whole block to analyse, and the custom table has to
  // fall back to the standard one although optimizeTable is on.
  small.Create(5, 7);
  std::memset(small.data, 90, small.byteSize);
  {
    Optimiser r(&small);
    r.p.deblock = 1;
    r.p.optimizeTable = 1;
    r.p.flags = JPEG_OPTIMIZE_PREVIEW;
    ASSERT_EQ(r.opt.Run(), 1);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(r.opt.m_customTable[i], JPEG_STD_LUMA[i]);
    EXPECT_EQ(r.output.width, 5);
  }
  // The first run posted progress too; its messages would otherwise end up in the list compared
  // below.
  scope.sink.Clear();
  Photo(src, 64, 16);
  {
    Optimiser r(&src);
    r.p.deblock = 1;
    r.p.smoothing = 30;
    ASSERT_EQ(r.opt.Run(), 1);
    std::vector<uint64_t> v;
    for (const PostedMessage& m : scope.sink.Messages()) v.push_back(m.wParam);
    EXPECT_EQ(v, (std::vector<uint64_t>{10, 20, 30, 40, 60, 100}));  // two block rows: 20, 30
  }
  small.Free(), src.Free();
}

TEST(JpegOptimize, SmoothingMixesInTheBlurInsideTheBorder) {
  ImageBGRA8 src, blurred;
  Photo(src, 40, 30, 8);
  // The weights add up to 68, the divisor passed below, so flat areas keep their level.
  const int32_t k[25] = {1, 2, 2, 2, 1, 2, 4, 4, 4, 2, 2, 4, 8, 4, 2, 2, 4, 4, 4, 2, 1, 2, 2, 2, 1};
  blurred.CopyFrom(&src);
  ASSERT_EQ(ConvolutionKernel::ApplyBGRA8({k, 68, 5, 5, 2, 2}, &src, &blurred), 1);
  Optimiser r(&src);
  r.p.smoothing = 25;
  ASSERT_EQ(r.opt.Run(), 1);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x)
      for (int c = 0; c < 4; ++c) {
        // Only a border one pixel wide stays untouched, although the kernel reaches two pixels.
        // Alpha is never smoothed.
        const bool border = x == 0 || y == 0 || x == 39 || y == 29 || c == 3;
        // The division truncates, and the comparison is exact. A source value of 100 with a
        // blurred 120 gives (7500 + 3000) / 100 = 105.
        const int expected =
            border ? src.Pixel(x, y)[c] : (75 * src.Pixel(x, y)[c] + 25 * blurred.Pixel(x, y)[c]) / 100;
        ASSERT_EQ(r.output.Pixel(x, y)[c], expected) << x << "," << y << "," << c;
      }
  src.Free(), blurred.Free();
}

TEST(JpegOptimize, StoredRecordsNeverCarryPictures) {
  JpegOptimizeParams p;
  p.quality = 77;
  p.blockiness = 2;
  p.optimizeTable = 1;
  p.resizeMode = 4;
  p.resizeValue = 123456;
  p.targetMode = 2;
  p.targetKB = 300;
  p.flags = JPEG_OPTIMIZE_WRITE;
  // Eight characters and the terminator at two bytes each make 18.
  std::memcpy(p.path, u"/x/y.jpg", 18);
  ImageBGRA8 a;
  p.source = &a;
  p.output = &a;
  uint8_t bytes[JPEG_OPTIMIZE_PARAMS_BYTES];
  JpegOptimizeParamsToBytes(p, bytes);
  // These 16 bytes are the slots of the two picture pointers. They must be written as zero, since
  // an address means nothing once the record is stored.
  for (int i = 2088; i < 2104; ++i) EXPECT_EQ(bytes[i], 0);
  EXPECT_EQ(GetU32(bytes + 4), 77u);
  EXPECT_EQ(GetU16(bytes + 34), u'/');
  // Whatever a stored record holds in the picture slots, none of it is read back.
  std::memset(bytes + 2088, 0x77, 16);
  JpegOptimizeParams back;
  ASSERT_EQ(JpegOptimizeParamsFromBytes(bytes, sizeof bytes, &back), 1);
  EXPECT_EQ(back.source, nullptr);
  EXPECT_EQ(back.output, nullptr);
  EXPECT_EQ(back.quality, 77);
  EXPECT_EQ(back.resizeValue, 123456);
  EXPECT_EQ(back.targetKB, 300);
  EXPECT_EQ(std::u16string(back.path), u"/x/y.jpg");
  // A run of such a record has no picture to work on and fails cleanly.
  CJpegOptimize opt;
  opt.m_pParams = &back;
  EXPECT_EQ(opt.Run(), 0);
}

// Asks for its own cancel inside the job before running.
class CancelledOptimize : public CJpegOptimize {
 public:
  // The request is made on the thread that runs the job, so the cancel is already pending when the
  // base run starts, whatever the timing.
  int Run() override {
    g_algorithmThread.RequestCancel();
    result = CJpegOptimize::Run();
    return result;
  }
  // Written by the worker and read by the test thread, hence atomic. The -1 differs from both
  // results of Run, so a job that never ran can't pass.
  std::atomic<int> result{-1};
};

TEST(JpegOptimize, CancelledRunEndsWellAndWritesNothing) {
  ThreadScope threads(2);
  ASSERT_EQ(threads.started, 1);
  SinkScope scope;
  ScratchDir dir;
  ImageBGRA8 src, out;
  Photo(src, 64, 64);
  JpegOptimizeParams p;
  p.source = &src;
  p.output = &out;
  p.flags = JPEG_OPTIMIZE_WRITE;
  const std::u16string path = dir / u"c.jpg";
  std::memcpy(p.path, path.data(), path.size() * 2);
  CancelledOptimize job;
  ImageBGRA16 none;
  // The two 16-bit pictures are empty because this job takes its pictures from p. The 9 comes back
  // in the message awaited next.
  ASSERT_EQ(StartAlgorithm(&job, &none, &none, &p, 9), 1);
  ASSERT_TRUE(scope.sink.WaitFor(ALGORITHM_DONE_BASE + 9));
  // The job and its pictures live on this stack, so the worker must be finished with them before
  // they are read and freed. The message alone doesn't show that.
  g_algorithmThread.WaitWhileBusy();
  // A cancelled run counts as a success with 1; the missing file is what shows that it stopped
  // early.
  EXPECT_EQ(job.result.load(), 1);
  EXPECT_TRUE(ReadFile(path).empty());
  src.Free(), out.Free();
}

}  // namespace
