// Synchronised files renamed or moved on a file system that keeps birth
// times are known by their identity on disk (device, inode, birth time, as
// the scans last saw them at the old path, kept in the store across
// restarts): each goes up as one rename or move of the service's file,
// keeping its identifier, without a byte of it being read. The files here
// are ones the engine may not read at all (mode 000, the engine running as
// the unprivileged test user), and every content read the engine would
// start is announced and held for good: neither happens, and a file
// written, and one put on the service, right after the rename sync both
// ways meanwhile. The same identities tell a file put in the place of
// another from a rewrite in place.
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

// A file moved into another folder under a new name in one step is still
// that file: it goes up as a move and a rename of the service's file,
// keeping its identifier, with no byte of it read or sent. The requests go
// in the order whose intermediate name is free: a target folder that
// already holds the old name is met by renaming first, and with both
// intermediate names taken the file passes through a name of its own.
class MoveAndRenameByIdentity : public CrashWorld {
 protected:
  void story(bool whileRunning) {
    {
      struct statx st {};
      ASSERT_EQ(::statx(AT_FDCWD, root_.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st), 0);
      if (birthTimeMillis(st) == 0) GTEST_SKIP() << "the test folder keeps no birth times";
    }
    const std::string x = randomBytes(3u << 20, 31);
    const std::string clash = randomBytes(1u << 20, 32);
    const std::string two = randomBytes(1u << 19, 33);
    runUnprivileged();
    harness_->setExtraArgs({"--hold-content-reads", base_ + "/never-opened"});
    ASSERT_NO_FATAL_FAILURE(startSyncedWith({{"d/x.bin", x},
                                             {"d/clash.bin", clash},
                                             {"e/clash.bin", "the old name's other file"},
                                             {"d/two.bin", two},
                                             {"e/two.bin", "holds the old name"},
                                             {"d/three.bin", "holds the new name"}},
                                            [&] { return service_->treeOf(uid_).size() == 8; }));
    const int64_t xID = service_->fileIDAt(uid_, "/d/x.bin");
    const int64_t clashID = service_->fileIDAt(uid_, "/d/clash.bin");
    const int64_t twoID = service_->fileIDAt(uid_, "/d/two.bin");
    ASSERT_NE(xID, 0);
    ASSERT_NE(clashID, 0);
    ASSERT_NE(twoID, 0);
    // From now on the engine cannot read any of them.
    for (const char* rel : {"d/x.bin", "d/clash.bin", "d/two.bin"}) {
      ASSERT_EQ(::chmod((root_ + rel).c_str(), 0), 0) << std::strerror(errno);
    }

    if (!whileRunning) {
      ASSERT_EQ(harness_->stop(), 0);
    }
    const size_t from = service_->requests().size();
    fs::rename(root_ + "d/x.bin", root_ + "e/y.bin");
    fs::rename(root_ + "d/clash.bin", root_ + "e/renamed.bin");
    fs::rename(root_ + "d/two.bin", root_ + "e/three.bin");
    if (!whileRunning) {
      ASSERT_NO_FATAL_FAILURE(startHarness());
    }

    const std::map<std::string, std::string> want = {
        {"/d/", ""},
        {"/d/three.bin", MD5String("holds the new name")},
        {"/e/", ""},
        {"/e/clash.bin", MD5String("the old name's other file")},
        {"/e/renamed.bin", MD5String(clash)},
        {"/e/three.bin", MD5String(two)},
        {"/e/two.bin", MD5String("holds the old name")},
        {"/e/y.bin", MD5String(x)}};
    ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_) == want; })) << requestLines(from);
    EXPECT_EQ(service_->fileIDAt(uid_, "/e/y.bin"), xID) << "not sent as a move and a rename";
    EXPECT_EQ(service_->fileIDAt(uid_, "/e/renamed.bin"), clashID) << requestLines(from);
    EXPECT_EQ(service_->fileIDAt(uid_, "/e/three.bin"), twoID) << requestLines(from);
    EXPECT_TRUE(chunkRequests("300", from).empty()) << requestLines(from);
    for (const auto& line : harness_->lines()) {
      EXPECT_FALSE(line.starts_with("content-read ")) << line;
    }
    ASSERT_EQ(harness_->stop(), 0);
    expectTreesAgree();
  }
};

TEST_F(MoveAndRenameByIdentity, WhileRunningKeepsItsIdUnsent) { story(true); }

TEST_F(MoveAndRenameByIdentity, WhileStoppedKeepsItsIdUnsent) { story(false); }

