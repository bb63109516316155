// What clients report to the service: usage marks and feedback uploads
// (crash reports, logs, databases). Thread-safe.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "localservice/Database.h"
#include "localservice/ServiceClock.h"

namespace movari::local {

struct UsageMark {
  int64_t accountID = 0;
  int32_t mark = 0;
  std::string clientType;
  int64_t timeMs = 0;
};

struct Feedback {
  int64_t id = 0;
  int64_t accountID = 0;  // 0: sent while signed out
  std::string type;
  std::string description;
  std::string version;
  std::string fileName;  // as it arrived in the file part
  std::string data;
  int64_t timeMs = 0;
};

class ReportStore {
 public:
  ReportStore(Database& db, const ServiceClock& clock) : db_(db), clock_(clock) {}

  bool addUsageMark(int64_t accountID, int32_t mark, const std::string& clientType);
  std::vector<UsageMark> usageMarks() const;
  // The new feedback's identifier, 0 when it could not be stored. A
  // feedback sent signed out (accountID 0) is refused (0) when the files of
  // all signed-out feedback would pass `signedOutCap` bytes together.
  int64_t addFeedback(Feedback feedback,
                      int64_t signedOutCap = std::numeric_limits<int64_t>::max());
  std::vector<Feedback> feedback() const;

 private:
  Database& db_;
  const ServiceClock& clock_;
};

}  // namespace movari::local
