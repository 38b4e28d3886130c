/*
 * Tests raw camera file support with DNG files it writes itself, so the right answer for a pixel
 * is known. The usual picture is four flat quadrants in different colours: a wrong turn or
 * mirroring shows as swapped quadrants, and pixels well inside a quadrant hardly depend on
 * demosaicing. Three routes start from a path: the full decode to 16-bit BGRA, the embedded
 * preview and the header info. The pixel copy and the bitmap preview loader are also called
 * directly on small buffers. Failed calls must leave their outputs alone, and RawDecodeLock must
 * keep two loader threads apart.
 */
#include "core/RawDecode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DngWriter.h"
#include "core/ImageCodec.h"
#include "platform/Codec.h"
#include "platform/File.h"
#include "platform/ScratchDir.h"
#include "platform/Text.h"

namespace {

using Rgb = std::array<uint16_t, 3>;

// Four flat quadrants: top-left, top-right, bottom-left, bottom-right.
constexpr Rgb kQuadrants[4] = {{20000, 8000, 4000}, {4000, 16000, 6000}, {5000, 6000, 24000}, {12000, 12000, 12000}};
// Indices into kQuadrants, in the order of the formula bottom * 2 + right that the picture
// builders use.
enum { TL, TR, BL, BR };

std::vector<Rgb> QuadrantPicture(int w, int h) {
  std::vector<Rgb> px((size_t)w * h);
  // For 64 x 48, pixel (40, 30) is right of column 32 and below row 24, so its index is 1 * 2 + 1
  // = 3, bottom-right.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[(size_t)y * w + x] = kQuadrants[(y >= h / 2) * 2 + (x >= w / 2)];
  return px;
}

// The orientation is only recorded in the file while the samples stay unturned, so turning them is
// left to the code under test. 1 means already upright.
DngPicture QuadrantDng(DngPicture::Layout layout, int w, int h, uint16_t orientation = 1) {
  DngPicture p;
  p.layout = layout;
  p.width = w;
  p.height = h;
  p.orientation = orientation;
  p.samples = SamplesFromRgb(layout, w, h, QuadrantPicture(w, h));
  return p;
}

std::u16string Write(const ScratchDir& dir, const std::u16string& name, const DngPicture& p) {
  const std::u16string path = dir / name;
  // placeholder
  EXPECT_TRUE(WriteDng(platform::ToUtf8(path), p));
  return path;
}

// The developed value of a written colour, B, G, R.
std::array<double, 3> ExpectedBgr(const Rgb& written) {
  // The conversion works in R, G, B order; the result is reversed to match the channel order of
  // the image.
  const auto a = SrgbToAdobe({(double)written[0], (double)written[1], (double)written[2]});
  return {a[2], a[1], a[0]};
}

// Colours may differ by the tolerance, but alpha must be exact, since it is filled in and not
// developed.
void ExpectPixel(const ImageBGRA16& img, int x, int y, const Rgb& written, double tolerance) {
  const uint16_t* p = img.Pixel(x, y);
  const auto e = ExpectedBgr(written);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], e[c], tolerance) << "channel " << c << " at " << x << "," << y;
  EXPECT_EQ(p[3], 0xFFFF);
}

// R, G, B of the four quadrants.
const uint8_t kQuadrantColours[4][3] = {{220, 30, 30}, {30, 200, 40}, {40, 40, 210}, {230, 230, 230}};

// A picture with four flat quadrants as an 8-bit image.
void QuadrantBgra8(ImageBGRA8* img, int w, int h) {
  // A failed ASSERT leaves only this helper, not the test that called it. It also needs a void
  // function, which is why the picture comes back through a pointer.
  ASSERT_EQ(img->Create(w, h), 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* c = kQuadrantColours[(y >= h / 2) * 2 + (x >= w / 2)];
      uint8_t* p = img->Pixel(x, y);
      p[0] = c[2];
      p[1] = c[1];
      p[2] = c[0];
      p[3] = 255;
    }
}

