// The operation forest on its own: trees from task paths, tree and file
// pairing into renames and moves, and the order of the merged list.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "foundation/base/FileDigest.h"
#include "sync/engine/MoveChains.h"
#include "sync/engine/OpForest.h"
#include "sync/engine/tests/UploadWorld.h"
#include "sync/tasks/UpAddDirTask.h"
#include "sync/tasks/UpAddFileTask.h"
#include "sync/tasks/UpDelDirTask.h"
#include "sync/tasks/UpDelFileTask.h"
#include "sync/tasks/UpMoveDirTask.h"
#include "sync/tasks/UpMoveFileTask.h"
#include "sync/tasks/UpRenameDirTask.h"
#include "sync/tasks/UpRenameFileTask.h"

namespace vx::testing {
namespace {

// Tests name paths below "/r/"; they stand for the world's real root, where
// the added files are written, so that a pairing can read them.
class OpForestTest : public UploadWorld {
 protected:
  std::string at(const std::string& p) const {
    return p.starts_with("/r/") ? root_ + p.substr(3) : p;
  }
  // A path as the tests name it.
  std::string shown(const std::optional<std::string>& p) const {
    std::string s = p.value_or("");
    return s.starts_with(root_) ? "/r/" + s.substr(root_.size()) : s;
  }
  TaskPtr addDir(const std::string& p) {
    QVDirInfo d;
    d.dirAbsPath = at(p);
    return std::make_shared<UpAddDirTask>(*ctx_, 7, d);
  }
  TaskPtr delDir(const std::string& p, int64_t id = 100) {
    QVDirInfo d;
    d.dirAbsPath = at(p);
    d.dirID = id;
    return std::make_shared<UpDelDirTask>(*ctx_, 7, d);
  }
  // The content of a file of `size` bytes stamped `t`, unless one is given.
  static std::string contentOf(int64_t size, int64_t t, const std::string& given) {
    return given.empty() ? std::string(static_cast<size_t>(size), static_cast<char>('a' + t % 26))
                         : given;
  }
  QVFileInfo file(const std::string& p, int64_t size, int64_t t) const {
    QVFileInfo f;
    f.fileAbsPath = at(p);
    f.fileSize = size;
    f.fileCreateTime = t;
    f.fileModifyTime = t + 1;
    return f;
  }
  // A new file, written below the root with its content.
  TaskPtr addFile(const std::string& p, int64_t size = 1, int64_t t = 1000,
                  const std::string& content = "") {
    if (p.starts_with("/r/")) write(p.substr(3), contentOf(size, t, content));
    return std::make_shared<UpAddFileTask>(*ctx_, 7, file(p, size, t));
  }
  // A synchronised row whose file is gone, recording its content's MD5.
  TaskPtr delFile(const std::string& p, int64_t size = 1, int64_t t = 1000,
                  const std::string& content = "") {
    QVFileInfo f = file(p, size, t);
    f.fileID = 50;
    f.fileMD5 = MD5String(contentOf(size, t, content));
    return std::make_shared<UpDelFileTask>(*ctx_, 7, f);
  }
  TaskList merge(const TaskList& folders, const TaskList& files) {
    TaskList out;
    UploadTaskAnalyzer::merge(*ctx_, root_, folders, files, out);
    return out;
  }
  std::string describe(const TaskList& tasks) const {
    std::string s;
    for (const auto& t : tasks) {
      s += std::to_string(t->taskType()) + ":";
      s += shown(t->getRemovePartPath()) + ">" + shown(t->getAddPartPath()) + " ";
    }
    return s;
  }
};

TEST_F(OpForestTest, OperationTypeFromParentAndName) {
  EXPECT_EQ(OpForest::getOpType("/r/a/", "/r/b/"), 0);
  EXPECT_EQ(OpForest::getOpType("/r/a/x.txt", "/r/a/y.md"), 0);
  EXPECT_EQ(OpForest::getOpType("/r/a/", "/r/c/a/"), 1);
  EXPECT_EQ(OpForest::getOpType("/r/c/x.txt", "/r/x.txt"), 1);
  EXPECT_EQ(OpForest::getOpType("/r/a/", "/r/c/b/"), -1);
}

TEST_F(OpForestTest, TreesFollowFolderPaths) {
  OpForest f(*ctx_, root_, {addDir("/r/a/"), addDir("/r/a/b/"), addDir("/r/c/")},
             {addFile("/r/a/b/x"), addFile("/r/loose"), addFile("/r/c/y")}, kUpAddDirTask,
             kUpAddFileTask);
  f.build(OpForest::PathGetter::Add);
  ASSERT_EQ(f.trees().size(), 2u);
  EXPECT_EQ(f.trees()[0].root(), 0);
  EXPECT_EQ(f.trees()[0].nodes(), (std::vector<int64_t>{1, 0}));  // folder 1, file 0
  EXPECT_EQ(f.trees()[1].root(), 2);
  EXPECT_EQ(f.trees()[1].nodes(), (std::vector<int64_t>{-2}));
}

TEST_F(OpForestTest, FolderRenamedOrMovedWithItsContentsIsOneTask) {
  struct Case {
    const char* from;
    const char* to;
    int type;
  } cases[] = {{"/r/a/", "/r/b/", kUpRenameDirTask}, {"/r/a/", "/r/k/a/", kUpMoveDirTask}};
  for (const auto& c : cases) {
    const std::string from = c.from, to = c.to;
    TaskList folders{delDir(from), delDir(from + "s/")};
    TaskList files{delFile(from + "s/f.txt", 5, 1), delFile(from + "g.txt", 6, 2)};
    folders.push_back(addDir(to));
    folders.push_back(addDir(to + "s/"));
    // Files inside a moved tree may have new times: only paths count.
    files.push_back(addFile(to + "s/f.txt", 9, 9));
    files.push_back(addFile(to + "g.txt", 6, 2));
    TaskList out = merge(folders, files);
    ASSERT_EQ(out.size(), 1u) << describe(out);
    EXPECT_EQ(out[0]->taskType(), c.type);
    EXPECT_EQ(shown(out[0]->getRemovePartPath()), from);
    EXPECT_EQ(shown(out[0]->getAddPartPath()), to);
  }
}

TEST_F(OpForestTest, RenamedFolderWithChangesInsideIsStillOneRename) {
  // New name, one more file and one edited: the folder still holds x at the
  // same place, so it is the same folder. The changes inside wait for the
  // next scan, below the new path.
  TaskList out = merge({delDir("/r/a/"), addDir("/r/b/")},
                       {delFile("/r/a/x", 1, 1), delFile("/r/a/y", 2, 2), addFile("/r/b/new", 3, 3),
                        addFile("/r/b/x", 1, 1), addFile("/r/b/y", 9, 9)});
  ASSERT_EQ(typesOf(out), (std::vector<int>{kUpRenameDirTask})) << describe(out);
  EXPECT_EQ(static_cast<UpRenameDirTask*>(out[0].get())->oldDirInfo().dirID, 100);
  // Moved into another folder with a file removed and one added: one move.
  out = merge({delDir("/r/a/"), addDir("/r/k/a/")}, {delFile("/r/a/gone"), delFile("/r/a/x"),
                                                     addFile("/r/k/a/new"), addFile("/r/k/a/x")});
  EXPECT_EQ(typesOf(out), (std::vector<int>{kUpMoveDirTask})) << describe(out);
  // Nothing in common: a new folder and a deleted one.
  out = merge({delDir("/r/a/"), addDir("/r/b/")},
              {delFile("/r/a/x", 1, 1000, "x"), addFile("/r/b/y", 1, 1000, "y")});
  EXPECT_EQ(typesOf(out),
            (std::vector<int>{kUpAddDirTask, kUpDelFileTask, kUpDelDirTask, kUpAddFileTask}))
      << describe(out);
  // The same with the file's own content under its new name: the folders
  // stay apart, but the file is moved (and renamed) into the new one.
  out = merge({delDir("/r/a/"), addDir("/r/b/")}, {delFile("/r/a/x"), addFile("/r/b/y")});
  EXPECT_EQ(typesOf(out), (std::vector<int>{kUpAddDirTask, kUpMoveFileTask, kUpDelDirTask}))
      << describe(out);
  // Moved and renamed in one step: one move (that renames too) when a file
  // with the same size and times lies at the same place below both.
  out = merge({delDir("/r/a/"), addDir("/r/k/b/")}, {delFile("/r/a/x"), addFile("/r/k/b/x")});
  ASSERT_EQ(typesOf(out), (std::vector<int>{kUpMoveDirTask})) << describe(out);
  EXPECT_EQ(shown(out[0]->getRemovePartPath()), "/r/a/");
  EXPECT_EQ(shown(out[0]->getAddPartPath()), "/r/k/b/");
  // The same name at the same place but other times is no proof: the
  // folders stay apart (the file pairs as a file move only when equal).
  out = merge({delDir("/r/a/"), addDir("/r/k/b/")},
              {delFile("/r/a/x", 1, 1), addFile("/r/k/b/x", 2, 2)});
  EXPECT_EQ(typesOf(out),
            (std::vector<int>{kUpAddDirTask, kUpDelFileTask, kUpDelDirTask, kUpAddFileTask}))
      << describe(out);
}

TEST_F(OpForestTest, DeletedTreeIsEmptiedFileByFileAndItsFoldersGoDeepestFirst) {
  // a was moved out of the deleted folder before it went: a move, so it
  // keeps its identity; b is deleted with the version known here; then the
  // folders, innermost first.
  TaskList out = merge({delDir("/r/d/"), delDir("/r/d/s/")},
                       {delFile("/r/d/a", 1, 1), delFile("/r/d/b", 2, 2), delFile("/r/d/s/c", 3, 3),
                        addFile("/r/a", 1, 1)});
  EXPECT_EQ(describe(out), "6:/r/d/a>/r/a 5:/r/d/b> 5:/r/d/s/c> 2:/r/d/s/> 2:/r/d/> ");
}

TEST_F(OpForestTest, FilesPairOnSizeAndTimes) {
  TaskList out = merge({}, {delFile("/r/a.txt", 3, 10), addFile("/r/b.md", 3, 10)});
  ASSERT_EQ(typesOf(out), (std::vector<int>{kUpRenameFileTask}));
  auto* rename = static_cast<UpRenameFileTask*>(out[0].get());
  EXPECT_EQ(rename->oldFileInfo().fileID, 50);
  out = merge({}, {delFile("/r/d/a.txt", 3, 10), addFile("/r/a.txt", 3, 10)});
  EXPECT_EQ(typesOf(out), (std::vector<int>{kUpMoveFileTask}));
  // Another modification time: deletion and addition.
  out = merge({}, {delFile("/r/a.txt", 3, 10), addFile("/r/b.md", 3, 11)});
  EXPECT_EQ(typesOf(out), (std::vector<int>{kUpDelFileTask, kUpAddFileTask}));
}

TEST_F(OpForestTest, LookAlikeFilesPairOnlyWithTheirOwnContent) {
  // Same size and times to the millisecond, other contents: one of two was
  // deleted, the other renamed, moved or both. Only the file whose content
  // went to the new path is paired.
  struct Case {
    const char* what;
    TaskList files;
    const char* want;
  } cases[] = {
      {"rename",
       {delFile("/r/f3.bin", 4, 10, "aaaa"), delFile("/r/f4.bin", 4, 10, "bbbb"),
        addFile("/r/moved.bin", 4, 10, "bbbb")},
       "7:/r/f4.bin>/r/moved.bin 5:/r/f3.bin> "},
      {"move",
       {delFile("/r/a/x.bin", 4, 10, "aaaa"), delFile("/r/b/x.bin", 4, 10, "bbbb"),
        addFile("/r/c/x.bin", 4, 10, "bbbb")},
       "6:/r/b/x.bin>/r/c/x.bin 5:/r/a/x.bin> "},
      {"moved and renamed",
       {delFile("/r/a/x.bin", 4, 10, "aaaa"), delFile("/r/b/y.bin", 4, 10, "bbbb"),
        addFile("/r/c/z.bin", 4, 10, "bbbb")},
       "6:/r/b/y.bin>/r/c/z.bin 5:/r/a/x.bin> "},
      {"moved and renamed, neither content",
       {delFile("/r/a/x.bin", 4, 10, "aaaa"), addFile("/r/d/w.bin", 4, 10, "cccc")},
       "5:/r/a/x.bin> 8:>/r/d/w.bin "},
      {"neither content",
       {delFile("/r/g.bin", 4, 10, "aaaa"), addFile("/r/h.bin", 4, 10, "cccc")},
       "5:/r/g.bin> 8:>/r/h.bin "},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(merge({}, c.files)), c.want) << c.what;
  // A new file that cannot be read (gone again) proves nothing either.
  TaskList files{delFile("/r/k.bin", 4, 10, "aaaa"), addFile("/r/l.bin", 4, 10, "aaaa")};
  std::filesystem::remove(path("l.bin"));
  EXPECT_EQ(describe(merge({}, files)), "5:/r/k.bin> 8:>/r/l.bin ");
  // Two deleted folders holding look-alike files, one of them moved and
  // renamed in one step: the content tells which one.
  TaskList out = merge({delDir("/r/a/", 101), delDir("/r/b/", 102), addDir("/r/k/c/")},
                       {delFile("/r/a/x", 4, 10, "aaaa"), delFile("/r/b/x", 4, 10, "bbbb"),
                        addFile("/r/k/c/x", 4, 10, "bbbb")});
  EXPECT_EQ(describe(out), "3:/r/b/>/r/k/c/ 5:/r/a/x> 2:/r/a/> ");
}

TEST_F(OpForestTest, FirstFreeCandidateWins) {
  // Two equal removed files, two equal added candidates in one folder:
  // each takes the first free one in path order.
  TaskList out = merge({}, {delFile("/r/a", 1, 1), delFile("/r/b", 1, 1), addFile("/r/c", 1, 1),
                            addFile("/r/d", 1, 1)});
  ASSERT_EQ(out.size(), 2u);
  auto* first = static_cast<UpRenameFileTask*>(out[0].get());
  auto* second = static_cast<UpRenameFileTask*>(out[1].get());
  EXPECT_EQ(shown(first->oldFileInfo().fileAbsPath), "/r/a");
  EXPECT_EQ(shown(first->theNewFileInfo().fileAbsPath), "/r/c");
  EXPECT_EQ(shown(second->oldFileInfo().fileAbsPath), "/r/b");
  EXPECT_EQ(shown(second->theNewFileInfo().fileAbsPath), "/r/d");
  // A move candidate listed before a rename candidate wins (list order).
  out = merge({}, {delFile("/r/x/f", 1, 1), addFile("/r/a/f", 1, 1), addFile("/r/x/g", 1, 1)});
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0]->taskType(), kUpMoveFileTask);
  EXPECT_EQ(shown(out[0]->getAddPartPath()), "/r/a/f");
}

