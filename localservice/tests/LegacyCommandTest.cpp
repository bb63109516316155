// Legacy commands and the account OpenAPI calls, round trip over HTTP.
#include <gtest/gtest.h>

#include "localservice/LocalService.h"
#include "localservice/tests/TestClient.h"

namespace movari::local {
namespace {

using nlohmann::json;
using testing::TestClient;

// Sends legacy commands and account OpenAPI calls to a real service and checks both directions:
// the reply, and the request as the service recorded it. SetUp() starts a fresh service for each
// test, without HTTPS, adds two accounts and signs alice in, so state changed by one test does not
// reach the next. Bob is there to own a space that alice's token must not open. Legacy failures
// show up in an "e" header, while OpenAPI failures are read as codes through error().
class LegacyCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceOptions o;
    o.enableHttps = false;
    o.latestVersion = "2.1";
    o.downloadURL = "http://127.0.0.1/update";
    service_ = std::make_unique<LocalService>(o);
    ASSERT_TRUE(service_->start()) << service_->lastError();
    alice_ = service_->addAccount("alice", "pw",
                                  {.displayName = "爱丽丝", .maxQuota = 20, .currentQuota = 10});
    bob_ = service_->addAccount("bob", "pw");
    token_ = client().signIn("alice", "pw").access;
    // A fatal failure in SetUp() keeps the test body from running, so the tests can rely on a
    // token being there.
    ASSERT_FALSE(token_.empty());
  }
  // Builds a new client on each call, bound to the service of the current test.
  TestClient client() const { return TestClient(*service_); }

  std::unique_ptr<LocalService> service_;
  int64_t alice_ = 0;
  int64_t bob_ = 0;
  std::string token_;
};

TEST_F(LegacyCommandTest, SummaryCarriesTheAccountAsJSONText) {
  const auto reply = client().legacy(1600, 0, token_);
  ASSERT_EQ(reply.status, 200);
  EXPECT_FALSE(reply.hasHeader("e"));
  EXPECT_EQ(reply.header("t"), "1600");
  // The field "msg" is a string that itself contains JSON, so it has to be taken out as text and
  // parsed a second time. Indexing into it directly would fail.
  const json msg = json::parse(reply.json()["msg"].get<std::string>());
  EXPECT_EQ(msg["id"], alice_);
  EXPECT_EQ(msg["features"], "爱丽丝");
  EXPECT_EQ(msg["currentQuota"], 10);
  EXPECT_EQ(msg["maxQuota"], 20);

  // What arrived is on record, envelope included.
  const auto sent = service_->requests().back();
  EXPECT_EQ(sent.path, "/clouddrive");
  EXPECT_EQ(sent.command(), "1600");
  // The record keeps the token in redacted form, so the expected value goes through the same
  // redaction; comparing with the raw token would not match.
  EXPECT_EQ(sent.header("accessToken"), service_->redacted(token_));
  EXPECT_EQ(sent.header("ct"), "4");
  // The command was sent with target 0, which stands for no target, so no such header may appear.
  EXPECT_FALSE(sent.hasHeader("tuid"));
  EXPECT_EQ(sent.status, 200);
}

TEST_F(LegacyCommandTest, EnvelopeFailuresAreErrorHeaders) {
  struct Case {
    const char* what;
    int command;
    int64_t tuid;
    std::string token;
    const char* e;
  };
  // Two codes are told apart: "-200" when the token is missing or unknown, and "1" when the token
  // is good but the command or the target is not. The last case uses alice's token on bob's space.
  const std::vector<Case> cases = {
      {"no token", 1600, 0, "", "-200"},
      {"unknown token", 1600, 0, "feedface", "-200"},
      {"unknown command", 4242, 0, token_, "1"},
      {"another account's space", 1800, bob_, token_, "1"},
  };
  for (const auto& c : cases) {
    const auto reply = client().legacy(c.command, c.tuid, c.token);
    // A failed command still answers 200 with an empty body; only the header tells it from a
    // success.
    EXPECT_EQ(reply.status, 200) << c.what;
    EXPECT_EQ(reply.header("e"), c.e) << c.what;
    EXPECT_TRUE(reply.body.empty()) << c.what;
  }
  // No command number at all.
  const auto bare = client().post("/clouddrive", {{"c", "{}"}});
  EXPECT_EQ(bare.header("e"), "1");
}

