// Clocks and calendar times.
#pragma once
#include <cstdint>

namespace platform {

// Milliseconds since the system started (suspend included); wraps after about 49.7 days.
uint32_t TickCount();
uint64_t TickCount64();

// A calendar date and time; dayOfWeek 0 is Sunday. Same field order as the records of the
// photo information and the index, 16 bytes.
struct CalendarTime {
  uint16_t year = 0;
  uint16_t month = 0;  // 1..12
  uint16_t dayOfWeek = 0;
  uint16_t day = 0;    // 1..31
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};
static_assert(sizeof(CalendarTime) == 16);

CalendarTime UtcNow();
CalendarTime LocalNow();
// Conversions in the process's time zone. The input's dayOfWeek is ignored; 0 when a field is
// out of range (years 1601..30827) or the time cannot be represented.
int UtcToLocal(const CalendarTime& utc, CalendarTime& local);
int LocalToUtc(const CalendarTime& local, CalendarTime& utc);

// Seconds since 1970-01-01 UTC.
int64_t SecondsSince1970();

// 100-ns units since 1601-01-01 UTC (the unit of file times in directory listings).
uint64_t FileTimeNow();
int FileTimeToCalendar(uint64_t fileTime, CalendarTime& utc);
int CalendarToFileTime(const CalendarTime& utc, uint64_t& fileTime);
// Seconds since 1970 <-> file time.
uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds = 0);
int64_t UnixFromFileTime(uint64_t fileTime);

// Sleeps the calling thread.
void SleepMs(uint32_t ms);

}  // namespace platform
