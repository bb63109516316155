// LoginUi over the real sign-in windows: the wizard and the password
// confirmation window. Each window is made for one use and deleted (later,
// outside its own callbacks) when the hub closes it.
//
// Threading: main thread.
#pragma once

#include <QPointer>

#include "app/LoginUi.h"
#include "app/ViewControllers/Login/ConfirmUserWindowController.h"
#include "app/ViewControllers/Login/LoginAssistantWindowController.h"
#include "app/ViewControllers/Login/LoginServices.h"

namespace vx {

class WizardLoginUi final : public LoginUi {
 public:
  explicit WizardLoginUi(LoginServices services);
  ~WizardLoginUi() override;

  void showWizard(std::vector<CandidateUser> candidates,
                  std::function<void(const UserLoginInfo&)> loginFinished) override;
  bool isWizardOpen() const override { return !wizard_.isNull(); }
  void raiseWizard() override;
  void closeWizard() override;

  void showConfirmUser(std::string userName, ConfirmActions actions) override;
  bool isConfirmOpen() const override { return !confirm_.isNull(); }
  void raiseConfirm() override;
  void closeConfirm() override;

 private:
  LoginServices services_;
  QPointer<LoginAssistantWindowController> wizard_;
  QPointer<ConfirmUserWindowController> confirm_;
};

}  // namespace vx
