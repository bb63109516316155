/*
 * Issues and renews token pairs for OAuth clients and gives a signed-in caller a one-time code. A
 * token request passes through field checks, then the client check, then the branch for its grant
 * type, and both branches end in the same reply shape. Accounts, tokens and options come from the
 * shared context, which the registered handlers hold by reference, so it must outlive the
 * endpoint.
 */
#include "localservice/OAuthCalls.h"

#include "localservice/Crypto.h"

namespace movari::local {

namespace {

nlohmann::json grantReply(const TokenPair& pair) {
  return {{"access_token", pair.accessToken},
          {"refresh_token", pair.refreshToken},
          {"expires_in", pair.expiresIn},
          {"token_type", "bearer"}};
}

bool clientAccepted(const ServiceOptions& options, const std::string& id,
                    const std::string& secret) {
  // With neither option configured, any non-empty id and secret pass. If just one is set, both are
  // still compared with the options.
  if (options.clientID.empty() && options.clientSecret.empty()) {
    return !id.empty() && !secret.empty();
  }
  // Both compared in full, so timing does not tell which one was wrong.
  const bool idOK = crypto::constantTimeEquals(id, options.clientID);
  // Computed before the results are combined, because a direct && between the two calls would skip
  // this one after a wrong id.
  const bool secretOK = crypto::constantTimeEquals(secret, options.clientSecret);
  return idOK && secretOK;
}

OpenAPIResult accessToken(ServiceContext& context, OpenAPICall& call) {
  const auto clientID = call.field("client_id");
  const auto clientSecret = call.field("client_secret");
  const auto grantType = call.field("grant_type");
  if (!clientID || !clientSecret || !grantType) {
    return OpenAPIResult::fail(kCodeMissingParam, "missing parameter", 400);
  }
  if (!clientAccepted(context.options, *clientID, *clientSecret)) {
    return OpenAPIResult::fail(kCodeInvalidClient, "invalid_client", 401);
  }
  if (*grantType == "password") {
    const auto username = call.field("username");
    const auto password = call.field("password");
    if (!username || !password) {
      return OpenAPIResult::fail(kCodeMissingParam, "missing parameter", 400);
    }
    const auto account = context.accounts.authenticate(*username, *password);
    if (!account) return OpenAPIResult::fail(kCodeInvalidGrant, "invalid_grant", 400);
    // The pair is tied to the client id as well as the account; a missing scope is passed on as an
    // empty string.
    const TokenPair pair =
        context.tokens.issue(account->id, *clientID, call.field("scope").value_or(std::string()));
    return OpenAPIResult::ok(grantReply(pair));
  }
  if (*grantType == "refresh_token") {
    const auto refreshToken = call.field("refresh_token");
    if (!refreshToken || refreshToken->empty()) {
      return OpenAPIResult::fail(kCodeMissingParam, "missing parameter", 400);
    }
    TokenPair pair;
    // The pair is an output argument, read only in the Valid case. Expiry has its own code, while
    // the remaining states share invalid_grant.
    switch (context.tokens.refresh(*refreshToken, *clientID, pair)) {
      case TokenState::Valid:
        return OpenAPIResult::ok(grantReply(pair));
      case TokenState::Expired:
        return OpenAPIResult::fail(kCodeExpiredRefreshToken, "expired refresh_token", 400);
      default:
        return OpenAPIResult::fail(kCodeInvalidGrant, "invalid_grant", 400);
    }
  }
  return OpenAPIResult::fail(kCodeUnsupportedGrantType, "unsupported_grant_type", 400);
}

}  // namespace

void registerOAuthCalls(OpenAPIEndpoint& api, ServiceContext& context) {
  api.add("/oauth/access_token", OpenAPIAccess::NoToken,
          [&context](OpenAPICall& call) { return accessToken(context, call); });
  // Token access makes the endpoint fill call.caller before the handler runs, which the
  // dereference relies on.
  api.add("/oauth/get_code_by_access_token", OpenAPIAccess::Token, [&context](OpenAPICall& call) {
    return OpenAPIResult::ok({{"code", context.tokens.issueCode(call.caller->id)}});
  });
}

}  // namespace movari::local
