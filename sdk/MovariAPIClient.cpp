/*
 * Builds, sends and judges requests to the service, both blocking and asynchronous. A builder
 * takes the endpoint, token and proxy from the mutex-guarded properties; a send helper runs the
 * transfer and passes the reply to the legacy header check or the OpenAPI body check. Asynchronous
 * replies arrive on the transfer thread and are posted to a queue, where the check and the
 * caller's callback run. The mutex is not recursive, so code holding it must not call the locking
 * getters, setters or setupRequest(). After shutdown() asynchronous sends do nothing, while
 * blocking ones do not depend on the transfer thread.
 */
#include "sdk/MovariAPIClient.h"

#include <cmath>
#include <limits>

#include "foundation/base/Log.h"
#include "foundation/base/StringFormat.h"
#include "foundation/dispatch/MainQueue.h"
#include "foundation/records/JsonRead.h"
#include "foundation/records/RecordJson.h"
#include "sdk/HttpEasyTransfer.h"
#include "sdk/HttpTransferThread.h"
#include "sdk/ServiceRefusal.h"
#include "sdk/TrustedCertificates.h"

#ifndef VX_APP_VERSION
// These two fallbacks apply when the build defines no version; setBundleVersion() can replace the
// values at run time.
#define VX_APP_VERSION "0.0.0"
#endif
#ifndef VX_APP_BUILD
#define VX_APP_BUILD "0"
#endif

namespace vx {

namespace {

// A request-time-out of the service client.
constexpr std::chrono::seconds kRequestTimeout{60};

// Reads a header value as a signed 64-bit decimal number.
int64_t headerNumber(const std::string* value) { return value ? records::leadingInt64(*value) : 0; }

// The "error" of an OpenAPI reply object as a result code: absent or null
// reads 0; numbers, decimal texts and booleans read as integers. False when
// the value is no whole number within the 32-bit range of result codes, or
// not a scalar at all: cut down to 32 bits, 4294967296 would read as 0, a
// success.
bool readErrorCode(const nlohmann::json& body, QVResult& out) {
  const nlohmann::json& v = json::member(body, "error");
  int64_t value = 0;
  if (v.is_null()) {
    value = 0;
  } else if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    // Compared while still unsigned: a value above the signed 64-bit range would turn negative in
    // the cast below and could slip past the lower checks.
    if (u > static_cast<uint64_t>(std::numeric_limits<QVResult>::max())) return false;
    value = static_cast<int64_t>(u);
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    // Written as a negated range test so that NaN, for which every comparison is false, is refused
    // too. 3.0 passes as 3, while 3.5 fails the truncation test.
    if (!(d >= std::numeric_limits<QVResult>::min() && d <= std::numeric_limits<QVResult>::max()) ||
        d != std::trunc(d)) {
      return false;
    }
    value = static_cast<int64_t>(d);
  } else if (!records::readInteger(body, "error", value)) {
    return false;  // an object or a list
  }
  // Needed for signed numbers and texts, which reach this point without a range check; the
  // unsigned and floating-point branches have already made theirs.
  if (value < std::numeric_limits<QVResult>::min() ||
      value > std::numeric_limits<QVResult>::max()) {
    return false;
  }
  out = static_cast<QVResult>(value);
  return true;
}

}  // namespace

MovariAPIClient::MovariAPIClient(ServiceConfig config, DispatchQueue* completionQueue, Clock& clock)
    : config_(std::move(config)),
      completionQueue_(completionQueue ? completionQueue : &MainQueue::shared()),
      clock_(clock),
      transfers_(std::make_unique<HttpTransferThread>()),
      liveness_(std::make_shared<int>(0)) {
  if (!config_.caFile.empty()) extraTrust_ = TrustedCertificates::loadPEMFile(config_.caFile);
  clientID_ = config_.clientID;
  clientSecret_ = config_.clientSecret;
  bundleShortVersion_ = VX_APP_VERSION;
  bundleVersion_ = VX_APP_BUILD;
  // Runs after config_ is in place, because it copies the plain command endpoint from there into
  // apiHostURL_, which is empty until now.
  clean();
}

