// File index, chunk-resume rows, parked files and path checks.
#include "foundation/base/Log.h"
#include "foundation/records/FileMetaInfo.h"
#include "foundation/store/DBAccessor.h"
#include "foundation/store/StoreRows.h"

namespace vx {

namespace {

// Keeps the signed-in account's file index in nd_files and the chunk progress of transfers in
// nd_files_parts. The status column steers the index: 0 is a settled file, values above 0 are work
// in progress, and -5 marks a parked row that has given up its file identifier. Methods that end,
// undo or park a transfer change both tables, because chunk rows that outlive their index row
// would later be taken for something to resume. Statements on these tables carry curUserID(), so
// accounts sharing one database do not touch each other's rows.
constexpr const char* kFileColumns =
    "file_id, name, extention, size, hash_md5, version, directory_id, status, gmt_create, "
    "gmt_modified, abs_path";

// True means the caller must stop before it reaches the database. Writers such as updateFile then
// still answer kQVSuccess, while lookups such as getFileInfo answer kQVNotFound, so for a refused
// write the log line is the only trace.
bool refuse(int64_t id, const char* what) {
  if (id != kQVInvalidID) return false;
  VXLogError("refused: no %@ identifier", what);
  return true;
}

}  // namespace

// ---- file index ----

int64_t DBAccessor::nextTempFileID() { return latestTempFileID_.fetch_sub(1) - 1; }

// Only builds the insert and runs nothing, so it can join a batch of other statements. The account
// is read here, while building, and not when the batch is run.
SQLDict DBAccessor::dictionaryOfAddFile(int64_t targetUserID, QVFileInfo& fileInfo) {
  // Texts are plain strings, so an absent MD5, name or extension already
  // reads as the empty text.
  SQLDict dict;
  dict.sqlString =
      "insert into nd_files (file_id, name, extention, size, hash_md5, version, user_id, "
      "directory_id, status, gmt_create, gmt_modified, abs_path, target_user_id) values (:file_id, "
      ":name, :extention, :size, :hash_md5, :version, :user_id, :directory_id, :status, "
      ":gmt_create, :gmt_modified, :abs_path, :target_user_id)";
  // Each key must match a :name in the statement above; a new column needs its name in the column
  // list, in the values list and here.
  dict.paramsDict = {{"file_id", fileInfo.fileID},
                     {"name", fileInfo.fileName},
                     {"extention", fileInfo.fileExt},
                     {"size", fileInfo.fileSize},
                     {"hash_md5", fileInfo.fileMD5},
                     {"version", fileInfo.fileVersion},
                     {"user_id", curUserID()},
                     {"directory_id", fileInfo.filePID},
                     {"status", fileInfo.fileSyncState},
                     {"gmt_create", fileInfo.fileCreateTime},
                     {"gmt_modified", fileInfo.fileModifyTime},
                     {"abs_path", fileInfo.fileAbsPath},
                     {"target_user_id", targetUserID}};
  return dict;
}

// The row is found by the fileID argument but receives f.fileID, so this call can also give a row
// a new identifier. With fileID -7 and f.fileID 900, the row known as -7 is 900 afterwards. Name,
// extension and path are left alone.
int32_t DBAccessor::updateFile(int64_t fileID, const QVFileInfo& f, StoreWrite kind) {
  if (refuse(fileID, "file")) return kQVSuccess;
  write(kind, [&](SqlConnection& db) {
    updateDB(db,
             "update nd_files set file_id = ?, directory_id = ?, size = ?, hash_md5 = ?, version = "
             "?, status = ?, gmt_create = ?, gmt_modified = ? where file_id = ? and user_id = ?",
             {f.fileID, f.filePID, f.fileSize, f.fileMD5, f.fileVersion, f.fileSyncState,
              f.fileCreateTime, f.fileModifyTime, fileID, curUserID()});
  });
  return kQVSuccess;
}

// Stores the new version's data and drops chunk rows of other versions, since they describe
// content the index no longer names. With f.fileVersion 7, chunk rows of versions 5 and 6 go and
// those of 7 stay.
int32_t DBAccessor::updateModifyFile(const QVFileInfo& f) {
  if (refuse(f.fileID, "file")) return kQVSuccess;
  inDatabase([&](SqlConnection& db) {
    int64_t user = curUserID();
    updateDB(db,
             "update nd_files set directory_id = ?, size = ?, hash_md5 = ?, version = ?, status = "
             "?, gmt_create = ?, gmt_modified = ? where file_id = ? and user_id = ?",
             {f.filePID, f.fileSize, f.fileMD5, f.fileVersion, f.fileSyncState, f.fileCreateTime,
              f.fileModifyTime, f.fileID, user});
    updateDB(db, "delete from nd_files_parts where file_id = ? and version != ? and user_id = ?",
             {f.fileID, f.fileVersion, user});
  });
  return kQVSuccess;
}

// The row must match both the identifier and the old path, so a row that has already moved
// elsewhere is not changed. Unlike renameFile, this also stores a new parent folder and a new
// version.
int32_t DBAccessor::moveFile(int64_t fileID, int64_t fileVersion, const std::string& oldAbsPath,
                             int64_t newPID, const std::string& newAbsPath) {
  if (refuse(fileID, "file") || refuse(fileVersion, "version")) return kQVSuccess;
  std::string name, ext;
  // The name and extension are derived from the new path, so a move that also changes the name
  // keeps the three columns in step.
  FileMetaInfo::splitName(store::fileForm(newAbsPath), name, ext);
  inDatabase([&](SqlConnection& db) {
    updateDB(db,
             "update nd_files set directory_id = ?, version = ?, abs_path = ?, name = ?, extention "
             "= ? where file_id = ? and abs_path = ? and user_id = ?",
             {newPID, fileVersion, newAbsPath, name, ext, fileID, oldAbsPath, curUserID()});
  });
  return kQVSuccess;
}

// The version is accepted but not stored, and the parent folder stays as it is. The caller passes
// name and extension already split, and they have to agree with newAbsPath because nothing here
// compares them.
int32_t DBAccessor::renameFile(int64_t fileID, int64_t /*fileVersion*/,
                               const std::string& oldAbsPath, const std::string& newFileName,
                               const std::string& newExt, const std::string& newAbsPath) {
  if (refuse(fileID, "file")) return kQVSuccess;
  inDatabase([&](SqlConnection& db) {
    updateDB(db,
             "update nd_files set name = ?, extention = ?, abs_path = ? where file_id = ? and "
             "abs_path = ? and user_id = ?",
             {newFileName, newExt, newAbsPath, fileID, oldAbsPath, curUserID()});
  });
  return kQVSuccess;
}

// dealChunkType decides what becomes of the chunk rows: 0 deletes those of fileVersion, 1 deletes
// those of every version, 2 keeps those of fileVersion but marks them for restoreChunkIfExist.
int32_t DBAccessor::removeFile(int64_t fileID, int64_t fileVersion, const std::string& absPath,
                               int32_t dealChunkType) {
  if (refuse(fileID, "file")) return kQVSuccess;
  // Checked before the transaction opens, so an unknown value leaves both tables as they were. The
  // last else below relies on it: only 2 can get there.
  if (dealChunkType < 0 || dealChunkType > 2) {
    VXLogError("refused: unknown chunk handling %d", dealChunkType);
    return kQVSuccess;
  }
  inTransaction([&](SqlConnection& db) {
    int64_t user = curUserID();
    // Status 0 is part of the match, so a file with a transfer under way, or a parked one, keeps
    // its index row. The chunk step below runs whether or not a row was deleted here.
    updateDB(
        db,
        "delete from nd_files where file_id = ? and abs_path = ? and status = ? and user_id = ?",
        {fileID, absPath, 0, user});
    if (dealChunkType == 0) {
      updateDB(db, "delete from nd_files_parts where file_id = ? and version = ? and user_id = ?",
               {fileID, fileVersion, user});
    } else if (dealChunkType == 1) {
      updateDB(db, "delete from nd_files_parts where file_id = ? and user_id = ?", {fileID, user});
    } else {
      // The rows survive with the mark kChunkNeedProcess; restoreChunkIfExist looks for exactly
      // this value and sets the rows back to 0.
      updateDB(db,
               "update nd_files_parts set status = ? where file_id = ? and version = ? and user_id "
               "= ?",
               {kChunkNeedProcess, fileID, fileVersion, user});
    }
  });
  return kQVSuccess;
}

// Fills two parallel lists: targetUserIDs[i] is the space that files[i] belongs to. Both are
// emptied first, so a failed query gives two empty lists and still kQVSuccess.
int32_t DBAccessor::getFileInProgress(std::vector<QVFileInfo>& files,
                                      std::vector<int64_t>& targetUserIDs) {
  files.clear();
  targetUserIDs.clear();
  inDatabase([&](SqlConnection& db) {
    // The test "status > 0" leaves out settled files (0) and also parked ones (-5).
    if (auto c = queryDB(db,
                         "select file_id, name, extention, size, hash_md5, version, abs_path, "
                         "directory_id, status, gmt_create, gmt_modified, target_user_id from "
                         "nd_files where status > ? and user_id = ?",
                         {0, curUserID()})) {
      while (c->next()) {
        files.push_back(store::fileFromRow(*c));
        // Index 11 is target_user_id, the twelfth selected column counted from 0. A column added
        // before it in the select shifts this number.
        targetUserIDs.push_back(c->int64At(11));
      }
    }
  });
  return kQVSuccess;
}

// syncState is written only when a row is found. A refused identifier, a missing row and a failed
// query all give kQVNotFound and leave the caller's value alone.
int32_t DBAccessor::getFileState(int64_t fileID, const std::string& absPath, int32_t& syncState) {
  if (refuse(fileID, "file")) return kQVNotFound;
  int32_t result = kQVNotFound;
  inDatabase([&](SqlConnection& db) {
    if (auto c = queryDB(db,
                         "select status from nd_files where file_id = ? and abs_path = ? and "
                         "user_id = ?",
                         {fileID, absPath, curUserID()})) {
      if (c->next()) {
        syncState = c->int32At(0);
        result = kQVSuccess;
      }
    }
  });
  return result;
}

// The path does not narrow the match: implUpdateFileState goes by file identifier and account
// alone.
int32_t DBAccessor::updateFileState(int64_t fileID, const std::string& absPath, int32_t syncState,
                                    StoreWrite kind) {
  if (refuse(fileID, "file")) return kQVSuccess;
  write(kind, [&](SqlConnection& db) { implUpdateFileState(fileID, absPath, syncState, db); });
  return kQVSuccess;
}

// Works on the connection it is handed and opens nothing itself, which lets restoreFileStatus call
// it in the middle of its own transaction.
int32_t DBAccessor::implUpdateFileState(int64_t fileID, const std::string& /*absPath*/,
                                        int32_t syncState, SqlConnection& db) {
  if (refuse(fileID, "file")) return kQVSuccess;
  updateDB(db, "update nd_files set status = ? where file_id = ? and user_id = ?",
           {syncState, fileID, curUserID()});
  return kQVSuccess;
}

// The batch form of implUpdateFileState, with the same match on identifier and account. The result
// always holds a runnable statement, even for a refused identifier.
SQLDict DBAccessor::dictionaryOfUpdateFileState(int64_t fileID, const std::string& /*absPath*/,
                                                int32_t syncState) {
  SQLDict dict;
  if (refuse(fileID, "file")) {
    // A statement that changes nothing keeps the batch valid.
    dict.sqlString = "select 1";
    return dict;
  }
  dict.sqlString =
      "update nd_files set status = :status where file_id = :file_id and user_id = :user_id";
  dict.paramsDict = {{"status", syncState}, {"file_id", fileID}, {"user_id", curUserID()}};
  return dict;
}

// Writes the final times and sets the status to 0 in one statement, so the file counts as settled
// only together with its times. From then on getSyncedFileAt can find it.
int32_t DBAccessor::updateFileTimeAndState(int64_t fileID, const std::string& absPath,
                                           int64_t createTime, int64_t modifyTime,
                                           StoreWrite kind) {
  if (refuse(fileID, "file")) return kQVSuccess;
  write(kind, [&](SqlConnection& db) {
    updateDB(db,
             "update nd_files set gmt_create = ?, gmt_modified = ?, status = ? where file_id = ? "
             "and abs_path = ? and user_id = ?",
             {createTime, modifyTime, 0, fileID, absPath, curUserID()});
  });
  return kQVSuccess;
}

// Needs identifier and path to match together. fileInfo is touched only when a row is found, so
// the caller must check the result before using it.
int32_t DBAccessor::getFileInfo(int64_t fileID, const std::string& absPath, QVFileInfo& fileInfo) {
  if (refuse(fileID, "file")) return kQVNotFound;
  int32_t result = kQVNotFound;
  inDatabase([&](SqlConnection& db) {
    if (auto c = queryDB(db,
                         std::string("select ") + kFileColumns +
                             " from nd_files where file_id = ? and abs_path = ? and user_id = ?",
                         {fileID, absPath, curUserID()})) {
      if (c->next()) {
        store::copyIndexedFileFields(store::fileFromRow(*c), fileInfo);
        result = kQVSuccess;
      }
    }
  });
  return result;
}

// Looks a file up by path alone, for callers that have no identifier. Only status 0 counts: a file
// still in transfer or parked at that path gives kQVNotFound.
int32_t DBAccessor::getSyncedFileAt(const std::string& absPath, QVFileInfo& fileInfo) {
  int32_t result = kQVNotFound;
  inDatabase([&](SqlConnection& db) {
    if (auto c = queryDB(db,
                         std::string("select ") + kFileColumns +
                             " from nd_files where abs_path = ? and status = 0 and user_id = ?",
                         {store::fileForm(absPath), curUserID()})) {
      if (c->next()) {
        store::copyIndexedFileFields(store::fileFromRow(*c), fileInfo);
        result = kQVSuccess;
      }
    }
  });
  return result;
}

// ---- chunk-resume rows ----

int32_t DBAccessor::initFileStateAndChunkInfo(int64_t targetUserID, const QVFileInfo& fileInfo,
                                              int32_t syncState,
                                              const std::vector<ChunkStatus>& progress,
                                              bool alreadyDone, StoreWrite kind) {
  // Held in one lambda so that the deferred and the immediate transaction below run exactly the
  // same statements.
  const auto statements = [&](SqlConnection& db) {
    int64_t user = curUserID();
    // Any state other than 3 also writes the times from fileInfo.
    if (syncState == 3) {
      // A modification being downloaded keeps the times of the version it holds.
      updateDB(db, "update nd_files set status = ? where file_id = ? and user_id = ?",
               {syncState, fileInfo.fileID, user});
    } else {
      updateDB(
          db,
          "update nd_files set status = ?, gmt_create = ?, gmt_modified = ? where file_id = ? "
          "and user_id = ?",
          {syncState, fileInfo.fileCreateTime, fileInfo.fileModifyTime, fileInfo.fileID, user});
    }
    // Numbers the chunks from 0 in the order of `progress`. That order matters twice, since
    // getFileProgress reads rows back in the order they were inserted.
    int64_t seq = 0;
    for (const auto& chunk : progress) {
      // With alreadyDone each chunk is stored with status 0, the value updateFileProgress gives a
      // finished chunk; otherwise the chunk's own status is kept.
      updateDB(
          db,
          "insert into nd_files_parts (chunk_seq, chunk_id, pioneer_chunk_id, "
          "succeeding_chunk_id, file_id, version, offset, size, status, check_sum, chunk_md5, "
          "user_id, target_user_id) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {seq++, chunk.chunkID, chunk.pioneerChunkID, chunk.succeedingChunkID, fileInfo.fileID,
           fileInfo.fileVersion, chunk.startPosition, chunk.length, alreadyDone ? 0 : chunk.status,
           // The unsigned checksum is kept bit for bit in the signed column.
           static_cast<int32_t>(chunk.weakCheckSum), chunk.MD5, user, targetUserID});
    }
  };
  // Either way the new status and the whole chunk list go in as one transaction, so a stop halfway
  // cannot leave a file marked as in transfer with part of its chunks.
  if (kind == StoreWrite::Deferred) {
    inDeferredTransaction(statements);
  } else {
    inTransaction(statements);
  }
  return kQVSuccess;
}

