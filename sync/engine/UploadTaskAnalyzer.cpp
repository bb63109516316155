#include "sync/engine/UploadTaskAnalyzer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "foundation/base/SyncScope.h"
#include "foundation/base/UnicodeText.h"
#include "foundation/records/TextOrder.h"
#include "sync/engine/OpForest.h"
#include "sync/tasks/UpAddDirTask.h"
#include "sync/tasks/UpAddFileTask.h"
#include "sync/tasks/UpDelDirTask.h"
#include "sync/tasks/UpDelFileTask.h"
#include "sync/tasks/UpModifyFileTask.h"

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

const std::string& dirPath(const QVDirInfo& d) { return d.dirAbsPath; }
const std::string& filePath(const QVFileInfo& f) { return f.fileAbsPath; }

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
                                 std::vector<std::string>* warnings, size_t* parkedNames) {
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
  LocalTreeScanner(ignorePaths, isKnownPath).scan(rootPath, nullptr, local);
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
        folderTasks.push_back(
            std::make_shared<UpAddDirTask>(ctx, userID, local.folderInfo(local.folders[i++])));
        continue;
      }
      if (c > 0) {
        deletion(dbFolders[j]);
      } else {
        ++i;
      }
      ++j;
      skipRows();
    }
    for (; i < local.folders.size(); ++i) {
      folderTasks.push_back(
          std::make_shared<UpAddDirTask>(ctx, userID, local.folderInfo(local.folders[i])));
    }
    for (; j < dbFolders.size(); ++j) {
      if (!(folderFlags[j] & kRowSkipped)) deletion(dbFolders[j]);
    }
  }

  // Files: the same, and a synchronised row whose size or modification
  // time differs from the local file's is a modification.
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
        fileTasks.push_back(std::make_shared<UpAddFileTask>(ctx, userID, local.fileInfo(l)));
        ++i;
        continue;
      }
      if (c > 0) {
        deletion(s);
      } else {
        if (s.fileSyncState == 0 && s.fileID > 0 &&
            (s.fileSize != l.size || s.fileModifyTime != l.modifyTime)) {
          fileTasks.push_back(
              std::make_shared<UpModifyFileTask>(ctx, userID, s, local.fileInfo(l)));
        }
        ++i;
      }
      ++j;
      skipRows();
    }
    for (; i < local.files.size(); ++i) {
      fileTasks.push_back(
          std::make_shared<UpAddFileTask>(ctx, userID, local.fileInfo(local.files[i])));
    }
    for (; j < dbFiles.size(); ++j) {
      if (!(fileFlags[j] & kRowSkipped)) deletion(dbFiles[j]);
    }
  }
  merge(ctx, rootPath, folderTasks, fileTasks, tasks);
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
                               TaskList& tasks) {
  OpForest removed(ctx, rootPath, folderTasks, fileTasks, kUpDelDirTask, kUpDelFileTask);
  OpForest added(ctx, rootPath, folderTasks, fileTasks, kUpAddDirTask, kUpAddFileTask);
  OpForest modified(ctx, rootPath, folderTasks, fileTasks, kUpModifyFileTask, kUpModifyFileTask);
  removed.build(OpForest::PathGetter::Remove);
  added.build(OpForest::PathGetter::Add);
  removed.mergeWith(added, tasks, tasks, true);
  modified.appendUnMergedFolderTasks(tasks, tasks);
}

}  // namespace vx
