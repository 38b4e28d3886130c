/*
 * Tests picture metadata handled as flat numbered items. Sample files come from the codec or from
 * libtiff, get EXIF through Exiv2 where needed, and are loaded into a MetadataImage; after items
 * are set or removed, the saved bytes are inspected by Exiv2, by libtiff or by a second
 * MetadataImage. Saving to memory fills a separate buffer, so the loaded bytes can still be
 * compared afterwards. Damaged and shortened files go through the same path, and the last tests
 * hold the information read of a TIFF against a whole-file read.
 */
#include "platform/Metadata.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <exiv2/exiv2.hpp>
#include <tiffio.h>

#include "platform/Codec.h"
#include "platform/File.h"
#include "platform/MetadataContainers.h"
#include "ScratchDir.h"

using namespace platform;

namespace {

// Makes a small four-byte-per-pixel picture and encodes it. The term i * 7 alone would repeat
// after 256 bytes; adding i / 97 breaks that period. A failed encode is recorded with EXPECT, so
// the caller still gets a vector back and goes on.
std::vector<uint8_t> Encode(int format, int w = 40, int h = 30) {
  std::vector<uint8_t> px((size_t)w * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = (uint8_t)(i * 7 + i / 97);
  CodecPixels v{px.data(), w, h, (size_t)w * 4};
  std::vector<uint8_t> out;
  EXPECT_TRUE(CodecEncodeMemory(v, format, CodecEncodeOptions{}, &out));
  return out;
}

// Adds EXIF through the library itself, as another program would.
std::vector<uint8_t> WithExif(const std::vector<uint8_t>& file, const std::function<void(Exiv2::ExifData&)>& fill,
                              Exiv2::ByteOrder order = Exiv2::littleEndian) {
  PrepareMetadataLibrary();
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(file.data(), (long)file.size());
  image->readMetadata();
  // The order applies just to a file without EXIF; one that has some keeps its own. This has to
  // come before writeMetadata, which encodes the block. A TIFF already has image tags after
  // readMetadata, so its byte order comes from the file, not from this argument.
  if (image->exifData().empty()) image->setByteOrder(order);
  fill(image->exifData());
  image->writeMetadata();
  // The changes are in the image's memory copy, not in |file|. Opening the memory io moves its
  // position back to the start, so the read below begins at byte 0.
  Exiv2::BasicIo& io = image->io();
  io.open();
  std::vector<uint8_t> out((size_t)io.size());
  io.read(out.data(), io.size());
  io.close();
  return out;
}

// Looks tags up by Exiv2 key instead of by item id, so a wrong id mapping shows up. The data is
// returned by value because the image that owns it is destroyed on return.
Exiv2::ExifData ReadBack(const std::vector<uint8_t>& file) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(file.data(), (long)file.size());
  image->readMetadata();
  return image->exifData();
}

// Lays out 32-bit words low byte first, the form in which items hold their values. Le({1, 250})
// gives 01 00 00 00 FA 00 00 00, which is one rational: numerator, then denominator. Negative
// numbers are passed as their two's complement bits.
std::vector<uint8_t> Le(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> v;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) v.push_back((uint8_t)(w >> (8 * i)));
  return v;
}

// Everything but the JPEG EXIF segment, or the PNG eXIf and EXIF text chunks.
std::vector<uint8_t> WithoutExif(const std::vector<uint8_t>& f, int format) {
  std::vector<uint8_t> out;
  // Anything that is not JPEG is parsed as PNG, so a TIFF must not be passed in. A null block of
  // length 0 makes the rebuild leave EXIF out. Failures use ADD_FAILURE because ASSERT macros need
  // a function that returns void.
  if (format == kCodecJpeg) {
    metadata::JpegLayout L = metadata::ParseJpeg(f.data(), f.size());
    EXPECT_TRUE(L.sound);
    if (!metadata::RebuildJpeg(f.data(), f.size(), L, nullptr, 0, &out)) ADD_FAILURE();
  } else {
    metadata::PngLayout L = metadata::ParsePng(f.data(), f.size());
    EXPECT_TRUE(L.sound);
    if (!metadata::RebuildPng(f.data(), f.size(), L, nullptr, 0, &out)) ADD_FAILURE();
  }
  return out;
}

// A real JPEG, since the thumbnail item refuses other bytes.
const std::vector<uint8_t> kThumbJpeg = Encode(kCodecJpeg, 16, 12);

}  // namespace

