// OAuth sign-in, token refresh and the one-time web sign-in code.
#include "foundation/base/Log.h"
#include "foundation/records/RecordJson.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/RecordFields.h"

namespace vx {

namespace {

// Gets, renews and stores the OAuth token pair. A password or a refresh token is posted to the
// same token path, sendOpenAPISync judges the reply, and storeGrant runs only once readTokenPair
// has found both tokens, so a failed grant leaves the held pair alone. Both tokens and their
// expiry are shared state, written together under mutex_. The client ID and secret are read while
// a grant request is being built, so setupClientID has to run before the first sign-in or refresh.
// getAuthCode spends the held access token on a web code instead.
constexpr const char* kTokenPath = "access_token";
constexpr const char* kWebCodePath = "get_code_by_access_token";

// True when an accepted grant reply carries both tokens, neither empty; they
// are then in `access` and `refresh`. A reply without them is no grant:
// storing it would drop the tokens we hold.
bool readTokenPair(const nlohmann::json& reply, std::string& access, std::string& refresh) {
  // Callers must pass empty strings: a field that readText does not fill is recognised only by its
  // string still being empty.
  fields::readText(reply, "access_token", access);
  fields::readText(reply, "refresh_token", refresh);
  return !access.empty() && !refresh.empty();
}

}  // namespace

void MovariAPIClient::setupClientID(const std::string& clientID, const std::string& clientSecret) {
  MovariAPIClient& c = sharedClient();
  c.setClientID(clientID);
  c.setClientSecret(clientSecret);
}

void MovariAPIClient::setDeviceHeaders(HttpRequest& request, const DeviceInfo& device) const {
  // A computer name can hold spaces or non-ASCII letters, which HTTP headers do not carry
  // reliably, so the values are percent-encoded first.
  request.setHeader("cn", percentEncodeFileName(device.computerName));
  request.setHeader("disksn", percentEncodeFileName(device.diskSerialNumber));
  request.setHeader("sysv", percentEncodeFileName(device.systemVersion));
  request.setHeader("sysm", percentEncodeFileName(device.systemModel));
}

// Call this only after readTokenPair has accepted the reply, because both token members are
// overwritten without a further check.
void MovariAPIClient::storeGrant(const nlohmann::json& reply) {
  std::optional<std::string> access;
  std::optional<std::string> refresh;
  fields::readText(reply, "access_token", access);
  fields::readText(reply, "refresh_token", refresh);
  // If the reply gives no lifetime, the 0 stays and the expiry equals the time of this call; 3600
  // puts it one hour ahead.
  int64_t expiresIn = 0;
  fields::readInt64(reply, "expires_in", expiresIn);
  const TimePoint expiry = clock_.wallNow() + std::chrono::seconds(expiresIn);
  // Parsing and the clock reading are done before the lock, which then covers just the three
  // assignments. Holding it across all of them keeps a new token from being seen with the old
  // expiry by code that takes the same mutex.
  std::lock_guard lock(mutex_);
  accessToken_ = std::move(access);
  refreshToken_ = std::move(refresh);
  expirationDate_ = expiry;
}

// Common body of both loginWithName overloads. A null device means no device headers and also no
// token notification, so callers of the short overload must pick up the new tokens themselves.
QVResult MovariAPIClient::passwordGrant(const std::string& name, const std::string& password,
                                        const std::string& site,
                                        const std::optional<std::string>& scope,
                                        const DeviceInfo* device) {
  auto request = makeOpenAPIOAuth2Request(config_.oauthBaseURL, "", kTokenPath);
  if (device) setDeviceHeaders(*request, *device);
  request->setPostValue("client_id", clientID());
  request->setPostValue("client_secret", clientSecret());
  request->setPostValue("site", site);
  request->setPostValue("grant_type", "password");
  request->setPostValue("username", name);
  request->setPostValue("password", password);
  // nullopt leaves the field out altogether, while an empty string is still sent as an empty
  // scope.
  if (scope) request->setPostValue("scope", *scope);
  nlohmann::json reply;
  QVResult code = sendOpenAPISync(request, reply);
  if (code != kQVSuccess) {
    VXLogError("password grant failed: %d", code);
    return code;
  }
  std::string access;
  std::string refresh;
  if (!readTokenPair(reply, access, refresh)) {
    // Treated as the refresh treats it: the held tokens stay.
    VXLogError("password grant reply lacks a token");
    // The server accepted the call, yet it is reported as a failure, so kQVSuccess from here means
    // that a complete pair was stored.
    return kQVNetworkFailure;
  }
  storeGrant(reply);
  VXLogInfo("password grant accepted");
  // Comes after storeGrant, which has released mutex_ by then, so a listener that asks this client
  // for its tokens finds the new pair and does not meet a held lock.
  if (device) notifyTokenUpdated(access, refresh);
  return kQVSuccess;
}

QVResult MovariAPIClient::loginWithName(const std::string& name, const std::string& password,
                                        const std::string& site,
                                        const std::optional<std::string>& scope) {
  return passwordGrant(name, password, site, scope, nullptr);
}

QVResult MovariAPIClient::loginWithName(const std::string& name, const std::string& password,
                                        const std::string& site,
                                        const std::optional<std::string>& scope,
                                        const std::string& computerName,
                                        const std::string& diskSerialNumber,
                                        const std::string& systemVersion,
                                        const std::string& systemModel) {
  // The four strings are matched by position, so a swap would still compile and send values under
  // the wrong headers. The local object may be passed by address because passwordGrant finishes
  // before returning.
  DeviceInfo device{computerName, diskSerialNumber, systemVersion, systemModel};
  return passwordGrant(name, password, site, scope, &device);
}

// nullopt clears the held token. expirationDate_ is not touched here; in refreshWithUserID it is
// storeGrant that renews it, once the refresh is accepted.
void MovariAPIClient::saveUserID(int64_t id, const std::optional<std::string>& access,
                                 const std::optional<std::string>& refresh) {
  std::lock_guard lock(mutex_);
  userID_ = id;
  accessToken_ = access;
  refreshToken_ = refresh;
  VXLogDebug("Debug:saveUserID userID:%lld", id);
}

QVResult MovariAPIClient::refreshWithUserID(int64_t id, const std::optional<std::string>& access,
                                            const std::optional<std::string>& refresh) {
  // Has to precede the refresh, since refreshGrant takes the refresh token from the member and not
  // from an argument. If the refresh fails, the ID and tokens saved here remain.
  saveUserID(id, access, refresh);
  return refreshAccessToken();
}

QVResult MovariAPIClient::refreshWithUserID(int64_t id, const std::optional<std::string>& access,
                                            const std::optional<std::string>& refresh,
                                            const std::string& computerName,
                                            const std::string& diskSerialNumber,
                                            const std::string& systemVersion,
                                            const std::string& systemModel) {
  saveUserID(id, access, refresh);
  return refreshAccessTokenWithcomputerName(computerName, diskSerialNumber, systemVersion,
                                            systemModel);
}

QVResult MovariAPIClient::refreshGrant(const DeviceInfo* device) {
  auto request = makeOpenAPIOAuth2Request(config_.oauthBaseURL, "", kTokenPath);
  if (device) setDeviceHeaders(*request, *device);
  request->setPostValue("client_id", clientID());
  request->setPostValue("client_secret", clientSecret());
  request->setPostValue("grant_type", "refresh_token");
  // With no refresh token held, an empty field is sent and the server's reply decides the result.
  request->setPostValue("refresh_token", refreshToken().value_or(""));
  nlohmann::json reply;
  QVResult code = sendOpenAPISync(request, reply);
  if (code != kQVSuccess) {
    VXLogError("token refresh failed: %d", code);
    return code;
  }
  std::string access;
  std::string refresh;
  if (!readTokenPair(reply, access, refresh)) {
    // A reply without both tokens keeps the pair we hold.
    VXLogError("token refresh reply lacks a token");
    return kQVNetworkFailure;
  }
  storeGrant(reply);
  VXLogInfo("token refresh accepted");
  // Unlike the password grant, a refresh notifies with or without device data.
  notifyTokenUpdated(access, refresh);
  return kQVSuccess;
}

QVResult MovariAPIClient::refreshAccessToken() { return refreshGrant(nullptr); }

QVResult MovariAPIClient::refreshAccessTokenWithcomputerName(const std::string& computerName,
                                                             const std::string& diskSerialNumber,
                                                             const std::string& systemVersion,
                                                             const std::string& systemModel) {
  DeviceInfo device{computerName, diskSerialNumber, systemVersion, systemModel};
  return refreshGrant(&device);
}

void MovariAPIClient::autoLoginByRefreshToken(const std::string& refresh, const std::string& access,
                                              int64_t expiresInSeconds) {
  // Installs a saved pair without contacting the server. The lifetime counts from now, so pass
  // what is left of it: for a token issued for 3600 seconds and saved 600 seconds ago, that is
  // 3000.
  const TimePoint expiry = clock_.wallNow() + std::chrono::seconds(expiresInSeconds);
  std::lock_guard lock(mutex_);
  refreshToken_ = refresh;
  accessToken_ = access;
  expirationDate_ = expiry;
}

void MovariAPIClient::autoLoginByToken(const std::string& access) { setAccessToken(access); }

QVResult MovariAPIClient::getAuthCode(std::string& code) {
  // Without an access token no request is built, and the caller learns that a sign-in is needed.
  if (!accessToken()) return kQVLoginRequired;
  std::shared_ptr<HttpRequest> request;
  QVResult result = makeOpenAPINormalRequest(config_.oauthBaseURL, "", kWebCodePath, request);
  if (result != kQVSuccess) return result;
  nlohmann::json reply;
  result = sendOpenAPISync(request, reply);
  if (result != kQVSuccess) return result;
  // Read into a local first, so the error returns above leave the caller's string as it was.
  std::string value;
  fields::readText(reply, "code", value);
  code = std::move(value);
  return kQVSuccess;
}

}  // namespace vx
