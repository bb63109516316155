// The push client against a push service of its own kind that answers
// every poll at once: "reconn", "conn", an empty reply or an error. The
// client must not loop: from the second quick reply in a row it waits,
// 1 s doubling up to a minute, and a held poll or one that carried items
// ends the wait. Time is the fixture's manual clock; the stand-in is a
// small HTTP server of the test (not the local service), so it can answer
// in ways the local service never does.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <set>
#include <thread>

#include "sdk/tests/PushFixture.h"

namespace vx::testing {
namespace {

using namespace std::chrono_literals;

// A push service on 127.0.0.1: conn opens session 1, 2, 3, ...; each poll
// is answered by `answer` (given the poll's index from 0), at once, or,
// for an answer with a hold, once the manual clock has moved that far past
// the poll's arrival (the test moves it; see holdLeft()).
class StandInPushService {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    Clock::Duration holdFor{};
  };
  struct Seen {
    Clock::Duration at;  // since the stand-in started, on the manual clock
    std::string cmd;
  };

  StandInPushService(ManualClock& clock, std::function<Answer(size_t poll)> answer)
      : clock_(clock), start_(clock.now()), answer_(std::move(answer)) {
    server_.Get("/sub", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string cmd = req.get_param_value("cmd");
      Answer a;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({clock_.now() - start_, cmd});
        if (cmd == "conn") {
          a.body = "{'cmd':'conn','sid':" + std::to_string(++sessions_) + "}";
        } else {
          a = answer_(polls_++);
        }
      }
      if (a.holdFor > Clock::Duration::zero()) hold(clock_.now() + a.holdFor);
      res.status = a.status;
      res.set_content(a.body, "text/plain");
    });
    clockSubscription_ = clock_.subscribe([this] {
      std::lock_guard lock(mutex_);
      holdsMoved_.notify_all();
    });
    // Listening from here on: a request sent before the thread runs waits.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~StandInPushService() {
    {
      // Polls still held (the client let them go) are answered now.
      std::lock_guard lock(mutex_);
      stopping_ = true;
      holdsMoved_.notify_all();
    }
    server_.stop();
    thread_.join();
    clock_.unsubscribe(clockSubscription_);
  }

  // How far the clock must move for the first poll held now to be
  // answered; none while no poll is held.
  std::optional<Clock::Duration> holdLeft() const {
    std::lock_guard lock(mutex_);
    if (holds_.empty()) return std::nullopt;
    return std::max(*holds_.begin() - clock_.now(), Clock::Duration::zero());
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/sub"; }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }
  // Requests that arrived in [from, to).
  size_t countBetween(Clock::Duration from, Clock::Duration to) const {
    size_t n = 0;
    for (const auto& s : seen()) n += s.at >= from && s.at < to ? 1 : 0;
    return n;
  }

 private:
  void hold(Clock::TimePoint until) {
    std::unique_lock lock(mutex_);
    auto it = holds_.insert(until);
    holdsMoved_.wait(lock, [&] { return stopping_ || clock_.now() >= until; });
    holds_.erase(it);
  }

  ManualClock& clock_;
  const Clock::TimePoint start_;
  std::function<Answer(size_t)> answer_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  size_t polls_ = 0;
  int64_t sessions_ = 0;
  std::multiset<Clock::TimePoint> holds_;
  std::condition_variable holdsMoved_;
  bool stopping_ = false;
  uint64_t clockSubscription_ = 0;
};

class PushBackoffTest : public PushFixture {
 protected:
  void listenTo(StandInPushService& standIn,
                const std::optional<std::vector<int64_t>>& targets = std::nullopt) {
    push_ = std::make_unique<MovariPushAPIClient>(*client_, standIn.url(), pushQueue_, clock_);
    push_->setCompletionBlock([this](bool m, bool t, bool n, const std::vector<int64_t>& ids) {
      calls_.push_back(PushCall{m, t, n, ids});
    });
    push_->setFailedBlock([this] { ++failures_; });
    recordGaps(*push_);
    push_->initWithUserID(5, targets);
  }

