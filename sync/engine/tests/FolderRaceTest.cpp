// Folder deletions and renames that race another device of the same account:
// the local service holds the engine's request and, inside that window,
// "another device" edits, creates and moves files in the folder. Nothing
// either side wrote and nobody deliberately removed may be lost; the three
// trees meet, the engine reports "finish", and no request is sent over and
// over.
//
// The other way round too: another device deletes a folder while this
// computer adds to it; the folder comes back on the service with what was
// added here.
//
// A file the user puts at the name of a folder that another device filled
// meanwhile takes a conflict name, so the folder and the file both reach
// both sides.
//
// Also: a link planted at the cache folder's name is removed as a link when
// the engine empties its cache; what it points to stays byte-identical.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <memory>

#include "foundation/base/FileDigest.h"
#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

class FolderRace : public CrashWorld {
 protected:
  // Holds the next request of `command` whose `c` contains `text` while
  // `change` runs (the service handles the request afterwards).
  void holdWhile(const std::string& command, const std::string& text,
                 std::function<void()> change) {
    holdOnce(command, text, [this, change = std::move(change)] {
      change();
      ++held_;
    });
  }

  // Tree of the folder (local and service) must equal `want`, and the
  // engine must have said "finish" afterwards.
  void expectSettledAt(const std::map<std::string, std::string>& want) {
    auto agree = [&] { return localRoot() == want && service_->treeOf(uid_) == want; };
    EXPECT_TRUE(waitSettled(agree) && agree()) << "requests:\n"
                                               << requestLines(0) << "local:\n"
                                               << dump(localRoot()) << "service:\n"
                                               << dump(service_->treeOf(uid_));
    ASSERT_EQ(harness_->stop(), 0);
    expectTreesAgree();
    EXPECT_EQ(storeTree(), want);
  }

  // No folder or file operation (nor a folder listing) was sent more than a
  // handful of times with the same body: a refused request is never retried
  // as it was.
  void expectNoRequestLoop() {
    std::map<std::string, int> seen;
    for (const auto& r : service_->requests()) {
      const std::string t = r.command();
      if (t != "10" && t != "50" && t != "700") continue;
      auto c = r.form.count("c") ? r.form.at("c") : std::string();
      ++seen[t + " " + c];
    }
    for (const auto& [request, n] : seen) EXPECT_LE(n, 4) << request;
  }

  // The dated cache folder holds exactly `kept` (file name -> content).
  void expectKeptInCache(const std::map<std::string, std::string>& kept) {
    std::map<std::string, std::string> cached;
    for (const auto& e : fs::recursive_directory_iterator(root_ + ".movari.cache")) {
      if (e.is_regular_file()) cached[e.path().filename().string()] = readFile(e.path().string());
    }
    EXPECT_EQ(cached, kept);
  }

  static std::string dump(const std::map<std::string, std::string>& t) {
    std::string s;
    for (const auto& [p, v] : t) s += "  " + p + " " + v.substr(0, 8) + "\n";
    return s;
  }

  std::atomic<int> held_{0};
};

