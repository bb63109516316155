// The push client against the local service's real push channel: changes
// made through one session arrive at another session's long poll.
#include <gtest/gtest.h>

#include "sdk/GroupInfo.h"
#include "sdk/MessageInfo.h"
#include "sdk/tests/PushFixture.h"

namespace vx::testing {
namespace {

using namespace std::chrono_literals;

class PushEndToEndTest : public PushFixture {
 protected:
  void SetUp() override {
    PushFixture::SetUp();
    alice_ = signIn();
    bob_ = service_->addAccount("bob", "pw-bob");
    team_ = service_->createGroup(bob_, "团队");
    ASSERT_TRUE(service_->addGroupMember(team_, alice_));
    // The listening session: alice on another device.
    other_ = makeClient(service_->caCertPath());
    ASSERT_EQ(other_->loginWithName("alice", "pw-alice", "ALL", std::nullopt), kQVSuccess);
    push_ = std::make_unique<MovariPushAPIClient>(*other_, other_->config().pushURL, pushQueue_);
    push_->setCompletionBlock([this](bool m, bool t, bool n, const std::vector<int64_t>& ids) {
      calls_.push_back(PushCall{m, t, n, ids});
    });
    push_->setFailedBlock([this] { ++failures_; });
  }

  void TearDown() override {
    push_.reset();
    other_.reset();
    PushFixture::TearDown();
  }

  // Pumps until a poll of the listener is held by the service.
  bool waitHeld() {
    return pumpPush([&] { return service_->heldPollCount() >= 1 && push_->curRequest(); });
  }

  // After a reply with items the next poll waits 2 s; move the clock on.
  bool repollAndWaitHeld() {
    if (!pumpPush([&] { return pushQueue_.nextDueIn().has_value(); })) return false;
    clock_.advance(2s);
    return waitHeld();
  }

  int64_t alice_ = 0;
  int64_t bob_ = 0;
  int64_t team_ = 0;
  std::unique_ptr<MovariAPIClient> other_;
};

TEST_F(PushEndToEndTest, ChangesFromOneSessionReachAnothersLongPoll) {
  push_->initWithUserID(alice_, std::vector<int64_t>{team_});
  ASSERT_TRUE(waitHeld());
  EXPECT_EQ(service_->pushSessionCount(alice_), 1);

  // A rename through the first session: a type-4 item on alice's channel.
  ASSERT_EQ(client_->renameGroupSync(team_, "新团队"), kQVSuccess);
  ASSERT_TRUE(pumpPush([&] { return !calls_.empty(); }));
  EXPECT_EQ(calls_.back(), (PushCall{false, true, false, {}}));

  // A change inside the team space: an item on the space's own channel.
  ASSERT_TRUE(repollAndWaitHeld());
  calls_.clear();
  service_->spaceChanged(team_);
  ASSERT_TRUE(pumpPush([&] { return !calls_.empty(); }));
  EXPECT_EQ(calls_.back(), (PushCall{false, false, false, {team_}}));

  // A change of alice's own space: type 2 names her own identifier.
  ASSERT_TRUE(repollAndWaitHeld());
  calls_.clear();
  service_->spaceChanged(alice_);
  ASSERT_TRUE(pumpPush([&] { return !calls_.empty(); }));
  EXPECT_EQ(calls_.back(), (PushCall{false, false, false, {alice_}}));

  // A new message: type 1, and the message is there to fetch.
  ASSERT_TRUE(repollAndWaitHeld());
  calls_.clear();
  ASSERT_NE(service_->addMessage(alice_, "你好", "http://example.test/m"), 0);
  ASSERT_TRUE(pumpPush([&] { return !calls_.empty(); }));
  EXPECT_TRUE(calls_.back().newMessage);
  std::vector<MessageInfo> messages;
  ASSERT_EQ(other_->getAllMessageSync(alice_, messages), kQVSuccess);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].content, "你好");
  EXPECT_EQ(failures_, 0);
}

