// People and contact calls against the local service.
#include <gtest/gtest.h>

#include <filesystem>

#include "sdk/QVContact.h"
#include "sdk/QVRelationUserInfo.h"
#include "sdk/tests/ServiceFixture.h"
#include "sdk/tests/TempFolder.h"

namespace vx::testing {
namespace {

using movari::local::Fault;

// Looks up people, edits relations and checks access, with alice signed in and bob and carol as
// the accounts she acts on. search() turns the callback-based lookup into a plain call by pumping
// the queue until the answer is in. The relation calls build on each other within a test: members
// must be added before they can be found, listed or deleted. Failure cases use Faults, or ids that
// have no account, and check that the caller's outputs stay as they were.
class PeopleCallsTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    alice_ = signIn();
    movari::local::AccountOptions bobOptions;
    // The display name comes back as nick in the search result; carol is given none.
    bobOptions.displayName = "Bob Builder";
    bob_ = service_->addAccount("bob", "pw-bob", bobOptions);
    carol_ = service_->addAccount("carol", "pw-carol");
  }

  struct Search {
    bool done = false;
    // A start value other than success, so a callback that never ran cannot pass for a good
    // answer.
    QVResult code = 1;
    std::optional<std::vector<QVContact>> list;
  };
  Search search(const std::string& keyword, uint64_t page, uint64_t size) {
    Search s;
    // The callback writes into s by reference, so the queue must deliver the answer before s is
    // returned.
    client_->searchPeople(keyword, page, size,
                          [&](QVResult c, std::optional<std::vector<QVContact>> l) {
                            s.done = true;
                            s.code = c;
                            s.list = std::move(l);
                          });
    EXPECT_TRUE(pumpUntil([&] { return s.done; }));
    return s;
  }

  int64_t alice_ = 0;
  int64_t bob_ = 0;
  int64_t carol_ = 0;
};

TEST_F(PeopleCallsTest, OwnPictureLandsAtTheDestination) {
  TempFolder dir;
  // The length is spelled out: 8 bytes of signature plus 7 of "-alice-" make 15. Keep it in step
  // with the text, or the string is cut short or reads past the literal.
  const std::string picture("\x89PNG\r\n\x1a\n-alice-", 15);
  service_->setUserPicture(alice_, picture);
  const std::string dest = dir.file("me.png");
  client_->getOwnHeaderPic(dest);
  // The call takes no callback, so the file appearing is the sign that it is done. The read that
  // follows relies on the file being complete as soon as it has its final name.
  ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(dest); }));
  EXPECT_EQ(TempFolder::read(dest), picture);
  EXPECT_EQ(dir.entryCount(), 1u) << "no partial file left behind";
  auto r = lastRequest();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/getPhoto");
  EXPECT_EQ(r.query["userId"], std::to_string(alice_));
  EXPECT_EQ(r.query["zoomSize"], "60");

  // The size is cut to a whole number, not rounded: 120.9 becomes 120. The address is built from
  // the configured root.
  EXPECT_EQ(
      client_->getUserThumbnailURLString(bob_, 120.9),
      client_->config().apiRootURL + "getPhoto?userId=" + std::to_string(bob_) + "&zoomSize=120");
}

TEST_F(PeopleCallsTest, SearchSendsPagingUnchangedAndReadsContacts) {
  Search s = search("bob", 0, 20);
  ASSERT_EQ(s.code, kQVSuccess);
  ASSERT_TRUE(s.list);
  ASSERT_EQ(s.list->size(), 1u);
  const QVContact& c = (*s.list)[0];
  EXPECT_EQ(c.userID, bob_);
  EXPECT_EQ(c.userName, "bob");
  EXPECT_EQ(c.nick, "Bob Builder");
  // The title is the user name and the nick with a space between them.
  EXPECT_EQ(c.titleForToken(), "bob Bob Builder");
  auto r = lastRequest();
  EXPECT_EQ(r.command(), "22000");
  EXPECT_FALSE(r.hasHeader("tuid"));
  EXPECT_EQ(r.form["keyword"], "bob");
  EXPECT_EQ(r.form["offset"], "0");
  EXPECT_EQ(r.form["size"], "20");

  // An empty keyword sends only the paging; the index is not multiplied.
  s = search("", 2, 1);
  ASSERT_EQ(s.code, kQVSuccess);
  r = lastRequest();
  EXPECT_EQ(r.form.count("keyword"), 0u);
  EXPECT_EQ(r.form["offset"], "2");
  EXPECT_EQ(r.form["size"], "1");
  // The two fields are offset and size, so the token is not in the form of this call.
  EXPECT_EQ(r.form.size(), 2u);
}

