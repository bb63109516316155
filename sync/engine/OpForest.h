// Groups folder and file tasks of one kind (all deletions, or all
// additions) into trees of folders, so a deleted tree can be recognised as
// the same tree added elsewhere, and pairs them up:
//   - a removed folder tree equal to an added one (same relative paths, in
//     the same order) under the same parent becomes one UpRenameDirTask,
//     with the same name under another parent one UpMoveDirTask;
//   - a removed file and an added one that are the same file likewise
//     become one UpRenameFileTask or UpMoveFileTask (which renames as well
//     where the name changed too: a file known by its identity may have
//     changed both). The same file: the added file has the identity on
//     disk last seen at the removed path (device, inode and an equal birth
//     time, see FilePairing), whatever its size and times now (edited as
//     well: its content goes up as a new version after the rename), and is
//     then never read; else it has the removed row's size, creation and
//     modification time and its content is the content the removed row
//     records (the added file's MD5 against the row's). Equal size and
//     times alone never pair two files, and a row without an MD5 is paired
//     by its identity only;
//   - a removed tree and an added one that share an entry (the same path
//     below the top folder) under such a rename or move are the same folder
//     with changes inside: one UpRenameDirTask or UpMoveDirTask, the changes
//     inside are left to the next scan;
//   - a removed tree and an added one with neither parent nor name in
//     common are one folder moved under a new name only when a file at the
//     same place below both has equal size and times and is the same file
//     (its identity, else the content the removed row records);
//   - a content that is still being read (FilePairing answers Pending)
//     decides nothing yet: the added files waiting for it (their trees in
//     the folder pairing) and the removed ones that found no partner but
//     such a candidate are left out of the result, neither paired nor sent
//     on their own; the next merge, once the content is known, decides;
//   - a removed tree that finds no partner is deleted entry by entry: its
//     file deletions first, then its folder deletions, deepest first.
// Of the candidates that qualify, the first in list order wins, as a plain
// pairwise scan would choose; candidates are looked up through indexes (by tree shape and
// parent or name, by size and times and parent or name), so thousands of
// loose pairs merge in near-linear time.
//
// Input: within each list, tasks of the filtered type arrive in ascending
// path order (the analyser's comparisons emit them so). A task whose path
// does not lie under `pathPrefix` joins no tree and is never paired; it is
// passed through unchanged.
//
// Single-threaded: built and merged on the sync manager's queue. Holds
// shared references to the tasks; never touches the store. Contents are
// asked for only where the identity does not show the same file, and only
// when a removed file has its size and times and its parent or name (or
// its place below a removed folder); each at most once per merge. With a
// FilePairing they come from it (the engine's reads them off the queue);
// without one the forest reads the file itself. A file that cannot be read
// confirms nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sync/engine/OpTree.h"
#include "sync/tasks/BaseTask.h"

namespace vx {

// What tells an added file from a removed row's file beyond size and times.
class FilePairing {
 public:
  enum class Content { Known, Unreadable, Pending };
  virtual ~FilePairing() = default;
  // Keys naming a file's identity on disk: the key of a removed row (the
  // identity last seen at its path) equals the key of an added file only
  // when it is the same file: same device and inode, and the same birth
  // time, which the file system must keep. Empty when not known.
  virtual std::string removedIdentity(const QVFileInfo& removed) const = 0;
  virtual std::string addedIdentity(const QVFileInfo& added) const = 0;
  // The added file's content: Known with its MD5 in `md5`, Unreadable, or
  // Pending while it is being read.
  virtual Content content(const QVFileInfo& added, std::string& md5) = 0;
};

class OpForest {
 public:
  enum class PathGetter { Remove, Add };

  // Keeps the folder tasks of type `folderOpFilter` and the file tasks of
  // type `fileOpFilter`, in input order. `ctx` is handed to the tasks the
  // merge creates.
  OpForest(SyncContext& ctx, std::string pathPrefix, const TaskList& folderTasks,
           const TaskList& fileTasks, int32_t folderOpFilter, int32_t fileOpFilter);

  // Rebuilds the trees from the paths the getter gives. Returns false
  // (callers ignore it).
  bool build(PathGetter getter);

