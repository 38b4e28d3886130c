/*
 * Builds small pictures with the encoder, adds tags through Exiv2, lets ImageInfo change the files
 * and then checks them from disk. Exiv2 reads the raw tags back, a fresh Info shows what the
 * program itself makes of them, and bytes kept from before an edit prove that the rest of the file
 * did not move. AddKeyword extends a file's keyword text, WriteToFile puts edited fields back into
 * a picture, and CopyItemsToFile carries the items of one picture into another. The files live in
 * a TestDir, which removes them when the test ends.
 */
#include <gtest/gtest.h>

#include "ExifFixtures.h"
#include "core/ImageInfo.h"

using namespace exiftest;

namespace {

// Pairs Init with Release, so the object is released even when a failed ASSERT leaves the test
// early.
struct Info : ImageInfo {
  Info() { Init(); }
  ~Info() { Release(); }
};

// Writes a 40 x 30 JPEG with a Make tag and returns its path. Null keywords leave the keyword tag
// out altogether, which is a different case from an empty text. The write is checked with EXPECT
// because ASSERT can't be used in a function that returns a value.
std::u16string Keyworded(const TestDir& dir, const std::u16string& name, const char* keywords) {
  const std::u16string path = dir / name;
  EXPECT_TRUE(Write(path, WithExif(EncodeRamp(40, 30, platform::kCodecJpeg), [&](Exiv2::ExifData& e) {
    if (keywords) {
      Exiv2::AsciiValue v;
      v.read(keywords);
      e.add(Exiv2::ExifKey(kExifTagKeywords, "Image"), &v);
    }
    e["Exif.Image.Make"] = "Acme";
  })));
  return path;
}

// Reads with a new Info, so the answer comes from the file and not from fields left over in the
// object that made the edit.
std::u16string KeywordsOf(const std::u16string& path) {
  Info info;
  EXPECT_EQ(info.ReadFile(path.c_str()), 1);
  return info.keywords;
}

}  // namespace

TEST(ExifKeywords, AddRefuseAndWholeWords) {
  TestDir dir;
  // Beside "trees" the word "Tree" is new.
  const std::u16string forest = Keyworded(dir, u"forest.jpg", "forest trees");
  const std::vector<uint8_t> before = Read(forest);
  Info info;
  EXPECT_EQ(info.AddKeyword(forest.c_str(), u"Tree"), 1);
  EXPECT_EQ(KeywordsOf(forest), u"forest trees Tree");
  EXPECT_EQ(JpegWithoutApp1(Read(forest)), JpegWithoutApp1(before));  // pixels untouched
  EXPECT_EQ(ReadExif(forest).findKey(Exiv2::ExifKey("Exif.Image.Make"))->toString(), "Acme");

  // A word already there, in any case, is refused and the file stays as it was.
  const std::vector<uint8_t> now = Read(forest);
  // The comparison ignores case but covers whole words: "TREES" matches "trees", while "Tree"
  // above did not.
  EXPECT_EQ(info.AddKeyword(forest.c_str(), u"TREES"), 0);
  EXPECT_EQ(info.AddKeyword(forest.c_str(), u"forest"), 0);
  // Blanks, more than 32 units, an empty word: refused, nothing written.
  EXPECT_EQ(info.AddKeyword(forest.c_str(), u"two words"), 0);
  // 33 units is one too many; the 32 further down is the longest word accepted. That accepted word
  // comes after the byte comparison, since it does change the file.
  EXPECT_EQ(info.AddKeyword(forest.c_str(), std::u16string(33, u'k').c_str()), 0);
  EXPECT_EQ(info.AddKeyword(forest.c_str(), u""), 0);
  EXPECT_EQ(info.AddKeyword(forest.c_str(), nullptr), 0);
  EXPECT_EQ(Read(forest), now);
  EXPECT_EQ(info.AddKeyword(forest.c_str(), std::u16string(32, u'k').c_str()), 1);

  // A photo without keywords gets the word alone.
  const std::u16string bare = Keyworded(dir, u"bare.jpg", nullptr);
  EXPECT_EQ(info.AddKeyword(bare.c_str(), u"sun"), 1);
  EXPECT_EQ(KeywordsOf(bare), u"sun");

  // The keyword text stays within 255 units.
  const std::string full(250, 'a');
  const std::u16string crowded = Keyworded(dir, u"crowded.jpg", full.c_str());
  // The separating blank counts too: 250 + 1 + 4 gives exactly 255. One more letter would need
  // another blank and reach 257, so it is refused.
  EXPECT_EQ(info.AddKeyword(crowded.c_str(), u"four"), 1);  // 250 + 1 + 4
  EXPECT_EQ(info.AddKeyword(crowded.c_str(), u"x"), 0);
  EXPECT_EQ(KeywordsOf(crowded).size(), 255u);

  EXPECT_EQ(info.AddKeyword((dir / u"absent.jpg").c_str(), u"sun"), 0);
  const std::u16string bmp = dir / u"p.bmp";
  ASSERT_TRUE(Write(bmp, EncodeRamp(8, 8, platform::kCodecBmp)));
  EXPECT_EQ(info.AddKeyword(bmp.c_str(), u"sun"), 0);  // no EXIF in a bitmap
}

