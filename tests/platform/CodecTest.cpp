/*
 * Checks the picture codecs in two ways: generated pictures are encoded and decoded again, and
 * decoders are fed files built byte by byte or written directly with libpng, libtiff, giflib and
 * libjpeg. A Picture is passed to the encoder as a borrowed view, the resulting bytes go to the
 * decoder, and a TestSink supplies the target memory and counts the requests for it. The tests
 * then compare pixels, or look into the encoded bytes for header fields. Shared helpers report
 * failures with EXPECT, so the calling test runs on after one. Tests that need a real file reserve
 * a name with mkstemp and unlink it afterwards.
 */
#include "platform/Codec.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "TiffWarningsScope.h"

using namespace platform;

namespace {

// A tightly packed picture with row 0 at the top. At does no range check, so callers keep x and y
// inside w and h.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // B, G, R, A
  uint8_t* At(int x, int y) { return px.data() + ((size_t)y * w + x) * 4; }
  const uint8_t* At(int x, int y) const { return px.data() + ((size_t)y * w + x) * 4; }
  // The view borrows px, so the Picture must outlive it and px must not be resized while the view
  // is in use.
  CodecPixels View() const {
    CodecPixels v;
    v.data = px.data();
    v.width = w;
    v.height = h;
    v.stride = (size_t)w * 4;
    return v;
  }
};

// Smooth colour ramps with a little noise; alpha a ramp too when asked.
Picture Photo(int w, int h, bool alpha, unsigned seed = 1) {
  Picture p{w, h, std::vector<uint8_t>((size_t)w * h * 4)};
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* o = p.At(x, y);
      // The max avoids a division by zero for a picture one pixel wide. With w = 37 the ramp goes
      // from 0 at x = 0 over 127 at x = 18 to 255 at x = 36.
      o[0] = (uint8_t)(x * 255 / std::max(1, w - 1));
      o[1] = (uint8_t)(y * 255 / std::max(1, h - 1));
      // One random number is drawn per pixel in row order, so a seed and a size always give the
      // same picture. The sum wraps at 256 in larger pictures.
      o[2] = (uint8_t)((x + y) * 3 + rng() % 7);
      o[3] = alpha ? (uint8_t)((x * 7 + y * 13) & 255) : 255;
    }
  return p;
}

// At most 64 colours; alpha either 0 or 255 when asked.
Picture FewColours(int w, int h, bool alpha) {
  Picture p{w, h, std::vector<uint8_t>((size_t)w * h * 4)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* o = p.At(x, y);
      // Blocks of 3 x 2 pixels share a colour number. At (6, 4) it is 2 + 2 = 4, giving blue 16,
      // green 243 and red 148. Different numbers differ in blue, and 255 - 63 * 3 = 66 keeps green
      // from wrapping.
      int c = (x / 3 + y / 2) % 64;
      o[0] = (uint8_t)(c * 4);
      o[1] = (uint8_t)(255 - c * 3);
      o[2] = (uint8_t)((c * 37) & 255);
      // Transparent pixels lie on every fifth diagonal and keep their colour bytes, so a test has
      // to skip those bytes if the format drops them.
      o[3] = alpha && (x + y) % 5 == 0 ? 0 : 255;
    }
  return p;
}

struct TestSink : CodecSink {
  Picture pic;
  int calls = 0;
  uint8_t* Allocate(int32_t w, int32_t h) override {
    // Counted before the size check, so a refused request shows up in calls too.
    ++calls;
    // Tests never need more; a damaged header asking for more is refused here too.
    if ((int64_t)w * h > (1 << 22)) return nullptr;
    pic.w = w;
    pic.h = h;
    // The filler is neither 0 nor 255, so a pixel the decoder forgets to write stands out in tests
    // that expect black, white or an opaque alpha.
    pic.px.assign((size_t)w * h * 4, 0xCD);
    return pic.px.data();
  }
};

// Options other than alpha keep their defaults. A failed encode is reported, and the caller still
// receives whatever out holds.
std::vector<uint8_t> Encode(const Picture& p, int format, bool alpha = false) {
  CodecEncodeOptions opt;
  opt.withAlpha = alpha;
  std::vector<uint8_t> out;
  EXPECT_EQ(CodecEncodeMemory(p.View(), format, opt, &out), 1) << "format " << format;
  return out;
}

int Decode(const std::vector<uint8_t>& bytes, int format, TestSink* sink, int32_t maxSide = 20000) {
  return CodecDecodeMemory(bytes.data(), bytes.size(), format, *sink, maxSide);
}

// Largest difference of any colour byte; alpha compared separately.
int ColourError(const Picture& a, const Picture& b) {
  int worst = 0;
  // Walks the bytes of a, so b must hold at least as many; callers check the decoded size first or
  // use pictures of equal size. The subtraction is done in int and cannot wrap.
  for (size_t i = 0; i < a.px.size(); ++i)
    if (i % 4 != 3) worst = std::max(worst, std::abs(a.px[i] - b.px[i]));
  return worst;
}

const int kAllFormats[] = {kCodecBmp, kCodecGif, kCodecJpeg, kCodecPng, kCodecTiff, kCodecTga, kCodecPcx};

