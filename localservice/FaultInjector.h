// The faults waiting to be injected (see Fault in LocalService.h) and the
// interruptible wait their delays use. Thread-safe.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "localservice/LocalService.h"

namespace movari::local {

class FaultInjector {
 public:
  void add(Fault fault);
  void clear();
  // The first fault matching the request, with one use taken from it; a fault
  // whose uses run out is dropped.
  std::optional<Fault> take(const std::string& command, const std::string& path);
  // The same, also matching `bodyContains` against the request.
  std::optional<Fault> take(const RecordedRequest& request);

  // Waits `ms` or until interrupt(); true when the full time passed.
  bool sleepFor(int ms);
  // Ends every current and future wait until reset().
  void interrupt();
  void reset();

 private:
  struct Entry {
    Fault fault;
    int seen = 0;  // matching requests so far
  };
  std::mutex mutex_;
  std::vector<Entry> faults_;
  std::condition_variable wake_;
  bool interrupted_ = false;
};

}  // namespace movari::local
