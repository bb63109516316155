/*
 * Fetches a space's folder and file listing through one wrapped API client. loginWithUserID()
 * stores the credentials in that client, and getServerDirSync() later draws on them to build its
 * request, sends it and turns the JSON reply into records. A mutex guards the credentials while
 * they are set or read.
 */
#include "mailplugin/PluginClient.h"

#include <nlohmann/json.hpp>

#include "foundation/base/Log.h"
#include "foundation/records/MovariBaseModel.h"

namespace vx::mail {

namespace {
constexpr int32_t kCommandListSpace = 1;
}

PluginClient::PluginClient(ServiceConfig config)
    : client_(std::make_unique<MovariAPIClient>(std::move(config))) {
  client_->setClientType(4);
}

PluginClient& PluginClient::sharedClient() {
  // Lives as long as the plug-in's process.
  static PluginClient* client = new PluginClient(ServiceConfig::fromEnvironment());
  return *client;
}

void PluginClient::reconfigureForTesting(ServiceConfig config) {
  std::lock_guard lock(credentialsMutex_);
  client_ = std::make_unique<MovariAPIClient>(std::move(config));
  // The constructor's setting went with the old client, so it is repeated for the new one.
  client_->setClientType(4);
}

void PluginClient::loginWithUserID(int64_t userID, const std::optional<std::string>& accessToken,
                                   const std::optional<std::string>& refreshToken) {
  std::lock_guard lock(credentialsMutex_);
  client_->saveUserID(userID, accessToken, refreshToken);
}

int64_t PluginClient::userID() const {
  std::lock_guard lock(credentialsMutex_);
  return client_->userID();
}

bool PluginClient::hasAccessToken() const {
  std::lock_guard lock(credentialsMutex_);
  return client_->accessToken().has_value();
}

QVResult PluginClient::getServerDirSync(int64_t targetUserID, std::vector<QVDirInfo>& svrFolders,
                                        std::vector<QVFileInfo>& svrFiles) {
  std::shared_ptr<HttpRequest> request;
  {
    // The user and the token of one answer go out together.
    std::lock_guard lock(credentialsMutex_);
    // With user 7 signed in, target 0 posts an id of 7. The lock ends before the blocking send, so
    // a slow reply does not hold up a login.
    const int64_t target = targetUserID != 0 ? targetUserID : client_->userID();
    request = client_->makeBaseRequest(kCommandListSpace, target);
    request->setPostValue("c", nlohmann::json({{"id", target}}).dump());
  }
  HttpResponse response;
  const QVResult code = client_->sendLegacySync(request, response);
  if (code != kQVSuccess) return code;
  const nlohmann::json body = nlohmann::json::parse(response.body, nullptr, false);
  // Unparsable text yields a discarded value rather than an exception, and that is not an object.
  // The order matters: the key must exist before the const lookup, and be a boolean before get.
  const bool accepted = body.is_object() && body.contains("error") && body["error"].is_boolean() &&
                        !body["error"].get<bool>();
  if (!accepted) {
    VXLogError("listing refused: no \"error\": false");
    return kQVServerListingFailed;
  }
  // A reply without one of the lists counts as having an empty one.
  svrFolders = MovariBaseModel::modelArrayWithJSONByCustom<QVDirInfo>(
      body.value("dirs", nlohmann::json::array()));
  svrFiles = MovariBaseModel::modelArrayWithJSONByCustom<QVFileInfo>(
      body.value("files", nlohmann::json::array()));
  return kQVSuccess;
}

QVResult PluginClient::getSharedLinksSyncFor(const std::vector<QVDirInfo>&,
                                             const std::vector<QVFileInfo>&, std::string&,
                                             std::string&) {
  return kVXShareLinkUnsupported;
}

}  // namespace vx::mail
