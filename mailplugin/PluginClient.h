// The plug-in's own service client: the user and tokens VexaDrive handed
// over, and the calls the chooser makes with them.
//
// It wraps an API client of its own (never the application's: the plug-in
// runs in the mail host's process). The user and both tokens are set
// together and read together under one lock, so a listing running on a
// background thread never sends one answer's user with another answer's
// token.
//
// Threading: any thread. loginWithUserID() is called on the main thread,
// getServerDirSync() on a background thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/base/QVErrorCodes.h"
#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/ServiceConfig.h"

namespace vx::mail {

// The share-link request is declared but not offered by this client.
inline constexpr QVResult kVXShareLinkUnsupported = kQVServerAPINotFound;

class PluginClient {
 public:
  explicit PluginClient(ServiceConfig config);

  // The plug-in's client, configured from the environment.
  static PluginClient& sharedClient();

  // Points the client at another service (tests); the user and tokens are
  // cleared.
  void reconfigureForTesting(ServiceConfig config);

  // Replaces the user and the two tokens (absent tokens are cleared).
  // Nothing is sent or stored.
  void loginWithUserID(int64_t userID, const std::optional<std::string>& accessToken,
                       const std::optional<std::string>& refreshToken);
  int64_t userID() const;
  bool hasAccessToken() const;

  // Command 1, blocking: the whole tree of a space. Target 0 means the
  // signed-in user's own space: the client's user goes in its place, as
  // header and as "id". On 0 both lists are replaced (paths still empty);
  // on failure they are left alone: -90 without a reply, the reply check's
  // code, or -103 when the reply lacks "error": false.
  [[nodiscard]] QVResult getServerDirSync(int64_t targetUserID, std::vector<QVDirInfo>& svrFolders,
                                          std::vector<QVFileInfo>& svrFiles);

  // Not offered: sends nothing, leaves both texts alone and returns
  // kVXShareLinkUnsupported (a stub must not read as success).
  [[nodiscard]] QVResult getSharedLinksSyncFor(const std::vector<QVDirInfo>& chosenFolders,
                                               const std::vector<QVFileInfo>& chosenFiles,
                                               std::string& sharedLink, std::string& checkCode);

  static std::string getErrorDescription(QVResult code) {
    return MovariAPIClient::getErrorDescription(code);
  }

 private:
  mutable std::mutex credentialsMutex_;
  std::unique_ptr<MovariAPIClient> client_;
};

}  // namespace vx::mail
