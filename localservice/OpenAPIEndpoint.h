// The OpenAPI request style: form POST to a base ("/api/", "/oauth/", ...)
// plus scope and path; calls that need a signed-in caller carry the access
// token in form field `access_token`. The reply is a JSON object whose
// "error" is 0 on success; a failure is {"error": code, "message": text}.
//
// Codes and HTTP statuses this endpoint produces itself:
//   20007 (401) no access token; 20008 (401) unknown or revoked token;
//   20009 (401) expired token; 10002 (404) no such call.
// Failures of the calls keep status 200 unless a call says otherwise.
// Thread-safe once the calls are registered (before serving).
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "localservice/AccountStore.h"
#include "localservice/LocalService.h"
#include "localservice/Reply.h"
#include "localservice/ServiceContext.h"

namespace movari::local {

// Service codes of the OpenAPI replies.
enum OpenAPICode : int {
  kCodeOK = 0,
  kCodeUnknownError = 10000,
  kCodeSystemError = 10001,
  kCodeAPINotFound = 10002,
  kCodeNoPrivilege = 20004,
  kCodeMissingAccessToken = 20007,
  kCodeInvalidAccessToken = 20008,
  kCodeExpiredAccessToken = 20009,
  kCodeUnsupportedGrantType = 20010,
  kCodeInvalidClient = 20011,
  kCodeMissingParam = 20012,
  kCodeInvalidParam = 20013,
  kCodeInvalidGrant = 20014,
  kCodeExpiredRefreshToken = 20018,
  kCodeSourceNotFound = 20111,
};

struct OpenAPICall {
  const RecordedRequest& request;
  std::optional<Account> caller;  // set for calls that need the token

  // A form field (URL query fields count too); nothing when absent.
  std::optional<std::string> field(const std::string& name) const;
};

struct OpenAPIResult {
  int error = kCodeOK;
  int status = 200;
  nlohmann::json body = nlohmann::json::object();  // members of a success reply
  std::string message;                             // text of a failure

  static OpenAPIResult ok(nlohmann::json body = nlohmann::json::object()) {
    OpenAPIResult r;
    r.body = std::move(body);
    return r;
  }
  static OpenAPIResult fail(int code, std::string message, int status = 200) {
    OpenAPIResult r;
    r.error = code;
    r.status = status;
    r.message = std::move(message);
    return r;
  }
  Reply toReply() const;
};

enum class OpenAPIAccess { Token, NoToken };

class OpenAPIEndpoint {
 public:
  using Handler = std::function<OpenAPIResult(OpenAPICall&)>;

  explicit OpenAPIEndpoint(ServiceContext& context) : context_(context) {}

  // `path` is the full URL path, e.g. "/api/user/info" or "/oauth/access_token".
  void add(const std::string& path, OpenAPIAccess access, Handler handler);
  Reply handle(const RecordedRequest& request) const;

 private:
  struct Call {
    OpenAPIAccess access;
    Handler handler;
  };
  ServiceContext& context_;
  std::map<std::string, Call> calls_;
};

}  // namespace movari::local
