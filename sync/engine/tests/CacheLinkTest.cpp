// The cache folder swapped for a link while a download waits for its chunk
// list: the download keeps writing the file it opened before the wait, so
// nothing lands where the link points; once the link is gone the file is
// downloaded. The engine runs as the test program
// in a child process, as the unprivileged test user who owns the folder
// outside the root (a write through the link would succeed).
#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

TEST_F(CrashWorld, ACacheFolderSwappedForALinkReceivesNothing) {
  runUnprivileged();
  writeFile(root_ + "a.txt", "alpha");
  startHarness();
  ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_).count("/a.txt") > 0; }));
  fs::create_directories(root_ + ".movari.cache");
  handOver(root_ + ".movari.cache");

  // The chunk list of the next download is held for a while.
  movari::local::Fault hold;
  hold.path = "/api/file/info";
  hold.delayMs = 4000;
  hold.times = 1;
  service_->addFault(hold);
  const size_t from = service_->requests().size();
  const std::string content = randomBytes(3 * 1024 * 1024 + 17, 7);
  ASSERT_NE(service_->putFileAt(uid_, "/big.bin", content), 0);
  ASSERT_TRUE(poll([&] {
    auto log = service_->requests();
    for (size_t i = from; i < log.size(); ++i)
      if (log[i].path == "/api/file/info") return true;
    return false;
  })) << requestLines(from);

  // Meanwhile the cache folder is moved away and a link to the folder
  // outside the root takes its name.
  fs::rename(root_ + ".movari.cache", base_ + "/moved-cache");
  fs::create_directory_symlink(base_ + "/outside", root_ + ".movari.cache");
  handOver(root_ + ".movari.cache");

  // The chunks are fetched into the file opened before the wait; placing
  // it then fails on the link, and the engine goes on checking.
  ASSERT_TRUE(poll([&] { return !chunkRequests("1200", from).empty(); }, std::chrono::seconds(30)))
      << requestLines(from);
  const size_t fetched = harness_->lineCount();
  ASSERT_TRUE(harness_->waitLines([fetched](const std::vector<std::string>& l) {
    size_t starts = 0;
    for (size_t i = fetched; i < l.size(); ++i) starts += l[i] == "hub start";
    return starts >= 3;
  }));
  EXPECT_EQ(localTree(base_ + "/outside", ""), outsideBefore_);
  EXPECT_TRUE(fs::is_symlink(root_ + ".movari.cache"));
  EXPECT_FALSE(fs::exists(root_ + "big.bin"));

  // The link gone, the file is downloaded afresh into a real cache folder.
  fs::remove(root_ + ".movari.cache");
  EXPECT_TRUE(waitSettled([&] { return fs::exists(root_ + "big.bin"); })) << requestLines(from);
  ASSERT_EQ(harness_->stop(), 0);
  EXPECT_EQ(readFile(root_ + "big.bin"), content);
  expectTreesAgree();
  // The folder outside is compared again when the test ends.
}

}  // namespace
}  // namespace vx::testing
