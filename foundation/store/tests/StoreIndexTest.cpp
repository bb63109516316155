// File and folder index, chunk-resume rows, parked items, roll-back, state
// reset, listings and the download-cache index.
#include <algorithm>
#include <functional>

#include "foundation/store/tests/StoreTestSupport.h"

namespace vx {
namespace {

using testing::StoreTest;
using Paths = std::vector<std::string>;

TEST_F(StoreTest, NewFileTakesATemporaryIdentifierThenTheServicesOne) {
  EXPECT_EQ(store_->nextTempFileID(), -1);
  EXPECT_EQ(store_->nextTempFileID(), -2);
  QVFileInfo f;
  f.fileID = store_->nextTempFileID();
  f.fileSyncState = -1;
  f.fileAbsPath = "/r/new.txt";
  f.fileCreateTime = 11;
  SQLDict dict = store_->dictionaryOfAddFile(kUser, f);
  EXPECT_EQ(f.fileMD5, "");
  ASSERT_EQ(store_->executeUpdateWithSQLDicts({dict}), kQVSuccess);
  EXPECT_EQ(texts("select hash_md5 || '|' || name || '|' || extention || '|' || target_user_id "
                  "from nd_files"),
            Paths{"|||7"});

  QVFileInfo server = f;
  server.fileID = 900;
  server.fileVersion = 2;
  server.fileMD5 = "abc";
  server.fileSyncState = 0;
  store_->updateFile(-3, server);
  store_->updateFile(-3, server);  // matches nothing the second time
  QVFileInfo r;
  ASSERT_EQ(store_->getFileInfo(900, "/r/new.txt", r), kQVSuccess);
  EXPECT_EQ(r.fileVersion, 2);
  EXPECT_EQ(r.fileMD5, "abc");
  EXPECT_EQ(r.fileCreateTime, 11);
  int32_t state = 9;
  EXPECT_EQ(store_->getFileState(900, "/r/other", state), kQVNotFound);
  EXPECT_EQ(state, 9);

  store_->rollbackToNormalStatus();
  EXPECT_EQ(store_->nextTempFileID(), -1);
}

TEST_F(StoreTest, FileMovesRenamesStatesAndRemoval) {
  addFile(5, "/r/a.txt", 0, 1);
  store_->moveFile(5, 3, "/r/a.txt", 8, "/r/d/b.tar.gz");
  EXPECT_EQ(texts("select name || '|' || extention || '|' || version || '|' || directory_id from "
                  "nd_files"),
            Paths{"b.tar|gz|3|8"});
  store_->moveFile(5, 3, "/r/d/b.tar.gz", 8, "/r/d/Makefile");
  EXPECT_EQ(texts("select name || '|' || extention from nd_files"), Paths{"Makefile|"});
  store_->renameFile(5, 3, "/r/d/Makefile", "notes", "txt", "/r/d/notes.txt");
  EXPECT_EQ(filePaths(), Paths{"/r/d/notes.txt"});

  store_->updateFileState(5, "/any/path", -4);  // the path plays no part
  int32_t state = 0;
  ASSERT_EQ(store_->getFileState(5, "/r/d/notes.txt", state), kQVSuccess);
  EXPECT_EQ(state, -4);
  store_->executeUpdateWithSQLDicts({store_->dictionaryOfUpdateFileState(5, "", 2)});
  ASSERT_EQ(store_->getFileState(5, "/r/d/notes.txt", state), kQVSuccess);
  EXPECT_EQ(state, 2);

  // Removal deletes only a synchronised row but always treats the chunks.
  addChunk(5, 3, 1, 0);
  addChunk(5, 3, 2, 0);
  addChunk(5, 4, 3, 0);
  store_->removeFile(5, 3, "/r/d/notes.txt", 2);
  EXPECT_EQ(filePaths(), Paths{"/r/d/notes.txt"});
  EXPECT_EQ(count("select count(*) from nd_files_parts where version = 3 and status = 1"), 2);
  store_->removeFile(5, 3, "/r/d/notes.txt", 7);  // refused
  EXPECT_EQ(count("select count(*) from nd_files_parts"), 3);
  store_->removeFile(5, 3, "/r/d/notes.txt", 0);
  EXPECT_EQ(count("select count(*) from nd_files_parts"), 1);
  store_->updateFileTimeAndState(5, "/r/d/notes.txt", 100, 200);
  store_->removeFile(5, 3, "/r/d/notes.txt", 1);
  EXPECT_EQ(filePaths(), Paths{});
  EXPECT_EQ(count("select count(*) from nd_files_parts"), 0);
}

TEST_F(StoreTest, ChunkRowsKeepOrderValuesAndTheUnsignedChecksum) {
  addFile(5, "/r/big", 0, 2);
  exec("update nd_files set gmt_create = 1, gmt_modified = 2");
  std::vector<ChunkStatus> chunks(3);
  for (int i = 0; i < 3; ++i) {
    chunks[i].chunkID = 30 - i;  // identifiers not in insertion order
    chunks[i].pioneerChunkID = i == 0 ? -1 : 31 - i;
    chunks[i].succeedingChunkID = i == 2 ? -1 : 29 - i;
    chunks[i].startPosition = i * 2097143LL;
    chunks[i].length = 2097143;
    chunks[i].weakCheckSum = 0x80000000u + static_cast<uint32_t>(i);
    chunks[i].MD5 = "md5-" + std::to_string(i);
    chunks[i].status = kChunkNeedProcess;
  }
  QVFileInfo f;
  f.fileID = 5;
  f.fileVersion = 2;
  f.fileCreateTime = 100;
  f.fileModifyTime = 200;
  store_->initFileStateAndChunkInfo(kUser, f, 3, chunks, false);
  EXPECT_EQ(texts("select gmt_create || '|' || gmt_modified || '|' || status from nd_files"),
            Paths{"1|2|3"});  // state 3 keeps the times
  EXPECT_EQ(texts("select chunk_seq from nd_files_parts order by rowid"), (Paths{"0", "1", "2"}));
  std::vector<ChunkStatus> back{ChunkStatus()};
  store_->getFileProgress(5, 2, back);
  ASSERT_EQ(back.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i].chunkID, chunks[i].chunkID);
    EXPECT_EQ(back[i].pioneerChunkID, chunks[i].pioneerChunkID);
    EXPECT_EQ(back[i].succeedingChunkID, chunks[i].succeedingChunkID);
    EXPECT_EQ(back[i].startPosition, chunks[i].startPosition);
    EXPECT_EQ(back[i].length, chunks[i].length);
    EXPECT_EQ(back[i].weakCheckSum, chunks[i].weakCheckSum);
    EXPECT_EQ(back[i].MD5, chunks[i].MD5);
    EXPECT_EQ(back[i].status, kChunkNeedProcess);
  }
  // Other states take the record's times; alreadyDone marks every row done;
  // a second start adds rows again.
  store_->initFileStateAndChunkInfo(kUser, f, 4, chunks, true);
  EXPECT_EQ(texts("select gmt_create || '|' || gmt_modified || '|' || status from nd_files"),
            Paths{"100|200|4"});
  EXPECT_EQ(count("select count(*) from nd_files_parts"), 6);
  EXPECT_EQ(count("select count(*) from nd_files_parts where status = 0"), 3);

