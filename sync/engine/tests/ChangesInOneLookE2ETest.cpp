// Several changes landing in one look, the engine running or stopped: a
// file or folder known by its identity on disk stays that item whatever
// else changed at once. It keeps its identifier on the service at its new
// path (an edit goes up after the rename as a new version), items renamed
// onto each other's paths each keep their own, and a folder renamed is
// never sent as a deletion. An editor that keeps its backup by renaming
// the original leaves the name its history: the new file at the name is a
// change of it, the backup a new file.
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <ostream>

#include "foundation/base/FileBirthTime.h"
#include "foundation/base/FileDigest.h"
#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

struct Shape {
  const char* name;
  std::vector<std::pair<std::string, std::string>> seed;
  std::function<void(const std::string& root)> change;
  std::map<std::string, std::string> want;  // the service's tree afterwards
  // Path afterwards -> path before whose identifier it keeps ("" a new one).
  std::map<std::string, std::string> keeps;
};

struct Story {
  Shape shape;
  bool whileRunning;
};

void PrintTo(const Story& s, std::ostream* os) {
  *os << s.shape.name << (s.whileRunning ? " while running" : " while stopped");
}

void mv(const std::string& root, const std::string& from, const std::string& to) {
  fs::rename(root + from, root + to);
}

class ChangesInOneLook : public CrashWorld, public ::testing::WithParamInterface<Story> {
 protected:
  int64_t idAt(const std::string& path) {
    return path.ends_with("/") ? service_->folderIDAt(uid_, path.substr(0, path.size() - 1))
                               : service_->fileIDAt(uid_, path);
  }
};

TEST_P(ChangesInOneLook, EachItemKeepsItsId) {
  {
    struct statx st {};
    ASSERT_EQ(::statx(AT_FDCWD, root_.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st), 0);
    if (birthTimeMillis(st) == 0) GTEST_SKIP() << "the test folder keeps no birth times";
  }
  const Shape& shape = GetParam().shape;
  size_t items = 0;
  for (const auto& [path, content] : shape.seed) {
    items += 1 + static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
  }
  ASSERT_NO_FATAL_FAILURE(
      startSyncedWith(shape.seed, [&] { return service_->treeOf(uid_).size() == items; }));
  std::map<std::string, int64_t> before;
  for (const auto& [path, md5] : service_->treeOf(uid_)) before[path] = idAt(path);

  if (!GetParam().whileRunning) {
    ASSERT_EQ(harness_->stop(), 0);
  }
  const size_t from = service_->requests().size();
  shape.change(root_);
  if (!GetParam().whileRunning) {
    ASSERT_NO_FATAL_FAILURE(startHarness());
  }

  ASSERT_TRUE(waitSettled([&] { return service_->treeOf(uid_) == shape.want; }))
      << requestLines(from);
  for (const auto& [now, was] : shape.keeps) {
    if (was.empty()) {
      for (const auto& [path, id] : before) EXPECT_NE(idAt(now), id) << now << " took " << path;
    } else {
      EXPECT_EQ(idAt(now), before.at(was)) << now << " is not " << was << "\n"
                                           << requestLines(from);
    }
  }
  for (const auto& r : service_->requests()) {
    if (r.command() != "10") continue;
    EXPECT_EQ(r.form.count("c") ? r.form.at("c").find("\"operation\":4") : std::string::npos,
              std::string::npos)
        << "a folder deletion was sent: " << r.form.at("c");
  }
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
}

const std::string kEdited = "saved again before the rename, longer than before";

std::vector<Shape> shapes() {
  return {
      {"EditThenRename",
       {{"a.txt", "first"}},
       [](const std::string& root) {
         writeFile(root + "a.txt", kEdited);
         mv(root, "a.txt", "b.txt");
       },
       {{"/b.txt", MD5String(kEdited)}},
       {{"/b.txt", "/a.txt"}}},
      {"Chain",
       {{"a.txt", "aaa"}, {"c.txt", "cccc"}},
       [](const std::string& root) {
         mv(root, "a.txt", "b.txt");
         mv(root, "c.txt", "a.txt");
       },
       {{"/a.txt", MD5String("cccc")}, {"/b.txt", MD5String("aaa")}},
       {{"/a.txt", "/c.txt"}, {"/b.txt", "/a.txt"}}},
      {"Swap",
       {{"a.txt", "aaa"}, {"b.txt", "bbbb"}},
       [](const std::string& root) {
         mv(root, "a.txt", "t.txt");
         mv(root, "b.txt", "a.txt");
         mv(root, "t.txt", "b.txt");
       },
       {{"/a.txt", MD5String("bbbb")}, {"/b.txt", MD5String("aaa")}},
       {{"/a.txt", "/b.txt"}, {"/b.txt", "/a.txt"}}},
      {"MoveIntoRenamedFolder",
       {{"a.txt", "moved in"}, {"D/keep.txt", "kept"}},
       [](const std::string& root) {
         mv(root, "a.txt", "D/a.txt");
         mv(root, "D", "E");
       },
       {{"/E/", ""}, {"/E/a.txt", MD5String("moved in")}, {"/E/keep.txt", MD5String("kept")}},
       {{"/E/", "/D/"}, {"/E/a.txt", "/a.txt"}, {"/E/keep.txt", "/D/keep.txt"}}},
      {"FolderChain",
       {{"P/p.txt", "p"}, {"Q/q.txt", "q"}},
       [](const std::string& root) {
         mv(root, "P", "R");
         mv(root, "Q", "P");
       },
       {{"/P/", ""}, {"/P/q.txt", MD5String("q")}, {"/R/", ""}, {"/R/p.txt", MD5String("p")}},
       {{"/P/", "/Q/"}, {"/P/q.txt", "/Q/q.txt"}, {"/R/", "/P/"}, {"/R/p.txt", "/P/p.txt"}}},
      // The name keeps its history; the original renamed away is new.
      {"BackupByRename",
       {{"a.txt", "original"}},
       [](const std::string& root) {
         mv(root, "a.txt", "a.txt~");
         writeFile(root + "a.txt", "new");
       },
       {{"/a.txt", MD5String("new")}, {"/a.txt~", MD5String("original")}},
       {{"/a.txt", "/a.txt"}, {"/a.txt~", ""}}},
  };
}

std::vector<Story> stories() {
  std::vector<Story> out;
  for (const Shape& s : shapes()) {
    out.push_back({s, true});
    out.push_back({s, false});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Stories, ChangesInOneLook, ::testing::ValuesIn(stories()),
                         [](const auto& info) {
                           return std::string(info.param.shape.name) +
                                  (info.param.whileRunning ? "WhileRunning" : "WhileStopped");
                         });

}  // namespace
}  // namespace vx::testing
