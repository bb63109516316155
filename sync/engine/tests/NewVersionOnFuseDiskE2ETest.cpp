// The engine test program on a sync folder seen through a FUSE file system
// (bindfs mounted over the folder itself, in a mount namespace of the
// child's own), where a file's change time moves without any write. The
// other device's new version of a file the user left alone replaces it
// with no conflict copy, whether it arrives while the engine runs or is
// found at the start after a stop; a save into the old file while the new
// version takes its name is still kept as a conflict copy beside it, also
// one that keeps the file's size and modification time.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "foundation/base/FileDigest.h"
#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

enum class Save {
  None,      // nobody writes into the old file
  Grown,     // an editor saves in place: other bytes, another size
  SameLook,  // other bytes of the same size, the modification time put back
};

struct FuseCase {
  const char* name;
  bool whileStopped;  // the new version comes while the engine is stopped
  Save save;          // what is written into the old file while it is replaced
};

void PrintTo(const FuseCase& c, std::ostream* os) { *os << c.name; }

class NewVersionOnAFuseDisk : public CrashWorld, public ::testing::WithParamInterface<FuseCase> {
 protected:
  void SetUp() override {
    CrashWorld::SetUp();
    if (HasFatalFailure()) return;
    if (::access("/usr/bin/bindfs", X_OK) != 0) {
      GTEST_SKIP() << "bindfs is not installed (scripts/install-deps.sh installs it)";
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "no FUSE here (/dev/fuse cannot be opened)";
    }
    if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "no mount namespace can be made here (needs CAP_SYS_ADMIN)";
    }
    pids_ = base_ + "/bindfs-pids";
    hold_ = base_ + "/hold-placing";
    std::string folder = root_;
    folder.pop_back();
    // bindfs over the folder itself runs in the foreground as a job of the
    // shell, which then becomes the engine test program; the test ends it
    // (by its process id) once the program stopped. It writes nowhere: the
    // program's output is read to its end, which bindfs would hold open.
    harness_->setLauncher(
        {"/usr/bin/unshare", "-m", "--propagation", "private", "--", "/bin/sh", "-c",
         "/usr/bin/bindfs -f \"$1\" \"$1\" </dev/null >/dev/null 2>&1 & echo $! >>\"$2\"; "
         "for i in $(seq 200); do mountpoint -q \"$1\" && break; sleep 0.05; done; "
         "mountpoint -q \"$1\" || exit 125; shift 2; exec \"$@\"",
         "vx-fuse", folder, pids_});
    harness_->setExtraArgs({"--hold-placing", hold_});
    fuse_ = true;
  }
  void TearDown() override {
    if (fuse_) {
      harness_->kill9();
      endBindfs();
    }
    CrashWorld::TearDown();
  }

  // Ends every bindfs a start left running (its namespace goes with it).
  void endBindfs() {
    std::ifstream in(pids_);
    for (pid_t pid = 0; in >> pid;) {
      if (pid <= 0 || ::kill(pid, SIGTERM) != 0) continue;
      if (!poll([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(10))) {
        (void)::kill(pid, SIGKILL);
      }
    }
    in.close();
    std::error_code ec;
    fs::remove(pids_, ec);
  }
  void stopEngine() {
    ASSERT_EQ(harness_->stop(), 0);
    endBindfs();
  }
  void startOnFuse() {
    ASSERT_NO_FATAL_FAILURE(startHarness());
    ASSERT_EQ(std::system(("grep -q ' " + std::string(root_, 0, root_.size() - 1) +
                           " fuse' /proc/" + std::to_string(harness_->pid()) + "/mounts")
                              .c_str()),
              0)
        << "the sync folder is not on the FUSE mount";
  }
  // `path` as the child sees it: through the FUSE mount.
  std::string seen(const std::string& path) const {
    return "/proc/" + std::to_string(harness_->pid()) + "/root" + path;
  }

  std::string pids_, hold_;
  bool fuse_ = false;
};