  // A finished chunk marks only its own file version's row: another file
  // (and another version of this one) sharing the chunk identifier keeps
  // its row to do, so its resume still sends that chunk.
  addChunk(6, 1, 29, 1);
  addChunk(5, 9, 29, 1);
  store_->updateFileProgress(5, 2, 29);
  EXPECT_EQ(count("select count(*) from nd_files_parts where chunk_id = 29 and file_id = 5 and "
                  "version = 2 and status = 1"),
            0);
  EXPECT_EQ(count("select count(*) from nd_files_parts where file_id = 6 and status = 1"), 1);
  EXPECT_EQ(count("select count(*) from nd_files_parts where version = 9 and status = 1"), 1);
  std::vector<ChunkStatus> other;
  store_->getFileProgress(6, 1, other);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].status, kChunkNeedProcess);
  exec("delete from nd_files_parts where version = 9");
  EXPECT_EQ(store_->restoreChunkIfExist(5, 2), kQVSuccess);
  EXPECT_EQ(count("select count(*) from nd_files_parts where status = 1"), 1);
  exec("delete from nd_files_parts where file_id = 6");
  EXPECT_EQ(store_->restoreChunkIfExist(5, 2), kQVNotFound);

  int64_t resume = -1;
  EXPECT_EQ(store_->getResumeVersion(5, 2, resume), kQVNotFound);
  EXPECT_EQ(resume, -1);
  addChunk(5, 7, 70);
  EXPECT_EQ(store_->getResumeVersion(5, 2, resume), kQVSuccess);
  EXPECT_EQ(resume, 7);
  store_->revertFileChunkStatus(5, 2, "/r/big", 0, true);
  EXPECT_EQ(count("select count(*) from nd_files_parts where file_id = 5 and version != 2"), 0);
  EXPECT_EQ(count("select count(*) from nd_files where status = 0"), 1);
  store_->revertFileChunkStatus(5, 2, "/r/big", 0, false);
  EXPECT_EQ(count("select count(*) from nd_files_parts where file_id = 5"), 0);
  store_->getFileProgress(5, 2, back);
  EXPECT_TRUE(back.empty());
}

TEST_F(StoreTest, FilesInTransferAreListedInParallel) {
  int64_t id = 1;
  for (int32_t state : {0, -1, -3, -4, -5, 1, 2, 3, 4})
    addFile(id++, "/r/f" + std::to_string(state), state, 1, 40 + state);
  std::vector<QVFileInfo> files(2);
  std::vector<int64_t> targets(5);
  store_->getFileInProgress(files, targets);
  ASSERT_EQ(files.size(), 4u);
  ASSERT_EQ(targets.size(), 4u);
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_GT(files[i].fileSyncState, 0);
    EXPECT_EQ(targets[i], 40 + files[i].fileSyncState);
  }
}