// Quadrant index seen at the centre of each upright quadrant of a decoded 8-bit preview.
std::array<int, 4> QuadrantsOf(const ImageBGRA8& img) {
  std::array<int, 4> seen{};
  for (int q = 0; q < 4; ++q) {
    // Samples the quarter points, for 48 x 32 at x = 12 or 36 and y = 8 or 24, well away from the
    // edges where JPEG mixes the colours.
    const int x = (q % 2) ? img.width * 3 / 4 : img.width / 4, y = (q / 2) ? img.height * 3 / 4 : img.height / 4;
    const uint8_t* p = img.Pixel(x, y);
    // Stays -1 when no colour is within 20 in all three channels. Two different quadrant colours
    // are at least 160 apart in some channel, so no more than one k can match.
    seen[q] = -1;
    for (int k = 0; k < 4; ++k)
      if (std::abs(p[2] - kQuadrantColours[k][0]) < 20 && std::abs(p[1] - kQuadrantColours[k][1]) < 20 &&
          std::abs(p[0] - kQuadrantColours[k][2]) < 20)
        seen[q] = k;
  }
  return seen;
}

TEST(RawFileName, TakesTheFifteenDecodableExtensionsByTheLastDot) {
  for (const char* ext : {"nef", "cr2", "crw", "orf", "mrw", "raf", "pef", "dcr", "srf", "erf", "dng", "raw", "arw",
                          "rw2", "srw"}) {
    const std::string lower = std::string("/p/x.") + ext;
    std::string upper = lower;
    // toupper is undefined for negative values, which a plain char may have, hence the cast.
    for (char& c : upper) c = (char)toupper((unsigned char)c);
    EXPECT_EQ(IsRawFileName(lower.c_str()), 1) << lower;
    EXPECT_EQ(IsRawFileName(upper.c_str()), 1) << upper;
  }
  // Near misses: extensions outside the list, no dot at all, a dot in a folder name, a further
  // extension behind the raw one, a trailing space and an empty extension.
  for (const char* path : {"x.nrw", "x.rw1", "x.ptx", "x.sr2", "x.bay", "x.jpg", "dng", "/a.dng/x", "x.dng.bak",
                           "x.dng ", "x."}) {
    EXPECT_EQ(IsRawFileName(path), 0) << path;
  }
  EXPECT_EQ(IsRawFileName("x.Cr2"), 1);
  EXPECT_EQ(IsRawFileName(nullptr), 0);
}

TEST(RawPixels, LibraryChannelsBecomeBgraOpaque) {
  // The input order is R, G, B and a fourth value. That value is 0 here and must not end up as
  // alpha.
  const uint16_t image[1][4] = {{1000, 2000, 3000, 0}};
  ImageBGRA16 out;
  ASSERT_EQ(CopyRawPixels(image, 1, 1, 0, &out), 1);
  const uint16_t* p = out.Pixel(0, 0);
  EXPECT_EQ(p[0], 3000);
  EXPECT_EQ(p[1], 2000);
  EXPECT_EQ(p[2], 1000);
  EXPECT_EQ(p[3], 0xFFFF);
  out.Free();
}

TEST(RawPixels, EveryOrientationCodeTurnsThePictureUpright) {
  // Source 3 x 2:  0 1 2 / 3 4 5 (the value sits in the red channel).
  struct Case {
    int flip, w, h;
    std::vector<int> upright;
  };
  // The code is a set of bits: 1 mirrors the columns, 2 mirrors the rows, and 4 then swaps rows
  // and columns. Code 6 turns 0 1 2 / 3 4 5 into 3 4 5 / 0 1 2 and then reads it by columns: 3 0 /
  // 4 1 / 5 2, a clockwise quarter turn.
  const Case cases[] = {
      {0, 3, 2, {0, 1, 2, 3, 4, 5}}, {1, 3, 2, {2, 1, 0, 5, 4, 3}}, {2, 3, 2, {3, 4, 5, 0, 1, 2}},
      {3, 3, 2, {5, 4, 3, 2, 1, 0}}, {4, 2, 3, {0, 3, 1, 4, 2, 5}}, {5, 2, 3, {2, 5, 1, 4, 0, 3}},
      {6, 2, 3, {3, 0, 4, 1, 5, 2}}, {7, 2, 3, {5, 2, 4, 1, 3, 0}},
  };
  uint16_t image[6][4];
  for (int i = 0; i < 6; ++i) image[i][0] = (uint16_t)i, image[i][1] = image[i][2] = image[i][3] = 0;
  for (const Case& c : cases) {
    ImageBGRA16 out;
    ASSERT_EQ(CopyRawPixels(image, 3, 2, c.flip, &out), 1);
    ASSERT_EQ(out.width, c.w) << "flip " << c.flip;
    ASSERT_EQ(out.height, c.h) << "flip " << c.flip;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out.Pixels()[i * 4 + 2], c.upright[i]) << "flip " << c.flip << " pixel " << i;
    out.Free();
  }
}