int32_t DBAccessor::getFileProgress(int64_t fileID, int64_t fileVersion,
                                    std::vector<ChunkStatus>& progress) {
  // A refused identifier leaves the caller's list as it was.
  if (refuse(fileID, "file")) return kQVSuccess;
  // Emptied only after the identifier has passed. No stored rows then means an empty list with
  // kQVSuccess, not kQVNotFound.
  progress.clear();
  inDatabase([&](SqlConnection& db) {
    // Insertion order is chunk order; rowid keeps it whichever index is used.
    if (auto c = queryDB(db,
                         "select chunk_id, pioneer_chunk_id, succeeding_chunk_id, file_id, "
                         "version, offset, size, status, check_sum, chunk_md5 from nd_files_parts "
                         "where file_id = ? and version = ? and user_id = ? order by rowid",
                         {fileID, fileVersion, curUserID()})) {
      while (c->next()) {
        ChunkStatus chunk;
        chunk.chunkID = c->int64At(0);
        chunk.pioneerChunkID = c->int64At(1);
        chunk.succeedingChunkID = c->int64At(2);
        // Indexes 3 and 4 hold file_id and version, which the caller already has, so reading goes
        // on at 5, the offset.
        chunk.startPosition = c->int64At(5);
        chunk.length = c->int64At(6);
        chunk.status = c->int32At(7);
        // Undoes the signed storage of the checksum: 4294967295 was written as -1, and the cast
        // turns -1 back into 4294967295.
        chunk.weakCheckSum = static_cast<uint32_t>(c->int32At(8));
        chunk.MD5 = c->textAt(9);
        progress.push_back(std::move(chunk));
      }
    }
  });
  return kQVSuccess;
}

