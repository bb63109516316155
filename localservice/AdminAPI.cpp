/*
 * Turns HTTP requests under /admin/ into calls on the local service, so that a program or a test
 * can steer it from outside. The handler checks the admin token first, then reads the body as a
 * JSON object and compares path and method with one branch after another until one returns. Simple
 * body fields go through a lenient reader with fallbacks, while fault input and recorded-request
 * output have converters of their own. Nothing is stored here: the effects land in the service,
 * which must outlive the object that refers to it.
 */
#include "localservice/AdminAPI.h"

#include <nlohmann/json.hpp>

#include "localservice/Crypto.h"

namespace movari::local {

namespace {

using nlohmann::json;

Reply error(int status, const std::string& message) {
  return Reply::json({{"error", message}}, status);
}

// Reads one field leniently: an absent key, a null and a value of the wrong type all give the
// fallback, so one bad field does not fail the request. With fallback 0, {"status": "503"} yields
// 0, because nlohmann::json does not convert a string to a number.
template <typename T>
T value(const json& j, const char* key, T fallback) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return fallback;
  try {
    return it->get<T>();
  } catch (const json::exception&) {
    return fallback;
  }
}

Fault faultFrom(const json& j) {
  Fault f;
  f.command = value<std::string>(j, "command", "");
  f.path = value<std::string>(j, "path", "");
  f.status = value<int>(j, "status", 0);
  if (auto it = j.find("headers"); it != j.end() && it->is_object()) {
    for (const auto& [name, v] : it->items()) {
      // A value that is not a string is kept as its JSON text, so 30 becomes "30".
      f.headers[name] = v.is_string() ? v.get<std::string>() : v.dump();
    }
  }
  f.delayMs = value<int>(j, "delayMs", 0);
  // Assigned only when the field holds a string; otherwise the default from Fault stays in place.
  if (auto it = j.find("body"); it != j.end() && it->is_string()) f.body = it->get<std::string>();
  f.garbledBody = value<bool>(j, "garbledBody", false);
  f.shortBody = value<bool>(j, "shortBody", false);
  f.dropConnection = value<bool>(j, "dropConnection", false);
  f.handleFirst = value<bool>(j, "handleFirst", false);
  f.times = value<int>(j, "times", -1);
  f.skip = value<int>(j, "skip", 0);
  f.every = value<int>(j, "every", 0);
  if (auto it = j.find("query"); it != j.end() && it->is_object()) {
    for (const auto& [name, v] : it->items()) {
      f.query[name] = v.is_string() ? v.get<std::string>() : v.dump();
    }
  }
  return f;
}

// Part contents can be arbitrary bytes, and nlohmann::json throws when it serializes a string that
// is not valid UTF-8, so a part is described by its length instead.
json requestJSON(const RecordedRequest& r) {
  json parts = json::array();
  for (const auto& p : r.parts) {
    parts.push_back({{"name", p.name},
                     {"fileName", p.fileName},
                     {"contentType", p.contentType},
                     {"size", p.content.size()}});
  }
  return {{"scheme", r.scheme}, {"method", r.method}, {"path", r.path}, {"headers", r.headers},
          {"query", r.query},   {"form", r.form},     {"parts", parts}, {"status", r.status}};
}

}  // namespace

Reply AdminAPI::handle(const RecordedRequest& request) const {
  std::string presented = request.header("x-admin-token");
  const std::string auth = request.header("authorization");
  // The dedicated header wins, and Authorization counts only when that one is empty. "Bearer " has
  // seven characters, so "Bearer abc" leaves "abc"; the prefix must match in case.
  if (presented.empty() && auth.rfind("Bearer ", 0) == 0) presented = auth.substr(7);
  // An empty token is refused before the comparison, so it cannot match even if the service's own
  // token were empty.
  if (presented.empty() || !crypto::constantTimeEquals(presented, service_.adminToken())) {
    return error(401, "admin token required");
  }
  // With exceptions switched off, malformed text gives a discarded value. That is not an object,
  // so it becomes {} below and the branches work with their fallbacks.
  const json body = json::parse(request.body, nullptr, false);
  const json in = body.is_object() ? body : json::object();
  const std::string& path = request.path;
  const std::string& method = request.method;

  if (path == "/admin/faults" && method == "POST") {
    service_.addFault(faultFrom(in));
    return Reply::json({{"ok", true}});
  }
  if (path == "/admin/faults" && method == "DELETE") {
    service_.clearFaults();
    return Reply::json({{"ok", true}});
  }
  if (path == "/admin/accounts" && method == "POST") {
    AccountOptions options;
    options.displayName = value<std::string>(in, "displayName", "");
    options.maxQuota = value<int64_t>(in, "maxQuota", options.maxQuota);
    options.currentQuota = value<int64_t>(in, "currentQuota", 0);
    const int64_t id = service_.addAccount(value<std::string>(in, "name", ""),
                                           value<std::string>(in, "password", ""), options);
    if (id == 0) return error(409, "name empty or taken");
    return Reply::json({{"id", id}});
  }
  if (path == "/admin/tokens" && method == "POST") {
    const int64_t account = value<int64_t>(in, "account", 0);
    const std::string action = value<std::string>(in, "action", "");
    // Stays at -1 when no action name matches. A count of 0 is a success with nothing to change,
    // which is why the test below is for less than 0.
    int changed = -1;
    if (action == "expireAccess") changed = service_.expireAccessTokens(account);
    if (action == "expireRefresh") changed = service_.expireRefreshTokens(account);
    if (action == "revoke") changed = service_.revokeTokens(account);
    if (changed < 0) return error(400, "unknown action");
    return Reply::json({{"changed", changed}});
  }
  if (path == "/admin/screens" && method == "POST") {
    // A receiving screen a cast can be sent to by its number.
    const std::string listenId = value<std::string>(in, "listenId", "");
    if (listenId.empty() || listenId.size() > 32 ||
        listenId.find_first_not_of("0123456789") != std::string::npos) {
      return error(400, "listenId must be a screen number");
    }
    service_.addCastScreen(listenId);
    return Reply::json({{"listenId", listenId}});
  }
  if (path == "/admin/time" && method == "POST") {
    service_.advanceTime(value<int64_t>(in, "advanceSeconds", 0));
    return Reply::json({{"nowMs", service_.nowMs()}});
  }
  if (path == "/admin/requests" && method == "GET") {
    json all = json::array();
    for (const auto& r : service_.requests()) all.push_back(requestJSON(r));
    return Reply::json(all);
  }
  if (path == "/admin/requests" && method == "DELETE") {
    service_.clearRequests();
    return Reply::json({{"ok", true}});
  }
  return error(404, "no such admin call");
}

}  // namespace movari::local
