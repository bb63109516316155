// Backup sources (each with a backup space identifier from the space
// sequence), their snapshots and the folders and files of each snapshot.
// Names and paths are kept percent-escaped, as the service stores them.
// Thread-safe: every operation is one unit under the database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "localservice/Database.h"
#include "localservice/ServiceClock.h"

namespace movari::local {

struct BackupSourceRecord {
  int64_t id = 0;  // the backup space
  int64_t accountID = 0;
  std::string name;  // percent-escaped
  std::string path;  // percent-escaped
  int64_t mode = 0;
  int64_t status = 0;
  std::string computerName;
  std::string diskSerial;
  int64_t size = 0;
};

struct BackupResource {
  int32_t type = 0;  // 1 folder, else file
  int64_t id = 0;
  std::string name;
  std::string fullName;  // path inside the snapshot, "/a/b.txt"
  int64_t version = 0;
  int64_t size = 0;
};

struct SnapshotRecord {
  int64_t id = 0;
  int64_t sourceID = 0;
  int64_t accountID = 0;
  int64_t size = 0;
  int64_t backupMs = 0;
  int64_t fileCount = 0;
  int64_t dirCount = 0;
  std::string summary;
};

class BackupStore {
 public:
  BackupStore(Database& db, const ServiceClock& clock) : db_(db), clock_(clock) {}

  int64_t create(const BackupSourceRecord& record);
  bool update(int64_t accountID, int64_t id, const std::string& name, const std::string& path,
              int64_t mode, std::optional<int64_t> status);
  bool remove(int64_t accountID, int64_t id);
  std::vector<BackupSourceRecord> list(int64_t accountID) const;
  std::optional<BackupSourceRecord> byID(int64_t accountID, int64_t id) const;
  // Times of the first and the newest snapshot (ms), 0 when none.
  void snapshotTimes(int64_t id, int64_t& firstMs, int64_t& lastMs) const;

  // A snapshot of the resources (counts and size derived from them).
  int64_t addSnapshot(int64_t accountID, int64_t sourceID,
                      const std::vector<BackupResource>& resources, const std::string& summary);
  std::vector<SnapshotRecord> snapshots(int64_t accountID, int64_t sourceID) const;
  // Nothing when the snapshot is not one of the account's.
  std::optional<std::vector<BackupResource>> resources(int64_t accountID, int64_t snapshotID) const;

 private:
  Database& db_;
  const ServiceClock& clock_;
};

}  // namespace movari::local
