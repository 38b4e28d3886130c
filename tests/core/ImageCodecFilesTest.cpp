/*
 * Saves generated pictures into a scratch folder, loads them back through the different entry
 * points, and compares return codes, pixels and JPEG header data with expected values. LoadFile
 * picks its decoder from the file extension, while LoadPhotoFile judges files with a JPEG name by
 * their content, and several tests rest on that difference. Expected JPEG results come from
 * calling libjpeg directly, so the codec is not checked against itself. Images are released by
 * hand with Free.
 */
#include "core/ImageCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include <jpeglib.h>

#include "platform/File.h"
#include "platform/ScratchDir.h"
#include "platform/Text.h"

namespace {

// Up to 192 colours (so GIF keeps them exactly) and alpha levels on both sides of 128.
void FillPicture(ImageBGRA8* img, int w, int h) {
  // Needs a width of at least 2, since the red ramp divides by w - 1. A failed assertion here
  // leaves only this helper, not the calling test.
  ASSERT_EQ(img->Create(w, h), 1);
  static const uint8_t kAlphas[4] = {0, 60, 200, 255};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img->Pixel(x, y);
      // Ranges over 0 to 47 and fixes both blue and green, giving 48 pairs.
      const int c = (x / 2 + y * 3) % 48;
      p[0] = (uint8_t)(c * 5);
      p[1] = (uint8_t)(255 - c * 4);
      // The integer steps leave 0, 64, 128 or 192; the last column gives 255 / 64 * 64 = 192. Four
      // reds times 48 pairs make the 192 colours.
      p[2] = (uint8_t)(x * 255 / (w - 1) / 64 * 64);
      p[3] = kAlphas[(x + y) % 4];
    }
}

// Uses EXPECT because ASSERT cannot return from a function that yields a value; a failed read is
// recorded and the caller carries on with whatever the vector holds.
std::vector<uint8_t> FileBytes(const std::u16string& path) {
  std::vector<uint8_t> b;
  EXPECT_TRUE(platform::ReadWholeFile(path, b, 1u << 30)) << platform::DescribeLastFailure();
  return b;
}

// Decodes to packed RGB with libjpeg's default settings. The standard error handler ends the
// process on a fatal error, so this suits only files expected to be valid.
std::vector<uint8_t> ReferenceJpegDecode(const std::vector<uint8_t>& b) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, b.data(), b.size());
  jpeg_read_header(&cinfo, TRUE);
  // Must come after jpeg_read_header, which sets the default, and before jpeg_start_decompress,
  // which acts on it.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  // The output size is final only once decompression has started, so the buffer cannot be sized
  // earlier.
  std::vector<uint8_t> rgb((size_t)cinfo.output_width * cinfo.output_height * 3);
  // jpeg_read_scanlines advances output_scanline itself. All rows must be read before
  // jpeg_finish_decompress may be called.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = rgb.data() + (size_t)cinfo.output_scanline * cinfo.output_width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return rgb;
}

