// Inbox and outbox calls against the local service: alice sends a package,
// bob reads, opens, saves, downloads and removes it.
#include <gtest/gtest.h>

#include "foundation/records/DirMetaInfoWithSpaceID.h"
#include "foundation/records/FileMetaInfoWithSpaceID.h"
#include "sdk/InboxPackageOutline.h"
#include "sdk/InboxPersonInfo.h"
#include "sdk/InboxesMetaInfo.h"
#include "sdk/SnapshotItem.h"
#include "sdk/tests/ServiceFixture.h"
#include "sdk/tests/TempFolder.h"

namespace vx::testing {
namespace {

using movari::local::Fault;

// Two clients play the two sides: client_ acts as alice, who owns the items, and bobClient_ as
// bob, who receives them. SetUp() fills the ids that folders() and files() wrap into records, so
// it has to succeed before a package can be built. sendAndList() then creates one package and
// returns bob's outline of it, whose ids feed the detail, download, save and remove calls. The
// tests judge a call both by its result code and by the form the service recorded last, so
// lastRequest() must be read before another request goes out.
class InboxCallsTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    alice_ = signIn();
    bob_ = service_->addAccount("bob", "pw-bob");
    bobClient_ = makeClient(service_->caCertPath());
    // A failed ASSERT in SetUp() makes gtest skip the test body, so no test runs with a half-built
    // world; TearDown() still runs.
    ASSERT_EQ(bobClient_->loginWithName("bob", "pw-bob", "ALL", std::nullopt), kQVSuccess);
    bobClient_->setUserID(bob_);
    docs_ = service_->createFolderAt(alice_, "/docs/");
    // The text lengths matter: "alpha" is 5 bytes and "bravo!" is 6, which is where the "11 B"
    // summary and the download total of 6 come from. Change a text and those expectations must
    // change with it.
    ASSERT_GT(service_->putFileAt(alice_, "/docs/a.txt", "alpha"), 0);
    file_ = service_->putFileAt(alice_, "/b.txt", "bravo!");
    ASSERT_GT(docs_, 0);
    ASSERT_GT(file_, 0);
  }

  void TearDown() override {
    // Bob's client goes first, while whatever the base class tears down is still there.
    bobClient_.reset();
    ServiceFixture::TearDown();
  }

  std::vector<DirMetaInfoWithSpaceID> folders() const {
    DirMetaInfo d;
    // The id alone is enough here, because the create request names folders by id (dirIds); the
    // space id is added by the wrapping record.
    d.dirID = docs_;
    return {DirMetaInfoWithSpaceID(alice_, d)};
  }
  std::vector<FileMetaInfoWithSpaceID> files() const {
    FileMetaInfo f;
    f.fileID = file_;
    return {FileMetaInfoWithSpaceID(alice_, f)};
  }

  // Bob's first inbox entry after alice sent the package.
  InboxPackageOutline sendAndList() {
    // EXPECT is used instead of ASSERT because ASSERT returns without a value and so does not
    // compile in a function that returns one.
    EXPECT_EQ(client_->createPackageWithSpaceID(alice_, folders(), files(),
                                                std::vector<int64_t>{bob_}, "看看", 0),
              kQVSuccess);
    std::vector<InboxPackageOutline> inboxes;
    InboxesMetaInfo info;
    EXPECT_EQ(bobClient_->listInboxesBefore(0, 20, 1, inboxes, info), kQVSuccess);
    EXPECT_EQ(inboxes.size(), 1u);
    // With an empty list a default outline is returned, so a failed delivery shows up as failed
    // expectations and not as an out-of-range read.
    return inboxes.empty() ? InboxPackageOutline() : inboxes[0];
  }

  // Builds an outline that has nothing but its id, for calls that need no real package.
  static InboxPackageOutline outline(int64_t inboxID) {
    InboxPackageOutline p;
    p.inboxID = inboxID;
    return p;
  }

