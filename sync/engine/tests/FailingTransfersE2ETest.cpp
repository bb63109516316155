// The whole engine end to end on its manual clock (see EngineWorld2E.h)
// against a service that keeps refusing one file's chunks: the transfer
// tries a chunk again after a pause only a few times, and then waits as
// every failing item does, so the other files sync both ways meanwhile and
// the status says that something waits. A chunk tried again is read again
// only from the file the transfer was planned for: rewritten meanwhile, the
// file is announced afresh with its new content.
#include <fcntl.h>
#include <unistd.h>

#include "sdk/MovariAPIClient.h"
#include "sync/engine/tests/FailingItemsWorld.h"
#include "sync/tasks/TransferAssistant.h"

namespace vx::testing {
namespace {

movari::local::Fault chunkRefusal(const std::string& command, const std::string& selector,
                                  const std::string& code, int times) {
  movari::local::Fault f;
  f.command = command;
  f.bodyContains = selector;
  f.headers = {{"e", code}};
  f.times = times;
  return f;
}

class FailingTransfers : public FailingItemsWorld {
 protected:
  // One engine second: the clock moves, then real work goes on until the
  // processor is idle again or a moment has passed (a transfer waiting for
  // its pause keeps the processor busy; the next second ends the pause).
  void tick() {
    clock_.advance(1s);
    breathe();
    for (int i = 0; i < 25 && !processorIdle(); ++i) breathe(20ms);
  }
  bool tickUntil(const std::function<bool()>& done, int maxSeconds) {
    for (int i = 0; i < maxSeconds; ++i) {
      if (done()) return true;
      tick();
    }
    return done();
  }
  // The requests of `command` whose `c` holds `text` that have been answered.
  size_t answered(const std::string& command, const std::string& text) {
    size_t n = 0;
    for (const auto& r : service_->requests()) {
      if (r.command() != command || r.status == 0) continue;
      auto c = r.form.find("c");
      n += c != r.form.end() && c->second.find(text) != std::string::npos;
    }
    return n;
  }
  // Writes `content` over the file's bytes in place: same inode, same size.
  static void rewriteInPlace(const std::string& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0),
              static_cast<ssize_t>(content.size()));
    ::close(fd);
  }
};

// A new file's only chunk is refused once (-120); while its second try
// waits, the user rewrites the file in place with as many bytes. The second
// try finds the file changed: the transfer ends, the file is announced
// again with what it holds now, and that content arrives, with one send for
// each content instead of a send every two seconds for good.
TEST_F(FailingTransfers, AFileRewrittenWhileItsChunkWaitsIsAnnouncedAgainWithTheNewContent) {
  start();
  ASSERT_TRUE(settle());
  constexpr size_t kSize = 1500000;
  const std::string sendOf = "\"size\":" + std::to_string(kSize) + "}";
  const std::string first = randomBytes(kSize, 31);
  const std::string second = randomBytes(kSize, 32);
  service_->addFault(chunkRefusal("300", sendOf, "-120", 1));
  service_->clearRequests();
  writeFile(root_ + "rewritten.bin", first);
  ASSERT_TRUE(tickUntil([&] { return answered("300", sendOf) >= 1; }, 60))
      << "the first content was never sent";
  // The refusal is in; the next try comes two engine seconds later.
  ASSERT_NO_FATAL_FAILURE(rewriteInPlace(root_ + "rewritten.bin", second));

  const bool arrived = tickUntil([&] { return onBothSides("/rewritten.bin", second); }, 90);
  const size_t sends = requestsFor("300", sendOf);
  std::printf("%zu sends of the file until its newest content was on both sides\n", sends);
  EXPECT_TRUE(arrived) << "the newest content never arrived";
  // The refused send and the one of the content announced again.
  EXPECT_LE(sends, 3u);
  ASSERT_TRUE(settle());
  expectTreesAgree();
  EXPECT_TRUE(service_->pendingVersions(uid_).empty())
      << service_->pendingVersions(uid_).size() << " announced version(s) left pending";
}

