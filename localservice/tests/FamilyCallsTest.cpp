// The team-space, message, people, inbox, album and backup calls over real
// HTTP: what each answers, and that one account never reaches another's data.
#include <gtest/gtest.h>

#include "localservice/LocalService.h"
#include "localservice/tests/TestClient.h"

namespace movari::local {
namespace {

using nlohmann::json;
using testing::TestClient;
using testing::WireReply;

// Fixture giving each test its own running service with three signed-in accounts. gtest builds a
// new fixture object for each test, so groups, messages and files never carry over. The tests
// address a space or list by id and prove the caller by token, and pairing one account's id with
// another's token is how they check refusals.
class FamilyCallsTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps gtest from running the test body, so the tests can rely on a
  // started service. Signing in comes last because it needs both the running service and the
  // accounts.
  void SetUp() override {
    ServiceOptions o;
    o.enableHttps = false;
    service_ = std::make_unique<LocalService>(o);
    ASSERT_TRUE(service_->start()) << service_->lastError();
    alice_ = service_->addAccount("alice", "pw", {.displayName = "爱丽丝"});
    bob_ = service_->addAccount("bob", "pw");
    carol_ = service_->addAccount("carol", "pw");
    alice_token_ = client().signIn("alice", "pw").access;
    bob_token_ = client().signIn("bob", "pw").access;
    carol_token_ = client().signIn("carol", "pw").access;
    // Carol's token is used only where a refusal or an empty list is expected. If it were empty,
    // those checks could pass for the wrong reason.
    ASSERT_FALSE(carol_token_.empty());
  }
  TestClient client() const { return TestClient(*service_); }
  // Passes the token last so that the same request can be repeated under another account, and
  // returns the whole reply because some calls report failure in the JSON error and others in the
  // "e" header.
  WireReply api(const std::string& path, const httplib::Params& f, const std::string& token) const {
    return client().openAPI(path, f, token);
  }

  std::unique_ptr<LocalService> service_;
  // An account's id is also the id of its personal space: the package and album calls send it as
  // spaceId.
  int64_t alice_ = 0, bob_ = 0, carol_ = 0;
  std::string alice_token_, bob_token_, carol_token_;
};

// Bob's membership is followed from joining to leaving, then the message queue is read from two
// accounts.
TEST_F(FamilyCallsTest, TeamSpacesAndMessages) {
  const int64_t team = service_->createGroup(alice_, "Team");
  ASSERT_TRUE(service_->addGroupMember(team, bob_));

  // The second argument of legacy() depends on the command: 3000 takes the account whose list is
  // wanted, 3400 and 3200 take the team.
  WireReply r = client().legacy(3000, bob_, bob_token_);
  ASSERT_FALSE(r.hasHeader("e"));
  const json groups = r.json()["groups"];
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["groupUserId"], team);
  EXPECT_EQ(groups[0]["userNick"], "Team");
  // The caller is Bob, yet userId and groupOwnerName describe the owner. The name is Alice's
  // display name from SetUp, not her login name.
  EXPECT_EQ(groups[0]["userId"], alice_);
  EXPECT_EQ(groups[0]["groupOwnerName"], "爱丽丝");

  // Only members rename or leave; the owner stays.
  const json rename = {{"groups", {{{"userNick", "Renamed"}}}}};
  EXPECT_EQ(client().legacy(3400, team, carol_token_, rename).header("e"), "1");
  // Bob is a member, so this refusal comes from the body without "groups", not from his rights.
  EXPECT_EQ(client().legacy(3400, team, bob_token_, json::object()).header("e"), "1");
  EXPECT_FALSE(client().legacy(3400, team, bob_token_, rename).hasHeader("e"));
  // Bob renamed the team and Alice reads the new name, so the name belongs to the team and not to
  // one member's view of it.
  EXPECT_EQ(client().legacy(3000, alice_, alice_token_).json()["groups"][0]["userNick"], "Renamed");
  EXPECT_EQ(client().legacy(3200, team, alice_token_).header("e"), "1");
  EXPECT_FALSE(client().legacy(3200, team, bob_token_).hasHeader("e"));
  EXPECT_TRUE(client().legacy(3000, bob_, bob_token_).json()["groups"].empty());
  EXPECT_EQ(client().legacy(3000, bob_, alice_token_).header("e"), "1") << "another's list";

