// Share links of the file store and the posts made about them.
//
// A share names one or more folders or files of one space, is reached by a
// random token (the "info" text; the link is <base>/s/<token>) and may carry
// an access code (password), which the owner's listing hands back and is
// therefore kept as given. Closed shares stay in the table but are never
// answered again. Thread-safe: every operation is one unit under the
// database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "localservice/Database.h"
#include "localservice/ServiceClock.h"

namespace movari::local {

struct ShareItem {
  int64_t resourceID = 0;
  bool isFolder = false;
};

struct ShareRecord {
  int64_t id = 0;
  int64_t spaceID = 0;
  int64_t ownerID = 0;
  std::string token;
  std::string password;  // empty: none
  std::string name;
  std::vector<ShareItem> items;
  int64_t createdMs = 0;
  int64_t modifiedMs = 0;
  int64_t downloadCount = 0;
};

class ShareStore {
 public:
  ShareStore(Database& db, const ServiceClock& clock) : db_(db), clock_(clock) {}

  bool createSchema();
  // A new open share; 0 on failure.
  int64_t create(int64_t spaceID, int64_t ownerID, const std::string& name,
                 const std::vector<ShareItem>& items, const std::string& password);
  std::optional<ShareRecord> byID(int64_t id) const;
  std::optional<ShareRecord> byToken(const std::string& token) const;
  // The owner's open shares of a space, oldest first.
  std::vector<ShareRecord> list(int64_t spaceID, int64_t ownerID) const;
  // False when the owner has no such open share.
  bool close(int64_t id, int64_t ownerID);
  void countDownload(int64_t id);
  bool addPost(int64_t accountID, const std::string& content, const std::string& url,
               const std::string& scope);

 private:
  std::vector<ShareItem> itemsOf(int64_t id) const;
  std::optional<ShareRecord> read(const char* where, int64_t id, const std::string& token) const;

  Database& db_;
  const ServiceClock& clock_;
};

}  // namespace movari::local
