// One choosing run: the sheet on the sender's window, OK and cancel, the
// lists shared with the sheet, applyChoosing's refusal of an empty choice,
// and the popover's row views when they are reused.
#include <gtest/gtest.h>

#include <QLabel>

#include "mailplugin/MailAddons/VXItemTableCellView.h"
#include "mailplugin/VXChooser.h"
#include "mailplugin/tests/ServiceFixture.h"

namespace vx::mail {
namespace {

class ChooserRunTest : public test::MailServiceFixture {};

TEST_F(ChooserRunTest, CancelKeepsTheChoiceAndOkHandsItToTheFinishBlock) {
  ASSERT_NE(service_->createFolderAt(userID_, "/one/"), 0);
  ASSERT_NE(service_->putFileAt(userID_, "/f.txt", "f"), 0);
  QWidget compose;
  compose.resize(600, 400);
  compose.show();
  VXChooser chooser(*client_);
  int finished = 0;
  size_t folders = 0;
  size_t files = 0;
  int failedCode = 0;
  chooser.startChoosingWith(
      kDisplayAllMode, 2, 1, &compose,
      [&](const std::vector<QVDirInfo>& d, const std::vector<QVFileInfo>& f) {
        ++finished;
        folders = d.size();
        files = f.size();
      },
      nullptr, [&](int32_t code) { failedCode = code; });
  VXChooserWindowController* sheet = chooser.chooserWindowController();
  EXPECT_TRUE(sheet->window()->isVisible());
  EXPECT_EQ(sheet->window()->parentWidget(), &compose);
  EXPECT_TRUE(sheet->window()->isModal());
  ASSERT_TRUE(test::waitFor([&] { return sheet->rootNode() != nullptr; }));

  chooser.applyChoosing();
  EXPECT_EQ(failedCode, kVXNothingChosen);

  sheet->setObjectValue(sheet->rootNode()->getSubNodeAtIndex(0));
  sheet->setObjectValue(sheet->rootNode()->getSubNodeAtIndex(1));
  EXPECT_EQ(chooser.chosenFolders().get(), sheet->chosenFolders().get());
  sheet->cancelClicked();
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(chooser.chosenFolders()->size(), 1u);
  EXPECT_EQ(chooser.chosenFiles()->size(), 1u);
  // Ended, the sheet no longer hangs on the compose window.
  EXPECT_EQ(sheet->window()->parentWidget(), nullptr);

  chooser.continueChoosing();
  EXPECT_TRUE(sheet->window()->isVisible());
  sheet->updateClicked();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(folders, 1u);
  EXPECT_EQ(files, 1u);
  // The share-link request is not offered: a choice gives a failure, never
  // an empty success.
  chooser.applyChoosing();
  EXPECT_EQ(failedCode, kVXShareLinkUnsupported);
}

TEST(PopoverRows, AReusedRowKeepsTheNameWhereItsKindPutsIt) {
  test::guiApp();
  VXItemTableCellView row;
  row.resize(300, kItemRowHeight);
  const int layoutY = VXItemTableCellView::nameLayoutFrame(row.width()).y();
  QVDirInfo a;
  a.dirName = "a";
  QVDirInfo b;
  b.dirName = "b";
  row.initWithFolder(a);
  row.initWithFolder(b);
  EXPECT_EQ(row.itemNameTextField()->y(), layoutY + kFolderNameOffset);
  EXPECT_EQ(row.itemNameTextField()->text(), "b");
  EXPECT_TRUE(row.itemSizeTextField()->text().isEmpty());
  QVFileInfo f;
  f.fileName = "report";
  f.fileExt = "pdf";
  f.fileSize = 1536;
  row.initWithFile(f);
  EXPECT_EQ(row.itemNameTextField()->y(), layoutY);
  EXPECT_EQ(row.itemNameTextField()->text(), "report.pdf");
  EXPECT_EQ(row.itemNameTextField()->toolTip(), "report.pdf");
  EXPECT_EQ(row.itemSizeTextField()->text(), "1.50 KB");
}

}  // namespace
}  // namespace vx::mail
