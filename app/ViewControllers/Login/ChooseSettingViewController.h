// The returning-user page: keep the settings this account used on this
// computer before (straight to the tutorial), or set up again (sync folder
// and selective sync). The record says "keep" from the moment the page is
// made until the user picks the other row. Keeping the settings goes on
// only when the stored sync folder is there and passes the sync-folder
// page's check. A kept folder that is not there (its disk not attached, or
// moved away; found by its mark where the store keeps one) is never made
// again by keeping the settings: the missing-folder alert names it, and the
// page stays (default "确定": put the folder back, then go on) unless the
// user picks "重新选择", which goes on to the full set-up, where a folder is
// chosen anew. A kept folder that is there but unusable gets the
// permission alert, and the page stays. UI thread only; the store and the
// folder are looked at on the background queue (a disk or share may hang),
// and checkValid's callback comes later, on the UI thread.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <memory>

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
  // The missing-folder or permission alert while one is open.
  QMessageBox* openAlert() const { return alert_; }

 private:
  void openMissingAlert(const std::string& keptRoot, Validated callback);

  QLabel* contentLabel_;
  QButtonGroup* settingMatrix_;
  QPointer<QMessageBox> alert_;
  // Dropped with the page: a look that ends later answers nobody.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vx
