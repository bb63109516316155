/*
 * Lets the user type or pick the sync folder and turns that text into the record's rootDir. The
 * constructor fills in a proposal, chooseRootDir() replaces it, and checkValid() judges whatever
 * stands in the field at that moment. They share fieldPath(), so the chooser, the checks and the
 * record see one normalised form. checkValid() answers through its callback, either before it
 * returns or later from an alert, and rootDir is written before callback(true) runs.
 */
#include "app/ViewControllers/Login/ChooseRootDirViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>

#include "app/ViewControllers/Login/LoginTexts.h"
#include "app/ViewControllers/Login/PermissionAlert.h"
#include "app/ViewControllers/Login/RootDirRules.h"
#include "app/ViewControllers/Login/SelectSyncViewController.h"
#include "foundation/store/LocalFolderNames.h"

namespace vx {

ChooseRootDirViewController::ChooseRootDirViewController(LoginWizardContext& context,
                                                         QWidget* parent)
    : LoginWizardPage(context, parent),
      rootDir_(new QLineEdit(this)),
      chooseButton_(new QPushButton(QStringLiteral("选择..."), this)) {
  std::string home = context_.services.homeDir;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  rootDir_->setText(QString::fromStdString((std::filesystem::path(home) / kLocalRootDir).string()));
  connect(chooseButton_, &QPushButton::clicked, this, [this] { chooseRootDir(); });

  auto* title = new QLabel(QStringLiteral("请选择本地同步目录的位置："), this);
  auto* row = new QHBoxLayout();
  row->addWidget(rootDir_, 1);
  row->addWidget(chooseButton_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(60, 0, 60, 0);
  // Spare height is split 5 to 2: of 70 spare pixels, 50 go above the title and 20 below the row.
  layout->addStretch(5);
  layout->addWidget(title);
  layout->addLayout(row);
  layout->addStretch(2);
}

// Trims outer blanks and trailing slashes, so " /data/x// " gives "/data/x"; a lone "/" stays, and
// a blank field gives an empty string.
std::string ChooseRootDirViewController::fieldPath() const {
  std::string path = rootDir_->text().trimmed().toStdString();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void ChooseRootDirViewController::chooseRootDir() {
  // The chooser picks the parent, so for "/data/VexaDrive" it starts at "/data".
  std::string start = std::filesystem::path(fieldPath()).parent_path().string();
  auto chosen = context_.services.chooseFolder(window(), start);
  if (!chosen || chosen->empty()) return;
  rootDir_->setText(
      QString::fromStdString((std::filesystem::path(*chosen) / kLocalRootDir).string()));
}

void ChooseRootDirViewController::checkValid(Validated callback) {
  const std::string path = fieldPath();
  if (path.empty()) {
    callback(false);
    return;
  }
  if (!canUseAsRootDir(path)) {
    alert_ = openPermissionAlert(window(), this, [callback] { callback(false); });
    return;
  }
  if (!hasEntries(path)) {
    context_.record.rootDir = path + "/";
    callback(true);
    return;
  }
  auto* box =
      new QMessageBox(QMessageBox::Warning, QString::fromUtf8(kNotEmptyAlertTitle),
                      QString::fromUtf8(kNotEmptyAlertText), QMessageBox::NoButton, window());
  QPushButton* ok = box->addButton(QString::fromUtf8(kOkButtonTitle), QMessageBox::AcceptRole);
  box->addButton(QString::fromUtf8(kChooseAgainButtonTitle), QMessageBox::RejectRole);
  box->setDefaultButton(ok);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // With this page as context, the connection ends with it, and the callback is then not called.
  // The clicked button decides, since the result number is not meaningful for custom buttons.
  connect(box, &QMessageBox::finished, this, [this, box, ok, callback](int) {
    if (box->clickedButton() == ok) {
      // The window-modal box keeps the user from editing the field, so this reads the path that
      // was checked.
      context_.record.rootDir = fieldPath() + "/";
      callback(true);
    } else {
      callback(false);
    }
  });
  alert_ = box;
  box->open();
}

std::unique_ptr<LoginWizardPage> ChooseRootDirViewController::getNextViewController() {
  return std::make_unique<SelectSyncViewController>(context_);
}

QString ChooseRootDirViewController::getBackgroundImage() const {
  return QStringLiteral("background");
}
bool ChooseRootDirViewController::isNextButtonAvailableWithName(QString& title) {
  title = QString::fromUtf8(kContinueButtonTitle);
  return true;
}
bool ChooseRootDirViewController::isBackButtonAvailableWithName(QString&) { return false; }
bool ChooseRootDirViewController::isSkipButtonAvailableWithName(QString&) { return false; }

}  // namespace vx