TEST(ImageCodecFiles, FileTypeClassifiesByExtension) {
  struct Case {
    std::u16string path;
    // The expected results of GetImageFileType and GetCxImageType, with -1 for no match. RAW names
    // have a type but no codec.
    int32_t type, codec;
  };
  const std::u16string longStem(2000, u'a');
  // Case is ignored and only a dot after the last slash counts. The two functions have different
  // length limits: with ".jpg" added, 2046 units still give a type and 2047 do not, while the
  // codec lookup stops after 510. A 511-unit name therefore has a type but no codec.
  const Case cases[] = {
      {u"IMG.JPEG", kImageFileJpeg, platform::kCodecJpeg},
      {u"a.Tif", kImageFileTiff, platform::kCodecTiff},
      {u"x.tiff", kImageFileTiff, platform::kCodecTiff},
      {u"x.jpg", kImageFileJpeg, platform::kCodecJpeg},
      {u"x.bmp", kImageFileBmp, platform::kCodecBmp},
      {u"x.GIF", kImageFileGif, platform::kCodecGif},
      {u"D:/dir/x.png", kImageFilePng, platform::kCodecPng},
      {u"x.tga", kImageFileTga, platform::kCodecTga},
      {u"x.pcx", kImageFilePcx, platform::kCodecPcx},
      {u"photo.jpg.bak", -1, -1},
      {u"D:/dir.jpg/file", -1, -1},
      {u"dir.png/", -1, -1},
      {u"noextension", -1, -1},
      {u"x.", -1, -1},
      {u"", -1, -1},
      {u"x.webp", -1, -1},
      {u"x.qwoc", -1, -1},
      {u"x.nrw", kImageFileRaw, -1},
      {u"x.rw1", kImageFileRaw, -1},
      {u"x.ptx", kImageFileRaw, -1},
      {u"x.sr2", kImageFileRaw, -1},
      {u"X.BAY", kImageFileRaw, -1},
      {u"x.dng", kImageFileRaw, -1},
      // Over-long paths end up cut to "..", so they match nothing.
      {std::u16string(2996, u'a') + u".jpg", -1, -1},
      {std::u16string(2042, u'a') + u".jpg", kImageFileJpeg, -1},
      {std::u16string(2043, u'a') + u".jpg", -1, -1},
      {std::u16string(506, u'a') + u".jpg", kImageFileJpeg, platform::kCodecJpeg},
      {std::u16string(507, u'a') + u".jpg", kImageFileJpeg, -1},
  };
  for (const Case& c : cases) {
    // Shows just the start of the path, so the length is what tells the over-long cases apart in a
    // failure message.
    SCOPED_TRACE(platform::ToUtf8(c.path.substr(0, 40)) + " length " + std::to_string(c.path.size()));
    EXPECT_EQ(GetImageFileType(c.path.c_str()), c.type);
    EXPECT_EQ(GetCxImageType(c.path.c_str()), c.codec);
  }
  EXPECT_EQ(GetImageFileType(nullptr), -1);
  EXPECT_EQ(GetCxImageType(nullptr), -1);
}

TEST(ImageCodecFiles, EveryExtensionRoundTripsThroughSaveAndLoad) {
  ScratchDir dir;
  ImageBGRA8 in;
  FillPicture(&in, 45, 31);
  struct Case {
    const char16_t* ext;
    bool alphaStored;  // with the alpha option
    bool binaryAlpha;  // GIF keeps transparent or opaque only
    // Selects the comparison with libjpeg instead of exact equality of colours.
    bool lossy;
  };
  const Case cases[] = {{u"bmp", true, false, false},  {u"gif", true, true, false},   {u"png", true, false, false},
                        {u"tif", true, false, false},  {u"tiff", true, false, false}, {u"tga", true, false, false},
                        {u"pcx", false, false, false}, {u"jpg", false, false, true},  {u"JPEG", false, false, true}};
  for (const Case& c : cases) {
    // Both passes write to the same path, so the second save also has to replace an existing file.
    for (int withAlpha : {0, 1}) {
      SCOPED_TRACE(platform::ToUtf8(c.ext) + (withAlpha ? " with alpha" : ""));
      const std::u16string path = dir / (u"pic." + std::u16string(c.ext));
      ASSERT_EQ(in.SaveFile(path.c_str(), withAlpha), 1);
      ImageBGRA8 out;
      ASSERT_EQ(out.LoadFile(path.c_str()), 1);
      ASSERT_EQ(out.width, in.width);
      ASSERT_EQ(out.height, in.height);
      int worst = 0;
      double sum = 0;
      for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
          const uint8_t* a = in.Pixel(x, y);
          const uint8_t* b = out.Pixel(x, y);
          int alpha = 255;
          // Without stored alpha a picture must load fully opaque. With GIF the threshold is 128,
          // so the source levels 0 and 60 become 0, and 200 and 255 become 255.
          if (withAlpha && c.alphaStored) alpha = c.binaryAlpha ? (a[3] < 128 ? 0 : 255) : a[3];
          ASSERT_EQ(b[3], alpha) << x << "," << y;
          if (alpha == 0 && c.binaryAlpha) continue;  // a transparent GIF pixel has no colour
          for (int k = 0; k < 3; ++k) {
            worst = std::max(worst, std::abs(a[k] - b[k]));
            sum += std::abs(a[k] - b[k]);
          }
        }
      if (c.lossy) {
        // Sharp chroma edges lose much in 4:2:0, so compare with libjpeg's own decode too.
        EXPECT_LT(sum / (3.0 * in.width * in.height), 20.0);
        std::vector<uint8_t> rgb = ReferenceJpegDecode(FileBytes(path));
        ASSERT_EQ(rgb.size(), (size_t)in.width * in.height * 3);
        // The image stores blue first and libjpeg delivers red first, hence the crossed indexes 0
        // and 2. Equality is exact because both sides decode the same file, so the compression
        // loss is already in both.
        for (size_t i = 0; i < rgb.size() / 3; ++i)
          ASSERT_TRUE(out.data[i * 4] == rgb[i * 3 + 2] && out.data[i * 4 + 1] == rgb[i * 3 + 1] &&
                      out.data[i * 4 + 2] == rgb[i * 3])
              << i;
      } else {
        EXPECT_EQ(worst, 0);
      }
      out.Free();
    }
  }
  in.Free();
}