TEST(Codec, EveryFormatRoundTripsItsPixels) {
  struct Case {
    int format;
    bool alpha;      // written with alpha
    bool keepsAlpha; // the format stores it
    int maxError;    // lossy formats
  };
  // GIF has no row here because this picture has 37 * 23 = 851 different colours, far more than a
  // palette of 256 holds. With width 37, a 24-bit BMP row is 111 bytes and needs one byte of
  // padding.
  const Case cases[] = {
      {kCodecBmp, false, false, 0}, {kCodecBmp, true, true, 0},   {kCodecPng, false, false, 0},
      {kCodecPng, true, true, 0},   {kCodecTiff, false, false, 0}, {kCodecTiff, true, true, 0},
      {kCodecTga, false, false, 0}, {kCodecTga, true, true, 0},   {kCodecPcx, false, false, 0},
      {kCodecPcx, true, false, 0},  {kCodecJpeg, false, false, 40}, {kCodecJpeg, true, false, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " alpha " << c.alpha);
    // Odd sizes catch row padding and run-length ends.
    Picture in = Photo(37, 23, c.alpha);
    TestSink sink;
    ASSERT_EQ(Decode(Encode(in, c.format, c.alpha), c.format, &sink), 1);
    ASSERT_EQ(sink.pic.w, 37);
    ASSERT_EQ(sink.pic.h, 23);
    EXPECT_LE(ColourError(in, sink.pic), c.maxError);
    // Alpha must come back exactly even where colour may differ. A format that cannot store it has
    // to deliver 255, not the ramp that was passed in.
    for (int y = 0; y < in.h; ++y)
      for (int x = 0; x < in.w; ++x)
        ASSERT_EQ(sink.pic.At(x, y)[3], c.keepsAlpha ? in.At(x, y)[3] : 255) << x << "," << y;
  }
}

TEST(Codec, LargeBitmapsSplitOverThreadsStayExact) {
  // The 1,080,000 pixels stay below the 4,194,304 that TestSink grants. The input carries an alpha
  // ramp in both rounds, so the round without alpha also shows that the ramp is dropped and read
  // back as 255.
  Picture in = Photo(1200, 900, true, 3);
  for (bool alpha : {false, true}) {
    TestSink sink;
    ASSERT_EQ(Decode(Encode(in, kCodecBmp, alpha), kCodecBmp, &sink), 1);
    for (size_t i = 0; i < in.px.size(); ++i)
      ASSERT_EQ(sink.pic.px[i], i % 4 == 3 && !alpha ? 255 : in.px[i]) << i;
  }
}

TEST(Codec, JpegKeepsItsPictureClose) {
  Picture in = Photo(64, 48, false);
  TestSink sink;
  ASSERT_EQ(Decode(Encode(in, kCodecJpeg), kCodecJpeg, &sink), 1);
  double sum = 0;
  for (size_t i = 0; i < in.px.size(); ++i)
    if (i % 4 != 3) sum += std::abs(in.px[i] - sink.pic.px[i]);
  // Bounds the mean error, where the round-trip test bounds the worst one. Three quarters of the
  // 12288 bytes are colour, so the sum must stay below 9216 * 5 = 46080.
  EXPECT_LT(sum / (in.px.size() * 3 / 4), 5.0);
}

TEST(Codec, GifKeepsFewColoursExactlyAndItsTransparentIndex) {
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha);
    Picture in = FewColours(41, 17, alpha);
    std::vector<uint8_t> gif = Encode(in, kCodecGif, alpha);
    // A transparent index is announced in a graphic control extension.
    const uint8_t gce[] = {0x21, 0xF9, 0x04};
    bool hasGce = std::search(gif.begin(), gif.end(), gce, gce + 3) != gif.end();
    // Checked both ways: an opaque picture must not announce a transparent index either.
    EXPECT_EQ(hasGce, alpha);
    TestSink sink;
    ASSERT_EQ(Decode(gif, kCodecGif, &sink), 1);
    for (int y = 0; y < in.h; ++y)
      for (int x = 0; x < in.w; ++x) {
        const uint8_t* a = in.At(x, y);
        const uint8_t* b = sink.pic.At(x, y);
        ASSERT_EQ(b[3], a[3]) << x << "," << y;
        // A transparent pixel is stored as an index of its own, so its former colour is lost and
        // only its alpha can be compared.
        if (a[3]) {
          ASSERT_EQ(std::memcmp(a, b, 3), 0) << x << "," << y;
        }
      }
  }
}

TEST(Codec, GifReducesManyColoursByMedianCut) {
  Picture in = Photo(200, 150, false);
  TestSink sink;
  ASSERT_EQ(Decode(Encode(in, kCodecGif), kCodecGif, &sink), 1);
  std::vector<uint32_t> colours;
  double sum = 0, uniform = 0;
  for (size_t i = 0; i < in.px.size(); i += 4) {
    const uint8_t* p = sink.pic.px.data() + i;
    // Packs the colour into one integer so that sort and unique below can count the different
    // ones.
    colours.push_back((uint32_t)p[0] | (p[1] << 8) | (p[2] << 16));
    for (int c = 0; c < 3; ++c) {
      sum += std::abs(in.px[i + c] - p[c]);
      // Rounds to the nearest multiple of 51: 100 becomes 125 / 51 * 51 = 102, and 255 stays 255.
      // The error of this fixed palette is the yardstick for the fitted one.
      const int level = (in.px[i + c] + 25) / 51 * 51;  // a fixed 6 x 6 x 6 palette
      uniform += std::abs(in.px[i + c] - level);
    }
  }
  // unique drops only neighbouring duplicates, so the count below would be too high without
  // sorting.
  std::sort(colours.begin(), colours.end());
  const size_t distinct = std::unique(colours.begin(), colours.end()) - colours.begin();
  EXPECT_LE(distinct, 256u);
  EXPECT_GT(distinct, 200u);                        // the palette is put to use
  EXPECT_LT(sum, uniform * 0.6);  // a palette fitted to the picture beats a fixed one
  // Without alpha, semi-transparent pixels stay opaque, and no entry is kept for transparency.
  EXPECT_EQ(sink.pic.At(0, 0)[3], 255);
}

