/*
 * Keeps the latest requests in memory in a form fit for recording: secrets replaced by keyed
 * markers, long values cut. A request passes through add(), which has recordable() build the
 * reduced copy and then appends it, dropping the oldest entries over capacity. The index add()
 * returns counts all requests ever appended, and base_ is the index of the oldest one still kept,
 * so later updates by index find the right entry or none. The list and settings are shared under
 * one mutex.
 */
#include "localservice/RequestLog.h"

#include <httplib.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "localservice/Crypto.h"
#include "localservice/TextUtil.h"

namespace movari::local {

std::string RecordedRequest::header(const std::string& name) const {
  // The name is lowered before the lookup, so header keys have to be stored in lower case.
  auto it = headers.find(toLower(name));
  return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::hasHeader(const std::string& name) const {
  return headers.count(toLower(name)) != 0;
}

namespace {

constexpr size_t kDroppedContentBytes = 4096;

// Replaces the string values of secret keys, at any depth; true when any
// was replaced.
template <typename Redact>
bool redactJSON(nlohmann::json& j, const Redact& redact) {
  bool changed = false;
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (RequestLog::isSecretName(it.key()) && it->is_string()) {
        const std::string value = it->get<std::string>();
        const std::string marker = redact(value);
        // An empty secret is its own marker and does not count as a change.
        if (marker != value) {
          *it = marker;
          changed = true;
        }
      } else {
        // The recursive call stands before the || so that it still runs once something has
        // changed; the other way round, later secrets would be skipped.
        changed = redactJSON(*it, redact) || changed;
      }
    }
  } else if (j.is_array()) {
    for (auto& item : j) changed = redactJSON(item, redact) || changed;
  }
  return changed;
}

// A value as it may be recorded: the marker when `name` names a secret; a
// JSON text with its secret keys redacted; else unchanged.
template <typename Redact>
std::string redactValue(const std::string& name, const std::string& value, const Redact& redact) {
  if (RequestLog::isSecretName(name)) return redact(value);
  const auto first = value.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || (value[first] != '{' && value[first] != '[')) return value;
  auto j = nlohmann::json::parse(value, nullptr, false);
  // The text is rewritten only when a secret was replaced; otherwise the sender's own spacing and
  // key order are recorded.
  if (j.is_discarded() || !redactJSON(j, redact)) return value;
  return j.dump();
}

// A URL-encoded form body with the values of secret fields redacted, field
// order and names kept.
template <typename Redact>
std::string redactFormBody(const std::string& body, const Redact& redact) {
  std::string out;
  bool changed = false;
  size_t at = 0;
  // The bound includes the end of the body, so "a=1&" yields a last empty pair and keeps its
  // trailing '&'.
  while (at <= body.size()) {
    size_t end = body.find('&', at);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(at, end - at);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos) {
      const std::string name = httplib::detail::decode_url(pair.substr(0, eq), true);
      const std::string value = httplib::detail::decode_url(pair.substr(eq + 1), true);
      const std::string recorded = redactValue(name, value, redact);
      if (recorded != value) {
        // The marker holds brackets and a space, so it is encoded again to keep the body a valid
        // form; the name stays as it was sent.
        pair = pair.substr(0, eq + 1) + httplib::detail::encode_query_param(recorded);
        changed = true;
      }
    }
    if (!out.empty() || at > 0) out += '&';
    out += pair;
    at = end + 1;
  }
  return changed ? out : body;
}

// Cuts values to the per-value and per-request budgets.
class Budget {
 public:
  Budget(size_t perValue, size_t total, bool dropWhole)
      : perValue_(perValue), left_(total), dropWhole_(dropWhole) {}
  void fit(std::string& value) {
    size_t keep = std::min({value.size(), perValue_, left_});
    // With a per-value limit of 4096 and enough room left, a 5000-byte value keeps its first 4096
    // bytes, or none when dropWhole_ is set. A value within the limit can still be cut to what is
    // left of the total.
    if (dropWhole_ && value.size() > perValue_) keep = 0;
    if (keep < value.size()) {
      value.resize(keep);
      // resize() alone would keep the memory of the long value.
      value.shrink_to_fit();
      cut_ = true;
    }
    left_ -= keep;
  }
  bool cut() const { return cut_; }

 private:
  const size_t perValue_;
  size_t left_;
  const bool dropWhole_;
  bool cut_ = false;
};

}  // namespace

// The key is random for each log, so markers can be compared within one log but not between two.
RequestLog::RequestLog() : key_(crypto::randomBytes(32)) {}