  // Messages are handed out once, oldest first, only to their account.
  service_->addMessage(bob_, "first", "http://127.0.0.1/1", true);
  service_->addMessage(bob_, "second", "http://127.0.0.1/2");
  // Alice asks before Bob has read anything, so her empty list shows that the messages are not
  // hers rather than already handed out.
  EXPECT_TRUE(client().legacy(4000, alice_, alice_token_).json()["messages"].empty());
  const json messages = client().legacy(4000, bob_, bob_token_).json()["messages"];
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["message"], "first");
  EXPECT_EQ(messages[0]["url"], "http://127.0.0.1/1");
  EXPECT_EQ(messages[0]["isSSO"], true);
  // The read above used the messages up, so a client has to keep what the first reply gave it.
  EXPECT_TRUE(client().legacy(4000, bob_, bob_token_).json()["messages"].empty());
}

TEST_F(FamilyCallsTest, PeopleSearchRelationsAndPictures) {
  // The letter "o" occurs in bob and carol but not in alice. The nullopt fills the body argument
  // so that the search terms go as parameters.
  WireReply r = client().legacy(22000, 0, alice_token_, std::nullopt,
                                {{"keyword", "o"}, {"offset", "0"}, {"size", "10"}});
  ASSERT_EQ(r.error(), 0) << r.body;
  json result = r.json()["result"];
  ASSERT_EQ(result.size(), 2u);  // bob, carol
  EXPECT_EQ(result[0]["userId"], bob_);
  EXPECT_EQ(result[0]["userName"], "bob");
  // "%" and "_" are no wildcards; paging by row.
  EXPECT_TRUE(client()
                  .legacy(22000, 0, alice_token_, std::nullopt, {{"keyword", "%"}, {"size", "5"}})
                  .json()["result"]
                  .empty());
  // An offset of 1 skips one row, so without a keyword Bob comes second, while under "o" he came
  // first.
  EXPECT_EQ(client()
                .legacy(22000, 0, alice_token_, std::nullopt, {{"offset", "1"}, {"size", "1"}})
                .json()["result"][0]["userId"],
            bob_);

  // The answer follows the account's current setting: the same token gets true before the switch
  // and false after it.
  EXPECT_EQ(client().legacy(28000, 0, bob_token_).json()["result"], true);
  service_->setNetworkDriveAdmitted(bob_, false);
  EXPECT_EQ(client().legacy(28000, 0, bob_token_).json()["result"], false);

  // Sends a relation call as Alice and keeps only its error code. The parameters are taken by
  // value so that relationType can be added without touching the caller's.
  auto rel = [&](const char* path, httplib::Params f) {
    f.emplace("relationType", "1");
    return api(std::string("/api/relation/") + path, f, alice_token_).error();
  };
  EXPECT_EQ(rel("addMember", {{"relationUserId", std::to_string(bob_)}}), 0);
  EXPECT_EQ(rel("addMember", {{"relationUserId", std::to_string(carol_)}}), 0);
  // No account has this id, which gives 20119. The 20111 further down is for a known account that
  // is no longer in the list.
  EXPECT_EQ(rel("addMember", {{"relationUserId", "424242"}}), 20119);
  EXPECT_EQ(rel("exist", {{"relationUserId", std::to_string(bob_)}}), 0);
  EXPECT_EQ(rel("updateMemberAttribute", {{"relationUserId", std::to_string(bob_)}}), 0);
  r = api("/api/relation/listMembers",
          {{"relationType", "1"}, {"detail", "1"}, {"page", "1"}, {"itemsPerPage", "1"}},
          alice_token_);
  // Two members at one per page make two pages.
  EXPECT_EQ(r.json()["pages"], 2);
  // The reply spells the key "relationUserid", unlike the "relationUserId" of the requests, and
  // JSON keys are case-sensitive.
  EXPECT_EQ(r.json()["result"][0]["relationUserid"], bob_);
  // Several members go in one call as a comma-separated list.
  EXPECT_EQ(rel("deleteMembers",
                {{"relationUserIds", std::to_string(bob_) + "," + std::to_string(carol_)}}),
            0);
  EXPECT_EQ(rel("exist", {{"relationUserId", std::to_string(bob_)}}), 20111);
  // Bob's relation lists are his own.
  EXPECT_TRUE(api("/api/relation/listMembers", {{"relationType", "1"}}, bob_token_)
                  .json()["result"]
                  .empty());

  service_->setUserPicture(bob_, "PNGBYTES");
  // A plain client without any token: the picture is fetched by user id alone.
  httplib::Client c(service_->baseURL());
  auto pic = c.Get(("/getPhoto?userId=" + std::to_string(bob_) + "&zoomSize=60").c_str());
  // The result converts to false when no reply came, and it must not be dereferenced then.
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->status, 200);
  EXPECT_EQ(pic->body, "PNGBYTES");
  EXPECT_EQ(c.Get("/getPhoto?userId=99999&zoomSize=60")->status, 404);
}

