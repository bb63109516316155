// The requests that move or rename files on the service whose answer is
// not known yet (FileStepRow.h), per account and space.
//
// The table is this store's own addition and is made on first use: an
// older file simply does not have it yet and reads as "none under way".
#include "foundation/store/DBAccessor.h"

namespace vx {

namespace {

// Only these fixed texts are ever run; every value is bound.
constexpr const char* kStepsCreate =
    "create table if not exists nd_file_steps (user_id bigint not null, target_user_id bigint "
    "not null, file_id bigint not null, from_path text not null, to_path text not null, "
    "to_dir_id bigint not null, to_name text not null, to_ext text not null, primary key "
    "(user_id, target_user_id, file_id))";
constexpr const char* kStepsSelect =
    "select target_user_id, file_id, from_path, to_path, to_dir_id, to_name, to_ext from "
    "nd_file_steps where user_id = ? order by rowid";
constexpr const char* kStepsPut =
    "insert or replace into nd_file_steps (user_id, target_user_id, file_id, from_path, to_path, "
    "to_dir_id, to_name, to_ext) values (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kStepsDeleteOne =
    "delete from nd_file_steps where user_id = ? and target_user_id = ? and file_id = ?";
constexpr const char* kStepsDropSpace =
    "delete from nd_file_steps where user_id = ? and target_user_id = ?";
constexpr const char* kStepsDropAccount = "delete from nd_file_steps where user_id = ?";

}  // namespace

int32_t DBAccessor::getFileSteps(std::vector<FileStepRow>& rows) {
  const int64_t user = signedInUser();
  if (user == kQVInvalidID) return kQVSuccess;
  inDatabase([&](SqlConnection& db) {
    updateDB(db, kStepsCreate);
    if (auto c = queryDB(db, kStepsSelect, {user})) {
      while (c->next()) {
        FileStepRow r;
        r.targetUserID = c->int64At(0);
        r.fileID = c->int64At(1);
        r.fromPath = c->textAt(2);
        r.toPath = c->textAt(3);
        r.toDirID = c->int64At(4);
        r.toName = c->textAt(5);
        r.toExt = c->textAt(6);
        rows.push_back(std::move(r));
      }
    }
  });
  return kQVSuccess;
}

int32_t DBAccessor::putFileStep(const FileStepRow& r) {
  const int64_t user = signedInUser();
  if (user == kQVInvalidID) return kQVNotFound;
  inTransaction([&](SqlConnection& db) {
    updateDB(db, kStepsCreate);
    updateDB(db, kStepsPut,
             {user, r.targetUserID, r.fileID, r.fromPath, r.toPath, r.toDirID, r.toName, r.toExt});
  });
  return kQVSuccess;
}

int32_t DBAccessor::removeFileStep(int64_t targetUserID, int64_t fileID) {
  const int64_t user = signedInUser();
  if (user == kQVInvalidID) return kQVNotFound;
  inTransaction([&](SqlConnection& db) {
    updateDB(db, kStepsCreate);
    updateDB(db, kStepsDeleteOne, {user, targetUserID, fileID});
  });
  return kQVSuccess;
}

void DBAccessor::implDropFileSteps(int64_t userID, const int64_t* targetUserID, SqlConnection& db) {
  updateDB(db, kStepsCreate);
  if (targetUserID) {
    updateDB(db, kStepsDropSpace, {userID, *targetUserID});
  } else {
    updateDB(db, kStepsDropAccount, {userID});
  }
}

}  // namespace vx
