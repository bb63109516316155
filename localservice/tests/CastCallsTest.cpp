// Screen-cast calls over real HTTP: the cast command, its push events as the
// client reads and repairs them, and desktop-share invitations.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <future>
#include <thread>

#include "localservice/LocalService.h"
#include "localservice/tests/TestClient.h"

namespace movari::local {
namespace {

using nlohmann::json;
using testing::TestClient;
using testing::WireReply;

// Keeps a cast's push channel number apart from the cast identifier itself: cast 7 is listened to
// as 1000000007.
constexpr int64_t kCastOffset = 1000000000;

// The client's reading of a cast item's "content": backslashes out, the
// closing stream quote before "fileId" put back, then JSON.
json repairContent(std::string text) {
  // Dropping the backslashes first turns escaped quotes into plain ones, which the pattern below
  // needs in order to match.
  text.erase(std::remove(text.begin(), text.end(), '\\'), text.end());
  const std::string pattern = "\"}\",\"fileId";
  for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1)) {
    // `at` is the first character of the pattern, the quote that closes the stream: abc"}","fileId
    // becomes abc'}","fileId. Left as a double quote, it would end the JSON string too early.
    text[at] = '\'';
  }
  // Bad JSON gives a discarded value instead of an exception, so the tests can check is_object and
  // print the raw text.
  return json::parse(text, nullptr, false);
}

// Gives each test a freshly started service with two signed-in accounts and one registered screen,
// 8801. The helpers wrap the cast command and the push channel, so the tests deal in parsed JSON.
class CastCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceOptions o;
    o.enableHttps = false;
    service_ = std::make_unique<LocalService>(o);
    // A fatal failure here also keeps the test body from running against a service that is not up.
    ASSERT_TRUE(service_->start()) << service_->lastError();
    alice_ = service_->addAccount("alice", "pw");
    bob_ = service_->addAccount("bob", "pw");
    alice_token_ = client().signIn("alice", "pw").access;
    bob_token_ = client().signIn("bob", "pw").access;
    service_->addCastScreen("8801");
  }
  TestClient client() const { return TestClient(*service_); }

  // The cast record travels as JSON text inside the form field "demo". Refusals of a cast arrive
  // as "resultCode" in the body, so an "e" header counts as a failure; a test that expects one
  // calls legacy directly.
  json demoCall(const std::string& token, int64_t tuid, const json& demo) const {
    const WireReply r = client().legacy(14000, tuid, token, std::nullopt, {{"demo", demo.dump()}});
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.hasHeader("e")) << r.header("e");
    return r.json();
  }
  json create(const std::string& token, int64_t owner, const std::string& stream) const {
    return demoCall(token, owner,
                    {{"action", "createDemo"},
                     {"demoOwner", owner},
                     {"demoType", "desktop"},
                     {"desktopInfo", "{streamID:'" + stream + "'}"}});
  }
  // Push replies quote with single quotes, which are swapped for double quotes before parsing. The
  // long read timeout leaves room for a poll the service holds open. A failed request gives null,
  // unparsable text a discarded value.
  json push(const std::string& query) const {
    httplib::Client c(service_->baseURL());
    c.set_read_timeout(20);
    auto res = c.Get(("/sub?" + query).c_str());
    if (!res) return nullptr;
    std::string text = res->body;
    std::replace(text.begin(), text.end(), '\'', '"');
    return json::parse(text, nullptr, false);
  }

  std::unique_ptr<LocalService> service_;
  int64_t alice_ = 0, bob_ = 0;
  std::string alice_token_, bob_token_;
};

