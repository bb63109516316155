#include "platform/FileEventWatcher.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/InotifyTree.h"

namespace vx {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Reads per wake-up before the loop checks its timers again, so a flood of
// events cannot hold back the coalesced callback.
constexpr int kMaxReadsPerWake = 64;
constexpr size_t kReadBufferBytes = 64 * 1024;

}  // namespace

class FileEventWatcher::Impl {
 public:
  Impl(std::vector<std::string> paths, std::vector<std::string> excludedPaths,
       std::function<void()> onChange, Options options)
      : paths_(std::move(paths)),
        excluded_(std::move(excludedPaths)),
        onChange_(std::move(onChange)),
        options_(std::move(options)),
        readBuffer_(kReadBufferBytes / sizeof(uint64_t)) {
    options_.coalesce = std::max(options_.coalesce, std::chrono::milliseconds(0));
    options_.fallbackInterval = std::max(options_.fallbackInterval, std::chrono::milliseconds(1));
  }
  ~Impl() { stop(); }

  bool start() {
    if (thread_.joinable()) {
      if (!stopRequested_) return true;
      join();  // stopped from the callback earlier: finish that stop first
    }
    {
      std::lock_guard lock(linksMutex_);
      wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    if (wakeFd_ < 0) {
      log(std::string("file events unavailable (eventfd: ") + strerror(errno) + ")");
      return false;
    }
    inFallback_ = false;
    inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ < 0) {
      // No instance to be had (the per-user instance limit, or no
      // descriptor left): nothing is watched, and the periodic rescan
      // stands in for every folder.
      enterFallback(std::string("inotify could not be started (") + strerror(errno) + ")");
    } else {
      watchTrees();
    }
    stopRequested_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void stop() {
    if (!thread_.joinable()) return;
    stopRequested_ = true;
    uint64_t one = 1;
    // The counter cannot overflow with one write per stop; the result only
    // matters for that impossible case.
    (void)!::write(wakeFd_, &one, sizeof one);
    // From the callback itself the thread cannot join itself; it ends after
    // the callback returns, and the next start() or the destructor joins it.
    if (std::this_thread::get_id() == thread_.get_id()) return;
    join();
  }

  size_t watchCount() const { return watchCount_.load(); }
  bool isInFallback() const { return inFallback_.load(); }

  void followLinks(std::vector<Link> links) {
    std::lock_guard lock(linksMutex_);
    links_.clear();
    for (Link& link : links) links_.push_back({std::move(link.path), link.device, link.inode});
    linksChanged_ = true;
    if (wakeFd_ >= 0) {
      uint64_t one = 1;
      (void)!::write(wakeFd_, &one, sizeof one);
    }
  }

 private:
  void join() {
    thread_.join();
    closeDescriptors();
    tree_.reset();
    watchCount_ = 0;
  }

  void closeDescriptors() {
    std::lock_guard lock(linksMutex_);
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    inotifyFd_ = wakeFd_ = -1;
  }

  void log(const std::string& message) const {
    if (options_.log) options_.log(message);
  }

  // Builds the watch table on the current descriptor.
  void watchTrees() {
    tree_ = std::make_unique<platform::detail::InotifyTree>(inotifyFd_, paths_, excluded_,
                                                            options_.maxWatches);
    tree_->watchAll();
    // A fresh table: whatever the links add is no change of its own.
    (void)tree_->followLinks(namedLinks());
    afterTreeChange();
  }

  std::vector<platform::detail::InotifyTree::Link> namedLinks() {
    std::lock_guard lock(linksMutex_);
    linksChanged_ = false;
    return links_;
  }

  // Publishes the count, passes on the table's messages and switches to the
  // periodic fallback the first time the watch limit stops the table.
  void afterTreeChange() {
    for (const std::string& message : tree_->takeMessages()) log(message);
    watchCount_ = tree_->watchCount();
    if (tree_->limitReached() && !inFallback_) enterFallback("the watch limit was reached");
  }

  void enterFallback(const std::string& why) {
    inFallback_ = true;
    if (std::exchange(fallbackLogged_, true)) return;  // said once per watcher
    log("file events: " + why + " after " + std::to_string(watchCount_.load()) +
        " folders; changes elsewhere are found by a rescan every " +
        std::to_string(options_.fallbackInterval.count()) +
        " ms (raising fs.inotify.max_user_watches avoids this)");
  }

  // After a queue overflow the table may have missed folders created or
  // moved meanwhile: start over on a fresh descriptor, which drops every old
  // watch at once.
  void rebuild() {
    tree_.reset();
    ::close(inotifyFd_);
    inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ < 0) {
      watchCount_ = 0;
      if (!inFallback_) {
        enterFallback(std::string("inotify could not be reopened (") + strerror(errno) + ")");
      }
      return;
    }
    watchTrees();
  }

