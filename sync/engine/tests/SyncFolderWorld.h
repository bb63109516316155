// What the engine worlds that run against the in-process local service
// share (the in-process engine of EngineWorld2E.h and the engine test
// program of CrashWorld.h): a temp folder holding the root, a home folder
// and a sentinel folder outside the root, seed files written from a table,
// and the service's fault hooks as these tests use them.
//
// A subclass's SetUp calls makeFolders() once ServiceFixture::SetUp() ran;
// TearDown() removes the whole temp folder, then stops the service. Faults
// added here act on requests from the engine, whichever process sends them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sync/engine/tests/DownloadWorld.h"

namespace vx::testing {

class SyncFolderWorld : public ServiceFixture {
 protected:
  void TearDown() override {
    if (!base_.empty()) {
      std::error_code ec;
      fs::remove_all(base_, ec);
    }
    ServiceFixture::TearDown();
  }

  // Makes the temp folder from `tmpl` (a path ending in "XXXXXX") with
  // root/, home/ and outside/keep.txt holding "outside".
  void makeFolders(std::string tmpl) {
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    root_ = base_ + "/root/";
    home_ = base_ + "/home";
    fs::create_directories(root_);
    fs::create_directories(home_);
    writeFile(base_ + "/outside/keep.txt", "outside");
  }

  // Writes each file (path below the root, content) in the order given.
  void writeFiles(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, content] : files) writeFile(root_ + path, content);
  }

  // The next `times` requests of `command` (-1: all of them) wait `delayMs`
  // on the service; with `drop` their connection is then dropped unanswered.
  void addDelay(const std::string& command, int delayMs, int times, bool drop = false) {
    movari::local::Fault f;
    f.command = command;
    f.delayMs = delayMs;
    f.times = times;
    f.dropConnection = drop;
    service_->addFault(f);
  }

  // Holds the next request of `command` whose form field `c` contains
  // `bodyContains` (any request of it when empty) while `whileHeld` runs on
  // the serving thread; the service handles the request afterwards, so what
  // `whileHeld` changes lands while the engine waits for the reply.
  void holdOnce(const std::string& command, const std::string& bodyContains,
                std::function<void()> whileHeld) {
    movari::local::Fault f;
    f.command = command;
    f.bodyContains = bodyContains;
    f.times = 1;
    f.whileHeld = [whileHeld = std::move(whileHeld)](const movari::local::RecordedRequest&) {
      whileHeld();
    };
    service_->addFault(f);
  }

  std::string base_, root_, home_;
};

}  // namespace vx::testing
