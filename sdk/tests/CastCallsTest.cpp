// Screen-cast calls against the local service, and the cast events that the
// casting instance of the push channel receives.
#include <gtest/gtest.h>

#include "sdk/Demo.h"
#include "sdk/tests/PushFixture.h"

namespace vx::testing {
namespace {

using movari::local::Fault;

// Takes a cast from creation through showing it on a screen to closing it, then covers push
// events, invitations and stream status. send() turns the callback call into a plain return value:
// it pumps until the callback has filled in a DemoResult, so tests read in sequence. The id from
// the create reply is what the connect and close commands carry, and the push test derives its
// listener from it too. Two results must be kept apart: code says whether the call itself worked,
// resultCode what the service answered to the command.
struct DemoResult {
  bool done = false;
  bool onMain = false;
  // Starts at something other than kQVSuccess, so a callback that never ran cannot pass for a
  // success.
  QVResult code = 1;
  nlohmann::json resultCode;
  std::optional<Demo> demo;
};

class CastCallsTest : public PushFixture {
 protected:
  void SetUp() override {
    PushFixture::SetUp();
    alice_ = signIn();
  }

  // The callback writes to a local by reference, which is why the function waits for done before
  // returning. A timeout is recorded with EXPECT because ASSERT macros need a function that
  // returns void.
  DemoResult send(const Demo& demo, bool sync = false) {
    DemoResult r;
    client_->demoService(alice_, demo, sync,
                         [&](QVResult c, const nlohmann::json& rc, std::optional<Demo> d) {
                           r.done = true;
                           r.onMain = mainQueue_.isCurrent();
                           r.code = c;
                           r.resultCode = rc;
                           r.demo = std::move(d);
                         });
    EXPECT_TRUE(pumpUntil([&] { return r.done; }));
    return r;
  }

  // The create test compares the sent JSON with exactly these four fields, so setting another one
  // here means changing that comparison too.
  Demo createDemo() const {
    Demo d;
    d.action = "createDemo";
    d.demoOwner = alice_;
    d.demoType = "desktop";
    d.desktopInfo = "{streamID:'s-42'}";
    return d;
  }

  // An empty listenId leaves the field unset, as for closeDemo, which names only the cast.
  Demo command(const char* action, const std::string& demoId, const std::string& listenId = {}) {
    Demo d;
    d.action = action;
    d.demoId = demoId;
    if (!listenId.empty()) d.listenId = listenId;
    return d;
  }