  int64_t alice_ = 0;
  int64_t bob_ = 0;
  int64_t docs_ = 0;
  int64_t file_ = 0;
  std::unique_ptr<MovariAPIClient> bobClient_;
};

TEST_F(InboxCallsTest, CreateSendsOnlyTheListsItHas) {
  ASSERT_EQ(client_->createPackageWithSpaceID(alice_, folders(), files(),
                                              std::vector<int64_t>{bob_}, "note", 1),
            kQVSuccess);
  // Copied before the next call, since lastRequest() moves on with every request the service
  // records.
  auto r = lastRequest();
  EXPECT_EQ(r.path, "/api/outbox/create");
  EXPECT_EQ(r.form["spaceId"], std::to_string(alice_));
  EXPECT_EQ(r.form["note"], "note");
  EXPECT_EQ(r.form["feedback"], "1");
  EXPECT_EQ(r.form["dirIds"], std::to_string(docs_));
  EXPECT_EQ(r.form["fileIds"], std::to_string(file_));
  EXPECT_EQ(r.form["receiverIds"], std::to_string(bob_));
  EXPECT_EQ(r.form["idMode"], "1");

  // Person records carry the receivers; no folders means no dirIds.
  const int64_t carol = service_->addAccount("carol", "pw-carol");
  InboxPersonInfo b, c;
  b.userID = bob_;
  c.userID = carol;
  ASSERT_EQ(client_->createPackageWithSpaceID(alice_, {}, files(),
                                              std::vector<InboxPersonInfo>{b, c}, "", 0),
            kQVSuccess);
  r = lastRequest();
  // An empty list leaves its field out altogether; an empty dirIds value would make this count 1.
  EXPECT_EQ(r.form.count("dirIds"), 0u);
  EXPECT_EQ(r.form["receiverIds"], std::to_string(bob_) + "," + std::to_string(carol));
  ASSERT_EQ(
      client_->createPackageWithSpaceID(alice_, folders(), {}, std::vector<int64_t>{bob_}, "", 0),
      kQVSuccess);
  EXPECT_EQ(lastRequest().form.count("fileIds"), 0u);

  // 424242 belongs to no account created here. The receiver list is not empty, so this differs
  // from the refusal below, where nothing is sent at all.
  EXPECT_EQ(
      client_->createPackageWithSpaceID(alice_, {}, files(), std::vector<int64_t>{424242}, "", 0),
      kQVInvalidUser);
  // The record is emptied first, so that an empty record afterwards proves the refused call sent
  // nothing.
  service_->clearRequests();
  EXPECT_EQ(
      client_->createPackageWithSpaceID(alice_, folders(), files(), std::vector<int64_t>{}, "", 0),
      kQVInvalidArgument);
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(InboxCallsTest, ListingCountersAndOutlines) {
  InboxPackageOutline p = sendAndList();
  auto r = lastRequest();
  EXPECT_EQ(r.path, "/api/inbox/list");
  // sendAndList() passed inbox id 0 and status 1, and neither appears in the form. The later call
  // with a real id and status 2 sends both, as inboxId and bizStatus.
  EXPECT_EQ(r.form.size(), 2u) << "access_token and pageSize only";
  EXPECT_EQ(r.form["pageSize"], "20");
  EXPECT_GT(p.inboxID, 0);
  EXPECT_GT(p.packageID, 0);
  EXPECT_EQ(p.senderID, alice_);
  EXPECT_EQ(p.note, "看看");
  // Two ids were sent, the folder and b.txt, hence 2 items. The size also takes in a.txt inside
  // the folder: 5 + 6 = 11 bytes.
  EXPECT_EQ(p.itemCount, 2);
  EXPECT_EQ(p.summary, "2个文件，11 B");
  ASSERT_EQ(p.receivers.size(), 1u);
  EXPECT_EQ(p.receivers[0].userID, bob_);

  InboxesMetaInfo info;
  ASSERT_EQ(bobClient_->listInboxesMetaInfo(info), kQVSuccess);
  EXPECT_EQ(lastRequest().form["mode"], "1");
  EXPECT_EQ(info.totalCount, 1u);
  EXPECT_EQ(info.unreadCount, 1u);

  // Three dummy entries go in, so the empty list below shows that the call replaces the caller's
  // content and does not append to it.
  std::vector<InboxPackageOutline> inboxes(3);
  ASSERT_EQ(bobClient_->listInboxesBefore(p.inboxID, 5, 2, inboxes, info), kQVSuccess);
  r = lastRequest();
  EXPECT_EQ(r.form["inboxId"], std::to_string(p.inboxID));
  EXPECT_EQ(r.form["bizStatus"], "2");
  EXPECT_TRUE(inboxes.empty());

  // A reply without "inboxs" empties the list and is still a success; a
  // failed one changes nothing.
  Fault f;
  f.path = "/api/inbox/list";
  f.status = 200;
  f.body = R"({"error":0,"unread":4,"count":9})";
  // The fault is used up by one request, so the same object can be changed and queued again for
  // the next step without the first reply coming back.
  f.times = 1;
  service_->addFault(f);
  inboxes.resize(2);
  ASSERT_EQ(bobClient_->listInboxesBefore(0, 20, 1, inboxes, info), kQVSuccess);
  EXPECT_TRUE(inboxes.empty());
  // "count" lands in totalCount and "unread" in unreadCount, even though the reply holds no list.
  EXPECT_EQ(info.totalCount, 9u);
  f.body = R"({"error":20008})";
  service_->addFault(f);
  inboxes.resize(2);
  EXPECT_EQ(bobClient_->listInboxesBefore(0, 20, 1, inboxes, info), kQVInvalidAccessToken);
  // The two dummies and the 4 from the earlier reply are still there, so neither output was
  // touched by the failed call.
  EXPECT_EQ(inboxes.size(), 2u);
  EXPECT_EQ(info.unreadCount, 4u);
}

TEST_F(InboxCallsTest, DetailSaveAndDownload) {
  TempFolder dir;
  InboxPackageOutline p = sendAndList();
  std::vector<SnapshotItem> items;
  ASSERT_EQ(bobClient_->getInboxDetail(p.inboxID, "", items), kQVSuccess);
  // An empty parent path asks for the top level and is left out of the form.
  EXPECT_EQ(lastRequest().form.count("parentPath"), 0u);
  ASSERT_EQ(items.size(), 2u);
  // The order of the two entries is not assumed. Both pointers point into items, so that vector
  // must stay unchanged until the download loop is done with them.
  const SnapshotItem* folder = items[0].isFile ? &items[1] : &items[0];
  const SnapshotItem* file = items[0].isFile ? &items[0] : &items[1];
  EXPECT_FALSE(folder->isFile);
  EXPECT_EQ(folder->lastComponent, "docs");
  EXPECT_TRUE(file->isFile);
  EXPECT_EQ(file->lastComponent, "b.txt");
  EXPECT_EQ(file->fileExtIfExist, "txt");

  std::vector<SnapshotItem> inner;
  ASSERT_EQ(bobClient_->getInboxDetail(p.inboxID, "/docs/", inner), kQVSuccess);
  EXPECT_EQ(lastRequest().form["parentPath"], "/docs/");
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].lastComponent, "a.txt");

  // Download of one item to a local file.
  for (int32_t type : {0, 1}) {
    SCOPED_TRACE(type);
    const std::string path = dir.file("b-" + std::to_string(type) + ".txt");
    bool done = false;
    QVResult code = 1;
    int64_t progressTotal = 0;
    HttpProgress progress;
    // Keeps the last total reported; for "bravo!" that is 6.
    progress.bytes = [&](int64_t, int64_t total) { progressTotal = total; };
    // The same arguments are passed for both types, yet chunkId is in the form for type 1 alone,
    // as the count further down checks.
    bobClient_->simpleDownloadFile(p.senderID, p.packageID, file->itemID, type, 99, path, progress,
                                   [&](QVResult c) {
                                     done = true;
                                     code = c;
                                   });
    // The completion arrives while the queue is pumped. The lambdas write to locals of this loop
    // pass, so the wait has to come before anything reads them.
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    auto r = lastRequest();
    EXPECT_EQ(r.path, "/api/inbox/download.do");
    EXPECT_EQ(r.form["senderId"], std::to_string(alice_));
    EXPECT_EQ(r.form["packageId"], std::to_string(p.packageID));
    EXPECT_EQ(r.form["itemId"], std::to_string(file->itemID));
    EXPECT_EQ(r.form["type"], std::to_string(type));
    EXPECT_EQ(r.form.count("chunkId"), type == 1 ? 1u : 0u);
    // For type 1 just the request is checked; content and progress are compared for type 0.
    if (type == 0) {
      ASSERT_EQ(code, kQVSuccess);
      EXPECT_EQ(TempFolder::read(path), "bravo!");
      EXPECT_EQ(progressTotal, 6);
    }
  }

  // Saving into a folder given by path creates it in bob's space.
  ASSERT_EQ(bobClient_->saveInboxAs(p.inboxID, 1, 0, "/saved/"), kQVSuccess);
  EXPECT_EQ(lastRequest().form["destDir"], "/saved/");
  EXPECT_GT(service_->fileIDAt(bob_, "/saved/b.txt"), 0);
  (void)bobClient_->saveInboxAs(p.inboxID, 0, 42, "/ignored/");
  // With 0 as the second argument the folder id is what goes into destDir, and the path is
  // dropped. The result is ignored because 42 is a made-up folder.
  EXPECT_EQ(lastRequest().form["destDir"], "42");
  service_->clearRequests();
  // Saving by path needs a path, so the empty one is refused before a request is made.
  EXPECT_EQ(bobClient_->saveInboxAs(p.inboxID, 1, 0, ""), kQVInvalidArgument);
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(InboxCallsTest, UpdateAndRemovePackages) {
  // An empty list is allowed here and sends no inboxIds, unlike removePackages(), which refuses it
  // further down.
  ASSERT_EQ(bobClient_->updateInboxes({}, 3), kQVSuccess);
  auto r = lastRequest();
  EXPECT_EQ(r.path, "/api/inbox/update");
  EXPECT_EQ(r.form.size(), 2u) << "access_token and type only";
  EXPECT_EQ(r.form["type"], "3");

  (void)bobClient_->removePackages({outline(7), outline(8), outline(9)});
  r = lastRequest();
  // The ids are joined with commas in the order given. They are invented, so the result code is
  // not looked at.
  EXPECT_EQ(r.form["inboxIds"], "7,8,9");
  EXPECT_EQ(r.form["type"], "2");

  service_->clearRequests();
  EXPECT_EQ(bobClient_->removePackages({}), kQVInvalidArgument);
  EXPECT_TRUE(service_->requests().empty());

  InboxPackageOutline p = sendAndList();
  ASSERT_EQ(bobClient_->removePackages({p}), kQVSuccess);
  std::vector<InboxPackageOutline> inboxes;
  InboxesMetaInfo info;
  // Removal moves the entry and does not erase it: it leaves the list for status 1 and turns up
  // under status 2 with the same inboxID.
  ASSERT_EQ(bobClient_->listInboxesBefore(0, 20, 1, inboxes, info), kQVSuccess);
  EXPECT_TRUE(inboxes.empty());
  ASSERT_EQ(bobClient_->listInboxesBefore(0, 20, 2, inboxes, info), kQVSuccess);
  ASSERT_EQ(inboxes.size(), 1u);
  EXPECT_EQ(inboxes[0].inboxID, p.inboxID);
}

}  // namespace
}  // namespace vx::testing
