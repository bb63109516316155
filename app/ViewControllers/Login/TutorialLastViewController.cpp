/*
 * Supplies the closing tutorial page; passing true gives it the finish title and removes Skip.
 */
#include "app/ViewControllers/Login/TutorialLastViewController.h"

namespace vx {

TutorialLastViewController::TutorialLastViewController(LoginWizardContext& context)
    : TutorialPage(context, QStringLiteral("tut4"),
                   QStringLiteral("设置完成！点击“完成”开始同步。"), true) {}

std::unique_ptr<LoginWizardPage> TutorialLastViewController::getNextViewController() {
  return nullptr;  // the wizard ends
}

}  // namespace vx