TEST_F(LegacyCommandTest, QuotaForAllSpacesOrOnlyTheTarget) {
  // The arguments are the used amount and then the limit, as the checks below show. They replace
  // the 10 and 20 given in SetUp().
  service_->setQuota(alice_, 300, 1000);
  const auto all = client().legacy(1800, alice_, token_);
  ASSERT_FALSE(all.hasHeader("e"));
  const json capacity = all.json()["capacity"];
  // Only alice's own space is listed, although bob's account exists on the same service.
  ASSERT_EQ(capacity.size(), 1u);
  EXPECT_EQ(capacity[0]["type"], 1);
  EXPECT_EQ(capacity[0]["id"], alice_);
  EXPECT_EQ(capacity[0]["currentQuota"], 300);
  EXPECT_EQ(capacity[0]["maxQuota"], 1000);
  EXPECT_EQ(capacity[0]["recyleQuota"], 0);
  EXPECT_EQ(capacity[0]["name"], "爱丽丝");

  // "specify" is the last argument and so travels as a header, not as a form field. With one space
  // the count is 1 either way.
  const auto only = client().legacy(1800, alice_, token_, std::nullopt, {}, {{"specify", "true"}});
  EXPECT_EQ(only.json()["capacity"].size(), 1u);
}

TEST_F(LegacyCommandTest, TokenValidationAnswersTheAccountInAHeader) {
  // The token to validate is a form field, separate from the one in the envelope header.
  const auto ok = client().legacy(5, 0, token_, std::nullopt, {{"accessToken", token_}});
  EXPECT_FALSE(ok.hasHeader("e"));
  EXPECT_EQ(ok.header("tuid"), std::to_string(alice_));
  // A bad token in the form field gives "1", not the "-200" that a bad envelope token gives in the
  // other commands.
  const auto bad = client().legacy(5, 0, "", std::nullopt, {{"accessToken", "0badc0de"}});
  EXPECT_EQ(bad.header("e"), "1");
  EXPECT_FALSE(bad.hasHeader("tuid"));
}

TEST_F(LegacyCommandTest, VersionChecksAnswerSignedOut) {
  const auto byName = client().legacy(7, 0, "", json{{"platformName", "linux"}});
  ASSERT_FALSE(byName.hasHeader("e"));
  EXPECT_EQ(byName.json()["files"][0]["vs"], "2.1");
  EXPECT_EQ(byName.json()["files"][0]["suc"], true);

  // By default the version the client runs is the newest: no update is
  // announced that does not exist. The switch announces the newer one.
  for (const bool announce : {false, true}) {
    ServiceOptions o;
    o.enableHttps = false;
    o.latestVersion = "2.1";
    o.downloadURL = "http://127.0.0.1/update";
    o.announceNewerVersion = announce;
    LocalService service(o);
    ASSERT_TRUE(service.start()) << service.lastError();
    const auto byNumber =
        TestClient(service).legacy(8400, 0, "", std::nullopt, {}, {{"ct", "3"}, {"vs", "1.0"}});
    ASSERT_FALSE(byNumber.hasHeader("e"));
    const json c = byNumber.json()["message"]["client"];
    EXPECT_EQ(c["serverVersion"], announce ? "2.1" : "1.0");
    EXPECT_EQ(c["isForceUpdate"], false);
    EXPECT_EQ(c["downloadUrl"], "http://127.0.0.1/update");
    // The caller's "ct" of 3 must win over the 4 that the client otherwise sends.
    EXPECT_EQ(service.requests().back().header("ct"), "3");
  }
}

TEST_F(LegacyCommandTest, UsageMarkNeedsSignInAndANumber) {
  // The sign-in and the number fail differently: without a token the code is "-200", while a
  // missing "co" or one that is not a number, such as "x1", gives "1".
  EXPECT_FALSE(client().legacy(9200, 0, token_, std::nullopt, {{"co", "100"}}).hasHeader("e"));
  EXPECT_EQ(client().legacy(9200, 0, "", std::nullopt, {{"co", "100"}}).header("e"), "-200");
  EXPECT_EQ(client().legacy(9200, 0, token_).header("e"), "1");
  EXPECT_EQ(client().legacy(9200, 0, token_, std::nullopt, {{"co", "x1"}}).header("e"), "1");
}

TEST_F(LegacyCommandTest, FeedbackUploadKeepsPartsInOrder) {
  // The length is given because the data contains a zero byte, at which a plain C string would
  // end. It is 6 bytes up to ff and 7 for " zipped", 13 in total.
  const std::string bytes("PK\x03\x04\x00\xff zipped", 13);
  httplib::MultipartFormDataItems items = {
      {"fbType", "1", "", ""},
      {"des", "日志", "", ""},
      {"vs", "2.1 (7)", "", ""},
      {"file", bytes, "logs%20%E6%97%A5%E5%BF%97.zip", "application/octet-stream"},
  };
  // No access token is set, so this also shows that feedback is accepted from a client that is not
  // signed in.
  httplib::Headers h = {{"t", "9800"}, {"ct", "4"}};
  auto res = client().client()->Post("/clouddrive", h, items);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->has_header("e"));

  const auto sent = service_->requests().back();
  ASSERT_EQ(sent.parts.size(), 4u);
  EXPECT_EQ(sent.parts[0].name, "fbType");
  EXPECT_EQ(sent.parts[2].name, "vs");
  // The file name is recorded just as it was sent, with its percent escapes still in place.
  EXPECT_EQ(sent.parts[3].fileName, "logs%20%E6%97%A5%E5%BF%97.zip");
  EXPECT_EQ(sent.parts[3].content, bytes);
  EXPECT_EQ(sent.form.at("des"), "日志");

  // Without the file part the upload is refused.
  items.pop_back();
  auto missing = client().client()->Post("/clouddrive", h, items);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->get_header_value("e"), "1");
}

