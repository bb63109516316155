#include "sync/engine/UploadTaskAnalyzer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "foundation/base/FileDigest.h"
#include "foundation/base/Log.h"
#include "foundation/base/PathUtils.h"
#include "foundation/base/SyncScope.h"
#include "foundation/base/UnicodeText.h"
#include "foundation/records/TextOrder.h"
#include "sync/engine/MoveChains.h"
#include "sync/engine/OpForest.h"
#include "sync/tasks/DownloadSupport.h"
#include "sync/tasks/UpAddDirTask.h"
#include "sync/tasks/UpAddFileTask.h"
#include "sync/tasks/UpDelDirTask.h"
#include "sync/tasks/UpDelFileTask.h"
#include "sync/tasks/UpModifyFileTask.h"
#include "sync/tasks/UpMoveDirTask.h"
#include "sync/tasks/UpMoveFileTask.h"
#include "sync/tasks/UpRenameDirTask.h"
#include "sync/tasks/UpRenameFileTask.h"

namespace vx {

namespace {

template <typename Record>
void sortRecords(std::vector<Record>& v) {
  std::sort(v.begin(), v.end(), [](const Record& a, const Record& b) { return a.compare(b) < 0; });
}

// True when a store row lies at `path` exactly (byte for byte; the order
// treats canonically equivalent paths as equal, so look through them).
template <typename Record, typename PathOf>
bool holdsExactly(const std::vector<Record>& sorted, const std::string& path, PathOf pathOf) {
  Record probe;
  pathOf(probe) = path;
  auto [lo, hi] =
      std::equal_range(sorted.begin(), sorted.end(), probe,
                       [](const Record& a, const Record& b) { return a.compare(b) < 0; });
  for (auto it = lo; it != hi; ++it) {
    if (pathOf(const_cast<Record&>(*it)) == path) return true;
  }
  return false;
}

bool isUnder(const std::string& path, const std::string& guarded) {
  if (guarded.empty()) return false;
  if (guarded.back() == '/') return path.compare(0, guarded.size(), guarded) == 0;
  return path == guarded;
}

// Per store row: its path is plain ASCII (byte order is the records' order
// then), and whether the row takes part in the comparison at all.
constexpr uint8_t kRowAscii = 1;
constexpr uint8_t kRowSkipped = 2;

int comparePaths(std::string_view a, bool aAscii, std::string_view b, bool bAscii) {
  if (aAscii && bAscii) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return records::compareCanonical(a, b);
}

// Brings the store's rows into the records' order and notes per row whether
// its path is ASCII. The store hands them out sorted by bytes, which for
// ASCII paths is already that order, so usually only a check is needed.
template <typename Record, typename PathOf>
std::vector<uint8_t> sortRows(std::vector<Record>& rows, PathOf pathOf) {
  std::vector<uint8_t> flags(rows.size());
  auto fill = [&] {
    for (size_t k = 0; k < rows.size(); ++k) flags[k] = isAscii(pathOf(rows[k])) ? kRowAscii : 0;
  };
  fill();
  bool sorted = true;
  for (size_t k = 1; k < rows.size() && sorted; ++k) {
    sorted = comparePaths(pathOf(rows[k - 1]), flags[k - 1] & kRowAscii, pathOf(rows[k]),
                          flags[k] & kRowAscii) <= 0;
  }
  if (!sorted) {
    sortRecords(rows);
    fill();
  }
  return flags;
}

// The folder holding `path` (a file's, or a folder's ending in "/"), with
// its "/".
std::string parentOf(const std::string& path) {
  const size_t end = path.size() > 1 && path.back() == '/' ? path.size() - 2 : path.size() - 1;
  const size_t slash = path.rfind('/', end);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// True when the store row at `path` (a folder's ending in "/") has nothing
// of its kind there any more: nothing at all, or an item of the other kind
// (a folder where the file was, a file where the folder was). Links are
// followed, as the scan follows them; a link to nothing counts as nothing.
// Anything that cannot be told (no right to look) counts as still there.
bool goneLocally(std::string path) {
  const bool folder = !path.empty() && path.back() == '/';
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISDIR(st.st_mode) != folder;
}

// Store rows missing locally that a parked name twin may be the new name
// of: a renamed item keeps its size and modification time, so a file row
// of the twin's folder with the same ones, and any folder row of a parked
// folder's parent. Their deletion waits with the parked name; sent now, the
// item would be gone from the service while its new name cannot go there.
struct RenameCandidates {
  struct File {
    std::string parent;
    int64_t size;
    int64_t modifyTime;
  };
  std::vector<File> files;
  std::vector<std::string> folderParents;

  explicit RenameCandidates(const std::vector<std::string>& parked) {
    for (const auto& p : parked) {
      if (!p.empty() && p.back() == '/') {
        folderParents.push_back(parentOf(p));
        continue;
      }
      struct stat st {};
      if (::stat(p.c_str(), &st) != 0) continue;
      files.push_back({parentOf(p), static_cast<int64_t>(st.st_size),
                       millisFromFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)});
    }
  }
  bool holdsFile(const QVFileInfo& row) const {
    return std::any_of(files.begin(), files.end(), [&](const File& f) {
      return f.size == row.fileSize && f.modifyTime == row.fileModifyTime &&
             parentOf(row.fileAbsPath) == f.parent && goneLocally(row.fileAbsPath);
    });
  }
  bool holdsFolder(const QVDirInfo& row) const {
    return std::find(folderParents.begin(), folderParents.end(), parentOf(row.dirAbsPath)) !=
               folderParents.end() &&
           goneLocally(row.dirAbsPath);
  }
};

// The two identities are known to name items of two file systems (their
// lasting ids differ, or within one run their device numbers). A folder
// that as a whole now lies on another disk is the sync folder's own
// question, not one of each file in it.
bool otherFileSystem(const DiskIdentity& a, const DiskIdentity& b) {
  return (a.volume != 0 && b.volume != 0 && a.volume != b.volume) ||
         (a.device != 0 && b.device != 0 && a.device != b.device);
}

// A key naming an identity on disk, only with a birth time: without one, a
// file made right after another was deleted is often given the deleted
// one's inode. Equal keys are equal identities (sameItem): the inode and
// the birth time, and the file system's lasting id where known (a kept
// identity has no device number; one side knowing the id and the other not
// gives no pair, as it proves nothing against it).
std::string keyOf(const DiskIdentity& id) {
  if (!id.known() || id.birthTime == 0) return {};
  const std::string fs = id.volume != 0 ? 'v' + std::to_string(id.volume) : std::string();
  return fs + ':' + std::to_string(id.inode) + ':' + std::to_string(id.birthTime);
}

const std::string& dirPath(const QVDirInfo& d) { return d.dirAbsPath; }
const std::string& filePath(const QVFileInfo& f) { return f.fileAbsPath; }

// The operation forest's evidence from this scan: the identity last seen at
// a removed file's path (the space's memory of its files), the identity of
// each added file as scanned, and contents from the engine's reads off the
// queue (read here when there are none).
class ScanFilePairing final : public FilePairing {
 public:
  ScanFilePairing(const FileIdentities* memory,
                  const std::unordered_map<std::string, DiskIdentity>& added, ContentReads* reads)
      : memory_(memory), added_(added), reads_(reads) {}