// The user deletes folders D and K. While the engine deletes K's file f1
// on the service, another device edits f1; while it deletes D itself (its
// file f2 already deleted), the other device creates D/new.txt and moves
// Y/x.txt into D. f2 is gone everywhere; the edit, the new file and the
// moved file are kept on the service and brought back to this computer,
// each in its folder.
TEST_F(FolderRace, DeletedFolderKeepsWhatAnotherDeviceChangedMeanwhile) {
  ASSERT_NO_FATAL_FAILURE(
      startSyncedWith({{"K/f1.txt", "one"}, {"D/f2.txt", "two"}, {"Y/x.txt", "ex"}}, "/Y/x.txt"));
  const int64_t f1 = service_->fileIDAt(uid_, "/K/f1.txt");
  const int64_t d = service_->folderIDAt(uid_, "/D/");
  const int64_t x = service_->fileIDAt(uid_, "/Y/x.txt");
  ASSERT_GT(f1, 0);
  ASSERT_GT(d, 0);

  holdWhile("700", "\"id\":" + std::to_string(f1) + ",\"operation\":4",
            [&] { EXPECT_NE(service_->putFileAt(uid_, "/K/f1.txt", "one, edited elsewhere"), 0); });
  holdWhile("10", "\"id\":" + std::to_string(d) + ",\"operation\":4", [&] {
    EXPECT_NE(service_->putFileAt(uid_, "/D/new.txt", "made elsewhere"), 0);
    EXPECT_TRUE(service_->moveAt(uid_, "/Y/x.txt", "/D/"));
  });
  fs::remove_all(root_ + "K");
  fs::remove_all(root_ + "D");

  expectSettledAt({{"/D/", ""},
                   {"/D/new.txt", MD5String("made elsewhere")},
                   {"/D/x.txt", MD5String("ex")},
                   {"/K/", ""},
                   {"/K/f1.txt", MD5String("one, edited elsewhere")},
                   {"/Y/", ""}});
  EXPECT_EQ(held_.load(), 2) << requestLines(0);
  EXPECT_EQ(service_->fileIDAt(uid_, "/D/x.txt"), x);
  EXPECT_EQ(service_->fileIDAt(uid_, "/K/f1.txt"), f1);
  expectNoRequestLoop();
}

// A folder the user deleted whose service copy nobody else touched is
// deleted there too, with everything below it.
TEST_F(FolderRace, DeletedFolderNobodyElseTouchedIsDeleted) {
  ASSERT_NO_FATAL_FAILURE(
      startSyncedWith({{"D/a.txt", "a"}, {"D/sub/b.txt", "b"}, {"keep.txt", "k"}}, "/D/sub/b.txt"));
  fs::remove_all(root_ + "D");
  expectSettledAt({{"/keep.txt", MD5String("k")}});
  expectNoRequestLoop();
}

// The user renames D to E and adds a file inside. The engine renames the
// folder on the service (its files keep their identifiers); while that
// request is held, another device edits D/f1.txt, creates D/o.txt and moves
// Y/x.txt into D: all of it ends up in E on both sides.
TEST_F(FolderRace, RenamedFolderWithANewFileKeepsItsFilesAndOthersChanges) {
  ASSERT_NO_FATAL_FAILURE(
      startSyncedWith({{"D/f1.txt", "one"}, {"D/f2.txt", "two"}, {"Y/x.txt", "ex"}}, "/Y/x.txt"));
  const int64_t f1 = service_->fileIDAt(uid_, "/D/f1.txt");
  const int64_t f2 = service_->fileIDAt(uid_, "/D/f2.txt");
  const int64_t folder = service_->folderIDAt(uid_, "/D/");

  holdWhile("10", "\"operation\":3", [&] {
    EXPECT_NE(service_->putFileAt(uid_, "/D/f1.txt", "one, edited elsewhere"), 0);
    EXPECT_NE(service_->putFileAt(uid_, "/D/o.txt", "made elsewhere"), 0);
    EXPECT_TRUE(service_->moveAt(uid_, "/Y/x.txt", "/D/"));
  });
  fs::rename(root_ + "D", root_ + "E");
  writeFile(root_ + "E/n.txt", "new here");

  expectSettledAt({{"/E/", ""},
                   {"/E/f1.txt", MD5String("one, edited elsewhere")},
                   {"/E/f2.txt", MD5String("two")},
                   {"/E/n.txt", MD5String("new here")},
                   {"/E/o.txt", MD5String("made elsewhere")},
                   {"/E/x.txt", MD5String("ex")},
                   {"/Y/", ""}});
  EXPECT_EQ(held_.load(), 1) << requestLines(0);
  EXPECT_EQ(service_->folderIDAt(uid_, "/E/"), folder);
  EXPECT_EQ(service_->fileIDAt(uid_, "/E/f1.txt"), f1);
  EXPECT_EQ(service_->fileIDAt(uid_, "/E/f2.txt"), f2);
  expectNoRequestLoop();
}