TEST_F(PeopleCallsTest, SearchFailuresGiveNoList) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    QVResult expected;
  };
  // A 404 here gives the unknown error, as in the OpenAPI calls, although the request goes out as
  // a command; testAPIServerStatus() reports a 404 as unavailable.
  for (const Case& c : {Case{"service error", 200, R"({"error":20013})", kQVInvalidParam},
                        Case{"garbled", 200, "<html>", kQVServerUnavailable},
                        Case{"status 503", 503, "", kQVServerUnavailable},
                        Case{"status 404", 404, "", kQVServerUnknownError}}) {
    SCOPED_TRACE(c.name);
    service_->clearFaults();
    Fault f;
    f.command = "22000";
    f.status = c.status;
    f.body = c.body;
    service_->addFault(f);
    Search s = search("x", 0, 5);
    EXPECT_EQ(s.code, c.expected);
    // A failure gives no list at all, which callers can tell from a search that found nobody.
    EXPECT_FALSE(s.list);
  }
}

TEST_F(PeopleCallsTest, RelationCallsSendTheMemberAndTypeOnly) {
  struct Step {
    const char* name;
    // The calls are stored and run later in the loop, one by one, so that lastRequest() belongs to
    // the step being checked.
    std::function<QVResult()> call;
    QVResult expected;
    std::string path;
  };
  // It is passed to the add and update calls, yet the form never grows beyond three fields.
  const nlohmann::json attribute = {{"note", "not sent"}};
  // The order matters: bob must be added before the steps that look him up, while carol is never
  // added and so is not found.
  const std::vector<Step> steps = {
      {"add bob", [&] { return client_->addMember(bob_, 1, attribute); }, kQVSuccess,
       "/api/relation/addMember"},
      {"bob exists", [&] { return client_->exist(bob_, 1); }, kQVSuccess, "/api/relation/exist"},
      {"carol does not", [&] { return client_->exist(carol_, 1); }, kQVSourceNotFound,
       "/api/relation/exist"},
      {"bob's attribute", [&] { return client_->updateMemberAttribute(bob_, 1, attribute); },
       kQVSuccess, "/api/relation/updateMemberAttribute"},
      {"read it", [&] { return client_->getMemberAttribute(bob_, 1); }, kQVSuccess,
       "/api/relation/getMemberAttribute"},
      {"unknown account", [&] { return client_->addMember(424242, 1, attribute); }, kQVInvalidUser,
       "/api/relation/addMember"},
      {"oneself", [&] { return client_->addMember(alice_, 1, attribute); }, kQVInvalidParam,
       "/api/relation/addMember"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.call(), s.expected);
    auto r = lastRequest();
    EXPECT_EQ(r.path, s.path);
    EXPECT_EQ(r.form.size(), 3u) << "access_token, relationUserId, relationType";
    EXPECT_EQ(r.form["relationType"], "1");
    EXPECT_FALSE(r.form["relationUserId"].empty());
  }
}