TEST(RawPixels, LargeRotationsMatchPixelForPixel) {
  // Above the parallel threshold and not a whole number of tiles in either direction.
  const int w = 333, h = 257;
  std::vector<std::array<uint16_t, 4>> image((size_t)w * h);
  // Each pixel carries its own source position, x in red and y in green, so even a single
  // misplaced pixel is noticed.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image[(size_t)y * w + x] = {(uint16_t)x, (uint16_t)y, 7, 0};
  const auto* raw = reinterpret_cast<const uint16_t(*)[4]>(image.data());
  for (int flip : {0, 3, 5, 6}) {
    ImageBGRA16 out;
    ASSERT_EQ(CopyRawPixels(raw, w, h, flip, &out), 1);
    const bool turned = flip & 4;
    ASSERT_EQ(out.width, turned ? h : w);
    int bad = 0;
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x) {
        int sx = x, sy = y;  // source position of upright (x, y)
        // For the upright corner (0, 0) of this 333 x 257 source, flip 3 reads (332, 256), flip 6
        // reads (0, 256) and flip 5 reads (332, 0).
        if (flip == 3) sx = w - 1 - x, sy = h - 1 - y;
        if (flip == 6) sx = y, sy = h - 1 - x;  // clockwise: upright left column is the source bottom row
        if (flip == 5) sx = w - 1 - y, sy = x;
        const uint16_t* p = out.Pixel(x, y);
        bad += p[2] != sx || p[1] != sy || p[0] != 7;
      }
    EXPECT_EQ(bad, 0) << "flip " << flip;
    out.Free();
  }
}

TEST(RawPixels, FailureLeavesTheOutputAlone) {
  const uint16_t image[1][4] = {{1, 2, 3, 4}};
  ImageBGRA16 out;
  ASSERT_EQ(out.Create(2, 2), 1);
  // The same pointer and width afterwards show that a zero side or a null source is refused before
  // the output is touched.
  uint8_t* before = out.data;
  EXPECT_EQ(CopyRawPixels(image, 0, 1, 0, &out), 0);
  EXPECT_EQ(CopyRawPixels(nullptr, 1, 1, 0, &out), 0);
  EXPECT_EQ(out.data, before);
  EXPECT_EQ(out.width, 2);
  out.Free();
}

TEST(RawDecode, DevelopsFlatAreasToLinearAdobeRgb) {
  ScratchDir dir;
  struct Case {
    DngPicture::Layout layout;
    double tolerance;
  };
  // Demosaicing only touches the borders of flat areas; the colour matrices are rounded
  // rationals, hence the tolerance of the Bayer case.
  for (const Case& c : {Case{DngPicture::Layout::Cfa, 60}, Case{DngPicture::Layout::Linear, 30}}) {
    const int w = 64, h = 48;
    const auto path = Write(dir, u"flat.dng", QuadrantDng(c.layout, w, h));
    ImageBGRA16 img;
    ASSERT_EQ(DecodeRawFile(path.c_str(), &img), 1);
    ASSERT_EQ(img.width, w);
    ASSERT_EQ(img.height, h);
    for (int q = 0; q < 4; ++q) {
      // Keeps 4 pixels away from each quadrant border, where demosaicing mixes neighbouring
      // colours. Quadrant 3 starts at (36, 28) and is sampled below x = 60 and y = 44, inside its
      // area of 32 to 63 by 24 to 47.
      const int x0 = (q % 2) ? w / 2 + 4 : 4, y0 = (q / 2) ? h / 2 + 4 : 4;
      for (int y = y0; y < y0 + h / 2 - 8; y += 3)
        for (int x = x0; x < x0 + w / 2 - 8; x += 3) ExpectPixel(img, x, y, kQuadrants[q], c.tolerance);
    }
    img.Free();
  }
}