// Marks one chunk as finished by setting its status to 0. The version is part of the match, so a
// late report for an older version cannot finish a chunk of the current one.
int32_t DBAccessor::updateFileProgress(int64_t fileID, int64_t fileVersion, int64_t chunkID,
                                       StoreWrite kind) {
  if (refuse(fileID, "file") || refuse(chunkID, "chunk")) return kQVSuccess;
  write(kind, [&](SqlConnection& db) {
    updateDB(db,
             "update nd_files_parts set status = ? where chunk_id = ? and file_id = ? and "
             "version = ? and user_id = ?",
             {0, chunkID, fileID, fileVersion, curUserID()});
  });
  return kQVSuccess;
}

// Asks whether chunk rows remain from a version other than fileVersion. If rows of version 4 exist
// and fileVersion is 5, resumeVersion becomes 4; if only rows of 5 exist, the answer is
// kQVNotFound and resumeVersion is unchanged.
int32_t DBAccessor::getResumeVersion(int64_t fileID, int64_t fileVersion, int64_t& resumeVersion) {
  if (refuse(fileID, "file")) return kQVNotFound;
  int32_t result = kQVNotFound;
  inDatabase([&](SqlConnection& db) {
    if (auto c = queryDB(db,
                         "select version from nd_files_parts where file_id = ? and version != ? "
                         "and user_id = ?",
                         {fileID, fileVersion, curUserID()})) {
      if (c->next()) {
        resumeVersion = c->int64At(0);
        result = kQVSuccess;
      }
    }
  });
  return result;
}

