// A folder the user renames while files another device put into it are
// still coming down, or right after the engine placed it, or while the
// other device changes, renames or moves what lies in it: the folder goes
// to the service as one rename (its identifier kept), the files on their
// way land in the renamed folder, nothing makes the old name again on
// either side and no file is sent up again. Also with the program killed
// right after the rename.
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "foundation/base/FileDigest.h"
#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

class FolderRenamedWhileFilesComeDown : public CrashWorld {
 protected:
  // Skips the test where the temp folder keeps no birth times: a folder
  // renamed there is paired by its contents only.
  bool keepsBirthTimes() {
    struct statx st {};
    return ::statx(AT_FDCWD, root_.c_str(), 0, STATX_BTIME, &st) == 0 &&
           (st.stx_mask & STATX_BTIME);
  }

  // Holds the chunk request (`skip` requests let through first) while
  // `whileHeld` runs; the service answers afterwards.
  void holdDownload(int skip, std::function<void()> whileHeld) {
    movari::local::Fault f;
    f.command = "1200";
    f.skip = skip;
    f.times = 1;
    f.whileHeld = [whileHeld = std::move(whileHeld)](const movari::local::RecordedRequest&) {
      whileHeld();
    };
    service_->addFault(f);
  }

  // Requests that would send content or make a folder, from `from` on
  // (with `foldersOnly`, only those that make a folder).
  std::string uploadsAndNewFolders(size_t from, bool foldersOnly = false) {
    std::string out;
    auto log = service_->requests();
    for (size_t i = from; i < log.size(); ++i) {
      const std::string t = log[i].command();
      const std::string c = log[i].form.count("c") ? log[i].form.at("c") : std::string();
      if ((!foldersOnly && (t == "100" || t == "300")) ||
          (t == "10" && c.find("\"operation\":1") != std::string::npos)) {
        out += t + " " + c.substr(0, 160) + "\n";
      }
    }
    return out;
  }

  void expectSettledAt(const std::map<std::string, std::string>& want) {
    auto agree = [&] { return localRoot() == want && service_->treeOf(uid_) == want; };
    EXPECT_TRUE(waitSettled(agree) && agree()) << "requests:\n" << requestLines(0);
    ASSERT_EQ(harness_->stop(), 0);
    expectTreesAgree();
    EXPECT_EQ(storeTree(), want);
  }

  // D holds f0.txt (in sync); another device puts 20 files into it; while
  // the 10th comes down the user renames D to E (and with `kill`, the
  // program dies right then).
  void renamedWhileFilling(bool kill) {
    if (!keepsBirthTimes()) GTEST_SKIP() << "the temp folder keeps no birth times";
    ASSERT_NO_FATAL_FAILURE(startSyncedWith({{"D/f0.txt", "zero"}}, "/D/f0.txt"));
    const int64_t d = service_->folderIDAt(uid_, "/D/");
    const int64_t f0 = service_->fileIDAt(uid_, "/D/f0.txt");
    ASSERT_GT(d, 0);

    std::atomic<bool> renamed{false};
    holdDownload(9, [&] {
      fs::rename(root_ + "D", root_ + "E");
      if (kill) harness_->kill9();
      renamed = true;
    });
    const size_t from = service_->requests().size();
    std::map<std::string, std::string> want = {{"/E/", ""}, {"/E/f0.txt", MD5String("zero")}};
    std::map<std::string, int64_t> ids;
    for (int k = 1; k <= 20; ++k) {
      const std::string name = "x" + std::to_string(k) + ".txt";
      const std::string content = "from the other device " + std::to_string(k);
      ids[name] = service_->putFileAt(uid_, "/D/" + name, content);
      ASSERT_GT(ids[name], 0);
      want["/E/" + name] = MD5String(content);
    }
    ASSERT_TRUE(poll([&] { return renamed.load(); })) << requestLines(from);
    if (kill) {
      ASSERT_NO_FATAL_FAILURE(startHarness());
    }

    expectSettledAt(want);
    EXPECT_EQ(service_->folderIDAt(uid_, "/E/"), d) << requestLines(from);
    EXPECT_EQ(service_->fileIDAt(uid_, "/E/f0.txt"), f0);
    for (const auto& [name, id] : ids)
      EXPECT_EQ(service_->fileIDAt(uid_, "/E/" + name), id) << name;
    EXPECT_EQ(uploadsAndNewFolders(from), "");
    // The tree was walked for the folder once per run of the program, not
    // once per file that followed it.
    EXPECT_LE(childLogLinesSince(" stands at ", std::chrono::system_clock::from_time_t(0)),
              kill ? 2u : 1u);
  }
};

TEST_F(FolderRenamedWhileFilesComeDown, GoesUpAsOneRenameAndTheFilesFollow) {
  renamedWhileFilling(false);
}

