// Team-space and message calls against the local service.
#include <gtest/gtest.h>

#include "sdk/GroupInfo.h"
#include "sdk/MessageInfo.h"
#include "sdk/tests/ServiceFixture.h"

namespace vx::testing {
namespace {

using movari::local::Fault;

// Runs the team-space and message calls against a local service that holds real accounts, groups
// and messages. Alice is the signed-in user. Bob exists only on the service, so that tests can set
// up spaces and messages that are not hers. Most tests let the service answer by itself; those on
// bad replies first queue a Fault, which takes the place of the answer to one command.
class GroupCallsTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    alice_ = signIn();
    bob_ = service_->addAccount("bob", "pw-bob");
  }

  Fault replyFor(const char* command, int status, std::optional<std::string> body,
                 std::map<std::string, std::string> headers = {}) {
    Fault f;
    f.command = command;
    f.status = status;
    f.body = std::move(body);
    f.headers = std::move(headers);
    // The fault serves a single request, so a test that makes the call twice has to add it twice.
    f.times = 1;
    return f;
  }

  int64_t alice_ = 0;
  int64_t bob_ = 0;
};

// Makes the entry that tests put into a list beforehand, to see whether the call replaces it or
// leaves it alone.
GroupInfo group(int64_t id, const std::string& name) {
  GroupInfo g;
  g.groupID = id;
  g.groupName = name;
  return g;
}

TEST_F(GroupCallsTest, ListReadsEveryTeamSpaceOfTheUser) {
  const int64_t own = service_->createGroup(alice_, "设计组");
  const int64_t other = service_->createGroup(bob_, "Bob's team");
  ASSERT_TRUE(service_->addGroupMember(other, alice_));
  // Alice is not a member of this space, so it must not appear: the list is expected to hold two
  // entries, not three.
  service_->createGroup(bob_, "not alice's");

  // The stale entry must be gone afterwards, because a successful call replaces the list and does
  // not append to it.
  std::vector<GroupInfo> groups = {group(99, "stale")};
  ASSERT_EQ(client_->getAllGroupSync(alice_, groups), kQVSuccess);
  ASSERT_EQ(groups.size(), 2u);
  // Sorted by id so that the checks do not depend on the order of the reply. They do rely on the
  // space created first having the lower id.
  std::sort(groups.begin(), groups.end(),
            [](const GroupInfo& a, const GroupInfo& b) { return a.compareByID(b) < 0; });
  EXPECT_EQ(groups[0].groupID, own);
  EXPECT_EQ(groups[0].groupName, "设计组");
  EXPECT_EQ(groups[0].groupOwnerID, alice_);
  EXPECT_EQ(groups[0].groupOwnerName, "alice");
  EXPECT_FALSE(groups[0].groupModifyTime.empty());
  EXPECT_EQ(groups[1].groupID, other);
  EXPECT_EQ(groups[1].groupName, "Bob's team");
  EXPECT_EQ(groups[1].groupOwnerID, bob_);

  auto r = lastRequest();
  EXPECT_EQ(r.command(), "3000");
  EXPECT_EQ(r.header("tuid"), std::to_string(alice_));
  EXPECT_TRUE(r.form.empty()) << "headers only";
}

// Alice has no spaces here. A valid empty reply is a real answer and clears the list, unlike the
// unreadable replies in the next test.
TEST_F(GroupCallsTest, AnEmptyGroupsListEmptiesTheCallersList) {
  std::vector<GroupInfo> groups = {group(99, "left since")};
  ASSERT_EQ(client_->getAllGroupSync(alice_, groups), kQVSuccess);
  EXPECT_TRUE(groups.empty());
}