// Puts the index row back to syncState and clears chunk rows, where isModify turns the version
// test around. With rows of versions 3 and 4 and fileVersion 3, isModify keeps those of 3 and
// drops those of 4; without it, those of 3 go and those of 4 stay.
int32_t DBAccessor::revertFileChunkStatus(int64_t fileID, int64_t fileVersion,
                                          const std::string& absPath, int32_t syncState,
                                          bool isModify) {
  inTransaction([&](SqlConnection& db) {
    int64_t user = curUserID();
    updateDB(db,
             "update nd_files set status = ? where file_id = ? and abs_path = ? and user_id = ?",
             {syncState, fileID, absPath, user});
    if (isModify) {
      updateDB(db, "delete from nd_files_parts where file_id = ? and version != ? and user_id = ?",
               {fileID, fileVersion, user});
    } else {
      updateDB(db, "delete from nd_files_parts where file_id = ? and version = ? and user_id = ?",
               {fileID, fileVersion, user});
    }
  });
  return kQVSuccess;
}

// The counterpart of removeFile with dealChunkType 2: it picks up chunk rows that were kept and
// marked there. kQVSuccess means marked rows were found for this version.
int32_t DBAccessor::restoreChunkIfExist(int64_t fileID, int64_t fileVersion) {
  int32_t result = kQVNotFound;
  inDatabase([&](SqlConnection& db) {
    int64_t user = curUserID();
    if (auto c = queryDB(db,
                         "select file_id from nd_files_parts where file_id = ? and version = ? and "
                         "status = ? and user_id = ?",
                         {fileID, fileVersion, kChunkNeedProcess, user})) {
      // Leaves only the lambda; the method then returns kQVNotFound, and no row is changed.
      if (!c->next()) return;
      result = kQVSuccess;
    } else {
      return;
    }
    // One marked row is enough to set all rows of this version to 0. The cursor above is limited
    // to the if statement, so it is gone before this write starts.
    updateDB(
        db,
        "update nd_files_parts set status = ? where file_id = ? and version = ? and user_id = ?",
        {0, fileID, fileVersion, user});
  });
  return result;
}

