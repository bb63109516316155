// Copying items into the root folder: refusals, one notification per
// request, no overwrite, links neither copied nor followed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include "app/StatusItem/RootCopier.h"
#include "app/StatusItem/StatusTexts.h"
#include "foundation/dispatch/DispatchQueue.h"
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

TEST_F(RootCopierTest, ARequestEndsInOneOutcomeThatNamesEachFailureInChinese) {
  TempFolder::write(root_ + "taken.txt", "mine");
  TempFolder::write(src_ + "/taken.txt", "theirs");
  auto c = copier(root_);
  std::vector<std::string> results;
  ASSERT_EQ(c.copyFilesOrFoldersToRootDir(
                {src_ + "/a.txt", src_ + "/taken.txt", src_ + "/folder/", src_ + "/missing"},
                [&](QVResult r, const std::string& text) {
                  results.push_back(std::to_string(r) + "|" + text);
                }),
            kQVSuccess);
  ASSERT_TRUE(queue_.sync([] {}));
  const std::string text = std::string("taken.txt：") + kCopyErrorExists + "\nmissing：" +
                           kCopyErrorMissing + "\n其余2个项目已经成功拷贝到Brisova目录\n" +
                           "有1个链接或特殊文件没有拷贝（链接不会被拷贝进Brisova目录）";
  EXPECT_EQ(notes(), std::vector<std::string>{std::string(kQVCopyFileFailedTitle) + "|" + text});
  EXPECT_EQ(results, std::vector<std::string>{std::to_string(kQVAlreadyExist) + "|" + text});
  EXPECT_EQ(TempFolder::read(root_ + "a.txt"), "A");
  EXPECT_EQ(TempFolder::read(root_ + "taken.txt"), "mine");  // nothing overwritten
  EXPECT_EQ(TempFolder::read(root_ + "folder/sub/b.txt"), "B");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "folder/link")));

  // A hundred items: still one outcome.
  std::vector<std::string> many;
  for (int i = 0; i < 100; ++i) {
    many.push_back(src_ + "/n" + std::to_string(i));
    TempFolder::write(many.back(), std::to_string(i));
  }
  ASSERT_EQ(c.copyFilesOrFoldersToRootDir(many), kQVSuccess);
  ASSERT_TRUE(queue_.sync([] {}));
  ASSERT_EQ(notes().size(), 2u);
  EXPECT_EQ(notes()[1], std::string(kQVCopyFileSuccessfullyTitle) + "|n0等100个项目" +
                            "已经成功拷贝到Brisova目录");
  EXPECT_EQ(TempFolder::read(root_ + "n99"), "99");
}

// A folder someone else prepared with links into another user's files: the
// copy holds none of those files, whatever kind of link leads to them.
TEST_F(RootCopierTest, LinksAndSpecialFilesAreLeftOutNotFollowed) {
  const std::string secret = tmp_.path() + "/private";
  fs::create_directories(secret);
  TempFolder::write(secret + "/diary.txt", "private");
  const std::string trap = src_ + "/trap";
  fs::create_directories(trap + "/deep");
  TempFolder::write(trap + "/deep/ok.txt", "ok");
  fs::create_directory_symlink(secret, trap + "/deep/door");
  fs::create_symlink(secret + "/diary.txt", trap + "/diary.txt");
  fs::create_symlink("../../private", trap + "/relative");
  ASSERT_EQ(::mkfifo((trap + "/pipe").c_str(), 0600), 0);
  fs::create_symlink(secret, src_ + "/straight-link");

  auto c = copier(root_);
  ASSERT_EQ(c.copyFilesOrFoldersToRootDir({trap, src_ + "/straight-link"}), kQVSuccess);
  ASSERT_TRUE(queue_.sync([] {}));
  EXPECT_EQ(notes(),
            std::vector<std::string>{std::string(kQVCopyFileFailedTitle) + "|straight-link：" +
                                     kCopyErrorLink + "\n其余1个项目已经成功拷贝到Brisova目录\n" +
                                     "有4个链接或特殊文件没有拷贝（链接不会被拷贝进Brisova目录）"});
  EXPECT_EQ(TempFolder::read(root_ + "trap/deep/ok.txt"), "ok");
  std::vector<std::string> copied;
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    copied.push_back(e.path().string().substr(root_.size()));
  }
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, (std::vector<std::string>{"trap", "trap/deep", "trap/deep/ok.txt"}));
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