// The same with a move into another folder and an edit of a file inside,
// made by the user: one move, then the edit as a modification of the same
// file.
TEST_F(FolderRace, MovedFolderWithAnEditInsideIsMovedAndTheEditFollows) {
  fs::create_directories(root_ + "T");
  ASSERT_NO_FATAL_FAILURE(startSyncedWith({{"D/f1.txt", "one"}, {"D/f2.txt", "two"}}, "/D/f2.txt"));
  const int64_t f1 = service_->fileIDAt(uid_, "/D/f1.txt");

  fs::rename(root_ + "D", root_ + "T/D");
  ::unlink((root_ + "T/D/f2.txt").c_str());
  writeFiles({{"T/D/f1.txt", "one, longer now"}, {"T/D/g.txt", "gee"}});

  expectSettledAt({{"/T/", ""},
                   {"/T/D/", ""},
                   {"/T/D/f1.txt", MD5String("one, longer now")},
                   {"/T/D/g.txt", MD5String("gee")}});
  EXPECT_EQ(service_->fileIDAt(uid_, "/T/D/f1.txt"), f1);
  expectNoRequestLoop();
}

// The user renames an empty folder while the program is stopped and puts a
// file into it. After the start the rename goes up as the rename of the
// service's folder (the folders' identities outlive the program): the
// folder keeps its identifier, with all the service keeps by it.
TEST_F(FolderRace, EmptyFolderRenamedWhileStoppedGoesUpAsARename) {
  fs::create_directories(root_ + "Notes");
  {
    struct statx st {};
    ASSERT_EQ(::statx(AT_FDCWD, (root_ + "Notes").c_str(), 0, STATX_BTIME, &st), 0);
    if (!(st.stx_mask & STATX_BTIME)) {
      GTEST_SKIP() << "the temp folder keeps no birth times: an empty folder renamed while "
                      "stopped is then paired by its contents only";
    }
  }
  ASSERT_NO_FATAL_FAILURE(startSyncedWith({}, "/Notes/"));
  ASSERT_EQ(harness_->stop(), 0);
  const int64_t notes = service_->folderIDAt(uid_, "/Notes/");

  fs::rename(root_ + "Notes", root_ + "z-13");
  writeFile(root_ + "z-13/mine.txt", "mine");

  startHarness();
  expectSettledAt({{"/z-13/", ""}, {"/z-13/mine.txt", MD5String("mine")}});
  EXPECT_EQ(service_->folderIDAt(uid_, "/z-13/"), notes);
  expectNoRequestLoop();
}

// The user moves D into T under the new name E in one step and adds a file
// inside: one move and one rename on the service, the folder and its files
// keep their identifiers, and the new file follows.
TEST_F(FolderRace, FolderMovedAndRenamedInOneStepKeepsItsIdentity) {
  fs::create_directories(root_ + "T");
  ASSERT_NO_FATAL_FAILURE(
      startSyncedWith({{"D/f1.txt", "one"}, {"D/sub/f2.txt", "two"}}, "/D/sub/f2.txt"));
  const int64_t folder = service_->folderIDAt(uid_, "/D/");
  const int64_t sub = service_->folderIDAt(uid_, "/D/sub/");
  const int64_t f1 = service_->fileIDAt(uid_, "/D/f1.txt");
  const int64_t f2 = service_->fileIDAt(uid_, "/D/sub/f2.txt");

  fs::rename(root_ + "D", root_ + "T/E");
  writeFile(root_ + "T/E/n.txt", "new here");

  expectSettledAt({{"/T/", ""},
                   {"/T/E/", ""},
                   {"/T/E/f1.txt", MD5String("one")},
                   {"/T/E/n.txt", MD5String("new here")},
                   {"/T/E/sub/", ""},
                   {"/T/E/sub/f2.txt", MD5String("two")}});
  EXPECT_EQ(service_->folderIDAt(uid_, "/T/E/"), folder);
  EXPECT_EQ(service_->folderIDAt(uid_, "/T/E/sub/"), sub);
  EXPECT_EQ(service_->fileIDAt(uid_, "/T/E/f1.txt"), f1);
  EXPECT_EQ(service_->fileIDAt(uid_, "/T/E/sub/f2.txt"), f2);
  expectNoRequestLoop();
}

