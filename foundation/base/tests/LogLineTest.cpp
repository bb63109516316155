/*
 * Pins down the text of a log line and its way to a file, to stdout or to a replaced sink. The
 * layout tests format fixed points in time, the LogFileSink tests write through a sink and read
 * the result back, and the last test goes through the macros and the installed sink. The expected
 * times are in UTC+8, so time stamps must come out in that zone when the tests run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/base/Log.h"
#include "foundation/base/LogFileSink.h"
#include "foundation/base/LogLine.h"
#include "foundation/base/tests/TestSupport.h"

namespace vx {
namespace {

TEST(LogLine, FunctionNameDisplayRules) {
  // White space around the name is cut first, so blanks end up like an empty name. A bare name
  // then gets "()", while one with parentheses or in the full -[Class method] form stays as it is.
  // "[notAMethod" has only the opening bracket and counts as bare.
  struct Case {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", "(unknown)"},
      {"  \t ", "(unknown)"},
      {"startSync", "startSync()"},
      {"  startSync \n", "startSync()"},
      {"-[SyncManager start]", "-[SyncManager start]"},
      {"+[QVLogger sharedLogger]", "+[QVLogger sharedLogger]"},
      {"vx::Foo::bar(int)", "vx::Foo::bar(int)"},
      {"operator()", "operator()"},
      {"[notAMethod", "[notAMethod()"},
  };
  for (const auto& c : cases) EXPECT_EQ(logFunctionName(c.in), c.out) << "for '" << c.in << "'";
}

TEST(LogLine, LineHasTheFixedLayoutInLocalTime) {
  // 2021-03-04 05:06:07.089 UTC is 13:06:07.089 in Asia/Shanghai.
  auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1614834367089));
  // The message is finished text at this point, so "%@" must come out literally.
  std::string line = formatLogLine(when, LogLevel::Error, "uploadFile", "name %@ literal");
  std::ostringstream expectedPrefix;
  // The prefix stops at "/0x" because the thread number is not known here; the regex below checks
  // its form and the closing newline.
  expectedPrefix << "2021-03-04 13:06:07.089 " << logProcessName() << "[" << getpid() << "/0x";
  EXPECT_EQ(line.rfind(expectedPrefix.str(), 0), 0u) << line;
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(.*\[\d+/0x[0-9a-f]+\] \[lvl=3\] uploadFile\(\) name %@ literal\n)")))
      << line;
}

TEST(LogLine, MillisecondsStayPositiveBefore1970) {
  // Rounding toward zero would give second 0 and -1 milliseconds; rounding down gives second -1
  // and 999.
  auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(-1));
  // One millisecond before the epoch in UTC+8.
  EXPECT_EQ(logTimeStamp(when), "1970-01-01 07:59:59.999");
}

TEST(LogFileSink, CreatesPrivateFileAndAppends) {
  test::TempDir dir;
  std::string path = dir / "a.log";
  // Set to 0644 whatever the umask, so the 0600 seen later must come from the sink.
  test::writeFile(path, "older line\n");
  ::chmod(path.c_str(), 0644);
  {
    LogFileSink sink(path, Clock::system());
    ASSERT_TRUE(sink.isOpen());
    sink.log(LogLevel::Info, "f", "hello");
  }
  std::string text = test::readFile(path);
  EXPECT_EQ(text.rfind("older line\n", 0), 0u);
  EXPECT_NE(text.find("[lvl=2] f() hello\n"), std::string::npos);
  EXPECT_EQ(test::modeOf(path), 0600u) << "an existing file is narrowed to 0600";

  std::string fresh = dir / "b.log";
  LogFileSink sink(fresh, Clock::system());
  EXPECT_EQ(test::modeOf(fresh), 0600u);
}

TEST(LogFileSink, RefusesAPlantedSymlink) {
  test::TempDir dir;
  std::string target = dir / "elsewhere";
  test::writeFile(target, "");
  std::string link = dir / "movari.log";
  // The link's target exists and is writable, so an open that followed the link would succeed.
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  LogFileSink sink(link, Clock::system());
  EXPECT_FALSE(sink.isOpen());
  // A sink without a file still delivers its lines, to stdout.
  testing::internal::CaptureStdout();
  sink.log(LogLevel::Info, "f", "to stdout");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[lvl=2] f() to stdout\n"), std::string::npos);
  EXPECT_EQ(test::readFile(target), "");
}

TEST(LogFileSink, LinesFromManyThreadsNeverInterleave) {
  test::TempDir dir;
  std::string path = dir / "t.log";
  LogFileSink sink(path, Clock::system());
  constexpr int kThreads = 8, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&sink, t] {
      // Each thread repeats one letter at its own length, from 200 times 'a' to 459 times 'h', so
      // mixed lines show.
      std::string payload(200 + t * 37, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) sink.log(LogLevel::Debug, "worker", payload);
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(test::readFile(path));
  std::string line;
  int count = 0;
  // The back reference \1* demands the same letter up to the end of the line.
  std::regex shape(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\[\d+/0x[0-9a-f]+\] \[lvl=1\] worker\(\) ([a-h])\1*)");
  while (std::getline(in, line)) {
    ++count;
    ASSERT_TRUE(std::regex_match(line, shape)) << line.substr(0, 120);
  }
  // Catches lost lines, which the shape check cannot see.
  EXPECT_EQ(count, kThreads * kLines);
}

struct RecordingSink : LogSink {
  std::vector<std::string> lines;
  void log(LogLevel level, std::string_view function, std::string_view message) override {
    lines.push_back(std::to_string(static_cast<int>(level)) + " " + std::string(function) + " " +
                    std::string(message));
  }
};

TEST(Log, MacrosGoThroughTheInstalledSink) {
  auto sink = std::make_shared<RecordingSink>();
  auto previous = setLogSink(sink);
  // Placeholders are filled in before the sink is called, so it receives plain text.
  VXLogInfo("file %@ of %lld bytes", "a.txt", int64_t{12});
  VXLogAssert("x");
  setLogSink(previous);
  VXLogInfo("not recorded");
  ASSERT_EQ(sink->lines.size(), 2u);
  // "TestBody" is the method gtest turns a TEST body into.
  EXPECT_EQ(sink->lines[0], "2 TestBody file a.txt of 12 bytes");
  EXPECT_EQ(sink->lines[1], "4 TestBody x");
}

}  // namespace
}  // namespace vx
