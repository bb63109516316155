// Pictures of the preferences window's three panes and its two sheets on
// the X server of the test environment (Xvfb, the xcb platform), saved as
// PNG files to $VX_TEST_ARTIFACTS (else <build>/test-artifacts/) for a
// person to look at.
#include <QButtonGroup>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <cstdlib>

#include "app/ViewControllers/Settings/tests/SettingsFixture.h"

namespace vx::testing {
namespace {

QString artifactsDir() {
  const char* env = std::getenv("VX_TEST_ARTIFACTS");
  QString dir =
      env && *env ? QString::fromUtf8(env) : QStringLiteral(VX_BINARY_DIR "/test-artifacts");
  QDir().mkpath(dir);
  return dir;
}

class SettingsScreenshotsTest : public SettingsFixture {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the X display of with-test-env.sh";
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    SettingsFixture::SetUp();
  }
  void save(QWidget* w, const char* name) {
    pumpUntil([] { return false; }, 300);  // let the window paint
    QImage image = w->grab().toImage();
    ASSERT_FALSE(image.isNull()) << name;
    QString path = artifactsDir() + "/" + name + ".png";
    ASSERT_TRUE(image.save(path)) << path.toStdString();
    // Something was drawn: more than one colour in the picture.
    QRgb first = image.pixel(0, 0);
    bool varied = false;
    for (int y = 0; y < image.height() && !varied; y += 4) {
      for (int x = 0; x < image.width() && !varied; x += 4) varied = image.pixel(x, y) != first;
    }
    EXPECT_TRUE(varied) << name;
  }
};

TEST_F(SettingsScreenshotsTest, PanesAndSheets) {
  store_->setGlobalSetting("isLanSync", "1");
  auto& w = openWindow();
  ASSERT_EQ(QApplication::platformName(), "xcb");
  save(&w, "preferences-general");
  w.accountToolbarItem->trigger();
  save(&w, "preferences-account");
  w.advanceToolbarItem->trigger();
  save(&w, "preferences-advanced");

  w.limitBandwidth();
  w.limitSpeedWC()->downloadSpeedMatrix->button(1)->click();
  save(w.limitSpeedWC(), "sheet-bandwidth");
  w.limitSpeedWC()->reject();

  w.useProxy();
  w.proxyWC()->proxyMainTypeMatrix->button(2)->click();
  w.proxyWC()->proxyServerIPTextField->setText("proxy.example.com");
  save(w.proxyWC(), "sheet-proxy");
  w.proxyWC()->reject();

  w.accountToolbarItem->trigger();
  w.unlink();
  save(w.currentAlert(), "alert-logout");
  pressAlert(false);
}

}  // namespace
}  // namespace vx::testing