TEST(Codec, SizesOverTheLimitAreRefusedBeforeAllocation) {
  // One pixel over the limit in width only. Being two rows high, the picture is still small enough
  // for TestSink, so a refusal can come only from maxSide.
  Picture wide = Photo(20001, 2, false);
  for (int format : kAllFormats) {
    SCOPED_TRACE(format);
    std::vector<uint8_t> bytes = Encode(wide, format);
    TestSink refused;
    EXPECT_EQ(Decode(bytes, format, &refused, 20000), 0);
    // Zero calls prove that the size was checked before memory was requested. The second decode
    // shows that the limit itself is allowed: 20001 passes with maxSide 20001.
    EXPECT_EQ(refused.calls, 0);
    TestSink accepted;
    EXPECT_EQ(Decode(bytes, format, &accepted, 20001), 1);
    EXPECT_EQ(accepted.pic.w, 20001);
  }
}

TEST(Codec, DamagedFilesFailCleanly) {
  Picture in = Photo(37, 23, true, 7);
  for (int format : kAllFormats) {
    SCOPED_TRACE(format);
    const std::vector<uint8_t> good = Encode(in, format, true);
    // Cut anywhere inside the picture data: always a failure.
    for (double part : {0.0, 0.1, 0.25, 0.5, 0.75, 0.9}) {
      // A part of 0.0 gives an empty vector, so input of length zero is covered as well.
      std::vector<uint8_t> cut(good.begin(), good.begin() + (size_t)(good.size() * part));
      TestSink sink;
      EXPECT_EQ(CodecDecodeMemory(cut.data(), cut.size(), format, sink, 1000), 0) << part;
    }
    // Cut at every length near the start and the end, and flip bits all over: no crash, no
    // over-long read (run under the address sanitizer), and a success is a sane picture.
    std::mt19937 rng(format + 11);
    std::vector<std::vector<uint8_t>> damaged;
    // Each prefix gets a vector of its own length, so the address sanitizer can catch a read just
    // past its end. Lengths 0 to 159 cut through the headers.
    for (size_t n = 0; n < std::min<size_t>(good.size(), 160); ++n)
      damaged.emplace_back(good.begin(), good.begin() + n);
    // The test avoids an unsigned wrap for files shorter than 16 bytes. Losing a few bytes at the
    // very end may still leave a full picture, so these inputs are allowed to succeed.
    for (size_t n = good.size() > 16 ? good.size() - 16 : 0; n < good.size(); ++n)
      damaged.emplace_back(good.begin(), good.begin() + n);
    for (int i = 0; i < 600; ++i) {
      std::vector<uint8_t> b = good;
      // The first 200 rounds step through the leading bytes one at a time, where header fields
      // sit; the later ones hit random places. The seed depends on the format alone, so a failing
      // input comes up again on the next run.
      const size_t at = i < 200 ? (size_t)i % b.size() : rng() % b.size();
      // The shift picks one of eight bits, so the XOR always changes the byte. Every third round
      // also overwrites a byte with a random value, which can alter several bits at once.
      b[at] ^= (uint8_t)(1u << (rng() % 8));
      if (i % 3 == 0) b[rng() % b.size()] = (uint8_t)rng();
      damaged.push_back(std::move(b));
    }
    for (const auto& b : damaged) {
      TestSink sink;
      const int r = CodecDecodeMemory(b.data(), b.size(), format, sink, 1000);
      // A second Allocate would replace the buffer while the decoder may still hold the first
      // pointer, so one call per decode is the most a sink accepts, even for damaged input.
      ASSERT_LE(sink.calls, 1);
      if (r) {
        ASSERT_EQ(sink.calls, 1);
        ASSERT_FALSE(sink.pic.px.empty());
        ASSERT_LE(sink.pic.w, 1000);
        ASSERT_LE(sink.pic.h, 1000);
      }
    }
  }
}

TEST(Codec, UnknownFormatIdsAndEmptyInputFail) {
  Picture in = Photo(4, 4, false);
  std::vector<uint8_t> out;
  EXPECT_EQ(CodecEncodeMemory(in.View(), 4, CodecEncodeOptions{}, &out), 0);
  EXPECT_EQ(CodecEncodeMemory(CodecPixels{}, kCodecPng, CodecEncodeOptions{}, &out), 0);
  std::vector<uint8_t> png = Encode(in, kCodecPng);
  // One sink serves both decodes, so the final check on calls shows that neither got as far as
  // asking for memory.
  TestSink sink;
  EXPECT_EQ(Decode(png, 4, &sink), 0);
  EXPECT_EQ(Decode(png, kCodecJpeg, &sink), 0);  // the id decides, not the content
  EXPECT_EQ(sink.calls, 0);
}

TEST(Codec, DetectsFormatsBySignature) {
  Picture in = Photo(5, 5, false);
  for (int format : {kCodecBmp, kCodecGif, kCodecJpeg, kCodecPng, kCodecTiff}) {
    std::vector<uint8_t> b = Encode(in, format);
    EXPECT_EQ(CodecDetectFormat(b.data(), b.size()), format);
  }
  // These two report -1 even for well-formed files, so a caller has to learn their format id in
  // another way.
  for (int format : {kCodecTga, kCodecPcx}) {
    std::vector<uint8_t> b = Encode(in, format);
    EXPECT_EQ(CodecDetectFormat(b.data(), b.size()), -1);
  }
}

