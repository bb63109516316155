// A LoginUi without any window, for the headless check of scripts/main.sh:
// it signs an account in as the wizard would and hands the result to the
// hub. The account, a file holding its password and the sync folder come
// from the variables VX_SIGNIN_ACCOUNT, VX_SIGNIN_PASSWORD_FILE and
// VX_SIGNIN_ROOT; the password never passes through a command line.
//
// Threading: main thread.
#pragma once

#include <string>

#include "app/LoginUi.h"
#include "foundation/dispatch/DispatchQueue.h"
#include "foundation/dispatch/MainQueue.h"
#include "sdk/MovariAPIClient.h"

namespace vx {

class HeadlessLoginUi final : public LoginUi {
 public:
  HeadlessLoginUi(MovariAPIClient& client, DispatchQueue& background, MainQueue& mainQueue);
  // True when VX_SIGNIN_ACCOUNT is set.
  static bool requested();

  void showWizard(std::vector<CandidateUser> candidates,
                  std::function<void(const UserLoginInfo&)> loginFinished) override;
  bool isWizardOpen() const override { return wizardOpen_; }
  void raiseWizard() override {}
  void closeWizard() override { wizardOpen_ = false; }
  void showConfirmUser(std::string userName, ConfirmActions actions) override;
  bool isConfirmOpen() const override { return confirmOpen_; }
  void raiseConfirm() override {}
  void closeConfirm() override { confirmOpen_ = false; }

 private:
  bool readPassword(std::string& password) const;

  MovariAPIClient& client_;
  DispatchQueue& background_;
  MainQueue& mainQueue_;
  bool wizardOpen_ = false;
  bool confirmOpen_ = false;
};

}  // namespace vx