// ---- parked files, roll-back, path checks ----

int32_t DBAccessor::changeFileToTodo(int64_t fileID, int64_t fileVersion,
                                     const std::string& absPath) {
  // The version is needed as well as the identifier, because it selects the chunk rows to delete.
  if (refuse(fileID, "file") || refuse(fileVersion, "version")) return kQVSuccess;
  inTransaction([&](SqlConnection& db) {
    int64_t user = curUserID();
    // Parks the file: the row gives up its identifier and takes status -5 but keeps its path. From
    // here on the path is the way to find it, as getDelTodoFileInfo does.
    updateDB(db,
             "update nd_files set file_id = ?, status = ? where file_id = ? and abs_path = ? and "
             "user_id = ?",
             {kQVInvalidID, -5, fileID, absPath, user});
    // Uses the identifier passed in, since the index row no longer holds it.
    updateDB(db, "delete from nd_files_parts where file_id = ? and version = ? and user_id = ?",
             {fileID, fileVersion, user});
  });
  return kQVSuccess;
}

// A hit is reported as kQVAlreadyExist, not kQVSuccess, and only then is fileInfo filled.
int32_t DBAccessor::getDelTodoFileInfo(const std::string& absPath, QVFileInfo& fileInfo) {
  int32_t result = kQVNotFound;
  inDatabase([&](SqlConnection& db) {
    if (auto c = queryDB(db,
                         std::string("select ") + kFileColumns +
                             " from nd_files where abs_path = ? and status = ? and user_id = ?",
                         {store::fileForm(absPath), -5, curUserID()})) {
      if (c->next()) {
        store::copyIndexedFileFields(store::fileFromRow(*c), fileInfo);
        result = kQVAlreadyExist;
      }
    }
  });
  return result;
}

