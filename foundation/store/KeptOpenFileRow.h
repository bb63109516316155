// One replaced file the sync engine keeps in a dated folder of the cache
// folder because a program still had it open for writing when the other
// device's version took its name, as the store remembers it until no
// program writes into it any more (see sync/tasks/KeptOpenFiles.h).
// Paths are relative, so that they hold wherever the sync folder is moved
// to: the kept file's below the cache folder ("2024-05-06/f(deleted
// <md5>).txt"), the replaced file's below the sync folder ("a/f.txt").
// How the kept file was when it was set aside (which item it is, type,
// size, modification and change times in nanoseconds) is what tells, later,
// that something was written into it since. Which item it is is kept in the
// form that outlives a reboot (see keptForm() in DiskIdentity.h): the file
// system's lasting id, the inode and the birth time; the device number is
// 0 (a row of an older version may hold one: it is not compared by).
#pragma once

#include <cstdint>
#include <string>

namespace vx {

struct KeptOpenFileRow {
  int64_t targetUserID = 0;  // the space the replaced file belongs to
  std::string keptPath;      // below the cache folder
  std::string filePath;      // below the sync folder
  std::string fileName;      // without extension
  std::string fileExt;       // "" when none
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t type = 0;
  int64_t size = 0;
  int64_t modifyTimeNs = 0;
  int64_t changeTimeNs = 0;
  uint64_t volume = 0;    // the file system's lasting id; 0 where not known
  int64_t birthTime = 0;  // ms; 0 where not known
};

}  // namespace vx