// A package goes from Alice to Bob while Carol stays outside. The steps build on each other: the
// inbox id from the list opens the detail, and the item id from the detail fetches the bytes.
TEST_F(FamilyCallsTest, PackagesFromOutboxToInbox) {
  // The three contents are 5, 4 and 5 bytes long, which gives the totalSize of 14 checked below.
  ASSERT_NE(service_->putFileAt(alice_, "/docs/a.txt", "alpha"), 0);
  ASSERT_NE(service_->putFileAt(alice_, "/docs/sub/b.txt", "beta"), 0);
  const int64_t loose = service_->putFileAt(alice_, "/c.txt", "gamma");
  // The folder was never created explicitly; storing the files above made it.
  const int64_t docs = service_->folderIDAt(alice_, "/docs/");

  EXPECT_EQ(api("/api/outbox/create",
                {{"spaceId", std::to_string(bob_)},
                 {"fileIds", "1"},
                 {"receiverIds", std::to_string(carol_)}},
                alice_token_)
                .error(),
            20004)
      << "another account's space";
  // Folders and files are named in separate lists. This package holds one folder with two files
  // under it and one loose file.
  WireReply r = api("/api/outbox/create",
                    {{"spaceId", std::to_string(alice_)},
                     {"note", "for you"},
                     {"feedback", "0"},
                     {"dirIds", std::to_string(docs)},
                     {"fileIds", std::to_string(loose)},
                     {"receiverIds", std::to_string(bob_)},
                     {"idMode", "1"}},
                    alice_token_);
  ASSERT_EQ(r.error(), 0) << r.body;

  // Mode 1 is read for its counters, the call without a mode for the entries themselves.
  r = api("/api/inbox/list", {{"mode", "1"}}, bob_token_);
  EXPECT_EQ(r.json()["count"], 1);
  EXPECT_EQ(r.json()["unread"], 1);
  r = api("/api/inbox/list", {{"pageSize", "10"}}, bob_token_);
  ASSERT_EQ(r.json()["inboxs"].size(), 1u);
  const json pkg = r.json()["inboxs"][0];
  EXPECT_EQ(pkg["senderId"], alice_);
  EXPECT_EQ(pkg["note"], "for you");
  // itemCount counts what was sent, the folder and the loose file, so 2. fileCount counts the
  // files inside as well: a.txt, b.txt and c.txt, so 3.
  EXPECT_EQ(pkg["itemCount"], 2);
  EXPECT_EQ(pkg["fileCount"], 3);
  EXPECT_EQ(pkg["totalSize"], 14);
  const std::string inboxID = std::to_string(pkg["id"].get<int64_t>());
  EXPECT_TRUE(api("/api/inbox/list", {}, carol_token_).json()["inboxs"].empty());

  // Only the direct children of parentPath are expected: /docs/sub and /docs/a.txt. b.txt lies one
  // folder deeper and c.txt outside.
  r = api("/api/inbox/detail", {{"inboxId", inboxID}, {"parentPath", "/docs/"}}, bob_token_);
  const json items = r.json()["fileList"];
  ASSERT_EQ(items.size(), 2u) << r.body;
  EXPECT_EQ(items[0]["sourceType"], 1);
  EXPECT_EQ(items[0]["sourceName"], "/docs/sub");
  EXPECT_EQ(items[1]["sourceName"], "/docs/a.txt");
  EXPECT_EQ(items[1]["level"], 2);
  EXPECT_EQ(api("/api/inbox/detail", {{"inboxId", inboxID}}, carol_token_).error(), 20111);
  // The unread count was 1 before Bob opened the detail and is 0 now.
  EXPECT_EQ(api("/api/inbox/list", {{"mode", "1"}}, bob_token_).json()["unread"], 0);

  // One item's bytes, for the sender and receivers only.
  const httplib::Params item = {{"senderId", std::to_string(alice_)},
                                {"packageId", std::to_string(pkg["packageId"].get<int64_t>())},
                                {"itemId", std::to_string(items[1]["id"].get<int64_t>())},
                                {"type", "0"}};
  r = api("/api/inbox/download.do", item, bob_token_);
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.hasHeader("e"));
  EXPECT_EQ(r.body, "alpha");
  // This call answers with raw bytes, so a refusal shows in the "e" header and not in a JSON
  // error.
  EXPECT_EQ(api("/api/inbox/download.do", item, carol_token_).header("e"), "1");

  // Saved into Bob's own space, under a path made on the way.
  EXPECT_EQ(api("/api/inbox/saveas", {{"inboxId", inboxID}, {"destDir", "/received/"}}, bob_token_)
                .error(),
            0);
  // The package's own folders are kept below destDir, so /docs/sub/b.txt lands at
  // /received/docs/sub/b.txt.
  EXPECT_EQ(service_->fileContent(bob_, service_->fileIDAt(bob_, "/received/docs/sub/b.txt")),
            "beta");
  EXPECT_NE(service_->fileIDAt(bob_, "/received/c.txt"), 0);

  // Type 2 takes the entry out of the default list without losing it: asking for bizStatus 2 still
  // finds it.
  EXPECT_EQ(api("/api/inbox/update", {{"inboxIds", inboxID}, {"type", "2"}}, bob_token_).error(),
            0);
  EXPECT_TRUE(api("/api/inbox/list", {}, bob_token_).json()["inboxs"].empty());
  EXPECT_EQ(api("/api/inbox/list", {{"bizStatus", "2"}}, bob_token_).json()["inboxs"].size(), 1u);
}