// Another device deletes folder D and the file note.txt while this
// computer, stopped, holds an edit inside D and an edit of note.txt that
// kept the file's time (a restore with preserved times). Both edits stay:
// note.txt goes back to the service, and D comes back there (a folder made
// anew) holding the edit, also across a restart. D's unchanged files go to
// the dated cache folder. Once the user moved the edit out of D, a start
// with nothing to resume keeps the kept file whose content nothing else
// holds and purges the one whose content lies elsewhere.
TEST_F(FolderRace, WhatTheServiceDeletedIsNeverPurgedWhileItIsTheOnlyCopy) {
  ASSERT_NO_FATAL_FAILURE(startSyncedWith({{"D/edit.txt", "v1"},
                                           {"D/only.txt", "nowhere else"},
                                           {"D/twin.txt", "twice"},
                                           {"same.txt", "twice"},
                                           {"note.txt", "n1"}},
                                          [&] { return service_->treeOf(uid_).size() == 6; }));
  ASSERT_EQ(harness_->stop(), 0);
  const int64_t d = service_->folderIDAt(uid_, "/D/");

  writeFile(root_ + "D/edit.txt", "v2 made here");
  const auto time = fs::last_write_time(root_ + "note.txt");
  writeFile(root_ + "note.txt", "n2, restored with its old time");
  fs::last_write_time(root_ + "note.txt", time);
  ASSERT_TRUE(service_->removeAt(uid_, "/D/"));
  ASSERT_TRUE(service_->removeAt(uid_, "/note.txt"));

  std::map<std::string, std::string> want = {
      {"/D/", ""},
      {"/D/edit.txt", MD5String("v2 made here")},
      {"/note.txt", MD5String("n2, restored with its old time")},
      {"/same.txt", MD5String("twice")}};
  for (int start = 0; start < 2; ++start) {
    startHarness();
    expectSettledAt(want);
  }
  EXPECT_NE(service_->folderIDAt(uid_, "/D/"), d);

  fs::rename(root_ + "D/edit.txt", root_ + "edit.txt");
  want.erase("/D/edit.txt");
  want["/edit.txt"] = MD5String("v2 made here");
  startHarness();
  expectSettledAt(want);
  startHarness();
  ASSERT_TRUE(harness_->waitLine("hub finish"));
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
  expectKeptInCache({{"only(deleted " + MD5String("nowhere else") + ").txt", "nowhere else"}});
  expectNoRequestLoop();
}

// The user writes D/new.txt and moves m.txt into D; the service holds the
// engine's first request about either, and meanwhile another device
// deletes D (with D/a.txt). D comes back on the service (made anew) holding
// both: new.txt uploaded, m.txt moved there (the same file, no copy); a.txt
// follows the other device's deletion into the dated cache folder.
TEST_F(FolderRace, FolderDeletedElsewhereWhileFilesAreAddedHereComesBackWithThem) {
  ASSERT_NO_FATAL_FAILURE(startSyncedWith({{"D/a.txt", "a"}, {"m.txt", "em"}},
                                          [&] { return service_->treeOf(uid_).size() == 3; }));
  const int64_t d = service_->folderIDAt(uid_, "/D/");
  const int64_t m = service_->fileIDAt(uid_, "/m.txt");
  ASSERT_GT(m, 0);
  std::atomic<bool> deleted{false};
  auto deleteD = [&] {
    if (!deleted.exchange(true)) {
      EXPECT_TRUE(service_->removeAt(uid_, "/D/"));
    }
  };
  holdWhile("700", "\"id\":" + std::to_string(m) + ",\"operation\":1", deleteD);
  holdWhile("100", "new", deleteD);

  writeFile(root_ + "D/new.txt", "new here");
  fs::rename(root_ + "m.txt", root_ + "D/m.txt");

  expectSettledAt(
      {{"/D/", ""}, {"/D/m.txt", MD5String("em")}, {"/D/new.txt", MD5String("new here")}});
  EXPECT_TRUE(deleted.load()) << requestLines(0);
  EXPECT_NE(service_->folderIDAt(uid_, "/D/"), d);
  EXPECT_EQ(service_->fileIDAt(uid_, "/D/m.txt"), m);
  expectKeptInCache({{"a(deleted " + MD5String("a") + ").txt", "a"}});
  expectNoRequestLoop();
}

