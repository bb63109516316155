/*
 * Keeps an ordered list of faults and picks the one to inject into a request, counting matches and
 * remaining uses as it goes. One mutex guards the list and the interrupt flag, and the condition
 * variable lets interrupt() end delays early.
 */
#include "localservice/FaultInjector.h"

#include <algorithm>
#include <chrono>

namespace movari::local {

void FaultInjector::add(Fault fault) {
  // take() counts down only positive values, so a stored 0 would never run out. A negative value
  // means no limit.
  if (fault.times == 0) return;
  std::lock_guard lock(mutex_);
  faults_.push_back(Entry{std::move(fault), 0});
}

void FaultInjector::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<Fault> FaultInjector::take(const std::string& command, const std::string& path) {
  RecordedRequest request;
  request.path = path;
  // Only the path and this header are filled in, so faults with a query or bodyContains condition
  // do not match through this overload.
  request.headers["t"] = command;
  return take(request);
}

std::optional<Fault> FaultInjector::take(const RecordedRequest& request) {
  const std::string command = request.command();
  auto c = request.form.find("c");
  const std::string& text = c != request.form.end() ? c->second : request.body;
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    Fault& f = it->fault;
    if (!f.command.empty() && f.command != command) continue;
    if (!f.path.empty() && f.path != request.path) continue;
    if (!f.bodyContains.empty() && text.find(f.bodyContains) == std::string::npos) continue;
    if (!std::all_of(f.query.begin(), f.query.end(), [&](const auto& field) {
          auto q = request.query.find(field.first);
          return q != request.query.end() && q->second == field.second;
        })) {
      continue;
    }
    const int n = ++it->seen;  // 1 for the first matching request
    // A match that does not fire still counts in seen, and the search goes on to later faults.
    // With skip 2 and every 3, the matches 5, 8 and 11 fire.
    if (n <= f.skip) continue;
    if (f.every > 1 && (n - f.skip) % f.every != 0) continue;
    // Copied before the erase, which destroys the entry f refers to; the copy's times is the value
    // before this use.
    Fault out = f;
    if (f.times > 0 && --f.times == 0) faults_.erase(it);
    return out;
  }
  return std::nullopt;
}

bool FaultInjector::sleepFor(int ms) {
  std::unique_lock lock(mutex_);
  // The wait releases the mutex, so other calls proceed meanwhile. If interrupt() came earlier, it
  // returns false at once.
  return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return interrupted_; });
}

void FaultInjector::interrupt() {
  {
    // Setting the flag under the mutex keeps a waiter from missing the wake-up between its check
    // and its sleep.
    std::lock_guard lock(mutex_);
    interrupted_ = true;
  }
  wake_.notify_all();
}

void FaultInjector::reset() {
  std::lock_guard lock(mutex_);
  interrupted_ = false;
}

}  // namespace movari::local
