/*
 * Reads the camera properties of picture files into a list of raw items, derives plain fields from
 * them, and writes the fields back into JPEG, PNG or TIFF files. Both ReadFile, for those formats,
 * and a loading SerializeItems fill items and then call DecodeItems, which sets a field only when
 * a matching item turns up. Init therefore has to come first when the record may hold another
 * photo's values. Absent fields carry markers such as a zero denominator, -1, 0xFFFF or year 0,
 * which WriteFieldsToImage turns into removed properties. userComment points into items and lives
 * only as long as they do.
 */
#include "core/ImageInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/ByteStream.h"
#include "core/ExifText.h"
#include "core/ImageBuffer.h"
#include "core/ImageCodec.h"
#include "core/RawDecode.h"
#include "platform/File.h"
#include "platform/Codec.h"
#include "platform/Metadata.h"
#include "platform/Text.h"

namespace {

// Properties never kept: image structure, thumbnail location, versions and pixel counts,
// which describe the file they came from rather than the photo.
// An information read may leave out only values that would not be kept anyway.
static_assert(platform::kMetadataInfoValueLimit >= kExifItemMaxBytes);

bool IsNeverKept(uint32_t tag) {
  switch (tag) {
    case 0x100: case 0x101: case 0x11A: case 0x11B: case 0x128: case 0x111: case 0x116: case 0x117:
    case 0x201: case 0x202: case 0x12D: case 0x13E: case 0x13F: case 0x211: case 0x214:
    case 0x9000: case 0xA000: case 0x9101: case 0x9102: case 0xA002: case 0xA003: case 0xA005:
      return true;
    default:
      return false;
  }
}

// These helpers read little-endian bytes whatever the machine's own order is, and they check no
// lengths: the caller must know that 2, 4 or 8 bytes are there. Maker notes can use the other
// order and have their own readers in ParseMakerNote.
uint16_t U16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
ExifRational Rational(const uint8_t* p) { return {U32(p), U32(p + 4)}; }

// A count of ten-thousandths that fits the u32 numerator.
uint32_t TenThousandths(double v) {
  // Rounds to the nearest whole count, so 156.25 gives 156 and 166.67 gives 167. The negated
  // comparison also catches NaN, which fails every ordering test, and infinity ends at the upper
  // limit; converting either to an integer directly would be undefined.
  const double t = std::trunc(v + 0.5);
  if (!(t >= 0)) return 0;
  return t >= 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)t;
}

void PutLe16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back((uint8_t)x);
  v.push_back((uint8_t)(x >> 8));
}
void PutLe32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back((uint8_t)(x >> (8 * i)));
}

// Empty text removes the property instead of storing an empty one. The closing zero byte belongs
// to an ASCII property's value, so it is appended and counted in the size.
int SetText(platform::MetadataImage& image, uint32_t tag, const std::u16string& text) {
  if (text.empty()) return image.RemoveProperty(tag);
  std::string bytes = ExifTextFromUnicode(text);
  bytes.push_back('\0');
  return image.SetProperty(tag, platform::kPropertyAscii, bytes.data(), (uint32_t)bytes.size());
}

int SetRational(platform::MetadataImage& image, uint32_t tag, uint16_t type, uint32_t num, uint32_t den) {
  // A zero denominator is the record's mark for a value that is not known, so it clears the
  // property in the file.
  if (den == 0) return image.RemoveProperty(tag);
  std::vector<uint8_t> v;
  PutLe32(v, num);
  PutLe32(v, den);
  return image.SetProperty(tag, type, v.data(), 8);
}

int SetShort(platform::MetadataImage& image, uint32_t tag, uint16_t value, bool present) {
  if (!present) return image.RemoveProperty(tag);
  std::vector<uint8_t> v;
  PutLe16(v, value);
  return image.SetProperty(tag, platform::kPropertyShort, v.data(), 2);
}

