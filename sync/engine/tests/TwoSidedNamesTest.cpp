// Changes on both sides that must never lose or resurrect content, and
// names that must never make the engine loop: the engine test program as a
// separate process against the local Movari service, "another device"
// acting on the service directly. Each test ends with the three trees
// compared (local folder, service with MD5s, store) and the service's
// request log checked for requests sent again and again.
#include <mutex>

#include "foundation/base/FileDigest.h"
#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

using Tree = std::map<std::string, std::string>;

class TwoSided : public CrashWorld {
 protected:
  // Starts the program on what the root holds now and waits until the
  // service has `path`.
  void syncFirst(const std::string& path) {
    startHarness();
    ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_).count(path) > 0; }))
        << requestLines(0);
  }

  // Waits until `done` holds and the program then reports `line` ("hub
  // finish" or "hub partial").
  bool settle(const std::function<bool()>& done, const std::string& line,
              std::chrono::seconds timeout = std::chrono::seconds(60)) {
    if (!poll(done, timeout)) return false;
    return harness_->waitLineAfter(harness_->lineCount(), line,
                                   std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
  }

  // Waits until the local folder and the service both equal `expected` and
  // the program then reports "hub finish"; a failure shows both trees and
  // the requests logged from `from` on.
  void expectSettledAt(const Tree& expected, size_t from) {
    EXPECT_TRUE(
        settle([&] { return localRoot() == expected && service_->treeOf(uid_) == expected; },
               "hub finish"))
        << "local:\n"
        << ::testing::PrintToString(localRoot()) << "\nservice:\n"
        << ::testing::PrintToString(service_->treeOf(uid_)) << "\n"
        << requestLines(from);
  }

  // The most often repeated request logged from `from` on (same path,
  // command and request object; the push channel's polls left out), and how
  // often it came.
  std::pair<size_t, std::string> mostRepeated(size_t from) {
    std::map<std::string, size_t> seen;
    auto log = service_->requests();
    for (size_t i = from; i < log.size(); ++i) {
      if (log[i].path == "/sub") continue;
      std::string key = log[i].method + " " + log[i].path + " t=" + log[i].command();
      if (log[i].form.count("c")) key += " " + log[i].form.at("c");
      ++seen[key];
    }
    std::pair<size_t, std::string> most{0, ""};
    for (const auto& [k, n] : seen)
      if (n > most.first) most = {n, k};
    return most;
  }

  // Nothing more is sent for a while once the program is idle: no loop. A
  // listing may still come for the push of the program's own last change
  // (repeated listings show in expectFewRepeats()), and a poll of the push
  // channel that failed meanwhile (a busy machine) has the program look at
  // the team spaces once more.
  void expectQuiet() {
    // A gap logged shortly before the quiet time may have its look in it.
    const auto gapsFrom = std::chrono::system_clock::now() - std::chrono::seconds(3);
    const size_t before = quietLogSize();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    size_t sent = 0, teamListings = 0;
    auto log = service_->requests();
    for (size_t i = before; i < log.size(); ++i) {
      if (log[i].path == "/sub" || log[i].command() == "1") continue;
      ++(log[i].command() == "3000" ? teamListings : sent);
    }
    EXPECT_EQ(sent, 0u) << requestLines(before);
    if (teamListings > 0) {
      // The program logs the gap before it looks; its log may lag a little.
      EXPECT_TRUE(poll([&] { return childLogLinesSince(kGapLine, gapsFrom) >= teamListings; },
                       std::chrono::seconds(10)))
          << teamListings << " team-space listing(s) without a gap in listening\n"
          << requestLines(before);
    }
  }

  void expectFewRepeats(size_t from) {
    auto [n, what] = mostRepeated(from);
    EXPECT_LE(n, 4u) << what << "\n" << requestLines(from);
  }
};

// The other device renames X to B (a name the user meanwhile gave a new
// local folder) and edits the file inside, while this program is stopped.
// The newer version must win: the old content is not sent over it, nothing
// is refused again and again, and the user's own folder content stays.
TEST_F(TwoSided, ARenameOntoALocalFolderKeepsTheNewerServiceVersion) {
  writeFile(root_ + "X/f.txt", "the first version");
  writeFile(root_ + "X/g.txt", "untouched");
  syncFirst("/X/g.txt");
  ASSERT_EQ(harness_->stop(), 0);

  writeFile(root_ + "B/mine.txt", "the user's own");
  ASSERT_TRUE(service_->renameAt(uid_, "/X/", "B"));
  const std::string newer = "the second version, written by the other device";
  ASSERT_NE(service_->putFileAt(uid_, "/B/f.txt", newer), 0);
  const size_t from = service_->requests().size();

  startHarness();
  const Tree expected = {{"/B/", ""},
                         {"/B/f.txt", MD5String(newer)},
                         {"/B/g.txt", MD5String(std::string("untouched"))},
                         {"/B/mine.txt", MD5String(std::string("the user's own"))}};
  expectSettledAt(expected, from);
  expectQuiet();
  expectFewRepeats(from);
  ASSERT_EQ(harness_->stop(), 0);
  EXPECT_EQ(localRoot(), expected);
  expectTreesAgree();
}

