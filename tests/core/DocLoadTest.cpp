/*
 * Checks loading of picture files into a document, and the chroma smoothing for JPEG pictures. The
 * smoothing tests build the expected picture by hand and compare it byte for byte. The loading
 * tests save generated pictures into a temporary folder and read them back with LoadImageFile,
 * which replaces the whole document when it succeeds and leaves it untouched when it returns 0.
 * Nonzero results differ: 1 for the PNG and BMP files here, 2 for the JPEG.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ColorTables.h"
#include "core/ImageCodec.h"
#include "core/QWDoc.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace {

// A fresh folder for one test, removed afterwards.
struct TestDir {
  // Stays empty if the folder could not be made, and the destructor then removes nothing.
  std::string path;
  TestDir() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qvload.XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~TestDir() {
    // The overload with an error code does not throw for file system errors, which would end the
    // program inside a destructor.
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::u16string operator/(const std::u16string& name) const { return platform::FromUtf8(path) + u"/" + name; }
};

// A picture whose alpha runs 0, 40, 80, ... and whose colour varies from pixel to pixel.
void Translucent(ImageBGRA8& p, int w, int h) {
  p.Create(w, h);
  for (int i = 0; i < w * h; ++i) {
    uint8_t* q = p.data + i * 4;
    // Values wrap at a byte. Alpha is 10 for pixel 0, 50 for pixel 1, and 290 - 256 = 34 for pixel
    // 7.
    q[0] = (uint8_t)(i * 30), q[1] = (uint8_t)(255 - i * 20), q[2] = (uint8_t)(i * 9), q[3] = (uint8_t)(i * 40 + 10);
  }
}

// The 8-bit conversion there and back rounds, so an expected picture has to take the same trip
// before an exact comparison.
void RoundTrip(ImageBGRA8& p) {
  p.RGBToYCbCr();
  p.YCbCrToRGB();
}

}  // namespace

TEST(DocLoadTest, SmoothJpegChromaInterpolatesReplicatedChroma) {
  // Chroma constant over 2 x 2 cells with a steep change from cell to cell.
  ImageBGRA8 pic, expect;
  pic.Create(7, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 7; ++x) {
      uint8_t* p = pic.Pixel(x, y);
      p[0] = (uint8_t)(x / 2 * 60), p[1] = (uint8_t)(100 + x), p[2] = (uint8_t)(y / 2 * 70), p[3] = 9;
    }
  expect.CopyFrom(&pic);
  expect.RGBToYCbCr();
  // A cell is smoothed only if its right and lower neighbours exist. For 7 x 6 that means x = 0,
  // 2, 4 and y = 0, 2; the last cell reads column 6 and row 4.
  for (int y = 0; y <= 6 - 3; y += 2)
    for (int x = 0; x <= 7 - 3; x += 2)
      for (int c : {0, 1}) {
        // Reads only even positions while the lines below write only odd ones, so no average is
        // built from an already smoothed value.
        auto v = [&](int dx, int dy) { return (int)expect.Pixel(x + dx, y + dy)[c]; };
        expect.Pixel(x + 1, y)[c] = (uint8_t)((v(0, 0) + v(2, 0)) >> 1);
        expect.Pixel(x, y + 1)[c] = (uint8_t)((v(0, 0) + v(0, 2)) >> 1);
        expect.Pixel(x + 1, y + 1)[c] = (uint8_t)((v(0, 0) + v(2, 0) + v(0, 2) + v(2, 2)) >> 2);
      }
  expect.YCbCrToRGB();
  SmoothJpegChroma(&pic);
  EXPECT_EQ(std::memcmp(pic.data, expect.data, pic.byteSize), 0);
  EXPECT_EQ(pic.Pixel(3, 3)[3], 9);
  pic.Free();
  expect.Free();
}

TEST(DocLoadTest, SmoothJpegChromaLeavesVaryingChromaAndTinyPictures) {
  // 8 x 8 has the size but not the replicated chroma; the other two are only 2 pixels wide or
  // high, so no cell has both neighbours.
  for (auto [w, h] : {std::pair{8, 8}, std::pair{2, 9}, std::pair{9, 2}}) {
    ImageBGRA8 pic, expect;
    pic.Create(w, h);
    for (int i = 0; i < w * h; ++i) {
      uint8_t* p = pic.data + i * 4;
      p[0] = (uint8_t)(i % 2 ? 250 : 10), p[1] = (uint8_t)(i * 3), p[2] = (uint8_t)(i % 3 * 90), p[3] = 255;
    }
    expect.CopyFrom(&pic);
    RoundTrip(expect);
    SmoothJpegChroma(&pic);
    EXPECT_EQ(std::memcmp(pic.data, expect.data, pic.byteSize), 0) << w << "x" << h;
    pic.Free();
    expect.Free();
  }
}

TEST(DocLoadTest, PngKeepsTransparencyAndBmpBecomesOpaque) {
  TestDir dir;
  ImageBGRA8 pic;
  Translucent(pic, 4, 3);
  const std::u16string png = dir / u"layered picture.png", bmp = dir / u"b.bmp";
  ASSERT_EQ(pic.SaveFile(png.c_str(), 1), 1);
  ASSERT_EQ(pic.SaveFile(bmp.c_str(), 1), 1);

  CQWDoc doc;
  ImageBGRA16 old;
  old.Create(2, 2);
  // Two layers and a selection that the load must clear away, not add to.
  doc.AddLayer(&old, u"old", -1);
  doc.AddLayer(&old, u"old", -1);
  doc.selection.Create(2, 2);
  old.Free();
  ASSERT_EQ(doc.LoadImageFile(png.c_str()), 1);
  ASSERT_EQ(doc.LayerCount(), 1);
  EXPECT_TRUE(doc.selection.IsEmpty());
  EXPECT_EQ(doc.width, 4);
  EXPECT_EQ(doc.height, 3);
  EXPECT_EQ(doc.currentLayer, 0);
  EXPECT_EQ(std::u16string(doc.path), png);
  CQWLayer* l = doc.GetLayer(0);
  EXPECT_EQ(l->floating, 0);
  EXPECT_EQ(std::u16string(l->name), u"layered picture.png");
  ImageBGRA16 expect;
  expect.FromBGRA8(&pic, 1);
  EXPECT_EQ(std::memcmp(l->pixels.data, expect.data, expect.byteSize), 0);
  // The 8-bit alpha moves to the high byte: 50 * 256 = 12800.
  EXPECT_EQ(l->pixels.Pixel(1, 0)[3], 50 * 256);

  ImageBGRA8 decoded;
  // Decoding alone keeps the alpha, so the opaque result below is the work of LoadImageFile.
  ASSERT_EQ(LoadPhotoFile(bmp.c_str(), &decoded), 1);
  EXPECT_EQ(decoded.Pixel(1, 0)[3], 50) << "the file itself carries alpha";
  decoded.Free();
  ASSERT_EQ(doc.LoadImageFile(bmp.c_str()), 1);
  // Fetched again, because the load replaced the layer the old pointer named.
  l = doc.GetLayer(0);
  for (uint32_t i = 0; i < l->pixels.pixelCount; ++i) EXPECT_EQ(l->pixels.Pixels()[i * 4 + 3], 0xFFFF);
  EXPECT_EQ(l->pixels.Pixel(2, 1)[1], expect.Pixel(2, 1)[1]);
  pic.Free();
  expect.Free();
}

TEST(DocLoadTest, JpegAndFailures) {
  TestDir dir;
  ImageBGRA8 pic;
  Translucent(pic, 16, 8);
  const std::u16string jpg = dir / (std::u16string(40, u'n') + u".jpg");
  ASSERT_EQ(pic.SaveFile(jpg.c_str(), 0), 1);
  CQWDoc doc;
  // A JPEG whose information names no colour space loads with result 2.
  ASSERT_EQ(doc.LoadImageFile(jpg.c_str()), 2);
  EXPECT_EQ(doc.width, 16);
  EXPECT_EQ(std::u16string(doc.GetLayer(0)->name), std::u16string(29, u'n') + u"..");
  const CQWLayer* before = doc.GetLayer(0);

  std::vector<uint8_t> junk(100, 7);
  const std::u16string bad = dir / u"bad.png", raw = dir / u"x.nef";
  ASSERT_EQ(platform::ReplaceFileAtomic(bad, junk.data(), junk.size()), 1);
  ASSERT_EQ(platform::ReplaceFileAtomic(raw, junk.data(), junk.size()), 1);
  // The first two files exist but hold junk; the other two are never created.
  for (const std::u16string& p : {bad, raw, dir / u"missing.jpg", dir / u"notes.txt"}) {
    EXPECT_EQ(doc.LoadImageFile(p.c_str()), 0);
    // The same layer object must still be there, not merely an equal one.
    EXPECT_EQ(doc.GetLayer(0), before);
    EXPECT_EQ(std::u16string(doc.path), jpg);
  }
  pic.Free();
}
