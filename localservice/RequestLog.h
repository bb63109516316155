// The most recent requests the service received, in arrival order, for tests
// to check what the client sent. Thread-safe.
//
// Bounded: it keeps the last `capacity` requests (older ones are forgotten),
// every recorded value (header, query or form value, part content, body) is
// cut to a few KB and a request's recorded values together to a few tens of
// KB; a request whose record was cut has `truncated` set. Off, it records
// nothing at all.
//
// Secrets are never recorded: the values of headers, query and form fields,
// multipart parts and JSON keys whose names speak of a password, a secret or
// a token (accessToken, access_token, refresh_token, client_secret, password,
// Authorization, ...) are replaced by redacted(value): a marker that names no
// secret but is the same for the same value within this log, so a test can
// still check which token was sent.
#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "localservice/LocalService.h"

namespace movari::local {

class RequestLog {
 public:
  static constexpr size_t kNotRecorded = std::numeric_limits<size_t>::max();
  static constexpr size_t kDefaultCapacity = 1000;
  static constexpr size_t kMaxValueBytes = 8 * 1024;
  static constexpr size_t kMaxRequestBytes = 32 * 1024;

  RequestLog();

  void setEnabled(bool enabled);
  bool enabled() const;
  // At least 1.
  void setCapacity(size_t capacity);
  // False: contents (body, parts, form values) over 4 KB are dropped whole
  // instead of cut.
  void setRecordContents(bool record);

  // Records the request (redacted and cut) and returns its index for
  // setStatus() and setParts(); kNotRecorded when the log is off.
  size_t add(const RecordedRequest& request);
  void setStatus(size_t index, int status);
  // The parts of a request whose body was read after it was logged.
  void setParts(size_t index, std::vector<RecordedRequest::Part> parts);
  std::vector<RecordedRequest> all() const;
  void clear();

  // What a secret value is recorded as ("" stays "").
  std::string redacted(const std::string& secret) const;
  // True for names of headers and fields whose values are secrets.
  static bool isSecretName(const std::string& name);

 private:
  RecordedRequest recordable(const RecordedRequest& request, bool recordContents) const;

  mutable std::mutex mutex_;
  std::deque<RecordedRequest> requests_;
  size_t base_ = 0;  // index of requests_.front()
  bool enabled_ = true;
  size_t capacity_ = kDefaultCapacity;
  bool recordContents_ = true;
  const std::string key_;  // for redaction markers; never leaves the process
};

}  // namespace movari::local
