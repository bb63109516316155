/*
 * Supplies the picture name and caption of the third tutorial page, keeps Skip available by
 * passing false, and leads on to the last page.
 */
#include "app/ViewControllers/Login/TutorialThirdViewController.h"

#include "app/ViewControllers/Login/TutorialLastViewController.h"

namespace vx {

TutorialThirdViewController::TutorialThirdViewController(LoginWizardContext& context)
    : TutorialPage(
          context, QStringLiteral("tut3"),
          QStringLiteral("点击任务栏中的VexaDrive图标，可以暂停同步、查看空间和最近同步的文件。"),
          false) {}

std::unique_ptr<LoginWizardPage> TutorialThirdViewController::getNextViewController() {
  return std::make_unique<TutorialLastViewController>(context_);
}

}  // namespace vx