// Another file moved over a synchronised one of the same size and times
// (files made by a copy that keeps times, a build, an archive) is a change
// of that file: the service ends with the moved file's content there, and
// without the moved file's old name.
class ReplacedBySameSizeAndTimes : public CrashWorld {
 protected:
  void story(bool whileRunning) {
    const std::string a(4096, 'A');
    const std::string c(4096, 'C');
    writeFiles({{"a.txt", a}, {"c.txt", c}});
    const auto when = fs::last_write_time(root_ + "a.txt");
    fs::last_write_time(root_ + "c.txt", when);
    ASSERT_NO_FATAL_FAILURE(startHarness());
    ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_).size() == 2; }));
    if (!whileRunning) {
      ASSERT_EQ(harness_->stop(), 0);
    }
    fs::rename(root_ + "c.txt", root_ + "a.txt");
    if (!whileRunning) {
      ASSERT_NO_FATAL_FAILURE(startHarness());
    }
    const std::map<std::string, std::string> want = {{"/a.txt", MD5String(c)}};
    ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_) == want; })) << requestLines(0);
    ASSERT_EQ(harness_->stop(), 0);
    expectTreesAgree();
  }
};

TEST_F(ReplacedBySameSizeAndTimes, WhileRunning) { story(true); }

TEST_F(ReplacedBySameSizeAndTimes, WhileStopped) { story(false); }

// The same over a file the engine has just downloaded (the other device
// changed it), the engine stopped right after: what the engine put there
// is the file it knows at that path, and the file moved over it is
// another one.
TEST_F(ReplacedBySameSizeAndTimes, JustDownloadedWhileStopped) {
  const std::string b(4096, 'B');
  const std::string c(4096, 'C');
  ASSERT_NO_FATAL_FAILURE(startSyncedWith({{"a.txt", std::string(4096, 'A')}, {"c.txt", c}},
                                          [&] { return service_->treeOf(uid_).size() == 2; }));
  ASSERT_NE(service_->putFileAt(uid_, "/a.txt", b), 0);
  ASSERT_TRUE(waitSettled([&] { return readFile(root_ + "a.txt") == b; }));
  ASSERT_EQ(harness_->stop(), 0);
  fs::last_write_time(root_ + "c.txt", fs::last_write_time(root_ + "a.txt"));
  fs::rename(root_ + "c.txt", root_ + "a.txt");
  ASSERT_NO_FATAL_FAILURE(startHarness());
  const std::map<std::string, std::string> want = {{"/a.txt", MD5String(c)}};
  ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_) == want; })) << requestLines(0);
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
}

// The same once the user's own edit of the file went up: the file moved
// over it later is still another file. The edit is made while the engine
// is stopped, with the times the other file is given too.
TEST_F(ReplacedBySameSizeAndTimes, AfterAnEditWentUp) {
  const std::string b(4096, 'B');
  const std::string c(4096, 'C');
  ASSERT_NO_FATAL_FAILURE(startSyncedWith({{"a.txt", std::string(4096, 'A')}, {"c.txt", c}},
                                          [&] { return service_->treeOf(uid_).size() == 2; }));
  ASSERT_EQ(harness_->stop(), 0);
  writeFile(root_ + "a.txt", b);
  const auto when = fs::last_write_time(root_ + "a.txt") + std::chrono::seconds(5);
  fs::last_write_time(root_ + "a.txt", when);
  fs::last_write_time(root_ + "c.txt", when);
  ASSERT_NO_FATAL_FAILURE(startHarness());
  ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_)["/a.txt"] == MD5String(b); }));
  fs::rename(root_ + "c.txt", root_ + "a.txt");
  const std::map<std::string, std::string> want = {{"/a.txt", MD5String(c)}};
  ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_) == want; })) << requestLines(0);
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
}

// The identities kept per path cost no read: a tree that did not change,
// files the engine itself put in place included, is not read again by a
// later scan or after a restart.
TEST_F(ReplacedBySameSizeAndTimes, UnchangedTreeIsNotRead) {
  harness_->setExtraArgs({"--hold-content-reads", base_ + "/never-opened"});
  auto expectNothingRead = [&] {
    for (const auto& line : harness_->lines()) {
      EXPECT_FALSE(line.starts_with("content-read ")) << line;
    }
  };
  ASSERT_NO_FATAL_FAILURE(startSyncedWith({{"a.txt", "first"}, {"d/b.txt", "second"}},
                                          [&] { return service_->treeOf(uid_).size() == 3; }));
  ASSERT_NE(service_->putFileAt(uid_, "/a.txt", "changed by another device"), 0);
  ASSERT_TRUE(
      waitSettled([&] { return readFile(root_ + "a.txt") == "changed by another device"; }));
  // Stopped right after the download: the file it put there is known, and
  // the start does not read it.
  ASSERT_EQ(harness_->stop(), 0);
  ASSERT_NO_FATAL_FAILURE(startHarness());
  ASSERT_TRUE(harness_->waitLine("hub finish"));
  expectNothingRead();
  writeFile(root_ + "new.txt", "calls for a scan");
  ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_).count("/new.txt") == 1; }));
  ASSERT_EQ(harness_->stop(), 0);
  const size_t from = service_->requests().size();
  ASSERT_NO_FATAL_FAILURE(startHarness());
  ASSERT_TRUE(harness_->waitLine("hub finish"));
  expectNothingRead();
  EXPECT_TRUE(chunkRequests("300", from).empty()) << requestLines(from);
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
}

}  // namespace
}  // namespace vx::testing
