// Folders whose mode keeps the engine from reading them: one that can be
// listed but not searched (0644, as after "chmod -R 644") and one that can
// be searched but not listed (0311). Their contents stay on the service
// untouched while the engine cannot see them, and once the modes are back
// nothing is uploaded again as new: every item keeps its identifier. The
// engine runs as the unprivileged test user, so the modes bind it.
#include <sys/stat.h>

#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

class PermissionScan : public CrashWorld {
 protected:
  // Waits for the end of a sync round (complete or partial) begun after
  // `after` lines.
  bool roundEnded(size_t after) {
    return harness_->waitLines([after](const std::vector<std::string>& l) {
      for (size_t i = after; i < l.size(); ++i)
        if (l[i] == "hub finish" || l[i] == "hub partial") return true;
      return false;
    });
  }
  // Every item of the service's tree with its identifier.
  std::map<std::string, int64_t> serviceIDs() {
    std::map<std::string, int64_t> out;
    for (const auto& [path, md5] : service_->treeOf(uid_)) {
      out[path] =
          path.ends_with("/") ? service_->folderIDAt(uid_, path) : service_->fileIDAt(uid_, path);
    }
    return out;
  }
  // Writes a file once the engine runs and waits until the service has it
  // and the round that uploaded it ended.
  void syncOneMore(const std::string& name) {
    const size_t lines = harness_->lineCount();
    writeFile(root_ + name, name);
    handOver(root_ + name);
    ASSERT_TRUE(poll([&] { return service_->treeOf(uid_).count("/" + name) > 0; }))
        << requestLines(0);
    ASSERT_TRUE(roundEnded(lines));
  }
};

TEST_F(PermissionScan, UnsearchableAndUnlistableFoldersKeepTheirContent) {
  runUnprivileged();
  ASSERT_NO_FATAL_FAILURE(startSyncedWith({{"open.txt", "open"},
                                           {"listable/a.txt", "alpha"},
                                           {"listable/deep/b.txt", "beta"},
                                           {"searchable/c.txt", "gamma"},
                                           {"searchable/deep/d.txt", "delta"}},
                                          [&] { return service_->treeOf(uid_) == localRoot(); }));
  const auto before = serviceIDs();
  ASSERT_EQ(before.size(), 9u);

  ASSERT_EQ(::chmod((root_ + "listable").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((root_ + "searchable").c_str(), 0311), 0);
  // A change after the modes makes the engine look at the whole folder.
  syncOneMore("after-chmod.txt");
  const size_t quiet = quietLogSize();
  auto during = serviceIDs();
  for (const auto& [path, id] : before) {
    EXPECT_EQ(during.count(path) ? during[path] : 0, id) << path << " left the service";
  }

  ASSERT_EQ(::chmod((root_ + "listable").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((root_ + "searchable").c_str(), 0755), 0);
  syncOneMore("after-restore.txt");
  quietLogSize();
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
  auto after = serviceIDs();
  for (const auto& [path, id] : before) {
    EXPECT_EQ(after.count(path) ? after[path] : 0, id) << path << " was not kept as it was";
  }
  EXPECT_EQ(after.size(), before.size() + 2) << requestLines(quiet);
}

}  // namespace
}  // namespace vx::testing