TEST_F(StoreTest, ParkedFilesAndTaskRollBack) {
  addFile(5, "/r/p.txt", 0, 3);
  addChunk(5, 3, 50);
  addChunk(5, 4, 51);
  store_->changeFileToTodo(5, 3, "/r/p.txt");
  EXPECT_EQ(count("select count(*) from nd_files_parts"), 1);
  QVFileInfo f;
  ASSERT_EQ(store_->getDelTodoFileInfo("/r/p.txt/", f), kQVAlreadyExist);
  EXPECT_EQ(f.fileID, 0);
  EXPECT_EQ(f.fileSyncState, -5);
  EXPECT_EQ(f.fileVersion, 3);
  EXPECT_EQ(store_->getDelTodoFileInfo("/r/q.txt", f), kQVNotFound);
  addFile(6, "/r/p.txt", 0);
  store_->removeDelTodoFile("/r/p.txt");
  EXPECT_EQ(texts("select file_id from nd_files"), Paths{"6"});

  // Folders: a path without "/" finds the parked row.
  addDir(kQVInvalidID, "/r/pd/", -5);
  EXPECT_EQ(store_->getDelTodoDirInfo("/r/pd"), kQVAlreadyExist);
  EXPECT_EQ(store_->getDelTodoDirInfo("/r/other"), kQVNotFound);

  // Path checks count only synchronised rows, whichever form the path has.
  addDir(7, "/r/s/");
  addDir(8, "/r/pending/", -1);
  EXPECT_EQ(store_->isAbsPathAlreadySynced("/r/s"), kQVAlreadyExist);
  EXPECT_EQ(store_->isAbsPathAlreadySynced("/r/s/"), kQVAlreadyExist);
  EXPECT_EQ(store_->isAbsPathAlreadySynced("/r/p.txt/"), kQVAlreadyExist);
  EXPECT_EQ(store_->isAbsPathAlreadySynced("/r/pending/"), kQVNotFound);
  EXPECT_EQ(store_->isAbsPathAlreadySynced("/r/pd"), kQVNotFound);
  EXPECT_EQ(store_->isFileAbsPathAlreadySynced("/r/p.txt"), kQVAlreadyExist);
  EXPECT_EQ(store_->isFileAbsPathAlreadySynced("/r/none"), kQVNotFound);

  // Roll-back of a modification: the row's version wins.
  exec("delete from nd_files");
  exec("delete from nd_files_parts");
  addFile(9, "/r/m", -4, 5);
  addChunk(9, 5, 90);
  addChunk(9, 6, 91);
  QVFileInfo m;
  m.fileID = 9;
  m.fileAbsPath = "/r/m";
  m.fileVersion = 6;
  store_->restoreFileStatus(m, 9);
  EXPECT_EQ(texts("select status from nd_files"), Paths{"0"});
  EXPECT_EQ(texts("select version from nd_files_parts"), Paths{"5"});
  // No matching row: every version but 0 goes.
  addChunk(10, 0, 100);
  addChunk(10, 2, 101);
  m.fileID = 10;
  m.fileAbsPath = "/r/none";
  store_->restoreFileStatus(m, 20);
  EXPECT_EQ(count("select count(*) from nd_files_parts where file_id = 10"), 1);
  // A new file: only the row at the record's path goes.
  addFile(11, "/r/n1", 1, 1);
  addFile(11, "/r/n2", 1, 1);
  addChunk(11, 1, 110);
  m.fileID = 11;
  m.fileAbsPath = "/r/n1";
  m.fileVersion = 1;
  store_->restoreFileStatus(m, 8);
  EXPECT_EQ(count("select count(*) from nd_files where file_id = 11"), 1);
  EXPECT_EQ(count("select count(*) from nd_files_parts where file_id = 11"), 0);
  store_->restoreFileStatus(m, 5);  // refused type
  EXPECT_EQ(count("select count(*) from nd_files where file_id = 11"), 1);
}