// Every entry below `folder`, relative to it, sorted.
std::vector<std::string> treeOf(const std::string& folder) {
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    entries.push_back(e.path().string().substr(folder.size()));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The path text says one thing, the folders it passes through another: a
// link on the way leads to the root itself, to a folder holding it, or into
// it. Each is refused alone, with nothing copied and one outcome.
TEST_F(RootCopierTest, ARootReachedThroughALinkInAParentFolderIsRefusedAndNothingCopied) {
  fs::create_directories(root_ + "Docs");
  TempFolder::write(root_ + "Docs/in.txt", "in");
  const std::string parent = tmp_.path();                             // holds the root
  const std::string above = fs::path(parent).parent_path().string();  // holds that
  const std::string parentName = fs::path(parent).filename().string();
  fs::create_directory_symlink(parent, src_ + "/alias");
  // A folder of the source holding a link up to the root's parent, and one
  // two levels up.
  fs::create_directories(src_ + "/holder");
  fs::create_directory_symlink(parent, src_ + "/holder/up");
  fs::create_directory_symlink(above, src_ + "/holder/top");
  struct Case {
    std::string source;
    std::string name;  // as the outcome names it
    const char* why;
  };
  const Case cases[] = {
      {src_ + "/alias/root", "root", kCopyErrorIsRoot},
      {src_ + "/alias/root/", "root", kCopyErrorIsRoot},
      {src_ + "/holder/up/root", "root", kCopyErrorIsRoot},
      {src_ + "/holder/top/" + parentName, parentName, kCopyErrorHoldsRoot},
      {src_ + "/holder/up/root/Docs", "Docs", kCopyErrorInsideRoot},
      {src_ + "/alias/root/Docs/in.txt", "in.txt", kCopyErrorInsideRoot},
      {root_ + "Docs/in.txt", "in.txt", kCopyErrorInsideRoot},
  };
  const auto before = treeOf(root_);
  auto c = copier(root_);
  for (const auto& k : cases) {
    const size_t shown = notes().size();
    std::vector<std::string> results;
    ASSERT_EQ(c.copyFilesOrFoldersToRootDir(
                  {k.source},
                  [&](QVResult r, const std::string&) { results.push_back(std::to_string(r)); }),
              kQVSuccess)
        << k.source;
    ASSERT_TRUE(queue_.sync([] {}));
    EXPECT_EQ(results, std::vector<std::string>{std::to_string(kQVInvalidArgument)}) << k.source;
    const auto all = notes();
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<long>(shown), all.end()),
        std::vector<std::string>{std::string(kQVCopyFileFailedTitle) + "|" + k.name + "：" + k.why})
        << k.source;
    EXPECT_EQ(treeOf(root_), before) << k.source;
  }
}

// Runs `body` in a child process with a mount namespace of its own, so a
// mount made there never reaches the rest of the system and goes with the
// child. Its answer, or nullopt when no such namespace can be made here.
std::optional<std::string> inOwnMountNamespace(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(fds[0]);
    const int flags = ::geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
    const bool own =
        ::unshare(flags) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    const std::string text = own ? "+" + body() : "-";
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (text.empty() || text[0] != '+') return std::nullopt;
  return text.substr(1);
}

std::string bindMount(const std::string& from, const std::string& to) {
  return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0
             ? ""
             : "bind mount: " + std::string(std::strerror(errno)) + "\n";
}

// Runs each task at once on the caller's thread: a forked child has no
// thread to hand a queue's tasks to.
class InlineQueue final : public DispatchQueue {
 public:
  void async(Task task) override { task(); }
  void after(std::chrono::milliseconds, Task task) override { task(); }
  bool isCurrent() const override { return true; }
  const std::string& label() const override { return label_; }

 private:
  std::string label_ = "test.inline";
};

std::string described(const RootCopier::ItemCopy& item) {
  return std::to_string(item.result) + "|" + item.error + "|" + std::to_string(item.leftOut);
}

// A mount of the root, or of a folder above it (a home, say), inside a
// folder being copied: no link anywhere, yet the copy would reach the root
// and grow inside itself, taking everything beside the root with it. The
// item is refused once, and nothing of it is copied, not even the entries
// read before the mount.
TEST_F(RootCopierTest, ACopyNeverDescendsIntoTheRootMountedInsideTheSource) {
  const std::string folder = src_ + "/folder";
  // Plenty of entries beside the mount, so some are read before it.
  for (int i = 0; i < 12; ++i) {
    TempFolder::write(folder + "/key" + std::to_string(i), "secret");
    fs::create_directories(folder + "/d" + std::to_string(i) + "/e");
  }
  fs::create_directories(folder + "/d5/e/mnt");
  const std::string parent = tmp_.path();  // holds the root, as a home does
  const struct {
    const char* what;
    std::string mounted;
  } cases[] = {
      {"the root", root_},
      {"the folder holding the root", parent},
      {"a folder two levels above the root", fs::path(parent).parent_path().string()},
  };
  for (const auto& k : cases) {
    // What the user is told, and the request's result.
    const auto answer = inOwnMountNamespace([&] {
      const std::string failed = bindMount(k.mounted, folder + "/d5/e/mnt");
      if (!failed.empty()) return failed;
      std::string told;
      InlineQueue here;
      RootCopier copier([this] { return root_; },
                        [&](const std::string& title, const std::string& text) {
                          told += title + "|" + text + "\n";
                        },
                        here);
      const auto started = copier.copyFilesOrFoldersToRootDir(
          {folder}, [&](QVResult r, const std::string&) { told += std::to_string(r); });
      return told + "|" + std::to_string(started);
    });
    if (!answer) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(*answer, std::string(kQVCopyFileFailedTitle) + "|folder：" + kCopyErrorHoldsRoot +
                           "\n" + std::to_string(kQVInvalidArgument) + "|" +
                           std::to_string(kQVSuccess))
        << k.what;
    EXPECT_EQ(treeOf(root_), std::vector<std::string>{}) << k.what;
    fs::remove_all(root_ + "folder");  // each case on its own
  }
}

