#include "core/Thumbnail.h"

#include <gtest/gtest.h>

#include "ExifFixtures.h"

using namespace exiftest;

namespace {

struct Image : ImageBGRA8 {
  ~Image() { Free(); }
};

// A camera-like EXIF thumbnail: w x h, green content of contentRows rows between black
// bars (the top one the larger by a row), coded at the given quality with 4:2:0 chroma, so
// that the bars come back a few levels above 0.
std::vector<uint8_t> LetterboxedThumb(int w, int h, int contentRows, int quality = 75) {
  Image p;
  p.Create(w, h);
  const int top = (h - contentRows + 1) / 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = p.Pixel(x, y);
      const bool black = y < top || y >= top + contentRows;
      q[0] = 0, q[1] = black ? 0 : 200, q[2] = black ? 0 : 30, q[3] = 255;
    }
  platform::CodecEncodeOptions o;
  o.jpegQuality = quality;
  std::vector<uint8_t> out;
  EXPECT_EQ(EncodeImageMemory(p, platform::kCodecJpeg, o, &out), 1);
  return out;
}

bool Greenish(const uint8_t* p) { return p[1] > 150 && p[0] < 60 && p[2] < 80; }
bool RampLike(const uint8_t* p) { return !Greenish(p) && p[2] > 60; }

struct BigJpegs {
  TestDir dir;
  std::u16string withThumb, without;
  BigJpegs() {
    const std::vector<uint8_t> big = EncodeRamp(3000, 2000, platform::kCodecJpeg);
    without = dir / u"plain.jpg";
    withThumb = dir / u"thumb.jpg";
    // 160 x 120 of a 3:2 photo: 107 picture rows.
    const std::vector<uint8_t> thumb = LetterboxedThumb(160, 120, 107);
    Write(without, big);
    Write(withThumb, WithExif(big, [&](Exiv2::ExifData& e) {
      e["Exif.Image.Make"] = "Acme";
      Exiv2::ExifThumb(e).setJpegThumbnail(thumb.data(), (long)thumb.size());
    }));
  }
};

const BigJpegs& Big() {
  static BigJpegs files;
  return files;
}

}  // namespace

TEST(ThumbnailContent, LetterboxBarsRemoved) {
  Image p;
  p.Create(120, 80);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 120; ++x) {
      uint8_t* q = p.Pixel(x, y);
      const bool black = y < 10 || y >= 70;
      q[0] = 9, q[1] = black ? 0 : 100, q[2] = black ? 0 : 50, q[3] = 255;
    }
  FindThumbnailContent(&p);
  ASSERT_EQ(p.width, 120);
  ASSERT_EQ(p.height, 60);
  EXPECT_EQ(p.Pixel(0, 0)[1], 100);
  EXPECT_EQ(p.Pixel(119, 59)[1], 100);

  // All black: a quarter off every side at most, both ends kept.
  Image black;
  black.Create(120, 80);
  std::memset(black.data, 0, black.byteSize);
  FindThumbnailContent(&black);
  EXPECT_EQ(black.width, 90 - 30 + 1);
  EXPECT_EQ(black.height, 60 - 20 + 1);

  // Bars are near black in every channel; a pure-blue row, or a bar with one bright pixel,
  // is picture.
  Image blue;
  blue.Create(40, 40);
  std::memset(blue.data, 0, blue.byteSize);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      uint8_t* q = blue.Pixel(x, y);
      if (x < 2 || x > 37) q[0] = q[1] = q[2] = 9;   // pillar bars
      else if (y < 4) q[0] = 255;                    // blue rows at the top
      else if (y < 36) q[0] = q[1] = q[2] = 120;     // picture
      else q[0] = q[1] = q[2] = (uint8_t)(y % 2 ? 16 : 3);  // bars as JPEG leaves them
      q[3] = 255;
    }
  blue.Pixel(39, 10)[2] = 17;                        // one pixel just too bright
  FindThumbnailContent(&blue);
  EXPECT_EQ(blue.height, 36);  // blue rows kept, the four bar rows gone
  EXPECT_EQ(blue.width, 40 - 2);  // the right edge keeps its bright pixel
  EXPECT_EQ(blue.Pixel(8, 0)[0], 255);
  EXPECT_EQ(blue.Pixel(0, 20)[0], 120);

  // Nothing to remove: unchanged.
  Image full = {};
  full.Create(8, 8);
  std::memset(full.data, 255, full.byteSize);
  uint8_t* before = full.data;
  FindThumbnailContent(&full);
  EXPECT_EQ(full.data, before);
  FindThumbnailContent(nullptr);
}