int SetDate(platform::MetadataImage& image, uint32_t tag, const platform::CalendarTime& t) {
  // Year 0 marks an absent date. For a four-digit year the text has 19 characters, as in
  // 2024:05:17 10:30:45, and n + 1 passes 20 bytes so that the closing zero is stored too.
  if (t.year == 0) return image.RemoveProperty(tag);
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%d:%02d:%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                              t.minute, t.second);
  return image.SetProperty(tag, platform::kPropertyAscii, text, (uint32_t)n + 1);
}

bool IsMetadataFileType(int type) {
  return type == kImageFileJpeg || type == kImageFilePng || type == kImageFileTiff;
}

}  // namespace

int32_t ExifItem::UnitKindOfType(uint16_t type) {
  // Maps an EXIF type number to the unit in which SetValue counts. The 32-bit integer types 4 and
  // 9 give -1, which makes ReadFile pass the property over; type numbers not listed are kept as
  // plain bytes.
  switch (type) {
    case 1: case 2: return kExifUnitText;
    case 3: return kExifUnitShort;
    case 5: case 10: return kExifUnitRational;
    case 4: case 9: return -1;
    default: return kExifUnitBytes;
  }
}

// Stores a copy of n bytes, inline when short and on the heap otherwise. unitKind must be set
// before the call because count is derived from it: 24 bytes of rationals give a count of 3. The
// old heap block is released first, so bytes must not point into this item's own value. If memory
// runs out, the item is left empty but valid.
int ExifItem::SetValue(const uint8_t* bytes, uint32_t n) {
  heapValue.reset();
  if (n > kInlineCapacity - 2) {
    heapValue.reset(new (std::nothrow) uint8_t[(size_t)n + 1]);
    if (!heapValue) {
      length = count = 0;
      inlineValue[0] = 0;
      return platform::Fail("memory", "no memory for an EXIF item", ENOMEM);
    }
  }
  uint8_t* dst = heapValue ? heapValue.get() : inlineValue;
  if (n) std::memcpy(dst, bytes, n);
  // The zero lies behind the value and is not part of length. DecodeItems depends on it when it
  // hands a date item to ParseExifDateTime as a C string.
  dst[n] = 0;
  length = n;
  switch (unitKind) {
    case kExifUnitShort: count = n / 2; break;
    case kExifUnitLong: count = n / 4; break;
    case kExifUnitRational: count = n / 8; break;
    default: count = n; break;
  }
  return 1;
}

double RationalToDouble(int32_t numerator, int32_t denominator) {
  return denominator == 0 ? 0.0 : (double)numerator / (double)denominator;
}

// Splits the text at runs of colons and spaces: the first five numbers are year to minute, and the
// last one scanned is the second. For 2024:05:17 10:30:45 the fields become 2024, 5, 17, 10 and
// 30, and 45 is taken when the text ends. Null or out-of-range input gives an empty time, not an
// error.
platform::CalendarTime ParseExifDateTime(const char* text) {
  platform::CalendarTime t;
  if (!text) return t;
  // Decimal value of one number, as atoi reads it, kept within a range that can be judged.
  auto toNumber = [](const char* s, size_t n) -> int64_t {
    size_t i = 0;
    bool negative = false;
    if (i < n && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int64_t v = 0;
    // The cap keeps a long run of digits from overflowing, and a capped value is still far outside
    // the range tests below, so it is rejected like any other bad number.
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) v = std::min<int64_t>(v * 10 + (s[i] - '0'), 1000000);
    return negative ? -v : v;
  };
  auto isSeparator = [](char c) { return c == ':' || c == ' '; };
  int64_t fields[5] = {0, 0, 0, 0, 0};
  int64_t second = 0;
  int index = 0;
  const char* p = text;
  for (;;) {
    const char* start = p;
    size_t n = 0;
    while (start[n] && !isSeparator(start[n]) && n < 51) ++n;
    const int64_t value = toNumber(start, n);
    if (n >= 51) {  // an overlong number ends the scan and counts as the seconds
      second = value;
      break;
    }
    if (index < 5) fields[index] = value;
    ++index;
    p = start + n;
    if (!*p) {
      second = value;  // the text after the last separator run
      break;
    }
    while (*p && isSeparator(*p)) ++p;
    if (!*p) {
      second = 0;
      break;
    }
  }
  const int64_t year = fields[0], month = fields[1], day = fields[2], hour = fields[3], minute = fields[4];
  // Each field is judged alone, without regard to the length of the month. The limits are
  // inclusive, so day 0, hour 24, minute 60 and second 60 pass. One bad field discards the whole
  // time.
  if (year < 1980 || year > 2100 || month < 1 || month > 12 || day < 0 || day > 31 || hour < 0 || hour > 24 ||
      minute < 0 || minute > 60 || second < 0 || second > 60)
    return platform::CalendarTime{};
  t.year = (uint16_t)year;
  t.month = (uint16_t)month;
  t.day = (uint16_t)day;
  t.hour = (uint16_t)hour;
  t.minute = (uint16_t)minute;
  t.second = (uint16_t)second;
  return t;
}

