// The process-wide bandwidth limit over real HTTP: six chunk fetches at once
// share one limit, and lifting it lets them run free.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "sdk/HttpBandwidthLimit.h"
#include "sdk/tests/ServiceFixture.h"

namespace vx::testing {
namespace {

class BandwidthLimitTest : public ServiceFixture {
 protected:
  void TearDown() override {
    HttpBandwidthLimit::lift();
    ServiceFixture::TearDown();
  }

  // Fetches the one chunk of each file at once; returns the seconds taken
  // and the bytes moved.
  double fetchAll(const std::vector<int64_t>& files, int64_t space, int64_t& bytes) {
    std::vector<ChunkStatus> chunks;
    for (int64_t id : files) {
      QVFileInfo info;
      EXPECT_EQ(client_->getFileInfoByIDSync(space, id, info), kQVSuccess);
      auto list = std::make_shared<std::vector<ChunkStatus>>();
      std::atomic<int> code{1};
      client_->getFileChunksInfo(space, id, info.fileVersion, list, [&](QVResult c) { code = c; });
      EXPECT_TRUE(pumpUntil([&] { return code != 1; }));
      EXPECT_EQ(code, kQVSuccess);
      EXPECT_EQ(list->size(), 1u);
      if (!list->empty()) chunks.push_back(list->front());
    }
    std::atomic<int> done{0}, failed{0};
    bytes = 0;
    std::vector<std::shared_ptr<std::string>> bodies;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < chunks.size(); ++i) {
      auto body = std::make_shared<std::string>();
      bodies.push_back(body);
      bytes += chunks[i].length;
      client_->recvChunk(space, files[i], chunks[i], body, {}, [&](QVResult c) {
        failed += c != kQVSuccess;
        ++done;
      });
    }
    EXPECT_TRUE(pumpUntil([&] { return done == static_cast<int>(chunks.size()); }));
    EXPECT_EQ(failed, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

TEST_F(BandwidthLimitTest, SixParallelChunksShareOneLimitUntilItIsLifted) {
  const int64_t space = signIn();
  std::vector<int64_t> files;
  for (int i = 0; i < 6; ++i) {
    std::string content(1 << 20, static_cast<char>('a' + i));
    content[7] = static_cast<char>(i);
    files.push_back(service_->putFileAt(space, "/f" + std::to_string(i) + ".bin", content));
    ASSERT_GT(files.back(), 0);
  }
  constexpr int64_t kLimit = 3 << 20;  // 3 MiB/s for 6 MiB: about two seconds
  HttpBandwidthLimit::set(kLimit);
  EXPECT_EQ(HttpBandwidthLimit::current(), kLimit);
  int64_t bytes = 0;
  const double limited = fetchAll(files, space, bytes);
  const double rate = static_cast<double>(bytes) / limited;
  // Six transfers together, not six times the limit; the loose lower bound
  // only guards against a stall.
  EXPECT_LT(rate, kLimit * 1.15) << limited << " s";
  EXPECT_GT(rate, kLimit * 0.5) << limited << " s";

  HttpBandwidthLimit::set(0);
  EXPECT_EQ(HttpBandwidthLimit::current(), 0);
  const double free = fetchAll(files, space, bytes);
  EXPECT_LT(free, limited);
}

}  // namespace
}  // namespace vx::testing
