/*
 * Signs in from environment variables in place of the sign-in windows. Both show methods read the
 * password file afresh and pass the account to signInAccount(), whose callback reports to the
 * caller only on success. The open flags merely record what was shown, and stay set until the
 * matching close call.
 */
#include "app/HeadlessLoginUi.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "app/AccountSignIn.h"
#include "foundation/base/QVErrorCodes.h"

namespace vx {
namespace {

// "/data/sync" becomes "/data/sync/"; a path that already ends in a slash, or is empty, stays as
// it is.
std::string withSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

}  // namespace

HeadlessLoginUi::HeadlessLoginUi(MovariAPIClient& client, DispatchQueue& background,
                                 MainQueue& mainQueue)
    : client_(client), background_(background), mainQueue_(mainQueue) {}

bool HeadlessLoginUi::requested() {
  const char* account = std::getenv("VX_SIGNIN_ACCOUNT");
  return account && *account;
}

bool HeadlessLoginUi::readPassword(std::string& password) const {
  const char* path = std::getenv("VX_SIGNIN_PASSWORD_FILE");
  if (!path) return false;
  // Only the first line is taken, without its newline. An empty file fails, while an empty first
  // line counts as an empty password.
  std::ifstream in(path);
  if (!in || !std::getline(in, password)) return false;
  return true;
}

// The candidates are ignored, as the account comes from the environment. Call this only when
// requested() is true: the account variable is not checked again here. On a failure loginFinished
// is not called, and the reason goes to standard error.
void HeadlessLoginUi::showWizard(std::vector<CandidateUser>,
                                 std::function<void(const UserLoginInfo&)> loginFinished) {
  wizardOpen_ = true;
  std::string password;
  const char* root = std::getenv("VX_SIGNIN_ROOT");
  if (!readPassword(password) || !root) {
    std::fprintf(stderr, "headless sign-in: VX_SIGNIN_PASSWORD_FILE or VX_SIGNIN_ROOT missing\n");
    return;
  }
  signInAccount(client_, background_, mainQueue_, std::getenv("VX_SIGNIN_ACCOUNT"), password,
                withSlash(root), [loginFinished](int32_t rc, const UserLoginInfo& info) {
                  if (rc != kQVSuccess) {
                    std::fprintf(stderr, "headless sign-in failed: %d\n", rc);
                    return;
                  }
                  std::fprintf(stderr, "headless sign-in: signed in as user %lld\n",
                               static_cast<long long>(info.userID));
                  loginFinished(info);
                });
}

void HeadlessLoginUi::showConfirmUser(std::string userName, ConfirmActions actions) {
  confirmOpen_ = true;
  std::string password;
  if (!readPassword(password)) return;
  // Shared ownership keeps the one set of actions alive until the sign-in has ended, however often
  // the callback is copied. Of these actions only confirmed is ever called.
  auto shared = std::make_shared<ConfirmActions>(std::move(actions));
  signInAccount(client_, background_, mainQueue_, userName, password, "",
                [shared](int32_t rc, const UserLoginInfo&) {
                  if (rc == kQVSuccess && shared->confirmed) shared->confirmed(rc);
                });
}

}  // namespace vx