MovariAPIClient::~MovariAPIClient() { shutdown(); }

// The liveness token goes first, so steps already waiting in a queue find it expired and skip
// their callbacks. Destroying the transfer thread then aborts what is running and joins it. A
// second call finds both pointers empty and does nothing.
void MovariAPIClient::shutdown() {
  liveness_.reset();
  transfers_.reset();
}

MovariAPIClient& MovariAPIClient::sharedClient() {
  // Created once and never released: it lives as long as the process.
  static MovariAPIClient* client = [] {
    // Runs inside the initialiser of a function-local static, so concurrent first callers wait for
    // one fully configured client.
    auto* c = new MovariAPIClient(ServiceConfig::fromEnvironment());
    c->setClientType(4);
    c->setTokenUpdatedCallbackBlock([](const std::string&, const std::string&) {});
    return c;
  }();
  return *client;
}

// ---- Properties ----

#define VX_PROPERTY(Type, getter, setter, field) \
  Type MovariAPIClient::getter() const {         \
    std::lock_guard lock(mutex_);                \
    return field;                                \
  }                                              \
  void MovariAPIClient::setter(Type v) {         \
    std::lock_guard lock(mutex_);                \
    field = std::move(v);                        \
  }

// Both macro forms hand out copies made under the lock, so a caller can use a text or invoke a
// callback after the mutex is released. This form takes its argument by const reference, the one
// above by value.
#define VX_PROPERTY_REF(Type, getter, setter, field) \
  Type MovariAPIClient::getter() const {             \
    std::lock_guard lock(mutex_);                    \
    return field;                                    \
  }                                                  \
  void MovariAPIClient::setter(const Type& v) {      \
    std::lock_guard lock(mutex_);                    \
    field = v;                                       \
  }

VX_PROPERTY_REF(std::string, clientID, setClientID, clientID_)
VX_PROPERTY_REF(std::string, clientSecret, setClientSecret, clientSecret_)
VX_PROPERTY(int32_t, clientType, setClientType, clientType_)
VX_PROPERTY(int64_t, userID, setUserID, userID_)
VX_PROPERTY(std::optional<std::string>, accessToken, setAccessToken, accessToken_)
VX_PROPERTY(std::optional<std::string>, refreshToken, setRefreshToken, refreshToken_)
VX_PROPERTY(std::optional<MovariAPIClient::TimePoint>, expirationDate, setExpirationDate,
            expirationDate_)
VX_PROPERTY_REF(std::string, apiHostURL, setApiHostURL, apiHostURL_)
VX_PROPERTY(bool, isProxyEnabled, setIsProxyEnabled, isProxyEnabled_)
VX_PROPERTY(int32_t, proxyType, setProxyType, proxyType_)
VX_PROPERTY_REF(std::string, proxyIP, setProxyIP, proxyIP_)
VX_PROPERTY(int32_t, proxyPort, setProxyPort, proxyPort_)
VX_PROPERTY_REF(std::string, proxyName, setProxyName, proxyName_)
VX_PROPERTY_REF(std::string, proxyPassword, setProxyPassword, proxyPassword_)
VX_PROPERTY(bool, isAccessTokenOverdue, setIsAccessTokenOverdue, isAccessTokenOverdue_)
VX_PROPERTY(MovariAPIClient::TokenUpdatedCallback, tokenUpdatedCallbackBlock,
            setTokenUpdatedCallbackBlock, tokenUpdatedCallback_)
VX_PROPERTY(MovariAPIClient::ErrorCallback, errorCallbackBlock, setErrorCallbackBlock,
            errorCallback_)

#undef VX_PROPERTY
#undef VX_PROPERTY_REF

