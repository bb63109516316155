/*
 * Asks again for the password of an account whose name is fixed, and tells the owner once the
 * login succeeds. A click or Enter reaches confirmButtonClicked(), which locks the controls and
 * runs the login on the background queue. The code comes back on the main queue to
 * loginFinished(), which unlocks the window for another try or calls callback_ after a pause.
 * Queued blocks may outlive the window, so they check alive_ on the main queue before they touch a
 * member.
 */
#include "app/ViewControllers/Login/ConfirmUserWindowController.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>

#include "app/ViewControllers/Login/LoginTexts.h"
#include "foundation/dispatch/DispatchQueue.h"
#include "sdk/MovariAPIClient.h"

namespace vx {

ConfirmUserWindowController::ConfirmUserWindowController(std::string userName,
                                                         std::function<void(int32_t)> callback,
                                                         ConfirmUserActions actions,
                                                         LoginServices services, QWidget* parent)
    : QWidget(parent, Qt::Window),
      userName_(std::move(userName)),
      callback_(std::move(callback)),
      actions_(std::move(actions)),
      services_(services.resolved()),
      nameField_(new QLineEdit(this)),
      passwordField_(new QLineEdit(this)),
      feedbackLabel_(new QLabel(this)),
      confirmButton_(new QPushButton(QString::fromUtf8(kOkButtonTitle), this)),
      quitButton_(new QPushButton(QStringLiteral("退出"), this)),
      logoutButton_(new QPushButton(QStringLiteral("注销"), this)) {
  // Filled in here so that quitButtonClicked() can call it untested; calling an empty
  // std::function would throw.
  if (!actions_.quit) actions_.quit = [] { QApplication::quit(); };
  setWindowTitle(QStringLiteral("验证身份"));
  // Reads the member, because the userName parameter has been moved from by now.
  nameField_->setText(QString::fromStdString(userName_));
  nameField_->setReadOnly(true);
  passwordField_->setEchoMode(QLineEdit::Password);
  passwordField_->setPlaceholderText(QString::fromUtf8(kLoginAllPasswordFieldPlaceHolderString));
  feedbackLabel_->hide();

  auto* intro = new QLabel(QStringLiteral("登录信息已失效，请重新输入密码以继续同步。"), this);
  intro->setWordWrap(true);
  auto* form = new QFormLayout();
  form->addRow(QStringLiteral("账号："), nameField_);
  form->addRow(QStringLiteral("密码："), passwordField_);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(logoutButton_);
  buttons->addStretch(1);
  buttons->addWidget(quitButton_);
  buttons->addWidget(confirmButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addLayout(form);
  layout->addWidget(feedbackLabel_);
  layout->addLayout(buttons);
  confirmButton_->setDefault(true);
  setMinimumWidth(380);

  connect(confirmButton_, &QPushButton::clicked, this, [this] { confirmButtonClicked(); });
  connect(passwordField_, &QLineEdit::returnPressed, this, [this] { confirmButtonClicked(); });
  connect(quitButton_, &QPushButton::clicked, this, [this] { quitButtonClicked(); });
  connect(logoutButton_, &QPushButton::clicked, this, [this] { logoutButtonClicked(); });
}

// Blocks still queued hold only a weak reference; they find the flag gone or false and do nothing.
ConfirmUserWindowController::~ConfirmUserWindowController() { *alive_ = false; }

void ConfirmUserWindowController::showFeedback(const QString& text, bool error) {
  QPalette palette = feedbackLabel_->palette();
  palette.setColor(QPalette::WindowText, error ? QColor(Qt::red) : QColor(Qt::black));
  feedbackLabel_->setPalette(palette);
  feedbackLabel_->setText(text);
  feedbackLabel_->show();
}

// Quit and logout are locked too, so neither can be clicked while a login runs. The name field
// needs no lock, being read-only.
void ConfirmUserWindowController::disableUI() {
  passwordField_->setEnabled(false);
  confirmButton_->setEnabled(false);
  quitButton_->setEnabled(false);
  logoutButton_->setEnabled(false);
}

void ConfirmUserWindowController::enableUI() {
  passwordField_->setEnabled(true);
  confirmButton_->setEnabled(true);
  quitButton_->setEnabled(true);
  logoutButton_->setEnabled(true);
}

void ConfirmUserWindowController::confirmButtonClicked() {
  if (!confirmButton_->isEnabled()) return;  // a login is already running
  if (passwordField_->text().isEmpty()) {
    feedbackLabel_->setText(QString::fromUtf8(kEnterPasswordString));
    feedbackLabel_->show();
    return;
  }
  showFeedback(QString::fromUtf8(kVerifyingString), false);
  disableUI();
  // The texts are copied here because widgets may be used only on the UI thread.
  std::string name = nameField_->text().toStdString();
  std::string password = passwordField_->text().toStdString();
  std::weak_ptr<bool> alive = alive_;
  // Client and main queue are captured by value, so the background part never reads services_
  // through a window that may be gone; "this" is used only after the check below.
  services_.background->async([client = services_.client, main = services_.mainQueue, alive,
                               name = std::move(name), password = std::move(password), this] {
    int32_t code = client->loginWithName(name, password, "ALL", std::nullopt);
    main->async([alive, code, this] {
      auto token = alive.lock();
      if (token && *token) loginFinished(code);
    });
  });
}

// A failure leaves the typed password in place and shows the reason in red. On success the
// controls stay locked, so no second login can start during the pause.
void ConfirmUserWindowController::loginFinished(int32_t code) {
  if (code != kQVSuccess) {
    enableUI();
    showFeedback(QString::fromStdString(MovariAPIClient::getErrorDescription(code)), true);
    return;
  }
  feedbackLabel_->setText(QString::fromUtf8(kConfirmSucceededString));
  std::weak_ptr<bool> alive = alive_;
  // The two seconds leave the success text readable. The window may close meanwhile, hence the
  // second check; callback_ only ever receives kQVSuccess, since failures return above.
  services_.mainQueue->after(std::chrono::seconds(2), [alive, code, this] {
    auto token = alive.lock();
    if (token && *token && callback_) callback_(code);
  });
}

void ConfirmUserWindowController::quitButtonClicked() { actions_.quit(); }

// Unlike quit, logout has no fallback: without an action the click does nothing.
void ConfirmUserWindowController::logoutButtonClicked() {
  if (actions_.logout) actions_.logout();
}

}  // namespace vx
