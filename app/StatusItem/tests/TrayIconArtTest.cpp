// The drawn artwork: every name the status item shows has an image, the
// files are written once, and a sheet of them is saved to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <QPixmap>

#include "app/StatusItem/TrayIconArt.h"
#include "app/StatusItem/tests/StatusTestSupport.h"
#include "sdk/tests/TempFolder.h"

namespace vx::testing {
namespace {

TEST(TrayIconArtTest, EveryStateAndFolderHasItsImage) {
  statusApp();
  TempFolder tmp;
  const QString folder = QString::fromStdString(tmp.path() + "/icons");
  ASSERT_TRUE(writeIconArt(folder));
  std::vector<std::string> names = trayIconNames();
  EXPECT_EQ(names.size(), 14u);
  for (const auto& n : folderIconNames()) names.push_back(n);
  QImage sheet(static_cast<int>(names.size()) * 72, 72, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(0xee, 0xee, 0xee));
  QPainter g(&sheet);
  int x = 4;
  for (const auto& name : names) {
    QImage img(QDir(folder).filePath(QString::fromStdString(name) + ".png"));
    ASSERT_FALSE(img.isNull()) << name;
    EXPECT_EQ(img.size(), QSize(64, 64));
    g.drawImage(x, 4, img);
    x += 72;
  }
  g.end();
  EXPECT_TRUE(drawIconArt("tray_nothing", 64).isNull());
  saveScreenshot(QPixmap::fromImage(sheet), "tray-icon-art.png");
}

}  // namespace
}  // namespace vx::testing