// ---- pictures written by other writers ----

Picture DecodeOk(const std::vector<uint8_t>& bytes, int format) {
  TestSink sink;
  EXPECT_EQ(Decode(bytes, format, &sink), 1);
  return sink.pic;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> b;
  for (int x : v) b.push_back((uint8_t)x);
  return b;
}

// Stores the low byte first and overwrites in place, so b must already reach past at + 1. For
// instance, 0x0107 is stored as 07 01.
void Le16(std::vector<uint8_t>& b, size_t at, int v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}
void Le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}

// Builds a 14-byte file header and a 40-byte info header, then extra, which is a palette or bit
// masks, then the rows exactly as given. The caller supplies row padding and order.
std::vector<uint8_t> BmpFile(int w, int h, int bpp, uint32_t compression, const std::vector<uint8_t>& extra,
                             const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f(54, 0);
  f[0] = 'B';
  f[1] = 'M';
  // Pixel data starts after the palette or masks. With two palette entries of 4 bytes the offset
  // is 54 + 8 = 62.
  Le32(f, 10, (uint32_t)(54 + extra.size()));
  Le32(f, 14, 40);
  Le32(f, 18, (uint32_t)w);
  // A negative height survives the cast as two's complement: -2 is stored as FE FF FF FF and marks
  // rows stored from the top.
  Le32(f, 22, (uint32_t)h);
  Le16(f, 26, 1);
  Le16(f, 28, bpp);
  Le32(f, 30, compression);
  f.insert(f.end(), extra.begin(), extra.end());
  f.insert(f.end(), data.begin(), data.end());
  // The file size is known only once both blocks are appended, so this field is filled in last.
  Le32(f, 2, (uint32_t)f.size());
  return f;
}

TEST(CodecBmp, ReadsPaletteRunLengthBitFieldAndTopDownFiles) {
  const std::vector<uint8_t> pal2 = Bytes({0, 0, 0, 0, 255, 255, 255, 0});
  {  // 1 bit, 3 x 2, bottom-up: bottom row 101, top row 010
    // 0xA0 is 1010 0000, whose first three bits are the pixels 1, 0, 1. Each row is padded to 4
    // bytes, and the first one stored ends up as y = 1.
    Picture p = DecodeOk(BmpFile(3, 2, 1, 0, pal2, Bytes({0xA0, 0, 0, 0, 0x40, 0, 0, 0})), kCodecBmp);
    ASSERT_EQ(p.w, 3);
    EXPECT_EQ(p.At(0, 0)[0], 0);
    EXPECT_EQ(p.At(1, 0)[0], 255);
    EXPECT_EQ(p.At(0, 1)[0], 255);
    EXPECT_EQ(p.At(1, 1)[0], 0);
    EXPECT_EQ(p.At(2, 1)[3], 255);
  }
  {  // RLE8, 4 x 2: bottom row = run of 3 x index 1 then literal index 2; top row via delta
    std::vector<uint8_t> pal(256 * 4, 0);
    pal[4 + 2] = 200;  // index 1: red 200
    pal[8 + 1] = 100;  // index 2: green 100
    // Compression 1 stores pairs of count and index. Here three pixels of index 1 and one of index
    // 2 fill the bottom row, 0 0 ends it, a run of four pixels of index 2 fills the top row, and 0
    // 1 ends the picture.
    std::vector<uint8_t> f = BmpFile(4, 2, 8, 1, pal,
                                     Bytes({3, 1, 1, 2, 0, 0,   // row 0, end of line
                                            4, 2, 0, 1}));      // row 1, end of picture
    // Offset 46 holds the number of palette entries in use, matching the 256 entries built above.
    Le32(f, 46, 256);
    Picture p = DecodeOk(f, kCodecBmp);
    ASSERT_EQ(p.h, 2);
    EXPECT_EQ(p.At(0, 1)[2], 200);
    EXPECT_EQ(p.At(2, 1)[2], 200);
    EXPECT_EQ(p.At(3, 1)[1], 100);
    EXPECT_EQ(p.At(0, 0)[1], 100);
    // A run-length file that stops early is damaged.
    f.resize(f.size() - 4);
    // The four bytes removed are the whole run of the top row and the end marker, so the data
    // stops cleanly after a finished row and must still be refused.
    TestSink sink;
    EXPECT_EQ(Decode(f, kCodecBmp, &sink), 0);
  }
  {  // 16 bits 5-6-5 with bit fields, 2 x 1
    // The masks are 0xF800 for red, 0x07E0 for green and 0x001F for blue, low byte first. The two
    // pixels equal the red and green masks, so 5-bit 31 and 6-bit 63 must both widen to 255.
    std::vector<uint8_t> masks = Bytes({0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0});
    Picture p = DecodeOk(BmpFile(2, 1, 16, 3, masks, Bytes({0x00, 0xF8, 0xE0, 0x07})), kCodecBmp);
    EXPECT_EQ(p.At(0, 0)[2], 255);
    EXPECT_EQ(p.At(0, 0)[1], 0);
    EXPECT_EQ(p.At(1, 0)[1], 255);
    EXPECT_EQ(p.At(1, 0)[2], 0);
  }
  {  // 24 bits stored top-down (negative height), 1 x 2
    // Each row is 3 bytes of pixel and 1 of padding. Read in the usual bottom-up order, the two
    // rows would come out swapped.
    Picture p = DecodeOk(BmpFile(1, -2, 24, 0, {}, Bytes({1, 2, 3, 0, 4, 5, 6, 0})), kCodecBmp);
    EXPECT_EQ(p.At(0, 0)[0], 1);
    EXPECT_EQ(p.At(0, 1)[2], 6);
  }
  {  // 32 bits whose fourth byte is 0 everywhere is opaque
    // A picture that is fully transparent by its fourth byte is taken as one whose writer left
    // that byte unused.
    Picture p = DecodeOk(BmpFile(1, 1, 32, 0, {}, Bytes({9, 8, 7, 0})), kCodecBmp);
    EXPECT_EQ(p.At(0, 0)[3], 255);
  }
}

