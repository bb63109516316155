// The OpenAPI reply check and the OAuth calls against the local service.
#include <gtest/gtest.h>

#include "foundation/dispatch/Clock.h"
#include "sdk/tests/ServiceFixture.h"

namespace vx::testing {
namespace {

using movari::local::Fault;

// Covers the token-bearing form requests and the grants that obtain those tokens. signIn() or
// loginWithName() gives client_ a token pair, which later calls send and refreshAccessToken()
// replaces. Faults keyed by path stand in for odd replies, and the tests then compare result code,
// held tokens and callback counts with copies taken beforehand. fieldOrder() works on the raw body
// because the parsed form is looked up by name and does not show the order sent.
class OpenAPIAndOAuthTest : public ServiceFixture {
 protected:
  // Field names of a URL-encoded body, in order.
  static std::vector<std::string> fieldOrder(const std::string& body) {
    std::vector<std::string> names;
    // For "a=1&b=2" the first pass finds '&' at 3, stores "a" and moves start to 4; the second
    // finds none, stores "b" and stops. An empty body gives an empty list.
    size_t start = 0;
    while (start < body.size()) {
      size_t amp = body.find('&', start);
      std::string pair =
          body.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
      // A pair without '=' is stored whole, because find() then gives npos and substr() takes
      // everything.
      names.push_back(pair.substr(0, pair.find('=')));
      if (amp == std::string::npos) break;
      // After a trailing '&' start equals the body size, so the loop ends without adding an empty
      // name.
      start = amp + 1;
    }
    return names;
  }
};

TEST_F(OpenAPIAndOAuthTest, ReplyCheckTable) {
  signIn();
  struct Case {
    // An error number in a JSON body wins over the status: 503 with 20008 gives 20008. Without one
    // the status decides, 503 as unavailable and 404 or 500 as unknown. A 200 whose body is no
    // JSON object, such as "[1,2]", also counts as unavailable.
    int status;
    std::string body;
    QVResult expected;
  } cases[] = {
      {503, R"({"error":20008})", 20008},
      {503, "<html>busy</html>", kQVServerUnavailable},
      {404, "<html>no</html>", kQVServerUnknownError},
      {404, R"({"error":20111})", 20111},
      {500, "", kQVServerUnknownError},
      {200, R"({"error":20014,"plugin":[]})", 20014},
      {200, "not json", kQVServerUnavailable},
      {200, "[1,2]", kQVServerUnavailable},
  };
  std::vector<std::string> lines;
  client_->setErrorCallbackBlock([&](const std::string& l) { lines.push_back(l); });
  for (const auto& c : cases) {
    service_->clearFaults();
    Fault f;
    f.path = "/api/user/info";
    f.status = c.status;
    f.body = c.body;
    service_->addFault(f);
    // One dummy entry, so a cleared list would show as size 0.
    std::vector<QVPlugin> plugins(1);
    EXPECT_EQ(client_->getPluginInfo(plugins), c.expected) << c.status << " " << c.body;
    EXPECT_EQ(plugins.size(), 1u) << "a failed reply leaves the caller's list";
  }
  // Only replies with a status other than 200 are reported, with the address.
  ASSERT_EQ(lines.size(), 5u);
  // Five of the eight rows have a status other than 200, and the first of them is the first row of
  // the table.
  EXPECT_EQ(lines[0], "*** OpenAPI异常，URL = " + service_->baseURL() +
                          "/api/user/info, HttpCode = 503, errorCode = 20008");
  // The request carried the access token, so this makes sure the reported lines never quote it.
  for (const auto& l : lines) EXPECT_EQ(l.find(client_->accessToken().value()), std::string::npos);
}

TEST_F(OpenAPIAndOAuthTest, AcceptedReplyIsHandedOut) {
  signIn();
  Fault f;
  f.path = "/api/user/info";
  // Two values arrive in another form than they are stored: spaceId is a string holding digits,
  // and features is a string that itself holds JSON text.
  f.body = R"({"error":0,"plugin":[{"pluginName":"DISK_DRIVE","spaceId":"77","pluginType":2,)"
           R"("status":1,"features":"{\"password\":\"x\"}"}]})";
  service_->addFault(f);
  std::vector<QVPlugin> plugins;
  ASSERT_EQ(client_->getPluginInfo(plugins), kQVSuccess);
  ASSERT_EQ(plugins.size(), 1u);
  EXPECT_EQ(plugins[0].pluginName, "DISK_DRIVE");
  EXPECT_EQ(plugins[0].spaceId, 77);
  EXPECT_EQ(plugins[0].status, 1);
  // The inner text was parsed into an object; the backslashes in the reply belong to the string
  // around it.
  EXPECT_EQ(plugins[0].feature, nlohmann::json({{"password", "x"}}));
  auto r = lastRequest();
  EXPECT_EQ(r.form["access_token"], service_->redacted(client_->accessToken().value()));
  EXPECT_FALSE(r.hasHeader("t"));  // no envelope headers in this style
}

