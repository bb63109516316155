// The screen-number window on a desktop with a window manager (openbox on
// an Xvfb display of the test's own), with the windows' real animations: a
// cast ended from the close tab leaves the window ready for the next cast,
// which shows it at its own size and drawn. Pictures of both showings go to
// the test artefacts.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include "casting/CastResultText.h"
#include "casting/tests/CastrelFixture.h"
#include "casting/tests/PrivateXDisplay.h"
#include "casting/tests/TestArtifacts.h"
#include "casting/tests/TestPattern.h"

namespace vx::test {
namespace {

using std::chrono::milliseconds;

// The share of pixels that differ clearly between two pictures (1 when
// their sizes differ).
double differingShare(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return 1;
  int64_t differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      differing += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) +
                       std::abs(p.blue() - q.blue()) >
                   48;
    }
  }
  return static_cast<double>(differing) / (static_cast<double>(a.width()) * a.height());
}

class InputWindowOnADesktopTest : public CastrelFixture {
 protected:
  void SetUp() override {
    // One display for the whole process: the application connects once.
    static PrivateXDisplay own;
    static const bool started =
        own.start() && own.startWindowManager() && windowManagerRuns(own.name().c_str());
    if (!started) GTEST_SKIP() << "needs Xvfb and openbox";
    ::setenv("DISPLAY", own.name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    animate_ = true;
    CastrelFixture::SetUp();
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the xcb platform";
  }

  // The whole screen, saved as `name` among the artefacts.
  static QImage screen(const QString& name) {
    QScreen* s = QGuiApplication::primaryScreen();
    const QImage shot = s->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(shot.save(artifactsDir() + "/" + name));
    return shot;
  }

  // Waits until the window is shown and exposed, then lets the window
  // manager place it and the window draw itself.
  bool shownAndDrawn(QWidget* w) {
    if (!pump([&] { return w->isVisible(); }) || !QTest::qWaitForWindowExposed(w)) return false;
    pump([] { return false; }, milliseconds(400));
    return true;
  }
};

TEST_F(InputWindowOnADesktopTest, AfterACastEndedFromTheCloseTabItOpensAtItsOwnSizeAndDrawn) {
  service_->addCastScreen("8801");
  const QRect screenFrame = QGuiApplication::primaryScreen()->geometry();
  // An ordinary window of colour bars behind: the input window shows it
  // blurred.
  QImage bars(screenFrame.size(), QImage::Format_RGB32);
  for (int x = 0; x < bars.width(); ++x) {
    const QColor c = QColor::fromHsv(x * 8 / bars.width() * 45, 255, 230);
    for (int y = 0; y < bars.height(); ++y) bars.setPixelColor(x, y, c);
  }
  QLabel backdrop;
  backdrop.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  backdrop.setPixmap(QPixmap::fromImage(bars));
  backdrop.setGeometry(screenFrame);
  backdrop.show();
  ASSERT_TRUE(shownAndDrawn(&backdrop));

  castrel_->showInputWindow();
  QVCastrelWindowController* input = castrel_->inputWindow();
  ASSERT_NE(input, nullptr);
  ASSERT_TRUE(pump([&] { return input->hasBlurredBackground(); }));
  ASSERT_TRUE(shownAndDrawn(input));
  const QRect first = input->geometry();
  EXPECT_EQ(first, screenFrame);
  const QImage before = screen("casting-input-window-first-open.png");

  // A cast: live, the window shrinks into the close tab's place (1 s), and
  // the close tab ends it.
  typeNumber("8801");
  ASSERT_TRUE(pump([&] { return noted(kCastLive); }));
  advance(std::chrono::seconds(2));
  ASSERT_TRUE(pump([&] { return !input->isVisible() && castrel_->closeWindow() != nullptr; }));
  click(castrel_->closeWindow()->trackingView());
  ASSERT_EQ(castrel_->status(), 0u);
  // What the window manager still reports of the shrinking comes in now.
  pump([] { return false; }, milliseconds(500));

  castrel_->showInputWindow();
  ASSERT_EQ(castrel_->inputWindow(), input) << "the window is kept between casts";
  ASSERT_TRUE(shownAndDrawn(input));
  EXPECT_EQ(input->geometry(), first);
  const QImage again = screen("casting-input-window-second-open.png");
  EXPECT_LT(differingShare(before, again), 0.02) << "the window does not look as at its first open";
  EXPECT_TRUE(input->inputField()->text().isEmpty());
}

}  // namespace
}  // namespace vx::test
