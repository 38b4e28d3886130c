/*
 * Runs ImageInfo against small photos made on the spot: PhotoWith encodes a ramp, lets a lambda
 * fill in the EXIF and writes the file, and ReadFile then turns it into typed fields and a list of
 * raw items. The later tests pass those items through SerializeItems and back, over memory streams
 * and files, with cut or oversized records among them. Text fields a file does not mention, such
 * as make, keep their earlier values over a second read, so a fresh Info is used where absent
 * values are checked.
 */
#include "core/ImageInfo.h"

#include <gtest/gtest.h>

#include "ExifFixtures.h"
#include "core/ByteStream.h"
#include "core/QWDoc.h"

using namespace exiftest;

namespace {

// Ties Init and Release to scope, so a test that leaves early through a failed ASSERT still
// releases its ImageInfo.
struct Info : ImageInfo {
  Info() { Init(); }
  ~Info() { Release(); }
};

// A JPEG, PNG or TIFF file written with the given EXIF.
std::u16string PhotoWith(const TestDir& dir, const std::u16string& name, int format,
                         const std::function<void(Exiv2::ExifData&)>& fill, int w = 64, int h = 48) {
  const std::u16string path = dir / name;
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. The path comes back even when the write failed.
  EXPECT_TRUE(Write(path, WithExif(EncodeRamp(w, h, format), fill)));
  return path;
}

// Gives the first item with that tag, still owned by info.items, so the pointer must not be used
// after the next read. The EXIF group is not compared: tag 2 finds the GPS latitude.
const ExifItem* FindItem(const ImageInfo& info, uint32_t tag) {
  for (const auto& it : info.items)
    if (it->tag == tag) return it.get();
  return nullptr;
}

}  // namespace

TEST(ImageInfoRead, ColourSpaceRuleInEveryFormat) {
  TestDir dir;
  // Value 0xFFFF means uncalibrated: with a camera make present it is read as 2, without one it
  // becomes 0xFFFE. A missing tag gives 0xFFFF, so the two results must be kept apart, and a
  // stored 1 passes unchanged.
  struct Case {
    const char* name;
    bool tag;
    uint16_t value;
    bool make;
    uint16_t expect;
  } cases[] = {
      {"uncalibrated by a camera", true, 0xFFFF, true, 2},
      {"uncalibrated, no make", true, 0xFFFF, false, 0xFFFE},
      {"no tag", false, 0, true, 0xFFFF},
      {"sRGB", true, 1, true, 1},
  };
  const struct {
    int format;
    const char16_t* ext;
  } formats[] = {{platform::kCodecJpeg, u".jpg"}, {platform::kCodecPng, u".png"}, {platform::kCodecTiff, u".tif"}};
  int n = 0;
  for (const auto& f : formats)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(f.format));
      const std::u16string path = PhotoWith(dir, platform::FromUtf8(std::to_string(n++)) + f.ext, f.format,
                                            [&](Exiv2::ExifData& e) {
                                              if (c.tag) e["Exif.Photo.ColorSpace"] = c.value;
                                              if (c.make) e["Exif.Image.Make"] = "Acme";
                                              e["Exif.Image.Model"] = "M1";
                                            });
      Info info;
      ASSERT_EQ(info.ReadFile(path.c_str()), 1);
      EXPECT_EQ(info.colorSpace, c.expect);
      EXPECT_EQ(info.model, u"M1");
      EXPECT_EQ(info.width, 64);
      EXPECT_EQ(info.height, 48);
    }
}

