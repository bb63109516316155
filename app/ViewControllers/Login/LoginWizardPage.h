// The protocol every page of the sign-in wizard answers, and the state the
// pages share.
//
// Pages are widgets on the wizard's page stack. The wizard asks the page on
// top which buttons to show (each question writes the button's title into
// `title` and answers true, or answers false and leaves `title` alone), which
// background to paint, whether the user may go on (checkValid calls its
// callback exactly once, on the UI thread, now or later) and which page
// follows (a new page, or null on the last one). UI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ViewControllers/Login/LoginServices.h"
#include "foundation/records/UserLoginInfo.h"

namespace vx {

// Owned by the wizard, which outlives its pages.
struct LoginWizardContext {
  UserLoginInfo record;                     // what all pages fill
  std::vector<std::string> candidateUsers;  // accounts known on this computer
  LoginServices services;                   // resolved
};

class LoginWizardPage : public QWidget {
 public:
  using Validated = std::function<void(bool)>;

  explicit LoginWizardPage(LoginWizardContext& context, QWidget* parent = nullptr)
      : QWidget(parent), context_(context) {}

  virtual std::unique_ptr<LoginWizardPage> getNextViewController() = 0;
  virtual QString getBackgroundImage() const = 0;
  virtual bool isNextButtonAvailableWithName(QString& title) = 0;
  virtual bool isBackButtonAvailableWithName(QString& title) = 0;
  virtual bool isSkipButtonAvailableWithName(QString& title) = 0;
  virtual void checkValid(Validated callback) = 0;

 protected:
  LoginWizardContext& context_;
};

}  // namespace vx