TEST(RawDecode, CameraOrientationComesOutUpright) {
  ScratchDir dir;
  struct Case {
    uint16_t orientation;
    bool turned;
    std::array<int, 4> upright;  // written quadrant seen at TL, TR, BL, BR
  };
  // 6 and 8 are the two quarter turns, the same as flip codes 6 and 5 in the copy tests above.
  // With 6 the written bottom-left quadrant arrives at the top left, with 8 the top-right one
  // does.
  const Case cases[] = {
      {1, false, {TL, TR, BL, BR}},
      {3, false, {BR, BL, TR, TL}},
      {6, true, {BL, TL, BR, TR}},  // the camera was turned clockwise
      {8, true, {TR, BR, TL, BL}},
  };
  const int w = 40, h = 24;
  for (auto layout : {DngPicture::Layout::Linear, DngPicture::Layout::Cfa}) {
    for (const Case& c : cases) {
      const auto path = Write(dir, u"turned.dng", QuadrantDng(layout, w, h, c.orientation));
      ImageBGRA16 img;
      ASSERT_EQ(DecodeRawFile(path.c_str(), &img), 1);
      ASSERT_EQ(img.width, c.turned ? h : w) << "orientation " << c.orientation;
      ASSERT_EQ(img.height, c.turned ? w : h);
      for (int q = 0; q < 4; ++q) {
        // The centres follow the turned size: 40 x 24 becomes 24 x 40, and q = 1 is then sampled
        // at (18, 10).
        const int x = (q % 2) ? img.width * 3 / 4 : img.width / 4, y = (q / 2) ? img.height * 3 / 4 : img.height / 4;
        SCOPED_TRACE("orientation " + std::to_string(c.orientation) + " quadrant " + std::to_string(q));
        ExpectPixel(img, x, y, kQuadrants[c.upright[q]], 60);
      }
      img.Free();
    }
  }
}

// width and height are those of the stored preview, before turning. kind is the form it must
// arrive in, and upright names the stored quadrant expected at each corner.
struct PreviewCase {
  int width, height;
  uint16_t orientation;
  int32_t kind;
  std::array<int, 4> upright;
};

TEST(RawThumbnail, JpegPreviewComesOutUpright) {
  ScratchDir dir;
  // 4:2:0 blocks are 16 x 16: the 40 x 24 picture cannot turn losslessly and becomes a bitmap.
  const PreviewCase cases[] = {
      {32, 32, 1, kRawPreviewJpeg, {TL, TR, BL, BR}},
      {48, 32, 6, kRawPreviewJpeg, {BL, TL, BR, TR}},
      {48, 32, 3, kRawPreviewJpeg, {BR, BL, TR, TL}},
      {48, 32, 8, kRawPreviewJpeg, {TR, BR, TL, BL}},
      {40, 24, 6, kRawPreviewBitmap, {BL, TL, BR, TR}},
  };
  for (const PreviewCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " orientation " +
                 std::to_string(c.orientation));
    ImageBGRA8 picture;
    QuadrantBgra8(&picture, c.width, c.height);
    platform::CodecEncodeOptions options;
    options.jpegQuality = 95;
    // The sensor picture is larger than any of the previews, so a size taken from the wrong image
    // would show. Both share the one orientation.
    DngPicture dng = QuadrantDng(DngPicture::Layout::Cfa, 64, 64, c.orientation);
    dng.preview = DngPicture::Preview::Jpeg;
    dng.previewWidth = c.width;
    dng.previewHeight = c.height;
    ASSERT_EQ(EncodeImageMemory(picture, platform::kCodecJpeg, options, &dng.previewBytes), 1);
    picture.Free();
    const auto path = Write(dir, u"preview.dng", dng);

    uint32_t length = 0;
    int32_t kind = -1;
    auto block = ExtractRawThumbnail(path.c_str(), &length, &kind);
    ASSERT_TRUE(block);
    ASSERT_EQ(kind, c.kind);
    ImageBGRA8 shown;
    if (kind == kRawPreviewJpeg) {
      // With nothing to turn, the embedded JPEG must come out byte for byte and not encoded again.
      if (c.orientation == 1) {
        ASSERT_EQ(length, dng.previewBytes.size());
        EXPECT_EQ(std::memcmp(block.get(), dng.previewBytes.data(), length), 0);
      }
      ASSERT_EQ(DecodeJpegMemory(block.get(), length, &shown), 1);
    } else {
      ASSERT_EQ(LoadRawBitmapPreview(block.get(), length, &shown), 1);
    }
    // Orientation codes from 5 up exchange width and height; in this table those are 6 and 8.
    const bool turned = c.orientation >= 5;
    EXPECT_EQ(shown.width, turned ? c.height : c.width);
    EXPECT_EQ(shown.height, turned ? c.width : c.height);
    EXPECT_EQ(QuadrantsOf(shown), c.upright);
    shown.Free();
  }
}

