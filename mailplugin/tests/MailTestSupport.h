// What the mail plug-in tests share: one QApplication per process (on
// the X display when one is set, so screenshots come from a real X server;
// offscreen otherwise), a log sink that keeps every line, the folder for
// screenshots, and waiting on the event loop.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/base/Log.h"
#include "foundation/base/tests/CapturingLogSink.h"

namespace vx::mail::test {

inline QApplication& guiApp() {
  static int argc = 1;
  static char name[] = "vx_mailplugin_tests";
  static char* argv[] = {name, nullptr};
  // Never destroyed: tearing Qt down at exit, after the tests' windows and
  // the bus connections, only risks crashes in its exit routines.
  static QApplication* app = [] {
    const char* display = std::getenv("DISPLAY");
    ::setenv("QT_QPA_PLATFORM", display && *display ? "xcb" : "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

using ::vx::test::CapturingSink;

// Installs a capturing sink for the scope of a test.
class ScopedLogCapture {
 public:
  ScopedLogCapture() : sink_(std::make_shared<CapturingSink>()), previous_(setLogSink(sink_)) {}
  ~ScopedLogCapture() { setLogSink(previous_); }
  CapturingSink& sink() { return *sink_; }

 private:
  std::shared_ptr<CapturingSink> sink_;
  std::shared_ptr<LogSink> previous_;
};

inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
  return QTest::qWaitFor(done, timeoutMs);
}

inline QString artifactsDir() {
  const char* env = std::getenv("VX_TEST_ARTIFACTS");
  QString dir = env && *env ? QString::fromLocal8Bit(env)
                            : QString::fromUtf8(VX_BINARY_DIR) + "/test-artifacts";
  QDir().mkpath(dir);
  return dir;
}

// Saves what the widget shows as <artifacts>/<name>.png; returns the path.
inline QString saveScreenshot(QWidget* widget, const QString& name) {
  QApplication::processEvents();
  const QString path = artifactsDir() + "/" + name + ".png";
  widget->grab().save(path);
  return path;
}

inline std::string bundleDir() {
  return std::string(VX_BINARY_DIR) + "/mailplugin/VXMailPlugin.mailbundle";
}

}  // namespace vx::mail::test