// The same while this computer is stopped: the user adds a file to D and
// moves m.txt into it, another device deletes D. At the next start D comes
// back on the service with both, m.txt as a move.
TEST_F(FolderRace, FolderDeletedElsewhereWhileStoppedComesBackWithWhatWasAddedHere) {
  ASSERT_NO_FATAL_FAILURE(startSyncedWith({{"D/a.txt", "a"}, {"m.txt", "em"}},
                                          [&] { return service_->treeOf(uid_).size() == 3; }));
  ASSERT_EQ(harness_->stop(), 0);
  const int64_t d = service_->folderIDAt(uid_, "/D/");
  const int64_t m = service_->fileIDAt(uid_, "/m.txt");

  writeFile(root_ + "D/new.txt", "new here");
  fs::rename(root_ + "m.txt", root_ + "D/m.txt");
  ASSERT_TRUE(service_->removeAt(uid_, "/D/"));

  startHarness();
  expectSettledAt(
      {{"/D/", ""}, {"/D/m.txt", MD5String("em")}, {"/D/new.txt", MD5String("new here")}});
  EXPECT_NE(service_->folderIDAt(uid_, "/D/"), d);
  EXPECT_EQ(service_->fileIDAt(uid_, "/D/m.txt"), m);
  expectKeptInCache({{"a(deleted " + MD5String("a") + ").txt", "a"}});
  expectNoRequestLoop();
}

// While this computer is stopped the user replaces folder K by a file of
// that name, and another device deletes the folder. The file goes to the
// service; nothing waits parked for a folder that is no more.
TEST_F(FolderRace, FileWhereAFolderDeletedElsewhereWasGoesUp) {
  ASSERT_NO_FATAL_FAILURE(startSyncedWith({{"K/k.txt", "k"}}, "/K/k.txt"));
  ASSERT_EQ(harness_->stop(), 0);
  fs::remove_all(root_ + "K");
  writeFile(root_ + "K", "a file now");
  ASSERT_TRUE(service_->removeAt(uid_, "/K/"));

  startHarness();
  expectSettledAt({{"/K", MD5String("a file now")}});
  expectNoRequestLoop();
}

// Nested: D holds a synchronised subfolder sub/ and the user adds a file
// to it and makes a new subfolder with a file; another device deletes D.
// D, sub/ and the new subfolder come back on the service with the new
// files; the synchronised files nobody changed follow the deletion.
TEST_F(FolderRace, NestedFolderDeletedElsewhereComesBackWithTheNewFilesBelow) {
  ASSERT_NO_FATAL_FAILURE(
      startSyncedWith({{"D/a.txt", "a"}, {"D/sub/b.txt", "b"}, {"keep.txt", "k"}},
                      [&] { return service_->treeOf(uid_).size() == 5; }));
  ASSERT_EQ(harness_->stop(), 0);

  writeFile(root_ + "D/sub/new.txt", "new in sub");
  writeFile(root_ + "D/fresh/deep/n.txt", "new, deeper");
  ASSERT_TRUE(service_->removeAt(uid_, "/D/"));

  startHarness();
  expectSettledAt({{"/D/", ""},
                   {"/D/fresh/", ""},
                   {"/D/fresh/deep/", ""},
                   {"/D/fresh/deep/n.txt", MD5String("new, deeper")},
                   {"/D/sub/", ""},
                   {"/D/sub/new.txt", MD5String("new in sub")},
                   {"/keep.txt", MD5String("k")}});
  expectKeptInCache({{"a(deleted " + MD5String("a") + ").txt", "a"},
                     {"b(deleted " + MD5String("b") + ").txt", "b"}});
  expectNoRequestLoop();
}

