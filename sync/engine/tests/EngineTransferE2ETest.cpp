// The whole engine end to end around transfers (see EngineWorld2E.h): a
// pause while six chunk requests are on the way, network failures of chunk
// requests, and a full account.
#include <atomic>

#include "foundation/base/FileDigest.h"
#include "foundation/base/StringFormat.h"
#include "sdk/tests/FileCallsFixture.h"
#include "sync/engine/tests/EngineWorld2E.h"
#include "sync/engine/tests/HarnessChild.h"
#include "sync/tasks/UpTaskTexts.h"

namespace vx::testing {
namespace {

class EngineTransfers : public EngineE2E {
 protected:
  size_t requestsOf(const std::string& command) {
    size_t n = 0;
    for (const auto& r : service_->requests()) n += r.command() == command;
    return n;
  }
  std::set<int64_t> doneChunks() {
    std::set<int64_t> out;
    for (const auto& r : queryStore<int64_t>(
             base_ + "/store.db",
             "select p.chunk_id from nd_files_parts p join nd_files f on p.file_id = f.file_id "
             "where f.status = 1 and p.status = 0"))
      out.insert(r[0]);
    return out;
  }
  std::vector<int64_t> chunkSendsFrom(size_t from) {
    std::vector<int64_t> out;
    auto log = service_->requests();
    for (size_t i = from; i < log.size(); ++i) {
      if (log[i].command() != "300" || !log[i].form.count("c")) continue;
      auto j = nlohmann::json::parse(log[i].form.at("c"), nullptr, false);
      if (j.is_discarded()) continue;
      for (const auto& f : j.value("files", nlohmann::json::array()))
        for (const auto& c : f.value("chunks", nlohmann::json::array()))
          out.push_back(c.value("id", int64_t{0}));
    }
    return out;
  }
};

// Pause while six chunk requests are on the way: the paused callback runs
// once (one stop report, however many requests were cancelled), nothing
// moves while paused, and the resume sends only the chunks not yet done.
TEST_F(EngineTransfers, PauseDuringASixChunkTransferAndResume) {
  start();
  ASSERT_TRUE(settle());
  const std::string content = randomBytes(7 * kChunkLength + 100, 5);
  // The first chunk goes through, the next six hang on the service.
  addDelay("300", 0, 1);
  addDelay("300", 1500, -1);
  writeFile(root_ + "big.bin", content);
  ASSERT_TRUE(runUntil([&] { return requestsOf("300") >= 7 && !doneChunks().empty(); }));
  std::atomic<int> paused{0};
  manager().pause([&] { ++paused; });
  ASSERT_TRUE(runUntil([&] { return paused.load() >= 1; }, 20s));
  // Taken once paused: a test stalled by a loaded machine may have let more
  // chunks through before the pause.
  const std::set<int64_t> done = doneChunks();
  EXPECT_LT(done.size(), 8u);
  // Let the hanging requests end on the service: no second stop report.
  const size_t logAtPause = service_->requests().size();
  auto until = std::chrono::steady_clock::now() + 2500ms;
  while (std::chrono::steady_clock::now() < until) {
    breathe(50ms);
    clock_.advance(1s);
  }
  EXPECT_EQ(paused.load(), 1);
  EXPECT_TRUE(manager().isPaused());
  EXPECT_TRUE(chunkSendsFrom(logAtPause).empty()) << "chunks sent while paused";
  EXPECT_EQ(serviceTree().count("/big.bin"), 0u);

  service_->clearFaults();
  const size_t logAtResume = service_->requests().size();
  std::atomic<int> resumed{0};
  manager().resume([&] { ++resumed; });
  ASSERT_TRUE(runUntil([&] { return serviceTree()["/big.bin"] == MD5String(content); }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(resumed.load(), 1);
  auto again = chunkSendsFrom(logAtResume);
  EXPECT_EQ(again.size(), 8u - done.size());
  for (int64_t id : again) EXPECT_FALSE(done.count(id)) << "chunk " << id << " sent again";
  expectTreesAgree();
}

// A chunk request that gets no answer is sent again at once, twelve times;
// the thirteenth failure ends the transfer with the network state. Once the
// engine is started again the file goes up.
TEST_F(EngineTransfers, TwelveChunkFailuresAreRetriedTheThirteenthIsTheNetworkState) {
  for (int failures : {12, 13}) {
    SCOPED_TRACE(std::to_string(failures) + " failures");
    const std::string name = "f" + std::to_string(failures) + ".bin";
    const std::string content = randomBytes(100000, static_cast<uint64_t>(failures));
    if (!engine_) {
      start();
      ASSERT_TRUE(settle());
    }
    hub_.clear();
    const size_t before = requestsOf("300");
    addDelay("300", 0, failures, /*drop=*/true);
    writeFile(root_ + name, content);
    if (failures == 12) {
      ASSERT_TRUE(runUntil([&] { return serviceTree()[("/" + name)] == MD5String(content); }));
      ASSERT_TRUE(settle());
      EXPECT_EQ(requestsOf("300") - before, 13u);
      EXPECT_EQ(hub_.count("network-lost"), 0u);
    } else {
      ASSERT_TRUE(runUntil([&] { return hub_.count("network-lost") == 1; }));
      EXPECT_EQ(requestsOf("300") - before, 13u);
      EXPECT_EQ(serviceTree().count("/" + name), 0u);
      service_->clearFaults();
      manager().startupModules();  // what the hub does once the service answers
      ASSERT_TRUE(runUntil([&] { return serviceTree()[("/" + name)] == MD5String(content); }));
      ASSERT_TRUE(settle());
    }
  }
  expectTreesAgree();
}

// A full account parks the upload with its text in the warning slot of the
// tooltip; once there is room the parked retry uploads it.
TEST_F(EngineTransfers, FullAccountParksTheUploadWithItsText) {
  ASSERT_TRUE(service_->setQuota(uid_, 0, 50));  // KB
  start();
  ASSERT_TRUE(settle());
  writeFile(root_ + "large.bin", randomBytes(200000, 9));
  const std::string text = stringWithFormat(kOutOfQuota, std::string("large.bin"));
  ASSERT_TRUE(runUntil([&] {
    return logger_->waringTooltip().value_or("").find(text) != std::string::npos;
  })) << logger_->waringTooltip().value_or("(none)");
  EXPECT_EQ(serviceTree().count("/large.bin"), 0u);
  ASSERT_TRUE(service_->setQuota(uid_, 0, 10 * 1024 * 1024));
  ASSERT_TRUE(runUntil([&] { return serviceTree().count("/large.bin") == 1; }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(logger_->waringTooltip().value_or("").find(text), std::string::npos);
  expectTreesAgree();
}

}  // namespace
}  // namespace vx::testing