// The other device moves or renames folder X (A) and makes a new folder X
// (B) with a file in it, while this program is stopped and the user has
// removed X here (or left it). B's row, written for the new X before A's
// change is carried out here, belongs to B: A's move or its break-down
// never takes it to A's new path (checked in the store at the second
// listing, right after the first pull's tasks, and at the end), no two
// rows ever hold one path, and nothing is sent about B. Both folders end
// right on both sides and the program finishes.
struct ReuseCase {
  const char* label;
  bool move;         // into Z/, else a rename to Y
  bool removedHere;  // the user removed X here meanwhile
};
void PrintTo(const ReuseCase& c, std::ostream* os) { *os << c.label; }

class TwoSidedReuse : public TwoSided, public ::testing::WithParamInterface<ReuseCase> {
 protected:
  // Folder rows of B at `path`, and paths held by more than one folder row.
  std::string misplacedRows(int64_t b, const std::string& path) {
    std::string out;
    for (const auto& r : harness_->queryText(
             "select abs_path, directory_id, status from nd_directories where (directory_id = " +
             std::to_string(b) + " and abs_path = '" + root_ + path.substr(1) +
             "') or abs_path in (select abs_path from nd_directories group by abs_path having "
             "count(*) > 1) order by abs_path")) {
      out += r[0] + " id " + r[1] + " state " + r[2] + "\n";
    }
    return out;
  }
  // Requests logged from `from` on that name folder `id` as the folder
  // they change or as the parent of what they send.
  std::string requestsAbout(int64_t id, size_t from) {
    std::string out;
    auto log = service_->requests();
    for (size_t i = from; i < log.size(); ++i) {
      auto it = log[i].form.find("c");
      if (it == log[i].form.end()) continue;
      auto j = nlohmann::json::parse(it->second, nullptr, false);
      if (j.is_discarded() || !j.is_object()) continue;
      for (const char* key : {"dirs", "files"}) {
        for (const auto& e : j.value(key, nlohmann::json::array())) {
          if (!e.is_object()) continue;
          if ((std::string(key) == "dirs" && e.value("id", int64_t{0}) == id) ||
              e.value("pid", int64_t{0}) == id)
            out += std::to_string(i) + " t=" + log[i].command() + " " + it->second + "\n";
        }
      }
    }
    return out;
  }
};

TEST_P(TwoSidedReuse, ANewFolderAtAMovedFoldersOldNameKeepsItsOwnRow) {
  const ReuseCase& c = GetParam();
  writeFile(root_ + "X/f.txt", "in the folder that moves");
  writeFile(root_ + "Z/z.txt", "beside");
  syncFirst("/X/f.txt");
  ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_).count("/Z/z.txt") > 0; }));
  ASSERT_EQ(harness_->stop(), 0);
  const int64_t a = service_->folderIDAt(uid_, "/X/");
  ASSERT_NE(a, 0);

  if (c.removedHere) fs::remove_all(root_ + "X");
  const std::string moved = c.move ? "/Z/X/" : "/Y/";
  if (c.move) {
    ASSERT_TRUE(service_->moveAt(uid_, "/X/", "/Z/"));
  } else {
    ASSERT_TRUE(service_->renameAt(uid_, "/X/", "Y"));
  }
  const int64_t b = service_->createFolderAt(uid_, "/X/");
  ASSERT_NE(b, 0);
  ASSERT_NE(service_->putFileAt(uid_, "/X/new.txt", "the other device's new folder"), 0);

  // The first listing passes; at the second the store shows what the first
  // pull's tasks left.
  movari::local::Fault first;
  first.command = "1";
  first.times = 1;
  service_->addFault(first);
  std::mutex m;
  std::string atSecondPull;
  bool seen = false;
  movari::local::Fault second = first;
  second.whileHeld = [&](const movari::local::RecordedRequest&) {
    std::string rows = misplacedRows(b, moved);
    std::lock_guard lock(m);
    atSecondPull = std::move(rows);
    seen = true;
  };
  service_->addFault(second);
  const size_t from = service_->requests().size();

  startHarness();
  const Tree expected = {
      {"/X/", ""}, {"/X/new.txt", MD5String(std::string("the other device's new folder"))},
      {moved, ""}, {moved + "f.txt", MD5String(std::string("in the folder that moves"))},
      {"/Z/", ""}, {"/Z/z.txt", MD5String(std::string("beside"))}};
  expectSettledAt(expected, from);
  {
    std::lock_guard lock(m);
    // A removed folder comes back by downloads, which the program sees
    // and follows with a second pull; otherwise the first pull was the
    // last, checked below once the program is quiet.
    if (c.removedHere) {
      EXPECT_TRUE(seen) << requestLines(from);
    }
    EXPECT_EQ(atSecondPull, "") << "folder rows misplaced after the first pull";
  }
  expectQuiet();
  expectFewRepeats(from);
  EXPECT_EQ(requestsAbout(b, from), "");
  EXPECT_EQ(service_->folderIDAt(uid_, "/X/"), b);
  EXPECT_EQ(service_->folderIDAt(uid_, moved), a);
  ASSERT_EQ(harness_->stop(), 0);
  service_->clearFaults();
  EXPECT_EQ(misplacedRows(b, moved), "");
  EXPECT_EQ(localRoot(), expected);
  expectTreesAgree();
}