TEST(MetadataMapping, FlatIdsAndDirectories) {
  // An id alone has to tell its directory. GPS tags take 0x0000 to 0x001F, so higher numbers go to
  // the other directories. The pointers to sub-directories (0x8769, 0x8825, 0xA005) and the raw
  // thumbnail tags 0x0201 and 0x0202 have no directory here, and 0x10000 is beyond the 16 bits of
  // a tag.
  struct Case {
    uint32_t id;
    MetadataIfd ifd;
  } cases[] = {
      {0x0000, MetadataIfd::Gps},       {0x0002, MetadataIfd::Gps},      {0x001F, MetadataIfd::Gps},
      {0x010F, MetadataIfd::Image},     {0x0132, MetadataIfd::Image},    {0x8298, MetadataIfd::Image},
      {0xCF61, MetadataIfd::Image},     {0x0112, MetadataIfd::Image},    {0x829A, MetadataIfd::Exif},
      {0x8827, MetadataIfd::Exif},      {0x9003, MetadataIfd::Exif},     {0x927C, MetadataIfd::Exif},
      {0x9286, MetadataIfd::Exif},      {0xA001, MetadataIfd::Exif},     {0xA215, MetadataIfd::Exif},
      {0xA434, MetadataIfd::Exif},      {0x501B, MetadataIfd::Thumbnail}, {0x0201, MetadataIfd::None},
      {0x0202, MetadataIfd::None},      {0x8769, MetadataIfd::None},     {0x8825, MetadataIfd::None},
      {0xA005, MetadataIfd::None},      {0x8773, MetadataIfd::None},     {0x10000, MetadataIfd::None},
  };
  for (const Case& c : cases) EXPECT_EQ(MetadataIfdOf(c.id), c.ifd) << std::hex << c.id;

  // The way back, from directory and tag to id, with -1 for tags that have none. The two functions
  // are not exact inverses: 0x201 in the thumbnail directory has an id, yet MetadataIfdOf gives
  // None for that id.
  EXPECT_EQ(MetadataIdOf(MetadataIfd::Gps, 6), 6);
  EXPECT_EQ(MetadataIdOf(MetadataIfd::Gps, 0x20), -1);
  EXPECT_EQ(MetadataIdOf(MetadataIfd::Image, 0x10F), 0x10F);
  EXPECT_EQ(MetadataIdOf(MetadataIfd::Image, 0x0001), -1);  // would shadow a GPS id
  EXPECT_EQ(MetadataIdOf(MetadataIfd::Image, 0x8769), -1);
  EXPECT_EQ(MetadataIdOf(MetadataIfd::Exif, 0x829A), 0x829A);
  EXPECT_EQ(MetadataIdOf(MetadataIfd::Thumbnail, 0x201), 0x201);
  EXPECT_EQ(MetadataIdOf(MetadataIfd::Thumbnail, 0x103), -1);
  EXPECT_EQ(MetadataIdOf(MetadataIfd::None, 0x10F), -1);
}

// Items set here land on the real tags, for every container, and come back the same.
TEST(MetadataMapping, SetItemsLandOnTheirTagsInEveryFormat) {
  // |value| holds the item's raw little-endian bytes, and |key| is the Exiv2 name under which the
  // same tag must be found after saving.
  struct Item {
    uint32_t id;
    uint16_t type;
    std::vector<uint8_t> value;
    const char* key;
  };
  // The bytes 0x90, 0x01 are the short 0x0190, which is 400. Text values include their terminating
  // zero. The latitude is three rationals: 48 degrees, 51 minutes and 2403 / 100 = 24.03 seconds.
  const std::vector<Item> items = {
      {0x010F, kPropertyAscii, {'A', 'c', 'm', 'e', 0}, "Exif.Image.Make"},
      {0xCF61, kPropertyAscii, {'s', 'u', 'n', 0}, "Exif.Image.0xcf61"},
      {0x829A, kPropertyRational, Le({1, 250}), "Exif.Photo.ExposureTime"},
      {0x8827, kPropertyShort, {0x90, 0x01}, "Exif.Photo.ISOSpeedRatings"},
      {0x9204, kPropertySRational, Le({(uint32_t)-1, 3}), "Exif.Photo.ExposureBiasValue"},
      {0xA001, kPropertyShort, {0xFF, 0xFF}, "Exif.Photo.ColorSpace"},
      {0x0001, kPropertyAscii, {'N', 0}, "Exif.GPSInfo.GPSLatitudeRef"},
      {0x0002, kPropertyRational, Le({48, 1, 51, 1, 2403, 100}), "Exif.GPSInfo.GPSLatitude"},
  };
  for (int format : {kCodecJpeg, kCodecPng, kCodecTiff}) {
    SCOPED_TRACE(format);
    MetadataImage image;
    const std::vector<uint8_t> file = Encode(format);
    ASSERT_TRUE(image.LoadMemory(file.data(), file.size()));
    ASSERT_TRUE(image.CanCarryItems());
    for (const Item& it : items)
      ASSERT_TRUE(image.SetProperty(it.id, it.type, it.value.data(), (uint32_t)it.value.size())) << it.key;
    std::vector<uint8_t> saved;
    ASSERT_TRUE(image.SaveToMemory(&saved));

    Exiv2::ExifData exif = ReadBack(saved);
    for (const Item& it : items) {
      auto d = exif.findKey(Exiv2::ExifKey(it.key));
      ASSERT_NE(d, exif.end()) << it.key;
      // The cast works because the item types and Exiv2's type ids both use the TIFF type numbers.
      EXPECT_EQ(d->typeId(), (Exiv2::TypeId)it.type) << it.key;
    }
    EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Photo.ExposureTime"))->toRational(), Exiv2::Rational(1, 250));
    // Index 2 picks the third rational, the seconds.
    EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"))->toRational(2), Exiv2::Rational(2403, 100));

    MetadataImage again;
    ASSERT_TRUE(again.LoadMemory(saved.data(), saved.size()));
    for (const Item& it : items) {
      PropertyItem got;
      ASSERT_TRUE(again.GetProperty(it.id, &got)) << it.key;
      EXPECT_EQ(got.type, it.type) << it.key;
      EXPECT_EQ(got.value, it.value) << it.key;
    }
    PropertyItem lat;
    again.GetProperty(2, &lat);
    // The count is in units of the type, not bytes: 24 bytes of rationals are 3.
    EXPECT_EQ(lat.count, 3u);
    const std::vector<uint32_t> ids = again.PropertyIds();
    // The Exif and GPS directories hang from these two pointer tags in the saved file, but they
    // are structure and must not be listed as items.
    for (uint32_t hidden : {0x8769u, 0x8825u}) EXPECT_EQ(std::count(ids.begin(), ids.end(), hidden), 0);
  }
}