  std::string removedIdentity(const QVFileInfo& removed) const override {
    const DiskIdentity* was = memory_ ? memory_->at(removed.fileAbsPath) : nullptr;
    return was ? keyOf(*was) : std::string();
  }
  std::string addedIdentity(const QVFileInfo& added) const override {
    auto it = added_.find(added.fileAbsPath);
    return it == added_.end() ? std::string() : keyOf(it->second);
  }
  Content content(const QVFileInfo& added, std::string& md5) override {
    const std::string& path =
        added.fileRefAbsPath.empty() ? added.fileAbsPath : added.fileRefAbsPath;
    if (!reads_) {
      auto read = fileMD5(path);
      if (!read) return Content::Unreadable;
      md5 = std::move(*read);
      return Content::Known;
    }
    ContentReads::FileKey key{path, added.fileSize, added.fileModifyTime, 0, 0};
    if (auto it = added_.find(added.fileAbsPath); it != added_.end()) {
      key.device = it->second.device;
      key.inode = it->second.inode;
    }
    ContentReads::Answer a = reads_->contentOf(key);
    md5 = std::move(a.md5);
    switch (a.state) {
      case ContentReads::State::Known:
        return Content::Known;
      case ContentReads::State::Unreadable:
        return Content::Unreadable;
      case ContentReads::State::Pending:
        break;
    }
    return Content::Pending;
  }

