#include "localservice/FaultInjector.h"

#include <chrono>

namespace movari::local {

void FaultInjector::add(Fault fault) {
  if (fault.times == 0) return;
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void FaultInjector::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<Fault> FaultInjector::take(const std::string& command, const std::string& path) {
  RecordedRequest request;
  request.path = path;
  request.headers["t"] = command;
  return take(request);
}

std::optional<Fault> FaultInjector::take(const RecordedRequest& request) {
  const std::string command = request.command();
  auto c = request.form.find("c");
  const std::string& text = c != request.form.end() ? c->second : request.body;
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->command.empty() && it->command != command) continue;
    if (!it->path.empty() && it->path != request.path) continue;
    if (!it->bodyContains.empty() && text.find(it->bodyContains) == std::string::npos) continue;
    Fault out = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return out;
  }
  return std::nullopt;
}

bool FaultInjector::sleepFor(int ms) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return interrupted_; });
}

void FaultInjector::interrupt() {
  {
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
