// The information record of one photo and its raw EXIF properties.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Time.h"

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

// One raw EXIF property as read from a file.
struct ExifItem {
  static constexpr uint32_t kInlineCapacity = 256;
  uint8_t inlineValue[kInlineCapacity] = {};  // values up to 254 bytes, then a zero byte
  std::unique_ptr<uint8_t[]> heapValue;       // longer values: length + 1 bytes, the last zero
  uint32_t tag = 0;
  int32_t unitKind = 0;  // 0 bytes, 1 16-bit units, 2 32-bit units, 4 rationals, 5 bytes or text
  uint16_t type = 0;     // EXIF type code (1 BYTE, 2 ASCII, 3 SHORT, 5 RATIONAL, 7 UNDEFINED, 10 SRATIONAL)
  uint32_t count = 0;    // units: length / 2, / 4 or / 8 by the kind, else length
  uint32_t length = 0;   // value bytes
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
  uint16_t colorSpace = 0xFFFF;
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
  int32_t storedTotal = 0;
  uint16_t orientation = 0;
};