// The document decodes a photo by the colour space its information names.
TEST(ImageInfoRead, DocumentLoadTakesTheColourSpace) {
  TestDir dir;
  const std::u16string camera = PhotoWith(dir, u"camera.jpg", platform::kCodecJpeg, [](Exiv2::ExifData& e) {
    e["Exif.Photo.ColorSpace"] = uint16_t(0xFFFF);
    e["Exif.Image.Make"] = "Acme";
  });
  const std::u16string srgb =
      PhotoWith(dir, u"srgb.jpg", platform::kCodecJpeg, [](Exiv2::ExifData& e) { e["Exif.Photo.ColorSpace"] = uint16_t(1); });
  const std::u16string plain = dir / u"plain.jpg";
  ASSERT_TRUE(Write(plain, EncodeRamp(64, 48, platform::kCodecJpeg)));

  CQWDoc a, b, c;
  // The return value tells whether the file named a colour space: 1 for both tagged photos, 2 for
  // a picture loaded without one.
  EXPECT_EQ(a.LoadImageFile(camera.c_str()), 1);
  EXPECT_EQ(b.LoadImageFile(srgb.c_str()), 1);
  EXPECT_EQ(c.LoadImageFile(plain.c_str()), 2);  // a JPEG that names no colour space
  ASSERT_EQ(a.layers.size(), 1u);
  ASSERT_EQ(b.layers.size(), 1u);
  // Same pixels in the files, read as Adobe RGB codes in one and as sRGB in the other.
  EXPECT_NE(0, std::memcmp(a.layers[0]->pixels.data, b.layers[0]->pixels.data, a.layers[0]->pixels.byteSize));
}

