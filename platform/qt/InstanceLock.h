// The single-instance lock where no session bus answers: an exclusive
// advisory lock (flock) on a file, held for the life of the object. The
// file is created 0600 when missing and never removed (removing it would
// let two processes lock two different files). The lock goes with the
// process, so a crash never leaves a stale lock behind.
#pragma once

#include <string>

namespace vx::platform {

class InstanceLock {
 public:
  explicit InstanceLock(std::string path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // True when this object now holds the lock (or already held it); false
  // when another holder has it or the file cannot be opened.
  bool tryLock();
  bool isHeld() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace vx::platform
