// Fault injection: every kind, its selectors and counts, in-process and over
// the admin path.
#include <gtest/gtest.h>

#include <chrono>

#include "localservice/LocalService.h"
#include "localservice/tests/TestClient.h"

namespace movari::local {
namespace {

using nlohmann::json;
using testing::TestClient;
using testing::WireReply;

// Fixture with one account and one pair of probes: switchOn() makes a call that changes state, and
// switchedOn() reads that state back through another path. Together they tell whether a faulted
// call ran, whatever its reply looked like.
class FaultInjectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceOptions o;
    o.enableHttps = false;
    service_ = std::make_unique<LocalService>(o);
    ASSERT_TRUE(service_->start()) << service_->lastError();
    service_->addAccount("alice", "pw");
    token_ = client().signIn("alice", "pw").access;
    ASSERT_FALSE(token_.empty());
  }
  TestClient client() const { return TestClient(*service_); }

  // A call with a visible effect: switching the network drive on.
  WireReply switchOn() const {
    return client().openAPI(
        "/api/user/plugin",
        {{"open", "1"}, {"pluginType", "2"}, {"feature", R"({"password":"p"})"}}, token_);
  }
  bool switchedOn() const {
    // Asks a path other than the one being faulted, so the fault cannot distort the answer. The
    // type check covers a reply without a plugin list, which counts as switched off.
    const json plugins = client().openAPI("/api/user/info", {}, token_).json()["plugin"];
    return plugins.is_array() && !plugins.empty() && plugins[0]["status"] == 1;
  }

  std::unique_ptr<LocalService> service_;
  std::string token_;
};

// A client that sees a failure cannot tell whether its call took effect, so each row states both
// what the client sees and whether the service ran the call.
TEST_F(FaultInjectionTest, EachKindShapesTheReplyAndDecidesWhetherTheCallRuns) {
  struct Case {
    const char* what;
    Fault fault;
    // When this is set there is no reply to inspect, so status and bodyIsJSON are not compared.
    bool transportError;
    int status;
    bool bodyIsJSON;
    bool callRan;
  };
  // Builds a fault on the plugin path and lets the row set the rest, so the rows differ only in
  // the kind of fault.
  auto fault = [](auto setUp) {
    Fault f;
    f.path = "/api/user/plugin";
    setUp(f);
    return f;
  };
  // A status or a plain drop stops the call from running, while a garbled or short body spoils the
  // reply of a call that ran. With handleFirst a dropped connection moves to the second group.
  const std::vector<Case> cases = {
      {"status", fault([](Fault& f) { f.status = 503; }), false, 503, false, false},
      {"status and body", fault([](Fault& f) {
         f.status = 503;
         f.body = R"({"error":20008})";
       }),
       false, 503, true, false},
      {"garbled body", fault([](Fault& f) { f.garbledBody = true; }), false, 200, false, true},
      {"short body", fault([](Fault& f) { f.shortBody = true; }), true, 0, false, true},
      {"dropped connection", fault([](Fault& f) { f.dropConnection = true; }), true, 0, false,
       false},
      {"reply lost after handling", fault([](Fault& f) {
         f.dropConnection = true;
         f.handleFirst = true;
       }),
       true, 0, false, true},
  };
  for (const auto& c : cases) {
    SetUp();  // a fresh service: the network drive starts switched off
    service_->addFault(c.fault);
    const WireReply reply = switchOn();
    EXPECT_EQ(reply.transportError, c.transportError) << c.what;
    if (!c.transportError) {
      EXPECT_EQ(reply.status, c.status) << c.what;
      EXPECT_EQ(reply.json().is_object(), c.bodyIsJSON) << c.what;
    }
    service_->clearFaults();
    EXPECT_EQ(switchedOn(), c.callRan) << c.what;
  }
}

TEST_F(FaultInjectionTest, ErrorHeaderOnALegacyCommand) {
  Fault f;
  // Selects by legacy command number, given as a string, where the other tests select by path.
  f.command = "1600";
  // With only a header set the status stays 200, so a client has to look at "e" to see the
  // failure.
  f.headers = {{"e", "-200"}};
  service_->addFault(f);
  const WireReply reply = client().legacy(1600, 0, token_);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("e"), "-200");
  EXPECT_TRUE(reply.body.empty());
  // Another command is untouched.
  EXPECT_FALSE(client().legacy(1800, 0, token_).hasHeader("e"));
}

