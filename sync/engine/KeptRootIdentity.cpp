#include "sync/engine/KeptRootIdentity.h"

#include "foundation/store/DBAccessor.h"

namespace vx {

namespace {

void ensureIdentityTable(DBAccessor& db, SqlConnection& c) {
  db.updateDB(c,
              "create table if not exists nd_root_identities (user_id integer primary key, "
              "fs_id bigint, device bigint, inode bigint, birth_time bigint)");
}

}  // namespace

std::optional<DiskIdentity> keptRootIdentity(DBAccessor& db, int64_t userID) {
  std::optional<DiskIdentity> kept;
  db.inDatabase([&](SqlConnection& c) {
    ensureIdentityTable(db, c);
    if (auto cur = db.queryDB(
            c, "select fs_id, device, inode, birth_time from nd_root_identities where user_id = ?",
            {userID})) {
      if (cur->next()) {
        DiskIdentity id;
        id.fsid = static_cast<uint64_t>(cur->int64At(0));
        id.device = static_cast<uint64_t>(cur->int64At(1));
        id.inode = static_cast<uint64_t>(cur->int64At(2));
        id.birthTime = cur->int64At(3);
        if (id.known()) kept = id;
      }
    }
  });
  return kept;
}

void keepRootIdentity(DBAccessor& db, int64_t userID, const DiskIdentity& identity) {
  if (!identity.known()) return;
  const DiskIdentity kept = keptForm(identity);
  db.inDatabase([&](SqlConnection& c) {
    ensureIdentityTable(db, c);
    db.updateDB(c,
                "insert or replace into nd_root_identities (user_id, fs_id, device, inode, "
                "birth_time) values (?, ?, ?, ?, ?)",
                {userID, static_cast<int64_t>(kept.fsid), static_cast<int64_t>(kept.device),
                 static_cast<int64_t>(kept.inode), kept.birthTime});
  });
}

}  // namespace vx