TEST_F(FolderRenamedWhileFilesComeDown, GoesUpAsOneRenameAfterAKillJustAfterTheRename) {
  renamedWhileFilling(true);
}

// Another device makes P (with three files, or empty) and R with a file;
// the engine places both folders and, while the first file is coming down,
// the user renames P to Q: at once (before any scan can have seen P) or
// half a second later. An empty P into which the user saves a file right
// after the rename has no content to be paired by: only its identity,
// recorded when the engine made it, tells that Q is that folder.
struct PlacedCase {
  const char* name;
  int delayMs;
  bool filesInP;
};

class FolderTheEngineJustPlaced : public FolderRenamedWhileFilesComeDown,
                                  public ::testing::WithParamInterface<PlacedCase> {};

TEST_P(FolderTheEngineJustPlaced, RenamedSoonAfterGoesUpAsOneRename) {
  if (!keepsBirthTimes()) GTEST_SKIP() << "the temp folder keeps no birth times";
  const PlacedCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startSyncedWith({{"a.txt", "a"}}, "/a.txt"));
  std::atomic<bool> renamed{false};
  holdDownload(0, [&] {
    if (!fs::is_directory(root_ + "P")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
    fs::rename(root_ + "P", root_ + "Q");
    if (!c.filesInP) writeFile(root_ + "Q/mine.txt", "mine");
    renamed = true;
  });
  const size_t from = service_->requests().size();
  std::map<std::string, std::string> want = {{"/a.txt", MD5String("a")}, {"/Q/", ""}};
  std::map<std::string, int64_t> ids;
  if (c.filesInP) {
    for (int k = 1; k <= 3; ++k) {
      const std::string name = "p" + std::to_string(k) + ".txt";
      const std::string content = "placed " + std::to_string(k);
      ids[name] = service_->putFileAt(uid_, "/P/" + name, content);
      ASSERT_GT(ids[name], 0);
      want["/Q/" + name] = MD5String(content);
    }
  } else {
    ASSERT_GT(service_->createFolderAt(uid_, "/P/"), 0);
    want["/Q/mine.txt"] = MD5String("mine");
  }
  const int64_t r = service_->putFileAt(uid_, "/R/r.txt", "r");
  ASSERT_GT(r, 0);
  want["/R/"] = "";
  want["/R/r.txt"] = MD5String("r");
  const int64_t p = service_->folderIDAt(uid_, "/P/");
  ASSERT_GT(p, 0);

  expectSettledAt(want);
  EXPECT_TRUE(renamed.load());
  EXPECT_EQ(service_->folderIDAt(uid_, "/Q/"), p) << requestLines(from);
  for (const auto& [name, id] : ids) EXPECT_EQ(service_->fileIDAt(uid_, "/Q/" + name), id) << name;
  EXPECT_EQ(service_->fileIDAt(uid_, "/R/r.txt"), r);
  // Only the user's new file goes up.
  EXPECT_EQ(uploadsAndNewFolders(from, !c.filesInP), "");
}

INSTANTIATE_TEST_SUITE_P(Stories, FolderTheEngineJustPlaced,
                         ::testing::Values(PlacedCase{"WithFilesRightAway", 0, true},
                                           PlacedCase{"WithFilesHalfASecondLater", 500, true},
                                           PlacedCase{"EmptyRightAway", 0, false},
                                           PlacedCase{"EmptyHalfASecondLater", 500, false}),
                         [](const ::testing::TestParamInfo<PlacedCase>& info) {
                           return std::string(info.param.name);
                         });

// D (four files and a folder) and F (a file and a folder) are synced; the
// user renames D to E, with the engine stopped or while it asks the service
// for changes; meanwhile the other device changes what lies in D: a new
// version of one of its files, or a rename and a move of files and folders
// out of, within and into D. Every change follows D to E by its identity:
// one /E/ with D's identifier, every item at its place with its own
// identifier, nothing sent up again and no /D/ anywhere.
struct RenamedLocallyCase {
  const char* name;
  bool stopped;      // the rename and the other device's changes while stopped
  bool relocations;  // renames and moves from the other device, else a new version
};

void PrintTo(const RenamedLocallyCase& c, std::ostream* os) { *os << c.name; }

class FolderRenamedLocally : public FolderRenamedWhileFilesComeDown,
                             public ::testing::WithParamInterface<RenamedLocallyCase> {};

