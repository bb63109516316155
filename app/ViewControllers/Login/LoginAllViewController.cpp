/*
 * Turns a typed account name and password into a signed-in record in three steps. checkValid reads
 * the fields and hands the blocking login to the background queue, granted takes the result on the
 * main queue, stores the tokens and asks for the user info, and that answer fills in the rest of
 * the record. The wizard's callback is moved along from step to step and answered by the step that
 * ends the attempt. getNextViewController relies on the name the last step wrote.
 */
#include "app/ViewControllers/Login/LoginAllViewController.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/ViewControllers/Login/ChooseRootDirViewController.h"
#include "app/ViewControllers/Login/ChooseSettingViewController.h"
#include "app/ViewControllers/Login/LoginTexts.h"
#include "foundation/dispatch/DispatchQueue.h"
#include "foundation/records/TextOrder.h"
#include "sdk/MovariAPIClient.h"

namespace vx {

LoginAllViewController::LoginAllViewController(LoginWizardContext& context, QWidget* parent)
    : LoginWizardPage(context, parent),
      nameField_(new QLineEdit(this)),
      passwordField_(new QLineEdit(this)),
      feedbackLabel_(new QLabel(this)) {
  nameField_->setPlaceholderText(QString::fromUtf8(kLoginAllNameFieldPlaceHolderString));
  passwordField_->setPlaceholderText(QString::fromUtf8(kLoginAllPasswordFieldPlaceHolderString));
  passwordField_->setEchoMode(QLineEdit::Password);
  nameField_->setFixedWidth(260);
  passwordField_->setFixedWidth(260);
  feedbackLabel_->setAlignment(Qt::AlignCenter);
  feedbackLabel_->setWordWrap(true);
  feedbackLabel_->hide();

  auto* layout = new QVBoxLayout(this);
  // Spare height is shared 5 to 2, so the fields sit below the middle: of 210 spare pixels, 150 go
  // above them and 60 below the feedback.
  layout->addStretch(5);
  layout->addWidget(nameField_, 0, Qt::AlignHCenter);
  layout->addWidget(passwordField_, 0, Qt::AlignHCenter);
  layout->addWidget(feedbackLabel_);
  layout->addStretch(2);
}

// Requests still under way hold only a weak reference to this flag; their handlers check it before
// they touch the page.
LoginAllViewController::~LoginAllViewController() { *alive_ = false; }

// "CORP\li" has its backslash at index 4, so substr(5) gives "li"; "A\B\c" gives "B\c". A name
// that ends in its only backslash gives an empty string.
std::string LoginAllViewController::accountNameFor(const std::string& typed) {
  auto slash = typed.find('\\');
  return slash == std::string::npos ? typed : typed.substr(slash + 1);
}

QString LoginAllViewController::getBackgroundImage() const { return QStringLiteral("background"); }

bool LoginAllViewController::isNextButtonAvailableWithName(QString& title) {
  title = QString::fromUtf8(kLoginButtonTitle);
  return true;
}
bool LoginAllViewController::isBackButtonAvailableWithName(QString&) { return false; }
bool LoginAllViewController::isSkipButtonAvailableWithName(QString&) { return false; }

void LoginAllViewController::showFeedback(const QString& text, bool error) {
  QPalette palette = feedbackLabel_->palette();
  palette.setColor(QPalette::WindowText, error ? QColor(Qt::red) : QColor(Qt::black));
  feedbackLabel_->setPalette(palette);
  feedbackLabel_->setText(text);
  feedbackLabel_->show();
}

// An empty field is answered with false before this returns; otherwise the answer comes later,
// through granted.
void LoginAllViewController::checkValid(Validated callback) {
  if (nameField_->text().isEmpty()) {
    feedbackLabel_->setText(QString::fromUtf8(kEnterNameString));
    feedbackLabel_->show();
    callback(false);
    return;
  }
  if (passwordField_->text().isEmpty()) {
    feedbackLabel_->setText(QString::fromUtf8(kEnterPasswordString));
    feedbackLabel_->show();
    callback(false);
    return;
  }
  showFeedback(QString::fromUtf8(kVerifyingString), false);

  // Both fields are read here, on the UI thread; edits made while the
  // request runs do not change it.
  std::string name = accountNameFor(nameField_->text().toStdString());
  std::string password = passwordField_->text().toStdString();
  const LoginServices& s = context_.services;
  std::weak_ptr<bool> alive = alive_;
  // The client and queue pointers are copied into the lambda, so the background thread never reads
  // a member of the page; `this` is used only after the check on the main queue. The lambda is
  // mutable so that the callback can be moved onward.
  s.background->async([client = s.client, main = s.mainQueue, name, password = std::move(password),
                       alive, callback = std::move(callback), this]() mutable {
    int32_t code = client->loginWithName(name, password, "ALL", std::nullopt);
    main->async([alive, code, name, callback = std::move(callback), this]() mutable {
      auto token = alive.lock();
      if (!token || !*token) return;
      granted(code, name, std::move(callback));
    });
  });
}

void LoginAllViewController::granted(int32_t code, const std::string& name, Validated callback) {
  if (code != kQVSuccess) {
    showFeedback(QString::fromStdString(MovariAPIClient::getErrorDescription(code)), true);
    callback(false);
    return;
  }
  MovariAPIClient& client = *context_.services.client;
  // The tokens are stored before the user info is known. If that request fails they stay in the
  // record, and the next successful login overwrites them.
  context_.record.accessToken = client.accessToken().value_or("");
  context_.record.refreshToken = client.refreshToken().value_or("");
  showFeedback(QString::fromUtf8(kFetchingUserInfoString), false);
  std::weak_ptr<bool> alive = alive_;
  client.getUserInfo([alive, name, callback = std::move(callback), this](
                         QVResult summaryCode, std::optional<QVUserInfo> info) mutable {
    auto token = alive.lock();
    if (!token || !*token) return;
    // Success without any info counts as a failure and ends in the last branch.
    if (summaryCode == kQVSuccess && info) {
      context_.record.name = name;
      context_.record.userID = info->userID;
      context_.record.displayName = info->userName;
      showFeedback(QString::fromUtf8(kLoginSucceededString), false);
      callback(true);
    } else if (summaryCode == kQVNetworkFailure) {
      showFeedback(QString::fromUtf8(kNetworkErrorString), true);
      callback(false);
    } else {
      showFeedback(QString::fromUtf8(kUserInfoFailedString), true);
      callback(false);
    }
  });
}

// Must run after a successful checkValid, which writes record.name. Letter case is ignored, so
// "Li" matches a known "li" and leads to the settings page; an unknown name leads to the folder
// page.
std::unique_ptr<LoginWizardPage> LoginAllViewController::getNextViewController() {
  const std::string wanted = records::lowercased(context_.record.name);
  for (const auto& candidate : context_.candidateUsers) {
    if (records::lowercased(candidate) == wanted) {
      return std::make_unique<ChooseSettingViewController>(context_);
    }
  }
  return std::make_unique<ChooseRootDirViewController>(context_);
}

}  // namespace vx
