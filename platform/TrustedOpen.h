// Opens a file or folder whose content this process is about to run or
// load, and accepts it only when no other user could have written it.
//
// The entry is opened without following a link (a link is refused as an
// open failure, errno ELOOP or ENOTDIR), then checked on the open
// descriptor, so nothing swapped in after the check is read: it must be of
// the wanted kind, owned by this process's effective user (or by root when
// the caller trusts root) and writable by neither group nor others.
// Thread-safe; nothing is left open on failure.
#pragma once

#include <string>

#include "platform/UniqueFd.h"

namespace vx::platform {

enum class TrustedKind { kFolder, kFile };

enum class TrustRefusal {
  kNone,
  kCantOpen,          // open or fstat failed; errno says why
  kWrongKind,         // not a folder / not a regular file
  kOtherOwner,        // owned by another user
  kWritableByOthers,  // group- or world-writable
};

// Opens `name` below the folder `dirFd` (AT_FDCWD: `name` is a path of its
// own). Files are opened non-blocking, so a planted FIFO cannot hang the
// caller. Returns the open descriptor with `refusal` kNone, or an empty one
// with `refusal` set and errno set (EPERM for the refusals after opening).
UniqueFd openTrustedEntry(int dirFd, const std::string& name, TrustedKind kind, bool rootMayOwn,
                          TrustRefusal& refusal);

}  // namespace vx::platform