TEST_F(OpenAPIAndOAuthTest, NormalRequestWithoutTokenIsRefusedUnsent) {
  std::vector<QVPlugin> plugins;
  // No signIn() here, so the client has no token. The call is refused locally, which the empty
  // request record at the end confirms.
  EXPECT_EQ(client_->getPluginInfo(plugins), kQVLoginRequired);
  std::string code = "old";
  EXPECT_EQ(client_->getAuthCode(code), kQVLoginRequired);
  // The output string is left as the caller had it when the call is refused.
  EXPECT_EQ(code, "old");
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(OpenAPIAndOAuthTest, PasswordGrantFieldsInOrderAndScopeRule) {
  service_->addAccount("alice", "pw-alice");
  ASSERT_EQ(client_->loginWithName("alice", "pw-alice", "ALL", std::nullopt), kQVSuccess);
  auto r = lastRequest();
  EXPECT_EQ(r.path, "/oauth/access_token");
  // The order is compared on the raw body. The scope was nullopt, so there is no scope field.
  EXPECT_EQ(fieldOrder(r.body), (std::vector<std::string>{"client_id", "client_secret", "site",
                                                          "grant_type", "username", "password"}));
  EXPECT_EQ(r.form["client_id"], kTestClientID);
  EXPECT_EQ(r.form["grant_type"], "password");
  EXPECT_EQ(r.form["site"], "ALL");
  EXPECT_TRUE(client_->accessToken());
  EXPECT_TRUE(client_->refreshToken());

  // An empty string is not the same as nullopt: the field is sent, last and with an empty value.
  ASSERT_EQ(client_->loginWithName("alice", "pw-alice", "ALL", std::string()), kQVSuccess);
  r = lastRequest();
  EXPECT_EQ(fieldOrder(r.body).back(), "scope");
  EXPECT_EQ(r.form["scope"], "");
}

TEST_F(OpenAPIAndOAuthTest, WrongPasswordKeepsTokensAndSecretsStayOutOfTheLog) {
  signIn("alice", "pw-alice");
  // Copies are taken now because the refresh below replaces the pair, and the old values must be
  // searched for in the log as well.
  const auto access = client_->accessToken();
  const auto refresh = client_->refreshToken();
  EXPECT_EQ(client_->loginWithName("alice", "wrong-pw", "ALL", std::nullopt), kQVInvalidGrant);
  EXPECT_EQ(client_->accessToken(), access);
  EXPECT_EQ(client_->refreshToken(), refresh);
  // A successful refresh after the failed login shows that the held refresh token still works, and
  // it adds new secrets to look for.
  ASSERT_EQ(client_->refreshAccessToken(), kQVSuccess);
  for (const std::string& secret :
       {*access, *refresh, *client_->accessToken(), *client_->refreshToken(),
        std::string("pw-alice"), std::string("wrong-pw"), std::string(kTestClientSecret),
        std::string(kTestClientID)}) {
    EXPECT_FALSE(sink_->contains(secret)) << "a log line holds a secret";
  }
}

// An accepted grant reply without both tokens is no sign-in: like the
// refresh, the password grant gives -90, keeps the tokens it held and tells
// no one of new ones.
TEST_F(OpenAPIAndOAuthTest, PasswordGrantWithoutATokenKeepsTheHeldPair) {
  signIn("alice", "pw-alice");
  const auto access = client_->accessToken();
  const auto refresh = client_->refreshToken();
  const auto expiry = client_->expirationDate();
  // Guards the comparisons below, which would also pass if both sides were empty optionals.
  ASSERT_TRUE(access && refresh);
  int updates = 0;
  client_->setTokenUpdatedCallbackBlock([&](const std::string&, const std::string&) { ++updates; });
  // The bodies cover both tokens missing, one missing in turn, an access token that is empty, and
  // one that is a number instead of a string.
  for (const char* body : {R"({"expires_in":3600})", R"({"access_token":"a2","expires_in":3600})",
                           R"({"refresh_token":"r2","expires_in":3600})",
                           R"({"access_token":"","refresh_token":"r2","expires_in":3600})",
                           R"({"access_token":7,"refresh_token":"r2"})"}) {
    SCOPED_TRACE(body);
    // Both login forms are tried with each body. The device form matters most for the update
    // count, since it is the one that notifies on success.
    for (bool device : {false, true}) {
      // Removes the fault of the previous pass, so the reply always comes from the body named in
      // the trace.
      service_->clearFaults();
      Fault f;
      f.path = "/oauth/access_token";
      f.body = body;
      service_->addFault(f);
      const QVResult code = device
                                ? client_->loginWithName("alice", "pw-alice", "ALL", std::nullopt,
                                                         "pc", "sn", "v", "m")
                                : client_->loginWithName("alice", "pw-alice", "ALL", std::nullopt);
      EXPECT_EQ(code, kQVNetworkFailure);
      EXPECT_EQ(client_->accessToken(), access);
      EXPECT_EQ(client_->refreshToken(), refresh);
      // Most of these bodies do carry expires_in, and still the expiry does not move: the reply is
      // refused as a whole.
      EXPECT_EQ(client_->expirationDate(), expiry);
    }
  }
  EXPECT_EQ(updates, 0);
}

TEST_F(OpenAPIAndOAuthTest, ExpiryIsGrantTimePlusExpiresIn) {
  // Declared before the client, so it is destroyed after it. The test never moves this clock, so
  // the time at the grant equals the time read in the check.
  ManualClock clock;
  ServiceConfig config = configFor(service_->caCertPath());
  MovariAPIClient client(config, &mainQueue_, clock);
  service_->addAccount("bob", "pw");
  Fault f;
  f.path = "/oauth/access_token";
  // A fixed reply makes the result predictable: 3600 seconds is the one hour added below.
  f.body = R"({"access_token":"a1","refresh_token":"r1","expires_in":3600})";
  service_->addFault(f);
  ASSERT_EQ(client.loginWithName("bob", "pw", "ALL", std::nullopt), kQVSuccess);
  EXPECT_EQ(client.expirationDate(), clock.wallNow() + std::chrono::hours(1));
  EXPECT_EQ(client.accessToken(), "a1");
}

TEST_F(OpenAPIAndOAuthTest, RefreshStoresPairAndNotifiesOnlyOnSuccess) {
  signIn();
  std::vector<std::pair<std::string, std::string>> updates;
  client_->setTokenUpdatedCallbackBlock(
      [&](const std::string& a, const std::string& r) { updates.emplace_back(a, r); });
  // Taken before the refresh, because the request must carry the old token while client_ holds the
  // new one afterwards.
  const auto oldRefresh = client_->refreshToken();
  ASSERT_EQ(client_->refreshAccessToken(), kQVSuccess);
  auto r = lastRequest();
  // Unlike the password grant, the refresh sends no site and no user name.
  EXPECT_EQ(fieldOrder(r.body), (std::vector<std::string>{"client_id", "client_secret",
                                                          "grant_type", "refresh_token"}));
  EXPECT_EQ(r.form["refresh_token"], service_->redacted(oldRefresh.value()));
  ASSERT_EQ(updates.size(), 1u);
  // The callback gets the access token first and the refresh token second, and both match what the
  // client now holds.
  EXPECT_EQ(updates[0].first, client_->accessToken().value());
  EXPECT_EQ(updates[0].second, client_->refreshToken().value());

  // A reply with an empty refresh token is refused and keeps the pair.
  const auto access = client_->accessToken();
  const auto refresh = client_->refreshToken();
  Fault f;
  f.path = "/oauth/access_token";
  f.body = R"({"access_token":"new","refresh_token":"","expires_in":10})";
  // One use is essential: the expired-token step further down needs the service's own answer, not
  // this body again.
  f.times = 1;
  service_->addFault(f);
  EXPECT_EQ(client_->refreshAccessToken(), kQVNetworkFailure);
  EXPECT_EQ(client_->accessToken(), access);
  EXPECT_EQ(client_->refreshToken(), refresh);
  // Still the one entry from the successful refresh, so the refused reply caused no notification.
  EXPECT_EQ(updates.size(), 1u);

  // An expired refresh token is the service's code, unchanged.
  service_->expireRefreshTokens(service_->accountID("alice"));
  EXPECT_EQ(client_->refreshAccessToken(), kQVExpiredRefreshToken);
  // The expired refresh token does not sign the client out; the access token stays.
  EXPECT_EQ(client_->accessToken(), access);
}

TEST_F(OpenAPIAndOAuthTest, PlainLoginNeverNotifiesDeviceLoginDoes) {
  service_->addAccount("dev", "pw");
  int updates = 0;
  client_->setTokenUpdatedCallbackBlock([&](const std::string&, const std::string&) { ++updates; });
  ASSERT_EQ(client_->loginWithName("dev", "pw", "ALL", std::nullopt), kQVSuccess);
  EXPECT_EQ(updates, 0);
  // The four extra arguments choose the device login. They hold Chinese text, a space and a quote,
  // which is what puts the escaping of header values to the test.
  ASSERT_EQ(client_->loginWithName("dev", "pw", "ALL", std::nullopt, "我的 Mac", "SN 1", "12.1",
                                   "Book\"Pro"),
            kQVSuccess);
  // The count was 0 after the plain login, so this one notification belongs to the device login.
  EXPECT_EQ(updates, 1);
  // The headers travel percent-escaped; the service reads them back decoded.
  auto r = lastRequest();
  EXPECT_EQ(r.header("cn"), "我的 Mac");
  EXPECT_EQ(r.header("disksn"), "SN 1");
  EXPECT_EQ(r.header("sysv"), "12.1");
  EXPECT_EQ(r.header("sysm"), "Book\"Pro");
}

TEST_F(OpenAPIAndOAuthTest, AuthCodeReplacesCallerText) {
  signIn();
  // Starts with text so that the check for "previous" catches a code appended to the old content.
  std::string code = "previous content";
  ASSERT_EQ(client_->getAuthCode(code), kQVSuccess);
  EXPECT_FALSE(code.empty());
  EXPECT_EQ(code.find("previous"), std::string::npos);
  auto r = lastRequest();
  EXPECT_EQ(r.path, "/oauth/get_code_by_access_token");
  EXPECT_EQ(r.form["access_token"], service_->redacted(client_->accessToken().value()));
}

TEST_F(OpenAPIAndOAuthTest, RefreshWithUserIDStoresThenRefreshes) {
  signIn();
  const auto refresh = client_->refreshToken();
  // A second client with no sign-in of its own; it gets its refresh token from alice's client.
  MovariAPIClient other(configFor(service_->caCertPath()), &mainQueue_);
  ASSERT_EQ(other.refreshWithUserID(42, std::string("stale"), refresh), kQVSuccess);
  // 42 is not the id of the account behind the token, and the client keeps it all the same: the id
  // passed in is stored as given.
  EXPECT_EQ(other.userID(), 42);
  EXPECT_NE(other.accessToken(), std::optional<std::string>("stale"));
}

}  // namespace
}  // namespace vx::testing
