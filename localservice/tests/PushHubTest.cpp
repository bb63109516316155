// The push channel at "/sub" over real HTTP: sessions, held polls, items made
// by other accounts' changes, server commands, faults and stop().
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "localservice/LocalService.h"
#include "localservice/tests/TestClient.h"

namespace movari::local {
namespace {

using nlohmann::json;
using testing::TestClient;

// What the client does with a push reply: every single quote becomes a
// double quote, then the text is read as JSON.
json readPush(const std::string& body) {
  std::string text = body;
  std::replace(text.begin(), text.end(), '\'', '"');
  return json::parse(text, nullptr, false);
}

struct PushReply {
  int status = 0;  // 0: no reply
  std::string body;
  json value;
};

class PushHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceOptions o;
    o.enableHttps = false;
    o.workerThreads = 12;  // at most 4 held polls
    service_ = std::make_unique<LocalService>(o);
    ASSERT_TRUE(service_->start()) << service_->lastError();
    alice_ = service_->addAccount("alice", "pw");
    bob_ = service_->addAccount("bob", "pw");
    carol_ = service_->addAccount("carol", "pw");
    team_ = service_->createGroup(alice_, "Team");
    ASSERT_NE(team_, 0);
    ASSERT_TRUE(service_->addGroupMember(team_, bob_));
    bobToken_ = TestClient(*service_).signIn("bob", "pw").access;
    ASSERT_FALSE(bobToken_.empty());
  }

  PushReply get(const std::string& query, int readTimeout = 20) const {
    httplib::Client c(service_->baseURL());
    c.set_read_timeout(readTimeout);
    auto res = c.Get(("/sub?" + query).c_str());
    PushReply r;
    if (!res) return r;
    r.status = res->status;
    r.body = res->body;
    r.value = readPush(res->body);
    return r;
  }
  int64_t conn(int64_t nick) const {
    const PushReply r = get("cmd=conn&nick=" + std::to_string(nick));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.value.is_object() && r.value["sid"].is_number() ? r.value["sid"].get<int64_t>() : 0;
  }
  std::string pollQuery(int64_t nick, int64_t sid, const std::string& cids) const {
    return "cmd=polling&nick=" + std::to_string(nick) + "&sid=" + std::to_string(sid) +
           "&cid=" + cids;
  }
  std::future<PushReply> pollAsync(int64_t nick, int64_t sid, const std::string& cids) const {
    const std::string q = pollQuery(nick, sid, cids);
    return std::async(std::launch::async, [this, q] { return get(q); });
  }
  // Waits until `count` polls are held by the service (a state, not a time).
  void waitHeld(int count) const {
    for (int i = 0; i < 12000 && service_->heldPollCount() < count; ++i) {  // 60 s at most
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(service_->heldPollCount(), count);
  }
  static std::vector<std::pair<int64_t, int>> items(const PushReply& r) {
    std::vector<std::pair<int64_t, int>> out;
    if (!r.value.is_object() || !r.value.contains("data")) return out;
    for (const auto& i : r.value["data"]) out.emplace_back(i["cid"].get<int64_t>(), i["type"]);
    return out;
  }

  std::unique_ptr<LocalService> service_;
  int64_t alice_ = 0, bob_ = 0, carol_ = 0, team_ = 0;
  std::string bobToken_;
};

TEST_F(PushHubTest, HeldPollWakesWithTheChangesOfAnotherAccount) {
  const int64_t sid = conn(alice_);
  ASSERT_NE(sid, 0);
  const std::string cids = std::to_string(team_) + "," + std::to_string(alice_);

  // Bob renames the shared team space: Alice's held poll wakes with a
  // team-space item on her own channel.
  auto held = pollAsync(alice_, sid, cids);
  waitHeld(1);
  const auto rename = TestClient(*service_).legacy(3400, team_, bobToken_,
                                                   json{{"groups", {{{"userNick", "T2"}}}}});
  ASSERT_EQ(rename.status, 200);
  EXPECT_FALSE(rename.hasHeader("e"));
  PushReply r = held.get();
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body.find('"'), std::string::npos) << "the service writes single quotes: " << r.body;
  EXPECT_EQ(r.value["cmd"], "polling");
  EXPECT_EQ(items(r), (std::vector<std::pair<int64_t, int>>{{alice_, 4}}));

  // Changes made while no poll is held wait for the next poll, in order,
  // each kind once; the team space's change arrives on its own identifier.
  service_->spaceChanged(team_);
  service_->spaceChanged(team_);
  service_->addMessage(alice_, "hello", "http://127.0.0.1/m");
  service_->spaceChanged(alice_);
  r = get(pollQuery(alice_, sid, cids));
  EXPECT_EQ(items(r), (std::vector<std::pair<int64_t, int>>{{team_, 2}, {alice_, 1}, {alice_, 2}}));

  // Bob's own space is none of Alice's business: asking to watch it changes
  // nothing, and Carol (no member) does not hear about the team space.
  const int64_t carolSid = conn(carol_);
  auto carolPoll =
      pollAsync(carol_, carolSid, std::to_string(team_) + "," + std::to_string(carol_));
  auto alicePoll = pollAsync(alice_, sid, std::to_string(bob_) + "," + cids);
  waitHeld(2);
  service_->spaceChanged(bob_);
  service_->spaceChanged(team_);
  service_->spaceChanged(carol_);
  EXPECT_EQ(items(alicePoll.get()), (std::vector<std::pair<int64_t, int>>{{team_, 2}}));
  EXPECT_EQ(items(carolPoll.get()), (std::vector<std::pair<int64_t, int>>{{carol_, 2}}));
}

