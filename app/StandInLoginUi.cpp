/*
 * Signs the user in with plain Qt dialogs, or without any window from environment variables. In
 * both forms showWizard() signs in with a sync folder and passes the resulting user on, while
 * showConfirmUser() checks the password of a known user and passes on only the code. The work goes
 * through signInAccount(), which gets the background and main queues. A dialog stays open after a
 * failure for another try and after a success until it is closed through closeWizard() or
 * closeConfirm(); the headless form makes one attempt per call.
 */
#include "app/StandInLoginUi.h"

#include <QApplication>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app/AccountSignIn.h"
#include "foundation/base/Log.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/store/LocalFolderNames.h"

namespace vx {
namespace {

// Changing a window flag hides a visible window in Qt, so show() has to follow it. A null dialog,
// as after a close, is ignored.
void bringToFront(QDialog* dialog) {
  if (!dialog) return;
  dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

// Gives a folder path its closing slash: "/home/u/Sync" becomes "/home/u/Sync/", and
// "/home/u/Sync/" stays as it is. An empty path stays empty, as a slash would turn it into the
// file system's root.
std::string withSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

}  // namespace

StandInLoginUi::StandInLoginUi(MovariAPIClient& client, DispatchQueue& background,
                               MainQueue& mainQueue, std::string homeDir)
    : client_(client),
      background_(background),
      mainQueue_(mainQueue),
      homeDir_(std::move(homeDir)) {}

StandInLoginUi::~StandInLoginUi() {
  // The dialogs have no parent, so they are deleted here. The pointers are null after a close, and
  // deleting null does nothing.
  delete wizard_.data();
  delete confirm_.data();
}

void StandInLoginUi::showWizard(std::vector<CandidateUser> candidates,
                                std::function<void(const UserLoginInfo&)> loginFinished) {
  auto* dialog = new QDialog;
  dialog->setWindowTitle(QString::fromUtf8("登录 VexaDrive"));
  auto* account = new QLineEdit(dialog);
  // Only the first candidate is offered; the user can type over it.
  if (!candidates.empty()) account->setText(QString::fromStdString(candidates.front().name));
  auto* password = new QLineEdit(dialog);
  password->setEchoMode(QLineEdit::Password);
  auto* folder =
      new QLineEdit(QString::fromStdString(homeDir_ + "/" + kLocalRootDir + "/"), dialog);
  auto* status = new QLabel(dialog);
  status->setTextFormat(Qt::PlainText);
  auto* button = new QPushButton(QString::fromUtf8("登录"), dialog);
  button->setDefault(true);
  auto* form = new QFormLayout;
  form->addRow(QString::fromUtf8("账号"), account);
  form->addRow(QString::fromUtf8("密码"), password);
  form->addRow(QString::fromUtf8("同步目录"), folder);
  auto* layout = new QVBoxLayout(dialog);
  layout->addLayout(form);
  layout->addWidget(status);
  layout->addWidget(button);
  // Shared, so that the click handler and the sign-in's callback use one function, which lives on
  // while either of them holds it.
  auto finished =
      std::make_shared<std::function<void(const UserLoginInfo&)>>(std::move(loginFinished));
  // With the dialog as context, the connection ends when the dialog is deleted.
  QObject::connect(button, &QPushButton::clicked, dialog, [=, this] {
    // Prevents a second sign-in while one is running; only a failure enables the button again.
    button->setEnabled(false);
    status->setText(QString::fromUtf8("正在登录中..."));
    // Becomes null when the dialog is deleted, which can happen while the sign-in still runs.
    QPointer<QDialog> alive = dialog;
    // Account and folder lose surrounding blanks, but the password is passed exactly as typed,
    // since blanks may belong to it.
    signInAccount(
        client_, background_, mainQueue_, account->text().trimmed().toStdString(),
        password->text().toStdString(), withSlash(folder->text().trimmed().toStdString()),
        [=, this](int32_t rc, const UserLoginInfo& info) {
          // The label and button belong to the dialog and are gone with it, so this test must come
          // before they are used. A result that arrives after the close is dropped, even a
          // success.
          if (!alive) return;
          if (rc != kQVSuccess) {
            status->setText(QString::fromStdString(MovariAPIClient::getErrorDescription(rc)));
            button->setEnabled(true);
            return;
          }
          if (*finished) (*finished)(info);
        });
  });
  wizard_ = dialog;
  bringToFront(dialog);
}

void StandInLoginUi::raiseWizard() { bringToFront(wizard_); }

void StandInLoginUi::closeWizard() {
  // Deletion is deferred because the close may be requested from one of the dialog's own handlers,
  // which must return first. Clearing the pointer makes a later raiseWizard() do nothing.
  if (wizard_) wizard_->deleteLater();
  wizard_ = nullptr;
}

void StandInLoginUi::showConfirmUser(std::string userName, ConfirmActions actions) {
  auto* dialog = new QDialog;
  dialog->setWindowTitle(QString::fromUtf8("验证身份"));
  auto* label = new QLabel(QString::fromStdString(userName), dialog);
  label->setTextFormat(Qt::PlainText);
  auto* password = new QLineEdit(dialog);
  password->setEchoMode(QLineEdit::Password);
  auto* status = new QLabel(dialog);
  status->setTextFormat(Qt::PlainText);
  auto* confirm = new QPushButton(QString::fromUtf8("确定"), dialog);
  confirm->setDefault(true);
  auto* quit = new QPushButton(QString::fromUtf8("退出"), dialog);
  auto* logout = new QPushButton(QString::fromUtf8("注销"), dialog);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(logout);
  buttons->addWidget(quit);
  buttons->addStretch();
  buttons->addWidget(confirm);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(label);
  layout->addWidget(password);
  layout->addWidget(status);
  layout->addLayout(buttons);
  // The three button handlers share one set of actions, and the sign-in's callback keeps it alive
  // even if the dialog goes first.
  auto shared = std::make_shared<ConfirmActions>(std::move(actions));
  QObject::connect(quit, &QPushButton::clicked, dialog, [shared] {
    if (shared->quit) shared->quit();
  });
  QObject::connect(logout, &QPushButton::clicked, dialog, [shared] {
    if (shared->logout) shared->logout();
  });
  QObject::connect(confirm, &QPushButton::clicked, dialog, [=, this] {
    confirm->setEnabled(false);
    QPointer<QDialog> alive = dialog;
    // The user exists already, so the given name is used and no sync folder is passed.
    signInAccount(
        client_, background_, mainQueue_, userName, password->text().toStdString(), "",
        [=](int32_t rc, const UserLoginInfo&) {
          // As in the wizard, the widgets may be touched only while the dialog exists.
          if (!alive) return;
          if (rc != kQVSuccess) {
            status->setText(QString::fromStdString(MovariAPIClient::getErrorDescription(rc)));
            confirm->setEnabled(true);
            return;
          }
          if (shared->confirmed) shared->confirmed(rc);
        });
  });
  confirm_ = dialog;
  bringToFront(dialog);
}

void StandInLoginUi::raiseConfirm() { bringToFront(confirm_); }

void StandInLoginUi::closeConfirm() {
  // Deferred as in closeWizard(), since a button of this dialog may have led here.
  if (confirm_) confirm_->deleteLater();
  confirm_ = nullptr;
}

HeadlessLoginUi::HeadlessLoginUi(MovariAPIClient& client, DispatchQueue& background,
                                 MainQueue& mainQueue)
    : client_(client), background_(background), mainQueue_(mainQueue) {}

// True when the account variable is set and not empty. showWizard() reads the same variable
// without testing it again, so this has to hold before that call.
bool HeadlessLoginUi::requested() {
  const char* account = std::getenv("VX_SIGNIN_ACCOUNT");
  return account && *account;
}

// Takes the first line of the file, without its line break. An unset variable, an unreadable file
// or an empty file gives false; a blank first line counts as an empty password and gives true.
bool HeadlessLoginUi::readPassword(std::string& password) const {
  const char* path = std::getenv("VX_SIGNIN_PASSWORD_FILE");
  if (!path) return false;
  std::ifstream in(path);
  if (!in || !std::getline(in, password)) return false;
  return true;
}

// The candidates are ignored, because the account comes from the environment. Missing settings or
// a failed sign-in are reported on stderr, and loginFinished is then not called.
void HeadlessLoginUi::showWizard(std::vector<CandidateUser>,
                                 std::function<void(const UserLoginInfo&)> loginFinished) {
  // Set before the checks, so the wizard counts as open even when the sign-in cannot start.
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

// Uses the given name with the password from the file. Without a readable password, or when the
// sign-in fails, no action is called; the log-out and quit actions are not used here.
void HeadlessLoginUi::showConfirmUser(std::string userName, ConfirmActions actions) {
  confirmOpen_ = true;
  std::string password;
  if (!readPassword(password)) return;
  auto shared = std::make_shared<ConfirmActions>(std::move(actions));
  signInAccount(client_, background_, mainQueue_, userName, password, "",
                [shared](int32_t rc, const UserLoginInfo&) {
                  if (rc == kQVSuccess && shared->confirmed) shared->confirmed(rc);
                });
}

}  // namespace vx