TEST(RawThumbnail, BitmapPreviewCarriesItsSizeAndRowsFromTheTop) {
  ScratchDir dir;
  const int w = 12, h = 8;
  std::vector<uint8_t> rgb(w * h * 3);
  for (int i = 0; i < w * h; ++i) {
    // Red is the pixel number, at most 95, so no two pixels are alike. The other two channels run
    // differently and reveal a changed channel order.
    rgb[i * 3] = (uint8_t)i;
    rgb[i * 3 + 1] = (uint8_t)(255 - i);
    rgb[i * 3 + 2] = (uint8_t)(i * 7);
  }
  for (uint16_t orientation : {1, 6, 8}) {
    DngPicture dng = QuadrantDng(DngPicture::Layout::Linear, 32, 32, orientation);
    dng.preview = DngPicture::Preview::Rgb8;
    dng.previewWidth = w;
    dng.previewHeight = h;
    dng.previewBytes = rgb;
    const auto path = Write(dir, u"bitmap.dng", dng);
    uint32_t length = 0;
    int32_t kind = -1;
    auto block = ExtractRawThumbnail(path.c_str(), &length, &kind);
    ASSERT_TRUE(block) << "orientation " << orientation;
    EXPECT_EQ(kind, kRawPreviewBitmap);
    // Two 16-bit sides and then 3 bytes per pixel with no padding between rows: 4 + 288 = 292. The
    // total is the same for the turned forms.
    ASSERT_EQ(length, 4u + 3 * w * h);
    const uint8_t* b = block.get();
    const int uw = orientation == 1 ? w : h, uh = orientation == 1 ? h : w;
    EXPECT_EQ(b[0] | (b[1] << 8), uw);
    EXPECT_EQ(b[2] | (b[3] << 8), uh);
    int bad = 0;
    for (int y = 0; y < uh; ++y)
      for (int x = 0; x < uw; ++x) {
        // The upright corner (0, 0) comes from (0, 7), pixel 84 of the source, under orientation
        // 6, and from (11, 0), pixel 11, under orientation 8.
        int sx = x, sy = y;
        if (orientation == 6) sx = y, sy = h - 1 - x;  // turned clockwise for viewing
        if (orientation == 8) sx = w - 1 - y, sy = x;
        bad += std::memcmp(b + 4 + (y * uw + x) * 3, &rgb[(sy * w + sx) * 3], 3) != 0;
      }
    EXPECT_EQ(bad, 0) << "orientation " << orientation;
  }
}

TEST(RawThumbnail, FileWithoutPreviewGivesNothing) {
  ScratchDir dir;
  const auto path = Write(dir, u"plain.dng", QuadrantDng(DngPicture::Layout::Cfa, 32, 32));
  ImageInfo info;
  ASSERT_EQ(ReadRawInfo(path.c_str(), &info), 1);  // a file the library reads
  // 77 is a marker that must survive: without a preview neither output may be written.
  uint32_t length = 77;
  int32_t kind = 77;
  EXPECT_FALSE(ExtractRawThumbnail(path.c_str(), &length, &kind));
  EXPECT_EQ(length, 77u);
  EXPECT_EQ(kind, 77);
}

