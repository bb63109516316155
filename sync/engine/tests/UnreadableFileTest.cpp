// Files the engine cannot read as files: one it may not read is left where
// it is, untouched, while everything else syncs; the engine does not spin on
// it; once the user makes it readable it is uploaded. A FIFO that took a
// file's name while its upload waited for the service is never waited on.
// The engine runs as the test program in a child process as the
// unprivileged test user, so the file's mode binds it.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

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
  // push channel's long polls and an occasional look at the account. A
  // poll that failed meanwhile (on a busy machine a kept-alive connection
  // can close just as the next poll goes out) is a gap in listening, after
  // which the engine looks at the team spaces and the account once more.
  const auto gapsFrom = std::chrono::system_clock::now() - std::chrono::seconds(3);
  const size_t settled = quietLogSize();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  size_t calls = 0;
  auto log = service_->requests();
  for (size_t i = settled; i < log.size(); ++i) calls += log[i].path != "/sub";
  if (calls > 2) {
    // The engine logs a gap before it looks; its log may lag a little.
    (void)poll([&] { return 2 + 2 * childLogLinesSince(kGapLine, gapsFrom) >= calls; },
               std::chrono::seconds(10));
  }
  EXPECT_LE(calls, 2 + 2 * childLogLinesSince(kGapLine, gapsFrom)) << requestLines(settled);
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

// The file is swapped for a FIFO while the service holds its pre-add: the
// upload's open of the file must not wait for a writer that never comes
// (the task thread would hang, nothing would sync any more, and a stop
// would wait for it). The upload ends as changed meanwhile, other files
// still sync, SIGTERM ends the engine, and once a file is back at the name
// the next start uploads it.
TEST_F(CrashWorld, AFileSwappedForAFifoWhileItsUploadWaitsIsNotWaitedOn) {
  writeFile(root_ + "big.bin", randomBytes(200 * 1024, 5));
  runUnprivileged();
  std::atomic<bool> swapped{false};
  movari::local::Fault preAdd;
  preAdd.command = "100";
  preAdd.times = 1;
  preAdd.whileHeld = [&](const movari::local::RecordedRequest&) {
    const std::string path = root_ + "big.bin";
    swapped = ::unlink(path.c_str()) == 0 && ::mkfifo(path.c_str(), 0666) == 0 &&
              handToUnprivilegedUser(path);
  };
  service_->addFault(preAdd);
  startHarness();
  ASSERT_TRUE(poll([&] { return swapped.load(); })) << requestLines(0);

  writeFile(root_ + "after.txt", "made after the swap");
  handOver(root_ + "after.txt");
  EXPECT_TRUE(poll([&] { return service_->treeOf(uid_).count("/after.txt") == 1; },
                   std::chrono::seconds(30)))
      << "nothing syncs after the swap\n"
      << requestLines(0);
  ASSERT_EQ(harness_->stop(), 0) << "the engine did not end on SIGTERM";
  EXPECT_EQ(service_->treeOf(uid_).count("/big.bin"), 0u);

  ASSERT_EQ(::unlink((root_ + "big.bin").c_str()), 0);
  writeFile(root_ + "big.bin", "a file again");
  startHarness();
  EXPECT_TRUE(waitSettled([&] {
    return service_->treeOf(uid_)["/big.bin"] == MD5String("a file again");
  })) << requestLines(0);
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
}

}  // namespace
}  // namespace vx::testing
