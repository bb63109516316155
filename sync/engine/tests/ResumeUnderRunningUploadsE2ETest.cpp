// The whole engine (see EngineWorld2E.h) paused and resumed at once while
// small uploads run side by side and the service holds their commits open:
// the resume restarts the task processor under the running uploads.
#include <atomic>

#include "foundation/base/FileDigest.h"
#include "sync/engine/tests/EngineWorld2E.h"

namespace vx::testing {
namespace {

// The uploads cut off by the restart stay alive until the held answers come
// back (their callbacks still use them); their results are dropped, and the
// resumed work brings the trees together with each file once on the service.
TEST_F(EngineE2E, AResumeBeforeThePauseTookEffectLosesNoRunningUpload) {
  start();
  ASSERT_TRUE(settle());
  std::atomic<int> held{0};
  std::atomic<bool> released{false};
  movari::local::Fault f;
  f.command = "700";
  f.bodyContains = "updateVersion";
  f.whileHeld = [&](const movari::local::RecordedRequest&) {
    ++held;
    auto until = std::chrono::steady_clock::now() + 30s;
    while (!released && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  };
  service_->addFault(f);

  const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt"};
  for (const auto& n : names) writeFile(root_ + n, "content of " + n);
  // Checks until a commit is held (step() would wait for the processor to
  // go idle, which it cannot while the commits are held).
  for (int i = 0; i < 600 && held.load() == 0; ++i) {
    if (i % 10 == 0) clock_.advance(1s);
    breathe(20ms);
  }
  ASSERT_GT(held.load(), 0) << "no commit reached the service";
  // Give the others a moment to reach their commits too.
  for (int i = 0; i < 50 && held.load() < static_cast<int>(names.size()); ++i) breathe(20ms);

  // The resume lands before the pause's check ran.
  manager().pause({});
  manager().resume({});
  for (int i = 0; i < 5; ++i) breathe();
  released = true;
  service_->clearFaults();

  ASSERT_TRUE(settle());
  expectTreesAgree();
  const auto tree = serviceTree();
  EXPECT_EQ(tree.size(), names.size());
  for (const auto& n : names) EXPECT_EQ(tree.at("/" + n), MD5String("content of " + n)) << n;
}

}  // namespace
}  // namespace vx::testing