// What stands in the source once it has been listed is not copied: a file
// or folder made meanwhile, or the root itself mounted there, seen as a
// folder other than the one listed. So even a view of the root that device
// and inode do not give away is copied at most once, never into itself.
TEST_F(RootCopierTest, WhatAppearsInTheSourceDuringTheCopyIsNotCopied) {
  const std::string folder = src_ + "/folder";
  fs::create_directories(folder + "/mnt");
  TempFolder::write(root_ + "old.txt", "old");
  const std::vector<std::string> listed = {"folder", "folder/mnt", "folder/sub", "folder/sub/b.txt",
                                           "old.txt"};
  struct Case {
    const char* what;
    std::function<std::string()> change;  // "" when done
    bool mounts;
    std::vector<std::string> tree;  // the root's afterwards
    size_t leftOut;
  };
  const Case cases[] = {
      {"a file and a folder made",
       [&] {
         TempFolder::write(folder + "/late.txt", "late");
         fs::create_directories(folder + "/sub/late");
         return std::string();
       },
       false, listed, 1},
      {"the root mounted on a listed folder",
       [&] { return bindMount(root_, folder + "/mnt"); },
       true,
       {"folder", "folder/sub", "folder/sub/b.txt", "old.txt"},
       2},
      {"the root mounted on a new folder",
       [&] {
         fs::create_directories(folder + "/view");
         return bindMount(root_, folder + "/view");
       },
       true, listed, 1},
  };
  for (const auto& k : cases) {
    const auto copy = [&] {
      std::string failed;
      const auto item = RootCopier::copyOne(root_, folder, [&] { failed = k.change(); });
      return failed + described(item);
    };
    const auto answer = k.mounts ? inOwnMountNamespace(copy) : std::optional<std::string>(copy());
    if (!answer) {
      std::cout << "[  SKIPPED ] " << k.what << ": no mount namespace here\n";
    } else {
      EXPECT_EQ(*answer, std::to_string(kQVSuccess) + "||" + std::to_string(k.leftOut)) << k.what;
      EXPECT_EQ(treeOf(root_), k.tree) << k.what;
    }
    fs::remove_all(root_ + "folder");
    fs::remove_all(folder + "/late.txt");
    fs::remove_all(folder + "/sub/late");
    fs::remove_all(folder + "/view");
  }
}

// Removes `name` in the open folder `dir` with everything below it, by
// descriptor, so a tree deeper than any path can name goes too.
void removeDeep(int dir, const char* name) {
  const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    const std::unique_ptr<DIR, int (*)(DIR*)> list(::fdopendir(fd), &::closedir);
    for (const dirent* e; list && (e = ::readdir(list.get())) != nullptr;) {
      const std::string entry = e->d_name;
      if (entry == "." || entry == "..") continue;
      if (::unlinkat(fd, entry.c_str(), 0) != 0) removeDeep(fd, entry.c_str());
    }
  }
  ::unlinkat(dir, name, AT_REMOVEDIR);
}

// A tree whose copy would hold paths longer than any path can be (what a
// view of the file system holding itself keeps giving) is refused whole
// before anything is written.
TEST_F(RootCopierTest, ATreeTooDeepToNameInTheRootIsRefusedWithNothingCopied) {
  const std::string deep = src_ + "/deep";
  fs::create_directories(deep);
  TempFolder::write(deep + "/first.txt", "1");
  const std::string name(200, 'n');
  {
    int fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; fd >= 0 && level < 4096 / 200 + 1; ++level) {
      ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
      const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const auto item = RootCopier::copyOne(root_, deep);
  const int srcFd = ::open(src_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  removeDeep(srcFd, "deep");
  const int rootFd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  removeDeep(rootFd, "deep");  // only if the copy wrongly made it
  ::close(srcFd);
  ::close(rootFd);
  EXPECT_EQ(described(item), std::to_string(kQVFileAccessErr) + "|" + kCopyErrorNameTooLong + "|0");
  EXPECT_EQ(treeOf(root_), std::vector<std::string>{});
}

}  // namespace
}  // namespace vx::testing
