// The engine test program killed with SIGKILL around a transfer, and the
// file changed before the next start: by another device on the service
// (moved or renamed while its new content was coming down), or by the user
// here (edited after the service committed an upload whose answer never
// reached the program). Each story ends with one file of the newest
// content at its newest place on both sides, no conflict copy, and the
// local folder, the service and the store in agreement.
#include <atomic>

#include "foundation/base/FileDigest.h"
#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

// Three full chunks and a tail.
std::string threeChunksAndATail(int seed) { return randomBytes(3 * kChunkLength + 1000, seed); }

std::string treeLines(const std::map<std::string, std::string>& tree) {
  std::string s;
  for (const auto& [path, md5] : tree) s += "  " + path + " " + md5.substr(0, 8) + "\n";
  return s;
}

// Synchronised cafe/<file>; the other device puts a new content there (or
// the file is new there); the program dies while that content comes down;
// the other device then moves the file (to the root, or into another
// folder under another name). The restart finishes the download where the
// file stood here, then follows the move: one file with the new content,
// at the service's place.
TEST_F(CrashWorld, KilledFetchingAFileTheOtherDeviceThenMovesEndsAtItsNewPlace) {
  struct Case {
    const char* what;
    const char* file;   // below /cafe/
    bool edit;          // a synchronised file gets new content (else a new file)
    const char* to;     // the folder it moves into
    const char* named;  // its name there
  };
  const Case cases[] = {
      {"an edit, moved to the root", "a.bin", true, "/", "a.bin"},
      {"an edit, moved and renamed", "b.bin", true, "/shelf/", "c.bin"},
      {"a new file, moved to the root", "d.bin", false, "/", "d.bin"},
  };
  ASSERT_NE(service_->createFolderAt(uid_, "/cafe/"), 0);
  ASSERT_NE(service_->createFolderAt(uid_, "/shelf/"), 0);
  std::map<std::string, std::string> want = {{"/cafe/", ""}, {"/shelf/", ""}};
  int seed = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string from = std::string("/cafe/") + c.file;
    if (c.edit) {
      const std::string first = "first version of " + from;
      ASSERT_NE(service_->putFileAt(uid_, from, first), 0);
      want[from] = MD5String(first);
    }
    if (!harness_->running()) startHarness();
    ASSERT_TRUE(waitSettled([&] { return localRoot() == want; })) << treeLines(localRoot());
    // Two chunks come at once, every later one waits long enough for the
    // kill to land while it is on the way.
    addDelay("1200", 0, 2);
    addDelay("1200", 20000, -1);
    const std::string content = threeChunksAndATail(seed++);
    ASSERT_NE(service_->putFileAt(uid_, from, content), 0);
    ASSERT_TRUE(poll([&] { return !transferChunks(true).empty(); }))
        << "no chunk was recorded as done";
    harness_->kill9();
    service_->clearFaults();
    (void)quietLogSize();
    ASSERT_EQ(transferChunks(false).size(), 4u) << fileRows();

    ASSERT_TRUE(service_->moveAt(uid_, from, c.to));
    if (std::string(c.named) != c.file) {
      ASSERT_TRUE(service_->renameAt(uid_, std::string(c.to) + c.file, c.named));
    }
    want.erase(from);
    want[std::string(c.to) + c.named] = MD5String(content);
    ASSERT_EQ(service_->treeOf(uid_), want);

    const size_t logAtStart = service_->requests().size();
    startHarness();
    EXPECT_TRUE(waitSettled([&] { return localRoot() == want; }, std::chrono::seconds(60)))
        << "local:\n"
        << treeLines(localRoot()) << "requests:\n"
        << requestLines(logAtStart) << fileRows();
  }
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
  EXPECT_EQ(storeTree(), want);
  expectNoTransferLeft();
}

// The program dies once the service has taken the commit of an upload (a
// new file, or a file's new version) and before the program learnt so; the
// user then edits the file. The restart takes the committed version for
// synchronised, drops nothing, and sends the edit as the file's next
// version of the same file: the name holds the edit on both sides, no
// conflict copy is made.
TEST_F(CrashWorld, KilledAfterTheServiceCommittedAnUploadTheEditGoesUpAsTheNextVersion) {
  std::map<std::string, std::string> want;
  int seed = 50;
  for (bool modified : {false, true}) {
    SCOPED_TRACE(modified ? "a new version" : "a new file");
    const std::string name = modified ? "/m.bin" : "/n.bin";
    const std::string path = root_ + name.substr(1);
    if (modified) {
      writeFile(path, "first version");
      want[name] = MD5String("first version");
      if (!harness_->running()) startHarness();
      ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_) == want; }));
    }
    // The commit is held until the program is gone, then handled: the
    // service commits, the answer goes nowhere.
    auto killed = std::make_shared<std::atomic<bool>>(false);
    movari::local::Fault commit;
    commit.command = "700";
    commit.bodyContains = "\"updateVersion\"";
    commit.times = 1;
    commit.whileHeld = [this, killed](const movari::local::RecordedRequest&) {
      harness_->kill9();
      killed->store(true);
    };
    service_->addFault(commit);
    const std::string sent = randomBytes(2 * kChunkLength + 300, seed++);
    writeFile(path, sent);
    if (!harness_->running()) startHarness();
    ASSERT_TRUE(poll([&] { return killed->load(); })) << requestLines(0);
    ASSERT_TRUE(poll([&] { return service_->treeOf(uid_)[name] == MD5String(sent); }))
        << "the held commit was not taken";
    service_->clearFaults();
    (void)quietLogSize();
    ASSERT_EQ(harness_->queryOne("select count(*) from nd_files where status in (1, 4)"), 1)
        << "the store recorded the commit before the program died\n"
        << fileRows();
    const int64_t fileID = service_->fileIDAt(uid_, name);

    const std::string edited = "the user's edit after the crash " + name;
    writeFile(path, edited);
    want[name] = MD5String(edited);
    const size_t logAtStart = service_->requests().size();
    startHarness();
    EXPECT_TRUE(waitSettled([&] { return localRoot() == want && service_->treeOf(uid_) == want; },
                            std::chrono::seconds(60)))
        << "local:\n"
        << treeLines(localRoot()) << "service:\n"
        << treeLines(service_->treeOf(uid_)) << "requests:\n"
        << requestLines(logAtStart);
    EXPECT_EQ(service_->fileIDAt(uid_, name), fileID) << "the edit went up as another file";
    size_t drops = 0;
    auto log = service_->requests();
    for (size_t i = logAtStart; i < log.size(); ++i) drops += log[i].command() == "710" ? 1 : 0;
    EXPECT_EQ(drops, 0u) << requestLines(logAtStart);
  }
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
  EXPECT_EQ(storeTree(), want);
  expectNoTransferLeft();
}

}  // namespace
}  // namespace vx::testing
