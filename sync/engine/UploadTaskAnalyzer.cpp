#include "sync/engine/UploadTaskAnalyzer.h"

#include <algorithm>
#include <utility>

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

}  // namespace

void UploadTaskAnalyzer::getLocalFoldersAndFiles(const std::string& folderPath,
                                                 const std::string* symbolicLinkPath,
                                                 const std::vector<std::string>& ignorePaths,
                                                 std::vector<QVDirInfo>& localFolders,
                                                 std::vector<QVFileInfo>& localFiles) {
  LocalScanResult result;
  LocalTreeScanner(ignorePaths, {}).scan(folderPath, symbolicLinkPath, result);
  for (auto& d : result.folders) localFolders.push_back(std::move(d));
  for (auto& f : result.files) localFiles.push_back(std::move(f));
}

void UploadTaskAnalyzer::getTask(SyncContext& ctx, int64_t userID, const std::string& rootPath,
                                 const std::vector<std::string>& ignorePaths,
                                 std::vector<QVDirInfo>& dbFolders,
                                 std::vector<QVFileInfo>& dbFiles, TaskList& tasks,
                                 std::vector<std::string>* warnings) {
  sortRecords(dbFolders);
  sortRecords(dbFiles);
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
  // Rows whose local state is unknown take no part in the comparison.
  std::vector<QVDirInfo> keptFolders;
  std::vector<QVFileInfo> keptFiles;
  const std::vector<QVDirInfo>* folders = &dbFolders;
  const std::vector<QVFileInfo>* files = &dbFiles;
  if (!local.protectedPaths.empty() || !local.unlistedFolders.empty()) {
    auto guarded = [&](const std::string& path) {
      return std::any_of(local.protectedPaths.begin(), local.protectedPaths.end(),
                         [&](const std::string& g) { return isUnder(path, g); }) ||
             std::any_of(local.unlistedFolders.begin(), local.unlistedFolders.end(),
                         [&](const std::string& g) { return path != g && isUnder(path, g); });
    };
    for (const auto& d : dbFolders) {
      if (!guarded(d.dirAbsPath)) keptFolders.push_back(d);
    }
    for (const auto& f : dbFiles) {
      if (!guarded(f.fileAbsPath)) keptFiles.push_back(f);
    }
    folders = &keptFolders;
    files = &keptFiles;
  }
  sortRecords(local.folders);
  sortRecords(local.files);
  TaskList folderTasks;
  TaskList fileTasks;
  getFolderTask(ctx, userID, *folders, local.folders, folderTasks);
  getFileTask(ctx, userID, *files, local.files, fileTasks);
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
