// Every request the service received, in arrival order, for tests to check
// what the client sent. Thread-safe.
#pragma once

#include <mutex>
#include <vector>

#include "localservice/LocalService.h"

namespace movari::local {

class RequestLog {
 public:
  // Stores the request and returns its index for setStatus().
  size_t add(const RecordedRequest& request);
  void setStatus(size_t index, int status);
  // The parts of a request whose body was read after it was logged.
  void setParts(size_t index, std::vector<RecordedRequest::Part> parts);
  // False: contents (body, parts) over 4 KB are not kept.
  void setRecordContents(bool record);
  std::vector<RecordedRequest> all() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  size_t base_ = 0;  // index of requests_[0]; clear() moves it on
  bool recordContents_ = true;
};

}  // namespace movari::local