// Another program's EXIF, big-endian, reads as little-endian items.
TEST(MetadataRead, BigEndianExifGivesLittleEndianValues) {
  // A freshly encoded JPEG has no EXIF yet, so the big-endian order passed at the end takes
  // effect. The file then stores ISO 400 as 01 90, while the item must read 90 01.
  const std::vector<uint8_t> file = WithExif(Encode(kCodecJpeg), [](Exiv2::ExifData& e) {
    e["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    e["Exif.Photo.ISOSpeedRatings"] = uint16_t(400);
    e["Exif.Image.Model"] = "Cam 1";
    e["Exif.GPSInfo.GPSAltitude"] = Exiv2::URational(5, 2);
  }, Exiv2::bigEndian);
  MetadataImage image;
  ASSERT_TRUE(image.LoadMemory(file.data(), file.size()));
  EXPECT_EQ(image.Width(), 40);
  EXPECT_EQ(image.Height(), 30);
  PropertyItem p;
  ASSERT_TRUE(image.GetProperty(0x829A, &p));
  EXPECT_EQ(p.value, Le({1, 250}));
  EXPECT_EQ(p.count, 1u);
  ASSERT_TRUE(image.GetProperty(0x8827, &p));
  EXPECT_EQ(p.value, (std::vector<uint8_t>{0x90, 0x01}));
  ASSERT_TRUE(image.GetProperty(0x0110, &p));
  EXPECT_EQ(p.type, kPropertyAscii);
  // Length 6 takes in the literal's terminating zero, which belongs to the value.
  EXPECT_EQ(std::string(p.value.begin(), p.value.end()), std::string("Cam 1", 6));
  ASSERT_TRUE(image.GetProperty(6, &p));
  EXPECT_EQ(p.value, Le({5, 2}));
  // A tag the file lacks gives false here and size 0 below, so callers can probe for it without an
  // error path.
  EXPECT_FALSE(image.GetProperty(0x829D, &p));
  EXPECT_EQ(image.PropertySize(0x829D), 0u);
}

TEST(MetadataRead, MakerNoteBytesAreTheFilesOwn) {
  const uint8_t note[] = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                          0, 2, 0, 1, 0, 7, 0, 0, 0, 4, 0, 2, 1, 0, 0, 2, 0, 3, 0, 0, 0, 2,
                          0, 0, 1, 0x90, 0, 0, 0, 0};
  // The make is set too because Exiv2 chooses how to interpret a maker note partly by it. Even if
  // the library takes the note apart into tags, the item has to give back the bytes as stored.
  const std::vector<uint8_t> file = WithExif(Encode(kCodecJpeg), [&](Exiv2::ExifData& e) {
    Exiv2::DataValue v(note, sizeof note);
    e.add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &v);
    e["Exif.Image.Make"] = "NIKON";
  });
  MetadataImage image;
  ASSERT_TRUE(image.LoadMemory(file.data(), file.size()));
  PropertyItem p;
  ASSERT_TRUE(image.GetProperty(0x927C, &p));
  EXPECT_EQ(p.type, kPropertyUndefined);
  EXPECT_EQ(p.value, std::vector<uint8_t>(note, note + sizeof note));
}