// Tries the same cast on screen 880100 before and after its registration, so the change from 40003
// to 60 can only come from the admin call.
TEST_F(CastCallsTest, AnAdminCallRegistersAScreenToCastTo) {
  auto http = client().client();
  httplib::Headers admin = {{"X-Admin-Token", service_->adminToken()}};
  EXPECT_EQ(http->Post("/admin/screens", R"({"listenId":"880100"})", "application/json")->status,
            401);
  // Refused in turn: no number, an empty one, one with a letter, a path, and a JSON number where
  // text is required.
  for (const char* bad : {R"({})", R"({"listenId":""})", R"({"listenId":"12a"})",
                          R"({"listenId":"../1"})", R"({"listenId":7})"}) {
    EXPECT_EQ(http->Post("/admin/screens", admin, bad, "application/json")->status, 400) << bad;
  }
  json demo = create(alice_token_, alice_, "c2NyZWVu")["demo"];
  demo["action"] = "connectDemoListen";
  demo["listenId"] = "880100";
  EXPECT_EQ(demoCall(alice_token_, alice_, demo)["resultCode"], 40003) << "not yet a screen";

  auto added = http->Post("/admin/screens", admin, R"({"listenId":"880100"})", "application/json");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->status, 200);
  EXPECT_EQ(json::parse(added->body)["listenId"], "880100");
  EXPECT_EQ(demoCall(alice_token_, alice_, demo)["resultCode"], 60);
  // The record carries the cast identifier as text, while castOnScreen returns a number.
  EXPECT_EQ(service_->castOnScreen("880100"), std::stoll(demo["demoId"].get<std::string>()));
}

