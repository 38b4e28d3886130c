/*
 * Checks that reading a RAW header fills an ImageInfo with the right values and leaves its other
 * fields alone. The first two tests write a small DNG into a scratch directory and read it back by
 * path, while the others hand values straight to ApplyRawMetadata or RawTimestampToCalendar.
 * Marker values put in beforehand tell a skipped field from an overwritten one. The time zone is
 * process-wide state, so a test that depends on it holds a ZoneScope before it reads or converts a
 * time.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <climits>
#include <optional>
#include <string>

#include "DngWriter.h"
#include "core/RawDecode.h"
#include "platform/ScratchDir.h"
#include "platform/Text.h"

namespace {

// Sets TZ for one scope and restores the process's zone afterwards.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    // The old value is copied into a string because setenv may invalidate the pointer that getenv
    // returned.
    if (const char* old = getenv("TZ")) m_old = old;
    setenv("TZ", zone, 1);
    // The C library caches the zone, and localtime_r need not look at TZ again by itself, so each
    // change is followed by tzset.
    tzset();
  }
  ~ZoneScope() {
    if (m_old) setenv("TZ", m_old->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which differs from a TZ set to an empty text; the destructor
  // then removes the variable.
  std::optional<std::string> m_old;
};

// Values no reader of a RAW header sets, to see which fields were left alone.
ImageInfo MarkedInfo() {
  ImageInfo info;
  info.make = u"old make";
  info.model = u"old model";
  info.software = u"kept";
  info.width = 11;
  info.height = 12;
  info.iso = 0xFFFF;
  info.exposureTime = {3, 4};
  info.fNumber = {5, 6};
  info.focalLength = {7, 8};
  info.gpsLatitudeRef = 'S';
  // Just the third element is marked; the bare-file test looks at this one to see that latitude
  // was left alone.
  info.gpsLatitude[2] = {9, 10};
  info.gpsLongitudeRef = 'W';
  info.gpsAltitude = {13, 14};
  info.colorSpace = 1;
  info.exposureProgram = 2;
  info.meteringMode = 3;
  info.orientation = 5;
  info.dateTaken.milliseconds = 321;
  info.dateTaken.dayOfWeek = 6;
  info.dateDigitized.milliseconds = 654;
  return info;
}

// Leaves out milliseconds and dayOfWeek, which the RAW reader does not set;
// ExpectUntouchedByRawHeaders covers those.
void ExpectDate(const platform::CalendarTime& t, int y, int mo, int d, int h, int mi, int s) {
  EXPECT_EQ(t.year, y);
  EXPECT_EQ(t.month, mo);
  EXPECT_EQ(t.day, d);
  EXPECT_EQ(t.hour, h);
  EXPECT_EQ(t.minute, mi);
  EXPECT_EQ(t.second, s);
}

// Valid only for an ImageInfo that began as MarkedInfo(), so the numbers in both functions must
// change together.
void ExpectUntouchedByRawHeaders(const ImageInfo& info) {
  EXPECT_EQ(info.software, u"kept");
  EXPECT_EQ(info.colorSpace, 1);
  EXPECT_EQ(info.exposureProgram, 2);
  EXPECT_EQ(info.meteringMode, 3);
  EXPECT_EQ(info.orientation, 5);
  EXPECT_EQ(info.dateTaken.milliseconds, 321);
  EXPECT_EQ(info.dateTaken.dayOfWeek, 6);
  EXPECT_EQ(info.dateDigitized.milliseconds, 654);
}

// A zero denominator gives -1, which fails against the non-negative values expected here instead
// of dividing by zero.
double Ratio(const ExifRational& r) { return r.denominator ? (double)r.numerator / r.denominator : -1; }

// Leaves the Exif, GPS and date settings at their defaults, which the bare-file test relies on.
// The sample count must match the size: 64 * 48 = 3072.
DngPicture FlatDng(uint16_t orientation) {
  DngPicture p;
  p.width = 64;
  p.height = 48;
  p.orientation = orientation;
  p.samples.assign((size_t)p.width * p.height, 9000);
  return p;
}

TEST(RawInfo, ReadsTheHeaderFieldsInAnyTimeZone) {
  ScratchDir dir;
  DngPicture p = FlatDng(6);
  p.make = "Quorvane";
  p.model = "Field Body II";
  p.dateTime = "2021:06:15 12:34:56";
  p.exif = true;
  p.iso = 400;
  p.exposureTime = 1.0 / 250;
  p.fNumber = 5.6;
  p.focalLength = 50;
  p.flash = 1;
  p.gps = true;
  p.latitudeRef = 'N';
  p.latitude = {48, 51, 29.93};
  p.longitudeRef = 'E';
  p.longitude = {2, 17, 40.2};
  p.altitudeRef = 1;
  p.altitude = 35.5;
  const std::string path = dir.utf8() + "/full.dng";
  ASSERT_TRUE(WriteDng(path, p));
  const std::u16string path16 = platform::FromUtf8(path);

  // The header's wall-clock time must come back unchanged whatever the zone, DST included.
  for (const char* zone : {"UTC0", "XST-9", "EST5EDT,M3.2.0,M11.1.0", "NPT-5:45"}) {
    SCOPED_TRACE(zone);
    // POSIX zone strings count westwards, so XST-9 is nine hours ahead of UTC. The June date falls
    // in daylight time under the EST5EDT rule, and NPT-5:45 has an offset that is not a whole
    // hour.
    ZoneScope tz(zone);
    // Marked afresh in each round, so values read under the previous zone cannot make this one
    // pass.
    ImageInfo info = MarkedInfo();
    ASSERT_EQ(ReadRawInfo(path16.c_str(), &info), 1);
    EXPECT_EQ(info.make, u"Quorvane");
    EXPECT_EQ(info.model, u"Field Body II");
    EXPECT_EQ(info.flash, 1);
    EXPECT_EQ(info.exposureBias.numerator, 0);
    EXPECT_EQ(info.exposureBias.denominator, 10000);
    EXPECT_EQ(info.iso, 400);
    // Fractions are stored over 10000 and not reduced: 1/250 s is 0.004, hence 40/10000.
    EXPECT_EQ(info.exposureTime.numerator, 40u);
    EXPECT_EQ(info.exposureTime.denominator, 10000u);
    EXPECT_EQ(info.fNumber.numerator, 56000u);
    EXPECT_EQ(info.focalLength.numerator, 500000u);
    EXPECT_EQ(info.focalLength.denominator, 10000u);
    // Orientation 6: the sensor's 64 x 48 picture stands upright as 48 x 64.
    EXPECT_EQ(info.width, 48);
    EXPECT_EQ(info.height, 64);
    EXPECT_EQ(info.gpsLatitudeRef, 'N');
    EXPECT_EQ(info.gpsLongitudeRef, 'E');
    EXPECT_EQ(info.gpsAltitudeRef, 1);
    const double lat[3] = {48, 51, 29.93}, lon[3] = {2, 17, 40.2};
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(Ratio(info.gpsLatitude[i]), lat[i], 1e-6) << i;
      EXPECT_NEAR(Ratio(info.gpsLongitude[i]), lon[i], 1e-6) << i;
    }
    EXPECT_NEAR(Ratio(info.gpsAltitude), 35.5, 1e-6);
    ExpectDate(info.dateTaken, 2021, 6, 15, 12, 34, 56);
    ExpectDate(info.dateDigitized, 2021, 6, 15, 12, 34, 56);
    ExpectUntouchedByRawHeaders(info);
  }
}

TEST(RawInfo, FileWithoutExifGpsOrDateLeavesThoseFields) {
  ScratchDir dir;
  const std::string path = dir.utf8() + "/bare.dng";
  ASSERT_TRUE(WriteDng(path, FlatDng(1)));
  const std::u16string path16 = platform::FromUtf8(path);
  ZoneScope tz("XST-9");
  ImageInfo info = MarkedInfo();
  // Set to 1 first so that the 0 expected below proves the field was written, even without Exif
  // data.
  info.flash = 1;
  ASSERT_EQ(ReadRawInfo(path16.c_str(), &info), 1);
  EXPECT_EQ(info.flash, 0);
  EXPECT_EQ(info.exposureBias.denominator, 10000);
  EXPECT_EQ(info.iso, 0xFFFF);
  EXPECT_EQ(info.exposureTime.numerator, 3u);
  EXPECT_EQ(info.fNumber.numerator, 5u);
  EXPECT_EQ(info.focalLength.numerator, 7u);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 48);
  EXPECT_EQ(info.gpsLatitudeRef, 'S');
  EXPECT_EQ(info.gpsLatitude[2].numerator, 9u);
  EXPECT_EQ(info.gpsLongitudeRef, 'W');
  EXPECT_EQ(info.gpsAltitude.denominator, 14u);
  // No time in the file: the epoch, not the epoch shifted into the zone.
  ExpectDate(info.dateTaken, 1970, 1, 1, 0, 0, 0);
  ExpectDate(info.dateDigitized, 1970, 1, 1, 0, 0, 0);
  ExpectUntouchedByRawHeaders(info);
}

TEST(RawMetadataRules, ExposureValuesAreTenThousandths) {
  struct Case {
    float canonEv;
    int32_t bias;
  };
  // Values are rounded to nearest: 2/3 gives 6666.67, hence 6667. A huge negative value is clamped
  // to INT_MIN + 1, which can still be negated without overflow.
  for (const Case& c : {Case{0.33f, 3300}, Case{0, 0}, Case{-0.33f, -3300}, Case{2.0f / 3, 6667}, Case{-1e12f, INT_MIN + 1}}) {
    RawMetadata raw;
    raw.canonEv = c.canonEv;
    ImageInfo info;
    ApplyRawMetadata(raw, &info);
    EXPECT_EQ(info.exposureBias.numerator, c.bias) << c.canonEv;
    EXPECT_EQ(info.exposureBias.denominator, 10000) << c.canonEv;
  }
  struct Positive {
    float value;
    uint32_t tenThousandths;
  };
  // 2.8f lies just below 2.8, so plain truncation of the exact product could give 27999. 1.25
  // ten-thousandths round to 1, and 1e30 is clamped to the largest unsigned value.
  for (const Positive& c : {Positive{0.000125f, 1}, Positive{30, 300000}, Positive{2.8f, 28000}, Positive{1e30f, UINT32_MAX}}) {
    RawMetadata raw;
    raw.shutter = raw.aperture = raw.focalLength = c.value;
    ImageInfo info;
    ApplyRawMetadata(raw, &info);
    for (const ExifRational& r : {info.exposureTime, info.fNumber, info.focalLength}) {
      EXPECT_EQ(r.numerator, c.tenThousandths) << c.value;
      EXPECT_EQ(r.denominator, 10000u) << c.value;
    }
  }
}

TEST(RawMetadataRules, IsoFlashTextsAndSizes) {
  struct Case {
    float iso;
    uint16_t expected;
  };
  // 0xFFFF stands for "not given", so speeds beyond it stop one short.
  for (const Case& c : {Case{0, 0xFFFF}, Case{100.9f, 100}, Case{204800, 0xFFFE}, Case{-5, 0xFFFF}}) {
    RawMetadata raw;
    raw.isoSpeed = c.iso;
    ImageInfo info;
    ApplyRawMetadata(raw, &info);
    EXPECT_EQ(info.iso, c.expected) << c.iso;
  }

  RawMetadata raw;
  // 0xE9 alone is not valid UTF-8, and a signed char widened directly would become 0xFFE9 instead
  // of 0x00E9.
  raw.make = "Caf\xe9";
  // A fraction must still count as flash fired; a plain integer cast would turn 0.5 into 0.
  raw.flashUsed = 0.5f;
  // Each side is judged by itself: the zero width keeps the old 11 while the height is replaced.
  raw.width = 0;
  raw.height = 300;
  ImageInfo info = MarkedInfo();
  ApplyRawMetadata(raw, &info);
  EXPECT_EQ(info.make, u"Caf\u00e9");  // each byte widened on its own
  EXPECT_EQ(info.model, u"old model");  // an empty text keeps the old one
  EXPECT_EQ(info.flash, 1);
  EXPECT_EQ(info.width, 11);
  EXPECT_EQ(info.height, 300);
}

TEST(RawMetadataRules, TimestampZeroIsTheEpochInEveryZone) {
  ZoneScope tz("XST-9");
  platform::CalendarTime t;
  ASSERT_EQ(RawTimestampToCalendar(0, &t), 1);
  ExpectDate(t, 1970, 1, 1, 0, 0, 0);
  // Any other value is read back in the zone the library used to make it.
  struct tm wall {};
  // tm_year counts from 1900 and tm_mon from 0, so these fields mean 29 February 2020, a leap day.
  wall.tm_year = 2020 - 1900;
  wall.tm_mon = 1;
  wall.tm_mday = 29;
  wall.tm_hour = 23;
  wall.tm_min = 59;
  wall.tm_sec = 58;
  // Lets mktime work out whether daylight time applies.
  wall.tm_isdst = -1;
  // mktime and the conversion under test use the same zone, so the offset cancels out and the wall
  // time returns.
  ASSERT_EQ(RawTimestampToCalendar((int64_t)mktime(&wall), &t), 1);
  ExpectDate(t, 2020, 2, 29, 23, 59, 58);
  EXPECT_EQ(RawTimestampToCalendar(0, nullptr), 0);
}

}  // namespace