TEST_F(GroupCallsTest, UnreadableOrFailedListLeavesTheCallersListAlone) {
  struct Case {
    const char* name;
    Fault fault;
    QVResult expected;
  };
  // The last two rows carry a valid empty list, which alone would be a success. The status 500 and
  // the header code -200 must win over it, or the caller would lose its list to a failed call.
  const std::vector<Case> cases = {
      {"garbled body", replyFor("3000", 200, "<html>oops</html>"), kQVServerUnavailable},
      {"no groups key", replyFor("3000", 200, R"({"other":[]})"), kQVServerUnavailable},
      {"groups not a list", replyFor("3000", 200, R"({"groups":{"a":1}})"), kQVServerUnavailable},
      {"empty body", replyFor("3000", 200, ""), kQVServerUnavailable},
      {"status 500", replyFor("3000", 500, R"({"groups":[]})"), kQVServerUnavailable},
      {"header -200", replyFor("3000", 200, R"({"groups":[]})", {{"e", "-200"}}), kQVLoginRequired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_->clearFaults();
    service_->addFault(c.fault);
    std::vector<GroupInfo> groups = {group(7, "kept")};
    EXPECT_EQ(client_->getAllGroupSync(alice_, groups), c.expected);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].groupID, 7);

    // The synchronous call has used up the first fault, so the callback form needs its own copy to
    // see the same reply.
    service_->addFault(c.fault);
    bool done = false;
    QVResult code = 1;
    // Starts as true, so only a callback without a list can turn it false.
    bool hasList = true;
    client_->getAllGroup(alice_, [&](QVResult rc, std::optional<std::vector<GroupInfo>> l) {
      done = true;
      code = rc;
      hasList = l.has_value();
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(code, c.expected);
    EXPECT_FALSE(hasList);
  }
}

// The connection drops without a reply, so there is no status or header code to judge. Both the
// list call and the quit call report a network failure, and the caller's list keeps its entry.
TEST_F(GroupCallsTest, TransportFailureIsNetworkFailure) {
  Fault drop;
  drop.command = "3000";
  drop.dropConnection = true;
  service_->addFault(drop);
  std::vector<GroupInfo> groups = {group(7, "kept")};
  EXPECT_EQ(client_->getAllGroupSync(alice_, groups), kQVNetworkFailure);
  EXPECT_EQ(groups.size(), 1u);
  drop.command = "3200";
  service_->addFault(drop);
  EXPECT_EQ(client_->quitGroupSync(7), kQVNetworkFailure);
}

TEST_F(GroupCallsTest, AsyncListOnTheMainQueue) {
  const int64_t g = service_->createGroup(alice_, "A");
  bool done = false;
  bool onMain = false;
  QVResult code = 1;
  std::optional<std::vector<GroupInfo>> list;
  client_->getAllGroup(alice_, [&](QVResult rc, std::optional<std::vector<GroupInfo>> l) {
    done = true;
    // Has to be read inside the callback, since the question is where the callback itself runs.
    onMain = mainQueue_.isCurrent();
    code = rc;
    list = std::move(l);
  });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_TRUE(onMain);
  ASSERT_EQ(code, kQVSuccess);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].groupID, g);
}

// The space is named only by the tuid header. The body holds one group entry with nothing but
// userNick, so the id must not be looked for there.
TEST_F(GroupCallsTest, RenameSendsTheSpaceAsTuidAndOnlyTheNewName) {
  const int64_t g = service_->createGroup(alice_, "old");
  ASSERT_EQ(client_->renameGroupSync(g, "新的 \"名字\""), kQVSuccess);
  auto r = lastRequest();
  EXPECT_EQ(r.command(), "3400");
  EXPECT_EQ(r.header("tuid"), std::to_string(g));
  EXPECT_EQ(r.form.size(), 1u);
  // Both sides are parsed before they are compared, so the way the quotes and Chinese characters
  // are escaped does not matter.
  EXPECT_EQ(nlohmann::json::parse(r.form["c"]),
            nlohmann::json::parse(R"({"groups":[{"userNick":"新的 \"名字\""}]})"));

  bool done = false;
  QVResult code = 1;
  client_->renameGroup(g, "third", [&](QVResult rc) {
    done = true;
    code = rc;
  });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_EQ(code, kQVSuccess);
  std::vector<GroupInfo> groups;
  // Reads the name back from the service, which proves that the callback form really renamed the
  // space and did not just report success.
  ASSERT_EQ(client_->getAllGroupSync(alice_, groups), kQVSuccess);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].groupName, "third");

  // A space the user does not belong to is refused with a header code.
  const int64_t foreign = service_->createGroup(bob_, "bob's");
  EXPECT_EQ(client_->renameGroupSync(foreign, "mine now"), kQVHeaderFailed);
}

TEST_F(GroupCallsTest, RenameToANameThatIsNoValidUTF8StillSends) {
  // Local folder names are bytes; a bad sequence must not abort the call.
  const int64_t g = service_->createGroup(alice_, "old");
  // In UTF-8 the byte E9 opens a three-byte sequence, but nothing follows it here. It is sent as
  // the replacement character U+FFFD, whose bytes are EF BF BD, and "caf" is kept.
  const std::string badName = "caf\xe9";
  // With the record emptied, the last request can only come from the rename below.
  service_->clearRequests();
  (void)client_->renameGroupSync(g, badName);
  auto r = lastRequest();
  EXPECT_EQ(r.command(), "3400");
  // With false as the last argument, bad JSON gives a discarded value instead of an exception,
  // which the next assertion can report.
  auto c = nlohmann::json::parse(r.form["c"], nullptr, false);
  ASSERT_FALSE(c.is_discarded());
  EXPECT_EQ(c["groups"][0]["userNick"], "caf\xef\xbf\xbd");
}

