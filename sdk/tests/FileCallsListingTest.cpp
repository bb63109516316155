// Tree listings, folder operations and file look-ups: what the client sends
// and how it reads the service's replies, with replies the service is told
// to give.
#include <gtest/gtest.h>

#include "sdk/tests/FileCallsFixture.h"

namespace vx::testing {
namespace {

using nlohmann::json;

// Checks what the client sends and how it reads replies, one call or family of calls per test. A
// test signs in, gives the service a canned reply for a command number or URL path, runs the call,
// then looks at the result code, the output records and the recorded request. One reply can serve
// several calls, so clearFaults() comes before another reply for the same command. Asynchronous
// calls finish while pumpUntil() or waitCode() pumps the main queue, and their requests are read
// back afterwards.
class FileCallsListingTest : public FileCallsFixture {};

// The four bad bodies lack the error key, carry error true, are not JSON, or are empty. Each must
// give the same failure code, so even a well-formed listing fails when it does not say
// "error":false.
TEST_F(FileCallsListingTest, WholeSpaceListingCountsOnlyWithErrorFalse) {
  const int64_t me = signIn();
  QVDirInfo keptDir;
  keptDir.dirName = "kept";
  QVFileInfo keptFile;
  keptFile.fileName = "kept";
  for (const char* body : {R"({"dirs":[{"id":1}],"files":[{"id":2}]})",
                           R"({"error":true,"dirs":[],"files":[]})", "garbled", ""}) {
    service_->clearFaults();
    answer("1", body);
    // Fresh copies each round, filled with one known record, let the checks show that a failed
    // listing neither clears nor extends the caller's lists.
    std::vector<QVDirInfo> dirs{keptDir};
    std::vector<QVFileInfo> files{keptFile};
    EXPECT_EQ(client_->getServerDirSync(me, dirs, files), kQVServerListingFailed) << body;
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0].dirName, "kept");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].fileName, "kept");
  }

  service_->clearFaults();
  // The file identifier comes as the string "42" and must still read as the number 42.
  // fileAttribute is decimal in JSON: 420 is octal 0644.
  answer("1", R"({"error":false,"dirs":[{"id":12,"pid":3,"name":"Docs"}],)"
              R"("files":[{"id":"42","dirId":12,"fileName":"a","extension":"txt","md5":"m",)"
              R"("version":2,"size":5,"fileAttribute":420}]})");
  // dirs starts with one record; finding just Docs afterwards shows that the list is replaced, not
  // appended to.
  std::vector<QVDirInfo> dirs{keptDir};
  std::vector<QVFileInfo> files;
  ASSERT_EQ(client_->getServerDirSync(me, dirs, files), kQVSuccess);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].dirID, 12);
  EXPECT_EQ(dirs[0].dirPID, 3);
  EXPECT_EQ(dirs[0].dirName, "Docs");
  EXPECT_TRUE(dirs[0].dirAbsPath.empty());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].fileID, 42);
  EXPECT_EQ(files[0].filePID, 12);
  EXPECT_EQ(files[0].fileExt, "txt");
  EXPECT_EQ(files[0].fileVersion, 2);
  EXPECT_EQ(files[0].fileAttribute, 420u);
  auto r = lastOf("1");
  EXPECT_EQ(r.header("tuid"), std::to_string(me));
  EXPECT_EQ(requestObject(r), json({{"id", me}}));

  // Target 0: no tuid header, "id": 0; empty arrays empty the lists.
  service_->clearFaults();
  answer("1", R"({"error":false,"dirs":[],"files":[]})");
  ASSERT_EQ(client_->getServerDirSync(0, dirs, files), kQVSuccess);
  EXPECT_TRUE(dirs.empty());
  EXPECT_TRUE(files.empty());
  r = lastOf("1");
  EXPECT_FALSE(r.hasHeader("tuid"));
  EXPECT_EQ(requestObject(r), json({{"id", 0}}));

  // Codes of the reply check pass through; the lists stay.
  service_->clearFaults();
  answer("1", "", {{"e", "-200"}});
  // The previous call emptied dirs, so a record goes back in; otherwise an unchanged list could
  // not be told from a cleared one.
  dirs = {keptDir};
  EXPECT_EQ(client_->getServerDirSync(me, dirs, files), kQVLoginRequired);
  EXPECT_EQ(dirs.size(), 1u);
}