TEST(ImageInfoRead, ExposureDerivedFromApexValues) {
  TestDir dir;
  Info shutter, both, aperture, zero;
  ASSERT_TRUE(shutter.ReadFile(PhotoWith(dir, u"s.jpg", platform::kCodecJpeg, [](Exiv2::ExifData& e) {
    e["Exif.Photo.ShutterSpeedValue"] = Exiv2::Rational(8, 1);
  }).c_str()));
  // A shutter value of 8 means 2^-8 s, or 0.00390625 s. Over the denominator 10000 that is 39.06,
  // kept as 39. The total is 8 value bytes plus 12 for the one item.
  EXPECT_EQ(shutter.exposureTime.numerator, 39u);
  EXPECT_EQ(shutter.exposureTime.denominator, 10000u);
  EXPECT_EQ(shutter.storedTotal, 8 + 12);

  ASSERT_TRUE(both.ReadFile(PhotoWith(dir, u"b.jpg", platform::kCodecJpeg, [](Exiv2::ExifData& e) {
    e["Exif.Photo.ShutterSpeedValue"] = Exiv2::Rational(8, 1);
    e["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
  }).c_str()));
  // A stored exposure time wins over the one derived from the shutter value; deriving would have
  // given 39/10000.
  EXPECT_EQ(both.exposureTime.numerator, 1u);
  EXPECT_EQ(both.exposureTime.denominator, 250u);
  EXPECT_EQ(both.storedTotal, 8 + 12);  // the skipped shutter value is not counted

  ASSERT_TRUE(aperture.ReadFile(PhotoWith(dir, u"a.jpg", platform::kCodecJpeg, [](Exiv2::ExifData& e) {
    e["Exif.Photo.ApertureValue"] = Exiv2::URational(4, 1);
  }).c_str()));
  // An aperture value of 4 means an f-number of 2^(4/2) = 4, written as 40000/10000.
  EXPECT_EQ(aperture.fNumber.numerator, 40000u);
  EXPECT_EQ(aperture.fNumber.denominator, 10000u);

  ASSERT_TRUE(zero.ReadFile(PhotoWith(dir, u"z.jpg", platform::kCodecJpeg, [](Exiv2::ExifData& e) {
    e["Exif.Photo.ShutterSpeedValue"] = Exiv2::Rational(8, 0);
    e["Exif.Photo.ApertureValue"] = Exiv2::URational(-1, 0);
  }).c_str()));
  // A zero denominator in the source derives nothing, and the target keeps denominator 0, the sign
  // of an unset rational.
  EXPECT_EQ(zero.exposureTime.denominator, 0u);
  EXPECT_EQ(zero.fNumber.denominator, 0u);
}

TEST(ImageInfoRead, DateTexts) {
  // Years 1980 and 2100, hour 24, minute 60 and second 60 still pass. One field out of range, such
  // as month 13, rejects the whole text, and every field becomes zero.
  struct Case {
    const char* text;
    uint16_t y, mo, d, h, mi, s;
  } cases[] = {
      {"2014:05:06 12:34:56", 2014, 5, 6, 12, 34, 56},
      {"2100:12:31 24:60:60", 2100, 12, 31, 24, 60, 60},
      {"1980:01:01 00:00:00", 1980, 1, 1, 0, 0, 0},
      {"2014::05  06 12:34:56", 2014, 5, 6, 12, 34, 56},  // runs of separators split once
      {"1979:01:01 00:00:00", 0, 0, 0, 0, 0, 0},
      {"2101:01:01 00:00:00", 0, 0, 0, 0, 0, 0},
      {"2014:13:01 00:00:00", 0, 0, 0, 0, 0, 0},
      {"2014:05:06 12:61:00", 0, 0, 0, 0, 0, 0},
      {"2014:05:06 12:34:61", 0, 0, 0, 0, 0, 0},
      {"2014:05:-6 12:34:56", 0, 0, 0, 0, 0, 0},
      {"", 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const platform::CalendarTime t = ParseExifDateTime(c.text);
    EXPECT_EQ(t.year, c.y) << c.text;
    EXPECT_EQ(t.month, c.mo) << c.text;
    EXPECT_EQ(t.day, c.d) << c.text;
    EXPECT_EQ(t.hour, c.h) << c.text;
    EXPECT_EQ(t.minute, c.mi) << c.text;
    EXPECT_EQ(t.second, c.s) << c.text;
    EXPECT_EQ(t.dayOfWeek, 0) << c.text;
    EXPECT_EQ(t.milliseconds, 0) << c.text;
  }
  // An overlong number ends the text and is taken as the seconds.
  const std::string longSeconds = "2014:05:06 12:34:" + std::string(60, '0') + "7";
  EXPECT_EQ(ParseExifDateTime(longSeconds.c_str()).year, 2014);
  EXPECT_EQ(ParseExifDateTime(nullptr).year, 0);

  TestDir dir;
  Info info;
  ASSERT_TRUE(info.ReadFile(PhotoWith(dir, u"d.jpg", platform::kCodecJpeg, [](Exiv2::ExifData& e) {
    e["Exif.Photo.DateTimeOriginal"] = "2014:05:06 12:34:56";
    e["Exif.Photo.DateTimeDigitized"] = "2014:13:06 12:34:56";
    e["Exif.Image.DateTime"] = "2020:01:02 03:04:05";
  }).c_str()));
  EXPECT_EQ(info.dateTaken.year, 2014);
  EXPECT_EQ(info.dateTaken.second, 56);
  // Month 13 makes this date unreadable and it stays zero, yet its item still counts in the total
  // below: 19 characters and a terminator make 20 bytes, plus 12, for each of the two texts.
  EXPECT_EQ(info.dateDigitized.year, 0);
  EXPECT_EQ(info.dateModified.day, 2);
  EXPECT_EQ(info.storedTotal, 2 * (20 + 12));  // DateTime is not counted
}

TEST(ImageInfoRead, GpsPositionNeedsThreeRationals) {
  TestDir dir;
  Info three, two;
  ASSERT_TRUE(three.ReadFile(PhotoWith(dir, u"g3.jpg", platform::kCodecJpeg, [](Exiv2::ExifData& e) {
    e["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    e["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 2403/100";
    e["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    e["Exif.GPSInfo.GPSLongitude"] = "2/1 17/1 40/1";
    e["Exif.GPSInfo.GPSAltitudeRef"] = "1";
    e["Exif.GPSInfo.GPSAltitude"] = Exiv2::URational(355, 10);
  }).c_str()));
  EXPECT_EQ(three.gpsLatitudeRef, u'N');
  EXPECT_EQ(three.gpsLatitude[0].numerator, 48u);
  EXPECT_EQ(three.gpsLatitude[2].numerator, 2403u);
  EXPECT_EQ(three.gpsLatitude[2].denominator, 100u);
  EXPECT_EQ(three.gpsLongitudeRef, u'E');
  EXPECT_EQ(three.gpsLongitude[1].numerator, 17u);
  EXPECT_EQ(three.gpsAltitudeRef, 1);
  EXPECT_EQ(three.gpsAltitude.numerator, 355u);

  ASSERT_TRUE(two.ReadFile(PhotoWith(dir, u"g2.jpg", platform::kCodecJpeg, [](Exiv2::ExifData& e) {
    e["Exif.GPSInfo.GPSLatitudeRef"] = "S";
    e["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1";
  }).c_str()));
  EXPECT_EQ(two.gpsLatitudeRef, u'S');
  // With two rationals the position field stays unset, though the item itself is kept with count
  // 2. The total shows that it is not counted: 2 bytes for S and its terminator, plus 12.
  EXPECT_EQ(two.gpsLatitude[0].denominator, 0u);
  const ExifItem* lat = FindItem(two, 2);
  ASSERT_NE(lat, nullptr);
  EXPECT_EQ(lat->count, 2u);
  EXPECT_EQ(two.storedTotal, 2 + 12);  // only the reference
}

TEST(ImageInfoRead, ItemsKeptByTypeTagAndSize) {
  TestDir dir;
  const std::vector<uint8_t> big(70000, 'x');
  Info info;
  ASSERT_TRUE(info.ReadFile(PhotoWith(dir, u"i.tif", platform::kCodecTiff, [&](Exiv2::ExifData& e) {
    e["Exif.Image.Make"] = "Acme";
    e["Exif.Image.Orientation"] = uint16_t(6);
    e["Exif.Photo.ExifVersion"] = "48 50 51 48";       // never kept
    e["Exif.Photo.ISOSpeed"] = uint32_t(800);          // LONG: not kept
    e["Exif.Photo.ExposureBiasValue"] = Exiv2::Rational(-2, 3);
    e["Exif.Photo.ExposureIndex"] = Exiv2::URational(200, 1);
    e["Exif.Photo.LightSource"] = uint16_t(4);
    e["Exif.Photo.Flash"] = uint16_t(16);
    AddBytes(e, "Exif.Photo.UserComment", {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i'});
    AddBytes(e, "Exif.Image.ImageDescription", big);   // 65,536 bytes or more: not kept
  }).c_str()));
  EXPECT_EQ(FindItem(info, 0x9000), nullptr);
  EXPECT_EQ(FindItem(info, 0x8833), nullptr);
  EXPECT_EQ(FindItem(info, 0x100), nullptr);  // the TIFF's own structure
  EXPECT_EQ(FindItem(info, 0x111), nullptr);
  EXPECT_EQ(FindItem(info, 270), nullptr);
  EXPECT_TRUE(info.description.empty());

  const ExifItem* make = FindItem(info, 271);
  ASSERT_NE(make, nullptr);
  EXPECT_EQ(make->type, 2);
  EXPECT_EQ(make->unitKind, kExifUnitText);
  EXPECT_EQ(make->length, 5u);
  EXPECT_EQ(make->count, 5u);
  EXPECT_EQ(info.make, u"Acme");
  const ExifItem* orientation = FindItem(info, 274);
  ASSERT_NE(orientation, nullptr);
  EXPECT_EQ(orientation->unitKind, kExifUnitShort);
  EXPECT_EQ(orientation->count, 1u);
  EXPECT_EQ(info.orientation, 6);
  const ExifItem* bias = FindItem(info, 37380);
  ASSERT_NE(bias, nullptr);
  EXPECT_EQ(bias->unitKind, kExifUnitRational);
  EXPECT_EQ(info.exposureBias.numerator, -2);
  EXPECT_EQ(info.exposureBias.denominator, 3);
  EXPECT_EQ(info.exposureIndex.numerator, 200u);
  EXPECT_EQ(info.lightSource, 4);
  EXPECT_EQ(info.flash, 16);
  // Fields with no matching item keep their markers, -1 here and 0xFFFF for iso, which the LONG
  // ISOSpeed does not fill.
  EXPECT_EQ(info.exposureProgram, -1);
  EXPECT_EQ(info.iso, 0xFFFF);
  // This points at one of info.items. Its 10 bytes are the 8-byte character code, ASCII padded
  // with zeros, followed by the text hi.
  ASSERT_NE(info.userComment, nullptr);
  EXPECT_EQ(info.userComment->tag, 37510u);
  EXPECT_EQ(info.userComment->unitKind, kExifUnitBytes);
  EXPECT_EQ(info.userComment->count, 10u);
  // Make 5, bias 8, light source 2, flash 2, comment 10; orientation and exposure index are not counted.
  EXPECT_EQ(info.storedTotal, 5 + 8 + 2 + 2 + 10 + 5 * 12);

  // Reading again replaces the items and leaves unmentioned fields alone.
  info.artist = u"kept";
  ASSERT_TRUE(info.ReadFile(PhotoWith(dir, u"j.jpg", platform::kCodecJpeg, [](Exiv2::ExifData& e) {
    e["Exif.Image.Model"] = "Other";
  }).c_str()));
  EXPECT_EQ(info.items.size(), 1u);
  // The old comment item went away with the replaced list, so a pointer left over from the first
  // read would dangle; it must be null again.
  EXPECT_EQ(info.userComment, nullptr);
  EXPECT_EQ(info.artist, u"kept");
  EXPECT_EQ(info.make, u"Acme");
}

TEST(ImageInfoRead, FileFactsAndFilesWithoutExif) {
  TestDir dir;
  const std::u16string bmp = dir / u"picture.bmp";
  ASSERT_TRUE(Write(bmp, EncodeRamp(30, 20, platform::kCodecBmp)));
  Info info;
  // A file without EXIF still reads as success: its size, name and time are filled in, the item
  // list is empty and colorSpace has the value for no tag.
  ASSERT_EQ(info.ReadFile(bmp.c_str()), 1);
  EXPECT_EQ(info.width, 30);
  EXPECT_EQ(info.height, 20);
  EXPECT_EQ(std::u16string(info.fileName), u"picture.bmp");
  EXPECT_EQ(info.fileSize, Read(bmp).size());
  const platform::CalendarTime now = platform::UtcNow();
  EXPECT_EQ(info.fileTime.year, now.year);
  EXPECT_TRUE(info.items.empty());
  EXPECT_EQ(info.colorSpace, 0xFFFF);

  const std::u16string tga = dir / u"t.tga";
  ASSERT_TRUE(Write(tga, EncodeRamp(12, 9, platform::kCodecTga)));
  Info t;
  ASSERT_EQ(t.ReadFile(tga.c_str()), 1);
  EXPECT_EQ(t.width, 12);
  EXPECT_EQ(t.height, 9);
  EXPECT_EQ(std::u16string(t.fileName), u"t.tga");

  // Long names are cut with "..".
  const std::u16string longName(300, u'n');
  const std::u16string longPath = dir / (longName + u".bmp");
  if (Write(longPath, EncodeRamp(4, 4, platform::kCodecBmp))) {  // some file systems refuse 304-byte names
    Info l;
    ASSERT_EQ(l.ReadFile(longPath.c_str()), 1);
    // The cut name is 255 characters in all, 253 of the original and two dots, so the extension is
    // lost.
    EXPECT_EQ(std::u16string(l.fileName), longName.substr(0, 253) + u"..");
  }

  Info none;
  EXPECT_EQ(none.ReadFile((dir / u"absent.jpg").c_str()), 0);
  EXPECT_EQ(none.ReadFile((dir / u"absent.tga").c_str()), 0);
  EXPECT_EQ(none.ReadFile(nullptr), 0);
}

TEST(ImageInfoText, NonUtf8TextReadsAsLatin1AndLongTextIsCut) {
  TestDir dir;
  Info info;
  ASSERT_TRUE(info.ReadFile(PhotoWith(dir, u"t.jpg", platform::kCodecJpeg, [](Exiv2::ExifData& e) {
    e["Exif.Image.Artist"] = "Jos\xC3\xA9";   // UTF-8
    e["Exif.Image.Copyright"] = "\xA9 Ren\xE9";  // Latin-1
  }).c_str()));
  // C3 A9 is valid UTF-8 for one letter, while A9 cannot begin a UTF-8 sequence, so the second
  // text is taken byte by byte.
  EXPECT_EQ(info.artist, u"Jos\u00E9");
  EXPECT_EQ(info.rightsNotice, u"\u00A9 Ren\u00E9");

  info.description = std::u16string(3000, u'\u00E9');  // two bytes each
  const std::u16string path = dir / u"t.jpg";
  ASSERT_EQ(info.WriteToFile(path.c_str()), 1);
  Info again;
  ASSERT_TRUE(again.ReadFile(path.c_str()));
  // 3000 letters would take 6000 bytes; after writing and reading back, 1023 remain, or 2046
  // bytes, with no half letter at the cut.
  EXPECT_EQ(again.description, std::u16string(1023, u'\u00E9'));
}

TEST(ImageInfoItems, SerializeRoundTripAndCutRecords) {
  TestDir dir;
  Info info;
  ASSERT_TRUE(info.ReadFile(PhotoWith(dir, u"s.jpg", platform::kCodecJpeg, [](Exiv2::ExifData& e) {
    e["Exif.Image.Make"] = "Acme";
    e["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    AddBytes(e, "Exif.Photo.UserComment", std::vector<uint8_t>(300, 'c'));  // a heap value
  }).c_str()));
  ASSERT_EQ(info.items.size(), 3u);

  MemoryStream stream;
  // The second argument gives the direction, 0 to write and 1 to read.
  ASSERT_EQ(info.SerializeItems(stream, 0), 1);
  const std::vector<uint8_t> bytes = stream.Bytes();
  // Each record is an 18-byte head and its value: 54 bytes of heads and 313 of values make 367.
  ASSERT_EQ(bytes.size(), 3 * 18 + 5 + 8 + 300u);
  // Head layout, by offset: tag at 0, unit kind at 4, TIFF type at 8 in two bytes, count at 10,
  // length at 14. The value follows at 18 without padding.
  EXPECT_EQ(GetU32(bytes.data()), 271u);
  EXPECT_EQ(GetU32(bytes.data() + 4), (uint32_t)kExifUnitText);
  EXPECT_EQ(GetU16(bytes.data() + 8), 2);
  EXPECT_EQ(GetU32(bytes.data() + 10), 5u);
  EXPECT_EQ(GetU32(bytes.data() + 14), 5u);
  EXPECT_EQ(std::memcmp(bytes.data() + 18, "Acme", 5), 0);

  Info loaded;
  loaded.make = u"stale";
  MemoryStream in(bytes);
  ASSERT_EQ(loaded.SerializeItems(in, 1), 1);
  ASSERT_EQ(loaded.items.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const ExifItem& a = *info.items[i];
    const ExifItem& b = *loaded.items[i];
    EXPECT_EQ(a.tag, b.tag);
    EXPECT_EQ(a.unitKind, b.unitKind);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.count, b.count);
    ASSERT_EQ(a.length, b.length);
    EXPECT_EQ(std::memcmp(a.Value(), b.Value(), a.length), 0);
    // One zero byte lies past the stored length after loading, so text can be read as a C string;
    // it is not part of the record.
    EXPECT_EQ(b.Value()[b.length], 0);
  }
  EXPECT_EQ(loaded.make, u"Acme");
  EXPECT_EQ(loaded.exposureTime.denominator, 250u);
  EXPECT_EQ(loaded.userComment, loaded.items[2].get());
  EXPECT_EQ(loaded.storedTotal, info.storedTotal);

  // A list cut 10 bytes into its last record keeps the records before it.
  const size_t lastStart = 2 * 18 + 5 + 8;
  // The cuts fall inside the last head (59 bytes), one byte short of its value (366) and exactly
  // between records (49). Each still returns 1 with two items, since the end of the data ends the
  // list.
  for (size_t cut : {lastStart + 10, lastStart + 18 + 299, lastStart}) {
    Info part;
    MemoryStream s(bytes.data(), cut);
    ASSERT_EQ(part.SerializeItems(s, 1), 1);
    EXPECT_EQ(part.items.size(), 2u) << cut;
    EXPECT_EQ(part.userComment, nullptr);
    EXPECT_EQ(part.make, u"Acme");
  }

  // A record above 256,000 bytes ends the list, even with its bytes all there.
  std::vector<uint8_t> huge(bytes.begin(), bytes.begin() + 18 + 5);
  uint8_t head[18] = {};
  PutU32(head, 37510);
  PutU16(head + 8, 7);
  PutU32(head + 14, kExifRecordMaxBytes + 1);
  huge.insert(huge.end(), head, head + 18);
  huge.resize(huge.size() + kExifRecordMaxBytes + 1, 'z');
  // The good records are put back after the oversized one. Only one item loads, so reading stops
  // there instead of skipping to the next record.
  huge.insert(huge.end(), bytes.begin() + 18 + 5, bytes.end());
  Info h;
  MemoryStream hs(huge);
  ASSERT_EQ(h.SerializeItems(hs, 1), 1);
  ASSERT_EQ(h.items.size(), 1u);
  EXPECT_EQ(h.items[0]->tag, 271u);

  // The count is recomputed from the kind and the length.
  std::vector<uint8_t> odd(18 + 16, 0);
  PutU32(odd.data(), 2);
  PutU32(odd.data() + 4, kExifUnitRational);
  PutU16(odd.data() + 8, 5);
  // The stored count of 999 is ignored: 16 bytes at 8 per rational give 2.
  PutU32(odd.data() + 10, 999);
  PutU32(odd.data() + 14, 16);
  Info o;
  MemoryStream os(odd);
  ASSERT_EQ(o.SerializeItems(os, 1), 1);
  ASSERT_EQ(o.items.size(), 1u);
  EXPECT_EQ(o.items[0]->count, 2u);
  EXPECT_EQ(o.gpsLatitude[0].denominator, 0u);  // two rationals are no position

  // Through the binary file class, as the project file stores them.
  const std::u16string file = dir / u"items.bin";
  {
    platform::File f;
    ASSERT_TRUE(f.Open(file, platform::File::ModeCreateTruncate));
    ASSERT_EQ(info.SerializeItems(f, 0), 1);
    f.Close();
  }
  platform::File f;
  ASSERT_TRUE(f.Open(file, platform::File::ModeRead));
  Info fromFile;
  ASSERT_EQ(fromFile.SerializeItems(f, 1), 1);
  EXPECT_EQ(fromFile.items.size(), 3u);
}

TEST(ImageInfoItems, BlockSizeEstimates) {
  TestDir dir;
  const std::vector<uint8_t> thumb = EncodeRamp(16, 12, platform::kCodecJpeg);
  Info info;
  ASSERT_TRUE(info.ReadFile(PhotoWith(dir, u"e.jpg", platform::kCodecJpeg, [&](Exiv2::ExifData& e) {
    e["Exif.Image.Make"] = "Acme";
    e["Exif.Image.Orientation"] = uint16_t(1);
    Exiv2::ExifThumb(e).setJpegThumbnail(thumb.data(), (long)thumb.size());
  }).c_str()));
  const ExifItem* t = FindItem(info, kExifTagThumbnailData);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->length, thumb.size());
  // 256 is the base. Argument 1 counts Make but not Orientation, argument 2 counts both, and
  // neither includes the thumbnail. The values 0 and 7 give the base alone.
  EXPECT_EQ(info.GetExifBlockSize(1), 256 + 5 + 12);
  EXPECT_EQ(info.GetExifBlockSize(2), 256 + (5 + 12) + (2 + 12));
  EXPECT_EQ(info.GetExifBlockSize(0), 256);
  EXPECT_EQ(info.GetExifBlockSize(7), 256);
}

TEST(ImageInfoItems, SetValueInlineAndHeap) {
  ExifItem item;
  item.unitKind = kExifUnitShort;
  std::vector<uint8_t> v(254, 7);
  // Up to 254 bytes are held inside the item, and 255 move to the heap. A zero byte follows the
  // value in both cases. The count is in whole units, so 254 and 255 bytes both make 127 shorts.
  ASSERT_EQ(item.SetValue(v.data(), 254), 1);
  EXPECT_EQ(item.heapValue, nullptr);
  EXPECT_EQ(item.count, 127u);
  EXPECT_EQ(item.Value()[254], 0);
  v.assign(255, 9);
  ASSERT_EQ(item.SetValue(v.data(), 255), 1);
  ASSERT_NE(item.heapValue, nullptr);
  EXPECT_EQ(item.Value()[254], 9);
  EXPECT_EQ(item.Value()[255], 0);
  EXPECT_EQ(item.count, 127u);
  ASSERT_EQ(item.SetValue(v.data(), 3), 1);
  EXPECT_EQ(item.heapValue, nullptr);
  EXPECT_EQ(item.length, 3u);

  // Pairs of TIFF type and unit kind. LONG and SLONG, 4 and 9, get -1 and have no kind, which fits
  // with the LONG ISOSpeed item not being kept above.
  for (auto [type, kind] : {std::pair{1, 5}, {2, 5}, {3, 1}, {5, 4}, {10, 4}, {6, 0}, {7, 0}, {8, 0}, {12, 0}, {4, -1}, {9, -1}})
    EXPECT_EQ(ExifItem::UnitKindOfType((uint16_t)type), kind) << type;

  EXPECT_EQ(RationalToDouble(1, 4), 0.25);
  EXPECT_EQ(RationalToDouble(-3, 2), -1.5);
  EXPECT_EQ(RationalToDouble(5, 0), 0.0);
}

// The project file: the item count, the document block, then the item records to the end.
// A file cut inside the last record still gives the document and the records before it.
TEST(ImageInfoItems, ProjectFileEnvelope) {
  TestDir dir;
  Info info;
  ASSERT_TRUE(info.ReadFile(PhotoWith(dir, u"p.jpg", platform::kCodecJpeg, [](Exiv2::ExifData& e) {
    e["Exif.Image.Make"] = "Acme";
    e["Exif.Image.Model"] = "M1";
    e["Exif.Photo.ISOSpeedRatings"] = uint16_t(400);
  }).c_str()));
  ASSERT_EQ(info.items.size(), 3u);
  CQWDoc doc;
  ASSERT_EQ(doc.LoadImageFile((dir / u"p.jpg").c_str()), 2);  // names no colour space

  const std::u16string project = dir / u"p.qwoc";
  ASSERT_TRUE(platform::ReplaceFileAtomic(project, [&](platform::File& f) {
    FileStream s(f);
    // Reading takes the three parts in this same order, each starting where the last one ended. A
    // part that fails stops the chain, and the false result tells ReplaceFileAtomic that the write
    // failed.
    return s.WriteU32((uint32_t)info.items.size()) && doc.Serialize(f, 0, 1) && info.SerializeItems(f, 0);
  }));
  std::vector<uint8_t> bytes = Read(project);
  const size_t lastRecord = 18 + 2;  // ISO is the last item
  bytes.resize(bytes.size() - lastRecord + 10);
  ASSERT_TRUE(Write(project, bytes));

  platform::File f;
  ASSERT_TRUE(f.Open(project, platform::File::ModeRead));
  FileStream s(f);
  uint32_t count = 0;
  ASSERT_TRUE(s.ReadU32(count));
  // The count still says 3, but the item reader below takes what is there and returns two; the
  // number is not passed to it.
  EXPECT_EQ(count, 3u);
  CQWDoc loaded;
  // This must use up exactly the document block, or the item records after it would be read from
  // the wrong place.
  ASSERT_EQ(loaded.Serialize(f, 1, 1), 1);
  EXPECT_EQ(loaded.width, 64);
  Info items;
  ASSERT_EQ(items.SerializeItems(f, 1), 1);
  ASSERT_EQ(items.items.size(), 2u);
  EXPECT_EQ(items.make, u"Acme");
  EXPECT_EQ(items.model, u"M1");
  EXPECT_EQ(items.iso, 0xFFFF);
}