TEST_F(StoreTest, RollbackAndStateResetLeaveNoUnfinishedRows) {
  addDir(-1, "/r/tmp/", -1);
  addFile(-2, "/r/tmp.txt", -1);
  addDir(3, "/r/new/", -1);
  addDir(4, "/r/other-new/", -1, 8, /*user=*/8);
  addFile(5, "/r/m3", -3);
  addFile(6, "/r/m4", -4, 1, 8, /*user=*/8);
  addFile(7, "/r/parked", -5);
  store_->nextTempFileID();
  store_->rollbackToNormalStatus();
  EXPECT_EQ(store_->latestTempFileID(), 0);
  EXPECT_EQ(dirPaths(), Paths{"/r/other-new/"});  // another account's row stays
  EXPECT_EQ(texts("select status from nd_files order by abs_path"), (Paths{"0", "0", "-5"}));

  exec("delete from nd_files");
  exec("delete from nd_directories");
  addFile(10, "/r/up-new", 1, 1);
  addChunk(10, 1, 100);
  addFile(11, "/r/down-new", 2, 1);
  addChunk(11, 1, 110);
  addChunk(11, 2, 111);
  addFile(12, "/r/down-mod", 3, 5);
  addChunk(12, 5, 120);
  addChunk(12, 6, 121);
  addFile(13, "/r/up-mod", 4, 2);
  addChunk(13, 3, 130);
  addFile(14, "/r/pending", -4);
  addFile(15, "/r/parked", -5);
  addFile(16, "/r/other", 1, 1, 8, /*user=*/8);
  addDir(17, "/r/pending-dir/", -1);
  EXPECT_EQ(store_->restoreAllStatus(), kQVSuccess);
  EXPECT_EQ(texts("select abs_path || ':' || status from nd_files where user_id = 7 order by 1"),
            (Paths{"/r/down-mod:0", "/r/parked:-5", "/r/pending:0", "/r/up-mod:0"}));
  EXPECT_EQ(texts("select chunk_id from nd_files_parts order by chunk_id"), (Paths{"111", "120"}));
  EXPECT_EQ(count("select count(*) from nd_directories"), 0);
  EXPECT_EQ(count("select count(*) from nd_files where user_id = 8"), 1);
}

TEST_F(StoreTest, FolderIndexParkingAndChecks) {
  addDir(3, "/r/a/");
  addDir(4, "/r/a/b/", -1);
  QVDirInfo d;
  EXPECT_EQ(store_->getDirInfo("/r/a/b/", d), kQVNotFound);
  ASSERT_EQ(store_->getDirInfo("/r/a/", d), kQVSuccess);
  EXPECT_EQ(d.dirID, 3);
  EXPECT_EQ(d.dirCreateTime, 10);

  EXPECT_EQ(store_->needChangeToTodo("/r/a/"), kQVSuccess);
  store_->changeDirToTodo(3, "/r/a/");
  EXPECT_EQ(store_->needChangeToTodo("/r/a/"), kQVFileAccessErr);
  EXPECT_EQ(store_->needRetryTodoDir("/r/a/"), kQVSuccess);  // its own parked row counts once
  addDir(kQVInvalidID, "/r/a/sub/", -5);
  EXPECT_EQ(store_->needRetryTodoDir("/r/a/"), kQVFileAccessErr);
  addDir(30, "/r/a/");
  EXPECT_EQ(store_->needRetryTodoDir("/r/a/"), kQVTaskCancelled);
  store_->removeTodoDirByAbsPath("/r/a/");
  EXPECT_EQ(count("select count(*) from nd_directories where abs_path = '/r/a/'"), 1);

  // Parked ancestors up to, not including, the root folder.
  exec("delete from nd_directories");
  for (const char* p : {"/r/", "/r/x/", "/r/x/y/", "/r/x/y/z/", "/r/x/w/"}) addDir(0, p, -5);
  store_->clearAllTodoParentDir("/r/");
  EXPECT_EQ(count("select count(*) from nd_directories"), 5);
  store_->clearAllTodoParentDir("/r/x/y/");
  EXPECT_EQ(dirPaths(), (Paths{"/r/", "/r/x/w/", "/r/x/y/z/"}));
  store_->clearAllTodoParentDir("/elsewhere/deep/");  // ends without reaching the root
  EXPECT_EQ(count("select count(*) from nd_directories"), 3);

  // Identifiers from the service replace temporary ones.
  exec("delete from nd_directories");
  addDir(-1, "/r/n1/", -1);
  addDir(-2, "/r/n2/", -1);
  QVDirInfo n1, n2;
  n1.dirID = -1;
  n2.dirID = -2;
  store_->addDirs(0, {n1, n2}, {101, 102}, {1, 101});
  EXPECT_EQ(texts("select directory_id || ':' || parent_id || ':' || status from nd_directories "
                  "order by abs_path"),
            (Paths{"101:1:0", "102:101:0"}));
  QVDirInfo up;
  up.dirID = 200;
  up.dirPID = 5;
  store_->updateDirID(101, up);
  EXPECT_EQ(store_->getDirInfo("/r/n1/", d), kQVSuccess);
  EXPECT_EQ(d.dirID, 200);
  store_->removeDir(200, "/r/n1/");
  EXPECT_EQ(dirPaths(), Paths{"/r/n2/"});

  QVDirInfo invalid;  // identifier 0 is refused
  EXPECT_EQ(store_->executeUpdateWithSQLDicts({store_->dictionaryOfAddDir(kUser, invalid)}),
            kQVSuccess);
  EXPECT_EQ(count("select count(*) from nd_directories"), 1);
}

TEST_F(StoreTest, SubtreeRemovalKeepsParkedContent) {
  addDir(3, "/r/a/");
  addDir(4, "/r/a/s/");
  addFile(5, "/r/a/s/f", 0, 2);
  addChunk(5, 2, 50);
  addFile(6, "/r/a/parked", -5, 3);
  addChunk(6, 3, 60);
  addFile(7, "/r/ab", 0);
  store_->removeDirWithSub(0, "/r/a/");
  EXPECT_EQ(dirPaths(), Paths{});
  EXPECT_EQ(filePaths(), (Paths{"/r/a/parked", "/r/ab"}));
  EXPECT_EQ(texts("select chunk_id from nd_files_parts"), Paths{"60"});
}

