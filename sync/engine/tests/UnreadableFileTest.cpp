// A file the engine may not read: it is left where it is, untouched, while
// everything else syncs; the engine does not spin on it; once the user makes
// it readable it is uploaded. The engine runs as the test program in a child
// process as the unprivileged test user, so the file's mode binds it.
#include <sys/stat.h>
#include <unistd.h>

#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

TEST_F(CrashWorld, AnUnreadableFileIsLeftAloneUntilItCanBeRead) {
  writeFile(root_ + "a.txt", "alpha");
  writeFile(root_ + "d/b.txt", "beta");
  writeFile(root_ + "secret.bin", "the secret");
  ASSERT_EQ(::chmod((root_ + "secret.bin").c_str(), 0), 0);
  runUnprivileged();
  startHarness();
  ASSERT_TRUE(poll([&] {
    auto tree = service_->treeOf(uid_);
    return tree.count("/a.txt") && tree.count("/d/b.txt");
  })) << requestLines(0);
  // Each round ends as a partial sync while the file waits.
  ASSERT_TRUE(harness_->waitLineAfter(harness_->lineCount(), "hub partial"));

  // Left out, untouched, and the engine quiet about it: nothing but the
  // push channel's long polls and an occasional look at the account.
  const size_t settled = quietLogSize();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  size_t calls = 0;
  auto log = service_->requests();
  for (size_t i = settled; i < log.size(); ++i) calls += log[i].path != "/sub";
  EXPECT_LE(calls, 2u) << requestLines(settled);
  EXPECT_EQ(service_->treeOf(uid_).count("/secret.bin"), 0u);
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "secret.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0u);
  EXPECT_EQ(st.st_size, 10);

  // The user makes it readable: it is uploaded.
  ASSERT_EQ(::chmod((root_ + "secret.bin").c_str(), 0644), 0);
  EXPECT_TRUE(waitSettled([&] { return service_->treeOf(uid_).count("/secret.bin") > 0; }))
      << requestLines(settled);
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
  EXPECT_EQ(readFile(root_ + "secret.bin"), "the secret");
}

}  // namespace
}  // namespace vx::testing
