// An upload reads the file the scan accepted, never what the sync folder's
// path leads to by the time the upload opens it: with the first open of a
// new file's upload held, the path (a link) is pointed at another folder
// holding a file of the same name, size and modification time. Nothing of
// that file reaches the service, nothing is written there, and once the
// link leads back the trees agree. The engine runs as the test program in
// a child process against the local service (CrashWorld.h).
#include <optional>

#include "foundation/base/FileDigest.h"
#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

using namespace std::chrono_literals;

// Points the link at `link` (no final "/") to `target` in one step, as
// `ln -sfn` does.
bool pointLink(const std::string& link, const std::string& target) {
  const std::string aside = link + ".new";
  std::error_code ec;
  fs::remove(aside, ec);
  fs::create_directory_symlink(target, aside, ec);
  if (!ec) fs::rename(aside, link, ec);
  return !ec;
}

class UploadSource : public CrashWorld {};

TEST_F(UploadSource, TheSyncFolderRepointedBeforeTheOpenSendsNothingOfTheOtherFolder) {
  const std::string path = base_ + "/root";
  const std::string real = base_ + "/second-disk/VexaDrive";
  const std::string other = base_ + "/other";
  fs::remove_all(path);
  fs::create_directories(real);
  fs::create_directory_symlink(real, path);
  const std::string hold = base_ + "/hold-upload-opens";
  harness_->setExtraArgs({"--hold-upload-opens", hold});
  ASSERT_NO_FATAL_FAILURE(startSyncedWith({{"keep.txt", "kept"}}, "/keep.txt"));

  // The other folder looks like the sync folder: the same names, and a
  // new.txt of the same size and modification time as the synced one's.
  const std::string mine = "the content the user saved in the sync folder";
  const std::string theirs = "ANOTHER CONTENT, IN A FOLDER NEVER SYNCED !!!";
  ASSERT_EQ(mine.size(), theirs.size());
  writeFile(other + "/keep.txt", "kept");
  writeFile(hold, "");
  writeFile(real + "/new.txt", mine);
  writeFile(other + "/new.txt", theirs);
  fs::last_write_time(other + "/new.txt", fs::last_write_time(real + "/new.txt"));
  const auto otherBefore = localTree(other, "");

  ASSERT_TRUE(harness_->waitLine("upload-open " + root_ + "new.txt", 60s)) << requestLines(0);
  ASSERT_TRUE(pointLink(path, other));
  fs::remove(hold);
  EXPECT_TRUE(harness_->waitLine("hub root-missing", 60s)) << requestLines(0);
  quietLogSize();
  EXPECT_EQ(localTree(other, ""), otherBefore) << "the engine wrote through the new path";
  ASSERT_EQ(harness_->stop(), 0);

  // The sync folder back: the file is on the service with its own content.
  ASSERT_TRUE(pointLink(path, real));
  ASSERT_NO_FATAL_FAILURE(startHarness());
  const std::map<std::string, std::string> want = {{"/keep.txt", MD5String("kept")},
                                                   {"/new.txt", MD5String(mine)}};
  auto agree = [&] { return localRoot() == want && service_->treeOf(uid_) == want; };
  EXPECT_TRUE(waitSettled(agree) && agree()) << requestLines(0);
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
  EXPECT_EQ(storeTree(), want);
  // No version the service ever held is the other folder's file.
  const int64_t id = service_->fileIDAt(uid_, "/new.txt");
  ASSERT_GT(id, 0);
  for (int64_t version = 1; version <= 5; ++version) {
    const std::optional<std::string> content = service_->fileContent(uid_, id, version);
    EXPECT_NE(content, std::optional<std::string>(theirs)) << "version " << version;
  }
  EXPECT_EQ(localTree(other, ""), otherBefore);
}

}  // namespace
}  // namespace vx::testing
