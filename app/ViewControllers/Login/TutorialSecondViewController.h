// One of the tutorial pages at the end of the sign-in wizard.
#pragma once

#include "app/ViewControllers/Login/TutorialPage.h"

namespace vx {

class TutorialSecondViewController : public TutorialPage {
 public:
  explicit TutorialSecondViewController(LoginWizardContext& context);
  std::unique_ptr<LoginWizardPage> getNextViewController() override;
};

}  // namespace vx
