// A SyncHub that writes down every call instead of showing anything: for the
// engine's tests and the engine test program, which print or inspect the
// calls. Thread-safe; refreshAccessToken() answers with a code the test sets.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sync/tasks/SyncHub.h"

namespace vx {

class RecordingSyncHub : public SyncHub {
 public:
  // Called with each recorded line, outside the lock (may be empty).
  std::function<void(const std::string&)> onLine;
  // What refreshAccessToken() runs (it records the call first); when empty
  // the call answers `refreshResult`.
  std::function<int32_t()> onRefresh;
  int32_t refreshResult = 0;

  void startSyncing() override { record("start"); }
  void finishSyncing() override { record("finish"); }
  void partialSyncing() override { record("partial"); }
  int32_t refreshAccessToken() override {
    record("refresh");
    return onRefresh ? onRefresh() : refreshResult;
  }
  void showDesktopNotify(const std::string& title, const std::string&, const std::string& text,
                         const std::string& context) override {
    record("notify " + title + " | " + text + " | " + context);
  }
  void networkNotAvailable() override { record("network-lost"); }
  void rootDirMiss() override { record("root-missing"); }
  void restartApp(int32_t reason) override { record("restart " + std::to_string(reason)); }
  void checkForUpdates() override { record("update-check"); }
  void refreshFinderPlugin() override { record("refresh-bookmark"); }
  void setupForSambaRemountIfNecessary(bool force) override {
    record(force ? "mount force" : "mount");
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  size_t count(const std::string& line) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_) n += (l == line);
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  void record(std::string line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    }
    if (onLine) onLine(line);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace vx
