// The sign-in wizard: one window showing one page at a time over a picture,
// with Next, Back and Skip below the page.
//
// Paths: account page, then for an account new to this computer the sync
// folder, selective sync and four tutorial pages; for a returning account the
// returning-user page, then either the tutorial (keeping the stored settings)
// or the full set-up. Next validates the page (buttons disabled until it
// answers) and pushes the next one; Next on the last page closes the window
// and runs `loginFinished` once with the record all pages filled. Back pops
// without undoing anything; Skip runs through the remaining tutorial pages.
//
// The handed-over record carries exclusions only when selective sync was
// chosen: a list left from the sheet after switching back to "everything"
// is dropped, so no folder is left out that the user asked to synchronise.
//
// UI thread only. The window is the caller's to keep until loginFinished.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ViewControllers/Login/LoginServices.h"
#include "app/ViewControllers/Login/LoginWizardPage.h"
#include "foundation/records/CandidateUser.h"
#include "foundation/records/UserLoginInfo.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace vx {

class LoginAssistantWindowController : public QWidget {
  Q_OBJECT

 public:
  using LoginFinished = std::function<void(const UserLoginInfo&)>;

  LoginAssistantWindowController(std::vector<CandidateUser> candidates, LoginFinished loginFinished,
                                 QWidget* parent = nullptr);
  LoginAssistantWindowController(LoginServices services, std::vector<CandidateUser> candidates,
                                 LoginFinished loginFinished, QWidget* parent = nullptr);
  ~LoginAssistantWindowController() override;

  // Shows the window in front, with the account name field focused.
  void show();

  // ---- The three buttons' actions ----
  void next();
  void back();
  void skip();

  void updateUI();
  void disableUI();
  void enableUI();

  // ---- For the shell and tests ----
  LoginWizardPage* currentPage() const;
  int pageCount() const { return static_cast<int>(stack_.size()); }
  const UserLoginInfo& outputUserLoginInfo() const { return context_.record; }
  QPushButton* nextButton() const { return nextButton_; }
  QPushButton* backButton() const { return backButton_; }
  QPushButton* skipButton() const { return skipButton_; }
  QString backgroundImageName() const { return backgroundName_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void push(std::unique_ptr<LoginWizardPage> page);
  void pop();
  void finish();

  LoginWizardContext context_;
  LoginFinished loginFinished_;
  bool finished_ = false;
  std::vector<LoginWizardPage*> stack_;  // owned by navView_
  QStackedWidget* navView_;
  QPushButton* backButton_;
  QPushButton* nextButton_;
  QPushButton* skipButton_;
  QString backgroundName_;
  QPixmap background_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vx