void MovariAPIClient::setBundleVersion(const std::string& shortVersion,
                                       const std::string& buildVersion) {
  // One lock covers both texts, so a reader holding the mutex cannot see the short version of one
  // call with the build number of another.
  std::lock_guard lock(mutex_);
  bundleShortVersion_ = shortVersion;
  bundleVersion_ = buildVersion;
}

// ---- Core ----

void MovariAPIClient::clean() {
  // Resets the session, not the whole client: the OAuth identity, client type, callbacks and
  // stored proxy address and credentials stay. The log line comes first because it names the user
  // about to be cleared.
  std::lock_guard lock(mutex_);
  VXLogDebug("Debug:clean userID:%lld", userID_);
  isProxyEnabled_ = false;
  isDirect_ = false;
  userID_ = kQVInvalidID;
  accessToken_.reset();
  refreshToken_.reset();
  expirationDate_.reset();
  apiHostURL_ = config_.apiURL;
}

// Lasts until the next clean() or setApiHostURL(), which both overwrite the same field.
void MovariAPIClient::setHttps(bool https) {
  std::lock_guard lock(mutex_);
  apiHostURL_ = https ? config_.apiHTTPSURL : config_.apiURL;
}

void MovariAPIClient::enableProxy(int32_t type, const std::string& ip, int32_t port,
                                  const std::string& name, const std::string& password) {
  // All proxy fields change under one lock, so setupRequest() cannot combine a new host with an
  // old port or password.
  std::lock_guard lock(mutex_);
  proxyType_ = type;
  proxyIP_ = ip;
  proxyPort_ = port;
  proxyName_ = name;
  proxyPassword_ = password;
  isProxyEnabled_ = true;
  isDirect_ = false;
}

void MovariAPIClient::disableProxy() {
  std::lock_guard lock(mutex_);
  isProxyEnabled_ = false;
  isDirect_ = false;
}

void MovariAPIClient::disableAllProxies() {
  std::lock_guard lock(mutex_);
  isProxyEnabled_ = false;
  isDirect_ = true;
}

bool MovariAPIClient::isDirect() const {
  std::lock_guard lock(mutex_);
  return isDirect_;
}

void MovariAPIClient::setupRequest(HttpRequest& request) const {
  request.setExtraTrust(extraTrust_);
  request.setTimeout(kRequestTimeout);
  // Held to the end so that the proxy fields are read as one consistent set. Callers must not hold
  // the mutex already.
  std::lock_guard lock(mutex_);
  if (!isProxyEnabled_) {
    // The system's proxy settings apply, unless the user wants none at all.
    if (isDirect_) {
      HttpProxySettings none;
      none.direct = true;
      request.setProxy(std::move(none));
    }
    return;
  }
  HttpProxySettings p;
  p.enabled = true;
  p.host = proxyIP_;
  p.port = proxyPort_;
  // Types 0, 1 and 2 are mapped; for another value, such as 3, the type keeps the default of
  // HttpProxySettings while host and port are still set.
  if (proxyType_ == 0) {
    p.type = HttpProxyType::Http;
  } else if (proxyType_ == 1 || proxyType_ == 2) {
    p.type = HttpProxyType::Socks5;
  }
  // A password without a user name is not sent on.
  if (!proxyName_.empty()) {
    p.user = proxyName_;
    p.password = proxyPassword_;
  }
  request.setProxy(std::move(p));
}

std::shared_ptr<HttpRequest> MovariAPIClient::makeBaseRequest(int32_t command,
                                                              int64_t targetUserID) const {
  auto request = std::make_shared<HttpRequest>(apiHostURL());
  setupRequest(*request);
  request->setHeader("t", std::to_string(command));
  if (targetUserID != 0) request->setHeader("tuid", std::to_string(targetUserID));
  // Taken only now because apiHostURL() and setupRequest() above lock the same mutex themselves;
  // taking it earlier would deadlock.
  std::lock_guard lock(mutex_);
  // A held but empty token still produces the header, whereas makeOpenAPINormalRequest() treats an
  // empty token like a missing one.
  if (accessToken_) request->setHeader("accessToken", *accessToken_);
  request->setHeader("ct", std::to_string(clientType_));
  return request;
}

