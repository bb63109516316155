// Account summary, quota and feature-switch (plugin) calls.
#include "foundation/base/Log.h"
#include "foundation/records/JsonRead.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/RecordFields.h"

namespace vx {

namespace {

// Asks the service about the account: its storage quota, its user record and its plugins, one of
// which is the network drive. Quota and user record go out as numbered commands through
// makeBaseRequest and sendLegacyAsync and answer through a callback. The plugin calls build their
// request under kUserScope and return the QVResult of sendOpenAPISync directly. getSambaSpaceId
// mixes the two, sending an OpenAPI request the legacy way. On each path a failed code ends the
// work before the body is read.
constexpr int32_t kCommandQuota = 1800;
constexpr int32_t kCommandUserInfo = 1600;
constexpr const char* kUserScope = "user/";
constexpr const char* kDiskDrivePlugin = "DISK_DRIVE";

// Indent -1 keeps the text on one line. The replace handler turns invalid UTF-8 into U+FFFD, where
// the default handler would throw, and setPluginInfo does not catch.
std::string compactJSON(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void MovariAPIClient::getQuotaInfo(
    int64_t targetUserID, bool shouldQueryAll,
    OnceCallback<void(QVResult, std::optional<std::vector<QuotaInfo>>)> callback) {
  auto request = makeBaseRequest(kCommandQuota, targetUserID);
  if (!shouldQueryAll) request->setHeader("specify", "true");
  sendLegacyAsync(std::move(request), [callback = std::move(callback)](
                                          QVResult code, const HttpResponse& response) mutable {
    if (code != kQVSuccess) {
      callback(code, std::nullopt);
      return;
    }
    nlohmann::json body = json::parse(response.body);
    const nlohmann::json& capacity = json::member(body, "capacity");
    // No array gives success with nullopt, but an empty array gives success with an empty vector,
    // so callers must check the code and the optional separately.
    if (!capacity.is_array()) {
      callback(kQVSuccess, std::nullopt);
      return;
    }
    std::vector<QuotaInfo> list;
    for (const auto& element : capacity) {
      if (!element.is_object()) continue;  // yields no record
      QuotaInfo q;
      q.initWithDictionary(element);
      list.push_back(std::move(q));
    }
    callback(kQVSuccess, std::move(list));
  });
}

void MovariAPIClient::getUserInfo(
    OnceCallback<void(QVResult, std::optional<QVUserInfo>)> callback) {
  sendLegacyAsync(
      makeBaseRequest(kCommandUserInfo, 0),
      [callback = std::move(callback)](QVResult code, const HttpResponse& response) mutable {
        if (code != kQVSuccess) {
          callback(code, std::nullopt);
          return;
        }
        // The summary is a JSON object written as text inside "msg".
        nlohmann::json body = json::parse(response.body);
        std::string msg;
        fields::readText(body, "msg", msg);
        nlohmann::json summary = json::parse(msg);
        // "id" is the one member the summary must have; without it the reply counts as unreadable
        // even though the request itself succeeded.
        if (summary.is_discarded() || !summary.is_object() || !summary.contains("id")) {
          callback(kQVAccountSummaryUnreadable, std::nullopt);
          return;
        }
        QVUserInfo info;
        fields::readInt64(summary, "id", info.userID);
        fields::readText(summary, "features", info.userName);
        fields::readInt64(summary, "currentQuota", info.currentQuote);
        fields::readInt64(summary, "maxQuota", info.maxQuote);
        callback(kQVSuccess, std::move(info));
      });
}

void MovariAPIClient::getSambaSpaceId(OnceCallback<void(QVResult, int64_t)> callback) {
  std::shared_ptr<HttpRequest> request;
  QVResult built = makeOpenAPINormalRequest(config_.openAPIBaseURL, kUserScope, "info", request);
  if (built != kQVSuccess) {
    // The callback is moved only on this early exit, so the normal path below still owns it. The
    // shared pointer keeps the posted lambda copyable, and posting means the caller is not called
    // back from inside its own call.
    auto shared = std::make_shared<OnceCallback<void(QVResult, int64_t)>>(std::move(callback));
    completionQueue_->async([shared, built] { (*shared)(built, 0); });
    return;
  }
  // This call is judged by the legacy check (status and error header).
  sendLegacyAsync(std::move(request), [callback = std::move(callback)](
                                          QVResult code, const HttpResponse& response) mutable {
    // The specific code is dropped here: whatever went wrong after sending reaches the caller as
    // kQVNetworkFailure with space 0.
    if (code != kQVSuccess) {
      callback(kQVNetworkFailure, 0);
      return;
    }
    nlohmann::json body = json::parse(response.body);
    const nlohmann::json& plugins = json::member(body, "plugin");
    if (plugins.is_array()) {
      for (const auto& p : plugins) {
        std::string name;
        // The first plugin with this exact name decides the answer; returning at once keeps the
        // callback from being called a second time below.
        if (fields::readText(p, "pluginName", name) && name == kDiskDrivePlugin) {
          int64_t space = 0;
          fields::readInt64(p, "spaceId", space);
          callback(kQVSuccess, space);
          return;
        }
      }
    }
    // No network drive: report "no space" instead of never calling back.
    callback(kQVSuccess, kQVInvalidID);
  });
}

// password is written only after the reply was accepted, so on a failed code the caller's string
// keeps its old content.
QVResult MovariAPIClient::getPluginPassword(std::string& password) {
  std::shared_ptr<HttpRequest> request;
  QVResult code =
      makeOpenAPINormalRequest(config_.openAPIBaseURL, kUserScope, "getPluginInfo", request);
  if (code != kQVSuccess) return code;
  request->setPostValue("dataType", int32_t{2});
  nlohmann::json reply;
  code = sendOpenAPISync(request, reply);
  if (code != kQVSuccess) {
    VXLogError("Get SMB Password error");
    return code;
  }
  std::string value;
  fields::readText(reply, "value", value);
  password = std::move(value);
  return kQVSuccess;
}

QVResult MovariAPIClient::getPluginInfo(std::vector<QVPlugin>& plugins) {
  std::shared_ptr<HttpRequest> request;
  QVResult code = makeOpenAPINormalRequest(config_.openAPIBaseURL, kUserScope, "info", request);
  if (code != kQVSuccess) return code;
  nlohmann::json reply;
  code = sendOpenAPISync(request, reply);
  if (code != kQVSuccess) return code;
  // The whole list is replaced, not extended, and only on success. The same "info" reply also
  // feeds getSambaSpaceId, which looks in "plugin" for one entry.
  plugins = MovariBaseModel::modelArrayWithJSONByCustom<QVPlugin>(json::member(reply, "plugin"));
  return kQVSuccess;
}

QVResult MovariAPIClient::setPluginInfo(const QVPlugin& plugin, bool shouldOpen) {
  std::shared_ptr<HttpRequest> request;
  QVResult code = makeOpenAPINormalRequest(config_.openAPIBaseURL, kUserScope, "plugin", request);
  if (code != kQVSuccess) return code;
  request->setPostValue("open", std::string(shouldOpen ? "1" : "0"));
  request->setPostValue("pluginType", plugin.pluginType);
  // A null feature is left out of the form altogether instead of being posted as the text "null".
  if (!plugin.feature.is_null()) request->setPostValue("feature", compactJSON(plugin.feature));
  nlohmann::json reply;
  return sendOpenAPISync(request, reply);
}

}  // namespace vx
