// The legacy command protocol against the local service: request envelope,
// HTTPS switch, and the reply check (status, "e"/"E" header table).
#include <gtest/gtest.h>

#include "sdk/tests/ServiceFixture.h"

namespace vx::testing {
namespace {

using movari::local::Fault;

// Probes how a command travels in request headers and how the reply's status and headers become a
// QVResult. Most tests use testAPIServerStatus(), command 1600, because it is synchronous and
// takes no arguments; a queued Fault shapes its reply and lastRequest() shows what was sent. Tests
// that need a token or a user id call signIn() first. The calls that take a callback finish while
// pumpUntil() runs the queue, so their results are read after it.
class LegacyProtocolTest : public ServiceFixture {};

TEST_F(LegacyProtocolTest, EnvelopeOfFreshClientHasCommandAndClientTypeOnly) {
  EXPECT_EQ(client_->testAPIServerStatus(), kQVLoginRequired);  // signed out: service says -200
  auto r = lastRequest();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.scheme, "http");
  EXPECT_EQ(r.path, "/clouddrive");
  EXPECT_EQ(r.header("t"), "1600");
  EXPECT_EQ(r.header("ct"), "4");
  EXPECT_FALSE(r.hasHeader("tuid"));  // target 0
  EXPECT_FALSE(r.hasHeader("accessToken"));
}

TEST_F(LegacyProtocolTest, SignedInRequestCarriesTokenAndTarget) {
  int64_t id = signIn();
  ASSERT_EQ(client_->testAPIServerStatus(), kQVSuccess);
  // The service records tokens in redacted form, so the client's token has to go through
  // redacted() before the two can be compared.
  EXPECT_EQ(lastRequest().header("accessToken"),
            service_->redacted(client_->accessToken().value()));

  bool done = false;
  // This call takes a target id, which is what puts tuid into the headers; the outcome of the call
  // does not matter here.
  client_->getQuotaInfo(id, true,
                        [&](QVResult, std::optional<std::vector<QuotaInfo>>) { done = true; });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  auto r = lastRequest();
  EXPECT_EQ(r.header("t"), "1800");
  EXPECT_EQ(r.header("tuid"), std::to_string(id));
}

TEST_F(LegacyProtocolTest, ReplyHeaderTable) {
  struct Case {
    std::map<std::string, std::string> headers;
    // 0 leaves the reply's status at 200, so such rows test the headers alone.
    int status;
    // The presence of "e" already means failure: even "0" gives kQVHeaderErrorOther, the same as
    // the unlisted code -7.
    QVResult expected;
  } cases[] = {
      {{}, 0, kQVSuccess},  // 200 and no header, empty body: success
      {{{"e", "0"}}, 0, kQVHeaderErrorOther},
      {{{"e", "1"}}, 0, kQVHeaderFailed},
      {{{"e", "-100"}}, 0, kQVClientOutdated},
      {{{"e", "-200"}}, 0, kQVLoginRequired},
      {{{"e", "-80"}}, 0, kQVOutOfQuota},
      {{{"e", "-120"}}, 0, kQVDataMismatch},
      {{{"e", "-130"}}, 0, kQVHeaderError130},
      {{{"e", "-500"}}, 0, kQVHeaderError500},
      {{{"e", "-600"}}, 0, kQVHeaderError600},
      {{{"e", "-7"}}, 0, kQVHeaderErrorOther},
      {{{"E", "-80"}}, 0, kQVOutOfQuota},                // upper-case header alone
      {{{"E", "-80"}, {"e", "1"}}, 0, kQVHeaderFailed},  // "e" wins over "E"
      {{{"e", "-200"}}, 500, kQVServerUnavailable},      // status decides first
      {{}, 404, kQVServerUnavailable},
  };
  for (const auto& c : cases) {
    // Drops the previous row's fault, which could otherwise answer this row's request.
    service_->clearFaults();
    Fault f;
    f.command = "1600";
    f.status = c.status;
    f.headers = c.headers;
    f.body = "";
    service_->addFault(f);
    EXPECT_EQ(client_->testAPIServerStatus(), c.expected)
        << "status " << c.status << " headers " << c.headers.size();
  }
}

TEST_F(LegacyProtocolTest, HeaderErrorGoesToErrorCallbackWithTValue) {
  std::vector<std::string> lines;
  client_->setErrorCallbackBlock([&](const std::string& l) { lines.push_back(l); });
  Fault f;
  f.command = "1600";
  // The reply carries its own "t", and that value is the one shown at the end of the reported
  // line.
  f.headers = {{"e", "-500"}, {"t", "1600"}};
  f.body = "";
  service_->addFault(f);
  EXPECT_EQ(client_->testAPIServerStatus(), kQVHeaderError500);
  // One failed reply gives exactly one line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "*** 返回包异常，e = -500，t = 1600");
}

TEST_F(LegacyProtocolTest, HttpsSwitchMovesOnlyTheCommandEndpoint) {
  signIn();
  client_->setHttps(true);
  EXPECT_EQ(client_->apiHostURL(), service_->httpsBaseURL() + "/clouddrive");
  ASSERT_EQ(client_->testAPIServerStatus(), kQVSuccess);
  EXPECT_EQ(lastRequest().scheme, "https");

  std::vector<QVPlugin> plugins;
  // getPluginInfo() goes through the OpenAPI base, so it shows that the switch left that address
  // alone.
  ASSERT_EQ(client_->getPluginInfo(plugins), kQVSuccess);
  EXPECT_EQ(lastRequest().scheme, "http");  // the OpenAPI base keeps its own scheme

  client_->setHttps(false);
  ASSERT_EQ(client_->testAPIServerStatus(), kQVSuccess);
  EXPECT_EQ(lastRequest().scheme, "http");
}

TEST_F(LegacyProtocolTest, CleanKeepsIdentityAndCallbacksButDropsAccount) {
  signIn();
  client_->setHttps(true);
  // The address is set just to be read back: clean() turns the proxy off but keeps its IP.
  client_->enableProxy(0, "127.0.0.1", 1, "", "");
  bool called = false;
  client_->setErrorCallbackBlock([&](const std::string&) { called = true; });
  client_->clean();
  EXPECT_EQ(client_->userID(), 0);
  EXPECT_FALSE(client_->accessToken());
  EXPECT_FALSE(client_->refreshToken());
  EXPECT_FALSE(client_->expirationDate());
  EXPECT_FALSE(client_->isProxyEnabled());
  EXPECT_EQ(client_->proxyIP(), "127.0.0.1");
  // The plain base URL is back, so clean() also undoes setHttps(true).
  EXPECT_EQ(client_->apiHostURL(), service_->baseURL() + "/clouddrive");
  EXPECT_EQ(client_->clientType(), 4);
  EXPECT_EQ(client_->clientID(), kTestClientID);
  ASSERT_TRUE(client_->errorCallbackBlock());
  // Calling the block proves that it is still the one installed above, not merely that some block
  // is set.
  client_->errorCallbackBlock()("x");
  EXPECT_TRUE(called);
}

TEST_F(LegacyProtocolTest, ValidateAccessTokenSetsUserFromReplyHeader) {
  const int64_t id = signIn();
  // Signing in left an id behind; setting it to 0 means the id seen later must have come from this
  // call.
  client_->setUserID(0);
  // 1 marks "not called yet", and the wait below ends when the callback stores another value.
  QVResult code = 1;
  int64_t account = -1;
  client_->validateAccessToken(4, [&](QVResult c, int64_t a) {
    code = c;
    account = a;
  });
  ASSERT_TRUE(pumpUntil([&] { return code != 1; }));
  EXPECT_EQ(code, kQVSuccess);
  EXPECT_EQ(account, id);
  EXPECT_EQ(client_->userID(), id);
  auto r = lastRequest();
  EXPECT_EQ(r.header("t"), "5");
  // This command sends the token as a form field, where testAPIServerStatus() uses a header.
  EXPECT_EQ(r.form["accessToken"], service_->redacted(client_->accessToken().value()));

  // A reply without "tuid" is refused with -71 and clears the user.
  Fault f;
  f.command = "5";
  f.body = "";
  service_->addFault(f);
  // Without this reset the next wait would end at once on the success code left from the first
  // call.
  code = 1;
  client_->validateAccessToken(4, [&](QVResult c, int64_t a) {
    code = c;
    account = a;
  });
  ASSERT_TRUE(pumpUntil([&] { return code != 1; }));
  EXPECT_EQ(code, kQVHeaderFailed);
  // account still held the id from the first call, so 0 shows that the callback really passed 0.
  EXPECT_EQ(account, 0);
  EXPECT_EQ(client_->userID(), 0);
}

}  // namespace
}  // namespace vx::testing
