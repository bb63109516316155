// The returning-user page: keep the settings this account used on this
// computer before (straight to the tutorial), or set up again (sync folder
// and selective sync). The record says "keep" from the moment the page is
// made until the user picks the other row. Keeping the settings goes on
// only when the stored sync folder passes the sync-folder page's check;
// otherwise the permission alert refuses it and the page stays. UI thread
// only.
#pragma once

#include "app/ViewControllers/Login/LoginWizardPage.h"

class QButtonGroup;
class QLabel;

namespace vx {

class ChooseSettingViewController : public LoginWizardPage {
 public:
  explicit ChooseSettingViewController(LoginWizardContext& context, QWidget* parent = nullptr);

  std::unique_ptr<LoginWizardPage> getNextViewController() override;
  QString getBackgroundImage() const override;
  bool isNextButtonAvailableWithName(QString& title) override;
  bool isBackButtonAvailableWithName(QString& title) override;
  bool isSkipButtonAvailableWithName(QString& title) override;
  void checkValid(Validated callback) override;

  // Selects row 0 (keep) or 1 (full set-up) as a click would.
  void usingPreviousMatrixChanged(int row);
  QButtonGroup* settingMatrix() const { return settingMatrix_; }

 private:
  QLabel* contentLabel_;
  QButtonGroup* settingMatrix_;
};

}  // namespace vx
