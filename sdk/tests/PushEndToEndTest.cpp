// The push client against the local service's real push channel: changes
// made through one session arrive at another session's long poll.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>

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
    push_ = std::make_unique<MovariPushAPIClient>(*other_, other_->config().pushURL, pushQueue_,
                                                  clock_);
    push_->setCompletionBlock([this](bool m, bool t, bool n, const std::vector<int64_t>& ids) {
      calls_.push_back(PushCall{m, t, n, ids});
    });
    push_->setFailedBlock([this] { ++failures_; });
    recordGaps(*push_);
  }

  void TearDown() override {
    push_.reset();
    other_.reset();
    PushFixture::TearDown();
  }

  // Pumps until a poll of the listener is held by the service; on the
  // client's clock the hold then lasts longer than a quick reply.
  bool waitHeld() {
    if (!pumpPush([&] { return service_->heldPollCount() >= 1 && push_->curRequest(); })) {
      return false;
    }
    clock_.advance(MovariPushAPIClient::kQuickReply);
    return true;
  }

  // After a reply with items the next poll waits 2 s; move the clock on.
  bool repollAndWaitHeld() {
    if (!pumpPush([&] { return pushQueue_.nextDueIn().has_value(); })) return false;
    clock_.advance(2s);
    return waitHeld();
  }

  // Lets the client run, on the manual clock, under `fault` until the fault
  // has been used and the client waits to ask again later than `span` after
  // the start; then the fault ends.
  bool outage(movari::local::Fault fault, Clock::Duration span) {
    auto uses = std::make_shared<std::atomic<int>>(0);
    fault.whileHeld = [uses](const movari::local::RecordedRequest&) { ++*uses; };
    service_->addFault(fault);
    const Clock::TimePoint start = clock_.now();
    const bool waiting = pumpPush([&] {
      if (push_->curRequest() != nullptr) return false;
      const auto due = pushQueue_.nextDueIn();
      if (!due) return false;
      if (*uses > 0 && clock_.now() + *due > start + span) return true;
      clock_.advance(*due);
      return false;
    });
    service_->clearFaults();
    return waiting;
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

  // The engine stops watching the space while a poll is held; its changes
  // no longer arrive, while the own channel still does.
  ASSERT_TRUE(repollAndWaitHeld());
  const size_t gaps = gaps_.size();
  const size_t before = pushRequests().size();
  push_->removeConn(team_);
  EXPECT_EQ(push_->cidString(), std::to_string(alice_));
  // The withdrawn poll is still held until the new one reaches the service,
  // and an item published meanwhile would go to it and be lost with it.
  // So the poll replacing it reports a gap.
  ASSERT_TRUE(pumpPush([&] {
    const auto r = pushRequests();
    return r.size() > before && r[before - 1].status != 0 && heldPollWatchesTargets();
  }));
  ASSERT_TRUE(pumpPush([&] { return gaps_.size() == gaps + 1; }));
  EXPECT_EQ(gaps_.back().watched, std::vector<int64_t>{alice_});
  calls_.clear();
  service_->spaceChanged(team_);
  service_->spaceChanged(alice_);
  ASSERT_TRUE(pumpPush([&] { return !calls_.empty(); }));
  for (const auto& c : calls_) {
    for (int64_t id : c.changed) EXPECT_NE(id, team_);
  }
  EXPECT_EQ(calls_.back().changed, std::vector<int64_t>{alice_});
}