// Saving a side of 20001 works in both formats, but LoadFile and DecodeJpegMemory refuse to load
// it. LoadPhotoFile accepts the same JPEG.
TEST(ImageCodecFiles, SideLimitAppliesToFormatPathsButNotToPhotoJpegs) {
  ScratchDir dir;
  ImageBGRA8 wide;
  ASSERT_EQ(wide.Create(20001, 10), 1);
  std::memset(wide.data, 90, wide.byteSize);
  const std::u16string png = dir / u"wide.png", jpg = dir / u"wide.jpg";
  ASSERT_EQ(wide.SaveFile(png.c_str(), 0), 1);
  ASSERT_EQ(wide.SaveFile(jpg.c_str(), 0), 1);

  ImageBGRA8 img;
  ASSERT_EQ(img.Create(3, 2), 1);
  // A marker that would vanish if a refused load cleared or reallocated the image.
  img.Pixel(0, 0)[0] = 42;
  EXPECT_EQ(img.LoadFile(png.c_str()), 0);
  EXPECT_EQ(img.LoadFile(jpg.c_str()), 0);
  // A refused picture leaves the image as it was.
  EXPECT_EQ(img.width, 3);
  EXPECT_EQ(img.Pixel(0, 0)[0], 42);

  std::vector<uint8_t> bytes = FileBytes(jpg);
  EXPECT_EQ(DecodeJpegMemory(bytes.data(), (uint32_t)bytes.size(), &img), 0);
  EXPECT_EQ(LoadPhotoFile(jpg.c_str(), &img), 1);
  EXPECT_EQ(img.width, 20001);
  EXPECT_EQ(img.height, 10);
  // The far corner shows that the whole width was decoded; the tolerance of 2 allows for JPEG
  // rounding. Alpha must be 255 although the source bytes were 90, since JPEG stores none.
  EXPECT_NEAR(img.Pixel(20000, 9)[1], 90, 2);
  EXPECT_EQ(img.Pixel(20000, 9)[3], 255);
  img.Free();
  wide.Free();
}

