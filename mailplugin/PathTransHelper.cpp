#include "mailplugin/PathTransHelper.h"

#include <cstdint>
#include <unordered_map>

#include "foundation/base/Log.h"
#include "foundation/base/StringFormat.h"
#include "mailplugin/PluginModels.h"

namespace vx::mail {

namespace {

constexpr const char* kIncompleteDirMsg = "无法补全文件夹\"%@\"的路径，ID：%lld，根目录：%@";
constexpr const char* kIncompleteFileMsg = "无法补全文件\"%@\"的路径，ID：%lld，根目录：%@";

enum Mark : uint8_t { kWhite, kGray, kBlack, kSkipped };

bool isComponentName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

PathTransHelper& PathTransHelper::sharedHelper() {
  static PathTransHelper* helper = new PathTransHelper();
  return *helper;
}

bool PathTransHelper::completePath(const std::string& rootPath, std::vector<QVDirInfo>& folders,
                                   std::vector<QVFileInfo>* files) {
  const size_t n = folders.size();
  std::unordered_map<int64_t, size_t> index;
  index.reserve(n * 2 + 1);
  for (size_t i = 0; i < n; ++i) index.emplace(folders[i].dirID, i);
  std::vector<uint8_t> marks(n, kWhite);
  std::vector<size_t> chain;

  for (size_t i = 0; i < n; ++i) {
    if (marks[i] != kWhite) continue;
    // Climb to a settled ancestor (or the root), then build downwards;
    // iterative so a deep tree cannot exhaust the stack.
    chain.clear();
    size_t cur = i;
    const std::string* base = &rootPath;
    bool underSkipped = false;
    while (true) {
      marks[cur] = kGray;
      chain.push_back(cur);
      const int64_t pid = folders[cur].dirPID;
      if (pid == 0) break;
      auto it = index.find(pid);
      if (it == index.end() || marks[it->second] == kGray) {
        errorMsg_ = stringWithFormat(kIncompleteDirMsg, folders[i].dirName,
                                     static_cast<long long>(folders[i].dirID), rootPath);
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
      if (!underSkipped && !isComponentName(d.dirName)) {
        VXLogError("folder %lld has a name that cannot be a path component; left out",
                   static_cast<long long>(d.dirID));
        underSkipped = true;
      }
      if (underSkipped) {
        marks[chain[k]] = kSkipped;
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
      const std::string* base = &rootPath;
      if (f.filePID != 0) {
        auto it = index.find(f.filePID);
        if (it == index.end()) {
          errorMsg_ = stringWithFormat(kIncompleteFileMsg, f.fileName,
                                       static_cast<long long>(f.fileID), rootPath);
          return false;
        }
        if (marks[it->second] == kSkipped) {
          fileSkipped[j] = 1;
          continue;
        }
        base = &folders[it->second].dirAbsPath;
      }
      const std::string name = getFullName(f);
      if (!isComponentName(name)) {
        VXLogError("file %lld has a name that cannot be a path component; left out",
                   static_cast<long long>(f.fileID));
        fileSkipped[j] = 1;
        continue;
      }
      f.fileAbsPath = *base + name;
    }
  }

  // Removed only now: the paths above are read by position.
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    if (marks[i] == kSkipped) continue;
    if (w != i) folders[w] = std::move(folders[i]);
    ++w;
  }
  folders.resize(w);
  if (files) {
    w = 0;
    for (size_t j = 0; j < files->size(); ++j) {
      if (fileSkipped[j]) continue;
      if (w != j) (*files)[w] = std::move((*files)[j]);
      ++w;
    }
    files->resize(w);
  }
  return true;
}

}  // namespace vx::mail
