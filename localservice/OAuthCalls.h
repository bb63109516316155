// The OAuth calls under "/oauth/":
//   access_token              grant_type "password" (client_id, client_secret, site,
//                             username, password, optional scope) or "refresh_token"
//                             (client_id, client_secret, refresh_token); the reply
//                             carries access_token, refresh_token and expires_in
//                             (seconds). A refresh rotates the pair.
//   get_code_by_access_token  access_token; the reply carries a one-time "code".
// Failures: 20012 a field missing (400), 20011 unknown client or wrong secret
// (401), 20010 another grant type (400), 20014 wrong name or password, or an
// unknown, revoked or foreign refresh token (400), 20018 expired refresh
// token (400); token failures of get_code_by_access_token as OpenAPIEndpoint.
#pragma once

#include "localservice/OpenAPIEndpoint.h"
#include "localservice/ServiceContext.h"

namespace movari::local {

void registerOAuthCalls(OpenAPIEndpoint& api, ServiceContext& context);

}  // namespace movari::local
