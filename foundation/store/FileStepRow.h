// One request that moves or renames a synchronised file on the service and
// whose answer the engine has not taken in yet, as the store remembers it
// (see UpMoveFileTask.h): written before the request is sent, removed once
// its answer 0 moved the file's row, or once the file was looked up on the
// service (SyncManager). A row still there after a lost reply or a crash
// says the file may stand at `toPath` on the service while its row stands
// at `fromPath`. Paths are relative to the space's root folder ("a/x.bin"),
// so that they hold wherever the sync folder is moved to.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

struct FileStepRow {
  int64_t targetUserID = 0;  // the space the file belongs to
  int64_t fileID = 0;
  std::string fromPath;  // where the file's row stands
  std::string toPath;    // where the request takes the file
  int64_t toDirID = 0;   // the service's folder the request takes it into (0: the root)
  std::string toName;    // the name it gets, without extension
  std::string toExt;     // its extension, "" when none
};

}  // namespace vx