TEST(MetadataThumbnail, SetReadAndRemove) {
  MetadataImage image;
  const std::vector<uint8_t> file = Encode(kCodecJpeg);
  ASSERT_TRUE(image.LoadMemory(file.data(), file.size()));
  EXPECT_EQ(image.PropertySize(kPropertyThumbnailData), 0u);
  // Setting the data is enough to create the whole thumbnail: the length item is not set here, yet
  // it is found among the ids after reloading.
  ASSERT_TRUE(image.SetProperty(kPropertyThumbnailData, kPropertyByte, kThumbJpeg.data(), (uint32_t)kThumbJpeg.size()));
  std::vector<uint8_t> saved;
  ASSERT_TRUE(image.SaveToMemory(&saved));

  MetadataImage again;
  ASSERT_TRUE(again.LoadMemory(saved.data(), saved.size()));
  PropertyItem p;
  ASSERT_TRUE(again.GetProperty(kPropertyThumbnailData, &p));
  EXPECT_EQ(p.value, kThumbJpeg);
  const std::vector<uint32_t> ids = again.PropertyIds();
  ASSERT_GE(ids.size(), 3u);
  // The data id has to close the list, behind the ordinary items.
  EXPECT_EQ(ids.back(), kPropertyThumbnailData);
  EXPECT_NE(std::find(ids.begin(), ids.end(), kPropertyThumbnailLength), ids.end());
  // Not a JPEG, and the offsets are the library's business.
  const uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(again.SetProperty(kPropertyThumbnailData, kPropertyByte, junk, 8));
  EXPECT_EQ(again.LastStatus(), kMetadataInvalid);
  EXPECT_FALSE(again.SetProperty(kPropertyThumbnailOffset, kPropertyLong, junk, 4));

  // The thumbnail goes as a unit: removing its length also removes the data, so the second removal
  // finds nothing and reports that as its status.
  ASSERT_TRUE(again.RemoveProperty(kPropertyThumbnailLength));
  EXPECT_EQ(again.PropertySize(kPropertyThumbnailData), 0u);
  EXPECT_FALSE(again.RemoveProperty(kPropertyThumbnailData));
  EXPECT_EQ(again.LastStatus(), kMetadataNotFound);
  ASSERT_TRUE(again.SaveToMemory(&saved));
  const Exiv2::ExifData exif = ReadBack(saved);
  // This tag holds the thumbnail's offset. Left behind, it would point at bytes that no longer
  // exist.
  EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Thumbnail.JPEGInterchangeFormat")), exif.end());
}

// Writing items never touches the pictures: JPEG segments, PNG chunks and TIFF strips other
// than the EXIF ones come out byte for byte.
TEST(MetadataWrite, OnlyTheExifBlockChanges) {
  // TIFF has its own test below, because WithoutExif can take apart just these two formats.
  for (int format : {kCodecJpeg, kCodecPng}) {
    SCOPED_TRACE(format);
    std::vector<uint8_t> file = WithExif(Encode(format), [](Exiv2::ExifData& e) { e["Exif.Image.Make"] = "Old"; });
    if (format == kCodecJpeg) {
      // A comment and an ICC-like APP2 segment around the EXIF one.
      const uint8_t extra[] = {0xFF, 0xFE, 0, 5, 'a', 'b', 'c', 0xFF, 0xE2, 0, 6, 'I', 'C', 'C', 0};
      // Position 2 is right after the start-of-image marker, so both segments come ahead of the
      // existing ones. A segment length counts its own two bytes: 5 for three letters, 6 for four
      // bytes.
      file.insert(file.begin() + 2, extra, extra + sizeof extra);
    }
    MetadataImage image;
    ASSERT_TRUE(image.LoadMemory(file.data(), file.size()));
    const char make[] = "New maker";
    ASSERT_TRUE(image.SetProperty(0x010F, kPropertyAscii, make, sizeof make));
    // Removing and setting again within one session must work like a plain set, leaving the new
    // value to be saved.
    ASSERT_TRUE(image.RemoveProperty(0x010F) && image.SetProperty(0x010F, kPropertyAscii, make, sizeof make));
    std::vector<uint8_t> saved;
    ASSERT_TRUE(image.SaveToMemory(&saved));
    // EXIF is stripped from both sides, so any other byte that moved or changed makes them differ.
    EXPECT_EQ(WithoutExif(saved, format), WithoutExif(file, format));
    EXPECT_EQ(ReadBack(saved).findKey(Exiv2::ExifKey("Exif.Image.Make"))->toString(), "New maker");
    EXPECT_EQ(image.Bytes(), file);
    if (format == kCodecPng) {
      metadata::PngLayout L = metadata::ParsePng(saved.data(), saved.size());
      // The block must be a chunk of its own and lie ahead of the first image data chunk.
      EXPECT_NE(L.exifData, metadata::kNone);
      EXPECT_FALSE(L.legacyExif);  // the library's text-chunk copy is gone
      EXPECT_LT(L.exifData, L.firstIdat);
    }
  }
}

