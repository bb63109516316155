// The folder tree over real HTTP: folder and file operations, look-ups,
// access between accounts and team spaces, persistence, the change log,
// batch operations, the REST piece upload, sharing and the plain path.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "localservice/LocalService.h"
#include "localservice/tests/FileWireClient.h"
#include "localservice/tests/TestClient.h"

namespace movari::local {
namespace {

using testing::FileWireClient;
using testing::md5Hex;
using testing::patterned;
using testing::TempDir;
using testing::TestClient;
using testing::WireReply;

// The restart test passes the same directory to two services in turn, so the second one opens what
// the first one stored. The other tests use the default argument.
ServiceOptions plainHttp(const std::string& dataDir = {}) {
  ServiceOptions o;
  o.enableHttps = false;
  o.dataDir = dataDir;
  return o;
}

// googletest builds a fresh fixture for each test, so every test starts with its own service and
// two new accounts. The ids alice_ and bob_ also serve as the ids of the accounts' own spaces,
// while alice and bob are signed-in wire clients. The clients are built from a reference to the
// service, so service_ is declared before them and is destroyed after them.
class FileTreeTest : public ::testing::Test {
 protected:
  // A fatal assertion here returns before the clients exist, and googletest then skips the test
  // body, so a test never runs with null clients.
  void SetUp() override {
    service_ = std::make_unique<LocalService>(plainHttp());
    ASSERT_TRUE(service_->start()) << service_->lastError();
    alice_ = service_->addAccount("alice", "pw");
    bob_ = service_->addAccount("bob", "pw");
    alice = std::make_unique<FileWireClient>(*service_,
                                             TestClient(*service_).signIn("alice", "pw").access);
    bob = std::make_unique<FileWireClient>(*service_,
                                           TestClient(*service_).signIn("bob", "pw").access);
  }

  // Command 10 with one folder element.
  WireReply folderOp(const FileWireClient& w, int64_t space, nlohmann::json element,
                     httplib::Headers headers = {}) {
    // The braces around element turn it into a one-entry JSON array under "dirs". The reply
    // therefore has its result at dirs[0], where created() and the look-ups read it.
    return w.legacy(10, space, {{"dirs", {element}}}, {}, std::move(headers));
  }
  WireReply fileOp(const FileWireClient& w, int64_t space, nlohmann::json element) {
    // The element is taken by value, so adding "direct" leaves the caller's JSON alone. All the
    // single-file operations in these tests go through here with the flag set.
    element["direct"] = true;
    return w.legacy(700, space, {{"files", {element}}});
  }
  // Returns 0 when the reply has an "e" header, so a caller's check for an id above 0 fails with a
  // plain message instead of an exception from parsing a refused reply.
  int64_t created(const WireReply& r) {
    return r.hasHeader("e") ? 0 : r.json()["dirs"][0]["id"].get<int64_t>();
  }