 private:
  const FileIdentities* memory_;
  const std::unordered_map<std::string, DiskIdentity>& added_;
  ContentReads* reads_;
};

// Synchronised folder paths that hold another folder now (its identity is
// not the one last seen there), with that folder's identity and record.
using HeldFolders = std::unordered_map<std::string, std::pair<DiskIdentity, QVDirInfo>>;

// A folder added here that may be a store folder seen before under another
// path: its index in the folder task list and its identity.
struct AddedFolder {
  size_t task;
  DiskIdentity identity;
};

// Pairs store folders missing locally with folders added here that have
// the identity the earlier scans saw at the row's path: the same folder,
// renamed or moved. Each pair becomes one rename or move of the service's
// folder; what lies below the old and the new path is left to the next
// scan, which compares it at the new path (the relocation moves the store
// rows along). Relocations into a folder that is itself added or relocated
// in this batch go to `late`, to run after the folder additions; the others
// to `early`. The paired tasks and those below them leave the two lists.
// Device and inode alone are no proof: a folder made right after another
// was deleted is often given the deleted one's inode. Only equal birth
// times on both sides make the pair; where the file system keeps none, the
// folders are left to the pairing by contents (the operation forest, which
// asks for a file at the same place below both with the same size and
// times when neither name nor parent was kept).
void relocateByIdentity(SyncContext& ctx, int64_t userID, const std::string& rootPath,
                        FolderIdentities& identities,
                        const std::multimap<uint64_t, AddedFolder>& added,
                        const std::vector<QVDirInfo>& dbFolders, const HeldFolders& held,
                        const FilePairing& files, TaskList& folderTasks, TaskList& fileTasks,
                        TaskList& early, TaskList& late, std::vector<std::string>& heldMoved) {
  if (added.empty()) return;
  std::vector<bool> drop(folderTasks.size(), false);
  std::vector<std::string> oldTops;
  std::vector<std::string> newTops;
  auto under = [](const std::string& path, const std::vector<std::string>& tops) {
    return std::any_of(tops.begin(), tops.end(),
                       [&](const std::string& t) { return path.starts_with(t); });
  };
  auto syncedRow = [&](const std::string& path) -> const QVDirInfo* {
    QVDirInfo probe;
    probe.dirAbsPath = path;
    auto [lo, hi] =
        std::equal_range(dbFolders.begin(), dbFolders.end(), probe,
                         [](const QVDirInfo& a, const QVDirInfo& b) { return a.compare(b) < 0; });
    auto it = std::find_if(lo, hi, [&](const QVDirInfo& d) {
      return d.dirAbsPath == path && d.dirSyncState == 0 && d.dirID > 0;
    });
    return it == hi ? nullptr : &*it;
  };
  auto syncedRowAt = [&](const std::string& path) { return syncedRow(path) != nullptr; };
  struct Pair {
    const QVDirInfo* oldInfo;
    const QVDirInfo* newInfo;
  };
  std::vector<Pair> pairs;
  std::vector<bool> taken(folderTasks.size(), false);
  // A folder the engine made since the last scan is known to the store
  // only (no scan may have seen it before the user renamed it).
  bool learned = false;
  // Deletions come in ascending path order: a folder relocated with its
  // parent is carried along by the parent's relocation.
  for (size_t k = 0; k < folderTasks.size(); ++k) {
    if (folderTasks[k]->taskType() != kUpDelDirTask) continue;
    const QVDirInfo* row = folderTasks[k]->getDirInfo();
    if (!row || under(row->dirAbsPath, oldTops)) continue;
    const DiskIdentity* was = identities.at(row->dirAbsPath);
    if (!was && !learned) {
      learned = true;
      identities.learnFromStore(ctx.db, userID);
      was = identities.at(row->dirAbsPath);
    }
    if (!was || !was->known()) continue;
    auto [lo, hi] = added.equal_range(was->inode);
    auto it = std::find_if(lo, hi, [&](const auto& a) {
      return !taken[a.second.task] && sameItem(*was, a.second.identity);
    });
    if (it == hi) continue;
    const QVDirInfo* now = folderTasks[it->second.task]->getDirInfo();
    if (!now) continue;
    taken[it->second.task] = true;
    drop[k] = drop[it->second.task] = true;
    oldTops.push_back(row->dirAbsPath);
    newTops.push_back(now->dirAbsPath);
    pairs.push_back({row, now});
  }
  if (!held.empty()) {
    // Folders renamed onto each other's paths (`mv P R; mv Q P`): a chain
    // of relocations, from its end back to its start, each into a name
    // the one before freed. Only chains of folders that lie below no other
    // folder changed here, each relocated into a folder that stays.
    MoveChainInput in;
    std::unordered_map<std::string, size_t> taskAt;
    std::unordered_set<std::string> changed;
    for (size_t k = 0; k < folderTasks.size(); ++k) {
      const int32_t type = folderTasks[k]->taskType();
      if (type == kUpDelDirTask) {
        const std::string path = folderTasks[k]->getRemovePartPath().value_or("");
        changed.insert(path);
        if (drop[k]) continue;
        taskAt.emplace(path, k);
        in.emptied.insert(path);
        if (const DiskIdentity* was = identities.at(path)) in.seenAt.emplace(path, keyOf(*was));
      } else if (type == kUpAddDirTask) {
        const std::string path = folderTasks[k]->getAddPartPath().value_or("");
        changed.insert(path);
        if (!taken[k]) taskAt.emplace(path, k);
      }
    }
    for (const auto& [inode, a] : added) {
      if (!taken[a.task]) {
        in.found.emplace(folderTasks[a.task]->getAddPartPath().value_or(""), keyOf(a.identity));
      }
    }
    for (const auto& [path, h] : held) {
      changed.insert(path);
      in.heldByAnother.insert(path);
      in.found.emplace(path, keyOf(h.first));
      if (const DiskIdentity* was = identities.at(path)) in.seenAt.emplace(path, keyOf(*was));
    }
    auto belowChanged = [&](const std::string& path) {
      if (under(path, oldTops) || under(path, newTops)) return true;
      for (std::string d = getDirPath(path); d.size() > rootPath.size(); d = getDirPath(d)) {
        if (changed.contains(d)) return true;
      }
      return false;
    };
    for (const MoveChain& c : findMoveChains(in)) {
      const bool fits = !c.cycle && std::all_of(c.moves.begin(), c.moves.end(), [&](const auto& m) {
        const std::string parent = getDirPath(m.second);
        return !belowChanged(m.first) && !belowChanged(m.second) &&
               (parent == rootPath || syncedRowAt(parent)) &&
               (held.contains(m.second) || taskAt.contains(m.second)) &&
               (held.contains(m.first) || taskAt.contains(m.first));
      });
      if (!fits) continue;
      for (const auto& [was, now] : c.moves) {
        const QVDirInfo* row = nullptr;
        if (auto it = taskAt.find(was); it != taskAt.end()) {
          row = folderTasks[it->second]->getDirInfo();
          drop[it->second] = true;
        } else {
          row = syncedRow(was);
        }
        const QVDirInfo* target = nullptr;
        if (auto it = held.find(now); it != held.end()) {
          target = &it->second.second;
        } else {
          target = folderTasks[taskAt.at(now)]->getDirInfo();
          drop[taskAt.at(now)] = true;
        }
        if (!row || !target) continue;
        if (held.contains(now)) heldMoved.push_back(now);
        oldTops.push_back(was);
        newTops.push_back(now);
        pairs.push_back({row, target});
      }
    }
  }
  if (pairs.empty()) return;
  for (const Pair& p : pairs) {
    const std::string parent = getDirPath(p.newInfo->dirAbsPath);
    TaskPtr task;
    if (OpForest::getOpType(p.oldInfo->dirAbsPath, p.newInfo->dirAbsPath) == 0) {
      task = std::make_shared<UpRenameDirTask>(ctx, userID, *p.oldInfo, *p.newInfo);
    } else {
      // The move task renames as well when the name changed.
      task = std::make_shared<UpMoveDirTask>(ctx, userID, *p.oldInfo, *p.newInfo);
    }
    (parent == rootPath || syncedRowAt(parent) ? early : late).push_back(std::move(task));
  }
  // Parents first among the late ones.
  std::sort(late.begin(), late.end(), [](const TaskPtr& a, const TaskPtr& b) {
    return a->getAddPartPath().value_or("") < b->getAddPartPath().value_or("");
  });
  // A file moved into such a folder from elsewhere in the same look (`mv
  // a.txt D/; mv D E`) is no part of it: the identity last seen at a
  // removed file's path outside the folder pairs it with that file, moved
  // after the folder's relocation.
  std::unordered_set<std::string> movedInFrom;
  for (const auto& t : fileTasks) {
    if (t->taskType() != kUpDelFileTask) continue;
    const QVFileInfo* row = t->getFileInfo();
    if (!row || under(row->fileAbsPath, oldTops)) continue;
    if (std::string id = files.removedIdentity(*row); !id.empty()) movedInFrom.insert(id);
  }
  auto movedIn = [&](const TaskPtr& t) {
    const QVFileInfo* f = t->getFileInfo();
    return f && !movedInFrom.empty() && movedInFrom.contains(files.addedIdentity(*f));
  };
  auto keep = [&](const TaskPtr& t) {
    const int32_t type = t->taskType();
    if (type == kUpDelDirTask || type == kUpDelFileTask) {
      return !under(t->getRemovePartPath().value_or(""), oldTops);
    }
    if (type == kUpAddDirTask || type == kUpAddFileTask) {
      return !under(t->getAddPartPath().value_or(""), newTops) ||
             (type == kUpAddFileTask && movedIn(t));
    }
    // A folder that took another's place holds that folder's files, whose
    // rows come along with its relocation: no change of the rows there.
    if (type == kUpModifyFileTask) return !under(t->getAddPartPath().value_or(""), newTops);
    return true;
  };
  TaskList folders;
  for (size_t k = 0; k < folderTasks.size(); ++k) {
    if (!drop[k] && keep(folderTasks[k])) folders.push_back(folderTasks[k]);
  }
  folderTasks = std::move(folders);
  fileTasks.erase(std::remove_if(fileTasks.begin(), fileTasks.end(),
                                 [&](const TaskPtr& t) { return !keep(t); }),
                  fileTasks.end());
}

// What `local` followed of the folder links becomes the memory the next
// scan reads. What is remembered of a link stays while the link waits, and
// while its path is a store folder the scan did not list (a link removed,
// until its deletion reached the service; a link below a folder that could
// not be read); it goes with a link seen no more or replaced by a folder.
// The links that lead to another folder holding files are noted for the
// caller's merge, those followed for the file-system watcher, the warnings
// of the links that wait for the caller's report.
void rememberLinkTargets(const LocalScanResult& local, const std::vector<QVDirInfo>& dbFolders,
                         LinkTargets& links) {
  links.noteElsewhere(local.linksElsewhere);
  links.noteFollowed(local.linkTargets);
  links.noteWaiting(local.linkWarnings);
  if (links.size() == 0 && local.linkTargets.empty()) return;
  std::unordered_map<std::string, DiskIdentity> seen(local.linkTargets.begin(),
                                                     local.linkTargets.end());
  std::vector<std::string> keep = local.waitingLinks;
  std::unordered_set<std::string_view> listed;
  listed.reserve(local.folders.size());
  for (const auto& f : local.folders) listed.insert(local.pathOf(f.path));
  for (const auto& d : dbFolders) {
    if (!listed.count(d.dirAbsPath)) keep.push_back(d.dirAbsPath);
  }
  links.remember(std::move(seen), keep);
}

// One rename or move of a synchronised file: a rename where the folder
// stays, else a move (which renames as well where the name changed).
TaskPtr relocationOf(SyncContext& ctx, int64_t userID, const QVFileInfo& row,
                     const QVFileInfo& now) {
  if (OpForest::getOpType(row.fileAbsPath, now.fileAbsPath) == 0) {
    return std::make_shared<UpRenameFileTask>(ctx, userID, row, now);
  }
  return std::make_shared<UpMoveFileTask>(ctx, userID, row, now);
}

// The tasks of the chains and cycles of moves found (see MoveChains.h), in
// running order: `rowAt` holds the synchronised rows by path, `infoAt` the
// files found by path. A cycle passes through a name in its first target's
// folder that `taken` says nobody holds (neither a row nor anything on
// disk): "<name> (<id>)" with the extension, numbered on where taken.
TaskList chainTasks(SyncContext& ctx, int64_t userID, const std::vector<MoveChain>& chains,
                    const std::unordered_map<std::string, const QVFileInfo*>& rowAt,
                    const std::unordered_map<std::string, QVFileInfo>& infoAt,
                    const std::function<bool(const std::string&)>& taken) {
  TaskList out;
  for (const MoveChain& chain : chains) {
    const size_t from = out.size();
    for (const auto& [was, now] : chain.moves) {
      out.push_back(relocationOf(ctx, userID, *rowAt.at(was), infoAt.at(now)));
    }
    if (!chain.cycle) continue;
    // The first move goes to a free name first and on to its target last.
    const QVFileInfo& row = *rowAt.at(chain.moves.front().first);
    const QVFileInfo& target = infoAt.at(chain.moves.front().second);
    QVFileInfo free = target;
    for (int n = 0;; ++n) {
      free.fileName = target.fileName + " (" + std::to_string(row.fileID) +
                      (n == 0 ? std::string() : "-" + std::to_string(n)) + ")";
      free.fileAbsPath = getDirPath(target.fileAbsPath) + free.fileName +
                         (free.fileExt.empty() ? std::string() : "." + free.fileExt);
      if (!taken(free.fileAbsPath)) break;
    }
    QVFileInfo parked = row;
    parked.fileName = free.fileName;
    parked.fileExt = free.fileExt;
    parked.fileAbsPath = free.fileAbsPath;
    out[from] = relocationOf(ctx, userID, row, free);
    out.push_back(relocationOf(ctx, userID, parked, target));
  }
  return out;
}

}  // namespace

void UploadTaskAnalyzer::getLocalFoldersAndFiles(const std::string& folderPath,
                                                 const std::string* symbolicLinkPath,
                                                 const std::vector<std::string>& ignorePaths,
                                                 std::vector<QVDirInfo>& localFolders,
                                                 std::vector<QVFileInfo>& localFiles) {
  LocalScanResult result;
  LocalTreeScanner(ignorePaths, {}).scan(folderPath, symbolicLinkPath, result);
  localFolders.reserve(localFolders.size() + result.folders.size());
  localFiles.reserve(localFiles.size() + result.files.size());
  for (const auto& d : result.folders) localFolders.push_back(result.folderInfo(d));
  for (const auto& f : result.files) localFiles.push_back(result.fileInfo(f));
}

void UploadTaskAnalyzer::getTask(SyncContext& ctx, int64_t userID, const std::string& rootPath,
                                 const std::vector<std::string>& ignorePaths,
                                 std::vector<QVDirInfo>& dbFolders,
                                 std::vector<QVFileInfo>& dbFiles, TaskList& tasks,
                                 std::vector<std::string>* warnings, size_t* parkedNames,
                                 FolderIdentities* identities, FileIdentities* fileIdentities,
                                 ContentReads* reads, LinkTargets* links) {
  std::vector<uint8_t> folderFlags = sortRows(dbFolders, dirPath);
  std::vector<uint8_t> fileFlags = sortRows(dbFiles, filePath);
  auto isKnownPath = [&](const std::string& path) {
    if (!path.empty() && path.back() == '/') {
      return holdsExactly(dbFolders, path,
                          [](QVDirInfo& d) -> std::string& { return d.dirAbsPath; });
    }
    return holdsExactly(dbFiles, path, [](QVFileInfo& f) -> std::string& { return f.fileAbsPath; });
  };
  LocalScanResult local;
  LocalTreeScanner scanner(ignorePaths, isKnownPath);
  // The folder the pass holds is listed, whatever the path leads to now.
  scanner.holdRoot(syncRootOf(ctx));
  if (links) {
    scanner.knowLinkTargets([links](const std::string& path) { return links->at(path); });
  }
  scanner.scan(rootPath, nullptr, local);
  if (links) rememberLinkTargets(local, dbFolders, *links);
  if (warnings) {
    for (auto& w : local.warnings) warnings->push_back(std::move(w));
  }
  if (parkedNames) *parkedNames += local.protectedPaths.size();
  // Rows whose local state is unknown take no part in the comparison.
  if (!local.protectedPaths.empty() || !local.unlistedFolders.empty()) {
    auto guarded = [&](const std::string& path) {
      return std::any_of(local.protectedPaths.begin(), local.protectedPaths.end(),
                         [&](const std::string& g) { return isUnder(path, g); }) ||
             std::any_of(local.unlistedFolders.begin(), local.unlistedFolders.end(),
                         [&](const std::string& g) { return path != g && isUnder(path, g); });
    };
    const RenameCandidates held(local.protectedPaths);
    std::vector<std::string> heldFolders;
    for (size_t k = 0; k < dbFolders.size(); ++k) {
      if (guarded(dbFolders[k].dirAbsPath)) {
        folderFlags[k] |= kRowSkipped;
      } else if (dbFolders[k].dirSyncState == 0 && held.holdsFolder(dbFolders[k])) {
        heldFolders.push_back(dbFolders[k].dirAbsPath);
      }
    }
    auto belowHeld = [&](const std::string& path) {
      return std::any_of(heldFolders.begin(), heldFolders.end(),
                         [&](const std::string& h) { return isUnder(path, h); });
    };
    for (size_t k = 0; k < dbFolders.size(); ++k) {
      if (belowHeld(dbFolders[k].dirAbsPath)) folderFlags[k] |= kRowSkipped;
    }
    for (size_t k = 0; k < dbFiles.size(); ++k) {
      if (guarded(dbFiles[k].fileAbsPath) || belowHeld(dbFiles[k].fileAbsPath) ||
          (dbFiles[k].fileSyncState == 0 && held.holdsFile(dbFiles[k]))) {
        fileFlags[k] |= kRowSkipped;
      }
    }
  }
  local.sortByPath();
  TaskList folderTasks;
  TaskList fileTasks;
  // Folders added here by identity, for the pairing with store folders
  // missing locally.
  // By inode; sameItem() tells the one.
  std::multimap<uint64_t, AddedFolder> added;
  auto addFolder = [&](const LocalScanFolder& f) {
    if (identities && f.inode != 0) {
      added.emplace(f.inode, AddedFolder{folderTasks.size(), local.identityOf(f)});
    }
    folderTasks.push_back(std::make_shared<UpAddDirTask>(ctx, userID, local.folderInfo(f)));
  };

  // Synchronised folders whose path holds another folder now.
  HeldFolders heldFolders;
  auto noteIfHeld = [&](const QVDirInfo& row, const LocalScanFolder& f) {
    if (!identities || f.inode == 0 || row.dirSyncState != 0 || row.dirID <= 0) return;
    const DiskIdentity* was = identities->at(row.dirAbsPath);
    const DiskIdentity now = local.identityOf(f);
    if (was && !otherFileSystem(*was, now) && otherItem(*was, now)) {
      heldFolders.emplace(row.dirAbsPath, std::make_pair(now, local.folderInfo(f)));
    }
  };

  // Folders: a local one missing from the store is added, a store row
  // missing locally is deleted (only a folder the service holds and this
  // computer had in sync).
  {
    size_t i = 0;
    size_t j = 0;
    auto skipRows = [&] {
      while (j < dbFolders.size() && (folderFlags[j] & kRowSkipped)) ++j;
    };
    auto deletion = [&](const QVDirInfo& row) {
      if (row.dirSyncState == 0 && row.dirID > 0) {
        folderTasks.push_back(std::make_shared<UpDelDirTask>(ctx, userID, row));
      }
    };
    skipRows();
    while (i < local.folders.size() && j < dbFolders.size()) {
      const ScanPathRef& l = local.folders[i].path;
      const int c = comparePaths(local.pathOf(l), l.ascii, dbFolders[j].dirAbsPath,
                                 folderFlags[j] & kRowAscii);
      if (c < 0) {
        addFolder(local.folders[i++]);
        continue;
      }
      if (c > 0) {
        deletion(dbFolders[j]);
      } else {
        noteIfHeld(dbFolders[j], local.folders[i++]);
      }
      ++j;
      skipRows();
    }
    for (; i < local.folders.size(); ++i) addFolder(local.folders[i]);
    for (; j < dbFolders.size(); ++j) {
      if (!(folderFlags[j] & kRowSkipped)) deletion(dbFolders[j]);
    }
  }

  // Files: the same, and a synchronised row whose size or modification
  // time differs from the local file's is a modification.
  std::unordered_map<std::string, DiskIdentity> addedFiles;
  // Synchronised files of unchanged size and times that are not the file
  // last seen at their path (another file put in its place: a rename over
  // it, a copy that keeps times), with where their modification would go
  // in `fileTasks`. A rewrite in place is the same file and is not read.
  struct Replaced {
    size_t at;
    const QVFileInfo* row;
    const LocalScanFile* file;
  };
  std::vector<Replaced> replaced;
  auto noteIfReplaced = [&](const QVFileInfo& row, const LocalScanFile& l) {
    const DiskIdentity* was = fileIdentities->at(row.fileAbsPath);
    if (!was) return;
    const DiskIdentity now = local.identityOf(l);
    if (otherFileSystem(*was, now) || !otherItem(*was, now)) return;
    addedFiles.emplace(row.fileAbsPath, now);
    replaced.push_back({fileTasks.size(), &row, &l});
  };
  // Synchronised paths that hold another item now, whatever its size and
  // times, with that item: the links of chains of renames (see
  // MoveChains.h).
  std::unordered_map<std::string, const LocalScanFile*> heldByAnother;
  auto noteIfAnother = [&](const QVFileInfo& row, const LocalScanFile& l) {
    if (!fileIdentities || l.inode == 0) return;
    const DiskIdentity* was = fileIdentities->at(row.fileAbsPath);
    const DiskIdentity now = local.identityOf(l);
    if (was && !otherFileSystem(*was, now) && otherItem(*was, now)) {
      heldByAnother.emplace(row.fileAbsPath, &l);
    }
  };
  auto addFile = [&](const LocalScanFile& l) {
    QVFileInfo info = local.fileInfo(l);
    if (l.inode != 0) addedFiles.emplace(info.fileAbsPath, local.identityOf(l));
    fileTasks.push_back(std::make_shared<UpAddFileTask>(ctx, userID, std::move(info)));
  };
  {
    size_t i = 0;
    size_t j = 0;
    auto skipRows = [&] {
      while (j < dbFiles.size() && (fileFlags[j] & kRowSkipped)) ++j;
    };
    auto deletion = [&](const QVFileInfo& row) {
      if (row.fileSyncState == 0 && row.fileID > 0) {
        fileTasks.push_back(std::make_shared<UpDelFileTask>(ctx, userID, row));
      }
    };
    skipRows();
    while (i < local.files.size() && j < dbFiles.size()) {
      const LocalScanFile& l = local.files[i];
      const QVFileInfo& s = dbFiles[j];
      const int c =
          comparePaths(local.pathOf(l.path), l.path.ascii, s.fileAbsPath, fileFlags[j] & kRowAscii);
      if (c < 0) {
        addFile(l);
        ++i;
        continue;
      }
      if (c > 0) {
        deletion(s);
      } else {
        if (s.fileSyncState == 0 && s.fileID > 0) noteIfAnother(s, l);
        if (s.fileSyncState == 0 && s.fileID > 0 &&
            (s.fileSize != l.size || s.fileModifyTime != l.modifyTime)) {
          fileTasks.push_back(
              std::make_shared<UpModifyFileTask>(ctx, userID, s, local.fileInfo(l)));
        } else if (s.fileSyncState == 0 && s.fileID > 0 && fileIdentities && l.inode != 0) {
          noteIfReplaced(s, l);
        }
        ++i;
      }
      ++j;
      skipRows();
    }
    for (; i < local.files.size(); ++i) addFile(local.files[i]);
    for (; j < dbFiles.size(); ++j) {
      if (!(fileFlags[j] & kRowSkipped)) deletion(dbFiles[j]);
    }
  }
  ScanFilePairing pairing(fileIdentities, addedFiles, reads);
  // Files renamed or moved onto each other's paths: their moves replace the
  // changes, deletions and additions of those paths.
  TaskList chainMoves;
  std::unordered_set<std::string> chained;
  if (!heldByAnother.empty()) {
    MoveChainInput in;
    std::unordered_map<std::string, const QVFileInfo*> rowAt;
    for (size_t k = 0; k < dbFiles.size(); ++k) {
      const QVFileInfo& row = dbFiles[k];
      if ((fileFlags[k] & kRowSkipped) || row.fileSyncState != 0 || row.fileID <= 0) continue;
      const DiskIdentity* was = fileIdentities->at(row.fileAbsPath);
      std::string key = was ? keyOf(*was) : std::string();
      if (key.empty()) continue;
      in.seenAt.emplace(row.fileAbsPath, std::move(key));
      rowAt.emplace(row.fileAbsPath, &row);
    }
    std::unordered_map<std::string, QVFileInfo> infoAt;
    for (const auto& [path, l] : heldByAnother) {
      in.heldByAnother.insert(path);
      in.found.emplace(path, keyOf(local.identityOf(*l)));
      infoAt.emplace(path, local.fileInfo(*l));
    }
    for (const auto& t : fileTasks) {
      const QVFileInfo* f = t->getFileInfo();
      if (!f) continue;
      if (t->taskType() == kUpDelFileTask) in.emptied.insert(f->fileAbsPath);
      if (t->taskType() != kUpAddFileTask) continue;
      in.found.emplace(f->fileAbsPath, pairing.addedIdentity(*f));
      infoAt.emplace(f->fileAbsPath, *f);
    }
    // Only among folders that stay where they are: what lies below a folder
    // added or deleted here is paired by the folders' pairing first.
    std::unordered_set<std::string> unsettled;
    for (const auto& [path, h] : heldFolders) unsettled.insert(path);
    for (const auto& t : folderTasks) {
      if (t->taskType() == kUpDelDirTask) unsettled.insert(t->getRemovePartPath().value_or(""));
      if (t->taskType() == kUpAddDirTask) unsettled.insert(t->getAddPartPath().value_or(""));
    }
    auto settled = [&](const std::string& path) {
      for (std::string d = getDirPath(path); d.size() > rootPath.size(); d = getDirPath(d)) {
        if (unsettled.contains(d)) return false;
      }
      return true;
    };
    std::vector<MoveChain> chains;
    for (MoveChain& c : findMoveChains(in)) {
      if (std::all_of(c.moves.begin(), c.moves.end(),
                      [&](const auto& m) { return settled(m.first) && settled(m.second); })) {
        chains.push_back(std::move(c));
      }
    }
    for (const MoveChain& c : chains) {
      for (const auto& [was, now] : c.moves) {
        chained.insert(was);
        chained.insert(now);
      }
    }
    chainMoves = chainTasks(ctx, userID, chains, rowAt, infoAt, [&](const std::string& path) {
      struct stat st {};
      return isKnownPath(path) || ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
    });
    if (!chains.empty()) {
      VXLogInfo("%zu paths of files renamed or moved onto each other's paths; sent as %zu moves",
                chained.size(), chainMoves.size());
    }
  }
  // A file put in the place of a synchronised one is sent as its new
  // content unless it holds the content the row records: known without a
  // read when it is, by its identity, a removed row's file (moved over this
  // one) of the same size and times, else compared off this queue. Until
  // its content is known it waits, and its path keeps the identity seen
  // before, so the next scan asks again.
  std::vector<std::string> stillReplaced;
  if (!replaced.empty()) {
    std::unordered_map<std::string, const QVFileInfo*> removedByIdentity;
    for (const auto& t : fileTasks) {
      if (t->taskType() != kUpDelFileTask) continue;
      const QVFileInfo* row = t->getFileInfo();
      if (!row) continue;
      if (std::string id = pairing.removedIdentity(*row); !id.empty()) {
        removedByIdentity.emplace(std::move(id), row);
      }
    }
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
      const QVFileInfo& row = *it->row;
      if (chained.contains(row.fileAbsPath)) continue;
      QVFileInfo now = local.fileInfo(*it->file);
      std::optional<std::string> md5;
      auto from = removedByIdentity.find(pairing.addedIdentity(now));
      if (from != removedByIdentity.end() && from->second->fileSize == now.fileSize &&
          from->second->fileModifyTime == now.fileModifyTime && !from->second->fileMD5.empty()) {
        md5 = from->second->fileMD5;
      } else if (!row.fileMD5.empty()) {
        std::string read;
        switch (pairing.content(now, read)) {
          case FilePairing::Content::Known:
            md5 = std::move(read);
            break;
          case FilePairing::Content::Pending:
            VXLogInfo("%@: another file stands there; waits for its content", row.fileAbsPath);
            stillReplaced.push_back(row.fileAbsPath);
            continue;
          case FilePairing::Content::Unreadable:
            break;
        }
      }
      if (md5 && *md5 == row.fileMD5) continue;
      VXLogInfo("%@: another file of the same size and times stands there; sent as its content",
                row.fileAbsPath);
      fileTasks.insert(fileTasks.begin() + static_cast<std::ptrdiff_t>(it->at),
                       std::make_shared<UpModifyFileTask>(ctx, userID, row, std::move(now)));
    }
  }
  if (!chained.empty()) {
    // The moves stand for the changes, deletions and additions of their
    // paths; a path held by another item keeps the identity seen before
    // until the moves went up, so a move refused is found again.
    fileTasks.erase(std::remove_if(fileTasks.begin(), fileTasks.end(),
                                   [&](const TaskPtr& t) {
                                     const int32_t type = t->taskType();
                                     if (type == kUpDelFileTask) {
                                       return chained.contains(t->getRemovePartPath().value_or(""));
                                     }
                                     if (type == kUpAddFileTask || type == kUpModifyFileTask) {
                                       return chained.contains(t->getAddPartPath().value_or(""));
                                     }
                                     return false;
                                   }),
                    fileTasks.end());
    for (const auto& [path, l] : heldByAnother) {
      if (chained.contains(path)) stillReplaced.push_back(path);
    }
  }
  // After the folder relocations and additions of this space, before the
  // other file renames and moves: each target name is free by then.
  auto placeChainMoves = [&](size_t first) {
    if (chainMoves.empty()) return;
    size_t at = first;
    while (at < tasks.size()) {
      const int32_t type = tasks[at]->taskType();
      if (type != kUpAddDirTask && type != kUpRenameDirTask && type != kUpMoveDirTask) break;
      ++at;
    }
    tasks.insert(tasks.begin() + static_cast<std::ptrdiff_t>(at), chainMoves.begin(),
                 chainMoves.end());
  };
  // What this scan saw of the files becomes the memory the next one reads
  // (after this merge has read the earlier one).
  auto rememberFiles = [&] {
    if (!fileIdentities) return;
    std::unordered_map<std::string, DiskIdentity> seen;
    seen.reserve(local.files.size());
    for (const auto& f : local.files) {
      if (f.inode != 0) seen.emplace(local.pathOf(f.path), local.identityOf(f));
    }
    std::vector<std::string> rows;
    rows.reserve(dbFiles.size());
    for (const auto& f : dbFiles) rows.push_back(f.fileAbsPath);
    fileIdentities->rememberFiles(std::move(seen), rows, stillReplaced);
  };
  if (!identities) {
    const size_t first = tasks.size();
    merge(ctx, rootPath, folderTasks, fileTasks, tasks, &pairing);
    placeChainMoves(first);
    rememberFiles();
    return;
  }
  TaskList early;
  TaskList late;
  std::vector<std::string> heldMoved;
  relocateByIdentity(ctx, userID, rootPath, *identities, added, dbFolders, heldFolders, pairing,
                     folderTasks, fileTasks, early, late, heldMoved);
  {
    std::unordered_map<std::string, DiskIdentity> seen;
    seen.reserve(local.folders.size());
    for (const auto& f : local.folders) seen.emplace(local.pathOf(f.path), local.identityOf(f));
    // A folder that took the place of one relocated in this batch: the
    // place keeps the identity seen before until the relocations went up,
    // so one refused is found again.
    for (const auto& path : heldMoved) seen.erase(path);
    std::vector<std::string> rows;
    rows.reserve(dbFolders.size());
    for (const auto& d : dbFolders) rows.push_back(d.dirAbsPath);
    identities->remember(std::move(seen), rows);
  }
  const size_t first = tasks.size();
  tasks.insert(tasks.end(), early.begin(), early.end());
  merge(ctx, rootPath, folderTasks, fileTasks, tasks, &pairing);
  rememberFiles();
  if (!late.empty()) {
    // After the last folder relocation or addition of this space.
    size_t at = first;
    for (size_t k = first; k < tasks.size(); ++k) {
      const int32_t type = tasks[k]->taskType();
      if (type == kUpAddDirTask || type == kUpRenameDirTask || type == kUpMoveDirTask) at = k + 1;
    }
    tasks.insert(tasks.begin() + static_cast<std::ptrdiff_t>(at), late.begin(), late.end());
  }
  placeChainMoves(first);
}