// Changes made while the client waits between two polls of its session
// (the 2 s after a reply with items) are kept by the service for that
// session and all come with the next poll, in one reply whose flags and
// identifiers accumulate item by item.
TEST_F(PushEndToEndTest, ChangesMadeBetweenTwoPollsReachTheNextPoll) {
  push_->initWithUserID(alice_, std::vector<int64_t>{team_});
  ASSERT_TRUE(waitHeld());
  ASSERT_NE(service_->putFileAt(alice_, "/first.txt", "1"), 0);
  ASSERT_TRUE(pumpPush([&] { return !calls_.empty() && pushQueue_.nextDueIn(); }));
  EXPECT_EQ(calls_, (std::vector<PushCall>{{false, false, false, {alice_}}}));
  ASSERT_EQ(push_->curRequest(), nullptr) << "the next poll waits 2 s";

  calls_.clear();
  ASSERT_EQ(client_->renameGroupSync(team_, "新团队"), kQVSuccess);
  ASSERT_NE(service_->putFileAt(alice_, "/second.txt", "2"), 0);
  ASSERT_NE(service_->putFileAt(team_, "/third.txt", "3"), 0);
  clock_.advance(MovariPushAPIClient::kRepollDelay);
  ASSERT_TRUE(pumpPush([&] { return calls_.size() >= 3; }));
  EXPECT_EQ(calls_, (std::vector<PushCall>{{false, true, false, {}},
                                           {false, true, false, {alice_}},
                                           {false, true, false, {alice_, team_}}}));
}