// X/f.bin and b.txt are in sync. The user removes folder X and renames
// b.txt to X; another device adds a file below X (new.bin, or sub/new.bin
// in a new folder) or edits f.bin, so the service keeps X/ and refuses both
// the folder's deletion and the rename. Here the file X takes a conflict
// name, the other device's file comes down into X/ (fetched once, not over
// and over), and the renamed file goes up under its conflict name: f.bin
// is gone (or holds the edit), b.txt's content and the other device's file
// are on both sides, and the engine finishes. With the engine stopped meanwhile, and running (the
// other device's file then lands while the engine's first request about
// the user's change is held).
struct FileAtFolderCase {
  const char* label;
  bool running;
  const char* newFile;  // the other device's, below X/ (f.bin: an edit)
};
void PrintTo(const FileAtFolderCase& c, std::ostream* os) { *os << c.label; }

class FileAtFolder : public FolderRace, public ::testing::WithParamInterface<FileAtFolderCase> {};

TEST_P(FileAtFolder, AFileAtAFolderNameTheOtherDeviceFilledTakesAConflictName) {
  const FileAtFolderCase& c = GetParam();
  const std::string kept = "b's content, renamed to X here";
  const std::string newer(200000, 'n');
  ASSERT_NO_FATAL_FAILURE(startSyncedWith({{"X/f.bin", std::string(3000, 'f')}, {"b.txt", kept}},
                                          [&] { return service_->treeOf(uid_).size() == 3; }));
  const std::string newPath = std::string("/X/") + c.newFile;
  auto addElsewhere = [&] { EXPECT_NE(service_->putFileAt(uid_, newPath, newer), 0); };
  auto once = std::make_shared<std::atomic<bool>>(false);
  if (c.running) {
    // Whichever request about the change comes first: the file's or
    // folder's deletion, the listing before the folder's, the rename.
    for (const char* command : {"700", "10", "50"}) {
      holdWhile(command, "", [this, once, addElsewhere] {
        if (!once->exchange(true)) addElsewhere();
      });
    }
  } else {
    ASSERT_EQ(harness_->stop(), 0);
  }
  const size_t from = service_->requests().size();
  fs::remove_all(root_ + "X");
  fs::rename(root_ + "b.txt", root_ + "X");
  if (!c.running) {
    addElsewhere();
    startHarness();
  }

  // The conflict name carries the time: found in the local folder.
  auto conflictName = [&] {
    for (const auto& [path, md5] : localRoot()) {
      if (path.starts_with("/X(冲突") && md5 == MD5String(kept)) return path;
    }
    return std::string();
  };
  auto want = [&] {
    std::map<std::string, std::string> t = {{"/X/", ""}, {newPath, MD5String(newer)}};
    if (std::string(c.newFile).find('/') != std::string::npos) {
      t[newPath.substr(0, newPath.rfind('/') + 1)] = "";
    }
    if (auto name = conflictName(); !name.empty()) t[name] = MD5String(kept);
    return t;
  };
  auto agree = [&] {
    const auto w = want();
    return w.size() > 2 && localRoot() == w && service_->treeOf(uid_) == w;
  };
  EXPECT_TRUE(waitSettled(agree, std::chrono::seconds(60)) && agree())
      << "requests:\n"
      << requestLines(from) << "local:\n"
      << dump(localRoot()) << "service:\n"
      << dump(service_->treeOf(uid_));
  if (c.running) {
    EXPECT_TRUE(once->load()) << requestLines(from);
  }
  const std::string name = conflictName();
  // "/X(冲突yyyy-MM-dd hh-mm-ss)"
  const std::string prefix = "/X(冲突";
  EXPECT_EQ(name.size(), prefix.size() + 20) << name;
  for (size_t i = 0; i < 19 && name.size() == prefix.size() + 20; ++i) {
    const char ch = name[prefix.size() + i];
    const bool ok = i == 4 || i == 7 || i == 13 || i == 16 ? ch == '-'
                    : i == 10                              ? ch == ' '
                                                           : std::isdigit(ch) != 0;
    EXPECT_TRUE(ok) << name;
  }
  EXPECT_TRUE(name.ends_with(")")) << name;
  const auto fetched = chunkRequests("1200", from);
  EXPECT_EQ(fetched.size(), 1u) << "the new file's chunk fetched that often";
  const auto w = want();
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
  EXPECT_EQ(storeTree(), w);
  expectNoRequestLoop();
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileAtFolder,
    ::testing::Values(FileAtFolderCase{"Stopped", false, "new.bin"},
                      FileAtFolderCase{"Running", true, "new.bin"},
                      FileAtFolderCase{"StoppedNewSubfolder", false, "sub/new.bin"},
                      FileAtFolderCase{"RunningNewSubfolder", true, "sub/new.bin"},
                      FileAtFolderCase{"StoppedEdit", false, "f.bin"},
                      FileAtFolderCase{"RunningEdit", true, "f.bin"}),
    [](const auto& info) { return std::string(info.param.label); });

