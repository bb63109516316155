// The push channel loses its session for a while under the engine test
// program, and the other device adds a file while no session of the engine
// listens: the item for it goes to a session the engine left (or to none).
// The engine must still get the file, within 10 s, once its push client
// reconnects, since nothing else would ever list that space again.
//
// The service answers polls at once for a while ("reconn", or dropped
// connections then one "reconn"): the client waits 0, 1, 2, 4, ... s
// between those answers, so its requests go 0, 0, 1, 3, 7, 15, 31, 63 s
// after the first. The fault ends 3 s before one of those reconnects and
// the file comes 1 s before it, inside the client's last wait.
//
// The default run starts the back-off at half a second (the engine test
// program's --push-waits), so every wait is half as long, and keeps
// "reconn" answers for 12.5 s (reconnect at 15.5 s; the dropped polls until
// 6 s, one "reconn" at 7.5 s). Set VX_PUSH_GAP_SECONDS=60 for the full
// minute of the story at the usual waits (file at 62 s, reconnect at 63 s).
#include <atomic>
#include <cstdlib>

#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

using std::chrono::milliseconds;

// When a client that meets quick answers only sends its n-th request (from
// 0), counted from its first quick answer, when its back-off starts at
// `first`.
milliseconds quickRowRequestAt(int n, milliseconds first) {
  milliseconds at{0};
  for (int row = 1; row <= n; ++row) {
    if (row >= 2) at += std::min<milliseconds>(first * (1 << std::min(row - 2, 6)), 60s);
  }
  return at;
}

// The first reconnect at least `span` after the row started.
milliseconds reconnectAfter(milliseconds span, milliseconds first) {
  for (int n = 0;; ++n) {
    if (quickRowRequestAt(n, first) >= span) return quickRowRequestAt(n, first);
  }
}

movari::local::Fault pollFault() {
  movari::local::Fault f;
  f.path = "/sub";
  f.query = {{"cmd", "polling"}};
  return f;
}

