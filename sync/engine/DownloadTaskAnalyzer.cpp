#include "sync/engine/DownloadTaskAnalyzer.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/records/TextOrder.h"
#include "sync/tasks/DownAddDirTask.h"
#include "sync/tasks/DownAddFileTask.h"
#include "sync/tasks/DownDelDirTask.h"
#include "sync/tasks/DownDelFileTask.h"
#include "sync/tasks/DownModifyFileTask.h"
#include "sync/tasks/DownRelocateTasks.h"

namespace vx {

namespace {

std::atomic<bool> anyTaskUnfinished{false};

constexpr int32_t kSynced = 0;

// Names that differ only in composed or decomposed accents are one name to
// the local scan; a rename between them would come back on every pull.
bool sameName(const std::string& a, const std::string& b) {
  return records::compareCanonical(a, b) == 0;
}

// A synchronised folder whose service path differs from its local one only
// in accent forms stays where it is here, and so does everything the
// service lists below it: new children land in the existing local folder,
// not in a second folder spelled the service's way. Rewrites the service
// entries' paths to the local spelling (the longest such folder wins).
void keepLocalSpellingOfFolders(const std::vector<QVDirInfo>& dbFolders,
                                std::vector<QVDirInfo>& svrFolders,
                                std::vector<QVFileInfo>& svrFiles) {
  std::unordered_map<int64_t, const QVDirInfo*> local;
  for (const auto& d : dbFolders) {
    if (d.dirSyncState == kSynced) local.emplace(d.dirID, &d);
  }
  std::vector<std::pair<std::string, std::string>> spellings;  // service, local
  for (const auto& s : svrFolders) {
    auto it = local.find(s.dirID);
    if (it == local.end()) continue;
    const std::string& here = it->second->dirAbsPath;
    if (here != s.dirAbsPath && sameName(here, s.dirAbsPath)) {
      spellings.emplace_back(s.dirAbsPath, here);
    }
  }
  if (spellings.empty()) return;
  std::sort(spellings.begin(), spellings.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  auto respell = [&](std::string& path) {
    for (const auto& [there, here] : spellings) {
      if (path.starts_with(there)) {
        path = here + path.substr(there.size());
        return;
      }
    }
  };
  for (auto& s : svrFolders) respell(s.dirAbsPath);
  for (auto& f : svrFiles) respell(f.fileAbsPath);
}

}  // namespace

bool DownloadTaskAnalyzer::isAnyTaskUnfinished() { return anyTaskUnfinished.exchange(false); }

bool DownloadTaskAnalyzer::dependOn(const std::string& path, const std::string& otherPath) {
  return path.starts_with(otherPath);
}

void DownloadTaskAnalyzer::getTask(SyncContext& ctx, int64_t targetUserID,
                                   std::vector<QVDirInfo>& svrFolders,
                                   std::vector<QVFileInfo>& svrFiles,
                                   std::vector<QVDirInfo>& dbFolders,
                                   std::vector<QVFileInfo>& dbFiles, TaskList& tasks) {
  keepLocalSpellingOfFolders(dbFolders, svrFolders, svrFiles);
  TaskList found;
  getFolderTask(ctx, targetUserID, dbFolders, svrFolders, found);
  std::vector<std::string> relocated;
  for (const auto& t : found) {
    if (t->taskType() == kDownMoveDirTask || t->taskType() == kDownRenameDirTask) {
      // The folder's path here (where its files' rows and new versions
      // are) and its path on the service.
      if (auto from = t->getRemovePartPath()) relocated.push_back(*from);
      relocated.push_back(*t->getAddPartPath());
    }
  }
  const size_t folderTasks = found.size();
  getFileTask(ctx, targetUserID, dbFiles, svrFiles, found);
  if (!relocated.empty()) {
    // New content of a file in a folder that moves in this batch waits for
    // the next pull: the move may break down into a deletion and a fresh
    // download of the folder, which carries the row as it is now, and a
    // modification made beside it would put the newer version in place
    // only to have the older one downloaded over it.
    auto inMovedFolder = [&](const TaskPtr& t) {
      if (t->taskType() != kDownModifyFileTask) return false;
      const auto path = t->getAddPartPath();
      return path && std::any_of(relocated.begin(), relocated.end(),
                                 [&](const std::string& r) { return path->starts_with(r); });
    };
    auto from = found.begin() + static_cast<std::ptrdiff_t>(folderTasks);
    auto kept = std::remove_if(from, found.end(), inMovedFolder);
    if (kept != found.end()) anyTaskUnfinished = true;
    found.erase(kept, found.end());
  }
  if (!found.empty()) analyze(found, tasks);
}

void DownloadTaskAnalyzer::getFolderTask(SyncContext& ctx, int64_t userID,
                                         std::vector<QVDirInfo>& dbFolders,
                                         std::vector<QVDirInfo>& svrFolders,
                                         TaskList& folderTasks) {
  auto byID = [](const QVDirInfo& a, const QVDirInfo& b) { return a.dirID < b.dirID; };
  std::sort(svrFolders.begin(), svrFolders.end(), byID);
  std::sort(dbFolders.begin(), dbFolders.end(), byID);
  size_t i = 0, j = 0;
  while (i < svrFolders.size() && j < dbFolders.size()) {
    const QVDirInfo& s = svrFolders[i];
    const QVDirInfo& d = dbFolders[j];
    if (s.dirID < d.dirID) {
      folderTasks.push_back(std::make_shared<DownAddDirTask>(ctx, userID, s));
      ++i;
    } else if (d.dirID < s.dirID) {
      if (d.dirSyncState == kSynced) {
        folderTasks.push_back(std::make_shared<DownDelDirTask>(ctx, userID, d));
      }
      ++j;
    } else {
      if (d.dirSyncState == kSynced) {
        if (d.dirPID == s.dirPID && !sameName(d.dirName, s.dirName)) {
          folderTasks.push_back(std::make_shared<DownRenameDirTask>(ctx, userID, d, s));
        } else if (d.dirPID != s.dirPID) {
          folderTasks.push_back(std::make_shared<DownMoveDirTask>(ctx, userID, d, s));
        }
      }
      ++i;
      ++j;
    }
  }
  for (; i < svrFolders.size(); ++i) {
    folderTasks.push_back(std::make_shared<DownAddDirTask>(ctx, userID, svrFolders[i]));
  }
  for (; j < dbFolders.size(); ++j) {
    if (dbFolders[j].dirSyncState == kSynced) {
      folderTasks.push_back(std::make_shared<DownDelDirTask>(ctx, userID, dbFolders[j]));
    }
  }
}

void DownloadTaskAnalyzer::getFileTask(SyncContext& ctx, int64_t userID,
                                       std::vector<QVFileInfo>& dbFiles,
                                       std::vector<QVFileInfo>& svrFiles, TaskList& fileTasks) {
  auto byID = [](const QVFileInfo& a, const QVFileInfo& b) { return a.fileID < b.fileID; };
  std::sort(svrFiles.begin(), svrFiles.end(), byID);
  std::sort(dbFiles.begin(), dbFiles.end(), byID);
  size_t i = 0, j = 0;
  while (i < svrFiles.size() && j < dbFiles.size()) {
    const QVFileInfo& s = svrFiles[i];
    QVFileInfo& d = dbFiles[j];
    if (s.fileID < d.fileID) {
      fileTasks.push_back(std::make_shared<DownAddFileTask>(ctx, userID, s));
      ++i;
      continue;
    }
    if (d.fileID < s.fileID) {
      if (d.fileSyncState == kSynced) {
        fileTasks.push_back(std::make_shared<DownDelFileTask>(ctx, userID, d));
      }
      ++j;
      continue;
    }
    if (d.fileSyncState == kSynced) {
      const bool samePID = d.filePID == s.filePID;
      const bool nameKept = sameName(fileFullName(d), fileFullName(s));
      const bool sameVersion = d.fileVersion == s.fileVersion;
      if (samePID && !nameKept) {
        fileTasks.push_back(std::make_shared<DownRenameFileTask>(ctx, userID, d, s));
        if (!sameVersion) anyTaskUnfinished = true;
      } else if (samePID && !sameVersion) {
        // The new version replaces the file where it lies here, at its row's
        // path, and the row stays there. The service's path differs from it
        // only through a parent folder: a parent moved or renamed in this
        // pull holds the modification back (below), and a parent whose row
        // is not synchronised is moved by its own task. Placing the content
        // at the service's path instead would leave the row (and the old
        // content) at the local path, and the next scan would send that
        // old content back over the newer version.
        QVFileInfo placed = s;
        placed.fileAbsPath = d.fileAbsPath;
        fileTasks.push_back(std::make_shared<DownModifyFileTask>(ctx, userID, d, placed));
      } else if (!samePID) {
        fileTasks.push_back(std::make_shared<DownMoveFileTask>(ctx, userID, d, s));
        if (!sameVersion) anyTaskUnfinished = true;
      }
    }
    ++i;
    ++j;
  }
  for (; i < svrFiles.size(); ++i) {
    fileTasks.push_back(std::make_shared<DownAddFileTask>(ctx, userID, svrFiles[i]));
  }
  for (; j < dbFiles.size(); ++j) {
    if (dbFiles[j].fileSyncState == kSynced) {
      fileTasks.push_back(std::make_shared<DownDelFileTask>(ctx, userID, dbFiles[j]));
    }
  }
}

void DownloadTaskAnalyzer::analyze(const TaskList& tasks, TaskList& orderedTasks) {
  const size_t n = tasks.size();
  if (n == 0) return;
  std::vector<std::string> added(n), removed(n);
  std::vector<size_t> A, R;
  for (size_t k = 0; k < n; ++k) {
    if (auto p = tasks[k]->getAddPartPath()) {
      added[k] = std::move(*p);
      A.push_back(k);
    }
    if (auto p = tasks[k]->getRemovePartPath()) {
      removed[k] = std::move(*p);
      R.push_back(k);
    }
  }
  std::stable_sort(A.begin(), A.end(), [&](size_t x, size_t y) { return added[x] < added[y]; });
  std::stable_sort(R.begin(), R.end(), [&](size_t x, size_t y) { return removed[y] < removed[x]; });

  std::vector<std::vector<size_t>> deps(n);
  // An added path waits for the nearest task adding a prefix of it.
  std::vector<size_t> stack;
  for (size_t a : A) {
    while (!stack.empty() && !dependOn(added[a], added[stack.back()])) stack.pop_back();
    if (!stack.empty()) deps[a].push_back(stack.back());
    stack.push_back(a);
  }
  // A removed folder waits for what is removed from inside it.
  stack.clear();
  for (auto it = R.rbegin(); it != R.rend(); ++it) {
    const size_t r = *it;
    while (!stack.empty() && !dependOn(removed[r], removed[stack.back()])) stack.pop_back();
    if (!stack.empty()) deps[stack.back()].push_back(r);
    stack.push_back(r);
  }
  // A path is reused only after it was vacated: the first entry of R (by
  // descending path) that is not greater than the added path, when equal.
  for (size_t a : A) {
    auto it = std::lower_bound(R.begin(), R.end(), added[a],
                               [&](size_t r, const std::string& p) { return removed[r] > p; });
    if (it != R.end() && removed[*it] == added[a]) deps[a].push_back(*it);
  }

  std::vector<size_t> order, cut;
  order.reserve(n);
  analyzeDependency(deps, order, cut);
  for (size_t k : order) orderedTasks.push_back(tasks[k]);
}

bool DownloadTaskAnalyzer::analyzeDependency(const std::vector<std::vector<size_t>>& depMap,
                                             std::vector<size_t>& topOrder,
                                             std::vector<size_t>& breakDown) {
  enum : uint8_t { kWhiteMark, kGrayMark, kBlackMark };
  const size_t n = depMap.size();
  std::vector<uint8_t> marks(n, kWhiteMark);
  // Each frame: the task being visited and the next dependency to look at.
  std::vector<std::pair<size_t, size_t>> frames;
  for (size_t start = 0; start < n; ++start) {
    if (marks[start] == kBlackMark) continue;
    marks[start] = kGrayMark;
    frames.emplace_back(start, 0);
    while (!frames.empty()) {
      auto& [node, next] = frames.back();
      const auto& deps = depMap[node];
      bool descended = false;
      bool cutHere = false;
      while (next < deps.size()) {
        const size_t d = deps[next++];
        if (marks[d] == kBlackMark) continue;
        if (marks[d] == kGrayMark) {
          cutHere = true;
          break;
        }
        marks[d] = kGrayMark;
        frames.emplace_back(d, 0);
        descended = true;
        break;
      }
      if (descended) continue;
      const size_t done = frames.back().first;
      if (cutHere) breakDown.push_back(done);
      topOrder.push_back(done);
      marks[done] = kBlackMark;
      frames.pop_back();
    }
  }
  return true;
}

}  // namespace vx
