// The common shape of the four tutorial pages: a picture (the page's
// background) and one line of text; Next always passes.
#pragma once

#include "app/ViewControllers/Login/LoginWizardPage.h"

namespace vx {

class TutorialPage : public LoginWizardPage {
 public:
  TutorialPage(LoginWizardContext& context, QString image, QString caption, bool isLast);

  QString getBackgroundImage() const override { return image_; }
  bool isNextButtonAvailableWithName(QString& title) override;
  bool isBackButtonAvailableWithName(QString& title) override;
  bool isSkipButtonAvailableWithName(QString& title) override;
  void checkValid(Validated callback) override { callback(true); }

 private:
  QString image_;
  bool isLast_;
};

}  // namespace vx
