/*
 * Reads the system clocks and converts between three forms of time: Unix seconds or milliseconds,
 * calendar fields and 100-ns file times. Calendar conversions pass through signed milliseconds
 * since 1970, with ToUnixMs and FromUnixMs as the two ends and day counts doing the date
 * arithmetic. The converters that return int check their input or result with Valid and write the
 * output only on success. No state is kept here, and only the local-time functions consult the
 * time zone.
 */
#include "platform/Time.h"

#include <time.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace platform {

namespace {

constexpr int64_t kEpochDiff = 11644473600LL;  // seconds from 1601 to 1970
constexpr uint64_t kTicksPerSecond = 10000000ULL;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kMonthDays[m - 1];
}

// The month is tested before the day because DaysInMonth indexes its table with month - 1. Second
// 60 is refused, and dayOfWeek is not looked at.
bool Valid(const CalendarTime& t) {
  return t.year >= 1601 && t.year <= 30827 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(t.year, t.month) && t.hour < 24 && t.minute < 60 && t.second < 60 &&
         t.milliseconds < 1000;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day falls at the end of its year. For 1970-01-01
  // this gives y 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365: the last day of an era, doe 146096, becomes
  // 145999 and yields 399, not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// Milliseconds since 1970 of a valid calendar time taken as UTC.
int64_t ToUnixMs(const CalendarTime& t) {
  int64_t days = DaysFromCivil(t.year, t.month, t.day);
  return ((days * 24 + t.hour) * 60 + t.minute) * 60000LL + t.second * 1000LL + t.milliseconds;
}

CalendarTime FromUnixMs(int64_t ms) {
  // Rounds down before 1970 too, so that the remainders stay non-negative: ms -1 gives s -1, rem
  // 999, days -1 and sec 86399, that is 1969-12-31 23:59:59.999.
  int64_t s = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  int64_t rem = ms - s * 1000;
  int64_t days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
  int64_t sec = s - days * 86400;
  CalendarTime t;
  int y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint16_t>(m);
  t.day = static_cast<uint16_t>(d);
  t.dayOfWeek = static_cast<uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  t.hour = static_cast<uint16_t>(sec / 3600);
  t.minute = static_cast<uint16_t>(sec / 60 % 60);
  t.second = static_cast<uint16_t>(sec % 60);
  t.milliseconds = static_cast<uint16_t>(rem);
  return t;
}

int64_t NowUnixMs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

uint64_t TickCount64() {
  struct timespec ts;
  // CLOCK_BOOTTIME counts time spent in suspend, which CLOCK_MONOTONIC on Linux leaves out.
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

uint32_t TickCount() { return static_cast<uint32_t>(TickCount64()); }

CalendarTime UtcNow() { return FromUnixMs(NowUnixMs()); }

CalendarTime LocalNow() {
  CalendarTime utc = UtcNow(), local;
  return UtcToLocal(utc, local) ? local : utc;
}

int UtcToLocal(const CalendarTime& utc, CalendarTime& local) {
  if (!Valid(utc)) return 0;
  int64_t ms = ToUnixMs(utc);
  time_t s = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  struct tm tm;
  if (!localtime_r(&s, &tm)) return 0;
  // Only the zone's offset is taken from tm; shifting ms by it keeps the milliseconds.
  int64_t offset = tm.tm_gmtoff;
  CalendarTime r = FromUnixMs(ms + offset * 1000);
  if (!Valid(r)) return 0;
  local = r;
  return 1;
}

int LocalToUtc(const CalendarTime& local, CalendarTime& utc) {
  if (!Valid(local)) return 0;
  struct tm tm = {};
  tm.tm_year = local.year - 1900;
  tm.tm_mon = local.month - 1;
  tm.tm_mday = local.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  tm.tm_isdst = -1;
  errno = 0;
  time_t s = mktime(&tm);
  // -1 is also the valid second just before 1970, so errno decides.
  if (s == static_cast<time_t>(-1) && errno != 0) return 0;
  CalendarTime r = FromUnixMs(static_cast<int64_t>(s) * 1000 + local.milliseconds);
  if (!Valid(r)) return 0;
  utc = r;
  return 1;
}

int64_t SecondsSince1970() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  int64_t s = seconds + kEpochDiff;
  // Times before 1601 have no file time and give 0, the same value as the start of 1601 itself.
  if (s < 0) return 0;
  return static_cast<uint64_t>(s) * kTicksPerSecond + nanoseconds / 100;
}

int64_t UnixFromFileTime(uint64_t fileTime) {
  return static_cast<int64_t>(fileTime / kTicksPerSecond) - kEpochDiff;
}

uint64_t FileTimeNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return FileTimeFromUnix(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec));
}

int FileTimeToCalendar(uint64_t fileTime, CalendarTime& utc) {
  int64_t ms = static_cast<int64_t>(fileTime / 10000) - kEpochDiff * 1000;
  CalendarTime r = FromUnixMs(ms);
  if (!Valid(r)) return 0;
  utc = r;
  return 1;
}

int CalendarToFileTime(const CalendarTime& utc, uint64_t& fileTime) {
  if (!Valid(utc)) return 0;
  // Valid has ensured the year 1601 or later, so the sum is not negative when it is cast.
  fileTime = static_cast<uint64_t>(ToUnixMs(utc) + kEpochDiff * 1000) * 10000;
  return 1;
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace platform