// The reply has four entries: the user's own space, two team spaces sharing one name, and user 77,
// who has no entry in groupNames. Sorting goes by that name table and not by comparing userId with
// the caller, which is why 77 lands in the own list.
TEST_F(FileCallsListingTest, AllFoldersSplitsOwnSpaceAndTeamSpaces) {
  const int64_t me = signIn();
  answer("3", R"({"groupNames":{"501":"Team","502":"Team"},"Metas":[)"
              R"({"userId":)" +
                  std::to_string(me) +
                  R"(,"dirs":[{"id":1,"name":"first"}]},)"
                  R"({"userId":501,"dirs":[{"id":2,"name":"t1"}]},)"
                  R"({"userId":502,"dirs":[{"id":3,"name":"t2"},{"id":4}]},)"
                  R"({"userId":"77","dirs":[{"id":5,"name":"last"}]}]})");
  auto mine = std::make_shared<std::vector<QVDirInfo>>();
  auto groups = std::make_shared<std::map<std::string, std::vector<QVDirInfo>>>();
  EXPECT_EQ(waitCode([&](auto cb) { client_->getServerAllDirs(me, mine, groups, std::move(cb)); }),
            kQVSuccess);
  // An entry without a team-space name replaces the own list: the last wins.
  ASSERT_EQ(mine->size(), 1u);
  EXPECT_EQ((*mine)[0].dirName, "last");
  // Two team spaces of one name: the later list replaces the earlier.
  ASSERT_EQ(groups->size(), 1u);
  ASSERT_EQ(groups->at("Team").size(), 2u);
  // Identifier 3 leads the list of space 502; folder 2 of space 501 is gone, although it belonged
  // to another space.
  EXPECT_EQ(groups->at("Team")[0].dirID, 3);
  EXPECT_TRUE(requestObject(lastOf("3")).is_null());

  // Without "Metas" the containers stay as they are; the code is 0.
  service_->clearFaults();
  // Unlike command 1, which fails on the same body, this listing reports success for text that is
  // not JSON.
  answer("3", "garbled");
  EXPECT_EQ(waitCode([&](auto cb) { client_->getServerAllDirs(me, mine, groups, std::move(cb)); }),
            kQVSuccess);
  EXPECT_EQ(mine->size(), 1u);
  EXPECT_EQ(groups->size(), 1u);
}

