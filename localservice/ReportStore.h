// What clients report to the service: usage marks and feedback uploads
// (crash reports, logs, databases). Thread-safe.
#pragma once

#include <cstdint>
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
  int64_t addFeedback(Feedback feedback);
  std::vector<Feedback> feedback() const;

 private:
  Database& db_;
  const ServiceClock& clock_;
};

}  // namespace movari::local
