// The cache folder swapped for a link while a download waits for its chunk
// list: the download keeps writing the file it opened before the wait, so
// nothing lands where the link points. The engine runs as the test program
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

  // The chunks are fetched, then the engine ends its round.
  ASSERT_TRUE(poll([&] { return !chunkRequests("1200", from).empty(); }, std::chrono::seconds(30)))
      << requestLines(from);
  ASSERT_TRUE(harness_->waitLines([n = harness_->lineCount()](const std::vector<std::string>& l) {
    for (size_t i = n; i < l.size(); ++i)
      if (l[i] == "hub finish" || l[i] == "hub partial") return true;
    return false;
  }));
  EXPECT_TRUE(fs::is_symlink(root_ + ".movari.cache"));
  // Whatever was placed is the service's content.
  if (fs::exists(root_ + "big.bin")) {
    EXPECT_EQ(readFile(root_ + "big.bin"), content);
  }
  ASSERT_EQ(harness_->stop(), 0);
  // The folder outside is compared when the test ends.
}

}  // namespace
}  // namespace vx::testing
