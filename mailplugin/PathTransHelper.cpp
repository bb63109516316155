#include "mailplugin/PathTransHelper.h"

#include <cstdint>

#include "foundation/base/Log.h"
#include "foundation/base/PathSafety.h"
#include "foundation/base/StringFormat.h"
#include "foundation/records/ListingPaths.h"

namespace vx::mail {

PathTransHelper& PathTransHelper::sharedHelper() {
  static PathTransHelper* helper = new PathTransHelper();
  return *helper;
}

bool PathTransHelper::completePath(const std::string& rootPath, std::vector<QVDirInfo>& folders,
                                   std::vector<QVFileInfo>* files) {
  // The plug-in refuses only names that cannot be one path component (no
  // length limit, no reserved names). The lines name completePath, the call
  // the reader knows, rather than the callbacks they are written from.
  PathCompletionRules rules;
  rules.acceptName = [](const std::string& name, bool) { return isSafeFileName(name); };
  rules.folderRefused = [](int64_t dirID) {
    logMessage(LogLevel::Error, "completePath",
               stringWithFormat("folder %lld has a name that cannot be a path component; left out",
                                static_cast<long long>(dirID)));
  };
  rules.fileRefused = [](int64_t fileID) {
    logMessage(LogLevel::Error, "completePath",
               stringWithFormat("file %lld has a name that cannot be a path component; left out",
                                static_cast<long long>(fileID)));
  };
  return completeListingPaths(rootPath, folders, files, rules, errorMsg_);
}

}  // namespace vx::mail