// Two devices of one account: each conn keeps a session of its own, both
// polls are held side by side, one change wakes both; a device's own
// reconnect ends only its own old session.
TEST_F(PushHubTest, DevicesOfOneAccountEachKeepTheirSessionAndGetEveryItem) {
  const int64_t first = conn(alice_);
  const int64_t second = conn(alice_);
  ASSERT_NE(first, second);
  const std::string cids = std::to_string(alice_);
  auto firstPoll = pollAsync(alice_, first, cids);
  auto secondPoll = pollAsync(alice_, second, cids);
  waitHeld(2);
  service_->spaceChanged(alice_);
  const std::vector<std::pair<int64_t, int>> changed = {{alice_, 2}};
  EXPECT_EQ(items(firstPoll.get()), changed);
  EXPECT_EQ(items(secondPoll.get()), changed);

  const PushReply r =
      get("cmd=reconn&nick=" + std::to_string(alice_) + "&sid=" + std::to_string(first));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.value["cmd"], "conn");
  EXPECT_EQ(service_->pushSessionCount(alice_), 2) << "the new session and the other device's";
  EXPECT_EQ(get(pollQuery(alice_, first, cids)).value["cmd"], "reconn");
  service_->spaceChanged(alice_);
  EXPECT_EQ(items(get(pollQuery(alice_, second, cids))), changed);
}

TEST_F(PushHubTest, NothingAfterTheHoldTimeAndAnUnknownSessionReconnects) {
  service_->setPushHoldTime(50);
  const int64_t sid = conn(alice_);
  PushReply r = get(pollQuery(alice_, sid, std::to_string(alice_)));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.value, json({{"cmd", "polling"}})) << "no data: the client polls again at once";

  r = get(pollQuery(alice_, sid + 1000, std::to_string(alice_)));
  EXPECT_EQ(r.value["cmd"], "reconn");

  // Bad requests and unknown listeners.
  EXPECT_EQ(get("cmd=polling").status, 400);
  EXPECT_EQ(get("cmd=conn&nick=abc").status, 400);
  EXPECT_EQ(get("cmd=conn&nick=999999").status, 403);
}

TEST_F(PushHubTest, HeldPollsNeverTakeEveryWorker) {
  std::vector<int64_t> sids;
  for (int i = 0; i < 6; ++i) sids.push_back(conn(i % 2 ? alice_ : bob_));
  // Each conn keeps a session of its own (devices of one account side by
  // side).
  EXPECT_EQ(service_->pushSessionCount(alice_), 3);
  EXPECT_EQ(service_->pushSessionCount(bob_), 3);

  std::vector<std::future<PushReply>> held;
  for (int i = 0; i < 4; ++i) {
    const int64_t nick = service_->addAccount("u" + std::to_string(i), "pw");
    held.push_back(pollAsync(nick, conn(nick), std::to_string(nick)));
  }
  waitHeld(4);
  // Over the limit: answered at once with an empty list (the client waits
  // 2 s before it polls again), not held.
  const auto start = std::chrono::steady_clock::now();
  PushReply over = get(pollQuery(alice_, sids[5], std::to_string(alice_)));
  EXPECT_EQ(over.value, json({{"cmd", "polling"}, {"data", json::array()}}));
  // Other requests go through while the polls are held.
  const auto quota = TestClient(*service_).legacy(1800, 0, bobToken_);
  EXPECT_EQ(quota.status, 200);
  // Far below the 30 s a held poll waits, whatever the machine's load.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  // stop() ends every held poll at once.
  service_->stop();
  for (auto& f : held) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
}

TEST_F(PushHubTest, ServerCommandsAndClose) {
  struct Case {
    const char* command;
    bool sessionLives;
  };
  for (const Case& c : {Case{"reconn", false}, Case{"close", false}, Case{"conn", true}}) {
    SCOPED_TRACE(c.command);
    const int64_t sid = conn(alice_);
    auto held = pollAsync(alice_, sid, std::to_string(alice_));
    waitHeld(1);
    service_->pushCommand(alice_, c.command);
    EXPECT_EQ(held.get().value, json({{"cmd", c.command}}));
    EXPECT_EQ(service_->pushSessionCount(alice_), c.sessionLives ? 1 : 0);
  }

  // The client may end its session itself.
  const int64_t sid = conn(bob_);
  EXPECT_EQ(get("cmd=close&nick=" + std::to_string(bob_) + "&sid=" + std::to_string(sid)).value,
            json({{"cmd", "close"}}));
  EXPECT_EQ(service_->pushSessionCount(bob_), 0);
  EXPECT_EQ(get(pollQuery(bob_, sid, std::to_string(bob_))).value["cmd"], "reconn");
}

TEST_F(PushHubTest, FaultsApplyToThePushPath) {
  const int64_t sid = conn(alice_);
  Fault status;
  status.path = "/sub";
  status.status = 502;
  status.times = 1;
  service_->addFault(status);
  EXPECT_EQ(get(pollQuery(alice_, sid, std::to_string(alice_))).status, 502);

  Fault drop;
  drop.path = "/sub";
  drop.dropConnection = true;
  drop.times = 1;
  service_->addFault(drop);
  EXPECT_EQ(get(pollQuery(alice_, sid, std::to_string(alice_))).status, 0);

  // A garbled reply: the poll ran, its item is lost with the reply.
  service_->spaceChanged(alice_);
  Fault garbled;
  garbled.path = "/sub";
  garbled.garbledBody = true;
  garbled.times = 1;
  garbled.handleFirst = true;
  service_->addFault(garbled);
  const PushReply bad = get(pollQuery(alice_, sid, std::to_string(alice_)));
  EXPECT_EQ(bad.status, 200);
  EXPECT_TRUE(bad.value.is_discarded());
}

}  // namespace
}  // namespace movari::local