// Adds `fault` and waits for the first poll it meets; `start` is when that
// poll came in.
bool addFaultAndWaitForItsFirstPoll(movari::local::LocalService& service,
                                    movari::local::Fault fault, SteadyClock::time_point& start) {
  auto first = std::make_shared<std::atomic<SteadyClock::rep>>(0);
  fault.whileHeld = [first](const movari::local::RecordedRequest&) {
    SteadyClock::rep none = 0;
    first->compare_exchange_strong(none, SteadyClock::now().time_since_epoch().count());
  };
  service.addFault(fault);
  for (const auto until = SteadyClock::now() + 30s; first->load() == 0;) {
    if (SteadyClock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  start = SteadyClock::time_point{SteadyClock::duration(first->load())};
  return true;
}

struct PushGapStory {
  const char* name;
  bool dropsFirst;  // 12 s of dropped polls, then one "reconn"
};

void PrintTo(const PushGapStory& story, std::ostream* os) { *os << story.name; }

class PushGapE2ETest : public CrashWorld, public ::testing::WithParamInterface<PushGapStory> {};

TEST_P(PushGapE2ETest, AFileAddedWhileThePushChannelHadNoSessionIsLocalWithinTenSeconds) {
  const PushGapStory& story = GetParam();
  milliseconds first = 500ms;  // the back-off's first wait
  milliseconds span = 10s;
  if (const char* s = std::getenv("VX_PUSH_GAP_SECONDS"); s && std::atoi(s) > 0) {
    first = 1s;
    span = std::chrono::seconds(std::atoi(s));
  }
  // The time of the client's requests scales with its first wait.
  auto times = [&](int n) { return first * n; };
  milliseconds reconnect{0};
  if (story.dropsFirst) {
    // The drops until 12 waits, "reconn" at 15.
    reconnect = reconnectAfter(times(16), first);
  } else {
    reconnect = reconnectAfter(span + 3s, first);
  }

  if (first != 1s) {
    harness_->setExtraArgs({"--push-waits", "2000," + std::to_string(first.count()) + ",60000"});
  }
  startHarness();
  ASSERT_TRUE(harness_->waitLine("hub finish"));

  // The poll held now runs out (3 s hold); the next one meets the fault.
  movari::local::Fault fault = pollFault();
  if (story.dropsFirst) {
    fault.dropConnection = true;
  } else {
    fault.body = "{'cmd':'reconn'}";
  }
  SteadyClock::time_point start;
  ASSERT_TRUE(addFaultAndWaitForItsFirstPoll(*service_, fault, start)) << "no poll met the fault";

  if (story.dropsFirst) {
    std::this_thread::sleep_until(start + times(12));
    service_->clearFaults();
    movari::local::Fault reconn = pollFault();
    reconn.body = "{'cmd':'reconn'}";
    reconn.times = 1;
    service_->addFault(reconn);
  } else {
    std::this_thread::sleep_until(start + reconnect - 3s);
    service_->clearFaults();
  }
  std::this_thread::sleep_until(start + reconnect - 1s);
  ASSERT_NE(service_->putFileAt(uid_, "/while-away.txt", story.name), 0);
  const bool local = poll([&] { return readFile(root_ + "while-away.txt") == story.name; }, 10s);
  EXPECT_TRUE(local) << "not local 10 s after it was added";
  service_->clearFaults();

  ASSERT_TRUE(waitSettled([&] { return readFile(root_ + "while-away.txt") == story.name; }));
  ASSERT_EQ(harness_->stop(), 0);
  expectNoTransferLeft();
  expectTreesAgree();
}

INSTANTIATE_TEST_SUITE_P(Stories, PushGapE2ETest,
                         ::testing::Values(PushGapStory{"reconn answers", false},
                                           PushGapStory{"dropped polls then reconn", true}),
                         [](const auto& info) {
                           return std::string(info.param.dropsFirst ? "DroppedPollsThenReconn"
                                                                    : "ReconnAnswers");
                         });

// A push service that ends every session a little after a quick reply:
// each poll is held 2.1 s and answered "reconn", so the client's back-off
// never starts and it opens about 28 sessions a minute, each a gap in
// listening. The engine still looks at its space (and the team-space list)
// about once a minute, not at every session, and a file the other device
// added early in that time is local once polls are held again.
//
// The default run spaces the looks by 15 s instead of a minute (the longest
// wait of the push channel, through the engine test program's --push-waits)
// and keeps the answers for 15 s (at most 2 looks); set
// VX_PUSH_GAP_SECONDS=120 for two minutes at the usual minute (at most 3).
TEST_F(CrashWorld, SessionsEndedJustAfterAQuickReplyArePulledAboutOnceAMinute) {
  std::chrono::seconds span = 15s;
  std::chrono::seconds minute = 15s;  // the spacing of the looks
  if (const char* s = std::getenv("VX_PUSH_GAP_SECONDS"); s && std::atoi(s) > 0) {
    span = std::chrono::seconds(std::atoi(s));
    minute = 60s;
  } else {
    harness_->setExtraArgs({"--push-waits", "2000,1000,15000"});
  }
  startHarness();
  ASSERT_TRUE(harness_->waitLine("hub finish"));

  // The poll held now runs out; the next one meets the fault.
  movari::local::Fault fault = pollFault();
  fault.delayMs = 2100;
  fault.body = "{'cmd':'reconn'}";
  SteadyClock::time_point start;
  ASSERT_TRUE(addFaultAndWaitForItsFirstPoll(*service_, fault, start)) << "no poll met the fault";
  const size_t from = service_->requests().size();

  std::this_thread::sleep_until(start + 5s);
  ASSERT_NE(service_->putFileAt(uid_, "/while-troubled.txt", "added"), 0);
  std::this_thread::sleep_until(start + span);
  const auto log = service_->requests();
  service_->clearFaults();

  // A look at the space starts with its version (command 1 naming it).
  const std::string space = "\"id\":" + std::to_string(uid_);
  size_t sessions = 0, looks = 0, teamListings = 0;
  for (size_t i = from; i < log.size(); ++i) {
    sessions +=
        log[i].path == "/sub" && log[i].query.count("cmd") && log[i].query.at("cmd") == "conn";
    looks += log[i].command() == "1" && log[i].form.count("c") &&
             log[i].form.at("c").find(space) != std::string::npos;
    teamListings += log[i].command() == "3000";
  }
  const size_t bound = 1 + static_cast<size_t>((span + minute - 1s) / minute);
  EXPECT_GE(sessions, static_cast<size_t>(span / 5s)) << "the sessions did not end quickly";
  EXPECT_LE(looks, bound) << requestLines(from);
  EXPECT_LE(teamListings, bound) << requestLines(from);

  ASSERT_TRUE(waitSettled([&] { return readFile(root_ + "while-troubled.txt") == "added"; }))
      << "the file added while sessions kept ending never came";
  ASSERT_EQ(harness_->stop(), 0);
  expectNoTransferLeft();
  expectTreesAgree();
}

}  // namespace
}  // namespace vx::testing