  // Lets the client run for `span` of manual time: whenever it has nothing
  // in flight, the clock moves on to its next waiting request; while the
  // stand-in holds a poll, on to the end of the hold or to the client's
  // next timer, whichever comes first. A client that loops never lets the
  // clock move; it is stopped after `cap` requests.
  void drive(const StandInPushService& standIn, Clock::Duration span, size_t cap = 300) {
    const Clock::TimePoint end = clock_.now() + span;
    ASSERT_TRUE(pumpPush([&] {
      if (standIn.count() >= cap) return true;
      auto due = pushQueue_.nextDueIn();
      if (push_->curRequest() != nullptr) {
        const auto held = standIn.holdLeft();
        if (!held) return false;
        clock_.advance(due ? std::min<Clock::Duration>(*due, *held) : *held);
        return false;
      }
      if (!due) return failures_ > 0 || push_->curStatus() == MovariPushAPIClient::kStatusClosed;
      if (clock_.now() + *due > end) return true;
      clock_.advance(*due);
      return false;
    }));
    push_->stopListen();
  }

  static constexpr const char* kBackoffLine = "push service answers at once";
};

// Whatever the service answers at once, the client stays at about ten
// requests a minute once the first minute has passed, and keeps listening.
TEST_F(PushBackoffTest, ServiceAnsweringEveryPollAtOnceGetsAFewRequestsAMinute) {
  struct Case {
    const char* body;
    // When the request after the first quick answer goes: at once, or
    // after the usual 2 s for an empty item list.
    Clock::Duration next;
  };
  for (const Case& c : {Case{"{'cmd':'reconn'}", 0s}, Case{"{'cmd':'conn'}", 0s},
                        Case{"{'cmd':'polling'}", 0s}, Case{"{'cmd':'polling','data':[]}", 2s}}) {
    const char* body = c.body;
    SCOPED_TRACE(body);
    const int logged = sink_->count(kBackoffLine);
    StandInPushService standIn(clock_, [&](size_t) {
      return StandInPushService::Answer{200, body};
    });
    listenTo(standIn);
    drive(standIn, 3min);

    const auto seen = standIn.seen();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_LT(seen.size(), 60u) << "the client loops";
    EXPECT_LE(standIn.countBetween(1min, 3min), 20u) << "requests in the second and third minute";
    EXPECT_GE(standIn.countBetween(1min, 3min), 2u) << "the client keeps listening";
    // The first quick answer is followed as before, as a service restart
    // would want it.
    EXPECT_EQ(seen[2].at, c.next) << seen[2].cmd;
    EXPECT_EQ(failures_, 0);
    EXPECT_EQ(sink_->count(kBackoffLine), logged + 1) << "the waiting is logged once";
    push_.reset();
    pushQueue_.clear();
  }
}

// Failed polls that come back at once wait 0, 1, 2, 4, 8, 16 s before the
// next try; the seventh failure in a row still gives the channel up.
TEST_F(PushBackoffTest, FailedPollsComingBackAtOnceWaitLongerEachTime) {
  StandInPushService standIn(clock_, [](size_t poll) {
    return StandInPushService::Answer{poll % 2 ? 502 : 500, "busy"};
  });
  listenTo(standIn);
  drive(standIn, 5min);
  ASSERT_EQ(failures_, 1);
  std::vector<Clock::Duration> at;
  for (const auto& s : standIn.seen()) at.push_back(s.at);
  EXPECT_EQ(at, (std::vector<Clock::Duration>{0s, 0s, 0s, 1s, 3s, 7s, 15s, 31s}));
}

// A poll the service held and a poll that carried items end the row of
// quick answers: the next quick answer is followed at once again.
TEST_F(PushBackoffTest, HeldPollOrItemsEndTheWaiting) {
  const std::vector<StandInPushService::Answer> script = {
      {200, "{'cmd':'reconn'}"},                               // at once
      {200, "{'cmd':'reconn'}"},                               // 1 s
      {200, "{'cmd':'reconn'}"},                               // 2 s
      {200, "{'cmd':'polling'}", 30s},                         // held: at once
      {200, "{'cmd':'reconn'}"},                               // at once
      {200, "{'cmd':'reconn'}"},                               // 1 s
      {200, "{'cmd':'polling','data':[{'cid':5,'type':2}]}"},  // items: 2 s
      {200, "{'cmd':'reconn'}"},                               // at once
      {200, "{'cmd':'close'}"},
  };
  StandInPushService standIn(clock_, [&](size_t poll) { return script.at(poll); });
  listenTo(standIn);
  drive(standIn, 10min);

  // Each poll's time and the command that answered the one before it.
  std::vector<Clock::Duration> polls;
  for (const auto& s : standIn.seen()) {
    if (s.cmd == "polling") polls.push_back(s.at);
  }
  EXPECT_EQ(polls, (std::vector<Clock::Duration>{0s, 0s, 1s, 3s, 33s, 33s, 34s, 36s, 36s}));
  EXPECT_EQ(calls_, (std::vector<PushCall>{{false, false, false, {5}}}));
  EXPECT_EQ(sink_->count(kBackoffLine), 2) << "once for each row that waited";
  EXPECT_EQ(sink_->count("push service holds polls again"), 2);
}