TEST_P(NewVersionOnAFuseDisk, ReplacesTheUntouchedFileAndKeepsOnlyARealSave) {
  const FuseCase& c = GetParam();
  const std::string first = "the first version, written here";
  writeFiles({{"f.txt", first}});
  ASSERT_NO_FATAL_FAILURE(startOnFuse());
  ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_).count("/f.txt") == 1; }))
      << requestLines(0);
  const int64_t id = service_->fileIDAt(uid_, "/f.txt");
  ASSERT_GT(id, 0);

  const std::string other = "the second version, from the other device";
  if (c.whileStopped) {
    ASSERT_NO_FATAL_FAILURE(stopEngine());
    ASSERT_GT(service_->putFileAt(uid_, "/f.txt", other), 0);
    ASSERT_NO_FATAL_FAILURE(startOnFuse());
    ASSERT_TRUE(waitSettled([&] { return readFile(root_ + "f.txt") == other; })) << requestLines(0);
  } else if (c.save == Save::None) {
    ASSERT_GT(service_->putFileAt(uid_, "/f.txt", other), 0);
    ASSERT_TRUE(waitSettled([&] { return readFile(root_ + "f.txt") == other; })) << requestLines(0);
  }

  std::map<std::string, std::string> want = {{"/f.txt", MD5String(other)}};
  if (c.save != Save::None) {
    // An editor holds the file open through the FUSE mount, saves into it
    // while the new version takes its name, and closes it.
    const int fd = ::open(seen(root_ + "f.txt").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    struct CloseAtEnd {
      int fd;
      ~CloseAtEnd() {
        if (fd >= 0) ::close(fd);
      }
    } closeAtEnd{fd};
    struct stat before {};
    ASSERT_EQ(::fstat(fd, &before), 0);
    writeFile(hold_, "");
    const size_t from = harness_->lineCount();
    ASSERT_GT(service_->putFileAt(uid_, "/f.txt", other), 0);
    ASSERT_TRUE(
        harness_->waitLineAfter(from, "placed " + root_ + "f.txt", std::chrono::seconds(60)))
        << requestLines(0);
    const std::string saved =
        c.save == Save::Grown ? "saved here while the other version came in" : std::string(first);
    std::string bytes = saved;
    if (c.save == Save::SameLook) bytes[0] = 'T';
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
    if (c.save == Save::SameLook) {
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::futimens(fd, times), 0);
    }
    closeAtEnd.fd = -1;
    ::close(fd);
    fs::remove(hold_);
    std::string copy;
    ASSERT_TRUE(waitSettled([&] {
      copy.clear();
      for (const auto& [rel, md5] : service_->treeOf(uid_)) {
        if (rel.starts_with("/f(冲突") && rel.ends_with(").txt")) copy = rel;
      }
      return !copy.empty() && readFile(root_ + "f.txt") == other;
    })) << "no conflict copy beside the new version\n"
        << requestLines(0);
    EXPECT_EQ(readFile(root_ + copy.substr(1)), bytes);
    want[copy] = MD5String(bytes);
  }

  ASSERT_NO_FATAL_FAILURE(stopEngine());
  EXPECT_EQ(service_->treeOf(uid_), want) << requestLines(0);
  EXPECT_EQ(service_->fileIDAt(uid_, "/f.txt"), id);
  expectTreesAgree();
}

INSTANTIATE_TEST_SUITE_P(
    Stories, NewVersionOnAFuseDisk,
    ::testing::Values(FuseCase{"UntouchedWhileRunning", false, Save::None},
                      FuseCase{"UntouchedWhileStopped", true, Save::None},
                      FuseCase{"SavedWhileReplaced", false, Save::Grown},
                      FuseCase{"SavedKeepingSizeAndTimeWhileReplaced", false, Save::SameLook}),
    [](const ::testing::TestParamInfo<FuseCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vx::testing
