// Backup source and snapshot calls against the local service.
#include <gtest/gtest.h>

#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"
#include "sdk/QVBackupSnapshot.h"
#include "sdk/QVBackupSource.h"
#include "sdk/tests/ServiceFixture.h"

namespace vx::testing {
namespace {

using movari::local::Fault;

// Checks both ends of the backup calls: the form fields that the service recorded, and the record
// or list that the client filled in. SetUp signs in first, and the account id it keeps is the
// owner that seeded sources and returned records are compared with. Data comes from sources made
// through the client, from sources and snapshots put straight into the service, and from canned
// replies. The first test is one sequence on a single source, so its steps rely on the id and the
// values left by earlier ones. The last test needs no service and checks the status rules of the
// record alone.
class BackupCallsTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    alice_ = signIn();
  }

  // The fault is used up after one request, so a test can queue a canned body for the next call
  // and later calls are not affected by it.
  void replyOnce(const std::string& path, const std::string& body) {
    Fault f;
    f.path = "/api/backup/" + path;
    f.status = 200;
    f.body = body;
    f.times = 1;
    service_->addFault(f);
  }

  // With only the id set, whatever else a test finds in the record after a call must have been
  // written by that call.
  static QVBackupSource sourceWithID(int64_t id) {
    QVBackupSource s;
    s.spaceID = id;
    return s;
  }

  int64_t alice_ = 0;
};

TEST_F(BackupCallsTest, CreateModifyStatusSnapshotAndDelete) {
  QVBackupSource source;
  source.backupName = "我的 文档";
  source.sourcePath = "/Users/a/Documents/";
  source.backupMode = 2;
  // The call writes into the record it is given: spaceID and userID are filled in here, and the
  // modify, status, snapshot and delete steps all use that id.
  ASSERT_EQ(client_->createBackupSource(source), kQVSuccess);
  auto r = lastRequest();
  EXPECT_EQ(r.path, "/api/backup/create");
  EXPECT_EQ(r.form["name"], "我的 文档");
  EXPECT_EQ(r.form["path"], "/Users/a/Documents/");
  EXPECT_EQ(r.form["cycle"], "0");
  EXPECT_EQ(r.form["mode"], "2");
  EXPECT_GT(source.spaceID, 0);
  EXPECT_EQ(source.userID, alice_);

  // The form carries the derived remote status, not the value set here: -4 becomes 5, which is
  // what the modify request must send.
  source.setStatus(-4);
  source.backupName = "Docs";
  ASSERT_EQ(client_->updateBackupSource(source), kQVSuccess);
  r = lastRequest();
  EXPECT_EQ(r.path, "/api/backup/modify");
  EXPECT_EQ(r.form["backupId"], std::to_string(source.spaceID));
  EXPECT_EQ(r.form["name"], "Docs");
  EXPECT_EQ(r.form["status"], "5");
  EXPECT_EQ(r.form["cycle"], "0");

  source.setStatus(1);
  ASSERT_EQ(client_->updateBackupSourceStatus(source), kQVSuccess);
  r = lastRequest();
  EXPECT_EQ(r.path, "/api/backup/setStatus");
  // Pinning the field count makes the test fail if this call starts to send more of the record,
  // even when the status is still right.
  EXPECT_EQ(r.form.size(), 3u);
  EXPECT_EQ(r.form["status"], "1");

  ASSERT_EQ(client_->createSnapshotForBackupSource(source), kQVSuccess);
  EXPECT_EQ(lastRequest().form["backupId"], std::to_string(source.spaceID));

  // A fresh record shows what the service stored: the path from the create call, the name from the
  // modify call and remote status 1 from the status call.
  QVBackupSource info = sourceWithID(source.spaceID);
  ASSERT_EQ(client_->getBackupSourceInfo(info), kQVSuccess);
  EXPECT_EQ(info.backupName, "Docs");
  EXPECT_EQ(info.sourcePath, "/Users/a/Documents/");
  EXPECT_EQ(info.userID, alice_);
  EXPECT_EQ(info.remoteStatus, 1);
  EXPECT_EQ(info.backupMode, 2);
  EXPECT_EQ(info.computerName, "localhost");
  // Backup times are in seconds while the service clock gives milliseconds, hence the division;
  // five seconds of slack cover the time the test takes.
  const int64_t nowSeconds = service_->nowMs() / 1000;
  EXPECT_NEAR(static_cast<double>(info.lastBackupTime), static_cast<double>(nowSeconds), 5);
  EXPECT_NEAR(static_cast<double>(info.firstBackupTime), static_cast<double>(nowSeconds), 5);

  ASSERT_EQ(client_->deleteBackupSource(source), kQVSuccess);
  EXPECT_EQ(lastRequest().path, "/api/backup/delete");
  std::vector<QVBackupSource> sources;
  ASSERT_EQ(client_->listBackupSources(sources), kQVSuccess);
  EXPECT_TRUE(sources.empty());
  EXPECT_EQ(client_->deleteBackupSource(source), kQVSourceNotFound);
}

