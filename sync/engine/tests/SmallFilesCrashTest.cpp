// The engine test program killed with SIGKILL while several small uploads
// wait for their commits, then started again on the same store: every file
// ends on the service once with its content, no chunk the store had marked
// done is sent again, and the trees agree with no transfer left behind.
#include "foundation/base/FileDigest.h"
#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

TEST_F(CrashWorld, KilledWhileSeveralSmallUploadsWaitForTheirCommits) {
  constexpr int kFiles = 8;
  std::map<std::string, std::string> md5s;
  const size_t logBefore = service_->requests().size();
  // Every commit waits on the service long enough for the kill to land.
  addDelay("700", 60000, -1);
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "small" + std::to_string(i) + ".txt";
    const std::string content = randomBytes(4000 + i, 50 + i);
    writeFile(root_ + name, content);
    md5s["/" + name] = MD5String(content);
  }
  startHarness();
  // Several commits on the way at once: the uploads overlap.
  auto commits = [&] {
    size_t n = 0;
    auto log = service_->requests();
    for (size_t i = logBefore; i < log.size(); ++i) {
      n += log[i].command() == "700" && log[i].form.count("c") &&
           log[i].form.at("c").find("updateVersion") != std::string::npos;
    }
    return n;
  };
  ASSERT_TRUE(poll([&] { return commits() >= 3; })) << "commits seen: " << commits();
  harness_->kill9();
  const std::set<int64_t> done = transferChunks(true);
  service_->clearFaults();
  const size_t logAtKill = quietLogSize();

  startHarness();
  ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_) == md5s; }));
  for (int64_t id : chunkRequests("300", logAtKill))
    EXPECT_FALSE(done.count(id)) << "chunk " << id << " was done and sent again";
  cleanRestart();
  expectNoTransferLeft();
  expectTreesAgree();
}

}  // namespace
}  // namespace vx::testing
