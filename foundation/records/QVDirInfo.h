// One folder, wherever the client handles it: built from the service's
// listings, read from and written to the store's folder index, filled by the
// local scan, carried by the sync tasks.
//
// Texts are plain strings; an empty text stands for "absent". A copy shares
// nothing with the original (value semantics). No lock: a record is built on
// one thread and handed on as a whole.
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
