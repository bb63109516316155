// The wizard's first page: account name and password.
//
// Next signs in with the password grant (on the background queue, since it
// blocks), then fetches the account summary, and writes tokens, account
// name, identifier and display name into the wizard's record. A name of the
// form "DOMAIN\user" is sent as "user" (everything after the first
// backslash). The password stays in its field and in the one request; it is
// never logged or shown. UI thread only.
#pragma once

#include <memory>

#include "app/ViewControllers/Login/LoginWizardPage.h"

class QLabel;
class QLineEdit;

namespace vx {

class LoginAllViewController : public LoginWizardPage {
 public:
  explicit LoginAllViewController(LoginWizardContext& context, QWidget* parent = nullptr);
  ~LoginAllViewController() override;

  std::unique_ptr<LoginWizardPage> getNextViewController() override;
  QString getBackgroundImage() const override;
  bool isNextButtonAvailableWithName(QString& title) override;
  bool isBackButtonAvailableWithName(QString& title) override;
  bool isSkipButtonAvailableWithName(QString& title) override;
  void checkValid(Validated callback) override;

  QLineEdit* nameField() const { return nameField_; }
  QLineEdit* passwordField() const { return passwordField_; }
  QLabel* feedbackLabel() const { return feedbackLabel_; }

  // The account name sent for what the user typed.
  static std::string accountNameFor(const std::string& typed);

 private:
  void showFeedback(const QString& text, bool error);
  void granted(int32_t code, const std::string& name, Validated callback);

  QLineEdit* nameField_;
  QLineEdit* passwordField_;
  QLabel* feedbackLabel_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vx
