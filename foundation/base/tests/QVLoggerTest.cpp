/*
 * Drives a logger by hand: a ManualClock supplies the time and the test thread plays the main
 * thread, so timer behaviour over minutes is checked without sleeping. Fixture tests build a
 * logger in a private temp home, and advance() steps the clock and drains the queue so that due
 * timers run. They cover the log file and its clean-up, the tooltip text composed from slots, and
 * when the refresh timers start and stop. The last test uses the process-wide logger and writes
 * under the user's own home folder.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "foundation/base/FileUtils.h"
#include "foundation/base/QVLogger.h"
#include "foundation/base/tests/TestSupport.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

struct RecordingView : StatusItemView {
  std::vector<std::string> tips;
  void setToolTip(const std::string& text) override { tips.push_back(text); }
};

// 2024-05-06 10:00:00 in Asia/Shanghai (UTC+8).
ManualClock::WallTime startTime() {
  return ManualClock::WallTime(std::chrono::seconds(1714960800));
}

class QVLoggerTest : public testing::Test {
 protected:
  QVLoggerTest() : clock(startTime()), queue(clock) { queue.bindToCurrentThread(); }

  std::unique_ptr<QVLogger> makeLogger() {
    return std::make_unique<QVLogger>(home.path(), clock, queue, "1.2.3");
  }

  // Moves time forward in the timers' 0.5 s steps, running what falls due.
  void advance(std::chrono::milliseconds total) {
    // Tasks already queued run before time moves, so a delay they schedule counts from the present
    // instant and not from 0.5 s later.
    queue.drain();
    // One large jump would give a timer that re-arms itself only one turn. The total rounds up to
    // whole steps: 700 ms would move the clock by 1 s.
    for (auto done = 0ms; done < total; done += 500ms) {
      clock.advance(500ms);
      queue.drain();
    }
  }

  // Members are destroyed in reverse order: queue unsubscribes from clock in its destructor, so
  // clock has to be declared before it.
  test::TempDir home;
  ManualClock clock;
  MainQueue queue;
};

TEST_F(QVLoggerTest, CreatesPrivateFoldersAndTheDaysFileAndOwnsTheLogSink) {
  auto before = currentLogSink();
  std::string file;
  {
    auto logger = makeLogger();
    file = home / ".movari/Logs/movari-2024-05-06.log";
    EXPECT_EQ(logger->logDir(), home / ".movari/Logs/");
    EXPECT_EQ(logger->logFilePath(), file);
    EXPECT_TRUE(logger->isLogFileOpen());
    EXPECT_EQ(test::modeOf(home / ".movari"), 0700u);
    EXPECT_EQ(test::modeOf(home / ".movari/Logs"), 0700u);
    EXPECT_EQ(test::modeOf(file), 0600u);

    VXLogInfo("synced %@", "报告.docx");
    // Past midnight the process keeps writing to its start day's file.
    clock.advance(24h);
    VXLogError("next day");
  }
  EXPECT_EQ(currentLogSink(), before) << "the sink is handed back on destruction";
  std::string text = test::readFile(file);
  EXPECT_NE(text.find("2024-05-06 10:00:00.000 "), std::string::npos) << text;
  // GoogleTest puts each test's code in a method called TestBody, which is the function name the
  // log line carries. Info logs as level 2 and error as level 3.
  EXPECT_NE(text.find("] [lvl=2] TestBody() synced 报告.docx\n"), std::string::npos) << text;
  EXPECT_NE(text.find("2024-05-07 10:00:00.000 "), std::string::npos) << text;
  EXPECT_NE(text.find("] [lvl=3] TestBody() next day\n"), std::string::npos) << text;

  // A second launch on the same day appends to the same file.
  clock.setWallTime(startTime() + 1h);
  {
    // Wall time is back at 11:00 on 6 May, so the file name comes out the same as the first
    // logger's.
    auto logger = makeLogger();
    VXLogInfo("second launch");
  }
  text = test::readFile(file);
  EXPECT_NE(text.find("synced"), std::string::npos);
  EXPECT_NE(text.find("second launch"), std::string::npos);
}

TEST_F(QVLoggerTest, UnwritableLogFolderFallsBackWithoutFailing) {
  // writeFile() creates .movari and then a plain file called Logs, so the log folder cannot be
  // made.
  test::writeFile(home / ".movari/Logs", "a file where the folder should be");
  auto logger = makeLogger();
  EXPECT_FALSE(logger->isLogFileOpen());
  testing::internal::CaptureStdout();
  VXLogInfo("still logged");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("TestBody() still logged\n"),
            std::string::npos);
}

// The age comes from the date in the name, since the files themselves have all just been written.
// A log file name has 21 characters: 7 up to the dash, 10 for the date and 4 for the extension.
// The 20xx name has that length too and is kept only because of its date.
TEST_F(QVLoggerTest, DeletesOnlyLogFilesOlderThanThirtyDays) {
  std::string logs = home / ".movari/Logs/";
  const char* names[] = {
      "movari-2000-01-01.log",     "movari-2024-05-06.log",    "notes.txt",
      "movari-2000-01-01.log.bak", "movari-2024-04-07.log",    "movari-2024-04-05.log",
      "movari-20xx-01-01.log",     "old/movari-2000-01-01.log"};
  for (const char* n : names) test::writeFile(logs + n, "x");
  auto logger = makeLogger();
  auto exists = [&](const char* n) { return std::filesystem::exists(logs + n); };
  EXPECT_FALSE(exists("movari-2000-01-01.log"));
  EXPECT_TRUE(exists("movari-2024-05-06.log"));
  EXPECT_TRUE(exists("notes.txt"));
  EXPECT_TRUE(exists("movari-2000-01-01.log.bak"));
  EXPECT_TRUE(exists("movari-2024-04-07.log")) << "29 days and 10 hours old";
  EXPECT_FALSE(exists("movari-2024-04-05.log")) << "31 days and 10 hours old";
  EXPECT_TRUE(exists("movari-20xx-01-01.log")) << "a date that does not parse";
  EXPECT_TRUE(exists("old/movari-2000-01-01.log")) << "relative path is not 21 characters";
}

TEST_F(QVLoggerTest, ComposesTheSlotsUnderTheHeader) {
  auto logger = makeLogger();
  RecordingView view;
  logger->startWith(&view);
  ASSERT_EQ(view.tips.size(), 1u);
  EXPECT_EQ(view.tips[0], "Brisova 1.2.3");
  EXPECT_EQ(logger->statusItemView(), &view);

  using Slot = std::optional<std::string>;
  // An empty slot is written {}. An error hides the other three texts, progress shows only
  // together with a main text, and a warning shows with or without one.
  struct Case {
    Slot main, progress, warning, error;
    std::string expected;
  } cases[] = {
      {{}, {}, {}, {}, "Brisova 1.2.3"},           {"M", "P", "W", "E", "Brisova 1.2.3\n\nE"},
      {{}, {}, "W", {}, "Brisova 1.2.3\n\nW"},     {"M", {}, "W", {}, "Brisova 1.2.3\n\nM\nW"},
      {"M", "P", {}, {}, "Brisova 1.2.3\n\nM\nP"}, {"M", "P", "W", {}, "Brisova 1.2.3\n\nM\nP\nW"},
      {{}, "P", {}, {}, "Brisova 1.2.3"},          {{}, "P", "W", {}, "Brisova 1.2.3\n\nW"},
  };
  for (const auto& c : cases) {
    logger->setMainTooltip(c.main);
    logger->setProgressTooltip(c.progress);
    logger->setWaringTooltip(c.warning);
    logger->setErrorTooltip(c.error);
    logger->refreshTooltip();
    EXPECT_EQ(view.tips.back(), c.expected);
    EXPECT_EQ(logger->compoundTooltip(), c.expected);
  }
}

TEST_F(QVLoggerTest, SetTooltipFillsSlotsAndWarningEmptiesProgress) {
  auto logger = makeLogger();
  logger->setTooltip(kTooltipMain, "正在同步 %d 个文件", 3);
  logger->setTooltip(kTooltipProgress, "%.1f%%", 45.25);
  EXPECT_EQ(logger->mainTooltip(), "正在同步 3 个文件");
  // 45.25 is exact in binary, so the tie rounds to the even digit and gives 45.2, not 45.3.
  EXPECT_EQ(logger->progressTooltip(), "45.2%");
  logger->setTooltip(kTooltipWarning, "w");
  EXPECT_EQ(logger->waringTooltip(), "w");
  EXPECT_EQ(logger->progressTooltip(), std::nullopt);
  logger->setTooltip(kTooltipError, "e");
  EXPECT_EQ(logger->errorTooltip(), "e");

  EXPECT_FALSE(logger->clearTooltip(static_cast<TooltipType>(4)));
  EXPECT_FALSE(logger->clearTooltip(static_cast<TooltipType>(-1)));
  EXPECT_EQ(logger->errorTooltip(), "e");
  EXPECT_TRUE(logger->clearTooltip(kTooltipError));
  EXPECT_EQ(logger->errorTooltip(), std::nullopt);
  logger->clearAll();
  EXPECT_EQ(logger->mainTooltip(), std::nullopt);
  EXPECT_EQ(logger->waringTooltip(), std::nullopt);
}

TEST_F(QVLoggerTest, UnknownTypeChangesNoSlotButStartsTheTimers) {
  auto logger = makeLogger();
  logger->setTooltip(kTooltipMain, "m");
  // Setting the main text started the timers, so they are stopped first; otherwise the last check
  // would prove nothing about the unknown type.
  logger->stopTimer();
  logger->setTooltip(static_cast<TooltipType>(7), "ignored");
  EXPECT_EQ(logger->mainTooltip(), "m");
  EXPECT_EQ(logger->progressTooltip(), std::nullopt);
  EXPECT_EQ(logger->waringTooltip(), std::nullopt);
  EXPECT_EQ(logger->errorTooltip(), std::nullopt);
  EXPECT_TRUE(logger->isTimerRunning());
}

TEST_F(QVLoggerTest, RefreshesWhileTextsChangeAndStopsWhenIdle) {
  auto logger = makeLogger();
  RecordingView view;
  logger->startWith(&view);
  EXPECT_FALSE(logger->isTimerRunning());

  logger->setTooltip(kTooltipMain, "one");
  EXPECT_TRUE(logger->isTimerRunning());
  advance(500ms);
  EXPECT_EQ(view.tips.back(), "Brisova 1.2.3\n\none");

  // The 30 s check marks "one"; a change at 40 s keeps the 60 s check from
  // stopping, and the 90 s check, seeing no change since 60 s, stops.
  advance(39500ms);
  EXPECT_TRUE(logger->isTimerRunning());
  logger->setTooltip(kTooltipMain, "two");
  advance(500ms);
  EXPECT_EQ(view.tips.back(), "Brisova 1.2.3\n\ntwo");
  advance(19500ms);  // t = 60 s
  EXPECT_TRUE(logger->isTimerRunning());
  advance(30000ms);  // t = 90 s
  EXPECT_FALSE(logger->isTimerRunning());
  size_t shown = view.tips.size();
  advance(5000ms);
  EXPECT_EQ(view.tips.size(), shown) << "no refresh after the timers stopped";

  // Clearing does not start the timers: the old text stays shown.
  logger->clearAll();
  advance(1000ms);
  EXPECT_FALSE(logger->isTimerRunning());
  EXPECT_EQ(view.tips.back(), "Brisova 1.2.3\n\ntwo");

  // The next text starts them again.
  logger->setTooltip(kTooltipWarning, "w");
  advance(500ms);
  EXPECT_TRUE(logger->isTimerRunning());
  EXPECT_EQ(view.tips.back(), "Brisova 1.2.3\n\nw");
  // With the half second above this makes 60.5 s, long enough for two of the 30 s checks: one
  // notes the new text and the next finds it unchanged.
  advance(60000ms);
  EXPECT_FALSE(logger->isTimerRunning()) << "stopped within two idle periods";
}

TEST_F(QVLoggerTest, RacingCallersStartOneSetOfTimers) {
  auto logger = makeLogger();
  RecordingView view;
  logger->startWith(&view);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop variable changes and ends while the threads run.
    // They spin on go so that they begin together.
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) logger->setTooltip(kTooltipMain, "t%d-%d", t, i);
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  // Whatever the threads posted runs now, at an unchanged time, so the count below covers only
  // timer refreshes: 5 s at 0.5 s each make 10, and a second set of timers would make 20.
  queue.drain();
  size_t before = view.tips.size();
  advance(5000ms);
  EXPECT_EQ(view.tips.size() - before, 10u) << "one refresh per 0.5 s, not one per start";
}

TEST_F(QVLoggerTest, PendingTimersOfADestroyedLoggerDoNothing) {
  // view outlives the logger, so a refresh arriving after the logger's end would be recorded. The
  // four steps below give leftover timers the chance to fire.
  RecordingView view;
  {
    auto logger = makeLogger();
    logger->startWith(&view);
    logger->setTooltip(kTooltipMain, "x");
    advance(500ms);
  }
  size_t shown = view.tips.size();
  advance(2000ms);
  EXPECT_EQ(view.tips.size(), shown);
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

TEST(QVLoggerShared, OneLoggerInTheUsersHome) {
  QVLogger& logger = QVLogger::sharedLogger();
  EXPECT_EQ(&logger, &QVLogger::sharedLogger());
  EXPECT_EQ(logger.logDir(), getUserHomeDir() + "/.movari/Logs/");
  EXPECT_TRUE(logger.isLogFileOpen());
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the version open.
  EXPECT_EQ(logger.tooltipHeader().rfind("Brisova ", 0), 0u);
  VXLogInfo("shared logger line");
  EXPECT_NE(test::readFile(logger.logFilePath()).find("TestBody() shared logger line\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vx
