/*
 * Dispatches a request by its exact path to a registered handler and turns the result into a JSON
 * reply. For calls registered with Token access it first resolves the access token to an account,
 * and failures there never reach the handler.
 */
#include "localservice/OpenAPIEndpoint.h"

namespace movari::local {

// The form wins when a name occurs in both form and query.
std::optional<std::string> OpenAPICall::field(const std::string& name) const {
  if (auto it = request.form.find(name); it != request.form.end()) return it->second;
  if (auto it = request.query.find(name); it != request.query.end()) return it->second;
  return std::nullopt;
}

Reply OpenAPIResult::toReply() const {
  if (error != kCodeOK) {
    return Reply::json({{"error", error}, {"message", message}}, status);
  }
  // A body that is not an object is dropped, since a string key cannot be set on an array or
  // number.
  nlohmann::json out = body.is_object() ? body : nlohmann::json::object();
  out["error"] = 0;
  return Reply::json(out, status);
}

void OpenAPIEndpoint::add(const std::string& path, OpenAPIAccess access, Handler handler) {
  // Adding the same path again replaces the earlier handler.
  calls_[path] = Call{access, std::move(handler)};
}

Reply OpenAPIEndpoint::handle(const RecordedRequest& request) const {
  auto it = calls_.find(request.path);
  if (it == calls_.end()) {
    return OpenAPIResult::fail(kCodeAPINotFound, "no such call", 404).toReply();
  }
  OpenAPICall call{request, std::nullopt};
  if (it->second.access == OpenAPIAccess::Token) {
    // An absent token goes to the check as an empty string, and the returned state picks the
    // reply.
    const std::string token = call.field("access_token").value_or(std::string());
    const TokenCheck check = context_.tokens.check(token, TokenKind::Access);
    switch (check.state) {
      case TokenState::Valid:
        // A valid token may name an account that cannot be found; refusing it here guarantees
        // handlers a set caller.
        call.caller = context_.accounts.byID(check.accountID);
        if (!call.caller) {
          return OpenAPIResult::fail(kCodeInvalidAccessToken, "invalid_token", 401).toReply();
        }
        break;
      case TokenState::Missing:
        return OpenAPIResult::fail(kCodeMissingAccessToken, "missing access_token", 401).toReply();
      case TokenState::Expired:
        return OpenAPIResult::fail(kCodeExpiredAccessToken, "expired_token", 401).toReply();
      case TokenState::Invalid:
      case TokenState::Revoked:
        return OpenAPIResult::fail(kCodeInvalidAccessToken, "invalid_token", 401).toReply();
    }
  }
  return it->second.handler(call).toReply();
}

}  // namespace movari::local
