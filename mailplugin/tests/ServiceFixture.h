// The local Movari service in-process with one account ("alice") whose
// space holds a small tree, and the plug-in's client signed in as it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "localservice/LocalService.h"
#include "mailplugin/PluginClient.h"
#include "mailplugin/tests/MailTestSupport.h"
#include "sdk/MovariAPIClient.h"

namespace vx::mail::test {

inline constexpr const char* kClientID = "k7rm2pq9xw3bt5hv8ncj";
inline constexpr const char* kClientSecret = "p3ke8wz0rdn6qy2hu5tmc9fa1xg7vbs4";

// Tests derive from this to get a running service and a signed-in client. A failed assertion in
// SetUp keeps the test body from running, so bodies may use the members unchecked.
class MailServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    guiApp();
    movari::local::ServiceOptions options;
    options.clientID = kClientID;
    options.clientSecret = kClientSecret;
    // The service has to be started before config() is called, since config() reads its addresses
    // and certificate path.
    service_ = std::make_unique<movari::local::LocalService>(options);
    ASSERT_TRUE(service_->start()) << service_->lastError();
    userID_ = service_->addAccount("alice", "pw-alice");
    ASSERT_NE(userID_, 0);
    // This client serves only to obtain the tokens. The plug-in's client never sees the password;
    // it is given the user id and tokens.
    MovariAPIClient login(config());
    ASSERT_EQ(login.loginWithName("alice", "pw-alice", "ALL", std::nullopt), kQVSuccess);
    accessToken_ = login.accessToken().value_or("");
    refreshToken_ = login.refreshToken().value_or("");
    ASSERT_FALSE(accessToken_.empty());
    client_ = std::make_unique<PluginClient>(config());
    client_->loginWithUserID(userID_, accessToken_, refreshToken_);
  }

  void TearDown() override {
    // TearDown also runs when SetUp stopped early, hence the null check.
    if (service_) service_->stop();
  }

  ServiceConfig config() const {
    ServiceConfig c = ServiceConfig::forService(service_->baseURL(), service_->httpsBaseURL());
    c.caFile = service_->caCertPath();
    return c;
  }

  // /Docs/Inner/deep.txt, /Docs/a.txt, /music/, /top.txt
  void plantTree() {
    // No separate call creates /Docs. An ASSERT here leaves only this helper, so the calling test
    // goes on after a failure.
    ASSERT_NE(service_->createFolderAt(userID_, "/Docs/Inner/"), 0);
    ASSERT_NE(service_->createFolderAt(userID_, "/music/"), 0);
    ASSERT_NE(service_->putFileAt(userID_, "/Docs/Inner/deep.txt", "deep"), 0);
    // 1536 bytes is one and a half KB, shown as "1.50 KB".
    ASSERT_NE(service_->putFileAt(userID_, "/Docs/a.txt", std::string(1536, 'a')), 0);
    ASSERT_NE(service_->putFileAt(userID_, "/top.txt", "top"), 0);
  }

  std::unique_ptr<movari::local::LocalService> service_;
  int64_t userID_ = 0;
  std::string accessToken_;
  std::string refreshToken_;
  std::unique_ptr<PluginClient> client_;
};

}  // namespace vx::mail::test