// The service answers -130 to every chunk send (or read) of one file for a
// minute of the engine's time. The transfer tries each chunk a few times,
// then the file waits as a failing item; a file written on each side
// meanwhile syncs within the minute, the status never says that all is
// synchronised, and the failing file goes through once the service takes
// its chunks again.
struct StuckStory {
  const char* name;
  bool download;
};

void PrintTo(const StuckStory& story, std::ostream* os) { *os << story.name; }

class StuckTransfer : public FailingTransfers, public ::testing::WithParamInterface<StuckStory> {};

TEST_P(StuckTransfer, OtherFilesSyncBothWaysAndTheChunkIsTriedABoundedNumberOfTimes) {
  const bool download = GetParam().download;
  start();
  ASSERT_TRUE(settle());
  // Three chunks: the transfer runs alone, nothing beside it.
  const std::string stuck = randomBytes(5000000, 41);
  std::string selector;
  service_->clearRequests();
  if (download) {
    const int64_t id = service_->putFileAt(uid_, "/stuck.bin", stuck);
    ASSERT_GT(id, 0);
    selector = "\"id\":" + std::to_string(id) + "}]}";
    service_->addFault(chunkRefusal("1200", selector, "-130", -1));
  } else {
    selector = "\"size\":" + std::to_string(5000000 - 2 * 2097143) + "}";
    service_->addFault(chunkRefusal("300", selector, "-130", -1));
    writeFile(root_ + "stuck.bin", stuck);
  }
  const std::string command = download ? "1200" : "300";
  ASSERT_TRUE(tickUntil([&] { return answered(command, selector) >= 1; }, 60))
      << "the failing chunk was never asked for";

  writeFile(root_ + "other-up.txt", "written here");
  ASSERT_GT(service_->putFileAt(uid_, "/other-down.txt", "written elsewhere"), 0);
  constexpr int kFaultSeconds = 60;
  int othersAt = -1;
  size_t finishes = 0;
  for (int second = 0; second < kFaultSeconds; ++second) {
    const size_t before = hub_.count("finish");
    tick();
    finishes += hub_.count("finish") - before;
    if (othersAt < 0 && onBothSides("/other-up.txt", "written here") &&
        onBothSides("/other-down.txt", "written elsewhere")) {
      othersAt = second;
    }
  }
  const size_t tries = requestsFor(command, selector);
  std::printf("in %d s: the failing chunk asked for %zu times; the others synced after %d s\n",
              kFaultSeconds, tries, othersAt);
  EXPECT_GE(othersAt, 0) << "the failing transfer held up the other files";
  // A few tries of the transfer, and the item's own waits between them:
  // each try asks for every refused chunk (the last one of the upload, all
  // three of the download) at most kMaxBadChunkBodies times.
  const size_t refusedChunks = download ? 3 : 1;
  EXPECT_LE(tries, 3u * refusedChunks * TransferAssistant::kMaxBadChunkBodies);
  EXPECT_EQ(finishes, 0u) << "reported as all synchronised while a transfer fails";
  EXPECT_EQ(logger_->errorTooltip(),
            std::optional<std::string>(MovariAPIClient::getErrorDescription(kQVHeaderError130)));
  EXPECT_FALSE(onBothSides("/stuck.bin", stuck));

  service_->clearFaults();
  const bool arrived = tickUntil([&] { return onBothSides("/stuck.bin", stuck); }, 150);
  EXPECT_TRUE(arrived) << "the file did not arrive after the fault";
  ASSERT_TRUE(settle());
  expectTreesAgree();
  EXPECT_TRUE(service_->pendingVersions(uid_).empty());
}

INSTANTIATE_TEST_SUITE_P(Stories, StuckTransfer,
                         ::testing::Values(StuckStory{"Send", false}, StuckStory{"Read", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vx::testing