TEST(ImageCodecFiles, UnknownExtensionsFailWithoutWriting) {
  ScratchDir dir;
  ImageBGRA8 in;
  FillPicture(&in, 8, 8);
  const std::u16string webp = dir / u"x.webp", png = dir / u"x.png";
  EXPECT_EQ(in.SaveFile(webp.c_str(), 0), 0);
  EXPECT_EQ(platform::Exists(webp), 0);
  // SaveJpegFile also goes by the name: an extension of another format is refused before a file
  // appears.
  EXPECT_EQ(SaveJpegFile(png.c_str(), in, 90), 0);
  EXPECT_EQ(platform::Exists(png), 0);
  // A readable picture behind an unknown extension is still refused by extension.
  ASSERT_EQ(in.SaveFile(png.c_str(), 0), 1);
  // The bytes are a valid PNG, so the refusals below can only come from the name.
  ASSERT_EQ(platform::RenameFile(png, webp), 1);
  ImageBGRA8 out;
  EXPECT_EQ(out.LoadFile(webp.c_str()), 0);
  EXPECT_EQ(LoadPhotoFile(webp.c_str(), &out), 0);
  EXPECT_TRUE(out.IsEmpty());
  // An empty picture saves nothing.
  ImageBGRA8 empty;
  EXPECT_EQ(empty.SaveFile((dir / u"e.png").c_str(), 0), 0);
  in.Free();
}

TEST(ImageCodecFiles, PathLengthLimits) {
  // SaveFile takes paths of up to 511 bytes, SaveJpegFile up to 1023.
  ScratchDir dir;
  ImageBGRA8 in, out;
  FillPicture(&in, 8, 8);
  // Folder names of 200 characters stay under the usual 255-byte limit for one path component, so
  // only the total length is tested.
  const std::u16string two = dir / (std::u16string(200, u'd') + u"/" + std::u16string(200, u'e'));
  const std::u16string three = two + u"/" + std::u16string(200, u'f');
  ASSERT_EQ(platform::CreateDirectories(three), 1);
  // Below the scratch folder the paths take 407, 608 and, further down, 1010 characters. The
  // folder's own path and separator must therefore add between 14 and 104 for the lengths to fall
  // on the intended sides of 511 and 1023.
  EXPECT_EQ(in.SaveFile((two + u"/x.png").c_str(), 0), 1);
  EXPECT_EQ(in.SaveFile((three + u"/x.png").c_str(), 0), 0);
  EXPECT_EQ(SaveJpegFile((three + u"/x.jpg").c_str(), in, 90), 1);
  // The photo path is not bound by the shorter limit that makes LoadFile fail on the same file.
  EXPECT_EQ(LoadPhotoFile((three + u"/x.jpg").c_str(), &out), 1);
  EXPECT_EQ(out.LoadFile((three + u"/x.jpg").c_str()), 0);  // beyond the 510 units of the format id
  const std::u16string four = three + u"/" + std::u16string(200, u'g') + u"/" + std::u16string(200, u'h');
  ASSERT_EQ(platform::CreateDirectories(four), 1);
  EXPECT_EQ(SaveJpegFile((four + u"/x.jpg").c_str(), in, 90), 0);
  in.Free();
  out.Free();
}

TEST(ImageCodecFiles, PhotoLoadingByType) {
  ScratchDir dir;
  ImageBGRA8 in;
  FillPicture(&in, 16, 12);
  // The JPEG path goes by content, so a PNG named .jpg still opens as a photo.
  const std::u16string png = dir / u"a.png", misnamed = dir / u"b.jpg";
  ASSERT_EQ(in.SaveFile(png.c_str(), 1), 1);
  ASSERT_EQ(CopyFileBytes(png.c_str(), misnamed.c_str()), 1);
  ImageBGRA8 out;
  EXPECT_EQ(LoadPhotoFile(misnamed.c_str(), &out), 1);
  EXPECT_EQ(out.width, 16);
  EXPECT_EQ(out.LoadFile(misnamed.c_str()), 0);  // the format id says JPEG
  // Other types go through the format id, with their alpha.
  out.Free();
  EXPECT_EQ(LoadPhotoFile(png.c_str(), &out), 1);
  // The source alpha at this pixel is 0, so a loader that forced opaque pixels would be caught.
  EXPECT_EQ(out.Pixel(0, 0)[3], in.Pixel(0, 0)[3]);
  // RAW names fail in the format-id path; their previews come from the RAW decoder.
  const std::u16string raw = dir / u"x.nrw";
  // Real PNG bytes under a RAW name, so a loader that looked at the content would wrongly succeed.
  ASSERT_EQ(CopyFileBytes(png.c_str(), raw.c_str()), 1);
  ImageBGRA8 none;
  EXPECT_EQ(none.LoadFile(raw.c_str()), 0);
  EXPECT_EQ(LoadPhotoFile(raw.c_str(), &none), 0);
  EXPECT_EQ(LoadPhotoFile((dir / u"missing.jpg").c_str(), &none), 0);
  EXPECT_TRUE(none.IsEmpty());
  in.Free();
  out.Free();
}

