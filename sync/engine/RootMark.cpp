#include "sync/engine/RootMark.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include "foundation/base/Log.h"
#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"
#include "foundation/records/SyncSource.h"
#include "foundation/store/DBAccessor.h"
#include "platform/UniqueFd.h"
#include "sync/tasks/HeldRoot.h"

namespace vx {

namespace {

using platform::UniqueFd;

constexpr size_t kMarkIDLength = 32;

std::string trimmedRootPath(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The root's own path may be a link the user chose (a folder kept on
// another disk, linked into the home): it is followed there, as the scans
// follow it, and the folder behind it is the one the mark must be in.
UniqueFd openRoot(const std::string& root) {
  if (root.empty() || root.front() != '/') return UniqueFd();
  return UniqueFd(::open(trimmedRootPath(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool wellFormed(const std::string& id) {
  if (id.size() != kMarkIDLength) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The table is this file's own: created on first use, so stores of every
// version carry it without a change of their schema version.
void ensureTable(DBAccessor& db, SqlConnection& c) {
  db.updateDB(c,
              "create table if not exists nd_root_marks (user_id integer primary key, "
              "mark text not null)");
}

std::string storedMark(DBAccessor& db, int64_t userID) {
  std::string mark;
  db.inDatabase([&](SqlConnection& c) {
    ensureTable(db, c);
    if (auto cur = db.queryDB(c, "select mark from nd_root_marks where user_id = ?", {userID})) {
      if (cur->next()) mark = cur->textAt(0);
    }
  });
  return mark;
}

void storeMark(DBAccessor& db, int64_t userID, const std::string& id) {
  db.inDatabase([&](SqlConnection& c) {
    ensureTable(db, c);
    db.updateDB(c, "insert or replace into nd_root_marks (user_id, mark) values (?, ?)",
                {userID, id});
  });
}

// Whether anything the store lists as synchronised (with an identifier on
// the service), in the personal space or a team space, is in the folder;
// `any` tells whether the store lists anything at all. Stops at the first
// item found.
void syncedItemsPresent(DBAccessor& db, int64_t userID, const localfs::HeldRoot& root, bool& any,
                        bool& present) {
  // Looked up below the held folder, never through the root's path.
  auto inFolder = [&](const std::string& absPath) {
    const std::string path = trimmedRootPath(absPath);
    if (!path.starts_with(root.path()) || path.size() <= root.path().size()) return false;
    struct stat st {};
    return ::fstatat(root.fd(), path.c_str() + root.path().size(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  };
  any = false;
  present = false;
  std::map<int64_t, SyncSource> spaces;
  db.loadGroupInfo(userID, spaces);
  spaces.try_emplace(userID);
  for (const auto& [id, space] : spaces) {
    std::vector<QVDirInfo> folders;
    std::vector<QVFileInfo> files;
    db.getLocalDirForTargetUser(id, false, folders, files);
    for (const auto& f : files) {
      any = true;
      if (inFolder(f.fileAbsPath)) {
        present = true;
        return;
      }
    }
    for (const auto& d : folders) {
      any = true;
      if (inFolder(d.dirAbsPath)) {
        present = true;
        return;
      }
    }
  }
}

}  // namespace

std::string newRootMarkID() {
  unsigned char bytes[kMarkIDLength / 2];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0xf];
  }
  return id;
}

std::optional<std::string> readRootMarkAt(int dirFd) {
  if (dirFd < 0) return std::nullopt;
  UniqueFd file(::openat(dirFd, kRootMarkFileName,
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char buffer[kMarkIDLength + 2];
  ssize_t n = 0;
  do {
    n = ::read(file.get(), buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  std::string id(buffer, static_cast<size_t>(n));
  if (!id.empty() && id.back() == '\n') id.pop_back();
  if (!wellFormed(id)) return std::nullopt;
  return id;
}

std::optional<std::string> readRootMark(const std::string& root) {
  UniqueFd dir = openRoot(root);
  return readRootMarkAt(dir.get());
}

int writeRootMark(const std::string& root, const std::string& id) {
  UniqueFd dir = openRoot(root);
  if (!dir.valid()) return errno != 0 ? errno : ENOENT;
  return writeRootMarkAt(dir.get(), id);
}

int writeRootMarkAt(int dirFd, const std::string& id) {
  if (dirFd < 0) return ENOENT;
  (void)::unlinkat(dirFd, kRootMarkAsideName, 0);
  UniqueFd file(::openat(dirFd, kRootMarkAsideName,
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return errno;
  const std::string text = id + "\n";
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(file.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : EIO;
      (void)::unlinkat(dirFd, kRootMarkAsideName, 0);
      return e;
    }
    written += static_cast<size_t>(n);
  }
  // On the disk before it is named the mark, and the name before the store
  // relies on it.
  if (::fsync(file.get()) != 0 ||
      ::renameat(dirFd, kRootMarkAsideName, dirFd, kRootMarkFileName) != 0) {
    const int e = errno;
    (void)::unlinkat(dirFd, kRootMarkAsideName, 0);
    return e;
  }
  (void)::fsync(dirFd);
  return 0;
}

namespace {

// The store keeps no identifier: the folder held is adopted when it passes
// the upgrade rule (it holds something of what was synced, or nothing was
// synced yet), its mark written now if it has none. Missing, or adopted
// with `id` set, or passing without a mark (`id` empty) when the mark
// cannot be written.
bool adoptRoot(DBAccessor& db, int64_t userID, const localfs::HeldRoot& root, std::string& id) {
  if (!root.held()) {
    VXLogError("the sync folder %@ is missing: no folder at its path", root.path());
    return false;
  }
  bool any = false;
  bool present = false;
  syncedItemsPresent(db, userID, root, any, present);
  if (any && !present) {
    VXLogError("the sync folder %@ is missing: it holds nothing of what was synced", root.path());
    return false;
  }
  // The mark already there (written before the store could keep its
  // identifier) is taken as it is.
  const std::optional<std::string> onDisk = readRootMarkAt(root.fd());
  const std::string adopted = onDisk ? *onDisk : newRootMarkID();
  if (adopted.empty()) {
    id.clear();
    return true;
  }
  if (!onDisk) {
    if (int e = writeRootMarkAt(root.fd(), adopted); e != 0) {
      VXLogError(
          "could not mark the sync folder %@ (errno %d); until it can be marked, only this very "
          "folder (its device and inode) counts as the sync folder",
          root.path(), e);
      id.clear();
      return true;
    }
  }
  storeMark(db, userID, adopted);
  VXLogInfo("the sync folder %@ is marked as this account's", root.path());
  id = adopted;
  return true;
}

}  // namespace

std::string keptRootMark(DBAccessor& db, int64_t userID) {
  return userID == 0 ? std::string() : storedMark(db, userID);
}

bool verifyRootAtStart(DBAccessor& db, int64_t userID, const localfs::HeldRoot& root,
                       std::string& id) {
  if (userID == 0 || root.path().empty()) return false;
  const std::string stored = storedMark(db, userID);
  if (stored.empty()) {
    // No identifier kept yet: a first start, a store from before marks, or
    // a folder that could not be marked so far.
    return adoptRoot(db, userID, root, id);
  }
  const std::optional<std::string> onDisk = readRootMarkAt(root.fd());
  if (onDisk && *onDisk == stored) {
    id = stored;
    return true;
  }
  VXLogError("the sync folder %@ is missing: %@", root.path(),
             !root.held() ? "no folder at its path"
                          : "the folder there is not the one synced (its mark is missing or "
                            "another one)");
  return false;
}

bool verifyRootAtStart(DBAccessor& db, int64_t userID, const std::string& root, std::string& id) {
  return verifyRootAtStart(db, userID, localfs::HeldRoot::open(root), id);
}

bool markHeldRoot(DBAccessor& db, int64_t userID, const localfs::HeldRoot& root, std::string& id) {
  id.clear();
  if (userID == 0 || !root.held()) return false;
  const std::optional<std::string> onDisk = readRootMarkAt(root.fd());
  const std::string mark = onDisk ? *onDisk : newRootMarkID();
  if (mark.empty()) return false;
  if (!onDisk && writeRootMarkAt(root.fd(), mark) != 0) return false;
  storeMark(db, userID, mark);
  VXLogInfo("the sync folder %@ is marked as this account's", root.path());
  id = mark;
  return true;
}

bool markChosenRoot(DBAccessor& db, int64_t userID, const std::string& root) {
  const std::string id = newRootMarkID();
  if (userID == 0 || id.empty()) return false;
  if (int e = writeRootMark(root, id); e != 0) {
    VXLogError("could not mark the sync folder %@ (errno %d)", root, e);
    return false;
  }
  storeMark(db, userID, id);
  return true;
}

}  // namespace vx
