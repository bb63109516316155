/*
 * Writes usage marks and feedback as database rows stamped with the service clock, and reads them
 * back whole in identifier order. Each method takes the database lock before it prepares a
 * statement and holds it until it returns, so the size check for signed-out feedback and the
 * insert after it see the same rows.
 */
#include "localservice/ReportStore.h"

namespace movari::local {

bool ReportStore::addUsageMark(int64_t accountID, int32_t mark, const std::string& clientType) {
  auto guard = db_.lock();
  Statement s(db_,
              "INSERT INTO usage_marks(account_id, mark, client_type, time_ms) VALUES(?,?,?,?)");
  s.bind(1, accountID).bind(2, mark).bind(3, clientType).bind(4, clock_.nowMs());
  return s.run();
}

std::vector<UsageMark> ReportStore::usageMarks() const {
  std::vector<UsageMark> out;
  auto guard = db_.lock();
  Statement s(db_, "SELECT account_id, mark, client_type, time_ms FROM usage_marks ORDER BY id");
  while (s.step()) {
    out.push_back({s.int64(0), static_cast<int32_t>(s.int64(1)), s.text(2), s.int64(3)});
  }
  return out;
}

int64_t ReportStore::addFeedback(Feedback f, int64_t signedOutCap) {
  auto guard = db_.lock();
  if (f.accountID == 0) {
    // Anyone can send feedback: what they can make the service keep is
    // bounded, checked under the same lock as the insert.
    Statement sum(db_, "SELECT COALESCE(SUM(LENGTH(data)), 0) FROM feedback WHERE account_id = 0");
    const int64_t stored = sum.step() ? sum.int64(0) : 0;
    // Subtracting keeps the default cap, the largest int64, from overflowing in a sum. With a cap
    // of 1000 and 900 bytes stored, 100 more fit and 101 are refused.
    if (static_cast<int64_t>(f.data.size()) > signedOutCap - stored) return 0;
  }
  Statement s(db_,
              "INSERT INTO feedback(account_id, fb_type, description, version, file_name, data, "
              "time_ms) VALUES(?,?,?,?,?,?,?)");
  s.bind(1, f.accountID)
      .bind(2, f.type)
      .bind(3, f.description)
      .bind(4, f.version)
      .bind(5, f.fileName)
      .bindBlob(6, f.data)
      .bind(7, clock_.nowMs());
  if (!s.run()) return 0;
  // SQLite keeps this value per connection, so it is read before the lock lets another insert in.
  return sqlite3_last_insert_rowid(db_.handle());
}

std::vector<Feedback> ReportStore::feedback() const {
  std::vector<Feedback> out;
  auto guard = db_.lock();
  Statement s(db_,
              "SELECT id, account_id, fb_type, description, version, file_name, data, time_ms "
              "FROM feedback ORDER BY id");
  while (s.step()) {
    Feedback f;
    f.id = s.int64(0);
    f.accountID = s.int64(1);
    f.type = s.text(2);
    f.description = s.text(3);
    f.version = s.text(4);
    f.fileName = s.text(5);
    f.data = s.blob(6);
    f.timeMs = s.int64(7);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace movari::local
