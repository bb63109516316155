/*
 * Runs the sign-in pages as a stack inside one window. Next and Skip ask the top page to validate
 * itself, then push the page it names; Back pops one, and updateUI afterwards fits the buttons and
 * background to the new top. Pages share context_, whose record is handed to the caller by finish.
 * Page answers may arrive late, so their handlers check alive_ before they use the window.
 */
#include "app/ViewControllers/Login/LoginAssistantWindowController.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/ViewControllers/Login/LoginAllViewController.h"
#include "app/ViewControllers/Login/WizardImages.h"

namespace vx {

namespace {

std::vector<std::string> namesOf(const std::vector<CandidateUser>& candidates) {
  std::vector<std::string> names;
  names.reserve(candidates.size());
  for (const auto& c : candidates) names.push_back(c.name);
  return names;
}

}  // namespace

LoginAssistantWindowController::LoginAssistantWindowController(
    std::vector<CandidateUser> candidates, LoginFinished loginFinished, QWidget* parent)
    : LoginAssistantWindowController(LoginServices{}, std::move(candidates),
                                     std::move(loginFinished), parent) {}

LoginAssistantWindowController::LoginAssistantWindowController(
    LoginServices services, std::vector<CandidateUser> candidates, LoginFinished loginFinished,
    QWidget* parent)
    : QWidget(parent, Qt::Window),
      loginFinished_(std::move(loginFinished)),
      navView_(new QStackedWidget(this)),
      backButton_(new QPushButton(this)),
      nextButton_(new QPushButton(this)),
      skipButton_(new QPushButton(this)) {
  // The context is complete before the first page is pushed below, so no page meets unresolved
  // services.
  context_.candidateUsers = namesOf(candidates);
  context_.services = services.resolved();

  setWindowTitle(QStringLiteral("VexaDrive"));
  setFixedSize(560, 420);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(backButton_);
  buttons->addStretch(1);
  buttons->addWidget(skipButton_);
  buttons->addWidget(nextButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(navView_, 1);
  layout->addLayout(buttons);
  nextButton_->setDefault(true);
  connect(nextButton_, &QPushButton::clicked, this, [this] { next(); });
  connect(backButton_, &QPushButton::clicked, this, [this] { back(); });
  connect(skipButton_, &QPushButton::clicked, this, [this] { skip(); });

  push(std::make_unique<LoginAllViewController>(context_));
  updateUI();
}

LoginAssistantWindowController::~LoginAssistantWindowController() { *alive_ = false; }

void LoginAssistantWindowController::show() {
  QWidget::show();
  raise();
  activateWindow();
  // front() is valid here: the constructor pushes the first page and pop never removes the last
  // one.
  if (auto* first = dynamic_cast<LoginAllViewController*>(stack_.front())) {
    first->nameField()->setFocus();
  }
}

LoginWizardPage* LoginAssistantWindowController::currentPage() const {
  return stack_.empty() ? nullptr : stack_.back();
}

// Takes the page over and gives it to navView_, which becomes its Qt parent; stack_ keeps plain
// pointers in the same order. Only fields that exist at this moment get the Enter key.
void LoginAssistantWindowController::push(std::unique_ptr<LoginWizardPage> page) {
  LoginWizardPage* raw = page.release();
  // Enter in a field of the page presses Next, as in a dialog (the wizard
  // is a plain window, where a default button alone does not take Enter).
  for (auto* field : raw->findChildren<QLineEdit*>()) {
    connect(field, &QLineEdit::returnPressed, this, [this, raw] {
      // disableUI turns Next off while an answer is pending, so a second Enter does not start
      // another request.
      if (currentPage() == raw && nextButton_->isVisible() && nextButton_->isEnabled()) next();
    });
  }
  navView_->addWidget(raw);
  navView_->setCurrentWidget(raw);
  stack_.push_back(raw);
}

void LoginAssistantWindowController::pop() {
  if (stack_.size() <= 1) return;
  LoginWizardPage* top = stack_.back();
  stack_.pop_back();
  // The page below is made current before the top one is taken out. removeWidget neither deletes
  // the page nor changes its parent, hence the deleteLater.
  navView_->setCurrentWidget(stack_.back());
  navView_->removeWidget(top);
  top->deleteLater();  // may be inside one of its own signals
}

void LoginAssistantWindowController::updateUI() {
  LoginWizardPage* page = currentPage();
  QString title;
  struct Row {
    QPushButton* button;
    bool (LoginWizardPage::*ask)(QString&);
  };
  // Each button is paired with its question. The shared title is read only after a true answer, so
  // text left from an earlier row is never shown. The calls through member pointers are still
  // virtual and reach the page's override.
  for (const Row& row : {Row{nextButton_, &LoginWizardPage::isNextButtonAvailableWithName},
                         Row{backButton_, &LoginWizardPage::isBackButtonAvailableWithName},
                         Row{skipButton_, &LoginWizardPage::isSkipButtonAvailableWithName}}) {
    if ((page->*row.ask)(title)) {
      row.button->setText(title);
      row.button->show();
    } else {
      row.button->hide();
    }
  }
  backgroundName_ = page->getBackgroundImage();
  background_ = wizardImage(backgroundName_, size());
  update();
}

// Changes only whether the buttons react; which of them are visible is up to updateUI.
void LoginAssistantWindowController::disableUI() {
  nextButton_->setEnabled(false);
  backButton_->setEnabled(false);
  skipButton_->setEnabled(false);
}

void LoginAssistantWindowController::enableUI() {
  nextButton_->setEnabled(true);
  backButton_->setEnabled(true);
  skipButton_->setEnabled(true);
}

void LoginAssistantWindowController::next() {
  // Must come before checkValid, which may answer at once, as the account page does for an empty
  // name. In the reverse order enableUI would run first and the buttons would stay disabled.
  disableUI();
  LoginWizardPage* page = currentPage();
  std::weak_ptr<bool> alive = alive_;
  page->checkValid([this, page, alive](bool ok) {
    auto token = alive.lock();
    if (!token || !*token) return;
    enableUI();
    if (!ok) return;
    // The page that was validated decides what follows, even if the user
    // went back meanwhile (its buttons were disabled, so it is still there).
    if (auto nextPage = page->getNextViewController()) {
      push(std::move(nextPage));
      updateUI();
    } else {
      close();
      // Comes last because the caller may let go of the window once loginFinished has run.
      finish();
    }
  });
}

void LoginAssistantWindowController::back() {
  pop();
  updateUI();
}

// Moves forward by calling itself after each push until a page names no successor. It stops on
// that page without finishing, so Next is still needed there. The pages passed stay on the stack
// for Back, and the buttons are refreshed once, at the end.
void LoginAssistantWindowController::skip() {
  LoginWizardPage* page = currentPage();
  std::weak_ptr<bool> alive = alive_;
  page->checkValid([this, page, alive](bool ok) {
    auto token = alive.lock();
    if (!token || !*token || !ok) return;
    if (auto nextPage = page->getNextViewController()) {
      push(std::move(nextPage));
      skip();
    } else {
      updateUI();
    }
  });
}

void LoginAssistantWindowController::finish() {
  if (finished_) return;
  // Set before the handler runs, so a nested call cannot report twice.
  finished_ = true;
  // Only this copy loses its exclusions; context_.record keeps them.
  UserLoginInfo result = context_.record;
  if (!result.isSelectSync) result.excludeDirs.clear();
  if (loginFinished_) loginFinished_(result);
}

void LoginAssistantWindowController::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The cached picture is reused unless its size differs from the window's.
  if (background_.size() != size()) background_ = wizardImage(backgroundName_, size());
  painter.drawPixmap(0, 0, background_);
}

}  // namespace vx
