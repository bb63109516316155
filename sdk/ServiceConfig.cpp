/*
 * Turns two base addresses and a set of environment variables into the service's addresses and
 * OAuth identity. fromEnvironment picks the bases, forService derives a full set from them, and
 * each variable that is set then replaces its derived value. That order matters, because the
 * derived value serves as the fallback.
 */
#include "sdk/ServiceConfig.h"

#include <cstdlib>

#include "foundation/base/StringFormat.h"

namespace vx {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  // getenv gives null for an unset name, and building a std::string from null is undefined.
  return v ? std::string(v) : std::string();
}

std::string envOr(const char* name, const std::string& fallback) {
  std::string v = env(name);
  // A variable set to empty text counts as unset, so it cannot blank out a default.
  return v.empty() ? fallback : v;
}

std::string trimSlash(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

ServiceConfig ServiceConfig::forService(const std::string& plainBase,
                                        const std::string& httpsBase) {
  const std::string p = trimSlash(plainBase);
  const std::string s = trimSlash(httpsBase);
  ServiceConfig c;
  c.apiURL = p + "/clouddrive";
  c.apiHTTPSURL = s + "/clouddrive";
  c.openAPIBaseURL = p + "/api/";
  c.oauthBaseURL = p + "/oauth/";
  c.shareBaseURL = p + "/share/";
  c.streamBaseURL = p + "/stream/";
  c.apiRootURL = p + "/";
  c.pushURL = p + "/sub";
  c.webURL = p + "/";
  c.streamingURL = kDefaultStreamingURL;
  c.clientID = kDefaultOAuthClientID;
  c.clientSecret = kDefaultOAuthClientSecret;
  return c;
}

ServiceConfig ServiceConfig::fromEnvironment() {
  ServiceConfig c = forService(envOr("MOVARI_SERVICE_URL", kDefaultServiceURL),
                               envOr("MOVARI_SERVICE_HTTPS_URL", kDefaultServiceHTTPSURL));
  // Overrides are taken as written, with nothing trimmed or appended, so a replacement for an
  // address ending in "/" must carry that slash itself.
  c.apiURL = envOr("MOVARI_API_URL", c.apiURL);
  c.apiHTTPSURL = envOr("MOVARI_API_HTTPS_URL", c.apiHTTPSURL);
  c.openAPIBaseURL = envOr("MOVARI_OPENAPI_URL", c.openAPIBaseURL);
  c.oauthBaseURL = envOr("MOVARI_OAUTH_URL", c.oauthBaseURL);
  c.shareBaseURL = envOr("MOVARI_SHARE_URL", c.shareBaseURL);
  c.streamBaseURL = envOr("MOVARI_STREAM_URL", c.streamBaseURL);
  c.apiRootURL = envOr("MOVARI_API_ROOT_URL", c.apiRootURL);
  c.pushURL = envOr("MOVARI_PUSH_URL", c.pushURL);
  c.webURL = envOr("MOVARI_WEB_URL", c.webURL);
  c.streamingURL = envOr("MOVARI_STREAMING_URL", c.streamingURL);
  c.clientID = envOr("MOVARI_CLIENT_ID", c.clientID);
  c.clientSecret = envOr("MOVARI_CLIENT_SECRET", c.clientSecret);
  c.caFile = env("MOVARI_CA_FILE");
  return c;
}

std::string ServiceConfig::describe() const {
  return stringWithFormat(
      "api=%@ apiHttps=%@ openapi=%@ oauth=%@ share=%@ stream=%@ root=%@ push=%@ web=%@ "
      "streaming=%@ clientID=%@ clientSecret=%@ caFile=%@",
      apiURL, apiHTTPSURL, openAPIBaseURL, oauthBaseURL, shareBaseURL, streamBaseURL, apiRootURL,
      pushURL, webURL, streamingURL, clientID.empty() ? "(none)" : "(set)",
      clientSecret.empty() ? "(none)" : "(set)", caFile.empty() ? "(none)" : caFile);
}

}  // namespace vx