void ImageInfo::Init() {
  FreeItems();
  FreeStrings();
  width = height = 0;
  fileSize = 0;
  fileTime = {};
  std::fill(std::begin(fileName), std::end(fileName), u'\0');
  dateModified = dateTaken = dateDigitized = {};
  // For colorSpace and iso, 0xFFFF means no value; the exposure program, metering mode, light
  // source and flash use -1, since 0 is a valid code for them.
  colorSpace = 0xFFFF;
  userComment = nullptr;
  fNumber = exposureTime = subjectDistance = focalLength = exposureIndex = gpsAltitude = {};
  exposureBias = {};
  exposureProgram = meteringMode = lightSource = flash = -1;
  iso = 0xFFFF;
  gpsLatitudeRef = gpsLongitudeRef = gpsAltitudeRef = 0;
  for (int i = 0; i < 3; ++i) gpsLatitude[i] = gpsLongitude[i] = {};
  storedTotal = 0;
  orientation = 0;
}

void ImageInfo::FreeStrings() {
  for (std::u16string* s : {&description, &make, &model, &software, &artist, &rightsNotice, &keywords}) {
    s->clear();
    s->shrink_to_fit();
  }
}

void ImageInfo::FreeItems() {
  // userComment points at one of the items, so it has to be cleared whenever they are destroyed.
  userComment = nullptr;
  items.clear();
}

// Gives back the items and strings only; numbers, dates and the file name keep their values until
// Init.
void ImageInfo::Release() {
  FreeItems();
  items.shrink_to_fit();
  FreeStrings();
}

void ImageInfo::FillFileFacts(const char16_t* path, const platform::MetadataImage& image) {
  // The size is set before the file is looked up, so it stands even when the path is empty or the
  // lookup fails. The time, byte size and name are left alone in that case.
  width = (uint16_t)image.Width();
  height = (uint16_t)image.Height();
  platform::DirEntry entry;
  if (!path || !*path || !platform::GetFileInfo(path, entry) || entry.isDirectory) return;
  platform::CalendarTime t;
  if (platform::FileTimeToCalendar(entry.lastWriteTime, t)) fileTime = t;
  fileSize = (uint32_t)entry.size;
  GetFileNameCut(path, fileName, kFileNameUnits);
}