TEST_F(OpForestTest, OutputOrderOfAllGroups) {
  TaskList folders{delDir("/r/gone/"), delDir("/r/gone/sub/"), delDir("/r/old/"),
                   addDir("/r/fresh/"), addDir("/r/new/")};
  TaskList files{delFile("/r/gone/sub/f", 1, 1),  delFile("/r/lost", 2, 2),
                 delFile("/r/m.txt", 3, 3),       addFile("/r/added", 4, 4),
                 addFile("/r/fresh/m.txt", 3, 3), addFile("/r/n.txt", 5, 5)};
  TaskList out = merge(folders, files);
  EXPECT_EQ(describe(out),
            "4:/r/old/>/r/new/ "            // folder rename (empty trees)
            "0:>/r/fresh/ "                 // folder addition
            "6:/r/m.txt>/r/fresh/m.txt "    // file move into the new folder
            "5:/r/gone/sub/f> 5:/r/lost> "  // file deletions
            "2:/r/gone/sub/> 2:/r/gone/> "  // folder deletions, deepest first
            "8:>/r/added 8:>/r/n.txt ");    // additions
}

// Identities by path as a scan would report them: the key last seen at a
// removed row's path, the key of an added file.
class KeyedPairing final : public FilePairing {
 public:
  KeyedPairing(std::map<std::string, std::string> removed, std::map<std::string, std::string> added)
      : removed_(std::move(removed)), added_(std::move(added)) {}
  std::string removedIdentity(const QVFileInfo& f) const override {
    auto it = removed_.find(f.fileAbsPath);
    return it == removed_.end() ? std::string() : it->second;
  }
  std::string addedIdentity(const QVFileInfo& f) const override {
    auto it = added_.find(f.fileAbsPath);
    return it == added_.end() ? std::string() : it->second;
  }
  Content content(const QVFileInfo&, std::string&) override { return Content::Unreadable; }

