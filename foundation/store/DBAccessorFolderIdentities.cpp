// The folders' and files' identities on disk, kept per account and space so
// that an item renamed while the program was stopped is still known by them.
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
  const char* dropSpace;
  const char* dropAccount;
  const char* select;
  const char* deletePath;
  const char* put;
};

constexpr IdentityTable kFolderIdentities = {
    "create table if not exists nd_folder_identities (user_id bigint not null, target_user_id "
    "bigint not null, abs_path text not null, device bigint, inode bigint, birth_time bigint, "
    "primary key (user_id, target_user_id, abs_path))",
    "delete from nd_folder_identities where user_id = ? and target_user_id = ?",
    "delete from nd_folder_identities where user_id = ?",
    "select abs_path, device, inode, birth_time from nd_folder_identities where user_id = ? and "
    "target_user_id = ?",
    "delete from nd_folder_identities where user_id = ? and target_user_id = ? and abs_path = ?",
    "insert or replace into nd_folder_identities (user_id, target_user_id, abs_path, device, "
    "inode, birth_time) values (?, ?, ?, ?, ?, ?)"};

constexpr IdentityTable kFileIdentities = {
    "create table if not exists nd_file_identities (user_id bigint not null, target_user_id "
    "bigint not null, abs_path text not null, device bigint, inode bigint, birth_time bigint, "
    "primary key (user_id, target_user_id, abs_path))",
    "delete from nd_file_identities where user_id = ? and target_user_id = ?",
    "delete from nd_file_identities where user_id = ?",
    "select abs_path, device, inode, birth_time from nd_file_identities where user_id = ? and "
    "target_user_id = ?",
    "delete from nd_file_identities where user_id = ? and target_user_id = ? and abs_path = ?",
    "insert or replace into nd_file_identities (user_id, target_user_id, abs_path, device, "
    "inode, birth_time) values (?, ?, ?, ?, ?, ?)"};

const IdentityTable& tableOf(IdentityKind kind) {
  return kind == IdentityKind::Files ? kFileIdentities : kFolderIdentities;
}

}  // namespace

void DBAccessor::implDropFolderIdentities(int64_t userID, const int64_t* targetUserID,
                                          SqlConnection& db) {
  for (const IdentityTable* t : {&kFolderIdentities, &kFileIdentities}) {
    updateDB(db, t->create);
    if (targetUserID) {
      updateDB(db, t->dropSpace, {userID, *targetUserID});
    } else {
      updateDB(db, t->dropAccount, {userID});
    }
  }
}

int32_t DBAccessor::getFolderIdentities(int64_t targetUserID,
                                        std::vector<FolderIdentityRow>& rows) {
  return getIdentities(IdentityKind::Folders, targetUserID, rows);
}

int32_t DBAccessor::updateFolderIdentities(int64_t targetUserID,
                                           const std::vector<FolderIdentityRow>& put,
                                           const std::vector<std::string>& drop) {
  return updateIdentities(IdentityKind::Folders, targetUserID, put, drop);
}

int32_t DBAccessor::getIdentities(IdentityKind kind, int64_t targetUserID,
                                  std::vector<FolderIdentityRow>& rows) {
  const int64_t user = curUserID();
  if (user == kQVInvalidID) {
    VXLogError("refused: no account signed in");
    return kQVSuccess;
  }
  const IdentityTable& t = tableOf(kind);
  inDatabase([&](SqlConnection& db) {
    updateDB(db, t.create);
    if (auto c = queryDB(db, t.select, {user, targetUserID})) {
      while (c->next()) {
        FolderIdentityRow r;
        r.path = c->textAt(0);
        r.device = static_cast<uint64_t>(c->int64At(1));
        r.inode = static_cast<uint64_t>(c->int64At(2));
        r.birthTime = c->int64At(3);
        rows.push_back(std::move(r));
      }
    }
  });
  return kQVSuccess;
}

int32_t DBAccessor::updateIdentities(IdentityKind kind, int64_t targetUserID,
                                     const std::vector<FolderIdentityRow>& put,
                                     const std::vector<std::string>& drop) {
  const int64_t user = curUserID();
  if (user == kQVInvalidID) {
    VXLogError("refused: no account signed in");
    return kQVSuccess;
  }
  if (put.empty() && drop.empty()) return kQVSuccess;
  const IdentityTable& t = tableOf(kind);
  inTransaction([&](SqlConnection& db) {
    updateDB(db, t.create);
    for (const auto& path : drop) updateDB(db, t.deletePath, {user, targetUserID, path});
    for (const auto& r : put) {
      updateDB(db, t.put,
               {user, targetUserID, r.path, static_cast<int64_t>(r.device),
                static_cast<int64_t>(r.inode), r.birthTime});
    }
  });
  return kQVSuccess;
}

}  // namespace vx