// The user renames folder Notes to z-13 and changes what it holds (a file
// put into the empty folder; the one file of a filled folder renamed),
// both while the engine is busy with another upload, so its next scan sees
// them together. Another device adds Notes/report.txt before the engine's
// first request about the change reaches the service. The service's
// folder is renamed, so report.txt moves along: it ends in z-13 on both
// sides, and the folder and the file keep their identifiers.
struct RenamedFolderCase {
  const char* label;
  bool filled;
};
void PrintTo(const RenamedFolderCase& c, std::ostream* os) { *os << c.label; }

class RenamedFolder : public FolderRace, public ::testing::WithParamInterface<RenamedFolderCase> {};

TEST_P(RenamedFolder, WhatAnotherDevicePutInMovesAlong) {
  const RenamedFolderCase& c = GetParam();
  fs::create_directories(root_ + "Notes");
  std::vector<std::pair<std::string, std::string>> files;
  if (c.filled) files.push_back({"Notes/a.txt", "aa"});
  ASSERT_NO_FATAL_FAILURE(
      startSyncedWith(files, [&] { return service_->treeOf(uid_).size() == files.size() + 1; }));
  const int64_t folder = service_->folderIDAt(uid_, "/Notes/");
  ASSERT_GT(folder, 0);

  std::atomic<int64_t> report{0};
  holdWhile("10", "z-13", [&] {
    report = service_->putFileAt(uid_, "/Notes/report.txt", "from the other device");
  });
  // The only content sent from here on is trigger.txt's.
  holdWhile("300", "", [&] {
    fs::rename(root_ + "Notes", root_ + "z-13");
    if (c.filled) {
      fs::rename(root_ + "z-13/a.txt", root_ + "z-13/b.txt");
    } else {
      writeFile(root_ + "z-13/mine.txt", "mine");
    }
  });
  writeFile(root_ + "trigger.txt", "t");

  std::map<std::string, std::string> want = {
      {"/trigger.txt", MD5String("t")},
      {"/z-13/", ""},
      {"/z-13/report.txt", MD5String("from the other device")}};
  if (c.filled) {
    want["/z-13/b.txt"] = MD5String("aa");
  } else {
    want["/z-13/mine.txt"] = MD5String("mine");
  }
  expectSettledAt(want);
  EXPECT_EQ(held_.load(), 2) << requestLines(0);
  EXPECT_EQ(service_->folderIDAt(uid_, "/z-13/"), folder);
  EXPECT_EQ(service_->fileIDAt(uid_, "/z-13/report.txt"), report.load());
  expectNoRequestLoop();
}