 private:
  std::map<std::string, std::string> removed_;
  std::map<std::string, std::string> added_;
};

TEST_F(OpForestTest, IdentityPairsWhateverTheSizeAndTimesNow) {
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    int64_t size;
    int64_t t;
    bool sameIdentity;
    const char* want;
  } cases[] = {
      {"edited, then renamed", "/r/a.txt", "/r/b.txt", 9, 2000, true, "7:/r/a.txt>/r/b.txt "},
      {"edited, then moved and renamed", "/r/a.txt", "/r/d/b.txt", 9, 2000, true,
       "6:/r/a.txt>/r/d/b.txt "},
      {"renamed, times kept", "/r/a.txt", "/r/b.txt", 1, 1000, true, "7:/r/a.txt>/r/b.txt "},
      // No identity to prove it (no birth time kept): as before, a deletion
      // and a new file.
      {"edited, no identity", "/r/a.txt", "/r/b.txt", 9, 2000, false, "5:/r/a.txt> 8:>/r/b.txt "},
  };
  for (const auto& c : cases) {
    TaskList files{delFile(c.from, 1, 1000), addFile(c.to, c.size, c.t)};
    KeyedPairing pairing({{at(c.from), "k1"}}, {{at(c.to), c.sameIdentity ? "k1" : ""}});
    TaskList out;
    UploadTaskAnalyzer::merge(*ctx_, root_, {}, files, out, &pairing);
    EXPECT_EQ(describe(out), c.want) << c.what;
  }
}

