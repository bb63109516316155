// The replaced files kept for a program still writing into them, per
// account, so that what such a program writes after a restart of the
// engine or of the whole program is still brought back.
//
// The table is this store's own addition and is made on first use: an
// older file simply does not have it yet and reads as "nothing kept".
#include "foundation/base/Log.h"
#include "foundation/store/DBAccessor.h"

namespace vx {

namespace {

// Only these fixed texts are ever run; every value is bound.
constexpr const char* kCreate =
    "create table if not exists nd_kept_open_files (user_id bigint not null, target_user_id "
    "bigint not null, kept_path text not null, file_path text not null, file_name text not null, "
    "file_ext text not null, device bigint, inode bigint, type bigint, size bigint, "
    "modify_time_ns bigint, change_time_ns bigint, fs_id bigint, birth_time bigint, volume_id "
    "bigint, primary key (user_id, kept_path))";
// A table an older version made lacks the birth time, or the file
// system's lasting id (volume_id; its fs_id held statfs's f_fsid, which
// some file systems derive from the device number, and is no longer
// read): its rows read them as 0 (unknown).
constexpr const char* kHasFsId =
    "select count(*) from pragma_table_info('nd_kept_open_files') where name = 'fs_id'";
constexpr const char* kAddFsId = "alter table nd_kept_open_files add column fs_id bigint";
constexpr const char* kAddBirthTime = "alter table nd_kept_open_files add column birth_time bigint";
constexpr const char* kHasVolumeId =
    "select count(*) from pragma_table_info('nd_kept_open_files') where name = 'volume_id'";
constexpr const char* kAddVolumeId = "alter table nd_kept_open_files add column volume_id bigint";
constexpr const char* kSelect =
    "select target_user_id, kept_path, file_path, file_name, file_ext, device, inode, type, size, "
    "modify_time_ns, change_time_ns, volume_id, birth_time from nd_kept_open_files where "
    "user_id = ? order by rowid";
constexpr const char* kPut =
    "insert or replace into nd_kept_open_files (user_id, target_user_id, kept_path, file_path, "
    "file_name, file_ext, device, inode, type, size, modify_time_ns, change_time_ns, volume_id, "
    "birth_time) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kDeleteOne =
    "delete from nd_kept_open_files where user_id = ? and kept_path = ?";
constexpr const char* kDropSpace =
    "delete from nd_kept_open_files where user_id = ? and target_user_id = ?";
constexpr const char* kDropAccount = "delete from nd_kept_open_files where user_id = ?";

// Makes the table, or adds the columns an older one lacks.
void makeKeptTable(DBAccessor& store, SqlConnection& db) {
  store.updateDB(db, kCreate);
  auto c = store.queryDB(db, kHasFsId, std::vector<SqlValue>{});
  if (c && c->next() && c->int64At(0) == 0) {
    store.updateDB(db, kAddFsId);
    store.updateDB(db, kAddBirthTime);
  }
  auto v = store.queryDB(db, kHasVolumeId, std::vector<SqlValue>{});
  if (v && v->next() && v->int64At(0) == 0) store.updateDB(db, kAddVolumeId);
}

}  // namespace

int32_t DBAccessor::getKeptOpenFiles(std::vector<KeptOpenFileRow>& rows) {
  const int64_t user = signedInUser();
  if (user == kQVInvalidID) return kQVSuccess;
  inDatabase([&](SqlConnection& db) {
    makeKeptTable(*this, db);
    if (auto c = queryDB(db, kSelect, {user})) {
      while (c->next()) {
        KeptOpenFileRow r;
        r.targetUserID = c->int64At(0);
        r.keptPath = c->textAt(1);
        r.filePath = c->textAt(2);
        r.fileName = c->textAt(3);
        r.fileExt = c->textAt(4);
        r.device = static_cast<uint64_t>(c->int64At(5));
        r.inode = static_cast<uint64_t>(c->int64At(6));
        r.type = static_cast<uint32_t>(c->int64At(7));
        r.size = c->int64At(8);
        r.modifyTimeNs = c->int64At(9);
        r.changeTimeNs = c->int64At(10);
        r.volume = static_cast<uint64_t>(c->int64At(11));
        r.birthTime = c->int64At(12);
        rows.push_back(std::move(r));
      }
    }
  });
  return kQVSuccess;
}

int32_t DBAccessor::addKeptOpenFile(const KeptOpenFileRow& r) {
  const int64_t user = signedInUser();
  if (user == kQVInvalidID) return kQVNotFound;
  inTransaction([&](SqlConnection& db) {
    makeKeptTable(*this, db);
    updateDB(db, kPut,
             {user, r.targetUserID, r.keptPath, r.filePath, r.fileName, r.fileExt,
              static_cast<int64_t>(r.device), static_cast<int64_t>(r.inode),
              static_cast<int64_t>(r.type), r.size, r.modifyTimeNs, r.changeTimeNs,
              static_cast<int64_t>(r.volume), r.birthTime});
  });
  return kQVSuccess;
}

int32_t DBAccessor::removeKeptOpenFile(const std::string& keptPath) {
  const int64_t user = signedInUser();
  if (user == kQVInvalidID) return kQVNotFound;
  inTransaction([&](SqlConnection& db) {
    makeKeptTable(*this, db);
    updateDB(db, kDeleteOne, {user, keptPath});
  });
  return kQVSuccess;
}

void DBAccessor::implDropKeptOpenFiles(int64_t userID, const int64_t* targetUserID,
                                       SqlConnection& db) {
  makeKeptTable(*this, db);
  if (targetUserID) {
    updateDB(db, kDropSpace, {userID, *targetUserID});
  } else {
    updateDB(db, kDropAccount, {userID});
  }
}

}  // namespace vx
