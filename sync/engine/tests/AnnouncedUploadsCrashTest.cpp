// The engine test program killed with SIGKILL while the service holds the
// first chunks of new files it has just announced, against a service that
// hands out a new file identifier for every announcement of a name (as the
// real one may). The restart goes on with the versions announced before the
// kill instead of announcing the files again, so once everything is
// synchronised the service holds no version that was announced and never
// committed.
#include <nlohmann/json.hpp>

#include "foundation/base/FileDigest.h"
#include "sync/engine/tests/CrashWorld.h"
#include "sync/tasks/DeltaTransfer.h"

namespace vx::testing {
namespace {

class FreshIdentifierCrashWorld : public CrashWorld {
 protected:
  void configureService(movari::local::ServiceOptions& options) override {
    options.newFileIDPerAnnouncement = true;
  }

  // The files named by the chunk sends (command 300) logged from `from` on;
  // a held send is logged as soon as it arrived.
  std::set<int64_t> filesSendingChunks(size_t from) {
    std::set<int64_t> out;
    auto log = service_->requests();
    for (size_t i = from; i < log.size(); ++i) {
      if (log[i].command() != "300" || !log[i].form.count("c")) continue;
      auto j = nlohmann::json::parse(log[i].form.at("c"), nullptr, false);
      if (j.is_discarded()) continue;
      for (const auto& f : j.value("files", nlohmann::json::array()))
        out.insert(f.value("id", int64_t{0}));
    }
    return out;
  }

  // Starts the program with every chunk send held (and never handled) and
  // kills it once each file the service holds announced has its first
  // chunks on the way; `files` is the number of files expected to be
  // announced in this run.
  void killWhileFirstChunksAreHeld(int files) {
    movari::local::Fault send;
    send.command = "300";
    holdAllBut(send, 0);
    const size_t logBefore = service_->requests().size();
    const std::set<int64_t> pendingBefore = pendingFiles();
    startHarness();
    ASSERT_TRUE(poll([&] {
      std::set<int64_t> announced;
      for (int64_t id : pendingFiles())
        if (!pendingBefore.count(id)) announced.insert(id);
      return static_cast<int>(announced.size()) == files &&
             filesSendingChunks(logBefore) == announced;
    })) << requestLines(logBefore);
    harness_->kill9();
    service_->clearFaults();
    (void)quietLogSize();
  }

  std::set<int64_t> pendingFiles() {
    std::set<int64_t> out;
    for (const auto& [file, version] : service_->pendingVersions(uid_)) out.insert(file);
    return out;
  }
};

TEST_F(FreshIdentifierCrashWorld,
       KilledWhileTheFirstChunksOfAnnouncedFilesAreHeldNothingStaysPending) {
  struct Case {
    const char* what;
    int files;
    size_t bytes;
  };
  const Case cases[] = {
      {"small files sent side by side", 6, 3000},
      {"a file of several chunks", 1, static_cast<size_t>(2 * kChunkSize + 5000)},
  };
  std::map<std::string, std::string> expected;
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < c.files; ++i) {
      const std::string name = "/r" + std::to_string(round) + "-" + std::to_string(i) + ".bin";
      const std::string content =
          randomBytes(c.bytes + static_cast<size_t>(i), 700 + round * 10 + i);
      files.emplace_back(name, content);
      expected[name] = MD5String(content);
    }
    ++round;
    writeFiles(files);
    const size_t logBefore = service_->requests().size();
    ASSERT_NO_FATAL_FAILURE(killWhileFirstChunksAreHeld(c.files));

    startHarness();
    ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_) == expected; }))
        << requestLines(logBefore) << fileRows();
    cleanRestart();
    EXPECT_TRUE(service_->pendingVersions(uid_).empty()) << requestLines(logBefore);
    expectNoTransferLeft();
    expectTreesAgree();
  }
}

}  // namespace
}  // namespace vx::testing
