// The identity of the sync folder the last pass held, kept in the store per
// account: the file system's lasting id, the folder's inode and its birth
// time where the file system keeps one (keptForm(): no device number, which
// may change across a reboot or a replug). The mark inside the folder says that
// a folder is this account's sync folder; this identity says whether it is
// the very folder last synced, or a copy of it (a backup put back, the
// folder copied to another disk), whose content the store's rows do not
// describe (see UntrustedRecords.h).
//
// The table is this file's own, made on first use, so stores of every
// version carry it without a change of their schema version; a store
// without a row keeps no identity yet.
//
// Threading: free functions without state; the store calls go through
// DBAccessor's own serialisation.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/base/DiskIdentity.h"

namespace vx {

class DBAccessor;

// The identity kept for `userID`'s sync folder; nothing when none is kept.
std::optional<DiskIdentity> keptRootIdentity(DBAccessor& db, int64_t userID);

// Keeps `identity` (in its kept form) for `userID`'s sync folder.
void keepRootIdentity(DBAccessor& db, int64_t userID, const DiskIdentity& identity);

}  // namespace vx
