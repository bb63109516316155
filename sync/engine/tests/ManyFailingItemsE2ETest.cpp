// Many items at once against a service in trouble, the whole engine end to
// end on its manual clock: the requests to a failing service stay bounded
// whatever the number of waiting items, what the service still answers
// keeps moving, and names the service refuses for good never stop the
// work beside them. The default run is a scaled version; with
// VX_FAULT_STORIES_FULL=1 the stories run at full length (200 and 2,000
// files, three minutes of faults; 100 refused names).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "sync/engine/ItemBackoff.h"
#include "sync/engine/tests/FailingItemsWorld.h"
#include "sync/tasks/TransferAssistant.h"

namespace vx::testing {
namespace {

// What the engine logs when the push channel's gap is pulled.
constexpr const char* kGapReported = "push channel listens again after a gap";

class ManyFailingItems : public FailingItemsWorld {
 protected:
  // Starts the engine with a push channel that polls again a fifth of a
  // second after a reply with items instead of 2 s: after each change of
  // the other device the stories wait in real time for that poll
  // (waitForThePush), and the engine's seconds are what they count.
  void start() {
    if (!engine_) build();
    engine_->push.setWaits(
        {200ms, MovariPushAPIClient::kFirstBackoff, MovariPushAPIClient::kMaxBackoff});
    FailingItemsWorld::start();
  }
  // The engine's requests among `requests` (the push channel's polls run
  // on real time and are left out).
  static size_t engineRequests(const std::vector<movari::local::RecordedRequest>& requests) {
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(),
                                             [](const auto& r) { return r.path != "/sub"; }));
  }
  bool nothingPending() {
    bool pending = true;
    manager().runOnQueue([&] {
      auto& p = manager().taskProcessor();
      pending = p.hasItemsBackingOff() || p.getTodoTasksCount() > 0;
    });
    return !pending;
  }
  // One engine second, with some real time for what arrives in real time
  // (the other device's changes through the push channel, file events),
  // as a second of the engine's would have.
  void realisticStep() {
    clock_.advance(1s);
    breathe(150ms);
    for (int i = 0; i < 400 && !processorIdle(); ++i) breathe(20ms);
  }
  // The push channel runs on real time: lets it hand the other device's
  // change to the engine (the poll that carried it is followed by a new
  // one), at most 60 s (a loaded machine), so the engine seconds count the
  // engine's work.
  void waitForThePush() {
    auto polls = [&] {
      const auto r = service_->requests();
      return std::count_if(r.begin(), r.end(), [](const auto& x) { return x.path == "/sub"; });
    };
    const auto before = polls();
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (polls() == before && std::chrono::steady_clock::now() < until) breathe(20ms);
    breathe(50ms);
  }
  // The file-system watcher reports in real time: waits until it has told
  // the engine of a change made after the log held `logFrom` bytes (60 s
  // at most, for a loaded machine), so engine seconds count from there.
  void waitForTheFileEvent(int64_t logFrom) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (
        std::chrono::steady_clock::now() < until &&
        readFile(logger_->logFilePath()).find("local diff watched", static_cast<size_t>(logFrom)) ==
            std::string::npos) {
      breathe(20ms);
    }
  }
  // The last status the engine reported.
  std::string lastStatus() {
    const auto lines = hub_.lines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      if (*it == "finish" || *it == "partial") return *it;
    }
    return "";
  }

  // How often `what` stands in `text`.
  static size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Engine seconds stepped until `done` holds, at most `most`.
  int secondsUntil(const std::function<bool()>& done, int most = 120) {
    int seconds = 0;
    while (seconds < most && !done()) {
      step();
      ++seconds;
    }
    return seconds;
  }

  struct SendsFail {
    int files;
    int faultMinutes;
    int downloads;
  };
  // `files` new files whose chunk sends all answer 500 for `faultMinutes`
  // while `downloads` files come the other way, one after the other.
  void sendsFailWhileFilesComeDown(const SendsFail& story) {
    start();
    ASSERT_TRUE(settle());
    failForGood("300", "");
    std::vector<std::string> contents;
    for (int i = 0; i < story.files; ++i) {
      contents.push_back(randomBytes(300, 1000 + static_cast<uint64_t>(i)));
      writeFile(root_ + "up-" + std::to_string(i) + ".bin", contents.back());
    }
    service_->clearRequests();
    const int64_t logBefore = logSize();

    const int faultSeconds = story.faultMinutes * 60;
    struct Down {
      int at = 0;
      std::string name, content;
      int took = -1;
    };
    std::vector<Down> downs;
    for (int k = 0; k < story.downloads; ++k) {
      Down d;
      d.at = 5 + k * (faultSeconds - 20) / story.downloads;
      d.name = "down-" + std::to_string(k) + ".txt";
      d.content = "written elsewhere " + std::to_string(k);
      downs.push_back(d);
    }
    std::vector<size_t> perMinute;
    size_t fullPasses = 0;
    for (int second = 0; second < faultSeconds; ++second) {
      for (auto& d : downs) {
        if (d.at == second) {
          ASSERT_GT(service_->putFileAt(uid_, "/" + d.name, d.content), 0);
          waitForThePush();
        }
      }
      realisticStep();
      for (auto& d : downs) {
        if (d.at <= second && d.took < 0 && readFile(root_ + d.name) == d.content) {
          d.took = second + 1 - d.at;
        }
      }
      if ((second + 1) % 60 == 0) {
        const auto requests = service_->requests();
        service_->clearRequests();
        perMinute.push_back(engineRequests(requests));
        fullPasses += countOf(requests, "3000");
      }
    }
    int slowest = 0;
    for (const auto& d : downs) {
      EXPECT_GE(d.took, 0) << d.name << " never came down";
      slowest = std::max(slowest, d.took);
    }
    std::string minutes;
    for (size_t n : perMinute) minutes += " " + std::to_string(n);
    std::printf(
        "%d files whose sends fail for %d min: requests per minute:%s; full passes %zu; the "
        "slowest of %d downloads took %d s\n",
        story.files, story.faultMinutes, minutes.c_str(), fullPasses, story.downloads, slowest);
    EXPECT_LE(perMinute[0], 150u);
    for (size_t m = 1; m < perMinute.size(); ++m) EXPECT_LE(perMinute[m], 60u) << "minute " << m;
    EXPECT_LE(slowest, 10);
    // The push channel runs on real time: on a loaded machine a poll of it
    // may fail, and the gap it leaves is pulled once, with the team spaces.
    // That look is the channel's, not one the failing sends caused.
    const std::string log = readFile(logger_->logFilePath()).substr(static_cast<size_t>(logBefore));
    EXPECT_LE(fullPasses,
              static_cast<size_t>(story.faultMinutes) * 3 + occurrences(log, kGapReported))
        << logLinesWith(logBefore, {"push", "gap", "errorCode", "connection closed"});
    EXPECT_EQ(lastStatus(), "partial");

    service_->clearFaults();
    auto allUp = [&] {
      auto tree = serviceTree();
      for (int i = 0; i < story.files; ++i) {
        auto it = tree.find("/up-" + std::to_string(i) + ".bin");
        if (it == tree.end() || it->second != MD5String(contents[static_cast<size_t>(i)])) {
          return false;
        }
      }
      return true;
    };
    const int seconds = secondsUntil(allUp);
    std::printf("every file was on the service %d s after the fault ended\n", seconds);
    EXPECT_LE(seconds, 70);
    ASSERT_TRUE(settle(300));
    EXPECT_TRUE(nothingPending());
    expectTreesAgree();
  }

  void configureService(movari::local::ServiceOptions& options) override {
    FailingItemsWorld::configureService(options);
    // Longer names are refused for good (e -500).
    options.maxNameBytes = 64;
  }
  static std::string refusedName(int i) {
    return "refused-" + std::to_string(i) + "-" + std::string(60, 'n') + ".txt";
  }

  struct Refused {
    int names;
    int minutes;
  };
  // `names` new files whose names the service refuses for good (e -500 to
  // their announcement) and an ordinary new file every 30 s.
  void refusedNamesBesideOrdinaryWork(const Refused& story) {
    start();
    ASSERT_TRUE(settle());
    for (int i = 0; i < story.names; ++i) {
      writeFile(root_ + refusedName(i), "refused " + std::to_string(i));
    }
    const int64_t logBefore = logSize();
    service_->clearRequests();

    std::vector<size_t> refusedPerMinute;
    size_t listings = 0;
    int slowest = 0;
    int pendingAt = -1;
    std::string pendingName;
    // Where the log stood when the current and the slowest ordinary file
    // were written.
    int64_t pendingLog = 0, slowestLog = 0;
    for (int second = 0; second < story.minutes * 60; ++second) {
      if (second % 30 == 15) {
        ASSERT_LT(pendingAt, 0) << pendingName << " did not go up within 15 s"
                                << logSince(pendingLog);
        pendingName = "plain-" + std::to_string(second) + ".txt";
        pendingAt = second;
        pendingLog = logSize();
        writeFile(root_ + pendingName, "ordinary " + pendingName);
        waitForTheFileEvent(pendingLog);
      }
      realisticStep();
      if (pendingAt >= 0 && onBothSides("/" + pendingName, "ordinary " + pendingName)) {
        if (second + 1 - pendingAt > slowest) {
          slowest = second + 1 - pendingAt;
          slowestLog = pendingLog;
        }
        pendingAt = -1;
      }
      if ((second + 1) % 60 == 0) {
        const auto requests = service_->requests();
        service_->clearRequests();
        // Every announcement that was not refused led to a commit.
        refusedPerMinute.push_back(countOf(requests, "100") - countOf(requests, "700"));
        listings += countOf(requests, "3000");
      }
    }
    const std::string log = readFile(logger_->logFilePath()).substr(static_cast<size_t>(logBefore));
    const size_t restarts = occurrences(log, "errorCode = -32 ");
    std::string minutes;
    for (size_t n : refusedPerMinute) minutes += " " + std::to_string(n);
    std::printf(
        "%d refused names: refused announcements per minute:%s; team-space listings %zu; "
        "restarts for too many cancels %zu; the slowest ordinary file took %d s\n",
        story.names, minutes.c_str(), listings, restarts, slowest);
    EXPECT_LT(pendingAt, 0) << pendingName << " never went up" << logSince(pendingLog);
    EXPECT_LE(slowest, 10) << logSince(slowestLog);
    EXPECT_EQ(restarts, 0u);
    for (size_t m = 2; m < refusedPerMinute.size(); ++m) {
      EXPECT_LE(refusedPerMinute[m], static_cast<size_t>(story.names) * 6 / 5) << "minute " << m;
    }
    EXPECT_EQ(lastStatus(), "partial");
    EXPECT_EQ(serviceTree().count("/" + refusedName(0)), 0u);
    EXPECT_EQ(readFile(root_ + refusedName(0)), "refused 0");
  }
};