TEST_F(LegacyCommandTest, NetworkDriveSwitchAndPassword) {
  auto& c = *this;
  // Before the drive has been set up there is no password to return, and that has its own code.
  EXPECT_EQ(c.client().openAPI("/api/user/getPluginInfo", {{"dataType", "2"}}, token_).error(),
            20111);
  const auto info0 = c.client().openAPI("/api/user/info", {}, token_);
  EXPECT_EQ(info0.json()["plugin"], json::array());

  const auto set = c.client().openAPI(
      "/api/user/plugin",
      {{"open", "1"}, {"pluginType", "2"}, {"feature", R"({"password":"smb-密码"})"}}, token_);
  ASSERT_EQ(set.error(), 0);
  const json plugins = c.client().openAPI("/api/user/info", {}, token_).json()["plugin"];
  ASSERT_EQ(plugins.size(), 1u);
  EXPECT_EQ(plugins[0]["pluginName"], "DISK_DRIVE");
  EXPECT_EQ(plugins[0]["spaceId"], alice_);
  EXPECT_EQ(plugins[0]["pluginType"], 2);
  EXPECT_EQ(plugins[0]["status"], 1);
  // Like "msg" in the summary, the settings are JSON text inside a string and need a second parse.
  EXPECT_EQ(json::parse(plugins[0]["features"].get<std::string>())["password"], "smb-密码");

  // The password travels reversed Base64 of its UTF-8 bytes.
  const auto pw = c.client().openAPI("/api/user/getPluginInfo", {{"dataType", "2"}}, token_);
  ASSERT_EQ(pw.error(), 0);
  std::string value = pw.json()["value"];
  // Reversing the value gives ordinary Base64. The reply therefore holds "==QggeuhvWeLi12c", with
  // the padding in front, for the ten UTF-8 bytes of the password.
  EXPECT_EQ(std::string(value.rbegin(), value.rend()), "c21iLeWvhueggQ==");

  // Switching off without settings keeps the password.
  ASSERT_EQ(
      c.client().openAPI("/api/user/plugin", {{"open", "0"}, {"pluginType", "2"}}, token_).error(),
      0);
  EXPECT_EQ(c.client().openAPI("/api/user/info", {}, token_).json()["plugin"][0]["status"], 0);
  EXPECT_EQ(c.client().openAPI("/api/user/getPluginInfo", {{"dataType", "2"}}, token_).error(), 0);

  // Bad requests.
  EXPECT_EQ(c.client().openAPI("/api/user/plugin", {{"open", "1"}}, token_).error(), 20012);
  // A missing field and a field with an unusable value have different codes, 20012 and 20013.
  EXPECT_EQ(c.client()
                .openAPI("/api/user/plugin", {{"open", "yes"}, {"pluginType", "2"}}, token_)
                .error(),
            20013);
  EXPECT_EQ(c.client().openAPI("/api/user/nothing", {}, token_).status, 404);
  EXPECT_EQ(c.client().openAPI("/api/user/nothing", {}, token_).error(), 10002);
}

TEST_F(LegacyCommandTest, RepliesAreGzippedWhenAccepted) {
  auto http = client().client();
  // Without this the client would unpack the body itself and gunzip() below would get plain JSON.
  http->set_decompress(false);
  httplib::Headers h = {
      {"t", "1600"}, {"ct", "4"}, {"accessToken", token_}, {"Accept-Encoding", "gzip"}};
  auto res = http->Post("/clouddrive", h, httplib::Params{});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Encoding"), "gzip");
  // With exceptions turned off a bad body parses to a discarded value, so the check below fails
  // normally and the test does not end in a throw.
  const json body = json::parse(testing::gunzip(res->body), nullptr, false);
  EXPECT_TRUE(body.contains("msg"));

  h.erase("Accept-Encoding");
  auto plain = http->Post("/clouddrive", h, httplib::Params{});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  EXPECT_TRUE(json::parse(plain->body, nullptr, false).contains("msg"));
}

}  // namespace
}  // namespace movari::local