  int64_t alice_ = 0;
};

TEST_F(CastCallsTest, CreateConnectAndCloseACast) {
  DemoResult created = send(createDemo());
  EXPECT_TRUE(created.onMain);
  ASSERT_EQ(created.code, kQVSuccess);
  EXPECT_EQ(created.resultCode, 60);
  // Both the cast and its id are optional, so each is checked before the dereference on the next
  // line.
  ASSERT_TRUE(created.demo && created.demo->demoId);
  const std::string demoId = *created.demo->demoId;
  EXPECT_EQ(created.demo->demoOwner, alice_);
  EXPECT_EQ(created.demo->demoType, "desktop");
  EXPECT_EQ(created.demo->desktopInfo, "{streamID:'s-42'}");
  EXPECT_TRUE(created.demo->demoCreated) << "date texts are read back";

  auto r = lastRequest();
  EXPECT_EQ(r.command(), "14000");
  EXPECT_EQ(r.header("tuid"), std::to_string(alice_));
  // Comparing parsed JSON ignores key order but still fails on extra keys, so fields left unset in
  // the record must not be sent.
  nlohmann::json sent = nlohmann::json::parse(r.form["demo"]);
  EXPECT_EQ(sent, (nlohmann::json{{"action", "createDemo"},
                                  {"demoOwner", alice_},
                                  {"demoType", "desktop"},
                                  {"desktopInfo", "{streamID:'s-42'}"}}));

  // The service must know the screen before a cast can be connected to it; 9999 is never added and
  // gets the refusal below.
  service_->addCastScreen("8801");
  DemoResult connected = send(command("connectDemoListen", demoId, "8801"));
  ASSERT_EQ(connected.code, kQVSuccess);
  EXPECT_EQ(connected.resultCode, 60);
  EXPECT_EQ(std::to_string(service_->castOnScreen("8801")), demoId);
  ASSERT_TRUE(connected.demo && connected.demo->demoSessions);
  EXPECT_EQ(connected.demo->demoSessions->size(), 1u);

  // The service's own refusals travel in "resultCode" with code 0.
  DemoResult noScreen = send(command("connectDemoListen", demoId, "9999"));
  EXPECT_EQ(noScreen.code, kQVSuccess);
  EXPECT_EQ(noScreen.resultCode, 40003);

  DemoResult closed = send(command("closeDemo", demoId), /*sync=*/true);
  EXPECT_TRUE(closed.onMain);
  EXPECT_EQ(closed.code, kQVSuccess);
  EXPECT_EQ(closed.resultCode, 60);
  // Closing also frees the screen: the lookup that gave the cast id after connecting now gives 0.
  EXPECT_EQ(service_->castOnScreen("8801"), 0);
}

TEST_F(CastCallsTest, SyncModeCallsBackOnTheCompletionQueue) {
  // Called on the main thread: the callback has run when the call returns.
  bool done = false;
  client_->demoService(
      alice_, createDemo(), true,
      [&](QVResult c, const nlohmann::json&, std::optional<Demo>) { done = c == kQVSuccess; });
  // Nothing is pumped between the call and this check, so done can only be true if the callback
  // ran inside the call.
  EXPECT_TRUE(done);

  // Called on another thread: it blocks there, the callback runs on main.
  std::atomic<bool> returned{false};
  std::atomic<bool> onMain{false};
  bool called = false;
  std::thread worker([&] {
    client_->demoService(alice_, createDemo(), true,
                         [&](QVResult, const nlohmann::json&, std::optional<Demo>) {
                           called = true;
                           onMain = mainQueue_.isCurrent();
                         });
    returned = true;
  });
  // The main thread is blocked here and runs no callbacks. If the sync call waited for its
  // callback on main, the worker would never finish and this join would hang; the callback runs
  // only in the pump that follows.
  worker.join();
  EXPECT_TRUE(returned);
  ASSERT_TRUE(pumpUntil([&] { return called; }));
  EXPECT_TRUE(onMain);
}

TEST_F(CastCallsTest, FailuresGiveNoCast) {
  struct Case {
    const char* name;
    Fault fault;
    QVResult code;
    nlohmann::json resultCode;
  };
  auto fault = [](int status, std::map<std::string, std::string> headers, bool drop) {
    Fault f;
    f.command = "14000";
    f.status = status;
    f.headers = std::move(headers);
    f.dropConnection = drop;
    // The body is a complete success reply with a cast in it. A client that read it despite the
    // error header or status would return 60 and a cast, and the test would fail.
    f.body = R"({"resultCode":60,"demo":{"demoId":"1"}})";
    // One use each: the transport never sends a request again, also not
    // when a reused connection is dropped.
    f.times = 1;
    return f;
  };
  // A failure that came with a reply gives resultCode 0, while a dropped connection gives a null
  // JSON value. The first case has HTTP status 200, so the "e" header alone must cause the
  // failure.
  const std::vector<Case> cases = {
      {"header -200", fault(200, {{"e", "-200"}}, false), kQVLoginRequired, 0},
      {"status 500", fault(500, {}, false), kQVServerUnavailable, 0},
      {"dropped", fault(0, {}, true), kQVNetworkFailure, nlohmann::json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_->clearFaults();
    service_->addFault(c.fault);
    DemoResult r = send(createDemo());
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.resultCode, c.resultCode);
    EXPECT_FALSE(r.demo);
  }
}

TEST_F(CastCallsTest, CastEventsReachTheCastingPushInstance) {
  DemoResult created = send(createDemo());
  ASSERT_EQ(created.code, kQVSuccess);
  const std::string demoId = *created.demo->demoId;
  // The casting instance listens under an id made from the cast: cast 42 would give 1000000042. An
  // event for this cast arrives only if the service uses the same sum.
  const int64_t listener = std::stoll(demoId) + 1000000000;

  push_->initWithUserID(listener, std::nullopt);
  // Waits until the service holds a poll, so the event from the connect below finds a listener
  // already there.
  ASSERT_TRUE(pumpPush([&] { return service_->heldPollCount() >= 1 && push_->curRequest(); }));

  service_->addCastScreen("8802");
  DemoResult connected = send(command("connectDemoListen", demoId, "8802"));
  ASSERT_EQ(connected.resultCode, 60);
  ASSERT_TRUE(pumpPush([&] { return !demos_.empty(); }));
  const Demo& event = demos_[0];
  EXPECT_EQ(event.action, "createDemoSessionSuccess");
  EXPECT_EQ(event.demoId, demoId);
  EXPECT_EQ(event.listenId, "8802");
  EXPECT_EQ(event.demoOwner, alice_);
  ASSERT_TRUE(event.demoCreated && created.demo->demoCreated);
  // The same date reaches the client by two routes, the create reply and the push event, and both
  // must read as the same time.
  EXPECT_EQ(*event.demoCreated, *created.demo->demoCreated);
  EXPECT_TRUE(event.gmtModified);
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(CastCallsTest, InvitationJoinsIdentifiersWithBars) {
  const int64_t bob = service_->addAccount("bob", "pw-bob");
  const int64_t carol = service_->addAccount("carol", "pw-carol");
  const int64_t dave = service_->addAccount("dave", "pw-dave");
  struct Case {
    std::vector<std::string> ids;
    std::string hid;
  };
  // Ids 7, 8 and 9 would be sent as "7|8|9", and a single id without any bar.
  const std::vector<Case> cases = {
      {{std::to_string(bob), std::to_string(carol), std::to_string(dave)},
       std::to_string(bob) + "|" + std::to_string(carol) + "|" + std::to_string(dave)},
      {{std::to_string(bob)}, std::to_string(bob)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client_->inviteDemoWithStreamID("s-7", c.ids), kQVSuccess);
    auto r = lastRequest();
    EXPECT_EQ(r.path, "/share/InviteDemo.do");
    EXPECT_EQ(r.form["streamId"], "s-7");
    EXPECT_EQ(r.form["hid"], c.hid);
    EXPECT_FALSE(r.form["access_token"].empty());
  }
  // The other ids belong to accounts added above; this one has no account, and the refusal comes
  // back as the call's return code.
  EXPECT_EQ(client_->inviteDemoWithStreamID("s-7", {"424242"}), kQVInvalidUser);
}

TEST_F(CastCallsTest, StreamStatusHandsOverTheWholeReply) {
  const int64_t bob = service_->addAccount("bob", "pw-bob");
  // The invitation makes the stream known to the service; without it the status call would end
  // like "nope" below.
  ASSERT_EQ(client_->inviteDemoWithStreamID("s-8", {std::to_string(bob)}), kQVSuccess);

  auto status = [&](const std::string& stream) {
    bool done = false;
    std::pair<QVResult, nlohmann::json> out;
    client_->checkSharedDemoStatusWithStreamID(stream,
                                               [&](QVResult c, const nlohmann::json& reply) {
                                                 done = true;
                                                 // Copies the reply, since the callback receives it
                                                 // only by reference and the caller reads it after
                                                 // the callback has ended.
                                                 out = {c, reply};
                                               });
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    return out;
  };
  auto [code, reply] = status("s-8");
  ASSERT_EQ(code, kQVSuccess);
  EXPECT_EQ(reply["error"], 0) << "the \"error\" key comes along";
  EXPECT_EQ(reply["status"], 0);
  EXPECT_EQ(reply["streamId"], "s-8");

  ASSERT_TRUE(service_->connectShareViewer("s-8"));
  // The status goes from 0 to 1 once a viewer has connected to the shared stream.
  EXPECT_EQ(status("s-8").second["status"], 1);

  auto [missingCode, missing] = status("nope");
  EXPECT_EQ(missingCode, kQVSourceNotFound);
  // On an error the callback gets a null value, so callers must check the code before they look up
  // keys.
  EXPECT_TRUE(missing.is_null());
}

TEST_F(CastCallsTest, ShareCallsNeedASignedInClient) {
  client_->setAccessToken(std::nullopt);
  // Clears the requests left by the sign-in in SetUp, so the empty log at the end speaks for the
  // two share calls alone.
  service_->clearRequests();
  EXPECT_EQ(client_->inviteDemoWithStreamID("s", {"1"}), kQVLoginRequired);
  bool done = false;
  QVResult code = 1;
  client_->checkSharedDemoStatusWithStreamID("s", [&](QVResult c, const nlohmann::json&) {
    done = true;
    code = c;
  });
  // The asynchronous call still reports through its callback when it refuses to send, so a waiting
  // caller is not left hanging.
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_EQ(code, kQVLoginRequired);
  EXPECT_TRUE(service_->requests().empty()) << "nothing is sent without a token";
}

}  // namespace
}  // namespace vx::testing
