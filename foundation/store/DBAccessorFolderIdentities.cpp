// The folders' identities on disk, kept per account and space so that a
// folder renamed while the program was stopped is still known by them.
//
// The table is this store's own addition and is made on first use: older
// files simply do not have it yet, and a file without it reads as "nothing
// remembered", which costs only the pairing by identity of the first scan.
#include "foundation/base/Log.h"
#include "foundation/store/DBAccessor.h"

namespace vx {

namespace {

constexpr const char* kCreateFolderIdentities =
    "create table if not exists nd_folder_identities (user_id bigint not null, target_user_id "
    "bigint not null, abs_path text not null, device bigint, inode bigint, birth_time bigint, "
    "primary key (user_id, target_user_id, abs_path))";

}  // namespace

void DBAccessor::implDropFolderIdentities(int64_t userID, const int64_t* targetUserID,
                                          SqlConnection& db) {
  updateDB(db, kCreateFolderIdentities);
  if (targetUserID) {
    updateDB(db, "delete from nd_folder_identities where user_id = ? and target_user_id = ?",
             {userID, *targetUserID});
  } else {
    updateDB(db, "delete from nd_folder_identities where user_id = ?", {userID});
  }
}

int32_t DBAccessor::getFolderIdentities(int64_t targetUserID,
                                        std::vector<FolderIdentityRow>& rows) {
  const int64_t user = curUserID();
  if (user == kQVInvalidID) {
    VXLogError("refused: no account signed in");
    return kQVSuccess;
  }
  inDatabase([&](SqlConnection& db) {
    updateDB(db, kCreateFolderIdentities);
    if (auto c = queryDB(db,
                         "select abs_path, device, inode, birth_time from nd_folder_identities "
                         "where user_id = ? and target_user_id = ?",
                         {user, targetUserID})) {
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

int32_t DBAccessor::updateFolderIdentities(int64_t targetUserID,
                                           const std::vector<FolderIdentityRow>& put,
                                           const std::vector<std::string>& drop) {
  const int64_t user = curUserID();
  if (user == kQVInvalidID) {
    VXLogError("refused: no account signed in");
    return kQVSuccess;
  }
  if (put.empty() && drop.empty()) return kQVSuccess;
  inTransaction([&](SqlConnection& db) {
    updateDB(db, kCreateFolderIdentities);
    for (const auto& path : drop) {
      updateDB(db,
               "delete from nd_folder_identities where user_id = ? and target_user_id = ? and "
               "abs_path = ?",
               {user, targetUserID, path});
    }
    for (const auto& r : put) {
      updateDB(db,
               "insert or replace into nd_folder_identities (user_id, target_user_id, abs_path, "
               "device, inode, birth_time) values (?, ?, ?, ?, ?, ?)",
               {user, targetUserID, r.path, static_cast<int64_t>(r.device),
                static_cast<int64_t>(r.inode), r.birthTime});
    }
  });
  return kQVSuccess;
}

}  // namespace vx