TEST_F(GroupCallsTest, QuitSendsHeadersOnlyAndLeavesTheSpace) {
  const int64_t g = service_->createGroup(bob_, "bob's");
  const int64_t h = service_->createGroup(bob_, "bob's too");
  ASSERT_TRUE(service_->addGroupMember(g, alice_));
  ASSERT_TRUE(service_->addGroupMember(h, alice_));

  ASSERT_EQ(client_->quitGroupSync(g), kQVSuccess);
  auto r = lastRequest();
  EXPECT_EQ(r.command(), "3200");
  EXPECT_EQ(r.header("tuid"), std::to_string(g));
  EXPECT_TRUE(r.form.empty());

  bool done = false;
  QVResult code = 1;
  client_->quitGroup(h, [&](QVResult rc) {
    done = true;
    code = rc;
  });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_EQ(code, kQVSuccess);

  // The entry put in here must vanish as well: Alice has left both spaces and owns none yet, so
  // the reply is an empty list.
  std::vector<GroupInfo> groups = {group(1, "x")};
  ASSERT_EQ(client_->getAllGroupSync(alice_, groups), kQVSuccess);
  EXPECT_TRUE(groups.empty());

  // The owner cannot leave.
  const int64_t own = service_->createGroup(alice_, "mine");
  EXPECT_EQ(client_->quitGroupSync(own), kQVHeaderFailed);
}

// Reading uses the messages up. The first call returns Alice's two in the order they were added,
// without Bob's, and the second call succeeds with none and clears the list. A caller must
// therefore keep what the first call gave it.
TEST_F(GroupCallsTest, MessagesAreReadInOrderAndHandedOutOnce) {
  ASSERT_NE(service_->addMessage(alice_, "存储空间即将用完", "http://example.test/quota", true), 0);
  ASSERT_NE(service_->addMessage(alice_, "second", "http://example.test/2"), 0);
  ASSERT_NE(service_->addMessage(bob_, "bob's", "http://example.test/b"), 0);

  std::vector<MessageInfo> messages;
  ASSERT_EQ(client_->getAllMessageSync(alice_, messages), kQVSuccess);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].content, "存储空间即将用完");
  EXPECT_EQ(messages[0].jumpingURL, "http://example.test/quota");
  EXPECT_TRUE(messages[0].isSSO);
  EXPECT_EQ(messages[1].content, "second");
  // The flag was not passed when this message was added, so it reads as false.
  EXPECT_FALSE(messages[1].isSSO);
  auto r = lastRequest();
  EXPECT_EQ(r.command(), "4000");
  EXPECT_EQ(r.header("tuid"), std::to_string(alice_));
  EXPECT_TRUE(r.form.empty());

  ASSERT_EQ(client_->getAllMessageSync(alice_, messages), kQVSuccess);
  EXPECT_TRUE(messages.empty());
}

TEST_F(GroupCallsTest, MessageListOutcomes) {
  struct Case {
    const char* name;
    Fault fault;
    QVResult expected;
    size_t size;  // of the caller's list afterwards (it starts with one)
  };
  // Unlike the group list, an unreadable body or a missing key counts as success here and empties
  // the caller's list. Only a bad status or a header code is a failure, and then the list keeps
  // its one entry.
  const std::vector<Case> cases = {
      {"unreadable body", replyFor("4000", 200, "garbled"), kQVSuccess, 0},
      {"no messages key", replyFor("4000", 200, "{}"), kQVSuccess, 0},
      {"status 503", replyFor("4000", 503, "{}"), kQVServerUnavailable, 1},
      {"header -80", replyFor("4000", 200, "{}", {{"e", "-80"}}), kQVOutOfQuota, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_->clearFaults();
    service_->addFault(c.fault);
    // One default entry is enough to tell a cleared list, size 0, from an untouched one, size 1.
    std::vector<MessageInfo> messages(1);
    EXPECT_EQ(client_->getAllMessageSync(alice_, messages), c.expected);
    EXPECT_EQ(messages.size(), c.size);
  }
}

}  // namespace
}  // namespace vx::testing
