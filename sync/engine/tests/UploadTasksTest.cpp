// The folder and file tasks end to end: the analyser's tasks run against
// the local Movari service over HTTP, then the local folder, the service's
// tree and the store are compared whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "sync/engine/tests/UploadWorld.h"
#include "sync/tasks/UpAddDirTask.h"
#include "sync/tasks/UpDelDirTask.h"
#include "sync/tasks/UpMoveFileTask.h"
#include "sync/tasks/UpRenameFileTask.h"

namespace vx::testing {
namespace {

class UploadTasksTest : public UploadWorld {
 protected:
  std::vector<std::string> recentFiles() const {
    std::vector<std::string> out;
    recent_->loadRecentlyFiles(out);
    return out;
  }
  void expectTreesAgree() {
    EXPECT_EQ(localTree(), serviceTree());
    std::map<std::string, int32_t> synced;
    for (const auto& [p, md5] : serviceTree()) synced[p] = 0;
    EXPECT_EQ(storeTree(), synced);
  }
};

TEST_F(UploadTasksTest, NewFolderTreeIsCreatedTopFirstWithoutParentForTheTop) {
  mkdir("d/e/f");
  service_->clearRequests();
  TaskList tasks = analyse();
  ASSERT_EQ(typesOf(tasks), (std::vector<int>{kUpAddDirTask, kUpAddDirTask, kUpAddDirTask}));
  EXPECT_EQ(run(tasks), (std::vector<int32_t>{0, 0, 0}));
  expectTreesAgree();
  EXPECT_EQ(service_->folderIDAt(userID_, "/d/e/f/") > 0, true);
  auto* top = static_cast<UpAddDirTask*>(tasks[0].get());
  EXPECT_EQ(top->dirInfo().dirPID, 0);
  EXPECT_GT(top->dirInfo().dirID, 0);
  EXPECT_EQ(recentFiles().front(), path("d/e/f/"));
  EXPECT_TRUE(analyse().empty());
}

TEST_F(UploadTasksTest, FolderInsideAFailedFolderIsCancelledWithoutRequest) {
  // The parent's row is still pending (its creation has not run).
  addDirRow("p/", -9, -1);
  mkdir("p/q");
  QVDirInfo q;
  q.dirAbsPath = path("p/q/");
  q.dirName = "q";
  auto task = std::make_shared<UpAddDirTask>(*ctx_, userID_, q);
  queue({task});
  service_->clearRequests();
  EXPECT_EQ(runOne(task), kQVTaskCancelled);
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(UploadTasksTest, DeletedFolderWithContentsIsDeletedEntryByEntry) {
  seedDir("k/");
  seedDir("k/in/");
  seedFile("k/in/a.txt", "aaa");
  seedFile("k/b.txt", "bbb");
  seedFile("top.txt", "t");
  expectTreesAgree();
  // What the last pull saw: the service's change version now.
  sources_->addSyncSource(userID_, "own", 1);
  sources_->setLocalVersion(userID_, service_->changeVersion(userID_), false);
  std::filesystem::remove_all(path("k"));
  TaskList tasks = analyse();
  ASSERT_EQ(typesOf(tasks),
            (std::vector<int>{kUpDelFileTask, kUpDelFileTask, kUpDelDirTask, kUpDelDirTask}));
  EXPECT_EQ(run(tasks), (std::vector<int32_t>{0, 0, 0, 0}));
  expectTreesAgree();
  EXPECT_EQ(serviceTree().size(), 1u);
}

TEST_F(UploadTasksTest, DeletedFileIsDeleted) {
  seedFile("x.txt", "x");
  seedFile("y.txt", "y");
  std::filesystem::remove(path("x.txt"));
  EXPECT_EQ(run(analyse()), (std::vector<int32_t>{0}));
  expectTreesAgree();
  EXPECT_EQ(recentFiles().front(), path("x.txt"));
}

TEST_F(UploadTasksTest, RenameInPlaceKeepsIdentifierAndVersion) {
  const int64_t id = seedFile("a.txt", "content");
  QVFileInfo before;
  ASSERT_EQ(db_->getFileInfo(id, path("a.txt"), before), kQVSuccess);
  std::filesystem::rename(path("a.txt"), path("b.md"));
  TaskList tasks = analyse();
  ASSERT_EQ(typesOf(tasks), (std::vector<int>{kUpRenameFileTask}));
  EXPECT_EQ(run(tasks), (std::vector<int32_t>{0}));
  expectTreesAgree();
  QVFileInfo after;
  ASSERT_EQ(db_->getFileInfo(id, path("b.md"), after), kQVSuccess);
  EXPECT_EQ(after.fileName, "b");
  EXPECT_EQ(after.fileExt, "md");
  EXPECT_EQ(after.fileVersion, before.fileVersion);
  EXPECT_EQ(service_->fileIDAt(userID_, "/b.md"), id);
  EXPECT_EQ(recentFiles()[0], path("b.md"));
  EXPECT_EQ(recentFiles()[1], path("a.txt"));
}

TEST_F(UploadTasksTest, MoveIntoAFolderAndBackIntoTheRoot) {
  seedDir("k/");
  const int64_t id = seedFile("m.txt", "move me");
  std::filesystem::rename(path("m.txt"), path("k/m.txt"));
  TaskList tasks = analyse();
  ASSERT_EQ(typesOf(tasks), (std::vector<int>{kUpMoveFileTask}));
  EXPECT_EQ(run(tasks), (std::vector<int32_t>{0}));
  expectTreesAgree();
  EXPECT_EQ(service_->fileIDAt(userID_, "/k/m.txt"), id);

  std::filesystem::rename(path("k/m.txt"), path("m.txt"));
  service_->clearRequests();
  tasks = analyse();
  ASSERT_EQ(typesOf(tasks), (std::vector<int>{kUpMoveFileTask}));
  EXPECT_EQ(run(tasks), (std::vector<int32_t>{0}));
  expectTreesAgree();
  auto* move = static_cast<UpMoveFileTask*>(tasks[0].get());
  EXPECT_EQ(move->theNewFileInfo().filePID, 0);
  for (const auto& r : service_->requests()) {
    EXPECT_EQ(r.body.find("dirId"), std::string::npos) << r.body;
  }
}

// The user moved the file N into a new folder named N: the service holds
// the name for the file, so the file steps aside under a spare name, the
// folder is made, the file moved in and renamed back; the file's move task
// then has nothing left to send. When the service refuses a step before the
// folder exists, the file's rename is undone and the first refusal
// reported; after it, the folder counts as made and the store records where
// the file stands, so the next scan finishes the job. Either way the trees
// meet and the file keeps its identifier (a refused move leaves it under
// the spare name on the service, and the next scan sends the move and the
// rename of that file, found by its content).
struct FolderAtFileNameCase {
  const char* label;
  const char* command;  // the refused step ("" none)
  const char* body;
  int skip;  // matching requests let through first
  bool folderMade;
  bool keepsFile;
};
void PrintTo(const FolderAtFileNameCase& c, std::ostream* os) { *os << c.label; }

class FolderAtFileName : public UploadTasksTest,
                         public ::testing::WithParamInterface<FolderAtFileNameCase> {};

TEST_P(FolderAtFileName, TakesTheNameOrLeavesTheStoreTrue) {
  const FolderAtFileNameCase& c = GetParam();
  const int64_t id = seedFile("N", "the file N");
  std::filesystem::rename(path("N"), path("N.moving"));
  mkdir("N");
  std::filesystem::rename(path("N.moving"), path("N/N"));
  TaskList tasks = analyse();
  ASSERT_EQ(typesOf(tasks), (std::vector<int>{kUpAddDirTask, kUpMoveFileTask}));
  if (*c.command) {
    movari::local::Fault refuse;
    refuse.command = c.command;
    refuse.bodyContains = c.body;
    refuse.skip = c.skip;
    refuse.headers = {{"e", "-600"}};
    service_->addFault(refuse);
  }
  service_->clearRequests();
  queue(tasks);
  const int32_t code = runOne(tasks[0]);
  if (!c.folderMade) {
    EXPECT_EQ(code, kQVHeaderError600);
    EXPECT_EQ(serviceTree(),
              (std::map<std::string, std::string>{{"/N", records::md5Hex("the file N")}}));
    QVFileInfo row;
    EXPECT_EQ(db_->getSyncedFileAt(path("N"), row), kQVSuccess);
    // The parked creation's retry, once the service takes the steps.
    service_->clearFaults();
    EXPECT_EQ(runOne(tasks[0], true), kQVSuccess);
  } else {
    EXPECT_EQ(code, kQVSuccess);
    // Done already, or left to the next scan when the file stands elsewhere.
    EXPECT_EQ(runOne(tasks[1]), *c.command ? kQVTaskCancelled : kQVSuccess);
  }
  service_->clearFaults();
  syncUp();
  expectTreesAgree();
  EXPECT_EQ(service_->fileIDAt(userID_, "/N/N") == id, c.keepsFile);
  EXPECT_TRUE(analyse().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FolderAtFileName,
    ::testing::Values(
        FolderAtFileNameCase{"AllGoThrough", "", "", 0, true, true},
        FolderAtFileNameCase{"SpareNameRefused", "700", "\"extension\":\"vx-", 0, false, true},
        FolderAtFileNameCase{"FolderRefused", "10", "\"name\":\"N\"", 0, false, true},
        FolderAtFileNameCase{"MoveRefused", "700", "\"operation\":1", 0, true, true},
        FolderAtFileNameCase{"RenameBackRefused", "700", "\"operation\":2", 1, true, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(UploadTasksTest, FolderRenameWithUnchangedContentsIsOneTask) {
  seedDir("a/");
  seedFile("a/x.txt", "x");
  std::filesystem::rename(path("a"), path("b"));
  TaskList tasks = analyse();
  ASSERT_EQ(typesOf(tasks), (std::vector<int>{kUpRenameDirTask}));
  EXPECT_EQ(run(tasks), (std::vector<int32_t>{0}));
  expectTreesAgree();
  EXPECT_TRUE(analyse().empty());
}

// A folder renamed or moved here is the same folder by its identity on
// disk, whatever changed inside it: the service's folder is renamed or
// moved and keeps its identifier (so what another device put into it moves
// along), and the changes inside follow as changes of their own. A folder
// made anew (with other contents) after the old one left is no rename.
struct RelocatedFolderCase {
  const char* label;
  std::vector<std::string> folders;                            // in sync before
  std::vector<std::pair<std::string, std::string>> files;      // in sync before
  std::vector<std::string> mkdirs;                             // then, here
  std::vector<std::pair<std::string, std::string>> moves;      // then, here
  std::vector<std::pair<std::string, std::string>> writes;     // then, here
  std::map<std::string, std::string> want;                     // path -> content ("" a folder)
  std::vector<std::pair<std::string, std::string>> folderIDs;  // old path -> new path
  bool sameFolder;                                             // the folder keeps its identifier
};
void PrintTo(const RelocatedFolderCase& c, std::ostream* os) { *os << c.label; }

class RelocatedFolder : public UploadTasksTest,
                        public ::testing::WithParamInterface<RelocatedFolderCase> {};

TEST_P(RelocatedFolder, GoesUpAsTheSameFolder) {
  const RelocatedFolderCase& c = GetParam();
  {
    struct statx st {};
    ASSERT_EQ(::statx(AT_FDCWD, root_.c_str(), 0, STATX_BTIME, &st), 0);
    if (!(st.stx_mask & STATX_BTIME)) {
      GTEST_SKIP() << "the temp folder keeps no birth times: folders are then paired by their "
                      "contents only (see NoBirthTimeFolder)";
    }
  }
  keepIdentities_ = true;
  for (const auto& f : c.folders) seedDir(f);
  for (const auto& [f, content] : c.files) seedFile(f, content);
  // What the last pull saw: the service's change version now.
  sources_->addSyncSource(userID_, "own", 1);
  sources_->setLocalVersion(userID_, service_->changeVersion(userID_), false);
  ASSERT_TRUE(analyse().empty());
  std::vector<int64_t> ids;
  for (const auto& [from, to] : c.folderIDs) ids.push_back(service_->folderIDAt(userID_, from));
  for (const auto& d : c.mkdirs) mkdir(d);
  for (const auto& [from, to] : c.moves) std::filesystem::rename(path(from), path(to));
  for (const auto& [f, content] : c.writes) write(f, content);

  // A scan whose batch never ran: the next one still knows the folder.
  EXPECT_FALSE(analyse().empty());
  EXPECT_LT(syncUp(), 4);
  std::map<std::string, std::string> want;
  for (const auto& [p, content] : c.want) want[p] = content.empty() ? "" : records::md5Hex(content);
  EXPECT_EQ(serviceTree(), want);
  expectTreesAgree();
  for (size_t k = 0; k < ids.size(); ++k) {
    const int64_t now = service_->folderIDAt(userID_, c.folderIDs[k].second);
    EXPECT_EQ(now == ids[k], c.sameFolder)
        << c.folderIDs[k].first << " -> " << c.folderIDs[k].second;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RelocatedFolder,
    ::testing::Values(RelocatedFolderCase{"EmptyRenamedAndFilled",
                                          {"Notes/"},
                                          {},
                                          {},
                                          {{"Notes", "z-13"}},
                                          {{"z-13/mine.txt", "mine"}},
                                          {{"/z-13/", ""}, {"/z-13/mine.txt", "mine"}},
                                          {{"/Notes/", "/z-13/"}},
                                          true},
                      RelocatedFolderCase{"EmptyMovedAndRenamedInOneStep",
                                          {"T/", "Notes/"},
                                          {},
                                          {},
                                          {{"Notes", "T/z-13"}},
                                          {},
                                          {{"/T/", ""}, {"/T/z-13/", ""}},
                                          {{"/Notes/", "/T/z-13/"}},
                                          true},
                      RelocatedFolderCase{"RenamedWithItsFileRenamedInside",
                                          {"Notes/"},
                                          {{"Notes/a.txt", "aa"}},
                                          {},
                                          {{"Notes", "z-13"}, {"z-13/a.txt", "z-13/b.txt"}},
                                          {},
                                          {{"/z-13/", ""}, {"/z-13/b.txt", "aa"}},
                                          {{"/Notes/", "/z-13/"}},
                                          true},
                      RelocatedFolderCase{"TwoEmptyFoldersTradeNames",
                                          {"A/", "B/"},
                                          {},
                                          {},
                                          {{"A", "y"}, {"B", "x"}},
                                          {},
                                          {{"/x/", ""}, {"/y/", ""}},
                                          {{"/A/", "/y/"}, {"/B/", "/x/"}},
                                          true},
                      RelocatedFolderCase{
                          "MovedIntoANewFolder",
                          {"Notes/"},
                          {{"Notes/a.txt", "aa"}},
                          {"N"},
                          {{"Notes", "N/Notes"}},
                          {},
                          {{"/N/", ""}, {"/N/Notes/", ""}, {"/N/Notes/a.txt", "aa"}},
                          {{"/Notes/", "/N/Notes/"}},
                          true},
                      RelocatedFolderCase{"ReplacedByANewFolder",
                                          {"Notes/"},
                                          {},
                                          {"z-13"},
                                          {{"Notes", "../outside"}},
                                          {{"z-13/mine.txt", "mine"}},
                                          {{"/z-13/", ""}, {"/z-13/mine.txt", "mine"}},
                                          {{"/Notes/", "/z-13/"}},
                                          false}),
    [](const auto& info) { return std::string(info.param.label); });

// On a file system that keeps no birth time, a new folder made right after
// a deletion often gets the deleted folder's inode, and device and inode
// are all a scan has to tell folders apart. They alone make no rename: the
// folders are paired by their contents only, so a folder moved and renamed
// in one step still goes up as one move when a file it had in sync lies at
// the same place with the same size and times, and an empty folder renamed
// and then filled goes up as a new folder and a deletion. The identities
// seen before carry no birth time, as on such a file system.
struct NoBirthTimeCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> files;   // in sync before, below "A/"
  std::string movedTo;                                      // A's new place; "": A goes, B is made
  std::vector<std::pair<std::string, std::string>> writes;  // then, here
  std::map<std::string, std::string> want;                  // path -> content ("" a folder)
  bool sameFolder;                                          // the new folder is A's service folder
};
void PrintTo(const NoBirthTimeCase& c, std::ostream* os) { *os << c.label; }

class NoBirthTimeFolder : public UploadTasksTest,
                          public ::testing::WithParamInterface<NoBirthTimeCase> {
 protected:
  DiskIdentity identityOf(const std::string& rel) {
    struct statx st {};
    EXPECT_EQ(::statx(AT_FDCWD, path(rel).c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO, &st), 0);
    return {0, (static_cast<uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor, st.stx_ino, 0};
  }
};

TEST_P(NoBirthTimeFolder, SameInodeAloneMakesNoRename) {
  const NoBirthTimeCase& c = GetParam();
  keepIdentities_ = true;
  seedDir("T/");
  seedDir("A/");
  for (const auto& [f, content] : c.files) seedFile("A/" + f, content);
  // What the last pull saw: the service's change version now.
  sources_->addSyncSource(userID_, "own", 1);
  sources_->setLocalVersion(userID_, service_->changeVersion(userID_), false);
  ASSERT_TRUE(analyse().empty());
  const int64_t a = service_->folderIDAt(userID_, "/A/");
  std::string now = c.movedTo;
  if (now.empty()) {
    std::filesystem::remove_all(path("A"));
    now = "B";
    mkdir(now);
  } else {
    std::filesystem::rename(path("A"), path(now));
  }
  for (const auto& [f, content] : c.writes) write(f, content);
  // What the scans saw at A: the device and inode of the folder now at
  // `now` (the same folder, or an inode given again), no birth time.
  identities_.remember({{path("A/"), identityOf(now)}, {path("T/"), identityOf("T")}}, {});

  EXPECT_LT(syncUp(), 4);
  std::map<std::string, std::string> want = {{"/T/", ""}};
  for (const auto& [p, content] : c.want) want[p] = content.empty() ? "" : records::md5Hex(content);
  EXPECT_EQ(serviceTree(), want);
  expectTreesAgree();
  EXPECT_EQ(service_->folderIDAt(userID_, "/" + now + "/") == a, c.sameFolder);
}

INSTANTIATE_TEST_SUITE_P(Folders, NoBirthTimeFolder,
                         ::testing::Values(NoBirthTimeCase{"DeletedWithItsFilesAndANewFolderMade",
                                                           {{"f1.txt", "one"}, {"f2.txt", "two"}},
                                                           "",
                                                           {{"B/other.txt", "other"}},
                                                           {{"/B/", ""}, {"/B/other.txt", "other"}},
                                                           false},
                                           NoBirthTimeCase{"DeletedWhileEmptyAndANewFolderFilled",
                                                           {},
                                                           "",
                                                           {{"B/other.txt", "other"}},
                                                           {{"/B/", ""}, {"/B/other.txt", "other"}},
                                                           false},
                                           NoBirthTimeCase{"MovedAndRenamedWithAFileAdded",
                                                           {{"f1.txt", "one"}},
                                                           "T/B",
                                                           {{"T/B/new.txt", "new"}},
                                                           {{"/T/B/", ""},
                                                            {"/T/B/f1.txt", "one"},
                                                            {"/T/B/new.txt", "new"}},
                                                           true},
                                           NoBirthTimeCase{"EmptyRenamedAndFilled",
                                                           {},
                                                           "B",
                                                           {{"B/new.txt", "new"}},
                                                           {{"/B/", ""}, {"/B/new.txt", "new"}},
                                                           false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(UploadTasksTest, ParkedFolderOfTheServiceIsNotDeleted) {
  // The service holds a folder that could not be created here: its row is
  // parked (state -5, no identifier).
  service_->createFolderAt(userID_, "/blocked/");
  service_->putFileAt(userID_, "/blocked/keep.txt", "precious");
  addDirRow("blocked/", 0, -5);
  TaskList tasks = analyse();
  EXPECT_TRUE(tasks.empty());
  EXPECT_EQ(serviceTree().count("/blocked/keep.txt"), 1u);
}

TEST_F(UploadTasksTest, DeleteTaskRefusesIdentifiersThatAreNotTheService) {
  for (int64_t id : {int64_t{0}, int64_t{-3}}) {
    QVDirInfo d;
    d.dirAbsPath = path("z/");
    d.dirID = id;
    auto task = std::make_shared<UpDelDirTask>(*ctx_, userID_, d);
    service_->clearRequests();
    EXPECT_EQ(runOne(task), kQVTaskCancelled);
    EXPECT_TRUE(service_->requests().empty());
  }
}

}  // namespace
}  // namespace vx::testing