// A change made on the service while no session of the client listens
// (during its wait before reconnecting, after a minute of "reconn" answers
// or after 12 s of dropped polls and a "reconn") reaches no poll. The
// client reports the gap once its new session listens, naming every
// watched identifier, so the owner looks at each of them: at the reconnect
// when the last report is a minute old, else at the end of the new
// session's first held poll.
TEST_F(PushEndToEndTest, AChangeMadeWhileNoSessionListensIsReportedAtTheReconnect) {
  service_->setPushHoldTime(3000);
  movari::local::Fault reconn;
  reconn.path = "/sub";
  reconn.query = {{"cmd", "polling"}};
  reconn.body = "{'cmd':'reconn'}";
  movari::local::Fault dropped = reconn;
  dropped.body.reset();
  dropped.dropConnection = true;
  movari::local::Fault reconnOnce = reconn;
  reconnOnce.times = 1;
  struct Case {
    const char* name;
    std::vector<std::pair<movari::local::Fault, Clock::Duration>> outages;
  };
  const std::vector<Case> cases = {
      {"a minute of reconn answers", {{reconn, 60s}}},
      {"12 s of dropped polls, then a reconn", {{dropped, 12s}, {reconnOnce, 0s}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    push_->initWithUserID(alice_, std::vector<int64_t>{team_});
    ASSERT_TRUE(waitHeld());
    service_->pushCommand(alice_, "reconn");  // ends the held poll
    for (const auto& [fault, span] : c.outages) ASSERT_TRUE(outage(fault, span));
    ASSERT_EQ(push_->curRequest(), nullptr) << "the client waits to reconnect";

    calls_.clear();
    const size_t gaps = gaps_.size();
    ASSERT_NE(service_->putFileAt(alice_, "/while-away.txt", c.name), 0);
    // Time passes while the client waits, and while the service holds a
    // poll (whose end then counts as a poll held normally).
    std::shared_ptr<HttpRequest> heldFor;
    ASSERT_TRUE(pumpPush([&] {
      if (gaps_.size() > gaps) return true;
      const auto current = push_->curRequest();
      if (current == nullptr) {
        if (auto due = pushQueue_.nextDueIn()) clock_.advance(*due);
      } else if (current != heldFor && service_->heldPollCount() >= 1) {
        clock_.advance(MovariPushAPIClient::kQuickReply);
        heldFor = current;
      }
      return false;
    })) << "no gap reported";
    EXPECT_EQ(gaps_.back().watched, (std::vector<int64_t>{team_, alice_}));
    ASSERT_TRUE(waitHeld());
    EXPECT_TRUE(calls_.empty()) << "the item went to a session the client left";
    EXPECT_EQ(failures_, 0);
    push_->stopListen();
    pushQueue_.clear();
    ASSERT_TRUE(service_->removeAt(alice_, "/while-away.txt"));
  }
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
  service_->setPushHoldTime(500);
  push_->initWithUserID(alice_, std::nullopt);
  // Held polls that run out are answered without "data": the client polls
  // again at once. The clock moves only while a poll is held, so a wait
  // between polls would never end.
  for (size_t n = 2; n <= 5; ++n) {
    ASSERT_TRUE(pumpPush([&] {
      return pushRequests().size() >= n && service_->heldPollCount() >= 1 && push_->curRequest();
    })) << n;
    clock_.advance(MovariPushAPIClient::kQuickReply);
  }
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(failures_, 0);
  EXPECT_EQ(push_->quickReplies(), 0);
}

// Two devices of one account listen side by side, on the real clock: each
// connection keeps a session of its own, so neither evicts the other, each
// poll is held (a few requests a minute, not thousands) and each device
// gets every change, whichever device made it.
TEST_F(PushEndToEndTest, TwoDevicesOfOneAccountKeepTheirSessionsAndBothGetEveryChange) {
  constexpr auto kHold = 4s;
  constexpr auto kIdle = 16s;
  service_->setPushHoldTime(static_cast<int>(std::chrono::milliseconds(kHold).count()));
  MainQueue queue;  // the real clock
  struct Device {
    std::unique_ptr<MovariPushAPIClient> push;
    std::vector<PushCall> calls;
  };
  // The first device signed in through client_, the second through other_.
  std::vector<Device> devices(2);
  for (size_t i = 0; i < devices.size(); ++i) {
    MovariAPIClient& api = i == 0 ? *client_ : *other_;
    Device& d = devices[i];
    d.push = std::make_unique<MovariPushAPIClient>(api, api.config().pushURL, queue);
    d.push->setCompletionBlock([&d](bool m, bool t, bool n, const std::vector<int64_t>& ids) {
      d.calls.push_back(PushCall{m, t, n, ids});
    });
    d.push->setFailedBlock([this] { ++failures_; });
  }
  const size_t from = pushRequests().size();
  for (auto& d : devices) d.push->initWithUserID(alice_, std::vector<int64_t>{team_});

  queue.pumpUntil([] { return false; }, kIdle);
  const size_t requests = pushRequests().size() - from;
  std::cout << "two devices, " << kIdle.count() << " s idle with a " << kHold.count()
            << " s hold: " << requests << " push requests\n";
  // Per device: its conn, a poll per hold, and the poll in flight.
  EXPECT_LE(requests, 2 * (static_cast<size_t>(kIdle / kHold) + 2)) << "the devices loop";
  EXPECT_EQ(service_->pushSessionCount(alice_), 2);
  EXPECT_EQ(failures_, 0);

  // A team-space rename through the first device and a change in the
  // account's space reach both devices. Both items may come in one reply
  // (a device between two polls, or a poll woken by the first item after
  // the second was published): its calls then carry the team-space flag
  // and the account's identifier together.
  ASSERT_EQ(client_->renameGroupSync(team_, "新团队"), kQVSuccess);
  ASSERT_NE(service_->putFileAt(alice_, "/from-elsewhere.txt", "x"), 0);
  auto heardRename = [](const Device& d) {
    return std::any_of(d.calls.begin(), d.calls.end(),
                       [](const PushCall& c) { return c.teamSpaces; });
  };
  auto heardChange = [&](const Device& d) {
    return std::any_of(d.calls.begin(), d.calls.end(), [&](const PushCall& c) {
      return std::find(c.changed.begin(), c.changed.end(), alice_) != c.changed.end();
    });
  };
  EXPECT_TRUE(queue.pumpUntil(
      [&] {
        return std::all_of(devices.begin(), devices.end(),
                           [&](const Device& d) { return heardRename(d) && heardChange(d); });
      },
      60s));
  for (size_t i = 0; i < devices.size(); ++i) {
    EXPECT_TRUE(heardRename(devices[i])) << "device " << i;
    EXPECT_TRUE(heardChange(devices[i])) << "device " << i;
  }
  for (auto& d : devices) d.push->stopListen();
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
