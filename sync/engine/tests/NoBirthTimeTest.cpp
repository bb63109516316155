// The engine on a file system that keeps no birth time (a ramfs mounted at
// the test's temp folder): every part records the creation time of such a
// file as 0, so a file whose row a resumed upload or a download wrote is
// still recognised when the user renames it, and the rename reaches the
// service as a rename of the same file, not as a deletion and a new upload.
//
// On ext4 with 128-byte inodes (no birth time, and freed inodes given
// again at once) a new folder made right after another was deleted gets
// the deleted folder's inode: it still goes up as a new folder, and the
// deleted one as a deletion, while a real move and rename stays one.
//
// Without birth times, files written together share size and times to the
// millisecond: when one of them is deleted and another renamed or moved,
// the rename carries the renamed file, told apart by its content.
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "foundation/base/FileBirthTime.h"
#include "foundation/base/FileDigest.h"
#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

class NoBirthTime : public CrashWorld {
 protected:
  void SetUp() override {
    CrashWorld::SetUp();
    if (HasFatalFailure()) return;
    // What the world put in its temp folder moves onto the new mount.
    const std::string aside = base_ + ".aside";
    fs::copy(base_, aside, fs::copy_options::recursive);
    if (::mount("none", base_.c_str(), "ramfs", 0, "mode=0755") != 0) {
      mountError_ = errno;
      fs::remove_all(aside);
      return;
    }
    mounted_ = true;
    fs::copy(aside, base_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::remove_all(aside);
  }
  void TearDown() override {
    CrashWorld::TearDown();
    if (mounted_) {
      EXPECT_EQ(::umount2(base_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
      std::error_code ec;
      fs::remove(base_, ec);
    }
  }

  bool mounted_ = false;
  int mountError_ = 0;
};

// Three full chunks and a tail.
const std::string& bigContent() {
  static const std::string s = randomBytes(3 * kChunkLength + 1000, 9);
  return s;
}

TEST_F(NoBirthTime, FilesRecordedByAResumedUploadOrADownloadAreRenamedAsTheSameFile) {
  if (!mounted_) {
    GTEST_SKIP() << "cannot mount a ramfs (a file system without birth times) here: "
                 << std::strerror(mountError_);
  }
  {
    struct statx st {};
    writeFile(base_ + "/probe", "x");
    ASSERT_EQ(
        ::statx(AT_FDCWD, (base_ + "/probe").c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st), 0);
    ASSERT_EQ(birthTimeMillis(st), 0) << "this ramfs keeps birth times; the test shows nothing";
    fs::remove(base_ + "/probe");
  }
  auto serviceMD5 = [&](const std::string& path) {
    auto t = service_->treeOf(uid_);
    return t.count(path) ? t[path] : std::string();
  };

  // A synchronised first version of the upload, and a file to download.
  writeFile(root_ + "big.bin", "first version");
  ASSERT_NE(service_->putFileAt(uid_, "/fetched.txt", "from the service"), 0);
  startHarness();
  ASSERT_TRUE(waitSettled([&] {
    return serviceMD5("/big.bin") == MD5String("first version") &&
           fs::exists(root_ + "fetched.txt");
  }));

  // A changed version, killed mid-upload and resumed from its chunk rows.
  addDelay("300", 0, 2);
  addDelay("300", 20000, -1);
  writeFile(root_ + "big.bin", bigContent());
  ASSERT_TRUE(poll([&] { return !transferChunks(true).empty(); }))
      << "no chunk was recorded as done";
  harness_->kill9();
  service_->clearFaults();
  startHarness();
  ASSERT_TRUE(waitSettled([&] { return serviceMD5("/big.bin") == MD5String(bigContent()); }));

  const int64_t bigID = service_->fileIDAt(uid_, "/big.bin");
  const int64_t fetchedID = service_->fileIDAt(uid_, "/fetched.txt");
  ASSERT_NE(bigID, 0);
  ASSERT_NE(fetchedID, 0);
  fs::rename(root_ + "big.bin", root_ + "renamed.bin");
  fs::rename(root_ + "fetched.txt", root_ + "kept.txt");
  ASSERT_TRUE(waitSettled([&] {
    auto t = service_->treeOf(uid_);
    return t.count("/renamed.bin") && t.count("/kept.txt") && !t.count("/big.bin") &&
           !t.count("/fetched.txt");
  }));
  EXPECT_EQ(service_->fileIDAt(uid_, "/renamed.bin"), bigID) << "sent as a new upload";
  EXPECT_EQ(service_->fileIDAt(uid_, "/kept.txt"), fetchedID) << "sent as a new upload";
  ASSERT_EQ(harness_->stop(), 0);
  expectNoTransferLeft();
  expectTreesAgree();
}

// The test's temp folder on a fresh ext4 image made with 128-byte inodes,
// mounted through a loop device.
class NoBirthTimeExt4 : public CrashWorld {
 protected:
  void SetUp() override {
    CrashWorld::SetUp();
    if (HasFatalFailure()) return;
    image_ = base_ + ".img";
    const std::string aside = base_ + ".aside";
    fs::copy(base_, aside, fs::copy_options::recursive);
    std::ofstream(image_, std::ios::binary).flush();
    fs::resize_file(image_, 32u << 20);
    const std::string make = "mkfs.ext4 -q -F -I 128 '" + image_ + "' >/dev/null 2>&1";
    const std::string mount = "mount -o loop '" + image_ + "' '" + base_ + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      skipReason_ = "mkfs.ext4 failed";
    } else if (std::system(mount.c_str()) != 0) {
      skipReason_ = "no loop mount here (a loop device and CAP_SYS_ADMIN are needed)";
    } else {
      mounted_ = true;
      fs::copy(aside, base_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    fs::remove_all(aside);
  }
  void TearDown() override {
    CrashWorld::TearDown();
    if (mounted_) {
      // The loop device goes with the last user of the mount.
      EXPECT_EQ(::umount2(base_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
      std::error_code ec;
      fs::remove(base_, ec);
    }
    std::error_code ec;
    fs::remove(image_, ec);
  }

  static ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  std::string image_;
  bool mounted_ = false;
  std::string skipReason_;
};

TEST_F(NoBirthTimeExt4, NewFolderOnADeletedFoldersInodeIsNoRenameButAMoveIs) {
  if (!mounted_) GTEST_SKIP() << "cannot mount an ext4 image here: " << skipReason_;
  {
    struct statx st {};
    ASSERT_EQ(::statx(AT_FDCWD, root_.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st), 0);
    ASSERT_EQ(birthTimeMillis(st), 0) << "this ext4 keeps birth times; the test shows nothing";
  }
  ASSERT_NO_FATAL_FAILURE(startSyncedWith(
      {{"A/f1.txt", "one"}, {"A/f2.txt", "two"}, {"C/g.txt", "gee"}, {"T/t.txt", "tee"}},
      [&] { return service_->treeOf(uid_).size() == 7; }));
  const int64_t a = service_->folderIDAt(uid_, "/A/");
  const int64_t c = service_->folderIDAt(uid_, "/C/");
  const int64_t g = service_->fileIDAt(uid_, "/C/g.txt");
  const ino_t inodeA = inodeOf(root_ + "A");

  // Deleted with its files and an unrelated folder made at once; another
  // folder moved and renamed in one step, with a file added inside.
  fs::remove_all(root_ + "A");
  fs::create_directory(root_ + "B");
  ASSERT_EQ(inodeOf(root_ + "B"), inodeA) << "the deleted folder's inode was not given again";
  writeFile(root_ + "B/other.txt", "other");
  fs::rename(root_ + "C", root_ + "T/D");
  writeFile(root_ + "T/D/new.txt", "new");

  const std::map<std::string, std::string> want = {{"/B/", ""},
                                                   {"/B/other.txt", MD5String("other")},
                                                   {"/T/", ""},
                                                   {"/T/D/", ""},
                                                   {"/T/D/g.txt", MD5String("gee")},
                                                   {"/T/D/new.txt", MD5String("new")},
                                                   {"/T/t.txt", MD5String("tee")}};
  ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_) == want; })) << requestLines(0);
  EXPECT_NE(service_->folderIDAt(uid_, "/B/"), a) << "the new folder took over the deleted one";
  EXPECT_EQ(service_->folderIDAt(uid_, "/T/D/"), c) << "the move went up as a new folder";
  EXPECT_EQ(service_->fileIDAt(uid_, "/T/D/g.txt"), g);
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
}

// Without birth times a renamed file is read to tell it from look-alikes.
// That read runs beside the engine's work: held open (the test program's
// hook), a file written and one put on the service meanwhile sync both
// ways, nothing of the renamed file is sent yet, and a stop does not wait
// for the read. Once it can be read, the rename goes up as one.
TEST_F(NoBirthTime, AFileBeingReadToBeToldApartHoldsUpNothingElse) {
  if (!mounted_) {
    GTEST_SKIP() << "cannot mount a ramfs (a file system without birth times) here: "
                 << std::strerror(mountError_);
  }
  const std::string gate = base_ + "/reads-may-go";
  harness_->setExtraArgs({"--hold-content-reads", gate});
  ASSERT_NO_FATAL_FAILURE(startSyncedWith({{"big.bin", bigContent()}, {"a.txt", "alpha"}},
                                          [&] { return service_->treeOf(uid_).size() == 2; }));
  const int64_t bigID = service_->fileIDAt(uid_, "/big.bin");
  ASSERT_NE(bigID, 0);

  fs::rename(root_ + "big.bin", root_ + "renamed.bin");
  ASSERT_TRUE(harness_->waitLine("content-read " + root_ + "renamed.bin")) << requestLines(0);
  writeFile(root_ + "after.txt", "written while the read is held");
  ASSERT_NE(service_->putFileAt(uid_, "/from-service.txt", "put on the service"), 0);
  ASSERT_TRUE(poll([&] {
    return service_->treeOf(uid_).count("/after.txt") == 1 &&
           readFile(root_ + "from-service.txt") == "put on the service";
  })) << requestLines(0);
  {
    auto tree = service_->treeOf(uid_);
    EXPECT_EQ(tree.count("/renamed.bin"), 0u) << "sent before it was told apart";
    EXPECT_EQ(service_->fileIDAt(uid_, "/big.bin"), bigID) << "deleted before it was told apart";
  }
  // The read is still held: the stop does not wait for it.
  ASSERT_FALSE(fs::exists(gate));
  ASSERT_EQ(harness_->stop(), 0);

  writeFile(gate, "");
  ASSERT_NO_FATAL_FAILURE(startHarness());
  ASSERT_TRUE(waitSettled([&] {
    auto t = service_->treeOf(uid_);
    return t.count("/renamed.bin") == 1 && t.count("/big.bin") == 0;
  })) << requestLines(0);
  EXPECT_EQ(service_->fileIDAt(uid_, "/renamed.bin"), bigID) << "not sent as a rename";
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
}

// Look-alike files: synced files of one size and one modification time to
// the millisecond, and no birth times to tell them apart. One of a pair is
// deleted and the other renamed or moved; a third is only renamed, a fourth
// renamed and moved at once. Each change must reach the service as the file
// it was made to: the renamed content under the new name, keeping its
// identifier, and the deleted file gone, whether the engine ran meanwhile
// or not.
class LookAlikeFiles : public NoBirthTime {
 protected:
  // Content of each seeded file: one size, other bytes.
  const std::map<std::string, std::string> seeds_ = {
      {"f3.bin", "content of f3 ."},  {"f4.bin", "content of f4 ."}, {"a/x.bin", "content of a/x."},
      {"b/x.bin", "content of b/x."}, {"p1.bin", "content of p1 ."}, {"p2.bin", "content of p2 ."},
      {"q.bin", "content of q  ."}};

  void story(bool whileRunning) {
    if (!mounted_) {
      GTEST_SKIP() << "cannot mount a ramfs (a file system without birth times) here: "
                   << std::strerror(mountError_);
    }
    writeFile(root_ + "c/keep.txt", "kept");
    for (const auto& [rel, content] : seeds_) {
      writeFile(root_ + rel, content);
      // One millisecond for all of them, as a batch written together gets.
      struct timespec t[2] = {{1700000000, 123000000}, {1700000000, 123000000}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (root_ + rel).c_str(), t, 0), 0);
    }
    ASSERT_NO_FATAL_FAILURE(
        startSyncedWith({}, [&] { return service_->treeOf(uid_).size() == 11; }));
    std::map<std::string, int64_t> ids;
    for (const auto& [rel, content] : seeds_) {
      ids[rel] = service_->fileIDAt(uid_, "/" + rel);
      ASSERT_NE(ids[rel], 0) << rel;
    }

    if (!whileRunning) {
      ASSERT_EQ(harness_->stop(), 0);
    }
    fs::remove(root_ + "f3.bin");
    fs::rename(root_ + "f4.bin", root_ + "moved.bin");
    fs::remove(root_ + "a/x.bin");
    fs::rename(root_ + "b/x.bin", root_ + "c/x.bin");
    fs::rename(root_ + "p1.bin", root_ + "p1-renamed.bin");
    fs::rename(root_ + "q.bin", root_ + "a/q-moved.bin");
    if (!whileRunning) {
      ASSERT_NO_FATAL_FAILURE(startHarness());
    }

    const std::map<std::string, std::string> want = {
        {"/a/", ""},
        {"/a/q-moved.bin", MD5String(seeds_.at("q.bin"))},
        {"/b/", ""},
        {"/c/", ""},
        {"/c/keep.txt", MD5String("kept")},
        {"/c/x.bin", MD5String(seeds_.at("b/x.bin"))},
        {"/moved.bin", MD5String(seeds_.at("f4.bin"))},
        {"/p1-renamed.bin", MD5String(seeds_.at("p1.bin"))},
        {"/p2.bin", MD5String(seeds_.at("p2.bin"))}};
    auto paths = [](const std::map<std::string, std::string>& tree) {
      std::set<std::string> out;
      for (const auto& [p, md5] : tree) out.insert(p);
      return out;
    };
    ASSERT_TRUE(waitSettled([&] { return paths(service_->treeOf(uid_)) == paths(want); }))
        << requestLines(0);
    EXPECT_EQ(service_->treeOf(uid_), want) << "a file went up under another one's name";
    EXPECT_EQ(service_->fileIDAt(uid_, "/moved.bin"), ids["f4.bin"]);
    EXPECT_EQ(service_->fileIDAt(uid_, "/c/x.bin"), ids["b/x.bin"]);
    EXPECT_EQ(service_->fileIDAt(uid_, "/p1-renamed.bin"), ids["p1.bin"]) << "not sent as a rename";
    EXPECT_EQ(service_->fileIDAt(uid_, "/p2.bin"), ids["p2.bin"]);
    EXPECT_EQ(service_->fileIDAt(uid_, "/a/q-moved.bin"), ids["q.bin"])
        << "not sent as a move and a rename";
    ASSERT_EQ(harness_->stop(), 0);
    expectTreesAgree();
  }
};

TEST_F(LookAlikeFiles, DeletedAndRenamedWhileStoppedGoUpAsThemselves) { story(false); }

TEST_F(LookAlikeFiles, DeletedAndRenamedWhileRunningGoUpAsThemselves) { story(true); }

}  // namespace
}  // namespace vx::testing