TEST_F(StoreTest, ListingsBySpacePathAndParkedState) {
  addDir(3, "/r/b/", 0, kUser);
  addDir(4, "/r/a/", 0, kUser);
  addDir(0, "/r/p/", -5, kUser);
  addDir(5, "/r/t/", 0, 50);
  addDir(6, "/r/a/", 0, kUser, /*user=*/8);
  addFile(7, "/r/a/f", 0, 1, kUser);
  addFile(0, "/r/p/f", -5, 1, 50);
  std::vector<QVDirInfo> folders(3);
  std::vector<QVFileInfo> files(3);
  store_->getLocalDirForTargetUser(kUser, false, folders, files);
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].dirAbsPath, "/r/a/");
  EXPECT_EQ(folders[1].dirAbsPath, "/r/b/");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].fileMD5, "md5");
  store_->getLocalDirForTargetUser(kUser, true, folders, files);
  EXPECT_EQ(folders.size(), 3u);
  store_->getLocalDirForTargetUser(99, true, folders, files);
  EXPECT_TRUE(folders.empty());
  EXPECT_TRUE(files.empty());

  store_->getLocalDirOfSomePath("/r/a/", folders, files);
  ASSERT_EQ(folders.size(), 1u);  // the folder itself included
  EXPECT_EQ(files.size(), 1u);

  std::vector<QVDirInfo> todoFolders(1);
  std::vector<int64_t> folderTargets;
  std::vector<QVFileInfo> todoFiles;
  std::vector<int64_t> fileTargets(4);
  store_->getTodoFoldersAndFiles(todoFolders, folderTargets, todoFiles, fileTargets);
  ASSERT_EQ(todoFolders.size(), 1u);
  EXPECT_EQ(folderTargets, std::vector<int64_t>{kUser});
  EXPECT_EQ(todoFolders[0].dirSyncState, 0);  // not filled
  ASSERT_EQ(todoFiles.size(), 1u);
  EXPECT_EQ(fileTargets, std::vector<int64_t>{50});
  EXPECT_EQ(todoFiles[0].fileAbsPath, "/r/p/f");

  // The selective-sync tree: own folders with positive identifiers, team
  // folders by local name with any non-zero identifier, no paths.
  addDir(-9, "/r/t/new/", -1, 50);
  addDir(-8, "/r/own-new/", -1, kUser);
  exec("insert into nd_groups (user_id, local_group_name, owner_id) values (50, 'Team', ?)",
       {kUser});
  exec("insert into nd_groups (user_id, owner_id) values (?, ?)", {kUser, kUser});
  std::vector<QVDirInfo> mine;
  std::map<std::string, std::vector<QVDirInfo>> groups;
  store_->getUserAllFolders(mine, groups);
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].dirID, 4);
  EXPECT_EQ(mine[0].dirAbsPath, "");
  ASSERT_EQ(groups.count("Team"), 1u);
  EXPECT_EQ(groups["Team"].size(), 2u);
  store_->initWithUserID(0, "");
  mine.resize(5);
  store_->getUserAllFolders(mine, groups);
  EXPECT_EQ(mine.size(), 5u);  // untouched without a signed-in account
}

TEST_F(StoreTest, DownloadCacheLookups) {
  store_->addToCache("one", 10, "abc", 100, 1);
  store_->addToCache("two", 10, "abc", 200, 1);
  store_->addToCache("three", 20, "def", 300, 2);
  int64_t time = 0;
  std::string name;
  ASSERT_EQ(store_->searchInCache(10, "abc", time, name), kQVSuccess);
  EXPECT_TRUE((name == "one" && time == 100) || (name == "two" && time == 200));
  EXPECT_EQ(store_->searchInCache(10, "ABC", time, name), kQVNotFound);  // exact text
  store_->removeFromCache("not-indexed");
  store_->removeFromCache("one");
  ASSERT_EQ(store_->searchInCache(10, "abc", time, name), kQVSuccess);
  EXPECT_EQ(name, "two");
  store_->clearCache(2);
  EXPECT_EQ(store_->searchInCache(20, "def", time, name), kQVNotFound);
  // Another account sees none of it.
  store_->initWithUserID(8, "/o/");
  EXPECT_EQ(store_->searchInCache(10, "abc", time, name), kQVNotFound);
  store_->initWithUserID(kUser, "/r/");
  addChunk(1, 1, 10, 1);
  addChunk(1, 1, 11, 0);
  store_->clearAllCache();
  EXPECT_EQ(count("select count(*) from nd_cache"), 0);
  EXPECT_EQ(texts("select chunk_id from nd_files_parts"), Paths{"11"});
}

