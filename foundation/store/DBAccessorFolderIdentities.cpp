// The folders' and files' identities on disk, kept per account and space so
// that an item renamed while the program was stopped is still known by them,
// and the identities of the folders that folder links led to.
//
// The tables are this store's own additions and are made on first use:
// older files simply do not have them yet, and a file without them reads as
// "nothing remembered", which costs only the pairing by identity of the
// first scan.
#include "foundation/base/Log.h"
#include "foundation/store/DBAccessor.h"

namespace vx {

namespace {

// The statements of one identity table. Only these fixed texts are ever
// run; no name or value from outside becomes part of a statement.
struct IdentityTable {
  const char* create;
  // A table made by an older version lacks the file system's id (fs_id),
  // or holds in it statfs's f_fsid, which some file systems derive from
  // the device number: rows written then read the lasting id (volume_id,
  // added here) as 0, unknown, and never read a device number back (see
  // DiskIdentity.h).
  const char* hasFsId;
  const char* addFsId;
  const char* hasVolumeId;
  const char* addVolumeId;
  const char* dropSpace;
  const char* dropAccount;
  const char* select;
  const char* deletePath;
  const char* put;
};

constexpr IdentityTable kFolderIdentities = {
    "create table if not exists nd_folder_identities (user_id bigint not null, target_user_id "
    "bigint not null, abs_path text not null, device bigint, inode bigint, birth_time bigint, "
    "fs_id bigint, volume_id bigint, primary key (user_id, target_user_id, abs_path))",
    "select count(*) from pragma_table_info('nd_folder_identities') where name = 'fs_id'",
    "alter table nd_folder_identities add column fs_id bigint",
    "select count(*) from pragma_table_info('nd_folder_identities') where name = 'volume_id'",
    "alter table nd_folder_identities add column volume_id bigint",
    "delete from nd_folder_identities where user_id = ? and target_user_id = ?",
    "delete from nd_folder_identities where user_id = ?",
    "select abs_path, volume_id, inode, birth_time from nd_folder_identities where user_id = "
    "? and target_user_id = ?",
    "delete from nd_folder_identities where user_id = ? and target_user_id = ? and abs_path = ?",
    "insert or replace into nd_folder_identities (user_id, target_user_id, abs_path, "
    "volume_id, device, inode, birth_time) values (?, ?, ?, ?, 0, ?, ?)"};

constexpr IdentityTable kFileIdentities = {
    "create table if not exists nd_file_identities (user_id bigint not null, target_user_id "
    "bigint not null, abs_path text not null, device bigint, inode bigint, birth_time bigint, "
    "fs_id bigint, volume_id bigint, primary key (user_id, target_user_id, abs_path))",
    "select count(*) from pragma_table_info('nd_file_identities') where name = 'fs_id'",
    "alter table nd_file_identities add column fs_id bigint",
    "select count(*) from pragma_table_info('nd_file_identities') where name = 'volume_id'",
    "alter table nd_file_identities add column volume_id bigint",
    "delete from nd_file_identities where user_id = ? and target_user_id = ?",
    "delete from nd_file_identities where user_id = ?",
    "select abs_path, volume_id, inode, birth_time from nd_file_identities where user_id = "
    "? and target_user_id = ?",
    "delete from nd_file_identities where user_id = ? and target_user_id = ? and abs_path = ?",
    "insert or replace into nd_file_identities (user_id, target_user_id, abs_path, "
    "volume_id, device, inode, birth_time) values (?, ?, ?, ?, 0, ?, ?)"};

constexpr IdentityTable kLinkTargetIdentities = {
    "create table if not exists nd_link_target_identities (user_id bigint not null, "
    "target_user_id bigint not null, abs_path text not null, device bigint, inode bigint, "
    "birth_time bigint, fs_id bigint, volume_id bigint, primary key (user_id, target_user_id, "
    "abs_path))",
    "select count(*) from pragma_table_info('nd_link_target_identities') where name = 'fs_id'",
    "alter table nd_link_target_identities add column fs_id bigint",
    "select count(*) from pragma_table_info('nd_link_target_identities') where name = 'volume_id'",
    "alter table nd_link_target_identities add column volume_id bigint",
    "delete from nd_link_target_identities where user_id = ? and target_user_id = ?",
    "delete from nd_link_target_identities where user_id = ?",
    "select abs_path, volume_id, inode, birth_time from nd_link_target_identities where "
    "user_id = ? and target_user_id = ?",
    "delete from nd_link_target_identities where user_id = ? and target_user_id = ? and "
    "abs_path = ?",
    "insert or replace into nd_link_target_identities (user_id, target_user_id, abs_path, "
    "volume_id, device, inode, birth_time) values (?, ?, ?, ?, 0, ?, ?)"};

// Whether the answer of `count` (a count of columns) is none.
bool lacks(DBAccessor& store, SqlConnection& db, const char* count) {
  auto c = store.queryDB(db, count, std::vector<SqlValue>{});
  return c && c->next() && c->int64At(0) == 0;
}

// Makes the table, or adds the columns an older one lacks.
void makeTable(DBAccessor& store, SqlConnection& db, const IdentityTable& t) {
  store.updateDB(db, t.create);
  if (lacks(store, db, t.hasFsId)) store.updateDB(db, t.addFsId);
  if (lacks(store, db, t.hasVolumeId)) store.updateDB(db, t.addVolumeId);
}

const IdentityTable& tableOf(IdentityKind kind) {
  switch (kind) {
    case IdentityKind::Files:
      return kFileIdentities;
    case IdentityKind::LinkTargets:
      return kLinkTargetIdentities;
    case IdentityKind::Folders:
      break;
  }
  return kFolderIdentities;
}

}  // namespace

void DBAccessor::implDropFolderIdentities(int64_t userID, const int64_t* targetUserID,
                                          SqlConnection& db) {
  for (const IdentityTable* t : {&kFolderIdentities, &kFileIdentities, &kLinkTargetIdentities}) {
    makeTable(*this, db, *t);
    if (targetUserID) {
      updateDB(db, t->dropSpace, {userID, *targetUserID});
    } else {
      updateDB(db, t->dropAccount, {userID});
    }
  }
}

int32_t DBAccessor::getFolderIdentities(int64_t targetUserID, std::vector<IdentityRow>& rows) {
  return getIdentities(IdentityKind::Folders, targetUserID, rows);
}

int32_t DBAccessor::updateFolderIdentities(int64_t targetUserID,
                                           const std::vector<IdentityRow>& put,
                                           const std::vector<std::string>& drop) {
  return updateIdentities(IdentityKind::Folders, targetUserID, put, drop);
}

int32_t DBAccessor::getIdentities(IdentityKind kind, int64_t targetUserID,
                                  std::vector<IdentityRow>& rows) {
  const int64_t user = signedInUser();
  if (user == kQVInvalidID) return kQVSuccess;
  const IdentityTable& t = tableOf(kind);
  inDatabase([&](SqlConnection& db) {
    makeTable(*this, db, t);
    if (auto c = queryDB(db, t.select, {user, targetUserID})) {
      while (c->next()) {
        IdentityRow r;
        r.path = c->textAt(0);
        r.identity.volume = static_cast<uint64_t>(c->int64At(1));
        r.identity.inode = static_cast<uint64_t>(c->int64At(2));
        r.identity.birthTime = c->int64At(3);
        rows.push_back(std::move(r));
      }
    }
  });
  return kQVSuccess;
}

int32_t DBAccessor::updateIdentities(IdentityKind kind, int64_t targetUserID,
                                     const std::vector<IdentityRow>& put,
                                     const std::vector<std::string>& drop, bool deferred) {
  const int64_t user = signedInUser();
  if (user == kQVInvalidID) return kQVSuccess;
  if (put.empty() && drop.empty()) return kQVSuccess;
  const IdentityTable& t = tableOf(kind);
  auto write = [&](SqlConnection& db) {
    makeTable(*this, db, t);
    for (const auto& path : drop) updateDB(db, t.deletePath, {user, targetUserID, path});
    for (const auto& r : put) {
      updateDB(db, t.put,
               {user, targetUserID, r.path, static_cast<int64_t>(r.identity.volume),
                static_cast<int64_t>(r.identity.inode), r.identity.birthTime});
    }
  };
  if (deferred) {
    inDeferredTransaction(write);
  } else {
    inTransaction(write);
  }
  return kQVSuccess;
}

}  // namespace vx