TEST(ExifWrite, EditedFieldsRewrittenInPlace) {
  TestDir dir;
  // The same edit runs on three containers. The third character of the name picks the encoder: 'j'
  // for JPEG, 'p' for PNG, otherwise TIFF.
  for (const char16_t* name : {u"w.jpg", u"w.png", u"w.tif"}) {
    SCOPED_TRACE(platform::ToUtf8(name));
    const int format = name[2] == u'j' ? platform::kCodecJpeg : name[2] == u'p' ? platform::kCodecPng : platform::kCodecTiff;
    const std::u16string path = dir / name;
    ASSERT_TRUE(Write(path, WithExif(EncodeRamp(40, 30, format), [](Exiv2::ExifData& e) {
      e["Exif.Image.Make"] = "Acme";
      e["Exif.Image.Model"] = "M1";
      // APEX values, turned into plain ones when written. Aperture 4 means 2^(4/2) = f/4, stored
      // as 40000/10000. Shutter speed 8 means 1/2^8 = 0.00390625 s, which over 10000 is 39.06 and
      // is stored as 39/10000.
      e["Exif.Photo.ApertureValue"] = Exiv2::URational(4, 1);
      e["Exif.Photo.ShutterSpeedValue"] = Exiv2::Rational(8, 1);
      e["Exif.Photo.ColorSpace"] = uint16_t(0xFFFF);
      e["Exif.Photo.LightSource"] = uint16_t(3);
      e["Exif.Image.Orientation"] = uint16_t(6);
    })));
    Info info;
    ASSERT_TRUE(info.ReadFile(path.c_str()));
    // An emptied text field removes its tag from the file, as the check for Model below expects.
    info.model.clear();
    info.artist = u"Ann";
    info.iso = 800;
    info.flash = 0;
    info.exposureBias = {-1, 3};
    info.dateTaken = ParseExifDateTime("2014:05:06 12:34:56");
    ASSERT_EQ(info.WriteToFile(path.c_str()), 1);

    const Exiv2::ExifData e = ReadExif(path);
    // Tests for presence before anything is dereferenced. The str helper below dereferences the
    // search result directly, so it may be used only for keys that must exist.
    auto has = [&](const char* key) { return e.findKey(Exiv2::ExifKey(key)) != e.end(); };
    auto str = [&](const char* key) { return e.findKey(Exiv2::ExifKey(key))->toString(); };
    EXPECT_EQ(str("Exif.Image.Make"), "Acme");
    EXPECT_FALSE(has("Exif.Image.Model"));
    EXPECT_EQ(str("Exif.Image.Artist"), "Ann");
    EXPECT_EQ(str("Exif.Photo.ISOSpeedRatings"), "800");
    EXPECT_EQ(str("Exif.Photo.Flash"), "0");
    EXPECT_EQ(e.findKey(Exiv2::ExifKey("Exif.Photo.ExposureBiasValue"))->toRational(), Exiv2::Rational(-1, 3));
    EXPECT_EQ(str("Exif.Photo.DateTimeOriginal"), "2014:05:06 12:34:56");
    // The derived values are written as the plain ones; the APEX forms go.
    EXPECT_EQ(e.findKey(Exiv2::ExifKey("Exif.Photo.FNumber"))->toRational(), Exiv2::Rational(40000, 10000));
    EXPECT_EQ(e.findKey(Exiv2::ExifKey("Exif.Photo.ExposureTime"))->toRational(), Exiv2::Rational(39, 10000));
    EXPECT_FALSE(has("Exif.Photo.ApertureValue"));
    EXPECT_FALSE(has("Exif.Photo.ShutterSpeedValue"));
    // Neither the source nor the edits set this one, so the write must not add it.
    EXPECT_FALSE(has("Exif.Photo.ExposureProgram"));
    EXPECT_EQ(str("Exif.Photo.ColorSpace"), "1");
    EXPECT_EQ(str("Exif.Photo.LightSource"), "3");  // not an editable field
    EXPECT_EQ(str("Exif.Image.Orientation"), "6");

    Info again;
    ASSERT_TRUE(again.ReadFile(path.c_str()));
    EXPECT_EQ(again.artist, u"Ann");
    EXPECT_EQ(again.iso, 800);
    EXPECT_EQ(again.colorSpace, 1);
  }

  Info info;
  info.make = u"x";
  EXPECT_EQ(info.WriteToFile((dir / u"absent.jpg").c_str()), 0);
  const std::u16string bmp = dir / u"b.bmp";
  ASSERT_TRUE(Write(bmp, EncodeRamp(8, 8, platform::kCodecBmp)));
  EXPECT_EQ(info.WriteToFile(bmp.c_str()), 0);
  // A damaged JPEG is left exactly as it was.
  std::vector<uint8_t> cut = EncodeRamp(40, 30, platform::kCodecJpeg);
  // 60 bytes can't hold even one 64-entry quantisation table, so no complete picture is left.
  cut.resize(60);
  const std::u16string damaged = dir / u"d.jpg";
  ASSERT_TRUE(Write(damaged, cut));
  EXPECT_EQ(info.WriteToFile(damaged.c_str()), 0);
  EXPECT_EQ(Read(damaged), cut);
}

