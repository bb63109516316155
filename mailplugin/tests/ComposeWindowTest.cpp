// The plug-in inside the mail host's compose window (code linked in, the
// host's registry of this test): loading, the toolbar item, the first
// click's sheet, the popover of the choice and its removals, with the
// local Movari service and a VexaDrive stand-in on the session bus.
// Screenshots of the chooser with a ticked folder and of the popover.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QColumnView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>

#include "mailplugin/HostRuntime.h"
#include "mailplugin/MailAddons/PopoverViewController.h"
#include "mailplugin/MailAddons/VXEditor.h"
#include "mailplugin/MailAddons/VXItemTableCellView.h"
#include "mailplugin/VXChooser.h"
#include "mailplugin/VXLoadFromPlugin.h"
#include "mailplugin/host/ComposeWindow.h"
#include "mailplugin/tests/ServiceFixture.h"
#include "mailplugin/tests/VexaDriveStandIn.h"

namespace vx::mail {
namespace {

class ComposeWindowTest : public test::MailServiceFixture {
 protected:
  void SetUp() override {
    test::MailServiceFixture::SetUp();
    log_ = std::make_unique<test::ScopedLogCapture>();
    setBundleResourcesDirForTesting(test::bundleDir() + "/Contents/Resources/");
    setHostRuntimeForTesting(&registry_);
    mailhost::registerHostClasses(registry_);
    PluginClient::sharedClient().reconfigureForTesting(config());
  }
  void TearDown() override {
    VXEditor::resetForTesting();
    setHostRuntimeForTesting(nullptr);
    log_.reset();
    test::MailServiceFixture::TearDown();
  }
  // What the host does after opening the plug-in's library.
  void loadPlugin() {
    registerPluginClasses(registry_);
    mailrt::Class* principal = registry_.lookUpClass(kVXLoadFromPluginClassName);
    ASSERT_NE(principal, nullptr);
    EXPECT_FALSE(mailrt::result<bool>(registry_.send(*principal, "hasPreferencesPanel")));
  }
  QWidget* itemControl(mailhost::ComposeWindow& w) { return w.widgetFor(kVXToolbarItemIdentifier); }
  void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
  static ChooserNode* node(VXChooserWindowController& s, const std::string& name) {
    DirNode* root = s.rootNode();
    for (size_t i = 0; i < root->getSubNodesCount(); ++i) {
      if (root->getSubNodeAtIndex(i)->objectValueForItem() == name) {
        return root->getSubNodeAtIndex(i);
      }
    }
    return nullptr;
  }

