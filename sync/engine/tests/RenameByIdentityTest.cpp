// Synchronised files renamed or moved on a file system that keeps birth
// times are known by their identity on disk (device, inode, birth time, as
// the scans last saw them at the old path, kept in the store across
// restarts): each goes up as one rename or move of the service's file,
// keeping its identifier, without a byte of it being read. The files here
// are ones the engine may not read at all (mode 000, the engine running as
// the unprivileged test user), and every content read the engine would
// start is announced and held for good: neither happens, and a file
// written, and one put on the service, right after the rename sync both
// ways meanwhile.
#include <sys/stat.h>

#include <cstring>

#include "foundation/base/FileBirthTime.h"
#include "foundation/base/FileDigest.h"
#include "sdk/tests/FileCallsFixture.h"
#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

class RenameByIdentity : public CrashWorld {
 protected:
  void story(bool whileRunning) {
    {
      struct statx st {};
      ASSERT_EQ(::statx(AT_FDCWD, root_.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st), 0);
      if (birthTimeMillis(st) == 0) GTEST_SKIP() << "the test folder keeps no birth times";
    }
    const std::string big = randomBytes(4u << 20, 21);
    const std::string moved = randomBytes(1u << 20, 22);
    runUnprivileged();
    harness_->setExtraArgs({"--hold-content-reads", base_ + "/never-opened"});
    ASSERT_NO_FATAL_FAILURE(
        startSyncedWith({{"big.bin", big}, {"d/moved.bin", moved}, {"e/keep.txt", "kept"}},
                        [&] { return service_->treeOf(uid_).size() == 5; }));
    const int64_t bigID = service_->fileIDAt(uid_, "/big.bin");
    const int64_t movedID = service_->fileIDAt(uid_, "/d/moved.bin");
    ASSERT_NE(bigID, 0);
    ASSERT_NE(movedID, 0);
    // From now on the engine cannot read either file.
    for (const char* rel : {"big.bin", "d/moved.bin"}) {
      ASSERT_EQ(::chmod((root_ + rel).c_str(), 0), 0) << std::strerror(errno);
    }

    if (!whileRunning) {
      ASSERT_EQ(harness_->stop(), 0);
    }
    fs::rename(root_ + "big.bin", root_ + "renamed.bin");
    fs::rename(root_ + "d/moved.bin", root_ + "e/moved.bin");
    writeFile(root_ + "after.txt", "written right after the rename");
    handOver(root_ + "after.txt");
    ASSERT_NE(service_->putFileAt(uid_, "/from-service.txt", "put on the service"), 0);
    if (!whileRunning) {
      ASSERT_NO_FATAL_FAILURE(startHarness());
    }

    const std::map<std::string, std::string> want = {
        {"/after.txt", MD5String("written right after the rename")},
        {"/d/", ""},
        {"/e/", ""},
        {"/e/keep.txt", MD5String("kept")},
        {"/e/moved.bin", MD5String(moved)},
        {"/from-service.txt", MD5String("put on the service")},
        {"/renamed.bin", MD5String(big)}};
    ASSERT_TRUE(waitSettled([&] {
      return service_->treeOf(uid_) == want &&
             readFile(root_ + "from-service.txt") == "put on the service";
    })) << requestLines(0);
    EXPECT_EQ(service_->fileIDAt(uid_, "/renamed.bin"), bigID) << "not sent as a rename";
    EXPECT_EQ(service_->fileIDAt(uid_, "/e/moved.bin"), movedID) << "not sent as a move";
    for (const auto& line : harness_->lines()) {
      EXPECT_FALSE(line.starts_with("content-read ")) << line;
    }
    ASSERT_EQ(harness_->stop(), 0);
    expectTreesAgree();
  }
};

TEST_F(RenameByIdentity, RenamedAndMovedWhileRunningGoUpUnread) { story(true); }

TEST_F(RenameByIdentity, RenamedAndMovedWhileStoppedGoUpUnread) { story(false); }

}  // namespace
}  // namespace vx::testing
