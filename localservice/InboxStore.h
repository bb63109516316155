// Packages sent from the outbox and the receivers' inboxes.
//
// A package is a snapshot of folders and files of one space taken when it
// is sent: its items (every folder and file below the chosen ones, with
// their paths inside the package) are recorded then; an item's content is
// read from the file store when it is downloaded. Each receiver gets one
// inbox entry with its own business status (1 normal, 2 removed, others as
// the client sets them) and read mark.
// Thread-safe: every operation is one unit under the database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "localservice/Database.h"
#include "localservice/ServiceClock.h"

namespace movari::local {

struct PackageItem {
  int64_t id = 0;
  std::string parentPath;  // "/" or "/a/b/"
  std::string name;
  bool isFolder = false;
  int64_t size = 0;
  int64_t sourceID = 0;  // the folder or file in the package's space
  int64_t level = 0;     // 1 for the chosen items, +1 per folder below
};

struct InboxEntry {
  int64_t inboxID = 0;
  int64_t packageID = 0;
  int64_t senderID = 0;
  std::string senderName;
  int64_t spaceID = 0;
  std::string note;
  int64_t sendMs = 0;
  int64_t bizStatus = 1;
  bool received = false;
  int64_t itemCount = 0;  // chosen items
  int64_t fileCount = 0;  // files in all
  int64_t totalSize = 0;
  std::vector<std::pair<int64_t, std::string>> receivers;  // id, display name
};

class InboxStore {
 public:
  InboxStore(Database& db, const ServiceClock& clock) : db_(db), clock_(clock) {}

  // Stores a package and one inbox entry per receiver; the package id, 0 on
  // failure.
  int64_t send(int64_t senderID, int64_t spaceID, const std::string& note, int32_t feedback,
               const std::vector<int64_t>& receivers, const std::vector<PackageItem>& items);
  // The receiver's entries with the status, newest first, below `beforeID`
  // (0: from the newest), at most `limit`.
  std::vector<InboxEntry> list(int64_t receiverID, int64_t bizStatus, int64_t beforeID,
                               int64_t limit) const;
  // Entries with status 1 in all and of them those not opened yet.
  void counters(int64_t receiverID, int64_t& count, int64_t& unread) const;
  std::optional<InboxEntry> entry(int64_t receiverID, int64_t inboxID) const;
  // The package's items directly under `parentPath`; marks the entry read.
  std::vector<PackageItem> items(int64_t receiverID, int64_t inboxID,
                                 const std::string& parentPath);
  // The chosen (level 1) items of an entry.
  std::vector<PackageItem> topItems(int64_t receiverID, int64_t inboxID) const;
  int setStatus(int64_t receiverID, const std::vector<int64_t>& inboxIDs, int64_t bizStatus);
  // An item of a package the account sent or received, with the package's
  // space.
  std::optional<PackageItem> item(int64_t accountID, int64_t senderID, int64_t packageID,
                                  int64_t itemID, int64_t& spaceID) const;

 private:
  Database& db_;
  const ServiceClock& clock_;
};

}  // namespace movari::local
