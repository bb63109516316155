// Test fixture for the push client: the local service and an API client (see
// ServiceFixture), plus a push client whose completions and re-polls run on a
// private main queue driven by a manual clock, so the 2-second re-poll is
// reached by advancing the clock instead of sleeping.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/MainQueue.h"
#include "sdk/MovariPushAPIClient.h"
#include "sdk/tests/ServiceFixture.h"

namespace vx::testing {

// One completionBlock call.
struct PushCall {
  bool newMessage = false;
  bool teamSpaces = false;
  bool networkDrive = false;
  std::vector<int64_t> changed;
  bool operator==(const PushCall&) const = default;
};

// One gapBlock call: when (on the fixture's clock) and the identifiers.
struct PushGap {
  Clock::TimePoint at;
  std::vector<int64_t> watched;
};

inline std::ostream& operator<<(std::ostream& os, const PushCall& c) {
  os << "{" << c.newMessage << "," << c.teamSpaces << "," << c.networkDrive << ",[";
  for (size_t i = 0; i < c.changed.size(); ++i) os << (i ? "," : "") << c.changed[i];
  return os << "]}";
}

class PushFixture : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    pushQueue_.bindToCurrentThread();
    push_ = makePush();
  }

  void TearDown() override {
    push_.reset();
    ServiceFixture::TearDown();
  }

  std::unique_ptr<MovariPushAPIClient> makePush() {
    auto p = std::make_unique<MovariPushAPIClient>(*client_, client_->config().pushURL, pushQueue_,
                                                   clock_);
    p->setCompletionBlock([this](bool m, bool t, bool n, const std::vector<int64_t>& ids) {
      calls_.push_back(PushCall{m, t, n, ids});
    });
    p->setDemoCompletionBlock([this](const Demo& d) { demos_.push_back(d); });
    p->setFailedBlock([this] { ++failures_; });
    recordGaps(*p);
    return p;
  }

  void recordGaps(MovariPushAPIClient& p) {
    p.setGapBlock([this](const std::vector<int64_t>& ids) {
      gaps_.push_back(PushGap{clock_.now(), ids});
    });
  }

  // Requests the service received on the push path, oldest first.
  std::vector<movari::local::RecordedRequest> pushRequests() const {
    std::vector<movari::local::RecordedRequest> out;
    for (auto& r : service_->requests()) {
      if (r.path == "/sub") out.push_back(r);
    }
    return out;
  }

  // True when the service holds a poll that watches exactly the client's
  // present targets. After the targets change, an item published before
  // that could still go to the older poll, which the client has let go.
  bool heldPollWatchesTargets() const {
    if (push_->curRequest() == nullptr) return false;
    const auto t = push_->targetUserIDs();
    const std::set<int64_t> targets(t.begin(), t.end());
    for (const auto& watched : service_->heldPollWatches()) {
      if (watched == targets) return true;
    }
    return false;
  }

  // Pumps the push queue until the service has received `n` push requests.
  bool waitForPushRequests(size_t n) {
    return pushQueue_.pumpUntil([&] { return pushRequests().size() >= n; },
                                std::chrono::seconds(20));
  }

  bool pumpPush(const std::function<bool()>& done) {
    return pushQueue_.pumpUntil(done, std::chrono::seconds(20));
  }

  // Pumps until `done`, moving the manual clock on to the next waiting
  // request whenever the client has nothing in flight (its waits between
  // quick replies pass without sleeping).
  bool pumpAdvancing(const std::function<bool()>& done) {
    return pumpPush([&] {
      if (done()) return true;
      if (push_->curRequest() == nullptr) {
        if (auto due = pushQueue_.nextDueIn()) clock_.advance(*due);
      }
      return false;
    });
  }

  // Pumps until the client has nothing in flight and no re-poll is due now.
  bool waitIdle() {
    return pumpPush([&] { return push_->curRequest() == nullptr; });
  }

  // A fault answering the next push request with `body` (status 200).
  void replyOnce(const std::string& body, int delayMs = 0) {
    movari::local::Fault f;
    f.path = "/sub";
    f.body = body;
    f.delayMs = delayMs;
    f.times = 1;
    service_->addFault(f);
  }
  void statusOnce(int status, int times = 1) {
    movari::local::Fault f;
    f.path = "/sub";
    f.status = status;
    f.body = "";
    f.times = times;
    service_->addFault(f);
  }
  void dropOnce(int times = 1) {
    movari::local::Fault f;
    f.path = "/sub";
    f.dropConnection = true;
    f.times = times;
    service_->addFault(f);
  }

  ManualClock clock_;
  MainQueue pushQueue_{clock_};
  std::unique_ptr<MovariPushAPIClient> push_;
  std::vector<PushCall> calls_;
  std::vector<Demo> demos_;
  std::vector<PushGap> gaps_;
  int failures_ = 0;
};

}  // namespace vx::testing
