/*
 * Signs in through three asynchronous hops: the blocking login on the background queue, a return
 * to the main queue, then the summary request, whose callback builds the record from the summary
 * and the tokens the client holds by then. The client and mainQueue are captured by reference
 * along the way, so both must outlive the chain.
 */
#include "app/AccountSignIn.h"

#include <memory>
#include <optional>

#include "foundation/base/QVErrorCodes.h"
#include "sdk/QVUserInfo.h"

namespace vx {

void signInAccount(MovariAPIClient& client, DispatchQueue& background, MainQueue& mainQueue,
                   const std::string& name, const std::string& password, const std::string& rootDir,
                   std::function<void(int32_t, const UserLoginInfo&)> done) {
  auto callback =
      std::make_shared<std::function<void(int32_t, const UserLoginInfo&)>>(std::move(done));
  background.async([&client, &mainQueue, name, password, rootDir, callback] {
    const int32_t rc = client.loginWithName(name, password, "ALL", std::nullopt);
    mainQueue.async([&client, rc, name, rootDir, callback] {
      if (rc != kQVSuccess) {
        (*callback)(rc, UserLoginInfo{});
        return;
      }
      client.getUserInfo(
          [&client, name, rootDir, callback](QVResult code, std::optional<QVUserInfo> summary) {
            UserLoginInfo info;
            // A reply that succeeds but has no summary or a zero userID becomes
            // kQVAccountSummaryUnreadable, so success is never reported without a user.
            if (code != kQVSuccess || !summary || summary->userID == 0) {
              (*callback)(code != kQVSuccess ? code : kQVAccountSummaryUnreadable, info);
              return;
            }
            info.name = name;
            info.userID = summary->userID;
            info.displayName = summary->userName.empty() ? name : summary->userName;
            info.accessToken = client.accessToken().value_or("");
            info.refreshToken = client.refreshToken().value_or("");
            info.rootDir = rootDir;
            (*callback)(kQVSuccess, info);
          });
    });
  });
}

}  // namespace vx