TEST_F(OpForestTest, MovesOntoEachOthersPathsRunInAnOrderThatFreesEachName) {
  struct Case {
    const char* what;
    std::unordered_map<std::string, std::string> seenAt;
    std::unordered_map<std::string, std::string> found;
    std::unordered_set<std::string> held;
    std::unordered_set<std::string> emptied;
    const char* want;
  } cases[] = {
      {"chain: mv a b; mv c a",
       {{"a", "A"}, {"c", "C"}},
       {{"a", "C"}, {"b", "A"}},
       {"a"},
       {"c"},
       "a>b c>a | "},
      {"longer chain: mv b x; mv a b; mv c a",
       {{"a", "A"}, {"b", "B"}, {"c", "C"}},
       {{"a", "C"}, {"b", "A"}, {"x", "B"}},
       {"a", "b"},
       {"c"},
       "b>x a>b c>a | "},
      {"swap through a free name",
       {{"a", "A"}, {"b", "B"}},
       {{"a", "B"}, {"b", "A"}},
       {"a", "b"},
       {},
       "cycle a>b b>a | "},
      {"three in a ring",
       {{"a", "A"}, {"b", "B"}, {"c", "C"}},
       {{"a", "C"}, {"b", "A"}, {"c", "B"}},
       {"a", "b", "c"},
       {},
       "cycle a>b c>a b>c | "},
      {"backup by rename: mv a a~; new a", {{"a", "A"}}, {{"a", "N"}, {"a~", "A"}}, {"a"}, {}, ""},
      {"moved over a file that stayed: mv c a",
       {{"a", "A"}, {"c", "C"}},
       {{"a", "C"}},
       {"a"},
       {"c"},
       ""},
      {"a plain rename is the forest's", {{"a", "A"}}, {{"b", "A"}}, {}, {"a"}, ""},
      {"no identity proves nothing",
       {{"a", ""}, {"c", "C"}},
       {{"a", "C"}, {"b", ""}},
       {"a"},
       {"c"},
       ""},
      {"an identity seen at two paths proves nothing",
       {{"a", "A"}, {"h", "A"}, {"c", "C"}},
       {{"a", "C"}, {"b", "A"}},
       {"a"},
       {"c"},
       ""},
  };
  for (const auto& c : cases) {
    std::string got;
    for (const MoveChain& m : findMoveChains({c.seenAt, c.found, c.held, c.emptied})) {
      if (m.cycle) got += "cycle ";
      for (const auto& [was, now] : m.moves) got += was + ">" + now + " ";
      got += "| ";
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST_F(OpForestTest, PathOutsidePrefixIsPassedThroughUnpaired) {
  TaskList out = merge({delDir("/elsewhere/a/"), addDir("/elsewhere/b/")}, {});
  EXPECT_EQ(typesOf(out), (std::vector<int>{kUpAddDirTask, kUpDelDirTask}));
}

}  // namespace
}  // namespace vx::testing