std::shared_ptr<HttpRequest> MovariAPIClient::makeOpenAPIOAuth2Request(
    const std::string& base, const std::string& scope, const std::string& path) const {
  auto request = std::make_shared<HttpRequest>(base + scope + path);
  setupRequest(*request);
  return request;
}

QVResult MovariAPIClient::makeOpenAPINormalRequest(const std::string& base,
                                                   const std::string& scope,
                                                   const std::string& path,
                                                   std::shared_ptr<HttpRequest>& out) const {
  // Works on one copy, so the token that was checked is the token that is sent, even if another
  // thread replaces it meanwhile.
  std::optional<std::string> token = accessToken();
  if (!token || token->empty()) {
    VXLogError("no access token for %@%@", scope, path);
    out.reset();
    return kQVLoginRequired;
  }
  auto request = std::make_shared<HttpRequest>(base + scope + path);
  request->setPostValue("access_token", *token);
  setupRequest(*request);
  out = std::move(request);
  return kQVSuccess;
}

QVResult MovariAPIClient::parseResponse(const HttpResponse& response) const {
  if (response.status != 200) {
    VXLogDebug("****** server error!! ******");
    return kQVServerUnavailable;
  }
  return parseResponseHeaders(response);
}

QVResult MovariAPIClient::parseResponseHeaders(const HttpResponse& response) const {
  const std::string* e = response.header("e");
  if (!e) e = response.header("E");
  // Presence of the header alone marks a failure: a value of 0 is not success but reaches the
  // default case below and gives kQVHeaderErrorOther.
  if (!e) return kQVSuccess;
  const int64_t value = headerNumber(e);
  const std::string* t = response.header("t");
  if (!t) t = response.header("T");
  reportError(stringWithFormat(kErrorHeaderRecv, value, headerNumber(t)));
  switch (value) {
    case 1:
      return kQVHeaderFailed;
    case -100:
      return kQVClientOutdated;
    case -200:
      return kQVLoginRequired;
    case -80:
      return kQVOutOfQuota;
    case -120:
      return kQVDataMismatch;
    case -130:
      return kQVHeaderError130;
    case -500:
      return kQVHeaderError500;
    case -600:
      return kQVHeaderError600;
    default:
      return kQVHeaderErrorOther;
  }
}

// A 200 reply must be an object with a readable "error"; a non-zero one is returned without
// calling reportError(). For other statuses the body's error wins if it is non-zero, otherwise the
// status decides: 500 with {"error":12} gives 12, 404 with {"error":0} gives
// kQVServerUnknownError, and 503 without a readable error gives kQVServerUnavailable. Those
// replies never count as success.
QVResult MovariAPIClient::generallyParseRequest(const HttpRequest& request,
                                                const HttpResponse& response,
                                                nlohmann::json& resultDic) const {
  nlohmann::json body = json::parse(response.body);
  QVResult error = 0;
  const bool isObject = !body.is_discarded() && body.is_object();
  const bool errorReadable = isObject && readErrorCode(body, error);
  if (response.status == 200) {
    if (!isObject) return kQVServerUnavailable;
    if (!errorReadable) {
      VXLogError("reply error code out of range");
      return kQVServerUnavailable;
    }
    if (error != 0) return error;
    resultDic = std::move(body);
    return kQVSuccess;
  }
  QVResult code = errorReadable ? error : 0;
  // Keeps a failed status from returning 0, which callers would take for success.
  if (code == 0) code = response.status == 503 ? kQVServerUnavailable : kQVServerUnknownError;
  reportError(stringWithFormat(kErrorAPIResponse, request.url(), response.status, code));
  return code;
}

namespace {
// Shared by all clients in the process and guarded by its own mutex; each reportError() call
// overwrites the line.
std::mutex refusalMutex;
std::string lastRefusal;
}  // namespace