// The folder counterpart of getDelTodoFileInfo. It reports only whether a parked row exists and
// hands back none of its data.
int32_t DBAccessor::getDelTodoDirInfo(const std::string& absPath) {
  int32_t result = kQVNotFound;
  inDatabase([&](SqlConnection& db) {
    if (auto c = queryDB(db,
                         "select * from nd_directories where abs_path = ? and status = ? and "
                         "user_id = ?",
                         {store::folderForm(absPath), -5, curUserID()})) {
      if (c->next()) result = kQVAlreadyExist;
    }
  });
  return result;
}

// The status in the match limits this to the parked row; a settled or transferring file at the
// same path stays.
int32_t DBAccessor::removeDelTodoFile(const std::string& absPath) {
  inDatabase([&](SqlConnection& db) {
    updateDB(db, "delete from nd_files where abs_path = ? and status = ? and user_id = ?",
             {absPath, -5, curUserID()});
  });
  return kQVSuccess;
}

// Rolls back by task type: 8 and 19 remove the index row and the chunk rows of its version, while
// 9 and 20 keep the file and set it back to settled. Other types are refused before anything is
// opened.
int32_t DBAccessor::restoreFileStatus(const QVFileInfo& fileInfo, int32_t type) {
  if (type != 8 && type != 9 && type != 19 && type != 20) {
    VXLogError("refused: task type %d has nothing to restore", type);
    return kQVSuccess;
  }
  inTransaction([&](SqlConnection& db) {
    int64_t user = curUserID();
    if (type == 8 || type == 19) {
      updateDB(db, "delete from nd_files where file_id = ? and abs_path = ? and user_id = ?",
               {fileInfo.fileID, fileInfo.fileAbsPath, user});
      updateDB(db, "delete from nd_files_parts where file_id = ? and version = ? and user_id = ?",
               {fileInfo.fileID, fileInfo.fileVersion, user});
      // Leaves only the lambda, skipping the steps for 9 and 20.
      return;
    }
    // The version to keep comes from the index row and not from fileInfo. If the index says 6,
    // chunk rows of 7 are deleted and those of 6 stay. With no matching row it remains 0, so rows
    // of every version but 0 are deleted.
    int64_t version = 0;
    if (auto c = queryDB(db,
                         "select version from nd_files where file_id = ? and abs_path = ? and "
                         "user_id = ?",
                         {fileInfo.fileID, fileInfo.fileAbsPath, user})) {
      if (c->next()) version = c->int64At(0);
    }
    implUpdateFileState(fileInfo.fileID, fileInfo.fileAbsPath, 0, db);
    updateDB(db, "delete from nd_files_parts where file_id = ? and version != ? and user_id = ?",
             {fileInfo.fileID, version, user});
  });
  return kQVSuccess;
}

