// A synchronised file moved into another folder under another name here
// (`mv a/x.bin b/y.bin`) goes up as two requests that keep its identifier;
// the answer to the first one never reaches the engine test program,
// although the service took the request: the connection drops after it
// was handled, or the program is killed with SIGKILL while it waits. The
// file is then looked up on the service by its identifier before anything
// else is sent for it, and the steps left go up from where it stands: one
// file at /b/y.bin with its old identifier, not a byte of it sent again,
// no intermediate name left, whether or not both folders hold the other
// name (which makes the way go through a name of its own). Meanwhile
// another device adds a file, which comes down.
#include <atomic>
#include <memory>

#include "foundation/base/FileDigest.h"
#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

struct LostAnswerCase {
  const char* name;
  bool killed;     // the program dies while it waits (else the reply is lost)
  bool bothTaken;  // b/x.bin and a/y.bin are taken
};

void PrintTo(const LostAnswerCase& c, std::ostream* os) { *os << c.name; }

class MoveAnswerLost : public CrashWorld, public ::testing::WithParamInterface<LostAnswerCase> {
 protected:
  // Requests that carry a file's content up (announcements, chunks, whole
  // files) logged from `from` on.
  size_t contentRequestsSince(size_t from) {
    size_t n = 0;
    auto log = service_->requests();
    for (size_t i = from; i < log.size(); ++i) {
      const std::string t = log[i].command();
      n += t == "100" || t == "300" || t == "500" || t == "5000" ||
           log[i].path.find("chunkUpload") != std::string::npos;
    }
    return n;
  }
};

TEST_P(MoveAnswerLost, TheFileIsFoundWhereTheServiceHoldsItAndEndsAtItsNewPlace) {
  const LostAnswerCase& c = GetParam();
  const std::string moved = randomBytes(300000, 71);
  std::vector<std::pair<std::string, std::string>> files = {{"a/x.bin", moved},
                                                            {"b/keep.txt", "kept"}};
  std::map<std::string, std::string> want = {{"/a/", ""},
                                             {"/b/", ""},
                                             {"/b/keep.txt", MD5String("kept")},
                                             {"/b/y.bin", MD5String(moved)},
                                             {"/b/from-other.txt", MD5String("other device")}};
  if (c.bothTaken) {
    files.push_back({"b/x.bin", "another x"});
    files.push_back({"a/y.bin", "another y"});
    want["/b/x.bin"] = MD5String("another x");
    want["/a/y.bin"] = MD5String("another y");
  }
  const size_t seeded = files.size() + 2;
  ASSERT_NO_FATAL_FAILURE(
      startSyncedWith(files, [&] { return service_->treeOf(uid_).size() == seeded; }));
  const int64_t fileID = service_->fileIDAt(uid_, "/a/x.bin");
  ASSERT_NE(fileID, 0);

  // The first move or rename of the file: handled by the service, its
  // answer lost on the way or its sender gone.
  movari::local::Fault first;
  first.command = "700";
  first.bodyContains = "\"direct\":true";
  first.times = 1;
  auto killed = std::make_shared<std::atomic<bool>>(false);
  if (c.killed) {
    first.whileHeld = [this, killed](const movari::local::RecordedRequest&) {
      harness_->kill9();
      killed->store(true);
    };
  } else {
    first.handleFirst = true;
    first.dropConnection = true;
  }
  service_->addFault(first);
  const size_t logAtMove = service_->requests().size();
  fs::rename(root_ + "a/x.bin", root_ + "b/y.bin");

  // The first step went through on the service: the file left /a/x.bin.
  ASSERT_TRUE(poll([&] { return service_->treeOf(uid_).count("/a/x.bin") == 0; }))
      << requestLines(logAtMove);
  ASSERT_EQ(service_->treeOf(uid_).count("/b/y.bin"), 0u) << "not the first of two steps";
  if (c.killed) {
    ASSERT_TRUE(poll([&] { return killed->load(); }));
  }
  service_->clearFaults();
  ASSERT_NE(service_->putFileAt(uid_, "/b/from-other.txt", "other device"), 0);
  if (c.killed) {
    ASSERT_NO_FATAL_FAILURE(startHarness());
  }

  EXPECT_TRUE(waitSettled([&] { return service_->treeOf(uid_) == want && localRoot() == want; }))
      << requestLines(logAtMove);
  EXPECT_EQ(service_->fileIDAt(uid_, "/b/y.bin"), fileID) << "not the same file";
  EXPECT_EQ(contentRequestsSince(logAtMove), 0u) << requestLines(logAtMove);
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
  EXPECT_EQ(storeTree(), want);
  EXPECT_EQ(harness_->queryOne("select count(*) from nd_file_steps"), 0);
}

INSTANTIATE_TEST_SUITE_P(Stories, MoveAnswerLost,
                         ::testing::Values(LostAnswerCase{"ReplyLost", false, false},
                                           LostAnswerCase{"ReplyLostBothNamesTaken", false, true},
                                           LostAnswerCase{"Killed", true, false},
                                           LostAnswerCase{"KilledBothNamesTaken", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vx::testing
