// What the stories of the sync folder's identity share (RootIdentityE2ETest.cpp,
// RootHeldE2ETest.cpp): the engine test program against the local service
// (CrashWorld.h) over six synced files, the wait for its "root-missing"
// report, and the set-ups of a folder that cannot take the mark at a start
// (the first start after an upgrade): its disk full (a small tmpfs in a
// mount namespace of the child's own), read-only to the user who runs the
// engine, or immutable. A set-up this machine cannot make skips the test in
// SetUp.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "sync/engine/RootMark.h"
#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {

inline const std::vector<std::pair<std::string, std::string>> kSynced = {
    {"a/one.txt", "one"},   {"a/two.txt", "two"}, {"b/three.txt", "three"},
    {"b/four.txt", "four"}, {"five.txt", "five"}, {"six.txt", "six"}};

inline bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class RootIdentity : public CrashWorld {
 protected:
  // Two folders and six files, synced; the service's tree afterwards.
  std::map<std::string, std::string> syncSix() {
    startSyncedWith(kSynced, [&] { return service_->treeOf(uid_).size() == 8; });
    return service_->treeOf(uid_);
  }
  bool waitRootMissing() {
    return harness_->waitLine("hub root-missing", std::chrono::seconds(60));
  }
  // The service keeps everything for a while after the report: no request
  // of the engine changed it.
  void expectServiceKept(const std::map<std::string, std::string>& before) {
    quietLogSize();
    EXPECT_EQ(service_->treeOf(uid_), before);
  }
  // Every folder and file on the service with its identifier: an item
  // deleted and uploaded again keeps its path but not its identifier.
  std::map<std::string, int64_t> serviceIds() {
    std::map<std::string, int64_t> ids;
    for (const auto& [path, md5] : service_->treeOf(uid_)) {
      ids[path] =
          path.ends_with("/") ? service_->folderIDAt(uid_, path) : service_->fileIDAt(uid_, path);
    }
    return ids;
  }
  // The paths of `before` that are gone from the service or carry another
  // identifier now.
  std::vector<std::string> lostOrReplaced(const std::map<std::string, int64_t>& before) {
    const auto now = serviceIds();
    std::vector<std::string> out;
    for (const auto& [path, id] : before) {
      auto it = now.find(path);
      if (it == now.end() || it->second != id) out.push_back(path);
    }
    return out;
  }
};

enum class Unmarkable { FullDisk, ReadOnly, Immutable };

inline void PrintTo(Unmarkable u, std::ostream* os) {
  *os << (u == Unmarkable::FullDisk   ? "FullDisk"
          : u == Unmarkable::ReadOnly ? "ReadOnly"
                                      : "Immutable");
}

// The test name of an Unmarkable parameter.
inline std::string unmarkableName(const ::testing::TestParamInfo<Unmarkable>& info) {
  std::ostringstream os;
  PrintTo(info.param, &os);
  return os.str();
}

// A root that cannot take the mark in the way trigger() names.
class UnmarkableWorld : public RootIdentity {
 protected:
  virtual Unmarkable trigger() const = 0;

  void SetUp() override {
    RootIdentity::SetUp();
    if (HasFatalFailure()) return;
    if (inNamespace() && !run("unshare -m --propagation private true >/dev/null 2>&1")) {
      GTEST_SKIP() << "no mount namespace can be made here (needs CAP_SYS_ADMIN)";
    }
    if (trigger() == Unmarkable::Immutable) {
      fs::create_directories(base_ + "/probe");
      if (!run("chattr +i '" + base_ + "/probe' 2>/dev/null")) {
        GTEST_SKIP() << "this file system cannot make a folder immutable";
      }
      (void)run("chattr -i '" + base_ + "/probe'");
    }
    if (trigger() == Unmarkable::ReadOnly) {
      // As the engine's own user: root may write into any folder.
      runUnprivileged();
    }
  }
  void TearDown() override {
    if (trigger() == Unmarkable::Immutable && !base_.empty()) {
      harness_.reset();
      (void)run("chattr -i '" + root_ + "' 2>/dev/null");
    }
    RootIdentity::TearDown();
  }

  static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }
  bool inNamespace() const { return trigger() != Unmarkable::ReadOnly; }
  // A path as the child sees it (its own mount namespace, when it has one).
  std::string seen(const std::string& path) {
    return inNamespace() ? "/proc/" + std::to_string(harness_->pid()) + "/root" + path : path;
  }
  std::string nsenter() { return "nsenter -t " + std::to_string(harness_->pid()) + " -m "; }

  // Six files synced (their service tree into `before`), then a start as
  // after an upgrade (the store keeps no mark, the folder has none) with
  // the folder unmarkable, up to the first "hub finish".
  void startUnmarked(std::map<std::string, std::string>& before) {
    before = syncSix();
    ASSERT_EQ(before.size(), 8u);
    ASSERT_EQ(harness_->stop(), 0);
    ASSERT_TRUE(harness_->writeStore("delete from nd_root_marks"));
    fs::remove(root_ + kRootMarkFileName);
    disk_ = base_ + "/disk";
    if (trigger() == Unmarkable::FullDisk) {
      fs::create_directories(base_ + "/vol");
      fs::rename(base_ + "/root", disk_);
      fs::create_directory(base_ + "/root");
    }
    prepareLaunch();
    ASSERT_NO_FATAL_FAILURE(makeUnmarkable());
    startHarness();
    ASSERT_TRUE(harness_->waitLine("hub finish")) << requestLines(0);
    ASSERT_FALSE(readRootMark(seen(root_)).has_value());
  }
  // The child's set-up for the trigger: the full disk is a small tmpfs
  // holding the root (bound in place from a folder of its own, beside a
  // file that takes every free byte), filled from `disk_`.
  void prepareLaunch() {
    switch (trigger()) {
      case Unmarkable::FullDisk:
        harness_->setLauncher(
            {"/usr/bin/unshare", "-m", "--propagation", "private", "--", "/bin/sh", "-c",
             "mount -t tmpfs -o size=2m,mode=0755 vx-full \"$1\" && mkdir \"$1/root\" && "
             "cp -a \"$2\"/. \"$1/root\"/ && mount --bind \"$1/root\" \"$3\" && "
             "{ dd if=/dev/zero of=\"$1/filler\" bs=4k 2>/dev/null; true; } && shift 3 && "
             "exec \"$@\"",
             "vx-full", base_ + "/vol", disk_, root_});
        break;
      case Unmarkable::Immutable:
        harness_->setLauncher({"/usr/bin/unshare", "-m", "--propagation", "private", "--"});
        break;
      case Unmarkable::ReadOnly:
        break;
    }
  }
  void makeUnmarkable() {
    if (trigger() == Unmarkable::ReadOnly) {
      ASSERT_EQ(::chmod(root_.c_str(), 0555), 0);
    } else if (trigger() == Unmarkable::Immutable) {
      ASSERT_TRUE(run("chattr +i '" + root_ + "'"));
    }
  }
  void makeWritable() {
    switch (trigger()) {
      case Unmarkable::FullDisk:
        ASSERT_TRUE(fs::remove(seen(base_ + "/vol/filler")));
        break;
      case Unmarkable::ReadOnly:
        ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
        break;
      case Unmarkable::Immutable:
        ASSERT_TRUE(run("chattr -i '" + root_ + "'"));
        break;
    }
  }

  std::string disk_;
};

}  // namespace vx::testing
