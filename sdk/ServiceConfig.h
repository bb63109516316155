// Where the service lives and how the client identifies itself to it.
//
// Every address carries its own scheme, so a deployment can run every base
// over HTTPS. Values come from environment variables; anything unset falls
// back to the local Movari service on loopback (plain HTTP on port 8080, the
// HTTPS command endpoint on port 4430).
//
//   MOVARI_SERVICE_URL        base of every plain address below, e.g.
//                             "http://127.0.0.1:8080" (no trailing slash)
//   MOVARI_SERVICE_HTTPS_URL  base of the HTTPS command endpoint, e.g.
//                             "https://127.0.0.1:4430"
//   MOVARI_API_URL            legacy command endpoint      (default <service>/clouddrive)
//   MOVARI_API_HTTPS_URL      the same with HTTPS switched on (default <https>/clouddrive)
//   MOVARI_OPENAPI_URL        OpenAPI base                 (default <service>/api/)
//   MOVARI_OAUTH_URL          OAuth base                   (default <service>/oauth/)
//   MOVARI_SHARE_URL          screen-cast share base       (default <service>/share/)
//   MOVARI_STREAM_URL         photo stream base            (default <service>/stream/)
//   MOVARI_API_ROOT_URL       API root for thumbnails      (default <service>/)
//   MOVARI_PUSH_URL           long-poll push channel       (default <service>/sub)
//   MOVARI_WEB_URL            the service's web site       (default <service>/)
//   MOVARI_STREAMING_URL      live stream publishing base  (default rtsp://127.0.0.1:1935/live/)
//   MOVARI_CLIENT_ID          OAuth client identifier      (default the built-in identifier)
//   MOVARI_CLIENT_SECRET      OAuth client secret          (default the built-in secret)
//   MOVARI_CA_FILE            PEM file of extra certificate authorities trusted
//                             besides the system's (empty: system store only)
//
// Neither the client identifier nor the secret is ever logged; describe()
// only says whether each is set.
#pragma once

#include <string>

namespace vx {

struct ServiceConfig {
  std::string apiURL;          // kMovariAPIBaseURL: legacy command endpoint
  std::string apiHTTPSURL;     // kMovariAPIBaseURLS: the same behind the HTTPS switch
  std::string openAPIBaseURL;  // "/api/" base of the OpenAPI calls
  std::string oauthBaseURL;    // "/oauth/" base of the token calls
  std::string shareBaseURL;    // "/share/" base of the screen-cast invitations
  std::string streamBaseURL;   // "/stream/" base of the photo downloads
  std::string apiRootURL;      // "/" root of thumbnail addresses
  std::string pushURL;         // kMovariPushAPIBaseURL: long-poll channel
  std::string webURL;          // kMovariAPIHostURL: the service's web site
  std::string streamingURL;    // live stream publishing base
  std::string clientID;        // OAuth client identifier
  std::string clientSecret;    // OAuth client secret (never logged)
  std::string caFile;          // extra trusted certificate authorities (PEM), or empty

  // Every address derived from one plain base ("http://host:port") and one
  // HTTPS base for the command endpoint; identity from the built-in defaults.
  static ServiceConfig forService(const std::string& plainBase, const std::string& httpsBase);

  // The configuration the environment describes (see the header comment).
  static ServiceConfig fromEnvironment();

  // One line naming every address and whether the identity and a CA file are
  // set, never the identity values themselves.
  std::string describe() const;
};

// The built-in OAuth identity of the application, used when the environment
// names none.
inline constexpr const char* kDefaultOAuthClientID = "k7rm2pq9xw3bt5hv8ncj";
inline constexpr const char* kDefaultOAuthClientSecret = "p3ke8wz0rdn6qy2hu5tmc9fa1xg7vbs4";

inline constexpr const char* kDefaultServiceURL = "http://127.0.0.1:8080";
inline constexpr const char* kDefaultServiceHTTPSURL = "https://127.0.0.1:4430";
inline constexpr const char* kDefaultStreamingURL = "rtsp://127.0.0.1:1935/live/";

}  // namespace vx