TEST_F(FaultInjectionTest, CountedFaultsRunOut) {
  Fault f;
  f.path = "/api/user/info";
  f.status = 500;
  // Two requests are answered with 500, and the third gets the real reply.
  f.times = 2;
  service_->addFault(f);
  EXPECT_EQ(client().openAPI("/api/user/info", {}, token_).status, 500);
  EXPECT_EQ(client().openAPI("/api/user/info", {}, token_).status, 500);
  EXPECT_EQ(client().openAPI("/api/user/info", {}, token_).status, 200);
  // The legacy endpoint never matched the path.
  EXPECT_FALSE(client().legacy(1600, 0, token_).hasHeader("e"));
}

// `skip` lets the first matching requests through, `every` answers only
// each n-th one after them; `times` counts the answered ones.
TEST_F(FaultInjectionTest, SkippedAndEveryNthRequestsPickWhichOnesFail) {
  struct Case {
    const char* what;
    int skip;
    int every;
    int times;
    std::string failing;  // one mark per request: x fails, . passes
  };
  // Third row traced: request 1 is skipped, then each third of the rest fails, which is 4 and 7,
  // and times 2 ends it. An every of 0 fails each request after the skip, and a times of -1 sets
  // no limit.
  const std::vector<Case> cases = {
      {"the 3rd only", 2, 0, 1, "..x....."},
      {"every 3rd", 0, 3, -1, "..x..x.."},
      {"every 3rd after 1, twice", 1, 3, 2, "...x..x."},
  };
  for (const auto& c : cases) {
    // The unlimited fault of one row would otherwise go on failing requests in the next.
    service_->clearFaults();
    Fault f;
    f.path = "/api/user/info";
    f.status = 500;
    f.skip = c.skip;
    f.every = c.every;
    f.times = c.times;
    service_->addFault(f);
    std::string seen;
    for (size_t i = 0; i < c.failing.size(); ++i) {
      seen += client().openAPI("/api/user/info", {}, token_).status == 500 ? 'x' : '.';
    }
    EXPECT_EQ(seen, c.failing) << c.what;
  }
}

TEST_F(FaultInjectionTest, DelayHoldsTheRealReply) {
  Fault f;
  f.command = "1600";
  f.delayMs = 300;
  f.times = 1;
  service_->addFault(f);
  // The steady clock never jumps back, so a system time change cannot spoil the measurement. Only
  // the lower bound is checked, because a busy machine may take longer.
  const auto started = std::chrono::steady_clock::now();
  const WireReply reply = client().legacy(1600, 0, token_);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_EQ(reply.status, 200);
  // The real body shows that the delay held the reply back without replacing it.
  EXPECT_TRUE(reply.json().contains("msg"));
}

TEST_F(FaultInjectionTest, DroppedRequestsAreRecordedWithoutStatus) {
  Fault f;
  f.command = "1600";
  f.dropConnection = true;
  service_->addFault(f);
  EXPECT_TRUE(client().legacy(1600, 0, token_).transportError);
  const auto last = service_->requests().back();
  EXPECT_EQ(last.command(), "1600");
  // No status was ever sent, so the log shows 0, but the request itself is still recorded.
  EXPECT_EQ(last.status, 0);
}

TEST_F(FaultInjectionTest, AdminPathNeedsTheTokenAndSetsFaults) {
  auto http = client().client();
  // The JSON fields carry the names of the Fault members that the other tests set directly.
  const std::string fault = R"({"command":"1600","status":502,"times":1})";
  auto refused = http->Post("/admin/faults", fault, "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  httplib::Headers wrong = {{"X-Admin-Token", "guess"}};
  EXPECT_EQ(http->Post("/admin/faults", wrong, fault, "application/json")->status, 401);
  // Neither refused post may have left a fault behind.
  EXPECT_EQ(client().legacy(1600, 0, token_).status, 200);

  httplib::Headers admin = {{"X-Admin-Token", service_->adminToken()}};
  auto accepted = http->Post("/admin/faults", admin, fault, "application/json");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 200);
  // The accepted fault has times 1, so it answers one request and the next gets through.
  EXPECT_EQ(client().legacy(1600, 0, token_).status, 502);
  EXPECT_EQ(client().legacy(1600, 0, token_).status, 200);

  // Taken before the admin call, so the comparisons would show it if that call were recorded.
  const size_t before = service_->requests().size();
  auto listed = http->Get("/admin/requests", admin);
  ASSERT_TRUE(listed);
  EXPECT_EQ(json::parse(listed->body).size(), before);
  EXPECT_EQ(service_->requests().size(), before);  // admin calls are not recorded

  auto added = http->Post("/admin/accounts", admin, R"({"name":"dave","password":"pw2"})",
                          "application/json");
  ASSERT_TRUE(added);
  EXPECT_EQ(json::parse(added->body)["id"], service_->accountID("dave"));
  // An account added over the admin path can sign in at once.
  EXPECT_FALSE(client().signIn("dave", "pw2").access.empty());
}

}  // namespace
}  // namespace movari::local
