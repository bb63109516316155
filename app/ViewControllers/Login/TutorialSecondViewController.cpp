/*
 * Supplies the picture name and caption of the second tutorial page, keeps Skip available by
 * passing false, and leads on to the third page.
 */
#include "app/ViewControllers/Login/TutorialSecondViewController.h"

#include "app/ViewControllers/Login/TutorialThirdViewController.h"

namespace vx {

TutorialSecondViewController::TutorialSecondViewController(LoginWizardContext& context)
    : TutorialPage(context, QStringLiteral("tut2"),
                   QStringLiteral("文件同步完成后，您可以放心地在本地打开和编辑它们。"), false) {}

std::unique_ptr<LoginWizardPage> TutorialSecondViewController::getNextViewController() {
  return std::make_unique<TutorialThirdViewController>(context_);
}

}  // namespace vx