  // Reads what the kernel queued; true when any of it is a change.
  bool drainEvents() {
    bool changed = false;
    bool overflow = false;
    char* buffer = reinterpret_cast<char*>(readBuffer_.data());
    const size_t bufferBytes = readBuffer_.size() * sizeof(uint64_t);
    for (int reads = 0; reads < kMaxReadsPerWake; ++reads) {
      ssize_t n = ::read(inotifyFd_, buffer, bufferBytes);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t offset = 0; offset < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) overflow = true;
        // After an overflow the table is rebuilt anyway.
        if (!overflow && tree_->handleEvent(*event)) changed = true;
      }
    }
    if (overflow) {
      log("file events: the kernel's event queue overflowed; watching the folders afresh");
      rebuild();
      return true;
    }
    afterTreeChange();
    return changed;
  }

  void run() {
    std::optional<SteadyClock::time_point> due;  // when the pending change is delivered
    std::optional<SteadyClock::time_point> nextFallback;
    for (;;) {
      auto now = SteadyClock::now();
      if (inFallback_ && !nextFallback) nextFallback = now + options_.fallbackInterval;
      std::optional<SteadyClock::time_point> wake = due;
      if (nextFallback && (!wake || *nextFallback < *wake)) wake = nextFallback;
      int timeoutMs = -1;
      if (wake) {
        // Rounded up: a wait cut short would spin until the deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
        timeoutMs = static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX));
      }
      pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {inotifyFd_, POLLIN, 0}};
      int ready = ::poll(fds, inotifyFd_ >= 0 ? 2 : 1, timeoutMs);
      if (ready < 0 && errno != EINTR) {
        log(std::string("file events: poll failed (") + strerror(errno) + "); watcher stopped");
        stopRequested_ = true;  // lets a later start() begin afresh
        return;
      }
      if (ready > 0 && fds[0].revents != 0) {
        // Read before the flag is looked at: a stop() that comes between
        // still finds its flag set.
        uint64_t count = 0;
        (void)!::read(wakeFd_, &count, sizeof count);
        if (stopRequested_) return;  // stop()
      }

      bool changed = false;
      if (linksChanged_ && tree_) {
        changed = tree_->followLinks(namedLinks());
        afterTreeChange();
        if (changed) {
          log("file events: followed links changed; " + std::to_string(watchCount_.load()) +
              " folders watched");
        }
      }
      if (ready > 0 && inotifyFd_ >= 0 && fds[1].revents != 0 && drainEvents()) changed = true;
      now = SteadyClock::now();
      if (nextFallback && now >= *nextFallback) {
        changed = true;  // the synthetic change of the fallback
        nextFallback = now + options_.fallbackInterval;
      }
      if (changed && !due) due = now + options_.coalesce;
      if (due && now >= *due) {
        due.reset();
        if (onChange_) onChange_();
      }
    }
  }

  const std::vector<std::string> paths_;
  const std::vector<std::string> excluded_;
  const std::function<void()> onChange_;
  Options options_;

  std::thread thread_;
  std::atomic<bool> stopRequested_{false};
  int inotifyFd_ = -1;
  int wakeFd_ = -1;
  // Owned by the thread while it runs; by start()/stop() otherwise.
  std::unique_ptr<platform::detail::InotifyTree> tree_;
  std::vector<uint64_t> readBuffer_;  // aligned for inotify_event
  std::atomic<size_t> watchCount_{0};
  std::atomic<bool> inFallback_{false};
  bool fallbackLogged_ = false;
  // Guards the links to follow and the wake-up descriptor's opening and
  // closing (followLinks() writes to it from other threads).
  std::mutex linksMutex_;
  std::vector<platform::detail::InotifyTree::Link> links_;
  std::atomic<bool> linksChanged_{false};
};

FileEventWatcher::FileEventWatcher(std::vector<std::string> paths,
                                   std::vector<std::string> excludedPaths,
                                   std::function<void()> onChange, Options options)
    : impl_(std::make_unique<Impl>(std::move(paths), std::move(excludedPaths), std::move(onChange),
                                   std::move(options))) {}

FileEventWatcher::FileEventWatcher(std::vector<std::string> paths,
                                   std::vector<std::string> excludedPaths,
                                   std::function<void()> onChange)
    : FileEventWatcher(std::move(paths), std::move(excludedPaths), std::move(onChange), Options()) {
}

FileEventWatcher::~FileEventWatcher() = default;

bool FileEventWatcher::start() { return impl_->start(); }
void FileEventWatcher::stop() { impl_->stop(); }
void FileEventWatcher::followLinks(std::vector<Link> links) {
  impl_->followLinks(std::move(links));
}
size_t FileEventWatcher::watchCount() const { return impl_->watchCount(); }
bool FileEventWatcher::isInFallback() const { return impl_->isInFallback(); }

}  // namespace vx
