// The hub's side of a store that cannot be written for a while (full disk,
// read-only file, I/O error): syncing waits with a warning and the store
// is tried again on the main queue; and the record of the one copy of a
// damaged store sent for support.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "app/UIScheduler.h"
#include "foundation/base/Log.h"

namespace vx {

namespace {

// Beside the store: the identity (device and inode) of the damaged file
// whose copy was sent, so a file that stays damaged is sent only once
// however often the application restarts.
std::string sentMarkerPath(const std::string& dbPath) { return dbPath + ".recovery-sent"; }

std::string fileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  std::ostringstream out;
  out << st.st_dev << ":" << st.st_ino;
  return out.str();
}

}  // namespace

void UIScheduler::storeUnavailable(int code) {
  if (terminating_.load()) return;
  // Every failed statement lands here: hold the engine each time (a start
  // racing the first notice must not go on), warn and schedule only once.
  parts_.engine.pauseSyncing();
  if (storeWaiting_) return;
  storeWaiting_ = true;
  VXLogError("the store cannot be written (SQLite code %d); syncing waits for it", code);
  parts_.logger.setTooltipText(kTooltipWarning, kStoreUnavailableTooltip);
  scheduleStoreCheck();
}

void UIScheduler::scheduleStoreCheck() {
  std::weak_ptr<int> alive = alive_;
  parts_.mainQueue.after(options_.storeRetryInterval, [this, alive] {
    if (!alive.expired()) checkStoreAgain();
  });
}

void UIScheduler::checkStoreAgain() {
  if (terminating_.load() || !storeWaiting_) return;
  if (!storeOpened_) {
    // It never opened: the start runs again and waits anew when it fails.
    storeWaiting_ = false;
    parts_.logger.clearTooltip(kTooltipWarning);
    parts_.engine.resumeSyncing();  // releases the hold; start() decides anew
    start();
    return;
  }
  if (!parts_.db.checkWritable()) {
    scheduleStoreCheck();
    return;
  }
  VXLogInfo("the store takes writes again; syncing goes on");
  storeWaiting_ = false;
  parts_.logger.clearTooltip(kTooltipWarning);
  parts_.engine.resumeSyncing();
}

bool UIScheduler::claimRecoveryCopy() {
  const std::string dbPath = parts_.db.databasePath();
  const std::string identity = fileIdentity(dbPath);
  if (identity.empty()) return false;
  const std::string marker = sentMarkerPath(dbPath);
  std::string sent;
  {
    std::ifstream in(marker);
    std::getline(in, sent);
  }
  if (sent == identity) return false;
  {
    std::ofstream out(marker, std::ios::trunc);
    out << identity << "\n";
  }
  ::chmod(marker.c_str(), 0600);
  return true;
}

}  // namespace vx