// Every entry point fails on the path and leaves its output as it was.
void ExpectAllRefuse(const std::u16string& path) {
  ImageBGRA16 img;
  ASSERT_EQ(img.Create(1, 1), 1);
  uint8_t* before = img.data;
  EXPECT_EQ(DecodeRawFile(path.c_str(), &img), 0);
  EXPECT_EQ(img.data, before);
  img.Free();
  uint32_t length = 0;
  int32_t kind = 0;
  EXPECT_FALSE(ExtractRawThumbnail(path.c_str(), &length, &kind));
  ImageInfo info;
  // The marker would be lost if the info were cleared or partly filled before the failure.
  info.make = u"kept";
  EXPECT_EQ(ReadRawInfo(path.c_str(), &info), 0);
  EXPECT_EQ(info.make, u"kept");
  EXPECT_EQ(info.width, 0);
}

// Needed wherever all three entry points should succeed, because ExtractRawThumbnail returns
// nothing for a file without a preview. The picture is taken by value, so the caller's own copy
// stays as it was.
DngPicture WithPreview(DngPicture p) {
  ImageBGRA8 picture;
  QuadrantBgra8(&picture, 16, 16);
  p.preview = DngPicture::Preview::Jpeg;
  p.previewWidth = p.previewHeight = 16;
  EXPECT_EQ(EncodeImageMemory(picture, platform::kCodecJpeg, platform::CodecEncodeOptions{}, &p.previewBytes), 1);
  picture.Free();
  return p;
}

// All three entry points succeed on the path.
void ExpectAllAccept(const std::u16string& path) {
  ImageBGRA16 img;
  EXPECT_EQ(DecodeRawFile(path.c_str(), &img), 1);
  img.Free();
  uint32_t length = 0;
  int32_t kind = 0;
  EXPECT_TRUE(ExtractRawThumbnail(path.c_str(), &length, &kind));
  ImageInfo info;
  EXPECT_EQ(ReadRawInfo(path.c_str(), &info), 1);
}

// Moves the single sensor strip of a written DNG to the end of the file, so that cutting the
// file short keeps every directory and loses sensor data only.
bool MoveSensorStripToEnd(std::vector<uint8_t>& b) {
  auto u16 = [&](size_t o) { return (uint32_t)(b[o] | (b[o + 1] << 8)); };
  auto u32 = [&](size_t o) { return u16(o) | (u16(o + 2) << 16); };
  if (b.size() < 8 || b[0] != 'I') return false;
  const size_t ifd = u32(4);
  size_t offsetEntry = 0;
  uint32_t offset = 0, count = 0;
  for (uint32_t i = 0, n = u16(ifd); i < n; ++i) {
    // A TIFF directory is a 2-byte entry count followed by 12-byte entries of tag, type, count and
    // value. Tag 273 holds the strip offsets and 279 the strip byte counts. Only with a count of 1
    // does the value at + 8 belong to the strip itself; with more strips it would point to a list.
    const size_t e = ifd + 2 + i * 12;
    if (u16(e) == 273 && u32(e + 4) == 1) offsetEntry = e + 8, offset = u32(e + 8);
    if (u16(e) == 279 && u32(e + 4) == 1) count = u32(e + 8);
  }
  if (!offsetEntry || !count || (size_t)offset + count > b.size()) return false;
  // The old size becomes the offset of the copied strip, so it has to be taken before the vector
  // grows.
  const uint32_t moved = (uint32_t)b.size();
  b.insert(b.end(), b.begin() + offset, b.begin() + offset + count);
  // Points the entry at the copy, lowest byte first. The old strip stays in place, so no other
  // offset in the file has to change.
  for (int k = 0; k < 4; ++k) b[offsetEntry + k] = (uint8_t)(moved >> (8 * k));
  return true;
}

