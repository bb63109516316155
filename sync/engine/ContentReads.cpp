/*
 * Digests files on one background thread and keeps the answers in a map until a later scan
 * collects them. contentOf() enters a Pending entry and queues the file; run() takes files from
 * the front, lets read() digest each, then fills in the entry or erases it. mutex_ guards map and
 * queue but is free during the read itself, so an ask does not wait for the disk.
 */
#include "sync/engine/ContentReads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "foundation/base/FileDigest.h"
#include "foundation/base/Log.h"
#include "foundation/base/RegularFile.h"
#include "foundation/base/SyncScope.h"

namespace vx {

namespace {

std::mutex& contentHookMutex() {
  static std::mutex m;
  return m;
}

ContentReadHook& contentHook() {
  static ContentReadHook hook;
  return hook;
}

std::string keyText(const ContentReads::FileKey& f) {
  // A path cannot contain NUL, so path and numbers never run together: "/a" with size 5, time 7,
  // device 1, inode 9 gives "/a", NUL, "5:7:1:9".
  return f.path + '\x00' + std::to_string(f.size) + ':' + std::to_string(f.modifyTime) + ':' +
         std::to_string(f.device) + ':' + std::to_string(f.inode);
}

// The open file `fd` is still the file the scan described (read the way
// the scan reads it).
bool describedBy(int fd, const ContentReads::FileKey& f) {
  struct statx st {};
  // The empty path makes statx describe the open descriptor, whatever the path names by now.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME, &st) != 0) {
    return false;
  }
  // The major number fills the upper 32 bits: major 8, minor 1 gives 0x800000001.
  const uint64_t device = (static_cast<uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  return S_ISREG(st.stx_mode) && static_cast<int64_t>(st.stx_size) == f.size &&
         millisFromFileTime(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec) == f.modifyTime &&
         (f.inode == 0 || (st.stx_ino == f.inode && device == f.device));
}

}  // namespace

void setContentReadHook(ContentReadHook hook) {
  std::lock_guard lock(contentHookMutex());
  contentHook() = std::move(hook);
}

ContentReads::Answer ContentReads::contentOf(const FileKey& file) {
  std::lock_guard lock(mutex_);
  std::string key = keyText(file);
  auto [it, fresh] = entries_.try_emplace(key);
  it->second.asked = true;
  // A repeated ask returns the entry as it stands and queues no second read.
  if (!fresh) return {it->second.state, it->second.md5};
  if (stopping_.load()) return {};
  waiting_.emplace_back(std::move(key), file);
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  wake_.notify_one();
  return {};
}

void ContentReads::sweep() {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Pending entries stay because run() still has to fill them in. A finished answer outlives the
    // first sweep after its ask and goes at the second if not asked for again.
    if (it->second.state != State::Pending && !it->second.asked) {
      it = entries_.erase(it);
      continue;
    }
    it->second.asked = false;
    ++it;
  }
}

bool ContentReads::busy() const {
  std::lock_guard lock(mutex_);
  for (const auto& [key, e] : entries_) {
    if (e.state == State::Pending) return true;
  }
  return false;
}

void ContentReads::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the reading thread cannot miss the wake-up between testing its
    // condition and going to sleep.
    stopping_.store(true);
    waiting_.clear();
  }
  wake_.notify_all();
  // A thread cannot join itself, so a stop from the reading thread skips the join.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ContentReads::run() {
  for (;;) {
    std::pair<std::string, FileKey> next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_.load() || !waiting_.empty(); });
      if (stopping_.load()) return;
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    ContentReadHook hook;
    {
      std::lock_guard lock(contentHookMutex());
      hook = contentHook();
    }
    if (hook) hook(next.second.path, stopping_);
    std::string md5;
    const Outcome outcome = stopping_.load() ? Outcome::Stopped : read(next.second, md5);
    if (outcome == Outcome::Stopped) return;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(next.first);
      if (it != entries_.end()) {
        if (outcome == Outcome::Changed) {
          // With the entry gone, the next ask for the same key starts a new read.
          entries_.erase(it);
        } else {
          it->second.state = outcome == Outcome::Known ? State::Known : State::Unreadable;
          it->second.md5 = std::move(md5);
        }
      }
    }
    // Raised after the entry is settled, so whoever sees the flag finds the result in place.
    finished_.store(true);
  }
}

ContentReads::Outcome ContentReads::read(const FileKey& file, std::string& md5) {
  const int fd = openRegularFile(file.path, O_RDONLY);
  if (fd < 0) {
    // Gone, or no longer a regular file: the next scan sees it changed.
    if (errno == ENOENT || errno == EISDIR || errno == EINVAL || errno == ELOOP) {
      return Outcome::Changed;
    }
    VXLogInfo("%@ cannot be read to compare its content (errno %d)", file.path, errno);
    return Outcome::Unreadable;
  }
  if (!describedBy(fd, file)) {
    ::close(fd);
    return Outcome::Changed;
  }
  IncrementalMD5 digest;
  std::vector<char> piece(64 * 1024);
  Outcome outcome = Outcome::Known;
  for (;;) {
    if (stopping_.load()) {
      outcome = Outcome::Stopped;
      break;
    }
    const ssize_t n = ::read(fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      outcome = Outcome::Unreadable;
      break;
    }
    if (n == 0) break;
    digest.update(piece.data(), static_cast<size_t>(n));
  }
  // A write during the loop could mix old and new bytes in the digest, so the description is
  // checked again.
  if (outcome == Outcome::Known && !describedBy(fd, file)) {
    outcome = Outcome::Changed;
  }
  ::close(fd);
  if (outcome == Outcome::Known) {
    if (!digest.ok()) return Outcome::Unreadable;
    md5 = digest.finish();
  }
  return outcome;
}

}  // namespace vx