TEST_F(PeopleCallsTest, DeleteMembersJoinsIdsAndRefusesAnEmptyList) {
  ASSERT_EQ(client_->addMember(bob_, 2, nullptr), kQVSuccess);
  ASSERT_EQ(client_->addMember(carol_, 2, nullptr), kQVSuccess);
  ASSERT_EQ(client_->delMembers({bob_, carol_}, 2), kQVSuccess);
  auto r = lastRequest();
  EXPECT_EQ(r.path, "/api/relation/deleteMembers");
  // The ids are joined in the order of the argument, as one field for one request.
  EXPECT_EQ(r.form["relationUserIds"], std::to_string(bob_) + "," + std::to_string(carol_));
  EXPECT_EQ(r.form["relationType"], "2");
  // Asks the service again, so the deletion is confirmed by its effect and not by the result code
  // alone.
  EXPECT_EQ(client_->exist(bob_, 2), kQVSourceNotFound);

  service_->clearRequests();
  EXPECT_EQ(client_->delMembers({}, 2), kQVInvalidArgument);
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(PeopleCallsTest, ListMembersReadsPeopleAndPages) {
  ASSERT_EQ(client_->addMember(bob_, 3, nullptr), kQVSuccess);
  ASSERT_EQ(client_->addMember(carol_, 3, nullptr), kQVSuccess);
  uint64_t pages = 0;
  // Five dummies against two real members: a size of 2 proves that the old content is replaced.
  std::vector<QVRelationUserInfo> people(5);
  ASSERT_EQ(client_->listMembers(3, true, 1, 10, pages, people), kQVSuccess);
  ASSERT_EQ(people.size(), 2u);
  // Two members at 10 per page fit on one page.
  EXPECT_EQ(pages, 1u);
  std::vector<int64_t> ids = {people[0].relationUserID, people[1].relationUserID};
  // The listing order is not assumed, hence the sort. The expected list puts bob_ first, which
  // holds as long as accounts created later get higher ids.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int64_t>{bob_, carol_}));
  EXPECT_EQ(people[0].relationType, 3);
  auto r = lastRequest();
  EXPECT_EQ(r.form["detail"], "1");
  EXPECT_EQ(r.form["page"], "1");
  EXPECT_EQ(r.form["itemsPerPage"], "10");
  EXPECT_EQ(r.form["relationType"], "3");

  // A failed listing leaves the list and the page count alone.
  Fault f;
  f.path = "/api/relation/listMembers";
  f.body = R"({"error":20008})";
  f.status = 200;
  service_->addFault(f);
  // A value no listing here would give, so an overwrite by the failed call would be noticed.
  pages = 77;
  EXPECT_EQ(client_->listMembers(3, false, 1, 10, pages, people), kQVInvalidAccessToken);
  EXPECT_EQ(pages, 77u);
  EXPECT_EQ(people.size(), 2u);
}

TEST_F(PeopleCallsTest, NetworkDriveAdmission) {
  EXPECT_EQ(client_->checkWhetherUserInSMBList(), kQVSuccess);
  auto r = lastRequest();
  EXPECT_EQ(r.command(), "28000");
  EXPECT_FALSE(r.hasHeader("tuid"));
  // The request has no form fields, so the account is not named there.
  EXPECT_TRUE(r.form.empty());

  service_->setNetworkDriveAdmitted(alice_, false);
  // Nothing changed on the client; the service's admission setting alone turns success into a
  // refusal.
  EXPECT_EQ(client_->checkWhetherUserInSMBList(), kQVInvalidUser);
  EXPECT_EQ(MovariAPIClient::getErrorDescription(kQVInvalidUser), "用户不存在");

  Fault f;
  f.command = "28000";
  // The body says true, but the "e" header is looked at first and decides the result.
  f.headers = {{"e", "-200"}};
  f.body = R"({"result":true})";
  f.times = 1;
  service_->addFault(f);
  EXPECT_EQ(client_->checkWhetherUserInSMBList(), kQVLoginRequired);
}

// A plain TEST without the fixture: the record is built, changed and archived in memory, with no
// service running.
TEST(QVContactRecord, TitleAndArchive) {
  QVContact c = MovariBaseModel::modelWithJSONByCustom<QVContact>(
      {{"userId", 5}, {"emplId", "17"}, {"quenbyId", 9}, {"userName", "张三"}, {"nick", ""}});
  EXPECT_EQ(c.userID, 5);
  // "17" arrives as a string and is read as a number, while userId comes as a number already.
  EXPECT_EQ(c.emplId, 17);
  // An empty nick adds nothing, not even the separating space.
  EXPECT_EQ(c.titleForToken(), "张三");
  c.nick = "三哥";
  EXPECT_EQ(c.titleForToken(), "张三 三哥");
  c.avatar = "http://a";
  c.deptDesc = "研发";
  QVContact back = QVContact::initWithCoder(c.encodeWithCoder());
  // Comparing the two encoded forms covers whatever the archive holds; the lines below then check
  // two fields by value, so that a field missing from both sides would not go unnoticed.
  EXPECT_EQ(back.encodeWithCoder(), c.encodeWithCoder());
  EXPECT_EQ(back.quenbyId, 9);
  EXPECT_EQ(back.deptDesc, "研发");
  EXPECT_TRUE(c.toDictionary().empty()) << "no keys registered";
}

}  // namespace
}  // namespace vx::testing
