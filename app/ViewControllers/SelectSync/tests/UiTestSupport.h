// Shared by the window tests of the selective-sync sheet and the login
// wizard: the one QApplication of a test process, screenshots into the test
// artefacts folder, and a temp-folder store.
#pragma once

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace vx::test {

// The process's QApplication. With `onDisplay`, and a display present
// (scripts/with-test-env.sh starts Xvfb), the real X11 platform is used so a
// screenshot shows what a user sees; otherwise the offscreen platform. The
// first call in a process decides (ctest runs each case as its own process).
inline QApplication& uiApp(bool onDisplay = false) {
  static int argc = 1;
  static char name[] = "vx_ui_tests";
  static char* argv[] = {name, nullptr};
  // Never destroyed: QTest's input devices are static too, and the
  // application must not go before them at exit.
  static QApplication* app = [onDisplay] {
    const char* display = std::getenv("DISPLAY");
    if (onDisplay && display && *display) {
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    return new QApplication(argc, argv);
  }();
  return *app;
}

inline std::filesystem::path artefactsDir() {
  const char* env = std::getenv("VX_TEST_ARTIFACTS");
  std::filesystem::path dir = env && *env ? std::filesystem::path(env)
                                          : std::filesystem::path(VX_BINARY_DIR) / "test-artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

// Saves the widget's window as <name>.png in the artefacts folder and returns
// the file's path.
inline std::string saveScreenshot(QWidget& widget, const std::string& name) {
  QApplication::processEvents();
  QImage image = widget.window()->grab().toImage();
  auto path = artefactsDir() / (name + ".png");
  image.save(QString::fromStdString(path.string()));
  return path.string();
}

}  // namespace vx::test
