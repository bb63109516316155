// Records as a flat service listing gives them, for tests of path
// completion: a folder or file named only by its identifier, its parent
// folder's identifier (0 for the top) and its name.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"

namespace vx {

inline QVDirInfo listedDir(int64_t id, int64_t pid, std::string name) {
  QVDirInfo d;
  d.dirID = id;
  d.dirPID = pid;
  d.dirName = std::move(name);
  return d;
}

inline QVFileInfo listedFile(int64_t id, int64_t pid, std::string name, std::string ext) {
  QVFileInfo f;
  f.fileID = id;
  f.filePID = pid;
  f.fileName = std::move(name);
  f.fileExt = std::move(ext);
  return f;
}

}  // namespace vx