TEST(CodecTga, ReadsRunLengthTopLeftAndColourMappedFiles) {
  {  // type 10, 24 bits, 3 x 2, origin top left; one run of 4 then 2 raw pixels
    std::vector<uint8_t> f(18, 0);
    f[2] = 10;
    Le16(f, 12, 3);
    Le16(f, 14, 2);
    f[16] = 24;
    f[17] = 0x20;
    // 0x83 has the top bit set, so it is a run of 3 + 1 = 4 pixels; 0x01 announces 1 + 1 = 2
    // pixels stored one by one. Together they fill the 3 x 2 picture.
    for (int v : {0x83, 10, 20, 30, 0x01, 1, 2, 3, 4, 5, 6}) f.push_back((uint8_t)v);
    Picture p = DecodeOk(f, kCodecTga);
    EXPECT_EQ(p.At(0, 0)[0], 10);
    EXPECT_EQ(p.At(0, 1)[2], 30);  // the run crosses the row end
    EXPECT_EQ(p.At(1, 1)[0], 1);
    EXPECT_EQ(p.At(2, 1)[2], 6);
  }
  {  // type 1, 8-bit indices into a 24-bit map starting at 5, 2 x 1, origin bottom left
    std::vector<uint8_t> f(18, 0);
    f[1] = 1;
    f[2] = 1;
    // The map starts at index 5 and has 2 entries, so index 5 means 50, 60, 70 and index 6 means
    // 80, 90, 100 in blue, green, red order.
    Le16(f, 3, 5);
    Le16(f, 5, 2);
    f[7] = 24;
    Le16(f, 12, 2);
    Le16(f, 14, 1);
    f[16] = 8;
    for (int v : {50, 60, 70, 80, 90, 100, 6, 5}) f.push_back((uint8_t)v);
    Picture p = DecodeOk(f, kCodecTga);
    // The first pixel has index 6, which is the second map entry after taking off the start of 5.
    // A decoder ignoring the start would look past the map.
    EXPECT_EQ(p.At(0, 0)[0], 80);
    EXPECT_EQ(p.At(1, 0)[2], 70);
  }
}

TEST(CodecPcx, ReadsPaletteFiles) {
  // 8 bits, one plane, 2 x 2, a run of 3 x index 1 then literal index 2 (bytes per line 2).
  std::vector<uint8_t> f(128, 0);
  f[0] = 0x0A;
  f[1] = 5;
  f[2] = 1;
  f[3] = 8;
  // Offsets 8 and 10 hold the last column and row, not the size. With the first ones at 0, the
  // width is 1 - 0 + 1 = 2.
  Le16(f, 8, 1);
  Le16(f, 10, 1);
  f[65] = 1;
  Le16(f, 66, 2);
  // 0xC3 has its two top bits set, so its low six bits give a run of 3. The run covers the first
  // row and the first pixel of the second, and the plain byte 2 is the last pixel.
  for (int v : {0xC3, 1, 2}) f.push_back((uint8_t)v);
  // The byte 0x0C marks the palette that follows, which sits in the last 769 bytes of the file
  // together with the marker.
  f.push_back(0x0C);
  std::vector<uint8_t> pal(768, 0);
  // The palette is in red, green, blue order at three bytes per index, while decoded pixels are
  // blue first; hence red is read back from byte 2.
  pal[3] = 11;   // index 1 red
  pal[7] = 22;   // index 2 green
  f.insert(f.end(), pal.begin(), pal.end());
  Picture p = DecodeOk(f, kCodecPcx);
  ASSERT_EQ(p.w, 2);
  EXPECT_EQ(p.At(1, 0)[2], 11);
  EXPECT_EQ(p.At(0, 1)[2], 11);
  EXPECT_EQ(p.At(1, 1)[1], 22);
}

std::vector<uint8_t> ReadFileBytes(const char* path) {
  std::vector<uint8_t> b;
  FILE* f = fopen(path, "rb");
  if (!f) return b;
  // An int, so that the byte 0xFF stays different from EOF.
  int c;
  while ((c = fgetc(f)) != EOF) b.push_back((uint8_t)c);
  fclose(f);
  return b;
}

