/*
 * Stores messages as database rows and hands each account its undelivered ones in id order,
 * flagging them in the same locked step.
 */
#include "localservice/MessageStore.h"

#include <sqlite3.h>

namespace movari::local {

int64_t MessageStore::add(int64_t accountID, const std::string& message, const std::string& url,
                          bool isSSO) {
  auto guard = db_.lock();
  Statement s(db_,
              "INSERT INTO messages(account_id, message, url, is_sso, created_ms) "
              "VALUES(?, ?, ?, ?, ?)");
  if (!s.bind(1, accountID)
           .bind(2, message)
           .bind(3, url)
           .bind(4, isSSO ? 1 : 0)
           .bind(5, clock_.nowMs())
           .run()) {
    return 0;
  }
  // The rowid belongs to the connection, so the lock must still be held here, or another insert's
  // id could be returned.
  return sqlite3_last_insert_rowid(db_.handle());
}

std::vector<ServiceMessage> MessageStore::takePending(int64_t accountID) {
  auto guard = db_.lock();
  std::vector<ServiceMessage> out;
  Statement s(db_,
              "SELECT id, message, url, is_sso FROM messages "
              "WHERE account_id = ? AND delivered = 0 ORDER BY id");
  s.bind(1, accountID);
  while (s.step()) out.push_back({s.int64(0), s.text(1), s.text(2), s.int64(3) != 0});
  if (!out.empty()) {
    // Rows come sorted by id, so the last one bounds the update: after fetching 3, 5 and 8 it
    // marks ids up to 8.
    Statement mark(db_, "UPDATE messages SET delivered = 1 WHERE account_id = ? AND id <= ?");
    mark.bind(1, accountID).bind(2, out.back().id).run();
  }
  return out;
}

}  // namespace movari::local
