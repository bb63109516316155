// Transfers under a bandwidth limit against a service that drops a request
// whose body (or reply) goes without a byte for a while, as real servers
// do. Six chunks in flight share the limit, and every one of them has to
// keep moving; a low limit must not hold a request silent either. Each case
// ends with the bytes compared on both sides, every chunk sent (or fetched)
// exactly once, and the rate achieved close to the limit.
//
// CI runs scaled cases (a short service idle limit, files of a few MB); with
// VX_TRANSFER_SOAK=1 the cases are 6 MB and 30 MB each way at 300 KB/s
// against the usual 5 s idle limit (several minutes).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "foundation/base/FileDigest.h"
#include "sdk/HttpBandwidthLimit.h"
#include "sync/tasks/tests/TransferFixture.h"

namespace vx::testing {
namespace {

using Clock = std::chrono::steady_clock;

bool soak() {
  const char* v = std::getenv("VX_TRANSFER_SOAK");
  return v && std::string(v) == "1";
}

struct PacingCase {
  const char* name;
  int64_t limit;  // bytes per second
  int64_t size;   // file size in bytes
};

class TransferPacingTest : public TransferFixture {
 protected:
  void configureService(movari::local::ServiceOptions& options) override {
    // A short idle limit keeps the scaled cases short while they still
    // catch a request left silent.
    if (!soak()) options.ioTimeoutMs = 1500;
  }
  void TearDown() override {
    HttpBandwidthLimit::lift();
    TransferFixture::TearDown();
  }

  // Starts `step` on the task queue and waits (up to `limit`) for its code.
  template <typename Step>
  int32_t runFor(Step step, std::chrono::seconds limit) {
    Outcome out;
    queue_->async([step = std::move(step),
                   c = std::make_shared<OnceCallback<void(int32_t)>>(out.completion())]() mutable {
      step(std::move(*c));
    });
    const auto deadline = Clock::now() + limit;
    while (!out.done() && Clock::now() < deadline) {
      mainQueue_.pumpUntil([&] { return out.done(); }, std::chrono::milliseconds(20));
    }
    return out.done() ? out.code->load() : INT_MIN;
  }

  // How often the service saw each chunk request of `command`, by its
  // command text (which names the file and the chunk).
  std::map<std::string, int> chunkRequests(const std::string& command) const {
    std::map<std::string, int> seen;
    for (const auto& r : service_->requests()) {
      if (r.command() != command) continue;
      auto c = r.form.find("c");
      ++seen[c == r.form.end() ? std::string() : c->second];
    }
    return seen;
  }

  static std::chrono::seconds allowance(const PacingCase& c) {
    return std::chrono::seconds(20 + 2 * c.size / c.limit);
  }
  // Achieved rate over the limit. Above 1.1 the limit was not applied; the
  // lower bound only catches a pacer that stalls, since a loaded machine
  // (tests run in parallel under sanitizers) makes any transfer slower.
  static double rateRatio(const PacingCase& c, Clock::duration took) {
    const double seconds = std::chrono::duration<double>(took).count();
    return static_cast<double>(c.size) / seconds / static_cast<double>(c.limit);
  }
};

std::vector<PacingCase> cases() {
  if (soak()) {
    return {{"6 MB at 300 KB/s", 300 * 1024, 6 * 1024 * 1024},
            {"30 MB at 300 KB/s", 300 * 1024, 30 * 1024 * 1024}};
  }
  // Six chunks in flight, and a limit so low that one 64 KB piece would
  // outlast the service's idle limit.
  return {{"six chunks at 3 MB/s", 3 * 1024 * 1024, 6 * kChunkSize},
          {"100 KB at 32 KB/s", 32 * 1024, 100 * 1024}};
}

TEST_F(TransferPacingTest, LimitedTransfersKeepEveryRequestMovingAndSendEachChunkOnce) {
  uint32_t seed = 40;
  for (const PacingCase& c : cases()) {
    SCOPED_TRACE(c.name);
    const int64_t chunks = (c.size + kChunkSize - 1) / kChunkSize;
    const std::string content = bytesOf(c.size, ++seed);
    service_->clearRequests();

    // Up.
    QVFileInfo info = localFile("up-" + std::to_string(seed) + ".bin", content);
    ASSERT_EQ(runFor(
                  [&](auto done) {
                    DeltaTransfer::sharedTransfer().uploadNewFile(space_, info, *assistant_,
                                                                  std::move(done));
                  },
                  std::chrono::seconds(20)),
              kQVSuccess);
    onQueue(
        [&] { db_->initFileStateAndChunkInfo(space_, info, 1, assistant_->progress(), false); });
    HttpBandwidthLimit::set(c.limit);
    auto start = Clock::now();
    ASSERT_EQ(runFor(
                  [&](auto done) {
                    assistant_->initTaskAndStart(space_, info, info.fileAbsPath, kTransferNewUpload,
                                                 std::move(done));
                  },
                  allowance(c)),
              kQVSuccess);
    const double upRatio = rateRatio(c, Clock::now() - start);
    HttpBandwidthLimit::lift();
    ASSERT_EQ(commit(info), kQVSuccess);
    const std::string upPath = "/up-" + std::to_string(seed) + ".bin";
    EXPECT_EQ(service_->treeOf(space_)[upPath], MD5String(content));
    const auto sent = chunkRequests("300");
    EXPECT_EQ(static_cast<int64_t>(sent.size()), chunks);
    for (const auto& [target, n] : sent) EXPECT_EQ(n, 1) << target;
    EXPECT_LE(upRatio, 1.1) << "upload faster than the limit";
    EXPECT_GE(upRatio, 0.5) << "upload stalls under the limit";
    std::printf("%s: upload achieved / limit = %.4f\n", c.name, upRatio);

    // Down, from what the service now holds.
    service_->clearRequests();
    const std::string cache = tmp_.file("down-" + std::to_string(seed) + ".cache");
    QVFileInfo server = serverFile(upPath);
    ASSERT_EQ(runFor(
                  [&](auto done) {
                    DeltaTransfer::sharedTransfer().downloadFile(space_, server, cache, *assistant_,
                                                                 std::move(done));
                  },
                  std::chrono::seconds(20)),
              kQVSuccess);
    onQueue(
        [&] { db_->initFileStateAndChunkInfo(space_, server, 2, assistant_->progress(), false); });
    HttpBandwidthLimit::set(c.limit);
    start = Clock::now();
    ASSERT_EQ(runFor(
                  [&](auto done) {
                    assistant_->initTaskAndStart(space_, server, cache, kTransferNewDownload,
                                                 std::move(done));
                  },
                  allowance(c)),
              kQVSuccess);
    const double downRatio = rateRatio(c, Clock::now() - start);
    HttpBandwidthLimit::lift();
    EXPECT_EQ(MD5String(TempFolder::read(cache)), MD5String(content));
    const auto fetched = chunkRequests("1200");
    EXPECT_EQ(static_cast<int64_t>(fetched.size()), chunks);
    for (const auto& [target, n] : fetched) EXPECT_EQ(n, 1) << target;
    EXPECT_LE(downRatio, 1.1) << "download faster than the limit";
    EXPECT_GE(downRatio, 0.5) << "download stalls under the limit";
    std::printf("%s: download achieved / limit = %.4f\n", c.name, downRatio);
  }
}

}  // namespace
}  // namespace vx::testing
