// The casting windows on a real X display (an Xvfb of the test process's
// own, so windows of tests running beside it never stand in the picture),
// photographed for review: the input window over its blurred
// background with an error line, and the close tab expanded and collapsed.
// PNGs go to $VX_TEST_ARTIFACTS, else <build>/test-artifacts/.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <cstdlib>

#include "casting/CastResultText.h"
#include "casting/QVCastrelCloseWindowController.h"
#include "casting/QVCastrelWindowController.h"
#include "casting/tests/CastrelFixture.h"
#include "casting/tests/PrivateXDisplay.h"
#include "casting/tests/TestArtifacts.h"
#include "casting/tests/TestPattern.h"

namespace vx::test {
namespace {

class CastingWindowsScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    // One display for the whole process: the application connects once.
    static PrivateXDisplay own;
    static const bool started = own.start();
    if (started) ::setenv("DISPLAY", own.name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    castingApp();
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the xcb platform";
    main_.bindToCurrentThread();
  }

  void settle(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      main_.drain();
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  QImage screen(const QRect& area = {}) {
    QScreen* s = QGuiApplication::primaryScreen();
    const QRect r = area.isNull() ? s->geometry() : area;
    return s->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
  }

  MainQueue main_;
};

TEST_F(CastingWindowsScreenshotTest, InputWindowOverItsBlurredBackground) {
  TestPattern pattern;
  ASSERT_TRUE(pattern.show());
  settle(200);
  QVCastrelWindowController input(main_, /*animate=*/false);
  input.showWindow();
  ASSERT_TRUE([&] {
    for (int i = 0; i < 500 && !input.hasBlurredBackground(); ++i) settle(20);
    return input.hasBlurredBackground();
  }());
  input.inputField()->setText("8801");
  input.showErrorMsg(QString::fromUtf8("屏幕号不存在"), false);
  settle(300);
  const QImage shot = screen();
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(artifactsDir() + "/casting-input-window.png"));
  // The bars behind are blurred: no hard edge between two bars at the top.
  const int edge = pattern.width() / 8;
  const QColor left = shot.pixelColor(edge - 1, 20), right = shot.pixelColor(edge, 20);
  EXPECT_LT(std::abs(left.red() - right.red()) + std::abs(left.blue() - right.blue()), 120);
  EXPECT_TRUE(input.errorLabel()->isVisible());
}

TEST_F(CastingWindowsScreenshotTest, InputWindowShowsALongErrorWhole) {
  TestPattern pattern;
  ASSERT_TRUE(pattern.show());
  settle(200);
  QVCastrelWindowController input(main_, /*animate=*/false);
  input.showWindow();
  for (int i = 0; i < 500 && !input.hasBlurredBackground(); ++i) settle(20);
  input.inputField()->setText("880100");
  input.showErrorMsg(QString::fromUtf8(kCastCaptureFailed), false);
  settle(300);
  QLabel* line = input.errorLabel();
  EXPECT_GE(line->width(), line->fontMetrics().horizontalAdvance(line->text()));
  const QRect panel(line->parentWidget()->mapToGlobal(QPoint(0, 0)), line->parentWidget()->size());
  EXPECT_TRUE(screen(panel.adjusted(-20, -20, 20, 20))
                  .save(artifactsDir() + "/casting-input-window-long-error.png"));
}

TEST_F(CastingWindowsScreenshotTest, CloseTabExpandedAndCollapsed) {
  TestPattern pattern;
  ASSERT_TRUE(pattern.show());
  QVCastrelCloseWindowController tab(main_, /*animate=*/false);
  tab.showWindow();
  tab.showCloseWindow();
  settle(300);
  const QRect s = QGuiApplication::primaryScreen()->geometry();
  const QRect strip(s.width() - 200, tab.window()->geometry().y() - 20, 200, 75);
  EXPECT_EQ(tab.window()->geometry().width(), 127);
  EXPECT_TRUE(screen(strip).save(artifactsDir() + "/casting-close-tab-expanded.png"));

  tab.trackingViewMouseExited(tab.trackingView(), nullptr);
  settle(300);
  EXPECT_EQ(tab.window()->geometry().width(), 35);
  EXPECT_EQ(tab.window()->geometry().right() + 1, s.width() - 2);
  EXPECT_NEAR(tab.window()->windowOpacity(), 0.5, 0.01);
  pattern.draw();  // the pattern window repaints what the tab uncovered
  settle(100);
  EXPECT_TRUE(screen(strip).save(artifactsDir() + "/casting-close-tab-collapsed.png"));
}

}  // namespace
}  // namespace vx::test
