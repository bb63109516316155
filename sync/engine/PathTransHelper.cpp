/*
 * Gives a service listing local absolute paths and then takes out the entries that sync must leave
 * alone. Paths come first, because both drop functions find the content of a folder by comparing
 * path prefixes. The identifiers of entries left out of a listing gather in one SkippedEntries,
 * which dropSkippedRecords later applies to the store's rows, so a missing entry is not taken for
 * a deletion.
 */
#include "sync/engine/PathTransHelper.h"

#include <algorithm>
#include <cstdint>

#include "foundation/base/Log.h"
#include "foundation/base/PathSafety.h"
#include "foundation/base/StringFormat.h"
#include "foundation/base/SyncScope.h"
#include "sync/tasks/SyncSourceDataManager.h"

namespace vx {

namespace {

// The longest name one path component may have on the local file systems.
constexpr size_t kMaxNameBytes = 255;

}  // namespace

bool isAcceptableServiceName(const std::string& name, bool atTop) {
  // The length counts bytes, not characters: a name of 255 bytes passes, one of 256 is refused.
  if (!isSafeFileName(name) || name.size() > kMaxNameBytes) return false;
  // The cache folder of the root is ours; a service entry of that name would
  // mix downloads with user content.
  return !(atTop && name == kLocalCacheDir);
}

bool PathTransHelper::completePath(const std::string& rootDir, std::vector<QVDirInfo>& folders,
                                   std::vector<QVFileInfo>* files, SkippedEntries* skipped) {
  // The lines name completePath, the call the reader knows, rather than
  // the callbacks they are written from.
  PathCompletionRules rules;
  rules.acceptName = isAcceptableServiceName;
  rules.folderRefused = [](int64_t dirID) {
    logMessage(LogLevel::Error, "completePath",
               stringWithFormat("server folder %lld has a name that cannot be a local name; "
                                "skipped with its content",
                                static_cast<long long>(dirID)));
  };
  rules.fileRefused = [](int64_t fileID) {
    logMessage(LogLevel::Error, "completePath",
               stringWithFormat("server file %lld has a name that cannot be a local name; skipped",
                                static_cast<long long>(fileID)));
  };
  return completeListingPaths(rootDir, folders, files, rules, errorMsg_, skipped);
}

void dropIgnoredNames(std::vector<QVDirInfo>& folders, std::vector<QVFileInfo>& files,
                      SkippedEntries* skipped) {
  // Prefixes are collected before anything is erased, since the files below an ignored folder are
  // still matched against them after its record is gone.
  std::vector<std::string> prefixes;
  for (const auto& d : folders) {
    if (shouldIgnore(d.dirName)) prefixes.push_back(d.dirAbsPath);
  }
  auto under = [&](const std::string& path) {
    // Folder paths end with "/", so "/r/a/" covers "/r/a/x" but not "/r/ab/x". An empty prefix
    // would match every path, hence the check.
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& p) { return !p.empty() && path.starts_with(p); });
  };
  std::erase_if(folders, [&](const QVDirInfo& d) {
    // An ignored folder matches its own prefix, so this one test removes it together with its
    // subfolders.
    if (!under(d.dirAbsPath)) return false;
    if (skipped) skipped->folderIDs.insert(d.dirID);
    return true;
  });
  std::erase_if(files, [&](const QVFileInfo& f) {
    if (!shouldIgnore(fileFullName(f)) && !under(f.fileAbsPath)) return false;
    if (skipped) skipped->fileIDs.insert(f.fileID);
    return true;
  });
}

void dropSkippedRecords(const SkippedEntries& skipped, std::vector<QVDirInfo>& dbFolders,
                        std::vector<QVFileInfo>& dbFiles) {
  if (skipped.empty()) return;
  std::vector<std::string> prefixes;
  // The prefixes come from the stored paths, looked up by identifier.
  for (const auto& d : dbFolders) {
    if (skipped.folderIDs.count(d.dirID)) prefixes.push_back(d.dirAbsPath);
  }
  auto under = [&](const std::string& path) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& p) { return !p.empty() && path.starts_with(p); });
  };
  std::erase_if(dbFolders, [&](const QVDirInfo& d) {
    // The identifier test still catches a skipped folder whose stored path is empty and so yields
    // no prefix.
    return skipped.folderIDs.count(d.dirID) || under(d.dirAbsPath);
  });
  std::erase_if(dbFiles, [&](const QVFileInfo& f) {
    return skipped.fileIDs.count(f.fileID) || under(f.fileAbsPath);
  });
}

}  // namespace vx
