/*
 * Writes small DNG files with a JPEG preview, a bitmap preview or none, and checks that thumbnails
 * come from the preview. The sensor samples are one flat grey, so a picture made from them could
 * not be taken for a preview. The same JPEG file is then read for its header information.
 */
#include <gtest/gtest.h>

#include "DngWriter.h"
#include "ExifFixtures.h"
#include "core/ImageInfo.h"
#include "core/Thumbnail.h"

using namespace exiftest;

namespace {

// No preview is set here; returned unchanged, this is the file that must give no thumbnail.
DngPicture GreyDng() {
  DngPicture p;
  p.layout = DngPicture::Layout::Cfa;
  p.width = p.height = 64;
  p.samples.assign(64 * 64, 20000);
  p.make = "Acme";
  p.model = "R1";
  return p;
}

std::u16string WriteDngFile(const TestDir& dir, const std::u16string& name, const DngPicture& p) {
  const std::u16string path = dir / name;
  EXPECT_TRUE(WriteDng(platform::ToUtf8(path), p));
  return path;
}

}  // namespace

// The camera's previews become thumbnails: JPEG data and bitmaps alike.
TEST(ThumbnailRaw, PreviewsGiveThumbnails) {
  TestDir dir;
  DngPicture jpeg = GreyDng();
  jpeg.preview = DngPicture::Preview::Jpeg;
  jpeg.previewWidth = 96;
  jpeg.previewHeight = 64;
  ImageBGRA8 ramp = Ramp(96, 64, 10);
  jpeg.previewBytes = Encode(ramp, platform::kCodecJpeg, 95);
  ramp.Free();

  DngPicture bitmap = GreyDng();
  bitmap.preview = DngPicture::Preview::Rgb8;
  bitmap.previewWidth = 48;
  bitmap.previewHeight = 32;
  // The preview bytes run R, G, B while the decoded pixel is B, G, R, A, so 200, 100, 50 is
  // expected back as 50, 100, 200.
  for (int i = 0; i < 48 * 32; ++i) bitmap.previewBytes.insert(bitmap.previewBytes.end(), {200, 100, 50});

  const std::u16string withJpeg = WriteDngFile(dir, u"j.dng", jpeg);
  const std::u16string withBitmap = WriteDngFile(dir, u"b.dng", bitmap);
  const std::u16string without = WriteDngFile(dir, u"n.dng", GreyDng());

  ImageBGRA8 out;
  ASSERT_EQ(DecodeThumbnail(withJpeg.c_str(), 48, &out, 0), 1);
  EXPECT_EQ(out.width, 48);
  EXPECT_EQ(out.height, 32);
  EXPECT_NEAR(out.Pixel(24, 16)[0], 10, 6);  // the ramp's blue

  // A bitmap preview is fitted with the smooth resampler, enlarging too.
  ASSERT_EQ(DecodeThumbnail(withBitmap.c_str(), 96, &out, 1), 1);
  EXPECT_EQ(out.width, 96);
  EXPECT_EQ(out.height, 64);
  const uint8_t* p = out.Pixel(40, 30);
  EXPECT_EQ(p[0], 50);
  EXPECT_EQ(p[1], 100);
  EXPECT_EQ(p[2], 200);
  EXPECT_EQ(p[3], 255);

  // Without a preview the quick pass gives 0 and does not develop the samples.
  EXPECT_EQ(DecodeThumbnail(without.c_str(), 48, &out, 0), 0);
  EXPECT_EQ(DecodeThumbnail((dir / u"absent.nef").c_str(), 48, &out, 0), 0);
  out.Free();

  // The information of a RAW file comes from its header.
  ImageInfo info;
  info.Init();
  ASSERT_EQ(info.ReadFile(withJpeg.c_str()), 1);
  EXPECT_EQ(info.make, u"Acme");
  EXPECT_EQ(info.model, u"R1");
  // The width of the RAW picture, not the 96 of its preview.
  EXPECT_EQ(info.width, 64);
  EXPECT_TRUE(info.items.empty());
  EXPECT_EQ(info.ReadFile((dir / u"absent.nef").c_str()), 0);
  info.Release();
}