  std::unique_ptr<LocalService> service_;
  int64_t alice_ = 0;
  int64_t bob_ = 0;
  std::unique_ptr<FileWireClient> alice;
  std::unique_ptr<FileWireClient> bob;
};

// A folder creation on a name a file holds: -600, or -500 with the switch
// some deployments of the service behave like, which can flip while serving.
TEST_F(FileTreeTest, FolderCreationOnATakenNameAnswers600OrWithTheSwitch500) {
  const FileWireClient& w = *alice;
  // The name and the extension are sent apart but form one entry name. The file "report" with
  // "txt" therefore collides with a folder called "report.txt".
  ASSERT_GT(w.upload(alice_, 0, "report", "txt", "hello"), 0);
  auto createReport = [&] {
    return folderOp(w, alice_, {{"name", "report.txt"}, {"operation", 1}}).header("e");
  };
  EXPECT_EQ(createReport(), "-600");
  service_->setFolderNameTakenAs500(true);
  EXPECT_EQ(createReport(), "-500");
  // Only the taken name changes its answer: a free name is still created.
  EXPECT_GT(created(folderOp(w, alice_, {{"name", "free"}, {"operation", 1}})), 0);
  service_->setFolderNameTakenAs500(false);
  EXPECT_EQ(createReport(), "-600");
  // Folder paths end in a slash in the tree, so this key could match a folder and not the uploaded
  // file. It shows that none of the three refused creations left a folder behind.
  EXPECT_EQ(service_->treeOf(alice_).count("/report.txt/"), 0u);
}

TEST_F(FileTreeTest, FolderCreateMoveRenameDeleteAndLookups) {
  const FileWireClient& w = *alice;
  const int64_t a = created(folderOp(w, alice_, {{"name", "A"}, {"operation", 1}}));
  ASSERT_GT(a, 0);
  // Without "pid" a folder lands in the root, as A did. With it the folder goes below the named
  // parent, which gives /A/B/ here.
  const int64_t b = created(folderOp(w, alice_, {{"name", "B"}, {"pid", a}, {"operation", 1}}));
  ASSERT_GT(b, 0);
  // Creating an existing folder answers that folder.
  EXPECT_EQ(created(folderOp(w, alice_, {{"name", "A"}, {"operation", 1}})), a);
  // A parent the space does not hold.
  EXPECT_EQ(folderOp(w, alice_, {{"name", "X"}, {"pid", 999999}, {"operation", 1}}).header("e"),
            "-500");
  // Names the service does not accept.
  for (const char* bad : {"", "..", "a/b"}) {
    // A name that is not accepted answers "1", which differs from the "-500" for an unknown parent
    // above and the "-600" for a taken name below.
    EXPECT_EQ(folderOp(w, alice_, {{"name", bad}, {"operation", 1}}).header("e"), "1") << bad;
  }
  EXPECT_EQ(folderOp(w, alice_, {{"name", std::string(256, 'n')}, {"operation", 1}}).header("e"),
            "1");

  const int64_t fileID = w.upload(alice_, b, "notes", "txt", "hello");
  ASSERT_GT(fileID, 0);
  // Operation 5 takes a whole path in "name". A path that does not exist is an ordinary answer
  // with "suc" false, not an "e" header, so the first entry can be read in both cases.
  auto look = [&](const std::string& path) {
    return folderOp(w, alice_, {{"name", path}, {"operation", 5}}).json()["dirs"][0];
  };
  EXPECT_EQ(look("/A/B/")["suc"], true);
  EXPECT_EQ(look("/A/B/")["id"], b);
  EXPECT_EQ(look("/A/C/")["suc"], false);
  // The file counterpart of look: operation 4 finds a file by its full path, and operation 1, used
  // further down, finds it by id. The extra braces matter, because without them the two pairs
  // would form an object instead of an array holding one object.
  auto lookFile = [&](const std::string& path) {
    return w.legacy(1000, alice_, {{"files", {{{"fileName", path}, {"operation", 4}}}}})
        .json()["files"][0];
  };
  const auto found = lookFile("/A/B/notes.txt");
  EXPECT_EQ(found["suc"], true);
  EXPECT_EQ(found["id"], fileID);
  EXPECT_EQ(found["size"], 5);
  EXPECT_EQ(found["md5"], md5Hex("hello"));
  EXPECT_EQ(lookFile("/A/notes.txt")["suc"], false);
  const auto byID =
      w.legacy(1000, alice_, {{"files", {{{"id", fileID}, {"operation", 1}}}}}).json()["files"][0];
  EXPECT_EQ(byID["suc"], true);

  // Rename B to C; a taken name is refused.
  ASSERT_GT(created(folderOp(w, alice_, {{"name", "D"}, {"pid", a}, {"operation", 1}})), 0);
  // D was just created beside B in the same parent, so the name is taken. The refusal leaves B as
  // it was, and the rename to C on the next line then succeeds.
  EXPECT_EQ(folderOp(w, alice_, {{"id", b}, {"name", "D"}, {"operation", 3}}).header("e"), "-600");
  ASSERT_FALSE(folderOp(w, alice_, {{"id", b}, {"name", "C"}, {"operation", 3}}).hasHeader("e"));
  // The file is found below the new folder name under its old id, so renaming a folder changes the
  // paths of its contents but not their identifiers.
  EXPECT_EQ(lookFile("/A/C/notes.txt")["id"], fileID);
  // A folder never moves below itself.
  EXPECT_EQ(folderOp(w, alice_, {{"id", a}, {"pid", b}, {"operation", 2}}).header("e"), "-500");
  // Move C to the root (no "pid").
  ASSERT_FALSE(folderOp(w, alice_, {{"id", b}, {"operation", 2}}).hasHeader("e"));
  EXPECT_EQ(look("/C/")["id"], b);

  // Files: rename, move, delete with the version the caller knows.
  ASSERT_FALSE(fileOp(w, alice_,
                      {{"id", fileID},
                       {"version", 1},
                       {"fileName", "todo"},
                       {"extension", ""},
                       {"operation", 2}})
                   .hasHeader("e"));
  EXPECT_EQ(lookFile("/C/todo")["id"], fileID);
  // Version 1 is still accepted after the rename, so changing a file's name does not raise its
  // version. The deletion below sends 7, which does not match, and is refused.
  ASSERT_FALSE(fileOp(w, alice_, {{"id", fileID}, {"version", 1}, {"dirId", a}, {"operation", 1}})
                   .hasHeader("e"));
  EXPECT_EQ(lookFile("/A/todo")["id"], fileID);
  EXPECT_EQ(fileOp(w, alice_, {{"id", fileID}, {"version", 7}, {"operation", 4}}).header("e"),
            "-500");

  // A folder deletion names the last change version the caller saw ("ts",
  // which the whole listing reports): one made on an older view, or with a
  // change inside the folder since, is refused and deletes nothing.
  EXPECT_EQ(folderOp(w, alice_, {{"id", a}, {"operation", 4}}, {{"ts", "0"}}).header("e"), "-500");
  // The default of 0 turns a listing without "ts" into a failure at the next assertion, rather
  // than letting an unset version go into the deletions below.
  const int64_t seen = w.listing(alice_).json().value("ts", int64_t{0});
  ASSERT_GT(seen, 0);
  // This upload raises the change version of the space above the value in seen. The deletion that
  // follows sends the old value and has to be refused, or it would remove a file the caller never
  // saw.
  ASSERT_GT(w.upload(alice_, a, "late", "txt", "arrived after the look"), 0);
  EXPECT_EQ(folderOp(w, alice_, {{"id", a}, {"operation", 4}}, {{"ts", std::to_string(seen)}})
                .header("e"),
            "-500");
  EXPECT_EQ(service_->treeOf(alice_).count("/A/late.txt"), 1u);
  // With the version of a look that saw everything inside, deleting A takes
  // D and the files with it; C stays.
  const int64_t now = w.listing(alice_).json().value("ts", int64_t{0});
  EXPECT_GT(now, seen);
  ASSERT_FALSE(folderOp(w, alice_, {{"id", a}, {"operation", 4}}, {{"ts", std::to_string(now)}})
                   .hasHeader("e"));
  const auto list = w.listing(alice_).json();
  ASSERT_EQ(list["dirs"].size(), 1u);
  EXPECT_EQ(list["dirs"][0]["name"], "C");
  EXPECT_EQ(list["dirs"][0]["pid"], 0);
  EXPECT_TRUE(list["files"].empty());
  // The file went away together with folder A, so its id names nothing now and the matching
  // version 1 does not help.
  EXPECT_EQ(fileOp(w, alice_, {{"id", fileID}, {"version", 1}, {"operation", 4}}).header("e"),
            "-500");

  // The whole tree as a sync test compares it.
  EXPECT_EQ(service_->treeOf(alice_), (std::map<std::string, std::string>{{"/C/", ""}}));
  // The children listings agree.
  const auto children = w.legacy(50, alice_, {{"dirs", {{{"id", 0}}}}}).json();
  EXPECT_EQ(children["dirs"].size(), 1u);
  const auto api = w.plain().openAPI("/api/folder/list", {{"path", "/C/"}}, w.token()).json();
  EXPECT_EQ(api["error"], 0);
  EXPECT_TRUE(api["dirs"].empty());
}

TEST_F(FileTreeTest, SearchThumbnailAndChildren) {
  // The missing folder /pics/ is created along with the file, so no separate folder call is needed
  // first.
  ASSERT_GT(service_->putFileAt(alice_, "/pics/Holiday.JPG", "picture"), 0);
  ASSERT_GT(service_->putFileAt(alice_, "/pics/notes.txt", "text"), 0);
  ASSERT_GT(service_->createFolderAt(alice_, "/pics/holiday more/"), 0);
  // The search starts at the root (id 0), reaches into /pics/ and ignores case: "holiday" finds
  // both the folder "holiday more" and the file "Holiday.JPG". The file's name comes back without
  // its extension.
  const auto found = alice->legacy(9600, alice_, {{"dirs", {{{"id", 0}}}}}, {{"name", "holiday"}});
  ASSERT_FALSE(found.hasHeader("e"));
  EXPECT_EQ(found.json()["dirs"].size(), 1u);
  ASSERT_EQ(found.json()["files"].size(), 1u);
  EXPECT_EQ(found.json()["files"][0]["fileName"], "Holiday");

  const int64_t picture = service_->fileIDAt(alice_, "/pics/Holiday.JPG");
  // The service answers a picture's thumbnail request with the stored bytes themselves, so the
  // body can be compared with the content. The text file further down gets "-500" instead.
  const auto thumb = alice->legacy(9400, alice_, {{"files", {{{"id", picture}, {"version", 1}}}}},
                                   {{"fileId", std::to_string(picture)}});
  EXPECT_EQ(thumb.body, "picture");
  const int64_t text = service_->fileIDAt(alice_, "/pics/notes.txt");
  EXPECT_EQ(alice->legacy(9400, alice_, nullptr, {{"fileId", std::to_string(text)}}).header("e"),
            "-500");

  const int64_t pics = service_->folderIDAt(alice_, "/pics/");
  const auto children = alice->legacy(50, alice_, {{"dirs", {{{"id", pics}}}}}).json();
  EXPECT_EQ(children["dirs"].size(), 1u);
  EXPECT_EQ(children["files"].size(), 2u);
  EXPECT_EQ(alice->legacy(50, alice_, {{"dirs", {{{"id", 999999}}}}}).header("e"), "-500");
}

TEST_F(FileTreeTest, AnotherAccountsSpaceAndObjectsAreRefused) {
  const int64_t fileID = alice->upload(alice_, 0, "secret", "txt", "alice only");
  ASSERT_GT(fileID, 0);
  // Addressing alice's space is refused by the envelope.
  EXPECT_EQ(bob->listing(alice_).header("e"), "1");
  // Here the space is named by "id" in the request body rather than by the space argument, and the
  // refusal is the same.
  EXPECT_EQ(bob->legacy(1, 0, {{"id", alice_}}).header("e"), "1");
  EXPECT_EQ(bob->legacy(6000, alice_, {{"files", {{{"id", fileID}, {"version", 1}}}}}).header("e"),
            "1");
  // Alice's identifiers in bob's own space name nothing.
  EXPECT_EQ(bob->legacy(6000, bob_, {{"files", {{{"id", fileID}, {"version", 1}}}}}).header("e"),
            "-500");
  EXPECT_EQ(fileOp(*bob, bob_, {{"id", fileID}, {"version", 1}, {"operation", 4}}).header("e"),
            "-500");
  // The default makes a reply with no "suc" field count as a refusal too.
  EXPECT_EQ(bob->chunkInfo(alice_, fileID).json().value("suc", false), false);
  EXPECT_EQ(bob->plain()
                .openAPI("/api/fileops/remove",
                         {{"fileIds", std::to_string(fileID)},
                          {"direct", "0"},
                          {"spaceid", std::to_string(alice_)}},
                         bob->token())
                .error(),
            20004);
  // Bob tried to delete the file through both the command and the REST interface, so reading it
  // back shows that neither refused call had an effect.
  EXPECT_EQ(service_->fileContent(alice_, fileID), "alice only");

  // A team space is open to its members only.
  const int64_t team = service_->createGroup(alice_, "Team");
  ASSERT_GT(team, 0);
  ASSERT_GT(alice->upload(team, 0, "plan", "md", "team plan"), 0);
  EXPECT_EQ(bob->listing(team).header("e"), "1");
  // Membership takes effect for the token bob already holds; he does not sign in again. His space
  // list then has two entries, his own space and the team's.
  ASSERT_TRUE(service_->addGroupMember(team, bob_));
  const auto list = bob->listing(team).json();
  ASSERT_EQ(list["files"].size(), 1u);
  EXPECT_EQ(list["files"][0]["fileName"], "plan");
  const auto metas = bob->legacy(3, bob_, nullptr).json();
  EXPECT_EQ(metas["Metas"].size(), 2u);
  EXPECT_EQ(metas["groupNames"][std::to_string(team)], "Team");
}

TEST_F(FileTreeTest, ContentAndTreeSurviveARestart) {
  TempDir dir;
  const std::string content = patterned(2500000, 11);
  int64_t account = 0;
  int64_t fileID = 0;
  {
    LocalService first(plainHttp(dir.path()));
    ASSERT_TRUE(first.start()) << first.lastError();
    account = first.addAccount("carol", "pw");
    FileWireClient w(first, TestClient(first).signIn("carol", "pw").access);
    ASSERT_GT(first.createFolderAt(account, "/keep/"), 0);
    fileID = w.upload(account, first.folderIDAt(account, "/keep/"), "big", "bin", content);
    ASSERT_GT(fileID, 0);
    // The first service is stopped, and then destroyed at the end of the block, before the second
    // opens the same directory. The two never use the data at the same time.
    first.stop();
  }
  LocalService second(plainHttp(dir.path()));
  ASSERT_TRUE(second.start()) << second.lastError();
  // No account is added to the second service, so signing in as carol works only if the account
  // and its password were stored.
  FileWireClient w(second, TestClient(second).signIn("carol", "pw").access);
  EXPECT_EQ(second.fileIDAt(account, "/keep/big.bin"), fileID);
  const auto down = w.legacy(6000, account, {{"files", {{{"id", fileID}, {"version", 0}}}}});
  EXPECT_EQ(down.body, content);
  // The held chunks are still known after the restart.
  const auto again = w.preAdd(account, 0, "again", "bin", content).json()["files"][0];
  for (const auto& c : again["chunks"]) EXPECT_FALSE(c["needUpload"].get<bool>());
  EXPECT_GT(second.changeVersion(account), 0);
}

TEST_F(FileTreeTest, ChangesAreRecordedAndPushedToTheSpacesChannel) {
  const int64_t before = service_->changeVersion(alice_);
  ASSERT_GT(service_->putFileAt(alice_, "/docs/a.txt", "one"), 0);  // folder, then file
  ASSERT_TRUE(service_->renameAt(alice_, "/docs/a.txt", "b.txt"));
  ASSERT_TRUE(service_->removeAt(alice_, "/docs/"));
  // The four changes are the new folder, the new file, the rename and the removal. Removing /docs/
  // counts once, although b.txt goes with it.
  EXPECT_EQ(service_->changeVersion(alice_), before + 4);

  // A held poll of alice's channel ends with a type-2 item when bob's change
  // lands in a space she watches.
  TestClient c(*service_);
  auto conn = c.client()->Get(("/sub?cmd=conn&nick=" + std::to_string(alice_)).c_str());
  ASSERT_TRUE(conn);
  std::string body = conn->body;
  // The channel answers with single-quoted strings, which the JSON parser rejects, so the quotes
  // are swapped before parsing. The poll's reply gets the same treatment below.
  std::replace(body.begin(), body.end(), '\'', '"');
  const auto sid = nlohmann::json::parse(body)["sid"];
  service_->setPushHoldTime(60000);  // held until the change, on any machine
  std::thread poller([&] {
    auto cl = c.client();
    // The read timeout of 90 seconds is longer than the 60-second hold, so the client does not
    // give up while the service may still be holding the poll.
    cl->set_read_timeout(90);
    auto r = cl->Get(("/sub?cmd=polling&nick=" + std::to_string(alice_) + "&sid=" + sid.dump() +
                      "&cid=" + std::to_string(alice_))
                         .c_str());
    ASSERT_TRUE(r);
    body = r->body;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The change must come after the poll is held, or the test would not show that a change releases
  // a waiting poll. The deadline keeps a poll that never arrives from spinning here for ever.
  while (service_->heldPollCount() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  // This check and the next are non-fatal on purpose: an ASSERT would return while the thread is
  // still joinable, and destroying such a std::thread ends the whole process.
  EXPECT_EQ(service_->heldPollCount(), 1);
  EXPECT_GT(alice->upload(alice_, 0, "new", "txt", "x"), 0);
  // The poller writes to body, so the main thread may read it only after the join.
  poller.join();
  std::replace(body.begin(), body.end(), '\'', '"');
  const auto items = nlohmann::json::parse(body)["data"];
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0]["cid"], alice_);
  EXPECT_EQ(items[0]["type"], 2);
}

TEST_F(FileTreeTest, PlantedEntriesAreListedAsStored) {
  // Planting skips the name checks: "..", "a/b" and the empty name are the same ones that folder
  // creation refuses with "1".
  const int64_t dots = service_->plantFolder(alice_, 0, "..");
  const int64_t slash = service_->plantFolder(alice_, 0, "a/b");
  const int64_t empty = service_->plantFolder(alice_, 0, "");
  const int64_t lying = service_->plantFile(alice_, 0, "liar", "txt", "actual bytes",
                                            "0123456789abcdef0123456789abcdef");
  ASSERT_GT(dots, 0);
  ASSERT_GT(slash, 0);
  ASSERT_GT(empty, 0);
  ASSERT_GT(lying, 0);
  const auto list = alice->listing(alice_).json();
  std::set<std::string> names;
  for (const auto& d : list["dirs"]) names.insert(d["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"..", "a/b", ""}));
  // The listing repeats the planted checksum, which does not belong to the content, while the
  // content itself comes back unchanged. A client can thus be given entries whose checksum does
  // not match.
  EXPECT_EQ(list["files"][0]["md5"], "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(service_->fileContent(alice_, lying), "actual bytes");
}

TEST_F(FileTreeTest, BatchMoveAndRemoveAreAllOrNothing) {
  ASSERT_GT(service_->createFolderAt(alice_, "/dst/"), 0);
  ASSERT_GT(service_->putFileAt(alice_, "/f1.txt", "1"), 0);
  ASSERT_GT(service_->putFileAt(alice_, "/f2.txt", "2"), 0);
  ASSERT_GT(service_->createFolderAt(alice_, "/sub/"), 0);
  const std::string f1 = std::to_string(service_->fileIDAt(alice_, "/f1.txt"));
  const std::string f2 = std::to_string(service_->fileIDAt(alice_, "/f2.txt"));
  const std::string sub = std::to_string(service_->folderIDAt(alice_, "/sub/"));
  const std::string dst = std::to_string(service_->folderIDAt(alice_, "/dst/"));
  const std::string space = std::to_string(alice_);
  auto call = [&](const char* path, httplib::Params p) {
    return alice->plain().openAPI(path, std::move(p), alice->token()).error();
  };
  // One unknown identifier: nothing moves.
  EXPECT_EQ(call("/api/fileops/move",
                 {{"srcFileIds", f1 + ",999999"}, {"destDirId", dst}, {"spaceid", space}}),
            20111);
  // f1 is a valid id and comes first in the list, so a move that worked item by item would already
  // have taken it away before reaching the unknown one.
  EXPECT_NE(service_->fileIDAt(alice_, "/f1.txt"), 0);
  EXPECT_EQ(call("/api/fileops/move", {{"srcDirIds", sub},
                                       {"srcFileIds", f1 + "," + f2},
                                       {"destDirId", dst},
                                       {"spaceid", space}}),
            0);
  EXPECT_NE(service_->fileIDAt(alice_, "/dst/f2.txt"), 0);
  EXPECT_NE(service_->folderIDAt(alice_, "/dst/sub/"), 0);
  // This call names no source at all and gets its own code, different from the 20111 for an
  // unknown id.
  EXPECT_EQ(call("/api/fileops/move", {{"destDirId", dst}}), 20012);
  // The ids read before the move still name the same items inside /dst/, so the removal can use
  // them. f2 is left out and must stay.
  EXPECT_EQ(call("/api/fileops/remove",
                 {{"dirIds", sub}, {"fileIds", f1}, {"direct", "0"}, {"spaceid", space}}),
            0);
  EXPECT_EQ(service_->fileIDAt(alice_, "/dst/f1.txt"), 0);
  EXPECT_NE(service_->fileIDAt(alice_, "/dst/f2.txt"), 0);
}

TEST_F(FileTreeTest, RestPieceUploadResumesAndCommits) {
  const std::string content = patterned(3000000, 21);
  // Sends one piece as a multipart form. The first call has no file id and receives one in
  // "value"; later calls pass that id so their bytes join the same upload.
  auto piece = [&](const std::string& fileID, size_t offset, size_t length) {
    httplib::MultipartFormDataItems items = {
        {"access_token", alice->token(), "", ""},
        {"spaceID", std::to_string(alice_), "", ""},
        {"dirPath", "/", "", ""},
        {"fileName", "pieces.bin", "", ""},
        {"fileSize", std::to_string(content.size()), "", ""},
        {"offset", std::to_string(offset), "", ""},
        {"chunkSize", std::to_string(length), "", ""},
        {"chunk", content.substr(offset, length), "", "application/octet-stream"}};
    if (!fileID.empty()) items.push_back({"fileId", fileID, "", ""});
    return testing::toWire(alice->plain().client()->Post("/api/file/chunkUpload", items));
  };
  const auto first = piece("", 0, 1000000);
  ASSERT_EQ(first.error(), 0) << first.body;
  const std::string id = std::to_string(first.json()["value"].get<int64_t>());
  EXPECT_EQ(piece(id, 2500000, 500000).error(), 20013);  // a gap
  ASSERT_EQ(piece(id, 500000, 1500000).error(), 0);      // overlaps: resent bytes
  auto commit = [&] {
    return alice->plain()
        .openAPI("/api/file/chunkCommit", {{"spaceID", std::to_string(alice_)}, {"fileID", id}},
                 alice->token())
        .error();
  };
  // The accepted pieces cover bytes 0 to 2000000: the first ended at 1000000 and the second ran
  // from 500000 for 1500000 bytes. With 3000000 announced, the commit is refused until the last
  // million arrives.
  EXPECT_EQ(commit(), 20013);  // not complete yet
  EXPECT_EQ(service_->fileIDAt(alice_, "/pieces.bin"), 0);
  ASSERT_EQ(piece(id, 2000000, 1000000).error(), 0);
  ASSERT_EQ(commit(), 0);
  // Equal content shows that the overlapping bytes were not stored twice and that the refused
  // piece left nothing behind.
  EXPECT_EQ(service_->fileContent(alice_, service_->fileIDAt(alice_, "/pieces.bin")), content);
}

TEST_F(FileTreeTest, ShareLinksListCloseAndCopyIntoAnotherSpace) {
  const int64_t fileID = alice->upload(alice_, 0, "photo", "jpg", "jpeg bytes");
  ASSERT_GT(fileID, 0);
  const auto made = alice->legacy(
      7400, alice_, {{"share", {{{"sourceId", fileID}, {"isFolder", 0}, {"password", "abc123"}}}}});
  ASSERT_FALSE(made.hasHeader("e")) << made.header("e");
  const auto share = made.json()["share"][0];
  EXPECT_EQ(share["sourceId"], fileID);
  EXPECT_EQ(share["name"], "photo.jpg");
  EXPECT_EQ(share["sharePassword"], "abc123");
  const std::string link = share["siteUrl"];
  // The last path segment of the link is the token that the share calls expect in "info".
  const std::string token = link.substr(link.rfind('/') + 1);
  EXPECT_EQ(alice
                ->legacy(7400, alice_,
                         {{"share", {{{"sourceId", fileID}, {"isFolder", 0}, {"password", "no"}}}}})
                .header("e"),
            "1");
  // The share with the password "no" was refused, so the list still holds just the first one.
  EXPECT_EQ(alice->legacy(7000, alice_, nullptr).json()["share"].size(), 1u);

  const auto info =
      bob->plain().openAPI("/api/share/getInfo", {{"info", token}}, bob->token()).json();
  EXPECT_EQ(info["error"], 0);
  EXPECT_EQ(info["name"], "photo.jpg");
  // The size is that of the content: "jpeg bytes" has 10 characters. The call needs no password
  // and reports only that there is one.
  EXPECT_EQ(info["totalSize"], 10);
  EXPECT_EQ(info["hasPassword"], true);
  // No target is given, and the copy lands in the root of bob's own space, as the look-up of
  // /photo.jpg shows.
  auto copy = [&](const std::string& password) {
    return bob->plain()
        .openAPI("/api/space/copyFile", {{"info", token}, {"password", password}}, bob->token())
        .error();
  };
  EXPECT_EQ(copy("wrong1"), 20004);
  ASSERT_EQ(copy("abc123"), 0);
  EXPECT_EQ(service_->fileContent(bob_, service_->fileIDAt(bob_, "/photo.jpg")), "jpeg bytes");

  // Closing goes by the share's id, not its token. Afterwards the token answers 20111, though bob
  // could use it a moment ago.
  ASSERT_FALSE(alice->legacy(7200, alice_, {{"share", {{{"id", share["id"]}}}}}).hasHeader("e"));
  EXPECT_TRUE(alice->legacy(7000, alice_, nullptr).json()["share"].empty());
  EXPECT_EQ(bob->plain().openAPI("/api/share/getInfo", {{"info", token}}, bob->token()).error(),
            20111);

  // A link for chosen items answers in the OpenAPI style.
  const auto chosen = alice->legacy(2000, 0, {{"files", {{{"id", fileID}}}}},
                                    {{"appKey", "key"}, {"shouldGenerateCheckCode", "1"}});
  EXPECT_EQ(chosen.json()["error"], 0);
  EXPECT_FALSE(chosen.json()["takeKey"].get<std::string>().empty());
}

TEST_F(FileTreeTest, PlainPathStoresAndServesRawBytes) {
  const std::string content = patterned(6000000, 31);
  auto c = alice->plain().client();
  c->set_read_timeout(60);
  const httplib::Headers auth = {{"Authorization", "Bearer " + alice->token()}};
  auto put = c->Put("/plain/bench/data.bin", auth, content, "application/octet-stream");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 201);
  EXPECT_EQ(nlohmann::json::parse(put->body)["md5"], md5Hex(content));
  // The token travels in an "accessToken" header here and as a Bearer token in the upload; both
  // are accepted. Offering gzip must not change the bytes the client ends up with.
  auto get = c->Get("/plain/bench/data.bin",
                    {{"accessToken", alice->token()}, {"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(get->body, content);
  EXPECT_EQ(c->Get("/plain/bench/data.bin")->status, 401);
  EXPECT_EQ(c->Get("/plain/bench/none.bin", auth)->status, 404);
  EXPECT_EQ(c->Put("/plain/x.bin", content, "application/octet-stream")->status, 401);
  // Faults apply to the streamed path as well.
  Fault unavailable;
  unavailable.path = "/plain/bench/faulted.bin";
  unavailable.status = 503;
  unavailable.times = 1;
  service_->addFault(unavailable);
  auto faulted = c->Put("/plain/bench/faulted.bin", auth, content, "application/octet-stream");
  ASSERT_TRUE(faulted);
  EXPECT_EQ(faulted->status, 503);
  // The part after /plain is the path in the account's space, so /plain/bench/faulted.bin would
  // appear as /bench/faulted.bin.
  EXPECT_EQ(service_->fileIDAt(alice_, "/bench/faulted.bin"), 0);
  // Out of quota: refused with an answer, the body read and dropped.
  ASSERT_TRUE(service_->setQuota(alice_, 0, 1024));
  auto refused = c->Put("/plain/bench/more.bin", auth, content, "application/octet-stream");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 507);
  EXPECT_EQ(service_->fileIDAt(alice_, "/bench/more.bin"), 0);
  // A 5000 upload that outgrows the quota while it streams is answered too.
  const auto up = alice->multipart(
      5000, alice_, {{"file", content, "big.bin", "application/octet-stream"}}, {{"pid", "0"}});
  // The service must send its answer even though it refuses the upload midway. A connection cut
  // during the body would show up as a transport error, and the client would never see "-80".
  ASSERT_FALSE(up.transportError);
  EXPECT_EQ(up.header("e"), "-80");
  EXPECT_EQ(service_->fileIDAt(alice_, "/big.bin"), 0);
}

}  // namespace
}  // namespace movari::local
