// A LoginUi that opens nothing: it writes down each call ("wizard",
// "raise-wizard", "close-wizard", "confirm <name>", "raise-confirm",
// "close-confirm") and keeps the callbacks so a test can finish the wizard
// (finishWizard) or the confirmation (confirm, logout, quit) itself. Also
// the stand-in of the application until the real windows are wired.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/LoginUi.h"

namespace vx {

class RecordingLoginUi final : public LoginUi {
 public:
  void showWizard(std::vector<CandidateUser> candidates,
                  std::function<void(const UserLoginInfo&)> loginFinished) override {
    lines.push_back("wizard");
    wizardCandidates = std::move(candidates);
    loginFinished_ = std::move(loginFinished);
    wizardOpen_ = true;
  }
  bool isWizardOpen() const override { return wizardOpen_; }
  void raiseWizard() override { lines.push_back("raise-wizard"); }
  void closeWizard() override {
    lines.push_back("close-wizard");
    wizardOpen_ = false;
  }

  void showConfirmUser(std::string userName, ConfirmActions actions) override {
    lines.push_back("confirm " + userName);
    actions_ = std::move(actions);
    confirmOpen_ = true;
  }
  bool isConfirmOpen() const override { return confirmOpen_; }
  void raiseConfirm() override { lines.push_back("raise-confirm"); }
  void closeConfirm() override {
    lines.push_back("close-confirm");
    confirmOpen_ = false;
  }

  // The user leaves the wizard's last page with `info`.
  void finishWizard(const UserLoginInfo& info) {
    if (loginFinished_) loginFinished_(info);
  }
  void confirm(int32_t code = 0) {
    if (actions_.confirmed) actions_.confirmed(code);
  }
  void logout() {
    if (actions_.logout) actions_.logout();
  }
  void quit() {
    if (actions_.quit) actions_.quit();
  }

  std::vector<std::string> lines;
  std::vector<CandidateUser> wizardCandidates;

 private:
  bool wizardOpen_ = false;
  bool confirmOpen_ = false;
  std::function<void(const UserLoginInfo&)> loginFinished_;
  ConfirmActions actions_;
};

}  // namespace vx