// One photo arrives over the wire and one video through the service directly, then both are
// followed through the listings, the downloads and a deletion.
TEST_F(FamilyCallsTest, AlbumUploadListingsAndDownloads) {
  httplib::Client c(service_->baseURL());
  // The token travels as a form part here. The same parts are posted twice, so the second upload
  // repeats the ukey exactly.
  httplib::MultipartFormDataItems parts = {
      {"access_token", alice_token_, "", ""},
      {"file", "JPEGDATA", "beach%20day.jpg", "application/octet-stream"},
      {"captureTime", "1400000000000", "", ""},
      {"fileSize", "8", "", ""},
      {"ukey", "uk-1", "", ""}};
  auto res = c.Post("/api/photo/upload", parts);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_FALSE(res->has_header("e"));
  const int64_t photo = json::parse(res->body)["files"][0]["id"];
  // The same key again is the same asset.
  EXPECT_EQ(json::parse(c.Post("/api/photo/upload", parts)->body)["files"][0]["id"], photo);
  // The capture time is later than the photo's 1400000000000, so a time limit can separate the
  // two.
  const int64_t video = service_->addPhoto(alice_, "clip.mov", "MOV", 1500000000000, "uk-2");
  ASSERT_NE(video, 0);

  EXPECT_EQ(api("/api/album/listKey", {}, alice_token_).json()["value"], json({"uk-1", "uk-2"}));
  // fromTime is in seconds while capture times are in milliseconds: 1450000000 means
  // 1450000000000, which lies between the two assets and leaves only the video.
  WireReply r =
      api("/api/album/listPhotos", {{"fromTime", "1450000000"}, {"length", "10"}}, alice_token_);
  ASSERT_EQ(r.json()["objects"].size(), 1u);
  EXPECT_EQ(r.json()["objects"][0]["fileType"], 2);
  r = api("/api/album/listPhotos", {}, alice_token_);
  const json first = r.json()["objects"][0];
  // The upload sent the name as "beach%20day.jpg", and the listing gives it back decoded.
  EXPECT_EQ(first["name"], "beach day.jpg");
  EXPECT_EQ(first["originalTime"], 1400000000000);
  EXPECT_EQ(first["fileType"], 1);
  EXPECT_EQ(first["spaceId"], alice_);
  EXPECT_TRUE(api("/api/album/listPhotos", {}, bob_token_).json()["objects"].empty());

  // The stored file, by stream and by thumbnail address.
  const std::string fileID = std::to_string(first["fileId"].get<int64_t>());
  r = api("/stream/photo.do", {{"id", fileID}, {"zoom", "1"}}, alice_token_);
  EXPECT_EQ(r.body, "JPEGDATA");
  EXPECT_EQ(api("/stream/photo.do", {{"id", fileID}, {"zoom", "1"}}, bob_token_).header("e"), "1");
  // A plain GET has no form, so the token goes into the address. The body is the stored data
  // unchanged, although a size is asked for.
  auto thumb = c.Get(("/downloadImage.do?spaceId=" + std::to_string(alice_) + "&fileId=" + fileID +
                      "&mode=N120x90&access_token=" + alice_token_)
                         .c_str());
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->body, "JPEGDATA");
  EXPECT_EQ(api("/downloadImage.do",
                {{"spaceId", std::to_string(alice_)}, {"fileId", fileID}, {"mode", "N120x90"}},
                bob_token_)
                .header("e"),
            "1");

  // Incremental listing: pages by cursor, deleted assets with their status.
  service_->advanceTime(1);  // the deletion is the latest change
  // The clock step above gives the deletion a later change time than the video's, so the video
  // sorts first below although it was added second.
  ASSERT_TRUE(service_->deletePhoto(alice_, photo));
  r = api("/api/album/listPhotos",
          {{"lowerBoundTS", "0"},
           {"upperBoundTS", "0"},
           {"cursorItemID", "0"},
           {"pageSize", "1"},
           {"fileType", "0"}},
          alice_token_);
  ASSERT_EQ(r.json()["objects"].size(), 1u);
  EXPECT_EQ(r.json()["objects"][0]["photoID"], video);
  EXPECT_EQ(r.json()["hasMore"], true);
  // The last item's modifyTime and the cursorItemID together mark where the next page starts. With
  // a page size of 1, objects[0] is that last item.
  const json page1 = r.json();
  r = api("/api/album/listPhotos",
          {{"lowerBoundTS", std::to_string(page1["objects"][0]["modifyTime"].get<int64_t>())},
           {"upperBoundTS", "0"},
           {"cursorItemID", std::to_string(page1["cursorItemID"].get<int64_t>())},
           {"pageSize", "5"},
           {"fileType", "0"}},
          alice_token_);
  // The lower bound equals the video's own change time, and the cursor keeps the video from being
  // listed twice. Only the deleted photo is left, with status 1.
  ASSERT_EQ(r.json()["objects"].size(), 1u);
  EXPECT_EQ(r.json()["objects"][0]["photoID"], photo);
  EXPECT_EQ(r.json()["objects"][0]["status"], 1);
  EXPECT_EQ(r.json()["hasMore"], false);
}