TEST_F(BackupCallsTest, CreateKeepsTheSerialAsReceived) {
  replyOnce("create",
            R"({"error":0,"spaceId":5,"userId":6,"deviceInfo":{"diskSerialNum":"SN%201"}})");
  QVBackupSource source;
  ASSERT_EQ(client_->createBackupSource(source), kQVSuccess);
  EXPECT_EQ(source.spaceID, 5);
  EXPECT_EQ(source.userID, 6);
  EXPECT_EQ(source.diskSerialNumber, "SN%201");
}

TEST_F(BackupCallsTest, ListReplacesEscapesAndStartsEmpty) {
  const int64_t id =
      service_->addBackupSource(alice_, "Backup One", "/Users/a/照片/", "My Mac", "SN 1");
  ASSERT_GT(id, 0);
  // Starts with two stale entries. If the call appended instead of replacing, the size would be 3.
  std::vector<QVBackupSource> sources(2);
  ASSERT_EQ(client_->listBackupSources(sources), kQVSuccess);
  ASSERT_EQ(sources.size(), 1u);
  const QVBackupSource& s = sources[0];
  EXPECT_EQ(s.spaceID, id);
  EXPECT_EQ(s.userID, alice_);
  EXPECT_EQ(s.backupName, "Backup One");
  EXPECT_EQ(s.sourcePath, "/Users/a/照片/");
  EXPECT_EQ(s.computerName, "My Mac");
  EXPECT_EQ(s.diskSerialNumber, "SN 1");
  EXPECT_EQ(s.status(), 0) << "only the remote status is read";

  // A text whose escapes are malformed is kept as it came.
  replyOnce("list", R"({"error":0,"objects":[{"name":"100%","path":"/a%2"}]})");
  // "100%" has nothing after the percent sign and "/a%2" has only one digit, so neither is a
  // complete escape. The object has no ids either, yet it still gives an entry.
  ASSERT_EQ(client_->listBackupSources(sources), kQVSuccess);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].backupName, "100%");
  EXPECT_EQ(sources[0].sourcePath, "/a%2");

  // Without a reply the list stays empty.
  Fault drop;
  drop.path = "/api/backup/list";
  drop.dropConnection = true;
  service_->addFault(drop);
  // Refilled with three entries so that an empty list proves the call clears it even when the
  // request fails.
  sources.resize(3);
  EXPECT_EQ(client_->listBackupSources(sources), kQVNetworkFailure);
  EXPECT_TRUE(sources.empty());
}

TEST_F(BackupCallsTest, SnapshotsAndTheirResources) {
  const int64_t id = service_->addBackupSource(alice_, "Docs", "/Users/a/Documents/");
  using Item = movari::local::LocalService::BackupItem;
  // One folder plus one file of 5 bytes at version 2; the counts of 1 and 1, the backup size 5 and
  // the file version checked below follow from these items.
  const int64_t snap = service_->addBackupSnapshot(
      alice_, id, {Item{"/docs", true, 0, 1}, Item{"/docs/a.txt", false, 5, 2}}, "first");
  ASSERT_GT(snap, 0);

  std::vector<QVBackupSnapshot> snapshots(4);
  ASSERT_EQ(client_->listSnapshots(snapshots, sourceWithID(id)), kQVSuccess);
  ASSERT_EQ(snapshots.size(), 1u) << "empties first, then one per object";
  EXPECT_EQ(snapshots[0].rootDir, "") << "the path of the record passed in (none here)";

  QVBackupSource source = sourceWithID(id);
  // rootDir is taken from this path, not from the reply: "/Users/a/Documents/" gives "Documents",
  // with the trailing slash ignored.
  source.sourcePath = "/Users/a/Documents/";
  ASSERT_EQ(client_->listSnapshots(snapshots, source), kQVSuccess);
  ASSERT_EQ(snapshots.size(), 1u);
  const QVBackupSnapshot& s = snapshots[0];
  EXPECT_EQ(s.snapshotID, snap);
  EXPECT_EQ(s.spaceID, id);
  EXPECT_EQ(s.userID, alice_);
  EXPECT_EQ(s.fileCount, 1);
  EXPECT_EQ(s.dirCount, 1);
  EXPECT_EQ(s.backupSize, 5);
  EXPECT_EQ(s.summary, "first");
  EXPECT_EQ(s.rootDir, "Documents");
  EXPECT_GT(s.backupTime, 0);

  std::vector<QVDirInfo> folders(2);
  std::vector<QVFileInfo> files(2);
  // The extension of the target is dropped before the item path is added: "/Restore/Docs.bak" and
  // "/docs/a.txt" give "/Restore/Docs/docs/a.txt".
  ASSERT_EQ(client_->listFolders(folders, files, s, "/Restore/Docs.bak"), kQVSuccess);
  EXPECT_EQ(lastRequest().form["snapshotId"], std::to_string(snap));
  ASSERT_EQ(folders.size(), 1u);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(folders[0].dirName, "docs");
  // rfind with position 0 is a prefix test, so whatever follows the folder name, such as a closing
  // slash, is left open.
  EXPECT_EQ(folders[0].dirAbsPath.rfind("/Restore/Docs/docs", 0), 0u) << folders[0].dirAbsPath;
  EXPECT_EQ(files[0].fileAbsPath, "/Restore/Docs/docs/a.txt");
  EXPECT_EQ(files[0].fileName, "a.txt");
  EXPECT_EQ(files[0].fileSize, 5);
  EXPECT_EQ(files[0].fileVersion, 2);
  EXPECT_TRUE(files[0].fileExt.empty());
}

