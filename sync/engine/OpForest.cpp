#include "sync/engine/OpForest.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "foundation/base/FileDigest.h"
#include "foundation/base/Log.h"
#include "foundation/base/PathUtils.h"
#include "sync/tasks/UpMoveDirTask.h"
#include "sync/tasks/UpMoveFileTask.h"
#include "sync/tasks/UpRenameDirTask.h"
#include "sync/tasks/UpRenameFileTask.h"

namespace vx {

namespace {

// The last path component, a trailing "/" left out.
std::string_view lastComponent(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Candidates of one key in ascending index order; entries already taken are
// dropped from the front as they are met, so the first free one is found in
// amortised constant time.
struct CandidateList {
  std::vector<size_t> items;
  size_t front = 0;

  template <typename IsTaken>
  const size_t* firstFree(const IsTaken& taken) {
    while (front < items.size() && taken(items[front])) ++front;
    return front < items.size() ? &items[front] : nullptr;
  }
};

using CandidateIndex = std::unordered_map<std::string, CandidateList>;

std::string parentKey(const std::string& shape, const std::string& path) {
  std::string key = shape;
  key += '\x00';
  key += 'P';
  key += getDirPath(path);
  return key;
}

std::string nameKey(const std::string& shape, const std::string& path) {
  std::string key = shape;
  key += '\x00';
  key += 'N';
  key += lastComponent(path);
  return key;
}

// Size and times alone: what a file renamed and moved in one step keeps.
std::string shapeKey(const std::string& shape) {
  std::string key = shape;
  key += '\x00';
  key += 'S';
  return key;
}

// The first free candidate of either list (both ascending); nullopt when
// neither has one.
template <typename IsTaken>
std::optional<size_t> firstFreeOf(CandidateIndex& index, const std::string& k1,
                                  const std::string& k2, const IsTaken& taken) {
  const size_t* a = nullptr;
  const size_t* b = nullptr;
  if (auto it = index.find(k1); it != index.end()) a = it->second.firstFree(taken);
  if (auto it = index.find(k2); it != index.end()) b = it->second.firstFree(taken);
  if (a && b) return std::min(*a, *b);
  if (a) return *a;
  if (b) return *b;
  return std::nullopt;
}

std::string fileShape(const QVFileInfo& f) {
  return std::to_string(f.fileSize) + ':' + std::to_string(f.fileCreateTime) + ':' +
         std::to_string(f.fileModifyTime);
}

}  // namespace

OpForest::OpForest(SyncContext& ctx, std::string pathPrefix, const TaskList& folderTasks,
                   const TaskList& fileTasks, int32_t folderOpFilter, int32_t fileOpFilter)
    : ctx_(ctx), pathPrefix_(std::move(pathPrefix)) {
  for (const auto& t : folderTasks) {
    if (t && t->taskType() == folderOpFilter) folders_.push_back(t);
  }
  for (const auto& t : fileTasks) {
    if (t && t->taskType() == fileOpFilter) files_.push_back(t);
  }
  folderMergeFlags_.assign(folders_.size(), false);
  fileMergeFlags_.assign(files_.size(), false);
}

std::string OpForest::folderPath(size_t i) const {
  auto p = getter_ == PathGetter::Remove ? folders_[i]->getRemovePartPath()
                                         : folders_[i]->getAddPartPath();
  return p.value_or(std::string());
}

std::string OpForest::filePath(size_t i) const {
  auto p =
      getter_ == PathGetter::Remove ? files_[i]->getRemovePartPath() : files_[i]->getAddPartPath();
  return p.value_or(std::string());
}

bool OpForest::relativePath(const std::string& path, std::string& rel) const {
  if (path.size() <= pathPrefix_.size() || path.compare(0, pathPrefix_.size(), pathPrefix_) != 0) {
    return false;
  }
  rel = path.substr(pathPrefix_.size());
  return true;
}

bool OpForest::build(PathGetter getter) {
  getter_ = getter;
  treeNumberMap_.clear();
  trees_.clear();
  std::string rel;
  for (size_t i = 0; i < folders_.size(); ++i) {
    if (!relativePath(folderPath(i), rel)) {
      VXLogError("task path %@ lies outside %@; left out of the merge", folderPath(i), pathPrefix_);
      continue;
    }
    const std::string parent = getDirPath(rel);
    if (auto it = treeNumberMap_.find(parent); it != treeNumberMap_.end()) {
      const int64_t tree = it->second;
      treeNumberMap_.emplace(rel, tree);
      trees_[static_cast<size_t>(tree)].addChild(static_cast<int64_t>(i));
    } else {
      treeNumberMap_.emplace(rel, static_cast<int64_t>(trees_.size()));
      trees_.emplace_back(static_cast<int64_t>(i));
    }
  }
  for (size_t i = 0; i < files_.size(); ++i) {
    if (!relativePath(filePath(i), rel)) {
      VXLogError("task path %@ lies outside %@; left out of the merge", filePath(i), pathPrefix_);
      continue;
    }
    if (auto it = treeNumberMap_.find(getDirPath(rel)); it != treeNumberMap_.end()) {
      treeNumberMap_.emplace(rel, it->second);
      trees_[static_cast<size_t>(it->second)].addChild(-static_cast<int64_t>(i));
    }
  }
  return false;
}

bool OpForest::treeEqual(size_t i, const OpForest& other, size_t j) const {
  const OpTree& a = trees_[i];
  const OpTree& b = other.trees_[j];
  if (a.nodes().size() != b.nodes().size()) return false;
  const size_t r1 = folderPath(static_cast<size_t>(a.root())).size();
  const size_t r2 = other.folderPath(static_cast<size_t>(b.root())).size();
  for (size_t k = 0; k < a.nodes().size(); ++k) {
    const int64_t na = a.nodes()[k];
    const int64_t nb = b.nodes()[k];
    if ((na >= 1) != (nb >= 1)) return false;
    const std::string pa =
        na >= 1 ? folderPath(static_cast<size_t>(na)) : filePath(static_cast<size_t>(-na));
    const std::string pb = nb >= 1 ? other.folderPath(static_cast<size_t>(nb))
                                   : other.filePath(static_cast<size_t>(-nb));
    if (pa.size() < r1 || pb.size() < r2) return false;
    if (pa.compare(r1, std::string::npos, pb, r2, std::string::npos) != 0) return false;
  }
  return true;
}

bool OpForest::fileEqual(size_t i, const OpForest& other, size_t j) const {
  const QVFileInfo* a = files_[i]->getFileInfo();
  const QVFileInfo* b = other.files_[j]->getFileInfo();
  if (!a || !b) return false;
  return a->fileSize == b->fileSize && a->fileCreateTime == b->fileCreateTime &&
         a->fileModifyTime == b->fileModifyTime;
}

int64_t OpForest::getOpType(const std::string& removedPath, const std::string& addedPath) {
  if (getDirPath(removedPath) == getDirPath(addedPath)) return 0;
  if (lastComponent(removedPath) == lastComponent(addedPath)) return 1;
  return -1;
}

void OpForest::markFolderForMerge(int64_t treeIndex) {
  const OpTree& tree = trees_[static_cast<size_t>(treeIndex)];
  folderMergeFlags_[static_cast<size_t>(tree.root())] = true;
  for (int64_t n : tree.nodes()) {
    if (n >= 1) {
      folderMergeFlags_[static_cast<size_t>(n)] = true;
    } else {
      fileMergeFlags_[static_cast<size_t>(-n)] = true;
    }
  }
}

std::string OpForest::treeSignature(size_t treeIndex) const {
  const OpTree& tree = trees_[treeIndex];
  const size_t rootLength = folderPath(static_cast<size_t>(tree.root())).size();
  std::string shape = std::to_string(tree.nodes().size());
  for (int64_t n : tree.nodes()) {
    const std::string p =
        n >= 1 ? folderPath(static_cast<size_t>(n)) : filePath(static_cast<size_t>(-n));
    shape += n >= 1 ? "\x01"
                      "D"
                    : "\x01"
                      "F";
    if (p.size() >= rootLength) shape.append(p, rootLength, std::string::npos);
  }
  return shape;
}

void OpForest::pushRelocation(OpForest& other, size_t i, size_t j, int64_t type, TaskList& out) {
  const size_t rootIndex = static_cast<size_t>(trees_[i].root());
  const size_t otherRoot = static_cast<size_t>(other.trees_[j].root());
  treeTaken_[i] = true;
  markFolderForMerge(static_cast<int64_t>(i));
  other.markFolderForMerge(static_cast<int64_t>(j));
  const QVDirInfo* oldInfo = folders_[rootIndex]->getDirInfo();
  const QVDirInfo* newInfo = other.folders_[otherRoot]->getDirInfo();
  if (!oldInfo || !newInfo) return;
  const int64_t user = folders_[rootIndex]->targetUserID();
  if (type == 0) {
    out.push_back(std::make_shared<UpRenameDirTask>(ctx_, user, *oldInfo, *newInfo));
  } else {
    out.push_back(std::make_shared<UpMoveDirTask>(ctx_, user, *oldInfo, *newInfo));
  }
}

std::vector<std::string> OpForest::relativeNodePaths(size_t treeIndex) const {
  const OpTree& tree = trees_[treeIndex];
  const size_t rootLength = folderPath(static_cast<size_t>(tree.root())).size();
  std::vector<std::string> out;
  out.reserve(tree.nodes().size());
  for (int64_t n : tree.nodes()) {
    std::string p = n >= 1 ? folderPath(static_cast<size_t>(n)) : filePath(static_cast<size_t>(-n));
    out.push_back(p.size() >= rootLength ? p.substr(rootLength) : std::string());
  }
  return out;
}

void OpForest::mergeTreesSharingEntries(OpForest& other, std::vector<bool>& otherTaken,
                                        TaskList& out) {
  // Key: an entry's path inside its tree, with the tree top's parent (for a
  // rename) or name (for a move).
  CandidateIndex index;
  for (size_t j = 0; j < other.trees_.size(); ++j) {
    if (otherTaken[j]) continue;
    const std::string root = other.folderPath(static_cast<size_t>(other.trees_[j].root()));
    for (const std::string& rel : other.relativeNodePaths(j)) {
      index[parentKey(rel, root)].items.push_back(j);
      index[nameKey(rel, root)].items.push_back(j);
    }
  }
  auto taken = [&](size_t j) { return static_cast<bool>(otherTaken[j]); };
  for (size_t i = 0; i < trees_.size(); ++i) {
    if (treeTaken_[i]) continue;
    const std::string ra = folderPath(static_cast<size_t>(trees_[i].root()));
    std::optional<size_t> best;
    for (const std::string& rel : relativeNodePaths(i)) {
      auto j = firstFreeOf(index, parentKey(rel, ra), nameKey(rel, ra), taken);
      if (j && (!best || *j < *best)) best = j;
    }
    if (!best) continue;
    const int64_t type =
        getOpType(ra, other.folderPath(static_cast<size_t>(other.trees_[*best].root())));
    if (type < 0) continue;  // cannot happen: the keys imply a rename or a move
    otherTaken[*best] = true;
    pushRelocation(other, i, *best, type, out);
  }
  mergeMovedAndRenamedTrees(other, otherTaken, out);
}

const OpForest::ContentAnswer& OpForest::contentOf(const QVFileInfo& added) {
  const std::string& path = added.fileRefAbsPath.empty() ? added.fileAbsPath : added.fileRefAbsPath;
  auto [it, fresh] = contents_.try_emplace(path);
  if (!fresh) return it->second;
  if (pairing_) {
    it->second.state = pairing_->content(added, it->second.md5);
  } else if (auto md5 = fileMD5(path)) {
    it->second = {FilePairing::Content::Known, std::move(*md5)};
  }
  return it->second;
}

void OpForest::mergeMovedAndRenamedTrees(OpForest& other, std::vector<bool>& otherTaken,
                                         TaskList& out) {
  // Neither the parent nor the name of the top is kept, so only what the
  // folder holds tells: a file at the same place below both tops with the
  // same size and times that is the same file (by its identity, else by
  // holding the content the removed row records) makes them one folder,
  // moved under its new name. Size and times alone would let a look-alike
  // file in another deleted folder carry that folder, and the contents the
  // service holds there, to the new path.
  struct TreeFile {
    std::string key;  // path below the top, size and times
    const QVFileInfo* info;
  };
  auto treeFiles = [](const OpForest& forest, size_t treeIndex) {
    std::vector<TreeFile> out;
    const auto& nodes = forest.trees_[treeIndex].nodes();
    const auto rels = forest.relativeNodePaths(treeIndex);
    for (size_t k = 0; k < nodes.size(); ++k) {
      if (nodes[k] >= 1) continue;
      const QVFileInfo* f = forest.files_[static_cast<size_t>(-nodes[k])]->getFileInfo();
      if (f) out.push_back({rels[k] + '\x00' + fileShape(*f), f});
    }
    return out;
  };
  std::unordered_map<std::string, std::vector<std::pair<size_t, const QVFileInfo*>>> candidates;
  // Key and identity -> the first tree holding such a file.
  std::unordered_map<std::string, size_t> byIdentity;
  for (size_t j = 0; j < other.trees_.size(); ++j) {
    if (otherTaken[j]) continue;
    for (const TreeFile& tf : treeFiles(other, j)) {
      candidates[tf.key].emplace_back(j, tf.info);
      if (!pairing_) continue;
      if (std::string id = pairing_->addedIdentity(*tf.info); !id.empty()) {
        byIdentity.try_emplace(tf.key + '\x00' + id, j);
      }
    }
  }
  if (candidates.empty()) return;
  auto taken = [&](size_t j) { return static_cast<bool>(otherTaken[j]); };
  auto relocate = [&](size_t i, size_t j) {
    otherTaken[j] = true;
    // The move task renames as well when the name changed.
    const int64_t type = getOpType(folderPath(static_cast<size_t>(trees_[i].root())),
                                   other.folderPath(static_cast<size_t>(other.trees_[j].root())));
    pushRelocation(other, i, j, type == 0 ? 0 : 1, out);
  };
  // First the files the identity shows to be the same: nothing is read.
  if (!byIdentity.empty()) {
    for (size_t i = 0; i < trees_.size(); ++i) {
      if (treeTaken_[i]) continue;
      std::optional<size_t> best;
      for (const TreeFile& tf : treeFiles(*this, i)) {
        const std::string id = pairing_->removedIdentity(*tf.info);
        if (id.empty()) continue;
        auto it = byIdentity.find(tf.key + '\x00' + id);
        if (it != byIdentity.end() && !taken(it->second) && (!best || it->second < *best)) {
          best = it->second;
        }
      }
      if (best) relocate(i, *best);
    }
  }
  // The candidates of a key by content, asked for the first time a removed
  // tree asks for that key.
  CandidateIndex byContent;
  std::unordered_set<std::string> resolvedKeys;
  std::unordered_set<std::string> pendingKeys;
  std::vector<size_t> pendingTrees;
  auto resolve = [&](const std::string& key) {
    if (!resolvedKeys.insert(key).second) return;
    auto it = candidates.find(key);
    if (it == candidates.end()) return;
    for (const auto& [j, info] : it->second) {
      if (taken(j)) continue;
      const ContentAnswer& a = contentOf(*info);
      if (a.state == FilePairing::Content::Known) {
        byContent[key + '\x00' + a.md5].items.push_back(j);
      } else if (a.state == FilePairing::Content::Pending) {
        pendingKeys.insert(key);
        pendingTrees.push_back(j);
      }
    }
  };
  for (size_t i = 0; i < trees_.size(); ++i) {
    if (treeTaken_[i]) continue;
    std::optional<size_t> best;
    bool waits = false;
    for (const TreeFile& tf : treeFiles(*this, i)) {
      if (tf.info->fileMD5.empty() || !candidates.contains(tf.key)) continue;
      resolve(tf.key);
      waits = waits || pendingKeys.contains(tf.key);
      auto it = byContent.find(tf.key + '\x00' + tf.info->fileMD5);
      const size_t* j = it == byContent.end() ? nullptr : it->second.firstFree(taken);
      if (j && (!best || *j < *best)) best = *j;
    }
    if (best) {
      relocate(i, *best);
    } else if (waits) {
      // Its partner may be a tree whose file is still being read: neither
      // moved nor deleted before that is known.
      treeTaken_[i] = true;
      markFolderForMerge(static_cast<int64_t>(i));
    }
  }
  // Trees holding a file still being read wait for it as a whole.
  for (size_t j : pendingTrees) {
    if (taken(j)) continue;
    otherTaken[j] = true;
    other.markFolderForMerge(static_cast<int64_t>(j));
  }
}

void OpForest::mergeTrees(OpForest& other, std::vector<bool>& otherTaken, TaskList& out) {
  CandidateIndex index;
  for (size_t j = 0; j < other.trees_.size(); ++j) {
    const std::string shape = other.treeSignature(j);
    const std::string root = other.folderPath(static_cast<size_t>(other.trees_[j].root()));
    index[parentKey(shape, root)].items.push_back(j);
    index[nameKey(shape, root)].items.push_back(j);
  }
  auto taken = [&](size_t j) { return static_cast<bool>(otherTaken[j]); };
  for (size_t i = 0; i < trees_.size(); ++i) {
    const std::string shape = treeSignature(i);
    const size_t rootIndex = static_cast<size_t>(trees_[i].root());
    const std::string ra = folderPath(rootIndex);
    auto j = firstFreeOf(index, parentKey(shape, ra), nameKey(shape, ra), taken);
    if (!j) continue;
    const size_t otherRoot = static_cast<size_t>(other.trees_[*j].root());
    const std::string ab = other.folderPath(otherRoot);
    const int64_t type = getOpType(ra, ab);
    if (type < 0 || !treeEqual(i, other, *j)) continue;  // cannot happen: keys imply both
    otherTaken[*j] = true;
    pushRelocation(other, i, *j, type, out);
  }
}

void OpForest::mergeFiles(OpForest& other, TaskList& out) {
  CandidateIndex index;
  for (size_t j = 0; j < other.files_.size(); ++j) {
    if (other.fileMergeFlags_[j]) continue;
    const QVFileInfo* f = other.files_[j]->getFileInfo();
    if (!f) continue;
    const std::string shape = fileShape(*f);
    const std::string path = other.filePath(j);
    index[parentKey(shape, path)].items.push_back(j);
    index[nameKey(shape, path)].items.push_back(j);
    index[shapeKey(shape)].items.push_back(j);
  }
  auto taken = [&](size_t j) { return static_cast<bool>(other.fileMergeFlags_[j]); };
  auto pair = [&](size_t i, size_t j, int64_t type) {
    fileMergeFlags_[i] = true;
    other.fileMergeFlags_[j] = true;
    const QVFileInfo* oldInfo = files_[i]->getFileInfo();
    const QVFileInfo* newInfo = other.files_[j]->getFileInfo();
    const int64_t user = files_[i]->targetUserID();
    if (type == 0) {
      out.push_back(std::make_shared<UpRenameFileTask>(ctx_, user, *oldInfo, *newInfo));
    } else {
      out.push_back(std::make_shared<UpMoveFileTask>(ctx_, user, *oldInfo, *newInfo));
    }
  };

  // A new file with the identity last seen at a removed file's path is
  // that file renamed, moved or both, whatever its size and times now:
  // paired without reading it (a large file would hold everything up, one
  // the user may not read could not be paired at all). One edited as well
  // keeps its identifier: the rename or move goes up first, and the next
  // scan finds the row at the new path with its old size and times and
  // sends the content as a new version.
  if (pairing_ && !index.empty()) {
    std::unordered_map<std::string, size_t> byIdentity;
    for (size_t j = 0; j < other.files_.size(); ++j) {
      if (taken(j)) continue;
      const QVFileInfo* f = other.files_[j]->getFileInfo();
      if (!f) continue;
      if (std::string id = pairing_->addedIdentity(*f); !id.empty()) byIdentity.try_emplace(id, j);
    }
    for (size_t i = 0; i < files_.size() && !byIdentity.empty(); ++i) {
      if (fileMergeFlags_[i]) continue;
      const QVFileInfo* f = files_[i]->getFileInfo();
      if (!f) continue;
      const std::string id = pairing_->removedIdentity(*f);
      auto it = id.empty() ? byIdentity.end() : byIdentity.find(id);
      if (it == byIdentity.end() || taken(it->second)) continue;
      // Renamed and moved in one step is still that file: the move task
      // renames it as well.
      const int64_t type = getOpType(filePath(i), other.filePath(it->second));
      pair(i, it->second, type == 0 ? 0 : 1);
    }
  }

  // Size and times do not tell one file from another written in the same
  // millisecond with the same size (a batch of downloads, a copy that keeps
  // times, a file system without birth times). Pairing the wrong two would
  // rename the deleted file's content on the service to the new name and
  // delete the one that was renamed, while the store records it as in
  // sync. So without the identity a pair needs the added file's content to
  // be the content the removed row records. A candidate is asked for at
  // most once, and only when some removed file has its size, times and
  // parent or name, or, failing those, its size and times alone (renamed
  // and moved in one step); the candidates of a key are then indexed by
  // content, in list order.
  std::unordered_set<std::string> resolvedKeys;
  std::unordered_set<std::string> pendingKeys;
  std::vector<size_t> pendingFiles;
  CandidateIndex byContent;
  auto resolve = [&](const std::string& key) {
    if (!resolvedKeys.insert(key).second) return;
    auto it = index.find(key);
    if (it == index.end()) return;
    for (size_t j : it->second.items) {
      if (taken(j)) continue;
      const ContentAnswer& a = contentOf(*other.files_[j]->getFileInfo());
      if (a.state == FilePairing::Content::Known) {
        byContent[key + '\x00' + a.md5].items.push_back(j);
      } else if (a.state == FilePairing::Content::Pending) {
        pendingKeys.insert(key);
        pendingFiles.push_back(j);
      }
    }
  };

  for (size_t i = 0; i < files_.size(); ++i) {
    if (fileMergeFlags_[i]) continue;
    const QVFileInfo* f = files_[i]->getFileInfo();
    if (!f) continue;
    const std::string shape = fileShape(*f);
    const std::string ra = filePath(i);
    const std::string pk = parentKey(shape, ra);
    const std::string nk = nameKey(shape, ra);
    const std::string sk = shapeKey(shape);
    if (!index.contains(sk)) continue;
    // A row without a recorded content cannot be shown to be any file here.
    if (f->fileMD5.empty()) continue;
    resolve(pk);
    resolve(nk);
    auto j = firstFreeOf(byContent, pk + '\x00' + f->fileMD5, nk + '\x00' + f->fileMD5, taken);
    if (!j && !pendingKeys.contains(pk) && !pendingKeys.contains(nk)) {
      // Neither its folder nor its name kept: any new file of its size and
      // times holding its content is it, renamed and moved at once.
      resolve(sk);
      if (auto it = byContent.find(sk + '\x00' + f->fileMD5); it != byContent.end()) {
        if (const size_t* k = it->second.firstFree(taken)) j = *k;
      }
    }
    if (!j) {
      if (pendingKeys.contains(pk) || pendingKeys.contains(nk) || pendingKeys.contains(sk)) {
        // A new file of its size and times is still being read: neither
        // deleted nor paired until its content is known.
        VXLogInfo("%@: waits for the content of a new file of its size and times", ra);
        fileMergeFlags_[i] = true;
      } else {
        VXLogInfo("%@: no new file of its size and times holds its content; sent as a deletion",
                  ra);
      }
      continue;
    }
    const std::string ab = other.filePath(*j);
    if (!fileEqual(i, other, *j)) continue;  // cannot happen: the keys imply it
    // Renamed and moved in one step: the move task renames it as well.
    pair(i, *j, getOpType(ra, ab) == 0 ? 0 : 1);
  }
  // A new file still being read is sent once its content is known (as the
  // rename it may be, or as a new file).
  for (size_t j : pendingFiles) {
    if (!taken(j)) other.fileMergeFlags_[j] = true;
  }
}

void OpForest::mergeWith(OpForest& other, TaskList& mergedFolderTasks, TaskList& mergedFileTasks,
                         bool isMergeDelete) {
  treeTaken_.assign(trees_.size(), false);
  std::vector<bool> otherTaken(other.trees_.size(), false);
  mergeTrees(other, otherTaken, mergedFolderTasks);
  // A folder renamed or moved with changes inside is still the same folder
  // when entries it held are found at the same place below its new path:
  // it is renamed or moved as a whole, and the changes inside are found by
  // the next scan, below the new path, as tasks of their own.
  mergeTreesSharingEntries(other, otherTaken, mergedFolderTasks);
  if (!isMergeDelete) {
    appendUnMergedFolderTasks(mergedFolderTasks);
    other.appendUnMergedFolderTasks(mergedFolderTasks);
    mergeFiles(other, mergedFileTasks);
    appendUnMergedFileTasks(mergedFileTasks);
    other.appendUnMergedFileTasks(mergedFileTasks);
    return;
  }
  // A deleted folder is never deleted on the service with whatever it holds
  // there: its files are deleted one by one first (each with the version
  // this computer knows, or moved when they turn up elsewhere), then its
  // folders, the deepest first, each only once the service holds nothing
  // else in it. Folder deletions thus follow the file deletions and come
  // before the file additions, which may reuse their names.
  TaskList removedFolders;
  appendUnMergedFolderTasks(removedFolders);
  other.appendUnMergedFolderTasks(mergedFolderTasks);
  mergeFiles(other, mergedFileTasks);
  appendUnMergedFileTasks(mergedFileTasks);
  mergedFileTasks.insert(mergedFileTasks.end(), removedFolders.rbegin(), removedFolders.rend());
  other.appendUnMergedFileTasks(mergedFileTasks);
}

size_t OpForest::appendUnMergedFolderTasks(TaskList& folderResult, TaskList& fileResult) {
  return appendUnMergedFolderTasks(folderResult) + appendUnMergedFileTasks(fileResult);
}

size_t OpForest::appendUnMergedFolderTasks(TaskList& result) {
  size_t n = 0;
  for (size_t i = 0; i < folders_.size(); ++i) {
    if (folderMergeFlags_[i]) continue;
    result.push_back(folders_[i]);
    ++n;
  }
  return n;
}

size_t OpForest::appendUnMergedFileTasks(TaskList& result) {
  size_t n = 0;
  for (size_t i = 0; i < files_.size(); ++i) {
    if (fileMergeFlags_[i]) continue;
    result.push_back(files_[i]);
    ++n;
  }
  return n;
}

}  // namespace vx