std::string lastServiceRefusal() {
  std::lock_guard lock(refusalMutex);
  return lastRefusal;
}

// Stores the line for lastServiceRefusal() before the callback runs. The inner block releases
// refusalMutex first, and the callback is a copy invoked without mutex_, so it may call
// lastServiceRefusal() or the client's properties without deadlocking.
void MovariAPIClient::reportError(const std::string& line) const {
  {
    std::lock_guard lock(refusalMutex);
    lastRefusal = line;
  }
  ErrorCallback cb = errorCallbackBlock();
  if (cb) cb(line);
}

void MovariAPIClient::notifyTokenUpdated(const std::string& accessToken,
                                         const std::string& refreshToken) const {
  // Copied out under the lock and called outside it, so the callback may read or set the client's
  // properties.
  TokenUpdatedCallback cb = tokenUpdatedCallbackBlock();
  if (cb) cb(accessToken, refreshToken);
}

// ---- Sending ----

QVResult MovariAPIClient::performSync(const std::shared_ptr<HttpRequest>& request,
                                      HttpResponse& response) const {
  switch (HttpEasyTransfer::performBlocking(request, response)) {
    case HttpError::None:
      return kQVSuccess;
    case HttpError::Cancelled:
      return kQVRequestCancelled;
    case HttpError::Transport:
      break;
  }
  return kQVNetworkFailure;
}

QVResult MovariAPIClient::sendLegacySync(const std::shared_ptr<HttpRequest>& request,
                                         HttpResponse& response) const {
  QVResult code = performSync(request, response);
  if (code != kQVSuccess) return code;
  // Reached only when a reply arrived, so a transport code is never mixed up with a code from the
  // reply's header.
  return parseResponse(response);
}

QVResult MovariAPIClient::sendOpenAPISync(const std::shared_ptr<HttpRequest>& request,
                                          nlohmann::json& result) const {
  HttpResponse response;
  QVResult code = performSync(request, response);
  if (code != kQVSuccess) return code;
  return generallyParseRequest(*request, response, result);
}

MovariAPIClient::CompletionPoster MovariAPIClient::posterOr(CompletionPoster poster) const {
  if (poster) return poster;
  // Captures the queue pointer rather than the client, so the poster itself does not depend on the
  // client's lifetime; the queue must still exist when it is called.
  return [queue = completionQueue_](Task step) { queue->async(std::move(step)); };
}

void MovariAPIClient::performAsync(std::shared_ptr<HttpRequest> request,
                                   OnceCallback<void(const HttpResponse&)> onReply,
                                   OnceCallback<void(QVResult)> onFailure,
                                   CompletionPoster poster) {
  // After shutdown() the request is dropped and neither callback runs.
  if (!transfers_) return;
  struct Callbacks {
    OnceCallback<void(const HttpResponse&)> onReply;
    OnceCallback<void(QVResult)> onFailure;
  };
  // The handler below is stored in a std::function, which must be copyable. Holding the callbacks
  // through a shared pointer means copies of the handler refer to the same pair instead of copying
  // them.
  auto callbacks = std::make_shared<Callbacks>(Callbacks{std::move(onReply), std::move(onFailure)});
  // Weak on purpose: a strong reference would keep the token alive through shutdown(), and the
  // expiry test in the posted step would never succeed.
  std::weak_ptr<int> alive = liveness_;
  // This handler runs on the transfer thread and only wraps the reply and posts a step; judging
  // the reply and calling back happen where the poster runs that step.
  transfers_->start(request, [poster = posterOr(std::move(poster)), request, callbacks, alive](
                                 HttpError err, HttpResponse&& response) {
    auto reply = std::make_shared<HttpResponse>(std::move(response));
    // The step tests liveness and withdrawal when it runs, not when it is posted, so a shutdown or
    // withdrawal while it waits in the queue still suppresses the callbacks. Its copy of `request`
    // keeps the request alive until then.
    poster([request, callbacks, alive, err, reply] {
      // A request whose callbacks were withdrawn, or whose client is gone,
      // ends silently.
      if (alive.expired() || request->delegatesCleared()) return;
      if (err == HttpError::None) {
        callbacks->onReply(*reply);
      } else {
        callbacks->onFailure(err == HttpError::Cancelled ? kQVRequestCancelled : kQVNetworkFailure);
      }
    });
  });
}

