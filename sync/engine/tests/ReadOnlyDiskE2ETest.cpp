// The engine test program (as root, in a mount namespace of its own) on a
// sync folder that is a small file system of its own, remounted read-only
// while a file from the other device is on its way in, and writable again
// later. The download cannot go through meanwhile: it waits as an item that
// keeps failing (1 s doubling), the engine says that something waits
// ("partial", the item's failure in the log) instead of trying again every
// two seconds while reporting syncing, and once the disk takes writes again
// the file arrives and the trees agree.
//
// The kernel refuses to remount a file system read-only while a file on it
// is open for writing, so the remount lands while the engine holds none:
// the pull that announces the file is held on the service until the disk is
// read-only.
#include <cstdlib>
#include <future>

#include "foundation/base/FileDigest.h"
#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

struct Arrival {
  const char* name;
  bool newVersion;  // a new version of a synchronised file, else a new file
};

void PrintTo(const Arrival& a, std::ostream* os) { *os << a.name; }

class ReadOnlyDisk : public CrashWorld, public ::testing::WithParamInterface<Arrival> {
 protected:
  void SetUp() override {
    CrashWorld::SetUp();
    if (HasFatalFailure()) return;
    if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "no mount namespace can be made here (needs CAP_SYS_ADMIN)";
    }
    harness_->setLauncher({"/usr/bin/unshare", "-m", "--propagation", "private", "--", "/bin/sh",
                           "-c",
                           "mount -t tmpfs -o size=16m,mode=0755 vx-disk \"$1\" && shift && "
                           "exec \"$@\"",
                           "vx-disk", root_});
  }
  // `path` as the child sees it.
  std::string seen(const std::string& path) const {
    return "/proc/" + std::to_string(harness_->pid()) + "/root" + path;
  }
  bool remount(const std::string& how) const {
    const std::string command = "nsenter -t " + std::to_string(harness_->pid()) +
                                " -m mount -o remount," + how + " '" + root_ + "'";
    return std::system(command.c_str()) == 0;
  }
  // The pulls of the account's own space answered from position `from` of
  // the request log on.
  size_t pullsFrom(size_t from) {
    const std::string space = "\"id\":" + std::to_string(uid_);
    size_t n = 0;
    auto log = service_->requests();
    for (size_t i = from; i < log.size(); ++i) {
      auto c = log[i].form.find("c");
      n += log[i].command() == "1" && c != log[i].form.end() &&
           c->second.find(space) != std::string::npos;
    }
    return n;
  }
  size_t linesFrom(size_t from, const std::string& line) {
    auto lines = harness_->lines();
    size_t n = 0;
    for (size_t i = from; i < lines.size(); ++i) n += lines[i] == line;
    return n;
  }
};

TEST_P(ReadOnlyDisk, TheDownloadWaitsAsAFailingItemAndArrivesOnceTheDiskIsWritable) {
  const bool newVersion = GetParam().newVersion;
  startHarness();
  ASSERT_TRUE(harness_->waitLine("hub finish")) << requestLines(0);
  if (newVersion) {
    ASSERT_GT(service_->putFileAt(uid_, "/big.bin", "the first version"), 0);
    ASSERT_TRUE(waitSettled([&] {
      return readFile(seen(root_ + "big.bin")) == "the first version";
    })) << requestLines(0);
  }

  // The pull that announces the file waits on the service until the disk is
  // read-only.
  auto held = std::make_shared<std::promise<void>>();
  // Let go of the held pull whatever happens, so the service can stop.
  struct Release {
    std::promise<void> promise;
    bool done = false;
    void now() {
      if (!std::exchange(done, true)) promise.set_value();
    }
    ~Release() { now(); }
  } release;
  std::shared_future<void> released = release.promise.get_future().share();
  movari::local::Fault hold;
  hold.command = "1";
  hold.bodyContains = "\"id\":" + std::to_string(uid_);
  hold.times = 1;
  hold.whileHeld = [held, released](const movari::local::RecordedRequest&) {
    held->set_value();
    released.wait();
  };
  service_->addFault(hold);
  const std::string content = randomBytes(3000000, 17);  // two chunks
  ASSERT_GT(service_->putFileAt(uid_, "/big.bin", content), 0);
  ASSERT_EQ(held->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the engine never pulled the new file";
  const bool readOnly = remount("ro");
  release.now();
  ASSERT_TRUE(readOnly) << "the sync folder's file system could not be remounted read-only";

  // A stretch of read-only time: the download is tried after waits that
  // double (1, 2, 4, 8 s), not every two seconds.
  const size_t log = service_->requests().size();
  const size_t lines = harness_->lineCount();
  const auto from = std::chrono::system_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(20));
  const size_t pulls = pullsFrom(log);
  std::printf("%zu pulls in 20 s while the disk was read-only\n", pulls);
  EXPECT_LE(pulls, 6u) << requestLines(log);
  EXPECT_EQ(linesFrom(lines, "hub finish"), 0u) << "reported as all synchronised";
  EXPECT_GE(linesFrom(lines, "hub partial"), 1u) << "never said that something waits";
  EXPECT_GE(childLogLinesSince("big.bin failed with -25", from), 1u)
      << "the log never says which file waits and why";
  EXPECT_NE(readFile(seen(root_ + "big.bin")), content);

  ASSERT_TRUE(remount("rw"));
  ASSERT_TRUE(waitSettled([&] { return readFile(seen(root_ + "big.bin")) == content; }))
      << "the file did not arrive once the disk was writable\n"
      << requestLines(log);
  const auto local = localTree(seen(root_));
  ASSERT_EQ(harness_->stop(), 0);
  EXPECT_EQ(local, service_->treeOf(uid_));
  EXPECT_EQ(local, storeTree());
  EXPECT_EQ(local.at("/big.bin"), MD5String(content));
}

INSTANTIATE_TEST_SUITE_P(, ReadOnlyDisk,
                         ::testing::Values(Arrival{"NewFile", false}, Arrival{"NewVersion", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vx::testing