  // `this` holds removed paths, `other` added paths; both built. Appends the
  // folder results to `mergedFolderTasks` and the file results to
  // `mergedFileTasks` (see the file comment for the order).
  void mergeWith(OpForest& other, TaskList& mergedFolderTasks, TaskList& mergedFileTasks,
                 bool isMergeDelete);

  // Identities and contents of added files for the merges of this forest
  // (the removed one); not owned, outlives the merge. Without it no
  // identities are known and contents are read here.
  void setPairing(FilePairing* pairing) { pairing_ = pairing; }

  // Appends every task not covered by a merge: folders to the first list,
  // then files to the second. Returns how many.
  size_t appendUnMergedFolderTasks(TaskList& folderResult, TaskList& fileResult);
  size_t appendUnMergedFolderTasks(TaskList& result);
  size_t appendUnMergedFileTasks(TaskList& result);

  // Tree i of this (removed paths) against tree j of other (added paths).
  bool treeEqual(size_t i, const OpForest& other, size_t j) const;
  // File i of this against file j of other: size and both times equal
  // (the content is confirmed separately, see mergeFiles).
  bool fileEqual(size_t i, const OpForest& other, size_t j) const;
  // 0 rename (same parent folder), 1 move (same last component), -1 neither.
  static int64_t getOpType(const std::string& removedPath, const std::string& addedPath);
  // Flags the tree's top folder and every node as covered.
  void markFolderForMerge(int64_t treeIndex);

  const std::string& pathPrefix() const { return pathPrefix_; }
  const TaskList& folders() const { return folders_; }
  const TaskList& files() const { return files_; }
  const std::vector<bool>& folderMergeFlags() const { return folderMergeFlags_; }
  const std::vector<bool>& fileMergeFlags() const { return fileMergeFlags_; }
  const std::vector<OpTree>& trees() const { return trees_; }

 private:
  std::string folderPath(size_t i) const;
  std::string filePath(size_t i) const;
  // The path below the prefix; false when the path lies outside it.
  bool relativePath(const std::string& path, std::string& rel) const;
  // A digest of a tree's shape: its node kinds and relative paths.
  std::string treeSignature(size_t treeIndex) const;
  void mergeTrees(OpForest& other, std::vector<bool>& otherTaken, TaskList& out);
  // Pairs the trees left over that share an entry (same path inside the
  // tree) under a rename or move of their top folder.
  void mergeTreesSharingEntries(OpForest& other, std::vector<bool>& otherTaken, TaskList& out);
  // Pairs a folder moved and renamed in one step by a file it still holds.
  void mergeMovedAndRenamedTrees(OpForest& other, std::vector<bool>& otherTaken, TaskList& out);
  // Marks tree i and the other's tree j as paired and appends the rename
  // (type 0) or move (type 1) of the top folder.
  void pushRelocation(OpForest& other, size_t i, size_t j, int64_t type, TaskList& out);
  // The nodes' paths below the tree's top folder, in node order.
  std::vector<std::string> relativeNodePaths(size_t treeIndex) const;
  void mergeFiles(OpForest& other, TaskList& out);
  // The content of an added file (read through the link it was found by):
  // from the pairing, else read here. Asked once per file and forest.
  struct ContentAnswer {
    FilePairing::Content state = FilePairing::Content::Unreadable;
    std::string md5;
  };
  const ContentAnswer& contentOf(const QVFileInfo& added);

  SyncContext& ctx_;
  std::string pathPrefix_;
  TaskList folders_;
  TaskList files_;
  std::vector<bool> folderMergeFlags_;
  std::vector<bool> fileMergeFlags_;
  std::unordered_map<std::string, int64_t> treeNumberMap_;
  std::vector<OpTree> trees_;
  std::vector<bool> treeTaken_;  // during a merge: trees of this forest already paired
  // Contents of added files asked for while merging, by the path read.
  std::unordered_map<std::string, ContentAnswer> contents_;
  FilePairing* pairing_ = nullptr;
  PathGetter getter_ = PathGetter::Remove;
};

}  // namespace vx
