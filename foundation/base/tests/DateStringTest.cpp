/*
 * Pins down the exact results of the date, string, JSON and MD5 helpers. The date tests share one
 * fixed instant and expect its Asia/Shanghai local time, so they depend on the time zone of the
 * test process. The JSON test swaps the global log sink for one that records messages and puts the
 * old one back before it checks anything.
 */
#include <gtest/gtest.h>

#include "foundation/base/DateExtension.h"
#include "foundation/base/FileDigest.h"
#include "foundation/base/Log.h"
#include "foundation/base/StringExtension.h"
#include "foundation/base/tests/TestSupport.h"

namespace vx {
namespace {

// 2024-05-06 15:04:05.678 in Asia/Shanghai, a Monday.
Date monday() { return dateFromMillis(1714979045678); }

TEST(DateExtension, ComponentsAndParts) {
  // The hours and dates expected below are local ones, so the test stops here when the flag is
  // false.
  ASSERT_TRUE(test::kTestZoneSet);
  Date d = monday();
  EXPECT_EQ(year(d), 2024);
  EXPECT_EQ(month(d), 5);
  EXPECT_EQ(day(d), 6);
  EXPECT_EQ(hour(d), 15);
  EXPECT_EQ(minute(d), 4);
  EXPECT_EQ(second(d), 5);
  int64_t y = 0, m = 0;
  fetchYear(d, y, m);
  EXPECT_EQ(y, 2024);
  EXPECT_EQ(m, 5);
  EXPECT_EQ(toDateTimeString(datePart(d)), "2024-05-06 00:00:00");
  Date t = timePart(d);
  // The time of day is carried on a date in year 1, so two time parts can be compared without
  // their days.
  EXPECT_EQ(year(t), 1);
  EXPECT_EQ(toTimeString(t), "15:04:05");
}

TEST(DateExtension, FixedTextsUseChineseNamesWhateverTheLocale) {
  Date d = monday();
  EXPECT_EQ(toDateString(d), "2024-05-06");
  EXPECT_EQ(toDateStringWithoutYear(d), "5-6");
  EXPECT_EQ(toDateStringWithShortyear(d), "24-5-6");
  EXPECT_EQ(toDateTimeString(d), "2024-05-06 15:04:05");
  EXPECT_EQ(toDateTimeStringWithoutColon(d), "2024-05-06 03-04-05") << "12-hour, no AM/PM mark";
  EXPECT_EQ(toTimeString(d), "15:04:05");
  // This instant is 25,200,000 ms, or 7 hours, after local midnight; the hour has no leading zero.
  EXPECT_EQ(toTimeStringWithoutSeconds(dateFromMillis(1714950000000)), "7:00");
  EXPECT_EQ(toDateWeekString(d), "2024-05-06 星期一");
  // Only the start is compared; what follows the last space is left open.
  EXPECT_EQ(toFullDateTimeString(d).rfind("2024-05-06 15:04:05 ", 0), 0u);
  EXPECT_EQ(toStringByFormatter(d, "MMMM"), "五月");
}

TEST(DateExtension, HalfHourArithmetic) {
  // Steps count the full half hours since 8:00: 9:45 is 105 minutes, so 3. Times past 18:00 stop
  // at the 20 steps of a ten-hour day.
  EXPECT_EQ(getHourSteps(8, 18, 9, 45), 3);
  EXPECT_EQ(getHourSteps(8, 18, 20, 45), 20);
  EXPECT_EQ(getHourSteps(8, 18, 18, 59), 20);
  EXPECT_EQ(getTimeSpans(8, 30, 10, 0), 3);
  EXPECT_EQ(getTimeSpans(8, 0, 10, 0), 4);
  // Spans round up where steps round down: 135 minutes are 4.5 half hours and give 5.
  EXPECT_EQ(getTimeSpans(8, 0, 10, 15), 5);
}

TEST(StringExtension, DatesReadBackInLocalTime) {
  EXPECT_EQ(stringFromDateTime(monday()), "2024-05-06 15:04:05");
  auto d = toDate("2024-05-06");
  ASSERT_TRUE(d);
  EXPECT_EQ(millisFromDate(*d), 1714924800000);  // local midnight
  auto dt = toDateTime("2024-05-06 15:04:05");
  ASSERT_TRUE(dt);
  EXPECT_EQ(millisFromDate(*dt), 1714979045000);
  EXPECT_TRUE(toTime("15:04:05"));
  // Trailing text and days that do not exist are refused, not trimmed or rolled over into the next
  // month.
  for (const char* bad : {"", "2024-05-06x", "2024-13-01", "tomorrow", "2024-02-30"}) {
    EXPECT_FALSE(toDate(bad)) << bad;
  }
  EXPECT_FALSE(toDateTime("2024-05-06"));
  auto full = toFullDateTime(toFullDateTimeString(monday()));
  ASSERT_TRUE(full);
  // The text carries whole seconds, so the 678 ms of the original are gone.
  EXPECT_EQ(millisFromDate(*full), 1714979045000);
}

TEST(StringExtension, RegexUrlAndNames) {
  EXPECT_EQ(getStringByRegex("version 2.10.3 (build 7)", "\\d+\\.\\d+\\.\\d+"), "2.10.3");
  EXPECT_EQ(getStringByRegex("abc", "\\d+"), "");
  // An invalid pattern answers like one without a match, and no exception gets out.
  EXPECT_EQ(getStringByRegex("abc", "(unclosed"), "");

  EXPECT_EQ(urlEncoded("a-b_c.d~e"), "a-b_c.d~e");
  EXPECT_EQ(urlEncoded("!*'\"();:@&=+$,/?%#[] "),
            "%21%2A%27%22%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20");
  EXPECT_EQ(urlEncoded("文<>"), "%E6%96%87%3C%3E");

  EXPECT_FALSE(isValidFileName("a:b"));
  EXPECT_TRUE(isValidFileName("a.b"));
  EXPECT_TRUE(isValidFileName(""));
  for (const char* bad : {"a\\b", "a/b", "a*", "a?", "\"", "<", ">", "|"}) {
    EXPECT_FALSE(isValidFileName(bad)) << bad;
  }
}

TEST(StringExtension, Reverse) {
  EXPECT_EQ(reverse(std::string_view("abc")), "cba");
  EXPECT_EQ(reverse(std::string_view("")), "");
  EXPECT_EQ(reverse(std::string_view("同步")), "步同");
  // A character outside the basic plane stays whole in UTF-8, so reversing
  // twice gives the text back.
  std::string withEmoji =
      "a\xF0\x9F\x98\x80"
      "b";
  EXPECT_EQ(reverse(std::string_view(withEmoji)),
            "b\xF0\x9F\x98\x80"
            "a");
  EXPECT_EQ(reverse(std::string_view(reverse(std::string_view(withEmoji)))), withEmoji);
  // In UTF-16 the code units are reversed one by one.
  std::u16string u = u"a\U0001F600";
  std::u16string r = reverse(std::u16string_view(u));
  // The text is "a" and a surrogate pair, so reversed it starts with the low half and is no longer
  // well-formed UTF-16.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], u[2]);
  EXPECT_EQ(r[1], u[1]);
  EXPECT_EQ(r[2], u'a');
}

// Keeps the messages without a lock, so it suits only logging from the thread that reads them.
struct CaptureSink : LogSink {
  std::vector<std::string> lines;
  void log(LogLevel, std::string_view, std::string_view message) override {
    lines.emplace_back(message);
  }
};

TEST(StringExtension, JsonParsesAnyValueAndLogsFailuresWithoutTheirText) {
  auto obj = JSONObjectWithString(R"({"a":[1,2],"b":"x"})");
  ASSERT_TRUE(obj);
  EXPECT_EQ((*obj)["a"][1], 2);
  EXPECT_TRUE(JSONObjectWithString("[]"));
  EXPECT_TRUE(JSONObjectWithString("\"s\""));
  EXPECT_TRUE(JSONObjectWithString("null"));

  // Installed after the valid parses, so that just the two failures below are counted.
  auto sink = std::make_shared<CaptureSink>();
  auto previous = setLogSink(sink);
  auto bad = JSONObjectWithString(R"({"access_token":"s3cr3t-value)");
  auto empty = JSONObjectWithString("");
  // Restored before the assertions, since a failing ASSERT returns at once and would leave this
  // sink in place.
  setLogSink(previous);
  EXPECT_FALSE(bad);
  EXPECT_FALSE(empty);
  ASSERT_EQ(sink->lines.size(), 2u);
  EXPECT_EQ(sink->lines[0].rfind("NSJSONSerialization Error:", 0), 0u);
  EXPECT_EQ(sink->lines[0].find("s3cr3t"), std::string::npos) << "reply text stays out of logs";
}

TEST(DataMD5, DigestTexts) {
  EXPECT_EQ(MD5String(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(MD5String("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace vx
