// The album: one row per asset of an account, pointing at the stored file
// in the account's space. Deleted assets stay with a non-zero status so that
// incremental listings can report them.
// Thread-safe: every operation is one unit under the database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "localservice/Database.h"
#include "localservice/ServiceClock.h"

namespace movari::local {

struct PhotoRecord {
  int64_t id = 0;
  int64_t spaceID = 0;  // the owner's personal space
  int64_t fileID = 0;
  int64_t version = 0;
  std::string name;
  int64_t size = 0;
  int64_t captureMs = 0;
  int32_t fileType = 1;  // 1 photo, 2 video
  int32_t status = 0;    // non-zero: deleted
  int64_t modifiedMs = 0;
  std::string ukey;
};

class AlbumStore {
 public:
  AlbumStore(Database& db, const ServiceClock& clock) : db_(db), clock_(clock) {}

  // The new asset's identifier (record.id ignored), 0 on failure.
  int64_t add(const PhotoRecord& record);
  std::optional<PhotoRecord> byKey(int64_t accountID, const std::string& ukey) const;
  std::optional<PhotoRecord> byFile(int64_t accountID, int64_t fileID) const;
  bool markDeleted(int64_t accountID, int64_t photoID);
  // Live assets captured at or after `fromMs`, oldest first (fileType 0: any).
  std::vector<PhotoRecord> list(int64_t accountID, int64_t fromMs, int32_t fileType,
                                int64_t limit) const;
  // Assets changed after (lowerMs, cursorID) and not after upperMs (0: no
  // bound), deleted ones included, in change order; `hasMore` when more
  // follow the page.
  std::vector<PhotoRecord> changes(int64_t accountID, int64_t lowerMs, int64_t upperMs,
                                   int64_t cursorID, int32_t fileType, int64_t limit,
                                   bool& hasMore) const;
  int64_t lastModified(int64_t accountID) const;
  std::vector<std::string> keys(int64_t accountID) const;

 private:
  Database& db_;
  const ServiceClock& clock_;
};

}  // namespace movari::local
