// Team spaces end to end (see EngineWorld2E.h): renamed on the service and
// locally, left on the service, excluded from syncing and included again.
#include <atomic>

#include "sync/engine/tests/EngineWorld2E.h"

namespace vx::testing {
namespace {

class TeamSpaces : public EngineE2E {
 protected:
  void SetUp() override {
    EngineE2E::SetUp();
    bob_ = service_->addAccount("bob", "pw-bob");
    team_ = service_->createGroup(bob_, "Design");
    ASSERT_TRUE(service_->addGroupMember(team_, uid_));
    ASSERT_NE(service_->putFileAt(team_, "/brief.txt", "brief"), 0);
  }
  std::string dirOf(const std::string& name) {
    return root_ + kLocalGroupRootDir + "/" + name + "/";
  }
  // The team space's name as the service lists it to us.
  std::string serviceName() {
    std::vector<GroupInfo> groups;
    if (client_->getAllGroupSync(uid_, groups) != kQVSuccess) return "?";
    for (const auto& g : groups)
      if (g.groupID == team_) return g.groupName;
    return "";
  }
  // Joined: folder with marker and the space's file; the icon lives in the
  // desktop's metadata, no file of it in the folder.
  void expectJoined(const std::string& name) {
    const std::string dir = dirOf(name);
    EXPECT_EQ(readFile(dir + ".movari"), std::to_string(team_)) << dir;
    EXPECT_FALSE(fs::exists(dir + "icon\r")) << dir;
    EXPECT_EQ(readFile(dir + "brief.txt"), "brief") << dir;
  }
  int64_t bob_ = 0;
  int64_t team_ = 0;
};

TEST_F(TeamSpaces, RenamedBothWaysThenLeft) {
  start();
  ASSERT_TRUE(stepUntil([&] { return fs::exists(dirOf("Design") + "brief.txt"); }));
  ASSERT_TRUE(settle());
  expectJoined("Design");

  // Renamed on the service: the folder follows, its content stays synced.
  ASSERT_TRUE(service_->renameGroup(team_, "Design 2"));
  ASSERT_TRUE(stepUntil([&] { return fs::exists(dirOf("Design 2")); }, 100));
  ASSERT_TRUE(settle());
  EXPECT_FALSE(fs::exists(dirOf("Design")));
  expectJoined("Design 2");

  // Renamed locally: the service takes the new name; no second folder.
  service_->clearRequests();
  fs::rename(dirOf("Design 2"), dirOf("Design 3"));
  ASSERT_TRUE(stepUntil([&] { return serviceName() == "Design 3"; }, 100));
  ASSERT_TRUE(settle());
  bool renameSent = false;
  for (const auto& r : service_->requests()) renameSent = renameSent || r.command() == "3400";
  EXPECT_TRUE(renameSent);
  EXPECT_FALSE(fs::exists(dirOf("Design 2")));
  expectJoined("Design 3");
  // A file written into the renamed folder reaches the space.
  writeFile(dirOf("Design 3") + "notes.txt", "notes");
  ASSERT_TRUE(stepUntil([&] { return service_->treeOf(team_).count("/notes.txt") == 1; }, 100));
  ASSERT_TRUE(settle());

  // Left on the service: marker and icon go, the files stay, no re-join.
  ASSERT_TRUE(service_->removeGroupMember(team_, uid_));
  ASSERT_TRUE(stepUntil([&] { return !fs::exists(dirOf("Design 3") + ".movari"); }, 100));
  ASSERT_TRUE(settle());
  EXPECT_FALSE(fs::exists(dirOf("Design 3") + "icon\r"));
  EXPECT_EQ(readFile(dirOf("Design 3") + "brief.txt"), "brief");
  EXPECT_EQ(readFile(dirOf("Design 3") + "notes.txt"), "notes");
  std::map<int64_t, SyncSource> groups;
  db_->loadGroupInfo(uid_, groups);
  EXPECT_EQ(groups.count(team_), 0u);
  std::vector<QVDirInfo> folders;
  std::vector<QVFileInfo> files;
  db_->getLocalDirForTargetUser(team_, true, folders, files);
  EXPECT_TRUE(folders.empty() && files.empty()) << "rows of the left space remain";
  // The personal space never saw any of it.
  expectTreesAgree();
  // Nothing was deleted in the space.
  EXPECT_EQ(service_->treeOf(team_).count("/brief.txt"), 1u);
}

// The joined space's folder shows the team-space picture through the
// desktop's metadata (a stand-in `gio` records its calls); the metadata is
// kept by path, so a renamed folder is given it again, whichever side
// renamed it, and so is the folder of a moved root; leaving the space gives
// the folder its usual icon back.
TEST_F(TeamSpaces, AJoinedSpaceShowsItsIconUntilLeft) {
  const std::string gio = base_ + "/gio";
  writeFile(gio, "#!/bin/sh\nprintf '%s|' \"$@\" >> \"$0.calls\"\necho >> \"$0.calls\"\n");
  fs::permissions(gio, fs::perms::owner_all);
  const std::string image = base_ + "/icons/groupIcon.png";
  writeFile(image, "png");
  build();
  engine_->sources.setFolderIconImage(image, gio);
  start();
  ASSERT_TRUE(stepUntil([&] { return fs::exists(dirOf("Design") + "brief.txt"); }));
  ASSERT_TRUE(settle());
  expectJoined("Design");
  const auto shown = [&](const std::string& name) {
    return "set|-t|string|" + dirOf(name) + "|metadata::custom-icon|file://" + image + "|\n";
  };
  std::string calls = shown("Design");
  EXPECT_EQ(readFile(gio + ".calls"), calls);

  ASSERT_TRUE(service_->renameGroup(team_, "Design 2"));
  ASSERT_TRUE(stepUntil([&] { return fs::exists(dirOf("Design 2")); }, 100));
  ASSERT_TRUE(settle());
  calls += shown("Design 2");
  EXPECT_EQ(readFile(gio + ".calls"), calls);

  fs::rename(dirOf("Design 2"), dirOf("Design 3"));
  ASSERT_TRUE(stepUntil([&] { return serviceName() == "Design 3"; }, 100));
  ASSERT_TRUE(settle());
  calls += shown("Design 3");
  EXPECT_EQ(readFile(gio + ".calls"), calls);

  // The user moves the sync folder: the space's folder has a new path.
  const std::string moved = base_ + "/moved/VexaDrive/";
  fs::create_directories(base_ + "/moved");
  std::atomic<int> result{1};
  manager().moveRootDir(moved, [&](int32_t r) { result = r; });
  ASSERT_TRUE(stepUntil([&] { return result.load() != 1; }, 10));
  ASSERT_EQ(result.load(), kQVSuccess);
  root_ = moved;
  ASSERT_TRUE(settle());
  calls += shown("Design 3");
  EXPECT_EQ(readFile(gio + ".calls"), calls);

  ASSERT_TRUE(service_->removeGroupMember(team_, uid_));
  ASSERT_TRUE(stepUntil([&] { return !fs::exists(dirOf("Design 3") + ".movari"); }, 100));
  calls += "set|-t|unset|" + dirOf("Design 3") + "|metadata::custom-icon|\n";
  EXPECT_EQ(readFile(gio + ".calls"), calls);
}

TEST_F(TeamSpaces, ExcludedThenIncludedAgain) {
  start();
  ASSERT_TRUE(stepUntil([&] { return fs::exists(dirOf("Design") + "brief.txt"); }));
  ASSERT_TRUE(settle());

  // Excluded: the unchanged content and the folder go locally, nothing on
  // the service, and the space is not joined again.
  manager().setExcludeDirsAboutToApply({dirOf("Design")});
  manager().errorCallback(kQVApplySelectSync);
  ASSERT_TRUE(stepUntil([&] { return !fs::exists(dirOf("Design") + "brief.txt"); }, 30));
  ASSERT_TRUE(settle());
  EXPECT_FALSE(fs::exists(dirOf("Design")));
  for (int i = 0; i < 5; ++i) step();
  EXPECT_FALSE(fs::exists(dirOf("Design")));
  EXPECT_EQ(service_->treeOf(team_).count("/brief.txt"), 1u);
  // A change in the space while excluded stays on the service.
  ASSERT_NE(service_->putFileAt(team_, "/later.txt", "later"), 0);
  for (int i = 0; i < 5; ++i) step();
  EXPECT_FALSE(fs::exists(dirOf("Design") + "later.txt"));

  // Included again: joined and downloaded afresh.
  manager().setExcludeDirsAboutToApply({});
  manager().errorCallback(kQVApplySelectSync);
  ASSERT_TRUE(stepUntil([&] { return fs::exists(dirOf("Design") + "later.txt"); }, 100));
  ASSERT_TRUE(settle());
  expectJoined("Design");
  EXPECT_EQ(readFile(dirOf("Design") + "later.txt"), "later");
  expectTreesAgree();
}

// One space whose listing cannot be placed (a folder under a parent the
// listing lacks) is skipped with its warning; the other space's change and
// the local scan go on, and nothing of the broken space is applied.
TEST_F(TeamSpaces, BrokenListingOfOneSpaceIsSkippedAndTheRestGoesOn) {
  start();
  ASSERT_TRUE(stepUntil([&] { return fs::exists(dirOf("Design") + "brief.txt"); }));
  ASSERT_TRUE(settle());
  ASSERT_NE(service_->plantFolder(uid_, 987654, "orphan"), 0);
  ASSERT_NE(service_->putFileAt(uid_, "/remote.txt", "remote"), 0);
  ASSERT_NE(service_->putFileAt(team_, "/later.txt", "later"), 0);
  writeFile(root_ + "local.txt", "local");
  ASSERT_TRUE(stepUntil(
      [&] {
        return fs::exists(dirOf("Design") + "later.txt") && serviceTree().count("/local.txt");
      },
      100));
  EXPECT_EQ(readFile(dirOf("Design") + "later.txt"), "later");
  EXPECT_FALSE(fs::exists(root_ + "remote.txt"));
  EXPECT_FALSE(fs::exists(root_ + "orphan"));
  EXPECT_NE(logger_->waringTooltip().value_or("").find("orphan"), std::string::npos);
}

}  // namespace
}  // namespace vx::testing
