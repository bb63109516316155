// Copying items into the root folder: refusals, one notification per
// request, no overwrite, links neither copied nor followed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/StatusItem/RootCopier.h"
#include "app/StatusItem/StatusTexts.h"
#include "foundation/dispatch/DispatchQueue.h"
#include "foundation/dispatch/SerialQueue.h"
#include "sdk/tests/TempFolder.h"

namespace vx::testing {
namespace {

namespace fs = std::filesystem;

// Every entry below `folder`, relative to it, sorted; the cache folder of
// a root (the engine's own, never synced) is left out.
std::vector<std::string> treeOf(const std::string& folder) {
  std::vector<std::string> entries;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
    if (it->path().filename() == ".movari.cache") {
      it.disable_recursion_pending();
      continue;
    }
    entries.push_back(it->path().string().substr(folder.size()));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// What the root's cache folder holds: a copy's staging folders must be
// gone once it ends.
std::vector<std::string> cacheOf(const std::string& root) {
  std::vector<std::string> names;
  if (!fs::exists(root + "/.movari.cache")) return names;
  for (const auto& e : fs::directory_iterator(root + "/.movari.cache")) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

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
  EXPECT_EQ(treeOf(root_), (std::vector<std::string>{"trap", "trap/deep", "trap/deep/ok.txt"}));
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

// Another program removes listed entries before their turn, or puts a
// socket where a file was: the copy goes on without them, succeeds, and
// the outcome names what it does not hold.
TEST_F(RootCopierTest, AnEntryGoneBetweenListingAndCopyIsLeftOutAndNamed) {
  const std::string folder = src_ + "/folder";
  fs::create_directories(folder + "/gone/deeper");
  TempFolder::write(folder + "/gone/deeper/x.txt", "x");
  TempFolder::write(folder + "/kept.txt", "kept");
  TempFolder::write(folder + "/sock", "soon a socket");
  std::string hookFailed;
  auto c = copier(root_);
  c.setAfterListing([&] {
    fs::remove(folder + "/sub/b.txt");
    fs::remove_all(folder + "/gone");
    fs::remove(folder + "/sock");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder + "/sock";
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      hookFailed = std::strerror(errno);
    }
    if (fd >= 0) ::close(fd);
  });
  std::vector<std::string> results;
  ASSERT_EQ(
      c.copyFilesOrFoldersToRootDir(
          {folder}, [&](QVResult r, const std::string&) { results.push_back(std::to_string(r)); }),
      kQVSuccess);
  ASSERT_TRUE(queue_.sync([] {}));
  ASSERT_EQ(hookFailed, "");
  EXPECT_EQ(results, std::vector<std::string>{std::to_string(kQVSuccess)});
  EXPECT_EQ(notes(), std::vector<std::string>{
                         std::string(kQVCopyFileSuccessfullyTitle) + "|folder" +
                         kQVCopyFileSuccessfullyContent + "\n" +
                         "有2个链接或特殊文件没有拷贝（链接不会被拷贝进Brisova目录）\n" +
                         "有2个项目在拷贝时已不存在，没有拷贝：folder/gone、folder/sub/b.txt"});
  EXPECT_EQ(treeOf(root_), (std::vector<std::string>{"folder", "folder/kept.txt", "folder/sub"}));
  EXPECT_EQ(cacheOf(root_), std::vector<std::string>{});
}

// A folder of many files in which another program keeps making and
// removing temporary files, as editors and build tools do: the copy
// succeeds with every file that stayed, whatever the other program did.
TEST_F(RootCopierTest, AFolderWhereTemporaryFilesComeAndGoIsCopied) {
  const std::string busy = src_ + "/busy";
  fs::create_directories(busy + "/inner");
  constexpr int kFiles = 1500;
  for (int i = 0; i < kFiles; ++i) {
    TempFolder::write(busy + (i % 2 ? "/inner/f" : "/f") + std::to_string(i), "content");
  }
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    // A window of temporary files alive at once, the oldest removed as a
    // new one comes.
    constexpr int kAlive = 64;
    for (long i = 0; !stop.load(); ++i) {
      const std::string where = busy + (i % 2 ? "/inner/" : "/");
      const int fd =
          ::open((where + "~t" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
      if (i >= kAlive) {
        ::unlink((busy + ((i - kAlive) % 2 ? "/inner/" : "/") + "~t" + std::to_string(i - kAlive))
                     .c_str());
      }
    }
  });
  const auto item = RootCopier::copyOne(root_, busy);
  stop = true;
  churn.join();
  ASSERT_EQ(item.result, kQVSuccess) << item.error;
  size_t copied = 0;
  for (const auto& entry : treeOf(root_ + "busy")) {
    copied += entry.find("~t") == std::string::npos && entry != "/inner" ? 1 : 0;
  }
  EXPECT_EQ(copied, static_cast<size_t>(kFiles));
  EXPECT_EQ(TempFolder::read(root_ + "busy/inner/f1"), "content");
}

// Names met by an inotify watch on the root's own top level (as the sync
// engine watches it), each as "CREATE name" or "MOVED_TO name".
class TopLevelWatch {
 public:
  explicit TopLevelWatch(const std::string& folder)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~TopLevelWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::vector<std::string> seen() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        names.push_back(std::string(e->mask & IN_CREATE ? "CREATE " : "MOVED_TO ") + e->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return names;
  }

 private:
  int fd_;
};

// A copy onto a disk that fills midway leaves nothing of the item in the
// root, and nothing of it is ever seen there: the engine, which watches the
// root, has nothing half-copied to upload. A copy that fits appears in one
// step, whole.
TEST_F(RootCopierTest, ACopyThatFillsTheDiskLeavesNothingAndAWholeOneAppearsInOneStep) {
  const std::string disk = tmp_.path() + "/disk";
  fs::create_directories(disk);
  const std::string big(1 << 20, 'b');
  fs::create_directories(src_ + "/large/sub");
  for (int i = 0; i < 6; ++i) TempFolder::write(src_ + "/large/sub/m" + std::to_string(i), big);
  TempFolder::write(src_ + "/huge.bin", big + big + big + big + big + big);
  fs::create_directories(src_ + "/small/sub");
  TempFolder::write(src_ + "/small/sub/s.txt", "small");
  const auto answer = inOwnMountNamespace([&] {
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m") != 0) {
      return "tmpfs: " + std::string(std::strerror(errno)) + "\n";
    }
    const std::string root = disk + "/root/";
    fs::create_directories(root);
    std::string told;
    for (const char* item : {"large", "huge.bin", "small"}) {
      TopLevelWatch watch(root);
      const auto copy = RootCopier::copyOne(root, src_ + "/" + item);
      told += std::string(item) + ": " + described(copy) + "\n";
      for (const auto& name : watch.seen()) {
        if (name.find(item) != std::string::npos) told += "  " + name + "\n";
      }
      for (const auto& entry : treeOf(root)) told += "  " + entry + "\n";
      for (const auto& entry : cacheOf(root)) told += "  staging left: " + entry + "\n";
    }
    return told;
  });
  if (!answer) GTEST_SKIP() << "no mount namespace here, so no small disk to fill";
  const std::string noSpace = std::to_string(kQVFileAccessErr) + "|" + kCopyErrorNoSpace + "|0";
  EXPECT_EQ(*answer, "large: " + noSpace + "\n" +  //
                         "huge.bin: " + noSpace + "\n" + "small: " + std::to_string(kQVSuccess) +
                         "||0\n" + "  MOVED_TO small\n  small\n  small/sub\n  small/sub/s.txt\n");
}

// A file another program keeps extending (a log, a download) is copied as
// it was when it was opened; the copy ends however fast it grows.
TEST_F(RootCopierTest, AFileThatKeepsGrowingIsCopiedAtItsSizeWhenOpened) {
  const std::string log = src_ + "/growing.log";
  const std::string start(300000, 's');
  TempFolder::write(log, start);
  std::atomic<bool> stop{false};
  std::thread grower;
  const auto item = RootCopier::copyOne(root_, log, [&] {
    // Opened already; grows from now on, some of it before the copy reads.
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const std::string more(1 << 16, 'm');
    (void)!::write(fd, more.data(), more.size());
    grower = std::thread([&stop, fd, more] {
      // Bounded, so the old unbounded copy still ends and shows as larger.
      for (int i = 0; i < 500 && !stop.load(); ++i) (void)!::write(fd, more.data(), more.size());
      ::close(fd);
    });
  });
  stop = true;
  if (grower.joinable()) grower.join();
  EXPECT_EQ(described(item), std::to_string(kQVSuccess) + "||0");
  EXPECT_EQ(fs::file_size(root_ + "growing.log"), start.size());
  EXPECT_TRUE(TempFolder::read(root_ + "growing.log") == start);  // no 300 KB in a failure
}

}  // namespace
}  // namespace vx::testing