// Only the items are cleared here. A field for which the new file has no item keeps its earlier
// value, so call Init first to get a record of this file alone. Properties that cannot be kept are
// skipped and do not make the read fail.
int ImageInfo::ReadFile(const char16_t* path) {
  FreeItems();
  if (!path || !*path) return platform::Fail("exif", "no file name");
  const int type = GetImageFileType(path);
  if (type == kImageFileRaw) {
    // The lock is held until ReadRawInfo has returned, so RAW reads through this path run one at a
    // time.
    platform::CriticalLock lock(RawDecodeLock);
    return ReadRawInfo(path, this);
  }
  if (type == kImageFileTga) {
    // TGA carries no signature: the size comes from its header, read like any other.
    platform::MetadataImage head;
    if (!head.LoadFileInfo(path)) return 0;
    const std::vector<uint8_t>& bytes = head.Bytes();
    int32_t w = 0, h = 0;
    if (!platform::CodecReadSize(bytes.data(), bytes.size(), platform::kCodecTga, &w, &h)) return 0;
    // The empty image serves only to let FillFileFacts fetch the name, time and byte size. It also
    // overwrites width and height, so the values from the TGA header must be assigned afterwards.
    platform::MetadataImage none;
    FillFileFacts(path, none);
    width = (uint16_t)w;
    height = (uint16_t)h;
    return 1;
  }

  platform::MetadataImage image;
  if (!image.LoadFileInfo(path)) return 0;
  FillFileFacts(path, image);
  try {
    for (uint32_t id : image.PropertyIds()) {
      if (IsNeverKept(id)) continue;
      platform::PropertyItem p;
      if (!image.GetProperty(id, &p) || p.value.size() >= kExifItemMaxBytes) continue;
      const int32_t kind = ExifItem::UnitKindOfType(p.type);
      if (kind < 0) continue;
      std::unique_ptr<ExifItem> item(new ExifItem);
      item->tag = id;
      item->type = p.type;
      // The kind has to be in place before SetValue, which uses it to compute the item's count.
      item->unitKind = kind;
      if (!item->SetValue(p.value.data(), (uint32_t)p.value.size())) continue;
      items.push_back(std::move(item));
    }
  } catch (const std::bad_alloc&) {
    // The items read so far stand.
  }
  // All items are decoded before the colour space is judged, because the test below needs the make
  // as well and the two may come in either order.
  DecodeItems();
  // An uncalibrated colour space named by a camera is the camera's own wide space.
  if (colorSpace == 0xFFFE && !make.empty()) colorSpace = 2;
  return 1;
}

