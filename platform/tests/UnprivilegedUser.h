// The ordinary user that tests run file-permission-sensitive code as.
//
// Root reads and searches every folder whatever its mode, so code that must
// respect modes is run as a plain user: under root that is uid/gid 65534
// ("nobody"/"nogroup" on Debian), which needs no account to exist; under
// any other user it is that user, and nothing changes hands.
//
// A test hands its scratch folders to that user (handToUnprivilegedUser())
// and starts its child process through becomeUnprivilegedUser() between
// fork and exec. Header-only; every function is reentrant.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vx::testing {

struct UnprivilegedUser {
  uid_t uid = 0;
  gid_t gid = 0;
  bool switching = false;  // the test runs as root and must switch
};

inline UnprivilegedUser unprivilegedUser() {
  UnprivilegedUser u;
  if (::geteuid() == 0) {
    u.uid = 65534;
    u.gid = 65534;
    u.switching = true;
  } else {
    u.uid = ::geteuid();
    u.gid = ::getegid();
  }
  return u;
}

// Makes the user the owner of `path` and of everything below it (links
// are changed themselves, never followed). True when every item changed
// hands, or when no switch is needed.
inline bool handToUnprivilegedUser(const std::string& path) {
  const UnprivilegedUser u = unprivilegedUser();
  if (!u.switching) return true;
  namespace fs = std::filesystem;
  bool ok = ::lchown(path.c_str(), u.uid, u.gid) == 0;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec))) return ok;
  for (fs::recursive_directory_iterator it(path, fs::directory_options::none, ec), end;
       !ec && it != end; it.increment(ec)) {
    ok = ::lchown(it->path().c_str(), u.uid, u.gid) == 0 && ok;
  }
  return ok && !ec;
}

// For a child between fork and exec (async-signal-safe): drops every
// supplementary group, then takes the user's group and user id, which also
// clears root's capabilities. False when a step was refused; true at once
// when no switch is needed.
inline bool becomeUnprivilegedUser() {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
         ::geteuid() == 65534;
}

// While it lives, files this thread creates belong to the user and its
// file accesses are checked as the user's (the thread's file-system ids are
// switched; other threads keep theirs). Nothing changes when `on` is false
// or no switch is needed.
class ActingAsUnprivilegedUser {
 public:
  explicit ActingAsUnprivilegedUser(bool on) : on_(on && unprivilegedUser().switching) {
    if (!on_) return;
    ::setfsgid(65534);
    ::setfsuid(65534);
  }
  ~ActingAsUnprivilegedUser() {
    if (!on_) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }
  ActingAsUnprivilegedUser(const ActingAsUnprivilegedUser&) = delete;
  ActingAsUnprivilegedUser& operator=(const ActingAsUnprivilegedUser&) = delete;

 private:
  bool on_;
};

}  // namespace vx::testing