// Covers one backup source from creation to deletion, with Bob refused at each step he tries.
TEST_F(FamilyCallsTest, BackupSourcesAndSnapshots) {
  WireReply r =
      api("/api/backup/create",
          {{"name", "Backup One"}, {"path", "/home/a/Documents/"}, {"cycle", "0"}, {"mode", "2"}},
          alice_token_);
  ASSERT_EQ(r.error(), 0) << r.body;
  // The spaceId from the creation reply is what the later calls take as backupId.
  const int64_t source = r.json()["spaceId"];
  EXPECT_EQ(r.json()["userId"], alice_);
  EXPECT_TRUE(r.json()["deviceInfo"]["diskSerialNum"].is_string());
  const std::string id = std::to_string(source);

  r = api("/api/backup/list", {}, alice_token_);
  ASSERT_EQ(r.json()["objects"].size(), 1u);
  EXPECT_EQ(r.json()["objects"][0]["name"], "Backup%20One") << "stored escaped";
  EXPECT_EQ(r.json()["objects"][0]["backupMode"], 2);
  EXPECT_TRUE(api("/api/backup/list", {}, bob_token_).json()["objects"].empty());
  EXPECT_EQ(api("/api/backup/info", {{"backupId", id}}, bob_token_).error(), 20111);
  // The refused deletion must leave the source in place, since the steps below go on using it.
  EXPECT_EQ(api("/api/backup/delete", {{"backupId", id}}, bob_token_).error(), 20111);

  EXPECT_EQ(api("/api/backup/setStatus", {{"backupId", id}, {"status", "3"}}, alice_token_).error(),
            0);
  EXPECT_EQ(api("/api/backup/createSnapshot", {{"backupId", id}}, alice_token_).error(), 0);
  // Each entry gives path, folder flag, size and version. The folder adds nothing to the size, so
  // the source's size is 12, from b.txt alone.
  const int64_t snap = service_->addBackupSnapshot(
      alice_, source, {{"/a", true, 0, 1}, {"/a/b.txt", false, 12, 3}}, "daily");
  ASSERT_NE(snap, 0);

  r = api("/api/backup/info", {{"backupId", id}}, alice_token_);
  EXPECT_EQ(r.json()["synBackupInfo"]["backupStatus"], 3);
  EXPECT_EQ(r.json()["spaceInfo"]["size"], 12);
  EXPECT_GT(r.json()["newBackupTime"].get<int64_t>(), 0);

  r = api("/api/backup/listSnapshot", {{"backupId", id}}, alice_token_);
  // The snapshot created over the wire comes first and the one added directly second, so index 1
  // holds the entries.
  ASSERT_EQ(r.json()["objects"].size(), 2u);
  EXPECT_EQ(r.json()["objects"][1]["fileCount"], 1);
  EXPECT_EQ(r.json()["objects"][1]["dirCount"], 1);
  EXPECT_EQ(r.json()["objects"][1]["summary"], "daily");

  r = api("/api/backup/listSnapshotResources", {{"snapshotId", std::to_string(snap)}},
          alice_token_);
  ASSERT_EQ(r.json()["objects"].size(), 2u);
  EXPECT_EQ(r.json()["objects"][1]["fullName"], "/a/b.txt");
  EXPECT_EQ(r.json()["objects"][1]["name"], "b.txt");
  EXPECT_EQ(r.json()["objects"][1]["version"], 3);
  // The request names only a snapshot, yet its owner is still checked.
  EXPECT_EQ(
      api("/api/backup/listSnapshotResources", {{"snapshotId", std::to_string(snap)}}, bob_token_)
          .error(),
      20111);

  EXPECT_EQ(api("/api/backup/delete", {{"backupId", id}}, alice_token_).error(), 0);
  EXPECT_TRUE(api("/api/backup/list", {}, alice_token_).json()["objects"].empty());
}

}  // namespace
}  // namespace movari::local
