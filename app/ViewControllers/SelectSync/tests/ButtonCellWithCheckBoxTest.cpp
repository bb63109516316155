// The browser row: geometry, the three states, the hit test and the cut of
// a long name.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>

#include "app/ViewControllers/SelectSync/ButtonCellWithCheckBox.h"
#include "app/ViewControllers/SelectSync/tests/UiTestSupport.h"

namespace vx {
namespace {

TEST(ButtonCellWithCheckBox, GeometryStatesAndHitTest) {
  test::uiApp();
  const QRect row(10, 20, 160, 18);
  EXPECT_EQ(ButtonCellWithCheckBox::checkboxFrameForInteriorFrame(row), QRect(12, 22, 14, 14));
  EXPECT_EQ(ButtonCellWithCheckBox::imageFrameForInteriorFrame(row), QRect(30, 20, 18, 18));
  EXPECT_EQ(ButtonCellWithCheckBox::titleFrameForInteriorFrame(row), QRect(50, 20, 120, 18));

  EXPECT_TRUE(ButtonCellWithCheckBox::hitTest(QPoint(12, 22), row));
  EXPECT_TRUE(ButtonCellWithCheckBox::hitTest(QPoint(25, 35), row));
  EXPECT_FALSE(ButtonCellWithCheckBox::hitTest(QPoint(26, 30), row));  // just right of it
  EXPECT_FALSE(ButtonCellWithCheckBox::hitTest(QPoint(60, 28), row));  // on the name
  EXPECT_FALSE(ButtonCellWithCheckBox::hitTest(QPoint(35, 28), row));  // on the icon

  ButtonCellWithCheckBox cell;
  const std::pair<int, Qt::CheckState> cases[] = {
      {0, Qt::Unchecked}, {-1, Qt::PartiallyChecked}, {2, Qt::PartiallyChecked},
      {1, Qt::Checked},   {7, Qt::Checked},
  };
  for (const auto& [value, shown] : cases) {
    cell.setCheckBoxState(value);
    EXPECT_EQ(cell.checkBoxState(), shown) << value;
  }
}

// A long name is cut with an ellipsis inside the title frame and never
// drawn under the icon or the box.
TEST(ButtonCellWithCheckBox, LongNameStaysInItsFrame) {
  test::uiApp();
  QStandardItemModel model;
  auto* item = new QStandardItem(QString(200, QChar('W')));
  item->setData(1, ButtonCellWithCheckBox::SyncStateRole);
  model.appendRow(item);
  ButtonCellWithCheckBox cell;
  QImage image(160, 18, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QStyleOptionViewItem option;
  option.rect = QRect(0, 0, 160, 18);
  option.palette.setColor(QPalette::Text, Qt::black);
  option.fontMetrics = QFontMetrics(option.font);
  {
    QPainter painter(&image);
    cell.paint(&painter, option, model.index(0, 0));
  }
  // The name is drawn in the title frame.
  bool inkInTitle = false;
  for (int y = 0; y < 18; ++y) {
    for (int x = 40; x < 160; ++x) {
      if (qGray(image.pixel(x, y)) < 100) inkInTitle = true;
    }
  }
  EXPECT_TRUE(inkInTitle);
  // It starts at the frame: the gap between the icon and the title stays
  // clear, so the name never runs under the icon.
  for (int y = 0; y < 18; ++y) {
    for (int x = 38; x < 40; ++x) EXPECT_GT(qGray(image.pixel(x, y)), 100) << x << "," << y;
  }
}

}  // namespace
}  // namespace vx