TEST(RawDecode, RefusesNamesOutsideTheFifteenAndFilesThatAreNotRaw) {
  ScratchDir dir;
  const DngPicture dng = WithPreview(QuadrantDng(DngPicture::Layout::Cfa, 32, 32));
  // The content is a DNG under another raw extension: the name only has to pass the extension
  // test, which ignores case.
  const auto good = Write(dir, u"x.CR2", dng);
  ExpectAllAccept(good);
  // The same bytes under an extension the library could read but the decoder does not take.
  ExpectAllRefuse(Write(dir, u"x.nrw", dng));

  std::vector<uint8_t> bytes;
  // The last argument caps the read at 16 MiB, far above the size of this small file.
  ASSERT_EQ(platform::ReadWholeFile(good, bytes, 1 << 24), 1);
  ASSERT_TRUE(MoveSensorStripToEnd(bytes));
  const auto moved = dir / u"moved.dng";
  ASSERT_EQ(platform::ReplaceFileAtomic(moved, bytes.data(), bytes.size()), 1);
  ExpectAllAccept(moved);
  // Sensor data cut short, then the directories themselves.
  ImageBGRA16 img;
  ImageInfo info;
  const auto cutData = dir / u"cutdata.dng";
  // After the move the file ends in sensor samples, so this cut spares the directories. The decode
  // must then fail and not hand out a partly filled picture.
  ASSERT_EQ(platform::ReplaceFileAtomic(cutData, bytes.data(), bytes.size() - 700), 1);
  EXPECT_EQ(DecodeRawFile(cutData.c_str(), &img), 0);
  EXPECT_TRUE(img.IsEmpty());
  EXPECT_EQ(ReadRawInfo(cutData.c_str(), &info), 1);  // the header alone is intact
  // The casts give the list a single element type, without which the loop would not compile.
  for (size_t keep : {bytes.size() / 3, (size_t)200, (size_t)0}) {
    const auto cut = dir / (u"cut" + platform::FromUtf8(std::to_string(keep)) + u".dng");
    ASSERT_EQ(platform::ReplaceFileAtomic(cut, bytes.data(), keep), 1);
    SCOPED_TRACE("truncated to " + std::to_string(keep));
    ExpectAllRefuse(cut);
  }

  ImageBGRA8 picture;
  QuadrantBgra8(&picture, 16, 16);
  std::vector<uint8_t> png;
  ASSERT_EQ(EncodeImageMemory(picture, platform::kCodecPng, platform::CodecEncodeOptions{}, &png), 1);
  picture.Free();
  const auto fake = dir / u"picture.dng";
  // A well-formed PNG under a raw name passes the extension test, so it has to be refused for its
  // content.
  ASSERT_EQ(platform::ReplaceFileAtomic(fake, png.data(), png.size()), 1);
  ExpectAllRefuse(fake);
  const char text[] = "not a camera file at all, just some text";
  const auto textFile = dir / u"notes.NEF";
  ASSERT_EQ(platform::ReplaceFileAtomic(textFile, text, sizeof text), 1);
  ExpectAllRefuse(textFile);

  ExpectAllRefuse(dir / u"missing.dng");
  // A folder whose name ends in a raw extension exists on disk, yet it has to be refused like a
  // missing file.
  ASSERT_EQ(platform::CreateDirectories(dir / u"folder.dng"), 1);
  ExpectAllRefuse(dir / u"folder.dng");
  ExpectAllRefuse(u"");
}

TEST(RawDecode, SizeLimitIsCheckedBeforeTheLibraryOpensTheFile) {
  ScratchDir dir;
  const DngPicture dng = WithPreview(QuadrantDng(DngPicture::Layout::Cfa, 32, 32));
  // Padding after the TIFF structure does not bother the library, so only our own check
  // can refuse the larger file. Sparse files keep this cheap.
  const auto atLimit = Write(dir, u"limit.dng", dng);
  // truncate also extends a file. Exactly kRawMaxFileBytes must still be accepted, while one byte
  // more, below, must not.
  ASSERT_EQ(truncate(platform::ToUtf8(atLimit).c_str(), (off_t)kRawMaxFileBytes), 0);
  ExpectAllAccept(atLimit);
  const auto over = Write(dir, u"over.dng", dng);
  ASSERT_EQ(truncate(platform::ToUtf8(over).c_str(), (off_t)kRawMaxFileBytes + 1), 0);
  ExpectAllRefuse(over);
}