TEST(ImageCodecFiles, ContentDecoderTakesPathOrMemory) {
  ScratchDir dir;
  ImageBGRA8 in, out;
  FillPicture(&in, 9, 7);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(EncodeImageMemory(in, platform::kCodecBmp, platform::CodecEncodeOptions{}, &bytes), 1);
  // Exactly one source must be given: a path with no memory, or memory with a null path. Neither
  // and both are refused below.
  EXPECT_EQ(LoadImageGdiplus(nullptr, bytes.data(), (uint32_t)bytes.size(), &out), 1);
  EXPECT_EQ(out.width, 9);
  EXPECT_EQ(LoadImageGdiplus(nullptr, nullptr, 0, &out), 0);
  const std::u16string pcx = dir / u"x.pcx";
  ASSERT_EQ(in.SaveFile(pcx.c_str(), 0), 1);
  EXPECT_EQ(LoadImageGdiplus(pcx.c_str(), bytes.data(), (uint32_t)bytes.size(), &out), 0);  // both given
  EXPECT_EQ(LoadImageGdiplus(pcx.c_str(), nullptr, 0, &out), 0);  // no signature to go by
  in.Free();
  out.Free();
}

// The luminance quantisation steps and sampling factors read from a file's header.
struct JpegFacts {
  int luma[64];
  int hSamp, vSamp;
};

// Parses just the header, where the tables and factors already stand, so decompression is never
// started and destroying the object is enough.
JpegFacts ReadJpegFacts(const std::vector<uint8_t>& b) {
  JpegFacts f{};
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, b.data(), b.size());
  jpeg_read_header(&cinfo, TRUE);
  // libjpeg keeps quantval in row order rather than zigzag order, so the index matches kStdLuma
  // directly. Slot 0 is the one its encoder uses for luminance.
  for (int i = 0; i < 64; ++i) f.luma[i] = cinfo.quant_tbl_ptrs[0]->quantval[i];
  f.hSamp = cinfo.comp_info[0].h_samp_factor;
  f.vSamp = cinfo.comp_info[0].v_samp_factor;
  jpeg_destroy_decompress(&cinfo);
  return f;
}

// The base steps for quality 50, where Scaled returns them unchanged.
const int kStdLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                          14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                          18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                          49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// Repeats libjpeg's quality scaling with the baseline limit of 255. Base 16 at quality 75 has
// scale 50 and gives (800 + 50) / 100 = 8; at quality 2 the scale is 2500 and 400 is clamped to
// 255; at 100 the scale is 0 and the step is raised to 1. Quality 0 would divide by zero and must
// not be passed.
int Scaled(int base, int quality) {
  const long scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  return (int)std::clamp((base * scale + 50) / 100, 1L, 255L);
}

