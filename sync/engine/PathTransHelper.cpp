#include "sync/engine/PathTransHelper.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "foundation/base/Log.h"
#include "foundation/base/PathSafety.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/StringFormat.h"
#include "sync/tasks/SyncSourceDataManager.h"

namespace vx {

namespace {

constexpr const char* kIncompleteDirMsg = "无法补全文件夹\"%@\"的路径，ID：%lld，根目录：%@";
constexpr const char* kIncompleteFileMsg = "无法补全文件\"%@\"的路径，ID：%lld，根目录：%@";
// The longest name one path component may have on the local file systems.
constexpr size_t kMaxNameBytes = 255;

enum Mark : uint8_t { kWhite, kGray, kBlack, kSkipped };

}  // namespace

std::string fileFullName(const QVFileInfo& file) {
  if (file.fileExt.empty()) return file.fileName;
  return file.fileName + "." + file.fileExt;
}

bool isAcceptableServiceName(const std::string& name, bool atTop) {
  if (!isSafeFileName(name) || name.size() > kMaxNameBytes) return false;
  // The cache folder of the root is ours; a service entry of that name would
  // mix downloads with user content.
  return !(atTop && name == kLocalCacheDir);
}

bool PathTransHelper::completePath(const std::string& rootDir, std::vector<QVDirInfo>& folders,
                                   std::vector<QVFileInfo>* files, SkippedEntries* skipped) {
  const size_t n = folders.size();
  std::unordered_map<int64_t, size_t> indexMap;
  indexMap.reserve(n * 2 + 1);
  for (size_t i = 0; i < n; ++i) indexMap.emplace(folders[i].dirID, i);
  std::vector<uint8_t> marks(n, kWhite);
  std::vector<size_t> chain;

  auto noteSkipped = [&](size_t i) {
    marks[i] = kSkipped;
    if (skipped) skipped->folderIDs.insert(folders[i].dirID);
  };

  for (size_t i = 0; i < n; ++i) {
    if (marks[i] != kWhite) continue;
    // Climb to the first ancestor that is already settled (or the root),
    // then build the paths on the way back down. No recursion: a listing
    // may be thousands of levels deep.
    chain.clear();
    size_t cur = i;
    const std::string* base = &rootDir;
    bool underSkipped = false;
    while (true) {
      marks[cur] = kGray;
      chain.push_back(cur);
      const int64_t pid = folders[cur].dirPID;
      if (pid == kQVInvalidID) break;
      auto it = indexMap.find(pid);
      if (it == indexMap.end() || marks[it->second] == kGray) {
        errorMsg_ = stringWithFormat(kIncompleteDirMsg, folders[i].dirName,
                                     static_cast<long long>(folders[i].dirID), rootDir);
        return false;
      }
      const size_t p = it->second;
      if (marks[p] == kBlack) {
        base = &folders[p].dirAbsPath;
        break;
      }
      if (marks[p] == kSkipped) {
        underSkipped = true;
        break;
      }
      cur = p;
    }
    std::string path = *base;
    for (size_t k = chain.size(); k-- > 0;) {
      QVDirInfo& d = folders[chain[k]];
      if (underSkipped) {
        noteSkipped(chain[k]);
        continue;
      }
      if (!isAcceptableServiceName(d.dirName, d.dirPID == kQVInvalidID)) {
        VXLogError(
            "server folder %lld has a name that cannot be a local name; skipped with its "
            "content",
            static_cast<long long>(d.dirID));
        noteSkipped(chain[k]);
        underSkipped = true;
        continue;
      }
      path += d.dirName;
      path += '/';
      d.dirAbsPath = path;
      marks[chain[k]] = kBlack;
    }
  }

  std::vector<uint8_t> fileSkipped;
  if (files) {
    fileSkipped.assign(files->size(), 0);
    for (size_t j = 0; j < files->size(); ++j) {
      QVFileInfo& f = (*files)[j];
      const std::string* base = &rootDir;
      if (f.filePID != kQVInvalidID) {
        auto it = indexMap.find(f.filePID);
        if (it == indexMap.end()) {
          errorMsg_ = stringWithFormat(kIncompleteFileMsg, f.fileName,
                                       static_cast<long long>(f.fileID), rootDir);
          return false;
        }
        if (marks[it->second] == kSkipped) {
          fileSkipped[j] = 1;
          if (skipped) skipped->fileIDs.insert(f.fileID);
          continue;
        }
        base = &folders[it->second].dirAbsPath;
      }
      const std::string name = fileFullName(f);
      if (!isAcceptableServiceName(name, f.filePID == kQVInvalidID)) {
        VXLogError("server file %lld has a name that cannot be a local name; skipped",
                   static_cast<long long>(f.fileID));
        fileSkipped[j] = 1;
        if (skipped) skipped->fileIDs.insert(f.fileID);
        continue;
      }
      f.fileAbsPath = *base + name;
    }
  }

  // Drop the refused entries only once every path is built (the folder
  // paths above are read through positions).
  if (std::find(marks.begin(), marks.end(), kSkipped) != marks.end()) {
    size_t w = 0;
    for (size_t i = 0; i < n; ++i) {
      if (marks[i] == kSkipped) continue;
      if (w != i) folders[w] = std::move(folders[i]);
      ++w;
    }
    folders.resize(w);
  }
  if (files && std::find(fileSkipped.begin(), fileSkipped.end(), 1) != fileSkipped.end()) {
    size_t w = 0;
    for (size_t j = 0; j < files->size(); ++j) {
      if (fileSkipped[j]) continue;
      if (w != j) (*files)[w] = std::move((*files)[j]);
      ++w;
    }
    files->resize(w);
  }
  return true;
}

void dropSkippedRecords(const SkippedEntries& skipped, std::vector<QVDirInfo>& dbFolders,
                        std::vector<QVFileInfo>& dbFiles) {
  if (skipped.empty()) return;
  std::vector<std::string> prefixes;
  for (const auto& d : dbFolders) {
    if (skipped.folderIDs.count(d.dirID)) prefixes.push_back(d.dirAbsPath);
  }
  auto under = [&](const std::string& path) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& p) { return !p.empty() && path.starts_with(p); });
  };
  std::erase_if(dbFolders, [&](const QVDirInfo& d) {
    return skipped.folderIDs.count(d.dirID) || under(d.dirAbsPath);
  });
  std::erase_if(dbFiles, [&](const QVFileInfo& f) {
    return skipped.fileIDs.count(f.fileID) || under(f.fileAbsPath);
  });
}

}  // namespace vx
