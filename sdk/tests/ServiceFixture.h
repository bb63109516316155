// Test fixture: the local Movari service in-process on free loopback ports
// (HTTP and HTTPS with its own CA), a client configured for it that trusts
// that CA, a private main queue the test pumps, and a log sink that keeps
// every line so tests can check that no secret was written.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/base/Log.h"
#include "foundation/base/tests/CapturingLogSink.h"
#include "foundation/dispatch/MainQueue.h"
#include "localservice/LocalService.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/ServiceConfig.h"

namespace vx::testing {

using ::vx::test::CapturingSink;

inline constexpr const char* kTestClientID = "k7rm2pq9xw3bt5hv8ncj";
inline constexpr const char* kTestClientSecret = "p3ke8wz0rdn6qy2hu5tmc9fa1xg7vbs4";

class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<CapturingSink>();
    previousSink_ = setLogSink(sink_);
    movari::local::ServiceOptions options;
    options.clientID = kTestClientID;
    options.clientSecret = kTestClientSecret;
    configureService(options);
    service_ = std::make_unique<movari::local::LocalService>(options);
    ASSERT_TRUE(service_->start()) << service_->lastError();
    mainQueue_.bindToCurrentThread();
    client_ = makeClient(service_->caCertPath());
  }

  // For fixtures that need the service set up otherwise.
  virtual void configureService(movari::local::ServiceOptions&) {}

  void TearDown() override {
    client_.reset();
    if (service_) service_->stop();
    setLogSink(previousSink_);
  }

  ServiceConfig configFor(const std::string& caFile) const {
    ServiceConfig c = ServiceConfig::forService(service_->baseURL(), service_->httpsBaseURL());
    c.caFile = caFile;
    return c;
  }

  std::unique_ptr<MovariAPIClient> makeClient(const std::string& caFile) {
    auto c = std::make_unique<MovariAPIClient>(configFor(caFile), &mainQueue_);
    c->setClientType(4);
    return c;
  }

  // Pumps the private main queue until `done` or 20 s.
  bool pumpUntil(const std::function<bool()>& done) {
    return mainQueue_.pumpUntil(done, std::chrono::seconds(20));
  }

  // Adds an account and signs the client in with it; returns its identifier.
  int64_t signIn(const std::string& name = "alice", const std::string& password = "pw-alice") {
    int64_t id = service_->addAccount(name, password);
    EXPECT_NE(id, 0);
    EXPECT_EQ(client_->loginWithName(name, password, "ALL", std::nullopt), kQVSuccess);
    client_->setUserID(id);
    return id;
  }

  // The last request the service recorded (admin requests excluded).
  movari::local::RecordedRequest lastRequest() const {
    auto all = service_->requests();
    EXPECT_FALSE(all.empty());
    return all.empty() ? movari::local::RecordedRequest{} : all.back();
  }

  std::shared_ptr<CapturingSink> sink_;
  std::shared_ptr<LogSink> previousSink_;
  std::unique_ptr<movari::local::LocalService> service_;
  MainQueue mainQueue_;
  std::unique_ptr<MovariAPIClient> client_;
};

}  // namespace vx::testing