bool RequestLog::isSecretName(const std::string& name) {
  const std::string n = toLower(name);
  for (const char* word : {"password", "passwd", "secret", "token"}) {
    // Matches anywhere in the name, so "access_token" counts; the short names below must match in
    // full.
    if (n.find(word) != std::string::npos) return true;
  }
  return n == "pwd" || n == "authorization" || n == "proxy-authorization" || n == "cookie";
}

std::string RequestLog::redacted(const std::string& secret) const {
  if (secret.empty()) return secret;
  // Equal secrets give equal markers, which shows that two requests carried the same one without
  // showing what it was.
  return "[redacted " + crypto::hmacSha256Hex(key_, secret).substr(0, 16) + "]";
}

RecordedRequest RequestLog::recordable(const RecordedRequest& in, bool recordContents) const {
  const auto redact = [this](const std::string& v) { return redacted(v); };
  RecordedRequest r;
  r.scheme = in.scheme;
  r.method = in.method;
  r.path = in.path;
  r.status = in.status;
  // Secrets are replaced first, so that a cut never leaves part of one.
  const size_t perValue = recordContents ? kMaxValueBytes : kDroppedContentBytes;
  Budget budget(perValue, kMaxRequestBytes, false);
  // Form fields, parts and the body draw on a budget of their own, so a large upload does not use
  // up the room for the path, headers and query.
  Budget contents(perValue, kMaxRequestBytes, !recordContents);
  budget.fit(r.path);
  for (const auto& [name, value] : in.headers) {
    std::string v = isSecretName(name) ? redact(value) : value;
    budget.fit(v);
    r.headers.emplace(name, std::move(v));
  }
  for (const auto& [name, value] : in.query) {
    std::string v = redactValue(name, value, redact);
    budget.fit(v);
    r.query.emplace(name, std::move(v));
  }
  for (const auto& [name, value] : in.form) {
    std::string v = redactValue(name, value, redact);
    contents.fit(v);
    r.form.emplace(name, std::move(v));
  }
  for (const auto& part : in.parts) {
    RecordedRequest::Part p{part.name, part.fileName, part.contentType, {}};
    if (isSecretName(part.name)) {
      p.content = redact(part.content);
    } else if (part.fileName.empty()) {
      p.content = redactValue(part.name, part.content, redact);
    } else {
      // One byte over the limit is enough for fit() to see that the file was too long, without
      // copying all of it.
      p.content = part.content.substr(0, perValue + 1);  // a file's bytes: no secret names
    }
    contents.fit(p.content);
    r.parts.push_back(std::move(p));
  }
  if (!in.body.empty()) {
    // A prefix test, so a charset parameter after the type does not matter.
    const bool form =
        toLower(in.header("content-type")).rfind("application/x-www-form-urlencoded", 0) == 0;
    r.body = form ? redactFormBody(in.body, redact) : redactValue("", in.body, redact);
    contents.fit(r.body);
  }
  r.truncated = in.truncated || budget.cut() || contents.cut();
  return r;
}

size_t RequestLog::add(const RecordedRequest& request) {
  bool recordContents = true;
  {
    std::lock_guard lock(mutex_);
    if (!enabled_) return kNotRecorded;
    recordContents = recordContents_;
  }
  // Done between the two locks, so that parsing and hashing a large request does not hold up other
  // threads.
  RecordedRequest r = recordable(request, recordContents);
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(r));
  while (requests_.size() > capacity_) {
    requests_.pop_front();
    ++base_;
  }
  // With capacity 2, the third request pushes out the first: base_ becomes 1 and the result is 1 +
  // 2 - 1 = 2.
  return base_ + requests_.size() - 1;
}

void RequestLog::setStatus(size_t index, int status) {
  std::lock_guard lock(mutex_);
  // An index below base_ belongs to a dropped request and is ignored; testing that first also
  // keeps the unsigned subtraction from wrapping.
  if (index >= base_ && index - base_ < requests_.size()) requests_[index - base_].status = status;
}

void RequestLog::setEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
}

bool RequestLog::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void RequestLog::setCapacity(size_t capacity) {
  std::lock_guard lock(mutex_);
  // At least one entry stays, so the index add() returns names a request that is still there.
  capacity_ = std::max<size_t>(1, capacity);
  while (requests_.size() > capacity_) {
    requests_.pop_front();
    ++base_;
  }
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
  return {requests_.begin(), requests_.end()};
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  // Moving base_ past the cleared entries keeps a late setStatus() or setParts() for one of them
  // from changing a newer request.
  base_ += requests_.size();
  requests_.clear();
}

}  // namespace movari::local