// The stand-in answers some polls in ways that leave a gap in listening,
// then holds every later poll. Whatever may have been lost in a gap is
// reported once listening resumes: at each new session (the first included)
// and at the poll that follows a failed one; a held poll, one with items and
// an empty one leave the session in place and report nothing. Gaps that
// follow a report within a minute with no poll held normally in between
// are reported together, at the end of the next poll held normally.
TEST_F(PushBackoffTest, ListeningAfterAGapReportsEveryWatchedIdentifierOnce) {
  struct Case {
    const char* name;
    std::vector<StandInPushService::Answer> first;  // then two held polls, a close
    size_t gaps;                                    // reports
  };
  const StandInPushService::Answer held{200, "{'cmd':'polling'}", 30s};
  const std::vector<Case> cases = {
      {"held polls, with items or none",
       {held, {200, "{'cmd':'polling','data':[{'cid':11,'type':2}]}", 10s}, held},
       1},
      {"empty replies at once", {{200, "{'cmd':'polling'}"}, {200, "{'cmd':'polling'}"}}, 1},
      {"refused polls", {{500, "busy"}, {502, "busy"}, {500, "busy"}}, 2},
      {"one refused poll between held ones", {held, {500, "busy"}, held}, 2},
      {"reconn at once", {{200, "{'cmd':'reconn'}"}, {200, "{'cmd':'reconn'}"}}, 2},
      {"conn ordered after a held poll", {held, {200, "{'cmd':'conn'}", 30s}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gaps_.clear();
    // Two held polls after the script, then the stand-in closes the channel.
    StandInPushService standIn(clock_, [&](size_t poll) {
      if (poll < c.first.size()) return c.first[poll];
      if (poll < c.first.size() + 2) return held;
      return StandInPushService::Answer{200, "{'cmd':'close'}"};
    });
    listenTo(standIn, std::vector<int64_t>{11});
    drive(standIn, 3min);
    // The reports are posted to the queue; run what is left of them.
    pushQueue_.drain();
    EXPECT_EQ(gaps_.size(), c.gaps);
    for (const auto& g : gaps_) EXPECT_EQ(g.watched, (std::vector<int64_t>{11, 5}));
    EXPECT_EQ(failures_, 0);
    push_.reset();
    pushQueue_.clear();
  }
}

// A service answering "reconn" at once for five minutes: a gap is reported
// at each reconnect, which the back-off spaces out to once a minute.
TEST_F(PushBackoffTest, GapsOfALongOutageAreReportedAboutOnceAMinute) {
  StandInPushService standIn(clock_, [](size_t) {
    return StandInPushService::Answer{200, "{'cmd':'reconn'}"};
  });
  const Clock::TimePoint start = clock_.now();
  listenTo(standIn);
  drive(standIn, 5min);
  pushQueue_.drain();
  size_t late = 0;
  for (const auto& g : gaps_) late += g.at - start >= 1min ? 1 : 0;
  EXPECT_GE(late, 3u) << "every reconnect is a gap";
  EXPECT_LE(late, 5u) << "gaps after the first minute";
  EXPECT_LE(gaps_.size(), 12u);
}

// A service that ends every session a little after a quick reply, so the
// back-off never starts: for two minutes it holds each poll 2.1 s and then
// answers "reconn" (or "conn"), about 28 new sessions a minute, each a gap.
// The owner is still told about once a minute, and once polls are held
// normally again the last gap is reported too, so nothing lost goes unseen.
TEST_F(PushBackoffTest, SessionsEndedJustAfterAQuickReplyReportTheirGapsAboutOnceAMinute) {
  for (const char* body : {"{'cmd':'reconn'}", "{'cmd':'conn'}"}) {
    SCOPED_TRACE(body);
    gaps_.clear();
    const Clock::TimePoint start = clock_.now();
    size_t heldAfter = 0;
    StandInPushService standIn(clock_, [&](size_t) {
      if (clock_.now() - start < 2min) return StandInPushService::Answer{200, body, 2100ms};
      if (heldAfter++ < 2) return StandInPushService::Answer{200, "{'cmd':'polling'}", 30s};
      return StandInPushService::Answer{200, "{'cmd':'close'}"};
    });
    listenTo(standIn, std::vector<int64_t>{11});
    drive(standIn, 5min);
    pushQueue_.drain();

    Clock::Duration lastSession{};
    size_t sessions = 0;
    for (const auto& s : standIn.seen()) {
      if (s.cmd != "conn") continue;
      ++sessions;
      lastSession = s.at;
    }
    ASSERT_GE(sessions, 40u) << "the stand-in did not end the sessions";
    size_t inTrouble = 0;
    for (const auto& g : gaps_) inTrouble += g.at - start <= 2min ? 1 : 0;
    EXPECT_LE(inTrouble, 3u) << "looks at every space in the two minutes";
    EXPECT_GE(inTrouble, 2u) << "gaps kept back are still reported";
    ASSERT_FALSE(gaps_.empty());
    EXPECT_GE(gaps_.back().at - start, lastSession) << "the last session's gap was not reported";
    for (const auto& g : gaps_) EXPECT_EQ(g.watched, (std::vector<int64_t>{11, 5}));
    EXPECT_EQ(failures_, 0);
    push_.reset();
    pushQueue_.clear();
  }
}

// The service holds polls nearly a minute; the channel fails for a few
// polls in a row soon after a gap was reported, and another device changes
// a space meanwhile. The gap of the failed polls is kept back (a report was
// made just before), but it is still reported once its minute runs out,
// while the poll that ended the outage is being held, not when that poll
// ends, up to a minute later still. Holds of 55 s and 30 s, the outage
// polls failing at 0, 0, 1, 3, 7 s, the change 2 s into it.
TEST_F(PushBackoffTest, AChangeMadeWhilePollsFailedIsReportedWithinAboutAMinute) {
  for (const Clock::Duration hold : {Clock::Duration(55s), Clock::Duration(30s)}) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(hold).count());
    gaps_.clear();
    const StandInPushService::Answer held{200, "{'cmd':'polling'}", hold};
    const StandInPushService::Answer busy{502, "busy"};
    // One held poll, five failed ones, two held ones, then a close.
    const std::vector<StandInPushService::Answer> script = {held, busy, busy, busy,
                                                            busy, busy, held, held};
    StandInPushService standIn(clock_, [&](size_t poll) {
      return poll < script.size() ? script[poll]
                                  : StandInPushService::Answer{200, "{'cmd':'close'}"};
    });
    const Clock::TimePoint start = clock_.now();
    listenTo(standIn, std::vector<int64_t>{11});
    drive(standIn, 10min);
    pushQueue_.drain();

    std::vector<Clock::Duration> polls;
    for (const auto& s : standIn.seen()) {
      if (s.cmd == "polling") polls.push_back(s.at);
    }
    ASSERT_EQ(polls.size(), script.size() + 1);
    const Clock::Duration outage = polls[1];
    ASSERT_EQ(polls[6] - outage, 15s) << "the outage's polls went at other times";
    const Clock::TimePoint change = start + outage + 2s;
    auto covering =
        std::find_if(gaps_.begin(), gaps_.end(), [&](const PushGap& g) { return g.at >= change; });
    ASSERT_NE(covering, gaps_.end()) << "the change made in the outage was never reported";
    EXPECT_GE(covering->at, start + polls[6]) << "reported before the outage ended";
    EXPECT_LE(covering->at - change, 65s) << "reported so long after the change was made";
    // The first session, the first failed poll, the rest of the outage.
    EXPECT_EQ(gaps_.size(), 3u);
    for (const auto& g : gaps_) EXPECT_EQ(g.watched, (std::vector<int64_t>{11, 5}));
    EXPECT_EQ(failures_, 0);
    push_.reset();
    pushQueue_.clear();
  }
}

}  // namespace
}  // namespace vx::testing