// Camera thumbnails of a 3:2 photo in a 4:3 frame, coded at the qualities cameras use:
// their bars come back a few levels above 0 and still go, leaving exactly 3:2.
TEST(ThumbnailContent, CodedBarsGoByThePhotosShape) {
  for (int quality : {40, 60, 75, 85, 95}) {
    const std::vector<uint8_t> thumb = LetterboxedThumb(160, 120, 107, quality);
    Image p;
    ASSERT_TRUE(DecodeJpegMemory(thumb.data(), (uint32_t)thumb.size(), &p));
    FindThumbnailContent(&p, 3000, 2000);
    EXPECT_EQ(p.width, 160) << quality;
    EXPECT_EQ(p.height, 107) << quality;
    EXPECT_GT(p.Pixel(80, 0)[1], 60) << quality;
    EXPECT_GT(p.Pixel(80, p.height - 1)[1], 60) << quality;
  }
  // A thumbnail of the photo's own shape has no bars to lose, however dark its edges.
  const std::vector<uint8_t> dark = LetterboxedThumb(160, 107, 103);
  Image p;
  ASSERT_TRUE(DecodeJpegMemory(dark.data(), (uint32_t)dark.size(), &p));
  FindThumbnailContent(&p, 3000, 2000);
  EXPECT_EQ(p.height, 107);
}

TEST(ThumbnailJpeg, LargeJpegUsesItsExifThumbnail) {
  const BigJpegs& f = Big();
  Image out;
  ASSERT_EQ(DecodeThumbnail(f.withThumb.c_str(), 200, &out, 0), 2);
  ASSERT_EQ(out.width, 200);
  EXPECT_EQ(out.height, 133);  // 3:2 like the photo, its bars gone
  // The thumbnail's picture, its black bars gone (the edge rows blend into them a little).
  EXPECT_TRUE(Greenish(out.Pixel(100, out.height / 2)));
  for (int x : {0, 100, 199}) {
    EXPECT_GT(out.Pixel(x, 0)[1], 40) << x;
    EXPECT_GT(out.Pixel(x, out.height - 1)[1], 40) << x;
  }

  Image plain;
  ASSERT_EQ(DecodeThumbnail(f.without.c_str(), 200, &plain, 0), 1);
  EXPECT_EQ(plain.width, 200);
  EXPECT_EQ(plain.height, 133);
  EXPECT_TRUE(RampLike(plain.Pixel(100, 66)));

  // Up to 120 pixels the platform's own thumbnail serves: scaled from the embedded one.
  Image small;
  ASSERT_EQ(DecodeThumbnail(f.withThumb.c_str(), 100, &small, 0), 1);
  EXPECT_EQ(small.width, 100);
  EXPECT_EQ(small.height, 66);
  EXPECT_TRUE(Greenish(small.Pixel(50, 33)));
  ASSERT_EQ(DecodeThumbnail(f.without.c_str(), 100, &small, 0), 1);
  EXPECT_EQ(small.height, 66);
  EXPECT_TRUE(RampLike(small.Pixel(50, 33)));

  // Full quality is made from the picture itself.
  Image best;
  ASSERT_EQ(DecodeThumbnail(f.withThumb.c_str(), 200, &best, 1), 1);
  EXPECT_EQ(best.width, 200);
  EXPECT_EQ(best.height, 133);
  EXPECT_TRUE(RampLike(best.Pixel(100, 66)));
}