TEST(MetadataWrite, TiffStripsStayByteIdentical) {
  const std::vector<uint8_t> file = Encode(kCodecTiff, 64, 50);
  MetadataImage image;
  ASSERT_TRUE(image.LoadMemory(file.data(), file.size()));
  const char text[] = "a description";
  ASSERT_TRUE(image.SetProperty(0x010E, kPropertyAscii, text, sizeof text));
  // The temporary vector lives until the end of the full expression, so its pointer is valid
  // during the call. Eight bytes make one rational.
  ASSERT_TRUE(image.SetProperty(0x829A, kPropertyRational, Le({1, 60}).data(), 8));
  std::vector<uint8_t> saved;
  ASSERT_TRUE(image.SaveToMemory(&saved));
  EXPECT_EQ(image.Bytes(), file);

  // TIFFOpen works on paths, so both states are put on disk under separate names and can be open
  // together.
  ScratchDir dir;
  const std::string a = dir.utf8() + "/a.tif", b = dir.utf8() + "/b.tif";
  ASSERT_TRUE(ReplaceFileAtomic(FromUtf8(a), file.data(), file.size()));
  ASSERT_TRUE(ReplaceFileAtomic(FromUtf8(b), saved.data(), saved.size()));
  TIFF* ta = TIFFOpen(a.c_str(), "r");
  TIFF* tb = TIFFOpen(b.c_str(), "r");
  ASSERT_TRUE(ta && tb);
  ASSERT_EQ(TIFFNumberOfStrips(ta), TIFFNumberOfStrips(tb));
  for (tstrip_t s = 0; s < TIFFNumberOfStrips(ta); ++s) {
    // The whole picture is 64 * 50 * 4 = 12800 bytes before compression, so 65536 leaves ample
    // room for a strip. Raw reads return the stored bytes without decoding; a strip that was
    // compressed anew to the same pixels could therefore still fail the comparison.
    std::vector<uint8_t> ra(1 << 16), rb(1 << 16);
    const tmsize_t na = TIFFReadRawStrip(ta, s, ra.data(), (tmsize_t)ra.size());
    const tmsize_t nb = TIFFReadRawStrip(tb, s, rb.data(), (tmsize_t)rb.size());
    ASSERT_GT(na, 0);
    ASSERT_EQ(na, nb);
    EXPECT_EQ(0, std::memcmp(ra.data(), rb.data(), (size_t)na));
  }
  TIFFClose(ta);
  TIFFClose(tb);

  MetadataImage again;
  ASSERT_TRUE(again.LoadMemory(saved.data(), saved.size()));
  EXPECT_EQ(again.Width(), 64);
  EXPECT_EQ(again.Height(), 50);
  PropertyItem p;
  ASSERT_TRUE(again.GetProperty(0x010E, &p));
  EXPECT_EQ(std::string(p.value.begin(), p.value.end()), std::string(text, sizeof text));
}

TEST(MetadataWrite, FileReplacedOnlyOnSuccess) {
  ScratchDir dir;
  const std::u16string path = dir / u"p.jpg";
  const std::vector<uint8_t> file = Encode(kCodecJpeg);
  ASSERT_TRUE(ReplaceFileAtomic(path, file.data(), file.size()));
  MetadataImage image;
  ASSERT_TRUE(image.LoadFile(path));
  const char make[] = "Acme";
  ASSERT_TRUE(image.SetProperty(0x010F, kPropertyAscii, make, sizeof make));
  ASSERT_TRUE(image.SaveFile(path));
  MetadataImage again;
  ASSERT_TRUE(again.LoadFile(path));
  // The expected size is 5: four letters and the terminating zero.
  EXPECT_EQ(again.PropertySize(0x010F), sizeof make);

  // A damaged JPEG (no scan) and a BMP cannot be written; the files stay as they were.
  std::vector<uint8_t> cut(again.Bytes().begin(), again.Bytes().begin() + 40);
  const std::u16string damaged = dir / u"cut.jpg";
  ASSERT_TRUE(ReplaceFileAtomic(damaged, cut.data(), cut.size()));
  MetadataImage d;
  // Loading accepts the damaged file, so the refusal has to come from SaveFile. Whether the item
  // could be set beforehand does not matter here, and that result is ignored.
  ASSERT_TRUE(d.LoadFile(damaged));
  d.SetProperty(0x010F, kPropertyAscii, make, sizeof make);
  EXPECT_FALSE(d.SaveFile(damaged));
  std::vector<uint8_t> now;
  ASSERT_TRUE(ReadWholeFile(damaged, now, 1 << 20));
  EXPECT_EQ(now, cut);

  const std::vector<uint8_t> bmp = Encode(kCodecBmp);
  MetadataImage b;
  // A BMP can be loaded for its size even though it has no place for items. Setting one is refused
  // with a status different from that of a bad value, so a caller can tell the two cases apart.
  ASSERT_TRUE(b.LoadMemory(bmp.data(), bmp.size()));
  EXPECT_EQ(b.Width(), 40);
  EXPECT_FALSE(b.CanCarryItems());
  EXPECT_FALSE(b.SetProperty(0x010F, kPropertyAscii, make, sizeof make));
  EXPECT_EQ(b.LastStatus(), kMetadataUnsupported);
  EXPECT_TRUE(b.PropertyIds().empty());

  EXPECT_FALSE(image.LoadFile(dir / u"absent.jpg"));
}