TEST_P(FolderRenamedLocally, ChangesFromTheOtherDeviceFollowTheFolder) {
  if (!keepsBirthTimes()) GTEST_SKIP() << "the temp folder keeps no birth times";
  const RenamedLocallyCase& c = GetParam();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"D/f.txt", "f"},     {"D/a.txt", "a"}, {"D/b.txt", "b"},  {"D/c.txt", "c"},
      {"D/sub/s.txt", "s"}, {"F/h.txt", "h"}, {"F/g/g.txt", "g"}};
  ASSERT_NO_FATAL_FAILURE(
      startSyncedWith(files, [&] { return service_->treeOf(uid_).size() == files.size() + 4; }));
  // Where each item is to end, with the identifier it has now.
  std::map<std::string, std::string> moved = {{"/D/", "/E/"},
                                              {"/D/f.txt", "/E/f.txt"},
                                              {"/D/a.txt", "/E/a.txt"},
                                              {"/D/b.txt", "/E/b.txt"},
                                              {"/D/c.txt", "/E/c.txt"},
                                              {"/D/sub/", "/E/sub/"},
                                              {"/D/sub/s.txt", "/E/sub/s.txt"},
                                              {"/F/", "/F/"},
                                              {"/F/h.txt", "/F/h.txt"},
                                              {"/F/g/", "/F/g/"},
                                              {"/F/g/g.txt", "/F/g/g.txt"}};
  const std::map<std::string, std::string> before = service_->treeOf(uid_);
  if (c.relocations) {
    moved["/D/a.txt"] = "/E/a2.txt";
    moved["/D/b.txt"] = "/F/b.txt";
    moved["/F/h.txt"] = "/E/h.txt";
    moved["/D/sub/"] = "/E/sub2/";
    moved["/D/sub/s.txt"] = "/E/sub2/s.txt";
    moved["/F/g/"] = "/E/g/";
    moved["/F/g/g.txt"] = "/E/g/g.txt";
  }
  std::map<std::string, int64_t> ids;
  for (const auto& [from, to] : moved) {
    ids[to] =
        from.ends_with("/") ? service_->folderIDAt(uid_, from) : service_->fileIDAt(uid_, from);
    ASSERT_GT(ids[to], 0) << from;
  }
  const std::string second = "f, the other device's second version";
  auto otherDevice = [&] {
    if (!c.relocations) {
      ASSERT_GT(service_->putFileAt(uid_, "/D/f.txt", second), 0);
      return;
    }
    ASSERT_TRUE(service_->renameAt(uid_, "/D/a.txt", "a2.txt"));
    ASSERT_TRUE(service_->moveAt(uid_, "/D/b.txt", "/F/"));
    ASSERT_TRUE(service_->moveAt(uid_, "/F/h.txt", "/D/"));
    ASSERT_TRUE(service_->renameAt(uid_, "/D/sub/", "sub2"));
    ASSERT_TRUE(service_->moveAt(uid_, "/F/g/", "/D/"));
  };

  size_t from = 0;
  std::atomic<bool> renamed{false};
  if (c.stopped) {
    ASSERT_EQ(harness_->stop(), 0);
    fs::rename(root_ + "D", root_ + "E");
    ASSERT_NO_FATAL_FAILURE(otherDevice());
    from = service_->requests().size();
    ASSERT_NO_FATAL_FAILURE(startHarness());
  } else {
    // The rename lands while the engine waits for the pull that brings the
    // other device's changes.
    movari::local::Fault hold;
    hold.command = "1";
    hold.bodyContains = "\"id\":" + std::to_string(uid_);
    hold.times = 1;
    hold.whileHeld = [&](const movari::local::RecordedRequest&) {
      fs::rename(root_ + "D", root_ + "E");
      renamed = true;
    };
    from = service_->requests().size();
    service_->addFault(hold);
    ASSERT_NO_FATAL_FAILURE(otherDevice());
    ASSERT_TRUE(poll([&] { return renamed.load(); })) << requestLines(from);
  }

  std::map<std::string, std::string> want;
  for (const auto& [was, to] : moved) want[to] = before.at(was);
  if (!c.relocations) want["/E/f.txt"] = MD5String(second);
  expectSettledAt(want);
  for (const auto& [path, id] : ids) {
    EXPECT_EQ(
        path.ends_with("/") ? service_->folderIDAt(uid_, path) : service_->fileIDAt(uid_, path), id)
        << path << "\n"
        << requestLines(from);
  }
  EXPECT_EQ(readFile(root_ + "E/f.txt"), c.relocations ? "f" : second);
  EXPECT_EQ(uploadsAndNewFolders(from), "");
}

INSTANTIATE_TEST_SUITE_P(Stories, FolderRenamedLocally,
                         ::testing::Values(RenamedLocallyCase{"NewVersionStopped", true, false},
                                           RenamedLocallyCase{"NewVersionRunning", false, false},
                                           RenamedLocallyCase{"RelocationsStopped", true, true},
                                           RenamedLocallyCase{"RelocationsRunning", false, true}),
                         [](const ::testing::TestParamInfo<RenamedLocallyCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vx::testing
