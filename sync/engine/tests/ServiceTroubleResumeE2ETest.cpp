// The whole engine end to end (see EngineWorld2E.h) against a service that
// answers some chunk requests with HTTP 500 in the middle of a transfer:
// the transfer keeps what it moved and goes on with the chunks still to
// move, in both directions, for new and for changed files; an upload keeps
// the version it announced (no drop, no second announcement).
//
// VX_RESUME_FULL_SIZE=1 runs the every-40th-request story with 90 MB files;
// the default halves both, 40 MB files and every 20th request, so each
// transfer still meets a failure late in its run.
#include <cstdlib>

#include "foundation/base/FileDigest.h"
#include "sdk/tests/FileCallsFixture.h"
#include "sync/engine/tests/EngineWorld2E.h"

namespace vx::testing {
namespace {

constexpr const char* kChunkRead = "1200";
constexpr const char* kChunkSend = "300";

class ServiceTroubleResume : public EngineE2E {
 protected:
  void configureService(movari::local::ServiceOptions& options) override {
    options.requestLogCapacity = 20000;
  }
  size_t requestsOf(const std::string& command) {
    size_t n = 0;
    for (const auto& r : service_->requests()) n += r.command() == command;
    return n;
  }
  // Answers chunk requests of `command` with 500: the first after `skip`
  // let through, then each `every`-th one (0: that one only).
  void failChunkRequests(const std::string& command, int skip, int every) {
    movari::local::Fault f;
    f.command = command;
    f.status = 500;
    f.skip = skip;
    f.every = every;
    f.times = every > 0 ? -1 : 1;
    service_->addFault(f);
  }
  bool onBothSides(const std::string& path, const std::string& content) {
    auto tree = serviceTree();
    auto it = tree.find(path);
    return it != tree.end() && it->second == MD5String(content) &&
           readFile(root_ + path.substr(1)) == content;
  }
  static size_t chunksOf(size_t bytes) {
    return (bytes + static_cast<size_t>(kChunkLength) - 1) / static_cast<size_t>(kChunkLength);
  }
};

// One 500 in the middle of each kind of transfer: the transfer goes on from
// the chunk that failed. A download reads each chunk once plus the failed
// read; an upload sends each chunk once plus the failed send, keeps its
// announcement (no drop, 710) and announces once (100 for a new file, 500
// for a new version).
TEST_F(ServiceTroubleResume, OneServerErrorMidTransferCostsOneChunkRequest) {
  struct Case {
    const char* what;
    bool download;
    bool changed;  // a new version of a synchronised file
    size_t bytes;
    int failedRequest;  // 1-based chunk request answered 500
  };
  const std::vector<Case> cases = {
      {"new download", true, false, 40u << 20, 13},
      {"new upload", false, false, 12u << 20, 4},
      {"changed download", true, true, 12u << 20, 4},
      {"changed upload", false, true, 12u << 20, 4},
  };
  start();
  ASSERT_TRUE(settle());
  uint64_t seed = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = std::string("/") + (c.download ? "down" : "up") +
                             (c.changed ? "-changed" : "-new") + ".bin";
    if (c.changed) {
      const std::string first = randomBytes(c.bytes, ++seed);
      ASSERT_GT(service_->putFileAt(uid_, path, first), 0);
      ASSERT_TRUE(stepUntil([&] { return onBothSides(path, first); }));
      ASSERT_TRUE(settle());
    }
    const std::string content = randomBytes(c.bytes, ++seed);
    const char* command = c.download ? kChunkRead : kChunkSend;
    failChunkRequests(command, c.failedRequest - 1, 0);
    service_->clearRequests();
    if (c.download) {
      ASSERT_GT(service_->putFileAt(uid_, path, content), 0);
    } else {
      writeFile(root_ + path.substr(1), content);
    }
    ASSERT_TRUE(stepUntil([&] { return onBothSides(path, content); }, 120));
    ASSERT_TRUE(settle());
    const size_t chunks = chunksOf(c.bytes);
    const size_t requests = requestsOf(command);
    std::printf("%s: %zu chunks, %zu chunk requests\n", c.what, chunks, requests);
    EXPECT_LE(requests, chunks + 1);
    if (!c.download) {
      EXPECT_EQ(requestsOf("710"), 0u) << "the announced version was dropped";
      EXPECT_EQ(requestsOf(c.changed ? "500" : "100"), 1u) << "announced again";
    }
    service_->clearFaults();
  }
  expectTreesAgree();
}

// A service that answers every 40th (20th) chunk request with 500: a download and
// an upload each arrive with about one request per chunk, not one restart
// from the first chunk per failure (which never arrives at all once a file
// has 40 chunks or more).
TEST_F(ServiceTroubleResume, EveryFortiethChunkRequestFailingCostsLittle) {
  const char* full = std::getenv("VX_RESUME_FULL_SIZE");
  const bool fullSize = full && *full == '1';
  const size_t bytes = (fullSize ? 90u : 40u) << 20;
  const int every = fullSize ? 40 : 20;
  start();
  ASSERT_TRUE(settle());
  const std::string down = randomBytes(bytes, 41);
  const std::string up = randomBytes(bytes, 42);
  for (const bool download : {true, false}) {
    SCOPED_TRACE(download ? "download" : "upload");
    const char* command = download ? kChunkRead : kChunkSend;
    service_->clearRequests();
    failChunkRequests(command, 0, every);
    const std::string path = download ? "/down.bin" : "/up.bin";
    const std::string& content = download ? down : up;
    if (download) {
      ASSERT_GT(service_->putFileAt(uid_, path, content), 0);
    } else {
      writeFile(root_ + path.substr(1), content);
    }
    ASSERT_TRUE(stepUntil([&] { return onBothSides(path, content); }, 240));
    const size_t chunks = chunksOf(bytes);
    const size_t requests = requestsOf(command);
    std::printf("%s of %zu chunks: %zu chunk requests\n", download ? "download" : "upload", chunks,
                requests);
    EXPECT_LE(requests * 10, chunks * 12 + 10);
    service_->clearFaults();
    ASSERT_TRUE(settle());
  }
  expectTreesAgree();
}

}  // namespace
}  // namespace vx::testing
