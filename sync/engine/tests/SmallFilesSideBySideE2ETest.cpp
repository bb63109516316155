// The whole engine end to end with several small files in flight (see
// EngineWorld2E.h): the service holds the first small transfer open until
// the others have finished, which only happens when they overlap (run one
// at a time, the held transfer would block the rest until the hold gives
// up); and the order the engine relies on still holds around them.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/base/FileDigest.h"
#include "sdk/tests/FileCallsFixture.h"
#include "sync/engine/tests/EngineWorld2E.h"

namespace vx::testing {
namespace {

constexpr int kFiles = 6;

class SmallFilesSideBySide : public EngineE2E {
 protected:
  // Holds the first request of `command` on the service until `othersDone`
  // holds (checked every 20 ms, 60 s at most, so a loaded machine still
  // gets the others through); `overlapped_` tells whether it did before
  // the hold gave up.
  void holdFirst(const std::string& command, std::function<bool()> othersDone) {
    holdOnce(command, "", [this, othersDone] {
      held_ = true;
      auto until = std::chrono::steady_clock::now() + 60s;
      while (std::chrono::steady_clock::now() < until) {
        if (othersDone()) {
          overlapped_ = true;
          return;
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  size_t countNamed(const std::map<std::string, std::string>& tree, const std::string& prefix) {
    size_t n = 0;
    for (const auto& [path, md5] : tree) n += path.rfind(prefix, 0) == 0 && !md5.empty();
    return n;
  }

  // Once the engine is idle, makes the kFiles small files with `make(i)`;
  // they travel with requests of `command`, and `arrived` counts those on
  // the other side. The first request is held until all but one arrived:
  // the held one must have overlapped the others, and the trees agree.
  void expectSmallTransfersOverlap(const std::string& command, const std::function<void(int)>& make,
                                   const std::function<size_t()>& arrived, const char* what) {
    start();
    ASSERT_TRUE(settle());
    holdFirst(command, [arrived] { return arrived() >= kFiles - 1; });
    for (int i = 0; i < kFiles; ++i) make(i);
    ASSERT_TRUE(runUntil([&] { return arrived() == kFiles; }, 120s));
    EXPECT_TRUE(held_.load());
    EXPECT_TRUE(overlapped_.load()) << "the other small " << what << " waited for the held one";
    ASSERT_TRUE(settle());
    expectTreesAgree();
  }

  // Six small new files go up while every upload request is dropped: each
  // reports, the engine shows the network state and stops. Returns their
  // MD5s by service path; the service answers again afterwards.
  std::map<std::string, std::string> loseTheNetworkUnderSixUploads() {
    start();
    EXPECT_TRUE(settle());
    hub_.clear();
    addDelay("300", 0, -1, /*drop=*/true);
    std::map<std::string, std::string> md5s;
    for (int i = 0; i < kFiles; ++i) {
      const std::string content = randomBytes(3000 + i, 500 + i);
      writeFile(root_ + "net" + std::to_string(i) + ".txt", content);
      md5s["/net" + std::to_string(i) + ".txt"] = MD5String(content);
    }
    EXPECT_TRUE(runUntil([&] { return hub_.count("network-lost") >= 1; }));
    EXPECT_EQ(countNamed(serviceTree(), "/net"), 0u);
    service_->clearFaults();
    return md5s;
  }
  // After a start-up: every file goes up, nothing stops the engine again
  // and the trees agree.
  void expectAllUpAfterTheStartUp(const std::map<std::string, std::string>& md5s) {
    const size_t lostBefore = hub_.count("network-lost");
    ASSERT_TRUE(runUntil([&] { return countNamed(serviceTree(), "/net") == kFiles; }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(hub_.count("network-lost"), lostBefore);
    auto tree = serviceTree();
    for (const auto& [path, md5] : md5s) EXPECT_EQ(tree[path], md5) << path;
    expectTreesAgree();
  }

  std::atomic<bool> held_{false};
  std::atomic<bool> overlapped_{false};
};

// Six small new files: while the service holds the first chunk it receives,
// the other five are sent and committed.
TEST_F(SmallFilesSideBySide, SmallUploadsOverlap) {
  // Arrived: committed on the service.
  expectSmallTransfersOverlap(
      "300",
      [this](int i) {
        writeFile(root_ + "up" + std::to_string(i) + ".txt", randomBytes(4096 + i, 100 + i));
      },
      [this] { return countNamed(serviceTree(), "/up"); }, "uploads");
}

// Six small files another device put on the service: while the service
// holds the first chunk asked for, the other five arrive in the root.
TEST_F(SmallFilesSideBySide, SmallDownloadsOverlap) {
  expectSmallTransfersOverlap(
      "1200",
      [this](int i) {
        service_->putFileAt(uid_, "/down" + std::to_string(i) + ".txt",
                            randomBytes(4096 + i, 200 + i));
      },
      [this] { return countNamed(local(), "/down"); }, "downloads");
}

// The network goes away while six small uploads are on the way: every one
// of them reports, the engine shows the network state and stops; once the
// service answers again and the engine starts, every file goes up and the
// trees agree.
TEST_F(SmallFilesSideBySide, NetworkLossWithSeveralInFlightThenRestart) {
  const auto md5s = loseTheNetworkUnderSixUploads();
  ASSERT_FALSE(HasFailure());
  manager().startupModules();  // what the hub does once the service answers
  expectAllUpAfterTheStartUp(md5s);
}

// The stop for the lost network stays recorded until the next start-up, and
// a check hands it back to the state machine. When the hub's start-up lands
// on the manager's queue right behind such a check, the code that check
// hands back belongs to the engine before the start-up and must not stop
// the new one.
TEST_F(SmallFilesSideBySide, AStartUpRightBehindACheckHandingBackTheNetworkStopIsNotStoppedByIt) {
  const auto md5s = loseTheNetworkUnderSixUploads();
  ASSERT_FALSE(HasFailure());
  manager().runOnQueue([&] {
    manager().checkDeltaDiff();  // queued: hands back the recorded stop
    std::thread([&] { manager().startupModules(); }).join();  // queued behind it
  });
  expectAllUpAfterTheStartUp(md5s);
}

// One check's batch holds a new folder with small files in it, a file moved
// out of a folder that is then deleted, and small files beside them. The
// folder is made on the service before any of its files is announced, the
// moved file keeps its identity (the deletion did not overtake the move),
// and the trees agree.
TEST_F(SmallFilesSideBySide, FolderBeforeItsFilesAndMoveBeforeTheDeletionItPairsWith) {
  writeFile(root_ + "old/a.txt", randomBytes(3000, 1));
  fs::create_directories(root_ + "keep");
  start();
  ASSERT_TRUE(settle());
  const int64_t movedID = service_->fileIDAt(uid_, "/old/a.txt");
  ASSERT_GT(movedID, 0);

  // Slow small uploads widen every window in which order could break.
  addDelay("300", 150, -1);
  const size_t logFrom = service_->requests().size();
  fs::rename(root_ + "old/a.txt", root_ + "keep/a.txt");
  fs::remove_all(root_ + "old");
  for (int i = 0; i < kFiles; ++i) {
    writeFile(root_ + "fresh/f" + std::to_string(i) + ".txt", randomBytes(2000 + i, 300 + i));
    writeFile(root_ + "top" + std::to_string(i) + ".txt", randomBytes(1000 + i, 400 + i));
  }
  ASSERT_TRUE(runUntil([&] {
    auto tree = serviceTree();
    return countNamed(tree, "/fresh/f") == kFiles && countNamed(tree, "/top") == kFiles &&
           tree.count("/old/") == 0;
  }));
  service_->clearFaults();
  ASSERT_TRUE(settle());
  expectTreesAgree();
  EXPECT_EQ(service_->fileIDAt(uid_, "/keep/a.txt"), movedID) << "the moved file was re-sent";

  // On the service, in the order the requests came: the folder was made
  // and the file moved out before the old folder was deleted, and all of
  // that before the first small file was announced.
  auto log = service_->requests();
  auto first = [&](const std::string& command, const std::vector<std::string>& texts) {
    for (size_t i = logFrom; i < log.size(); ++i) {
      if (log[i].command() != command) continue;
      const std::string c = log[i].form.count("c") ? log[i].form.at("c") : std::string();
      bool all = true;
      for (const auto& t : texts) all = all && c.find(t) != std::string::npos;
      if (all) return i;
    }
    return log.size();
  };
  const size_t made = first("10", {"\"name\":\"fresh\"", "\"operation\":1"});
  const size_t moved = first("700", {"\"id\":" + std::to_string(movedID) + ",", "\"operation\":1"});
  const size_t deleted = first("10", {"\"operation\":4"});
  const size_t announced = first("100", {});
  ASSERT_LT(announced, log.size());
  EXPECT_LT(made, announced);
  EXPECT_LT(moved, deleted);
  EXPECT_LT(deleted, announced);
}

}  // namespace
}  // namespace vx::testing
