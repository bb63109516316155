// Links planted inside the root never lead the engine outside it: a team
// space's folder (or the folder of all team spaces) that is a link, and a
// selected folder reached through a link that is then deselected. A
// sentinel folder outside the root, the links' target, is byte-identical
// afterwards and the links are still there. The engine runs in-process (see
// EngineWorld2E.h).
#include "sync/engine/tests/EngineWorld2E.h"

namespace vx::testing {
namespace {

class LinkSafety : public EngineE2E {
 protected:
  void SetUp() override {
    EngineE2E::SetUp();
    sentinel_ = base_ + "/outside/sentinel";
    fs::create_directories(sentinel_ + "/empty");
    writeFile(sentinel_ + "/Thumbs.db", "thumbs");
    writeFile(sentinel_ + "/.DS_Store", "store");
    writeFile(sentinel_ + "/~$lock.docx", "lock");
  }
  void TearDown() override {
    if (!sentinelBefore_.empty()) {
      EXPECT_EQ(localTree(base_ + "/outside", ""), sentinelBefore_)
          << "something outside the root changed";
    }
    EngineE2E::TearDown();
  }
  // From here on the whole folder outside the root must stay as it is.
  void freezeOutside() { sentinelBefore_ = localTree(base_ + "/outside", ""); }
  std::string groupRoot() const { return root_ + kLocalGroupRootDir + "/"; }

  // Thirty seconds of the engine's time with the link at `link` in place:
  // no new round about every second, at most two pulls (one more per
  // change reported meanwhile), the link still a
  // link, nothing outside the root changed, the warning still shown.
  // Changes reported meanwhile (the push channel and the file watcher run
  // in real time: on a busy machine an echo of the test's own changes can
  // come this late) may each start a look or three of their own (the
  // message, the team-space list, the space; or the team spaces' folder
  // and the rest of the root); what the parked item starts by itself stays
  // within two rounds.
  void expectParkedQuietly(const std::string& link) {
    const int64_t logFrom = logSize();
    const auto seen = roundsAndPullsOver(30);
    const std::string log = logSince(logFrom, 100000);
    size_t reported = 0;
    for (const char* line : {"server diff watched", "local diff watched"}) {
      for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
        ++reported;
      }
    }
    EXPECT_LE(reported, 4u) << "changes reported again and again" << log;
    EXPECT_LE(seen.rounds, 2u + 3u * reported) << "a new round about every second" << log;
    EXPECT_LE(seen.pulls, 2u + reported);
    EXPECT_TRUE(fs::is_symlink(root_ + link));
    EXPECT_EQ(localTree(base_ + "/outside", ""), sentinelBefore_);
    EXPECT_TRUE(logger_->waringTooltip().has_value());
  }