// The start-up purge of the index: a kept file goes when a synchronised
// row of the account holds the same size and MD5, or when its dated folder
// is older than the bound (here 31 days back goes, 29 days back stays);
// one whose content only a row in another state holds, or nothing at all,
// stays indexed until then. Other cache rows and chunk rows still to
// transfer go.
TEST_F(StoreTest, CachePurgeKeepsKeptFilesThatAreTheOnlyCopy) {
  addFile(1, "/r/twin.txt");
  addFile(2, "/r/pending.txt", -4);
  exec("update nd_files set hash_md5 = 'pend' where file_id = 2");
  store_->addToCache("d/held", 5, "md5", 1, 1);
  store_->addToCache("d/only", 5, "other", 2, 1);
  store_->addToCache("d/size", 6, "md5", 3, 1);
  store_->addToCache("d/pend", 5, "pend", 4, 1);
  store_->addToCache("download", 5, "md5", 5, 0);
  store_->addToCache("2014-04-05/older", 7, "only here", 6, 1);
  store_->addToCache("2014-04-07/recent", 8, "only here too", 7, 1);
  addChunk(1, 1, 10, 1);
  addChunk(1, 1, 11, 0);
  std::vector<std::string> purgeable;
  ASSERT_EQ(store_->clearCacheButOnlyCopies("2014-04-06", purgeable), kQVSuccess);
  std::sort(purgeable.begin(), purgeable.end());
  EXPECT_EQ(purgeable, (std::vector<std::string>{"2014-04-05/older", "d/held"}));
  EXPECT_EQ(texts("select file_name from nd_cache order by file_name"),
            (Paths{"2014-04-07/recent", "d/only", "d/pend", "d/size"}));
  EXPECT_EQ(texts("select chunk_id from nd_files_parts"), Paths{"11"});
}

// Reads given the invalid identifier refuse it: the caller's outputs keep
// what they held, although rows carrying identifier 0 (parked) exist.
TEST_F(StoreTest, ReadsRefuseTheInvalidIdentifierAndLeaveTheirOutputs) {
  addFile(kQVInvalidID, "/r/parked", -5);
  addChunk(kQVInvalidID, 1, 90);
  struct Case {
    const char* name;
    std::function<bool(DBAccessor&)> untouched;
  };
  const Case cases[] = {
      {"getFileProgress",
       [](DBAccessor& s) {
         std::vector<ChunkStatus> list(2);
         (void)s.getFileProgress(kQVInvalidID, 1, list);
         return list.size() == 2 && list[0].chunkID == 0;
       }},
      {"getFileState",
       [](DBAccessor& s) {
         int32_t state = 42;
         return s.getFileState(kQVInvalidID, "/r/parked", state) == kQVNotFound && state == 42;
       }},
      {"getFileInfo",
       [](DBAccessor& s) {
         QVFileInfo info;
         info.fileName = "kept";
         return s.getFileInfo(kQVInvalidID, "/r/parked", info) == kQVNotFound &&
                info.fileName == "kept";
       }},
      {"getResumeVersion",
       [](DBAccessor& s) {
         int64_t version = 42;
         return s.getResumeVersion(kQVInvalidID, 2, version) == kQVNotFound && version == 42;
       }},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.untouched(*store_)) << c.name;
}