// Derives the fields from the items in list order, so of two items with the same tag the later
// usually wins. Values too short for their field are ignored. Each counted item adds its length
// plus 12, the size of a TIFF directory entry, to storedTotal, from which GetExifBlockSize works.
void ImageInfo::DecodeItems() {
  int64_t total = 0;
  for (const std::unique_ptr<ExifItem>& up : items) {
    ExifItem& it = *up;
    const uint8_t* v = it.Value();
    const uint32_t n = it.length;
    bool counted = false;
    switch (it.tag) {
      case 1: case 3: case 5:
        if (n >= 1) {
          (it.tag == 1 ? gpsLatitudeRef : it.tag == 3 ? gpsLongitudeRef : gpsAltitudeRef) = v[0];
          counted = true;
        }
        break;
      case 2: case 4:
        // Latitude and longitude are three rationals of 8 bytes each: degrees, minutes and
        // seconds. Testing the count as well as the length turns away 24 bytes stored under
        // another unit.
        if (it.count == 3 && n >= 24) {
          ExifRational* dst = it.tag == 2 ? gpsLatitude : gpsLongitude;
          for (int i = 0; i < 3; ++i) dst[i] = Rational(v + 8 * i);
          counted = true;
        }
        break;
      case 6:
        if (n >= 8) {
          gpsAltitude = Rational(v);
          counted = true;
        }
        break;
      case 270: case 271: case 272: case 305: case 315: case 33432: case kExifTagKeywords: {
        std::u16string& dst = it.tag == 270   ? description
                              : it.tag == 271 ? make
                              : it.tag == 272 ? model
                              : it.tag == 305 ? software
                              : it.tag == 315 ? artist
                              : it.tag == 33432 ? rightsNotice
                                                : keywords;
        dst = ExifTextToUnicode(v, n);
        counted = true;
        break;
      }
      case 274:
        if (n >= 2) orientation = U16(v);
        break;
      case 306:
        dateModified = ParseExifDateTime(reinterpret_cast<const char*>(v));
        break;
      case 36867:
        dateTaken = ParseExifDateTime(reinterpret_cast<const char*>(v));
        counted = true;
        break;
      case 36868:
        dateDigitized = ParseExifDateTime(reinterpret_cast<const char*>(v));
        counted = true;
        break;
      case 33434: case 33437: case 37382: case 37386:
        if (n >= 8) {
          (it.tag == 33434 ? exposureTime : it.tag == 33437 ? fNumber : it.tag == 37382 ? subjectDistance : focalLength) =
              Rational(v);
          counted = true;
        }
        break;
      case 37380:
        if (n >= 8) {
          exposureBias = {(int32_t)U32(v), (int32_t)U32(v + 4)};
          counted = true;
        }
        break;
      case 34850: case 37383: case 37384: case 37385:
        if (n >= 2) {
          (it.tag == 34850 ? exposureProgram : it.tag == 37383 ? meteringMode : it.tag == 37384 ? lightSource : flash) =
              (int16_t)U16(v);
          counted = true;
        }
        break;
      case 34855:
        if (n >= 2) {
          iso = U16(v);
          counted = true;
        }
        break;
      case 37377:  // ShutterSpeedValue, an APEX time value: 2^-v seconds
        // The APEX value only fills in for a missing exposure time, and a direct ExposureTime item
        // found later replaces it. A value of 6/1 means 1/64 second: 10000 / 64 is 156.25, stored
        // as 156/10000.
        if (exposureTime.denominator == 0 && n >= 8) {
          const int32_t num = (int32_t)U32(v), den = (int32_t)U32(v + 4);
          exposureTime = den == 0 ? ExifRational{}
                                  : ExifRational{TenThousandths(10000.0 / std::pow(2.0, RationalToDouble(num, den))), 10000};
          counted = true;
        }
        break;
      case 37378:  // ApertureValue, an APEX value: f-number 2^(v / 2)
        // The same fallback for the f-number: 5/1 gives 2 to the power 2.5, about 5.657, stored as
        // 56569/10000.
        if (fNumber.denominator == 0 && n >= 8) {
          const int32_t num = (int32_t)U32(v), den = (int32_t)U32(v + 4);
          fNumber = den == 0 ? ExifRational{}
                             : ExifRational{TenThousandths(std::pow(2.0, RationalToDouble(num, den) / 2) * 10000), 10000};
          counted = true;
        }
        break;
      case kExifTagMakerNote:
        // The note can only supply an ISO that is still unknown at this point; a regular ISO item
        // later in the list overwrites it.
        ParseMakerNote(v, n);
        break;
      case kExifTagUserComment:
        userComment = &it;
        counted = true;
        break;
      case kExifTagColorSpace:
        if (n >= 2) {
          // EXIF uses 0xFFFF for uncalibrated, but here that number means no value, so the
          // uncalibrated case is moved to 0xFFFE.
          colorSpace = U16(v) == 0xFFFF ? 0xFFFE : U16(v);
          counted = true;
        }
        break;
      case 41493:  // ExposureIndex
        if (n >= 8) exposureIndex = Rational(v);
        break;
      default:
        break;
    }
    if (counted) total += (int64_t)n + 12;
  }
  storedTotal = (int32_t)std::min<int64_t>(total, INT32_MAX);
}

