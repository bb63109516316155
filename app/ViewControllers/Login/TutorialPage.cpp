/*
 * Builds the caption layout that the tutorial pages share and derives their button titles from one
 * flag, isLast_, while subclasses supply the content and the next page.
 */
#include "app/ViewControllers/Login/TutorialPage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/ViewControllers/Login/LoginTexts.h"

namespace vx {

TutorialPage::TutorialPage(LoginWizardContext& context, QString image, QString caption, bool isLast)
    : LoginWizardPage(context), image_(std::move(image)), isLast_(isLast) {
  auto* text = new QLabel(caption, this);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignCenter);
  QFont font = text->font();
  // Scales the inherited size instead of fixing one, so 10 points become 11.5.
  font.setPointSizeF(font.pointSizeF() * 1.15);
  text->setFont(font);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(50, 0, 50, 0);
  layout->addStretch(5);
  layout->addWidget(text);
  layout->addStretch(2);
}

bool TutorialPage::isNextButtonAvailableWithName(QString& title) {
  title = QString::fromUtf8(isLast_ ? kFinishButtonTitle : kContinueButtonTitle);
  return true;
}

bool TutorialPage::isBackButtonAvailableWithName(QString& title) {
  title = QString::fromUtf8(kBackButtonTitle);
  return true;
}

bool TutorialPage::isSkipButtonAvailableWithName(QString& title) {
  // On the last page there is nothing left to skip, and title stays untouched.
  if (isLast_) return false;
  title = QString::fromUtf8(kSkipButtonTitle);
  return true;
}

}  // namespace vx