TEST(MetadataWrite, BadValuesAreRefused) {
  MetadataImage image;
  const std::vector<uint8_t> file = Encode(kCodecJpeg);
  ASSERT_TRUE(image.LoadMemory(file.data(), file.size()));
  const uint8_t three[3] = {1, 2, 3};
  EXPECT_FALSE(image.SetProperty(0x829A, kPropertyRational, three, 3));   // not whole units
  EXPECT_FALSE(image.SetProperty(0x829A, 99, three, 3));                  // no such type
  EXPECT_FALSE(image.SetProperty(0x8769, kPropertyLong, three, 0));       // a directory pointer
  EXPECT_FALSE(image.SetProperty(0x10F, kPropertyAscii, nullptr, 0));
  // The status belongs to the most recent call, the empty text value. After these refusals the
  // list must still be empty: a rejected value may not leave a half-made item behind.
  EXPECT_EQ(image.LastStatus(), kMetadataInvalid);
  EXPECT_TRUE(image.PropertyIds().empty());
}

// Damaged EXIF blocks: every read stays inside the data and nothing throws.
TEST(MetadataRead, DamagedExifBlocksAreSafe) {
  const std::vector<uint8_t> file = WithExif(Encode(kCodecJpeg), [](Exiv2::ExifData& e) {
    e["Exif.Image.Make"] = "Acme";
    e["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    e["Exif.GPSInfo.GPSLatitude"] = "1/1 2/1 3/1";
  });
  const metadata::JpegLayout L = metadata::ParseJpeg(file.data(), file.size());
  ASSERT_NE(L.exifStart, metadata::kNone);
  // A fixed seed makes the damage the same on each run, so a failing round can be repeated.
  uint32_t seed = 7;
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bad = file;
    for (int k = 0; k < 1 + round % 8; ++k) {
      seed = seed * 1103515245u + 12345u;
      // The offset stays between tiffStart and exifEnd, so the JPEG markers around the block
      // remain intact and the damage reaches the EXIF parser. The generator's low bits follow
      // short cycles, hence the shift before the modulo.
      const size_t at = L.tiffStart + (seed >> 8) % (L.exifEnd - L.tiffStart);
      bad[at] = (uint8_t)(seed >> 3);
    }
    MetadataImage image;
    ASSERT_TRUE(image.LoadMemory(bad.data(), bad.size()));
    // Results are ignored on purpose, since a damaged value may or may not be readable. The round
    // passes if listing, reading and saving return at all.
    for (uint32_t id : image.PropertyIds()) {
      PropertyItem p;
      image.GetProperty(id, &p);
    }
    std::vector<uint8_t> out;
    (void)image.SaveToMemory(&out);
  }
}

// Files cut anywhere: reading and writing stay inside the bytes and fail cleanly.
TEST(MetadataRead, CutFilesAreSafe) {
  for (int format : {kCodecJpeg, kCodecPng, kCodecTiff}) {
    const std::vector<uint8_t> file = WithExif(Encode(format, 12, 8), [](Exiv2::ExifData& e) {
      e["Exif.Image.Make"] = "Acme";
      e["Exif.Photo.UserComment"] = "charset=Ascii hello";
      e["Exif.GPSInfo.GPSLatitude"] = "1/1 2/1 3/1";
    });
    // The step grows with the length: each n is tried up to 64, while at n = 640 the step is 1 +
    // 10 = 11. That keeps the headers densely covered without a round for each byte of the
    // picture.
    for (size_t n = 0; n < file.size(); n += 1 + n / 64) {
      // A heap block of exactly n bytes lets a memory checker notice a read past the cut, which
      // the spare capacity of a vector could hide. Length 0 still gets one byte.
      std::unique_ptr<uint8_t[]> cut(new uint8_t[n ? n : 1]);
      std::memcpy(cut.get(), file.data(), n);
      MetadataImage image;
      ASSERT_TRUE(image.LoadMemory(cut.get(), n));
      for (uint32_t id : image.PropertyIds()) {
        PropertyItem p;
        image.GetProperty(id, &p);
      }
      const char make[] = "X";
      image.SetProperty(0x010F, kPropertyAscii, make, sizeof make);
      std::vector<uint8_t> out;
      // Refusing to save is fine at any length. A JPEG or PNG that does save must have kept more
      // than half of its bytes; TIFF is exempt from that check.
      if (image.SaveToMemory(&out) && format != kCodecTiff) {
        EXPECT_GT(n, file.size() / 2) << n;
      }
    }
  }
}