// Tests the path as a folder first and then as a file, each in the form its table uses. A query
// that fails counts as no match here, unlike in isFileAbsPathAlreadySynced.
int32_t DBAccessor::isAbsPathAlreadySynced(const std::string& absPath) {
  int32_t result = kQVNotFound;
  inDatabase([&](SqlConnection& db) {
    int64_t user = curUserID();
    if (auto c = queryDB(db,
                         "select count(directory_id) from nd_directories where abs_path = ? and "
                         "status = ? and user_id = ?",
                         {store::folderForm(absPath), 0, user})) {
      if (c->next() && c->int64At(0) > 0) result = kQVAlreadyExist;
    }
    // A settled folder already answers the question, so the file query is skipped.
    if (result == kQVAlreadyExist) return;
    if (auto c = queryDB(db,
                         "select count(file_id) from nd_files where abs_path = ? and status = ? "
                         "and user_id = ?",
                         {store::fileForm(absPath), 0, user})) {
      if (c->next() && c->int64At(0) > 0) result = kQVAlreadyExist;
    }
  });
  return result;
}

// Has three outcomes: kQVAlreadyExist, kQVNotFound, and kQVDBQueryFailed when no count could be
// read, so a caller can tell "not there" from "unknown".
int32_t DBAccessor::isFileAbsPathAlreadySynced(const std::string& absPath) {
  int32_t result = kQVDBQueryFailed;
  inDatabase([&](SqlConnection& db) {
    if (auto c = queryDB(db,
                         "select count(file_id) from nd_files where abs_path = ? and status = ? "
                         "and user_id = ?",
                         {absPath, 0, curUserID()})) {
      if (c->next()) result = c->int64At(0) > 0 ? kQVAlreadyExist : kQVNotFound;
    }
  });
  return result;
}

}  // namespace vx