TEST(RawDecode, PathsGoToTheLibraryInUtf8) {
  ScratchDir dir;
  const DngPicture dng = WithPreview(QuadrantDng(DngPicture::Layout::Cfa, 32, 32));
  // The name mixes characters of 2, 3 and 4 bytes in UTF-8, the last one a surrogate pair in
  // UTF-16, and the extension mixes upper and lower case.
  ExpectAllAccept(Write(dir, u"N\u00e9gatif \u65e5\u672c \U0001F4F7.Dng", dng));

  // A path whose UTF-8 form does not fit 1023 bytes is refused even though the file exists.
  std::u16string folder = dir.path();
  // Each accented letter is one UTF-16 unit but two UTF-8 bytes, so it is the byte length that
  // grows past the limit. The loop ends at 1020 bytes or more, and the 6 bytes of the file name
  // bring the path to at least 1026.
  while (platform::ToUtf8(folder).size() < 1020) {
    folder += u"/\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";
    ASSERT_EQ(platform::CreateDirectories(folder), 1);
  }
  const auto longPath = folder + u"/x.dng";
  ASSERT_GE(platform::ToUtf8(longPath).size(), 1024u);
  ASSERT_TRUE(WriteDng(platform::ToUtf8(longPath), dng));
  ExpectAllRefuse(longPath);
}

TEST(RawDecodeLock, TwoLoadersTakeTurns) {
  ScratchDir dir;
  const auto path = Write(dir, u"shared.dng", WithPreview(QuadrantDng(DngPicture::Layout::Cfa, 64, 48)));
  // The threads only count in these atomics; the checks run after both have been joined.
  std::atomic<int> inside{0}, overlaps{0}, failures{0};
  auto loader = [&] {
    for (int i = 0; i < 4; ++i) {
      // Held for a whole round, so the preview and the decode of one loader are not interleaved
      // with those of the other.
      platform::CriticalLock lock(RawDecodeLock);
      // fetch_add returns the value before the addition, so anything but 0 means that the other
      // thread is inside its round too.
      if (inside.fetch_add(1) != 0) overlaps++;
      uint32_t length = 0;
      int32_t kind = 0;
      auto block = ExtractRawThumbnail(path.c_str(), &length, &kind);
      ImageBGRA16 img;
      if (!block || kind != kRawPreviewJpeg || !DecodeRawFile(path.c_str(), &img) || img.width != 64) failures++;
      img.Free();
      // Counts out while the lock is still held, as it is released only at the end of the scope.
      // In the reverse order the next loader could come in before the decrement and report a false
      // overlap.
      inside.fetch_sub(1);
    }
  };
  std::thread a(loader), b(loader);
  a.join();
  b.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(failures.load(), 0);
}

TEST(RawPreview, BitmapPreviewNeedsItsExactLength) {
  // A 2 x 1 picture: two little-endian sides and two R, G, B triples, 4 + 2 * 3 = 10 bytes. The
  // loader reorders them to B, G, R and adds alpha 255.
  std::vector<uint8_t> preview = {2, 0, 1, 0, 10, 20, 30, 40, 50, 60};
  ImageBGRA8 out;
  ASSERT_EQ(LoadRawBitmapPreview(preview.data(), (uint32_t)preview.size(), &out), 1);
  ASSERT_EQ(out.width, 2);
  ASSERT_EQ(out.height, 1);
  const uint8_t expect[8] = {30, 20, 10, 255, 60, 50, 40, 255};
  EXPECT_EQ(std::memcmp(out.data, expect, 8), 0);
  // The vector now holds 11 bytes. The next call passes one byte too many, and the one after it 11
  // - 2 = 9, one too few.
  preview.push_back(0);
  EXPECT_EQ(LoadRawBitmapPreview(preview.data(), (uint32_t)preview.size(), &out), 0);
  EXPECT_EQ(LoadRawBitmapPreview(preview.data(), (uint32_t)preview.size() - 2, &out), 0);
  // Width 0 and height 5. The length of 4 agrees with 4 + 3 * 0 * 5, so an empty size has to be
  // refused separately from the length test.
  const uint8_t empty[4] = {0, 0, 5, 0};
  EXPECT_EQ(LoadRawBitmapPreview(empty, 4, &out), 0);
  EXPECT_EQ(out.width, 2);  // unchanged by the failures
  out.Free();
}

}  // namespace
