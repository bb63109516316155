// The whole engine end to end (see EngineWorld2E.h) against a service that
// keeps failing some items: it is not asked again and again for them, the
// other items sync meanwhile, and the failing ones go through soon after the
// service mends. The engine's two minutes run on its manual clock.
#include <sys/stat.h>

#include <fstream>

#include "foundation/base/FileDigest.h"
#include "sdk/MovariAPIClient.h"
#include "sync/engine/tests/FailingItemsWorld.h"

namespace vx::testing {
namespace {

class FailingItems : public FailingItemsWorld {};

// A chunk read of one file and a chunk send of another answered 500 for two
// minutes: each item is tried some ten times, not hundreds; a file written
// on each side meanwhile syncs; the status shows the trouble; the log grows
// little; once the service mends, both items arrive within about a minute.
TEST_F(FailingItems, AReadAndASendAnswered500ForTwoMinutesBackOffWhileOthersSync) {
  start();
  ASSERT_TRUE(settle());
  const std::string down = randomBytes(300000, 1);
  const std::string up = randomBytes(77777, 2);
  const int64_t downID = service_->putFileAt(uid_, "/down.bin", down);
  ASSERT_GT(downID, 0);
  const std::string readOfDown = "\"id\":" + std::to_string(downID) + "}]}";
  const std::string sendOfUp = "\"size\":77777}";
  failForGood("1200", readOfDown);
  failForGood("300", sendOfUp);
  writeFile(root_ + "up.bin", up);
  const int64_t logBefore = logSize();
  service_->clearRequests();

  bool othersSynced = false;
  size_t finishes = 0;
  for (int second = 0; second < 120; ++second) {
    if (second == 10) {
      writeFile(root_ + "other-up.txt", "written here");
      ASSERT_GT(service_->putFileAt(uid_, "/other-down.txt", "written elsewhere"), 0);
    }
    const size_t before = hub_.count("finish");
    step();
    // Counted once the engine met both failures.
    if (requestsFor("1200", readOfDown) > 0 && requestsFor("300", sendOfUp) > 0) {
      finishes += hub_.count("finish") - before;
    }
    if (!othersSynced && onBothSides("/other-up.txt", "written here") &&
        onBothSides("/other-down.txt", "written elsewhere")) {
      othersSynced = true;
    }
  }
  const size_t reads = requestsFor("1200", readOfDown);
  const size_t sends = requestsFor("300", sendOfUp);
  const int64_t logGrowth = logSize() - logBefore;
  std::printf(
      "in 2 min: %zu reads of the failing download, %zu sends of the failing upload, "
      "%zu requests in all, log +%lld bytes\n",
      reads, sends, service_->requests().size(), static_cast<long long>(logGrowth));
  EXPECT_TRUE(othersSynced) << "the failing items held up the others";
  EXPECT_GE(reads, 3u);
  EXPECT_LE(reads, 30u);
  EXPECT_GE(sends, 3u);
  EXPECT_LE(sends, 30u);
  EXPECT_LT(logGrowth, 100 * 1024);
  EXPECT_EQ(finishes, 0u) << "reported as all synchronised while items fail";
  EXPECT_EQ(logger_->errorTooltip(),
            std::optional<std::string>(MovariAPIClient::getErrorDescription(9000)));
  EXPECT_NE(serviceTree()["/up.bin"], MD5String(up));

  service_->clearFaults();
  int seconds = 0;
  while (seconds < 120 && !(onBothSides("/down.bin", down) && onBothSides("/up.bin", up))) {
    step();
    ++seconds;
  }
  std::printf("both items arrived %d s after the service mended\n", seconds);
  EXPECT_LE(seconds, 70);
  ASSERT_TRUE(settle());
  EXPECT_EQ(logger_->errorTooltip(), std::nullopt);
  expectTreesAgree();
}

// A service whose command endpoint answers every request with 500: the
// engine's restarts after each failure come later and later instead of once
// a second, and it catches up within a minute once the service answers
// again.
TEST_F(FailingItems, AServiceAnswering500ToEveryCommandIsAskedLessAndLessOften) {
  writeFiles({{"a.txt", "a"}});
  start();
  ASSERT_TRUE(settle());
  movari::local::Fault all;
  all.path = "/clouddrive";
  all.status = 500;
  all.times = -1;
  service_->addFault(all);
  ASSERT_GT(service_->putFileAt(uid_, "/elsewhere.txt", "written elsewhere"), 0);
  service_->clearRequests();
  manager().revertDiffCheckTime();  // "sync now"
  auto engineRequests = [&] {
    size_t n = 0;
    for (const auto& r : service_->requests()) n += r.path != "/sub";
    return n;
  };
  ASSERT_TRUE(stepUntil([&] { return engineRequests() > 0; }));
  const size_t first = engineRequests();
  std::vector<size_t> perTwenty;
  size_t last = first;
  for (int second = 1; second <= 120; ++second) {
    step();
    if (second % 20 == 0) {
      perTwenty.push_back(engineRequests() - last);
      last = engineRequests();
    }
  }
  std::printf("requests per 20 s while every request fails: %zu %zu %zu %zu %zu %zu\n",
              perTwenty[0], perTwenty[1], perTwenty[2], perTwenty[3], perTwenty[4], perTwenty[5]);
  EXPECT_LE(engineRequests() - first, 30u);
  // The last minute: about one try (`first` requests make one).
  EXPECT_LE(perTwenty[3] + perTwenty[4] + perTwenty[5], 2 * first);

  service_->clearFaults();
  int seconds = 0;
  while (seconds < 120 && readFile(root_ + "elsewhere.txt") != "written elsewhere") {
    step();
    ++seconds;
  }
  EXPECT_LE(seconds, 70);
  ASSERT_TRUE(settle());
  expectTreesAgree();
}

// A service that answers a folder creation on a taken name with -500 (a
// cancel code): the user renames report.txt to B.txt, a case twin of b.txt
// (so the rename waits), and makes a folder report.txt, a name the service
// still gives the file. The creation is refused a few times a minute, not
// once a second, and nothing is lost. Once the user gives the file another
// name, everything syncs.
TEST_F(FailingItems, AFolderCreationRefusedWith500IsNotAskedEverySecond) {
  service_->setFolderNameTakenAs500(true);
  writeFiles({{"report.txt", "the report"}, {"b.txt", "bee"}});
  start();
  ASSERT_TRUE(settle());
  ASSERT_EQ(serviceTree().count("/report.txt"), 1u);
  service_->clearRequests();

  fs::rename(root_ + "report.txt", root_ + "B.txt");
  fs::create_directory(root_ + "report.txt");
  const std::string creation = "\"name\":\"report.txt\"";
  ASSERT_TRUE(stepUntil([&] { return requestsFor("10", creation) >= 1; }));
  // The first pass settles: its refusal and the look at everything again.
  step();
  step();
  const size_t settled = requestsFor("10", creation);
  const size_t requestsBefore = service_->requests().size();
  for (int second = 0; second < 60; ++second) step();
  const size_t refusals = requestsFor("10", creation) - settled;
  std::printf("refused creations in the minute after the first pass: %zu (%zu requests in all)\n",
              refusals, service_->requests().size() - requestsBefore);
  EXPECT_GE(refusals, 2u);
  EXPECT_LE(refusals, 6u);
  // Nothing lost on either side.
  EXPECT_EQ(readFile(root_ + "B.txt"), "the report");
  EXPECT_EQ(readFile(root_ + "b.txt"), "bee");
  EXPECT_EQ(serviceTree().at("/report.txt"), MD5String("the report"));
  EXPECT_EQ(serviceTree().at("/b.txt"), MD5String("bee"));

  fs::rename(root_ + "B.txt", root_ + "c.txt");
  ASSERT_TRUE(settle(200));
  EXPECT_EQ(serviceTree().at("/c.txt"), MD5String("the report"));
  EXPECT_EQ(serviceTree().count("/report.txt/"), 1u);
  expectTreesAgree();
}

// A new folder whose creation the service refuses for good (e: -500): its
// first refusal writes one error line that names the folder and what the
// service answered; its later tries stay information lines; the tooltip
// shows the code's text. Once the service takes it, it syncs.
TEST_F(FailingItems, TheFirstRefusalOfAnItemNamesItOnceInTheLog) {
  start();
  ASSERT_TRUE(settle());
  const std::string creation = "\"name\":\"turned-down\"";
  movari::local::Fault refuse;
  refuse.command = "10";
  refuse.bodyContains = creation;
  refuse.headers = {{"e", "-500"}};
  refuse.times = -1;
  service_->addFault(refuse);
  fs::create_directory(root_ + "turned-down");
  writeFile(root_ + "fine.txt", "taken");
  ASSERT_TRUE(stepUntil([&] { return requestsFor("10", creation) >= 3; }));
  EXPECT_TRUE(onBothSides("/fine.txt", "taken"));

  std::ifstream log(logger_->logFilePath());
  std::string line;
  std::vector<std::string> named;
  while (std::getline(log, line)) {
    if (line.find("turned-down") != std::string::npos &&
        line.find("[lvl=3]") != std::string::npos) {
      named.push_back(line);
    }
  }
  ASSERT_EQ(named.size(), 1u) << "one error line names the refused folder";
  EXPECT_NE(named[0].find("e = -500"), std::string::npos) << named[0];
  EXPECT_EQ(logger_->errorTooltip(),
            std::optional<std::string>(MovariAPIClient::getErrorDescription(kQVHeaderError500)));

  service_->clearFaults();
  ASSERT_TRUE(settle());
  EXPECT_EQ(serviceTree().count("/turned-down/"), 1u);
  expectTreesAgree();
}

}  // namespace
}  // namespace vx::testing