// Folder identities are kept per account and space: written rows replace
// those of their paths, dropped ones go, a file without the table reads as
// empty, and leaving a space or clearing the account removes its rows.
TEST_F(StoreTest, FolderIdentitiesPerSpaceUntilTheSpaceOrAccountGoes) {
  auto paths = [&](int64_t space) {
    std::vector<IdentityRow> rows;
    EXPECT_EQ(store_->getFolderIdentities(space, rows), kQVSuccess);
    Paths out;
    for (const auto& r : rows) {
      const DiskIdentity& i = r.identity;
      out.push_back(r.path + " " + std::to_string(i.volume) + "/" + std::to_string(i.device) + ":" +
                    std::to_string(i.inode) + ":" + std::to_string(i.birthTime));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(paths(kUser), Paths{});
  // A device number (never kept: it reads back as 0) and a file system id
  // wider than 32 bits (the id's top bit set), and a path that is SQL to
  // no one.
  const uint64_t dev = (uint64_t{259} << 32) | 3;
  const uint64_t fsid = 0x9388c25057c9fcc0;
  store_->updateFolderIdentities(
      kUser, {{"/r/a/", {0, dev, 12, 0}}, {"/r/b'; drop table x;--/", {0, 1, 13, 5}}}, {});
  store_->updateFolderIdentities(50, {{"/r/T/", {fsid, 0, 14, 0}}}, {});
  store_->updateFolderIdentities(kUser, {{"/r/a/", {0, dev, 15, 0}}}, {"/r/b'; drop table x;--/"});
  EXPECT_EQ(paths(kUser), Paths{"/r/a/ 0/0:15:0"});
  EXPECT_EQ(paths(50), Paths{"/r/T/ " + std::to_string(fsid) + "/0:14:0"});
  // The folders that folder links led to live in a table of their own and
  // go with the space or the account alike.
  auto links = [&](int64_t space) {
    std::vector<IdentityRow> rows;
    EXPECT_EQ(store_->getIdentities(IdentityKind::LinkTargets, space, rows), kQVSuccess);
    Paths out;
    for (const auto& r : rows) out.push_back(r.path + " " + std::to_string(r.identity.inode));
    std::sort(out.begin(), out.end());
    return out;
  };
  store_->updateIdentities(IdentityKind::LinkTargets, kUser, {{"/r/L/", {fsid, 0, 16, 0}}}, {});
  store_->updateIdentities(IdentityKind::LinkTargets, 50, {{"/r/T/M/", {fsid, 0, 17, 0}}}, {});
  EXPECT_EQ(links(kUser), Paths{"/r/L/ 16"});
  EXPECT_EQ(links(50), Paths{"/r/T/M/ 17"});
  EXPECT_EQ(paths(kUser), Paths{"/r/a/ 0/0:15:0"});
  store_->removeGroup(50);
  EXPECT_EQ(paths(50), Paths{});
  EXPECT_EQ(links(50), Paths{});
  EXPECT_EQ(links(kUser), Paths{"/r/L/ 16"});
  store_->inDatabase([&](SqlConnection& db) { store_->implClearUserAllInfo(kUser, false, db); });
  EXPECT_EQ(paths(kUser), Paths{});
  EXPECT_EQ(links(kUser), Paths{});
}

// A table an older version made has no file system id: the column is added
// on first use, the rows written then read with the id unknown (0) and no
// device number, and new rows keep the id.
TEST_F(StoreTest, IdentitiesOfAnOlderTableGainTheFileSystemId) {
  store_->inDatabase([&](SqlConnection& db) {
    store_->updateDB(db,
                     "create table nd_folder_identities (user_id bigint not null, target_user_id "
                     "bigint not null, abs_path text not null, device bigint, inode bigint, "
                     "birth_time bigint, primary key (user_id, target_user_id, abs_path))");
    store_->updateDB(db, "insert into nd_folder_identities values (?, ?, '/r/old/', 7, 8, 9)",
                     std::vector<SqlValue>{kUser, kUser});
  });
  store_->updateFolderIdentities(kUser, {{"/r/new/", {42, 0, 10, 11}}}, {});
  std::vector<IdentityRow> rows;
  EXPECT_EQ(store_->getFolderIdentities(kUser, rows), kQVSuccess);
  std::sort(rows.begin(), rows.end(),
            [](const IdentityRow& a, const IdentityRow& b) { return a.path < b.path; });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].path, "/r/new/");
  EXPECT_EQ(rows[0].identity, (DiskIdentity{42, 0, 10, 11}));
  EXPECT_EQ(rows[1].path, "/r/old/");
  EXPECT_EQ(rows[1].identity, (DiskIdentity{0, 0, 8, 9}));
}

// The identities the previous version kept hold statfs's f_fsid, which
// xfs derives from the device number, and FUSE disks' device numbers:
// neither is read back (the lasting id reads as unknown, the device as
// none), so a disk that came back under another number is not taken for
// another one; the inode and the birth time stay.
TEST_F(StoreTest, IdentitiesOfThePreviousVersionReadWithoutTheirFileSystemIdOrDevice) {
  store_->inDatabase([&](SqlConnection& db) {
    store_->updateDB(db,
                     "create table nd_link_target_identities (user_id bigint not null, "
                     "target_user_id bigint not null, abs_path text not null, device bigint, "
                     "inode bigint, birth_time bigint, fs_id bigint, primary key (user_id, "
                     "target_user_id, abs_path))");
    store_->updateDB(db,
                     "insert into nd_link_target_identities values (?, ?, '/r/xfs/', 0, 128, 9, "
                     "7696581394432), (?, ?, '/r/fuse/', 41, 5, 0, 0)",
                     std::vector<SqlValue>{kUser, kUser, kUser, kUser});
  });
  store_->updateIdentities(IdentityKind::LinkTargets, kUser, {{"/r/new/", {42, 7, 10, 11}}}, {});
  std::vector<IdentityRow> rows;
  EXPECT_EQ(store_->getIdentities(IdentityKind::LinkTargets, kUser, rows), kQVSuccess);
  std::sort(rows.begin(), rows.end(),
            [](const IdentityRow& a, const IdentityRow& b) { return a.path < b.path; });
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].path, "/r/fuse/");
  EXPECT_EQ(rows[0].identity, (DiskIdentity{0, 0, 5, 0}));
  EXPECT_EQ(rows[1].path, "/r/new/");
  EXPECT_EQ(rows[1].identity, (DiskIdentity{42, 0, 10, 11}));
  EXPECT_EQ(rows[2].path, "/r/xfs/");
  EXPECT_EQ(rows[2].identity, (DiskIdentity{0, 0, 128, 9}));
}

