#include "sync/engine/KeptRootIdentity.h"

#include "foundation/store/DBAccessor.h"

namespace vx {

namespace {

// A table an older version made holds in fs_id statfs's f_fsid, which some
// file systems derive from the device number, and may hold a device number:
// neither is read. Its row reads the lasting id (volume_id, added here) as
// 0, unknown, until a start proves the folder the same and keeps it again.
void ensureIdentityTable(DBAccessor& db, SqlConnection& c) {
  db.updateDB(c,
              "create table if not exists nd_root_identities (user_id integer primary key, "
              "fs_id bigint, device bigint, inode bigint, birth_time bigint, volume_id bigint)");
  auto has = db.queryDB(
      c, "select count(*) from pragma_table_info('nd_root_identities') where name = 'volume_id'",
      std::vector<SqlValue>{});
  if (has && has->next() && has->int64At(0) == 0) {
    db.updateDB(c, "alter table nd_root_identities add column volume_id bigint");
  }
}

}  // namespace

std::optional<DiskIdentity> keptRootIdentity(DBAccessor& db, int64_t userID) {
  std::optional<DiskIdentity> kept;
  db.inDatabase([&](SqlConnection& c) {
    ensureIdentityTable(db, c);
    if (auto cur = db.queryDB(
            c, "select volume_id, inode, birth_time from nd_root_identities where user_id = ?",
            {userID})) {
      if (cur->next()) {
        DiskIdentity id;
        id.volume = static_cast<uint64_t>(cur->int64At(0));
        id.inode = static_cast<uint64_t>(cur->int64At(1));
        id.birthTime = cur->int64At(2);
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
                "insert or replace into nd_root_identities (user_id, volume_id, device, inode, "
                "birth_time) values (?, ?, 0, ?, ?)",
                {userID, static_cast<int64_t>(kept.volume), static_cast<int64_t>(kept.inode),
                 kept.birthTime});
  });
}

}  // namespace vx