TEST(CodecPng, PaletteTransparencyAndSixteenBitGrey) {
  char path[] = "/tmp/qvpngXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // mkstemp is used just to reserve a unique name; the writer below opens the path again by itself
  // and truncates it on each call.
  close(fd);
  auto write = [&](int colorType, int depth, auto fill) {
    FILE* f = fopen(path, "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    // With Adam7, the three pixels of this single row land in three different passes, so the
    // decoder must merge passes to get them all.
    png_set_IHDR(png, info, 3, 1, depth, colorType, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    fill(png, info);
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return ReadFileBytes(path);
  };
  std::vector<uint8_t> pal = write(PNG_COLOR_TYPE_PALETTE, 8, [](png_structp png, png_infop info) {
    png_color colours[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // Two alpha values serve three colours. An index without one is opaque, which the check on the
    // third pixel relies on.
    png_byte trans[2] = {255, 0};  // index 1 is transparent
    png_set_PLTE(png, info, colours, 3);
    png_set_tRNS(png, info, trans, 2, nullptr);
    png_write_info(png, info);
    png_byte row[3] = {0, 1, 2};
    png_bytep rows[1] = {row};
    png_write_image(png, rows);
    png_write_end(png, info);
  });
  Picture p = DecodeOk(pal, kCodecPng);
  EXPECT_EQ(p.At(0, 0)[2], 255);
  EXPECT_EQ(p.At(0, 0)[3], 255);
  EXPECT_EQ(p.At(1, 0)[3], 0);
  EXPECT_EQ(p.At(2, 0)[0], 255);
  EXPECT_EQ(p.At(2, 0)[3], 255);

  std::vector<uint8_t> grey = write(PNG_COLOR_TYPE_GRAY, 16, [](png_structp png, png_infop info) {
    png_write_info(png, info);
    // PNG stores 16-bit samples with the high byte first, so the greys are 0xFFFF, 0x8000 and 0,
    // expected as 255, 128 and 0 in 8 bits.
    png_byte row[6] = {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00};
    png_bytep rows[1] = {row};
    png_write_image(png, rows);
    png_write_end(png, info);
  });
  p = DecodeOk(grey, kCodecPng);
  EXPECT_EQ(p.At(0, 0)[0], 255);
  EXPECT_EQ(p.At(1, 0)[1], 128);
  EXPECT_EQ(p.At(2, 0)[2], 0);
  EXPECT_EQ(p.At(1, 0)[3], 255);
  unlink(path);
}

TEST(CodecTiff, ReadsLayoutsBeyondPlainRgb) {
  char path[] = "/tmp/qvtifXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  TiffWarningsScope quiet;
  struct Layout {
    const char* name;
    int spp, photometric;
    bool tiled;
    uint16_t extra;  // 0 none
  };
  const Layout layouts[] = {{"grey", 1, PHOTOMETRIC_MINISBLACK, false, 0},
                            {"tiled rgb", 3, PHOTOMETRIC_RGB, true, 0},
                            {"associated alpha", 4, PHOTOMETRIC_RGB, false, EXTRASAMPLE_ASSOCALPHA}};
  const int w = 20, h = 18;
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    TIFF* t = TIFFOpen(path, "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (l.extra) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &l.extra);
    // Pixel (x, y): value 10 * x + y in every colour sample; alpha 128 premultiplied.
    auto sample = [&](int x, int y, int s) -> uint8_t {
      // With associated alpha the colours are stored multiplied by alpha: 100 becomes (100 * 128 +
      // 127) / 255 = 50. The largest value, 190 + 17 = 207, fits a byte.
      if (l.extra && s == 3) return 128;
      uint8_t v = (uint8_t)(10 * x + y);
      return l.extra ? (uint8_t)((v * 128 + 127) / 255) : v;
    };
    if (l.tiled) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
      TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
      std::vector<uint8_t> tile(16 * 16 * l.spp);
      // A 20 x 18 picture needs 2 x 2 tiles of 16 x 16, and TIFF stores tiles in full. Positions
      // beyond the edge repeat the last column or row, and the size check later shows that they
      // are cut off.
      for (int ty = 0; ty < h; ty += 16)
        for (int tx = 0; tx < w; tx += 16) {
          for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
              for (int s = 0; s < l.spp; ++s)
                tile[(y * 16 + x) * l.spp + s] = sample(std::min(tx + x, w - 1), std::min(ty + y, h - 1), s);
          TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
        }
    } else {
      std::vector<uint8_t> row(w * l.spp);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
          for (int s = 0; s < l.spp; ++s) row[x * l.spp + s] = sample(x, y, s);
        TIFFWriteScanline(t, row.data(), y, 0);
      }
    }
    // Closing writes the directory and flushes the file, so it has to happen before the bytes are
    // read back.
    TIFFClose(t);
    Picture p = DecodeOk(ReadFileBytes(path), kCodecTiff);
    ASSERT_EQ(p.w, w);
    ASSERT_EQ(p.h, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* o = p.At(x, y);
        const int v = 10 * x + y;
        // Dividing by alpha again cannot restore what rounding lost: 50 * 255 / 128 is about 99.6
        // for an original 100. Layouts without alpha must match exactly.
        ASSERT_NEAR(o[0], v, l.extra ? 1 : 0) << x << "," << y;
        ASSERT_EQ(o[0], o[2]);
        ASSERT_EQ(o[3], l.extra ? 128 : 255);
      }
  }
  unlink(path);
}

TEST(CodecGif, ReadsInterlacedFramesInsideALargerScreen) {
  // A 4 x 11 interlaced frame at (1, 2) on a 6 x 14 screen; row y of the frame has index y.
  std::vector<uint8_t> out;
  int err = 0;
  // giflib hands each chunk to the callback, which appends it to out through UserData and returns
  // n to report that everything was written.
  GifFileType* gif = EGifOpen(&out, [](GifFileType* g, const GifByteType* d, int n) {
    auto* v = static_cast<std::vector<uint8_t>*>(g->UserData);
    v->insert(v->end(), d, d + n);
    return n;
  }, &err);
  ASSERT_NE(gif, nullptr);
  GifColorType colours[16];
  // Red is ten times the index and blue is 200 minus it, so a decoded pixel reveals which frame
  // row it came from.
  for (int i = 0; i < 16; ++i) colours[i] = {(GifByteType)(i * 10), (GifByteType)(i * 5), (GifByteType)(200 - i)};
  ColorMapObject* map = GifMakeMapObject(16, colours);
  // Background index 15 has red 150, the value expected outside the frame.
  ASSERT_EQ(EGifPutScreenDesc(gif, 6, 14, 8, 15, map), GIF_OK);
  ASSERT_EQ(EGifPutImageDesc(gif, 1, 2, 4, 11, true, nullptr), GIF_OK);
  // Interlaced rows must be written pass by pass: 0, 8, then 4, then 2, 6, 10, then 1, 3, 5, 7, 9.
  // Each line carries its real row number, so a wrongly placed row shows.
  static const int kPassStart[4] = {0, 4, 2, 1}, kPassStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = kPassStart[pass]; y < 11; y += kPassStep[pass]) {
      GifPixelType line[4] = {(GifPixelType)y, (GifPixelType)y, (GifPixelType)y, (GifPixelType)y};
      ASSERT_EQ(EGifPutLine(gif, line, 4), GIF_OK);
    }
  // Closing writes the trailer, so out is complete only after this call.
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  Picture p = DecodeOk(out, kCodecGif);
  ASSERT_EQ(p.w, 6);
  ASSERT_EQ(p.h, 14);
  for (int y = 0; y < 11; ++y) {
    // The frame sits at (1, 2), so frame row y is screen row y + 2, and columns 2 and 4 lie within
    // its columns 1 to 4.
    EXPECT_EQ(p.At(2, y + 2)[2], y * 10) << y;
    EXPECT_EQ(p.At(4, y + 2)[0], 200 - y) << y;
  }
  // Outside the frame: the background colour, opaque.
  EXPECT_EQ(p.At(0, 0)[2], 150);
  EXPECT_EQ(p.At(5, 13)[3], 255);
}