// Looks for an ISO speed in a maker's private directory. The signature decides where the entry
// count stands; after that the entries are walked as in a TIFF directory. The first entry of
// interest ends the search, and on unusable data iso stays as it was.
void ImageInfo::ParseMakerNote(const uint8_t* p, uint32_t length) {
  // The longest signature compared has 10 bytes and the Nikon byte order mark sits in bytes 10 and
  // 11, so 12 bytes cover everything read before the next length test.
  if (!p || length < 12) return;
  auto starts = [&](const char* sig, size_t n) { return std::memcmp(p, sig, n) == 0; };
  for (const char* sig : {"KDK", "VER", "IIII", "MMMM", "KC", "MLY"})
    if (starts(sig, std::strlen(sig))) return;

  bool littleEndian = false;
  bool nikon = false;
  uint64_t start = 0;  // where the entry count is
  uint64_t base = 0;   // where data offsets count from
  // Neither reader checks bounds, so test positions against length before calling. Positions are
  // 64-bit so that adding a 32-bit offset from the note cannot wrap round and pass such a test.
  auto u16 = [&](uint64_t at) -> uint16_t {
    return littleEndian ? (uint16_t)(p[at] | (p[at + 1] << 8)) : (uint16_t)((p[at] << 8) | p[at + 1]);
  };
  auto u32 = [&](uint64_t at) -> uint32_t {
    return littleEndian ? ((uint32_t)u16(at + 2) << 16) | u16(at) : ((uint32_t)u16(at) << 16) | u16(at + 2);
  };
  if (starts("Nikon\0", 6)) {
    // A TIFF header of its own at byte 10, in its own byte order.
    littleEndian = p[10] == 'I' && p[11] == 'I';
    if (length < 18 || u16(12) != 42) return;
    // Offsets in this note count from its inner TIFF header, not from the start of the note: a
    // directory offset of 8 puts the entry count at byte 18.
    base = 10;
    start = base + u32(14);
    nikon = true;
  } else if (starts("OLYMPUS\0", 8) || starts("FUJIFILM", 8) || starts("SONY", 4) || starts("Panasonic\0", 10)) {
    start = 12;
  } else if (starts("OLYMP\0", 6) || starts("LEICA\0", 6) || starts("Ricoh\0", 6) || starts("EPSON\0", 6)) {
    start = 8;
  } else if (starts("AOC\0", 4) || starts("QVC\0", 4)) {
    start = 6;
  }
  if (start + 2 > length) return;
  const uint32_t entries = u16(start);
  if (entries < 1 || entries > 100) return;
  // An entry takes 12 bytes: tag, type, a 4-byte count at offset 4 and a 4-byte value or offset at
  // 8. The loop stops at the first entry that is not wholly inside the note, even if the count
  // promises more.
  for (uint64_t e = start + 2, i = 0; i < entries && e + 12 <= length; ++i, e += 12) {
    const uint16_t tag = u16(e);
    const uint32_t count = u32(e + 4);
    if (nikon && tag == 2 && iso == 0xFFFF) {
      // ISOSpeed is two shorts held in the value field: (0, speed).
      iso = u16(e + 10);
      return;
    }
    if (tag == 4 && count >= 27 && count <= 34) {
      // The camera's shot record: an array of shorts at an offset in the note; its third
      // entry is the base ISO as an APEX-like step count.
      int32_t step = 0x7FFF;
      const uint64_t at = base + u32(e + 8);
      // The whole array must fit in the note. With at least 27 shorts, the third one at byte 4 is
      // then inside as well; otherwise step keeps 0x7FFF, which counts as no value.
      if (at + 2ull * count <= length) step = (int16_t)u16(at + 4);
      if (step != 0x7FFF && iso == 0xFFFF) {
        // 32 steps double the speed: step 160 gives 160 / 32 - 4 = 1, hence ISO 100. The limit of
        // 65534 keeps a huge result from overflowing the field or turning into the 0xFFFF mark.
        const double speed = std::trunc(50.0 * std::pow(2.0, step / 32.0 - 4));
        iso = (uint16_t)std::min(speed, 65534.0);
      }
      return;
    }
  }
}

int ImageInfo::SerializeItems(platform::File& file, int load) {
  FileStream s(file);
  return SerializeItems(s, load);
}

