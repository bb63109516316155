#include "localservice/RequestLog.h"

#include "localservice/TextUtil.h"

namespace movari::local {

std::string RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(toLower(name));
  return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::hasHeader(const std::string& name) const {
  return headers.count(toLower(name)) != 0;
}

size_t RequestLog::add(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  if (!recordContents_) {
    constexpr size_t kKept = 4096;
    RecordedRequest& r = requests_.back();
    if (r.body.size() > kKept) r.body.clear();
    for (auto& p : r.parts) {
      if (p.content.size() > kKept) p.content.clear();
    }
    for (auto it = r.form.begin(); it != r.form.end();) {
      it = it->second.size() > kKept ? r.form.erase(it) : std::next(it);
    }
  }
  return base_ + requests_.size() - 1;
}

void RequestLog::setStatus(size_t index, int status) {
  std::lock_guard lock(mutex_);
  if (index >= base_ && index - base_ < requests_.size()) requests_[index - base_].status = status;
}

void RequestLog::setRecordContents(bool record) {
  std::lock_guard lock(mutex_);
  recordContents_ = record;
}

void RequestLog::setParts(size_t index, std::vector<RecordedRequest::Part> parts) {
  std::lock_guard lock(mutex_);
  if (index >= base_ && index - base_ < requests_.size()) {
    requests_[index - base_].parts = std::move(parts);
  }
}

std::vector<RecordedRequest> RequestLog::all() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  base_ += requests_.size();
  requests_.clear();
}

}  // namespace movari::local
