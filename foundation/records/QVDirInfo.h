// The client's working description of a folder, shared by service listings,
// the local scan, the store's folder index and the sync tasks.
//
// Strings use "" for "not known". Copies are deep (no shared state between
// them). Not thread-safe: fill it on one thread, then pass it along by value
// or move.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/records/MovariBaseModel.h"

namespace vx {

class QVDirInfo : public MovariBaseModel {
 public:
  int64_t dirID = 0;   // the service's identifier; 0 none, negative temporary
  int64_t dirPID = 0;  // the parent folder's identifier
  std::string dirName;
  std::string dirAbsPath;  // absolute local path ending in "/"
  int32_t dirSyncState = 0;
  int64_t dirCreateTime = 0;  // milliseconds since 1970
  int64_t dirModifyTime = 0;  // milliseconds since 1970

  // Reads "id", "pid" and "name"; other fields keep their defaults.
  void setFromDictionaryByCustom(const nlohmann::json& dict) override;

  // -1, 0 or 1: the paths in canonical Unicode order, case-sensitive.
  int compare(const QVDirInfo& other) const;
  // -1, 0 or 1 by identifier.
  int compareByID(const QVDirInfo& other) const;
  // A copy holding all seven fields.
  QVDirInfo copy() const;
};

}  // namespace vx
