// OAuth grants, refresh rotation, expiry and revocation over real HTTP.
#include <gtest/gtest.h>

#include "localservice/LocalService.h"
#include "localservice/tests/TestClient.h"

namespace movari::local {
namespace {

using testing::TestClient;
using testing::Tokens;

// Follows tokens through their life: issued for a password, exchanged for a new pair, expired and
// revoked. The fixture sets lifetimes of 3600 seconds for access tokens and 7200 for refresh
// tokens, and tests move the service's clock forward and do not wait. apiCode() and legacyError()
// try one token on both kinds of endpoint, since each reports a refusal in its own way. Tests that
// need other options start a service of their own beside the fixture's.
class OAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceOptions o;
    o.enableHttps = false;
    o.accessTokenLifetime = 3600;
    o.refreshTokenLifetime = 7200;
    service_ = std::make_unique<LocalService>(o);
    ASSERT_TRUE(service_->start()) << service_->lastError();
    alice_ = service_->addAccount("alice", "pw-alice", {.displayName = "Alice A"});
    ASSERT_NE(alice_, 0);
  }

  // Code of an OpenAPI call and of a legacy call made with the access token.
  int apiCode(const std::string& access) const {
    return client().openAPI("/api/user/info", {}, access).error();
  }
  // Returns the legacy error as text, because that protocol carries it in a header. The call
  // targets alice's own space, so a refusal comes from the token and not from the target.
  std::string legacyError(const std::string& access) const {
    return client().legacy(1600, alice_, access).header("e");
  }
  TestClient client() const { return TestClient(*service_); }

  std::unique_ptr<LocalService> service_;
  int64_t alice_ = 0;
};

TEST_F(OAuthTest, PasswordGrantGivesTokensThatBothStylesAccept) {
  const auto reply = client().passwordGrant("alice", "pw-alice");
  ASSERT_EQ(reply.status, 200);
  const auto j = reply.json();
  EXPECT_EQ(j["error"], 0);
  // The reported lifetime has to be the one configured in SetUp().
  EXPECT_EQ(j["expires_in"], 3600);
  const Tokens t = TestClient::tokensOf(reply);
  ASSERT_FALSE(t.access.empty());
  ASSERT_FALSE(t.refresh.empty());
  EXPECT_NE(t.access, t.refresh);

  EXPECT_EQ(apiCode(t.access), 0);
  const auto summary = client().legacy(1600, 0, t.access);
  EXPECT_EQ(summary.status, 200);
  EXPECT_FALSE(summary.hasHeader("e"));
}

TEST_F(OAuthTest, GrantFailuresCarryTheServiceCodes) {
  // The form fields are written out in full so that single fields can be left out or emptied,
  // which the grant helpers are not used for here.
  struct Case {
    const char* what;
    httplib::Params fields;
    int code;
  };
  // A wrong password and an unknown account share 20014, so the reply does not reveal which names
  // exist. A missing field gives 20012, while client fields that are present but empty give 20011.
  const std::vector<Case> cases = {
      {"wrong password",
       {{"client_id", "c"},
        {"client_secret", "s"},
        {"grant_type", "password"},
        {"username", "alice"},
        {"password", "nope"}},
       20014},
      {"unknown account",
       {{"client_id", "c"},
        {"client_secret", "s"},
        {"grant_type", "password"},
        {"username", "bob"},
        {"password", "pw-alice"}},
       20014},
      {"no password field",
       {{"client_id", "c"},
        {"client_secret", "s"},
        {"grant_type", "password"},
        {"username", "alice"}},
       20012},
      {"no client",
       {{"grant_type", "password"}, {"username", "alice"}, {"password", "pw-alice"}},
       20012},
      {"empty client",
       {{"client_id", ""},
        {"client_secret", ""},
        {"grant_type", "password"},
        {"username", "alice"},
        {"password", "pw-alice"}},
       20011},
      {"other grant type",
       {{"client_id", "c"}, {"client_secret", "s"}, {"grant_type", "authorization_code"}},
       20010},
      {"unknown refresh token",
       {{"client_id", "c"},
        {"client_secret", "s"},
        {"grant_type", "refresh_token"},
        {"refresh_token", "0123abcd"}},
       20014},
  };
  for (const auto& c : cases) {
    const auto reply = client().post("/oauth/access_token", c.fields);
    EXPECT_EQ(reply.error(), c.code) << c.what;
    // Unlike legacy commands, a failed grant must not answer with status 200.
    EXPECT_NE(reply.status, 200) << c.what;
    EXPECT_FALSE(reply.json().contains("access_token")) << c.what;
  }
}