INSTANTIATE_TEST_SUITE_P(Folders, RenamedFolder,
                         ::testing::Values(RenamedFolderCase{"Empty", false},
                                           RenamedFolderCase{"Filled", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// The file N and the folder R (holding b.txt) are in sync. The user moves
// N into R and then renames R to N; another device deletes R (with
// R/b.txt). The new folder N cannot be made on the service while the file
// N still stands there, and the file cannot go into a folder that is not
// there yet: the file steps aside under a spare name, the folder is made,
// the file moved in and given its name back. N/N (the same file) and
// N/b.txt end on both sides. With the engine stopped meanwhile, and
// running (the rename and the deletion then land while the engine's move
// of N into R is held, so that move fails).
// Also against a service that answers a taken name with -500.
struct FolderAtAFileNameCase {
  const char* label;
  bool running;
  bool takenAs500;
};
void PrintTo(const FolderAtAFileNameCase& c, std::ostream* os) { *os << c.label; }

class FolderAtAFileName : public FolderRace,
                          public ::testing::WithParamInterface<FolderAtAFileNameCase> {};

TEST_P(FolderAtAFileName, TakesTheNameOnceTheFileMovedIntoItIsOut) {
  const bool running = GetParam().running;
  service_->setFolderNameTakenAs500(GetParam().takenAs500);
  ASSERT_NO_FATAL_FAILURE(startSyncedWith({{"N", "the file N"}, {"R/b.txt", "bee"}},
                                          [&] { return service_->treeOf(uid_).size() == 3; }));
  const int64_t n = service_->fileIDAt(uid_, "/N");
  const int64_t r = service_->folderIDAt(uid_, "/R/");
  ASSERT_GT(n, 0);
  ASSERT_GT(r, 0);
  std::atomic<bool> deleted{false};
  auto deleteR = [&] {
    if (!deleted.exchange(true)) {
      EXPECT_TRUE(service_->removeAt(uid_, "/R/"));
    }
  };
  auto renameR = [&] { fs::rename(root_ + "R", root_ + "N"); };
  if (running) {
    holdWhile("700", "\"id\":" + std::to_string(n) + ",\"operation\":1", [&] {
      renameR();
      deleteR();
    });
  } else {
    ASSERT_EQ(harness_->stop(), 0);
  }
  const size_t from = service_->requests().size();
  fs::rename(root_ + "N", root_ + "R/N");
  if (!running) {
    renameR();
    deleteR();
    startHarness();
  }

  const std::map<std::string, std::string> want = {
      {"/N/", ""}, {"/N/N", MD5String("the file N")}, {"/N/b.txt", MD5String("bee")}};
  auto agree = [&] { return localRoot() == want && service_->treeOf(uid_) == want; };
  EXPECT_TRUE(waitSettled(agree, std::chrono::seconds(60)) && agree())
      << "requests:\n"
      << requestLines(from) << "local:\n"
      << dump(localRoot()) << "service:\n"
      << dump(service_->treeOf(uid_));
  EXPECT_TRUE(deleted.load()) << requestLines(from);
  EXPECT_EQ(service_->fileIDAt(uid_, "/N/N"), n) << requestLines(from);
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
  EXPECT_EQ(storeTree(), want);
  expectNoRequestLoop();
}

INSTANTIATE_TEST_SUITE_P(Engine, FolderAtAFileName,
                         ::testing::Values(FolderAtAFileNameCase{"Stopped", false, false},
                                           FolderAtAFileNameCase{"Running", true, false},
                                           FolderAtAFileNameCase{"StoppedTakenAs500", false, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// A link planted at the cache folder's name, pointing at a folder outside
// the root: starting the engine (which empties its cache) removes the link
// and makes a real cache folder; the folder outside is left as it was
// (checked by the world on tear-down).
TEST_F(FolderRace, CachePurgeRemovesALinkAtTheCacheNameNotItsTarget) {
  writeFile(base_ + "/outside/inner/deep.txt", "deep");
  outsideBefore_ = localTree(base_ + "/outside", "");
  ASSERT_EQ(::symlink((base_ + "/outside").c_str(), (root_ + ".movari.cache").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(startSyncedWith({{"a.txt", "a"}}, "/a.txt"));
  ASSERT_EQ(harness_->stop(), 0);
  EXPECT_EQ(localTree(base_ + "/outside", ""), outsideBefore_);
  EXPECT_FALSE(fs::is_symlink(root_ + ".movari.cache"));
  EXPECT_TRUE(fs::is_directory(root_ + ".movari.cache"));
}

}  // namespace
}  // namespace vx::testing
