// The information record of one photo: size, file facts, the EXIF values the program shows,
// searches and edits, and the file's raw EXIF properties as items, kept so that they can be
// written into exported files and project files.
//
// Texts cross to and from EXIF in the system code page, which is UTF-8 here; 8-bit text that
// is not valid UTF-8 (older files) is read as Latin-1.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Time.h"

class ByteStream;
namespace platform {
class File;
class MetadataImage;
}  // namespace platform

// An unsigned EXIF rational; set when the denominator is not 0.
struct ExifRational {
  uint32_t numerator = 0;
  uint32_t denominator = 0;
};

// A signed EXIF rational; set when the denominator is not 0.
struct ExifSRational {
  int32_t numerator = 0;
  int32_t denominator = 0;
};

// How an item's value divides into units.
enum : int32_t {
  kExifUnitBytes = 0,     // BYTE-like data without a text meaning (count = length)
  kExifUnitShort = 1,     // 16-bit units
  kExifUnitLong = 2,      // 32-bit units
  kExifUnitRational = 4,  // 8-byte rationals
  kExifUnitText = 5,      // bytes or ASCII text (count = length)
};

// Tags with a meaning of their own here.
enum : uint32_t {
  kExifTagThumbnailOffset = 0x0201,
  kExifTagThumbnailLength = 0x0202,
  kExifTagThumbnailData = 0x501B,
  kExifTagKeywords = 53089,  // the program's own: keywords separated by single blanks
  kExifTagMakerNote = 37500,
  kExifTagUserComment = 37510,
  kExifTagColorSpace = 40961,
};

// Items read from files stay below this many bytes.
constexpr uint32_t kExifItemMaxBytes = 65536;
// Item records in project files longer than this are refused.
constexpr uint32_t kExifRecordMaxBytes = 256000;

// One raw EXIF property.
struct ExifItem {
  static constexpr uint32_t kInlineCapacity = 256;
  uint8_t inlineValue[kInlineCapacity] = {};  // values up to 254 bytes, then a zero byte
  std::unique_ptr<uint8_t[]> heapValue;       // longer values: length + 1 bytes, the last zero
  uint32_t tag = 0;
  int32_t unitKind = 0;  // kExifUnit*
  uint16_t type = 0;     // EXIF type code (1 BYTE, 2 ASCII, 3 SHORT, 5 RATIONAL, 7 UNDEFINED, 10 SRATIONAL)
  uint32_t count = 0;    // units: length / 2, / 4 or / 8 by the kind, else length
  uint32_t length = 0;   // value bytes

  // The value, always followed by a zero byte.
  const uint8_t* Value() const { return heapValue ? heapValue.get() : inlineValue; }
  // Copies the value and sets the count from the unit kind. 1, or 0 when out of memory
  // (the item keeps no value then).
  int SetValue(const uint8_t* bytes, uint32_t length);
  // The unit kind of a property read from a file, or -1 for the types never kept (LONG, SLONG).
  static int32_t UnitKindOfType(uint16_t type);
};

// Dates count as set when their year is not 0. Texts are empty when the photo has none.
struct ImageInfo {
  static constexpr int kFileNameUnits = 256;

  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t fileSize = 0;              // low 32 bits
  platform::CalendarTime fileTime;    // last write time, UTC
  char16_t fileName[kFileNameUnits] = {};
  platform::CalendarTime dateModified;
  std::u16string description;
  std::u16string make;
  std::u16string model;
  std::u16string software;
  std::u16string artist;
  std::u16string rightsNotice;
  std::u16string keywords;            // separated by single blanks
  uint16_t colorSpace = 0xFFFF;       // 1 sRGB, 2 uncalibrated camera space, 0xFFFF none
  ExifItem* userComment = nullptr;    // one of |items|, not owned
  platform::CalendarTime dateTaken;
  platform::CalendarTime dateDigitized;
  ExifRational fNumber;
  ExifRational exposureTime;
  int16_t exposureProgram = -1;
  uint16_t iso = 0xFFFF;              // 0xFFFF: not given
  ExifSRational exposureBias;
  ExifRational subjectDistance;
  int16_t meteringMode = -1;
  int16_t lightSource = -1;
  int16_t flash = -1;
  ExifRational focalLength;
  ExifRational exposureIndex;
  uint16_t gpsLatitudeRef = 0;        // the letter
  ExifRational gpsLatitude[3];        // degrees, minutes, seconds
  uint16_t gpsLongitudeRef = 0;
  ExifRational gpsLongitude[3];
  uint16_t gpsAltitudeRef = 0;
  ExifRational gpsAltitude;
  std::vector<std::unique_ptr<ExifItem>> items;
  int32_t storedTotal = 0;            // byte length + 12 over the items that fill typed fields
  uint16_t orientation = 0;

  // Every field to its default, no items.
  void Init();
  void FreeStrings();
  // Deletes the items (the user-comment reference goes with them).
  void FreeItems();
  void Release();

  // Fills the record from a file: RAW files through the RAW decoder, TGA pictures by their
  // size and file facts, every other file by its size, file facts and EXIF items. Fields the
  // file says nothing about keep their values. 1 read, 0 failed.
  [[nodiscard]] int ReadFile(const char16_t* path);
  // Size from the picture; file time, size and name from the file system when it is found.
  void FillFileFacts(const char16_t* path, const platform::MetadataImage& image);
  // Sets the typed fields from the items.
  void DecodeItems();
  // The ISO speed from a camera maker note, when the record has none yet.
  void ParseMakerNote(const uint8_t* bytes, uint32_t length);

  // Writes every item as a record, or (load) replaces the items by the records read and
  // decodes them. Records longer than kExifRecordMaxBytes and an incomplete last record end
  // the list. File errors pass as platform::FileError. 1, or 0 when a memory stream is full.
  [[nodiscard]] int SerializeItems(ByteStream& file, int load);
  [[nodiscard]] int SerializeItems(platform::File& file, int load);
  // Estimated EXIF bytes: kind 1 the typed fields, kind 2 all items but the thumbnail.
  int32_t GetExifBlockSize(int kind) const;

  // Sets or removes the picture's properties from the editable fields, ColorSpace 1. Single
  // failures are left in the picture's last status. 1.
  int WriteFieldsToImage(platform::MetadataImage& image) const;
  // Rewrites a JPEG, PNG or TIFF file's EXIF with the editable fields, in place through a
  // temporary file; the picture data is not touched. 1 saved, 0 failed (file unchanged).
  [[nodiscard]] int WriteToFile(const char16_t* path) const;
  // For an exported JPEG, PNG or TIFF file: all items, no embedded thumbnail, then the
  // editable fields. Other types: 1, nothing done. 1 saved, 0 failed.
  [[nodiscard]] int CopyItemsToFile(const char16_t* path) const;
  // Reads the file afresh (Init first) and appends a keyword (at most 32 units, no blank, not present yet as a
  // whole word in any case, the text at most 255 units) to its keyword text, then writes the
  // file. 1 added, 0 refused or failed (the file unchanged).
  [[nodiscard]] int AddKeyword(const char16_t* path, const char16_t* keyword);
};

// An EXIF date text ("2014:05:06 12:34:56"); all zero when it is out of range.
platform::CalendarTime ParseExifDateTime(const char* text);
// numerator / denominator, 0 when the denominator is 0.
double RationalToDouble(int32_t numerator, int32_t denominator);