TEST_F(OAuthTest, ConfiguredClientIsChecked) {
  // The fixture's service has no client configured and lets "c" and "s" through to the password
  // check, so this test needs a service with its own pair.
  ServiceOptions o;
  o.enableHttps = false;
  o.clientID = "k7rm2pq9xw3bt5hv8ncj";
  o.clientSecret = "p3ke8wz0rdn6qy2hu5tmc9fa1xg7vbs4";
  LocalService service(o);
  ASSERT_TRUE(service.start());
  service.addAccount("carol", "pw");
  TestClient c(service);
  // Each half is wrong once while the other is right, which proves that both are compared.
  EXPECT_EQ(c.passwordGrant("carol", "pw", o.clientID, "wrong").error(), 20011);
  EXPECT_EQ(c.passwordGrant("carol", "pw", "other", o.clientSecret).error(), 20011);
  EXPECT_EQ(c.passwordGrant("carol", "pw", o.clientID, o.clientSecret).error(), 0);
  EXPECT_EQ(service.environment().at("MOVARI_CLIENT_ID"), o.clientID);
}

TEST_F(OAuthTest, RefreshRotatesThePair) {
  const Tokens first = client().signIn("alice", "pw-alice");
  const auto reply = client().refreshGrant(first.refresh);
  ASSERT_EQ(reply.error(), 0);
  const Tokens second = TestClient::tokensOf(reply);
  EXPECT_NE(second.access, first.access);
  EXPECT_NE(second.refresh, first.refresh);
  EXPECT_EQ(apiCode(second.access), 0);
  // The used refresh token is spent; the old access token lives until it expires.
  EXPECT_EQ(client().refreshGrant(first.refresh).error(), 20014);
  EXPECT_EQ(apiCode(first.access), 0);
  // A refresh token works only for the client it was issued to.
  EXPECT_EQ(client().refreshGrant(second.refresh, "another-client").error(), 20014);
  // This must come after the attempt by the wrong client: it shows that the refused attempt did
  // not use up the token.
  EXPECT_EQ(client().refreshGrant(second.refresh).error(), 0);
}

TEST_F(OAuthTest, ExpiryFollowsTheServiceClock) {
  const Tokens t = client().signIn("alice", "pw-alice");
  // One second before the limit of 3600 the token still works; the next step of 2 seconds brings
  // the clock to 3601, just past it.
  service_->advanceTime(3599);
  EXPECT_EQ(apiCode(t.access), 0);
  service_->advanceTime(2);
  EXPECT_EQ(apiCode(t.access), 20009);
  // The legacy side does not separate expired from unknown tokens and answers "-200" for both,
  // whereas the OpenAPI has 20009 for expiry.
  EXPECT_EQ(legacyError(t.access), "-200");
  EXPECT_EQ(client().openAPI("/api/user/info", {}, t.access).status, 401);
  // The refresh token outlives the access token.
  const auto refreshed = client().refreshGrant(t.refresh);
  ASSERT_EQ(refreshed.error(), 0);
  const Tokens next = TestClient::tokensOf(refreshed);
  EXPECT_EQ(apiCode(next.access), 0);
  // The new refresh token counts its 7200 seconds from its own issue, not from the first sign-in,
  // so the clock has to move 7201 seconds from here.
  service_->advanceTime(7201);
  EXPECT_EQ(client().refreshGrant(next.refresh).error(), 20018);
}

TEST_F(OAuthTest, ExpireAndRevokeByAccount) {
  const Tokens t = client().signIn("alice", "pw-alice");
  // The return value is the number of tokens affected, one here because alice has signed in once.
  // Access and refresh tokens expire separately.
  EXPECT_EQ(service_->expireAccessTokens(alice_), 1);
  EXPECT_EQ(apiCode(t.access), 20009);
  EXPECT_EQ(service_->expireRefreshTokens(alice_), 1);
  EXPECT_EQ(client().refreshGrant(t.refresh).error(), 20018);

  const Tokens u = client().signIn("alice", "pw-alice");
  // Both pairs are revoked, the expired one included.
  EXPECT_EQ(service_->revokeTokens(alice_), 4);
  // A revoked access token looks like one that never existed, 20008, as the last check below also
  // gets. Expired tokens keep codes of their own, 20009 and 20018, and an empty token gives 20007.
  EXPECT_EQ(apiCode(u.access), 20008);
  EXPECT_EQ(legacyError(u.access), "-200");
  EXPECT_EQ(client().refreshGrant(u.refresh).error(), 20014);
  EXPECT_EQ(apiCode(""), 20007);
  EXPECT_EQ(apiCode("not-a-token"), 20008);
}

TEST_F(OAuthTest, WebCodeNeedsAToken) {
  const Tokens t = client().signIn("alice", "pw-alice");
  const auto reply = client().openAPI("/oauth/get_code_by_access_token", {}, t.access);
  ASSERT_EQ(reply.error(), 0);
  // The default "" stands in when the field is absent, so a reply without a code fails here just
  // like one with an empty code.
  EXPECT_FALSE(reply.json().value("code", "").empty());
  EXPECT_EQ(client().openAPI("/oauth/get_code_by_access_token", {}).error(), 20007);
}

}  // namespace
}  // namespace movari::local
