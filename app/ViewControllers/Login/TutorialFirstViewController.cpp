/*
 * Supplies the picture name and caption of the first tutorial page, keeps Skip available by
 * passing false, and leads on to the second page.
 */
#include "app/ViewControllers/Login/TutorialFirstViewController.h"

#include "app/ViewControllers/Login/TutorialSecondViewController.h"

namespace vx {

TutorialFirstViewController::TutorialFirstViewController(LoginWizardContext& context)
    : TutorialPage(context, QStringLiteral("tut1"),
                   QStringLiteral("同步目录中的文件会自动保存到云端，在其他电脑上也能看到。"),
                   false) {}

std::unique_ptr<LoginWizardPage> TutorialFirstViewController::getNextViewController() {
  return std::make_unique<TutorialSecondViewController>(context_);
}

}  // namespace vx