TEST(Codec, WritersStore72Dpi) {
  Picture in = Photo(6, 4, false);
  std::vector<uint8_t> bmp = Encode(in, kCodecBmp), pcx = Encode(in, kCodecPcx), png = Encode(in, kCodecPng);
  // BMP counts pixels per metre: 72 / 0.0254 is 2834.6, rounded to 2835. PCX stores 72 directly.
  EXPECT_EQ(bmp[38] | (bmp[39] << 8), 2835);
  EXPECT_EQ(bmp[42] | (bmp[43] << 8), 2835);
  EXPECT_EQ(pcx[12] | (pcx[13] << 8), 72);
  EXPECT_EQ(pcx[14] | (pcx[15] << 8), 72);
  // The chunk name followed by its data: 0x0B13 is 2835 for both axes, and the unit 1 means metre.
  const uint8_t phys[] = {'p', 'H', 'Y', 's', 0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1};
  EXPECT_NE(std::search(png.begin(), png.end(), phys, phys + sizeof phys), png.end());
  std::vector<uint8_t> tif = Encode(in, kCodecTiff);
  char path[] = "/tmp/qvdpiXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, tif.data(), tif.size()), (ssize_t)tif.size());
  close(fd);
  TIFF* t = TIFFOpen(path, "r");
  ASSERT_NE(t, nullptr);
  // Starting from zero makes a missing tag fail the checks instead of leaving a random value.
  float xres = 0, yres = 0;
  uint16_t unit = 0;
  TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
  TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
  TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
  TIFFClose(t);
  unlink(path);
  EXPECT_EQ(xres, 72.0f);
  EXPECT_EQ(yres, 72.0f);
  EXPECT_EQ(unit, RESUNIT_INCH);
}

// ---- JPEG options ----

struct JpegFacts {
  int quant0[64], quant1[64];
  int hSamp[3], vSamp[3];
  int densityUnit, xDensity;
  int components;
};

// Reads just the header, which is enough for the tables, sampling factors and density. The
// standard libjpeg error handler ends the process on a fatal error, so b should be a finished
// JPEG.
JpegFacts ReadJpegFacts(const std::vector<uint8_t>& b) {
  JpegFacts f{};
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, b.data(), b.size());
  jpeg_read_header(&cinfo, TRUE);
  for (int i = 0; i < 64; ++i) {
    f.quant0[i] = cinfo.quant_tbl_ptrs[0]->quantval[i];
    // -1 cannot be a table entry, so a missing second table makes the comparison fail.
    f.quant1[i] = cinfo.quant_tbl_ptrs[1] ? cinfo.quant_tbl_ptrs[1]->quantval[i] : -1;
  }
  f.components = cinfo.num_components;
  for (int c = 0; c < cinfo.num_components && c < 3; ++c) {
    f.hSamp[c] = cinfo.comp_info[c].h_samp_factor;
    f.vSamp[c] = cinfo.comp_info[c].v_samp_factor;
  }
  f.densityUnit = cinfo.density_unit;
  f.xDensity = cinfo.X_density;
  jpeg_destroy_decompress(&cinfo);
  return f;
}

// The example tables of the JPEG standard, natural order.
const int kStdLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                          14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                          18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                          49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int kStdChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                            24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                            99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                            99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

int Scaled(int base, int quality) {
  // libjpeg's quality rule. Quality 95 gives scale 10, turning 16 into (160 + 50) / 100 = 2;
  // quality 100 gives scale 0, lifted to 1 by the clamp; quality 2 gives 2500, and 16 becomes 400,
  // cut to 255. Quality must not be 0.
  const long scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  long v = (base * scale + 50) / 100;
  return (int)std::clamp(v, 1L, 255L);
}