TEST_F(BackupCallsTest, ResourcePathsThatLeaveTheRestoreFolderAreSkipped) {
  replyOnce("listSnapshotResources",
            nlohmann::json{{"error", 0},
                           {"objects",
                            {
                                {{"type", 2}, {"id", 1}, {"fullName", "/../../etc/passwd"}},
                                {{"type", 2}, {"id", 2}, {"fullName", "x/evil"}},
                                {{"type", 1}, {"id", 3}, {"fullName", "/a/./b"}},
                                {{"type", 2}, {"id", 4}, {"fullName", "/a//b"}},
                                {{"type", 2}, {"id", 5}, {"fullName", ""}},
                                {{"type", 2}, {"id", 6}, {"fullName", "/ok/..x.txt"}},
                                {{"type", 1}, {"id", 7}, {"fullName", "/ok/"}},
                            }}}
                .dump());
  std::vector<QVDirInfo> folders;
  std::vector<QVFileInfo> files;
  QVBackupSnapshot s;
  s.snapshotID = 9;
  // Type 2 entries are files and type 1 entries are folders. Ids 1 to 5 are dropped for a ".."
  // part, a missing leading slash, a "." part, an empty part and an empty name. Id 6 stays because
  // "..x.txt" merely begins with two dots, and id 7 because a trailing slash is allowed.
  ASSERT_EQ(client_->listFolders(folders, files, s, "/Restore/"), kQVSuccess);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].fileID, 6);
  EXPECT_EQ(files[0].fileAbsPath, "/Restore/ok/..x.txt");
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].dirAbsPath, "/Restore/ok/");
}

TEST(QVBackupSourceRecord, StatusDerivesTheRemoteStatus) {
  struct Case {
    int32_t status;
    int32_t remote;  // starting from 9
  };
  // 0 maps to 2; 1 and 2 map to 1; -2, -3, -5 and -6 map to 3; -4 maps to 5. Other values, here
  // -1, 3 and -7, leave the remote status alone, which shows as the starting 9, a number no
  // mapping yields.
  for (const Case& c : {Case{0, 2}, Case{1, 1}, Case{2, 1}, Case{-2, 3}, Case{-3, 3}, Case{-5, 3},
                        Case{-6, 3}, Case{-4, 5}, Case{-1, 9}, Case{3, 9}, Case{-7, 9}}) {
    QVBackupSource s;
    s.remoteStatus = 9;
    s.setStatus(c.status);
    EXPECT_EQ(s.status(), c.status);
    EXPECT_EQ(s.remoteStatus, c.remote) << c.status;
  }
  QVBackupSource s;
  // Being ready takes both a next backup time and a suitable status: a new record fails on the
  // time, and status 1 blocks it again although the time is still 100.
  EXPECT_FALSE(s.isReadyToStart());
  s.nextBackupTime = 100;
  EXPECT_TRUE(s.isReadyToStart());
  s.setStatus(1);
  EXPECT_FALSE(s.isReadyToStart());
  // The derivation runs one way: setting the remote status directly leaves the local status at 1.
  s.setBackupRemoteStatus(4);
  EXPECT_EQ(s.status(), 1);
  EXPECT_EQ(s.remoteStatus, 4);

  s.userID = 1;
  s.spaceID = 2;
  s.backupName = "n";
  EXPECT_EQ(s.description().rfind("userID:1, spaceID:2, diskSpace:0,  backupMode:0, status:1, "
                                  "remoteStatus:4, computerName:, diskSerialNumber:, sourcePath:,  "
                                  "backupName:n, createTime:1970-01-01 00:00:00 +0000",
                                  0),
            0u)
      << s.description();
  // 100 seconds after the epoch is 00:01:40, so this checks the time set above, while the unset
  // create time prints as the epoch itself.
  EXPECT_NE(s.description().find("nextBackupTime:1970-01-01 00:01:40 +0000, needSync:0"),
            std::string::npos);
}

}  // namespace
}  // namespace vx::testing