// An exported picture carries the source's items, no thumbnail, the edited fields and
// ColorSpace 1, and its picture data is the encoder's, byte for byte.
TEST(ExifWrite, ExportedCopyCarriesTheItems) {
  TestDir dir;
  const std::vector<uint8_t> thumb = EncodeRamp(16, 12, platform::kCodecJpeg);
  const std::u16string source = dir / u"source.jpg";
  ASSERT_TRUE(Write(source, WithExif(EncodeRamp(64, 48, platform::kCodecJpeg), [&](Exiv2::ExifData& e) {
    e["Exif.Image.Make"] = "Acme";
    e["Exif.Image.Model"] = "M1";
    e["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    e["Exif.Photo.ColorSpace"] = uint16_t(0xFFFF);
    e["Exif.Photo.LightSource"] = uint16_t(3);
    e["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    e["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 2403/100";
    // Eight bytes of character code followed by "hi" make the 10 bytes counted after the copy.
    AddBytes(e, "Exif.Photo.UserComment", {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i'});
    // Adds the Exif.Thumbnail tags, whose absence from the exported files is checked below.
    Exiv2::ExifThumb(e).setJpegThumbnail(thumb.data(), (long)thumb.size());
  })));
  Info info;
  ASSERT_TRUE(info.ReadFile(source.c_str()));
  // These edits exist only in memory. The export must combine them with the items read from the
  // source, so Model comes out as M2 and not M1.
  info.artist = u"Ann";
  info.model = u"M2";

  for (const char16_t* name : {u"out.jpg", u"out.png", u"out.tif"}) {
    SCOPED_TRACE(platform::ToUtf8(name));
    const std::u16string out = dir / name;
    // Size and blue differ from the source's 64 x 48 picture, so a width of 80 read back later
    // belongs to the exported picture itself.
    ImageBGRA8 picture = Ramp(80, 60, 200);
    ASSERT_EQ(picture.SaveFile(out.c_str(), 0), 1);
    picture.Free();
    // Taken after saving and before the items are copied, so it holds the encoder's own output.
    const std::vector<uint8_t> before = Read(out);
    ASSERT_EQ(info.CopyItemsToFile(out.c_str()), 1);

    const Exiv2::ExifData e = ReadExif(out);
    auto has = [&](const char* key) { return e.findKey(Exiv2::ExifKey(key)) != e.end(); };
    auto str = [&](const char* key) { return e.findKey(Exiv2::ExifKey(key))->toString(); };
    EXPECT_EQ(str("Exif.Image.Make"), "Acme");
    EXPECT_EQ(str("Exif.Image.Model"), "M2");
    EXPECT_EQ(str("Exif.Image.Artist"), "Ann");
    EXPECT_EQ(str("Exif.Photo.LightSource"), "3");
    EXPECT_EQ(str("Exif.Photo.ColorSpace"), "1");
    EXPECT_EQ(e.findKey(Exiv2::ExifKey("Exif.Photo.ExposureTime"))->toRational(), Exiv2::Rational(1, 250));
    EXPECT_EQ(e.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"))->toRational(2), Exiv2::Rational(2403, 100));
    EXPECT_EQ(e.findKey(Exiv2::ExifKey("Exif.Photo.UserComment"))->size(), 10);
    EXPECT_FALSE(has("Exif.Thumbnail.JPEGInterchangeFormat"));
    EXPECT_FALSE(has("Exif.Thumbnail.Compression"));

    Info exported;
    ASSERT_TRUE(exported.ReadFile(out.c_str()));
    EXPECT_EQ(exported.width, 80);
    EXPECT_EQ(exported.gpsLatitudeRef, u'N');
    EXPECT_EQ(exported.colorSpace, 1);
    for (const auto& it : exported.items) EXPECT_NE(it->tag, (uint32_t)kExifTagThumbnailData);
    // A JPEG can be compared byte for byte once its APP1 segments are left out. That helper
    // understands only JPEG segments, so PNG and TIFF are decoded before and after and compared by
    // pixels.
    if (name[4] == u'j') {
      EXPECT_EQ(JpegWithoutApp1(Read(out)), JpegWithoutApp1(before));
    } else {
      ImageBGRA8 a, b;
      ASSERT_TRUE(a.LoadFile(out.c_str()));
      ASSERT_TRUE(Write(dir / u"before.tmp", before));
      ASSERT_TRUE(LoadImageGdiplus(nullptr, before.data(), (uint32_t)before.size(), &b));
      EXPECT_EQ(0, std::memcmp(a.data, b.data, a.byteSize));
      a.Free();
      b.Free();
    }
  }

  // Other types are left alone and count as done.
  const std::u16string bmp = dir / u"out.bmp";
  ASSERT_TRUE(Write(bmp, EncodeRamp(8, 8, platform::kCodecBmp)));
  const std::vector<uint8_t> bmpBytes = Read(bmp);
  // Unlike WriteToFile, which returns 0 for a bitmap, the copy reports success here and leaves the
  // bytes as they were. A file that does not exist still gives 0.
  EXPECT_EQ(info.CopyItemsToFile(bmp.c_str()), 1);
  EXPECT_EQ(Read(bmp), bmpBytes);
  EXPECT_EQ(info.CopyItemsToFile((dir / u"absent.jpg").c_str()), 0);
}

// A TIFF's own structure tags are no EXIF of an exported JPEG.
TEST(ExifWrite, TiffStructureStaysOutOfExportedJpegs) {
  TestDir dir;
  const std::u16string source = dir / u"source.tif";
  ASSERT_TRUE(Write(source, WithExif(EncodeRamp(40, 30, platform::kCodecTiff), [](Exiv2::ExifData& e) {
    e["Exif.Image.Make"] = "Acme";
  })));
  Info info;
  ASSERT_TRUE(info.ReadFile(source.c_str()));
  bool structure = false;
  // 0x102 is BitsPerSample and 0x106 PhotometricInterpretation. Finding one among the items shows
  // that the copy below really has something to leave out.
  for (const auto& it : info.items) structure = structure || it->tag == 0x102 || it->tag == 0x106;
  EXPECT_TRUE(structure);  // kept as items, as the file has them

  const std::u16string out = dir / u"out.jpg";
  ASSERT_TRUE(Write(out, EncodeRamp(40, 30, platform::kCodecJpeg)));
  ASSERT_EQ(info.CopyItemsToFile(out.c_str()), 1);
  const Exiv2::ExifData e = ReadExif(out);
  EXPECT_EQ(e.findKey(Exiv2::ExifKey("Exif.Image.Make"))->toString(), "Acme");
  for (const char* key : {"Exif.Image.BitsPerSample", "Exif.Image.PhotometricInterpretation", "Exif.Image.Compression",
                          "Exif.Image.SamplesPerPixel"})
    EXPECT_EQ(e.findKey(Exiv2::ExifKey(key)), e.end()) << key;
  // The JPEG must still decode after the tags went in.
  ImageBGRA8 decoded;
  EXPECT_EQ(LoadPhotoFile(out.c_str(), &decoded), 1);
  decoded.Free();
}