TEST_F(PushEndToEndTest, LeavingASpaceIsAnnouncedToTheLeaverAndRemoveConnStopsItsItems) {
  push_->initWithUserID(alice_, std::vector<int64_t>{team_});
  ASSERT_TRUE(waitHeld());
  ASSERT_EQ(client_->quitGroupSync(team_), kQVSuccess);
  ASSERT_TRUE(pumpPush([&] { return !calls_.empty(); }));
  EXPECT_EQ(calls_.back(), (PushCall{false, true, false, {}}));

  // The engine stops watching the space; its changes no longer arrive,
  // while the own channel still does.
  push_->removeConn(team_);
  EXPECT_EQ(push_->cidString(), std::to_string(alice_));
  ASSERT_TRUE(pumpPush([&] { return heldPollWatchesTargets(); }));
  calls_.clear();
  service_->spaceChanged(team_);
  service_->spaceChanged(alice_);
  ASSERT_TRUE(pumpPush([&] { return !calls_.empty(); }));
  for (const auto& c : calls_) {
    for (int64_t id : c.changed) EXPECT_NE(id, team_);
  }
  EXPECT_EQ(calls_.back().changed, std::vector<int64_t>{alice_});
}

TEST_F(PushEndToEndTest, AHeldPollHoldsUpNoOtherRequest) {
  push_->initWithUserID(alice_, std::nullopt);
  ASSERT_TRUE(waitHeld());
  // Blocking and asynchronous calls of both API clients complete while the
  // poll is held by the service.
  std::vector<GroupInfo> groups;
  EXPECT_EQ(other_->getAllGroupSync(alice_, groups), kQVSuccess);
  bool done = false;
  other_->getAllGroup(alice_, [&](QVResult c, std::optional<std::vector<GroupInfo>> list) {
    done = c == kQVSuccess && list && list->size() == 1;
  });
  // other_ completes on the fixture's main queue; the push client on its own.
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_EQ(service_->heldPollCount(), 1);
  EXPECT_NE(push_->curRequest(), nullptr);
}

TEST_F(PushEndToEndTest, ServerOrdersConnReconnAndClose) {
  push_->initWithUserID(alice_, std::nullopt);
  ASSERT_TRUE(waitHeld());
  const nlohmann::json firstSid = push_->sidNumber();

  // "reconn": a new connection, then polling with its new sid.
  service_->pushCommand(alice_, "reconn");
  ASSERT_TRUE(
      pumpPush([&] { return push_->sidNumber() != firstSid && service_->heldPollCount(); }));
  EXPECT_EQ(push_->curStatus(), MovariPushAPIClient::kStatusPoll);

  // "conn": connect again and keep polling.
  const size_t before = pushRequests().size();
  service_->pushCommand(alice_, "conn");
  ASSERT_TRUE(pumpPush([&] {
    auto r = pushRequests();
    return r.size() > before + 1 && service_->heldPollCount() >= 1;
  }));
  auto r = pushRequests();
  // The held poll (already counted) answered "conn": a conn, then polling.
  EXPECT_EQ(r[before].query["cmd"], "conn");
  EXPECT_EQ(r[before + 1].query["cmd"], "polling");

  // "close": the run ends without any callback.
  service_->pushCommand(alice_, "close");
  ASSERT_TRUE(pumpPush([&] { return push_->curStatus() == MovariPushAPIClient::kStatusClosed; }));
  EXPECT_EQ(push_->curRequest(), nullptr);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(failures_, 0);
}

TEST_F(PushEndToEndTest, HeldPollEndingWithoutDataIsFollowedAtOnce) {
  service_->setPushHoldTime(100);
  push_->initWithUserID(alice_, std::nullopt);
  // Held polls that run out are answered without "data": the client polls
  // again at once, the manual clock never moving.
  ASSERT_TRUE(pumpPush([&] { return pushRequests().size() >= 5; }));
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(failures_, 0);
}

TEST_F(PushEndToEndTest, ProbeAndRefusedConn) {
  push_->initWithUserID(alice_, std::nullopt);
  ASSERT_TRUE(waitHeld());
  EXPECT_EQ(push_->testPushServerStatus(), kQVSuccess);
  push_->stopListen();

  // A listener the service does not know is refused at conn: reported
  // once, no retry.
  push_->initWithUserID(123456789, std::nullopt);
  ASSERT_TRUE(pumpPush([&] { return failures_ > 0; }));
  EXPECT_EQ(failures_, 1);
  EXPECT_EQ(push_->curRequest(), nullptr);
  EXPECT_EQ(push_->testPushServerStatus(), kQVNetworkFailure);
}

}  // namespace
}  // namespace vx::testing
