// One write unit of the file store: the database lock, one transaction, and
// the change events it records, published after the commit once the lock is
// released. Internal to the FileStore sources.
#pragma once

#include <mutex>
#include <vector>

#include "localservice/FileStore.h"

namespace movari::local {

class FileStore::Unit {
 public:
  explicit Unit(FileStore& store) : store_(store), guard_(store.db_.lock()) {
    ok_ = store_.db_.exec("BEGIN IMMEDIATE");
  }
  ~Unit() {
    if (!done_ && ok_) store_.db_.exec("ROLLBACK");
  }
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  bool ok() const { return ok_; }
  int64_t now() const { return store_.clock_.nowMs(); }

  void record(ChangeEvent event) {
    event.timeMs = now();
    events_.push_back(store_.changes_.record(std::move(event)));
  }

  // Commits on OK (Failed when the commit fails), rolls back otherwise, then
  // releases the lock and publishes what was recorded.
  FsStatus finish(FsStatus status) {
    done_ = true;
    if (!ok_) return FsStatus::Failed;
    if (status != FsStatus::OK) {
      store_.db_.exec("ROLLBACK");
      return status;
    }
    if (!store_.db_.exec("COMMIT")) {
      store_.db_.exec("ROLLBACK");
      return FsStatus::Failed;
    }
    guard_.unlock();
    store_.changes_.publish(events_);
    return FsStatus::OK;
  }

 private:
  FileStore& store_;
  std::unique_lock<std::recursive_mutex> guard_;
  bool ok_ = false;
  bool done_ = false;
  std::vector<ChangeEvent> events_;
};

}  // namespace movari::local
