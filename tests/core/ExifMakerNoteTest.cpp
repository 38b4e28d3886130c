#include <gtest/gtest.h>

#include <memory>

#include "ExifFixtures.h"
#include "core/ImageInfo.h"

using namespace exiftest;

namespace {

struct Info : ImageInfo {
  Info() { Init(); }
  ~Info() { Release(); }
};

// A Nikon note with its own TIFF header; entries tag 1 (count 4) and tag 2 (ISO 0, 400).
std::vector<uint8_t> NikonNote(bool littleEndian) {
  std::vector<uint8_t> n = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
  auto u16 = [&](uint16_t v) {
    if (littleEndian) n.insert(n.end(), {(uint8_t)v, (uint8_t)(v >> 8)});
    else n.insert(n.end(), {(uint8_t)(v >> 8), (uint8_t)v});
  };
  auto u32 = [&](uint32_t v) {
    if (littleEndian) u16((uint16_t)v), u16((uint16_t)(v >> 16));
    else u16((uint16_t)(v >> 16)), u16((uint16_t)v);
  };
  n.insert(n.end(), littleEndian ? std::initializer_list<uint8_t>{'I', 'I'} : std::initializer_list<uint8_t>{'M', 'M'});
  u16(42);
  u32(8);
  u16(2);
  u16(1), u16(7), u32(4), n.insert(n.end(), {0x02, 0x10, 0, 0});
  u16(2), u16(3), u32(2), u16(0), u16(400);
  u32(0);
  return n;
}

// A note without a signature whose tag 4 holds 27 shorts at an offset; the third is 160.
std::vector<uint8_t> ShotRecordNote(uint32_t offset) {
  std::vector<uint8_t> n = {0, 1, 0, 4, 0, 3, 0, 0, 0, 27};
  n.insert(n.end(), {(uint8_t)(offset >> 24), (uint8_t)(offset >> 16), (uint8_t)(offset >> 8), (uint8_t)offset});
  n.insert(n.end(), {0, 0, 0, 0});
  for (int i = 0; i < 27; ++i) n.insert(n.end(), {0, (uint8_t)(i == 2 ? 160 : i)});
  return n;
}

uint16_t IsoOf(const std::vector<uint8_t>& note, size_t length) {
  // A block of exactly |length| bytes, so that any read past it is caught.
  std::unique_ptr<uint8_t[]> block(new uint8_t[length ? length : 1]);
  std::copy(note.begin(), note.begin() + (ptrdiff_t)length, block.get());
  Info info;
  info.ParseMakerNote(block.get(), (uint32_t)length);
  return info.iso;
}

}  // namespace

TEST(ExifMakerNote, NikonIsoInTheNotesOwnByteOrder) {
  EXPECT_EQ(IsoOf(NikonNote(false), NikonNote(false).size()), 400);
  EXPECT_EQ(IsoOf(NikonNote(true), NikonNote(true).size()), 400);

  // An ISO from the EXIF itself stands.
  Info info;
  info.iso = 200;
  const std::vector<uint8_t> note = NikonNote(false);
  info.ParseMakerNote(note.data(), (uint32_t)note.size());
  EXPECT_EQ(info.iso, 200);

  // Through a file: the note is the file's ISO when the EXIF has none.
  TestDir dir;
  const std::u16string path = dir / u"nikon.jpg";
  ASSERT_TRUE(Write(path, WithExif(EncodeRamp(40, 30, platform::kCodecJpeg), [&](Exiv2::ExifData& e) {
    e["Exif.Image.Make"] = "NIKON CORPORATION";
    AddBytes(e, "Exif.Photo.MakerNote", note);
  })));
  Info fromFile;
  ASSERT_TRUE(fromFile.ReadFile(path.c_str()));
  EXPECT_EQ(fromFile.iso, 400);
  EXPECT_EQ(fromFile.storedTotal, 18 + 12);  // the note itself is not counted
}

TEST(ExifMakerNote, ShotRecordBaseIso) {
  EXPECT_EQ(IsoOf(ShotRecordNote(18), ShotRecordNote(18).size()), 100);  // 50 x 2^(160/32 - 4)
  // The record lies outside the note: nothing.
  EXPECT_EQ(IsoOf(ShotRecordNote(19), ShotRecordNote(19).size()), 0xFFFF);
  EXPECT_EQ(IsoOf(ShotRecordNote(0xFFFFFFF0u), ShotRecordNote(0xFFFFFFF0u).size()), 0xFFFF);
}

TEST(ExifMakerNote, DamagedNotesReadNothingOutside) {
  // Every cut of the notes: nothing is read past the end.
  for (bool le : {false, true}) {
    const std::vector<uint8_t> note = NikonNote(le);
    for (size_t len = 0; len < note.size(); ++len) {
      const uint16_t iso = IsoOf(note, len);
      EXPECT_EQ(iso, len >= 44 ? 400 : 0xFFFF) << len;
    }
  }
  const std::vector<uint8_t> shot = ShotRecordNote(18);
  for (size_t len = 0; len < shot.size(); ++len) EXPECT_EQ(IsoOf(shot, len), 0xFFFF) << len;

  // The entry list starts outside the note.
  std::vector<uint8_t> far = NikonNote(false);
  far[14] = 0x7F;
  EXPECT_EQ(IsoOf(far, far.size()), 0xFFFF);
  // Not a TIFF header, and notes whose signature says there is nothing to read.
  std::vector<uint8_t> noTiff = NikonNote(false);
  noTiff[13] = 43;
  EXPECT_EQ(IsoOf(noTiff, noTiff.size()), 0xFFFF);
  for (const char* sig : {"KDK", "VER", "IIII", "MMMM", "KC", "MLY"}) {
    std::vector<uint8_t> n = ShotRecordNote(18);
    std::copy(sig, sig + std::strlen(sig), n.begin());
    EXPECT_EQ(IsoOf(n, n.size()), 0xFFFF) << sig;
  }
  // Entry counts of 0 and above 100.
  std::vector<uint8_t> many = ShotRecordNote(18);
  many[0] = 0, many[1] = 101;
  EXPECT_EQ(IsoOf(many, many.size()), 0xFFFF);
}

TEST(ExifMakerNote, SignaturesPlaceTheEntryCount) {
  // The shot record behind each signature, its offsets counted from the note's start.
  const struct {
    const char* sig;
    size_t sigLen;
    size_t start;
  } cases[] = {{"OLYMPUS\0", 8, 12}, {"FUJIFILM", 8, 12}, {"SONY", 4, 12}, {"Panasonic\0", 10, 12},
               {"OLYMP\0", 6, 8},    {"LEICA\0", 6, 8},   {"Ricoh\0", 6, 8}, {"EPSON\0", 6, 8},
               {"AOC\0", 4, 6},      {"QVC\0", 4, 6}};
  for (const auto& c : cases) {
    std::vector<uint8_t> n(c.start, 'x');
    std::copy(c.sig, c.sig + c.sigLen, n.begin());
    const std::vector<uint8_t> record = ShotRecordNote((uint32_t)(c.start + 18));
    n.insert(n.end(), record.begin(), record.end());
    EXPECT_EQ(IsoOf(n, n.size()), 100) << c.sig;
  }
}
