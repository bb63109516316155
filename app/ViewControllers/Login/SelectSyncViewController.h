// The selective-sync page: synchronise every folder, or choose the folders
// to leave out in the selective-sync sheet. The sheet's controller is made at
// the first click and kept for the page's life; the record keeps the result
// (its exclude list on Update, and the server listing as a cache so a later
// page instance sends no new request).
//
// Before the user leaves the page with exclusions, local folders in the
// chosen sync folder that an exclusion also covers only because letter case
// is ignored are named in an alert, and the user decides whether to go on.
// UI thread only.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <memory>

#include "app/ViewControllers/Login/LoginWizardPage.h"

class QButtonGroup;

class QPushButton;

namespace vx {

class SelectSyncWindowController;

class SelectSyncViewController : public LoginWizardPage {
 public:
  explicit SelectSyncViewController(LoginWizardContext& context, QWidget* parent = nullptr);
  ~SelectSyncViewController() override;

  std::unique_ptr<LoginWizardPage> getNextViewController() override;
  QString getBackgroundImage() const override;
  bool isNextButtonAvailableWithName(QString& title) override;
  bool isBackButtonAvailableWithName(QString& title) override;
  bool isSkipButtonAvailableWithName(QString& title) override;
  void checkValid(Validated callback) override;

  // Row 0: everything; row 1: selective sync (as a click would).
  void selectSyncMatrixChanged(int row);
  // The sheet button's action.
  void selectSync();

  QButtonGroup* selectSyncMatrix() const { return selectSyncMatrix_; }
  QPushButton* selectSyncButton() const { return selectSyncButton_; }
  SelectSyncWindowController* selectSyncWC() const { return selectSyncWC_.get(); }
  QMessageBox* openAlert() const { return alert_; }

 private:
  void sheetDidEnd(int returnCode, const std::vector<std::string>& excludeDirs);

  QButtonGroup* selectSyncMatrix_;
  QPushButton* selectSyncButton_;
  std::unique_ptr<SelectSyncWindowController> selectSyncWC_;
  QPointer<QMessageBox> alert_;
};

}  // namespace vx