TEST(ThumbnailJpeg, ReducedDecodeAveragesEachEighthBlock) {
  TestDir dir;
  // Fine stripes: every 8th pixel is white, so point sampling would give a white picture;
  // the reduced decode sees the stripes' mean.
  Image stripes;
  stripes.Create(800, 640);
  for (int y = 0; y < 640; ++y)
    for (int x = 0; x < 800; ++x) {
      uint8_t* q = stripes.Pixel(x, y);
      q[0] = q[1] = q[2] = x % 2 ? 0 : 255;
      q[3] = 255;
    }
  platform::CodecEncodeOptions o;
  o.jpegQuality = 95;
  std::vector<uint8_t> striped;
  ASSERT_EQ(EncodeImageMemory(stripes, platform::kCodecJpeg, o, &striped), 1);
  const std::u16string stripedPath = dir / u"s.jpg";
  ASSERT_TRUE(Write(stripedPath, striped));
  Image got;
  ASSERT_EQ(DecodeJpegReduced(stripedPath.c_str(), 60, &got), 1);
  ASSERT_EQ(got.width, 60);
  ASSERT_EQ(got.height, 48);
  for (int y = 0; y < 48; y += 7)
    for (int x = 0; x < 60; x += 7) EXPECT_NEAR(got.Pixel(x, y)[1], 128, 12) << x << "," << y;

  // A smooth picture comes out as the fit of the full decode's 8 x 8 block means, within a
  // level or two of the library's rounding.
  const std::vector<uint8_t> bytes = EncodeRamp(804, 644, platform::kCodecJpeg);  // cut to 100 x 80
  const std::u16string path = dir / u"r.jpg";
  ASSERT_TRUE(Write(path, bytes));
  Image full, means, expect;
  ASSERT_TRUE(DecodeJpegMemory(bytes.data(), (uint32_t)bytes.size(), &full));
  means.Create(100, 80);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 100; ++x)
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int j = 0; j < 8; ++j)
          for (int i = 0; i < 8; ++i) sum += full.Pixel(8 * x + i, 8 * y + j)[c];
        means.Pixel(x, y)[c] = (uint8_t)((sum + 32) / 64);
      }
  ASSERT_TRUE(FitResampleThumbnail(means, 60, &expect));
  ASSERT_EQ(DecodeJpegReduced(path.c_str(), 60, &got), 1);
  ASSERT_EQ(got.width, 60);
  ASSERT_EQ(got.height, 48);
  int worst = 0;
  for (size_t i = 0; i < got.byteSize; ++i) worst = std::max(worst, std::abs(got.data[i] - expect.data[i]));
  EXPECT_LE(worst, 3);

  // Below eight times the size the whole picture is resampled.
  ASSERT_TRUE(FitResampleThumbnail(full, 101, &expect));
  ASSERT_EQ(DecodeJpegReduced(path.c_str(), 101, &got), 1);
  ASSERT_EQ(got.width, 101);
  EXPECT_EQ(0, std::memcmp(got.data, expect.data, got.byteSize));

  EXPECT_EQ(DecodeJpegReduced((dir / u"absent.jpg").c_str(), 60, &got), 0);
}

// Files that cannot be opened or decoded give 0, not an empty picture.
TEST(ThumbnailFailures, UnreadableFilesGiveNothing) {
  TestDir dir;
  std::vector<uint8_t> headerOnly = EncodeRamp(300, 200, platform::kCodecJpeg);
  headerOnly.resize(40);
  const std::vector<uint8_t> junk(500, 0x5A);
  const struct {
    const char16_t* name;
    const std::vector<uint8_t>* bytes;
  } files[] = {{u"cut.jpg", &headerOnly}, {u"junk.png", &junk}, {u"junk.gif", &junk}, {u"junk.pcx", &junk},
               {u"junk.tga", &junk},      {u"junk.xyz", &junk}};
  for (const auto& f : files) {
    const std::u16string path = dir / f.name;
    ASSERT_TRUE(Write(path, *f.bytes));
    for (uint8_t full : {0, 1}) {
      Image out;
      EXPECT_EQ(DecodeThumbnail(path.c_str(), 64, &out, full), 0) << platform::ToUtf8(f.name) << (int)full;
      EXPECT_TRUE(out.IsEmpty());
    }
  }
  Image out;
  EXPECT_EQ(DecodeThumbnail((dir / u"absent.png").c_str(), 64, &out, 0), 0);
  EXPECT_EQ(DecodeThumbnail(nullptr, 64, &out, 0), 0);
  const std::u16string png = dir / u"ok.png";
  ASSERT_TRUE(Write(png, EncodeRamp(30, 20, platform::kCodecPng)));
  EXPECT_EQ(DecodeThumbnail(png.c_str(), 0, &out, 0), 0);
  EXPECT_EQ(DecodeThumbnail(png.c_str(), 64, nullptr, 0), 0);
}

