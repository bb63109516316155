// The sync-folder page: proposes ~/VexaDrive, lets the user pick another
// parent folder (the sync folder is always named VexaDrive), and on Next
// checks the folder: it must be one the user can write (or, while it does not
// exist, be creatable), and a folder that already holds anything needs the
// user's confirmation, since its files will be uploaded. The record's rootDir
// (the folder plus "/") changes only when the check passes. UI thread only.
#pragma once

#include <QMessageBox>
#include <QPointer>

#include "app/ViewControllers/Login/LoginWizardPage.h"

class QLineEdit;

class QPushButton;

namespace vx {

class ChooseRootDirViewController : public LoginWizardPage {
 public:
  explicit ChooseRootDirViewController(LoginWizardContext& context, QWidget* parent = nullptr);

  std::unique_ptr<LoginWizardPage> getNextViewController() override;
  QString getBackgroundImage() const override;
  bool isNextButtonAvailableWithName(QString& title) override;
  bool isBackButtonAvailableWithName(QString& title) override;
  bool isSkipButtonAvailableWithName(QString& title) override;
  void checkValid(Validated callback) override;

  // The chooser button's action.
  void chooseRootDir();

  QLineEdit* rootDir() const { return rootDir_; }
  // The permission alert or the non-empty warning while one is open.
  QMessageBox* openAlert() const { return alert_; }

 private:
  std::string fieldPath() const;

  QLineEdit* rootDir_;
  QPushButton* chooseButton_;
  QPointer<QMessageBox> alert_;
};

}  // namespace vx