// The scaled story runs by default; the full ones when asked for.
struct SendsStory {
  const char* name;
  int files;
  int faultMinutes;
  int downloads;
  bool full;
};

class ManyUploads : public ManyFailingItems, public ::testing::WithParamInterface<SendsStory> {};

TEST_P(ManyUploads, TheServiceFailingTheirSendsIsWaitedForOnceWhileDownloadsGoOn) {
  const SendsStory& story = GetParam();
  if (story.full && !fullStories()) GTEST_SKIP() << "runs with VX_FAULT_STORIES_FULL=1 only";
  sendsFailWhileFilesComeDown({story.files, story.faultMinutes, story.downloads});
}

INSTANTIATE_TEST_SUITE_P(Stories, ManyUploads,
                         ::testing::Values(SendsStory{"Scaled", 40, 2, 6, false},
                                           SendsStory{"Files200", 200, 3, 20, true},
                                           SendsStory{"Files2000", 2000, 3, 20, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Files that keep changing while the service fails every chunk send (log
// files, an application's data files): the kind's wait bounds the requests
// as it does for files left alone, and the last content of each file is on
// the service within a minute after the fault, with no version announced
// before an edit left pending there.
struct ChangingStory {
  const char* name;
  int files;
  int faultSeconds;
  bool full;
};

void PrintTo(const ChangingStory& story, std::ostream* os) { *os << story.name; }

class ChangingFiles : public ManyFailingItems, public ::testing::WithParamInterface<ChangingStory> {
 protected:
  static void appendLine(const std::string& path, const std::string& line) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << line;
  }
};

TEST_P(ChangingFiles, AFailingServiceIsAskedNoMoreThanForFilesLeftAlone) {
  const ChangingStory& story = GetParam();
  if (story.full && !fullStories()) GTEST_SKIP() << "runs with VX_FAULT_STORIES_FULL=1 only";
  start();
  ASSERT_TRUE(settle());
  std::vector<std::string> contents;
  auto nameOf = [](int i) { return "data-" + std::to_string(i) + ".log"; };
  for (int i = 0; i < story.files; ++i) {
    contents.push_back(randomBytes(200 * 1024, 3000 + static_cast<uint64_t>(i)));
    writeFile(root_ + nameOf(i), contents.back());
  }
  auto allOnBothSides = [&] {
    for (int i = 0; i < story.files; ++i) {
      if (!onBothSides("/" + nameOf(i), contents[static_cast<size_t>(i)])) return false;
    }
    return true;
  };
  ASSERT_TRUE(stepUntil(allOnBothSides, 120));
  ASSERT_TRUE(settle());

  failForGood("300", "");
  service_->clearRequests();
  std::vector<size_t> perMinute;
  size_t sends = 0;
  for (int second = 0; second < story.faultSeconds; ++second) {
    if (second % 3 == 0) {
      const int64_t logFrom = logSize();
      for (int i = 0; i < story.files; ++i) {
        const std::string line = "line " + std::to_string(second) + "\n";
        appendLine(root_ + nameOf(i), line);
        contents[static_cast<size_t>(i)] += line;
      }
      waitForTheFileEvent(logFrom);
    }
    realisticStep();
    if ((second + 1) % 60 == 0 || second + 1 == story.faultSeconds) {
      const auto requests = service_->requests();
      service_->clearRequests();
      perMinute.push_back(engineRequests(requests));
      sends += countOf(requests, "300");
    }
  }
  std::string minutes;
  for (size_t n : perMinute) minutes += " " + std::to_string(n);
  std::printf(
      "%d files appended to every 3 s while sends fail for %d s: requests per minute:%s; "
      "chunk sends %zu\n",
      story.files, story.faultSeconds, minutes.c_str(), sends);
  // The bounds for files left alone: 150 in the first minute, 60 in each
  // later one (a part of a minute its part of 60).
  EXPECT_LE(perMinute[0], 150u);
  for (size_t m = 1; m < perMinute.size(); ++m) {
    const int windowSeconds = std::min(60, story.faultSeconds - static_cast<int>(m) * 60);
    EXPECT_LE(perMinute[m], static_cast<size_t>(windowSeconds)) << "minute " << m;
  }
  // One try per wait step of the kind (1 s doubling to a minute), and the
  // two failures that start its wait: each try of these files is one send.
  size_t waitSteps = 0;
  for (int64_t at = 0; at < story.faultSeconds; ++waitSteps) {
    at += ItemBackoff::delayAfter(static_cast<int32_t>(waitSteps) + 1).count() / 1000;
  }
  EXPECT_LE(sends, waitSteps + 2 + 2) << "more than one try per wait step";

  service_->clearFaults();
  const int seconds = secondsUntil(allOnBothSides);
  std::printf("every file's last content was on the service %d s after the fault ended\n", seconds);
  EXPECT_LE(seconds, 60);
  ASSERT_TRUE(settle(300));
  EXPECT_TRUE(nothingPending());
  expectTreesAgree();
  EXPECT_TRUE(service_->pendingVersions(uid_).empty())
      << service_->pendingVersions(uid_).size() << " version(s) announced before an edit stay";
}

INSTANTIATE_TEST_SUITE_P(Stories, ChangingFiles,
                         ::testing::Values(ChangingStory{"Scaled", 10, 90, false},
                                           ChangingStory{"TwoMinutes", 10, 120, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Downloads the service failed wait with their rows kept while the other
// device edits an unrelated file every 3 s: each notice of the space is no
// reason to look the kept files up again.
TEST_F(ManyFailingItems, KeptDownloadsAreNotLookedUpAtEveryNoticeOfTheirSpace) {
  start();
  ASSERT_TRUE(settle());
  failForGood("1200", "");
  constexpr int kKept = 8;
  std::vector<std::string> contents;
  for (int i = 0; i < kKept; ++i) {
    contents.push_back(randomBytes(50000, 4000 + static_cast<uint64_t>(i)));
    ASSERT_GT(service_->putFileAt(uid_, "/kept-" + std::to_string(i) + ".bin", contents.back()), 0);
  }
  waitForThePush();
  auto keptRows = [&] {
    std::vector<QVFileInfo> rows;
    std::vector<int64_t> uids;
    db_->getFileInProgress(rows, uids);
    return rows.size();
  };
  ASSERT_TRUE(stepUntil([&] { return keptRows() >= static_cast<size_t>(kKept); }, 120));
  service_->clearRequests();
  constexpr int kFaultSeconds = 60;
  std::string other;
  for (int second = 0; second < kFaultSeconds; ++second) {
    if (second % 3 == 0) {
      other = "edited elsewhere at " + std::to_string(second);
      ASSERT_GT(service_->putFileAt(uid_, "/elsewhere.txt", other), 0);
      waitForThePush();
    }
    realisticStep();
  }
  const auto requests = service_->requests();
  const size_t lookUps = countOf(requests, "1000");
  std::printf("%d kept downloads, an unrelated edit every 3 s for %d s: %zu look-ups\n", kKept,
              kFaultSeconds, lookUps);
  // The kind's waits in a minute (1, 2, 4 ... 32 s) and the minute's own
  // resume: one look-up each per kept download, and the unrelated file's.
  EXPECT_LE(lookUps, static_cast<size_t>(kKept + 1) * 8);

  service_->clearFaults();
  auto allHere = [&] {
    for (int i = 0; i < kKept; ++i) {
      if (!onBothSides("/kept-" + std::to_string(i) + ".bin", contents[static_cast<size_t>(i)])) {
        return false;
      }
    }
    return onBothSides("/elsewhere.txt", other);
  };
  const int seconds = secondsUntil(allHere);
  EXPECT_LE(seconds, 60);
  ASSERT_TRUE(settle(300));
  EXPECT_TRUE(nothingPending());
  expectTreesAgree();
}

// The service refuses every chunk send (-130) while the user has saved
// twenty new files. The refusal makes the sends of uploads wait once, not
// each file in turn (five sends and eight seconds each): a file the other
// device adds meanwhile comes down, and a new local file is announced to
// the service, each within 30 s of the engine's; once the service takes
// chunks again, every file goes up from what it kept.
class RefusedSends : public ManyFailingItems {
 protected:
  static movari::local::Fault everySendRefused() {
    movari::local::Fault f;
    f.command = "300";
    f.headers = {{"e", "-130"}};
    f.times = -1;
    return f;
  }
  // One engine second: the clock moves, then real work goes on until the
  // processor is idle or a moment has passed (a chunk waiting for its next
  // try keeps the processor busy until a later second).
  void tick() {
    clock_.advance(1s);
    breathe(60ms);
    for (int i = 0; i < 25 && !processorIdle(); ++i) breathe(20ms);
  }
  int ticksUntil(const std::function<bool()>& done, int most) {
    int seconds = 0;
    while (seconds < most && !done()) {
      tick();
      ++seconds;
    }
    return done() ? seconds : -1;
  }
  static std::string nameOf(int i) { return "saved-" + std::to_string(i) + ".bin"; }
  // Has the service been told of a new file called `name` (its
  // announcement travels as a file part)?
  bool announced(const std::string& name) {
    for (const auto& r : service_->requests()) {
      if (r.command() != "100") continue;
      for (const auto& part : r.parts) {
        if (part.content.find(name) != std::string::npos) return true;
      }
    }
    return false;
  }
};

TEST_F(RefusedSends, OtherWorkGoesOnWhileManyUploadsAreRefused) {
  start();
  ASSERT_TRUE(settle());
  service_->addFault(everySendRefused());
  constexpr int kFiles = 20;
  std::vector<std::string> contents;
  const int64_t logBefore = logSize();
  for (int i = 0; i < kFiles; ++i) {
    contents.push_back(randomBytes(3000, 7000 + static_cast<uint64_t>(i)));
    writeFile(root_ + nameOf(i), contents.back());
  }
  waitForTheFileEvent(logBefore);
  // The sends are refused; most of a minute later, what waits is being
  // tried again.
  ASSERT_GE(ticksUntil(
                [&] { return requestsFor("300", "") > TransferAssistant::kMaxBadChunkBodies; }, 60),
            0)
      << "the sends were never refused";
  for (int i = 0; i < 45; ++i) tick();

  // The other device adds a file, and the user saves one more.
  ASSERT_GT(service_->putFileAt(uid_, "/elsewhere.txt", "written elsewhere"), 0);
  waitForThePush();
  const int64_t logAtSave = logSize();
  writeFile(root_ + "saved-late.txt", "saved while the sends are refused");
  waitForTheFileEvent(logAtSave);
  int cameDown = -1;
  int announcedAt = -1;
  for (int second = 1; second <= 30 && (cameDown < 0 || announcedAt < 0); ++second) {
    tick();
    if (cameDown < 0 && readFile(root_ + "elsewhere.txt") == "written elsewhere") {
      cameDown = second;
    }
    if (announcedAt < 0 && announced("saved-late")) announcedAt = second;
  }
  const size_t sends = requestsFor("300", "");
  std::printf(
      "%d files refused: the other device's file came down after %d s, the new file was "
      "announced after %d s; %zu sends so far\n",
      kFiles, cameDown, announcedAt, sends);
  EXPECT_GE(cameDown, 0) << "the other device's file did not come down within 30 s"
                         << logLinesWith(logAtSave, {"waits", "retry", "elsewhere", "errorCode"});
  EXPECT_GE(announcedAt, 0) << "the new file was not announced within 30 s"
                            << logLinesWith(logAtSave,
                                            {"waits", "retry", "saved-late", "errorCode"});
  EXPECT_EQ(lastStatus(), "partial");

  service_->clearFaults();
  auto allUp = [&] {
    for (int i = 0; i < kFiles; ++i) {
      if (!onBothSides("/" + nameOf(i), contents[static_cast<size_t>(i)])) return false;
    }
    return onBothSides("/saved-late.txt", "saved while the sends are refused");
  };
  const int seconds = ticksUntil(allUp, 240);
  std::printf("every file was on the service %d s after the refusals ended\n", seconds);
  EXPECT_GE(seconds, 0) << "not every file went up after the refusals ended";
  ASSERT_TRUE(settle(300));
  EXPECT_TRUE(nothingPending());
  expectTreesAgree();
  EXPECT_TRUE(service_->pendingVersions(uid_).empty())
      << service_->pendingVersions(uid_).size() << " announced version(s) left pending";
}

TEST_F(ManyFailingItems, NamesTheServiceRefusesNeverHoldUpOrdinaryFiles) {
  if (fullStories()) {
    refusedNamesBesideOrdinaryWork({100, 4});
  } else {
    refusedNamesBesideOrdinaryWork({30, 3});
  }
}

}  // namespace
}  // namespace vx::testing
