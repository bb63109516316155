/*
 * Creates a page file by walking down from a start folder, one directory descriptor at a time.
 * Each step resolves a single name against the folder opened and checked just before it, so
 * renaming something higher up cannot redirect the walk. Names are vetted first, then the start,
 * the folders in between and the own folder are opened in that order, and only then is a file
 * created and filled. Helpers report refusal with an invalid descriptor and put the reason in
 * `why`, which the caller passes on unchanged.
 */
#include "app/StatusItem/PrivatePage.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/TrustedOpen.h"
#include "platform/UniqueFd.h"

namespace vx {

namespace {

using platform::UniqueFd;

// A single path component: no separator, nothing that climbs.
bool isPlainName(const std::string& name) {
  // A name with a slash or ".." would let one openat step cross several folders or leave the
  // checked chain.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Reads errno, so call it before anything else can overwrite the failed call's value.
std::string withErrno(const std::string& text) { return text + " (" + std::strerror(errno) + ")"; }

// The start folder, as given; the caller's own idea of where the pages go.
UniqueFd openStart(const PrivatePageFolder& folder, std::string& why) {
  // O_NOFOLLOW concerns the last component only; links earlier in the start path are still
  // followed.
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder.startPrivate ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(folder.start.c_str(), flags));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    why = withErrno(folder.start + (folder.startPrivate ? " is a link or not a folder"
                                                        : " cannot be opened as a folder"));
    return UniqueFd();
  }
  // The mask holds the permission bits that must be clear: mode 0755 passes 022 but fails 077,
  // since group and others may read it.
  const mode_t closed = folder.startPrivate ? 077 : 022;
  if (st.st_uid != ::geteuid() || (st.st_mode & closed) != 0) {
    why = folder.start + (folder.startPrivate ? " is not private to this user"
                                              : " is not this user's or others may write to it");
    return UniqueFd();
  }
  return fd;
}

// The folder `name` below `parent`: made 0700 when missing; accepted only
// when it is a folder (not a link) of this user with no access for others.
UniqueFd openOwnFolder(int parent, const std::string& name, const std::string& path,
                       std::string& why) {
  // EEXIST is no failure here: whatever already has the name is judged by the open and fstat
  // below.
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    why = withErrno(path + " cannot be made");
    return UniqueFd();
  }
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    why = withErrno(path + " is a link or not a folder");
    return UniqueFd();
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    why = path + " is not private to this user";
    return UniqueFd();
  }
  return fd;
}

// "open-" and 32 random hex digits.
bool randomName(std::string_view suffix, std::string& name) {
  unsigned char bytes[16];
  // A short read counts as failure, so a name is never built from partly filled bytes.
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
  static const char* hex = "0123456789abcdef";
  name = "open-";
  for (unsigned char b : bytes) {
    // High half first: byte 0x3a becomes "3a".
    name.push_back(hex[b >> 4]);
    name.push_back(hex[b & 0x0f]);
  }
  name += suffix;
  return true;
}

// write may take only part of the content, so the loop drops what was written and goes on; empty
// content succeeds without a call.
bool writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// Start "/a", between {"b"} and own "c" give "/a/b/c".
std::string PrivatePageFolder::path() const {
  std::string out = start;
  for (const auto& name : between) out += "/" + name;
  return out + "/" + own;
}

std::optional<std::string> writePrivatePage(const PrivatePageFolder& folder,
                                            std::string_view content, std::string_view suffix,
                                            std::string& why) {
  bool plain = isPlainName(folder.own) && !folder.start.empty();
  for (const auto& name : folder.between) plain = plain && isPlainName(name);
  if (!plain) {
    why = "the page folder's name is not usable";
    return std::nullopt;
  }
  UniqueFd dir = openStart(folder, why);
  if (!dir.valid()) return std::nullopt;
  std::string path = folder.start;
  for (const auto& name : folder.between) {
    path += "/" + name;
    platform::TrustRefusal refusal = platform::TrustRefusal::kNone;
    UniqueFd next =
        platform::openTrustedEntry(dir.get(), name, platform::TrustedKind::kFolder, false, refusal);
    if (!next.valid()) {
      // errno is quoted only when the open itself failed; for other refusals it would say nothing
      // about the cause.
      why = refusal == platform::TrustRefusal::kCantOpen
                ? withErrno(path + " cannot be opened as a folder")
                : path + " is not this user's folder or others may write to it";
      return std::nullopt;
    }
    dir = std::move(next);
  }
  path += "/" + folder.own;
  dir = openOwnFolder(dir.get(), folder.own, path, why);
  if (!dir.valid()) return std::nullopt;

  std::string name;
  UniqueFd file;
  // A name already taken is a collision of 128 random bits or a planted
  // entry: either way another name is drawn.
  for (int attempt = 0; attempt < 4 && !file.valid(); ++attempt) {
    if (!randomName(suffix, name)) {
      why = withErrno("no random name for a page in " + path);
      return std::nullopt;
    }
    file.reset(::openat(dir.get(), name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Only a taken name is worth another draw; any other error ends the loop with errno intact for
    // the message below.
    if (!file.valid() && errno != EEXIST) break;
  }
  if (!file.valid()) {
    why = withErrno("a page cannot be made in " + path);
    return std::nullopt;
  }
  struct stat st {};
  // Checked on the open descriptor before any content is written, so a file with wider access than
  // asked for never receives the page.
  const bool sound = ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) &&
                     st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
  if (!sound || !writeAll(file.get(), content)) {
    why = sound ? withErrno("the page cannot be written in " + path)
                : "the new page in " + path + " is not private to this user";
    ::unlinkat(dir.get(), name.c_str(), 0);
    return std::nullopt;
  }
  return path + "/" + name;
}

}  // namespace vx
