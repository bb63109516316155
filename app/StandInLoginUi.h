// Sign-in windows of the shell until the full wizard is wired: a small
// dialog for account, password and sync folder, and a password dialog for
// the confirmation (with quit and log-out). HeadlessLoginUi signs an account
// in without any window, for the headless check of scripts/main.sh: the
// account, a file holding its password and the sync folder come from the
// variables VX_SIGNIN_ACCOUNT, VX_SIGNIN_PASSWORD_FILE and VX_SIGNIN_ROOT.
//
// Threading: main thread.
#pragma once

#include <QPointer>
#include <memory>
#include <string>

#include "app/LoginUi.h"
#include "foundation/dispatch/DispatchQueue.h"
#include "foundation/dispatch/MainQueue.h"
#include "sdk/MovariAPIClient.h"

class QDialog;

namespace vx {

class StandInLoginUi final : public LoginUi {
 public:
  StandInLoginUi(MovariAPIClient& client, DispatchQueue& background, MainQueue& mainQueue,
                 std::string homeDir);
  ~StandInLoginUi() override;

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
  MovariAPIClient& client_;
  DispatchQueue& background_;
  MainQueue& mainQueue_;
  std::string homeDir_;
  QPointer<QDialog> wizard_;
  QPointer<QDialog> confirm_;
};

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
