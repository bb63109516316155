// The account of a request's access token, for the routes that answer raw
// bytes and so do not go through the OpenAPI endpoint's own check.
#pragma once

#include <optional>
#include <string>

#include "localservice/LocalService.h"
#include "localservice/ServiceContext.h"

namespace movari::local {

// The token comes from form field or query `access_token`.
inline std::optional<Account> tokenAccount(const ServiceContext& context,
                                           const RecordedRequest& request) {
  std::string token;
  if (auto it = request.form.find("access_token"); it != request.form.end()) {
    token = it->second;
  } else if (auto q = request.query.find("access_token"); q != request.query.end()) {
    token = q->second;
  }
  const TokenCheck check = context.tokens.check(token, TokenKind::Access);
  if (check.state != TokenState::Valid) return std::nullopt;
  return context.accounts.byID(check.accountID);
}

// A form field, else a query field.
inline std::optional<std::string> requestField(const RecordedRequest& request,
                                               const std::string& name) {
  if (auto it = request.form.find(name); it != request.form.end()) return it->second;
  if (auto it = request.query.find(name); it != request.query.end()) return it->second;
  return std::nullopt;
}

}  // namespace movari::local
