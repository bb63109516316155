// Version checks and usage marks.
#include "foundation/records/JsonRead.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/RecordFields.h"

namespace vx {

namespace {

// Asks the service for version information and reports usage marks, each call being one request
// built by makeBaseRequest with its own command number. The asynchronous calls answer through a
// callback, handing on a failure code with no version; the Sync ones block and return the code.
// The app version check exists in both forms, which share one request builder and one reply reader
// so that they can't drift apart.
constexpr int32_t kCommandCheckVersion = 7;
constexpr int32_t kCommandAppVersion = 8400;
constexpr int32_t kCommandBehaviorMark = 9200;

std::optional<AppVersionInfo> versionFromReply(const HttpResponse& response) {
  nlohmann::json body = json::parse(response.body);
  return MovariBaseModel::modelWithJSONByCustom<AppVersionInfo>(
      json::member(json::member(body, "message"), "client"));
}

}  // namespace

void MovariAPIClient::checkVersion(
    const std::string& platformName,
    OnceCallback<void(QVResult, std::optional<std::string>, bool)> callback) {
  auto request = makeBaseRequest(kCommandCheckVersion, 0);
  nlohmann::json c = {{"platformName", platformName}};
  // The replace handler swaps invalid UTF-8 in platformName for U+FFFD; the default strict handler
  // would throw here instead.
  request->setPostValue("c", c.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  sendLegacyAsync(std::move(request), [callback = std::move(callback)](
                                          QVResult code, const HttpResponse& response) mutable {
    if (code != kQVSuccess) {
      callback(code, std::nullopt, false);
      return;
    }
    nlohmann::json body = json::parse(response.body);
    const nlohmann::json& files = json::member(body, "files");
    if (!files.is_array() || files.empty()) {
      // Nothing to compare against: no version, not successful.
      callback(kQVSuccess, std::nullopt, false);
      return;
    }
    // Only the first entry of "files" is read; further ones are ignored.
    std::optional<std::string> version;
    fields::readText(files[0], "vs", version);
    bool success = false;
    fields::readFlag(files[0], "suc", success);
    // The code says only that the exchange worked. The service's own verdict is the flag, so
    // kQVSuccess can arrive together with false.
    callback(kQVSuccess, std::move(version), success);
  });
}

// Replaces whatever `request` held with a new one; the platform and version travel as headers, not
// as post values.
void MovariAPIClient::buildAppVersionRequest(std::shared_ptr<HttpRequest>& request,
                                             int32_t platform,
                                             const std::optional<std::string>& version) const {
  request = makeBaseRequest(kCommandAppVersion, 0);
  request->setHeader("ct", std::to_string(platform));
  // With nullopt the header is left out altogether, while an empty string still sets it.
  if (version) request->setHeader("vs", *version);
}

void MovariAPIClient::checkAPPVersionOfPlatform(
    int32_t platform, const std::optional<std::string>& version,
    OnceCallback<void(QVResult, std::optional<AppVersionInfo>)> callback) {
  std::shared_ptr<HttpRequest> request;
  buildAppVersionRequest(request, platform, version);
  sendLegacyAsync(std::move(request), [callback = std::move(callback)](
                                          QVResult code, const HttpResponse& response) mutable {
    if (code != kQVSuccess) {
      callback(code, std::nullopt);
      return;
    }
    callback(kQVSuccess, versionFromReply(response));
  });
}

QVResult MovariAPIClient::checkAPPVersionOfPlatformSync(int32_t platform,
                                                        const std::optional<std::string>& version,
                                                        AppVersionInfo& serverVersionInfo) {
  std::shared_ptr<HttpRequest> request;
  buildAppVersionRequest(request, platform, version);
  HttpResponse response;
  QVResult code = sendLegacySync(request, response);
  // On failure serverVersionInfo keeps what the caller put in it.
  if (code != kQVSuccess) return code;
  serverVersionInfo.setData(*versionFromReply(response));
  return kQVSuccess;
}

// Blocks until the reply is in. Success does not prove that a mark was sent, since the signed-out
// case returns it too.
QVResult MovariAPIClient::userBehaviorMarkSync(int32_t mark) {
  if (!accessToken()) return kQVSuccess;  // signed out: nothing is sent
  auto request = makeBaseRequest(kCommandBehaviorMark, 0);
  request->setPostValue("co", mark);
  HttpResponse response;
  // Only the code is passed on; the reply body is dropped.
  return sendLegacySync(request, response);
}

}  // namespace vx