// Writes or reads the items as records of an 18-byte head and the value. No record count is
// stored, so loading runs until the stream ends or a record is bad, and whatever follows the items
// would be taken for more of them. Loading returns 1 even then, keeping the items read so far.
int ImageInfo::SerializeItems(ByteStream& s, int load) {
  if (!load) {
    for (const std::unique_ptr<ExifItem>& it : items) {
      uint8_t head[18];
      PutU32(head, it->tag);
      PutU32(head + 4, (uint32_t)it->unitKind);
      PutU16(head + 8, it->type);
      PutU32(head + 10, it->count);
      PutU32(head + 14, it->length);
      if (!s.Write(head, sizeof head)) return platform::Fail("document", "EXIF item not written");
      if (it->length && !s.Write(it->Value(), it->length)) return platform::Fail("document", "EXIF item not written");
    }
    return 1;
  }
  FreeItems();
  std::vector<uint8_t> scratch;
  for (;;) {
    uint8_t head[18];
    if (s.Read(head, sizeof head) != sizeof head) break;
    const uint32_t length = GetU32(head + 14);
    // Longer records are damage (items from files stay far below this), and a record that
    // runs past the end is the cut last one.
    if (length > kExifRecordMaxBytes || length > s.Remaining()) break;
    if (!platform::TryResize(scratch, length)) break;
    if (length && s.Read(scratch.data(), length) != length) break;
    std::unique_ptr<ExifItem> item(new (std::nothrow) ExifItem);
    if (!item) break;
    item->tag = GetU32(head);
    item->unitKind = (int32_t)GetU32(head + 4);
    item->type = GetU16(head + 8);
    // The value has already been read past, so after a failed copy the stream stands at the next
    // record and loading can go on. The stored count is not used; SetValue works it out again from
    // the length.
    if (!item->SetValue(scratch.data(), length)) continue;
    if (!platform::TryRun([&] { items.push_back(std::move(item)); })) break;
  }
  DecodeItems();
  return 1;
}

// An estimate with 256 bytes of headroom: kind 1 covers the items DecodeItems counted, kind 2 all
// but the thumbnail data, and other kinds give the headroom alone. For kind 2, two items of 20 and
// 8 bytes give 256 + 32 + 20 = 308. Sums are made in 64 bits and then limited to the int32_t
// range.
int32_t ImageInfo::GetExifBlockSize(int kind) const {
  if (kind == 1) return (int32_t)std::min<int64_t>((int64_t)storedTotal + 256, INT32_MAX);
  if (kind != 2) return 256;
  int64_t total = 256;
  for (const std::unique_ptr<ExifItem>& it : items)
    if (it->tag != kExifTagThumbnailData) total += (int64_t)it->length + 12;
  return (int32_t)std::min<int64_t>(total, INT32_MAX);
}

// Makes the image's properties match the record: known fields are set and absent ones removed.
// Fields not handled here, such as the GPS position, leave the image's own properties untouched.
// The results of the single steps are not collected, so the return value is 1 in any case.
int ImageInfo::WriteFieldsToImage(platform::MetadataImage& image) const {
  using platform::kPropertyRational;
  using platform::kPropertySRational;
  SetText(image, 271, make);
  SetText(image, 305, software);
  SetText(image, 272, model);
  SetText(image, 270, description);
  SetText(image, 315, artist);
  SetText(image, 33432, rightsNotice);
  SetRational(image, 33437, kPropertyRational, fNumber.numerator, fNumber.denominator);
  // DecodeItems may have folded the APEX aperture into fNumber. Removing the APEX form, here and
  // for the shutter speed below, leaves no second value that could contradict the one written.
  image.RemoveProperty(37378);
  SetRational(image, 33434, kPropertyRational, exposureTime.numerator, exposureTime.denominator);
  image.RemoveProperty(37377);
  SetShort(image, 34855, iso, iso != 0xFFFF);
  SetShort(image, 34850, (uint16_t)exposureProgram, exposureProgram != -1);
  // The casts keep the bits of negative numbers: -1/3 is stored as 0xFFFFFFFF over 3, and the
  // signed type tells readers to take it as -1.
  SetRational(image, 37380, kPropertySRational, (uint32_t)exposureBias.numerator, (uint32_t)exposureBias.denominator);
  SetShort(image, 37383, (uint16_t)meteringMode, meteringMode != -1);
  SetShort(image, 37385, (uint16_t)flash, flash != -1);
  SetRational(image, 37386, kPropertyRational, focalLength.numerator, focalLength.denominator);
  SetRational(image, 37382, kPropertyRational, subjectDistance.numerator, subjectDistance.denominator);
  SetText(image, kExifTagKeywords, keywords);
  SetDate(image, 36868, dateDigitized);
  SetDate(image, 36867, dateTaken);
  SetDate(image, 306, dateModified);
  // The pixels written with these fields are sRGB.
  SetShort(image, kExifTagColorSpace, 1, true);
  return 1;
}