// One continuous scenario whose steps depend on each other: the cast made first is connected,
// loses its screen to another account and is then closed, with the push channel read along the
// way.
TEST_F(CastCallsTest, CastToAScreenWithItsPushEvents) {
  json created = create(alice_token_, alice_, "c3RyZWFt");
  ASSERT_EQ(created["resultCode"], 60);
  json demo = created["demo"];
  EXPECT_EQ(demo["demoType"], "desktop");
  EXPECT_EQ(demo["demoOwner"], alice_);
  EXPECT_EQ(demo["desktopInfo"], "{streamID:'c3RyZWFt'}");
  ASSERT_TRUE(demo["demoId"].is_string());
  const int64_t castId = std::stoll(demo["demoId"].get<std::string>());

  // The casting controller listens as the cast's identifier plus 10^9.
  const int64_t nick = castId + kCastOffset;
  const json conn = push("cmd=conn&nick=" + std::to_string(nick));
  // The session number from "conn" has to accompany each later poll.
  ASSERT_TRUE(conn["sid"].is_number());
  const std::string poll = "cmd=polling&nick=" + std::to_string(nick) +
                           "&sid=" + std::to_string(conn["sid"].get<int64_t>()) +
                           "&cid=" + std::to_string(nick);
  // The poll blocks until an event arrives, so it runs on its own thread while the test triggers
  // that event.
  auto held = std::async(std::launch::async, [&] { return push(poll); });
  // Waits up to 2000 times 5 ms, about ten seconds, for the service to hold the poll, so that the
  // connect below is delivered to a waiting listener.
  for (int i = 0; i < 2000 && service_->heldPollCount() < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // Connect the screen: the record the service returned, action and
  // listenId changed in place.
  demo["action"] = "connectDemoListen";
  demo["listenId"] = "8801";
  json connected = demoCall(alice_token_, alice_, demo);
  EXPECT_EQ(connected["resultCode"], 60);
  EXPECT_EQ(connected["demo"]["demoSessions"].size(), 1u);
  EXPECT_EQ(service_->castOnScreen("8801"), castId);

  // Blocks until the held poll returns with the event caused by the connect.
  const json event = held.get();
  ASSERT_EQ(event["data"].size(), 1u) << event.dump();
  EXPECT_EQ(event["data"][0]["cid"], nick);
  EXPECT_EQ(event["data"][0]["type"], 256);
  const json content = repairContent(event["data"][0]["content"].get<std::string>());
  ASSERT_TRUE(content.is_object()) << event["data"][0]["content"];
  EXPECT_EQ(content["action"], "createDemoSessionSuccess");
  EXPECT_EQ(content["demoId"], std::to_string(castId));
  EXPECT_EQ(content["desktopInfo"], "{streamID:'c3RyZWFt'}");
  EXPECT_EQ(content["listenId"], "8801");
  EXPECT_TRUE(content["demoCreated"].is_number()) << "milliseconds, the client converts them";

  // Results of the listen request, as the controller reacts to them.
  json again = demoCall(alice_token_, alice_, demo);
  // Connecting the same cast to the screen it already occupies gives 40007; another account's cast
  // meeting the occupied screen gets 40008 just below.
  EXPECT_EQ(again["resultCode"], 40007);
  json other = create(bob_token_, bob_, "b3RoZXI=")["demo"];
  other["action"] = "connectDemoListen";
  other["listenId"] = "8801";
  EXPECT_EQ(demoCall(bob_token_, bob_, other)["resultCode"], 40008);
  // Unlike connectDemoListen, this action takes the screen over from the cast that holds it.
  other["action"] = "occupyDemoSession";
  EXPECT_EQ(demoCall(bob_token_, bob_, other)["resultCode"], 60);
  EXPECT_NE(service_->castOnScreen("8801"), castId);
  // A number that was never registered as a screen.
  other["listenId"] = "0000";
  EXPECT_EQ(demoCall(bob_token_, bob_, other)["resultCode"], 40003);

  // Alice's cast lost the screen: its channel hears the session close.
  const json closedEvent = push(poll);
  // No poll was open when Bob took the screen, so this also shows that the event is kept for the
  // session until the next poll.
  ASSERT_EQ(closedEvent["data"].size(), 1u) << closedEvent.dump();
  EXPECT_EQ(repairContent(closedEvent["data"][0]["content"].get<std::string>())["action"],
            "closeDemoSessionSuccess");

  // Only the owner closes a cast; a closed cast stays closed.
  demo["action"] = "closeDemo";
  // The order matters: Bob's attempt must leave the cast open for Alice's close to succeed, and
  // only then does a second close give 40001.
  EXPECT_EQ(demoCall(bob_token_, bob_, demo)["resultCode"], 40000);
  EXPECT_EQ(demoCall(alice_token_, alice_, demo)["resultCode"], 60);
  EXPECT_EQ(demoCall(alice_token_, alice_, demo)["resultCode"], 40001);
  // A garbled request and a cast on someone else's behalf are refused.
  EXPECT_EQ(client()
                .legacy(14000, alice_, alice_token_, std::nullopt, {{"demo", "{"}})
                .json()["resultCode"],
            20013);
  // Alice's token with Bob's space is refused at the command level, by the "e" header. Below, the
  // space is her own and only "demoOwner" names Bob, so the refusal comes as a result code in the
  // body.
  EXPECT_EQ(client()
                .legacy(14000, bob_, alice_token_, std::nullopt,
                        {{"demo", json{{"action", "createDemo"}}.dump()}})
                .header("e"),
            "1");
  EXPECT_EQ(demoCall(alice_token_, alice_, {{"action", "createDemo"}, {"demoOwner", bob_}})
                .value("resultCode", 0),
            20013);
}

// Follows one shared stream from invitation to a connected viewer, then checks who may ask for its
// status.
TEST_F(CastCallsTest, DesktopShareInvitationAndStatus) {
  auto invite = [&](const httplib::Params& f) {
    return client().openAPI("/share/InviteDemo.do", f, alice_token_);
  };
  EXPECT_EQ(invite({{"streamId", "s1"}, {"hid", std::to_string(bob_)}}).error(), 0);
  // Invited accounts are joined with "|"; one unknown identifier among them is enough for an
  // error.
  EXPECT_EQ(invite({{"streamId", "s2"}, {"hid", std::to_string(bob_) + "|999999"}}).error(), 20119);
  EXPECT_EQ(invite({{"streamId", "s3"}}).error(), 20012);

  auto detail = [&](const std::string& token, const std::string& stream) {
    return client().openAPI("/share/demoDetail.do", {{"streamId", stream}}, token);
  };
  WireReply r = detail(alice_token_, "s1");
  ASSERT_EQ(r.error(), 0) << r.body;
  EXPECT_EQ(r.json()["status"], 0);
  EXPECT_EQ(r.json()["startTime"].get<std::string>().size(), 19u);  // yyyy-MM-dd HH:mm:ss
  // Plays the part of the invited viewer, which moves the status from 0 to 1.
  ASSERT_TRUE(service_->connectShareViewer("s1"));
  EXPECT_EQ(detail(alice_token_, "s1").json()["status"], 1);
  // Another account's stream is not found.
  EXPECT_EQ(detail(bob_token_, "s1").error(), 20111);
  // The same request without a token fails with a different code, 20007.
  EXPECT_EQ(client().openAPI("/share/demoDetail.do", {{"streamId", "s1"}}).error(), 20007);
}

}  // namespace
}  // namespace movari::local