TEST(ThumbnailFormats, SizesByPath) {
  TestDir dir;
  // Content-decoded pictures smaller than the square keep their size.
  const std::u16string png = dir / u"small.png";
  ASSERT_TRUE(Write(png, EncodeRamp(50, 40, platform::kCodecPng)));
  Image out;
  ASSERT_EQ(DecodeThumbnail(png.c_str(), 100, &out, 0), 1);
  EXPECT_EQ(out.width, 50);
  EXPECT_EQ(out.height, 40);
  ASSERT_EQ(DecodeThumbnail(png.c_str(), 20, &out, 0), 1);
  EXPECT_EQ(out.width, 20);
  EXPECT_EQ(out.height, 16);

  // TGA is fitted to the square with the smooth resampler, enlarging too.
  const std::u16string tga = dir / u"small.tga";
  ASSERT_TRUE(Write(tga, EncodeRamp(50, 40, platform::kCodecTga)));
  ASSERT_EQ(DecodeThumbnail(tga.c_str(), 100, &out, 0), 1);
  EXPECT_EQ(out.width, 100);
  EXPECT_EQ(out.height, 80);
  EXPECT_TRUE(RampLike(out.Pixel(50, 40)));

  // PCX is no content format: the full decode by type makes it, fitted to the square.
  const std::u16string pcx = dir / u"small.pcx";
  ASSERT_TRUE(Write(pcx, EncodeRamp(30, 20, platform::kCodecPcx)));
  ASSERT_EQ(DecodeThumbnail(pcx.c_str(), 60, &out, 0), 1);
  EXPECT_EQ(out.width, 60);
  EXPECT_EQ(out.height, 40);
  EXPECT_TRUE(RampLike(out.Pixel(30, 20)));

  // A picture too large for a quick look gives a blank square until the full-quality pass.
  const std::u16string wide = dir / u"wide.png";
  ASSERT_TRUE(Write(wide, EncodeRamp(20001, 10, platform::kCodecPng)));
  ASSERT_EQ(DecodeThumbnail(wide.c_str(), 100, &out, 0), 1);
  EXPECT_EQ(out.width, 100);
  EXPECT_EQ(out.height, 100);
  ASSERT_EQ(DecodeThumbnail(wide.c_str(), 100, &out, 1), 1);
  EXPECT_EQ(out.width, 100);
  EXPECT_EQ(out.height, 1);
  EXPECT_TRUE(RampLike(out.Pixel(50, 0)));
}

TEST(ThumbnailRawPreview, JpegAndBitmapPreviewsFitted) {
  const std::vector<uint8_t> jpeg = EncodeRamp(320, 240, platform::kCodecJpeg);
  Image out;
  ASSERT_EQ(DecodeJpegThumbnailMemory(jpeg.data(), (uint32_t)jpeg.size(), 80, &out), 1);
  EXPECT_EQ(out.width, 80);
  EXPECT_EQ(out.height, 60);
  EXPECT_EQ(DecodeJpegThumbnailMemory(jpeg.data(), 100, 80, &out), 0);

  // A bitmap preview goes through the smooth resampler.
  std::vector<uint8_t> bitmap = {4, 0, 2, 0};
  for (int i = 0; i < 8; ++i) bitmap.insert(bitmap.end(), {(uint8_t)(i * 30), 100, 7});
  Image picture;
  ASSERT_TRUE(LoadRawBitmapPreview(bitmap.data(), (uint32_t)bitmap.size(), &picture));
  ASSERT_EQ(ResampleSmooth(picture, 2, 1, &out), 1);
  // Area average of 2 x 2 cells: R of columns 0,1 and 4,5.
  EXPECT_EQ(out.Pixel(0, 0)[2], (0 + 30 + 120 + 150 + 2) / 4);
  EXPECT_EQ(out.Pixel(1, 0)[2], (60 + 90 + 180 + 210 + 2) / 4);
  EXPECT_EQ(out.Pixel(0, 0)[1], 100);
  EXPECT_EQ(out.Pixel(0, 0)[0], 7);
  EXPECT_EQ(out.Pixel(0, 0)[3], 255);
}

TEST(ThumbnailResample, SmoothResamplerAndFitRule) {
  int32_t w, h;
  FitThumbnailSize(3000, 2000, 200, &w, &h);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 133);
  FitThumbnailSize(2000, 3000, 200, &w, &h);
  EXPECT_EQ(w, 133);
  EXPECT_EQ(h, 200);
  FitThumbnailSize(50, 50, 64, &w, &h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 64);
  FitThumbnailSize(5000, 3, 100, &w, &h);
  EXPECT_EQ(h, 1);

  // Non-integer area ratios weigh partly covered cells: 3 -> 2 columns.
  Image src;
  src.Create(3, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) src.Pixel(x, y)[0] = (uint8_t)(x * 90), src.Pixel(x, y)[3] = 255;
  Image out;
  ASSERT_EQ(ResampleSmooth(src, 2, 2, &out), 1);
  EXPECT_EQ(out.Pixel(0, 0)[0], 30);   // (0 x 1 + 90 x 0.5) / 1.5
  EXPECT_EQ(out.Pixel(1, 1)[0], 150);  // (90 x 0.5 + 180 x 1) / 1.5
  // Enlarging interpolates between centres and keeps the ends.
  ASSERT_EQ(ResampleSmooth(src, 6, 3, &out), 1);
  EXPECT_EQ(out.Pixel(0, 1)[0], 0);
  EXPECT_EQ(out.Pixel(5, 1)[0], 180);
  EXPECT_EQ(out.Pixel(2, 1)[0], 68);  // centre 2.5 / 2 - 0.5 = 0.75 of the way to 90
  EXPECT_EQ(ResampleSmooth(src, 0, 3, &out), 0);
}
