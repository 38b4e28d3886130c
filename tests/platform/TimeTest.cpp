/*
 * Checks the conversions between calendar time, Unix seconds and file time, which counts 100 ns
 * units from the start of 1601, and then the zone conversions and the clocks. Fixed dates are
 * converted both ways, so an error in either direction shows. The zone test changes the process
 * environment and needs tzset after each change.
 */
#include "platform/Time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "EnvScope.h"

using namespace platform;

namespace {
CalendarTime Make(int y, int mo, int d, int h, int mi, int s, int ms) {
  CalendarTime t;
  t.year = y; t.month = mo; t.day = d; t.hour = h; t.minute = mi; t.second = s; t.milliseconds = ms;
  return t;
}
bool Same(const CalendarTime& a, const CalendarTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.milliseconds == b.milliseconds;
}
}  // namespace

TEST(Time, FileTimeAndCalendar) {
  // 11644473600 is the number of seconds from 1601 to 1970. For the 2001 case it is added to the
  // Unix time 981173106, multiplied by 10000000 units per second, and 789 ms add 7890000. Weekdays
  // count from Sunday as 0, so Thursday 1 January 1970 is 4.
  struct Case {
    CalendarTime t;
    uint64_t fileTime;
    int dayOfWeek;
  } cases[] = {
      {Make(1601, 1, 1, 0, 0, 0, 0), 0, 1},
      {Make(1970, 1, 1, 0, 0, 0, 0), 116444736000000000ULL, 4},
      {Make(2001, 2, 3, 4, 5, 6, 789), (981173106ULL + 11644473600ULL) * 10000000ULL + 7890000ULL, 6},
      {Make(2000, 2, 29, 23, 59, 59, 999), (951868799ULL + 11644473600ULL) * 10000000ULL + 9990000ULL, 2},
  };
  for (const auto& c : cases) {
    // Starts at 1 so that the first case, whose result is 0, proves that the value was written.
    uint64_t ft = 1;
    ASSERT_EQ(CalendarToFileTime(c.t, ft), 1);
    EXPECT_EQ(ft, c.fileTime);
    CalendarTime back;
    ASSERT_EQ(FileTimeToCalendar(ft + 9999, back), 1);  // below a millisecond is dropped
    EXPECT_TRUE(Same(back, c.t));
    EXPECT_EQ(back.dayOfWeek, c.dayOfWeek);
  }
  uint64_t ft;
  for (const auto& bad : {Make(2023, 2, 29, 0, 0, 0, 0), Make(2024, 13, 1, 0, 0, 0, 0), Make(2024, 1, 1, 24, 0, 0, 0),
                          Make(1600, 12, 31, 0, 0, 0, 0), Make(2024, 1, 0, 0, 0, 0, 0), Make(2024, 1, 1, 0, 0, 0, 1000)})
    EXPECT_EQ(CalendarToFileTime(bad, ft), 0);
  EXPECT_EQ(UnixFromFileTime(FileTimeFromUnix(981173106, 5)), 981173106);
  // This lies below -11644473600, the start of 1601, so the unsigned result is held at 0 and does
  // not wrap.
  EXPECT_EQ(FileTimeFromUnix(-20000000000LL), 0u);  // before 1601
}

TEST(Time, UtcAndLocalInAGivenZone) {
  {
  EnvScope env(getenv("HOME") ? getenv("HOME") : "/");
  // The rule is spelled out, so no zone database is needed: one hour ahead of UTC, two from the
  // last Sunday of March to the last Sunday of October.
  env.Set("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  tzset();
  CalendarTime local, utc;
  ASSERT_EQ(UtcToLocal(Make(2024, 7, 1, 23, 30, 0, 250), local), 1);  // summer: +2, next day
  EXPECT_TRUE(Same(local, Make(2024, 7, 2, 1, 30, 0, 250)));
  EXPECT_EQ(local.dayOfWeek, 2);
  ASSERT_EQ(UtcToLocal(Make(2024, 1, 15, 12, 0, 0, 0), local), 1);  // winter: +1
  EXPECT_TRUE(Same(local, Make(2024, 1, 15, 13, 0, 0, 0)));
  ASSERT_EQ(LocalToUtc(Make(2024, 7, 2, 1, 30, 0, 250), utc), 1);
  EXPECT_TRUE(Same(utc, Make(2024, 7, 1, 23, 30, 0, 250)));
  EXPECT_EQ(LocalToUtc(Make(2024, 2, 30, 0, 0, 0, 0), utc), 0);
  }
  // Outside the block on purpose: env must be destroyed before the C library reads TZ again.
  tzset();
}

TEST(Time, Clocks) {
  int64_t before = static_cast<int64_t>(time(nullptr));
  int64_t s = SecondsSince1970();
  EXPECT_LE(before, s);
  EXPECT_LE(s - before, 2);
  uint64_t ft = FileTimeNow();
  EXPECT_LE(UnixFromFileTime(ft) - s, 2);

  uint32_t t0 = TickCount();
  SleepMs(50);
  uint32_t elapsed = TickCount() - t0;  // unsigned difference survives a wrap
  EXPECT_GE(elapsed, 50u);
  EXPECT_LT(elapsed, 5000u);
}
