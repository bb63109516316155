// Copying items into the root folder: refusals, per-item notifications, no
// overwrite, links kept as links.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "app/StatusItem/RootCopier.h"
#include "app/StatusItem/StatusTexts.h"
#include "foundation/dispatch/SerialQueue.h"
#include "sdk/tests/TempFolder.h"

namespace vx::testing {
namespace {

namespace fs = std::filesystem;

class RootCopierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path() + "/root/";
    src_ = tmp_.path() + "/src";
    fs::create_directories(root_);
    fs::create_directories(src_ + "/folder/sub");
    TempFolder::write(src_ + "/a.txt", "A");
    TempFolder::write(src_ + "/folder/sub/b.txt", "B");
    fs::create_symlink("/etc/passwd", src_ + "/folder/link");
  }
  RootCopier copier(std::string root) {
    return RootCopier([root] { return root; },
                      [this](const std::string& title, const std::string& text) {
                        std::lock_guard lock(mutex_);
                        notes_.push_back(title + "|" + text);
                      },
                      queue_);
  }
  std::vector<std::string> notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }

  TempFolder tmp_;
  std::string root_, src_;
  SerialQueue queue_{"test.copy"};
  std::mutex mutex_;
  std::vector<std::string> notes_;
};

TEST_F(RootCopierTest, EachItemIsCopiedOnceWithItsOwnNotification) {
  TempFolder::write(root_ + "taken.txt", "mine");
  TempFolder::write(src_ + "/taken.txt", "theirs");
  auto c = copier(root_);
  ASSERT_EQ(c.copyFilesOrFoldersToRootDir(
                {src_ + "/a.txt", src_ + "/taken.txt", src_ + "/folder/", src_ + "/missing"}),
            kQVSuccess);
  ASSERT_TRUE(queue_.sync([] {}));
  const auto n = notes();
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[0],
            std::string(kQVCopyFileSuccessfullyTitle) + "|a.txt" + kQVCopyFileSuccessfullyContent);
  EXPECT_EQ(n[1].rfind(std::string(kQVCopyFileFailedTitle) + "|", 0), 0u);
  EXPECT_EQ(n[2],
            std::string(kQVCopyFileSuccessfullyTitle) + "|folder" + kQVCopyFileSuccessfullyContent);
  EXPECT_EQ(n[3].rfind(std::string(kQVCopyFileFailedTitle) + "|", 0), 0u);
  EXPECT_EQ(TempFolder::read(root_ + "a.txt"), "A");
  EXPECT_EQ(TempFolder::read(root_ + "taken.txt"), "mine");  // nothing overwritten
  EXPECT_EQ(TempFolder::read(root_ + "folder/sub/b.txt"), "B");
  EXPECT_TRUE(fs::is_symlink(root_ + "folder/link"));  // copied as a link
}

TEST_F(RootCopierTest, RootAmongThePathsOrNoRootRefusesTheWholeRequest) {
  auto c = copier(root_);
  EXPECT_FALSE(c.acceptsDrop({src_ + "/a.txt", tmp_.path() + "/root"}));
  EXPECT_EQ(c.copyFilesOrFoldersToRootDir({src_ + "/a.txt", tmp_.path() + "/root/"}),
            kQVInvalidArgument);
  EXPECT_EQ(c.copyFilesOrFoldersToRootDir({"a.txt"}), kQVInvalidArgument);
  // A folder holding the root would copy into itself.
  EXPECT_EQ(c.copyFilesOrFoldersToRootDir({tmp_.path()}), kQVSuccess);
  ASSERT_TRUE(queue_.sync([] {}));
  ASSERT_EQ(notes().size(), 1u);
  EXPECT_EQ(notes()[0].rfind(std::string(kQVCopyFileFailedTitle), 0), 0u);
  EXPECT_FALSE(fs::exists(root_ + fs::path(tmp_.path()).filename().string()));
  EXPECT_FALSE(fs::exists(root_ + "a.txt"));

  auto signedOut = copier("");
  EXPECT_FALSE(signedOut.acceptsDrop({src_ + "/a.txt"}));
  EXPECT_EQ(signedOut.copyFilesOrFoldersToRootDir({src_ + "/a.txt"}), kQVNoCurrentUser);
}

}  // namespace
}  // namespace vx::testing
