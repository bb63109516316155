#include "app/ViewControllers/Login/ChooseSettingViewController.h"

#include <QButtonGroup>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/ViewControllers/Login/ChooseRootDirViewController.h"
#include "app/ViewControllers/Login/LoginTexts.h"
#include "app/ViewControllers/Login/PermissionAlert.h"
#include "app/ViewControllers/Login/RootDirRules.h"
#include "app/ViewControllers/Login/TutorialFirstViewController.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/records/UserSettingInfo.h"
#include "foundation/store/DBAccessor.h"

namespace vx {

ChooseSettingViewController::ChooseSettingViewController(LoginWizardContext& context,
                                                         QWidget* parent)
    : LoginWizardPage(context, parent),
      contentLabel_(new QLabel(QString::fromUtf8(kUsingPreviousSettingTitleString), this)),
      settingMatrix_(new QButtonGroup(this)) {
  context_.record.usePreviousSetting = true;
  contentLabel_->setWordWrap(true);
  auto* keep = new QRadioButton(QString::fromUtf8(kUsingPreviousSettingString), this);
  auto* full = new QRadioButton(QString::fromUtf8(kContinueWithFullSettingString), this);
  keep->setChecked(true);
  settingMatrix_->addButton(keep, 0);
  settingMatrix_->addButton(full, kContinueFullSetupButtonIndex);
  connect(settingMatrix_, &QButtonGroup::idClicked, this,
          [this](int row) { usingPreviousMatrixChanged(row); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(60, 0, 60, 0);
  layout->addStretch(5);
  layout->addWidget(contentLabel_);
  layout->addSpacing(8);
  layout->addWidget(keep);
  layout->addWidget(full);
  layout->addStretch(2);
}

void ChooseSettingViewController::usingPreviousMatrixChanged(int row) {
  if (auto* button = settingMatrix_->button(row)) button->setChecked(true);
  context_.record.usePreviousSetting = row != kContinueFullSetupButtonIndex;
}

std::unique_ptr<LoginWizardPage> ChooseSettingViewController::getNextViewController() {
  if (context_.record.usePreviousSetting)
    return std::make_unique<TutorialFirstViewController>(context_);
  return std::make_unique<ChooseRootDirViewController>(context_);
}

QString ChooseSettingViewController::getBackgroundImage() const {
  return QStringLiteral("background");
}
bool ChooseSettingViewController::isNextButtonAvailableWithName(QString& title) {
  title = QString::fromUtf8(kContinueButtonTitle);
  return true;
}
bool ChooseSettingViewController::isBackButtonAvailableWithName(QString&) { return false; }
bool ChooseSettingViewController::isSkipButtonAvailableWithName(QString&) { return false; }
void ChooseSettingViewController::checkValid(Validated callback) {
  if (!context_.record.usePreviousSetting) {
    callback(true);
    return;
  }
  // Keeping the settings keeps the sync folder the store names for this
  // account: it must pass what the sync-folder page asks of a folder, or
  // the sign-in would end at the missing-folder panel. Without a stored
  // folder there is nothing to look at here.
  std::string root;
  if (context_.services.store != nullptr && context_.record.userID != kQVInvalidID) {
    UserSettingInfo stored;
    stored.userID = context_.record.userID;
    if (context_.services.store->getUserSettingInfo(stored) == kQVSuccess) root = stored.rootDir;
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty() || canUseAsRootDir(root)) {
    callback(true);
    return;
  }
  openPermissionAlert(window(), this, [callback] { callback(false); });
}

}  // namespace vx
