// Date helpers: calendar components and the fixed date texts used in file
// names, log files and records.
//
// Dates are wall-clock instants in whole milliseconds (a range of millions
// of years, unlike the nanosecond system_clock::time_point). Year, month,
// hour and so on are Gregorian values in whatever zone the system is set to
// at the moment of the call, so a TZ change takes effect immediately. Texts made from dates
// use the fixed locale "zh_CN" (Chinese month and weekday names) whatever
// the system language. Every operation builds its own calendar or
// formatter; pure functions, callable from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx {

using Date = std::chrono::sys_time<std::chrono::milliseconds>;

// Milliseconds since 1970 and back (the service's and the store's times).
Date dateFromMillis(int64_t millis);
int64_t millisFromDate(Date date);
// A clock reading (Clock::wallNow()) as a Date, rounded toward the past.
Date dateFromWallTime(std::chrono::system_clock::time_point when);

int64_t year(Date date);
int64_t month(Date date);
int64_t day(Date date);
int64_t hour(Date date);
int64_t minute(Date date);
int64_t second(Date date);
// Writes the year and the month of the date.
void fetchYear(Date date, int64_t& year, int64_t& month);

// The date at 00:00:00 of its day.
Date datePart(Date date);
// Only the hour, minute and second of the date, on the calendar's earliest
// day (1 January of year 1).
Date timePart(Date date);

// The date as text with a Unicode date pattern ("yyyy-MM-dd HH:mm:ss"), in
// the current time zone, locale "zh_CN". An invalid pattern gives "".
std::string toStringByFormatter(Date date, std::string_view pattern);
std::string toDateString(Date date);                  // "yyyy-MM-dd"
std::string toDateStringWithoutYear(Date date);       // "M-d"
std::string toDateStringWithShortyear(Date date);     // "yy-M-d"
std::string toDateTimeString(Date date);              // "yyyy-MM-dd HH:mm:ss"
std::string toDateTimeStringWithoutColon(Date date);  // "yyyy-MM-dd hh-mm-ss" (12-hour, no AM/PM)
std::string toFullDateTimeString(Date date);          // "yyyy-MM-dd HH:mm:ss zzz"
std::string toTimeString(Date date);                  // "HH:mm:ss"
std::string toTimeStringWithoutSeconds(Date date);    // "H:mm"
std::string toDateWeekString(Date date);              // "yyyy-MM-dd EEEE" (星期一)

// Number of 30-minute slots elapsed since `start` o'clock, counting now but
// no later than the end hour: 2 * (current - start) + currentMinute / 30.
int64_t getHourSteps(int32_t startHour, int32_t endHour, int32_t currentHour,
                     int32_t currentMinute);
// Number of 30-minute slots from one time of day to another: 2 * (end -
// start) hours, corrected by one slot down (start minute later) or up
// (start minute earlier).
int64_t getTimeSpans(int32_t startHour, int32_t startMinute, int32_t endHour, int32_t endMinute);

}  // namespace vx
