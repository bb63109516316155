/*
 * Checks the image helpers on small striped pictures whose colours show where each source column
 * ended up. Log output is caught by redirecting the process's error stream to a temporary file,
 * and icon files are built in memory and written to a temporary directory. The pixel checks rely
 * on the stripes being opaque and distinct.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "foundation/gui/ImageHelpers.h"
#include "foundation/gui/tests/GuiTestApp.h"

namespace {

// Columns painted in the given colours, `widths[i]` pixels each, 2 rows.
QImage stripes(const std::vector<std::pair<int, QColor>>& columns) {
  int total = 0;
  for (const auto& [w, c] : columns) total += w;
  QImage img(total, 2, QImage::Format_ARGB32);
  // Runs on across the stripes, so each one starts where the last ended.
  int x = 0;
  for (const auto& [w, c] : columns) {
    for (int i = 0; i < w; ++i, ++x) {
      for (int y = 0; y < 2; ++y) img.setPixelColor(x, y, c);
    }
  }
  return img;
}

std::string capturedStderr(const std::function<void()>& body) {
  char path[] = "/tmp/vx-gui-stderr-XXXXXX";
  // Fills in the X's of the path in place, which is why it is a writable array.
  int fd = ::mkstemp(path);
  // Sends text buffered earlier to the real stream, so it does not land in the capture.
  std::fflush(stderr);
  int saved = ::dup(2);
  ::dup2(fd, 2);
  body();
  // Must come before descriptor 2 is restored, or buffered output of the body would miss the file.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(fd);
  // A fresh stream reads from the start of the file, whereas the first descriptor's position has
  // moved with the writes.
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  ::unlink(path);
  return ss.str();
}

}  // namespace

TEST(ImageHelpers, ResizeDrawsTheWholeSourceAndResizesTheCallersImage) {
  QImage source = stripes({{2, Qt::red}, {2, Qt::blue}});
  // 2.4 rounds to 2 rows, and each of the 4 source columns spreads over 105 pixels.
  QImage out = vx::imageResize(source, 420, 2.4);
  ASSERT_FALSE(out.isNull());
  EXPECT_EQ(out.size(), QSize(420, 2));
  EXPECT_EQ(source.size(), QSize(420, 2));
  // The corners lie far from the red and blue border at column 210, so smoothing does not mix
  // their colours.
  EXPECT_EQ(out.pixelColor(0, 0), QColor(Qt::red));
  EXPECT_EQ(out.pixelColor(419, 1), QColor(Qt::blue));
  EXPECT_EQ(out.pixelColor(100, 0).alpha(), 255);
}

TEST(ImageHelpers, ResizeOfAnInvalidImageGivesNoneAndOneLogLine) {
  QImage null;
  QImage valid = stripes({{2, Qt::red}});
  std::string log = capturedStderr([&] {
    EXPECT_TRUE(vx::imageResize(null, 10, 10).isNull());
    EXPECT_TRUE(vx::imageResize(valid, 0, 10).isNull());
  });
  EXPECT_EQ(valid.size(), QSize(2, 2));  // untouched when refused
  size_t first = log.find("Invalid Image");
  ASSERT_NE(first, std::string::npos);
  // Two calls were refused, so a second message must follow the first.
  EXPECT_NE(log.find("Invalid Image", first + 1), std::string::npos);
}

TEST(ImageHelpers, ThreePartImageKeepsTheEndsAndTilesTheMiddle) {
  QImage source = stripes({{3, Qt::red}, {1, Qt::green}, {1, Qt::yellow}, {3, Qt::blue}});
  // The total is 3 + 7 + 3 = 13, and the middle piece is the 8 - 3 - 3 = 2 columns green and
  // yellow.
  QImage out = vx::image(source, 3, 7, 3);
  ASSERT_EQ(out.size(), QSize(13, 2));
  for (int x : {0, 2}) EXPECT_EQ(out.pixelColor(x, 0), QColor(Qt::red)) << x;
  // Tiles start at 3, 5, 7 and 9; the last shows just its green column, as blue takes over at 10.
  for (int x : {3, 5, 7, 9}) EXPECT_EQ(out.pixelColor(x, 1), QColor(Qt::green)) << x;
  for (int x : {4, 6, 8}) EXPECT_EQ(out.pixelColor(x, 1), QColor(Qt::yellow)) << x;
  for (int x : {10, 12}) EXPECT_EQ(out.pixelColor(x, 0), QColor(Qt::blue)) << x;
}

TEST(ImageHelpers, EndPiecesWiderThanTheSourceLeaveTheMiddleEmpty) {
  QImage source = stripes({{4, Qt::red}, {4, Qt::blue}});
  // 8 - 5 - 5 is below 0, so there is no middle piece; the caps cover columns 0 to 4 and 9 to 13
  // of the 14.
  QImage out = vx::image(source, 5, 4, 5);
  ASSERT_EQ(out.size(), QSize(14, 2));
  EXPECT_EQ(out.pixelColor(0, 0), QColor(Qt::red));
  for (int x = 5; x < 9; ++x) EXPECT_EQ(out.pixelColor(x, 0).alpha(), 0) << x;
  EXPECT_EQ(out.pixelColor(13, 0), QColor(Qt::blue));
  EXPECT_TRUE(vx::image(QImage(), 1, 1, 1).isNull());
  EXPECT_TRUE(vx::image(source, 0, 0, 0).isNull());
}

// An .ico holding the given images as embedded PNGs (the format's Vista
// form), written byte by byte so the test does not depend on an ICO writer.
static QByteArray icoWithPngs(const std::vector<QImage>& images) {
  // Encoded up front because the directory, which precedes the image data, needs every length and
  // offset.
  std::vector<QByteArray> pngs;
  for (const QImage& img : images) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    pngs.push_back(png);
  }
  auto le16 = [](QByteArray& out, int v) {
    // Low byte first, as ICO files require: 32 is written as 0x20, 0x00.
    out.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
  };
  auto le32 = [&](QByteArray& out, int v) {
    le16(out, v & 0xffff);
    le16(out, (v >> 16) & 0xffff);
  };
  QByteArray out;
  le16(out, 0);
  le16(out, 1);
  le16(out, static_cast<int>(images.size()));
  // The data starts after the 6-byte header and one 16-byte entry per image, so at byte 38 for two
  // images.
  int offset = 6 + 16 * static_cast<int>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    // Each dimension has one byte; 256 would wrap to 0, which is how the format spells 256.
    out.append(char(images[i].width() & 0xff)).append(char(images[i].height() & 0xff));
    out.append(char(0)).append(char(0));
    le16(out, 1);
    le16(out, 32);
    le32(out, static_cast<int>(pngs[i].size()));
    le32(out, offset);
    offset += static_cast<int>(pngs[i].size());
  }
  // Must keep the order of the entries, since the offsets were summed in that order.
  for (const QByteArray& png : pngs) out.append(png);
  return out;
}

TEST(ImageHelpers, IconIsReadWithAllItsSizesStraightFromTheFile) {
  // QPixmap, and so the icon loader, needs a running application object.
  vx::test::guiApp();
  QTemporaryDir dir;
  const QString ico = dir.filePath("app icon.ico");
  {
    // The inner scope closes the file, so its bytes are on disk before the loader opens it.
    QFile file(ico);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QImage small(16, 16, QImage::Format_ARGB32);
    small.fill(Qt::red);
    QImage large(32, 32, QImage::Format_ARGB32);
    large.fill(Qt::blue);
    file.write(icoWithPngs({small, large}));
  }
  QIcon icon = vx::IconRefFromIconFileNoCache(ico);
  ASSERT_FALSE(icon.isNull());
  EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
  EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
  // Blue shows that the stored 32-pixel image was used; a scaled-up small one would be red.
  EXPECT_EQ(icon.pixmap(QSize(32, 32)).toImage().pixelColor(5, 5), QColor(Qt::blue));

  const QString png = dir.filePath("single.png");
  ASSERT_TRUE(stripes({{4, Qt::green}}).save(png));
  // A file with one image yields one size: the loop reads before it tries to move on. The stripes
  // are 2 rows high.
  EXPECT_EQ(vx::IconRefFromIconFileNoCache(png).availableSizes(), QList<QSize>{QSize(4, 2)});

  const QString notImage = dir.filePath("text.png");
  // The temporary stream closes at the end of this statement, so the text is written before the
  // next line reads it.
  std::ofstream(notImage.toStdString()) << "not an image";
  EXPECT_TRUE(vx::IconRefFromIconFileNoCache(notImage).isNull());
  EXPECT_TRUE(vx::IconRefFromIconFileNoCache(dir.filePath("missing.ico")).isNull());
}
