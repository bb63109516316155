/*
 * Builds absolute paths for a flat listing in three passes. The first climbs from each unsettled
 * folder to a settled ancestor or the root and fills in the paths on the way down; the second
 * joins each file to its folder's path; the third removes what was refused. The passes share
 * `indexMap` (identifier to position) and `marks`, so no folder may move in the list before the
 * last pass.
 */
#include "foundation/records/ListingPaths.h"

#include <algorithm>
#include <unordered_map>

#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/StringFormat.h"

namespace vx {

namespace {

constexpr const char* kIncompleteDirMsg = "无法补全文件夹\"%@\"的路径，ID：%lld，根目录：%@";
constexpr const char* kIncompleteFileMsg = "无法补全文件\"%@\"的路径，ID：%lld，根目录：%@";

// White is not visited, gray is on the chain being climbed, black has its final path, and skipped
// was refused or lies below a refused folder.
enum Mark : uint8_t { kWhite, kGray, kBlack, kSkipped };

// Removes the entries whose flag is `flagged`, keeping the order of the rest.
template <typename Record>
void removeFlagged(std::vector<Record>& records, const std::vector<uint8_t>& flags,
                   uint8_t flagged) {
  if (std::find(flags.begin(), flags.end(), flagged) == flags.end()) return;
  size_t w = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (flags[i] == flagged) continue;
    // The test avoids moving a record onto itself, which could lose its contents.
    if (w != i) records[w] = std::move(records[i]);
    ++w;
  }
  records.resize(w);
}

}  // namespace

bool completeListingPaths(const std::string& rootDir, std::vector<QVDirInfo>& folders,
                          std::vector<QVFileInfo>* files, const PathCompletionRules& rules,
                          std::string& errorMsg, SkippedEntries* skipped) {
  const size_t n = folders.size();
  std::unordered_map<int64_t, size_t> indexMap;
  indexMap.reserve(n * 2 + 1);
  // emplace() keeps the first folder of a repeated identifier, so children attach to that one.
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
    // then build the paths on the way back down.
    chain.clear();
    size_t cur = i;
    const std::string* base = &rootDir;
    bool underSkipped = false;
    while (true) {
      // Marking before the parent lookup also catches a folder that names itself as parent.
      marks[cur] = kGray;
      chain.push_back(cur);
      const int64_t pid = folders[cur].dirPID;
      if (pid == kQVInvalidID) break;
      auto it = indexMap.find(pid);
      // Each finished climb leaves its chain black or skipped, so a gray parent can only belong to
      // this climb and means a loop.
      if (it == indexMap.end() || marks[it->second] == kGray) {
        errorMsg = stringWithFormat(kIncompleteDirMsg, folders[i].dirName,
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
    // The chain runs from the starting folder upwards, so it is walked backwards, parents first.
    // With root "/r/" and C in B in A, the chain C, B, A yields "/r/A/", "/r/A/B/", "/r/A/B/C/".
    for (size_t k = chain.size(); k-- > 0;) {
      QVDirInfo& d = folders[chain[k]];
      // Once a folder is refused, the rest of the chain lies below it and is skipped without
      // asking the rule or calling folderRefused.
      if (underSkipped) {
        noteSkipped(chain[k]);
        continue;
      }
      if (!rules.acceptName(d.dirName, d.dirPID == kQVInvalidID)) {
        if (rules.folderRefused) rules.folderRefused(d.dirID);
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
          errorMsg = stringWithFormat(kIncompleteFileMsg, f.fileName,
                                      static_cast<long long>(f.fileID), rootDir);
          return false;
        }
        // Every folder is black or skipped by now. A file in a skipped folder is dropped before
        // its own name is judged, so fileRefused is not called for it.
        if (marks[it->second] == kSkipped) {
          fileSkipped[j] = 1;
          if (skipped) skipped->fileIDs.insert(f.fileID);
          continue;
        }
        base = &folders[it->second].dirAbsPath;
      }
      const std::string name = fileFullName(f);
      if (!rules.acceptName(name, f.filePID == kQVInvalidID)) {
        if (rules.fileRefused) rules.fileRefused(f.fileID);
        fileSkipped[j] = 1;
        if (skipped) skipped->fileIDs.insert(f.fileID);
        continue;
      }
      f.fileAbsPath = *base + name;
    }
  }

  // Drop the refused entries only once every path is built (the folder
  // paths above are read through positions).
  removeFlagged(folders, marks, kSkipped);
  // `fileSkipped` runs parallel to the file list, with 1 for a dropped entry.
  if (files) removeFlagged(*files, fileSkipped, 1);
  return true;
}

}  // namespace vx