namespace {

// A plain RGB TIFF written by libtiff: IFD0 after the strips, one row per strip, in either
// byte order; with a second page when asked.
std::vector<uint8_t> LibtiffFile(const std::string& path, bool bigEndian, int w, int h, bool twoPages = false) {
  // In libtiff's mode string the second letter selects the byte order, b for big-endian and l for
  // little-endian; it does not mean binary.
  TIFF* t = TIFFOpen(path.c_str(), bigEndian ? "wb" : "wl");
  EXPECT_NE(t, nullptr);
  for (int page = 0; page < (twoPages ? 2 : 1); ++page) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One row per strip makes the offset and byte count arrays long: 300 x 200 pixels give 200
    // strips of 900 bytes.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
    TIFFSetField(t, TIFFTAG_SOFTWARE, "tiff writer");
    std::vector<uint8_t> row((size_t)w * 3);
    for (int y = 0; y < h; ++y) {
      for (size_t i = 0; i < row.size(); ++i) row[i] = (uint8_t)(i + y);
      TIFFWriteScanline(t, row.data(), (uint32_t)y, 0);
    }
    // Ends the current page, so that the fields set in the next turn go to a new directory. With a
    // single page, TIFFClose writes the directory.
    if (twoPages) TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(ReadWholeFile(FromUtf8(path), bytes, 1u << 30));
  return bytes;
}

// Puts tags into the image, Exif, interoperability and GPS directories, so a reader has to follow
// the pointers between them. Several values are longer than the four bytes that fit in a directory
// entry and are stored elsewhere in the file, which tests following offsets as well.
void FillCameraItems(Exiv2::ExifData& e) {
  e["Exif.Image.Make"] = "Acme";
  e["Exif.Image.Model"] = "Model 7 with a long name";
  e["Exif.Image.XResolution"] = Exiv2::Rational(300, 1);
  e["Exif.Photo.ExposureTime"] = Exiv2::Rational(1, 250);
  e["Exif.Photo.DateTimeOriginal"] = "2026:12:18 01:02:03";
  e["Exif.Photo.UserComment"] = "charset=Ascii on the beach";
  e["Exif.Iop.InteroperabilityIndex"] = "R98";
  e["Exif.GPSInfo.GPSLatitudeRef"] = "N";
  Exiv2::URationalValue lat;
  lat.read("48/1 51/1 2403/100");
  e["Exif.GPSInfo.GPSLatitude"] = lat;
}

// Returns the bytes it was given, so a caller can write a file and keep its contents in one
// expression.
std::vector<uint8_t> WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f) {
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
  return bytes;
}

// What an information read of |bytes| gave must be what the whole file gives, less the strip
// arrays and the values of 64 KB or more, in the same order.
void ExpectSameInformation(const std::vector<uint8_t>& bytes, const MetadataImage& info) {
  MetadataImage whole;
  ASSERT_TRUE(whole.LoadMemory(bytes.data(), bytes.size()));
  EXPECT_EQ(info.Format(), kCodecTiff);
  // The size comes from IFD0 even where the decoder would refuse a damaged file.
  if (whole.Width() > 0) {
    EXPECT_EQ(info.Width(), whole.Width());
    EXPECT_EQ(info.Height(), whole.Height());
  }
  EXPECT_GT(info.Width(), 0);
  EXPECT_EQ(info.CanCarryItems(), whole.CanCarryItems());
  // The expected ids are filtered from the whole-file list in its own order, so the vector
  // comparison below checks order as well as content.
  std::vector<uint32_t> expected;
  for (uint32_t id : whole.PropertyIds()) {
    PropertyItem p;
    ASSERT_TRUE(whole.GetProperty(id, &p));
    // These are the offsets and byte counts of strips and tiles. They describe where the picture
    // lies and grow with it.
    const bool layout = id == 0x111 || id == 0x117 || id == 0x144 || id == 0x145;
    // A second page's picture counts as the thumbnail; such files are read whole.
    if (!layout && (p.value.size() < kMetadataInfoValueLimit || id == kPropertyThumbnailData)) expected.push_back(id);
  }
  std::vector<uint32_t> got = info.PropertyIds();
  // The whole-file reads keep the strip arrays; only the direct read leaves them out.
  std::erase_if(got, [](uint32_t id) { return id == 0x111 || id == 0x117; });
  EXPECT_EQ(got, expected);
  for (uint32_t id : expected) {
    PropertyItem a, b;
    ASSERT_TRUE(whole.GetProperty(id, &a));
    ASSERT_TRUE(info.GetProperty(id, &b)) << std::hex << id;
    EXPECT_EQ(a.type, b.type) << std::hex << id;
    EXPECT_EQ(a.count, b.count) << std::hex << id;
    EXPECT_EQ(a.value, b.value) << std::hex << id;
  }
}

}  // namespace