TEST(CodecJpeg, QualitySubsamplingCustomTableAndDensity) {
  Picture in = Photo(32, 32, false);
  uint32_t custom[64];
  // Entries run from 3 to 192 and differ from each other, so a table stored in the wrong order
  // would be noticed.
  for (int i = 0; i < 64; ++i) custom[i] = (uint32_t)(i + 1) * 3;
  struct Case {
    int quality;
    bool subsample;
    const uint32_t* table;
  };
  for (const Case& c : {Case{95, false, nullptr}, Case{100, true, nullptr}, Case{2, true, nullptr},
                        Case{75, true, nullptr}, Case{40, false, custom}}) {
    SCOPED_TRACE(c.quality);
    CodecEncodeOptions opt;
    opt.jpegQuality = c.quality;
    opt.jpegSubsample = c.subsample;
    opt.jpegLumaTable = c.table;
    std::vector<uint8_t> out;
    ASSERT_EQ(CodecEncodeMemory(in.View(), kCodecJpeg, opt, &out), 1);
    JpegFacts f = ReadJpegFacts(out);
    ASSERT_EQ(f.components, 3);
    for (int i = 0; i < 64; ++i) {
      // A custom table is scaled by quality as well: at 40 the scale is 125, and 3 becomes (375 +
      // 50) / 100 = 4. It replaces the luma table only, so chroma is checked against the standard
      // one.
      ASSERT_EQ(f.quant0[i], Scaled(c.table ? (int)c.table[i] : kStdLuma[i], c.quality)) << i;
      ASSERT_EQ(f.quant1[i], Scaled(kStdChroma[i], c.quality)) << i;
    }
    // Luma factors of 2 beside chroma factors of 1 mean that chroma has half the width and height.
    EXPECT_EQ(f.hSamp[0], c.subsample ? 2 : 1);
    EXPECT_EQ(f.vSamp[0], c.subsample ? 2 : 1);
    EXPECT_EQ(f.hSamp[1], 1);
    EXPECT_EQ(f.densityUnit, 1);
    EXPECT_EQ(f.xDensity, 72);
  }
}

TEST(CodecJpeg, GreyAndAdobeCmykDecodeToColour) {
  auto encode = [](J_COLOR_SPACE space, int comps, const std::vector<uint8_t>& px, int w) {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = w;
    c.image_height = 8;
    c.input_components = comps;
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < 8) {
      // The same row is written eight times, so px needs to hold a single row of w * comps bytes.
      JSAMPROW row = const_cast<JSAMPROW>(px.data());
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // jpeg_mem_dest allocated buf with malloc, so its content is copied out and the buffer freed
    // by hand.
    std::vector<uint8_t> out(buf, buf + size);
    free(buf);
    return out;
  };
  std::vector<uint8_t> grey(16, 0);
  // The step lies at x = 8, on the border of two 8 x 8 blocks. Each block is flat, which allows
  // the narrow tolerance of 2.
  for (int x = 0; x < 16; ++x) grey[x] = x < 8 ? 40 : 200;
  Picture g = DecodeOk(encode(JCS_GRAYSCALE, 1, grey, 16), kCodecJpeg);
  EXPECT_NEAR(g.At(2, 3)[0], 40, 2);
  EXPECT_EQ(g.At(2, 3)[0], g.At(2, 3)[2]);
  EXPECT_NEAR(g.At(13, 3)[1], 200, 2);
  EXPECT_EQ(g.At(13, 3)[3], 255);
  // Adobe CMYK stores inverted inks: red is C 255, M 0, Y 0, K 255 there.
  const uint8_t red[4] = {255, 0, 0, 255}, half[4] = {255, 255, 255, 128};
  std::vector<uint8_t> cmyk;
  for (int x = 0; x < 16; ++x) cmyk.insert(cmyk.end(), x < 8 ? red : half, (x < 8 ? red : half) + 4);
  Picture c = DecodeOk(encode(JCS_CMYK, 4, cmyk, 16), kCodecJpeg);
  EXPECT_NEAR(c.At(1, 1)[2], 255, 3);
  EXPECT_NEAR(c.At(1, 1)[1], 0, 3);
  EXPECT_NEAR(c.At(1, 1)[0], 0, 3);
  EXPECT_NEAR(c.At(14, 1)[1], 128, 3);
}

TEST(CodecJpeg, ManyScanProgressiveFilesAreRefused) {
  // A progressive file whose last scan is repeated far beyond what any real picture holds.
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = 16;
  c.image_height = 16;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(16);
  for (int x = 0; x < 16; ++x) row[x] = (uint8_t)(x * 16);
  while (c.next_scanline < 16) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> file(buf, buf + size);
  free(buf);
  // Finds the last start-of-scan marker. Inside compressed data a 0xFF byte is followed by a zero
  // or a restart marker, so FF DA cannot occur there by chance.
  size_t lastScan = 0;
  for (size_t i = 0; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xDA) lastScan = i;
  ASSERT_GT(lastScan, 0u);
  TestSink sink;
  // The untouched file must decode first, so that the refusal below can be put down to the
  // repeated scans.
  ASSERT_EQ(Decode(file, kCodecJpeg, &sink), 1);
  // Runs from the scan marker up to the two-byte end marker. Tables defined before the scan stay
  // in force, so the copies can follow one another without them.
  std::vector<uint8_t> scan(file.begin() + lastScan, file.end() - 2);
  std::vector<uint8_t> crafted(file.begin(), file.end() - 2);
  for (int i = 0; i < 1200; ++i) crafted.insert(crafted.end(), scan.begin(), scan.end());
  // The end marker left out above is put back, so the file is complete and is not refused for
  // being cut short.
  crafted.push_back(0xFF);
  crafted.push_back(0xD9);
  EXPECT_EQ(Decode(crafted, kCodecJpeg, &sink), 0);
}

}  // namespace