INSTANTIATE_TEST_SUITE_P(Names, TwoSidedReuse,
                         ::testing::Values(ReuseCase{"RenamedWhileRemovedHere", false, true},
                                           ReuseCase{"MovedWhileRemovedHere", true, true},
                                           ReuseCase{"MovedWhileKeptHere", true, false},
                                           ReuseCase{"RenamedWhileKeptHere", false, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// Names the local scan never looks at (and everything inside a folder of
// such a name) stay on the service as they are: not fetched, not deleted.
TEST_F(TwoSided, IgnoredNamesOnTheServiceAreNeitherFetchedNorDeleted) {
  const std::vector<std::string> ignored = {
      "/Thumbs.db",      "/.DS_Store",        "/~$report.docx",       "/desktop.ini",
      "/docs/Thumbs.db", "/~$lock/plain.txt", "/docs/~$x/inner/a.txt"};
  for (const auto& p : ignored) ASSERT_NE(service_->putFileAt(uid_, p, "kept on " + p), 0) << p;
  ASSERT_NE(service_->putFileAt(uid_, "/docs/keep.txt", "keep"), 0);
  const Tree before = service_->treeOf(uid_);
  const size_t from = service_->requests().size();

  startHarness();
  ASSERT_TRUE(settle([&] { return fs::exists(root_ + "docs/keep.txt"); }, "hub finish"));
  // A local change makes the program scan the folder once more.
  writeFile(root_ + "docs/new.txt", "new");
  ASSERT_TRUE(
      settle([&] { return service_->treeOf(uid_).count("/docs/new.txt") > 0; }, "hub finish"));
  expectQuiet();
  ASSERT_EQ(harness_->stop(), 0);

  const Tree expectedLocal = {{"/docs/", ""},
                              {"/docs/keep.txt", MD5String(std::string("keep"))},
                              {"/docs/new.txt", MD5String(std::string("new"))}};
  EXPECT_EQ(localRoot(), expectedLocal);
  Tree expectedService = before;
  expectedService["/docs/new.txt"] = MD5String(std::string("new"));
  EXPECT_EQ(service_->treeOf(uid_), expectedService);
  EXPECT_EQ(storeTree(), expectedLocal);
  expectFewRepeats(from);
}

// report.txt renamed to a name twin of a neighbour the service holds
// (B.txt beside b.txt): the service cannot hold both, so the new name
// waits, and so does the old name's deletion, also when the user has made
// a folder at the old name meanwhile (that folder cannot go up before the
// old name is free); the program does not call that finished. Once the
// user picks another name, the rename goes through as a rename (same file
// on the service), then the folder.
struct TwinCase {
  const char* label;
  std::string twin;       // the neighbour, from the other device
  std::string renamedTo;  // its twin, the new local name of report.txt
  bool folderAtOldName;
};
void PrintTo(const TwinCase& c, std::ostream* os) { *os << c.label; }

class TwoSidedTwin : public TwoSided, public ::testing::WithParamInterface<TwinCase> {};

TEST_P(TwoSidedTwin, ARenameToACaseTwinKeepsTheOldNameOnTheService) {
  const TwinCase& c = GetParam();
  const std::string twin = "/" + c.twin;
  writeFile(root_ + "report.txt", "the report");
  ASSERT_NE(service_->putFileAt(uid_, twin, "twin"), 0);
  syncFirst("/report.txt");
  ASSERT_TRUE(settle([&] { return fs::exists(root_ + c.twin); }, "hub finish"));
  const int64_t id = service_->fileIDAt(uid_, "/report.txt");
  ASSERT_NE(id, 0);
  const size_t from = service_->requests().size();

  fs::rename(root_ + "report.txt", root_ + c.renamedTo);
  if (c.folderAtOldName) fs::create_directory(root_ + "report.txt");
  ASSERT_TRUE(harness_->waitLineAfter(harness_->lineCount(), "hub partial"));
  expectQuiet();
  const Tree both = {{twin, MD5String(std::string("twin"))},
                     {"/report.txt", MD5String(std::string("the report"))}};
  EXPECT_EQ(service_->treeOf(uid_), both) << requestLines(from);

  fs::rename(root_ + c.renamedTo, root_ + "c.txt");
  if (c.folderAtOldName) {
    // The refused folder waits out its back-off; a restart tries it at once.
    ASSERT_TRUE(poll([&] { return service_->fileIDAt(uid_, "/c.txt") == id; }))
        << requestLines(from);
    ASSERT_EQ(harness_->stop(), 0);
    startHarness();
  }
  Tree renamed = {{twin, MD5String(std::string("twin"))},
                  {"/c.txt", MD5String(std::string("the report"))}};
  if (c.folderAtOldName) renamed["/report.txt/"] = "";
  EXPECT_TRUE(settle([&] { return service_->treeOf(uid_) == renamed; }, "hub finish"))
      << ::testing::PrintToString(service_->treeOf(uid_)) << requestLines(from);
  EXPECT_EQ(service_->fileIDAt(uid_, "/c.txt"), id);
  expectFewRepeats(from);
  ASSERT_EQ(harness_->stop(), 0);
  EXPECT_EQ(localRoot(), renamed);
  expectTreesAgree();
}

INSTANTIATE_TEST_SUITE_P(Names, TwoSidedTwin,
                         ::testing::Values(TwinCase{"Plain", "b.txt", "B.txt", false},
                                           TwinCase{"FolderAtTheOldName", "b.txt", "B.txt", true},
                                           // é composed, then decomposed
                                           TwinCase{"Decomposed", "\xc3\xa9.txt", "e\xcc\x81.txt",
                                                    true}),
                         [](const auto& info) { return std::string(info.param.label); });

// A name ending in a dot keeps it on the service, so it never clashes with
// the same name without the dot.
TEST_F(TwoSided, ANameEndingInADotKeepsItsDot) {
  writeFile(root_ + "note.", "with a dot");
  writeFile(root_ + "note", "without");
  writeFile(root_ + "d/a.b.", "two dots");
  const size_t from = service_->requests().size();
  startHarness();
  const Tree expected = {{"/d/", ""},
                         {"/d/a.b.", MD5String(std::string("two dots"))},
                         {"/note", MD5String(std::string("without"))},
                         {"/note.", MD5String(std::string("with a dot"))}};
  EXPECT_TRUE(settle([&] { return service_->treeOf(uid_) == expected; }, "hub finish"))
      << ::testing::PrintToString(service_->treeOf(uid_)) << requestLines(from);
  expectQuiet();
  expectFewRepeats(from);
  ASSERT_EQ(harness_->stop(), 0);
  EXPECT_EQ(localRoot(), expected);
  expectTreesAgree();
}

// The service refuses to create a folder for good (its name is taken
// there): the creation waits parked with its back-off, what lies below it
// is not sent, and the program goes quiet instead of queuing it again and
// again. After a restart with the name free, everything goes up.
TEST_F(TwoSided, AFolderTheServiceRefusesWaitsParkedInsteadOfLooping) {
  startHarness();
  ASSERT_TRUE(harness_->waitLine("hub finish"));
  movari::local::Fault refuse;
  refuse.command = "10";
  refuse.headers = {{"e", "-600"}};
  service_->addFault(refuse);
  const size_t from = service_->requests().size();

  writeFile(root_ + "Docs/a.txt", "a");
  writeFile(root_ + "Docs/sub/b.txt", "b");
  ASSERT_TRUE(harness_->waitLineAfter(harness_->lineCount(), "hub partial"));
  expectQuiet();
  size_t creates = 0;
  auto log = service_->requests();
  for (size_t i = from; i < log.size(); ++i) creates += log[i].command() == "10" ? 1 : 0;
  EXPECT_LE(creates, 2u) << requestLines(from);
  EXPECT_TRUE(chunkRequests("300", from).empty());
  EXPECT_EQ(service_->treeOf(uid_), Tree{});
  ASSERT_EQ(harness_->stop(), 0);

  service_->clearFaults();
  startHarness();
  const Tree expected = {{"/Docs/", ""},
                         {"/Docs/a.txt", MD5String(std::string("a"))},
                         {"/Docs/sub/", ""},
                         {"/Docs/sub/b.txt", MD5String(std::string("b"))}};
  EXPECT_TRUE(settle([&] { return service_->treeOf(uid_) == expected; }, "hub finish"))
      << requestLines(from);
  ASSERT_EQ(harness_->stop(), 0);
  EXPECT_EQ(localRoot(), expected);
  expectTreesAgree();
}

}  // namespace
}  // namespace vx::testing
