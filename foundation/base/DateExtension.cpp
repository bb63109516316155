/*
 * Turns millisecond instants into calendar parts, shifted dates and texts through ICU, and counts
 * half-hour slots. The part getters go through component, which like datePart and timePart gets a
 * fresh calendar from calendarAt; the fixed-format texts all pass through toStringByFormatter.
 * Nothing is cached between calls, so the host time zone is detected anew for each calendar or
 * formatter. ICU failures surface as 0, the unchanged date or an empty string.
 */
#include "foundation/base/DateExtension.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace vx {

namespace {

// UDate is a double counting milliseconds from the same 1970 epoch, so only the number type
// changes; whole values stay exact up to 2^53.
UDate toUDate(Date date) { return static_cast<UDate>(date.time_since_epoch().count()); }

Date fromUDate(UDate udate) { return Date(std::chrono::milliseconds(static_cast<int64_t>(udate))); }

// A Gregorian calendar in the current time zone set to `date`, or null.
std::unique_ptr<icu::Calendar> calendarAt(Date date) {
  UErrorCode status = U_ZERO_ERROR;
  // The calendar adopts the detected zone object and frees it, so it must not be deleted here.
  auto cal = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::detectHostTimeZone(),
                                                      icu::Locale::getRoot(), status);
  if (U_FAILURE(status)) return nullptr;
  cal->setTime(toUDate(date), status);
  if (U_FAILURE(status)) return nullptr;
  return cal;
}

// Gives 0 when the calendar cannot be built or read. For a month that is distinct from real
// values, which run from 1, but an hour, minute or second of 0 is also a genuine reading.
int64_t component(Date date, UCalendarDateFields field) {
  auto cal = calendarAt(date);
  if (!cal) return 0;
  UErrorCode status = U_ZERO_ERROR;
  int32_t value = cal->get(field, status);
  if (U_FAILURE(status)) return 0;
  // ICU counts months from 0.
  return field == UCAL_MONTH ? value + 1 : value;
}

}  // namespace

Date dateFromMillis(int64_t millis) { return Date(std::chrono::milliseconds(millis)); }

int64_t millisFromDate(Date date) { return date.time_since_epoch().count(); }

Date dateFromWallTime(std::chrono::system_clock::time_point when) {
  // Floor keeps the rounding direction the same before 1970: -0.5 ms becomes -1 ms, where a plain
  // cast would give 0.
  return std::chrono::floor<std::chrono::milliseconds>(when);
}

int64_t year(Date date) {
  // EXTENDED_YEAR keeps years before 1 AD signed instead of era-relative.
  return component(date, UCAL_EXTENDED_YEAR);
}
int64_t month(Date date) { return component(date, UCAL_MONTH); }
int64_t day(Date date) { return component(date, UCAL_DATE); }
int64_t hour(Date date) { return component(date, UCAL_HOUR_OF_DAY); }
int64_t minute(Date date) { return component(date, UCAL_MINUTE); }
int64_t second(Date date) { return component(date, UCAL_SECOND); }

void fetchYear(Date date, int64_t& outYear, int64_t& outMonth) {
  outYear = year(date);
  outMonth = month(date);
}

Date datePart(Date date) {
  auto cal = calendarAt(date);
  if (!cal) return date;
  UErrorCode status = U_ZERO_ERROR;
  // Setting HOUR_OF_DAY overrides the hour and AM/PM fields the calendar already holds. The set
  // calls only record fields; getTime computes the instant, so status is checked after it.
  cal->set(UCAL_HOUR_OF_DAY, 0);
  cal->set(UCAL_MINUTE, 0);
  cal->set(UCAL_SECOND, 0);
  cal->set(UCAL_MILLISECOND, 0);
  UDate out = cal->getTime(status);
  return U_FAILURE(status) ? date : fromUDate(out);
}

Date timePart(Date date) {
  auto cal = calendarAt(date);
  if (!cal) return date;
  UErrorCode status = U_ZERO_ERROR;
  int32_t h = cal->get(UCAL_HOUR_OF_DAY, status);
  int32_t m = cal->get(UCAL_MINUTE, status);
  int32_t s = cal->get(UCAL_SECOND, status);
  if (U_FAILURE(status)) return date;
  // The time of day has to be read out before this, since clear wipes every field. Milliseconds
  // are not set again and so end up 0.
  cal->clear();
  cal->set(UCAL_ERA, icu::GregorianCalendar::AD);
  cal->set(1, UCAL_JANUARY, 1, h, m, s);
  UDate out = cal->getTime(status);
  return U_FAILURE(status) ? date : fromUDate(out);
}

std::string toStringByFormatter(Date date, std::string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat fmt(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                pattern.data(), static_cast<int32_t>(pattern.size()))),
                            icu::Locale("zh_CN"), status);
  if (U_FAILURE(status)) return "";
  // The formatter takes ownership of the zone. Without this call it would format in ICU's default
  // zone, which may lag behind a system change.
  fmt.adoptTimeZone(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString text;
  fmt.format(toUDate(date), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string toDateString(Date date) { return toStringByFormatter(date, "yyyy-MM-dd"); }
std::string toDateStringWithoutYear(Date date) { return toStringByFormatter(date, "M-d"); }
std::string toDateStringWithShortyear(Date date) { return toStringByFormatter(date, "yy-M-d"); }
std::string toDateTimeString(Date date) { return toStringByFormatter(date, "yyyy-MM-dd HH:mm:ss"); }
std::string toDateTimeStringWithoutColon(Date date) {
  return toStringByFormatter(date, "yyyy-MM-dd hh-mm-ss");
}
std::string toFullDateTimeString(Date date) {
  return toStringByFormatter(date, "yyyy-MM-dd HH:mm:ss zzz");
}
std::string toTimeString(Date date) { return toStringByFormatter(date, "HH:mm:ss"); }
std::string toTimeStringWithoutSeconds(Date date) { return toStringByFormatter(date, "H:mm"); }
std::string toDateWeekString(Date date) { return toStringByFormatter(date, "yyyy-MM-dd EEEE"); }

int64_t getHourSteps(int32_t startHour, int32_t endHour, int32_t currentHour,
                     int32_t currentMinute) {
  // From the end hour on, time counts as exactly the end hour. With hours 9 to 18, 18:20 becomes
  // 18:00 and gives 18 slots, while 10:45 gives 2 + 1 = 3. A time before the start is not clamped:
  // 8:30 gives -2 + 1 = -1.
  if (currentHour >= endHour) {
    currentHour = endHour;
    currentMinute = 0;
  }
  return 2 * (static_cast<int64_t>(currentHour) - startHour) + currentMinute / 30;
}

int64_t getTimeSpans(int32_t startHour, int32_t startMinute, int32_t endHour, int32_t endMinute) {
  int64_t spans = 2 * (static_cast<int64_t>(endHour) - startHour);
  // Only which minute is larger matters, not by how much: 9:30 to 11:00 gives 4 - 1 = 3, and 9:00
  // to 10:30 gives 2 + 1 = 3.
  if (startMinute > endMinute) --spans;
  if (startMinute < endMinute) ++spans;
  return spans;
}

}  // namespace vx