// The replaced files kept for a program still writing are the signed-in
// account's: each row comes back as written (a row of the same kept path
// replaces it), in the order written, until it is removed, its space is
// left or the account is cleared.
TEST_F(StoreTest, KeptOpenFilesPerAccountUntilDoneOrTheSpaceOrAccountGoes) {
  auto rows = [&] {
    std::vector<KeptOpenFileRow> r;
    EXPECT_EQ(store_->getKeptOpenFiles(r), kQVSuccess);
    Paths out;
    for (const auto& k : r) {
      out.push_back(std::to_string(k.targetUserID) + " " + k.keptPath + " " + k.filePath + " " +
                    k.fileName + "|" + k.fileExt + " " + std::to_string(k.device) + ":" +
                    std::to_string(k.inode) + ":" + std::to_string(k.type) + ":" +
                    std::to_string(k.size) + ":" + std::to_string(k.modifyTimeNs) + ":" +
                    std::to_string(k.changeTimeNs));
    }
    return out;
  };
  EXPECT_EQ(rows(), Paths{});
  const uint64_t dev = (uint64_t{259} << 32) | 3;
  const int64_t ns = int64_t{1700000000} * 1000000000 + 123456789;
  KeptOpenFileRow a{
      kUser, "2024-05-06/f(deleted x).txt", "a/f.txt", "f", "txt", dev, 12, 0100000, 5, ns, ns + 1};
  KeptOpenFileRow b{
      50, "2024-05-06/g'; drop table x;--", "我的团队协作区/T/g", "g", "", 1, 13, 0100000, 0, 1, 2};
  EXPECT_EQ(store_->addKeptOpenFile(b), kQVSuccess);
  EXPECT_EQ(store_->addKeptOpenFile(a), kQVSuccess);
  a.size = 6;
  EXPECT_EQ(store_->addKeptOpenFile(a), kQVSuccess);
  const std::string aText = "7 2024-05-06/f(deleted x).txt a/f.txt f|txt " + std::to_string(dev) +
                            ":12:32768:6:" + std::to_string(ns) + ":" + std::to_string(ns + 1);
  const std::string bText =
      "50 2024-05-06/g'; drop table x;-- 我的团队协作区/T/g g| 1:13:32768:0:1:2";
  EXPECT_EQ(rows(), (Paths{bText, aText}));

  store_->setCurUserID(8);  // another account sees none of them
  EXPECT_EQ(rows(), Paths{});
  store_->setCurUserID(kUser);

  store_->removeGroup(50);
  EXPECT_EQ(rows(), Paths{aText});
  EXPECT_EQ(store_->removeKeptOpenFile(a.keptPath), kQVSuccess);
  EXPECT_EQ(rows(), Paths{});
  EXPECT_EQ(store_->addKeptOpenFile(a), kQVSuccess);
  store_->inDatabase([&](SqlConnection& db) { store_->implClearUserAllInfo(kUser, false, db); });
  EXPECT_EQ(rows(), Paths{});
}

// A list an older version made names each file by its device number and
// inode only: the columns of the file system's id and the birth time are
// added on first use, its rows read them as 0 (unknown, so the device
// number is what they are compared by, as before), and new rows keep them.
TEST_F(StoreTest, KeptOpenFilesOfAnOlderTableGainTheFileSystemIdAndBirthTime) {
  store_->inDatabase([&](SqlConnection& db) {
    store_->updateDB(
        db,
        "create table nd_kept_open_files (user_id bigint not null, target_user_id bigint not "
        "null, kept_path text not null, file_path text not null, file_name text not null, "
        "file_ext text not null, device bigint, inode bigint, type bigint, size bigint, "
        "modify_time_ns bigint, change_time_ns bigint, primary key (user_id, kept_path))");
    store_->updateDB(db,
                     "insert into nd_kept_open_files values (?, ?, '2024-05-06/old.txt', "
                     "'old.txt', 'old', 'txt', 7, 8, 32768, 1, 2, 3)",
                     std::vector<SqlValue>{kUser, kUser});
  });
  const uint64_t fsid = 0x9388c25057c9fcc0;
  KeptOpenFileRow added{kUser, "2024-05-07/new.txt", "new.txt", "new", "txt", 0, 10, 32768, 4, 5, 6,
                        fsid,  1700000000123};
  EXPECT_EQ(store_->addKeptOpenFile(added), kQVSuccess);
  std::vector<KeptOpenFileRow> rows;
  EXPECT_EQ(store_->getKeptOpenFiles(rows), kQVSuccess);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].keptPath, "2024-05-06/old.txt");
  EXPECT_EQ((DiskIdentity{rows[0].volume, rows[0].device, rows[0].inode, rows[0].birthTime}),
            (DiskIdentity{0, 7, 8, 0}));
  EXPECT_EQ(rows[1].keptPath, "2024-05-07/new.txt");
  EXPECT_EQ((DiskIdentity{rows[1].volume, rows[1].device, rows[1].inode, rows[1].birthTime}),
            (DiskIdentity{fsid, 0, 10, 1700000000123}));
}

}  // namespace
}  // namespace vx
