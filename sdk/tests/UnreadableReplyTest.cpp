// Replies that cannot be read never pass as success or as "not there": the
// look-ups that decide whether something is gone from the service, a folder
// creation that names no folder, and an OpenAPI "error" beyond 32 bits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/tests/FileCallsFixture.h"

namespace vx::testing {
namespace {

using nlohmann::json;

class UnreadableReplyTest : public FileCallsFixture {
 protected:
  // Replies to a look-up that cannot be read: the body is no JSON object, or
  // its list is not a list of objects. `list` is "files" or "dirs".
  static std::vector<std::string> unreadable(const std::string& list) {
    return {"",                                          // empty
            "<html>502 Bad Gateway</html>",              // garbled
            R"({")" + list + R"(":[{"suc":true,"id":)",  // cut off
            "[]",                                        // not an object
            R"({")" + list + R"(":"busy"})",             // list of the wrong kind
            R"({")" + list + R"(":[7]})"};
  }
};

TEST_F(UnreadableReplyTest, FileLookUpsGiveServerUnavailableAndKeepTheRecord) {
  const int64_t me = signIn();
  for (const std::string& body : unreadable("files")) {
    SCOPED_TRACE(body);
    service_->clearFaults();
    answer("1000", body);
    for (bool byPath : {true, false}) {
      QVFileInfo info;
      info.fileID = 5;
      info.fileVersion = 6;
      info.fileSize = 7;
      info.fileMD5 = "kept";
      info.fileSyncState = 3;
      const QVResult code = byPath ? client_->getFileInfoByAbsPathSync(me, "/a.txt", info)
                                   : client_->getFileInfoByIDSync(me, 5, info);
      EXPECT_EQ(code, kQVServerUnavailable);
      EXPECT_EQ(info.fileID, 5);
      EXPECT_EQ(info.fileVersion, 6);
      EXPECT_EQ(info.fileSize, 7);
      EXPECT_EQ(info.fileMD5, "kept");
      EXPECT_EQ(info.fileSyncState, 3);
    }
  }
  // A readable reply that lists nothing still means "not there".
  for (const char* body : {R"({"files":[]})", R"({"other":1})"}) {
    SCOPED_TRACE(body);
    service_->clearFaults();
    answer("1000", body);
    QVFileInfo info;
    info.fileID = 5;
    info.fileSyncState = 3;
    ASSERT_EQ(client_->getFileInfoByIDSync(me, 5, info), kQVSuccess);
    EXPECT_EQ(info.fileSyncState, 0);
    EXPECT_EQ(info.fileID, 0);
  }
}

TEST_F(UnreadableReplyTest, FolderLookUpGivesServerUnavailableAndKeepsTheRecord) {
  const int64_t me = signIn();
  for (const std::string& body : unreadable("dirs")) {
    SCOPED_TRACE(body);
    service_->clearFaults();
    answer("10", body);
    QVDirInfo info;
    info.dirID = 99;
    info.dirSyncState = 4;
    EXPECT_EQ(client_->getDirInfoByAbsPathSync(me, "/a/b/", info), kQVServerUnavailable);
    EXPECT_EQ(info.dirID, 99);
    EXPECT_EQ(info.dirSyncState, 4);
  }
  // A short body from the wire (announced length, half sent) is a transport
  // failure, also leaving the record alone.
  service_->clearFaults();
  movari::local::Fault cut;
  cut.command = "10";
  cut.body = R"({"dirs":[{"suc":true,"id":31}]})";
  cut.shortBody = true;
  service_->addFault(cut);
  QVDirInfo info;
  info.dirID = 99;
  EXPECT_EQ(client_->getDirInfoByAbsPathSync(me, "/a/b/", info), kQVNetworkFailure);
  EXPECT_EQ(info.dirID, 99);
}

TEST_F(UnreadableReplyTest, FolderCreationThatNamesNoFolderIsNoSuccess) {
  const int64_t me = signIn();
  for (const char* body : {"", "garbled", R"({"dirs":[]})", R"({"other":1})", R"({"dirs":[{}]})",
                           R"({"dirs":[{"id":0}]})", R"({"dirs":[{"id":-4}]})"}) {
    SCOPED_TRACE(body);
    service_->clearFaults();
    answer("10", body);
    bool done = false;
    QVResult code = 1;
    int64_t id = -1;
    client_->addDir(me, 0, "n", [&](QVResult c, int64_t i) {
      done = true;
      code = c;
      id = i;
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(code, kQVServerUnavailable);
    EXPECT_EQ(id, kQVInvalidID);
  }
  // The real service names the folder it made.
  service_->clearFaults();
  bool done = false;
  int64_t id = 0;
  client_->addDir(me, 0, "real", [&](QVResult c, int64_t i) {
    done = true;
    EXPECT_EQ(c, kQVSuccess);
    id = i;
  });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_EQ(id, service_->folderIDAt(me, "/real/"));
  EXPECT_GT(id, 0);
}

TEST_F(UnreadableReplyTest, OpenAPIErrorOutsideThirtyTwoBitsIsAFailure) {
  signIn();
  struct Case {
    std::string error;  // the JSON value of "error"
    QVResult code;
  };
  const std::vector<Case> cases = {
      {"4294967296", kQVServerUnavailable},  // 2^32: cut down it would read 0
      {"-4294967296", kQVServerUnavailable},
      {"18446744073709551616", kQVServerUnavailable},  // beyond 64 bits: a float to the reader
      {"1e30", kQVServerUnavailable},
      {"2147483648", kQVServerUnavailable},
      {"\"4294967296\"", kQVServerUnavailable},  // as a text
      {"0.5", kQVServerUnavailable},
      {"{}", kQVServerUnavailable},
      {"2147483647", 2147483647},  // the edges still pass through
      {"-2147483648", -2147483648},
      {"20014", 20014},
      {"\"20014\"", 20014},
      {"0", kQVSuccess},
      {"null", kQVSuccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    service_->clearFaults();
    answerPath("/api/user/info", R"({"plugin":[],"error":)" + c.error + "}");
    std::vector<QVPlugin> plugins(1);
    EXPECT_EQ(client_->getPluginInfo(plugins), c.code);
    EXPECT_EQ(plugins.empty(), c.code == kQVSuccess) << "the list changes only on success";
  }
  // With another status the status decides when "error" cannot be read.
  service_->clearFaults();
  answerPath("/api/user/info", R"({"error":4294967296})", {}, 503);
  std::vector<QVPlugin> plugins;
  EXPECT_EQ(client_->getPluginInfo(plugins), kQVServerUnavailable);
  service_->clearFaults();
  answerPath("/api/user/info", R"({"error":4294967296})", {}, 404);
  EXPECT_EQ(client_->getPluginInfo(plugins), kQVServerUnknownError);
}

}  // namespace
}  // namespace vx::testing