// Codes above 100 mean quality code - 100 with full-resolution chroma, so 195 is quality 95
// without subsampling. Lower codes use 4:2:0. Quality 1 is raised to 2, and code 0 counts as 100.
TEST(ImageCodecFiles, SaveJpegQualityCodesPickTablesAndChromaSampling) {
  ScratchDir dir;
  ImageBGRA8 in;
  FillPicture(&in, 40, 24);
  uint32_t custom[64], ignored[64];
  // The custom table runs from 20 to 83 and is scaled like the standard one: 20 at quality 80
  // becomes (800 + 50) / 100 = 8. The other table starts with 0, which makes the encoder disregard
  // it and use the standard steps.
  for (int i = 0; i < 64; ++i) {
    custom[i] = 20 + (uint32_t)i;
    ignored[i] = i ? 1 : 0;
  }
  struct Case {
    int code;
    const uint32_t* table;
    int quality;
    int sampling;  // luminance factor: 2 means 4:2:0 chroma
    // Null means the steps must derive from kStdLuma.
    const uint32_t* expectTable;
  };
  const Case cases[] = {
      {195, nullptr, 95, 1, nullptr}, {100, nullptr, 100, 2, nullptr}, {0, nullptr, 100, 2, nullptr},
      {101, nullptr, 2, 1, nullptr},  {1, nullptr, 2, 2, nullptr},      {200, nullptr, 100, 1, nullptr},
      {50, nullptr, 50, 2, nullptr},  {80, custom, 80, 2, custom},      {180, ignored, 80, 1, nullptr},
  };
  const std::u16string path = dir / u"q.jpg";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(SaveJpegFile(path.c_str(), in, c.code, c.table), 1);
    JpegFacts f = ReadJpegFacts(FileBytes(path));
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(f.luma[i], Scaled(c.expectTable ? (int)c.expectTable[i] : kStdLuma[i], c.quality)) << i;
    EXPECT_EQ(f.hSamp, c.sampling);
    EXPECT_EQ(f.vSamp, c.sampling);
  }
  // SaveFile writes JPEG at the default quality 75.
  const std::u16string upper = dir / u"x.JPEG";
  ASSERT_EQ(in.SaveFile(upper.c_str(), 0), 1);
  JpegFacts f = ReadJpegFacts(FileBytes(upper));
  // The two ends of the table become 8 and 50 at this quality.
  EXPECT_EQ(f.luma[0], Scaled(16, 75));
  EXPECT_EQ(f.luma[63], Scaled(99, 75));
  in.Free();
}

TEST(ImageCodecFiles, EncoderLookupIsExact) {
  // The value -7 is a sentinel showing whether the lookup wrote to its output. It is set again
  // before the failing lookups, which must leave it untouched.
  int32_t format = -7;
  EXPECT_EQ(GetEncoderClsid(u"image/jpeg", &format), 1);
  EXPECT_EQ(format, platform::kCodecJpeg);
  EXPECT_EQ(GetEncoderClsid(u"image/png", &format), 4);
  EXPECT_EQ(format, platform::kCodecPng);
  format = -7;
  EXPECT_EQ(GetEncoderClsid(u"IMAGE/JPEG", &format), -1);
  // One shorter and one longer name make sure the whole string is compared, not a prefix.
  EXPECT_EQ(GetEncoderClsid(u"image/jpe", &format), -1);
  EXPECT_EQ(GetEncoderClsid(u"image/jpegx", &format), -1);
  EXPECT_EQ(GetEncoderClsid(u"image/webp", &format), -1);
  EXPECT_EQ(format, -7);
}

TEST(ImageCodecFiles, CopyFileBytesCopiesWholeFiles) {
  ScratchDir dir;
  std::vector<uint8_t> data(10000);
  // The fixed seed gives the same bytes on each run.
  std::mt19937 rng(3);
  for (auto& b : data) b = (uint8_t)rng();
  const std::u16string src = dir / u"src.bin", dst = dir / u"dst.bin";
  ASSERT_EQ(platform::ReplaceFileAtomic(src, data.data(), data.size()), 1);
  // The destination already exists, so the copy has to replace its contents entirely.
  ASSERT_EQ(platform::ReplaceFileAtomic(dst, "old contents that are longer", 28), 1);
  EXPECT_EQ(CopyFileBytes(src.c_str(), dst.c_str()), 1);
  EXPECT_EQ(FileBytes(dst), data);
  // With a missing source the copy must fail without leaving an empty destination behind.
  EXPECT_EQ(CopyFileBytes((dir / u"none").c_str(), (dir / u"new").c_str()), 0);
  EXPECT_EQ(platform::Exists(dir / u"new"), 0);
  // A missing destination folder is an error; it is not created on the way.
  EXPECT_EQ(CopyFileBytes(src.c_str(), (dir / u"no/such/folder").c_str()), 0);
}

}  // namespace
