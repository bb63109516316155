// The sign-in wizard on a desktop with a window manager (openbox on a
// private X display), kept on top as the application keeps it: the folder
// dialog opens above it, and the selective-sync sheet opens inside the
// screen. Screenshots of the whole screen go to the test artefacts.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <filesystem>

#include "app/ViewControllers/Login/ChooseRootDirViewController.h"
#include "app/ViewControllers/Login/LoginAllViewController.h"
#include "app/ViewControllers/Login/LoginAssistantWindowController.h"
#include "app/ViewControllers/Login/SelectSyncViewController.h"
#include "app/ViewControllers/Login/tests/WindowManagerDisplay.h"
#include "app/ViewControllers/Login/tests/WizardFixture.h"
#include "app/ViewControllers/SelectSync/SelectSyncWindowController.h"

namespace vx {
namespace {

class WizardOnDesktop : public test::WizardFixture {
 protected:
  void SetUp() override {
    if (!display_.start()) GTEST_SKIP() << "Xvfb or openbox is not installed";
    WizardFixture::SetUp();
  }
  bool onDisplay() const override { return true; }

  // The wizard as the application shows it (on top of other windows), at
  // the top of the screen, signed in and on its folder page.
  std::unique_ptr<LoginAssistantWindowController> wizardOnFolderPage(LoginServices s) {
    auto w = std::make_unique<LoginAssistantWindowController>(
        std::move(s), std::vector<CandidateUser>{}, [](const UserLoginInfo&) {});
    w->setWindowFlag(Qt::WindowStaysOnTopHint);
    w->move(200, 0);
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    // Managed: the window manager has framed it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->frameGeometry() != w->geometry(); }, 10000));
    auto* account = dynamic_cast<LoginAllViewController*>(w->currentPage());
    account->nameField()->setText("demo");
    account->passwordField()->setText(test::kDemoPassword);
    QTest::mouseClick(w->nextButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return w->pageCount() == 2; }));
    return w;
  }

  static void shootScreen(const std::string& name) {
    QTest::qWait(300);
    QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const auto path = test::artefactsDir() / (name + ".png");
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
  }

  test::WindowManagerDisplay display_;
};

TEST_F(WizardOnDesktop, FolderDialogOpensAboveTheWizard) {
  LoginServices s = services();
  s.chooseFolder = nullptr;  // the toolkit's own folder dialog
  auto w = wizardOnFolderPage(std::move(s));
  auto* page = dynamic_cast<ChooseRootDirViewController*>(w->currentPage());
  ASSERT_NE(page, nullptr);
  bool seen = false;
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || seen || !dialog->windowHandle() || !dialog->windowHandle()->isExposed()) return;
    seen = true;
    // A child of the wizard: the window manager keeps it above its parent.
    EXPECT_EQ(dialog->parentWidget(), w.get());
    EXPECT_EQ(dialog->windowHandle()->transientParent(), w->windowHandle());
    shootScreen("wizard-folder-dialog");
    dialog->reject();
  });
  poll.start();
  QTimer::singleShot(20000, [] {
    if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) d->reject();
  });
  page->chooseRootDir();
  EXPECT_TRUE(seen);
}

TEST_F(WizardOnDesktop, SelectiveSyncSheetOpensInsideTheScreen) {
  auto w = wizardOnFolderPage(services());
  QTest::mouseClick(w->nextButton(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return w->pageCount() == 3; }));
  auto* page = dynamic_cast<SelectSyncViewController*>(w->currentPage());
  ASSERT_NE(page, nullptr);
  page->selectSyncMatrixChanged(1);
  QTest::mouseClick(page->selectSyncButton(), Qt::LeftButton);
  SelectSyncWindowController* sheet = page->selectSyncWC();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->frameGeometry() != sheet->geometry(); }, 10000));
  ASSERT_TRUE(waitFor([&] { return !sheet->isListing(); }));
  shootScreen("wizard-selective-sync-sheet");
  const QRect screen = sheet->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(sheet->frameGeometry()))
      << "sheet frame " << sheet->frameGeometry().x() << "," << sheet->frameGeometry().y() << " "
      << sheet->frameGeometry().width() << "x" << sheet->frameGeometry().height();
  sheet->cancelClicked();
}

}  // namespace
}  // namespace vx
