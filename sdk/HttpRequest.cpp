/*
 * Stores the pieces of an HTTP request and encodes them as a body on demand. encodeBodySegments()
 * chooses URL encoding or multipart by whether a file part exists, and leaves the request
 * unchanged. Its segments can point into the stored file parts, so the request must stay alive,
 * with its parts untouched, until the body has been read. The cancellation flags are atomic and
 * the hook has its own mutex; the other members have no locking.
 */
#include "sdk/HttpRequest.h"

#include <cctype>
#include <iterator>
#include <random>

namespace vx {

namespace {

// The size test comes first so that both indexes stay in range. The casts matter because
// std::tolower is undefined for negative char values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// application/x-www-form-urlencoded: unreserved characters stay, a blank and
// everything else become %XX of each UTF-8 byte.
void appendFormEncoded(std::string& out, std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      // High nibble first: a blank, 0x20, gives kHex[2] and kHex[0], so %20. An unsigned c keeps
      // the index from 0 to 15 for bytes above 0x7F too.
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

// Gives 22 fixed and 24 random characters, 46 in all, within MIME's limit of 70. The generator is
// per thread, so no lock is needed.
std::string makeBoundary() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* kAlnum = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string b = "----MovariFormBoundary";
  for (int i = 0; i < 24; ++i) b.push_back(kAlnum[rng() % 36]);
  return b;
}

// Quotes and line breaks cannot stand inside a quoted header parameter.
std::string quotedParameter(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

HttpRequest::HttpRequest(std::string url) : url_(std::move(url)) {}

void HttpRequest::setHeader(std::string_view name, std::string value) {
  for (auto& h : headers_) {
    if (equalsIgnoringCase(h.first, name)) {
      h = {std::string(name), std::move(value)};
      return;
    }
  }
  headers_.emplace_back(std::string(name), std::move(value));
}

void HttpRequest::removeHeader(std::string_view name) {
  std::erase_if(headers_, [&](const auto& h) { return equalsIgnoringCase(h.first, name); });
}

const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& h : headers_) {
    if (equalsIgnoringCase(h.first, name)) return &h.second;
  }
  return nullptr;
}

void HttpRequest::setPostValue(std::string_view name, std::string value) {
  // Field names match by exact case, unlike headers. With a=1 and b=2 stored, setting a to 3
  // leaves b=2, a=3.
  std::erase_if(fields_, [&](const auto& f) { return f.first == name; });
  fields_.emplace_back(std::string(name), std::move(value));
}

void HttpRequest::setPostValue(std::string_view name, int64_t value) {
  setPostValue(name, std::to_string(value));
}

void HttpRequest::setPostValue(std::string_view name, bool value) {
  setPostValue(name, std::string(value ? "1" : "0"));
}

const std::string* HttpRequest::postValue(std::string_view name) const {
  for (const auto& f : fields_) {
    if (f.first == name) return &f.second;
  }
  return nullptr;
}

void HttpRequest::addData(std::string name, std::string data, std::string fileName,
                          std::string contentType) {
  files_.push_back(
      {std::move(name), std::move(fileName), std::move(contentType), std::move(data), {}, true});
}

void HttpRequest::addDataWithoutFileName(std::string name, std::string data,
                                         std::string contentType) {
  files_.push_back({std::move(name), {}, std::move(contentType), std::move(data), {}, false});
}

void HttpRequest::addFile(std::string name, std::string sourcePath, std::string fileName,
                          std::string contentType) {
  files_.push_back({std::move(name),
                    std::move(fileName),
                    std::move(contentType),
                    {},
                    std::move(sourcePath),
                    true});
}

std::vector<HttpBodySegment> HttpRequest::encodeBodySegments(std::string& contentType) const {
  std::vector<HttpBodySegment> segments;
  std::string body;
  if (files_.empty()) {
    contentType = "application/x-www-form-urlencoded; charset=utf-8";
    for (const auto& [name, value] : fields_) {
      // Each pair writes at least its "=", so body is empty only before the first pair, even when
      // that pair's name and value are empty.
      if (!body.empty()) body.push_back('&');
      appendFormEncoded(body, name);
      body.push_back('=');
      appendFormEncoded(body, value);
    }
    segments.push_back({std::move(body), {}, {}});
    return segments;
  }
  const std::string boundary = makeBoundary();
  contentType = "multipart/form-data; charset=utf-8; boundary=" + boundary;
  for (const auto& [name, value] : fields_) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + quotedParameter(name) + "\"\r\n\r\n";
    body += value;
    body += "\r\n";
  }
  for (const auto& part : files_) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + quotedParameter(part.name) + "\"";
    if (part.hasFileName) body += "; filename=\"" + quotedParameter(part.fileName) + "\"";
    body += "\r\n";
    body += "Content-Type: " + part.contentType + "\r\n\r\n";
    // File contents are never copied into the body: a chunk of megabytes
    // would otherwise stand in memory twice while it is sent.
    segments.push_back({std::move(body), {}, {}});
    // A moved-from string has unspecified contents, so it is cleared before the next text is
    // built.
    body.clear();
    if (part.sourcePath.empty()) {
      segments.push_back({{}, {}, part.data});
    } else {
      segments.push_back({{}, part.sourcePath, {}});
    }
    // This line break ends the part's content and opens the next text segment, ahead of the next
    // boundary. Two file parts thus give five segments: text, content, text, content, closing
    // text.
    body += "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  segments.push_back({std::move(body), {}, {}});
  return segments;
}

void HttpRequest::cancel() {
  // The flag is set before the hook runs, so a thread woken by the hook already sees the
  // cancellation.
  cancelled_.store(true);
  std::function<void()> hook;
  {
    std::lock_guard lock(hookMutex_);
    // The hook is copied and called without hookMutex_ held. HttpTransferThread's hook takes its
    // state mutex, and its destructor calls setCancelHook() while holding that mutex; calling the
    // hook under the lock could deadlock the two.
    hook = cancelHook_;
  }
  if (hook) hook();
}

void HttpRequest::clearDelegatesAndCancel() {
  // Set before cancelled_, so a thread that sees the request cancelled this way also sees its
  // delegates withdrawn.
  delegatesCleared_.store(true);
  cancel();
}

void HttpRequest::setCancelHook(std::function<void()> hook) {
  std::lock_guard lock(hookMutex_);
  cancelHook_ = std::move(hook);
}

}  // namespace vx