  mailhost::ClassRegistry registry_;
  std::unique_ptr<test::ScopedLogCapture> log_;
};

TEST_F(ComposeWindowTest, LoadingAttachesToTheHostAndAddsTheItemAfterEachFlexibleSpace) {
  loadPlugin();
  mailrt::Class* principal = registry_.lookUpClass(kVXLoadFromPluginClassName);
  ASSERT_NE(principal->superclass(), nullptr);
  EXPECT_EQ(principal->superclass()->name(), "MVMailBundle");
  EXPECT_EQ(mailhost::registeredBundles().back(), "VXLoadFromPlugin");
  EXPECT_TRUE(log_->sink().contains("======VX Plugin loaded======="));
  EXPECT_TRUE(log_->sink().contains("return code is -33"));
  EXPECT_EQ(
      log_->sink().count("AddAsCategoryToClass: could not add initialize to MailDocumentEditor"),
      1);
  EXPECT_EQ(log_->sink().count("AddAsCategoryToClass"), 1);
  ASSERT_NE(registry_.imageNamed("logo.png"), nullptr);

  mailhost::ComposeWindow window(registry_);
  const std::string vx = kVXToolbarItemIdentifier;
  const std::string flex = mailrt::kToolbarFlexibleSpaceItemIdentifier;
  EXPECT_EQ(window.defaultItemIdentifiers(),
            (std::vector<std::string>{mailhost::kSendItem, flex, vx, mailhost::kAttachItem,
                                      mailhost::kFontsItem, flex, vx, mailhost::kPhotosItem}));
  EXPECT_EQ(window.allowedItemIdentifiers().back(), vx);
  EXPECT_EQ(window.shownIdentifiers(), window.defaultItemIdentifiers());
  auto item = window.itemFor(vx);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->label, "VexaMovari");
  EXPECT_EQ(item->paletteLabel, "VexaMovari");
  EXPECT_EQ(item->toolTip, "VexaMovari");
  EXPECT_EQ(item->action, "togglePopover:");
  EXPECT_EQ(item->target, &window.controller());
  ASSERT_NE(item->image, nullptr);
  EXPECT_EQ(item->image->size(), QSize(20, 18));
  EXPECT_TRUE(item->enabled);
  // The host's own items still validate through the host's code.
  EXPECT_TRUE(window.itemFor(mailhost::kSendItem)->enabled);
  EXPECT_TRUE(itemControl(window)->isEnabled());
}

TEST_F(ComposeWindowTest, FirstClickOpensTheSheetAndAChoiceIsReviewedInThePopover) {
  ASSERT_NE(service_->createFolderAt(userID_, "/Alpha/sub/"), 0);
  ASSERT_NE(service_->createFolderAt(userID_, "/beta/"), 0);
  ASSERT_NE(service_->putFileAt(userID_, "/c1.txt", std::string(1024, 'x')), 0);
  ASSERT_NE(service_->putFileAt(userID_, "/c2.pdf", std::string(1048575, 'y')), 0);
  ASSERT_NE(service_->putFileAt(userID_, "/c3", "z"), 0);
  test::VexaDriveStandIn app("vexadrive-compose");
  app.setUser(userID_, QString::fromStdString(accessToken_), QString::fromStdString(refreshToken_));
  ASSERT_TRUE(app.start());
  loadPlugin();
  ASSERT_TRUE(test::waitFor([&] { return VXChooser::getUserID() == userID_; }));

  mailhost::ComposeWindow window(registry_);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QWidget* control = itemControl(window);
  ASSERT_NE(control, nullptr);

  // First click: the sheet, not the popover.
  click(control);
  VXChooser* chooser = VXEditor::chooser();
  ASSERT_NE(chooser, nullptr);
  VXChooserWindowController* sheet = chooser->chooserWindowController();
  EXPECT_TRUE(sheet->window()->isVisible());
  EXPECT_EQ(sheet->window()->parentWidget(), &window);
  EXPECT_EQ(VXEditor::popover(), nullptr);
  ASSERT_TRUE(test::waitFor([&] { return sheet->rootNode() != nullptr; }));
  EXPECT_EQ(sheet->progressTextField()->text(), "文件夹总数：3，文件总数：3");

  // Ended with nothing chosen: the next click opens the sheet again.
  sheet->cancelClicked();
  EXPECT_FALSE(sheet->window()->isVisible());
  click(control);
  EXPECT_TRUE(sheet->window()->isVisible());
  EXPECT_EQ(VXEditor::popover(), nullptr);

  for (const char* name : {"Alpha", "beta", "c1.txt", "c2.pdf", "c3"}) {
    ChooserNode* n = node(*sheet, name);
    ASSERT_NE(n, nullptr) << name;
    sheet->setObjectValue(n);
  }
  // The chooser with a ticked folder, its column open.
  sheet->dirBrowser()->setCurrentIndex(sheet->model().indexOf(node(*sheet, "Alpha")));
  QTest::qWait(300);
  test::saveScreenshot(sheet->window(), "mail-chooser-ticked-folder");
  ASSERT_TRUE(sheet->updateButton()->isEnabled());
  sheet->updateButton()->click();
  EXPECT_TRUE(log_->sink().contains("file count: 3"));

  // Something chosen: the popover, folders first, then files.
  click(control);
  QWidget* popover = VXEditor::popover();
  ASSERT_NE(popover, nullptr);
  EXPECT_TRUE(popover->isVisible());
  PopoverViewController* pc = VXEditor::popoverController();
  ASSERT_EQ(pc->numberOfRowsInTableView(), 5);
  EXPECT_TRUE(pc->removeAllBtn()->isEnabled());
  EXPECT_TRUE(pc->viewForRow(0)->isFolder());
  EXPECT_EQ(pc->viewForRow(1)->itemNameTextField()->text(), "beta");
  VXItemTableCellView* firstFile = pc->viewForRow(2);
  EXPECT_FALSE(firstFile->isFolder());
  EXPECT_EQ(firstFile->itemNameTextField()->text(), "c1.txt");
  EXPECT_EQ(firstFile->itemSizeTextField()->text(), "1.00 KB");
  EXPECT_EQ(pc->viewForRow(3)->itemSizeTextField()->text(), "1024.00 KB");
  EXPECT_EQ(pc->viewForRow(4)->itemNameTextField()->text(), "c3");
  // A folder row's name sits 5 points below the layout's place.
  const int layoutY = VXItemTableCellView::nameLayoutFrame(pc->viewForRow(0)->width()).y();
  EXPECT_EQ(pc->viewForRow(0)->itemNameTextField()->y(), layoutY + kFolderNameOffset);
  EXPECT_EQ(firstFile->itemNameTextField()->y(), layoutY);
  QTest::qWait(200);
  test::saveScreenshot(popover, "mail-popover");

  // Removing row 1 removes the second folder from the choice itself.
  pc->removeBtnClicked(pc->viewForRow(1)->removeButton());
  ASSERT_EQ(chooser->chosenFolders()->size(), 1u);
  EXPECT_EQ(chooser->chosenFolders()->front().dirName, "Alpha");
  EXPECT_EQ(pc->chosenItemsTableView()->rowCount(), 4);

  // Continue choosing: the popover closes and the sheet shows the choice
  // without the removed folder; OK waits for a change.
  pc->continueChoosingBtn()->click();
  EXPECT_FALSE(popover->isVisible());
  EXPECT_TRUE(sheet->window()->isVisible());
  EXPECT_EQ(node(*sheet, "beta")->getChosenState(), 0);
  EXPECT_EQ(node(*sheet, "Alpha")->getChosenState(), 1);
  EXPECT_FALSE(sheet->updateButton()->isEnabled());
  sheet->cancelClicked();

  // Remove all empties the choice; the next click opens the sheet again.
  click(control);
  ASSERT_TRUE(popover->isVisible());
  pc->removeAllBtnClicked();
  EXPECT_EQ(pc->chosenItemsTableView()->rowCount(), 0);
  EXPECT_TRUE(chooser->chosenFiles()->empty());
  EXPECT_TRUE(pc->removeAllBtn()->isEnabled());
  popover->close();
  click(control);
  EXPECT_TRUE(sheet->window()->isVisible());
  sheet->cancelClicked();

  const std::string all = log_->sink().all();
  EXPECT_EQ(all.find(accessToken_), std::string::npos);
  EXPECT_EQ(all.find(refreshToken_), std::string::npos);
  EXPECT_TRUE(log_->sink().contains("accessToken: present, refreshToken: present"));
}

}  // namespace
}  // namespace vx::mail