void UploadTaskAnalyzer::getFolderTask(SyncContext& ctx, int64_t userID,
                                       const std::vector<QVDirInfo>& dbFolders,
                                       const std::vector<QVDirInfo>& localFolders,
                                       TaskList& folderTasks) {
  auto deletion = [&](const QVDirInfo& row) {
    // Only a folder the service holds and this computer had in sync.
    if (row.dirSyncState == 0 && row.dirID > 0) {
      folderTasks.push_back(std::make_shared<UpDelDirTask>(ctx, userID, row));
    }
  };
  size_t i = 0;
  size_t j = 0;
  while (i < localFolders.size() && j < dbFolders.size()) {
    const int c = localFolders[i].compare(dbFolders[j]);
    if (c < 0) {
      folderTasks.push_back(std::make_shared<UpAddDirTask>(ctx, userID, localFolders[i++]));
    } else if (c > 0) {
      deletion(dbFolders[j++]);
    } else {
      ++i;
      ++j;
    }
  }
  for (; i < localFolders.size(); ++i) {
    folderTasks.push_back(std::make_shared<UpAddDirTask>(ctx, userID, localFolders[i]));
  }
  for (; j < dbFolders.size(); ++j) deletion(dbFolders[j]);
}

void UploadTaskAnalyzer::getFileTask(SyncContext& ctx, int64_t userID,
                                     const std::vector<QVFileInfo>& dbFiles,
                                     const std::vector<QVFileInfo>& localFiles,
                                     TaskList& fileTasks) {
  auto deletion = [&](const QVFileInfo& row) {
    if (row.fileSyncState == 0 && row.fileID > 0) {
      fileTasks.push_back(std::make_shared<UpDelFileTask>(ctx, userID, row));
    }
  };
  size_t i = 0;
  size_t j = 0;
  while (i < localFiles.size() && j < dbFiles.size()) {
    const QVFileInfo& l = localFiles[i];
    const QVFileInfo& s = dbFiles[j];
    const int c = l.compare(s);
    if (c < 0) {
      fileTasks.push_back(std::make_shared<UpAddFileTask>(ctx, userID, l));
      ++i;
    } else if (c > 0) {
      deletion(s);
      ++j;
    } else {
      if (s.fileSyncState == 0 && s.fileID > 0 &&
          (s.fileSize != l.fileSize || s.fileModifyTime != l.fileModifyTime)) {
        fileTasks.push_back(std::make_shared<UpModifyFileTask>(ctx, userID, s, l));
      }
      ++i;
      ++j;
    }
  }
  for (; i < localFiles.size(); ++i) {
    fileTasks.push_back(std::make_shared<UpAddFileTask>(ctx, userID, localFiles[i]));
  }
  for (; j < dbFiles.size(); ++j) deletion(dbFiles[j]);
}

void UploadTaskAnalyzer::merge(SyncContext& ctx, const std::string& rootPath,
                               const TaskList& folderTasks, const TaskList& fileTasks,
                               TaskList& tasks, FilePairing* pairing) {
  OpForest removed(ctx, rootPath, folderTasks, fileTasks, kUpDelDirTask, kUpDelFileTask);
  removed.setPairing(pairing);
  OpForest added(ctx, rootPath, folderTasks, fileTasks, kUpAddDirTask, kUpAddFileTask);
  OpForest modified(ctx, rootPath, folderTasks, fileTasks, kUpModifyFileTask, kUpModifyFileTask);
  removed.build(OpForest::PathGetter::Remove);
  added.build(OpForest::PathGetter::Add);
  removed.mergeWith(added, tasks, tasks, true);
  modified.appendUnMergedFolderTasks(tasks, tasks);
}

}  // namespace vx
