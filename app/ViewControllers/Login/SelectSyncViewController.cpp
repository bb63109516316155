/*
 * Shows two radio buttons, sync everything or sync selectively, and writes the choice straight
 * into the wizard's shared record. The sheet button opens a folder tree whose result comes back
 * through sheetDidEnd, which stores the exclusions and the server listing in that record. When the
 * user presses Next, checkValid reads the record rather than the widgets, and either passes at
 * once or waits for the answer to an alert. Since the state lives in the record, a page built
 * again after Back starts from the same choice.
 */
#include "app/ViewControllers/Login/SelectSyncViewController.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/ViewControllers/Login/LoginTexts.h"
#include "app/ViewControllers/Login/RootDirRules.h"
#include "app/ViewControllers/Login/TutorialFirstViewController.h"
#include "app/ViewControllers/SelectSync/SelectSyncWindowController.h"
#include "foundation/base/StringFormat.h"

namespace vx {

SelectSyncViewController::SelectSyncViewController(LoginWizardContext& context, QWidget* parent)
    : LoginWizardPage(context, parent),
      selectSyncMatrix_(new QButtonGroup(this)),
      selectSyncButton_(new QPushButton(QStringLiteral("选择同步目录..."), this)) {
  auto* title = new QLabel(QStringLiteral("请选择需要同步到本电脑的云端目录："), this);
  auto* all = new QRadioButton(QStringLiteral("同步所有云端目录"), this);
  auto* some = new QRadioButton(QStringLiteral("选择性同步"), this);
  selectSyncMatrix_->addButton(all, 0);
  // The group ids double as the row numbers that idClicked hands to selectSyncMatrixChanged, so
  // they must stay in step with the comparison there.
  selectSyncMatrix_->addButton(some, kSelectSyncRadioButtonIndex);
  // What the record holds, also for a page made again after Back.
  (context_.record.isSelectSync ? some : all)->setChecked(true);
  selectSyncButton_->setEnabled(context_.record.isSelectSync);
  // idClicked fires for user clicks and not for setChecked, so selectSyncMatrixChanged can check a
  // button itself without being called again.
  connect(selectSyncMatrix_, &QButtonGroup::idClicked, this,
          [this](int row) { selectSyncMatrixChanged(row); });
  connect(selectSyncButton_, &QPushButton::clicked, this, [this] { selectSync(); });

  auto* someRow = new QHBoxLayout();
  someRow->addWidget(some);
  someRow->addWidget(selectSyncButton_);
  someRow->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(60, 0, 60, 0);
  layout->addStretch(5);
  layout->addWidget(title);
  layout->addWidget(all);
  layout->addLayout(someRow);
  layout->addStretch(2);
}

// Defined here because the unique_ptr member needs the complete SelectSyncWindowController type to
// destroy it, and the header only forward-declares that type.
SelectSyncViewController::~SelectSyncViewController() = default;

// Also callable from code, hence the explicit setChecked. Going back to row 0 leaves excludeDirs
// in the record, so choosing selective sync again brings the earlier exclusions back.
void SelectSyncViewController::selectSyncMatrixChanged(int row) {
  if (auto* button = selectSyncMatrix_->button(row)) button->setChecked(true);
  context_.record.isSelectSync = row == kSelectSyncRadioButtonIndex;
  selectSyncButton_->setEnabled(context_.record.isSelectSync);
}

void SelectSyncViewController::selectSync() {
  UserLoginInfo& r = context_.record;
  if (!selectSyncWC_) {
    // The record's values are handed over only at this first creation; later clicks reopen the
    // same controller. The callback may capture this because the page owns the controller.
    selectSyncWC_ = std::make_unique<SelectSyncWindowController>(
        r.userID, r.excludeDirs, r.isCached, r.myFoldersCache, r.groupFoldersCache,
        [this](int code, const std::vector<std::string>& list) { sheetDidEnd(code, list); },
        SelectSyncServices{context_.services.client, context_.services.store});
  }
  selectSyncWC_->beginSheet(window());
}

// Runs however the sheet was closed. The listing is kept even after a cancel, so a later page
// needs no new request, while the exclusions change only on code 1, the sheet's Update.
void SelectSyncViewController::sheetDidEnd(int returnCode,
                                           const std::vector<std::string>& excludeDirs) {
  UserLoginInfo& r = context_.record;
  r.isCached = selectSyncWC_->isCached();
  if (r.isCached) {
    r.myFoldersCache = selectSyncWC_->myFolders();
    r.groupFoldersCache = selectSyncWC_->groupFolders();
  }
  if (returnCode == 1) r.excludeDirs = excludeDirs;
}

// Answers through the callback, immediately when there is nothing to warn about and otherwise once
// the alert closes. With "/Docs/" excluded and a local folder "docs", variants holds "/docs/" and
// the alert lists it; a local "Docs" is the entry's own folder and raises no alert.
void SelectSyncViewController::checkValid(Validated callback) {
  const UserLoginInfo& r = context_.record;
  std::vector<std::string> variants;
  if (r.isSelectSync && !r.rootDir.empty()) variants = caseVariantFolders(r.rootDir, r.excludeDirs);
  if (variants.empty()) {
    callback(true);
    return;
  }
  std::string lines;
  for (const auto& v : variants) lines += v + "\n";
  auto* box =
      new QMessageBox(QMessageBox::Warning, QString::fromUtf8(kNotEmptyAlertTitle),
                      QString::fromStdString(stringWithFormat(kCaseVariantAlertText, lines)),
                      QMessageBox::NoButton, window());
  QPushButton* go =
      box->addButton(QString::fromUtf8(kCaseVariantContinueTitle), QMessageBox::AcceptRole);
  box->addButton(QString::fromUtf8(kBackButtonTitle), QMessageBox::RejectRole);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // With this as the context object, the connection ends if the page is destroyed first. Only the
  // continue button counts as consent: closing the box in another way gives false and the user
  // stays on the page.
  connect(box, &QMessageBox::finished, this,
          [box, go, callback](int) { callback(box->clickedButton() == go); });
  alert_ = box;
  // open() returns at once, so the answer arrives later through finished.
  box->open();
}

std::unique_ptr<LoginWizardPage> SelectSyncViewController::getNextViewController() {
  return std::make_unique<TutorialFirstViewController>(context_);
}

QString SelectSyncViewController::getBackgroundImage() const {
  return QStringLiteral("background");
}
bool SelectSyncViewController::isNextButtonAvailableWithName(QString& title) {
  title = QString::fromUtf8(kContinueButtonTitle);
  return true;
}
bool SelectSyncViewController::isBackButtonAvailableWithName(QString& title) {
  title = QString::fromUtf8(kBackButtonTitle);
  return true;
}
bool SelectSyncViewController::isSkipButtonAvailableWithName(QString&) { return false; }

}  // namespace vx