void MovariAPIClient::sendLegacyAsync(std::shared_ptr<HttpRequest> request,
                                      OnceCallback<void(QVResult, const HttpResponse&)> done,
                                      CompletionPoster poster) {
  // Both lambdas need `done` but only one of them runs, so they share it. Capturing the bare
  // client pointer relies on performAsync() checking liveness before it calls onReply.
  auto shared =
      std::make_shared<OnceCallback<void(QVResult, const HttpResponse&)>>(std::move(done));
  performAsync(
      std::move(request),
      [this, shared](const HttpResponse& response) {
        (*shared)(parseResponse(response), response);
      },
      [shared](QVResult code) { (*shared)(code, HttpResponse{}); }, std::move(poster));
}

void MovariAPIClient::sendOpenAPIAsync(std::shared_ptr<HttpRequest> request,
                                       OnceCallback<void(QVResult, const nlohmann::json&)> done) {
  auto shared =
      std::make_shared<OnceCallback<void(QVResult, const nlohmann::json&)>>(std::move(done));
  // Taken before `request` is moved away. The pointer stays valid in the reply lambda because the
  // step posted by performAsync() owns the request while it runs.
  HttpRequest* raw = request.get();
  performAsync(
      std::move(request),
      [this, shared, raw](const HttpResponse& response) {
        // Stays null unless the check returns 0, so `done` sees a null object along with any error
        // code.
        nlohmann::json result;
        QVResult code = generallyParseRequest(*raw, response, result);
        (*shared)(code, result);
      },
      [shared](QVResult code) { (*shared)(code, nlohmann::json()); });
}

// ---- Token validation and server probe ----

void MovariAPIClient::validateAccessToken(uint32_t type,
                                          OnceCallback<void(QVResult, int64_t)> callback) {
  auto request = makeBaseRequest(5, 0);
  // makeBaseRequest() has already set "ct" from the client's own type; this later call supplies
  // the type being validated.
  request->setHeader("ct", std::to_string(type));
  if (auto token = accessToken()) request->setPostValue("accessToken", *token);
  auto shared = std::make_shared<OnceCallback<void(QVResult, int64_t)>>(std::move(callback));
  performAsync(
      std::move(request),
      [this, shared](const HttpResponse& response) {
        QVResult code = parseResponse(response);
        // A refused token leaves the stored userID as it was; only a reply that passes the check,
        // or a failed transfer, changes it.
        if (code != kQVSuccess) {
          (*shared)(code, 0);
          return;
        }
        const std::string* tuid = response.header("tuid");
        if (!tuid) tuid = response.header("Tuid");
        const int64_t id = headerNumber(tuid);
        // Stored before the test below, so an accepted reply without a usable "tuid" sets userID
        // to 0 and reports kQVHeaderFailed.
        setUserID(id);
        if (id == 0) {
          VXLogDebug("Debug:validateAccessToken 347 userID:%lld", id);
          (*shared)(kQVHeaderFailed, 0);
        } else {
          VXLogDebug("Debug:validateAccessToken 342 userID:%lld", id);
          (*shared)(kQVSuccess, id);
        }
      },
      [this, shared](QVResult code) {
        if (!*shared) return;
        setUserID(0);
        (*shared)(code, 0);
      });
}

// Only the code matters and the reply is discarded. Non-zero does not have to mean unreachable: a
// server answering with "e" set to -200 gives kQVLoginRequired.
QVResult MovariAPIClient::testAPIServerStatus() {
  HttpResponse response;
  return sendLegacySync(makeBaseRequest(1600, 0), response);
}

}  // namespace vx