// The information read of a TIFF reads the directories where they lie; what it gives must
// be what the whole file gives, less the strip arrays, the hidden containers and the values
// of 64 KB or more, in the same order.
TEST(MetadataInfo, TiffInformationReadMatchesTheWholeFile) {
  ScratchDir dir;
  const std::string tif = dir.utf8() + "/p.tif";
  // 70000 bytes is above the 64 KB limit of 65536, so this profile and the equally long
  // description below have to be missing from the information read.
  const std::vector<uint8_t> icc(70000, 0x5A);
  // The files are made by functions run in the loop, not while the table is built, because the
  // cases share one path and would overwrite each other.
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> make;
  } cases[] = {
      {"libtiff, directory at the end", [&] { return LibtiffFile(tif, false, 300, 200); }},
      {"big-endian with camera items", [&] { return WithExif(LibtiffFile(tif, true, 300, 200), FillCameraItems); }},
      {"little-endian with camera items", [&] { return WithExif(LibtiffFile(tif, false, 300, 200), FillCameraItems); }},
      {"our writer with items", [&] {
         MetadataImage m;
         const std::vector<uint8_t> file = Encode(kCodecTiff, 200, 150);
         EXPECT_TRUE(m.LoadMemory(file.data(), file.size()));
         const char* make = "Acme";
         EXPECT_TRUE(m.SetProperty(0x010F, kPropertyAscii, make, 5));
         std::vector<uint8_t> out;
         EXPECT_TRUE(m.SaveToMemory(&out));
         return out;
       }},
      {"large values and containers", [&] {
         return WithExif(LibtiffFile(tif, false, 300, 200), [&](Exiv2::ExifData& e) {
           FillCameraItems(e);
           e["Exif.Image.ImageDescription"] = std::string(70000, 'd');
           Exiv2::DataValue profile(icc.data(), (long)icc.size());
           e["Exif.Image.InterColorProfile"] = profile;
         });
       }},
      {"maker note (whole-file read)", [&] {
         return WithExif(LibtiffFile(tif, false, 300, 200), [](Exiv2::ExifData& e) {
           FillCameraItems(e);
           // 18 is the length of the text without its terminating zero.
           Exiv2::DataValue note(reinterpret_cast<const Exiv2::byte*>("opaque maker bytes"), 18);
           e["Exif.Photo.MakerNote"] = note;
         });
       }},
      {"two pages (whole-file read)", [&] { return LibtiffFile(tif, false, 300, 200, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Making the file may leave an earlier stage at the same path, for WithExif returns its result
    // in memory. Writing the final bytes here makes the file on disk and |bytes| agree before they
    // are compared.
    const std::vector<uint8_t> bytes = WriteBytes(tif, c.make());
    ASSERT_GT(bytes.size(), 4096u);
    MetadataImage info;
    ASSERT_TRUE(info.LoadFileInfo(FromUtf8(tif)));
    ExpectSameInformation(bytes, info);
  }
}

// Damaged directories: the direct read refuses (the full reader takes over) or reads them;
// nothing is read outside the file.
TEST(MetadataInfo, DamagedTiffDirectoriesAreRefusedOrReadSafely) {
  ScratchDir dir;
  const std::string tif = dir.utf8() + "/d.tif";
  const std::vector<uint8_t> good = WithExif(LibtiffFile(tif, false, 300, 200), FillCameraItems);
  metadata::TiffInfo copy;
  // Builds the callback through which the directory reader fetches data: offset, length,
  // destination. It captures the vector by reference, so the vector must outlive the read.
  const auto readFrom = [](const std::vector<uint8_t>& b) {
    return [&b](uint64_t at, size_t n, uint8_t* to) {
      // The first test keeps the subtraction from wrapping below zero; comparing n with the
      // remainder avoids the sum at + n, which could overflow for a damaged offset.
      if (at > b.size() || n > b.size() - at) return false;
      std::memcpy(to, b.data() + at, n);
      return true;
    };
  };
  ASSERT_TRUE(metadata::ReadTiffInfo(readFrom(good), good.size(), kMetadataInfoValueLimit, &copy));
  EXPECT_EQ(copy.width, 300);
  EXPECT_EQ(copy.height, 200);
  EXPECT_GE(copy.entries.size(), 10u);

  const std::vector<uint8_t> goodBig = WithExif(LibtiffFile(tif, true, 300, 200), FillCameraItems);
  uint32_t seed = 12345;
  int refused = 0;
  const int kRounds = 2000;
  for (int round = 0; round < kRounds; ++round) {
    // Odd rounds damage the big-endian file, even rounds the little-endian one.
    std::vector<uint8_t> bad = round % 2 ? goodBig : good;
    // The directories lie in the file's first kilobytes here (the library rewrote it).
    for (int k = 0; k <= round % 4; ++k) {
      seed = seed * 1103515245u + 12345u;
      // Bytes 8 to 1507 can be hit, one to four times a round. The 8-byte header is spared, so the
      // byte order mark and the offset of the first directory stay valid and the damage falls on
      // what they lead to.
      bad[8 + (seed >> 8) % 1500] = (uint8_t)(seed >> 20);
    }
    const bool ok = metadata::ReadTiffInfo(readFrom(bad), bad.size(), kMetadataInfoValueLimit, &copy);
    refused += !ok;
    // A new name each round: rewriting one file in place makes the file system flush it.
    const std::string path = dir.utf8() + "/d" + std::to_string(round) + ".tif";
    WriteBytes(path, bad);
    MetadataImage info;
    // Loading has to succeed even in rounds where the direct read above refused the file.
    EXPECT_TRUE(info.LoadFileInfo(FromUtf8(path)));
    // What the direct read takes, it reads as the library does.
    if (ok) ExpectSameInformation(bad, info);
    std::remove(path.c_str());
  }
  // More than 200 and fewer than 1800 of the 2000 rounds must be refused. Outside that range the
  // damage would be too mild or too severe, and one of the two outcomes would go almost untested.
  EXPECT_GT(refused, kRounds / 10);
  EXPECT_LT(refused, kRounds * 9 / 10);
}
