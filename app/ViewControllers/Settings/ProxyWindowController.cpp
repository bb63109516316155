/*
 * Builds the proxy sheet and edits the caller's record through it in two ways. The radio group,
 * combo box and check box write their field into the record as soon as the user clicks, because
 * updateUI() decides from the record which widgets are enabled. The text fields stay in the
 * widgets until updateClicked() has had the server fields checked, and only then are copied over,
 * so a refused or cancelled sheet leaves those four values as they were. fill() runs once, from
 * the constructor, to carry the record into the widgets.
 */
#include "app/ViewControllers/Settings/ProxyWindowController.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/ViewControllers/Settings/ProxyFieldCheck.h"
#include "app/ViewControllers/Settings/SheetButtons.h"
#include "platform/qt/WindowCloseKeys.h"

namespace vx {

ProxyWindowController::ProxyWindowController(UserSettingInfo& userSetting, QWidget* parent)
    : QDialog(parent), userSetting_(userSetting) {
  setObjectName("ProxyWindowController");
  setWindowTitle(QStringLiteral("代理设置"));
  platform::closeOnWindowKeys(this);
  auto* layout = new QVBoxLayout(this);

  proxyMainTypeMatrix = new QButtonGroup(this);
  const char* rows[] = {"不使用代理", "使用系统代理设置", "手动设置代理："};
  // The row index becomes the button id and is stored as proxyMainType, so the order of the texts
  // is fixed: the third row has id 2, the value updateUI() and updateClicked() test for a hand-set
  // proxy.
  for (int i = 0; i < 3; ++i) {
    auto* radio = new QRadioButton(QString::fromUtf8(rows[i]), this);
    radio->setObjectName(QStringLiteral("proxyMainTypeRow%1").arg(i));
    proxyMainTypeMatrix->addButton(radio, i);
    layout->addWidget(radio);
  }

  auto* details = new QFormLayout();
  details->setContentsMargins(24, 0, 0, 0);
  proxyDetailTypeComboBox = new QComboBox(this);
  proxyDetailTypeComboBox->setObjectName("proxyDetailTypeComboBox");
  // The item index is stored as proxyType, so HTTP must stay at 0 and SOCKS5 at 1.
  proxyDetailTypeComboBox->addItems({QStringLiteral("HTTP"), QStringLiteral("SOCKS5")});
  details->addRow(QStringLiteral("代理类型："), proxyDetailTypeComboBox);

  auto* server = new QHBoxLayout();
  proxyServerIPTextField = new QLineEdit(this);
  proxyServerIPTextField->setObjectName("proxyServerIPTextField");
  proxyServerIPTextField->setMinimumWidth(180);
  proxyServerPortTextField = new QLineEdit(this);
  proxyServerPortTextField->setObjectName("proxyServerPortTextField");
  proxyServerPortTextField->setFixedWidth(70);
  server->addWidget(proxyServerIPTextField, 1);
  server->addWidget(new QLabel(QStringLiteral("端口："), this));
  server->addWidget(proxyServerPortTextField);
  details->addRow(QStringLiteral("服务器："), server);
  proxyServerErrorLabel = new QLabel(this);
  proxyServerErrorLabel->setObjectName("proxyServerErrorLabel");
  proxyServerErrorLabel->setStyleSheet(QStringLiteral("color: #c62828;"));
  proxyServerErrorLabel->setWordWrap(true);
  proxyServerErrorLabel->hide();
  details->addRow(QString(), proxyServerErrorLabel);

  proxyNeedAuthButton = new QCheckBox(QStringLiteral("代理服务器需要密码"), this);
  proxyNeedAuthButton->setObjectName("proxyNeedAuthButton");
  details->addRow(QString(), proxyNeedAuthButton);
  proxyUserNameLabel = new QLabel(QStringLiteral("用户名："), this);
  proxyUserNameTextField = new QLineEdit(this);
  proxyUserNameTextField->setObjectName("proxyUserNameTextField");
  details->addRow(proxyUserNameLabel, proxyUserNameTextField);
  proxyUserPasswordLabel = new QLabel(QStringLiteral("密码："), this);
  proxyUserPasswordSecureTextField = new QLineEdit(this);
  proxyUserPasswordSecureTextField->setObjectName("proxyUserPasswordSecureTextField");
  proxyUserPasswordSecureTextField->setEchoMode(QLineEdit::Password);
  details->addRow(proxyUserPasswordLabel, proxyUserPasswordSecureTextField);
  layout->addLayout(details);

  auto [cancel, update] = addSheetButtons(this, layout);

  // The widgets are filled before the handlers are connected, and setChecked() and
  // setCurrentIndex() do not emit idClicked, activated or clicked, so loading the record does not
  // write back into it.
  fill();
  connect(proxyMainTypeMatrix, &QButtonGroup::idClicked, this,
          [this] { proxyTypeMatrixChanged(); });
  connect(proxyDetailTypeComboBox, &QComboBox::activated, this,
          [this] { comboBoxSelectionDidChange(); });
  connect(proxyNeedAuthButton, &QCheckBox::clicked, this, [this] { needAuth(); });
  connect(update, &QPushButton::clicked, this, [this] { updateClicked(); });
  connect(cancel, &QPushButton::clicked, this, [this] { cancelClicked(); });
}

void ProxyWindowController::fill() {
  // A stored type without a row, such as 5, yields a null button: no radio is checked and the
  // record keeps its value until the user picks one.
  if (QAbstractButton* row = proxyMainTypeMatrix->button(userSetting_.proxyMainType)) {
    row->setChecked(true);
  }
  proxyDetailTypeComboBox->setCurrentIndex(userSetting_.proxyType);
  proxyServerIPTextField->setText(QString::fromStdString(userSetting_.ip));
  proxyServerPortTextField->setText(QString::number(static_cast<qlonglong>(userSetting_.port)));
  proxyNeedAuthButton->setChecked(userSetting_.isNeedAuth);
  proxyUserNameTextField->setText(QString::fromStdString(userSetting_.proxyName));
  proxyUserPasswordSecureTextField->setText(QString::fromStdString(userSetting_.proxyPassword));
  updateUI();
}

// Enables the widgets from the record, not from their own state, so a handler must write its field
// before calling this. With proxyMainType 1 and isNeedAuth true, details is false and credentials
// follows it, so all eight widgets are greyed while the check box keeps its tick.
void ProxyWindowController::updateUI() {
  bool details = userSetting_.proxyMainType == 2;
  bool credentials = details && userSetting_.isNeedAuth;
  // The element type is spelled out because the pointers have different classes and a bare braced
  // list could not deduce a common one.
  for (QWidget* w :
       std::initializer_list<QWidget*>{proxyDetailTypeComboBox, proxyServerIPTextField,
                                       proxyServerPortTextField, proxyNeedAuthButton}) {
    w->setEnabled(details);
  }
  for (QWidget* w :
       std::initializer_list<QWidget*>{proxyUserNameLabel, proxyUserNameTextField,
                                       proxyUserPasswordLabel, proxyUserPasswordSecureTextField}) {
    w->setEnabled(credentials);
  }
}

void ProxyWindowController::proxyTypeMatrixChanged() {
  userSetting_.proxyMainType = proxyMainTypeMatrix->checkedId();
  updateUI();
}

void ProxyWindowController::comboBoxSelectionDidChange() {
  userSetting_.proxyType = proxyDetailTypeComboBox->currentIndex();
}

void ProxyWindowController::needAuth() {
  userSetting_.isNeedAuth = proxyNeedAuthButton->isChecked();
  updateUI();
}

void ProxyWindowController::updateClicked() {
  // The port goes into a local first so that a refused entry leaves the record's port untouched.
  int64_t port = 0;
  const ProxyFieldProblem problem = checkProxyFields(
      userSetting_.proxyMainType == 2, proxyServerIPTextField->text().toStdString(),
      proxyServerPortTextField->text().toStdString(), port);
  if (problem.field != ProxyField::None) {
    proxyServerErrorLabel->setText(QString::fromStdString(problem.message));
    proxyServerErrorLabel->show();
    if (problem.field == ProxyField::Port) {
      proxyServerPortTextField->setText(QString());
      proxyServerPortTextField->setFocus();
    } else {
      proxyServerIPTextField->setFocus();
    }
    return;
  }
  proxyServerErrorLabel->hide();
  userSetting_.port = port;
  userSetting_.ip = proxyServerIPTextField->text().trimmed().toStdString();
  // Name and password are stored as typed, spaces included and even with authentication off, while
  // the address above is trimmed.
  userSetting_.proxyName = proxyUserNameTextField->text().toStdString();
  userSetting_.proxyPassword = proxyUserPasswordSecureTextField->text().toStdString();
  done(1);
}

void ProxyWindowController::cancelClicked() { done(0); }

}  // namespace vx
