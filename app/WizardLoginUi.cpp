/*
 * Opens, raises and closes the sign-in wizard and the password confirmation window. A QPointer to
 * each window doubles as its open flag: closing hides the window, schedules its deletion and
 * clears the pointer at once, so it counts as closed before it is freed.
 */
#include "app/WizardLoginUi.h"

namespace vx {
namespace {

void bringToFront(QWidget* window) {
  if (!window) return;
  // Changing a window flag hides a visible window, so show() has to follow.
  window->setWindowFlag(Qt::WindowStaysOnTopHint);
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace

WizardLoginUi::WizardLoginUi(LoginServices services) : services_(std::move(services)) {}

WizardLoginUi::~WizardLoginUi() {
  // QPointer does not own its target, so windows still open are deleted here; deleting null does
  // nothing.
  delete wizard_.data();
  delete confirm_.data();
}

void WizardLoginUi::showWizard(std::vector<CandidateUser> candidates,
                               std::function<void(const UserLoginInfo&)> loginFinished) {
  wizard_ = new LoginAssistantWindowController(services_, std::move(candidates),
                                               std::move(loginFinished));
  wizard_->show();
}

void WizardLoginUi::raiseWizard() { bringToFront(wizard_); }

void WizardLoginUi::closeWizard() {
  // Called from inside the wizard's own callback: deleted once it returns.
  if (wizard_) {
    wizard_->hide();
    wizard_->deleteLater();
  }
  wizard_ = nullptr;
}

void WizardLoginUi::showConfirmUser(std::string userName, ConfirmActions actions) {
  ConfirmUserActions windowActions;
  windowActions.quit = actions.quit;
  windowActions.logout = actions.logout;
  confirm_ = new ConfirmUserWindowController(std::move(userName), actions.confirmed,
                                             std::move(windowActions), services_);
  bringToFront(confirm_);
}

void WizardLoginUi::raiseConfirm() { bringToFront(confirm_); }

void WizardLoginUi::closeConfirm() {
  if (confirm_) {
    confirm_->hide();
    confirm_->deleteLater();
  }
  confirm_ = nullptr;
}

}  // namespace vx