  std::string sentinel_;
  std::map<std::string, std::string> sentinelBefore_;
};

// A link at the folder of all team spaces, then one at the space's own
// folder: the join creates nothing through either and keeps failing with a
// warning that names the space.
TEST_F(LinkSafety, AJoinDoesNotGoThroughALinkAtEitherLevel) {
  const int64_t bob = service_->addAccount("bob", "pw-bob");
  const int64_t team = service_->createGroup(bob, "Design");
  ASSERT_TRUE(service_->addGroupMember(team, uid_));
  ASSERT_NE(service_->putFileAt(team, "/brief.txt", "brief"), 0);
  const std::string spaces = root_ + kLocalGroupRootDir;
  for (const std::string& planted : {spaces, spaces + "/Design"}) {
    SCOPED_TRACE(planted);
    fs::create_directories(fs::path(planted).parent_path());
    fs::create_directory_symlink(sentinel_, planted);
    freezeOutside();
    start();
    // The personal space syncs; the join keeps failing without touching
    // the link's target.
    ASSERT_TRUE(stepUntil([&] { return hub_.count("finish") + hub_.count("partial") > 0; }));
    for (int i = 0; i < 15; ++i) step();
    EXPECT_TRUE(fs::is_symlink(planted));
    EXPECT_EQ(localTree(base_ + "/outside", ""), sentinelBefore_);
    EXPECT_EQ(logger_->waringTooltip().value_or(""), "无法同步“Design”：访问被拒绝");
    engine_->stop();
    engine_.reset();
    fs::remove(planted);
  }
  EXPECT_EQ(service_->treeOf(team).count("/brief.txt"), 1u);
}

TEST_F(LinkSafety, ARenameDoesNotGoThroughALinkAtTheSpacesFolder) {
  const int64_t bob = service_->addAccount("bob", "pw-bob");
  const int64_t team = service_->createGroup(bob, "Design");
  ASSERT_TRUE(service_->addGroupMember(team, uid_));
  start();
  ASSERT_TRUE(stepUntil([&] { return fs::exists(groupRoot() + "Design/.movari"); }));
  ASSERT_TRUE(settle());
  engine_->stop();
  engine_.reset();

  // The folder of all team spaces now lies outside, reached by a link.
  fs::rename(root_ + kLocalGroupRootDir, sentinel_ + "/spaces");
  fs::create_directory_symlink(sentinel_ + "/spaces", root_ + kLocalGroupRootDir);
  freezeOutside();
  ASSERT_TRUE(service_->renameGroup(team, "Studio"));
  start();
  for (int i = 0; i < 20; ++i) step();
  EXPECT_TRUE(fs::is_symlink(root_ + kLocalGroupRootDir));
}

TEST_F(LinkSafety, DeselectingAFolderReachedThroughALinkDeletesNothingThere) {
  fs::create_directory_symlink(sentinel_, root_ + "linked");
  writeFile(root_ + "own/Thumbs.db", "mine");
  fs::create_directories(root_ + "own/empty");
  start();
  ASSERT_TRUE(stepUntil([&] {
    auto t = serviceTree();
    return t.count("/linked/empty/") && t.count("/own/empty/");
  })) << hub_.count("finish");
  ASSERT_TRUE(settle());
  freezeOutside();

  manager().setExcludeDirsAboutToApply({root_ + "linked/", root_ + "own/"});
  manager().errorCallback(kQVApplySelectSync);
  // The folder of its own goes (only ignorable names in it); through the
  // link nothing is deleted, and the link stays.
  ASSERT_TRUE(stepUntil([&] { return !fs::exists(root_ + "own"); }, 30));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(fs::is_symlink(root_ + "linked"));
  EXPECT_EQ(serviceTree().count("/linked/empty/"), 1u);
}

// A synchronised folder swapped for a link to a folder outside the root,
// and a file the other device puts into that folder on the service: the
// download is refused with a warning (nothing is written through the link)
// and waits parked, with no new round every second, until a real folder is
// there again; then it arrives.
TEST_F(LinkSafety, AServiceChangeUnderALinkedFolderIsNotWrittenThroughIt) {
  start();
  ASSERT_NE(service_->createFolderAt(uid_, "/p/"), 0);
  ASSERT_TRUE(stepUntil([&] { return fs::is_directory(root_ + "p"); }));
  ASSERT_TRUE(settle());
  fs::remove(root_ + "p");
  fs::create_directory_symlink(sentinel_ + "/empty", root_ + "p");
  freezeOutside();
  ASSERT_FALSE(logger_->waringTooltip().has_value());
  ASSERT_NE(service_->putFileAt(uid_, "/p/x.txt", "from the other device"), 0);
  ASSERT_TRUE(stepUntil([&] { return logger_->waringTooltip().has_value(); }))
      << "no warning about the linked folder";
  for (int i = 0; i < 3; ++i) step();

  expectParkedQuietly("p");

  // A real folder again: the file arrives in it.
  fs::remove(root_ + "p");
  fs::create_directory(root_ + "p");
  ASSERT_TRUE(stepUntil([&] { return fs::exists(root_ + "p/x.txt"); }, 90));
  ASSERT_TRUE(settle());
  EXPECT_EQ(readFile(root_ + "p/x.txt"), "from the other device");
  expectTreesAgree();
}

// A file the engine read through a link the user made (the scan lists a
// linked folder with what it points at), then edited by the other device
// on the service: the new version is never written through the link into
// the folder outside the root; the download waits parked.
TEST_F(LinkSafety, AnEditOnTheServiceOfAFileReadThroughALinkIsNotWrittenThroughIt) {
  writeFile(sentinel_ + "/linked/doc.txt", "outside doc");
  fs::create_directory_symlink(sentinel_ + "/linked", root_ + "p");
  start();
  ASSERT_TRUE(stepUntil([&] { return serviceTree().count("/p/doc.txt") > 0; }));
  ASSERT_TRUE(settle());
  freezeOutside();
  ASSERT_FALSE(logger_->waringTooltip().has_value());
  ASSERT_NE(service_->putFileAt(uid_, "/p/doc.txt", "edited by the other device"), 0);
  ASSERT_TRUE(stepUntil([&] { return logger_->waringTooltip().has_value(); }))
      << "no warning about the linked folder";
  for (int i = 0; i < 3; ++i) step();
  expectParkedQuietly("p");
  EXPECT_EQ(readFile(sentinel_ + "/linked/doc.txt"), "outside doc");
}

}  // namespace
}  // namespace vx::testing
