#include "app/ViewControllers/Login/ChooseSettingViewController.h"

#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/ViewControllers/Login/ChooseRootDirViewController.h"
#include "app/ViewControllers/Login/LoginTexts.h"
#include "app/ViewControllers/Login/PermissionAlert.h"
#include "app/ViewControllers/Login/RootDirMissTexts.h"
#include "app/ViewControllers/Login/RootDirRules.h"
#include "app/ViewControllers/Login/TutorialFirstViewController.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/dispatch/DispatchQueue.h"
#include "foundation/records/UserSettingInfo.h"
#include "foundation/store/DBAccessor.h"
#include "sync/engine/RootMark.h"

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
namespace {

// What keeping the settings would find at the stored sync folder.
enum class KeptRoot { None, Missing, Unusable, Usable };

struct KeptRootLook {
  KeptRoot found = KeptRoot::None;
  std::string shown;  // the stored path, as the alert names it
};

// Reads the store and looks at the folder: both may wait (on the store's
// queue, on a disk or share that hangs), so this runs on the background.
KeptRootLook lookAtKeptRoot(DBAccessor* store, int64_t userID) {
  KeptRootLook look;
  std::string root;
  std::string mark;
  if (store != nullptr && userID != kQVInvalidID) {
    UserSettingInfo stored;
    stored.userID = userID;
    if (store->getUserSettingInfo(stored) == kQVSuccess) root = stored.rootDir;
    if (!root.empty()) mark = keptRootMark(*store, userID);
  }
  look.shown = root;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty()) return look;
  if (!keptRootDirPresent(root, mark)) {
    look.found = KeptRoot::Missing;
  } else {
    look.found = canUseAsRootDir(root) ? KeptRoot::Usable : KeptRoot::Unusable;
  }
  return look;
}

}  // namespace

void ChooseSettingViewController::checkValid(Validated callback) {
  if (!context_.record.usePreviousSetting) {
    callback(true);
    return;
  }
  // Keeping the settings keeps the sync folder the store names for this
  // account: it must be there and pass what the sync-folder page asks of a
  // folder, or the sign-in would end at the missing-folder panel (or, were
  // the folder made again, download the account onto whatever disk holds
  // its path). Without a stored folder there is nothing to look at here.
  // The look runs on the background queue; the page (whose buttons the
  // wizard holds disabled meanwhile) gets the outcome back on this thread.
  std::weak_ptr<bool> alive = alive_;
  context_.services.background->async([store = context_.services.store,
                                       userID = context_.record.userID,
                                       main = context_.services.mainQueue, alive, this,
                                       callback = std::move(callback)]() mutable {
    KeptRootLook look = lookAtKeptRoot(store, userID);
    main->async([alive, this, look = std::move(look), callback = std::move(callback)]() mutable {
      auto token = alive.lock();
      if (!token || !*token) return;
      switch (look.found) {
        case KeptRoot::None:
        case KeptRoot::Usable:
          callback(true);
          return;
        case KeptRoot::Missing:
          openMissingAlert(look.shown, std::move(callback));
          return;
        case KeptRoot::Unusable:
          alert_ = openPermissionAlert(window(), this, [callback] { callback(false); });
          return;
      }
    });
  });
}

void ChooseSettingViewController::openMissingAlert(const std::string& keptRoot,
                                                   Validated callback) {
  auto* box =
      new QMessageBox(QMessageBox::Warning, QString::fromUtf8(kPermissionAlertTitle),
                      QString::fromUtf8(kRootDirMissTitleString), QMessageBox::NoButton, window());
  box->setInformativeText(QString::fromStdString(keptRoot));
  // "确定" stays on the page and is the default, so that Enter never leads
  // on towards a new folder on whatever disk is attached; Escape does the
  // same.
  QPushButton* ok = box->addButton(QString::fromUtf8(kOkButtonTitle), QMessageBox::AcceptRole);
  QPushButton* chooseAgain =
      box->addButton(QString::fromUtf8(kChooseAgainButtonTitle), QMessageBox::ActionRole);
  box->setDefaultButton(ok);
  box->setEscapeButton(ok);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::finished, this, [this, box, chooseAgain, callback](int) {
    if (box->clickedButton() != chooseAgain) {
      callback(false);
      return;
    }
    usingPreviousMatrixChanged(kContinueFullSetupButtonIndex);
    callback(true);
  });
  alert_ = box;
  box->open();
}

}  // namespace vx
