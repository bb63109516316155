// Two computers signed in to one account: two engine test programs on their
// own roots and stores against one local service. Idle, each holds its own
// long poll (a few push requests a minute, neither evicting the other); a
// file added on one arrives on the other within seconds, through the push.
//
// The default run idles 20 s with the service holding polls 5 s; set
// VX_PUSH_IDLE_SECONDS (180 for the three minutes of the full story) to
// idle longer with the service's usual 30 s hold.
#include <cstdlib>

#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class TwoDevicesPushE2ETest : public CrashWorld {
 protected:
  void SetUp() override {
    CrashWorld::SetUp();
    if (const char* s = std::getenv("VX_PUSH_IDLE_SECONDS"); s && std::atoi(s) > 0) {
      idle_ = std::chrono::seconds(std::atoi(s));
      hold_ = 30s;
    }
    service_->setPushHoldTime(static_cast<int>(std::chrono::milliseconds(hold_).count()));
    root2_ = base_ + "/root2/";
    home2_ = base_ + "/home2";
    fs::create_directories(root2_);
    fs::create_directories(home2_);
    auto env = service_->environment();
    if (auto ca = env.find("MOVARI_CA_FILE"); ca != env.end() && fs::exists(base_ + "/ca.pem")) {
      ca->second = base_ + "/ca.pem";
    }
    second_ = std::make_unique<HarnessChild>(env, "dora", "pw-dora", root2_, home2_);
  }
  void TearDown() override {
    if (HasFailure() && second_) {
      std::cerr << "second child's error output:\n" << readFile(home2_ + "/harness-stderr.txt");
    }
    second_.reset();
    CrashWorld::TearDown();
  }

  static bool started(HarnessChild& h) {
    return h.start() && h.waitLines([](const std::vector<std::string>& l) {
      for (const auto& x : l)
        if (x.starts_with("ready ")) return true;
      return false;
    });
  }

  std::chrono::seconds idle_ = 20s;
  std::chrono::seconds hold_ = 5s;
  std::string root2_, home2_;
  std::unique_ptr<HarnessChild> second_;
};

TEST_F(TwoDevicesPushE2ETest, IdleDevicesOfOneAccountPollCalmlyAndHearEachOther) {
  ASSERT_TRUE(started(*harness_));
  ASSERT_TRUE(harness_->waitLine("hub finish"));
  ASSERT_TRUE(started(*second_));
  ASSERT_TRUE(second_->waitLine("hub finish"));

  const size_t from = service_->requests().size();
  std::this_thread::sleep_for(idle_);
  size_t push = 0;
  const auto log = service_->requests();
  for (size_t i = from; i < log.size(); ++i) push += log[i].path == "/sub" ? 1 : 0;
  const double perClientAMinute = push / 2.0 * 60.0 / static_cast<double>(idle_.count());
  std::cout << "push requests while idle " << idle_.count() << " s: " << push << " ("
            << perClientAMinute << " a minute per client)\n";
  // A held poll at a time per client: the idle time over the hold, plus the
  // poll in flight at each end.
  const size_t bound = 2 * (static_cast<size_t>(idle_ / hold_) + 2);
  EXPECT_LE(push, bound) << "the devices evict each other's push session";
  EXPECT_EQ(service_->pushSessionCount(uid_), 2) << "each device keeps a session of its own";

  // A file added on one device reaches the other, both ways.
  struct Case {
    std::string fromRoot, toRoot, name;
  };
  for (const Case& c :
       {Case{root_, root2_, "from-first.txt"}, Case{root2_, root_, "from-second.txt"}}) {
    SCOPED_TRACE(c.name);
    writeFile(c.fromRoot + c.name, c.name);
    ASSERT_TRUE(poll([&] { return service_->treeOf(uid_).count("/" + c.name) == 1; }, 60s));
    const auto onService = Clock::now();
    ASSERT_TRUE(poll([&] { return readFile(c.toRoot + c.name) == c.name; }, 60s));
    const auto took = Clock::now() - onService;
    std::cout << c.name << " arrived "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms after it was on the service\n";
    EXPECT_LE(took, 5s);
  }

  // Both stores have recorded both files before the programs stop.
  for (HarnessChild* h : {harness_.get(), second_.get()}) {
    ASSERT_TRUE(poll([&] {
      return h->queryOne(
                 "select count(*) from nd_files where status = 0 and abs_path like "
                 "'%/from-%'") == 2;
    }));
  }
  ASSERT_EQ(second_->stop(), 0);
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
  EXPECT_EQ(localTree(root2_), service_->treeOf(uid_));
}

}  // namespace
}  // namespace vx::testing