TEST_F(FileCallsListingTest, FolderChildrenListingsSendTheirSelectors) {
  const int64_t me = signIn();
  answerPath("/api/folder/list", R"({"error":0,"dirs":[{"id":8,"name":"d"}],"files":[{"id":9}]})");
  struct Case {
    int64_t space;
    int64_t dirID;
    std::string path;
    std::vector<std::string> sent;
    std::vector<std::string> absent;
  };
  // The path outranks the identifier: the first row passes both 7 and "/a/" but sends just the
  // path. With an empty path the identifier goes out, and zeros with an empty path drop all three
  // keys.
  const std::vector<Case> cases = {
      {me, 7, "/a/", {"spaceID", "path"}, {"dirId"}},
      {me, 7, "", {"spaceID", "dirId"}, {"path"}},
      {0, 0, "", {}, {"spaceID", "path", "dirId"}},
  };
  for (const auto& c : cases) {
    bool done = false;
    QVResult code = 1;
    size_t dirs = 0, files = 0;
    client_->listSubDirsAndFiles(c.space, c.dirID, c.path, [&](QVResult r, auto d, auto f) {
      done = true;
      code = r;
      dirs = d ? d->size() : 99;
      files = f ? f->size() : 99;
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(code, kQVSuccess);
    EXPECT_EQ(dirs, 1u);
    EXPECT_EQ(files, 1u);
    auto r = lastRequest();
    EXPECT_EQ(r.path, "/api/folder/list");
    for (const auto& k : c.sent) EXPECT_EQ(r.form.count(k), 1u) << k;
    for (const auto& k : c.absent) EXPECT_EQ(r.form.count(k), 0u) << k;
  }
  EXPECT_EQ(lastRequest().form.count("access_token"), 1u);

  // Command 50 sends the folder and hands back the lighter records; a
  // refusal hands back no lists.
  answer("50", R"({"dirs":[{"id":8,"name":"d","modifyTime":"2020"}],"files":[]})");
  bool done = false;
  std::optional<std::vector<DirMetaInfo>> dirs;
  client_->getRelativeSubDirsAndFiles(me, 7, [&](QVResult r, auto d, auto) {
    // done turns true on success alone, so another code shows up as a failed wait below.
    done = r == kQVSuccess;
    dirs = std::move(d);
  });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  ASSERT_TRUE(dirs && dirs->size() == 1);
  EXPECT_EQ((*dirs)[0].dirModifyTime, "2020");
  EXPECT_EQ(requestObject(lastOf("50")), json::parse(R"({"dirs":[{"id":7}]})"));
  service_->clearFaults();
  answer("50", "", {{"e", "1"}});
  done = false;
  bool hasLists = true;
  client_->getRelativeSubDirsAndFiles(me, 7, [&](QVResult r, auto d, auto f) {
    done = true;
    EXPECT_EQ(r, kQVHeaderFailed);
    hasLists = d.has_value() || f.has_value();
  });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_FALSE(hasLists);
}

TEST_F(FileCallsListingTest, FolderOperationsSendOneElementWithTheirKeys) {
  const int64_t me = signIn();
  answer("10", R"({"dirs":[{"id":77}]})");
  int64_t created = -1;
  QVResult code = 1;
  bool done = false;
  // Creates the folder `name` below `parent` and waits for the completion.
  auto addDir = [&](int64_t parent, const std::string& name) {
    done = false;
    client_->addDir(me, parent, name, [&](QVResult c, int64_t id) {
      done = true;
      code = c;
      created = id;
    });
    return pumpUntil([&] { return done; });
  };
  ASSERT_TRUE(addDir(0, "新建"));
  EXPECT_EQ(code, kQVSuccess);
  EXPECT_EQ(created, 77);
  // Parent 0 is the top of the space and is sent by leaving out pid. The operation numbers seen in
  // this test are 1 for create, 2 for move, 3 for rename and 4 for remove.
  EXPECT_EQ(requestObject(lastOf("10")),
            json::parse(R"({"dirs":[{"name":"新建","operation":1}]})"));

  EXPECT_EQ(waitCode([&](auto cb) { client_->moveDir(me, 5, 0, std::move(cb)); }), kQVSuccess);
  EXPECT_EQ(requestObject(lastOf("10")), json::parse(R"({"dirs":[{"id":5,"operation":2}]})"));
  EXPECT_EQ(waitCode([&](auto cb) { client_->moveDir(me, 5, 6, std::move(cb)); }), kQVSuccess);
  EXPECT_EQ(requestObject(lastOf("10")),
            json::parse(R"({"dirs":[{"id":5,"pid":6,"operation":2}]})"));
  EXPECT_EQ(waitCode([&](auto cb) { client_->renameDir(me, 5, "x", std::move(cb)); }), kQVSuccess);
  EXPECT_EQ(requestObject(lastOf("10")),
            json::parse(R"({"dirs":[{"id":5,"name":"x","operation":3}]})"));
  // The 1234 travels as the ts header and not inside the c object.
  EXPECT_EQ(waitCode([&](auto cb) { client_->removeDir(me, 1234, 5, std::move(cb)); }), kQVSuccess);
  auto r = lastOf("10");
  EXPECT_EQ(requestObject(r), json::parse(R"({"dirs":[{"id":5,"operation":4}]})"));
  EXPECT_EQ(r.header("ts"), "1234");

  // A failed creation passes identifier 0, also without a reply.
  service_->clearFaults();
  answer("10", "", {{"e", "-120"}});
  // created still holds 77 from the first creation, so the 0 expected here must have been written
  // by the callback.
  ASSERT_TRUE(addDir(3, "n"));
  EXPECT_EQ(code, kQVDataMismatch);
  EXPECT_EQ(created, 0);
  service_->clearFaults();
  // answer() has no parameter for a dropped connection, so this fault is filled in by hand.
  movari::local::Fault drop;
  drop.command = "10";
  drop.dropConnection = true;
  service_->addFault(drop);
  ASSERT_TRUE(addDir(3, "n"));
  EXPECT_EQ(code, kQVNetworkFailure);
  EXPECT_EQ(created, 0);
}

TEST_F(FileCallsListingTest, FolderLookUpWritesOnlyStateAndIdentifier) {
  const int64_t me = signIn();
  struct Case {
    std::string body;
    int32_t state;
    int64_t id;
  };
  // Each body is a valid answer: the code is success, and the state tells whether the folder
  // exists, 1 with its identifier or 0 with identifier 0. A reply without dirs, or with an empty
  // array, reads as not found.
  for (const Case& c : std::vector<Case>{{R"({"dirs":[{"suc":false}]})", 0, 0},
                                         {R"({"dirs":[{"suc":true,"id":31}]})", 1, 31},
                                         {R"({"other":1})", 0, 0},
                                         {R"({"dirs":[]})", 0, 0}}) {
    service_->clearFaults();
    answer("10", c.body);
    QVDirInfo info;
    // Neither 99 nor 4 is an expected result, so each round proves that identifier and state were
    // written, while name and path must survive.
    info.dirID = 99;
    info.dirSyncState = 4;
    info.dirName = "b";
    info.dirAbsPath = "/root/a/b/";
    ASSERT_EQ(client_->getDirInfoByAbsPathSync(me, "/a/b/", info), kQVSuccess) << c.body;
    EXPECT_EQ(info.dirSyncState, c.state) << c.body;
    EXPECT_EQ(info.dirID, c.id) << c.body;
    EXPECT_EQ(info.dirName, "b");
    EXPECT_EQ(info.dirAbsPath, "/root/a/b/");
  }
  // The looked-up path goes whole into the name key; the record's own longer path is not sent.
  EXPECT_EQ(requestObject(lastOf("10")),
            json::parse(R"({"dirs":[{"name":"/a/b/","operation":5}]})"));
}

TEST_F(FileCallsListingTest, FileLookUpsWriteFiveFieldsWhateverSucSays) {
  const int64_t me = signIn();
  answer("1000", R"({"files":[{"suc":false}]})");
  QVFileInfo info;
  // Values as if left by an earlier look-up: identifier, version, size and checksum must go back
  // to zero or empty when the file is not found.
  info.fileID = 5;
  info.fileVersion = 6;
  info.fileSize = 7;
  info.fileMD5 = "old";
  info.fileName = "a";
  info.fileAbsPath = "/root/a.txt";
  ASSERT_EQ(client_->getFileInfoByAbsPathSync(me, "/a.txt", info), kQVSuccess);
  EXPECT_EQ(info.fileSyncState, 0);
  EXPECT_EQ(info.fileID, 0);
  EXPECT_EQ(info.fileVersion, 0);
  EXPECT_EQ(info.fileSize, 0);
  EXPECT_TRUE(info.fileMD5.empty());
  EXPECT_EQ(info.fileName, "a");
  EXPECT_EQ(info.fileAbsPath, "/root/a.txt");
  EXPECT_EQ(requestObject(lastOf("1000")),
            json::parse(R"({"files":[{"fileName":"/a.txt","operation":4}]})"));

  service_->clearFaults();
  answer("1000", R"({"files":[{"suc":true,"id":8,"version":3,"size":10,"md5":"abc"}]})");
  ASSERT_EQ(client_->getFileInfoByIDSync(me, 8, info), kQVSuccess);
  EXPECT_EQ(info.fileSyncState, 1);
  EXPECT_EQ(info.fileID, 8);
  EXPECT_EQ(info.fileVersion, 3);
  EXPECT_EQ(info.fileSize, 10);
  EXPECT_EQ(info.fileMD5, "abc");
  // Look-up by path was operation 4 with the path, extension included, as fileName; by identifier
  // it is operation 1.
  EXPECT_EQ(requestObject(lastOf("1000")), json::parse(R"({"files":[{"id":8,"operation":1}]})"));

  // A refusal leaves the record alone.
  service_->clearFaults();
  // The refusal is an HTTP status 500 with an empty body; the record still holds abc from the
  // success before.
  answer("1000", "", {}, 500);
  EXPECT_EQ(client_->getFileInfoByIDSync(me, 8, info), kQVServerUnavailable);
  EXPECT_EQ(info.fileMD5, "abc");
}

// Where the reply says where the file stands, the record takes its folder
// and name too; a file without an extension has no "extension" key.
TEST_F(FileCallsListingTest, FileLookUpTakesTheFileFolderAndNameWhereTheReplyGivesThem) {
  const int64_t me = signIn();
  answer(
      "1000",
      R"({"files":[{"suc":true,"id":8,"version":3,"dirId":12,"fileName":"y","extension":"bin"}]})");
  QVFileInfo info;
  info.filePID = -1;
  ASSERT_EQ(client_->getFileInfoByIDSync(me, 8, info), kQVSuccess);
  EXPECT_EQ(info.filePID, 12);
  EXPECT_EQ(info.fileName, "y");
  EXPECT_EQ(info.fileExt, "bin");

  service_->clearFaults();
  answer("1000", R"({"files":[{"suc":true,"id":8,"version":3,"dirId":0,"fileName":"README"}]})");
  // The same record is used again, still holding 12 and bin. Folder 0 and the empty extension must
  // therefore be written, not passed over as if the reply had said nothing.
  ASSERT_EQ(client_->getFileInfoByIDSync(me, 8, info), kQVSuccess);
  EXPECT_EQ(info.filePID, 0);
  EXPECT_EQ(info.fileName, "README");
  EXPECT_EQ(info.fileExt, "");
}

TEST_F(FileCallsListingTest, FileChangesCarryDirectAndTheirOperation) {
  const int64_t me = signIn();
  answer("700", "");
  EXPECT_EQ(waitCode([&](auto cb) { client_->removeFile(me, 4, 2, std::move(cb)); }), kQVSuccess);
  EXPECT_EQ(requestObject(lastOf("700")),
            json::parse(R"({"files":[{"id":4,"version":2,"operation":4,"direct":true}]})"));
  EXPECT_EQ(waitCode([&](auto cb) { client_->moveFile(me, 4, 2, 0, std::move(cb)); }), kQVSuccess);
  EXPECT_EQ(requestObject(lastOf("700")),
            json::parse(R"({"files":[{"id":4,"version":2,"operation":1,"direct":true}]})"));
  EXPECT_EQ(waitCode([&](auto cb) { client_->moveFile(me, 4, 2, 9, std::move(cb)); }), kQVSuccess);
  EXPECT_EQ(requestObject(lastOf("700"))["files"][0]["dirId"], 9);
  EXPECT_EQ(waitCode([&](auto cb) { client_->renameFile(me, 4, 2, "README", "", std::move(cb)); }),
            kQVSuccess);
  // An empty extension is sent as an empty string, so the key is present even when the new name
  // has none.
  EXPECT_EQ(requestObject(lastOf("700")),
            json::parse(R"({"files":[{"id":4,"version":2,"fileName":"README","extension":"",)"
                        R"("operation":2,"direct":true}]})"));
  // requestObject() accepts c as a field or a part alike, so this check is what pins the plain
  // form field.
  EXPECT_TRUE(lastOf("700").parts.empty());

  // Dropping a version: a multipart form whose only field is the part "c".
  answer("710", "");
  EXPECT_EQ(client_->discardUnfinishedFileSync(me, 4, 3), kQVSuccess);
  auto r = lastOf("710");
  ASSERT_EQ(r.parts.size(), 1u);
  EXPECT_EQ(r.parts[0].name, "c");
  EXPECT_EQ(r.parts[0].fileName, "file");
  EXPECT_EQ(r.parts[0].contentType, "application/octet-stream");
  EXPECT_EQ(json::parse(r.parts[0].content),
            json::parse(R"({"files":[{"id":4,"updateVersion":3}]})"));

  service_->clearFaults();
  answer("700", "", {{"e", "-80"}});
  EXPECT_EQ(waitCode([&](auto cb) { client_->removeFile(me, 4, 2, std::move(cb)); }),
            kQVOutOfQuota);
}

TEST_F(FileCallsListingTest, ThumbnailAndSearch) {
  const int64_t me = signIn();
  // The hex escape ends before P, which is no hex digit, so the body starts with the single byte
  // 0x89 and also shows that non-text bytes come through unchanged.
  answer("9400", "\x89PNG-bytes", {{"e", "-500"}});
  for (bool big : {false, true}) {
    bool done = false;
    QVResult code = 1;
    std::optional<std::string> bytes;
    client_->getFileThumbnail(me, 3, 4, big, [&](QVResult c, std::optional<std::string> b) {
      done = true;
      code = c;
      bytes = std::move(b);
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    // The body comes with the code, also a failing one.
    EXPECT_EQ(code, kQVHeaderError500);
    EXPECT_EQ(bytes, std::optional<std::string>("\x89PNG-bytes"));
    auto r = lastOf("9400");
    EXPECT_EQ(r.form.at("fileId"), "3");
    // The small size is asked for by leaving showBig out, not by sending another value.
    EXPECT_EQ(r.form.count("showBig"), big ? 1u : 0u);
    if (big) {
      EXPECT_EQ(r.form.at("showBig"), "y");
    }
    EXPECT_EQ(requestObject(r), json::parse(R"({"files":[{"id":3,"version":4}]})"));
  }

  answer("9600", R"({"dirs":[{"id":1,"name":"x"}],"files":[{"id":2,"fileName":"y"}]})");
  bool done = false;
  size_t found = 0;
  client_->getSearchDirsAndFiles(me, 6, "报告", [&](QVResult c, auto d, auto f) {
    done = true;
    EXPECT_EQ(c, kQVSuccess);
    found = (d ? d->size() : 0) + (f ? f->size() : 0);
  });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_EQ(found, 2u);
  auto r = lastOf("9600");
  EXPECT_EQ(r.form.at("name"), "报告");
  // The folder to search goes into c, the search text into a form field of its own.
  EXPECT_EQ(requestObject(r), json::parse(R"({"dirs":[{"id":6}]})"));
}

}  // namespace
}  // namespace vx::testing