int ImageInfo::WriteToFile(const char16_t* path) const {
  if (!IsMetadataFileType(GetImageFileType(path))) return platform::Fail("exif", "this file type carries no EXIF items");
  platform::MetadataImage image;
  // A full load is needed because the image is saved again; LoadFileInfo may leave out large
  // values, which would then be lost from the file.
  if (!image.LoadFile(path)) return 0;
  WriteFieldsToImage(image);
  return image.SaveFile(path);
}

int ImageInfo::CopyItemsToFile(const char16_t* path) const {
  // A type that holds no items counts as success here, since there is nothing to copy, whereas
  // WriteToFile reports it as a failure.
  if (!IsMetadataFileType(GetImageFileType(path))) return 1;
  platform::MetadataImage image;
  if (!image.LoadFile(path)) return 0;
  for (const std::unique_ptr<ExifItem>& it : items) {
    // The source's thumbnail shows the source, not this picture.
    if (it->tag == kExifTagThumbnailData || it->tag == kExifTagThumbnailOffset || it->tag == kExifTagThumbnailLength)
      continue;
    image.SetProperty(it->tag, it->type, it->Value(), it->length);
  }
  // Clears whatever thumbnail the target file already had, in addition to skipping the source's.
  for (uint32_t tag : {kExifTagThumbnailOffset, kExifTagThumbnailLength, kExifTagThumbnailData})
    image.RemoveProperty(tag);
  // The fields go in after the raw items so that they win where both exist: values changed since
  // reading replace the copied ones, and the colour space becomes sRGB.
  WriteFieldsToImage(image);
  return image.SaveFile(path);
}

int ImageInfo::AddKeyword(const char16_t* path, const char16_t* keyword) {
  // The file's own fields, not what this record held from another photo, are written back.
  Init();
  if (!ReadFile(path)) return 0;
  const std::u16string word = keyword ? std::u16string(keyword) : std::u16string();
  // Keywords share one string with spaces between them, so a space inside a word would split it in
  // two on the next read.
  if (word.empty() || word.size() > 32 || word.find(u' ') != std::u16string::npos)
    return platform::Fail("exif", "keyword empty, too long or with a space");
  if (!keywords.empty()) {
    // The extra 1 is the joining space: 222 units already there and a word of 32 make exactly 255,
    // which still fits.
    if (keywords.size() + 1 + word.size() > 255) return platform::Fail("exif", "no room for another keyword");
    size_t pos = 0;
    // Compares whole words, so sea does not clash with seaside. In the text sea boat the words
    // start at 0 and 4; after the last one pos becomes 9, past the size of 8, and the loop ends.
    while (pos <= keywords.size()) {
      size_t end = keywords.find(u' ', pos);
      if (end == std::u16string::npos) end = keywords.size();
      if (platform::EqualsNoCase(std::u16string_view(keywords).substr(pos, end - pos), word))
        return platform::Fail("exif", "keyword already there");
      pos = end + 1;
    }
    keywords += u' ';
    keywords += word;
  } else {
    keywords = word;
  }
  return WriteToFile(path);
}
