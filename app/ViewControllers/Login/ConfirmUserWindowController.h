// The password confirmation window, shown instead of the wizard when the
// stored sign-in can no longer be trusted: the user types the password of the
// stored account again.
//
// Confirm signs in on the background queue (the call blocks). On success the
// window says so and, two seconds later on the main queue, runs `callback`
// with 0; the caller then closes the window. A failure shows the service's
// text in red and lets the user try again. Quit and log-out go to the
// caller's actions. The password is never logged or shown.
//
// UI thread only; the callback runs on the main queue (the services' one).
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/ViewControllers/Login/LoginServices.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vx {

struct ConfirmUserActions {
  std::function<void()> quit;    // default: the application quits
  std::function<void()> logout;  // the hub's log-out
};

class ConfirmUserWindowController : public QWidget {
  Q_OBJECT

 public:
  ConfirmUserWindowController(std::string userName, std::function<void(int32_t result)> callback,
                              ConfirmUserActions actions = {}, LoginServices services = {},
                              QWidget* parent = nullptr);
  ~ConfirmUserWindowController() override;

  void confirmButtonClicked();
  void quitButtonClicked();
  void logoutButtonClicked();
  void disableUI();
  void enableUI();

  QLineEdit* nameField() const { return nameField_; }
  QLineEdit* passwordField() const { return passwordField_; }
  QLabel* feedbackLabel() const { return feedbackLabel_; }
  QPushButton* confirmButton() const { return confirmButton_; }

 private:
  void showFeedback(const QString& text, bool error);
  void loginFinished(int32_t code);

  std::string userName_;
  std::function<void(int32_t)> callback_;
  ConfirmUserActions actions_;
  LoginServices services_;
  QLineEdit* nameField_;
  QLineEdit* passwordField_;
  QLabel* feedbackLabel_;
  QPushButton* confirmButton_;
  QPushButton* quitButton_;
  QPushButton* logoutButton_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vx
