/*
 * Fills a folder record from a reply, orders records by path or identifier, and copies them; the
 * fill sets no path, so two freshly filled records compare equal by path.
 */
#include "foundation/records/QVDirInfo.h"

#include "foundation/records/RecordJson.h"
#include "foundation/records/TextOrder.h"

namespace vx {

void QVDirInfo::setFromDictionaryByCustom(const nlohmann::json& dict) {
  records::readInteger(dict, "id", dirID);
  records::readInteger(dict, "pid", dirPID);
  records::readText(dict, "name", dirName);
}

int QVDirInfo::compare(const QVDirInfo& other) const {
  return records::compareCanonical(dirAbsPath, other.dirAbsPath);
}

// Compares instead of subtracting, since a 64-bit difference could overflow or lose its sign in an
// int.
int QVDirInfo::compareByID(const QVDirInfo& other) const {
  return dirID < other.dirID ? -1 : (dirID > other.dirID ? 1 : 0);
}

QVDirInfo QVDirInfo::copy() const {
  QVDirInfo c;
  c.dirID = dirID;
  c.dirPID = dirPID;
  c.dirName = dirName;
  c.dirAbsPath = dirAbsPath;
  c.dirSyncState = dirSyncState;
  c.dirCreateTime = dirCreateTime;
  c.dirModifyTime = dirModifyTime;
  return c;
}

}  // namespace vx
